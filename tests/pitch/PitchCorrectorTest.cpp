#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "pitch/PitchCorrectionSignalCombiner.h"
#include "pitch/PitchCorrector.h"
#include "processing/ParameterHelpers.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using testsignals::centsBetween;

constexpr double rate = 48000.0;

float periodForNote (double n, double reference = 440.0)
{
    return (float) (rate / testsignals::midiToHz (n, reference));
}

/** A prepared corrector and a way to push a period track through it. */
struct CorrectorRig
{
    PitchCorrector corrector;

    explicit CorrectorRig (int blockSize = 512) { corrector.prepareToPlay (rate, blockSize); }

    void set (const char* id, float value)
    {
        auto* p = corrector.getParameterById (id);
        ASSERT_NE (p, nullptr) << id;
        qolt::setRangedParameterValue (p, value);
    }

    float get (const char* id) { return corrector.getParameterById (id)->convertFrom0to1 (corrector.getParameterById (id)->getValue()); }

    void setNotes (juce::uint32 mask)
    {
        for (int k = 0; k < 12; ++k)
            set (("paramNoteEnable_" + std::to_string (k)).c_str(), ((mask >> k) & 1) ? 1.0f : 0.0f);
    }

    /** Runs the track in blocks; returns channel 1 (the ratio). Checks channel 0 passes. */
    std::vector<float> run (const std::vector<float>& periods, int blockSize = 512)
    {
        std::vector<float> ratios;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (size_t start = 0; start < periods.size(); start += (size_t) blockSize)
        {
            const int n = (int) std::min ((size_t) blockSize, periods.size() - start);
            buffer.setSize (2, n, false, false, true);
            buffer.clear();
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, periods[start + (size_t) i]);
            corrector.processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                const float in = periods[start + (size_t) i];
                if (! std::isnan (in))
                    EXPECT_EQ (buffer.getSample (0, i), in);
                ratios.push_back (buffer.getSample (1, i));
            }
        }
        return ratios;
    }
};

std::vector<float> steadyTrack (float period, int voicedSamples, int unvoicedLeadIn = 0)
{
    std::vector<float> track ((size_t) unvoicedLeadIn, -1.0f);
    track.insert (track.end(), (size_t) voicedSamples, period);
    return track;
}

//==============================================================================
class PitchCorrectorGlide : public ::testing::TestWithParam<float>
{
};

// The ratio follows T + (1 - T) 2^(-t / S) from the first voiced sample, raised to the
// strength.
TEST_P (PitchCorrectorGlide, RatioGlidesByHalfLifeOfTheSpeedFromTheFirstVoicedSample)
{
    const float strength = GetParam();
    CorrectorRig rig;
    rig.set ("paramSpeed", 25.0f);
    rig.set ("paramStrength", strength);
    const double speedMs = rig.get ("paramSpeed");
    ASSERT_NEAR (speedMs, 25.0, 1e-3);

    const int leadIn = 300; // not block aligned
    const float period = (float) (rate / 452.0);
    const auto ratios = rig.run (steadyTrack (period, (int) (0.2 * rate), leadIn), 256);

    for (int i = 0; i < leadIn; ++i)
        ASSERT_EQ (ratios[(size_t) i], 1.0f);

    const double target = 440.0 / (rate / period);
    const double c = std::exp (-std::log (2.0) / (speedMs / 1000.0 * rate));

    for (int k = 0; k < (int) (0.2 * rate); ++k)
    {
        const double expected = std::pow (target + (1.0 - target) * std::pow (c, k + 1), (double) strength);
        ASSERT_NEAR (ratios[(size_t) (leadIn + k)], expected, 2e-7) << k << " samples in";
    }

    if (strength == 1.0f)
        EXPECT_NEAR (ratios[(size_t) (leadIn + 1199)], 0.98673, 1e-5); // one half-life: 25 ms
    EXPECT_EQ (rig.corrector.targetNote.load(), 69);
}

