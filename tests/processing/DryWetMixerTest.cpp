#include "processing/DryWetMixer.h"

#include <gtest/gtest.h>
#include "processing/MathUtils.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

using qolt::DryWetMixer;

namespace
{
/** Four channels: dry = 1 on channels 0-1, wet = -1 on channels 2-3. */
juce::AudioBuffer<float> makeBlock (int n)
{
    juce::AudioBuffer<float> b (4, n);
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), ch < 2 ? 1.0f : -1.0f, n);
    return b;
}

float process (DryWetMixer& m, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    m.processBlock (b, midi);
    return b.getSample (0, b.getNumSamples() - 1);
}

void setWet (DryWetMixer& m, float value)
{
    m.getWetMixParameter()->setValueNotifyingHost (value);
}
} // namespace

TEST (DryWetMixerTest, ParameterAndTexts)
{
    DryWetMixer m;
    auto* p = m.getWetMixParameter();
    EXPECT_EQ (p->getParameterID(), "paramWetMix");
    EXPECT_EQ (p->getName (100), "Wet mix");
    EXPECT_EQ (p->getLabel(), "%");
    EXPECT_EQ (p->getVersionHint(), 1);
    EXPECT_FLOAT_EQ (p->get(), 1.0f);

    auto& base = static_cast<juce::AudioProcessorParameter&> (*p);
    EXPECT_EQ (base.getText (1.0f, 0), "100.0");
    EXPECT_EQ (base.getText (0.25f, 0), "25.0");
    EXPECT_FLOAT_EQ (base.getValueForText ("50"), 0.5f);
    EXPECT_EQ (m.getBusCount (true), 2);
    EXPECT_EQ (m.getBusCount (false), 1);
}

TEST (DryWetMixerTest, FullWetAndFullDryPassOneInputOnly)
{
    DryWetMixer m;
    m.prepareToPlay (48000.0, 64);

    struct Case { float wet; float expected; };
    for (const auto& c : { Case { 1.0f, -1.0f }, Case { 0.0f, 1.0f }, Case { 0.25f, 0.5f } })
    {
        setWet (m, c.wet);
        m.reset();
        auto b = makeBlock (64);
        process (m, b);
        SCOPED_TRACE (c.wet);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_FLOAT_EQ (b.getSample (ch, i), c.expected);
    }
}

TEST (DryWetMixerTest, ChangeRampsLinearlyOverTenMilliseconds)
{
    DryWetMixer m;
    m.prepareToPlay (48000.0, 256);
    setWet (m, 0.0f);

    // 480 steps at 48 kHz, the first output sample already one step along, across block edges.
    std::vector<float> out;
    for (int blockIndex = 0; blockIndex < 3; ++blockIndex)
    {
        auto b = makeBlock (256);
        process (m, b);
        for (int i = 0; i < 256; ++i)
        {
            out.push_back (b.getSample (0, i));
            ASSERT_EQ (b.getSample (0, i), b.getSample (1, i));
        }
    }

    for (int i = 0; i < 480; ++i)
    {
        const float w = 1.0f - (float) (i + 1) / 480.0f; // wet share
        ASSERT_NEAR (out[(size_t) i], 1.0f - 2.0f * w, 1e-4f) << "sample " << i;
    }
    for (size_t i = 480; i < out.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], 1.0f);
}

TEST (DryWetMixerTest, BeforePreparationChangesApplyAtOnce)
{
    DryWetMixer m;
    setWet (m, 0.0f);
    auto b = makeBlock (8);
    EXPECT_FLOAT_EQ (b.getSample (0, 0), 1.0f);
    process (m, b);
    EXPECT_FLOAT_EQ (b.getSample (0, 0), 1.0f);
    EXPECT_FLOAT_EQ (b.getSample (1, 7), 1.0f);
}

