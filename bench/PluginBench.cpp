// Whole plug-in: CPU time per second of 48 kHz audio in each quality mode, on a sung
// vowel phrase.
//  - wholePlugin: stereo, 512-sample blocks, default settings and a +12 semitone shift.
//  - wholePluginHost: as a host runs it, 256-sample blocks, mono and stereo buses,
//    default settings (targets: High Quality at most 4 ms/s mono and 6 ms/s stereo;
//    Low Latency and Realtime no slower).
// Modes: 0 Low Latency, 1 High Quality, 2 Realtime.

#include "common/TestSignals.h"
#include "core/CorvanAudioProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

void wholePlugin (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const float shift = (float) state.range (1);

    CorvanAudioProcessor p;
    p.init();
    auto set = [&] (int index, float plain)
    {
        auto* param = p.getHostParameter (index);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set (CorvanAudioProcessor::idxPitchShiftMode, (float) mode);
    set (CorvanAudioProcessor::idxPitchShift, shift);
    pump (10);
    p.prepareToPlay (rate, block);

    using namespace testsignals;
    const auto voice = makeVowel (sequence ({ { 196.0, 0.5 }, { 233.1, 0.5 }, { 261.6, 0.5 }, { 174.6, 0.5 } }), 2.0, rate);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    size_t pos = 0;
    const int blocksPerSecond = (int) (rate / block);

    // One iteration is one second of audio: the time per iteration is the CPU cost
    // per second of audio.
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                    buffer.setSample (c, s, voice[(pos + (size_t) s) % voice.size()]);
            pos = (pos + block) % voice.size();
            p.processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    state.counters["audio_s_per_iter"] = (double) (blocksPerSecond * block) / rate;
}

/** One second of host blocks; a function of its own so that an instruction count can be
    taken of the timed part alone:
    valgrind --tool=callgrind --toggle-collect='*renderHostSecond*' bench/PluginBench
        --benchmark_filter='wholePluginHost/mode:1/channels:1$' --benchmark_min_time=0.0001 */
[[gnu::noinline]] void renderHostSecond (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                         int blocks, const std::function<void()>& fill)
{
    for (int b = 0; b < blocks; ++b)
    {
        fill();
        p.processBlock (buffer, midi);
    }
}

void wholePluginHost (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const int channels = (int) state.range (1);
    constexpr int hostBlock = 256;

    CorvanAudioProcessor p;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p.setBusesLayout (layout);
    p.init();
    auto* modeParam = p.getHostParameter (CorvanAudioProcessor::idxPitchShiftMode);
    modeParam->setValueNotifyingHost (modeParam->convertTo0to1 ((float) mode));
    pump (10);
    p.prepareToPlay (rate, hostBlock);
    pump (10);

    using namespace testsignals;
    const auto voice = makeVowel (sequence ({ { 196.0, 0.5 }, { 233.1, 0.5 }, { 261.6, 0.5 }, { 174.6, 0.5 } }), 2.0, rate);
    juce::AudioBuffer<float> buffer (channels, hostBlock);
    juce::MidiBuffer midi;
    size_t pos = 0;
    const int blocksPerSecond = (int) (rate / hostBlock);

    const std::function<void()> fill = [&]
    {
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < hostBlock; ++s)
                buffer.setSample (c, s, voice[(pos + (size_t) s + (size_t) (c * 7)) % voice.size()] * (c == 0 ? 1.0f : 0.8f));
        pos = (pos + hostBlock) % voice.size();
    };

    // Settle past the mode's faded preset load (applied on the message thread) and the
    // first notes.
    for (int round = 0; round < 3; ++round)
    {
        for (int b = 0; b < blocksPerSecond / 3; ++b)
        {
            fill();
            p.processBlock (buffer, midi);
        }
        pump (10);
    }

    for (auto _ : state)
    {
        renderHostSecond (p, buffer, midi, blocksPerSecond, fill);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    state.counters["audio_s_per_iter"] = (double) (blocksPerSecond * hostBlock) / rate;
    state.counters["latency"] = p.getLatencySamples();
    state.counters["out_rms"] = buffer.getRMSLevel (0, 0, hostBlock);
}
} // namespace

BENCHMARK (wholePluginHost)->ArgsProduct ({ { 1, 0, 2 }, { 1, 2 } })->ArgNames ({ "mode", "channels" })->Unit (benchmark::kMillisecond);
BENCHMARK (wholePlugin)->ArgsProduct ({ { 1, 0, 2 }, { 0, 12 } })->ArgNames ({ "mode", "shift" })->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
