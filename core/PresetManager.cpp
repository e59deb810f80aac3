/*
 * Keeps the sorted list of presets, knows which one is current and whether it was edited, and
 * reports changes to listeners. The folder watcher feeds presetFilesChanged, which brings the
 * list, groups, favourites and quick-load slots in line with the disk; a save enters its own file
 * directly, and a delete runs a rescan. The list, its path index, the groups and the slots are
 * shared between threads under listLock, while the current id, the modified flags and the
 * reference parameter values are atomics. An edit is compared with those reference values and only
 * raises flags, which a timer turns into listener calls.
 */
#include "core/PresetManager.h"
#include "core/LumarAudioProcessor.h"
#include "core/PresetFiles.h"
#include "core/PresetNames.h"
#include "core/SettingsFile.h"
#include "processing/AsyncHelpers.h"
#include <algorithm>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

/** Tells the listeners, on the message thread, that a parameter edit made on another
    thread marked the preset modified. The edit itself only sets atomics. */
class PresetManager::ModifiedNotifier : public juce::Timer
{
public:
    // The first tick can come as soon as the timer runs, so the manager must be fully set up
    // before this object is made and must outlive it.
    explicit ModifiedNotifier (PresetManager& m) : manager (m) { startTimer (intervalMs); }
    ~ModifiedNotifier() override { stopTimer(); }
    void timerCallback() override { manager.notifyModifiedIfPending(); }

    // Edits that fall between two ticks are reported together.
    static constexpr int intervalMs = 50;

private:
    PresetManager& manager;
};

namespace
{
// The first sort key: built-in, user, common, and quick load at the end. Quick load is tested
// first because such an entry can be a user preset as well.
int categoryOf (const PresetManager::Preset& p) noexcept
{
    if (p.isQuickLoad)
        return 100;
    if (p.isFactory)
        return 0;
    return p.isUser ? 1 : 2;
}

bool isMessageThread()
{
    // Does not create a message manager; without one the answer is false and callers take their
    // asynchronous path.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** The metadata of the preset files listed in this process, by path, with the status
    of the file it was read from. Every instance lists the same folders: a file that did
    not change since is not read and parsed again. Any thread. Lives as long as the
    process. */
class MetadataCache
{
public:
    static MetadataCache& getInstance()
    {
        // Never deleted, so it stays usable for code that runs during static destruction at exit.
        static auto* cache = new MetadataCache();
        return *cache;
    }

    /** False when the path is not a regular file of at most the size limit that this
        process may read; otherwise its metadata (empty when it cannot be parsed). */
    bool read (const juce::String& path, PresetMetadata& metadata)
    {
        // stat follows links, so a link to a regular file is accepted.
        struct stat info {};
        if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
            || (juce::int64) info.st_size > qolt::SafeXml::maximumFileBytes)
            return false;

        // A write changes the modification time and a change of owner or permissions the
        // status time (both to the nanosecond), a replacement the inode.
        const Signature signature { (juce::int64) info.st_dev, (juce::int64) info.st_ino, (juce::int64) info.st_size,
                                    (juce::int64) info.st_mtim.tv_sec, (juce::int64) info.st_mtim.tv_nsec,
                                    (juce::int64) info.st_ctim.tv_sec, (juce::int64) info.st_ctim.tv_nsec };
        {
            // The lock covers the lookup but not the parsing below. Two threads may parse the same
            // new file at once, which costs time but gives no wrong entry.
            const juce::ScopedLock sl (lock);
            const auto found = items.find (path);
            if (found != items.end() && found->second.signature == signature)
            {
                metadata = found->second.metadata;
                return true;
            }
        }

        // Not asked on a cache hit: a change of permissions alters the status time and with it the
        // signature.
        if (::access (path.toRawUTF8(), R_OK) != 0)
            return false;

        metadata = PresetManager::readPresetMetadata (juce::File (path));

        const juce::ScopedLock sl (lock);
        // Records of deleted files are not taken out one by one, so a full cache is emptied at
        // once and fills again from the disk.
        if (items.size() >= maximumItems)
            items.clear();
        // The signature was taken before the file was read. If the file is written during the
        // parse, its times on disk are newer than those stored, and the next call reads it again.
        items[path] = { signature, metadata };
        return true;
    }

private:
    // Device, inode, size, then the modification and status times in seconds and nanoseconds. One
    // differing number is enough to make the cached item stale.
    struct Signature
    {
        juce::int64 values[7];
        bool operator== (const Signature& o) const noexcept { return std::equal (std::begin (values), std::end (values), std::begin (o.values)); }
    };

    struct Item
    {
        Signature signature;
        PresetMetadata metadata;
    };

    struct PathHash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hashCode64(); }
    };

    static constexpr size_t maximumItems = 100000;

    juce::CriticalSection lock;
    std::unordered_map<juce::String, Item, PathHash> items;
};

