#pragma once

#include "core/PresetDirectoryWatcher.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class LumarAudioProcessor;
class PresetChangeListener;

/** Author and tags stored in a preset file's "METADATA" element. */
struct PresetMetadata
{
    juce::String author;
    juce::StringArray tags;
};

/** The instance's preset list (the built-in "Default" plus every preset file below the
    two preset roots), its groups, the current preset and whether the parameters were
    changed since it was loaded ("modified").

    Lists and notifications belong to the message thread; findPreset and
    setCurrentPresetWithoutChangingParameters may also be called on a host thread that
    restores a state. Parameter edits may arrive on any thread, the audio thread
    included: they only touch atomics, and a timer on the message thread tells the
    listeners. */
class PresetManager : public juce::AudioProcessorListener,
                      public PresetDirectoryWatcher::Listener,
                      public juce::ChangeListener
{
public:
    /** One entry of the list. A default-constructed entry is the "empty entry". */
    struct Preset
    {
        int id = 0;
        juce::String group;
        bool isUser = false;
        juce::String name;
        bool isFactory = true;
        bool isQuickLoad = false;
        bool isFavorite = false;
        juce::String path;
        juce::String author;
        juce::StringArray tags;
    };

    struct SaveResult
    {
        juce::Result result;
        int id = 0;
    };

    static constexpr int defaultPresetId = 1;
    static constexpr float modifiedThreshold = 0.00001f;

    explicit PresetManager (LumarAudioProcessor& processor);
    ~PresetManager() override;

    /** Stops the timer that tells listeners about edits made on other threads; the
        product calls it first thing when it is destroyed. */
    void stopTimers();

    void addListener (PresetChangeListener* listener);
    void removeListener (PresetChangeListener* listener);

    //==============================================================================
    /** Copies of the lists, in sort order. */
    juce::Array<Preset> getPresets() const;
    juce::StringArray getGroups() const;
    std::map<int, int> getQuickLoadSlots() const;

    int getCurrentPresetId() const noexcept { return currentPresetId.load(); }
    bool isPresetModified() const noexcept { return presetModified.load(); }
    /** The current entry, or the empty entry when its id is not in the list. */
    Preset getCurrentPreset() const;
    /** The entry with the id, or the empty entry. */
    Preset getPreset (int id) const;

    /** First entry whose name (and, when given, group) equals the arguments ignoring
        case; with an empty group, quick-load entries are skipped. */
    Preset findPreset (const juce::String& group, const juce::String& name) const;

    /** Previous (-1) / next (+1) visible entry, wrapping around; 0: the current one. */
    Preset getPresetRelativeToCurrent (int offset) const;

    /** Loads the preset and makes it current (not modified). When its file cannot be
        loaded (gone, refused or not a preset), nothing changes: the current preset stays,
        the folders are scanned again so that the list follows the disk, and the failure
        says why. */
    juce::Result setCurrentPreset (int id);
    /** Makes the preset current without touching any parameter. */
    void setCurrentPresetWithoutChangingParameters (int id, bool modified);

    /** Saves the current state as a user preset; the group must be the user preset root
        ("User Presets") or below it. White space around the name (`PresetNames`) is dropped first; a
        name that is then not valid (`isValidPresetName`) is refused and nothing written. */
    SaveResult savePreset (const juce::String& group, const juce::String& name, const PresetMetadata& metadata);

    /** Moves a user preset's file to the trash. */
    juce::Result deletePreset (int id);

    /** Scans the preset folders now, on the calling thread. */
    void rescan();

    /** Marks the current preset modified. Any thread. */
    void setPresetIsModified();

    //==============================================================================
    void presetFilesChanged (const PresetDirectoryWatcher::FileChanges& changes) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    //==============================================================================
    // Preset files and folders

    /** ".veskpr" (written) and ".Lumarpr" (read). */
    static juce::StringArray getPresetFileExtensions();
    static bool hasPresetFileExtension (const juce::String& path);

    /** "Vesk Audio/Corvan/User Presets" in the user's application-data folder; created
        when missing. */
    static juce::File getUserPresetsFolder();
    /** "Vesk Audio/Corvan" in the common application-data folder. */
    static juce::File getCommonPresetsFolder();
    static juce::File getQuickLoadFolder (const juce::File& root) { return root.getChildFile ("Quick Load"); }
    static juce::File getQuickLoadIndexFile (const juce::File& root) { return root.getChildFile ("Quick Load").getChildFile ("index.xml"); }
    static juce::File getFavoritesFile() { return getUserPresetsFolder().getChildFile ("favorites.xml"); }

    /** Folder of a group; none (File()) for "Factory Presets" and for names that would
        leave their root. */
    static juce::File getFolderForGroup (const juce::String& group);
    /** Group of a folder below one of the roots; "???" for any other folder. */
    static juce::String getGroupForFolder (const juce::File& folder);
    /** The group's folder, child name + ".veskpr"; File() when the group has no folder. */
    static juce::File getPresetFile (const juce::String& group, const juce::String& name);

    /** Writes the processor's preset state with the metadata; never leaves a partial
        file behind. */
    juce::Result writePresetFile (const juce::File& file, const PresetMetadata& metadata);
    /** Author and normalised tags of a preset file; empty when it cannot be read. */
    static PresetMetadata readPresetMetadata (const juce::File& file);
    /** The load step of setCurrentPreset; a failure (nothing applied) says why. */
    static juce::Result loadPresetFile (PresetManager& manager, const Preset& preset);

    /** Drops blank tags and case-insensitive duplicates (the first stays), then sorts
        in natural order ignoring case. */
    static juce::StringArray normaliseTags (const juce::StringArray& tags);

    /** A name that can become one file name: not empty nor white space only (`PresetNames`), not "." or
        "..", no path separator, no control character and none of "#@,;:<>*^|? and
        backslash. */
    static bool isValidPresetName (const juce::String& name);

    /** Test hook: use these folders as the common and user preset roots (File() goes
        back to the standard folders). */
    static void setPresetRootsForTesting (const juce::File& commonRoot, const juce::File& userRoot);

    /** Test hook: runs once, inside the next delivery that any preset manager applies,
        just before it lists the added file with this position in the delivery (after it
        has found that the file is not listed yet). Given the manager. */
    static void runBeforeListingAddedFileForTesting (int position, std::function<void (PresetManager&)> work);

private:
    class ModifiedNotifier;

    static bool isBelow (const juce::String& path, const juce::File& folder);
    /** getGroupForFolder of a folder's full path, with the roots' full paths known. */
    static juce::String getGroupForFolder (const juce::String& folderPath, const juce::String& userRoot, const juce::String& commonRoot);
    static bool isSameOrBelow (const juce::String& path, const juce::String& folder);
    static bool comesBefore (const Preset& a, const Preset& b);

    /** Inserts in sort order and indexes the path. Under listLock. */
    void insertSorted (const Preset& entry);
    /** Lists the entries, in their order, that are not listed yet (each gets the next
        id), every one after the entries that compare equal to it: the list that
        inserting them one by one gives, in one pass. Returns whether any was listed.
        Under listLock. */
    bool insertAllSorted (std::vector<Preset>&& entries);
    /** Removes the entry at the index and its path from the index. Under listLock. */
    void removeAt (int index);
    /** The key under which a path is indexed: paths that compare equal ignoring case
        (juce::String::equalsIgnoreCase, character by character in upper case) have the
        same key. */
    static juce::String pathKey (const juce::String& path) { return path.toUpperCase(); }
    /** Whether an entry has this file (paths compared ignoring case). Under listLock. */
    bool listsPath (const juce::String& path) const;
    /** The entry for this file (paths compared ignoring case), or -1. Under listLock. */
    int indexOfPath (const juce::String& path) const;
    int indexOfId (int id) const;
    void storeParameterValues (bool defaultsOfResetParametersOnly);
    void markModifiedFromAnyThread();
    void notifyModifiedIfPending();
    void notifyCurrentAndModified();
    void readQuickLoadIndex();
    bool readFavorites();

    LumarAudioProcessor& processor;

    juce::CriticalSection listLock;
    juce::Array<Preset> presets;
    struct KeyHash
    {
        size_t operator() (const juce::String& key) const noexcept { return (size_t) key.hashCode64(); }
    };
    /** Id of the entry of each file, by pathKey: a listing of thousands of files checks
        each one without walking the list. */
    std::unordered_map<juce::String, int, KeyHash> idByPathKey;
    juce::StringArray groups;
    std::map<int, int> quickLoadSlots;
    juce::StringArray excludedFolders;
    int nextPresetId = 1000;

    std::atomic<int> currentPresetId { defaultPresetId };
    std::atomic<bool> presetModified { false };
    std::atomic<bool> loadingPreset { false };
    std::atomic<bool> modifiedNotificationPending { false };
    int numParameterValues = 0;
    std::unique_ptr<std::atomic<float>[]> parameterValues;

    juce::ListenerList<PresetChangeListener> listeners;
    std::unique_ptr<ModifiedNotifier> modifiedNotifier;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetManager)
    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};

/** Told about the preset manager's changes, on the message thread. */
class PresetChangeListener
{
public:
    virtual ~PresetChangeListener() = default;
    virtual void currentPresetChanged (PresetManager::Preset) {}
    virtual void presetModifiedChanged (bool) {}
    virtual void presetListChanged() {}
    virtual void quickLoadChanged() {}
};
