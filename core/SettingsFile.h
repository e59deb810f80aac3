#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** The per-user settings shared by every plug-in instance and editor of the process:
    "uiScale" (per cent, 100 when absent) and "FirstRun" (true when absent).

    Values are read and written through the juce::PropertySet operations; each change is
    written to disk at once and sends a change message. A watcher polls the file every
    400 ms and reloads it when another process (another host, another plug-in format)
    has changed it, so that every open editor follows. Message thread, except
    getInstance, which may be called first from any thread. */
class SettingsFile : public juce::PropertiesFile,
                     public juce::DeletedAtShutdown
{
public:
    SettingsFile();
    ~SettingsFile() override;

    /** The options the file is opened with (also tell where it lies). */
    static juce::PropertiesFile::Options getOptions();

    /** "uiScale" as the editor should use it: the stored value (100 when absent), with
        0 or less meaning "freely resizable" (read as 0) and other values kept within
        minUiScale ... maxUiScale, whatever another process wrote. */
    int getUiScale();
    static int sanitiseUiScale (int storedValue) noexcept;

    static constexpr int minUiScale = 50;
    static constexpr int maxUiScale = 200;
    static constexpr int pollIntervalMs = 400;

    /** Polls the file's modification time and reloads the settings when it changes. */
    class ChangeWatcher : public juce::Timer
    {
    public:
        explicit ChangeWatcher (SettingsFile& owner);
        void timerCallback() override;

    private:
        static juce::int64 readModificationTime (const juce::File& file);

        SettingsFile& owner;
        const juce::File file;
        juce::int64 lastModificationTime = 0;
    };

    JUCE_DECLARE_SINGLETON (SettingsFile, false)

private:
    std::unique_ptr<ChangeWatcher> watcher;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