/** Hands the settings file's change messages on to the preset managers. The file's own
    listener list belongs to the message thread, which walks it, while preset managers
    come and go on whatever thread a host uses: they register here, under a lock, and
    only this relay, attached from the message thread, is in the file's list. Lives as
    long as the process. */
class SettingsChangeRelay : private juce::ChangeListener
{
public:
    static SettingsChangeRelay& getInstance()
    {
        static auto* relay = new SettingsChangeRelay();
        return *relay;
    }

    // The pointer is not owned: the listener must call remove before it is destroyed.
    void add (juce::ChangeListener* listener)
    {
        {
            const juce::ScopedLock sl (lock);
            listeners.addIfNotAlreadyThere (listener);
        }

        // Once per settings file: a new one (after the old one was deleted) needs it again.
        if (isMessageThread())
            attach();
        else
            juce::MessageManager::callAsync ([this] { attach(); });
    }

    /** After this returns, the listener is not called any more. */
    void remove (juce::ChangeListener* listener)
    {
        // The callback loop holds the same lock, so this waits for a round running on another
        // thread to finish.
        const juce::ScopedLock sl (lock);
        listeners.removeAllInstancesOf (listener);
    }

private:
    void attach()
    {
        // The settings file may have been deleted between posting this call and running it.
        if (auto* settings = SettingsFile::getInstanceWithoutCreating())
            settings->addChangeListener (this); // the list ignores a listener it has
    }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        // Held during the calls, which is what lets remove promise that no call follows it. A
        // listener must therefore not wait for a thread that is itself adding or removing one.
        const juce::ScopedLock sl (lock);
        for (auto* listener : listeners)
            listener->changeListenerCallback (source);
    }

    juce::CriticalSection lock;
    juce::Array<juce::ChangeListener*> listeners;
};
} // namespace

//==============================================================================
PresetManager::PresetManager (LumarAudioProcessor& p)
    : processor (p)
{
    // Filled before the watcher is joined, because the listing it delivers is filtered by these
    // folders.
    excludedFolders = processor.getExcludedPresetFolders();

    numParameterValues = processor.getParameters().size();
    // Has at least one element, even for a processor without parameters. The count is fixed here,
    // and later loops are limited to it.
    parameterValues = std::make_unique<std::atomic<float>[]> ((size_t) juce::jmax (1, numParameterValues));
    for (int i = 0; i < numParameterValues; ++i)
        parameterValues[(size_t) i] = 0.0f;

    Preset defaultPreset;
    // The built-in preset has a fixed id and no file. It is not dropped when files vanish, so it
    // can serve as the fallback when the current preset is removed.
    defaultPreset.id = defaultPresetId;
    defaultPreset.group = "Factory Presets";
    defaultPreset.isUser = false;
    defaultPreset.name = "Default";
    defaultPreset.isFactory = true;
    defaultPreset.author = "Vesk Audio";
    presets.add (defaultPreset);

    groups.add ("Factory Presets");
    groups.add ("User Presets");

    if (auto* watcher = PresetDirectoryWatcher::getInstance())
    {
        // Scanned before joining, so the listing handed to this manager is up to date.
        watcher->update();
        watcher->addListener (this);
    }

    currentPresetId = defaultPresetId;
    presetModified = false;
    // The parameters as they are now become the reference for the unedited state. This comes
    // before the manager listens to the processor; otherwise a change would be measured against
    // the zeros above.
    storeParameterValues (false);

    processor.addListener (this);
    if (SettingsFile::getInstance() != nullptr)
        SettingsChangeRelay::getInstance().add (this);

    // Made last, because its ticks call into the manager.
    modifiedNotifier = std::make_unique<ModifiedNotifier> (*this);
}

// Edits still raise the flags after this, but no tick reports them any more. Calling it twice does
// no harm.
void PresetManager::stopTimers()
{
    modifiedNotifier.reset();
}

PresetManager::~PresetManager()
{
    // The sources of callbacks are cut off one after another before the members they use are
    // destroyed.
    modifiedNotifier.reset();
    processor.removeListener (this);

    // Asks without creating, so that tearing down does not start a new watcher.
    if (auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating())
        watcher->removeListener (this);

    SettingsChangeRelay::getInstance().remove (this);

    // From here on the weak references held by queued loads give null, and those loads do nothing.
    masterReference.clear();
}

