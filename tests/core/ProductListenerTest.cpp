/*
 * Drives a whole processor through its host parameters and checks what arrives in the shifter,
 * corrector, key and note player, and what comes back to the host. Some effects must be there as
 * soon as a parameter is set; others are checked only after the message loop has been pumped, so
 * the place of each pump is part of what a test states. The last two tests create or render on a
 * second thread while the message thread pumps or is blocked.
 */
#include "common/MockNodes.h"
#include "core/CorvanAudioProcessor.h"
#include "pitch/CaldrinKey.h"
#include "pitch/NotePlayer.h"
#include "pitch/PitchCorrector.h"
#include "pitch/PsolaShifter.h"
#include <gtest/gtest.h>
#include <thread>

namespace
{
using P = CorvanAudioProcessor;

struct Product : ::testing::Test
{
    // Pumps once after init so that work posted during the set-up is handled before a test body
    // changes parameters.
    Product()
    {
        p.init();
        mocknodes::pumpMessages (20);
    }

    /** Sets a host parameter as a host would (plain value, host notified). */
    void set (int index, float plain)
    {
        auto* param = p.getHostParameter (index);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    float hostValue (int index) { auto* param = p.getHostParameter (index); return param->convertFrom0to1 (param->getValue()); }

    // Reads the shifter's own parameter in plain units, so a test can compare what the shifter was
    // given with what the host shows.
    float psola (const char* id)
    {
        auto* param = p.getPsolaShifter()->getParameterById (id);
        return param->convertFrom0to1 (param->getValue());
    }

    P p;
};
} // namespace

TEST_F (Product, LowLatencyGivesTheShifterNoPitchShiftButKeepsTheFormantShift)
{
    set (P::idxPitchShiftMode, 0);
    mocknodes::pumpMessages (20);
    set (P::idxPitchShift, 5.0f);
    set (P::idxFormantShift, -3.0f);
    EXPECT_FLOAT_EQ (psola ("paramPitchShift"), 0.0f);
    EXPECT_NEAR (psola ("paramFormantShift"), -3.0f, 1e-5f);

    // The pitch shift is not set again here: the 5.0 sent in mode 0 has to be kept somewhere and
    // applied once the mode allows it.
    set (P::idxPitchShiftMode, 1);
    mocknodes::pumpMessages (20);
    EXPECT_NEAR (psola ("paramPitchShift"), 5.0f, 1e-5f) << "the mode change restores the host's pitch shift";
    EXPECT_FALSE (p.getPitchShiftBypasser()->getBypassParameter()->get());
}

TEST_F (Product, RealtimeBypassesTheWholeShiftModule)
{
    // With the module switched on, the mode alone must cause the bypass, and going back to mode 1
    // must lift it.
    set (P::idxPitchShiftOn, 1.0f);
    set (P::idxPitchShiftMode, 2);
    mocknodes::pumpMessages (20);
    EXPECT_TRUE (p.getPitchShiftBypasser()->getBypassParameter()->get());

    set (P::idxPitchShiftMode, 1);
    mocknodes::pumpMessages (20);
    EXPECT_FALSE (p.getPitchShiftBypasser()->getBypassParameter()->get());

    // No pump follows these two switches, so the bypass has to be in place when the set call
    // returns.
    set (P::idxPitchShiftOn, 0.0f);
    EXPECT_TRUE (p.getPitchShiftBypasser()->getBypassParameter()->get());
    set (P::idxPitchCorrectionOn, 0.0f);
    EXPECT_TRUE (p.getPitchCorrectionBypasser()->getBypassParameter()->get());
}

TEST_F (Product, LinkedFormantFollowsPitchAndUnlinkingRestoresTheFormantKnob)
{
    set (P::idxFormantShift, 2.0f);
    set (P::idxLinkPitchAndFormant, 1.0f);
    set (P::idxPitchShift, 7.0f);
    EXPECT_NEAR (psola ("paramFormantShift"), 7.0f, 1e-5f);

    // The -4 is withheld from the shifter but not lost: unlinking below must bring back this
    // latest value, not the 2.0 set before linking.
    set (P::idxFormantShift, -4.0f);
    EXPECT_NEAR (psola ("paramFormantShift"), 7.0f, 1e-5f) << "the formant knob has no effect while linked";

    set (P::idxLinkPitchAndFormant, 0.0f);
    EXPECT_NEAR (psola ("paramFormantShift"), -4.0f, 1e-5f);
}

TEST_F (Product, PitchReferenceReachesCorrectorKeyAndPlayer)
{
    set (P::idxPitchReference, 442.0f);
    EXPECT_DOUBLE_EQ (p.getPitchCorrector()->referencePitch.load(), 442.0);
    EXPECT_DOUBLE_EQ (p.getCaldrinKey()->getReferenceFrequency(), 442.0);
    EXPECT_DOUBLE_EQ (p.getNotePlayer()->getReferenceFrequency(), 442.0);
}

TEST_F (Product, ScaleEditsBecomeTheScaleAndComeBackAsHostParameters)
{
    // C major from the type parameter.
    set (P::idxScaleType, Scale::Major);
    // Bit k stands for the note k semitones above C: 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11, which
    // is C D E F G A B. The mask is right at once, while the host's note switches are read after a
    // pump.
    EXPECT_EQ (p.getScale().notes, 0xAB5);
    EXPECT_EQ (p.getPitchCorrector()->getEnabledNotes(), 0xAB5u);
    mocknodes::pumpMessages (20);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (hostValue (P::idxNoteEnable0 + k) >= 0.5f, ((0xAB5 >> k) & 1) != 0) << k;

    // Root D while major rotates the pattern.
    set (P::idxScaleRoot, 2);
    // Moving C major's bits up by two, with bit 11 wrapping round to bit 1, gives 0xAD6.
    EXPECT_EQ (p.getScale().notes, Scale (2, Scale::Major).notes);

    // Turning a note off makes a custom scale; the host's type follows (posted from the
    // host's parameter callback to the message thread).
    set (P::idxScaleRoot, 0);
    // Clears bit 4, the E: 0xAB5 without 0x010 is 0xAA5.
    set (P::idxNoteEnable0 + 4, 0.0f);
    EXPECT_EQ (p.getScale().type, Scale::Custom);
    EXPECT_EQ (p.getScale().notes, 0xAA5);
    EXPECT_EQ (p.getScale().root, 0);
    mocknodes::pumpMessages (20);
    EXPECT_EQ (juce::roundToInt (hostValue (P::idxScaleType)), (int) Scale::Custom);

    // Root change while custom keeps the mask.
    set (P::idxScaleRoot, 2);
    // The mask holds absolute notes, so a custom scale is not rotated when its root moves.
    mocknodes::pumpMessages (20);
    EXPECT_EQ (p.getScale().notes, 0xAA5);
    EXPECT_EQ (p.getScale().root, 2);
}

TEST_F (Product, SetScaleFromTheMessageThreadUpdatesHostParametersAtOnce)
{
    p.setScale (Scale (9, Scale::Minor));
    // There is deliberately no pump before these reads: a call on the message thread has to update
    // the host parameters before it returns.
    EXPECT_EQ (juce::roundToInt (hostValue (P::idxScaleRoot)), 9);
    EXPECT_EQ (juce::roundToInt (hostValue (P::idxScaleType)), (int) Scale::Minor);
    EXPECT_EQ (p.getScale().notes, 0xAB5); // A minor shares C major's notes
    EXPECT_TRUE (p.isScaleEditEnabled());
}

TEST_F (Product, LearningEnablesEveryNoteInTheCorrectorOnly)
{
    p.setScale (Scale (0, Scale::MajorPentatonic));
    EXPECT_FALSE (p.getCaldrinKey()->isAnalysing()) << "the learned key rests until it is needed";
    p.setCaldrinKeyLearning (true);
    EXPECT_TRUE (p.getCaldrinKey()->isAnalysing());
    // Learning opens all twelve notes in the corrector without touching the scale. C major
    // pentatonic is 0x295 (bits 0, 2, 4, 7 and 9), so note 1 still reads as off at the host, and
    // the same mask returns when learning ends.
    EXPECT_EQ (p.getPitchCorrector()->getEnabledNotes(), 0xFFFu);
    EXPECT_LT (hostValue (P::idxNoteEnable0 + 1), 0.5f) << "the host keeps showing the scale";
    EXPECT_FLOAT_EQ (hostValue (P::idxCaldrinAmount), 0.0f);

    p.setCaldrinKeyLearning (false);
    EXPECT_FALSE (p.getCaldrinKey()->isAnalysing());
    EXPECT_EQ (p.getPitchCorrector()->getEnabledNotes(), 0x295u);
}

TEST_F (Product, RepeatingTheSameModeQueuesNoFade)
{
    p.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    // Preparation finishes over several blocks and pumps, so both alternate here, with a limit of
    // 60 rounds. The fade state is only worth checking once audio is running, hence the ASSERT
    // after the loop.
    for (int i = 0; i < 60 && ! p.isPrepared(); ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        mocknodes::pumpMessages (5);
    }
    ASSERT_TRUE (p.isAudioRunning());

    // Automation moving within the "High Quality" choice repeats index 1.
    auto* mode = p.getHostParameter (P::idxPitchShiftMode);
    // With indices 0 to 2 across the range, index 1 lies at 0.5; 0.51 * 2 = 1.02 still rounds to
    // 1, so the value changes but the choice does not.
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f) + 0.01f);
    EXPECT_EQ (p.getFadeState(), LumarAudioProcessor::fadeIdle);

    set (P::idxPitchShiftMode, 0);
    // Read before another block is processed, so the fade that was just started cannot have moved
    // on.
    EXPECT_EQ (p.getFadeState(), LumarAudioProcessor::fadeOut);
}

