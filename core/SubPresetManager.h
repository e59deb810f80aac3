#pragma once

#include "core/PresetDirectoryWatcher.h"
#include <juce_events/juce_events.h>
#include <map>

/** A second, independent kind of preset that holds only one part of a product's state.

    Sub-presets are files with an extension of their own, kept in a category folder
    below both preset roots: installed ones below the common root's category folder,
    the user's below the user root's. What a sub-preset holds is produced and applied
    by a client; the manager lists, loads, saves and selects the files. It follows the
    folders through the process-wide preset folder watcher.

    Watcher deliveries arrive on the message thread or, during construction and direct
    scans, on the calling thread under the watcher's lock; everything else belongs to
    the message thread. The records are guarded by a lock of their own, so a manager may
    be built on another thread while the watcher delivers; destroyed off the message
    thread, it holds that thread while its broadcasters go. Change messages reach their
    listeners asynchronously. */
class SubPresetManager : public PresetDirectoryWatcher::Listener
{
public:
    /** Produces and applies the content of a sub-preset. Called on the thread that
        calls load or save (the message thread). */
    class Client
    {
    public:
        virtual ~Client() = default;
        /** Applies the built-in default. */
        virtual void loadDefaultSubPreset() = 0;
        /** Applies the content of the element; returns an error text, empty on success. */
        virtual juce::String loadSubPreset (const juce::XmlElement& content) = 0;
        /** The current content as a new element, or null when there is none. */
        virtual std::unique_ptr<juce::XmlElement> saveSubPreset() = 0;
    };

    /** One record: a file below one of the two category folders, or the built-in default
        (id defaultId, empty path). */
    struct SubPreset
    {
        juce::String group;
        juce::String name;
        juce::String path;
        bool isUser = false;
    };

    using Id = juce::int64;
    static constexpr Id defaultId = 1;
    static constexpr Id firstFileId = 1000;

    /** The group of the built-in default and of installed files lying directly in the
        common category folder; files directly in the user category folder are in
        "User Presets". */
    static constexpr const char* installedGroup = "Factory Presets";
    static constexpr const char* userGroup = "User Presets";

    /** category: the name of the category folder below both preset roots (one folder
        name); extension: the files' extension with its leading '.'. The client must
        outlive the manager. Registers with the folder watcher, which hands over the
        current listing at once. */
    SubPresetManager (const juce::String& category, const juce::String& extension, Client& client);
    ~SubPresetManager() override;

    /** The category folders below the common and the user preset root; File() when the
        category or extension given at construction cannot name a folder of its own. */
    juce::File getCommonCategoryFolder() const;
    juce::File getUserCategoryFolder() const;
    const juce::String& getExtension() const noexcept { return extension; }

    /** Every record, by id (a copy). */
    std::map<Id, SubPreset> getSubPresets() const;

    /** The first record in id order whose path (name) equals the argument ignoring case;
        -1 when none. An empty path matches nothing. */
    Id findIdByPath (const juce::String& path) const;
    Id findIdByName (const juce::String& name) const;

    /** The record with the id, else the built-in default's. */
    SubPreset getSubPresetOrDefault (Id id) const;

    /** Applies the record through the client and makes it current (not modified). Fails
        with "Preset not found", "Failed to parse XML" or the client's own text, leaving
        the current record as it was. */
    juce::Result load (Id id);

    /** Writes the client's content as the user's sub-preset of that name and makes it
        current (not modified). A user record of the same name (ignoring case) is
        overwritten in its own folder; installed records and the default never are: a
        new user record is made beside them. The file is replaced in one step. White
        space around the name (`PresetNames`) is dropped first. */
    juce::Result save (const juce::String& name);

    /** Makes the record current without applying anything; an unknown id selects the
        default. Sends a current-changed message. */
    void setCurrent (Id id, bool modified);

    Id getCurrentId() const;
    SubPreset getCurrent() const;
    bool isCurrentModified() const;

    /** Sends a change message whenever the current sub-preset is set. */
    juce::ChangeBroadcaster& getCurrentChangeBroadcaster() noexcept { return *currentChanged; }
    /** Sends a change message whenever the list of records changes. */
    juce::ChangeBroadcaster& getListChangeBroadcaster() noexcept { return *listChanged; }

    void presetFilesChanged (const PresetDirectoryWatcher::FileChanges& changes) override;

private:
    static bool isBelow (const juce::String& path, const juce::File& folder);
    bool hasExtension (const juce::String& path) const;
    Id findIdByPathLocked (const juce::String& path) const;

    const juce::String category, extension;
    const bool setUpValid;
    Client& client;

    juce::CriticalSection lock;
    std::map<Id, SubPreset> entries;
    Id nextId = firstFileId;
    Id currentId = defaultId;
    SubPreset current;
    bool currentModified = false;

    std::unique_ptr<juce::ChangeBroadcaster> currentChanged { std::make_unique<juce::ChangeBroadcaster>() };
    std::unique_ptr<juce::ChangeBroadcaster> listChanged { std::make_unique<juce::ChangeBroadcaster>() };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SubPresetManager)
    JUCE_DECLARE_NON_COPYABLE (SubPresetManager)
};
