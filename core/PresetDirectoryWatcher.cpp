#include "core/PresetDirectoryWatcher.h"
#include "core/PresetFiles.h"
#include "core/PresetManager.h"
#include "processing/AsyncHelpers.h"
#include <set>
#include <sys/stat.h>
#include <unistd.h>

JUCE_IMPLEMENT_SINGLETON (PresetDirectoryWatcher)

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
namespace
{
struct FolderIdentity
{
    dev_t device;
    ino_t inode;
    bool operator< (const FolderIdentity& o) const noexcept { return device != o.device ? device < o.device : inode < o.inode; }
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

bool PresetDirectoryWatcher::listAll (Listing& listing) const
{
    std::set<FolderIdentity> visited;

    // Depth-first; every folder is entered at most once, whatever links lead back to it.
    std::function<bool (const juce::File&)> listFolder = [&] (const juce::File& folder) -> bool
    {
        struct stat info {};
        if (stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return true;

        if (! visited.insert ({ info.st_dev, info.st_ino }).second)
            return true;

        juce::Array<juce::File> subFolders;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            if (shouldStopScanning())
                return false;

            const auto file = entry.getFile();
            FileInfo fileInfo;
            fileInfo.isDirectory = entry.isDirectory();
            fileInfo.modificationTime = entry.getModificationTime().toMilliseconds();

            if (fileInfo.isDirectory)
                subFolders.add (file);
            else if (! PresetFiles::isReadableSmallFile (file))
            {
                // FIFOs, devices, links to them, oversize or unreadable files: never
                // opened, never listed, named in the log once.
                logSkippedFile (file);
                continue;
            }

            listing.emplace (file.getFullPathName(), fileInfo);
        }

        for (const auto& sub : subFolders)
            if (! listFolder (sub))
                return false;

        return true;
    };

    for (const auto& root : roots)
        if (! listFolder (root))
            return false;

    return true;
}

void PresetDirectoryWatcher::update()
{
    const juce::ScopedLock sl (lock);

    Listing current;
    if (! listAll (current))
        return; // stopping: leave the map as it was

    FileChanges changes;

    for (auto it = files.begin(); it != files.end();)
    {
        const auto found = current.find (it->first);

        if (found == current.end())
        {
            (it->second.isDirectory ? changes.removedFolders : changes.removedFiles).add (it->first);
            it = files.erase (it);
            continue;
        }

        if (! it->second.isDirectory && found->second.modificationTime != it->second.modificationTime)
        {
            changes.modifiedFiles.add (it->first);
            it->second = found->second;
        }

        ++it;
    }

    for (const auto& [path, info] : current)
    {
        if (files.find (path) != files.end())
            continue;

        (info.isDirectory ? changes.addedFolders : changes.addedFiles).add (path);
        files.emplace (path, info);
    }

    if (changes.isEmpty())
        return;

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

void PresetDirectoryWatcher::deliver (const FileChanges& changes)
{
    listeners.call ([&changes] (Listener& l) { l.presetFilesChanged (changes); });
}

void PresetDirectoryWatcher::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    listeners.add (listener);

    FileChanges everything;
    for (const auto& [path, info] : files)
        (info.isDirectory ? everything.addedFolders : everything.addedFiles).add (path);

    listener->presetFilesChanged (everything);
}

void PresetDirectoryWatcher::removeListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.remove (listener);
}
