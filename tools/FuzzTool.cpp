// corvan-fuzz: feeds damaged host states, preset-folder files and settings files to the
// built VST3 bundle as a host would, and counts what goes wrong.
//
// The supervisor (the program as started) hands ranges of cases to worker processes (the
// same program with --worker) and reads their reports from a pipe. A worker loads the
// bundle in a home folder of its own, opens the editor in a real window, keeps audio
// running on a thread of its own and runs its cases one after the other:
//   states    a mutated component state through the wrapper's setState, then a valid one;
//   presets   a mutated or special file dropped into the user preset root, left for the
//             folder watcher to pick up;
//   settings  a mutated or special settings file, left for the settings watcher, then the
//             editor closed and opened again.
// After each case: no call slower than 1 s (a watchdog thread times the worker's calls, the
// audio thread's blocks and the preset folder watcher's thread), the message thread not
// kept busy, every parameter and output sample finite, every user file unchanged. A worker
// that crashes or hangs is counted against the case it was running and replaced by a new
// one that goes on with the next case. Cases depend only on the seed, the class and the
// index: a run is reproducible, and one case can be run again alone (--case).

#include "tools/PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
//==============================================================================
// Shared by both sides

enum CaseClass
{
    stateClass,
    presetClass,
    settingsClass,
    numClasses
};

const char* const classNames[] = { "states", "presets", "settings" };
const char* const classTitles[] = { "state blobs", "preset-folder files", "settings files" };

int classFromName (const std::string& name)
{
    for (int c = 0; c < numClasses; ++c)
        if (name == classNames[c])
            return c;
    return -1;
}

constexpr int slowCallMs = 1000;       // a call slower than this is a hang
constexpr int stuckCallMs = 2500;      // a call this much over its time ends the worker
constexpr int watchdogExitCode = 70;   // a worker that ended itself over a stuck call

juce::int64 nowMs()
{
    return (juce::int64) juce::Time::getMillisecondCounterHiRes();
}

//==============================================================================
// The worker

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

/** Processes blocks of a sung-level sine without pause, watching each block's time and
    every output sample. */
struct AudioThread
{
    static constexpr int block = 480;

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

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                    if (! std::isfinite (buffer.getSample (c, s)))
                        nonFiniteOutput = true;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::atomic<bool> nonFiniteOutput { false };
    std::atomic<juce::int64> blocks { 0 };
    std::thread thread;
};

//==============================================================================
// Mutations

/** A 64-bit seed for one case of one class. */
juce::int64 caseSeed (juce::int64 seed, int cls, int index)
{
    auto x = (juce::uint64) seed * 0x9E3779B97F4A7C15ull + (juce::uint64) (cls + 1) * 0xBF58476D1CE4E5B9ull
             + (juce::uint64) (index + 1) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD39ull;
    x ^= x >> 29;
    return (juce::int64) x;
}

using Bytes = std::string;

void flipBits (Bytes& b, juce::Random& r)
{
    if (b.empty())
        return;
    const int n = 1 + r.nextInt (8);
    for (int i = 0; i < n; ++i)
        b[(size_t) r.nextInt ((int) b.size())] ^= (char) (1 << r.nextInt (8));
}

void truncate (Bytes& b, juce::Random& r)
{
    b.resize (b.empty() ? 0 : (size_t) r.nextInt ((int) b.size()));
}

void insertBytes (Bytes& b, juce::Random& r)
{
    const int n = r.nextInt (10) == 0 ? 1 + r.nextInt (4096) : 1 + r.nextInt (64);
    Bytes extra;
    for (int i = 0; i < n; ++i)
        extra += (char) r.nextInt (256);
    b.insert ((size_t) r.nextInt ((int) b.size() + 1), extra);
}

void deleteBytes (Bytes& b, juce::Random& r)
{
    if (b.empty())
        return;
    const size_t at = (size_t) r.nextInt ((int) b.size());
    b.erase (at, (size_t) (1 + r.nextInt (r.nextBool() ? 8 : 64)));
}

