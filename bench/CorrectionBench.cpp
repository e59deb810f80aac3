// CPU cost of the correction stage: pitch corrector plus cycle-adjust shifter, per
// second of 48 kHz stereo audio. The period track changes every 8 samples, as the
// detector's tracking steps make it.

#include "common/TestSignals.h"
#include "pitch/CycleAdjustPitchShifter.h"
#include "pitch/PitchCorrector.h"
#include "processing/ParameterHelpers.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace testsignals;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct Material
{
    std::vector<float> voice, periods;
};

/** One second of singing: a note with vibrato, a rest, and a glide. */
const Material& material()
{
    static const Material m = []
    {
        Material x;
        const Contour f0 = [] (double t)
        {
            if (t < 0.45)
                return 220.0 * std::pow (2.0, 0.4 * std::sin (2.0 * pi * 5.5 * t) / 12.0);
            if (t < 0.55)
                return 0.0;
            return 247.0 * std::pow (2.0, 3.0 * (t - 0.55) / 12.0);
        };
        x.voice = makeVowel (f0, 1.0, rate, Vowel::maleA());
        x.periods.resize (x.voice.size());
        for (size_t i = 0; i < x.periods.size(); ++i)
        {
            const double f = f0 ((double) (i / 8 * 8) / rate);
            x.periods[i] = f > 0.0 ? (float) (rate / f) : -1.0f;
        }
        return x;
    }();
    return m;
}

void set (juce::AudioProcessor& node, const char* id, float value)
{
    for (auto* p : node.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            qolt::setRangedParameterValue (ranged, value);
}

void configureCorrector (PitchCorrector& corrector, float humanizeAmount, float strength)
{
    set (corrector, "paramSpeed", 20.0f);
    set (corrector, "paramHumanizeRate", 400.0f);
    set (corrector, "paramHumanizePositiveSpeedDelta", 250.0f);
    set (corrector, "paramHumanizeNegativeSpeedDelta", 250.0f);
    set (corrector, "paramHumanizeAmount", humanizeAmount);
    set (corrector, "paramStrength", strength);
    for (int k = 0; k < 12; ++k)
        set (corrector, ("paramNoteEnable_" + std::to_string (k)).c_str(), ((0xAB5 >> k) & 1) ? 1.0f : 0.0f);
}

void configureShifter (CycleAdjustPitchShifter& shifter)
{
    set (shifter, "paramCrossfade", 48.0f);
    set (shifter, "paramLatency", 64.0f);
    set (shifter, "paramInterpolation", 2.0f); // Lagrange
}

void reportPerAudioSecond (benchmark::State& state)
{
    // CPU milliseconds per second of audio (each iteration processes whole blocks of
    // the one-second material).
    const double secondsPerIteration = (double) (material().voice.size() / blockSize * blockSize) / rate;
    state.counters["ms_cpu_per_s_audio"] = benchmark::Counter (
        0.001 * secondsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** Corrector and shifter as the correction graph runs them: the corrector turns the
    period track into a ratio, the shifter shifts both voice channels by it. */
void BM_CorrectorPlusShifter (benchmark::State& state)
{
    const auto& m = material();
    PitchCorrector corrector;
    CycleAdjustPitchShifter shifter;
    configureCorrector (corrector, (float) state.range (0) / 100.0f, (float) state.range (1) / 100.0f);
    configureShifter (shifter);
    corrector.prepareToPlay (rate, blockSize);
    shifter.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> control (2, blockSize), audio (4, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (size_t pos = 0; pos + blockSize <= m.voice.size(); pos += blockSize)
        {
            control.copyFrom (0, 0, m.periods.data() + pos, blockSize);
            corrector.processBlock (control, midi);

            audio.copyFrom (0, 0, m.voice.data() + pos, blockSize);
            audio.copyFrom (1, 0, m.voice.data() + pos, blockSize);
            audio.copyFrom (2, 0, control, 0, 0, blockSize);
            audio.copyFrom (3, 0, control, 1, 0, blockSize);
            shifter.processBlock (audio, midi);
            benchmark::DoNotOptimize (audio.getReadPointer (0));
        }
    }

    reportPerAudioSecond (state);
}

void BM_Corrector (benchmark::State& state)
{
    const auto& m = material();
    PitchCorrector corrector;
    configureCorrector (corrector, (float) state.range (0) / 100.0f, (float) state.range (1) / 100.0f);
    corrector.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> control (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (size_t pos = 0; pos + blockSize <= m.voice.size(); pos += blockSize)
        {
            control.copyFrom (0, 0, m.periods.data() + pos, blockSize);
            corrector.processBlock (control, midi);
            benchmark::DoNotOptimize (control.getReadPointer (1));
        }
    }

    reportPerAudioSecond (state);
}

void BM_Shifter (benchmark::State& state)
{
    const auto& m = material();
    CycleAdjustPitchShifter shifter;
    configureShifter (shifter);
    set (shifter, "paramInterpolation", (float) state.range (0));
    shifter.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> audio (4, blockSize);
    juce::MidiBuffer midi;
    const float ratio = (float) std::pow (2.0, -0.3 / 12.0);

    for (auto _ : state)
    {
        for (size_t pos = 0; pos + blockSize <= m.voice.size(); pos += blockSize)
        {
            audio.copyFrom (0, 0, m.voice.data() + pos, blockSize);
            audio.copyFrom (1, 0, m.voice.data() + pos, blockSize);
            audio.copyFrom (2, 0, m.periods.data() + pos, blockSize);
            juce::FloatVectorOperations::fill (audio.getWritePointer (3), ratio, blockSize);
            shifter.processBlock (audio, midi);
            benchmark::DoNotOptimize (audio.getReadPointer (0));
        }
    }

    reportPerAudioSecond (state);
}
} // namespace

// Arguments: humanize amount and strength, in percent. Humanize 0 computes the glide
// factor once per note, otherwise the speed drifts every sample; strength 100 passes the
// glide ratio as it is, otherwise every sample takes a power.
#define CORRECTOR_ARGS ->Args ({ 0, 100 })->Args ({ 50, 100 })->Args ({ 0, 80 })->Args ({ 50, 80 })
BENCHMARK (BM_CorrectorPlusShifter) CORRECTOR_ARGS->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Corrector) CORRECTOR_ARGS->Unit (benchmark::kMillisecond);
// Argument: interpolation (0 nearest neighbour, 1 linear, 2 Lagrange).
BENCHMARK (BM_Shifter)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
