/*
 * Checks a node that delays a period track by a lookahead time and, when a note starts, writes its
 * first period back over the unvoiced samples still waiting in the delay. A node is prepared
 * first, then given its time in milliseconds; `run` streams a track through it in blocks, and the
 * result is compared with a track written by hand or computed separately. Negative values are
 * unvoiced, zero and above voiced. The delay carries over from block to block, so cases use a
 * fresh node or a reset.
 */
#include "pitch/PitchLookahead.h"
#include "processing/ParameterHelpers.h"

#include <gtest/gtest.h>
#include <cstring>
#include <limits>

namespace
{
/** Runs a period track through the node in blocks of `block` samples; channel 1
    carries a marker ramp that must come back untouched. */
std::vector<float> run (PitchLookahead& node, const std::vector<float>& track, int block)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < track.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, track.size() - pos);
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, track[pos + (size_t) i]);
            buffer.setSample (1, i, (float) (pos + (size_t) i));
        }
        node.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_EQ (buffer.getSample (1, i), (float) (pos + (size_t) i));
            out.push_back (buffer.getSample (0, i));
        }
    }
    return out;
}

/** Runs of equal values: (count, value) pairs. */
std::vector<float> concat (std::initializer_list<std::pair<int, float>> runs)
{
    std::vector<float> v;
    for (auto [count, value] : runs)
        v.insert (v.end(), (size_t) count, value);
    return v;
}

void setLookahead (PitchLookahead& node, float ms)
{
    qolt::setRangedParameterValue (node.getParameterById ("paramLookahead"), ms);
}
} // namespace

TEST (PitchLookaheadTest, DelayLengthIsTheLookaheadTimeRounded)
{
    struct Case
    {
        double rate;
        float ms;
        int samples;
    };
    // 0.75 ms at 44100 Hz is 33.075 samples, so 33; 0.01 ms is 0.441, so 0.
    for (auto c : { Case { 44100, 10.0f, 441 }, Case { 44100, 40.0f, 1764 }, Case { 44100, 0.75f, 33 },
                    Case { 48000, 40.0f, 1920 }, Case { 44100, 0.0f, 0 }, Case { 44100, 0.01f, 0 } })
    {
        PitchLookahead node;
        node.prepareToPlay (c.rate, 512);
        setLookahead (node, c.ms);
        EXPECT_EQ (node.getLatencySamples(), c.samples) << c.ms << " ms at " << c.rate;

        // The track comes out delayed by exactly that many samples.
        std::vector<float> track (3000);
        // No two neighbours are equal, so a delay wrong by even one sample fails.
        for (size_t i = 0; i < track.size(); ++i)
            track[i] = 100.0f + (float) i;
        const auto out = run (node, track, 256);
        // The earlier outputs are left out: the first sample starts a note and back-fills them.
        for (size_t i = (size_t) c.samples; i < track.size(); ++i)
            ASSERT_EQ (out[i], track[i - (size_t) c.samples]) << c.ms << " ms, sample " << i;
    }

    // Halfway lengths go to the even neighbour; below one sample there is no delay.
    EXPECT_EQ (PitchLookahead::lengthForTime (2.5, 1000.0), 2);
    EXPECT_EQ (PitchLookahead::lengthForTime (3.5, 1000.0), 4);
    EXPECT_EQ (PitchLookahead::lengthForTime (0.5, 1000.0), 0);
    // A negative rate gives no delay instead of a negative length.
    EXPECT_EQ (PitchLookahead::lengthForTime (10.0, -1.0), 0);
}

TEST (PitchLookaheadTest, NoteStartsAreBackFilled)
{
    const float u = -1.0f;
    struct Case
    {
        const char* what;
        float ms; // at 8000 Hz: one sample per 0.125 ms
        std::vector<float> in, out;
    };
    // In the first case n is 3: a plain delay would bring out the first 100 at index 6,
    // back-filling brings it to index 4. In the second n is 10: the 50s start at 22 - 9 = 13, and
    // the 80s at 27, right after the last delayed 50, because the fill stops at voiced samples.
    const std::vector<Case> cases {
        { "note after silence starts n - 1 samples early", 0.375f,
          { u, u, u, 100, 100, 100, 100 }, { u, u, u, u, 100, 100, 100 } },
        { "a short gap is filled only up to the voiced stretch before it", 1.25f,
          concat ({ { 12, u }, { 5, 50 }, { 2, u }, { 16, 80 } }),
          concat ({ { 13, u }, { 14, 50 }, { 8, 80 } }) },
        { "a note on the very first sample back-fills the cleared line", 0.375f,
          { 100, 100, 100, 100, 100 }, { u, 100, 100, 100, 100 } },
        { "zero counts as voiced", 0.375f, { u, u, u, 0, 0, 0 }, { u, u, u, u, 0, 0 } },
        { "unvoiced stays unvoiced", 0.375f, { u, u, u, u, u }, { u, u, u, u, u } },
        { "no lookahead leaves the track alone", 0.0f, { u, 100, u, 120 }, { u, 100, u, 120 } },
    };

    for (const auto& c : cases)
    {
        // With blocks of 1 and 4 a note start must reach samples that came in with earlier blocks;
        // 64 takes each track in one call.
        for (int block : { 1, 4, 64 })
        {
            PitchLookahead node;
            node.prepareToPlay (8000.0, 64);
            setLookahead (node, c.ms);
            EXPECT_EQ (run (node, c.in, block), c.out) << c.what << ", blocks of " << block;
        }
    }
}