void PresetManager::addListener (PresetChangeListener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void PresetManager::removeListener (PresetChangeListener* listener)
{
    listeners.remove (listener);
}

//==============================================================================
juce::Array<PresetManager::Preset> PresetManager::getPresets() const
{
    // The caller gets a copy and can walk it without the lock while another thread changes the
    // list.
    const juce::ScopedLock sl (listLock);
    return presets;
}

juce::StringArray PresetManager::getGroups() const
{
    const juce::ScopedLock sl (listLock);
    return groups;
}

std::map<int, int> PresetManager::getQuickLoadSlots() const
{
    const juce::ScopedLock sl (listLock);
    return quickLoadSlots;
}

// The caller must hold listLock, as for indexOfPath and indexOfId.
bool PresetManager::listsPath (const juce::String& path) const
{
    return path.isNotEmpty() && idByPathKey.count (pathKey (path)) > 0;
}

int PresetManager::indexOfPath (const juce::String& path) const
{
    if (path.isEmpty())
        return -1;

    const auto found = idByPathKey.find (pathKey (path));
    // The index maps to ids rather than positions, since a position shifts with each insertion or
    // removal before it.
    return found != idByPathKey.end() ? indexOfId (found->second) : -1;
}

int PresetManager::indexOfId (int id) const
{
    for (int i = 0; i < presets.size(); ++i)
        if (presets.getReference (i).id == id)
            return i;
    return -1;
}

// An unknown id gives a default Preset; callers tell it apart by its id.
PresetManager::Preset PresetManager::getPreset (int id) const
{
    const juce::ScopedLock sl (listLock);
    const int index = indexOfId (id);
    return index >= 0 ? presets[index] : Preset {};
}

PresetManager::Preset PresetManager::getCurrentPreset() const
{
    return getPreset (currentPresetId.load());
}

// Returns the first match in list order, ignoring letter case. With an empty group the name is
// searched in all groups, but quick-load entries are passed over.
PresetManager::Preset PresetManager::findPreset (const juce::String& group, const juce::String& name) const
{
    const juce::ScopedLock sl (listLock);

    for (const auto& p : presets)
    {
        if (! p.name.equalsIgnoreCase (name))
            continue;

        if (group.isNotEmpty() ? p.group.equalsIgnoreCase (group) : ! p.isQuickLoad)
            return p;
    }

    return {};
}

// Steps through the list in both directions with wrap-around. When the current preset is not
// listed, a non-zero offset gives the first entry.
PresetManager::Preset PresetManager::getPresetRelativeToCurrent (int offset) const
{
    const juce::ScopedLock sl (listLock);

    const int c = indexOfId (currentPresetId.load());

    if (offset == 0)
        return c >= 0 ? presets[c] : Preset {};

    if (c < 0)
    {
        if (! presets.isEmpty())
            return presets[0];

        Preset none;
        none.isFactory = false;
        return none;
    }

    const int n = presets.size();
    int remaining = std::abs (offset);
    int e = c;

    // Quick-load entries are stepped over without being counted. With A, B, C and a quick-load
    // entry Q, going one forward from C visits Q, wraps to 0 and stops at A.
    while (remaining > 0)
    {
        e += offset > 0 ? 1 : -1;
        if (e < 0)
            e += n;
        if (e >= n)
            e -= n;
        // A full round ends the walk, whatever is left of the offset. Without this a list with
        // nothing but quick-load entries would loop forever.
        if (e == c)
            break;
        if (! presets.getReference (e).isQuickLoad)
            --remaining;
    }

    return presets[e];
}

// Sorts by category, then group, then name, so "Pad 2" comes before "Pad 10". Equal entries must
// give false both ways, as the binary search and std::stable_sort rely on a strict order.
bool PresetManager::comesBefore (const Preset& a, const Preset& b)
{
    const int ca = categoryOf (a), cb = categoryOf (b);
    if (ca != cb)
        return ca < cb;

    if (const int g = a.group.compareNatural (b.group, false); g != 0)
        return g < 0;

    return a.name.compareNatural (b.name, false) < 0;
}

// The caller holds listLock and has given the entry its id. Inserting D into B, D, D, F tests
// positions 2 and 3 and ends at 3, behind the equal ones.
void PresetManager::insertSorted (const Preset& entry)
{
    // After every entry that compares equal: binary search for the upper bound.
    int low = 0, high = presets.size();
    while (low < high)
    {
        const int mid = (low + high) / 2;
        if (comesBefore (entry, presets.getReference (mid)))
            high = mid;
        else
            low = mid + 1;
    }

    presets.insert (low, entry);

    if (entry.path.isNotEmpty())
        idByPathKey[pathKey (entry.path)] = entry.id;
}

// The caller holds listLock. The batch is sorted once and merged in one pass, instead of shifting
// the list for every file. True means that at least one entry was new.
bool PresetManager::insertAllSorted (std::vector<Preset>&& entries)
{
    std::vector<Preset> fresh;
    fresh.reserve (entries.size());

    for (auto& entry : entries)
    {
        // Indexed at once: a second entry of the same file in this batch is left out.
        auto [position, inserted] = idByPathKey.emplace (pathKey (entry.path), 0);
        if (! inserted)
            continue;

        // Ids are handed out after the duplicate check, so skipped entries use none up.
        entry.id = nextPresetId++;
        position->second = entry.id;
        fresh.push_back (std::move (entry));
    }

    if (fresh.empty())
        return false;

    // Equal entries keep their order among themselves and come after the listed ones.
    std::stable_sort (fresh.begin(), fresh.end(), comesBefore);

    juce::Array<Preset> merged;
    merged.ensureStorageAllocated (presets.size() + (int) fresh.size());
    size_t next = 0;
    for (const auto& listed : presets)
    {
        // Strictly before: on a tie the listed entry goes first.
        while (next < fresh.size() && comesBefore (fresh[next], listed))
            merged.add (std::move (fresh[next++]));
        merged.add (listed);
    }
    while (next < fresh.size())
        merged.add (std::move (fresh[next++]));

    presets.swapWith (merged);
    return true;
}

void PresetManager::removeAt (int index)
{
    const auto& entry = presets.getReference (index);
    if (entry.path.isNotEmpty())
    {
        const auto found = idByPathKey.find (pathKey (entry.path));
        // The key may belong to another entry by now, and that one's index must survive.
        if (found != idByPathKey.end() && found->second == entry.id)
            idByPathKey.erase (found);
    }

    // The reference taken above is invalid after this.
    presets.remove (index);
}

//==============================================================================
void PresetManager::storeParameterValues (bool defaultsOfResetParametersOnly)
{
    const auto& parameters = processor.getParameters();
    // The processor may report another number of parameters than at construction; neither array is
    // read past its end.
    const int n = juce::jmin (numParameterValues, parameters.size());

    for (int i = 0; i < n; ++i)
    {
        // Two modes: the present value of every parameter, or the default of just those that a
        // preset resets, leaving the other references alone.
        if (! defaultsOfResetParametersOnly)
            parameterValues[(size_t) i] = parameters[i]->getValue();
        else if (processor.isParameterResetByPreset (i))
            parameterValues[(size_t) i] = parameters[i]->getDefaultValue();
    }
}

// Both values are read once, so all listeners are told the same. The pending flag is dropped
// because the modified state is reported right here.
void PresetManager::notifyCurrentAndModified()
{
    const auto current = getCurrentPreset();
    const bool modified = presetModified.load();
    modifiedNotificationPending = false;

    listeners.call ([&] (PresetChangeListener& l) { l.currentPresetChanged (current); });
    listeners.call ([&] (PresetChangeListener& l) { l.presetModifiedChanged (modified); });
}

juce::Result PresetManager::setCurrentPreset (int id)
{
    Preset entry;
    {
        // The entry is copied out, so the file is read without holding the lock.
        const juce::ScopedLock sl (listLock);
        const int index = indexOfId (id);
        if (index < 0)
            return juce::Result::fail ("No preset with the id " + juce::String (id));
        entry = presets[index];
    }

    if (processor.fadesPresetLoads())
    {
        // The queued load may run after the manager is gone, so it holds a weak reference and its
        // own copy of the entry. The preset becomes current below without waiting for it.
        juce::WeakReference<PresetManager> weak (this);
        processor.enqueueStateChangeWithFade ([weak, entry]
        {
            if (auto* manager = weak.get())
                loadPresetFile (*manager, entry);
        });
    }
    else if (const auto loaded = loadPresetFile (*this, entry); loaded.failed())
    {
        // Nothing was applied: the current preset stays, and the list follows the disk.
        rescan();
        return loaded;
    }

    currentPresetId = id;
    presetModified = false;
    notifyCurrentAndModified();
    return juce::Result::ok();
}

// For parameters that already hold the wanted values: it changes the current id and the flag but
// loads nothing. An unknown id leaves everything as it was.
void PresetManager::setCurrentPresetWithoutChangingParameters (int id, bool modified)
{
    {
        const juce::ScopedLock sl (listLock);
        if (indexOfId (id) < 0)
            return;
    }

    currentPresetId = id;
    presetModified = modified;

    // An unmodified preset makes the present values the new reference; a modified one keeps the
    // old reference.
    if (! modified)
        storeParameterValues (false);

    if (isMessageThread())
        notifyCurrentAndModified();
    else
        callAsyncSafe (this, [this] { notifyCurrentAndModified(); });
}

//==============================================================================
void PresetManager::markModifiedFromAnyThread()
{
    // Only the edit that turns the flag from false to true asks for a notification, so a long drag
    // of a control reports once.
    bool expected = false;
    if (presetModified.compare_exchange_strong (expected, true))
        modifiedNotificationPending = true;
}

void PresetManager::notifyModifiedIfPending()
{
    // Reads and clears in one step, so a request raised during the listener calls is kept for the
    // next tick.
    if (modifiedNotificationPending.exchange (false))
    {
        const bool modified = presetModified.load();
        listeners.call ([modified] (PresetChangeListener& l) { l.presetModifiedChanged (modified); });
    }
}

// Runs on whatever thread changes the parameter, so it touches atomics and takes no lock of its
// own.
void PresetManager::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    if (loadingPreset.load() || presetModified.load())
        return;

    if (! processor.isParameterInPreset (parameterIndex))
        return;

    // A parameter beyond the count taken at construction has no stored value and is compared with
    // zero.
    const float reference = parameterIndex >= 0 && parameterIndex < numParameterValues
                                ? parameterValues[(size_t) parameterIndex].load()
                                : 0.0f;

    // The threshold keeps tiny differences from counting as edits. The loading flag is read again
    // because a load may have started since the first test.
    if (std::abs (newValue - reference) > modifiedThreshold && ! loadingPreset.load())
        markModifiedFromAnyThread();
}

