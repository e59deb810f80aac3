#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "pitch/CycleAdjustPitchShifter.h"
#include "pitch/PitchCorrector.h"
#include "pitch/PitchDetectorSettings.h"
#include "processing/ParameterHelpers.h"
#include <gtest/gtest.h>
#include <cmath>
#include <optional>

namespace
{
using namespace testsignals;

constexpr double rate = 48000.0;

enum Interpolation { nearest = 0, linear = 1, lagrange = 2 };

/** Voice with its exact period track, and a ratio track. */
struct Signal
{
    std::vector<float> voice, periods, ratios;
};

Signal makeSignal (const Contour& f0, double seconds, double ratio, const Vowel& vowel = Vowel::maleA())
{
    Signal s;
    s.voice = makeVowel (f0, seconds, rate, vowel);
    s.periods.resize (s.voice.size());
    for (size_t i = 0; i < s.voice.size(); ++i)
    {
        const double f = f0 ((double) i / rate);
        s.periods[i] = f > 0.0 ? (float) (rate / f) : -1.0f;
    }
    s.ratios.assign (s.voice.size(), (float) ratio);
    return s;
}

struct ShifterRig
{
    CycleAdjustPitchShifter shifter;
    int blockSize;
    juce::AudioBuffer<float> buffer; // made here: the allocation counter sees malloc

    explicit ShifterRig (int block = 512) : blockSize (block), buffer (4, block) { shifter.prepareToPlay (rate, block); }

    void set (const char* id, float value)
    {
        auto* p = shifter.getParameterById (id);
        ASSERT_NE (p, nullptr) << id;
        qolt::setRangedParameterValue (p, value);
    }

    /** Processes [start, end) of the signal in blocks (the voice on both channels) and
        appends the left output; checks that the right output and the control channels
        come back unchanged. */
    void run (const Signal& s, std::vector<float>& out, size_t start = 0, size_t end = SIZE_MAX)
    {
        end = std::min (end, s.voice.size());
        juce::MidiBuffer midi;

        for (size_t pos = start; pos < end; pos += (size_t) blockSize)
        {
            const int n = (int) std::min ((size_t) blockSize, end - pos);
            buffer.setSize (4, n, false, false, true);
            buffer.copyFrom (0, 0, s.voice.data() + pos, n);
            buffer.copyFrom (1, 0, s.voice.data() + pos, n);
            buffer.copyFrom (2, 0, s.periods.data() + pos, n);
            buffer.copyFrom (3, 0, s.ratios.data() + pos, n);
            shifter.processBlock (buffer, midi);

            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
                ASSERT_EQ (buffer.getSample (2, i), s.periods[pos + (size_t) i]);
                ASSERT_EQ (buffer.getSample (3, i), s.ratios[pos + (size_t) i]);
                out.push_back (buffer.getSample (0, i));
            }
        }
    }

    std::vector<float> run (const Signal& s)
    {
        std::vector<float> out;
        run (s, out);
        return out;
    }
};

/** Largest difference between the output and the input delayed by `delay` samples. */
double maxDelayError (const std::vector<float>& in, const std::vector<float>& out, int delay)
{
    double m = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double expected = i >= (size_t) delay ? in[i - (size_t) delay] : 0.0;
        m = std::max (m, std::abs (out[i] - expected));
    }
    return m;
}

/** Median f0 and largest deviation in cents from `expected`, over frames after `skip`. */
std::pair<double, double> measurePitch (const std::vector<float>& x, size_t skip, double expected)
{
    std::vector<float> tail (x.begin() + (long) skip, x.end());
    const auto track = f0Track (tail, rate, 2048, 512, 100.0, 1500.0);
    double worst = 0.0;
    for (double f : track)
        worst = std::max (worst, f > 0 ? std::abs (centsBetween (f, expected)) : 1e9);
    return { median (track), worst };
}

//==============================================================================
struct DelayCase
{
    int interpolation;
    int latency;
};

class ShifterPureDelay : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P (ShifterPureDelay, RatioOneIsTheInputDelayedByExactlyTheLatency)
{
    const auto c = GetParam();
    ShifterRig rig (480);
    rig.set ("paramInterpolation", (float) c.interpolation);
    rig.set ("paramLatency", (float) c.latency);
    EXPECT_EQ (rig.shifter.getLatencySamples(), c.latency);

    const auto s = makeSignal (withVibrato (452.0, 40.0, 5.0), 0.5, 1.0);
    const auto out = rig.run (s);
    EXPECT_LT (maxDelayError (s.voice, out, c.latency), 1e-6);
    EXPECT_EQ (delayByCrossCorrelation (s.voice, out, 2000), c.latency);
}

INSTANTIATE_TEST_SUITE_P (CycleAdjust, ShifterPureDelay,
                          ::testing::Values (DelayCase { nearest, 64 }, DelayCase { linear, 64 }, DelayCase { lagrange, 64 },
                                             DelayCase { lagrange, 16 }, DelayCase { lagrange, 5 }, DelayCase { linear, 1024 }));

