/*
 * Keeps settings in memory in step with a file that other processes also write. A property change
 * goes through propertyChanged to writeChanges, which takes the lock file, reads the file, lays
 * the local changes over it and replaces it. In the other direction, ChangeWatcher notices a new
 * file signature and calls reloadGuarded. Both directions rest on `written`, the values last known
 * to be in the file: what differs from it is a local change. When a write fails, retryWrite makes
 * the watcher try again.
 */
#include "core/SettingsFile.h"
#include "core/SafeFileWrite.h"
#include "processing/SafeXml.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The framework's properties-file marks: 'PROP' and 'CPRP' as little-endian integers.
constexpr int binaryMark = (int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P');
constexpr int compressedBinaryMark = (int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P');

/** The framework's binary properties body: a count, then key and value strings. */
void readBinaryValues (juce::InputStream& in, juce::StringPairArray& values)
{
    // The count comes from the file, so it is not relied on alone: the loop also stops at the end
    // of the data, and a zero or negative count reads nothing.
    int numValues = in.readInt();

    while (--numValues >= 0 && ! in.isExhausted())
    {
        const auto key = in.readString();
        const auto value = in.readString();
        // Tested after both strings have been read, so that an empty key is dropped together with
        // its value and the next pair still starts in the right place.
        if (key.isNotEmpty())
            values.set (key, value);
    }
}

/** How long a writer waits for another process to finish its write. */
constexpr int lockWaitMs = 1000;

/** Temporary files older than this are left over by a process that was killed. */
constexpr juce::int64 staleTemporaryMs = 60 * 1000;

/** An exclusive lock (flock) on the lock file, held while this exists. */
class ScopedFileLock
{
public:
    // Reports through `locked` and `error` instead of throwing, so the caller must test `locked`
    // before it relies on the lock. The failing paths leave the descriptor to the destructor.
    explicit ScopedFileLock (const juce::File& file)
    {
        // Never follows a link, never waits on a FIFO planted in its place.
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0)
        {
            error = "the lock file '" + file.getFullPathName() + "' cannot be opened: " + juce::String (std::strerror (errno));
            return;
        }

        struct stat info {};
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            error = "the lock file '" + file.getFullPathName() + "' is not a file";
            return;
        }

        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) lockWaitMs;
        for (;;)
        {
            // LOCK_NB returns at once instead of waiting, which lets the loop limit the wait
            // itself: it tries about every 2 ms until lockWaitMs has passed. Being held elsewhere
            // or interrupted leads to another try, any other error ends the wait.
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                return;
            }

            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                error = "the lock file '" + file.getFullPathName() + "' cannot be locked: " + juce::String (std::strerror (errno));
                return;
            }

            if (juce::Time::getMillisecondCounter() > end)
            {
                error = "another program held the lock file '" + file.getFullPathName() + "' for too long";
                return;
            }

            juce::Thread::sleep (2);
        }
    }

    ~ScopedFileLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

    bool locked = false;
    juce::String error;

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (ScopedFileLock)
};

/** A temporary file of the settings writer: "Corvan_temp" + hex digits + ".settings". */
bool isSettingsTemporaryName (const juce::String& name, const juce::String& base, const juce::String& extension)
{
    // For "Corvan_temp1a2b.settings" the part tested for hex digits is "1a2b". The length test
    // turns away "Corvan_temp.settings", whose middle part is empty and would pass containsOnly.
    const auto prefix = base + "_temp";
    if (! name.startsWith (prefix) || ! name.endsWith (extension) || name.length() <= prefix.length() + extension.length())
        return false;

    return name.substring (prefix.length(), name.length() - extension.length()).containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

JUCE_IMPLEMENT_SINGLETON (SettingsFile)

juce::PropertiesFile::Options SettingsFile::getOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Corvan";
    options.filenameSuffix = ".settings";
    options.folderName = "Vesk Audio/Corvan";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    // Keys that differ in case are different keys. The StringPairArray objects in this code are
    // created with false to match, otherwise comparing and merging would join such keys.
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    // The framework gets no lock because writeChanges takes its own, ScopedFileLock, around the
    // read and the replacement.
    options.processLock = nullptr;
    return options;
}

juce::File SettingsFile::getSettingsLocation()
{
    return getOptions().getDefaultFile();
}

