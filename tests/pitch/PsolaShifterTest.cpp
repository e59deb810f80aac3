#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "pitch/PsolaCore.h"
#include "pitch/PsolaShifter.h"
#include "processing/ParameterHelpers.h"

#include <gtest/gtest.h>
#include <cstring>
#include <random>

using namespace testsignals;

namespace
{
enum class Setting
{
    highQuality, // "Accurate", latency 1064
    lowLatency,  // "Accurate", latency 64
    realtime     // "Low latency", latency 64
};

const char* name (Setting s)
{
    return s == Setting::highQuality ? "HighQuality" : s == Setting::lowLatency ? "LowLatency" : "Realtime";
}

void set (qolt::Processor& node, const char* id, float value)
{
    auto* p = node.getParameterById (id);
    ASSERT_NE (p, nullptr) << id;
    qolt::setRangedParameterValue (p, value);
}

/** The values the quality modes give the shifter. */
void applySetting (PsolaShifter& s, Setting setting)
{
    set (s, "paramLatencyMode", setting == Setting::realtime ? 0.0f : 1.0f);
    set (s, "paramLatency", setting == Setting::highQuality ? 1064.0f : 64.0f);
    set (s, "paramShiftFilterMode", 3.0f);
    set (s, "paramShiftFilterCutoffRatio", 0.5f);
    set (s, "paramShiftFilterSlope", 48.0f);
    set (s, "paramFallbackMode", 0.0f);
    set (s, "paramFallbackFrequency", 440.0f);
    set (s, "paramFallbackWindow", 100.0f);
    set (s, "paramResetPhase", 0.0f);
}

/** Runs mono audio (on both channels) with its period track through the shifter in
    blocks whose sizes come from `nextBlock`; returns the left output (and checks that
    the right one is the same). */
std::vector<float> run (PsolaShifter& s, const std::vector<float>& in, const std::vector<float>& periods,
                        const std::function<int()>& nextBlock, int maxBlock)
{
    juce::AudioBuffer<float> buffer (4, maxBlock);
    juce::MidiBuffer midi;
    std::vector<float> out (in.size());

    for (size_t pos = 0; pos < in.size();)
    {
        const int n = (int) std::min ((size_t) std::min (nextBlock(), maxBlock), in.size() - pos);
        buffer.setSize (4, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (in.begin() + (long) pos, in.begin() + (long) pos + n, buffer.getWritePointer (ch));
        std::copy (periods.begin() + (long) pos, periods.begin() + (long) pos + n, buffer.getWritePointer (2));
        buffer.clear (3, 0, n);

        s.processBlock (buffer, midi);

        for (int i = 0; i < n; ++i)
            EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) pos);
        pos += (size_t) n;
    }
    return out;
}

std::vector<float> runFixed (PsolaShifter& s, const std::vector<float>& in, const std::vector<float>& periods, int block)
{
    return run (s, in, periods, [block] { return block; }, block);
}

struct Shifted
{
    std::vector<float> input, output;
    double sampleRate;
};

/** A steady vowel shifted by pitch and formant semitones. */
Shifted shiftVowel (double f0, double pitch, double formant, const Vowel& vowel, Setting setting = Setting::highQuality,
                    double sampleRate = 48000.0, double seconds = 1.5, int block = 512)
{
    PsolaShifter s;
    applySetting (s, setting);
    set (s, "paramPitchShift", (float) pitch);
    set (s, "paramFormantShift", (float) formant);
    s.prepareToPlay (sampleRate, block);

    Shifted r { makeVowel (steady (f0), seconds, sampleRate, vowel), {}, sampleRate };
    r.output = runFixed (s, r.input, periodTrack (steady (f0), seconds, sampleRate), block);
    return r;
}

/** Envelope of a steady stretch: LPC of the 8192 samples from `start` seconds. */
LpcEnvelope envelopeOf (const std::vector<float>& x, double sampleRate, double start = 0.6)
{
    return lpcEnvelope (x.data() + (size_t) (start * sampleRate), 8192, 40, sampleRate);
}

/** RMS of the frame's content between lo and hi Hz (Hann-windowed DFT). */
double bandRms (const float* x, size_t n, double rate, double lo, double hi)
{
    double energy = 0.0;
    const double binWidth = rate / (double) n;
    for (int k = (int) std::ceil (lo / binWidth); k <= (int) (hi / binWidth); ++k)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) n);
            const double phase = 2.0 * pi * (double) k * (double) i / (double) n;
            re += w * x[i] * std::cos (phase);
            im -= w * x[i] * std::sin (phase);
        }
        energy += re * re + im * im;
    }
    return std::sqrt (energy) / (double) n;
}

double maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    double m = 0.0;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
        m = std::max (m, (double) std::abs (a[i] - b[i]));
    return m;
}
} // namespace