TEST (CycleAdjustPitchShifter, UnvoicedInputIgnoresRatioAndPitchShift)
{
    ShifterRig rig;
    rig.set ("paramPitchShift", 12.0f);
    auto s = makeSignal (steady (300.0), 0.3, 2.0);
    std::fill (s.periods.begin(), s.periods.end(), -1.0f);

    const auto out = rig.run (s);
    EXPECT_LT (maxDelayError (s.voice, out, 64), 1e-6);
}

// Broken control values on voiced samples: periods that are zero or infinite count as
// unvoiced, ratios that are not positive numbers as no correction.
TEST (CycleAdjustPitchShifter, BrokenControlValuesLeaveThePlainDelay)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { float period, ratio; };

    for (const auto& c : { Case { 0.0f, 0.5f }, Case { inf, 0.5f }, Case { nan, 0.5f }, Case { 100.0f, nan },
                           Case { 100.0f, 0.0f }, Case { 100.0f, -2.0f }, Case { 100.0f, inf } })
    {
        ShifterRig rig;
        auto s = makeSignal (steady (300.0), 0.2, 1.0);
        std::fill (s.periods.begin(), s.periods.end(), c.period);
        std::fill (s.ratios.begin(), s.ratios.end(), c.ratio);

        std::vector<float> out;
        juce::AudioBuffer<float> buffer (4, 512);
        juce::MidiBuffer midi;
        for (size_t pos = 0; pos + 512 <= s.voice.size(); pos += 512)
        {
            buffer.copyFrom (0, 0, s.voice.data() + pos, 512);
            buffer.copyFrom (1, 0, s.voice.data() + pos, 512);
            buffer.copyFrom (2, 0, s.periods.data() + pos, 512);
            buffer.copyFrom (3, 0, s.ratios.data() + pos, 512);
            rig.shifter.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }

        EXPECT_LT (maxDelayError (s.voice, out, 64), 1e-6) << c.period << " " << c.ratio;
    }
}

// Offsets that drift beyond the line's length (a period longer than the line) read the
// oldest sample the line holds instead of leaving it.
TEST (CycleAdjustPitchShifter, DelaysBeyondTheLineAreClamped)
{
    ShifterRig rig;
    auto s = makeSignal (steady (300.0), 1.0, 0.01);
    std::fill (s.periods.begin(), s.periods.end(), 1.0e6f);
    const auto out = rig.run (s);

    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));

    // After 0.75 s the drift (0.99 per sample) has passed the line's 32768 samples.
    const size_t from = (size_t) (0.75 * rate);
    double worst = 0.0;
    for (size_t i = from; i < out.size(); ++i)
        worst = std::max (worst, (double) std::abs (out[i] - s.voice[i - CycleAdjustPitchShifter::maximumDelay]));
    EXPECT_LT (worst, 1e-6);
}

//==============================================================================
struct PitchCase
{
    const char* name;
    double f0;
    double ratio;
    float shiftSemitones;
    int crossfade;
    int latency;
    int interpolation;
};

class ShifterPitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P (ShifterPitch, OutputSoundsAtRatioTimesShiftTimesInput)
{
    const auto& c = GetParam();
    ShifterRig rig;
    rig.set ("paramCrossfade", (float) c.crossfade);
    rig.set ("paramLatency", (float) c.latency);
    rig.set ("paramInterpolation", (float) c.interpolation);
    rig.set ("paramPitchShift", c.shiftSemitones);

    const auto s = makeSignal (steady (c.f0), 1.0, c.ratio);
    const auto out = rig.run (s);
    const double expected = c.f0 * c.ratio * std::pow (2.0, c.shiftSemitones / 12.0);
    const auto [f, worst] = measurePitch (out, (size_t) (0.05 * rate), expected);

    RecordProperty ("cents", std::to_string (centsBetween (f, expected)));
    RecordProperty ("worstFrameCents", std::to_string (worst));
    EXPECT_NEAR (centsBetween (f, expected), 0.0, 1.0) << "measured " << f << " Hz";
    EXPECT_LT (worst, 3.0) << "worst frame";
}

