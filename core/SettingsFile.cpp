#include "core/SettingsFile.h"
#include "processing/SafeXml.h"

namespace
{
// The framework's properties-file marks: 'PROP' and 'CPRP' as little-endian integers.
constexpr int binaryMark = (int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P');
constexpr int compressedBinaryMark = (int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P');

/** The framework's binary properties body: a count, then key and value strings. */
void readBinaryValues (juce::InputStream& in, juce::StringPairArray& values)
{
    int numValues = in.readInt();

    while (--numValues >= 0 && ! in.isExhausted())
    {
        const auto key = in.readString();
        const auto value = in.readString();
        if (key.isNotEmpty())
            values.set (key, value);
    }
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
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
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

    const int mark = bytes.getSize() >= 4 ? (int) juce::ByteOrder::littleEndianInt (bytes.getData()) : 0;

    if (mark == compressedBinaryMark)
    {
        juce::MemoryInputStream compressed (static_cast<const char*> (bytes.getData()) + 4, bytes.getSize() - 4, false);
        juce::GZIPDecompressorInputStream gzip (compressed);

        // At most the size limit, inflated: a small file may not grow into gigabytes.
        juce::MemoryBlock inflated;
        juce::MemoryOutputStream out (inflated, false);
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
    if (! text.trimStart().startsWithChar ('<'))
        return ReadResult::notParsed;

    const auto check = qolt::SafeXml::checkText (text);
    if (check != qolt::SafeXml::Verdict::ok)
    {
        qolt::SafeXml::logRefusalOnce (file.getFullPathName(), check, qolt::SafeXml::fileSignature (file));
        return ReadResult::refused;
    }

    auto doc = juce::parseXML (text);
    if (doc == nullptr || ! doc->hasTagName ("PROPERTIES"))
        return ReadResult::notParsed;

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
    juce::StringPairArray ignored (false);
    return readSettings (location, ignored) == ReadResult::refused ? juce::File() : location;
}

SettingsFile::SettingsFile()
    : juce::PropertiesFile (fileForFramework(), getOptions())
{
    watcher = std::make_unique<ChangeWatcher> (*this, getSettingsLocation());
}

void SettingsFile::reloadGuarded()
{
    juce::StringPairArray values (false);
    if (readSettings (getSettingsLocation(), values) != ReadResult::loaded)
        return;

    const juce::ScopedLock sl (getLock());
    getAllProperties().addArray (values);
}

SettingsFile::~SettingsFile()
{
    clearSingletonInstance();
    watcher.reset();
    // The properties file writes anything not yet saved as it closes.
}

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
    startTimer (pollIntervalMs);
}

void SettingsFile::ChangeWatcher::timerCallback()
{
    const auto signature = qolt::SafeXml::FileSignature::of (file);
    if (signature == lastSignature)
        return;

    lastSignature = signature;
    owner.reloadGuarded();
    owner.sendChangeMessage();
}
