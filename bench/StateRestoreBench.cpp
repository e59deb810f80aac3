// Restoring host states that are damaged, as a host does (setStateInformation):
//  - deepThenValid: a state nested 20,000 levels deep (refused before parsing), then a
//    valid state (restored in full). Both calls together; they once took seconds.
//  - guardedScan: the nesting scan alone over a preset-sized document, per document.

#include "core/CorvanAudioProcessor.h"
#include "processing/SafeXml.h"
#include <benchmark/benchmark.h>

namespace
{
juce::MemoryBlock containerOf (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String nested (int levels)
{
    juce::String text;
    for (int i = 0; i < levels; ++i)
        text << "<a>";
    for (int i = 0; i < levels; ++i)
        text << "</a>";
    return text;
}

void deepThenValid (benchmark::State& state)
{
    CorvanAudioProcessor p;
    p.init();
    juce::MemoryBlock valid;
    p.getStateInformation (valid);
    const auto deep = containerOf (nested (20000));

    for (auto _ : state)
    {
        p.setStateInformation (deep.getData(), (int) deep.getSize());
        p.setStateInformation (valid.getData(), (int) valid.getSize());
    }
}

void guardedScan (benchmark::State& state)
{
    CorvanAudioProcessor p;
    p.init();
    const auto text = p.saveState (1)->toString();

    for (auto _ : state)
        benchmark::DoNotOptimize (qolt::SafeXml::checkText (text));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
} // namespace

BENCHMARK (deepThenValid)->Unit (benchmark::kMillisecond);
BENCHMARK (guardedScan)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
