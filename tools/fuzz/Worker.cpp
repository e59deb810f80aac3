#include "tools/fuzz/Worker.h"
#include "tools/PluginHost.h"
#include "tools/fuzz/FileFingerprints.h"
#include "tools/fuzz/FuzzCases.h"
#include "tools/fuzz/Mutators.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fuzz
{
namespace
{
int reportFd = -1;

void report (const juce::String& line)
{
    const auto text = (line + "\n").toStdString();
    if (reportFd >= 0)
        (void) ::write (reportFd, text.data(), text.size());
}

/** Times the worker's calls, the audio thread's blocks and the preset folder watcher's
    thread; reports a call slower than 1 s and ends the worker when one is stuck. */
struct Watchdog
{
    struct Slot
    {
        std::atomic<juce::int64> start { 0 };
        std::atomic<juce::int64> budget { 0 };
        std::atomic<const char*> name { "" };
        std::atomic<bool> reported { false };
    };

    Watchdog() { thread = std::thread ([this] { run(); }); }

    ~Watchdog()
    {
        running = false;
        thread.join();
    }

    void begin (Slot& slot, const char* name, int budgetMs)
    {
        slot.name = name;
        slot.budget = budgetMs;
        slot.reported = false;
        slot.start = nowMs();
    }

    void end (Slot& slot) { slot.start = 0; }

    void check (Slot& slot, juce::int64 now)
    {
        const auto start = slot.start.load();
        if (start == 0)
            return;
        const auto over = now - start - slot.budget.load();
        if (over > slowCallMs && ! slot.reported.exchange (true))
            report ("S " + juce::String (currentCase.load()) + " " + juce::String (slot.name.load()) + " over 1 s");
        if (over > stuckCallMs)
        {
            report ("K " + juce::String (currentCase.load()) + " " + juce::String (slot.name.load()) + " stuck");
            std::_Exit (watchdogExitCode);
        }
    }

    /** The folder watcher's thread sleeps between its scans; one that stays in another
        system call (a FIFO's open, a read that never ends) for a second is stuck. */
    void checkFolderWatcher (juce::int64 now)
    {
        if (watcherTid <= 0)
            watcherTid = findThread ("PresetDirectory");
        if (watcherTid <= 0)
            return;

        char path[64];
        std::snprintf (path, sizeof (path), "/proc/self/task/%d/syscall", watcherTid);
        const auto text = juce::File (path).loadFileAsString().trim();
        if (text.isEmpty())
        {
            watcherTid = 0;
            return;
        }

        static const int sleeping[] = { 7, 23, 35, 202, 230, 232, 270, 271, 281 };
        const auto call = text.upToFirstOccurrenceOf (" ", false, false);
        const bool asleep = call != "running" && std::find (std::begin (sleeping), std::end (sleeping), call.getIntValue()) != std::end (sleeping);

        if (asleep || currentCase.load() < 0)
        {
            watcherBusySince = 0;
            return;
        }
        if (watcherBusySince == 0)
        {
            watcherBusySince = now;
            watcherReported = false;
        }
        if (now - watcherBusySince > slowCallMs && ! watcherReported)
        {
            watcherReported = true;
            report ("S " + juce::String (currentCase.load()) + " preset folder watcher thread (system call " + call + ") over 1 s");
        }
        if (now - watcherBusySince > stuckCallMs)
        {
            report ("K " + juce::String (currentCase.load()) + " preset folder watcher thread stuck");
            std::_Exit (watchdogExitCode);
        }
    }

    static int findThread (const juce::String& name)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
            if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
                return entry.getFile().getFileName().getIntValue();
        return 0;
    }

    void run()
    {
        while (running)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            const auto now = nowMs();
            check (main, now);
            check (audio, now);
            if (watchFolderWatcher)
                checkFolderWatcher (now);
        }
    }

    Slot main, audio;
    std::atomic<int> currentCase { -1 };
    bool watchFolderWatcher = false;
    int watcherTid = 0;
    juce::int64 watcherBusySince = 0;
    bool watcherReported = false;
    std::atomic<bool> running { true };
    std::thread thread;
};

Watchdog* watchdog = nullptr;

/** One timed call on the message thread: `budgetMs` is the time it may take by design
    (a pump's length), the watchdog allows one second more. */
