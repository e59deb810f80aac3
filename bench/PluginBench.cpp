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
#include <chrono>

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

/** One host block: a function of its own so that an instruction count can be taken of
    the processing call alone:
    valgrind --tool=callgrind --toggle-collect='*renderHostBlock*' bench/PluginBench
        --benchmark_filter='wholePluginHost/mode:1/channels:1/' --benchmark_min_time=0.0001 */
[[gnu::noinline]] void renderHostBlock (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    p.processBlock (buffer, midi);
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

    // The phrase as the host would hand it over, laid out once so that filling a block
    // is a copy outside the timed call (the right channel a little later and quieter).
    using namespace testsignals;
    const auto voice = makeVowel (sequence ({ { 196.0, 0.5 }, { 233.1, 0.5 }, { 261.6, 0.5 }, { 174.6, 0.5 } }), 2.0, rate);
    const int phraseBlocks = (int) (voice.size() / (size_t) hostBlock);
    juce::AudioBuffer<float> phrase (channels, phraseBlocks * hostBlock);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < phrase.getNumSamples(); ++s)
            phrase.setSample (c, s, voice[((size_t) s + (size_t) (c * 7)) % voice.size()] * (c == 0 ? 1.0f : 0.8f));

    juce::AudioBuffer<float> buffer (channels, hostBlock);
    juce::MidiBuffer midi;
    int blockIndex = 0;
    const int blocksPerSecond = (int) (rate / hostBlock);

    const auto fill = [&]
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, phrase, c, blockIndex * hostBlock, hostBlock);
        blockIndex = (blockIndex + 1) % phraseBlocks;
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

    // One iteration is one second of audio; only the processing calls are timed.
    for (auto _ : state)
    {
        double seconds = 0.0;

        for (int b = 0; b < blocksPerSecond; ++b)
        {
            fill();
            const auto start = std::chrono::steady_clock::now();
            renderHostBlock (p, buffer, midi);
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        state.SetIterationTime (seconds);
    }
    state.counters["audio_s_per_iter"] = (double) (blocksPerSecond * hostBlock) / rate;
    state.counters["latency"] = p.getLatencySamples();
    state.counters["out_rms"] = buffer.getRMSLevel (0, 0, hostBlock);
}
} // namespace

BENCHMARK (wholePluginHost)->ArgsProduct ({ { 1, 0, 2 }, { 1, 2 } })->ArgNames ({ "mode", "channels" })->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (wholePlugin)->ArgsProduct ({ { 1, 0, 2 }, { 0, 12 } })->ArgNames ({ "mode", "shift" })->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