// Marks the preset as edited without comparing values, unless a load is running.
void PresetManager::setPresetIsModified()
{
    if (! loadingPreset.load())
        markModifiedFromAnyThread();
}

//==============================================================================
PresetManager::SaveResult PresetManager::savePreset (const juce::String& group, const juce::String& typedName, const PresetMetadata& metadata)
{
    // "  Lead  " is saved as "Lead": white space around a name would only make look-alike
    // entries and files, and a blank name an empty row.
    const auto name = PresetNames::trimmed (typedName);

    if (! isValidPresetName (name))
        return { juce::Result::fail ("Invalid preset name '" + typedName + "'"), 0 };

    // A user preset of the same name, in whatever group, is overwritten in its own place. Saving
    // "lead" to "User Presets" while "Lead" exists in "User Presets/Bass" writes to the Bass
    // folder; the requested group counts only for a new name.
    Preset existing;
    {
        const juce::ScopedLock sl (listLock);
        for (const auto& p : presets)
            if (p.isUser && ! p.isQuickLoad && p.name.equalsIgnoreCase (name))
            {
                existing = p;
                break;
            }
    }

    const bool hasExisting = existing.id != 0;
    const auto saveGroup = hasExisting ? existing.group : group;
    const auto userRoot = getUserPresetsFolder();

    // Other groups leave the file empty, which the next test refuses.
    auto file = (saveGroup == "User Presets" || saveGroup.startsWith ("User Presets/")) ? getPresetFile (saveGroup, name) : juce::File();

    if (file == juce::File() || ! isBelow (file.getFullPathName(), userRoot))
        return { juce::Result::fail ("Invalid preset group '" + saveGroup + "'"), 0 };

    // A name that differs only in letter case keeps the preset's own file, so the old
    // one is not left behind on a case-sensitive file system.
    if (hasExisting && file.getFullPathName().equalsIgnoreCase (existing.path))
        file = juce::File (existing.path);

    const auto written = writePresetFile (file, metadata);
    if (written.failed())
        return { written, 0 };

    int id = 0;
    juce::String replacedPath;
    {
        // The lock was free while the file was written, so positions may have shifted and the
        // entry is looked up again by id.
        const juce::ScopedLock sl (listLock);
        int index = hasExisting ? indexOfId (existing.id) : -1;

        // A delivery applied on another thread may have listed the new file already.
        if (index < 0)
            index = indexOfPath (file.getFullPathName());

        if (index >= 0)
        {
            auto& entry = presets.getReference (index);
            // Happens when the old file has the other extension: "Lead.Lumarpr" is saved again as
            // "Lead.veskpr", and the entry moves over to the new path.
            if (! entry.path.equalsIgnoreCase (file.getFullPathName()))
            {
                replacedPath = entry.path;
                // The index has to follow the path; with the old key left in, the new file would
                // look unlisted to the next delivery and be added twice.
                idByPathKey.erase (pathKey (entry.path));
                entry.path = file.getFullPathName();
                idByPathKey[pathKey (entry.path)] = entry.id;
            }
            entry.author = metadata.author;
            entry.tags = metadata.tags;
            // An overwritten preset keeps its id, so quick-load slots that point to it stay valid.
            id = entry.id;
        }
        else
        {
            Preset entry;
            entry.id = nextPresetId++;
            entry.group = saveGroup;
            entry.isUser = true;
            entry.name = name;
            entry.isFactory = false;
            entry.path = file.getFullPathName();
            entry.author = metadata.author;
            entry.tags = metadata.tags;
            // Under the same lock as the search above, so no other thread can list the file in
            // between.
            insertSorted (entry);
            id = entry.id;
        }
    }

    // The old file goes only now that the new one is complete.
    if (replacedPath.isNotEmpty() && isBelow (replacedPath, userRoot))
        juce::File (replacedPath).deleteFile();

    currentPresetId = id;
    presetModified = false;

    // Called after the lock is released, so a listener that waits on another thread does not block
    // that thread's access to the list.
    listeners.call ([] (PresetChangeListener& l) { l.presetListChanged(); });
    notifyCurrentAndModified();

    return { juce::Result::ok(), id };
}

