// What a large tree linked into the user preset folder costs: a symbolic link "Linked"
// in the user preset folder of a fresh home points at the folder given, then
//  - creation: an instance is made on a thread of the host's own (the first instance of
//    the process, so it also starts the folder watcher), while the message thread runs;
//  - idle: the CPU time of the busiest thread (the folder watcher's) over the idle
//    period, in per cent of one core;
//  - destruction: the instance is destroyed on the host's thread;
//  - shutdown: the folder watcher is deleted, as at the end of the process.
//
//   corvan-preset-folder-load FOLDER [idleSeconds=10] [presets=0]
//
// presets: that many user presets are saved next to the link first.

#include "core/CorvanAudioProcessor.h"
#include "core/PresetDirectoryWatcher.h"
#include "core/PresetManager.h"
#include "tools/PrivateHome.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** CPU seconds (user and system) of each thread of this process but the main one. The
    watcher's thread cannot be told by its name (longer than the 15 characters the system
    keeps): the busiest thread while idle is reported. */
std::map<juce::String, double> threadCpuSeconds()
{
    std::map<juce::String, double> seconds;
    const auto self = juce::String ((int) getpid());

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getFileName() == self)
            continue;

        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        const auto stat = task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.trim(), " ", {});
        if (fields.size() > 12)
            seconds[task.getFileName()] = (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue())
                                          / (double) sysconf (_SC_CLK_TCK);
    }
    return seconds;
}

/** Runs the work on a thread of its own while the message thread goes on; seconds taken. */
template <typename Work>
double onHostThread (Work&& work)
{
    std::atomic<bool> done { false };
    const auto start = Clock::now();
    std::thread host ([&] { work(); done = true; });
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    const auto seconds = secondsSince (start);
    host.join();
    return seconds;
}
} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER [idleSeconds=10] [presets=0]\n", argv[0]);
        return 2;
    }

    const juce::File target (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const double idleSeconds = argc > 2 ? std::atof (argv[2]) : 10.0;
    const int presetCount = argc > 3 ? std::atoi (argv[3]) : 0;

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto base = toolsetup::enterPrivateHome ("corvan-preset-folder-load");
    if (base == juce::File())
        return 1;
    base.getChildFile ("common").createDirectory();
    PresetManager::setPresetRootsForTesting (base.getChildFile ("common"), {});

    const auto user = PresetManager::getUserPresetsFolder();
    if (symlink (target.getFullPathName().toRawUTF8(), user.getChildFile ("Linked").getFullPathName().toRawUTF8()) != 0)
    {
        std::fprintf (stderr, "cannot link %s into %s\n", target.getFullPathName().toRawUTF8(), user.getFullPathName().toRawUTF8());
        return 1;
    }

    if (presetCount > 0)
    {
        // Saved without a watcher, as an earlier session would have.
        CorvanAudioProcessor saver;
        saver.init();
        for (int i = 0; i < presetCount; ++i)
            saver.getPresetManager()->writePresetFile (user.getChildFile ("Preset " + juce::String (i + 1) + ".veskpr"), {});
    }
    PresetDirectoryWatcher::deleteInstance();

    std::unique_ptr<CorvanAudioProcessor> processor;
    const double creation = onHostThread ([&]
    {
        processor = std::make_unique<CorvanAudioProcessor>();
        processor->init();
    });
    const int listed = processor->getPresetManager()->getPresets().size();

    const auto cpuBefore = threadCpuSeconds();
    const auto idleStart = Clock::now();
    while (secondsSince (idleStart) < idleSeconds)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const double idleWall = secondsSince (idleStart);
    double busiest = 0.0;
    for (const auto& [task, seconds] : threadCpuSeconds())
        busiest = juce::jmax (busiest, seconds - (cpuBefore.count (task) > 0 ? cpuBefore.at (task) : 0.0));

    const double destruction = onHostThread ([&] { processor.reset(); });

    const auto shutdownStart = Clock::now();
    PresetDirectoryWatcher::deleteInstance();
    const double shutdown = secondsSince (shutdownStart);

    PresetManager::setPresetRootsForTesting ({}, {});
    base.deleteRecursively();

    std::printf ("link to %s, %d presets: creation %.3f s (%d entries listed), watcher idle %.1f %% of a core over %.1f s, "
                 "destruction %.3f s, watcher shutdown %.3f s\n",
                 target.getFullPathName().toRawUTF8(), presetCount, creation, listed,
                 100.0 * busiest / idleWall, idleWall,
                 destruction, shutdown);
    return 0;
}