INSTANTIATE_TEST_SUITE_P (CorrectorGlide, PitchCorrectorGlide, ::testing::Values (1.0f, 0.63f, 0.2f));

TEST (PitchCorrector, SpeedZeroCorrectsFromTheFirstVoicedSample)
{
    CorrectorRig rig;
    rig.set ("paramSpeed", 0.0f);
    const float period = (float) (rate / 450.0);
    const auto ratios = rig.run (steadyTrack (period, 1000, 7));

    for (size_t i = 7; i < ratios.size(); ++i)
        ASSERT_NEAR (ratios[i], 440.0 * period / rate, 1e-7) << i;
}

class PitchCorrectorStrength : public ::testing::TestWithParam<float>
{
};

TEST_P (PitchCorrectorStrength, StrengthScalesTheCorrectionInCents)
{
    const float strength = GetParam();
    CorrectorRig rig;
    rig.set ("paramSpeed", 0.0f);
    rig.set ("paramStrength", strength);

    const double f0 = 452.0;
    const auto ratios = rig.run (steadyTrack ((float) (rate / f0), 2000));

    const double fullCorrection = centsBetween (440.0, f0); // -46.58 cents
    for (size_t i = 0; i < ratios.size(); i += 97)
    {
        const double corrected = f0 * ratios[i];
        // The share of the deviation that is left is 1 - strength.
        EXPECT_NEAR (centsBetween (corrected, 440.0), (1.0 - strength) * -fullCorrection, 0.01) << "strength " << strength;
    }
}

INSTANTIATE_TEST_SUITE_P (CorrectorStrengths, PitchCorrectorStrength, ::testing::Values (0.0f, 0.5f, 0.63f, 1.0f));

//==============================================================================
struct NoteCase
{
    const char* name;
    juce::uint32 mask;
    double n;
    int expected;
};

class PitchCorrectorNoteChoice : public ::testing::TestWithParam<NoteCase>
{
};

