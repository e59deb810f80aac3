#include "core/PresetDirectoryWatcher.h"
#include "core/PresetFiles.h"
#include "core/PresetManager.h"
#include "processing/AsyncHelpers.h"
#include <algorithm>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

JUCE_IMPLEMENT_SINGLETON (PresetDirectoryWatcher)

namespace
{
struct FolderIdentity
{
    dev_t device;
    ino_t inode;
    bool operator< (const FolderIdentity& o) const noexcept { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator== (const FolderIdentity& o) const noexcept { return device == o.device && inode == o.inode; }
};

/** Temporary files older than this are left over by a process that was killed. */
constexpr juce::int64 staleTemporaryMs = 60 * 1000;

bool sameTime (const timespec& a, const timespec& b) noexcept
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

juce::int64 millisecondsOf (const timespec& t) noexcept
{
    return (juce::int64) t.tv_sec * 1000 + (juce::int64) t.tv_nsec / 1000000;
}

struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hashCode64(); }
};

void logSkippedFile (const juce::File& file)
{
    if (! file.exists())
        return; // a dangling link, or gone since it was listed

    auto verdict = qolt::SafeXml::checkFile (file);
    if (verdict == qolt::SafeXml::Verdict::ok)
        verdict = qolt::SafeXml::Verdict::unreadable; // a small regular file this process may not read

    qolt::SafeXml::logRefusalOnce (file.getFullPathName(), verdict, qolt::SafeXml::fileSignature (file) + "|skipped");
}
} // namespace

//==============================================================================
/** The listing of the roots, with what the last pass learnt: the names in each folder
    (read again only when the folder's modification time or identity changes) and
    whether each file may be listed (checked again only when its status changes). Each
    entry is examined relative to its open folder, so a pass costs one short stat() per
    entry. Used under the watcher's scan lock only. */
class PresetDirectoryWatcher::Scanner
{
public:
    explicit Scanner (const PresetDirectoryWatcher& w) : owner (w) {}

    /** One pass over the roots: every entry listed, in walk order. False when the
        watcher is stopping (the entries are then incomplete). */
    bool scan (const juce::Array<juce::File>& roots, Listing& entries)
    {
        ++pass;
        entries.clear();
        std::set<FolderIdentity> entered;
        settledFiles = 0;

        for (int r = 0; r < roots.size(); ++r)
            if (! scanRoot (roots.getReference (r), r, entered, entries))
                return false;

        settledFilesLastPass = settledFiles;
        firstDueFile += (juce::uint64) fileChecksPerPass;

        if (temporariesRemoved > 0)
            juce::Logger::writeToLog ("Corvan: removed " + juce::String (temporariesRemoved)
                                      + " temporary preset file(s) that earlier saves left in '"
                                      + roots[roots.size() - 1].getFullPathName() + "'");
        temporariesRemoved = 0;

        // Folders not seen in this pass are forgotten.
        for (auto it = folders.begin(); it != folders.end();)
            it = it->second.seenInPass == pass ? std::next (it) : folders.erase (it);

        return true;
    }

    std::function<void()> hook;

private:
    /** What the last look at one entry of a folder found. */
    struct Child
    {
        std::string name;
        juce::String path, key;
        bool known = false, isDirectory = false, listed = false;
        FolderIdentity identity {};
        timespec modified {}, changed {};
        off_t size = 0;
        mode_t mode = 0;
    };

    struct FolderState
    {
        FolderIdentity identity {};
        timespec modified {};
        std::vector<Child> children; // in name order
        bool read = false;
        juce::uint64 seenInPass = 0;
    };

    /** A folder, opened on first use and closed when this goes. */
    class Descriptor
    {
    public:
        explicit Descriptor (const juce::String& p) : path (p) {}
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }

        /** The open folder, or -1. O_NONBLOCK: a path that has become a FIFO is refused
            by O_DIRECTORY, never waited on. */
        int get()
        {
            if (! opened)
            {
                opened = true;
                fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
            }
            return fd;
        }

    private:
        const juce::String& path;
        bool opened = false;
        int fd = -1;