/** Opening tags (balanced or not) right after the document element's start tag. */
void deepNesting (Bytes& xml, juce::Random& r, juce::String& what)
{
    static const int depths[] = { 100, 1000, 5000, 20000, 100000 };
    const int depth = depths[r.nextInt (5)];
    const bool balanced = r.nextBool();
    auto root = xml.find ('>', xml.find ('<', xml.find ("?>") == Bytes::npos ? 0 : xml.find ("?>") + 2));
    if (root == Bytes::npos)
        root = 0;
    else
        ++root;
    Bytes open, close;
    for (int i = 0; i < depth; ++i)
        open += "<a>";
    if (balanced)
        for (int i = 0; i < depth; ++i)
            close += "</a>";
    xml.insert (root, open + close);
    what << "nesting " << depth << (balanced ? " balanced" : " unclosed");
}

void hugeAttribute (Bytes& xml, juce::Random& r, juce::String& what)
{
    static const int sizes[] = { 1 << 16, 1 << 20, 4 << 20 };
    const int size = sizes[r.nextInt (3)];
    const char fill = r.nextBool() ? '9' : 'A';
    std::vector<size_t> tags;
    for (size_t p = xml.find ('<'); p != Bytes::npos; p = xml.find ('<', p + 1))
        if (p + 1 < xml.size() && std::isalpha ((unsigned char) xml[p + 1]))
            tags.push_back (p);
    if (tags.empty())
        return;
    auto at = xml.find_first_of (" />", tags[(size_t) r.nextInt ((int) tags.size())] + 1);
    if (at == Bytes::npos)
        return;
    xml.insert (at, " huge=\"" + Bytes ((size_t) size, fill) + "\"");
    what << "attribute of " << size << " bytes";
}

/** "value" (and "val") attributes made non-finite: one, some or all of them. */
void nonFiniteValues (Bytes& xml, juce::Random& r, juce::String& what)
{
    static const char* const tokens[] = { "nan", "-nan", "NaN", "inf", "-inf", "1e999", "-1e999", "nan(0x1)" };
    const char* token = tokens[r.nextInt (8)];
    const int mode = r.nextInt (3); // 0 one, 1 some, 2 all
    std::vector<std::pair<size_t, size_t>> values;
    for (auto key : { " value=\"", " val=\"" })
        for (size_t p = xml.find (key); p != Bytes::npos; p = xml.find (key, p + 1))
        {
            const auto start = p + std::strlen (key);
            const auto end = xml.find ('"', start);
            if (end != Bytes::npos)
                values.push_back ({ start, end });
        }
    std::sort (values.begin(), values.end());
    if (values.empty())
        return;
    const size_t chosen = (size_t) r.nextInt ((int) values.size());
    int changed = 0;
    for (size_t i = values.size(); i-- > 0;)
    {
        if (mode == 0 ? i != chosen : (mode == 1 && r.nextInt (3) != 0))
            continue;
        xml.replace (values[i].first, values[i].second - values[i].first, token);
        ++changed;
    }
    what << changed << " value(s) \"" << token << "\"";
}

/** Self-closing elements whose "/>" is lost: the elements after them nest. */
void loseClosings (Bytes& xml, juce::Random& r, juce::String& what)
{
    int lost = 0;
    const bool all = r.nextBool();
    for (size_t p = xml.find ("/>"); p != Bytes::npos; p = xml.find ("/>", p))
    {
        if (all || r.nextInt (4) == 0)
        {
            xml.erase (p, 1);
            ++lost;
        }
        else
            p += 2;
    }
    what << lost << " closings lost";
}

void xmlNoise (Bytes& xml, juce::Random& r)
{
    static const char specials[] = "<>\"'&/=!?;# \t\r\n\0\xff\xc3";
    const int n = 1 + r.nextInt (16);
    for (int i = 0; i < n && ! xml.empty(); ++i)
        xml[(size_t) r.nextInt ((int) xml.size())] = r.nextBool() ? specials[r.nextInt ((int) sizeof (specials) - 1)]
                                                                  : (char) (32 + r.nextInt (95));
}

