// Whole plug-in: CPU time per second of 48 kHz stereo audio in each quality mode, with
// default settings and with a +12 semitone shift, on a sung vowel phrase.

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
} // namespace

BENCHMARK (wholePlugin)->ArgsProduct ({ { 1, 0, 2 }, { 0, 12 } })->ArgNames ({ "mode", "shift" })->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
