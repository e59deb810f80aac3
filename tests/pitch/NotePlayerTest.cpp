/*
 * Plays single pitch classes through a NotePlayer and measures the audio: its frequency and level,
 * the shape of its fades, the handover between notes, and heap use while processing. Most tests
 * set up a Player, call startNote or releaseAllNotes directly on its node, and then render. The
 * node keeps its voices between calls, so each render carries on where the last one stopped, and
 * the sample count so far gives the sine phase that later checks need. Those checks divide the
 * output by an ideal sine to recover the gain.
 */
#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "pitch/NotePlayer.h"
#include "processing/ParameterHelpers.h"

#include <gtest/gtest.h>

using namespace testsignals;

namespace
{
constexpr double rate = 48000.0;
// A gain of 10^(-0.8), about 0.1585 of full scale.
const float minus16dB = std::pow (10.0f, -16.0f / 20.0f);

/** The note player with the values every quality mode gives it. */
struct Player
{
    NotePlayer node;
    // Nothing here adds events to it; notes reach the node through startNote.
    juce::MidiBuffer midi;

    Player (float attackMs = 15.0f, float releaseMs = 15.0f)
    {
        qolt::setRangedParameterValue (node.getParameterById ("paramGain"), minus16dB);
        qolt::setRangedParameterValue (node.getParameterById ("paramAttack"), attackMs);
        qolt::setRangedParameterValue (node.getParameterById ("paramRelease"), releaseMs);
        qolt::setRangedParameterValue (node.getParameterById ("paramOctave"), 5.0f);
        node.prepareToPlay (rate, 512);
    }

    /** Renders `samples` samples in blocks of 256 (left channel), checking that the
        right channel matches and the second output pair stays silent. */
    std::vector<float> render (int samples, float junk = 0.0f)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (4, 256);
        for (int pos = 0; pos < samples; pos += 256)
        {
            const int n = std::min (256, samples - pos);
            // The last block may be shorter: 24000 samples are 93 blocks of 256 and one of 192.
            // The final argument keeps the memory already allocated when the size shrinks.
            buffer.setSize (4, n, false, false, true);
            // Old content in the buffer must not reach the output, so a non-zero junk value
            // exposes a node that adds to its input or leaves it alone.
            for (int ch = 0; ch < 4; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), junk, n);
            node.processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                EXPECT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
                EXPECT_EQ (buffer.getSample (2, i), 0.0f);
                EXPECT_EQ (buffer.getSample (3, i), 0.0f);
                out.push_back (buffer.getSample (0, i));
            }
        }
        return out;
    }
};

double peak (const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = from; i < to; ++i)
        m = std::max (m, (double) std::abs (x[i]));
    return m;
}

/** Envelope of a sine of known frequency that started at phase 0: sample / sin,
    where the sine is far enough from 0 to divide by. */
std::vector<std::pair<size_t, double>> envelope (const std::vector<float>& x, double f, size_t from = 0)
{
    std::vector<std::pair<size_t, double>> e;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // `from` is the number of samples rendered since the note began, so the phase stays right
        // for a later render, while the returned index still counts from the start of x.
        const double s = std::sin (2.0 * pi * f * (double) (i + from) / rate);
        // Above 0.5 the division at most doubles an error in the sample. About a third of each
        // cycle is skipped.
        if (std::abs (s) > 0.5)
            e.emplace_back (i, x[i] / s);
    }
    return e;
}
} // namespace

TEST (NotePlayerTest, AuditionsA440AtMinus16dB)
{
    Player p;
    p.node.startNote (9);
    const auto out = p.render (24000);

    // The first 2400 samples (50 ms) are left out, well past the 720 samples of the attack.
    const double f = preciseF0 (out.data() + 2400, 20000, rate, 440.0);
    EXPECT_NEAR (centsBetween (f, 440.0), 0.0, 0.05) << f;
    EXPECT_NEAR (toDb (peak (out, 2400, out.size())), -16.0, 0.01);
}

TEST (NotePlayerTest, PitchFollowsClassOctaveAndReference)
{
    struct Case
    {
        int pitchClass;
        float octave;
        double reference, expected;
    };
    // The expected pitch is that of MIDI note 12 * octave + class: class 11 in octave 6 is note
    // 83, 987.77 Hz. The reference is the pitch of note 69, class 9 in octave 5.
    for (auto c : { Case { 0, 5, 440.0, 261.6256 }, Case { 9, 4, 440.0, 220.0 }, Case { 9, 5, 432.0, 432.0 }, Case { 11, 6, 440.0, 987.7666 } })
    {
        Player p;
        qolt::setRangedParameterValue (p.node.getParameterById ("paramOctave"), c.octave);
        p.node.setReferenceFrequency (c.reference);
        p.node.startNote (c.pitchClass);
        const auto out = p.render (24000);
        const double f = preciseF0 (out.data() + 2400, 20000, rate, c.expected);
        EXPECT_NEAR (centsBetween (f, c.expected), 0.0, 0.05) << c.pitchClass << " octave " << c.octave;
    }
}