TEST (DryWetMixerTest, ResetJumpsToTheParameterValue)
{
    DryWetMixer m;
    m.prepareToPlay (48000.0, 64);
    setWet (m, 0.0f);
    m.reset();
    auto b = makeBlock (1);
    EXPECT_FLOAT_EQ (process (m, b), 1.0f);
}

// The wet share moved from another thread while the audio thread processes: the output
// (dry 1, wet -1, so out = 1 - 2w) may only ever move by one ramp step per sample. A race
// shows only now and then, so up to four rounds of 50,000 changes run (ThreadSanitizer
// reports it at once).
TEST (DryWetMixerConcurrency, ChangesFromAnotherThreadOnlyRamp)
{
    DryWetMixer m;
    m.prepareToPlay (48000.0, 32);
    const float largestStep = 2.0f / 480.0f + 1.0e-5f;

    // The last output sample before the other thread starts.
    auto first = makeBlock (32);
    float previous = process (m, first);

    int jumps = 0;
    float worst = 0.0f;

    for (int round = 0; round < 4 && jumps == 0; ++round)
    {
        std::atomic<bool> done { false };
        std::thread changer ([&]
        {
            for (int i = 0; i < 50000; ++i)
            {
                setWet (m, (i & 1) != 0 ? 1.0f : 0.0f);
                if ((i & 7) == 0)
                    std::this_thread::yield();
            }
            done = true;
        });

        int blocks = 0;
        while (! done.load() || blocks < 200)
        {
            auto b = makeBlock (32);
            juce::MidiBuffer midi;
            m.processBlock (b, midi);
            ++blocks;

            for (int i = 0; i < 32; ++i)
            {
                const float step = std::abs (b.getSample (0, i) - previous);
                worst = std::max (worst, step);
                jumps += step > largestStep ? 1 : 0;
                previous = b.getSample (0, i);
            }
        }

        changer.join();
    }

    EXPECT_EQ (jumps, 0) << "largest single-sample step " << worst;
}

// The steady mix is one pass per channel; it gives, to the bit, what scaling the dry
// channels and then adding the scaled wet ones gives, for wet shares at and near the
// ends and between, over blocks of odd sizes (signed zeros and an infinity included).
TEST (DryWetMixerTest, SteadyMixMatchesScalingThenAdding)
{
    for (const float wet : { 0.0f, 1.0f, 0.3f, 1.0f - 1e-7f, 1e-7f, 0.75f })
    {
        for (const int n : { 1, 7, 256 })
        {
            DryWetMixer m;
            m.prepareToPlay (48000.0, 256);
            m.getWetMixParameter()->setValueNotifyingHost (wet);
            m.reset();
            const float w = m.getWetMixParameter()->get();

            juce::AudioBuffer<float> b (4, n);
            for (int ch = 0; ch < 4; ++ch)
                for (int s = 0; s < n; ++s)
                    b.setSample (ch, s, s % 5 == 1 ? (ch % 2 == 0 ? -0.0f : 0.0f) : std::sin (0.37f * (float) (s + 11 * ch)));
            if (n > 3)
                b.setSample (1, 3, std::numeric_limits<float>::infinity());

            // The two-pass reference.
            juce::AudioBuffer<float> expected (b);
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* dry = expected.getWritePointer (ch);
                const auto* wetChannel = expected.getReadPointer (ch + 2);
                const float dryShare = 1.0f - w;
                if (! qolt::nearlyEqual (dryShare, 1.0f))
                    juce::FloatVectorOperations::multiply (dry, dryShare, n);
                if (qolt::nearlyEqual (w, 1.0f))
                    juce::FloatVectorOperations::add (dry, wetChannel, n);
                else if (! qolt::nearlyEqual (w, 0.0f))
                    juce::FloatVectorOperations::addWithMultiply (dry, wetChannel, w, n);
            }

            juce::MidiBuffer midi;
            m.processBlock (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (0, std::memcmp (b.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * (size_t) n))
                    << "wet " << wet << ", block " << n << ", channel " << ch;
        }
    }
}