TEST (PitchLookaheadTest, ResetForgetsTheOldTrack)
{
    PitchLookahead node;
    node.prepareToPlay (8000.0, 64);
    setLookahead (node, 0.5f);
    // 0.5 ms is 4 samples here, so four values of 150 are still waiting in the line afterwards.
    run (node, std::vector<float> (20, 150.0f), 20);

    node.reset();
    // Six samples outlast the four-sample line, so any value left over would come out.
    EXPECT_EQ (run (node, { -1, -1, -1, -1, -1, -1 }, 6), (std::vector<float> { -1, -1, -1, -1, -1, -1 }));
}

TEST (PitchLookaheadTest, ChangingTheTimeChangesTheLatencyAtOnce)
{
    PitchLookahead node;
    node.prepareToPlay (44100.0, 512);
    EXPECT_EQ (node.getLatencySamples(), 441); // default 10 ms

    setLookahead (node, 40.0f);
    EXPECT_EQ (node.getLatencySamples(), 1764);
    setLookahead (node, 0.0f);
    EXPECT_EQ (node.getLatencySamples(), 0);
}

// The node moves the track through its ring in runs between note starts. A plain
// sample-by-sample rendering of the rule must give the same track for any block size
// and lookahead: long and short notes and gaps, zeros, non-numbers.
TEST (PitchLookaheadTest, RunsMatchTheSampleBySampleRule)
{
    // The fixed seed gives the same track on every run.
    juce::Random random (77);
    std::vector<float> track;
    while (track.size() < 30000)
    {
        const int length = 1 + random.nextInt (random.nextBool() ? 8 : 700);
        const int kind = random.nextInt (10);
        const float value = kind == 0 ? 0.0f : kind == 1 ? std::numeric_limits<float>::quiet_NaN()
                          : kind < 5   ? -1.0f
                                       : 40.0f + (float) random.nextInt (300);
        track.insert (track.end(), (size_t) length, value);
    }

    for (float ms : { 0.375f, 5.0f, 40.0f })
    {
        // The rule, one sample at a time.
        const int n = PitchLookahead::lengthForTime (ms, 8000.0);
        std::vector<float> line ((size_t) std::max (n, 1), -1.0f), expected;
        int w = 0;
        float previous = -1.0f;
        for (float x : track)
        {
            if (n == 0)
            {
                expected.push_back (x);
                continue;
            }
            // The slot at w holds the oldest sample, which leaves before the fill and before x
            // takes its place.
            expected.push_back (line[(size_t) w]);
            // A NaN fails both comparisons: a note right after one counts as no start, yet the
            // fill writes over NaN slots. j stops at n - 1 because slot w has already been output.
            if (x >= 0.0f && previous < 0.0f)
                for (int j = 1; j < n && ! (line[(size_t) ((w - j + n) % n)] >= 0.0f); ++j)
                    line[(size_t) ((w - j + n) % n)] = x;
            line[(size_t) w] = x;
            previous = x;
            w = (w + 1) % n;
        }

        // The lines are 3, 40 and 320 samples long, so blocks fall both below and above the line
        // length.
        for (int block : { 1, 37, 256, 5000 })
        {
            PitchLookahead node;
            node.prepareToPlay (8000.0, block);
            setLookahead (node, ms);
            const auto out = run (node, track, block);
            ASSERT_EQ (out.size(), expected.size());
            // Bytes are compared because NaN never equals itself; counting gives one message
            // instead of thousands.
            size_t mismatches = 0;
            for (size_t i = 0; i < out.size(); ++i)
                mismatches += (std::memcmp (&out[i], &expected[i], sizeof (float)) != 0) ? 1 : 0;
            EXPECT_EQ (mismatches, 0u) << ms << " ms, blocks of " << block;
        }
    }
}
