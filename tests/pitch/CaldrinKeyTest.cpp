#include "common/AllocationCounter.h"
#include "pitch/CaldrinKey.h"
#include "processing/ParameterHelpers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

float periodOf (double note, double reference = 440.0)
{
    return (float) (rate / (reference * std::pow (2.0, (note - 69.0) / 12.0)));
}

void set (CaldrinKey& key, const char* id, float value)
{
    qolt::setRangedParameterValue (key.getParameterById (id), value);
}

/** The learned key with the values every quality mode gives it. */
struct Key
{
    CaldrinKey node;
    juce::MidiBuffer midi;

    Key()
    {
        set (node, "paramMovingAverage", 20.0f);
        set (node, "paramMinLength", 60.0f);
        set (node, "paramTolerance", 30.0f);
        node.prepareToPlay (rate, 512);
        node.setLearning (true);
    }

    void feed (const std::vector<float>& track, int block = 512)
    {
        for (size_t pos = 0; pos < track.size(); pos += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, track.size() - pos);
            juce::AudioBuffer<float> buffer (2, n);
            buffer.clear();
            std::copy (track.begin() + (long) pos, track.begin() + (long) pos + n, buffer.getWritePointer (0));
            node.processBlock (buffer, midi);
        }
    }

    void feed (float period, int samples) { feed (std::vector<float> ((size_t) samples, period)); }
};

struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}
} // namespace

TEST (CaldrinKeyTest, SteadyA440SetsOnlyBitNine)
{
    Key k;
    k.feed (periodOf (69), 48000);
    EXPECT_EQ (k.node.getDetectedMask(), 1 << 9);
    EXPECT_TRUE (k.node.isNoteDetected (9));
    EXPECT_FLOAT_EQ (k.node.getNoteProportion (9), 1.0f);
}

TEST (CaldrinKeyTest, ToleranceDecidesWhetherAnOffPitchToneCounts)
{
    struct Case
    {
        float toleranceCents;
        double centsSharp;
        bool counted;
    };
    for (auto c : { Case { 30, 40, false }, Case { 50, 40, true }, Case { 30, 25, true }, Case { 30, -40, false } })
    {
        Key k;
        set (k.node, "paramTolerance", c.toleranceCents);
        k.feed (periodOf (69 + c.centsSharp / 100.0), 24000);
        EXPECT_EQ (k.node.hasDetectedNotes(), c.counted) << c.centsSharp << " cents, tolerance " << c.toleranceCents;
        EXPECT_EQ (k.node.getNoteProportion (9) > 0.0f, c.counted);
    }
}

TEST (CaldrinKeyTest, ThresholdPicksThePitchClassesAboveItsShare)
{
    // Counts 30 (C), 30 (D) and 40 (E) of 100: no averaging and no minimum length, so
    // every voiced sample counts.
    Key k;
    set (k.node, "paramMovingAverage", 0.0f);
    set (k.node, "paramMinLength", 0.0f);
    k.feed (periodOf (60), 30);
    k.feed (periodOf (62), 30);
    k.feed (periodOf (64), 40);
    EXPECT_FLOAT_EQ (k.node.getNoteProportion (0), 0.3f);
    EXPECT_FLOAT_EQ (k.node.getNoteProportion (2), 0.3f);
    EXPECT_FLOAT_EQ (k.node.getNoteProportion (4), 0.4f);

    struct Case
    {
        float threshold;
        int mask;
    };
    const int c = 1 << 0, d = 1 << 2, e = 1 << 4;
    for (auto t : { Case { 0.2f, c | d | e }, Case { 0.35f, e }, Case { 0.4f, 0 }, Case { 0.0f, c | d | e }, Case { 0.3f, e } })
    {
        set (k.node, "paramThreshold", t.threshold);
        k.feed (-1.0f, 1); // the mask is rebuilt after every block
        EXPECT_EQ (k.node.getDetectedMask(), t.mask) << "threshold " << t.threshold;
    }
}

TEST (CaldrinKeyTest, ShortNotesAndBrokenRunsDoNotCount)
{
    Key k; // minimum note length 60 ms = 2880 samples
    k.feed (periodOf (64), 2000);
    EXPECT_FALSE (k.node.hasDetectedNotes()) << "shorter than the minimum length";

    std::vector<float> broken (20000);
    for (size_t i = 0; i < broken.size(); ++i)
        broken[i] = i % 2 == 0 ? periodOf (67) : -1.0f;
    k.feed (broken);
    EXPECT_FALSE (k.node.hasDetectedNotes()) << "every unvoiced sample restarts the run";

    k.feed (periodOf (67), 2880);
    EXPECT_EQ (k.node.getDetectedMask(), 1 << 7) << "the run reaches the minimum length on its last sample";
    EXPECT_FLOAT_EQ (k.node.getNoteProportion (7), 1.0f);
}

TEST (CaldrinKeyTest, VeryLowNotesMapToAPitchClassInRange)
{
    // Note -3 (about 6.9 Hz) is pitch class 9, like every A.
    Key k;
    set (k.node, "paramMovingAverage", 0.0f);
    set (k.node, "paramMinLength", 0.0f);
    k.feed (periodOf (-3), 100);
    EXPECT_EQ (k.node.getDetectedMask(), 1 << 9);
}

TEST (CaldrinKeyTest, ReferenceFrequencyMovesTheNotes)
{
    Key k;
    k.node.setReferenceFrequency (432.0);
    k.feed ((float) (rate / 432.0), 12000);
    EXPECT_EQ (k.node.getDetectedMask(), 1 << 9);
}