        JUCE_DECLARE_NON_COPYABLE (Descriptor)
    };

    bool scanRoot (const juce::File& root, int rootIndex, std::set<FolderIdentity>& entered, Listing& entries)
    {
        int looked = 0;
        bool tooMany = false, tooDeep = false;

        struct Pending
        {
            juce::String path, key;
            int depth;
        };

        // Breadth first: when a bound cuts the listing, the presets in the shallow
        // folders (the user's own groups) are the ones kept.
        std::deque<Pending> queue { { root.getFullPathName(), {}, 0 } };

        while (! queue.empty() && ! tooMany)
        {
            const auto folder = std::move (queue.front());
            queue.pop_front();

            struct stat info {};
            if (::stat (folder.path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
                continue;

            if (folder.depth > 0)
                entries.push_back ({ folder.path, folder.key, { true, millisecondsOf (info.st_mtim) } });

            if (! entered.insert ({ info.st_dev, info.st_ino }).second)
                continue;

            // Opened only when something in it is looked at.
            Descriptor dir (folder.path);
            bool unchanged = false;
            // The first pass of the process (its start) removes what an earlier one
            // that was killed left of its preset writes in the user's folders.
            const bool removeTemporaries = pass == 1 && rootIndex == 1;
            auto& children = childrenOf (folder.path, dir, info, unchanged, removeTemporaries);

            if (hook != nullptr)
                hook();

            for (auto& child : children)
            {
                if (owner.shouldStopScanning())
                    return false;

                if (++looked > maximumEntriesPerRoot)
                {
                    tooMany = true;
                    break;
                }

                const bool enter = folder.depth + 1 < maximumDepth;

                // An entry of a folder that did not change, looked at before: a folder
                // is looked at when it is entered; a file's status only when its turn
                // in this pass's share comes.
                if (unchanged && child.known)
                {
                    if (child.isDirectory && enter)
                    {
                        queue.push_back ({ child.path, child.key, folder.depth + 1 });
                        continue;
                    }

                    if (! child.isDirectory && ! isDueForCheck())
                    {
                        if (child.listed)
                            entries.push_back ({ child.path, child.key, { false, millisecondsOf (child.modified) } });
                        continue;
                    }
                }

                struct stat childInfo {};
                if (dir.get() < 0 || ::fstatat (dir.get(), child.name.c_str(), &childInfo, 0) != 0)
                {
                    child.known = false;
                    continue; // a dangling link, or gone since the folder was read
                }

                if (S_ISDIR (childInfo.st_mode))
                {
                    child.known = true;
                    child.isDirectory = true;

                    if (enter)
                    {
                        queue.push_back ({ child.path, child.key, folder.depth + 1 });
                    }
                    else
                    {
                        entries.push_back ({ child.path, child.key, { true, millisecondsOf (childInfo.st_mtim) } });
                        tooDeep = true;
                    }
                }
                else if (isListable (dir.get(), child, childInfo))
                {
                    entries.push_back ({ child.path, child.key, { false, millisecondsOf (childInfo.st_mtim) } });
                }
            }
        }

        reportBound (root, rootIndex, tooMany, tooDeep);
        return true;
    }

    /** Files of unchanged folders are looked at in turns, at most
        fileChecksPerPass of them per pass: true when this one's turn has come. */
    bool isDueForCheck() noexcept
    {
        const auto index = settledFiles++;
        const auto count = juce::jmax ((juce::uint64) 1, settledFilesLastPass);
        return (index + count - firstDueFile % count) % count < (juce::uint64) fileChecksPerPass;
    }

    /** The folder's entries: from the last pass when the folder did not change. */
    std::vector<Child>& childrenOf (const juce::String& folder, Descriptor& dir, const struct stat& info, bool& unchanged,
                                    bool removeTemporaries)
    {
        auto& state = folders[folder];
        state.seenInPass = pass;

        const FolderIdentity identity { info.st_dev, info.st_ino };
        unchanged = state.read && state.identity == identity && sameTime (state.modified, info.st_mtim);
        if (unchanged)
            return state.children;

        state.identity = identity;
        state.modified = info.st_mtim;
        state.children.clear();
        state.read = false;

        // Hidden entries are included, "." and ".." are not.
        const int fd = dir.get();
        const int readFd = fd >= 0 ? ::dup (fd) : -1;
        if (auto* stream = readFd >= 0 ? ::fdopendir (readFd) : nullptr)
        {
            std::vector<std::string> names;
            while (auto* e = ::readdir (stream))
                if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0
                    && ! (removeTemporaries && removeIfStaleTemporary (fd, e->d_name)))
                    names.emplace_back (e->d_name);
            ::closedir (stream);

            std::sort (names.begin(), names.end());
            const auto prefix = folder.endsWithChar ('/') ? folder : folder + "/";
            state.children.resize (names.size());
            for (size_t i = 0; i < names.size(); ++i)
            {
                auto& child = state.children[i];
                child.path = prefix + juce::String::fromUTF8 (names[i].c_str());
                child.key = child.path.toUpperCase();
                child.name = std::move (names[i]);
            }
            state.read = true;
        }
        else if (readFd >= 0)
        {
            ::close (readFd);
        }

        return state.children;
    }

    /** Removes the entry when it is a temporary file of a preset write (".NAME.veskpr.HEX.tmp",
        see PresetFiles::replaceFileWithText): a plain file (not a link) nobody has
        written for a minute. True when it was removed. */
    bool removeIfStaleTemporary (int folderFd, const char* name)
    {
        const auto text = juce::String::fromUTF8 (name);
        if (! text.startsWithChar ('.') || ! text.endsWith (".tmp"))
            return false;

        const auto inner = text.substring (1, text.length() - 4);
        const auto hex = inner.fromLastOccurrenceOf (".", false, false);
        const auto target = inner.upToLastOccurrenceOf (".", false, false);
        if (hex.isEmpty() || hex.length() > 16 || ! hex.containsOnly ("0123456789abcdef")
            || target.upToLastOccurrenceOf (".", false, false).isEmpty() || ! PresetManager::hasPresetFileExtension (target))
            return false;

        struct stat info {};
        if (::fstatat (folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (info.st_mode)
            || juce::Time::currentTimeMillis() - millisecondsOf (info.st_mtim) < staleTemporaryMs)
            return false;

        if (::unlinkat (folderFd, name, 0) != 0)
            return false;

        ++temporariesRemoved;
        return true;
    }

    /** A regular file (links followed) of at most qolt::SafeXml::maximumFileBytes that
        this process may read; FIFOs, devices, oversize and unreadable files are named in
        the log once.
        Checked again only when the file's status changed. */
    bool isListable (int folderFd, Child& child, const struct stat& info)
    {
        const FolderIdentity identity { info.st_dev, info.st_ino };
        if (child.known && child.identity == identity && sameTime (child.modified, info.st_mtim)
            && sameTime (child.changed, info.st_ctim) && child.size == info.st_size && child.mode == info.st_mode)
            return child.listed;

        child.known = true;
        child.isDirectory = false;
        child.identity = identity;
        child.modified = info.st_mtim;
        child.changed = info.st_ctim;
        child.size = info.st_size;
        child.mode = info.st_mode;
        child.listed = S_ISREG (info.st_mode) && (juce::int64) info.st_size <= qolt::SafeXml::maximumFileBytes
                       && ::faccessat (folderFd, child.name.c_str(), R_OK, 0) == 0;

        if (! child.listed)
            logSkippedFile (juce::File (child.path));

        return child.listed;
    }

    /** One log line when a bound starts to cut a root's listing (again after a pass
        that it did not cut). */
    void reportBound (const juce::File& root, int rootIndex, bool tooMany, bool tooDeep)
    {
        auto& reported = boundsReported[(size_t) juce::jlimit (0, 1, rootIndex)];

        juce::StringArray bounds;
        if (tooMany && ! reported.tooMany)
            bounds.add ("more than " + juce::String (maximumEntriesPerRoot) + " entries");
        if (tooDeep && ! reported.tooDeep)
            bounds.add ("folders nested deeper than " + juce::String (maximumDepth) + " levels");

        if (! bounds.isEmpty())
            juce::Logger::writeToLog ("Corvan: the preset folder '" + root.getFullPathName() + "' holds "
                                      + bounds.joinIntoString (" and ") + "; the rest is not listed");

        reported = { tooMany, tooDeep };
    }

    const PresetDirectoryWatcher& owner;
    juce::uint64 pass = 0;
    juce::uint64 settledFiles = 0, settledFilesLastPass = 0, firstDueFile = 0;
    int temporariesRemoved = 0;
    std::unordered_map<juce::String, FolderState, StringHash> folders;
    struct Bounds
    {
        bool tooMany = false, tooDeep = false;
    };
    Bounds boundsReported[2];
};

//==============================================================================
class PresetDirectoryWatcher::Thread : public juce::Thread
{
public:
    explicit Thread (PresetDirectoryWatcher& w) : juce::Thread ("PresetDirectoryWatcher"), owner (w) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            owner.update();
            wait (owner.cycle.load());
        }
    }

