#pragma once

#include "core/PresetFiles.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <vector>

/** Keeps every preset manager of the process informed about the files and folders
    below the two preset roots (common first, then user).

    One background thread lists both roots completely every cycle (2000 ms), compares
    the listing with the previous one and hands the differences to the listeners on
    the message thread. A listener that registers receives the complete listing at
    once, as if everything had just been added.

    The listing follows symbolic links but never enters a folder twice (so link cycles
    end), leaves out anything but regular files (FIFOs, devices and links to them are
    never opened) and files that cannot be read or are larger than
    qolt::SafeXml::maximumFileBytes (they are never parsed), and gives up a scan as soon as the watcher is stopping.

    The listing is bounded: below each root it goes at most maximumDepth folder levels
    deep and looks at most at maximumEntriesPerRoot entries (shallow ones first), so a
    link to a large tree costs a bounded scan; one log line tells when a bound cuts the
    listing. A folder whose modification time (and identity) did not change since the
    last pass is not read again, and the times of its files are read in turns, at most
    fileChecksPerPass of them per pass: an idle watcher costs one stat() per folder and
    at most that many more per cycle. Temporary files of preset saves that a killed
    process left in the user's folders go at the first pass once they are a minute old.

    A scan holds no lock that listeners take: registering, unregistering and reading the
    listing wait at most for the stored listing to be swapped, never for the file system,
    and deliveries are made with no lock of the watcher held. */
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
    /** Folder levels listed below a root: its children are level 1; folders of the last
        level are listed but not entered. */
    static constexpr int maximumDepth = 8;
    /** Entries (files and folders) looked at below one root in one pass. */
    static constexpr int maximumEntriesPerRoot = 20000;
    /** Files of unchanged folders whose status is read in one pass; they take turns
        when there are more, so a change to one of them may take a few cycles to show. */
    static constexpr int fileChecksPerPass = 2500;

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

    /** Test hook: runs on the scanning thread in the middle of every scan, after the
        first folder was read; null removes it. */
    void setScanHookForTesting (std::function<void()> hook);

    JUCE_DECLARE_SINGLETON (PresetDirectoryWatcher, false)

private:
    class Thread;
    class Scanner;
    /** One listed file or folder. Entries are ordered by `key`, the path in upper case
        character by character: the order, and the equality, of paths compared without
        regard to case (juce::String::compareIgnoreCase). */
    struct ScanEntry
    {
        juce::String path, key;
        FileInfo info;
    };
    using Listing = std::vector<ScanEntry>;

    bool shouldStopScanning() const noexcept;
    /** Compares a pass's entries with the listing, stores them and notes the
        differences; takes `lock`. */
    void diffAndStore (Listing&& entries, FileChanges& changes);
    void deliver (const FileChanges& changes);

    /** Held by one scan at a time, across its file-system work; nothing else takes it. */
    juce::CriticalSection scanLock;
    std::unique_ptr<Scanner> scanner;
    /** The entries of the last pass in walk order (under scanLock). */
    Listing lastEntries;

    /** Guards `roots` and `files`; held only while they are read or swapped. */
    juce::CriticalSection lock;
    juce::Array<juce::File> roots;
    /** Every file and folder found by the last pass, in key order, one per key. */
    Listing files;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    std::unique_ptr<Thread> thread;
    std::atomic<int> cycle { cycleMilliseconds };
    std::atomic<bool> stopping { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetDirectoryWatcher)
    JUCE_DECLARE_NON_COPYABLE (PresetDirectoryWatcher)
};