// Through processBlock: the note reached and the ratio that lands on it.
TEST_P (PitchCorrectorNoteChoice, VoiceIsCorrectedToTheNearestEnabledNote)
{
    const auto& c = GetParam();
    CorrectorRig rig;
    rig.set ("paramSpeed", 0.0f);
    rig.setNotes (c.mask);
    ASSERT_EQ (rig.corrector.getEnabledNotes(), c.mask);

    const float period = periodForNote (c.n);
    const auto ratios = rig.run (steadyTrack (period, 600));

    EXPECT_EQ (rig.corrector.targetNote.load(), c.expected);

    const double f = rate / period;
    const double corrected = f * ratios.back();
    EXPECT_NEAR (centsBetween (corrected, testsignals::midiToHz (c.expected)), 0.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (
    CorrectorNotes, PitchCorrectorNoteChoice,
    ::testing::Values (NoteCase { "ChromaticBelowHalf", 0xFFF, 69.3, 69 },
                       NoteCase { "ChromaticAboveHalf", 0xFFF, 69.7, 70 },
                       NoteCase { "CMajorFlatCSharpGoesToC", 0xAB5, 60.8, 60 },
                       NoteCase { "CMajorSharpCSharpGoesToD", 0xAB5, 61.2, 62 },
                       NoteCase { "DMinorDSharpGoesToE", 0x6B5, 63.2, 64 },
                       NoteCase { "PentatonicFGoesToE", 0x295, 65.4, 64 },
                       NoteCase { "OnlyCSearchesUpToElevenSemitones", 0x001, 66.2, 72 },
                       NoteCase { "NoNoteEnabledGivesNearestSemitone", 0x000, 61.3, 61 },
                       NoteCase { "NoNoteEnabledHighNote", 0x000, 80.6, 81 },
                       NoteCase { "NoteBelowZeroUsesItsPitchClass", 0x001, -10.8, -12 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Exact ties cannot be reached through a single-precision period, so the helper is
// asked directly.
TEST (PitchCorrector, NoteChoiceTiesGoToTheLowerNoteAfterRoundingHalfToEven)
{
    CorrectorRig rig;
    struct Case { juce::uint32 mask; double n; int expected; };
    const Case cases[] = {
        { 0xAB5, 61.0, 60 }, // C# in C major: C and D equally far
        { 0xAB5, 63.0, 62 }, // D# in C major: D and E equally far
        { 0x001, 66.0, 60 }, // F# with only C: both Cs six semitones away
        { 0xFFF, 69.5, 70 }, // halves round to even
        { 0xFFF, 68.5, 68 },
        { 0xAB5, 69.5, 69 }, // rounds to A#, then to the nearer A
        { 0x000, 60.5, 60 },
    };

    for (const auto& c : cases)
    {
        rig.setNotes (c.mask);
        EXPECT_EQ (rig.corrector.findNearestEnabledNote (c.n), c.expected) << std::hex << c.mask << std::dec << " n " << c.n;
    }
}

// The corrector skips the logarithm for a period well inside the band of the last note.
// Every period, also those a few steps from the half-semitone edges and those that jump
// between bands, must still get the note and the ratio of the direct formula.
TEST (PitchCorrector, EveryPeriodGetsTheNoteAndRatioOfTheDirectFormula)
{
    std::vector<float> track;
    for (int i = 0; i < 20000; ++i) // a slow sweep over four octaves and back
        track.push_back (periodForNote (40.0 + 48.0 * std::sin ((double) i / 20000.0 * juce::MathConstants<double>::pi)));

    struct Case { juce::uint32 mask; double reference; };
    for (const auto& c : { Case { 0xFFF, 440.0 }, Case { 0xAB5, 440.0 }, Case { 0x001, 440.0 }, Case { 0x000, 440.0 },
                           Case { 0xFFF, 431.7 }, Case { 0x6B5, 447.3 } })
    {
        // Periods on both sides of every half-semitone edge (for this reference), in a
        // rising run and alternating with a far note.
        std::vector<float> edges = track;
        for (double edge = 40.5; edge < 89.0; edge += 1.0)
        {
            const float p = (float) (rate / testsignals::midiToHz (edge, c.reference));
            float below = p, above = p;
            for (int k = 0; k < 4; ++k)
            {
                below = std::nextafter (below, 0.0f);
                above = std::nextafter (above, 1.0e9f);
            }
            for (float q = below; q <= above; q = std::nextafter (q, 1.0e9f))
            {
                edges.push_back (q);
                edges.push_back (periodForNote (60.2, c.reference));
                edges.push_back (q);
            }
        }

        CorrectorRig rig;
        rig.set ("paramSpeed", 0.0f);
        rig.set ("paramStrength", 1.0f);
        rig.setNotes (c.mask);
        rig.corrector.referencePitch = c.reference;
        const auto ratios = rig.run (edges, 256);

        int mismatches = 0;
        for (size_t i = 0; i < edges.size(); ++i)
        {
            const double f = rate / (double) edges[i];
            const int note = rig.corrector.findNearestEnabledNote (12.0 * std::log2 (f / c.reference) + 69.0);
            const auto expected = (float) (c.reference * std::exp2 ((note - 69) / 12.0) / f);
            mismatches += ratios[i] != expected ? 1 : 0;
        }
        EXPECT_EQ (mismatches, 0) << std::hex << c.mask << std::dec << " reference " << c.reference;
    }
}

TEST (PitchCorrector, ReferencePitchMovesTheNoteGrid)
{
    struct Case { double reference, f0; int note; };
    for (const auto& c : { Case { 440.0, 440.0, 69 }, Case { 442.0, 442.0, 69 }, Case { 442.0, 440.0, 69 }, Case { 415.3, 440.0, 70 } })
    {
        CorrectorRig rig;
        rig.set ("paramSpeed", 0.0f);
        rig.corrector.referencePitch = c.reference;
        const float period = (float) (rate / c.f0);
        const auto ratios = rig.run (steadyTrack (period, 300));
        EXPECT_EQ (rig.corrector.targetNote.load(), c.note);
        EXPECT_NEAR (centsBetween (rate / period * ratios.back(), testsignals::midiToHz (c.note, c.reference)), 0.0, 0.01)
            << c.reference << " " << c.f0;
    }
}

//==============================================================================
TEST (PitchCorrector, NonPositiveOrBrokenPeriodsAreUnvoiced)
{
    CorrectorRig rig;
    rig.set ("paramSpeed", 20.0f);
    const float period = (float) (rate / 450.0);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (float bad : { 0.0f, -1.0f, -0.0f, nan, inf, -inf })
    {
        std::vector<float> track (1000, period);
        track.insert (track.end(), 100, bad);
        track.insert (track.end(), 400, period);
        const auto ratios = rig.run (track, 128);

        for (size_t i = 1000; i < 1100; ++i)
            ASSERT_EQ (ratios[i], 1.0f) << "period " << bad;

        // The next note glides in from 1 again, just like the first.
        for (size_t i = 0; i < 400; ++i)
            ASSERT_EQ (ratios[1100 + i], ratios[i]) << "period " << bad << " sample " << i;

        rig.run (std::vector<float> (64, bad));
        EXPECT_EQ (rig.corrector.targetNote.load(), -1) << bad;
        rig.corrector.reset();
    }
}

// A writer thread moves the scale from only C to only G and back, one enable at a
// time (enabling the new note before disabling the old one), while the audio thread
// corrects a voice on E. Every sample must land on C or G: never on the nearest
// semitone, which is what a reader that sees "no note enabled" would produce.
TEST (PitchCorrector, NoteEnablesChangedFromAnotherThreadAreSeenWhole)
{
    CorrectorRig rig (64);
    rig.set ("paramSpeed", 0.0f);
    rig.setNotes (0x001);

    auto* enableC = rig.corrector.getParameterById ("paramNoteEnable_0");
    auto* enableG = rig.corrector.getParameterById ("paramNoteEnable_7");

    std::atomic<bool> stop { false };
    std::atomic<int> cycles { 0 };
    std::thread writer ([&]
    {
        while (! stop.load())
        {
            enableG->setValueNotifyingHost (1.0f);
            enableC->setValueNotifyingHost (0.0f);
            enableC->setValueNotifyingHost (1.0f);
            enableG->setValueNotifyingHost (0.0f);
            ++cycles;
        }
    });

    const float period = periodForNote (64.0);
    const double f = rate / period;
    const double toC = testsignals::midiToHz (60) / f, toG = testsignals::midiToHz (67) / f;
    int wrong = 0;

    for (int block = 0; block < 100000 && (block < 3000 || cycles.load() < 20000); ++block)
        for (float r : rig.run (std::vector<float> (64, period), 64))
            if (std::abs (r - toC) > 1e-6 && std::abs (r - toG) > 1e-6)
                ++wrong;

    stop = true;
    writer.join();
    EXPECT_EQ (wrong, 0);
    EXPECT_GT (cycles.load(), 0);
}

//==============================================================================
class PitchCorrectorHumanize : public ::testing::TestWithParam<float>
{
};

// Residual share of the correction left 60 ms into a note with Speed 20 ms:
// exactly 2^-3 without humanizing.
TEST_P (PitchCorrectorHumanize, HumanizeMovesTheSpeedDuringAHeldNote)
{
    const float amount = GetParam();
    CorrectorRig rig;
    rig.set ("paramSpeed", 20.0f);
    rig.set ("paramHumanizeRate", 20.0f);
    rig.set ("paramHumanizePositiveSpeedDelta", 250.0f);
    rig.set ("paramHumanizeNegativeSpeedDelta", 250.0f);
    rig.set ("paramHumanizeAmount", amount);

    const float period = (float) (rate / 452.0);
    const double target = 440.0 / (rate / period);
    const auto ratios = rig.run (steadyTrack (period, (int) (0.1 * rate)));
    const double residual = (ratios[(size_t) (0.06 * rate) - 1] - target) / (1.0 - target);

    if (amount == 0.0f)
        EXPECT_NEAR (residual, 0.125, 0.002);
    else if (amount < 0.0f)
        EXPECT_LT (residual, 0.03); // speed drifts toward an immediate correction
    else
        EXPECT_GT (residual, 0.2); // speed drifts toward 270 ms

    // A new note starts again from the base speed.
    rig.run (steadyTrack (-1.0f, 10));
    const auto again = rig.run (steadyTrack (period, (int) (0.1 * rate)));
    EXPECT_NEAR (again[2000], ratios[2000], 1e-6);
}

INSTANTIATE_TEST_SUITE_P (CorrectorHumanize, PitchCorrectorHumanize, ::testing::Values (-1.0f, 0.0f, 1.0f));

// At full strength a held note (the same period, or one that stays near its semitone)
// takes a shorter path than other samples. A strength below 1 takes the general path all
// the time; raised to that strength, the full-strength ratios must match it within float
// precision: periods held for a while and changing every sample, a vibrato across
// semitone edges, gaps, broken periods, a drifting humanized speed. Any block size gives
// exactly the same track.
TEST (PitchCorrector, HeldNotesAtFullStrengthFollowTheGeneralRule)
{
    juce::Random random (909);
    std::vector<float> track;
    while (track.size() < (size_t) (2.0 * rate))
    {
        const double t = (double) track.size() / rate;
        const int hold = random.nextInt (5) == 0 ? 1 : 1 + random.nextInt (300);
        const int kind = random.nextInt (40);
        const float value = kind == 0 ? -1.0f
                          : kind == 1 ? std::numeric_limits<float>::quiet_NaN()
                                      : periodForNote (58.5 + 1.7 * std::sin (t * 9.0) + 3.0 * std::floor (t * 2.5));
        track.insert (track.end(), (size_t) (kind < 2 ? 1 + random.nextInt (400) : hold), value);
    }

    for (float amount : { 0.0f, 1.0f, -0.7f })
    {
        auto render = [&] (float strength, int blockSize)
        {
            CorrectorRig rig (blockSize);
            rig.set ("paramSpeed", 20.0f);
            rig.set ("paramStrength", strength);
            rig.set ("paramHumanizeRate", 40.0f);
            rig.set ("paramHumanizePositiveSpeedDelta", 250.0f);
            rig.set ("paramHumanizeNegativeSpeedDelta", 250.0f);
            rig.set ("paramHumanizeAmount", amount);
            rig.setNotes (0xAB5);
            return rig.run (track, blockSize);
        };

        const float strength = 0.999f;
        const auto general = render (strength, 256);
        const auto held = render (1.0f, 256);
        int mismatches = 0;
        for (size_t i = 0; i < track.size(); ++i)
            mismatches += std::abs (std::pow ((double) held[i], (double) strength) / general[i] - 1.0) <= 1e-6 ? 0 : 1;
        EXPECT_EQ (mismatches, 0) << "humanize " << amount;

        for (int blockSize : { 1, 7, 1000 })
            EXPECT_TRUE (render (1.0f, blockSize) == held) << "humanize " << amount << ", blocks of " << blockSize;
    }
}

//==============================================================================
struct CountingListener : juce::ChangeListener
{
    int calls = 0;
    int lastTarget = -99;
    PitchCorrector* corrector = nullptr;

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        ++calls;
        lastTarget = corrector->targetNote.load();
    }
};

void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (120); }

TEST (PitchCorrector, EditorHearsTargetNoteChangesAndResets)
{
    CorrectorRig rig;
    CountingListener listener;
    listener.corrector = &rig.corrector;
    rig.corrector.addChangeListener (&listener);
    pumpMessages(); // the reset of prepareToPlay
    listener.calls = 0;

    rig.run (steadyTrack (periodForNote (69.2), 512));
    pumpMessages();
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (listener.lastTarget, 69);

    rig.run (steadyTrack (periodForNote (69.2), 512)); // same note
    pumpMessages();
    EXPECT_EQ (listener.calls, 1);

    rig.run (steadyTrack (periodForNote (71.1), 512));
    pumpMessages();
    EXPECT_EQ (listener.calls, 2);
    EXPECT_EQ (listener.lastTarget, 71);

    rig.run (steadyTrack (-1.0f, 512));
    pumpMessages();
    EXPECT_EQ (listener.calls, 3);
    EXPECT_EQ (listener.lastTarget, -1);

    rig.run (steadyTrack (periodForNote (60.0), 512));
    rig.corrector.reset();
    pumpMessages();
    EXPECT_GE (listener.calls, 4);
    EXPECT_EQ (listener.lastTarget, -1);

    rig.corrector.removeChangeListener (&listener);
}

TEST (PitchCorrector, ProcessingNeverAllocatesEvenWhenTheTargetChanges)
{
    CorrectorRig rig (256);
    CountingListener listener;
    listener.corrector = &rig.corrector;
    rig.corrector.addChangeListener (&listener);
    rig.set ("paramHumanizeAmount", 0.5f);

    PitchCorrectionSignalCombiner combiner;
    combiner.prepareToPlay (rate, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    long long allocations = 0;

    for (int block = 0; block < 200; ++block)
    {
        const float period = block % 3 == 2 ? -1.0f : periodForNote (50.0 + block % 17 + 0.3);
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, period);

        testalloc::ScopedAllocationCounter counter;
        rig.corrector.processBlock (buffer, midi);
        combiner.processBlock (buffer, midi);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0);

    // The hook itself works: an allocation in scope is counted.
    testalloc::ScopedAllocationCounter counter;
    auto v = std::make_unique<std::vector<int>> (100);
    EXPECT_GE (counter.count(), 2);

    rig.corrector.removeChangeListener (&listener);
}

//==============================================================================
TEST (PitchCorrectionSignalCombiner, DividesThePeriodByThePositiveRatio)
{
    struct Case { float period, ratio, expected; };
    const Case cases[] = {
        { 100.0f, 0.5f, 200.0f }, { 100.0f, 2.0f, 50.0f }, { 100.0f, 1.0f, 100.0f },
        { 100.0f, 0.0f, 100.0f }, { 100.0f, -1.0f, 100.0f }, { -1.0f, 0.5f, -1.0f }, { 0.0f, 0.5f, 0.0f },
    };

    PitchCorrectionSignalCombiner combiner;
    combiner.prepareToPlay (rate, 16);
    juce::AudioBuffer<float> buffer (2, (int) std::size (cases));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample (0, i, cases[i].period);
        buffer.setSample (1, i, cases[i].ratio);
    }

    juce::MidiBuffer midi;
    combiner.processBlock (buffer, midi);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), cases[i].expected) << cases[i].period << " / " << cases[i].ratio;
        EXPECT_EQ (buffer.getSample (1, i), cases[i].ratio);
    }
}

TEST (PitchCorrectionSignalCombiner, GivesThePeriodOfTheCorrectedVoice)
{
    CorrectorRig rig;
    rig.set ("paramSpeed", 0.0f);
    PitchCorrectionSignalCombiner combiner;

    const float period = (float) (rate / 452.0);
    juce::AudioBuffer<float> correction (2, 256), shifting (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 256; ++i)
    {
        correction.setSample (0, i, period);
        shifting.setSample (0, i, period);
    }

    rig.corrector.processBlock (correction, midi);
    shifting.copyFrom (1, 0, correction, 1, 0, 256);
    combiner.processBlock (shifting, midi);

    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR (rate / shifting.getSample (0, i), 440.0, 1e-3);
}
} // namespace