//==============================================================================
TEST (PsolaShifterTest, PitchShiftHitsTheTargetWithinOneCent)
{
    const double f0 = 150.0;
    for (double semitones : { -12.0, -5.0, 5.0, 7.0, 12.0 })
    {
        const auto r = shiftVowel (f0, semitones, 0.0, Vowel::maleA());
        const double target = f0 * std::pow (2.0, semitones / 12.0);
        const size_t from = (size_t) (0.4 * r.sampleRate), length = (size_t) (1.0 * r.sampleRate);
        const double measured = preciseF0 (r.output.data() + from, length, r.sampleRate, target);
        EXPECT_NEAR (centsBetween (measured, target), 0.0, 1.0) << semitones << " semitones: " << measured << " Hz";
        EXPECT_GT (toDb (rms (r.output.data() + from, length)), toDb (rms (r.input)) - 12.0) << semitones;
    }
}

TEST (PsolaShifterTest, PitchShiftKeepsTheFormantEnvelope)
{
    // The envelope of the output, measured the same way as that of the input, stays
    // within a few dB of it over the formant region.
    const auto freqs = logFrequencies (300.0, 3500.0, 120);
    for (const auto& vowel : { Vowel::maleA(), Vowel::maleI() })
    {
        const auto reference = shiftVowel (120.0, 0.0, 0.0, vowel);
        const auto inEnv = envelopeOf (reference.input, reference.sampleRate);
        const double trueDistance = envelopeDistanceDb ([&] (double f) { return inEnv.db (f); },
                                                        [&] (double f) { return toDb (vowel.envelope (f)); }, freqs);
        ASSERT_LT (trueDistance, 3.0) << "the envelope measurement itself is off";

        for (double semitones : { -12.0, -7.0, 4.0, 7.0, 12.0 })
        {
            const auto r = shiftVowel (120.0, semitones, 0.0, vowel);
            const auto outEnv = envelopeOf (r.output, r.sampleRate);
            const double d = envelopeDistanceDb ([&] (double f) { return inEnv.db (f); },
                                                 [&] (double f) { return outEnv.db (f); }, freqs);
            EXPECT_LT (d, 3.0) << semitones << " semitones";
        }
    }
}

TEST (PsolaShifterTest, ShiftedPitchFollowsAGlide)
{
    // A glide from 150 to 250 Hz shifted up a fifth: frame by frame, the output pitch
    // is the input pitch (at the time the latency points back to) times 2^(7/12).
    const double rate = 48000.0;
    const auto contour = glide (150.0, 250.0, 0.2, 1.0);
    const auto r = [&]
    {
        PsolaShifter s;
        applySetting (s, Setting::highQuality);
        set (s, "paramPitchShift", 7.0f);
        s.prepareToPlay (rate, 256);
        return runFixed (s, makeVowel (contour, 1.5, rate), periodTrack (contour, 1.5, rate), 256);
    }();

    const int frame = 2048, hop = 1024;
    const auto track = f0Track (r, rate, frame, hop, 100.0, 600.0);
    std::vector<double> errors;
    for (size_t k = 0; k < track.size(); ++k)
    {
        const double centre = (double) (k * hop + frame / 2 - 1069) / rate;
        if (centre < 0.1 || track[k] <= 0.0)
            continue;
        errors.push_back (std::abs (centsBetween (track[k], contour (centre) * std::pow (2.0, 7.0 / 12.0))));
    }
    ASSERT_GT (errors.size(), 50u);
    EXPECT_LT (median (errors), 5.0);
    EXPECT_LT (*std::max_element (errors.begin(), errors.end()), 10.0);
}

TEST (PsolaShifterTest, FormantShiftMovesTheEnvelopePeaks)
{
    for (double semitones : { -5.0, 5.0 })
    {
        const auto r = shiftVowel (110.0, 0.0, semitones, Vowel::maleU());
        const auto inEnv = envelopeOf (r.input, r.sampleRate);
        const auto outEnv = envelopeOf (r.output, r.sampleRate);
        const double scale = envelopeScale ([&] (double f) { return inEnv.db (f); },
                                            [&] (double f) { return outEnv.db (f); }, 400.0, 3000.0);
        const double expected = std::pow (2.0, semitones / 12.0);
        EXPECT_NEAR (scale / expected, 1.0, 0.05) << semitones << " semitones: envelope moved by " << scale;

        // The pitch stays where it was.
        const size_t from = (size_t) (0.4 * r.sampleRate);
        const double measured = preciseF0 (r.output.data() + from, (size_t) r.sampleRate, r.sampleRate, 110.0);
        EXPECT_NEAR (centsBetween (measured, 110.0), 0.0, 1.0) << semitones;
    }
}