TEST (ProductCreation, OnAnotherThreadWhileTheMessageThreadRunsOrIsBlocked)
{
    for (bool messageThreadBlocked : { false, true })
    {
        std::unique_ptr<CorvanAudioProcessor> p;
        std::atomic<bool> done { false };
        std::thread creator ([&]
        {
            p = std::make_unique<CorvanAudioProcessor>();
            p->init();
            // Set last, so the pumping loop ends only after init has returned. The pointer itself
            // is read after the join, which makes the other thread's write visible.
            done = true;
        });

        if (messageThreadBlocked)
            creator.join(); // the message thread waits for the creation: no deadlock
        else
        {
            while (! done)
                mocknodes::pumpMessages (1);
            creator.join();
        }

        ASSERT_NE (p, nullptr);
        p->prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            // The phase runs on across blocks (b * 256 + s), so block borders add no clicks of
            // their own to the input.
            for (int s = 0; s < 256; ++s)
                buffer.setSample (0, s, 0.3f * (float) std::sin (0.03 * (b * 256 + s)));
            buffer.copyFrom (1, 0, buffer, 0, 0, 256);
            p->processBlock (buffer, midi);
            for (int s = 0; s < 256; ++s)
                ASSERT_TRUE (std::isfinite (buffer.getSample (0, s)));
        }
        mocknodes::pumpMessages (20);
        // Destroys the processor on the message thread, after posted work has had time to run and
        // before the next round starts.
        p.reset();
    }
}