SettingsFile::ReadResult SettingsFile::readSettings (const juce::File& file, juce::StringPairArray& values)
{
    if (! file.exists())
        return ReadResult::missing; // a dangling link: the framework sees no file either

    juce::MemoryBlock bytes;
    const auto verdict = qolt::SafeXml::readRegularFile (file, bytes);
    if (verdict != qolt::SafeXml::Verdict::ok)
    {
        qolt::SafeXml::logRefusalOnce (file.getFullPathName(), verdict, qolt::SafeXml::fileSignature (file));
        return ReadResult::refused;
    }

    // Fewer than four bytes cannot hold a mark; 0 matches neither binary format, so such a file
    // goes on to the XML test.
    const int mark = bytes.getSize() >= 4 ? (int) juce::ByteOrder::littleEndianInt (bytes.getData()) : 0;

    if (mark == compressedBinaryMark)
    {
        // The streams refer to `bytes` without copying it (the false argument), so the block must
        // outlive them.
        juce::MemoryInputStream compressed (static_cast<const char*> (bytes.getData()) + 4, bytes.getSize() - 4, false);
        juce::GZIPDecompressorInputStream gzip (compressed);

        // At most the size limit, inflated: a small file may not grow into gigabytes.
        juce::MemoryBlock inflated;
        juce::MemoryOutputStream out (inflated, false);
        // One byte more than the limit is asked for, to tell the two cases apart: data that
        // inflates to exactly the limit is accepted, and the extra byte shows that there was more.
        out.writeFromInputStream (gzip, qolt::SafeXml::maximumFileBytes + 1);
        if ((juce::int64) out.getDataSize() > qolt::SafeXml::maximumFileBytes)
        {
            qolt::SafeXml::logRefusalOnce (file.getFullPathName(), qolt::SafeXml::Verdict::tooLarge, qolt::SafeXml::fileSignature (file));
            return ReadResult::refused;
        }

        juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
        readBinaryValues (in, values);
        return ReadResult::loaded;
    }

    if (mark == binaryMark)
    {
        juce::MemoryInputStream in (static_cast<const char*> (bytes.getData()) + 4, bytes.getSize() - 4, false);
        readBinaryValues (in, values);
        return ReadResult::loaded;
    }

    // XML, as the framework writes it with its XML storage format.
    const auto text = qolt::SafeXml::textFromBytes (bytes.getData(), bytes.getSize());
    // Returned without a log entry. writeChanges then goes on with no values from the disk and
    // replaces the file, which it does not do after `refused`.
    if (! text.trimStart().startsWithChar ('<'))
        return ReadResult::notParsed;

    // The check must come before parseXML, so that the parser does not see text the guarded reader
    // refuses.
    const auto check = qolt::SafeXml::checkText (text);
    if (check != qolt::SafeXml::Verdict::ok)
    {
        qolt::SafeXml::logRefusalOnce (file.getFullPathName(), check, qolt::SafeXml::fileSignature (file));
        return ReadResult::refused;
    }

    auto doc = juce::parseXML (text);
    if (doc == nullptr || ! doc->hasTagName ("PROPERTIES"))
        return ReadResult::notParsed;

    // <VALUE name="uiScale" val="150"/> gives the key uiScale the value 150. A value that is
    // itself XML is held as a child element and is turned back into a single line of text.
    for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isNotEmpty())
            values.set (name, e->getFirstChildElement() != nullptr
                                  ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                  : e->getStringAttribute ("val"));
    }

    return ReadResult::loaded;
}

juce::File SettingsFile::fileForFramework()
{
    // The framework reads the file it is given as it is constructed, with no guard of
    // its own: it gets the file only when the guarded read accepts it.
    const auto location = getSettingsLocation();
    // Only the verdict matters here. A missing or unparsed file still yields its location, so that
    // the first change can write it.
    juce::StringPairArray ignored (false);
    return readSettings (location, ignored) == ReadResult::refused ? juce::File() : location;
}

// The base class loads the values first; the copy in `written` must be taken before a property
// changes, or that change would not show up as one. The watcher comes last, since its timer calls
// back into this object.
SettingsFile::SettingsFile()
    : juce::PropertiesFile (fileForFramework(), getOptions())
{
    {
        const juce::ScopedLock sl (getLock());
        written = getAllProperties();
    }

    removeStaleTemporaries (getSettingsLocation().getParentDirectory());
    watcher = std::make_unique<ChangeWatcher> (*this, getSettingsLocation());
}

