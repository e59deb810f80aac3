#pragma once

#include "ui/kit/ComponentWithControlParameter.h"
#include "ui/kit/ParameterRefresher.h"
#include "ui/kit/SpriteButton.h"

class TargetedUndoManagerReference;

/** A sprite button bound to a host parameter seen as on or off (on when the normalised
    value is at least 0.5).

    A click toggles the parameter as one user action: a change gesture around one undo
    transaction "Button change " + the parameter's name (without an undo manager the value
    is set directly, still within a gesture). The toggle state only follows the parameter:
    at once when it changes on the message thread, on the next refresh otherwise.
    Message thread, except the parameter callbacks. Unbind or destroy before the parameter. */
class SpriteParamToggleButton : public SpriteButton,
                                public juce::AudioProcessorParameter::Listener,
                                public ComponentWithControlParameter,
                                private ParameterRefresher::Client
{
public:
    SpriteParamToggleButton() = default;
    ~SpriteParamToggleButton() override;

    /** Binds (or, with null, unbinds) the parameter and shows its state. */
    virtual void setParameter (juce::AudioProcessorParameter* parameter, TargetedUndoManagerReference* undo);

    juce::AudioProcessorParameter* getControlParameter() override { return parameter; }

    /** Any thread: updates at once on the message thread, else marks for refresh. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

protected:
    void clicked() override;

private:
    void refreshFromParameter() override;
    void updateFromParameter();

    TargetedUndoManagerReference* undoReference = nullptr;
    juce::AudioProcessorParameter* parameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteParamToggleButton)
};

//==============================================================================
/** One sprite button of a radio group bound to a host parameter: on when the parameter's
    legal value (own units) approximately equals the button's radio value. A click on a
    button that is off sets the parameter to the radio value as one user action ("Button
    change " + name); a click on a button that is on does nothing. */
class SpriteParamRadioButton : public SpriteButton,
                               public juce::AudioProcessorParameter::Listener,
                               public ComponentWithControlParameter,
                               private ParameterRefresher::Client
{
public:
    SpriteParamRadioButton() = default;
    ~SpriteParamRadioButton() override;

    /** Binds (or, with null, unbinds) the parameter with the value (own units) that this
        button stands for, and shows its state. */
    virtual void setParameter (juce::AudioProcessorParameter* parameter, float radioValue, TargetedUndoManagerReference* undo);

    juce::AudioProcessorParameter* getControlParameter() override { return parameter; }
    float getRadioValue() const noexcept { return radioValue; }

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

protected:
    void clicked() override;

private:
    void refreshFromParameter() override;
    void updateFromParameter();

    TargetedUndoManagerReference* undoReference = nullptr;
    juce::AudioProcessorParameter* parameter = nullptr;
    float radioValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteParamRadioButton)
};