TEST (ProductCreation, OfflineRenderOnAHostThreadRightAfterPrepareMatchesTheMessageThreadRender)
{
    // A host prepares and renders offline on its own thread at once: the graph's
    // rendering is still being made on the message thread. No deadlock, and the output
    // is what a render on the message thread gives.
    auto render = [] (bool onHostThread)
    {
        CorvanAudioProcessor p;
        p.init();
        std::vector<float> out;
        // Both renders share this job, so the thread it runs on is the only difference between
        // them.
        auto job = [&]
        {
            p.setNonRealtime (true);
            p.prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            for (int b = 0; b < 40; ++b)
            {
                for (int s = 0; s < 512; ++s)
                    buffer.setSample (0, s, 0.3f * (float) std::sin (0.03 * (b * 512 + s)));
                buffer.copyFrom (1, 0, buffer, 0, 0, 512);
                p.processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
            }
        };

        if (onHostThread)
        {
            std::atomic<bool> done { false };
            std::thread host ([&] { job(); done = true; });
            // The message loop has to keep running while the host thread renders; joining straight
            // away would stall the work that render depends on. The output is read only after the
            // join.
            while (! done)
                mocknodes::pumpMessages (1);
            host.join();
        }
        else
            job();
        return out;
    };

    const auto hostThread = render (true);
    const auto messageThread = render (false);
    // Equal sizes must hold before the loop below, which indexes both vectors with one counter.
    ASSERT_EQ (hostThread.size(), messageThread.size());
    // The same processing from the first block on (not silence while the rendering
    // was made), up to floating-point rounding.
    double energy = 0.0;
    for (size_t i = 0; i < hostThread.size(); ++i)
    {
        ASSERT_NEAR (hostThread[i], messageThread[i], 1e-3f) << i;
        energy += (double) hostThread[i] * hostThread[i];
    }
    // Two silent renders would match as well, so the level is checked too: a 0.3 sine has an RMS
    // of about 0.21, and the output must stay above 0.1.
    EXPECT_GT (std::sqrt (energy / (double) hostThread.size()), 0.1);
}
