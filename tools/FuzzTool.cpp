// corvan-fuzz: feeds damaged host states, preset-folder files and settings files to the
// built VST3 bundle as a host would, and counts what goes wrong.
//
// The supervisor (the program as started, fuzz/Supervisor.cpp) hands ranges of cases to
// worker processes (the same program with --worker, fuzz/Worker.cpp) and reads their
// reports from a pipe. A worker loads the bundle in a home folder of its own, opens the
// editor in a real window, keeps audio running on a thread of its own and runs its cases
// one after the other:
//   states    a mutated component state through the wrapper's setState, then a valid one
//             (the plug-in's XML, the wrapper's private section: its size and its content);
//   presets   a mutated or special file dropped into the user preset root, left for the
//             folder watcher to pick up;
//   settings  a mutated or special settings file, left for the settings watcher, then the
//             editor closed and opened again.
// The mutations are in fuzz/Mutators.cpp, the fingerprints of the user's files in
// fuzz/FileFingerprints.cpp. After each case: no call slower than 1 s (a watchdog thread
// times the worker's calls, the audio thread's blocks and the preset folder watcher's
// thread), the message thread not kept busy, every parameter finite, the output not left
// silent while a tone goes in (the plug-in turns non-finite samples into silence, so that
// is how broken processing shows to a host), every user file unchanged. A worker that
// crashes or hangs is counted against the case it was running and replaced by a new one
// that goes on with the next case. Cases depend only on the seed, the class and the
// index: a run is reproducible, and one case can be run again alone (--case).

#include "tools/fuzz/FuzzCases.h"
#include "tools/fuzz/Supervisor.h"
#include "tools/fuzz/Worker.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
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
    using namespace fuzz;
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
        signal (SIGPIPE, SIG_IGN);
        return runWorker (o.bundle, workerClass, o.seed, from, to, o.saveFolder, 3);
    }

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "corvan-fuzz: needs a display (run it under scripts/with-display.sh)\n");
        return 2;
    }

    signal (SIGPIPE, SIG_IGN);
    return runSupervisor (o);
}
