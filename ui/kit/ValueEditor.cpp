/*
 * Shows a value field over a background image and fades the pair in and out. The setters pass
 * their arguments on to the field. Visibility hangs on one timer: showing the pop-up or focusing
 * the field stops it, losing focus restarts it, and its expiry starts the fade-out.
 */
#include "ui/kit/ValueEditor.h"

#include "ui/kit/FontCache.h"
#include "ui/kit/SpriteComponent.h"

ValueEditor::ValueEditor()
{
    field.setFont (FontCache::getFont (2, 11.0f));
    field.applyFontToAllText (FontCache::getFont (2, 11.0f));
    addAndMakeVisible (field);
}

ValueEditor::~ValueEditor()
{
    // The desktop's animator is shared and may still be mid-fade; false cancels without jumping to
    // the end state.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
}

void ValueEditor::setImageName (const juce::String& key)
{
    imageName = key;
    const auto bounds = ImageComponent::getImageBounds (key);
    setBounds (getX(), getY(), bounds.getWidth(), bounds.getHeight());
    repaint();
}

void ValueEditor::setParameter (juce::AudioProcessorParameter* parameter, TargetedUndoManagerReference* undo)
{
    field.setParameter (parameter, undo);
}

void ValueEditor::setMapper (qolt::ParamMapper* mapper, juce::RangedAudioParameter* target)
{
    field.setMapper (mapper, target);
}

void ValueEditor::setValueToTextFunction (EditableParamValue::ValueToText function)
{
    field.setValueToTextFunction (std::move (function));
}

void ValueEditor::showEditor()
{
    // The countdown stays stopped until focus leaves or a caller starts the timer.
    stopTimer();

    if (! isVisible())
        juce::Desktop::getInstance().getAnimator().fadeIn (this, fadeMs);
}

void ValueEditor::paint (juce::Graphics& g)
{
    ImageComponent::drawImage (g, imageName, getLocalBounds());
}

void ValueEditor::timerCallback()
{
    // JUCE timers repeat, so stopping here makes the countdown fire once.
    stopTimer();

    if (isVisible() && ! hasKeyboardFocus (true))
        juce::Desktop::getInstance().getAnimator().fadeOut (this, fadeMs);
}

void ValueEditor::focusOfChildComponentChanged (FocusChangeType)
{
    if (hasKeyboardFocus (true))
        stopTimer();
    else
        startTimer (hideDelayMs);
}
