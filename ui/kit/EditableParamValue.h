#pragma once

#include "processing/Processor.h"
#include "ui/kit/ComponentWithControlParameter.h"
#include "ui/kit/ParameterRefresher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace qolt
{
class ParamMapper;
}
class TargetedUndoManagerReference;

/** A one-line text field showing a bound parameter's value with its unit and applying a
    typed value on Return or when focus leaves it.

    A typed value is one undo transaction "EditableParamValue change " + the parameter's
    name, without a change gesture (without an undo manager it is set directly). Text that
    does not parse, or gives a value that is not finite, changes nothing and the field
    shows the parameter's text again; Escape restores the text and leaves without applying.

    Parameter changes, on any thread, only mark the field; the text follows on the next
    refresh on the message thread, and not while the user is typing in it (it follows when
    focus leaves). With a mapper and one of its targets bound, the field shows and edits the
    target's value and writes the source value that produces it. Unbind or destroy before
    the parameters. */
class EditableParamValue : public juce::TextEditor,
                           public juce::AudioProcessorParameter::Listener,
                           public ComponentWithControlParameter,
                           public qolt::Processor::Listener,
                           private ParameterRefresher::Client
{
public:
    using ValueToText = std::function<juce::String (float value, int maximumLength)>;
    using TextToValue = std::function<float (const juce::String& text)>;

    enum State
    {
        normalState = 0,
        mouseOverState = 1,
        focusedState = 2,
        disabledState = 3
    };

    EditableParamValue();
    ~EditableParamValue() override;

    void setParameter (juce::AudioProcessorParameter* parameter, TargetedUndoManagerReference* undo);
    /** Shows and edits `target` (one of the mapper's targets) through the mapper; null for both returns to the parameter. */
    void setMapper (qolt::ParamMapper* mapper, juce::RangedAudioParameter* target);
    void setValueToTextFunction (ValueToText function);
    void setTextToValueFunction (TextToValue function);

    void setShowUnit (bool shouldShow);
    void setSpaceBeforeUnit (bool shouldSpace);

    /** Rebuilds the text from the shown parameter. Message thread. */
    void updateText();
    /** Sets a colour and rebuilds the text, so the colour applies to it. */
    void setColourAndUpdate (int colourId, juce::Colour colour);

    /** Alpha of the field in each state (normal, mouse over, focused, disabled). */
    void setStateAlpha (int state, float alpha);
    int getState() const noexcept { return state; }

    /** Applies `text` as a typed value; returns true when the parameter was changed. */
    bool applyText (const juce::String& text);

    juce::AudioProcessorParameter* getControlParameter() override { return parameter; }
    juce::AudioProcessorParameter* getShownParameter() const noexcept;

    // juce::AudioProcessorParameter::Listener: any thread.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    void returnPressed() override;
    void escapePressed() override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void enablementChanged() override;
    void paint (juce::Graphics& g) override;

private:
    void refreshFromParameter() override;
    void listenTo (juce::AudioProcessorParameter* newShown);
    void updateState();

    juce::AudioProcessorParameter* parameter = nullptr;
    qolt::ParamMapper* mapper = nullptr;
    juce::RangedAudioParameter* target = nullptr;
    ValueToText valueToText;
    TextToValue textToValue;
    TargetedUndoManagerReference* undoReference = nullptr;
    std::array<float, 4> stateAlpha { 1.0f, 1.0f, 1.0f, 1.0f };
    int state = -1;
    bool showUnit = true;
    bool spaceBeforeUnit = false;

    juce::AudioProcessorParameter* listened = nullptr;
    bool mouseIsOver = false;
    bool leaving = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditableParamValue)
};