/** Mutates a text document (an XML file); returns what was done. */
juce::String mutateText (Bytes& text, juce::Random& r)
{
    juce::String what;
    switch (r.nextInt (11))
    {
        case 0: flipBits (text, r); what = "bit flips"; break;
        case 1: truncate (text, r); what = "truncated"; break;
        case 2: insertBytes (text, r); what = "bytes inserted"; break;
        case 3: deleteBytes (text, r); what = "bytes deleted"; break;
        case 4: deepNesting (text, r, what); break;
        case 5: hugeAttribute (text, r, what); break;
        case 6: nonFiniteValues (text, r, what); break;
        case 7: loseClosings (text, r, what); break;
        case 8: xmlNoise (text, r); what = "characters replaced"; break;
        case 9:
            for (int i = 0, n = 2 + r.nextInt (4); i < n; ++i)
                deleteBytes (text, r);
            what = "several spans deleted";
            break;
        default:
            for (int i = 0, n = 2 + r.nextInt (3); i < n; ++i)
            {
                juce::String part;
                switch (r.nextInt (4))
                {
                    case 0: flipBits (text, r); break;
                    case 1: insertBytes (text, r); break;
                    case 2: deleteBytes (text, r); break;
                    default: nonFiniteValues (text, r, part); break;
                }
            }
            what = "mixed";
            break;
    }
    return what;
}

/** A document type the framework's parser acts on: an external one (a device, a FIFO) or
    internal entities that expand a lot or refer to themselves, and an entity reference
    that makes the parser read it. Drawn from a random source of its own, so that adding
    it leaves every other draw of a case as it was. */
void addDocumentType (Bytes& xml, juce::Random& r, const juce::String& fifoPath, juce::String& what)
{
    Bytes doctype, reference = "&x;";
    switch (r.nextInt (fifoPath.isEmpty() ? 5 : 6))
    {
        case 0: doctype = "<!DOCTYPE r SYSTEM \"/dev/zero\">"; what << ", external document type /dev/zero"; break;
        case 1: doctype = "<!DOCTYPE r SYSTEM \"/dev/urandom\">"; what << ", external document type /dev/urandom"; break;
        case 2:
            doctype = "<!DOCTYPE r [<!ENTITY % p SYSTEM \"/dev/zero\"> %p;]>";
            what << ", parameter entity from /dev/zero";
            break;
        case 3:
        {
            doctype = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
            for (char e = 'b'; e <= 'h'; ++e)
            {
                doctype += Bytes ("<!ENTITY ") + e + " \"";
                for (int k = 0; k < 10; ++k)
                    doctype += Bytes ("&") + (char) (e - 1) + ";";
                doctype += "\">";
            }
            doctype += "]>";
            reference = "&h;";
            what << ", entities expanding to 10^8 characters";
            break;
        }
        case 4:
            doctype = "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>";
            reference = "&a;";
            what << ", entities referring to each other";
            break;
        default:
            mkfifo (fifoPath.toRawUTF8(), 0644);
            doctype = "<!DOCTYPE r SYSTEM \"" + fifoPath.toStdString() + "\">";
            what << ", external document type a FIFO";
            break;
    }

    const auto declaration = xml.find ("?>");
    xml.insert (declaration == Bytes::npos ? 0 : declaration + 2, doctype);

    auto value = xml.find ("=\"", xml.find ('<', xml.find (doctype) + doctype.size()));
    if (value != Bytes::npos)
        xml.insert (value + 2, reference);
    else
        xml += reference;
}

//==============================================================================
// Files

juce::uint64 hashBytes (const void* data, size_t size)
{
    juce::uint64 h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<const unsigned char*> (data)[i]) * 1099511628211ull;
    return h;
}

/** Every entry below `root` without following links: regular files by content hash,
    other entries by kind (and a link by its target). Never opens anything else. */