juce::File SettingsFile::getLockLocation()
{
    const auto location = getSettingsLocation();
    // A separate file is needed because saving renames a new file over the settings: a lock on the
    // settings file itself would stay with the replaced one, and the next writer would lock
    // another.
    return location.getSiblingFile (location.getFileName() + ".lock");
}

void SettingsFile::removeStaleTemporaries (const juce::File& folder)
{
    const auto location = getSettingsLocation();
    const auto now = juce::Time::currentTimeMillis();
    int removed = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto file = entry.getFile();
        if (! isSettingsTemporaryName (file.getFileName(), location.getFileNameWithoutExtension(), location.getFileExtension()))
            continue;

        // Only a plain file (not a link) that nobody has written for a minute.
        struct stat info {};
        // The modification time is brought to milliseconds: a file written 59,999 ms ago stays,
        // one written 60,000 ms ago may go. The wait spares a temporary that another process is
        // still writing.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
            || now - ((juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000) < staleTemporaryMs)
            continue;

        if (::unlink (file.getFullPathName().toRawUTF8()) == 0)
            ++removed;
    }

    if (removed > 0)
        juce::Logger::writeToLog ("Corvan: removed " + juce::String (removed) + " temporary settings file"
                                  + (removed > 1 ? "s" : "") + " left in '" + folder.getFullPathName() + "'");
}

// With uiScale=100 and FirstRun=1 in `written`, and only uiScale=150 held, `set` receives
// uiScale=150 and `removed` receives FirstRun. The output arrays are added to, so callers pass
// empty ones.
void SettingsFile::changesSinceWritten (juce::StringPairArray& set, juce::StringArray& removed)
{
    const auto& held = getAllProperties();

    for (int i = 0; i < held.size(); ++i)
    {
        const auto& key = held.getAllKeys()[i];
        const int index = written.getAllKeys().indexOf (key);
        if (index < 0 || written.getAllValues()[index] != held.getAllValues()[i])
            set.set (key, held.getAllValues()[i]);
    }

    for (const auto& key : written.getAllKeys())
        if (! held.containsKey (key))
            removed.add (key);
}

bool SettingsFile::hasUnwrittenChanges()
{
    return retryWrite;
}

void SettingsFile::propertyChanged()
{
    // Sent whether or not the write succeeds, because the value in memory has changed already.
    sendChangeMessage();
    writeChanges();
}

juce::Result SettingsFile::writeMerged (juce::StringPairArray& merged)
{
    // The framework's compressed binary format: the mark, then the count and the key and
    // value strings, deflated.
    juce::MemoryBlock bytes;
    {
        // The inner scope matters: the compressor must finish before the output stream goes, and
        // that stream trims `bytes` to the length written when it is destroyed. Only then is
        // getSize() the size of the file.
        juce::MemoryOutputStream out (bytes, false);
        out.writeInt (compressedBinaryMark);
        juce::GZIPCompressorOutputStream zipped (out, 9);
        zipped.writeInt (merged.size());
        for (int i = 0; i < merged.size(); ++i)
        {
            zipped.writeString (merged.getAllKeys()[i]);
            zipped.writeString (merged.getAllValues()[i]);
        }
        zipped.flush();
    }

    const auto target = getFile();
    // A sibling of the target lies in the same folder, so rename need not cross file systems. The
    // random part keeps two writers apart, and the pattern must stay one that
    // isSettingsTemporaryName accepts, or leftovers would not be removed.
    const auto temporary = target.getSiblingFile (target.getFileNameWithoutExtension() + "_temp"
                                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                  + target.getFileExtension());
    return SafeFileWrite::replaceFile (target, temporary, bytes.getData(), bytes.getSize());
}

