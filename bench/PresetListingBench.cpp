// Creating an instance with a large library of user presets, as a host does: the
// processor with its preset manager, which lists every preset file below the preset
// roots (the folder watcher's listing plus the metadata of each file). N presets in
// folders of 100.
//  - firstInstance/N: the first instance of a process (it starts the folder watcher, and
//    every file is read for the first time).
//  - instanceCreation/N: every later instance.
// Targets: 5,000 presets in at most 0.3 s, and growth from 1,000 to 5,000 presets at
// most linear (checked in the summary printed at the end).

#include "core/CorvanAudioProcessor.h"
#include "core/PresetDirectoryWatcher.h"
#include "core/PresetManager.h"
#include "tools/PrivateHome.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

namespace
{
constexpr int presetsPerFolder = 100;

/** A fresh home holding `count` presets written by the plug-in itself. */
struct Library
{
    explicit Library (int count)
    {
        PresetDirectoryWatcher::deleteInstance();
        home = toolsetup::enterPrivateHome ("corvan-preset-listing-bench");
        home.getChildFile ("common").createDirectory();
        PresetManager::setPresetRootsForTesting (home.getChildFile ("common"), {});

        CorvanAudioProcessor writer;
        writer.init();
        auto xml = writer.saveState (1);
        auto* metadata = new juce::XmlElement ("METADATA");
        metadata->setAttribute ("author", "Bench");
        metadata->createNewChildElement ("tag")->setAttribute ("name", "Lead");
        xml->insertChildElement (metadata, 0);
        const auto text = xml->toString();

        const auto user = PresetManager::getUserPresetsFolder();
        for (int i = 0; i < count; ++i)
        {
            const auto folder = user.getChildFile ("Pack " + juce::String (i / presetsPerFolder + 1));
            folder.createDirectory();
            folder.getChildFile ("Preset " + juce::String (i + 1) + ".veskpr").replaceWithText (text);
        }
    }

    ~Library()
    {
        PresetDirectoryWatcher::deleteInstance();
        PresetManager::setPresetRootsForTesting ({}, {});
        home.deleteRecursively();
    }

    juce::File home;
};

bool createInstance (int count)
{
    CorvanAudioProcessor p;
    p.init();
    return p.getPresetManager()->getPresets().size() == count + 1;
}

void firstInstance (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const Library library (count);

    for (auto _ : state)
        if (! createInstance (count))
            state.SkipWithError ("not every preset was listed");

    state.counters["per_preset"] = benchmark::Counter ((double) count, benchmark::Counter::kIsIterationInvariantRate
                                                                           | benchmark::Counter::kInvert);
}

void instanceCreation (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const Library library (count);
    createInstance (count);

    // Only the scans made by the instances: the watcher's own thread waits.
    if (auto* watcher = PresetDirectoryWatcher::getInstance())
        watcher->setCycleMillisecondsForTesting (60 * 60 * 1000);

    for (auto _ : state)
        if (! createInstance (count))
            state.SkipWithError ("not every preset was listed");

    state.counters["per_preset"] = benchmark::Counter ((double) count, benchmark::Counter::kIsIterationInvariantRate
                                                                           | benchmark::Counter::kInvert);
}

/** Prints the runs and keeps the seconds per instance of each size for the summary. */
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        // The median of the repetitions.
        const std::string prefix = "instanceCreation/";
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && run.benchmark_name().rfind (prefix, 0) == 0)
                seconds[std::stoi (run.benchmark_name().substr (prefix.size()))] = run.GetAdjustedRealTime() * 1.0e-3; // ms

        ConsoleReporter::ReportRuns (runs);
    }

    void printSummary() const
    {
        const auto at = [this] (int n) { const auto it = seconds.find (n); return it != seconds.end() ? it->second : -1.0; };
        const double t1000 = at (1000), t5000 = at (5000);
        if (t1000 <= 0.0 || t5000 <= 0.0)
            return;

        const double growth = t5000 / t1000;
        std::printf ("\n5,000 presets: %.3f s per instance, median (target at most 0.3 s): %s\n", t5000,
                     t5000 <= 0.3 ? "met" : "MISSED");
        std::printf ("growth from 1,000 to 5,000 presets: x%.2f (linear: x5): %s\n", growth, growth <= 5.0 * 1.1 ? "met" : "MISSED");
    }

private:
    std::map<int, double> seconds;
};
} // namespace

BENCHMARK (firstInstance)->Arg (500)->Arg (1000)->Arg (2000)->Arg (5000)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (instanceCreation)->Arg (500)->Arg (1000)->Arg (2000)->Arg (5000)->Unit (benchmark::kMillisecond)
    ->Repetitions (5)->ReportAggregatesOnly (true);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