TEST (PsolaShifterTest, NoShiftGivesTheInputDelayedByTheLatency)
{
    struct Case
    {
        Setting setting;
        int latency;
    };
    for (auto c : { Case { Setting::highQuality, 1069 }, Case { Setting::lowLatency, 69 }, Case { Setting::realtime, 5 } })
    {
        PsolaShifter s;
        applySetting (s, c.setting);
        EXPECT_EQ (s.getLatencySamples(), c.latency) << name (c.setting);

        const double rate = 44100.0;
        s.prepareToPlay (rate, 256);
        const auto in = makeVowel (withVibrato (180.0, 50.0, 5.0), 0.5, rate, Vowel::femaleA());
        const auto out = runFixed (s, in, periodTrack (withVibrato (180.0, 50.0, 5.0), 0.5, rate), 256);

        double worst = 0.0;
        for (size_t i = (size_t) c.latency; i < in.size(); ++i)
            worst = std::max (worst, (double) std::abs (out[i] - in[i - (size_t) c.latency]));
        EXPECT_LT (worst, 1e-7) << name (c.setting);
        EXPECT_EQ (delayByCrossCorrelation (in, out, 2000), c.latency) << name (c.setting);
    }
}

TEST (PsolaShifterTest, ReturnToNoShiftFadesToTheDelayedInput)
{
    // A shift switched off mid-stream cross-fades to the dry path within 10 ms and
    // then nulls against the delayed input.
    const double rate = 48000.0;
    PsolaShifter s;
    applySetting (s, Setting::highQuality);
    set (s, "paramPitchShift", 3.0f);
    s.prepareToPlay (rate, 480);

    const auto in = makeVowel (steady (200.0), 1.0, rate);
    const auto periods = periodTrack (steady (200.0), 1.0, rate);
    std::vector<float> out;
    const std::vector<float> firstIn (in.begin(), in.begin() + 24000), firstP (periods.begin(), periods.begin() + 24000);
    const std::vector<float> secondIn (in.begin() + 24000, in.end()), secondP (periods.begin() + 24000, periods.end());
    out = runFixed (s, firstIn, firstP, 480);
    set (s, "paramPitchShift", 0.0f);
    const auto tail = runFixed (s, secondIn, secondP, 480);

    double worst = 0.0;
    for (size_t i = 480; i < tail.size(); ++i)
        worst = std::max (worst, (double) std::abs (tail[i] - in[24000 + i - 1069]));
    EXPECT_LT (worst, 1e-7);
    EXPECT_LT (maxStep (tail.data(), 480), 0.1) << "the fade clicks";
}

TEST (PsolaShifterTest, OutputDoesNotDependOnTheBlockSize)
{
    // The low-latency settings at 44.1 kHz with a 100 Hz voice: grains need marks that
    // lie further back than one small block.
    const double rate = 44100.0;
    const auto contour = withVibrato (100.0, 60.0, 5.5);
    const auto in = makeVowel (contour, 1.2, rate, Vowel::maleA());
    const auto periods = periodTrack (contour, 1.2, rate);

    for (auto setting : { Setting::highQuality, Setting::lowLatency, Setting::realtime })
    {
        for (auto shift : { std::pair { 5.0f, 0.0f }, std::pair { -7.0f, 3.0f } })
        {
            auto render = [&] (const std::function<int()>& blocks, int maxBlock)
            {
                PsolaShifter s;
                applySetting (s, setting);
                set (s, "paramPitchShift", shift.first);
                set (s, "paramFormantShift", shift.second);
                s.prepareToPlay (rate, maxBlock);
                return run (s, in, periods, blocks, maxBlock);
            };

            std::mt19937 rng (7);
            std::uniform_int_distribution<int> sizes (1, 700);
            const auto big = render ([] { return 1024; }, 1024);
            const auto small = render ([] { return 64; }, 64);
            const auto random = render ([&] { return sizes (rng); }, 700);

            const auto label = juce::String (name (setting)) + " pitch " + juce::String (shift.first) + " formant " + juce::String (shift.second);
            EXPECT_LT (maxAbsDifference (big, small), 1e-4) << label;
            EXPECT_LT (maxAbsDifference (big, random), 1e-4) << label;

            // Not silent and no dip: the level follows the input.
            const size_t from = (size_t) (0.3 * rate);
            const double level = toDb (rms (small.data() + from, small.size() - from)) - toDb (rms (in));
            EXPECT_GT (level, -6.0) << label;
            EXPECT_LT (level, 8.0) << label;
        }
    }
}

