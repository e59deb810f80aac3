#pragma once

// Shared by the settings, preset and state tests: a temporary home folder with its own
// preset roots and trash, and a way to let posted messages and timers run.

#include "core/PresetDirectoryWatcher.h"
#include "core/PresetManager.h"
#include "core/SettingsFile.h"
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <unistd.h>

namespace presettest
{
/** Points HOME, XDG_DATA_HOME and the common preset root into a fresh temporary folder
    for its lifetime; the process-wide watcher and settings file are rebuilt around it. */
class TemporaryHome
{
public:
    TemporaryHome()
    {
        // Unique per process as well: CTest runs the tests in parallel processes.
        base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("corvan-presets-test-" + juce::String ((int) getpid()) + "-"
                                                 + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                             "", false);
        home = base.getChildFile ("home");
        common = base.getChildFile ("common");
        home.createDirectory();
        common.createDirectory();

        remember ("HOME", oldHome);
        remember ("XDG_DATA_HOME", oldDataHome);
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);

        PresetDirectoryWatcher::deleteInstance();
        SettingsFile::deleteInstance();
        PresetManager::setPresetRootsForTesting (common, {});
    }

    ~TemporaryHome()
    {
        PresetDirectoryWatcher::deleteInstance();
        SettingsFile::deleteInstance();
        PresetManager::setPresetRootsForTesting ({}, {});
        restore ("HOME", oldHome);
        restore ("XDG_DATA_HOME", oldDataHome);
        base.deleteRecursively();
    }

    juce::File userRoot() const { return home.getChildFile (".config/Vesk Audio/Corvan/User Presets"); }
    juce::File trash() const { return home.getChildFile (".local/share/Trash"); }

    juce::File base, home, common;

private:
    struct Saved
    {
        bool wasSet = false;
        std::string value;
    };

    static void remember (const char* name, Saved& saved)
    {
        if (const char* v = std::getenv (name))
        {
            saved.wasSet = true;
            saved.value = v;
        }
    }

    static void restore (const char* name, const Saved& saved)
    {
        if (saved.wasSet)
            setenv (name, saved.value.c_str(), 1);
        else
            unsetenv (name);
    }

    Saved oldHome, oldDataHome;
};

/** Runs the message loop until the condition holds or the time-out passes; returns the
    condition's last value. */
inline bool runMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

inline void runMessagesFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** A small memory file system (tmpfs) mounted on a new folder for its lifetime, to see
    what a full disk does. Mounting needs the right to (root); `mounted` tells whether
    it worked. */
class SmallFileSystem
{
public:
    SmallFileSystem (const juce::File& folder, int kilobytes) : where (folder)
    {
        where.createDirectory();
        const auto options = "size=" + std::to_string (kilobytes) + "k";
        mounted = mount ("tmpfs", where.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }

    ~SmallFileSystem()
    {
        if (mounted)
            umount2 (where.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    /** Fills the file system, then frees `bytesLeft` of it again. */
    void fillLeaving (int bytesLeft)
    {
        const auto filler = where.getChildFile (".filler");
        const int fd = open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char block[4096] = {};
        off_t size = 0;
        for (ssize_t n; (n = write (fd, block, sizeof (block))) > 0;)
            size += n;
        if (ftruncate (fd, juce::jmax ((off_t) 0, size - bytesLeft)) != 0)
            size = 0;
        close (fd);
    }

    const juce::File where;
    bool mounted = false;
};

inline void writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
}
} // namespace presettest