juce::Result PresetManager::deletePreset (int id)
{
    // An unknown id gives an entry without a path and ends in the first failure below.
    const auto entry = getPreset (id);
    const juce::File file = juce::File::isAbsolutePath (entry.path) ? juce::File (entry.path) : juce::File();

    if (entry.path.isEmpty() || ! file.existsAsFile())
        return juce::Result::fail ("Could not delete '" + entry.path + "' as it does not exist");

    // Both are required: the entry must be marked as a user preset, and its path must lie below
    // the user root.
    if (! entry.isUser || ! isBelow (file.getFullPathName(), getUserPresetsFolder()))
        return juce::Result::fail ("Could not delete '" + entry.path + "' as it is not a user preset");

    std::cout << "Deleting " << entry.path << std::endl;

    if (const auto moved = PresetFiles::moveToTrash (file); moved.failed())
        return juce::Result::fail ("Failed to move '" + entry.path + "' to the trash: " + moved.getErrorMessage());

    rescan();

    // A preset saved and deleted before the watcher ever listed it is not reported as
    // removed by the rescan: take the entry out here as well.
    if (getPreset (id).id == id)
    {
        // Sent through the normal delivery, so falling back from the current preset and telling
        // the listeners work as for any removed file.
        PresetDirectoryWatcher::FileChanges removed;
        removed.removedFiles.add (entry.path);
        presetFilesChanged (removed);
    }

    return juce::Result::ok();
}