TEST (PsolaShifterTest, UnvoicedStretchKeepsTheRecentMedianPitch)
{
    // 200 Hz, then 250 Hz for longer than the 100 ms window, then the track goes
    // unvoiced while the voice goes on at 250 Hz: grains continue at the median of the
    // last 100 ms (250 Hz), so the shifted output keeps 250 Hz times the ratio.
    const double rate = 48000.0;
    const auto voice = sequence ({ { 200.0, 0.4 }, { 250.0, 1.2 } });
    const auto in = makeVowel (voice, 1.6, rate, Vowel::maleA());
    auto periods = periodTrack (voice, 1.6, rate);
    std::fill (periods.begin() + (long) (0.7 * rate), periods.end(), -1.0f);

    PsolaShifter s;
    applySetting (s, Setting::highQuality);
    set (s, "paramPitchShift", 5.0f);
    s.prepareToPlay (rate, 256);
    const auto out = runFixed (s, in, periods, 256);

    const double target = 250.0 * std::pow (2.0, 5.0 / 12.0);
    const double measured = preciseF0 (out.data() + (size_t) (0.9 * rate), (size_t) (0.6 * rate), rate, target);
    EXPECT_NEAR (centsBetween (measured, target), 0.0, 2.0) << measured;
}

TEST (PsolaShifterTest, WithoutAnyVoicedHistoryGrainsUseTheFallbackFrequency)
{
    // Track unvoiced throughout: grains run at the 440 Hz fallback frequency, so a
    // 440 Hz voice shifted by an octave comes out at 880 Hz.
    const double rate = 48000.0;
    const auto in = makeVowel (steady (440.0), 1.0, rate, Vowel::femaleE());
    const std::vector<float> periods (in.size(), -1.0f);

    PsolaShifter s;
    applySetting (s, Setting::highQuality);
    set (s, "paramPitchShift", 12.0f);
    s.prepareToPlay (rate, 512);
    const auto out = runFixed (s, in, periods, 512);

    const double measured = preciseF0 (out.data() + (size_t) (0.3 * rate), (size_t) (0.6 * rate), rate, 880.0);
    EXPECT_NEAR (centsBetween (measured, 880.0), 0.0, 2.0) << measured;
}

TEST (PsolaShifterTest, ShiftFiltersGuardTheResamplingDirection)
{
    struct Case
    {
        float formant;
        int mode; // Off, Down only, Up only, Both
        bool preActive, postActive;
        float cutoff; // of the active filter
    };
    const Case cases[] = {
        { 12.0f, 3, true, false, 12000.0f },
        { -12.0f, 3, false, true, 12000.0f },
        { 12.0f, 1, false, false, 0.0f },
        { -12.0f, 2, false, false, 0.0f },
        { 5.0f, 0, false, false, 0.0f },
        { 0.0f, 3, false, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        PsolaShifter s;
        applySetting (s, Setting::highQuality);
        s.prepareToPlay (48000.0, 512);
        set (s, "paramShiftFilterMode", (float) c.mode);
        set (s, "paramFormantShift", c.formant);

        EXPECT_EQ (! s.getPreFilter().getBypassParameter()->get(), c.preActive) << c.formant << " mode " << c.mode;
        EXPECT_EQ (! s.getPostFilter().getBypassParameter()->get(), c.postActive) << c.formant << " mode " << c.mode;
        if (c.preActive || c.postActive)
        {
            const auto& active = c.preActive ? s.getPreFilter() : s.getPostFilter();
            EXPECT_NEAR (active.getCutoffParameter()->get(), c.cutoff, 1.0f);
            EXPECT_EQ (active.getSlopeParameter()->get(), 48.0f);
        }
    }
}

TEST (PsolaShifterTest, FormantUpFilterKeepsAliasesOut)
{
    // Formants up by an octave read grains at twice the speed: a strong 20 kHz region
    // of the input would fold back to about 8 kHz at 48 kHz. The pre-filter (cut off
    // at 12 kHz) keeps it out.
    const double rate = 48000.0;
    const auto in = makeVowel (steady (150.0), 1.0, rate, Vowel { { 20000 }, { 300 } });
    const auto periods = periodTrack (steady (150.0), 1.0, rate);

    auto bandLevel = [&] (int filterMode)
    {
        PsolaShifter s;
        applySetting (s, Setting::highQuality);
        set (s, "paramShiftFilterMode", (float) filterMode);
        set (s, "paramFormantShift", 12.0f);
        s.prepareToPlay (rate, 512);
        const auto out = runFixed (s, in, periods, 512);
        return toDb (bandRms (out.data() + (size_t) (0.5 * rate), 4096, rate, 7000.0, 9000.0));
    };

    const double filtered = bandLevel (3), unfiltered = bandLevel (0);
    EXPECT_LT (filtered, unfiltered - 15.0) << filtered << " dB vs " << unfiltered << " dB";
}

TEST (PsolaShifterTest, BadPeriodTrackValuesNeverBreakTheOutput)
{
    const double rate = 48000.0;
    PsolaShifter s;
    applySetting (s, Setting::realtime);
    set (s, "paramPitchShift", 24.0f);
    set (s, "paramFormantShift", -24.0f);
    s.prepareToPlay (rate, 256);

    const auto in = makeVowel (steady (300.0), 0.5, rate);
    std::vector<float> periods (in.size());
    const float odd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.001f, 1e9f, 0.0f, -5.0f, 160.0f };
    for (size_t i = 0; i < periods.size(); ++i)
        periods[i] = odd[(i / 997) % 7];

    const auto out = runFixed (s, in, periods, 256);
    for (auto v : out)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_LT (toDb (rms (out)), 20.0);
}

