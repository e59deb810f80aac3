#pragma once

#include "core/PresetFiles.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <map>

/** Keeps every preset manager of the process informed about the files and folders
    below the two preset roots (common first, then user).

    One background thread lists both roots completely every cycle (2000 ms), compares
    the listing with the previous one and hands the differences to the listeners on
    the message thread. A listener that registers receives the complete listing at
    once, as if everything had just been added.

    The listing follows symbolic links but never enters a folder twice (so link cycles
    end), leaves out anything but regular files (FIFOs, devices and links to them are
    never opened) and files that cannot be read or are larger than
    qolt::SafeXml::maximumFileBytes (they are never parsed), and gives up a scan as soon
    as the watcher is stopping. */
class PresetDirectoryWatcher : public juce::DeletedAtShutdown
{
public:
    struct FileInfo
    {
        bool isDirectory = false;
        /** Milliseconds since 1970 of the last write; 0 when it cannot be read. */
        juce::int64 modificationTime = 0;
    };

    /** One delivery: full paths, each list in ascending order ignoring case. */
    struct FileChanges
    {
        juce::StringArray addedFiles, modifiedFiles, removedFiles, addedFolders, removedFolders;

        bool isEmpty() const noexcept
        {
            return addedFiles.isEmpty() && modifiedFiles.isEmpty() && removedFiles.isEmpty()
                   && addedFolders.isEmpty() && removedFolders.isEmpty();
        }
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void presetFilesChanged (const FileChanges& changes) = 0;
    };

    static constexpr int cycleMilliseconds = 2000;
    static constexpr int stopTimeoutMilliseconds = 1000;

    PresetDirectoryWatcher();
    ~PresetDirectoryWatcher() override;

    /** One scan and delivery: directly to the listeners when called on the message
        thread, otherwise posted there. Any thread. */
    void update();

    /** Registers the listener (once) and hands it the complete listing at once, on the
        calling thread. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** The common preset root, then the user preset root. */
    juce::Array<juce::File> getRoots() const;

    /** Test hook: the pause between two background scans (production: cycleMilliseconds). */
    void setCycleMillisecondsForTesting (int milliseconds) noexcept;

    JUCE_DECLARE_SINGLETON (PresetDirectoryWatcher, false)

private:
    class Thread;
    struct CaseInsensitiveLess
    {
        bool operator() (const juce::String& a, const juce::String& b) const { return a.compareIgnoreCase (b) < 0; }
    };
    using Listing = std::map<juce::String, FileInfo, CaseInsensitiveLess>;

    bool shouldStopScanning() const noexcept;
    bool listAll (Listing& listing) const;
    void deliver (const FileChanges& changes);

    juce::CriticalSection lock;
    juce::Array<juce::File> roots;
    Listing files;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    std::unique_ptr<Thread> thread;
    std::atomic<int> cycle { cycleMilliseconds };
    std::atomic<bool> stopping { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetDirectoryWatcher)
    JUCE_DECLARE_NON_COPYABLE (PresetDirectoryWatcher)
};