private:
    PresetDirectoryWatcher& owner;
};

PresetDirectoryWatcher::PresetDirectoryWatcher()
{
    scanner = std::make_unique<Scanner> (*this);
    thread = std::make_unique<Thread> (*this);
    roots.add (PresetManager::getCommonPresetsFolder());
    roots.add (PresetManager::getUserPresetsFolder());
    thread->startThread (juce::Thread::Priority::low);
}

PresetDirectoryWatcher::~PresetDirectoryWatcher()
{
    stopping = true;
    thread->stopThread (stopTimeoutMilliseconds);
    clearSingletonInstance();
    masterReference.clear();
}

void PresetDirectoryWatcher::setCycleMillisecondsForTesting (int milliseconds) noexcept
{
    cycle = juce::jmax (1, milliseconds);
    thread->notify();
}

void PresetDirectoryWatcher::setScanHookForTesting (std::function<void()> hook)
{
    const juce::ScopedLock sl (scanLock);
    scanner->hook = std::move (hook);
}

juce::Array<juce::File> PresetDirectoryWatcher::getRoots() const
{
    const juce::ScopedLock sl (lock);
    return roots;
}

bool PresetDirectoryWatcher::shouldStopScanning() const noexcept
{
    return stopping.load() || (thread != nullptr && thread->threadShouldExit());
}