TEST (PsolaShifterTest, NonFiniteAudioDoesNotStick)
{
    // A burst of NaN and infinite samples while the pre-filter is active: the output
    // stays finite, and once the burst has passed it is the same as without it.
    const double rate = 48000.0;
    const auto clean = makeVowel (steady (160.0), 1.0, rate);
    auto broken = clean;
    for (size_t i = 14400; i < 14400 + 480; ++i)
        broken[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    const auto periods = periodTrack (steady (160.0), 1.0, rate);

    auto render = [&] (const std::vector<float>& in)
    {
        PsolaShifter s;
        applySetting (s, Setting::highQuality);
        set (s, "paramPitchShift", 3.0f);
        set (s, "paramFormantShift", 12.0f);
        s.prepareToPlay (rate, 256);
        return runFixed (s, in, periods, 256);
    };

    const auto a = render (clean), b = render (broken);
    for (auto v : b)
        ASSERT_TRUE (std::isfinite (v));
    const size_t after = (size_t) (0.6 * rate);
    EXPECT_NEAR (toDb (rms (b.data() + after, b.size() - after)), toDb (rms (a.data() + after, a.size() - after)), 0.5);
}

TEST (PsolaShifterTest, ProcessingNeverAllocates)
{
    const double rate = 44100.0;
    PsolaShifter s;
    applySetting (s, Setting::highQuality);
    set (s, "paramPitchShift", 7.0f);
    set (s, "paramFormantShift", -3.0f);
    s.prepareToPlay (rate, 512);

    const auto contour = sequence ({ { 220.0, 0.3 }, { 0.0, 0.2 }, { 110.0, 0.5 } });
    const auto in = makeVowel (contour, 1.0, rate);
    const auto periods = periodTrack (contour, 1.0, rate);

    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;
    long long allocations = 0;
    for (size_t pos = 0; pos + 512 <= in.size(); pos += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in.data() + pos, 512);
        buffer.copyFrom (2, 0, periods.data() + pos, 512);
        testalloc::ScopedAllocationCounter counter;
        s.processBlock (buffer, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0);
}

// While neither pitch nor formant is shifted the grains are not rendered, only moved
// on. Through shifts that start, end and start again, on two different channels with
// unvoiced gaps, the output is what rendering them all along gives.
TEST (PsolaShifterTest, TransparentStretchesSkipTheGrainsWithoutChangingTheOutput)
{
    constexpr double sr = 48000.0;
    const auto contour = sequence ({ { 180.0, 0.3 }, { -1.0, 0.05 }, { 240.0, 0.4 }, { 150.0, 0.45 }, { -1.0, 0.1 }, { 210.0, 0.5 } });
    const auto left = makeVowel (contour, 1.8, sr);
    const auto right = makeVowel (contour, 1.8, sr, Vowel::femaleE());
    std::vector<float> periods (left.size());
    for (size_t i = 0; i < periods.size(); ++i)
    {
        const double f = contour ((double) i / sr);
        periods[i] = f > 0.0 ? (float) (sr / f) : -1.0f;
    }

    struct Step
    {
        double at, pitch, formant;
    };
    const Step steps[] = { { 0.0, 1.0, 1.0 }, { 0.35, std::pow (2.0, 4.0 / 12.0), 1.0 }, { 0.7, 1.0, 1.0 },
                           { 1.1, 1.0, std::pow (2.0, -3.0 / 12.0) }, { 1.4, std::pow (2.0, -7.0 / 12.0), 1.0 } };

    for (const bool accurate : { true, false })
    {
        PsolaCore fast, general;
        general.setRenderWhileTransparent (true);
        for (auto* core : { &fast, &general })
        {
            core->prepare (sr);
            core->setLatency (accurate, 1064);
            core->resetEngine (4800);
            core->resetFormantRatio (480, 1.0);
            core->resetDryGain (480, 1.0f);
        }

        constexpr int block = 256;
        double worst = 0.0;
        size_t stepIndex = 0;
        std::vector<float> a[2], b[2];
        for (auto* v : { &a[0], &a[1], &b[0], &b[1] })
            v->resize (block);

        for (size_t pos = 0; pos + block <= left.size(); pos += block)
        {
            while (stepIndex < std::size (steps) && steps[stepIndex].at * sr <= (double) pos)
            {
                const auto& st = steps[stepIndex++];
                for (auto* core : { &fast, &general })
                {
                    core->setPitchRatio (st.pitch);
                    core->setFormantRatioTarget (st.formant);
                    core->setDryTarget (st.pitch == 1.0 && st.formant == 1.0 ? 1.0f : 0.0f);
                }
            }

            for (auto* v : { &a[0], &b[0] })
                std::copy (left.begin() + (long) pos, left.begin() + (long) pos + block, v->begin());
            for (auto* v : { &a[1], &b[1] })
                std::copy (right.begin() + (long) pos, right.begin() + (long) pos + block, v->begin());

            fast.process (a[0].data(), a[1].data(), periods.data() + pos, block, false);
            fast.mixDry (a[0].data(), a[1].data(), block);
            general.process (b[0].data(), b[1].data(), periods.data() + pos, block, false);
            general.mixDry (b[0].data(), b[1].data(), block);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    worst = std::max (worst, (double) std::abs (a[ch][(size_t) i] - b[ch][(size_t) i]));
            ASSERT_EQ (fast.getNumActiveGrains(), general.getNumActiveGrains()) << pos;
        }

        EXPECT_LT (worst, 1e-7) << (accurate ? "accurate" : "low latency");
    }
}

// The marks are made a run of one period at a time. Against marks made one sample at a
// time, the grains and so the output are the same to the bit: through held periods,
// a period that moves every sample, unvoiced gaps of several kinds (negative, zero, NaN,
// infinite, no track at all), phase resets, both fallbacks, a history of one sample,
// shifts up and down, both latency modes and blocks of odd sizes.
TEST (PsolaShifterTest, RunWiseMarksMatchMarksMadeSampleBySample)
{
    constexpr double sr = 48000.0;
    constexpr int length = 24000;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    std::vector<float> held (length), gliding (length), gappy (length);
    for (int i = 0; i < length; ++i)
    {
        held[(size_t) i] = i < 9000 ? 240.0f : (i < 16000 ? 310.5f : 185.25f);
        gliding[(size_t) i] = (float) (sr / (150.0 + 120.0 * i / length));
        const int gap = (i / 1500) % 4;
        gappy[(size_t) i] = gap == 1 ? (i % 3 == 0 ? -1.0f : (i % 3 == 1 ? nan : 0.0f)) : (gap == 3 && i % 2 == 0 ? inf : 200.0f + (float) (i / 700));
    }

    // Short runs of random periods between random unvoiced gaps: the fallback median of
    // a short history then depends on how long each run was.
    std::vector<float> jittered (length);
    std::mt19937 random (7);
    for (int i = 0; i < length;)
    {
        const bool gap = random() % 4 == 0;
        const int run = 1 + (int) (random() % (gap ? 300 : 40));
        const float value = gap ? -1.0f : 100.0f + (float) (random() % 300);
        for (int k = i; k < std::min (length, i + run); ++k)
            jittered[(size_t) k] = value;
        i += run;
    }

    const auto voice = makeVowel (steady (200.0), (double) length / sr, sr);
    const auto other = makeVowel (steady (200.0), (double) length / sr, sr, Vowel::femaleE());

    struct Case
    {
        const char* name;
        const std::vector<float>* track; // null: no track
        double pitch, formant;
        bool accurate, resetPhase;
        int fallbackMode, historyCapacity, block;
    };
    const Case cases[] = {
        { "held, unshifted", &held, 1.0, 1.0, true, false, PsolaCore::lastPitch, 4800, 256 },
        { "held, up, block 1", &held, 1.5, 1.0, true, false, PsolaCore::lastPitch, 4800, 1 },
        { "gliding, down, block 7", &gliding, 0.6, 1.0, false, false, PsolaCore::lastPitch, 4800, 7 },
        { "gliding, formant, block 1000", &gliding, 1.0, 1.3, true, true, PsolaCore::lastPitch, 4800, 1000 },
        { "gaps, reset phase", &gappy, 1.25, 1.0, true, true, PsolaCore::lastPitch, 4800, 256 },
        { "gaps, fixed fallback, low latency", &gappy, 0.8, 0.9, false, true, PsolaCore::fixedFrequency, 4800, 7 },
        { "gaps, history of one sample", &gappy, 2.0, 1.0, true, false, PsolaCore::lastPitch, 1, 1000 },
        { "gaps, unshifted, block 4096", &gappy, 1.0, 1.0, false, true, PsolaCore::lastPitch, 4800, 4096 },
        { "jittered runs, short history", &jittered, 1.2, 1.0, true, false, PsolaCore::lastPitch, 400, 256 },
        { "jittered runs, block 1", &jittered, 0.7, 1.0, false, true, PsolaCore::lastPitch, 401, 1 },
        { "no track", nullptr, 1.5, 1.0, true, false, PsolaCore::fixedFrequency, 4800, 256 },
    };

    for (const auto& c : cases)
    {
        PsolaCore runWise, perSample;
        perSample.setPerSampleMarks (true);
        for (auto* core : { &runWise, &perSample })
        {
            core->prepare (sr);
            core->setLatency (c.accurate, 1064);
            core->setFallbackMode (c.fallbackMode);
            core->setFallbackFrequency (130.0 / sr);
            core->resetEngine (c.historyCapacity);
            core->resetFormantRatio (480, 1.0);
            core->setFormantRatioTarget (c.formant);
            core->setPitchRatio (c.pitch);
            // Unshifted, the grains are rendered anyway so that the output shows them.
            core->setRenderWhileTransparent (true);
            core->resetDryGain (480, c.pitch == 1.0 && c.formant == 1.0 ? 1.0f : 0.0f);
        }

        std::vector<float> a[2], b[2];
        for (int pos = 0; pos < length; pos += c.block)
        {
            const int n = std::min (c.block, length - pos);
            a[0].assign (voice.begin() + pos, voice.begin() + pos + n);
            a[1].assign (other.begin() + pos, other.begin() + pos + n);
            b[0] = a[0];
            b[1] = a[1];
            const float* track = c.track != nullptr ? c.track->data() + pos : nullptr;

            runWise.process (a[0].data(), a[1].data(), track, n, c.resetPhase);
            runWise.mixDry (a[0].data(), a[1].data(), n);
            perSample.process (b[0].data(), b[1].data(), track, n, c.resetPhase);
            perSample.mixDry (b[0].data(), b[1].data(), n);

            ASSERT_EQ (runWise.getNumAnalysisMarks(), perSample.getNumAnalysisMarks()) << c.name << " at " << pos;
            ASSERT_EQ (runWise.getNumActiveGrains(), perSample.getNumActiveGrains()) << c.name << " at " << pos;
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (0, std::memcmp (a[ch].data(), b[ch].data(), sizeof (float) * (size_t) n)) << c.name << " at " << pos;
        }
    }
}

// While transparent the grains' read positions move on without rendering, at a unit
// formant ratio by a whole stretch at once. Once a shift starts the grains still alive
// are rendered from where they got to: the output then is, to the bit, what rendering
// them all along gives. Both latency modes (read positions either side of zero), blocks
// of odd sizes, a formant ratio of exactly 1 and one just off it.
TEST (PsolaShifterTest, GrainsMovedOnWithoutRenderingEndWhereRenderingLeavesThem)
{
    constexpr double sr = 44100.0;
    const auto contour = sequence ({ { 173.0, 0.4 }, { -1.0, 0.03 }, { 231.0, 0.5 } });
    const auto voice = makeVowel (contour, 0.93, sr);
    std::vector<float> periods (voice.size());
    for (size_t i = 0; i < periods.size(); ++i)
    {
        const double f = contour ((double) i / sr);
        periods[i] = f > 0.0 ? (float) (sr / f * (1.0 + 0.01 * std::sin ((double) i * 0.001))) : -1.0f;
    }

    for (const bool accurate : { true, false })
        for (const int block : { 1, 7, 256, 1000 })
            for (const double formant : { 1.0, 1.0 + 1e-9 })
            {
                PsolaCore fast, general;
                general.setRenderWhileTransparent (true);
                for (auto* core : { &fast, &general })
                {
                    core->prepare (sr);
                    core->setLatency (accurate, 900);
                    core->resetEngine (4410);
                    core->resetFormantRatio (441, formant);
                    core->resetDryGain (441, 1.0f);
                }

                std::vector<float> a[2], b[2];
                bool shifting = false;
                for (size_t pos = 0; pos < voice.size(); pos += (size_t) block)
                {
                    const int n = (int) std::min ((size_t) block, voice.size() - pos);
                    if (! shifting && pos >= (size_t) (0.6 * sr))
                    {
                        shifting = true;
                        for (auto* core : { &fast, &general })
                        {
                            core->setPitchRatio (1.2);
                            core->setDryTarget (0.0f);
                        }
                    }

                    for (auto* v : { &a[0], &a[1], &b[0], &b[1] })
                        v->assign (voice.begin() + (long) pos, voice.begin() + (long) pos + n);

                    fast.process (a[0].data(), a[1].data(), periods.data() + pos, n, false);
                    fast.mixDry (a[0].data(), a[1].data(), n);
                    general.process (b[0].data(), b[1].data(), periods.data() + pos, n, false);
                    general.mixDry (b[0].data(), b[1].data(), n);

                    ASSERT_EQ (fast.getNumActiveGrains(), general.getNumActiveGrains()) << pos;
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (0, std::memcmp (a[ch].data(), b[ch].data(), sizeof (float) * (size_t) n))
                            << (accurate ? "accurate" : "low latency") << ", block " << block << ", formant " << formant << ", at " << pos;
                }
            }
}

//==============================================================================
// A sung note shifted after different lengths of silence: the output, from the note's
// first sample on, is the same. (With marks that ran on through the silence, where the
// grains fell on the voice's pulses depended on how long it was, and with that the
// sound of the whole note.) The period track starts 40 ms before the voice, as the
// lookahead of the high-quality mode delivers it.
namespace
{
struct StartOffsetCase
{
    const char* name;
    testsignals::Singer singer;
    char vowel;
    double f0, semitones;
};

/** Difference in dB between a and b, relative to b's level. */
double differenceDb (const std::vector<float>& a, const std::vector<float>& b)
{
    double diff = 0.0, level = 0.0;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
    {
        diff += ((double) a[i] - b[i]) * ((double) a[i] - b[i]);
        level += (double) b[i] * b[i];
    }
    return 10.0 * std::log10 (std::max (diff, 1e-30) / std::max (level, 1e-30));
}

std::ostream& operator<< (std::ostream& os, const StartOffsetCase& c) { return os << c.name; }

class PsolaStartOffset : public ::testing::TestWithParam<StartOffsetCase>
{
};
} // namespace

TEST_P (PsolaStartOffset, ANoteSoundsTheSameWhateverSilenceCameBeforeIt)
{
    const auto c = GetParam();
    const double rate = 48000.0, seconds = 1.2;
    const auto lookahead = (size_t) (0.04 * rate);
    SungVoice voice;
    voice.vowel = sungFormants (c.singer, c.vowel);
    const auto contour = withVibrato (c.f0, 40.0, 6.0);
    const auto note = makeSungVowel (contour, seconds, rate, voice);
    const auto periods = periodTrack (contour, seconds, rate);

    // The output from the note's first sample on, after `silence` samples of silence.
    auto render = [&] (size_t silence)
    {
        PsolaShifter s;
        applySetting (s, Setting::highQuality);
        set (s, "paramPitchShift", (float) c.semitones);
        s.prepareToPlay (rate, 256);

        std::vector<float> in (silence, 0.0f), track (silence, -1.0f);
        std::fill (track.end() - (long) std::min (silence, lookahead), track.end(), periods.front());
        in.insert (in.end(), note.begin(), note.end());
        track.insert (track.end(), periods.begin(), periods.end());
        const auto out = runFixed (s, in, track, 256);
        return std::vector<float> (out.begin() + (long) silence, out.end());
    };

    const auto first = render (lookahead);
    const double ratio = std::pow (2.0, c.semitones / 12.0);
    const size_t latency = 1069;
    const auto frame = (size_t) std::max (0.02 * rate, 2.2 * 1.5 * rate / (c.f0 * std::min (1.0, ratio)) + 4.0);

    for (size_t silence : { 0, 64, 128, 256, 1000, 2048, 2560, 4096, 5632, 8192 })
    {
        const auto out = silence == 0 ? first : render (lookahead + silence);
        EXPECT_LT (differenceDb (out, first), -60.0) << c.name << ", after " << silence << " more samples of silence";

        // And the note is shifted: frames from 100 ms on, within 10 cents.
        int good = 0, total = 0;
        for (size_t i = (size_t) (0.1 * rate); i + frame + latency <= out.size(); i += frame / 4, ++total)
        {
            const double fIn = estimateF0 (note.data() + i, frame, rate, c.f0 / 1.5, c.f0 * 1.5);
            const double fOut = estimateF0 (out.data() + i + latency, frame, rate, fIn * ratio / 1.5, fIn * ratio * 1.5);
            good += fIn > 0.0 && fOut > 0.0 && std::abs (centsBetween (fOut, fIn * ratio)) <= 10.0 ? 1 : 0;
        }
        EXPECT_GE ((double) good / total, 0.99) << c.name << ", after " << silence << " more samples of silence";
    }
}

INSTANTIATE_TEST_SUITE_P (PsolaShifterTest, PsolaStartOffset,
                          ::testing::Values (StartOffsetCase { "soprano a, +1", Singer::female, 'a', 587.3, 1.0 },
                                             StartOffsetCase { "soprano a, -3", Singer::female, 'a', 587.3, -3.0 },
                                             StartOffsetCase { "soprano e, +1", Singer::female, 'e', 698.5, 1.0 },
                                             StartOffsetCase { "bass a, +1", Singer::male, 'a', 146.8, 1.0 },
                                             StartOffsetCase { "bass a, -3", Singer::male, 'a', 146.8, -3.0 },
                                             StartOffsetCase { "bass o, -3", Singer::male, 'o', 196.0, -3.0 }));
