// CPU cost of the IIR filter node per second of 48 kHz stereo audio: a steady
// filter (one chain, in place), a filter whose cutoff moves every block (chains
// cross-fading all the time), and the bypass ramp.

#include "common/TestSignals.h"
#include "processing/IIRFilter.h"
#include "processing/ParameterHelpers.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// The cast rounds 93.75 down to 93 whole blocks, so a pass covers 93 * 512 = 47616 samples and its
// last block still ends inside one second of noise (48000 samples).
constexpr int blocksPerSecond = (int) (rate / blockSize);

// Generated on the first call and shared by the benchmarks below, which read it by reference.
const std::vector<float>& noise()
{
    static const auto n = testsignals::makeNoise (1.0, rate);
    return n;
}

void reportPerAudioSecond (benchmark::State& state)
{
    // Uses the 0.992 s really processed, not a full second. The library multiplies the counter by
    // the iterations, divides by CPU time and inverts the result: 2 ms of CPU per iteration gives
    // 0.002 / (0.001 * 0.992), about 2.02 ms per second of audio.
    const double secondsPerIteration = (double) (blocksPerSecond * blockSize) / rate;
    state.counters["ms_cpu_per_s_audio"] = benchmark::Counter (
        0.001 * secondsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::unique_ptr<qolt::IIRFilter> makeFilter (int type, float slope)
{
    auto f = std::make_unique<qolt::IIRFilter>();
    auto* t = f->getTypeParameter();
    // setValueNotifyingHost takes a normalised value from 0 to 1, so the plain type index has to
    // be converted first.
    t->setValueNotifyingHost (t->convertTo0to1 ((float) type));
    qolt::setRangedParameterValue (f->getSlopeParameter(), slope);
    qolt::setRangedParameterValue (f->getCutoffParameter(), 3000.0f);
    // Prepared after the settings are in place, so a run starts from the requested type, slope and
    // cutoff.
    f->prepareToPlay (rate, blockSize);
    return f;
}

/** Arg 0: the slope in dB/oct. */
void BM_SteadyButterworth (benchmark::State& state)
{
    auto f = makeFilter (qolt::IIRFilter::lowPassButterworth, (float) state.range (0));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            // processBlock overwrites the buffer, so both channels are refilled first; otherwise
            // the filter would be fed its own output.
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, noise().data() + b * blockSize, blockSize);
            f->processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportPerAudioSecond (state);
}

/** The cutoff moves before every block: designs, installs and cross-fades. */
void BM_SweptCutoff (benchmark::State& state)
{
    auto f = makeFilter (qolt::IIRFilter::lowPassButterworth, (float) state.range (0));
    qolt::setRangedParameterValue (f->getCrossFadeTimeParameter(), 0.05f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int step = 0;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            // Steps from 500 Hz to 500 + 50 * 59 = 3450 Hz, then falls back to 500 Hz.
            // Neighbouring blocks thus never share a cutoff. The counter runs on across
            // iterations: the second one starts at step 93, which is 93 % 60 = 33, or 2150 Hz.
            qolt::setRangedParameterValue (f->getCutoffParameter(), 500.0f + 50.0f * (float) (step++ % 60));
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, noise().data() + b * blockSize, blockSize);
            f->processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportPerAudioSecond (state);
}

/** Bypass toggled every 100 ms: the dry copy and the enable ramp. */
void BM_BypassRamps (benchmark::State& state)
{
    auto f = makeFilter (qolt::IIRFilter::lowPass, 24.0f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int step = 0;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            // Nine blocks are 4608 samples, or 96 ms. The first block of a run toggles too, and as
            // 93 is not a multiple of 9, an iteration holds 10 or 11 toggles.
            if (step++ % 9 == 0)
                f->getBypassParameter()->setValueNotifyingHost (f->getBypassParameter()->get() ? 0.0f : 1.0f);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, noise().data() + b * blockSize, blockSize);
            f->processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportPerAudioSecond (state);
}
} // namespace

BENCHMARK (BM_SteadyButterworth)->Arg (12)->Arg (48)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SweptCutoff)->Arg (12)->Arg (48)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BypassRamps)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