TEST (CaldrinKeyTest, CountsSurviveResetButNotResetDetectedNotes)
{
    Key k;
    ChangeCounter changes;
    k.node.addChangeListener (&changes);

    k.feed (periodOf (62), 12000);
    pumpMessages();
    EXPECT_EQ (changes.count, 1) << "the mask changed";

    k.node.reset();
    k.node.prepareToPlay (rate, 256);
    pumpMessages();
    EXPECT_EQ (k.node.getDetectedMask(), 1 << 2);
    EXPECT_GE (changes.count, 2) << "reset announces itself even when nothing changed";

    const int before = changes.count;
    k.node.resetDetectedNotes();
    pumpMessages();
    EXPECT_EQ (changes.count, before + 1);
    EXPECT_FALSE (k.node.hasDetectedNotes());
    EXPECT_EQ (k.node.getNoteProportion (2), 0.0f);

    k.node.removeChangeListener (&changes);
}

TEST (CaldrinKeyTest, ProcessingNeverAllocates)
{
    // With a listener registered, so that every change of the mask is announced: the
    // audio thread only raises a flag, the message thread sends the message.
    Key k;
    ChangeCounter changes;
    k.node.addChangeListener (&changes);
    set (k.node, "paramThreshold", 0.05f); // seven pitch classes share the counts
    std::vector<float> track (512);
    juce::AudioBuffer<float> buffer (2, 512);
    long long allocations = 0;
    for (int block = 0; block < 100; ++block)
    {
        for (size_t i = 0; i < track.size(); ++i)
            buffer.setSample (0, (int) i, (block / 10) % 3 == 2 ? -1.0f : periodOf (60 + block / 10));
        testalloc::ScopedAllocationCounter counter;
        k.node.processBlock (buffer, k.midi);
        allocations += counter.count();
    }
    EXPECT_TRUE (k.node.hasDetectedNotes());
    EXPECT_EQ (allocations, 0);

    pumpMessages();
    EXPECT_GE (changes.count, 1) << "the broadcast did happen";
    k.node.removeChangeListener (&changes);
}

// The analysis runs only while learning or while a display shows the counts. Idle, it
// counts nothing and keeps what it learned; taken up again, it starts from rest, so a
// note sung before the pause does not lend its run to the note after it.
TEST (CaldrinKeyTest, AnalysesOnlyWhileLearningOrShown)
{
    Key k;
    k.node.setLearning (false);
    EXPECT_FALSE (k.node.isAnalysing());
    k.feed (periodOf (69), 9600);
    EXPECT_FALSE (k.node.hasDetectedNotes()) << "idle";

    struct Case
    {
        bool learn;
        int displays;
        bool analysing;
    };
    for (auto c : { Case { true, 0, true }, Case { false, 1, true }, Case { true, 2, true }, Case { false, 0, false } })
    {
        k.node.resetDetectedNotes();
        k.node.setLearning (c.learn);
        for (int d = 0; d < c.displays; ++d)
            k.node.addDisplayUser();
        EXPECT_EQ (k.node.isAnalysing(), c.analysing);
        k.feed (periodOf (69), 4800);
        EXPECT_EQ (k.node.getDetectedMask(), c.analysing ? 1 << 9 : 0) << c.learn << " " << c.displays;
        for (int d = 0; d < c.displays; ++d)
            k.node.removeDisplayUser();
    }

    // Learned counts stay while idle; the mask still follows the threshold.
    k.node.resetDetectedNotes();
    k.node.setLearning (true);
    k.feed (periodOf (62), 4800);
    k.feed (periodOf (69), 9600);
    k.node.setLearning (false);
    k.feed (periodOf (64), 9600);
    EXPECT_EQ (k.node.getDetectedMask(), (1 << 2) | (1 << 9));
    set (k.node, "paramThreshold", 0.5f);
    k.feed (periodOf (64), 512);
    EXPECT_EQ (k.node.getDetectedMask(), 1 << 9);
    set (k.node, "paramThreshold", 0.2f);

    // A run cut by the pause starts again: 2000 + 2000 samples of one note stay below
    // the minimum length of 2880.
    k.node.resetDetectedNotes();
    k.node.setLearning (true);
    k.feed (periodOf (64), 2000);
    k.node.setLearning (false);
    k.feed (periodOf (64), 512);
    k.node.setLearning (true);
    k.feed (periodOf (64), 2000);
    EXPECT_FALSE (k.node.hasDetectedNotes());
}

TEST (CaldrinKeyTest, LastPitchClassFollowsTheRunAndIsReadableWhileBlocksRun)
{
    Key k;
    EXPECT_EQ (k.node.getLastPitchClass(), -1);
    k.feed (periodOf (64), 4800);
    EXPECT_EQ (k.node.getLastPitchClass(), 4);
    k.feed (periodOf (71), 4800);
    EXPECT_EQ (k.node.getLastPitchClass(), 11);
    k.feed (0.0f, 512); // unvoiced ends the run
    EXPECT_EQ (k.node.getLastPitchClass(), -1);

    // A reader on another thread only ever sees a whole value.
    std::atomic<bool> done { false };
    std::atomic<int> bad { 0 };
    std::thread reader ([&]
    {
        while (! done.load())
            if (const int pc = k.node.getLastPitchClass(); pc != -1 && pc != 2 && pc != 9)
                ++bad;
    });
    for (int i = 0; i < 40; ++i)
        k.feed (periodOf (i % 2 == 0 ? 62 : 69), 960);
    done = true;
    reader.join();
    EXPECT_EQ (bad.load(), 0);
}