//==============================================================================
void PresetDirectoryWatcher::update()
{
    FileChanges changes;
    {
        const juce::ScopedLock scanning (scanLock);

        Listing entries;
        if (! scanner->scan (getRoots(), entries))
            return; // stopping: leave the listing as it was

        // The same entries as last time (the usual pass): only file times may differ.
        const bool sameEntries = entries.size() == lastEntries.size()
                                 && std::equal (entries.begin(), entries.end(), lastEntries.begin(),
                                                [] (const ScanEntry& a, const ScanEntry& b)
                                                { return a.path == b.path && a.info.isDirectory == b.info.isDirectory; });
        if (sameEntries)
        {
            std::vector<size_t> modified;
            for (size_t i = 0; i < entries.size(); ++i)
                if (! entries[i].info.isDirectory && entries[i].info.modificationTime != lastEntries[i].info.modificationTime)
                    modified.push_back (i);

            if (modified.empty())
                return;

            const juce::ScopedLock sl (lock);
            for (auto i : modified)
            {
                lastEntries[i].info = entries[i].info;
                const auto found = std::lower_bound (files.begin(), files.end(), entries[i].key,
                                                     [] (const ScanEntry& e, const juce::String& key) { return e.key < key; });
                if (found != files.end() && found->key == entries[i].key
                    && found->info.modificationTime != entries[i].info.modificationTime)
                {
                    found->info = entries[i].info;
                    changes.modifiedFiles.add (found->path);
                }
            }
            changes.modifiedFiles.sort (true);
        }
        else
        {
            lastEntries = entries;
            diffAndStore (std::move (entries), changes);
        }
    }

    if (changes.isEmpty())
        return;

    // Delivered outside both locks: listeners read the files named here.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread())
    {
        deliver (changes);
    }
    else
    {
        callAsyncSafe (this, [this, changes] { deliver (changes); });
    }
}

void PresetDirectoryWatcher::diffAndStore (Listing&& current, FileChanges& changes)
{
    // One entry per key, the first found (in walk order) kept.
    std::stable_sort (current.begin(), current.end(), [] (const ScanEntry& a, const ScanEntry& b) { return a.key < b.key; });
    current.erase (std::unique (current.begin(), current.end(), [] (const ScanEntry& a, const ScanEntry& b) { return a.key == b.key; }),
                   current.end());

    const juce::ScopedLock sl (lock);

    // Both lists are in key order: one walk finds what went, what came and what changed.
    // A path that stays keeps the spelling it was first found with.
    Listing next;
    next.reserve (current.size());
    auto old = files.begin();
    auto now = current.begin();

    while (old != files.end() || now != current.end())
    {
        if (now == current.end() || (old != files.end() && old->key < now->key))
        {
            (old->info.isDirectory ? changes.removedFolders : changes.removedFiles).add (old->path);
            ++old;
        }
        else if (old == files.end() || now->key < old->key)
        {
            (now->info.isDirectory ? changes.addedFolders : changes.addedFiles).add (now->path);
            next.push_back (std::move (*now));
            ++now;
        }
        else
        {
            auto kept = std::move (*old);
            if (! kept.info.isDirectory && now->info.modificationTime != kept.info.modificationTime)
            {
                changes.modifiedFiles.add (kept.path);
                kept.info = now->info;
            }
            next.push_back (std::move (kept));
            ++old;
            ++now;
        }
    }

    files = std::move (next);
}

void PresetDirectoryWatcher::deliver (const FileChanges& changes)
{
    listeners.call ([&changes] (Listener& l) { l.presetFilesChanged (changes); });
}

void PresetDirectoryWatcher::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    FileChanges everything;
    {
        const juce::ScopedLock sl (lock);
        listeners.add (listener);

        for (const auto& entry : files)
            (entry.info.isDirectory ? everything.addedFolders : everything.addedFiles).add (entry.path);
    }

    listener->presetFilesChanged (everything);
}

void PresetDirectoryWatcher::removeListener (Listener* listener)
{
    listeners.remove (listener);
}