void PresetManager::rescan()
{
    if (auto* watcher = PresetDirectoryWatcher::getInstance())
        watcher->update();
}

//==============================================================================
namespace
{
// Lets a test run work at a chosen point of the listing, for instance to apply a second delivery
// in the middle of the first.
struct AddedFileHook
{
    juce::CriticalSection lock;
    int position = -1;
    std::function<void (PresetManager&)> work;
};

AddedFileHook& addedFileHook()
{
    static AddedFileHook hook;
    return hook;
}

// Kept beside the hook so that normal listings read one atomic instead of taking the lock for
// every file.
std::atomic<bool> addedFileHookSet { false };
} // namespace

// The position is an index into the added files of a delivery. An empty function takes the hook
// off.
void PresetManager::runBeforeListingAddedFileForTesting (int position, std::function<void (PresetManager&)> work)
{
    auto& hook = addedFileHook();
    const juce::ScopedLock sl (hook.lock);
    hook.position = position;
    hook.work = std::move (work);
    addedFileHookSet = hook.work != nullptr;
}

// The order of the steps matters: added presets must be listed before favourites are marked and
// quick-load slots are looked up by name. Listeners are called with the lock released.
void PresetManager::presetFilesChanged (const PresetDirectoryWatcher::FileChanges& changes)
{
    bool changed = false;

    // A delivery posted by the watcher's thread can arrive after a newer one made
    // directly (a rescan after a save or delete): each path is checked against the disk
    // before it is acted on, so an old delivery neither brings back a deleted preset
    // nor drops one that exists again.
    auto isPresentOnDisk = [] (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) && PresetFiles::isReadableSmallFile (juce::File (path));
    };

    // 1. Removed files.
    bool currentRemoved = false;
    if (! changes.removedFiles.isEmpty())
    {
        std::unordered_set<juce::String, KeyHash> removedKeys;
        for (const auto& path : changes.removedFiles)
            removedKeys.insert (pathKey (path));

        const juce::ScopedLock sl (listLock);
        // Runs backwards, because a removal shifts the entries behind it.
        for (int i = presets.size(); --i >= 0;)
        {
            const auto& p = presets.getReference (i);
            if (! p.isFactory && removedKeys.count (pathKey (p.path)) > 0 && ! isPresentOnDisk (p.path))
            {
                currentRemoved = currentRemoved || p.id == currentPresetId.load();
                removeAt (i);
                changed = true;
            }
        }
    }

    // Done after the lock is released. The parameters keep their values, so the fallback is the
    // default preset marked as modified.
    if (currentRemoved)
        setCurrentPresetWithoutChangingParameters (defaultPresetId, true);

    const auto commonRoot = getCommonPresetsFolder();
    const auto userRoot = getUserPresetsFolder();

    auto isExcluded = [this] (const juce::String& path)
    {
        for (const auto& folder : excludedFolders)
            if (isSameOrBelow (path, folder))
                return true;
        return false;
    };

    auto hasEntryWithPath = [this] (const juce::String& path)
    {
        const juce::ScopedLock sl (listLock);
        return listsPath (path);
    };

    // 2. Added files. A listing of thousands of files: the roots are looked at once,
    // and each path is taken apart as text.
    const auto separator = juce::File::getSeparatorString();
    const auto commonPrefix = commonRoot.getFullPathName() + separator;
    const auto userPrefix = userRoot.getFullPathName() + separator;
    const auto commonQuickLoadPrefix = getQuickLoadFolder (commonRoot).getFullPathName() + separator;
    const auto userQuickLoadPrefix = getQuickLoadFolder (userRoot).getFullPathName() + separator;

    std::vector<Preset> toList;
    for (int position = 0; position < changes.addedFiles.size(); ++position)
    {
        const auto& path = changes.addedFiles.getReference (position);

        // The cheap text tests come first and spare the disk access for files that are not going
        // to be listed.
        if (! juce::File::isAbsolutePath (path) || isExcluded (path) || ! hasPresetFileExtension (path) || hasEntryWithPath (path))
            continue;

        const auto fileName = path.fromLastOccurrenceOf (separator, false, false);
        // For "/c/Bass/Deep.veskpr" the file name has 11 characters; dropping it and the separator
        // leaves "/c/Bass".
        const auto folder = path.dropLastCharacters (fileName.length() + separator.length());

        Preset entry;
        entry.name = fileName.upToLastOccurrenceOf (".", false, false);
        entry.path = path;
        // The folder is empty for a file directly in the file system's root, which is then named
        // by the separator alone.
        entry.group = getGroupForFolder (folder.isEmpty() ? juce::String (separator) : folder, userRoot.getFullPathName(), commonRoot.getFullPathName());
        entry.isFactory = false;
        entry.isFavorite = false;

        // The common root is tested first, so it wins if one root lies inside the other.
        if (path.startsWithIgnoreCase (commonPrefix))
        {
            entry.isUser = false;
            if (path.startsWithIgnoreCase (commonQuickLoadPrefix))
            {
                entry.isQuickLoad = true;
                // Replaces the group worked out above, so presets in deeper quick-load folders
                // share one group.
                entry.group = "Quick Load";
            }
        }
        else if (path.startsWithIgnoreCase (userPrefix))
        {
            entry.isUser = true;
            if (path.startsWithIgnoreCase (userQuickLoadPrefix))
            {
                entry.isQuickLoad = true;
                entry.group = "User Presets/Quick Load";
            }
        }
        else
        {
            continue;
        }

        PresetMetadata metadata;
        if (! MetadataCache::getInstance().read (path, metadata))
            continue; // gone, or not a file that is read

        entry.author = metadata.author;
        entry.tags = metadata.tags;

        if (addedFileHookSet.load())
        {
            std::function<void (PresetManager&)> work;
            {
                auto& hook = addedFileHook();
                const juce::ScopedLock sl (hook.lock);
                if (hook.position == position)
                {
                    // Taken out under the lock and run after it is released. The hook is cleared
                    // first, so it fires once even if the work triggers another delivery.
                    work = std::move (hook.work);
                    hook.work = nullptr;
                    addedFileHookSet = false;
                }
            }
            if (work)
                work (*this);
        }

        toList.push_back (std::move (entry));
    }

    // Two deliveries of the same file may be applied at once on two threads: the
    // complete listing a new manager is handed on the thread that makes it, and a scan
    // the watcher posted to the message thread. The check above is made again here,
    // together with the insertion, so only one of them lists the file.
    if (! toList.empty())
    {
        const juce::ScopedLock sl (listLock);
        // The call stands before the "or": the other way round, an earlier change would skip the
        // insertion.
        changed = insertAllSorted (std::move (toList)) || changed;
    }

    // 3. Modified files: their metadata may have changed.
    for (const auto& path : changes.modifiedFiles)
    {
        if (! hasEntryWithPath (path))
            continue;

        PresetMetadata metadata;
        MetadataCache::getInstance().read (path, metadata);
        // Looked up anew, because the entry may have gone while the file was being read.
        const juce::ScopedLock sl (listLock);
        const int index = indexOfPath (path);
        if (index >= 0)
        {
            auto& p = presets.getReference (index);
            p.author = metadata.author;
            p.tags = metadata.tags;
            changed = true;
        }
    }

    // 4.-6. Groups (compared exactly). A folder linked into a root may bring thousands:
    // each is looked up in a set.
    if (! changes.removedFolders.isEmpty() || ! changes.addedFolders.isEmpty())
    {
        const auto userRootPath = userRoot.getFullPathName();
        const auto commonRootPath = commonRoot.getFullPathName();

        const juce::ScopedLock sl (listLock);
        // Becomes the set of groups that should exist afterwards: removed folders are taken out of
        // it, then added ones put in.
        std::unordered_set<juce::String, KeyHash> present (groups.begin(), groups.end());
        juce::StringArray appended;
        bool groupsChanged = false;

        for (const auto& folder : changes.removedFolders)
            if (present.erase (getGroupForFolder (folder, userRootPath, commonRootPath)) > 0)
                groupsChanged = true;

        for (const auto& folder : changes.addedFolders)
        {
            if (isExcluded (folder))
                continue;

            const auto group = getGroupForFolder (folder, userRootPath, commonRootPath);
            if (present.insert (group).second)
            {
                appended.add (group);
                groupsChanged = true;
            }
        }

        if (groupsChanged)
        {
            // Erasing while copying keeps the first occurrence of a group and drops repeats. With
            // A and B listed, B removed and C added, the set holds A and C, and the result is A,
            // C. A group both removed and added again is found in the first loop and not doubled
            // by the second.
            juce::StringArray next;
            for (const auto& group : groups)
                if (present.erase (group) > 0)
                    next.add (group);
            for (const auto& group : appended)
                if (present.erase (group) > 0)
                    next.add (group);

            groups.swapWith (next);
            groups.sortNatural();
            changed = true;
        }
    }

    // 7. Favourites.
    const auto favorites = getFavoritesFile().getFullPathName();
    const bool favoritesTouched = changes.addedFiles.contains (favorites, true)
                                  || changes.removedFiles.contains (favorites, true)
                                  || changes.modifiedFiles.contains (favorites, true);
    // The favourites file is read only when it is part of this delivery; presets added above are
    // already listed and get their mark too.
    const bool favoritesChanged = favoritesTouched && readFavorites();

    // One call for the whole delivery, however many files it held.
    if (changed || favoritesChanged)
        listeners.call ([] (PresetChangeListener& l) { l.presetListChanged(); });

    // 8. Quick load.
    for (const auto& root : { commonRoot, userRoot })
    {
        const auto index = getQuickLoadIndexFile (root).getFullPathName();
        if (changes.addedFiles.contains (index, true) || changes.modifiedFiles.contains (index, true))
        {
            readQuickLoadIndex();
            // readQuickLoadIndex chooses between the two roots itself, so one call is enough even
            // if both index files changed.
            break;
        }
    }
}