bool SettingsFile::writeChanges()
{
    juce::StringPairArray set (false);
    juce::StringArray removed;
    {
        const juce::ScopedLock sl (getLock());
        changesSinceWritten (set, removed);
    }

    // Also reached when a value was set back to what the file held, so an earlier failed write
    // needs no further try.
    if (set.size() == 0 && removed.isEmpty())
    {
        retryWrite = false;
        return true;
    }

    const auto target = getFile();
    if (target == juce::File())
        return false; // refused at start-up (logged then): never written over

    auto result = juce::Result::ok();
    juce::StringPairArray merged (false);

    if (! target.getParentDirectory().createDirectory())
    {
        result = juce::Result::fail ("the folder '" + target.getParentDirectory().getFullPathName() + "' cannot be made");
    }
    else
    {
        // Held over both the read and the replacement. Otherwise another process could save
        // between the two and its change would be lost.
        const ScopedFileLock lock (getLockLocation());

        if (! lock.locked)
            result = juce::Result::fail (lock.error);
        else if (readSettings (target, merged) == ReadResult::refused)
            result = juce::Result::fail ("the file on the disk is not one that is read"); // logged by the read
        else
        {
            // What the disk holds (a file in none of the formats counts as empty), with the
            // keys changed here over it.
            merged.addArray (set);
            // If the disk holds uiScale=100 and FirstRun=0 and only uiScale was changed here, to
            // 150, the file gets uiScale=150 and keeps FirstRun=0. Removed keys are taken out
            // last, as the disk may still hold them.
            for (const auto& key : removed)
                merged.remove (juce::StringRef (key));
            result = writeMerged (merged);
        }
    }

    if (result.failed())
    {
        // Leaves `written` as it was, so the same changes are found again at the next try.
        // failureLogged keeps the repeated tries from filling the log until a write succeeds.
        retryWrite = true;
        if (! failureLogged)
            juce::Logger::writeToLog ("Corvan: couldn't save the settings to '" + target.getFullPathName()
                                      + "': " + result.getErrorMessage() + "; the values are kept and saved again later");
        failureLogged = true;
        return false;
    }

    {
        // The values are assigned directly, not through setValue, so propertyChanged is not called
        // and no second write starts from here.
        const juce::ScopedLock sl (getLock());
        written = merged;
        getAllProperties() = merged; // the other processes' keys as the file holds them
    }

    retryWrite = false;
    failureLogged = false;
    return true;
}

// Reads the file before taking the lock, so that other users of the properties do not wait for the
// disk.
void SettingsFile::reloadGuarded()
{
    juce::StringPairArray values (false);
    const auto read = readSettings (getSettingsLocation(), values);

    const juce::ScopedLock sl (getLock());

    if (read == ReadResult::missing)
    {
        written.clear(); // the next change writes every value again
        return;
    }

    // For a refused or unparsed file both the held values and `written` stay as they are.
    if (read != ReadResult::loaded)
        return;

    // Changes made here and not written yet stay, over what the file holds.
    juce::StringPairArray set (false);
    juce::StringArray removed;
    // Must run before `written` is replaced, as it compares against the old state. With 100
    // written, 150 held and 75 now in the file, the held value stays 150; `written` becomes 75, so
    // 150 still counts as a change to save.
    changesSinceWritten (set, removed);

    written = values;
    auto& held = getAllProperties();
    held.addArray (values);
    held.addArray (set);
    for (const auto& key : removed)
        held.remove (juce::StringRef (key));
}

SettingsFile::~SettingsFile()
{
    // The singleton pointer is cleared first, then the watcher goes, so that no timer callback can
    // reach an object being destroyed. The last try comes while the members it uses still exist.
    clearSingletonInstance();
    watcher.reset();

    // A change that could not be written yet gets a last try.
    if (retryWrite)
        writeChanges();
}

// Examples: -5 gives 0, 30 gives 50, 150 stays 150 and 500 gives 200.
int SettingsFile::sanitiseUiScale (int storedValue) noexcept
{
    if (storedValue <= 0)
        return 0;

    return juce::jlimit (minUiScale, maxUiScale, storedValue);
}

int SettingsFile::getUiScale()
{
    return sanitiseUiScale (getIntValue ("uiScale", 100));
}

//==============================================================================
SettingsFile::ChangeWatcher::ChangeWatcher (SettingsFile& o, const juce::File& fileToWatch)
    : owner (o), file (fileToWatch), lastSignature (qolt::SafeXml::FileSignature::of (file))
{
    // The signature taken at construction is the starting point, so a tick reloads only when the
    // file differs from that.
    startTimer (pollIntervalMs);
}

void SettingsFile::ChangeWatcher::timerCallback()
{
    const auto signature = qolt::SafeXml::FileSignature::of (file);

    if (signature != lastSignature)
    {
        // Stored before the reload, so a file that is refused is not read again at each tick, only
        // after its next change. This process's own saves change the signature too and lead to a
        // reload.
        lastSignature = signature;
        owner.reloadGuarded();
        owner.sendChangeMessage();
    }

    // Comes after the reload, so a change that is still waiting is compared with the newest known
    // file contents.
    if (owner.retryWrite)
        owner.writeChanges();
}