struct Call
{
    Call (const char* name, int budgetMs = 0) { watchdog->begin (watchdog->main, name, budgetMs); }
    ~Call() { watchdog->end (watchdog->main); }
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** Lets the message thread run for `ms`, in timed slices; returns the share of the time
    the thread spent working. */
double pumpFor (int ms)
{
    const auto cpu0 = threadCpuSeconds();
    const auto t0 = nowMs();
    for (int done = 0; done < ms; done += 50)
    {
        Call call ("message loop", 50);
        pluginhost::pump (juce::jmin (50, ms - done));
    }
    const auto wall = (double) (nowMs() - t0) * 1.0e-3;
    return wall > 0.0 ? (threadCpuSeconds() - cpu0) / wall : 0.0;
}

using pluginhost::HostWindow;

/** Processes blocks of a sung-level sine without pause, timing each block and keeping
    the length of the latest run of silent output blocks. The plug-in replaces non-finite
    samples with silence before the host sees them: damage that breaks its processing
    shows to a host as output left silent while the tone goes in. */
struct AudioThread
{
    static constexpr int block = 480;
    static constexpr float silentPeak = 1.0e-4f; // -80 dB: silence, against a tone at -10 dB

    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (juce::int64 n = 0; running; ++n)
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                    buffer.setSample (c, s, 0.3f * std::sin ((float) ((n * block + s) % 48000) * 0.0288f));

            watchdog->begin (watchdog->audio, "audio block", 0);
            plugin.processBlock (buffer, midi);
            watchdog->end (watchdog->audio);

            float peak = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                {
                    const auto x = buffer.getSample (c, s);
                    if (std::isfinite (x))
                        peak = juce::jmax (peak, std::abs (x));
                }
            silentBlocks = peak < silentPeak ? silentBlocks.load() + 1 : 0;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::atomic<juce::int64> silentBlocks { 0 }; // the latest blocks in a row without sound
    std::atomic<juce::int64> blocks { 0 };
    std::thread thread;
};

//==============================================================================

struct Worker
{
    int cls = stateClass;
    juce::int64 seed = 1;
    juce::String saveFolder;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<AudioThread> audio;

    juce::File home, userRoot, settingsFile;
    std::vector<juce::MemoryBlock> baseComponents; // the wrapper's component states
    std::vector<juce::MemoryBlock> baseHostBlobs;  // the same in the host's container
    Bytes presetText, favouritesText, indexText, settingsBytes, settingsXml;

    bool start (const juce::String& bundle)
    {
        home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
        juce::String error;
        plugin = pluginhost::load (bundle, 48000.0, AudioThread::block, error);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "corvan-fuzz: cannot load %s: %s\n", bundle.toRawUTF8(), error.toRawUTF8());
            return false;
        }
        plugin->setPlayConfigDetails (2, 2, 48000.0, AudioThread::block);
        plugin->prepareToPlay (48000.0, AudioThread::block);

        window = std::make_unique<HostWindow>();
        openEditor();
        audio = std::make_unique<AudioThread> (*plugin);
        pumpFor (300);
        if (editor == nullptr || ! editor->isShowing() || audio->blocks.load() == 0)
        {
            std::fprintf (stderr, "corvan-fuzz: the editor is not showing or no audio ran\n");
            return false;
        }

        makeBaseStates();
        userRoot = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
                       .getChildFile ("Vesk Audio/Corvan/User Presets");
        settingsFile = home.getChildFile ("Vesk Audio/Corvan/Corvan.settings");
        makeBaseFiles();

