// Host automation on the audio thread while an interface listens through bound controls:
// the audio thread must not allocate (nor post, which allocates), and the controls still
// come to show the automated values.

#include "ControlTestSupport.h"
#include "common/AllocationCounter.h"
#include "common/ProductAutomation.h"
#include "common/TestSignals.h"
#include "ui/kit/DraggableParamValue.h"
#include "ui/kit/EditableParamValue.h"
#include "ui/kit/SpriteParamButtons.h"
#include "ui/kit/SpriteSlider.h"
#include "ui/kit/ValueEditor.h"

#include <atomic>

using namespace controltest;
using P = CorvanAudioProcessor;

namespace
{
/** One of each bound control on every automated parameter, as an editor would have them. */
struct BoundPanel : juce::Component
{
    BoundPanel (Product& product)
    {
        // Sheets are registered before any control names one, and a repeated name is skipped, so
        // building a second panel in the same run is harmless.
        registerSheet ("ctl-auto-knob", 1, 32, 20, 20);
        registerSheet ("ctl-auto-box", 1, 1, 40, 16);
        registerSheet ("ctl-auto-button", 1, 6, 20, 10);

        for (int index : automated)
        {
            auto* knob = knobs.add (new SpriteKnob());
            knob->setSpriteName ("ctl-auto-knob");
            addAndMakeVisible (knob);
            knob->addValueEditor (0, 0, "ctl-auto-box");
            knob->setParameter (&product.param (index), &product.undo);

            auto* field = fields.add (new EditableParamValue());
            addAndMakeVisible (field);
            field->setParameter (&product.param (index), &product.undo);

            auto* display = displays.add (new DraggableParamValue());
            display->setSize (60, 20);
            addAndMakeVisible (display);
            display->setParameter (&product.param (index), &product.undo);

            auto* toggle = toggles.add (new SpriteParamToggleButton());
            toggle->setSpriteName ("ctl-auto-button");
            addAndMakeVisible (toggle);
            toggle->setParameter (&product.param (index), &product.undo);

            auto* radio = radios.add (new SpriteParamRadioButton());
            radio->setSpriteName ("ctl-auto-button");
            addAndMakeVisible (radio);
            radio->setParameter (&product.param (index), 0.0f, &product.undo);
        }
        setSize (400, 300);
    }

    // The order matters: the constructor adds one control per entry to each array, so position i
    // in every array belongs to automated[i], which the final checks rely on.
    static constexpr int automated[] = { P::idxMix, P::idxSpeed, P::idxPitchShift, P::idxFormantShift };

    juce::OwnedArray<SpriteKnob> knobs;
    juce::OwnedArray<EditableParamValue> fields;
    juce::OwnedArray<DraggableParamValue> displays;
    juce::OwnedArray<SpriteParamToggleButton> toggles;
    juce::OwnedArray<SpriteParamRadioButton> radios;
};
} // namespace

// A second thread plays the host's audio callback while the test's own thread pumps messages. The
// processor is made ready first, then the controls are bound, then one uncounted pass and two
// counted ones run. The shown values are compared only after the thread has ended.
TEST (BoundControlsAutomation, AutomationOnTheAudioThreadDoesNotAllocateWithBoundControlsListening)
{
    constexpr int block = 256;
    constexpr double rate = 48000.0;

    Product product;
    auto& p = product.processor;
    productautomation::setPlain (p, P::idxPitchShift, 3.0f);
    p.prepareToPlay (rate, block);
    // Readiness is polled, feeding silence and pumping messages between blocks, for at most 200
    // rounds of about 3 ms of pumping each, so a processor that never gets ready fails the
    // assertion below instead of hanging.
    for (int i = 0; i < 200 && ! p.isPrepared(); ++i)
    {
        juce::AudioBuffer<float> silence (2, block);
        silence.clear();
        juce::MidiBuffer midi;
        p.processBlock (silence, midi);
        pump (3);
    }
    ASSERT_TRUE (p.isPrepared());
    pump (20);

    // Declared after the product, so the controls are destroyed while the parameters and undo
    // manager they are bound to still exist.
    BoundPanel panel (product);
    const auto voice = testsignals::makeVowel (testsignals::sequence ({ { 196.0, 0.3 }, { 0.0, 0.1 }, { 247.0, 0.4 } }), 0.8, rate);

    // The host's audio thread: blocks with automation, counted after a first pass.
    std::atomic<bool> done { false };
    // Starts at -1 so that a count that was never stored cannot pass for zero allocations.
    std::atomic<long long> allocations { -1 };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        // Both buffers are created once, outside the counted scope, so their own storage does not
        // show up in the count.
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        auto play = [&] (bool reversed)
        {
            // Only whole blocks are played, so the copy never reads past the end of the voice. For
            // example, 38400 samples give 150 blocks, and x runs from 0 to 38144 / 38400, about
            // 0.993.
            for (size_t start = 0; start + block <= voice.size(); start += block)
            {
                const float x = (float) start / (float) voice.size();
                productautomation::automate (p, reversed ? 1.0f - x : x);
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, voice.data() + start, block);
                p.processBlock (buffer, midi);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (300)); // let the refreshes interleave
            }
        };

        play (false); // first use of every path
        {
            testalloc::ScopedAllocationCounter counter;
            // Reversing here starts the sweep near where the first pass ended, and the forward
            // pass then resumes near 0, so values do not jump between passes.
            play (true);
            play (false);
            // Read while the counter is still in scope, and stored before done is set.
            allocations = counter.count();
        }
        done = true;
    });

    // Meanwhile the message thread runs: the refresher brings the controls up to date.
    while (! done)
        pump (5);
    // The thread uses the locals above by reference, so it must end before they go. After this no
    // automation arrives, and the expected values stand still.
    audio.join();

    EXPECT_EQ (allocations.load(), 0) << "allocations on the audio thread over " << blocks.load() << " blocks";

    // The visible result: every control shows the last automated value.
    pump (100);
    for (int i = 0; i < (int) std::size (BoundPanel::automated); ++i)
    {
        auto& param = product.param (BoundPanel::automated[i]);
        EXPECT_FLOAT_EQ ((float) panel.knobs[i]->getValue(), param.getValue()) << param.getName (100);
        EXPECT_EQ (panel.fields[i]->getText(), param.getCurrentValueAsText() + param.getLabel());
        // The toggle switches at the middle of the normalised range: 0.5 counts as on, 0.49 as
        // off.
        EXPECT_EQ (panel.toggles[i]->getToggleState(), param.getValue() >= 0.5f);
    }
    EXPECT_FALSE (product.manager().canUndo()) << "automation never records undo steps";
    // The sum covers all parameters, so a control that answered a refresh with a gesture of its
    // own would be caught here.
    EXPECT_EQ (product.gestures.totalBegins(), 0);
}