// Returns whether a mark changed, so that a rewrite with the same content causes no notification.
// A missing or unreadable file counts as an empty list and clears all marks.
bool PresetManager::readFavorites()
{
    // Pairs of group and name in lower case, so the match ignores letter case.
    std::set<std::pair<juce::String, juce::String>> favourites;

    if (auto xml = PresetFiles::parseSmallXmlFile (getFavoritesFile()))
    {
        for (auto* child : xml->getChildIterator())
        {
            if (! child->getTagName().equalsIgnoreCase ("Preset"))
                continue;

            const auto group = child->getStringAttribute ("group");
            const auto name = child->getStringAttribute ("name");
            if (group.isNotEmpty() && name.isNotEmpty())
                favourites.insert ({ group.toLowerCase(), name.toLowerCase() });
        }
    }

    const juce::ScopedLock sl (listLock);
    bool anyChanged = false;

    for (auto& p : presets)
    {
        const bool isFavorite = favourites.count ({ p.group.toLowerCase(), p.name.toLowerCase() }) > 0;
        if (p.isFavorite != isFavorite)
        {
            p.isFavorite = isFavorite;
            anyChanged = true;
        }
    }

    return anyChanged;
}

// The user's index replaces the common one as a whole; the two are not merged.
void PresetManager::readQuickLoadIndex()
{
    std::map<int, int> slots;

    auto indexFile = getQuickLoadIndexFile (getUserPresetsFolder());
    if (! indexFile.existsAsFile())
        indexFile = getQuickLoadIndexFile (getCommonPresetsFolder());

    if (indexFile.existsAsFile())
    {
        if (auto xml = PresetFiles::parseSmallXmlFile (indexFile))
        {
            for (auto* child : xml->getChildIterator())
            {
                if (! child->getTagName().equalsIgnoreCase ("QuickLoad"))
                    continue;

                const int slot = child->getIntAttribute ("slot", -1);
                const auto group = child->getStringAttribute ("group", "Quick Load");
                const auto name = child->getStringAttribute ("name");
                // Without a slot number or a name the element says nothing usable and is skipped.
                if (slot == -1 || name.isEmpty())
                    continue;

                const auto found = findPreset (group, name);
                // Names are resolved to ids now, so a slot whose preset is not listed is left out.
                // If a slot occurs twice, the later element wins.
                if (found.id != 0)
                    slots[slot] = found.id;
            }
        }
    }

    {
        // The finished map is moved in at once, so getQuickLoadSlots gives the old set or the new
        // one, not a half-read mixture.
        const juce::ScopedLock sl (listLock);
        quickLoadSlots = std::move (slots);
    }

    listeners.call ([] (PresetChangeListener& l) { l.quickLoadChanged(); });
}