std::map<std::string, std::string> fingerprint (const std::string& root)
{
    std::map<std::string, std::string> prints;
    std::vector<std::string> folders { root };
    while (! folders.empty())
    {
        const auto folder = folders.back();
        folders.pop_back();
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), false, "*",
                                                                  juce::File::findFilesAndDirectories))
        {
            const auto path = entry.getFile().getFullPathName().toStdString();
            struct stat st {};
            if (lstat (path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR (st.st_mode))
            {
                // Caches of the desktop libraries are nobody's user files.
                if (entry.getFile().getFileName() == ".cache")
                    continue;
                folders.push_back (path);
                prints[path] = "folder";
            }
            else if (S_ISREG (st.st_mode))
            {
                juce::MemoryBlock content;
                juce::File (path).loadFileAsData (content);
                prints[path] = "file " + std::to_string (hashBytes (content.getData(), content.getSize())) + " "
                               + std::to_string (content.getSize());
            }
            else if (S_ISLNK (st.st_mode))
            {
                char target[4096] {};
                const auto n = readlink (path.c_str(), target, sizeof (target) - 1);
                prints[path] = "link " + std::string (target, n > 0 ? (size_t) n : 0);
            }
            else
                prints[path] = "special " + std::to_string (st.st_mode & S_IFMT);
        }
    }
    return prints;
}

/** Changed or removed entries; new entries are the plug-in's own files (settings, folders). */
juce::StringArray changedEntries (const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after)
{
    juce::StringArray changed;
    for (const auto& [path, print] : before)
    {
        const auto it = after.find (path);
        if (it == after.end())
            changed.add (juce::String (path) + " removed");
        else if (it->second != print)
            changed.add (juce::String (path) + " changed");
    }
    return changed;
}

/** Writes `bytes` to `file` by a rename over it, as another program saving would. */
void replaceFile (const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    const auto temporary = file.getSiblingFile (".fuzz-" + file.getFileName() + ".tmp");
    temporary.replaceWithData (bytes.data(), bytes.size());
    std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
}