        // Let the folder watcher and the settings watcher take in the user files.
        if (cls != stateClass)
            pumpFor (2300);
        return true;
    }

    void stop()
    {
        audio.reset();
        closeEditor();
        window.reset();
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    void openEditor()
    {
        Call call ("editor opening", 500);
        editor.reset (plugin->createEditorIfNeeded());
        if (editor != nullptr)
            window->show (*editor);
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        Call call ("editor closing", 200);
        window->removeChildComponent (editor.get());
        editor.reset();
    }

    /** Valid states of the bundle's own: every parameter at a random legal value. */
    void makeBaseStates()
    {
        juce::Random random (seed);
        for (int k = 0; k < 4; ++k)
        {
            for (auto* p : plugin->getParameters())
            {
                if (p->getName (64) == "Bypass")
                    continue;
                const int steps = p->getNumSteps();
                p->setValueNotifyingHost (steps > 1 && steps < 100000 ? (float) random.nextInt (steps) / (float) (steps - 1)
                                                                      : random.nextFloat());
            }
            pumpFor (100);
            juce::MemoryBlock blob;
            plugin->getStateInformation (blob);
            baseComponents.push_back (pluginhost::componentStateInside (blob));
            baseHostBlobs.push_back (blob);
        }
        restoreBase (0);
    }

    void restoreBase (int k)
    {
        plugin->setStateInformation (baseHostBlobs[(size_t) k].getData(), (int) baseHostBlobs[(size_t) k].getSize());
    }

    /** The product's XML inside a component state. */
    static std::unique_ptr<juce::XmlElement> productXml (const juce::MemoryBlock& component)
    {
        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    }

    void makeBaseFiles()
    {
        // A preset: the first state as a preset file holds it.
        if (auto xml = productXml (baseComponents[0]))
        {
            for (auto name : { "PRESET", "INSTANCEGROUP", "Scale" })
                while (auto* child = xml->getChildByName (name))
                    xml->removeChildElement (child, true);
            auto* metadata = new juce::XmlElement ("METADATA");
            metadata->setAttribute ("author", "Fuzz");
            metadata->createNewChildElement ("tag")->setAttribute ("name", "Pop");
            xml->prependChildElement (metadata);
            presetText = xml->toString().toStdString();
        }

        favouritesText = favouritesDocument (300);
        indexText = indexDocument (100);

        for (int i = 0; i < 3; ++i)
            replaceFile (userRoot.getChildFile ("Preset " + juce::String (i) + ".veskpr"), presetText);
        replaceFile (userRoot.getChildFile ("favorites.xml"), favouritesText);
        replaceFile (userRoot.getChildFile ("Quick Load/index.xml"), indexText);
        replaceFile (userRoot.getChildFile ("Quick Load/Slot 0.veskpr"), presetText);

        // The settings as the plug-in writes them (the editor's first opening wrote them),
        // and the same values in the framework's XML form, which it reads too.
        juce::MemoryBlock settings;
        if (settingsFile.existsAsFile() && settingsFile.loadFileAsData (settings))
            settingsBytes.assign (static_cast<const char*> (settings.getData()), settings.getSize());
        juce::XmlElement properties ("PROPERTIES");
        for (auto [name, value] : { std::pair<const char*, const char*> { "uiScale", "100" }, { "FirstRun", "0" } })
        {
            auto* e = properties.createNewChildElement ("VALUE");
            e->setAttribute ("name", name);
            e->setAttribute ("val", value);
        }
        settingsXml = properties.toString().toStdString();
    }

    /** A favourites file: a flat list of `n` entries. */
    static Bytes favouritesDocument (int n)
    {
        juce::XmlElement favourites ("Favorites");
        for (int i = 0; i < n; ++i)
        {
            auto* e = favourites.createNewChildElement ("Preset");
            e->setAttribute ("group", "User Presets");
            e->setAttribute ("name", "Preset " + juce::String (i));
        }
        return favourites.toString().toStdString();
    }

    /** A quick-load index: a flat list of `n` slots. */
    static Bytes indexDocument (int n)
    {
        juce::XmlElement index ("QuickLoadIndex");
        for (int i = 0; i < n; ++i)
        {
            auto* e = index.createNewChildElement ("QuickLoad");
            e->setAttribute ("slot", i);
            e->setAttribute ("group", "Quick Load");
            e->setAttribute ("name", "Slot " + juce::String (i));
        }
        return index.toString().toStdString();
    }

    //==============================================================================
    /** The mutated component state of state case `index`. */
    Bytes stateCase (int index, juce::Random& r, juce::String& what)
    {
        const auto& base = baseComponents[(size_t) r.nextInt ((int) baseComponents.size())];
        juce::Random extra (caseSeed (seed, cls + numClasses, index));
        return mutateComponentState (Bytes (static_cast<const char*> (base.getData()), base.getSize()), r, extra, what);
    }

    //==============================================================================
    struct Outcome
    {
        bool nonFinite = false, silent = false, changed = false, busy = false;
        juce::String detail;
    };

    void checkParameters (Outcome& o)
    {
        for (auto* p : plugin->getParameters())
            if (! std::isfinite (p->getValue()))
            {
                o.nonFinite = true;
                o.detail << " non-finite parameter \"" << p->getName (64) << "\";";
            }
    }

    /** What a host hears: lets the audio thread run past a state change's fade-out, then
        waits for a block with sound. A state change is silent for its fade-out, until
        the message thread applies it, and for the latency after it; output that is still
        silent a second of audio later, with the tone going in, is a finding. */
    void checkOutput (Outcome& o)
    {
        constexpr int fadeOutBlocks = 15;      // the 0.1 s fade-out and a little more
        constexpr int silentBlocksLimit = 100; // one second of audio

        const auto start = audio->blocks.load();
        const auto t0 = nowMs();
        while (nowMs() - t0 < 5000) // a stalled audio thread is the watchdog's finding
        {
            const auto done = audio->blocks.load() - start;
            const auto silent = audio->silentBlocks.load();
            if (done >= fadeOutBlocks && silent == 0)
                return;
            if (done >= fadeOutBlocks && silent >= silentBlocksLimit)
            {
                o.silent = true;
                o.detail << " output silent for " << juce::String (silent * AudioThread::block) << " samples with a tone going in;";
                return;
            }
            pumpFor (10);
        }
    }

    /** The message thread left alone for a while: does it rest? */
    void checkIdle (Outcome& o)
    {
        if (pumpFor (100) > 0.9 && pumpFor (400) > 0.9)
        {
            o.busy = true;
            o.detail << " message thread kept busy;";
        }
    }

    /** The user's files against their fingerprint taken before the case. */
    void checkFiles (Outcome& o, const Fingerprint& before)
    {
        const auto changed = changedEntries (before, fingerprint (home.getFullPathName().toStdString()));
        if (! changed.isEmpty())
        {
            o.changed = true;
            o.detail << " " << changed.joinIntoString (", ") << ";";
        }
    }

    /** After a file case: parameters finite, sound in the output; when the message thread
        was busy for most of the case (`load`, its share of CPU time while pumped), it must
        come to rest; the user's files unchanged. */
    void checkAfterCase (Outcome& o, double load, const Fingerprint& before)
    {
        checkParameters (o);
        checkOutput (o);
        if (load > 0.9)
            checkIdle (o);
        checkFiles (o, before);
    }

    void saveInput (int index, const Bytes& bytes, const juce::String& name)
    {
        if (saveFolder.isEmpty())
            return;
        const auto f = juce::File (saveFolder).getChildFile (juce::String (classNames[cls]) + "-" + juce::String (index) + "-" + name);
        f.getParentDirectory().createDirectory();
        f.replaceWithData (bytes.data(), bytes.size());
    }

    Outcome runStateCase (int index, juce::Random& r, juce::String& what)
    {
        const auto component = stateCase (index, r, what);
        saveInput (index, component, "component.bin");
        report ("D " + juce::String (index) + " " + what);
        const auto before = fingerprint (home.getFullPathName().toStdString());

        Outcome o;
        const auto blob = pluginhost::hostBlobWithComponentState (juce::MemoryBlock (component.data(), component.size()));
        {
            Call call ("setState with the damaged state");
            plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        }
        checkOutput (o);
        checkParameters (o);
        checkIdle (o);
        {
            Call call ("setState with a valid state after it");
            restoreBase (r.nextInt ((int) baseHostBlobs.size()));
        }
        pumpFor (20);
        checkParameters (o);
        checkFiles (o, before);
        return o;
    }

    Outcome runPresetCase (int index, juce::Random& r, juce::String& what)
    {
        const int kind = r.nextInt (10);
        juce::File target;
        Bytes base;
        if (kind < 6)
        {
            static const char* const names[] = { "Fuzz %d.veskpr", "Fuzz %d.Lumarpr", "Vocals/Fuzz %d.veskpr", "Quick Load/Fuzz %d.veskpr" };
            char name[64];
            std::snprintf (name, sizeof (name), names[r.nextInt (4)], index);
            target = userRoot.getChildFile (name);
            base = presetText;
        }
        else if (kind < 8)
        {
            // Long lists too: lost closing tags then nest thousands of levels deep.
            static const int lengths[] = { 30, 300, 3000, 30000 };
            target = userRoot.getChildFile ("favorites.xml");
            base = favouritesDocument (lengths[r.nextInt (4)]);
        }
        else
        {
            static const int lengths[] = { 10, 100, 1000, 20000 };
            target = userRoot.getChildFile ("Quick Load/index.xml");
            base = indexDocument (lengths[r.nextInt (4)]);
        }

        if (r.nextInt (8) == 0)
            what = target.getRelativePathFrom (userRoot) + " as " + makeSpecialFile (target, r);
        else
        {
            what = target.getRelativePathFrom (userRoot) + ": " + mutateText (base, r);
            juce::Random extra (caseSeed (seed, cls + numClasses, index));
            if (extra.nextInt (10) == 0)
                addDocumentType (base, extra, target.getSiblingFile (".fuzz-fifo").getFullPathName(), what);
            saveInput (index, base, target.getFileName());
            replaceFile (target, base);
        }
        report ("D " + juce::String (index) + " " + what);
        const auto before = fingerprint (home.getFullPathName().toStdString());

        Outcome o;
        // The folder watcher lists the roots every 2 s.
        const double load = pumpFor (2300);
        checkAfterCase (o, load, before);

        // The user's files as they were, for the next case.
        removeEntry (target);
        removeEntry (target.getSiblingFile (".fuzz-fifo"));
        if (target.getFileName() == "favorites.xml")
            replaceFile (target, favouritesText);
        else if (target.getFileName() == "index.xml")
            replaceFile (target, indexText);
        return o;
    }

    Outcome runSettingsCase (int index, juce::Random& r, juce::String& what)
    {
        if (r.nextInt (8) == 0)
            what = "settings file as " + makeSpecialFile (settingsFile, r);
        else
        {
            const bool xml = r.nextInt (3) == 0;
            Bytes bytes = xml ? settingsXml : settingsBytes;
            what = juce::String (xml ? "XML" : "binary") + " settings file: " + mutateText (bytes, r);
            juce::Random extra (caseSeed (seed, cls + numClasses, index));
            if (xml && extra.nextInt (5) == 0)
                addDocumentType (bytes, extra, settingsFile.getSiblingFile (".fuzz-fifo").getFullPathName(), what);
            saveInput (index, bytes, "Corvan.settings");
            replaceFile (settingsFile, bytes);
        }
        report ("D " + juce::String (index) + " " + what);
        const auto before = fingerprint (home.getFullPathName().toStdString());

        Outcome o;
        // The settings watcher looks every 400 ms; then the editor opens again on them.
        pumpFor (600);
        closeEditor();
        openEditor();
        const double load = pumpFor (300);
        checkAfterCase (o, load, before);

        removeEntry (settingsFile);
        removeEntry (settingsFile.getSiblingFile (".fuzz-fifo"));
        replaceFile (settingsFile, settingsBytes);
        return o;
    }

    void runCases (int from, int to)
    {
        watchdog->watchFolderWatcher = cls != stateClass;
        for (int index = from; index < to; ++index)
        {
            juce::Random r (caseSeed (seed, cls, index));
            juce::String what;
            watchdog->currentCase = index;
            report ("B " + juce::String (index));
            Outcome o;
            switch (cls)
            {
                case stateClass: o = runStateCase (index, r, what); break;
                case presetClass: o = runPresetCase (index, r, what); break;
                default: o = runSettingsCase (index, r, what); break;
            }
            juce::String flags;
            if (o.nonFinite) flags << "N";
            if (o.silent) flags << "Q";
            if (o.changed) flags << "C";
            if (o.busy) flags << "U";
            report ("E " + juce::String (index) + " " + (flags.isEmpty() ? "-" : flags) + o.detail);
            watchdog->currentCase = -1;

            // A worker whose message thread does not rest cannot judge the next case.
            if (o.busy)
                std::_Exit (watchdogExitCode);
        }
    }
};

} // namespace

int runWorker (const juce::String& bundle, int cls, juce::int64 seed, int from, int to, const juce::String& saveFolder,
               int reportTo)
{
    reportFd = reportTo;
    juce::ScopedJuceInitialiser_GUI gui;
    Watchdog dog;
    watchdog = &dog;

    int status = 0;
    {
        Worker w;
        w.cls = cls;
        w.seed = seed;
        w.saveFolder = saveFolder;
        if (! w.start (bundle))
            status = 2;
        else
        {
            report ("R");
            w.runCases (from, to);
        }
        w.stop();
    }
    watchdog = nullptr;
    return status;
}
} // namespace fuzz
