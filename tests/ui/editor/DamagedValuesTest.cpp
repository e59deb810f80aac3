// Values that are not finite numbers, from a host state or from the host itself, with
// the editor open: the knobs show the default, nothing reaches the parameters from a
// state, and the message thread goes idle (a knob and its value model once re-notified
// each other for ever over a NaN, which never equals itself).

#include "EditorTestSupport.h"
#include "common/LogCapture.h"

#include <cmath>

using namespace editortest;

namespace
{
/** Counts the notifications of a slider's value model. */
struct ValueCounter : juce::Value::Listener
{
    explicit ValueCounter (juce::Value v) : value (v) { value.addListener (this); }
    ~ValueCounter() override { value.removeListener (this); }
    void valueChanged (juce::Value&) override { ++count; }

    juce::Value value;
    int count = 0;
};

/** A host state of `processor` with the value of `id` replaced by `text`. */
juce::MemoryBlock stateWithValue (CorvanAudioProcessor& processor, const juce::StringArray& ids, const juce::String& text)
{
    auto xml = processor.saveState (0);
    for (auto* child : xml->getChildIterator())
        if (ids.isEmpty() || ids.contains (child->getStringAttribute ("id")))
            if (child->hasAttribute ("value") && child->getStringAttribute ("id") != "globalEnable")
                child->setAttribute ("value", text);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

/** Message-loop time in which the knob's value model is notified: 0 when idle. */
int notificationsWhilePumping (juce::Slider& knob, int ms)
{
    ValueCounter counter (knob.getValueObject());
    pump (ms);
    return counter.count;
}
} // namespace

TEST (DamagedValues, NonFiniteValuesInAStateNeverReachTheParametersAndTheEditorGoesIdle)
{
    for (const juce::String text : { "nan", "-nan", "inf", "-inf", "1e30", "-1e30" })
    {
        SCOPED_TRACE (text.toStdString());
        ProductEditor w;
        auto& knob = w.editor->speedKnob;

        w.setPlain (Idx::idxSpeed, 0.25f);
        pump (50);
        const float before = w.param (Idx::idxSpeed).getValue();

        testlog::ScopedLogCapture log;
        const auto state = stateWithValue (w.processor, { "paramSpeed" }, text);
        w.processor.setStateInformation (state.getData(), (int) state.getSize());

        EXPECT_EQ (w.param (Idx::idxSpeed).getValue(), before);
        EXPECT_TRUE (log.contains ("paramSpeed"));

        pump (50);
        EXPECT_EQ (notificationsWhilePumping (knob, 200), 0);
        EXPECT_NEAR (knob.getValue(), before, 1.0e-6);
    }
}

TEST (DamagedValues, AStateWithEveryValueNanKeepsEveryParameter)
{
    ProductEditor w;
    pump (50);

    std::vector<float> before;
    for (auto* p : w.processor.getParameters())
        before.push_back (p->getValue());

    const auto state = stateWithValue (w.processor, {}, "nan");
    w.processor.setStateInformation (state.getData(), (int) state.getSize());

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (w.processor.getParameters()[(int) i]->getValue(), before[i]) << i;

    pump (100);
    EXPECT_EQ (notificationsWhilePumping (w.editor->speedKnob, 300), 0);
}

TEST (DamagedValues, AKnobAndItsValueDisplayGivenANonFiniteValueShowTheDefaultAndGoIdle)
{
    // As a host's parameter callback does it: the value is set and announced, with no
    // chance for the processor to put it right first.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        ProductEditor w;
        w.processor.stopTimer(); // the processor's repair would hide what the controls do
        auto& knob = w.editor->mixKnob;
        auto& display = w.editor->mixValue;
        auto& parameter = static_cast<juce::AudioProcessorParameter&> (w.param (Idx::idxMix));

        parameter.setValueNotifyingHost (parameter.getDefaultValue());
        pump (50);
        const auto defaultText = display.getDrawnText();

        parameter.setValue (bad);
        parameter.sendValueChangedMessageToListeners (bad);

        pump (100);
        EXPECT_EQ (notificationsWhilePumping (knob, 200), 0);
        if (! std::isfinite (parameter.getValue()))
            EXPECT_EQ (display.getDrawnText(), defaultText);

        // The framework clamps an infinity into the range; a NaN stays a NaN, and the
        // knob shows the default for it.
        const float value = parameter.getValue();
        EXPECT_NEAR (knob.getValue(), std::isfinite (value) ? value : parameter.getDefaultValue(), 1.0e-6);
    }
}