void removeEntry (const juce::File& file)
{
    struct stat st {};
    if (lstat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return;
    if (S_ISDIR (st.st_mode))
        file.deleteRecursively();
    else
        ::unlink (file.getFullPathName().toRawUTF8());
}

/** A special file in place of a preset, an index or the settings: what it is. */
juce::String makeSpecialFile (const juce::File& file, juce::Random& r)
{
    removeEntry (file);
    file.getParentDirectory().createDirectory();
    const auto path = file.getFullPathName().toStdString();
    switch (r.nextInt (6))
    {
        case 0: mkfifo (path.c_str(), 0644); return "a FIFO";
        case 1: (void) symlink ("/dev/zero", path.c_str()); return "a link to /dev/zero";
        case 2: (void) symlink ("/dev/urandom", path.c_str()); return "a link to /dev/urandom";
        case 3: (void) symlink (path.c_str(), path.c_str()); return "a link to itself";
        case 4:
        {
            const auto fifo = file.getSiblingFile (".fuzz-fifo").getFullPathName().toStdString();
            mkfifo (fifo.c_str(), 0644);
            (void) symlink (fifo.c_str(), path.c_str());
            return "a link to a FIFO";
        }
        default: file.createDirectory(); return "a folder";
    }
}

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
        Bytes bytes (static_cast<const char*> (base.getData()), base.getSize());
        const int kind = r.nextInt (10);

        if (kind < 4)
        {
            switch (kind)
            {
                case 0: flipBits (bytes, r); what = "bit flips"; break;
                case 1: truncate (bytes, r); what = "truncated"; break;
                case 2: insertBytes (bytes, r); what = "bytes inserted"; break;
                default: deleteBytes (bytes, r); what = "bytes deleted"; break;
            }
            return bytes;
        }

        if (kind == 4 && bytes.size() > 23)
        {
            // The wrapper's own trailer: its private-data size field.
            static const juce::uint64 sizes[] = { 0xfffffff0ull, 0xffffffffull, 0x100000000ull, ~0ull, 0x7fffffffull };
            juce::uint64 size = r.nextBool() ? sizes[r.nextInt (5)] : (juce::uint64) r.nextInt64();
            const auto at = bytes.size() - 15 - 8;
            std::memcpy (&bytes[at], &size, 8);
            what = "private-data size " + juce::String::toHexString ((juce::int64) size);
            return bytes;
        }

        // The product's XML, mutated as text and put back with a correct length.
        if (bytes.size() < 9 || bytes.compare (0, 4, "VC2!") != 0)
            return bytes;
        juce::uint32 length = 0;
        std::memcpy (&length, &bytes[4], 4);
        length = juce::jmin (length, (juce::uint32) (bytes.size() - 8));
        Bytes xml = bytes.substr (8, length > 0 ? length - 1 : 0);
        const Bytes trailer = bytes.substr (8 + length);

        switch (kind)
        {
            case 5: deepNesting (xml, r, what); break;
            case 6: hugeAttribute (xml, r, what); break;
            case 7: case 8: nonFiniteValues (xml, r, what); break;
            default: what = "XML " + mutateText (xml, r); break;
        }
        juce::Random extra (caseSeed (seed, cls + numClasses, index));
        if (extra.nextInt (10) == 0)
            addDocumentType (xml, extra, {}, what);

        Bytes out = "VC2!";
        const auto newLength = (juce::uint32) (xml.size() + 1);
        out.append (reinterpret_cast<const char*> (&newLength), 4);
        out += xml;
        out += '\0';
        out += trailer;
        return out;
    }

    //==============================================================================
    struct Outcome
    {
        bool nonFinite = false, changed = false, busy = false;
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
        if (audio->nonFiniteOutput.exchange (false))
        {
            o.nonFinite = true;
            o.detail << " non-finite output;";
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
    void checkFiles (Outcome& o, const std::map<std::string, std::string>& before)
    {
        const auto changed = changedEntries (before, fingerprint (home.getFullPathName().toStdString()));
        if (! changed.isEmpty())
        {
            o.changed = true;
            o.detail << " " << changed.joinIntoString (", ") << ";";
        }
    }

    /** After a file case: parameters finite; when the message thread was busy for most
        of the case (`load`, its share of CPU time while pumped), it must come to rest;
        the user's files unchanged. */
    void checkAfterCase (Outcome& o, double load, const std::map<std::string, std::string>& before)
    {
        checkParameters (o);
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
        pumpFor (50);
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

int runWorker (const juce::String& bundle, int cls, juce::int64 seed, int from, int to, const juce::String& saveFolder)
{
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

//==============================================================================
// The supervisor

struct Counts
{
    int cases = 0, crashes = 0, hangs = 0, frozen = 0, nonFinite = 0, changed = 0;

    bool clean() const { return crashes + hangs + nonFinite + changed == 0; }

    juce::String text() const
    {
        return "crashes " + juce::String (crashes) + ", hangs " + juce::String (hangs) + " (editor frozen "
               + juce::String (frozen) + "), non-finite " + juce::String (nonFinite) + ", changed files "
               + juce::String (changed);
    }
};

struct Options
{
    juce::String bundle, self, logPath, saveFolder;
    juce::int64 seed = 1;
    int counts[numClasses] = { 200, 40, 20 };
    int workers = 4;
    int onlyClass = -1, onlyCase = -1;
    bool verbose = false;
};

struct Range
{
    int cls, from, to;
};

struct Running
{
    pid_t pid = -1;
    int fd = -1;
    Range range {};
    int current = -1;             // the case begun and not ended
    bool ready = false;           // the worker has started its cases
    bool hangCounted = false;     // the current case already counted as a hang
    juce::String description;     // of the current case
    juce::int64 lastActivity = 0;
    std::string pending;
    juce::File home;
};

class Supervisor
{
public:
    explicit Supervisor (const Options& o) : options (o) {}

    int run()
    {
        char pattern[] = "/tmp/corvan-fuzz-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
        {
            std::perror ("corvan-fuzz: mkdtemp");
            return 2;
        }
        runFolder = juce::File (pattern);
        if (options.logPath.isNotEmpty())
            log = std::fopen (options.logPath.toRawUTF8(), "w");

        if (options.onlyClass >= 0)
            queue.push_back ({ options.onlyClass, options.onlyCase, options.onlyCase + 1 });
        else
            for (int c = 0; c < numClasses; ++c)
            {
                const int n = options.counts[c];
                const int parts = juce::jmax (1, juce::jmin (options.workers, n / 10));
                for (int k = 0; k < parts && n > 0; ++k)
                    queue.push_back ({ c, n * k / parts, n * (k + 1) / parts });
            }

        const auto t0 = nowMs();
        auto lastProgress = t0;
        int planned = 0;
        for (const auto& range : queue)
            planned += range.to - range.from;

        std::vector<Running> slots;
        bool failed = false;
        while (! failed && (! queue.empty() || ! slots.empty()))
        {
            if (nowMs() - lastProgress > 60000)
            {
                lastProgress = nowMs();
                int done = 0;
                for (const auto& c : counts)
                    done += c.cases;
                std::printf ("corvan-fuzz: %d of %d cases after %d s\n", done, planned, (int) ((lastProgress - t0) / 1000));
                std::fflush (stdout);
            }

            while (! queue.empty() && (int) slots.size() < options.workers)
            {
                Running w;
                w.range = queue.front();
                queue.erase (queue.begin());
                if (w.range.from >= w.range.to)
                    continue;
                if (! spawn (w))
                    return 2;
                slots.push_back (w);
            }

            std::vector<pollfd> fds;
            for (auto& w : slots)
                fds.push_back ({ w.fd, POLLIN, 0 });
            poll (fds.data(), fds.size(), 200);

            for (size_t i = 0; i < slots.size(); ++i)
            {
                auto& w = slots[i];
                bool ended = false;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                {
                    char buffer[4096];
                    const auto n = ::read (w.fd, buffer, sizeof (buffer));
                    if (n > 0)
                    {
                        w.pending.append (buffer, (size_t) n);
                        w.lastActivity = nowMs();
                        for (auto nl = w.pending.find ('\n'); nl != std::string::npos; nl = w.pending.find ('\n'))
                        {
                            handleLine (w, juce::String (w.pending.substr (0, nl)));
                            w.pending.erase (0, nl + 1);
                        }
                    }
                    else
                        ended = true;
                }

                // A worker silent for too long is stuck where its own watchdog cannot act.
                const auto silence = nowMs() - w.lastActivity;
                if (! ended && silence > (w.ready ? 20000 : 120000))
                {
                    kill (w.pid, SIGKILL);
                    ended = true;
                    if (w.current >= 0 && ! w.hangCounted)
                        countHang (w, "no report for 20 s");
                }

                if (ended)
                {
                    if (! finish (w))
                        failed = true;
                    slots.erase (slots.begin() + (long) i);
                    fds.erase (fds.begin() + (long) i);
                    --i;
                }
            }
        }

        for (auto& w : slots)
            kill (w.pid, SIGKILL);

        const auto seconds = (double) (nowMs() - t0) * 1.0e-3;
        Counts total;
        juce::String head = "corvan-fuzz seed " + juce::String (options.seed) + ":";
        for (int c = 0; c < numClasses; ++c)
        {
            if (counts[c].cases == 0)
                continue;
            line ("  " + juce::String (classTitles[c]) + " (" + juce::String (counts[c].cases) + " cases): " + counts[c].text());
            total.cases += counts[c].cases;
            total.crashes += counts[c].crashes;
            total.hangs += counts[c].hangs;
            total.frozen += counts[c].frozen;
            total.nonFinite += counts[c].nonFinite;
            total.changed += counts[c].changed;
        }
        line (head + " " + juce::String (total.cases) + " cases in " + juce::String (seconds, 1) + " s: " + total.text());

        if (log != nullptr)
            std::fclose (log);
        if (failed)
            return 2;
        runFolder.deleteRecursively();
        return total.clean() ? 0 : 1;
    }

private:
    void line (const juce::String& text)
    {
        std::printf ("%s\n", text.toRawUTF8());
        std::fflush (stdout);
        if (log != nullptr)
        {
            std::fprintf (log, "%s\n", text.toRawUTF8());
            std::fflush (log);
        }
    }

    void finding (const Running& w, int index, const juce::String& what)
    {
        line (juce::String (classNames[w.range.cls]) + " case " + juce::String (index) + " [" + w.description + "]: " + what);
    }

    void countHang (Running& w, const juce::String& what)
    {
        w.hangCounted = true;
        ++counts[w.range.cls].hangs;
        finding (w, w.current, "hang: " + what);
    }

    void handleLine (Running& w, const juce::String& text)
    {
        const auto kind = text.substring (0, 1);
        const auto rest = text.substring (2);
        const int index = rest.getIntValue();
        if (kind == "R")
            w.ready = true;
        else if (kind == "B")
        {
            w.current = index;
            w.hangCounted = false;
            w.description = {};
            ++counts[w.range.cls].cases;
        }
        else if (kind == "D")
            w.description = rest.fromFirstOccurrenceOf (" ", false, false);
        else if (kind == "S" || kind == "K")
        {
            if (! w.hangCounted && w.current >= 0)
                countHang (w, rest.fromFirstOccurrenceOf (" ", false, false));
        }
        else if (kind == "E")
        {
            const auto flags = rest.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
            auto& c = counts[w.range.cls];
            if (flags.contains ("N")) ++c.nonFinite;
            if (flags.contains ("C")) ++c.changed;
            if (flags.contains ("U"))
            {
                ++c.frozen;
                if (! w.hangCounted)
                    countHang (w, "message thread kept busy");
            }
            if (flags != "-")
                finding (w, index, rest.fromFirstOccurrenceOf (" ", false, false));
            else if (options.verbose)
                finding (w, index, "ok");
            w.current = -1;
        }
    }

    bool spawn (Running& w)
    {
        static int serial = 0;
        w.home = runFolder.getChildFile ("worker-" + juce::String (++serial));
        w.home.createDirectory();

        // Both ends far from the low numbers and closed on exec: a worker holds only its
        // own report end, as its fd 3, so that the end of a worker is seen at once.
        int fds[2];
        if (pipe (fds) != 0)
            return false;
        for (auto& fd : fds)
        {
            const int moved = fcntl (fd, F_DUPFD_CLOEXEC, 10);
            close (fd);
            fd = moved;
        }

        const auto logFile = w.home.getChildFile ("worker.log").getFullPathName();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
        posix_spawn_file_actions_addopen (&actions, 1, options.verbose ? logFile.toRawUTF8() : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, logFile.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);

        std::vector<std::string> args { options.self.toStdString(), "--worker", classNames[w.range.cls],
                                        std::to_string (w.range.from), std::to_string (w.range.to),
                                        "--seed", std::to_string (options.seed), "--bundle", options.bundle.toStdString() };
        if (options.saveFolder.isNotEmpty())
        {
            args.push_back ("--save");
            args.push_back (options.saveFolder.toStdString());
        }

        const auto home = w.home.getChildFile ("home").getFullPathName();
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            if (entry.rfind ("HOME=", 0) != 0 && entry.rfind ("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind ("XDG_DATA_HOME=", 0) != 0)
                env.push_back (entry);
        }
        env.push_back ("HOME=" + home.toStdString());
        env.push_back ("XDG_CONFIG_HOME=" + home.toStdString() + "/.config");
        env.push_back ("XDG_DATA_HOME=" + home.toStdString() + "/.local/share");
        juce::File (home).createDirectory();

        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : env) envp.push_back (e.data());
        envp.push_back (nullptr);

        const int result = posix_spawn (&w.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        close (fds[1]);
        if (result != 0)
        {
            close (fds[0]);
            std::fprintf (stderr, "corvan-fuzz: cannot start a worker: %s\n", std::strerror (result));
            return false;
        }
        w.fd = fds[0];
        w.lastActivity = nowMs();
        return true;
    }

    /** A worker ended: counts a crash against its open case and queues the rest of its
        range; false when it could not even start. */
    bool finish (Running& w)
    {
        close (w.fd);
        int status = 0;
        waitpid (w.pid, &status, 0);
        const bool clean = WIFEXITED (status) && WEXITSTATUS (status) == 0;

        if (! w.ready)
        {
            line ("corvan-fuzz: a worker failed to start (status " + juce::String (status) + "); its log: "
                  + w.home.getChildFile ("worker.log").getFullPathName());
            return false;
        }

        if (w.current >= 0)
        {
            const bool byWatchdog = WIFEXITED (status) && WEXITSTATUS (status) == watchdogExitCode;
            if (! byWatchdog && ! w.hangCounted)
            {
                ++counts[w.range.cls].crashes;
                // The worker's last words (its standard error) go with the finding.
                auto lastLines = juce::StringArray::fromLines (w.home.getChildFile ("worker.log").loadFileAsString().trimEnd());
                lastLines.removeRange (0, lastLines.size() - 2);
                finding (w, w.current, (WIFSIGNALED (status) ? "crash: signal " + juce::String (WTERMSIG (status))
                                                              : "crash: exit status " + juce::String (WEXITSTATUS (status)))
                                           + (lastLines.isEmpty() ? juce::String() : " (log: " + lastLines.joinIntoString (" | ") + ")"));
            }
            if (w.current + 1 < w.range.to)
                queue.insert (queue.begin(), { w.range.cls, w.current + 1, w.range.to });
        }
        else if (! clean)
        {
            line ("corvan-fuzz: a worker ended between cases (status " + juce::String (status) + ")");
        }

        // A killed worker's home may hold FIFOs and links: only the folder goes.
        if (! options.verbose)
            w.home.deleteRecursively();
        return true;
    }

    Options options;
    juce::File runFolder;
    std::vector<Range> queue;
    Counts counts[numClasses];
    FILE* log = nullptr;
};

void usage()
{
    std::printf ("usage: corvan-fuzz [--bundle PATH] [--seed N] [--states N] [--presets N] [--settings N]\n"
                 "                   [--workers N] [--log FILE] [--save FOLDER] [--verbose]\n"
                 "                   [--case CLASS:INDEX]   (CLASS: states, presets or settings)\n"
                 "Needs a display (scripts/with-display.sh). Exit status: 0 when nothing was found,\n"
                 "1 when something was, 2 on a usage or start-up error.\n");
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
#ifdef CORVAN_VST3_BUNDLE
    o.bundle = CORVAN_VST3_BUNDLE;
#endif
    o.self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    bool worker = false;
    int workerClass = -1, from = 0, to = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&]() -> std::string
        {
            if (i + 1 >= argc)
            {
                usage();
                std::exit (2);
            }
            return argv[++i];
        };

        if (a == "--worker")
        {
            worker = true;
            workerClass = classFromName (next());
            from = std::atoi (next().c_str());
            to = std::atoi (next().c_str());
        }
        else if (a == "--bundle") o.bundle = next();
        else if (a == "--seed") o.seed = std::atoll (next().c_str());
        else if (a == "--states") o.counts[stateClass] = std::atoi (next().c_str());
        else if (a == "--presets") o.counts[presetClass] = std::atoi (next().c_str());
        else if (a == "--settings") o.counts[settingsClass] = std::atoi (next().c_str());
        else if (a == "--workers") o.workers = juce::jmax (1, std::atoi (next().c_str()));
        else if (a == "--log") o.logPath = next();
        else if (a == "--save") o.saveFolder = juce::File::getCurrentWorkingDirectory().getChildFile (next()).getFullPathName();
        else if (a == "--verbose") o.verbose = true;
        else if (a == "--case")
        {
            const juce::String spec (next());
            o.onlyClass = classFromName (spec.upToFirstOccurrenceOf (":", false, false).toStdString());
            o.onlyCase = spec.fromFirstOccurrenceOf (":", false, false).getIntValue();
            if (o.onlyClass < 0)
            {
                usage();
                return 2;
            }
        }
        else
        {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }

    if (o.bundle.isEmpty() || ! juce::File (o.bundle).exists())
    {
        std::fprintf (stderr, "corvan-fuzz: no bundle at '%s' (--bundle)\n", o.bundle.toRawUTF8());
        return 2;
    }

    if (worker)
    {
        reportFd = 3;
        signal (SIGPIPE, SIG_IGN);
        return runWorker (o.bundle, workerClass, o.seed, from, to, o.saveFolder);
    }

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "corvan-fuzz: needs a display (run it under scripts/with-display.sh)\n");
        return 2;
    }

    signal (SIGPIPE, SIG_IGN);
    return Supervisor (o).run();
}