INSTANTIATE_TEST_SUITE_P (
    CycleAdjust, ShifterPitch,
    ::testing::Values (
        // 452 Hz pulled down by 46.6 cents lands within a cent of 440 Hz.
        PitchCase { "To440HighQuality", 452.0, std::pow (2.0, -46.6 / 1200.0), 0.0f, 48, 64, lagrange },
        PitchCase { "To440LowLatency", 452.0, std::pow (2.0, -46.6 / 1200.0), 0.0f, 32, 16, lagrange },
        PitchCase { "To440Realtime", 452.0, std::pow (2.0, -46.6 / 1200.0), 0.0f, 16, 5, lagrange },
        PitchCase { "To440Linear", 452.0, std::pow (2.0, -46.6 / 1200.0), 0.0f, 64, 64, linear },
        PitchCase { "To440NoFade", 452.0, std::pow (2.0, -46.6 / 1200.0), 0.0f, 1, 64, nearest },
        PitchCase { "RatioUpAFifth", 200.0, 1.5, 0.0f, 48, 64, lagrange },
        PitchCase { "RatioDownAThird", 300.0, std::pow (2.0, -4.0 / 12.0), 0.0f, 48, 64, lagrange },
        PitchCase { "PitchShiftUpThree", 180.0, 1.0, 3.0f, 48, 64, lagrange },
        PitchCase { "ShiftAndRatioCombine", 220.0, std::pow (2.0, 0.3 / 12.0), -2.0f, 32, 16, lagrange }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Jumps land on the same phase of the waveform and the two heads are cross-faded, so
// they are inaudible: no step from one output sample to the next is larger than the
// steps of the input itself, stretched or compressed by the ratio.
double allowedStep (const std::vector<float>& input, double ratio)
{
    return maxStep (input.data() + 200, input.size() - 200) * ratio * 1.02;
}

class ShifterClicks : public ::testing::TestWithParam<int>
{
};

TEST_P (ShifterClicks, CrossfadedJumpsAddNoClicks)
{
    const int crossfade = GetParam();

    for (double cents : { -46.6, 70.0, -300.0 })
    {
        const double ratio = std::pow (2.0, cents / 1200.0);
        ShifterRig rig;
        rig.set ("paramCrossfade", (float) crossfade);
        rig.set ("paramInterpolation", (float) lagrange);

        // A moving voice: vibrato makes heads one period apart differ a little.
        const auto s = makeSignal (withVibrato (220.0, 50.0, 5.5), 1.0, ratio, Vowel::femaleA());
        const auto out = rig.run (s);

        EXPECT_LT (maxStep (out.data() + 200, out.size() - 200), allowedStep (s.voice, ratio))
            << "crossfade " << crossfade << " cents " << cents;
        EXPECT_GT (rms (out), 0.8 * rms (s.voice));
    }
}

INSTANTIATE_TEST_SUITE_P (CycleAdjust, ShifterClicks, ::testing::Values (16, 32, 48, 64));

// Crossfade 1 jumps without mixing; on a steady voice a whole-period jump is seamless.
TEST (CycleAdjustPitchShifter, UnfadedJumpsOnASteadyVoiceAddNoClicks)
{
    for (double cents : { -46.6, 70.0, -300.0 })
    {
        const double ratio = std::pow (2.0, cents / 1200.0);
        ShifterRig rig;
        rig.set ("paramCrossfade", 1.0f);
        const auto s = makeSignal (steady (220.0), 1.0, ratio, Vowel::femaleA());
        const auto out = rig.run (s);
        EXPECT_LT (maxStep (out.data() + 200, out.size() - 200), allowedStep (s.voice, ratio)) << cents;
    }
}

// Control for the click measure above: jumps by a wrong period (here 1.37 times the
// true one) without a cross-fade do produce steps far above the signal's own.
TEST (CycleAdjustPitchShifter, JumpsByAWrongPeriodWouldClick)
{
    ShifterRig rig;
    rig.set ("paramCrossfade", 1.0f);
    auto s = makeSignal (steady (220.0), 0.5, std::pow (2.0, -46.6 / 1200.0), Vowel::femaleA());
    for (auto& p : s.periods)
        p *= 1.37f;

    const auto out = rig.run (s);
    EXPECT_GT (maxStep (out.data() + 200, out.size() - 200), 1.5 * maxStep (s.voice.data(), s.voice.size()));
}

//==============================================================================
// The shifter reads its Lagrange heads through LagrangeDelayLine, inlined, rather than
// through the framework's line. Driven the way the shifter drives it (a drifting head,
// a second head while fading, jumps by a period, negative delays that keep the delay
// last set, delays below 1 and beyond the maximum), it returns what the framework's
// Lagrange line returns on both channels of a sung voice. A third line, read through
// cursors taken for blocks of random length (as the shifter takes one per block),
// returns exactly what the line's own reads return, and hands its state back between
// blocks.
TEST (CycleAdjustPitchShifter, FastLagrangeLineReadsLikeTheFrameworkLine)
{
    const auto left = makeVowel (withVibrato (190.0, 80.0, 5.5), 1.0, rate);
    const auto right = makeVowel (withVibrato (290.0, 50.0, 4.0), 1.0, rate, Vowel::femaleE());

    LagrangeDelayLine fast, cursorLine;
    DelayLineImpl<double, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> framework;
    const juce::dsp::ProcessSpec spec { rate, 512, 2 };
    for (DelayLineGeneric<double>* line : { (DelayLineGeneric<double>*) &fast, (DelayLineGeneric<double>*) &framework,
                                            (DelayLineGeneric<double>*) &cursorLine })
    {
        line->setMaximumDelayInSamples (CycleAdjustPitchShifter::maximumDelay);
        line->prepare (spec);
    }

    juce::Random random (1313);
    double current = 64.0, previous = 64.0, fade = 1.0;
    double worst = 0.0;
    int cursorMismatches = 0;
    std::optional<LagrangeDelayLine::Cursor<2>> cursor;
    int blockLeft = 0;

    for (size_t i = 0; i < left.size(); ++i)
    {
        if (blockLeft-- <= 0)
        {
            if (cursor)
                cursor->store();
            cursor.emplace (cursorLine);
            blockLeft = random.nextInt (300);
        }

        // Head positions: a drift of up to +-0.3 samples per sample, a jump by a period
        // with a 48-sample fade, now and then a delay below 1, a negative one or one
        // beyond the line.
        const double step = (random.nextDouble() - 0.5) * 0.6;
        current += step;
        previous += step;
        if (fade >= 1.0 && (current < 5.0 || current > 1100.0))
        {
            previous = current;
            current = 64.0 + random.nextDouble() * 200.0;
            fade = 0.0;
        }

        double currentDelay = current, previousDelay = previous;
        const int special = random.nextInt (200);
        if (special == 0)
            currentDelay = random.nextDouble();
        else if (special == 1)
            currentDelay = -1.0;
        else if (special == 2)
            previousDelay = -3.5;
        else if (special == 3)
            currentDelay = CycleAdjustPitchShifter::maximumDelay + 10.0;
        else if (special == 4)
            currentDelay = std::floor (currentDelay);

        const float inputs[2] = { left[i], right[i] };
        for (int c = 0; c < 2; ++c)
        {
            fast.pushSample (c, inputs[c]);
            framework.pushSample (c, inputs[c]);
            cursor->pushSample (c, inputs[c]);

            auto read = [&] (double delay, bool advance)
            {
                const double a = fast.popSample (c, delay, advance);
                worst = std::max (worst, std::abs (a - framework.popSample (c, delay, advance)));
                cursorMismatches += cursor->popSample (c, delay, advance) != a ? 1 : 0;
            };

            if (fade < 1.0)
            {
                read (currentDelay, false);
                read (previousDelay, true);
            }
            else
            {
                read (currentDelay, true);
            }
        }

        fade = std::min (1.0, fade + 1.0 / 48.0);
    }

    EXPECT_LT (worst, 1e-12);
    EXPECT_EQ (cursorMismatches, 0);

    // The state handed back: the line read directly goes on exactly as the other.
    cursor->store();
    for (int k = 1; k < 200; k += 7)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (cursorLine.popSample (c, k + 0.37, false), fast.popSample (c, k + 0.37, false));
}

// Switching the interpolation while playing takes the recent input over to the new
// line: the output continues exactly as if the new interpolation had been used from
// the start, and the switch allocates nothing.
TEST (CycleAdjustPitchShifter, InterpolationChangeKeepsPlayingWithoutAllocating)
{
    const auto s = makeSignal (withVibrato (180.0, 60.0, 5.0), 0.6, std::pow (2.0, -80.0 / 1200.0));
    const size_t switchAt = 512 * 21; // between blocks

    for (auto [from, to] : { std::pair { linear, lagrange }, std::pair { lagrange, nearest }, std::pair { nearest, linear } })
    {
        ShifterRig switched, reference;
        switched.set ("paramInterpolation", (float) from);
        reference.set ("paramInterpolation", (float) to);

        std::vector<float> out, refOut;
        out.reserve (s.voice.size());
        switched.run (s, out, 0, switchAt);
        auto* interpolation = switched.shifter.getParameterById ("paramInterpolation");

        long long allocations = 0;
        {
            testalloc::ScopedAllocationCounter counter;
            qolt::setRangedParameterValue (interpolation, (float) to);
            switched.run (s, out, switchAt);
            allocations = counter.count();
        }
        EXPECT_EQ (allocations, 0);

        reference.run (s, refOut);

        double worst = 0.0;
        for (size_t i = switchAt; i < out.size(); ++i)
            worst = std::max (worst, (double) std::abs (out[i] - refOut[i]));
        EXPECT_LT (worst, 1e-6) << from << " -> " << to;

        const double afterSwitch = rms (out.data() + switchAt, 1024);
        EXPECT_GT (afterSwitch, 0.5 * rms (s.voice.data() + switchAt, 1024));
    }
}

TEST (CycleAdjustPitchShifter, ProcessingNeverAllocates)
{
    // Voiced notes with a rest between them, a ratio that moves, and parameter changes
    // between blocks (as host automation on the audio thread would make them).
    auto s = makeSignal (sequence ({ { 220.0, 0.3 }, { 0.0, 0.05 }, { 330.0, 0.3 } }), 0.65, 1.0);
    for (size_t i = 0; i < s.ratios.size(); ++i)
        s.ratios[i] = (float) std::pow (2.0, 0.5 * std::sin ((double) i / 3000.0) / 12.0);

    ShifterRig rig (256);
    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;
    auto* latency = rig.shifter.getParameterById ("paramLatency");
    auto* crossfade = rig.shifter.getParameterById ("paramCrossfade");
    auto* pitchShift = rig.shifter.getParameterById ("paramPitchShift");
    auto* interpolation = rig.shifter.getParameterById ("paramInterpolation");

    testalloc::ScopedAllocationCounter counter;
    for (size_t pos = 0; pos + 256 <= s.voice.size(); pos += 256)
    {
        buffer.copyFrom (0, 0, s.voice.data() + pos, 256);
        buffer.copyFrom (1, 0, s.voice.data() + pos, 256);
        buffer.copyFrom (2, 0, s.periods.data() + pos, 256);
        buffer.copyFrom (3, 0, s.ratios.data() + pos, 256);
        rig.shifter.processBlock (buffer, midi);

        if (pos == 256 * 40)
        {
            qolt::setRangedParameterValue (latency, 5.0f);
            qolt::setRangedParameterValue (crossfade, 1.0f);
            qolt::setRangedParameterValue (pitchShift, 1.5f);
            qolt::setRangedParameterValue (interpolation, (float) nearest);
        }
    }
    EXPECT_EQ (counter.count(), 0);
}

//==============================================================================
TEST (CycleAdjustPitchShifter, LatencyChangeMovesTheDelayAtTheNextBlock)
{
    ShifterRig rig (256);
    const auto s = makeSignal (steady (250.0), 0.3, 1.0);
    std::vector<float> out;
    rig.run (s, out, 0, 256 * 20);

    rig.set ("paramLatency", 16.0f);
    EXPECT_EQ (rig.shifter.getLatencySamples(), 16);
    rig.run (s, out, 256 * 20);

    double worst = 0.0;
    for (size_t i = 256 * 20; i < out.size(); ++i)
        worst = std::max (worst, (double) std::abs (out[i] - s.voice[i - 16]));
    EXPECT_LT (worst, 1e-6);

    rig.shifter.reset();
    EXPECT_EQ (rig.shifter.getLatencySamples(), 16);
}

// A very short latency with a high ratio and a long cross-fade asks the fading head to
// read ahead of the newest sample; that read keeps the current head's delay instead. The
// output stays finite, inside the input's range and free of clicks.
TEST (CycleAdjustPitchShifter, FadingHeadNeverReadsAheadOfTheInput)
{
    for (int interpolation : { nearest, linear, lagrange })
    {
        ShifterRig rig;
        rig.set ("paramLatency", 5.0f);
        rig.set ("paramCrossfade", 64.0f);
        rig.set ("paramInterpolation", (float) interpolation);

        const auto s = makeSignal (steady (480.0), 0.5, 2.0); // period 100 samples
        const auto out = rig.run (s);

        float peak = 0.0f;
        for (float v : s.voice)
            peak = std::max (peak, std::abs (v));

        // Lagrange interpolation may overshoot the samples a little.
        const float limit = peak * (interpolation == lagrange ? 1.1f : 1.0001f);
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= limit) << v;

        EXPECT_LT (maxStep (out.data() + 200, out.size() - 200), allowedStep (s.voice, 2.0)) << interpolation;
    }
}
// Realtime settings (latency 5, cross-fade 16) with ratios above about 1.31 ask the fading
// head for negative delays near the end of each fade. On an exactly periodic input (period
// p) the ideal output is exactly periodic too, with period p / ratio: both heads lie on the
// same phase, and the read positions repeat with the same fractions. A fading head that
// read anything but the current head's phase (the newest sample, for instance) would break
// that periodicity at every jump.
TEST (CycleAdjustPitchShifter, NegativeFadingDelaysKeepTheCurrentHeadsPhase)
{
    struct Case { int period; double ratio; };

    for (const auto c : { Case { 135, 1.35 }, Case { 120, 1.5 }, Case { 100, 2.0 } })
    {
        const int outputPeriod = juce::roundToInt (c.period / c.ratio);

        Signal s;
        for (int i = 0; i < (int) (0.5 * rate); ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * (double) (i % c.period) / c.period;
            s.voice.push_back ((float) (0.5 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.3)
                                        + 0.12 * std::sin (3.0 * phase + 1.1)));
        }
        s.periods.assign (s.voice.size(), (float) c.period);
        s.ratios.assign (s.voice.size(), (float) c.ratio);

        for (int interpolation : { nearest, linear, lagrange })
        {
            ShifterRig rig;
            rig.set ("paramLatency", 5.0f);
            rig.set ("paramCrossfade", 16.0f);
            rig.set ("paramInterpolation", (float) interpolation);
            const auto out = rig.run (s);

            // Click energy: what breaks the output's periodicity, against the output level.
            const size_t from = 2000;
            double worst = 0.0, errorEnergy = 0.0;
            for (size_t i = from; i < out.size(); ++i)
            {
                const double e = out[i] - out[i - (size_t) outputPeriod];
                worst = std::max (worst, std::abs (e));
                errorEnergy += e * e;
            }
            const double errorDb = toDb (std::sqrt (errorEnergy / (double) (out.size() - from))
                                         / rms (out.data() + from, out.size() - from));

            const auto label = "ratio" + std::to_string (c.ratio) + "_interpolation" + std::to_string (interpolation);
            RecordProperty ("worst_" + label, std::to_string (worst));
            RecordProperty ("errorDb_" + label, std::to_string (errorDb));
            EXPECT_LT (worst, 1.0e-4) << "ratio " << c.ratio << " interpolation " << interpolation;
            EXPECT_LT (errorDb, -90.0) << "ratio " << c.ratio << " interpolation " << interpolation;
            EXPECT_GT (rms (out.data() + from, out.size() - from), 0.9 * rms (s.voice));
        }
    }
}

