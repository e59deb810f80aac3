// CPU cost of the PSOLA shifter per second of 48 kHz stereo audio.
//
// Each iteration processes one second of a sung vowel (180 Hz with vibrato, its exact
// period track on channel 2) in 512-sample blocks, so the reported time per iteration
// is the CPU time per second of audio. Targets: at most 3 ms at +/-12 semitones and at
// most 15 ms at +/-24 semitones.

#include "common/TestSignals.h"
#include "pitch/PsolaShifter.h"
#include "processing/ParameterHelpers.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480; // 100 blocks per second

void set (PsolaShifter& s, const char* id, float value)
{
    qolt::setRangedParameterValue (s.getParameterById (id), value);
}

void psolaShift (benchmark::State& state, float pitch, float formant)
{
    juce::ScopedJuceInitialiser_GUI juce;

    PsolaShifter shifter;
    set (shifter, "paramLatencyMode", 1.0f); // "Accurate", as in the high-quality mode
    set (shifter, "paramLatency", 1064.0f);
    set (shifter, "paramShiftFilterSlope", 48.0f);
    set (shifter, "paramFallbackFrequency", 440.0f);
    set (shifter, "paramPitchShift", pitch);
    set (shifter, "paramFormantShift", formant);
    shifter.prepareToPlay (sampleRate, blockSize);

    const auto contour = testsignals::withVibrato (180.0, 40.0, 5.5);
    const auto voice = testsignals::makeVowel (contour, 1.0, sampleRate, testsignals::Vowel::maleA());
    const auto periods = testsignals::periodTrack (contour, 1.0, sampleRate);
    const int total = (int) voice.size();

    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (int pos = 0; pos + blockSize <= total; pos += blockSize)
        {
            buffer.copyFrom (0, 0, voice.data() + pos, blockSize);
            buffer.copyFrom (1, 0, voice.data() + pos, blockSize);
            buffer.copyFrom (2, 0, periods.data() + pos, blockSize);
            shifter.processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    // One iteration = (almost) one second of audio.
    const double audioSeconds = (double) (total / blockSize * blockSize) / sampleRate;
    state.counters["audio_s_per_iter"] = audioSeconds;
}
} // namespace

BENCHMARK_CAPTURE (psolaShift, pitch_0, 0.0f, 0.0f)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (psolaShift, pitch_plus3, 3.0f, 0.0f)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (psolaShift, pitch_plus12, 12.0f, 0.0f)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (psolaShift, pitch_minus12, -12.0f, 0.0f)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (psolaShift, pitch_plus24, 24.0f, 0.0f)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (psolaShift, pitch_minus24, -24.0f, 0.0f)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (psolaShift, pitch_plus3_formant_plus5, 3.0f, 5.0f)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (psolaShift, pitch_plus12_formant_minus12, 12.0f, -12.0f)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
