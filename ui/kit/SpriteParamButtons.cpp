/*
 * Keeps sprite buttons in step with a host parameter in both directions. A click goes from clicked
 * through performChange to ParameterEdit; the resulting parameter callback, not the click, updates
 * the toggle state. Subclasses supply only the on/off rule and the value to send. The base owns
 * the listener registration, which moves in bind and ends in the destructor.
 */
#include "ui/kit/SpriteParamButtons.h"

#include "ui/kit/ParameterEdit.h"

SpriteParamButtonBase::~SpriteParamButtonBase()
{
    if (parameter != nullptr)
        parameter->removeListener (this);
}

void SpriteParamButtonBase::bind (juce::AudioProcessorParameter* newParameter, TargetedUndoManagerReference* undo)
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

// The passed value is ignored: updateFromParameter reads the parameter itself, so a delayed
// refresh shows the latest state, not the one that marked it dirty.
void SpriteParamButtonBase::parameterValueChanged (int, float)
{
    if (ParameterEdit::isMessageThread())
        updateFromParameter();
    else
        markDirty();
}

void SpriteParamButtonBase::refreshFromParameter()
{
    updateFromParameter();
}

void SpriteParamButtonBase::updateFromParameter()
{
    // No notification is sent, so showing a parameter change cannot trigger a click and write
    // back. With no parameter the last toggle state stays.
    if (parameter != nullptr)
        setToggleState (isOnForParameter (*parameter), juce::dontSendNotification);
}

void SpriteParamButtonBase::performChange (float normalisedValue)
{
    if (parameter != nullptr)
        ParameterEdit::perform (*parameter, undoReference, "Button change ", normalisedValue, true);
}

//==============================================================================
void SpriteParamToggleButton::setParameter (juce::AudioProcessorParameter* newParameter, TargetedUndoManagerReference* undo)
{
    bind (newParameter, undo);
}

bool SpriteParamToggleButton::isOnForParameter (const juce::AudioProcessorParameter& p) const
{
    return ParameterEdit::isToggleOn (p);
}

void SpriteParamToggleButton::clicked()
{
    if (parameter != nullptr)
        performChange (ParameterEdit::isToggleOn (*parameter) ? 0.0f : 1.0f);
}

//==============================================================================
void SpriteParamRadioButton::setParameter (juce::AudioProcessorParameter* newParameter, float newRadioValue,
                                           TargetedUndoManagerReference* undo)
{
    // Must be stored before bind, which calls isOnForParameter at once and compares against it.
    radioValue = newRadioValue;
    bind (newParameter, undo);
}

bool SpriteParamRadioButton::isOnForParameter (const juce::AudioProcessorParameter& p) const
{
    return ParameterEdit::isRadioOn (p, radioValue);
}

void SpriteParamRadioButton::clicked()
{
    // "Already on" is read from the parameter itself: the toggle state may lag behind a
    // change that has not been refreshed yet.
    if (parameter == nullptr || ParameterEdit::isRadioOn (*parameter, radioValue))
        return;

    // The radio value is in the parameter's own units, but performChange takes 0 to 1. In a linear
    // range of 0 to 4 with step 1, a radio value of 2 is sent as 0.5.
    const auto range = ParameterEdit::getRange (*parameter);
    performChange (range.convertTo0to1 (range.snapToLegalValue (radioValue)));
}