//==============================================================================
struct ChainCase
{
    const char* name;
    detectorsettings::Mode mode;
    int crossfade;
    int latency;
};

class CorrectionChain : public ::testing::TestWithParam<ChainCase>
{
};

// Detector, corrector and shifter as the correction graph wires them: a voice singing
// 452 Hz comes out at 440 Hz (A) once the glide has settled. The shifter gets the voice
// delayed by the detector's latency, aligned with the detector's period track.
TEST_P (CorrectionChain, VoiceAt452HzIsCorrectedTo440Hz)
{
    const auto& c = GetParam();
    constexpr int blockSize = 512;

    PitchDetector2 detector;
    detectorsettings::applyTo (detector, c.mode);
    PitchCorrector corrector;
    ShifterRig rig (blockSize);
    rig.set ("paramCrossfade", (float) c.crossfade);
    rig.set ("paramLatency", (float) c.latency);
    rig.set ("paramInterpolation", (float) lagrange);

    detector.prepareToPlay (rate, blockSize);
    corrector.prepareToPlay (rate, blockSize);
    const int detectorLatency = detector.getLatencySamples();

    const auto voice = makeVowel (steady (452.0), 1.5, rate, Vowel::maleA());
    std::vector<float> out;
    juce::AudioBuffer<float> detection (2, blockSize), correction (2, blockSize), audio (4, blockSize);
    juce::MidiBuffer midi;

    for (size_t pos = 0; pos + blockSize <= voice.size(); pos += blockSize)
    {
        detection.copyFrom (0, 0, voice.data() + pos, blockSize);
        detection.copyFrom (1, 0, voice.data() + pos, blockSize);
        detector.processBlock (detection, midi);

        correction.copyFrom (0, 0, detection, 0, 0, blockSize);
        correction.clear (1, 0, blockSize);
        corrector.processBlock (correction, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            const long source = (long) pos + i - detectorLatency;
            const float v = source >= 0 ? voice[(size_t) source] : 0.0f;
            audio.setSample (0, i, v);
            audio.setSample (1, i, v);
        }
        audio.copyFrom (2, 0, detection, 0, 0, blockSize);
        audio.copyFrom (3, 0, correction, 1, 0, blockSize);
        rig.shifter.processBlock (audio, midi);
        out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
    }

    EXPECT_EQ (corrector.targetNote.load(), 69);

    // From 0.5 s on: the detector has found the note and the glide has settled.
    const auto [f, worst] = measurePitch (out, (size_t) (0.5 * rate), 440.0);
    RecordProperty ("centsFrom440", std::to_string (centsBetween (f, 440.0)));
    RecordProperty ("worstFrameCents", std::to_string (worst));
    EXPECT_NEAR (centsBetween (f, 440.0), 0.0, 1.0) << "measured " << f << " Hz";
    EXPECT_LT (worst, 3.0);

    // Before correction the same measure hears the voice's own 452 Hz.
    const auto [input, unused] = measurePitch (voice, (size_t) (0.5 * rate), 452.0);
    EXPECT_NEAR (centsBetween (input, 452.0), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P (CycleAdjust, CorrectionChain,
                          ::testing::Values (ChainCase { "HighQuality", detectorsettings::Mode::highQuality, 48, 64 },
                                             ChainCase { "LowLatency", detectorsettings::Mode::lowLatency, 32, 16 },
                                             ChainCase { "Realtime", detectorsettings::Mode::realtime, 16, 5 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Identical voice channels let the shifter run channel 0 alone. Each channel must still
// come out exactly as a shifter that sees it next to a different signal (which always
// runs both channels), through spans of identical and of different input and through
// interpolation changes.
struct MirrorCase
{
    const char* name;
    int blockSize;
    bool switchInterpolation;
};

class ShifterMirroredChannels : public ::testing::TestWithParam<MirrorCase>
{
};

TEST_P (ShifterMirroredChannels, EachChannelMatchesTheTwoChannelPath)
{
    const auto c = GetParam();

    // A gliding voice, a moving ratio and a shift: the heads jump and cross-fade often.
    auto s = makeSignal (glide (180.0, 420.0, 0.2, 3.0), 4.0, 1.0);
    for (size_t i = 0; i < s.ratios.size(); ++i)
        s.ratios[i] = (float) (1.0 + 0.08 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.3 * (double) i / rate));

    // Right channel: the voice itself except in two spans, one shortly after the start
    // and one long after the channels have been identical again.
    std::vector<float> right = s.voice;
    for (auto [from, to] : { std::pair { 0.9, 1.2 }, std::pair { 2.6, 2.75 } })
        for (size_t i = (size_t) (from * rate); i < (size_t) (to * rate); ++i)
            right[i] = 0.6f * s.voice[i] - 0.05f * std::sin ((float) i * 0.01f);

    auto render = [&] (const std::vector<float>& left, const std::vector<float>& other, bool second)
    {
        ShifterRig rig (c.blockSize);
        rig.set ("paramInterpolation", (float) lagrange);
        rig.set ("paramPitchShift", 3.0f);
        rig.set ("paramCrossfade", 48.0f);

        juce::AudioBuffer<float> buffer (4, c.blockSize);
        juce::MidiBuffer midi;
        std::vector<float> out;
        const size_t switchAt = (size_t) (1.8 * rate), switchBack = (size_t) (2.0 * rate);

        for (size_t pos = 0; pos < left.size(); pos += (size_t) c.blockSize)
        {
            if (c.switchInterpolation && pos <= switchAt && switchAt < pos + (size_t) c.blockSize)
                rig.set ("paramInterpolation", (float) linear);
            if (c.switchInterpolation && pos <= switchBack && switchBack < pos + (size_t) c.blockSize)
                rig.set ("paramInterpolation", (float) lagrange);

            const int n = (int) std::min ((size_t) c.blockSize, left.size() - pos);
            buffer.setSize (4, n, false, false, true);
            buffer.copyFrom (0, 0, left.data() + pos, n);
            buffer.copyFrom (1, 0, other.data() + pos, n);
            buffer.copyFrom (2, 0, s.periods.data() + pos, n);
            buffer.copyFrom (3, 0, s.ratios.data() + pos, n);
            rig.shifter.processBlock (buffer, midi);
            const float* o = buffer.getReadPointer (second ? 1 : 0);
            out.insert (out.end(), o, o + n);
        }
        return out;
    };

    // References: each channel next to a signal it never equals.
    std::vector<float> decoy (s.voice.size());
    for (size_t i = 0; i < decoy.size(); ++i)
        decoy[i] = 0.3f + 0.1f * std::sin ((float) i * 0.003f);

    const auto leftReference = render (s.voice, decoy, false);
    const auto rightReference = render (right, decoy, false);
    const auto leftOut = render (s.voice, right, false);
    const auto rightOut = render (s.voice, right, true);

    ASSERT_EQ (leftOut.size(), leftReference.size());
    size_t leftMismatches = 0, rightMismatches = 0;
    for (size_t i = 0; i < leftOut.size(); ++i)
    {
        leftMismatches += leftOut[i] != leftReference[i] ? 1 : 0;
        rightMismatches += rightOut[i] != rightReference[i] ? 1 : 0;
    }
    EXPECT_EQ (leftMismatches, 0u);
    EXPECT_EQ (rightMismatches, 0u);

    // The case is not trivial: the output moves away from the plain delayed input.
    EXPECT_GT (maxDelayError (s.voice, leftOut, 64), 0.05);
}

INSTANTIATE_TEST_SUITE_P (CycleAdjust, ShifterMirroredChannels,
                          ::testing::Values (MirrorCase { "Block256", 256, false }, MirrorCase { "Block100", 100, false },
                                             MirrorCase { "Block256InterpolationChange", 256, true },
                                             MirrorCase { "Block1000InterpolationChange", 1000, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The shifter reads its own Lagrange line, skips channel 1 when it mirrors channel 0 and
// sets each head's delay once per sample for both channels. A plain sample-by-sample
// rendering of the same heads through the framework's Lagrange line must give the same
// output: long, short and odd blocks, distinct and identical channels, and the
// negative fading delays of a short latency at a high ratio.
struct BlockReadCase
{
    const char* name;
    int blockSize;
    int latency;
    int crossfade;
    double ratio;
    bool identicalChannels;
};

class ShifterBlockReads : public ::testing::TestWithParam<BlockReadCase>
{
};

TEST_P (ShifterBlockReads, MatchSampleBySampleFrameworkReads)
{
    const auto c = GetParam();
    const double seconds = 1.5;
    auto s = makeSignal (glide (170.0, 380.0, 0.1, 1.2), seconds, c.ratio);
    for (size_t i = 0; i < s.ratios.size(); ++i) // a moving ratio, and unvoiced stretches
    {
        s.ratios[i] = (float) (c.ratio * (1.0 + 0.05 * std::sin ((double) i * 0.0004)));
        if ((i / 9000) % 5 == 4)
            s.periods[i] = -1.0f;
    }
    std::vector<float> right = s.voice;
    if (! c.identicalChannels)
        right = makeVowel (glide (260.0, 200.0, 0.0, 1.5), seconds, rate, Vowel::femaleE());

    // The reference: the heads' rules one sample at a time through the framework line.
    juce::dsp::DelayLine<double, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> line (CycleAdjustPitchShifter::maximumDelay);
    line.prepare ({ rate, 512, 2 });
    std::vector<float> expected[2];
    {
        double current = 0.0, previous = 0.0, fade = 1.0;
        const double increment = 1.0 / c.crossfade;
        for (size_t i = 0; i < s.voice.size(); ++i)
        {
            const float in[2] = { s.voice[i], right[i] };
            double a[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                line.pushSample (ch, in[ch]);
                a[ch] = line.popSample (ch, c.latency + current, fade >= 1.0);
            }
            for (int ch = 0; ch < 2; ++ch)
            {
                const double b = fade < 1.0 ? line.popSample (ch, c.latency + previous, true) : 0.0;
                expected[ch].push_back ((float) (fade < 1.0 ? b * (1.0 - fade) + a[ch] * fade : a[ch]));
            }

            const double p = s.periods[i];
            if (p <= 0.0)
            {
                fade = fade < 1.0 ? fade + increment : fade;
                continue;
            }
            const double step = 1.0 - s.ratios[i];
            current += step;
            previous += step;
            if (fade < 1.0)
            {
                fade += increment;
                continue;
            }
            if (current < 0.0 || current > p)
            {
                previous = current;
                current = current < 0.0 ? current + std::ceil (-current / p) * p : current - std::floor (current / p) * p;
                fade = 0.0;
            }
        }
    }

    ShifterRig rig (c.blockSize);
    rig.set ("paramInterpolation", (float) lagrange);
    rig.set ("paramLatency", (float) c.latency);
    rig.set ("paramCrossfade", (float) c.crossfade);

    juce::AudioBuffer<float> buffer (4, c.blockSize);
    juce::MidiBuffer midi;
    double worst = 0.0;
    for (size_t pos = 0; pos < s.voice.size(); pos += (size_t) c.blockSize)
    {
        const int n = (int) std::min ((size_t) c.blockSize, s.voice.size() - pos);
        buffer.setSize (4, n, false, false, true);
        buffer.copyFrom (0, 0, s.voice.data() + pos, n);
        buffer.copyFrom (1, 0, right.data() + pos, n);
        buffer.copyFrom (2, 0, s.periods.data() + pos, n);
        buffer.copyFrom (3, 0, s.ratios.data() + pos, n);
        rig.shifter.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                worst = std::max (worst, (double) std::abs (buffer.getSample (ch, i) - expected[ch][pos + (size_t) i]));
    }
    EXPECT_LT (worst, 1e-6);

    // The case is not trivial: the output moves away from the plain delayed input.
    std::vector<float> left (expected[0]);
    EXPECT_GT (maxDelayError (s.voice, left, c.latency), 0.05);
}

INSTANTIATE_TEST_SUITE_P (CycleAdjust, ShifterBlockReads,
                          ::testing::Values (BlockReadCase { "HighQuality256", 256, 64, 48, 1.06, false },
                                             BlockReadCase { "HighQuality4096", 4096, 64, 48, 0.94, false },
                                             BlockReadCase { "OddBlocksIdentical", 37, 64, 48, 1.06, true },
                                             BlockReadCase { "RealtimeNegativeFades", 1000, 5, 16, 1.9, false },
                                             BlockReadCase { "RealtimeNegativeFadesIdentical", 256, 5, 64, 1.9, true },
                                             // Fades long enough for the current head to drift
                                             // ahead of the newest sample too.
                                             BlockReadCase { "NegativeCurrentHead", 7, 5, 64, 3.0, false }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

//==============================================================================
// The shifter reads each run of samples in one pass (four samples at a time where the
// processor has AVX2). On a small ring, where the taps wrap around often, with delays
// below 1, at whole numbers, beyond the maximum and random, and runs of every length
// from 1 (so every remainder after the groups of four), both paths give exactly the
// line's own arithmetic for each sample, on both channels.
TEST (CycleAdjustPitchShifter, RunReadsGiveTheLinesOwnReadsBitForBit)
{
    constexpr int size = 64, mask = size - 1;
    constexpr double maximumDelay = 40.0;
    juce::Random random (4242);

    std::vector<double> rings[2];
    for (auto& ring : rings)
        for (int k = 0; k < size; ++k)
            ring.push_back ((random.nextDouble() * 2.0 - 1.0) * std::pow (10.0, random.nextInt (7) - 3));
    const double* data[2] = { rings[0].data(), rings[1].data() };

    const double fixed[] = { 0.0, 1.0e-9, 0.3, 0.999999, 1.0, 1.0000001, 1.5, 2.0, 3.0, 7.25, 39.5, 40.0, 41.0, 1.0e6 };
    std::vector<double> delays (fixed, fixed + std::size (fixed));
    while (delays.size() < 200)
        delays.push_back (random.nextDouble() * 45.0);

    int mismatches = 0;
    for (int length = 1; length <= 13; ++length)
    {
        for (size_t first = 0; first + (size_t) length <= delays.size(); first += 5)
        {
            const int positions[2] = { (int) (first * 7) & mask, (int) (first * 7 + 29) & mask };
            std::vector<double> fast[2], portable[2];
            for (int c = 0; c < 2; ++c)
            {
                fast[c].assign ((size_t) length, 0.0);
                portable[c].assign ((size_t) length, 0.0);
            }
            double* fastOut[2] = { fast[0].data(), fast[1].data() };
            double* portableOut[2] = { portable[0].data(), portable[1].data() };

            readLagrangeRun (data, positions, 2, mask, maximumDelay, delays.data() + first, length, fastOut);
            readLagrangeRunPortable (data, positions, 2, mask, maximumDelay, delays.data() + first, length,
                                     portableOut);

            for (int i = 0; i < length; ++i)
            {
                LagrangeDelayLine::Taps taps;
                taps.requestedDelay = -1.0;
                taps.set (delays[first + (size_t) i], maximumDelay);

                for (int c = 0; c < 2; ++c)
                {
                    const double* d = data[c];
                    const int k = positions[c] + i - taps.delayInt;
                    const double expected = taps.interpolate (d[k & mask], d[(k - 1) & mask], d[(k - 2) & mask],
                                                              d[(k - 3) & mask]);
                    mismatches += fast[c][(size_t) i] != expected ? 1 : 0;
                    mismatches += portable[c][(size_t) i] != expected ? 1 : 0;
                }
            }
        }
    }

    EXPECT_EQ (mismatches, 0);
}