TEST (NotePlayerTest, AttackAndReleaseAreLinearRamps)
{
    Player p; // 15 ms = 720 samples each way
    p.node.startNote (9);
    const auto attack = p.render (2000);
    for (auto [i, g] : envelope (attack, 440.0))
    {
        // The ramp has already moved on the first sample: index 0 has 1/720 of the level and index
        // 719 all of it.
        const double expected = minus16dB * std::min (1.0, (double) (i + 1) / 720.0);
        ASSERT_NEAR (g, expected, 2e-4) << "attack, sample " << i;
    }

    p.node.releaseAllNotes();
    const auto release = p.render (1024);
    // The sine runs on through the release, so its phase continues from the 2000 samples of the
    // attack render.
    for (auto [i, g] : envelope (release, 440.0, 2000))
    {
        const double expected = minus16dB * std::max (0.0, 1.0 - (double) (i + 1) / 720.0);
        ASSERT_NEAR (g, expected, 2e-4) << "release, sample " << i;
    }
    EXPECT_EQ (p.node.getNumVoices(), 0);
    EXPECT_EQ (peak (p.render (512), 0, 512), 0.0);
}

TEST (NotePlayerTest, ReleaseDuringAttackFallsFromWhereItIs)
{
    Player p;
    p.node.startNote (9);
    p.render (256); // a third of the way up
    p.node.releaseAllNotes();
    const auto out = p.render (1024);
    // From 256/720 of full level down to 0 over the full release time.
    for (auto [i, g] : envelope (out, 440.0, 256))
        ASSERT_NEAR (g, minus16dB * (256.0 / 720.0) * std::max (0.0, 1.0 - (double) (i + 1) / 720.0), 2e-4) << i;
    EXPECT_EQ (peak (out, 720, out.size()), 0.0);
}

TEST (NotePlayerTest, ZeroAttackAndReleaseSwitchAtOnce)
{
    Player p (0.0f, 0.0f);
    p.node.startNote (9);
    const auto on = p.render (256);
    // Sample 0 is sin(0) and would be 0 at any gain, so sample 1 is the first that shows the
    // level.
    EXPECT_NEAR (on[1], minus16dB * std::sin (2.0 * pi * 440.0 / rate), 1e-6) << "full level from the first sample";

    p.node.releaseAllNotes();
    EXPECT_EQ (peak (p.render (256), 0, 256), 0.0);
    EXPECT_EQ (p.node.getNumVoices(), 0);
}

TEST (NotePlayerTest, NewNoteWaitsForTheReleasingOneToFinish)
{
    Player p;
    p.node.startNote (9);
    p.render (2048);
    p.node.releaseAllNotes();
    // Both calls come before the next render, so the fade of A has not begun when C is requested.
    p.node.startNote (0); // C while A is still fading out

    const auto out = p.render (24000);
    // The fading A is heard first...
    const auto e = envelope (std::vector<float> (out.begin(), out.begin() + 600), 440.0, 2048);
    // Only 600 samples are compared, fewer than the 720 of the fade, so the expected gain stays
    // above 0.
    for (auto [i, g] : e)
        ASSERT_NEAR (g, minus16dB * (1.0 - (i + 1) / 720.0), 2e-4) << i;
    // ...then the C alone, once the A is gone.
    const double f = preciseF0 (out.data() + 2000, 20000, rate, 261.6);
    // Measuring from sample 2000 leaves room for the 720 samples of fade and the 720 of the new
    // attack.
    EXPECT_NEAR (centsBetween (f, 261.6256), 0.0, 0.05);
}

TEST (NotePlayerTest, WithoutVoicesTheOutputIsSilence)
{
    Player p;
    const auto out = p.render (512, 0.7f);
    EXPECT_EQ (peak (out, 0, out.size()), 0.0);
}

TEST (NotePlayerTest, ProcessingNeverAllocates)
{
    Player p;
    p.node.startNote (9);
    p.node.startNote (4);
    juce::AudioBuffer<float> buffer (4, 256);
    long long allocations = 0;
    for (int block = 0; block < 20; ++block)
    {
        // The ten blocks left hold 2560 samples, enough for the 720 sample release to end inside
        // the counted calls.
        if (block == 10)
            p.node.releaseAllNotes();
        // Created after the note calls, so only processBlock is counted.
        testalloc::ScopedAllocationCounter counter;
        p.node.processBlock (buffer, p.midi); // voices end and are removed here too
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (p.node.getNumVoices(), 0);
}
