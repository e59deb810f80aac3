// Two host states restored back to back: whatever was left over from the first one (the
// catch-up that brings the key, scale and note enables in line, scale edits under way,
// the host handing the plug-in's own edits back to it later), the second one wins.

#include "PresetTestSupport.h"
#include "core/CorvanAudioProcessor.h"
#include "pitch/PitchCorrector.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
using Idx = CorvanAudioProcessor::ParameterIndex;

juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

std::unique_ptr<juce::XmlElement> stateOf (CorvanAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

bool isScaleParameterId (const juce::String& id)
{
    return id == "paramScaleRoot" || id == "paramScaleType" || id.startsWith ("paramNoteEnable_");
}

/** The saved scale and the saved values of its parameters, in one text. */
juce::String scaleTextOf (const juce::XmlElement& state)
{
    juce::String text;
    if (auto* s = Scale::findScaleElement (state))
        text << s->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
        if (isScaleParameterId (child->getStringAttribute ("id")))
            text << " " << child->getStringAttribute ("id") << "=" << child->getStringAttribute ("value");
    return text;
}

/** The key, scale and note-enable values as the host reads them. */
std::vector<float> scaleParameterValues (CorvanAudioProcessor& p)
{
    std::vector<float> v;
    v.push_back (p.getHostParameter (Idx::idxScaleRoot)->getValue());
    v.push_back (p.getHostParameter (Idx::idxScaleType)->getValue());
    for (int k = 0; k < 12; ++k)
        v.push_back (p.getHostParameter (Idx::idxNoteEnable0 + k)->getValue());
    return v;
}

/** Stands in for the host's side of a wrapper: like JUCE's VST3 wrapper it ignores the
    plug-in's parameter changes while a state is being restored, and like JUCE's host it
    hands the plug-in's other edits back to it a little later, when told to. */
struct EchoingHost : public juce::AudioProcessorListener
{
    explicit EchoingHost (CorvanAudioProcessor& processor) : p (processor) { p.addListener (this); }
    ~EchoingHost() override { p.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (! restoring.load())
        {
            const juce::ScopedLock sl (lock);
            edits.push_back ({ index, value });
        }
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void restore (const juce::MemoryBlock& block)
    {
        restoring = true;
        p.setStateInformation (block.getData(), (int) block.getSize());
        restoring = false;
    }

    void handEditsBack()
    {
        std::vector<std::pair<int, float>> pending;
        {
            const juce::ScopedLock sl (lock);
            pending.swap (edits);
        }
        for (auto [index, value] : pending)
            p.getParameters()[index]->setValueNotifyingHost (value);
    }

    CorvanAudioProcessor& p;
    std::atomic<bool> restoring { false };
    juce::CriticalSection lock;
    std::vector<std::pair<int, float>> edits;
};

/** Runs `work` on the message thread (the test's thread) or on a thread of its own. */
void runOn (bool otherThread, const std::function<void()>& work)
{
    if (! otherThread)
    {
        work();
        return;
    }
    std::thread thread (work);
    thread.join();
}

/** Blocks from another thread for as long as it lives, as a host's audio thread does. */
struct AudioThread
{
    explicit AudioThread (CorvanAudioProcessor& p)
    {
        p.prepareToPlay (48000.0, 256);
        thread = std::thread ([this, &p]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (! stop.load())
            {
                buffer.clear();
                p.processBlock (buffer, midi);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });
        while (blocks.load() < 2)
            std::this_thread::yield();
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

enum class FirstState
{
    valid,             ///< D# major, as saved
    valuesDisagree,    ///< "Scale" says D# major; key, scale and notes are the second state's
    withoutScaleChild, ///< an older state: D#, Major, every note on, no "Scale" element
};

struct RestoreCase
{
    FirstState first;
    bool firstOnOtherThread, secondOnOtherThread, audio;
};

std::string nameOf (const ::testing::TestParamInfo<RestoreCase>& info)
{
    const auto& c = info.param;
    const char* first = c.first == FirstState::valid ? "Valid" : c.first == FirstState::valuesDisagree ? "ValuesDisagree" : "NoScaleChild";
    return std::string (first) + (c.firstOnOtherThread ? "_FirstOther" : "_FirstMessage")
           + (c.secondOnOtherThread ? "_SecondOther" : "_SecondMessage") + (c.audio ? "_Audio" : "_NoAudio");
}

class RestoreOrder : public ::testing::TestWithParam<RestoreCase>
{
protected:
    presettest::TemporaryHome home;
};
} // namespace

TEST_P (RestoreOrder, TheSecondStateWinsOverWhateverTheFirstLeftBehind)
{
    const auto& c = GetParam();

    // The two states, saved by another instance: A is D# major, B a custom scale on C.
    CorvanAudioProcessor source;
    source.init();
    source.setScale (Scale (3, Scale::Major));
    auto a = stateOf (source);
    source.setScale (Scale (0, Scale::Custom, 0x2E5));
    auto b = stateOf (source);
    ASSERT_TRUE (a != nullptr && b != nullptr);

    if (c.first != FirstState::valid)
    {
        for (auto* child : b->getChildWithTagNameIterator ("PARAM"))
            if (isScaleParameterId (child->getStringAttribute ("id")))
                a->getChildByAttribute ("id", child->getStringAttribute ("id"))->setAttribute ("value", child->getStringAttribute ("value"));
    }
    if (c.first == FirstState::withoutScaleChild)
    {
        a->removeChildElement (a->getChildByName ("Scale"), true);
        a->removeAttribute ("pluginVersion"); // an older state stores choice indices
        a->getChildByAttribute ("id", "paramScaleRoot")->setAttribute ("value", "3");
        a->getChildByAttribute ("id", "paramScaleType")->setAttribute ("value", "0");
        for (int k = 0; k < 12; ++k)
            a->getChildByAttribute ("id", "paramNoteEnable_" + juce::String (k))->setAttribute ("value", "1");
    }

    const auto blobA = blobOf (*a);
    const auto blobB = blobOf (*b);

    CorvanAudioProcessor p;
    p.init();
    presettest::runMessagesFor (20);
    EchoingHost host (p);
    std::unique_ptr<AudioThread> audio;
    if (c.audio)
        audio = std::make_unique<AudioThread> (p);

    // A, then what it left for later is forced to run between the two restores: the
    // timer's catch-up, whose edits the host keeps to hand back after B.
    runOn (c.firstOnOtherThread, [&] { host.restore (blobA); });
    p.timerCallback();

    runOn (c.secondOnOtherThread, [&] { host.restore (blobB); });

    // Everything still deferred runs late, after B.
    host.handEditsBack();
    p.timerCallback();
    presettest::runMessagesFor (30);
    p.timerCallback();
    host.handEditsBack();
    presettest::runMessagesFor (30);
    audio.reset();

    const auto expected = Scale::fromXml (*b->getChildByName ("Scale"));
    EXPECT_EQ (p.getScale(), expected);
    EXPECT_EQ (p.getPitchCorrector()->getEnabledNotes(), (juce::uint32) expected.notes);

    auto saved = stateOf (p);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (scaleTextOf (*saved).toStdString(), scaleTextOf (*b).toStdString());

    CorvanAudioProcessor reference;
    reference.init();
    reference.setStateInformation (blobB.getData(), (int) blobB.getSize());
    EXPECT_EQ (scaleParameterValues (p), scaleParameterValues (reference));
}

INSTANTIATE_TEST_SUITE_P (BackToBack, RestoreOrder,
                          ::testing::ValuesIn ([]
                          {
                              std::vector<RestoreCase> cases;
                              for (auto first : { FirstState::valid, FirstState::valuesDisagree, FirstState::withoutScaleChild })
                                  for (bool firstOther : { false, true })
                                      for (bool secondOther : { false, true })
                                          for (bool audio : { false, true })
                                              cases.push_back ({ first, firstOther, secondOther, audio });
                              return cases;
                          }()),
                          nameOf);

// A key or note edit arriving from the host reads the scale; before it stores its result,
// a state is restored. (The restore runs inside the edit, on its thread: a restore on a
// third thread would wait for the edited parameter, whose listeners the edit is running.)
// The edit was made on the scale from before the restore: it is dropped.
TEST (RestoreOrderEdits, AnEditUnderWayWhenAStateIsRestoredIsDropped)
{
    presettest::TemporaryHome home;

    CorvanAudioProcessor source;
    source.init();
    source.setScale (Scale (0, Scale::Custom, 0x2E5));
    const auto blobB = blobOf (*stateOf (source));

    for (bool editOnOtherThread : { false, true })
        for (int edited : { (int) Idx::idxNoteEnable0 + 4, (int) Idx::idxScaleRoot, (int) Idx::idxScaleType })
        {
            SCOPED_TRACE (juce::String (editOnOtherThread ? "edit on another thread" : "edit on the message thread")
                          + ", edited parameter " + juce::String (edited));
            CorvanAudioProcessor p;
            p.init();
            p.setScale (Scale (3, Scale::Major));
            presettest::runMessagesFor (10);

            bool restoredInside = false;
            p.runInsideNextScaleEditForTesting ([&]
            {
                restoredInside = true;
                p.setStateInformation (blobB.getData(), (int) blobB.getSize());
            });

            runOn (editOnOtherThread, [&]
            {
                auto* parameter = p.getHostParameter (edited);
                const float plain = edited == Idx::idxScaleRoot ? 5.0f : edited == Idx::idxScaleType ? (float) Scale::Minor : 1.0f;
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
            });
            ASSERT_TRUE (restoredInside);

            p.timerCallback();
            presettest::runMessagesFor (20);

            EXPECT_EQ (p.getScale(), Scale (0, Scale::Custom, 0x2E5));
            EXPECT_EQ (p.getPitchCorrector()->getEnabledNotes(), 0x2E5u);
            EXPECT_EQ (scaleTextOf (*stateOf (p)).toStdString(), scaleTextOf (*stateOf (source)).toStdString());
        }
}

// Edits that come after the restore are the user's or the host's latest word: they apply.
TEST (RestoreOrderEdits, AnEditAfterARestoreApplies)
{
    presettest::TemporaryHome home;
    CorvanAudioProcessor p;
    p.init();

    CorvanAudioProcessor source;
    source.init();
    source.setScale (Scale (0, Scale::Custom, 0x2E5));
    const auto blob = blobOf (*stateOf (source));

    p.setStateInformation (blob.getData(), (int) blob.getSize());
    std::thread host ([&] { p.getHostParameter (Idx::idxNoteEnable0 + 4)->setValueNotifyingHost (1.0f); });
    host.join();
    p.timerCallback();

    EXPECT_EQ (p.getScale(), Scale (0, Scale::Custom, 0x2F5));
    EXPECT_GE (p.getHostParameter (Idx::idxNoteEnable0 + 4)->getValue(), 0.5f);
}
