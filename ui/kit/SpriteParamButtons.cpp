#include "ui/kit/SpriteParamButtons.h"

#include "ui/kit/ParameterEdit.h"

SpriteParamToggleButton::~SpriteParamToggleButton()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
}

void SpriteParamToggleButton::setParameter (juce::AudioProcessorParameter* newParameter, TargetedUndoManagerReference* undo)
{
    undoReference = undo;

    if (parameter != nullptr)
        parameter->removeListener (this);

    parameter = newParameter;

    if (parameter != nullptr)
        parameter->addListener (this);

    updateFromParameter();
    repaint();
}

void SpriteParamToggleButton::parameterValueChanged (int, float)
{
    if (ParameterEdit::isMessageThread())
        updateFromParameter();
    else
        markDirty();
}

void SpriteParamToggleButton::refreshFromParameter()
{
    updateFromParameter();
}

void SpriteParamToggleButton::updateFromParameter()
{
    if (parameter != nullptr)
        setToggleState (ParameterEdit::isToggleOn (*parameter), juce::dontSendNotification);
}

void SpriteParamToggleButton::clicked()
{
    if (parameter == nullptr)
        return;

    const float newValue = ParameterEdit::isToggleOn (*parameter) ? 0.0f : 1.0f;
    ParameterEdit::perform (*parameter, undoReference, "Button change ", newValue, true);
}

//==============================================================================
SpriteParamRadioButton::~SpriteParamRadioButton()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
}

void SpriteParamRadioButton::setParameter (juce::AudioProcessorParameter* newParameter, float newRadioValue,
                                           TargetedUndoManagerReference* undo)
{
    radioValue = newRadioValue;
    undoReference = undo;

    if (parameter != nullptr)
        parameter->removeListener (this);

    parameter = newParameter;

    if (parameter != nullptr)
        parameter->addListener (this);

    updateFromParameter();
    repaint();
}

void SpriteParamRadioButton::parameterValueChanged (int, float)
{
    if (ParameterEdit::isMessageThread())
        updateFromParameter();
    else
        markDirty();
}

void SpriteParamRadioButton::refreshFromParameter()
{
    updateFromParameter();
}

void SpriteParamRadioButton::updateFromParameter()
{
    if (parameter != nullptr)
        setToggleState (ParameterEdit::isRadioOn (*parameter, radioValue), juce::dontSendNotification);
}

void SpriteParamRadioButton::clicked()
{
    // "Already on" is read from the parameter itself: the toggle state may lag behind a
    // change that has not been refreshed yet.
    if (parameter == nullptr || ParameterEdit::isRadioOn (*parameter, radioValue))
        return;

    const auto range = ParameterEdit::getRange (*parameter);
    const float newValue = range.convertTo0to1 (range.snapToLegalValue (radioValue));
    ParameterEdit::perform (*parameter, undoReference, "Button change ", newValue, true);
}
