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

    Other processes write the same file: a change is written as read, merge, write under
    an inter-process lock (a lock on "Corvan.settings.lock" next to the file), so only
    the keys changed here go over what the file holds, and changes made at the same
    moment to other keys elsewhere are kept. The file is replaced in one step, flushed
    to the disk first. A write that fails (a full disk) is logged once; the values stay
    in memory and the write is tried again at the next change and at every watcher tick
    until it works. Temporary files of the settings writer left behind by a process that
    was killed are removed at start-up once they are a minute old.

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

    /** The watcher's reload: values present in the file replace the held ones, except
        for the keys changed here and not written yet; a missing, unreadable or refused
        file leaves them as they are. */
    void reloadGuarded();

    /** Writes the keys changed in this process since the file was last read or written
        (see above); true when the file holds them. Called for each change. */
    bool writeChanges();

    /** True while a change made here has not reached the file. */
    bool hasUnwrittenChanges();

    /** The lock file that writers of the settings hold while they read and replace it. */
    static juce::File getLockLocation();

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

protected:
    /** Sends the change message and writes the change (the framework's own write, of
        every value with no lock, is not used). */
    void propertyChanged() override;

private:
    /** The file handed to the framework: the settings location when it may be read,
        otherwise none, so that the framework neither reads nor writes it. */
    static juce::File fileForFramework();

    /** What changed here since `written`: keys to set and keys removed. Under getLock(). */
    void changesSinceWritten (juce::StringPairArray& set, juce::StringArray& removed);
    juce::Result writeMerged (juce::StringPairArray& merged);
    static void removeStaleTemporaries (const juce::File& folder);

    std::unique_ptr<ChangeWatcher> watcher;
    /** The values as this process last read them from, or wrote them to, the file. */
    juce::StringPairArray written { false };
    /** A write failed: it is tried again at each tick until it works. */
    bool retryWrite = false;
    bool failureLogged = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
