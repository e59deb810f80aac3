#pragma once

#include "ui/kit/ComponentWithControlParameter.h"
#include "ui/kit/ParameterRefresher.h"
#include "ui/kit/SpriteButton.h"

class TargetedUndoManagerReference;

/** The binding shared by the parameter-bound sprite buttons: listens to one host
    parameter and shows its state, at once when it changes on the message thread, on the
    next refresh otherwise (the audio thread only marks the button dirty). A click is one
    user action: a change gesture around one undo transaction "Button change " + the
    parameter's name (without an undo manager the value is set directly, still within a
    gesture). Message thread, except the parameter callbacks. Unbind or destroy before
    the parameter. */
class SpriteParamButtonBase : public SpriteButton,
                              public juce::AudioProcessorParameter::Listener,
                              public ComponentWithControlParameter,
                              private ParameterRefresher::Client
{
public:
    ~SpriteParamButtonBase() override;

    juce::AudioProcessorParameter* getControlParameter() override { return parameter; }

    /** Any thread: updates at once on the message thread, else marks for refresh. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

protected:
    SpriteParamButtonBase() = default;

    /** Moves the listener registration to `newParameter` (null unbinds) and shows it. */
    void bind (juce::AudioProcessorParameter* newParameter, TargetedUndoManagerReference* undo);

    /** Performs one user change of the bound parameter to `normalisedValue`. */
    void performChange (float normalisedValue);

    /** Whether the bound parameter, as it is now, shows this button on. */
    virtual bool isOnForParameter (const juce::AudioProcessorParameter& p) const = 0;

    juce::AudioProcessorParameter* parameter = nullptr;

private:
    void refreshFromParameter() override;
    void updateFromParameter();

    TargetedUndoManagerReference* undoReference = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteParamButtonBase)
};

//==============================================================================
/** A sprite button bound to a host parameter seen as on or off (on when the normalised
    value is at least 0.5). A click toggles the parameter; the toggle state only follows
    the parameter. */
class SpriteParamToggleButton : public SpriteParamButtonBase
{
public:
    SpriteParamToggleButton() = default;

    /** Binds (or, with null, unbinds) the parameter and shows its state. */
    virtual void setParameter (juce::AudioProcessorParameter* parameter, TargetedUndoManagerReference* undo);

protected:
    void clicked() override;
    bool isOnForParameter (const juce::AudioProcessorParameter& p) const override;
};

//==============================================================================
/** One sprite button of a radio group bound to a host parameter: on when the parameter's
    legal value (own units) approximately equals the button's radio value. A click on a
    button that is off sets the parameter to the radio value as one user action ("Button
    change " + name); a click on a button that is on does nothing. */
class SpriteParamRadioButton : public SpriteParamButtonBase
{
public:
    SpriteParamRadioButton() = default;

    /** Binds (or, with null, unbinds) the parameter with the value (own units) that this
        button stands for, and shows its state. */
    virtual void setParameter (juce::AudioProcessorParameter* parameter, float radioValue, TargetedUndoManagerReference* undo);

    float getRadioValue() const noexcept { return radioValue; }

protected:
    void clicked() override;
    bool isOnForParameter (const juce::AudioProcessorParameter& p) const override;

private:
    float radioValue = 0.0f;
};
