#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "processing/SafeXml.h"

/** The per-user settings shared by every plug-in instance and editor of the process:
    "uiScale" (per cent, 100 when absent) and "FirstRun" (true when absent).

    Values are read and written through the juce::PropertySet operations; each change is
    written to disk at once and sends a change message. A watcher polls the file every
    400 ms and reloads it when another process (another host, another plug-in format)
    has changed it, so that every open editor follows. Message thread, except
    getInstance, which may be called first from any thread.

    The file is read only through readSettings: a FIFO, a device, a link to one, an
    oversize file, a compressed file that inflates past the size limit or an XML file
    that the guarded reader refuses is never parsed by the framework. When the file is
    refused at start-up, the refusal is logged, the values stay at their defaults and
    this process never writes over the file. */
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

    /** Where the settings file lies (the framework's default file for getOptions()). */
    static juce::File getSettingsLocation();

    enum class ReadResult
    {
        missing,   // no file: nothing to read
        loaded,    // values were read into `values`
        notParsed, // a small regular file in none of the formats: the framework reads nothing either
        refused    // not read at all (logged)
    };

    /** Reads the settings formats of juce::PropertiesFile (compressed binary, binary,
        XML) from a regular file of at most qolt::SafeXml::maximumFileBytes, inflating
        at most as much, and XML through the guarded reader. Never blocks. */
    static ReadResult readSettings (const juce::File& file, juce::StringPairArray& values);

    /** The watcher's reload: values present in the file replace the held ones; a
        missing, unreadable or refused file leaves them as they are. */
    void reloadGuarded();

    static constexpr int minUiScale = 50;
    static constexpr int maxUiScale = 200;
    static constexpr int pollIntervalMs = 400;

    /** Polls the file and reloads the settings when it changes: a change of modification
        time (to the nanosecond), size or file identity (a writer that replaces the file
        gives it a new one), so that two writes within one second are both seen. */
    class ChangeWatcher : public juce::Timer
    {
    public:
        ChangeWatcher (SettingsFile& owner, const juce::File& fileToWatch);
        void timerCallback() override;

    private:
        SettingsFile& owner;
        const juce::File file;
        qolt::SafeXml::FileSignature lastSignature;
    };

    JUCE_DECLARE_SINGLETON (SettingsFile, false)

private:
    /** The file handed to the framework: the settings location when it may be read,
        otherwise none, so that the framework neither reads nor writes it. */
    static juce::File fileForFramework();

    std::unique_ptr<ChangeWatcher> watcher;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
