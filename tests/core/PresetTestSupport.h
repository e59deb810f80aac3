#pragma once

// Shared by the settings, preset and state tests: a temporary home folder with its own
// preset roots and trash, and a way to let posted messages and timers run.

#include "core/PresetDirectoryWatcher.h"
#include "core/PresetManager.h"
#include "core/SettingsFile.h"
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <unistd.h>
#include <functional>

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

inline void writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
}
} // namespace presettest
