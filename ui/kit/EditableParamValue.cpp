/*
 * Shows a parameter's value in a text field and turns typed text back into a normalised value. A
 * change of the listened parameter marks the field, and refreshFromParameter() later rebuilds the
 * text unless the field has focus. Return and an outside loss of focus both run applyText() and
 * then updateText(), so the field ends up with what the parameter really holds; Escape skips the
 * first step. With a mapper and target bound, text is read in the target's terms but the source
 * parameter is written.
 */
#include "ui/kit/EditableParamValue.h"

#include "processing/ParamMapper.h"
#include "ui/kit/FontCache.h"
#include "ui/kit/ParameterEdit.h"

#include <cmath>

namespace
{
/** True when the trimmed text begins with a number ("5", "-0.5 st", ".5", "+3"). */
bool startsWithNumber (const juce::String& text)
{
    auto t = text.trimStart().getCharPointer();

    // At most one sign and then one point are skipped before the digit test: "-.5" passes, "." and
    // "--5" do not. What follows the digit is not looked at, so "5abc" passes as well.
    if (*t == '+' || *t == '-')
        ++t;

    if (*t == '.')
        ++t;

    return juce::CharacterFunctions::isDigit (*t);
}

/** Whether the parameter's own text parser can make sense of `text`. */
bool parses (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    // getValueForText() returns a float for whatever it is given and cannot report failure, so
    // text without meaning has to be turned away here.
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return false;

    // Comes before the type checks, so a number is accepted for a choice or an on/off parameter
    // too.
    if (startsWithNumber (trimmed))
        return true;

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return choice->choices.contains (trimmed, true);

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        for (auto* word : { "on", "off", "yes", "no", "true", "false" })
            if (trimmed.equalsIgnoreCase (word))
                return true;
    }

    return false;
}
} // namespace

EditableParamValue::EditableParamValue()
{
    setMultiLine (false);
    setReturnKeyStartsNewLine (false);
    setJustification (juce::Justification (juce::Justification::horizontallyCentred | juce::Justification::top));
    setBorder ({ 0, 0, 0, 0 });
    setFont (FontCache::getFont (2, 11.0f).withExtraKerningFactor (0.07f));
    setColour (backgroundColourId, juce::Colour (0x00000000));
    setColour (textColourId, juce::Colour (0xffa3a6b5));
    setColour (highlightColourId, juce::Colour (0xff4a4d61));
    setColour (highlightedTextColourId, juce::Colour (0xffa3a6b5));
    setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff4a4d61));
    setColour (outlineColourId, juce::Colour (0x00000000));
    setColour (focusedOutlineColourId, juce::Colour (0x00000000));
    setColour (shadowColourId, juce::Colour (0x00000000));
    // The state starts at -1, which equals no real state, so this call sets the first one.
    updateState();
}

EditableParamValue::~EditableParamValue()
{
    // Touches the listened parameter, which must therefore still exist.
    listenTo (nullptr);
}

juce::AudioProcessorParameter* EditableParamValue::getShownParameter() const noexcept
{
    if (mapper != nullptr && target != nullptr)
        return target;

    return parameter;
}

// Keeps one registration at a time. `listened` remembers which object holds it, because the
// callers have already overwritten `parameter` or `target` by now.
void EditableParamValue::listenTo (juce::AudioProcessorParameter* newShown)
{
    if (listened == newShown)
        return;

    if (listened != nullptr)
        listened->removeListener (this);

    listened = newShown;

    if (listened != nullptr)
        listened->addListener (this);
}

void EditableParamValue::setParameter (juce::AudioProcessorParameter* newParameter, TargetedUndoManagerReference* undo)
{
    parameter = newParameter;
    undoReference = undo;
    // Needs the new pointers in place, as getShownParameter() reads them. While a mapper's target
    // is shown, a new parameter leaves the registration as it is.
    listenTo (getShownParameter());
    updateText();
}

void EditableParamValue::setMapper (qolt::ParamMapper* newMapper, juce::RangedAudioParameter* newTarget)
{
    mapper = newMapper;
    target = newTarget;
    listenTo (getShownParameter());
    updateText();
}

void EditableParamValue::setValueToTextFunction (ValueToText function)
{
    valueToText = std::move (function);
    updateText();
}

void EditableParamValue::setTextToValueFunction (TextToValue function)
{
    textToValue = std::move (function);
    updateText();
}

void EditableParamValue::setShowUnit (bool shouldShow)
{
    showUnit = shouldShow;
    updateText();
}

void EditableParamValue::setSpaceBeforeUnit (bool shouldSpace)
{
    spaceBeforeUnit = shouldSpace;
    updateText();
}

void EditableParamValue::updateText()
{
    auto* shown = getShownParameter();

    if (shown == nullptr)
    {
        setText ({}, true);
        return;
    }

    const auto value = ParameterEdit::getShownValue (*shown);
    auto text = valueToText ? valueToText (ParameterEdit::getRange (*shown).convertFrom0to1 (value), 1000)
                            : shown->getText (value, 1024);

    if (showUnit)
        text << (spaceBeforeUnit ? " " : "") << shown->getLabel();

    setText (text, true);
}

void EditableParamValue::setColourAndUpdate (int colourId, juce::Colour colour)
{
    setColour (colourId, colour);
    // The editor's characters keep the colour they were inserted with, and setText() does nothing
    // for equal text. Without clear() the old colour would stay.
    clear();
    updateText();
}

void EditableParamValue::setStateAlpha (int index, float alpha)
{
    if (juce::isPositiveAndBelow (index, (int) stateAlpha.size()))
    {
        stateAlpha[(size_t) index] = alpha;
        // Makes updateState() see a change, so the new alpha takes effect even if the field is in
        // that state already.
        state = -1;
        updateState();
    }
}

bool EditableParamValue::applyText (const juce::String& text)
{
    if (parameter == nullptr)
        return false;

    float newValue = 0.0f;

    if (mapper != nullptr && target != nullptr)
    {
        float t = 0.0f;

        if (textToValue)
            t = textToValue (text);
        else if (parses (*target, text))
            t = target->convertFrom0to1 (target->getValueForText (text));
        else
            return false;

        if (! std::isfinite (t))
            return false;

        // The text was read in the target's range; the mapper gives the source value for it, which
        // is then normalised through the source's own range.
        newValue = ParameterEdit::getRange (*parameter).convertTo0to1 (mapper->getSourceValueForTarget (t, target));
    }
    else if (textToValue)
    {
        const float v = textToValue (text);

        if (! std::isfinite (v))
            return false;

        const auto range = ParameterEdit::getRange (*parameter);
        // Snapped before it is normalised: in a linear range of 0 to 10 with steps of 0.5, a typed
        // 3.3 becomes 3.5 and then 0.35.
        newValue = range.convertTo0to1 (range.snapToLegalValue (v));
    }
    else
    {
        // The second test stops numbers too large for a float. A word such as "on" reads as 0
        // there and passes.
        if (! parses (*parameter, text) || ! std::isfinite (text.trim().getFloatValue()))
            return false;

        newValue = parameter->getValueForText (text);
    }

    if (! std::isfinite (newValue))
        return false;

    newValue = juce::jlimit (0.0f, 1.0f, newValue);

    // Compared after limiting, so a value beyond the range changes nothing when the parameter is
    // already at that end, and no empty transaction is made.
    if (juce::approximatelyEqual (newValue, parameter->getValue()))
        return false;

    ParameterEdit::perform (*parameter, undoReference, "EditableParamValue change ", newValue, false);
    return true;
}

void EditableParamValue::parameterValueChanged (int, float)
{
    markDirty();
}

void EditableParamValue::refreshFromParameter()
{
    // Never overwrite what the user is typing: focus loss brings the text up to date.
    if (! hasKeyboardFocus (true))
        updateText();
}

void EditableParamValue::returnPressed()
{
    applyText (getText());
    updateText();
    // Giving focus away calls focusLost() before it returns; the flag keeps the text from being
    // applied a second time there.
    leaving = true;
    giveAwayKeyboardFocus();
    leaving = false;
}

void EditableParamValue::escapePressed()
{
    // The restored text must not be applied on the way out either: it may be rounded, and reading
    // it back could shift the value.
    updateText();
    leaving = true;
    giveAwayKeyboardFocus();
    leaving = false;
}

void EditableParamValue::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);
    updateState();
}

void EditableParamValue::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    updateState();

    // Focus left by another way than Return or Escape, such as a click elsewhere: the text is
    // applied as if Return had been pressed.
    if (! leaving)
    {
        applyText (getText());
        updateText();

        if (hasKeyboardFocus (true))
            giveAwayKeyboardFocus();
    }
}

void EditableParamValue::mouseEnter (const juce::MouseEvent& e)
{
    mouseIsOver = true;
    juce::TextEditor::mouseEnter (e);
    updateState();
}

void EditableParamValue::mouseExit (const juce::MouseEvent& e)
{
    mouseIsOver = false;
    juce::TextEditor::mouseExit (e);
    updateState();
}

void EditableParamValue::enablementChanged()
{
    juce::TextEditor::enablementChanged();
    updateState();
}

void EditableParamValue::updateState()
{
    int newState = normalState;

    // Disabled wins over focus, and focus over the mouse.
    if (! isEnabled())
        newState = disabledState;
    else if (hasKeyboardFocus (false))
        newState = focusedState;
    else if (mouseIsOver)
        newState = mouseOverState;

    if (newState == state)
        return;

    state = newState;
    // Rounded to steps of 1/255, as the component stores its alpha, so that the comparison below
    // can match: 0.25 becomes 64/255, about 0.251.
    const float alpha = (float) juce::roundToInt (juce::jlimit (0.0f, 1.0f, stateAlpha[(size_t) state]) * 255.0f) / 255.0f;

    if (! juce::approximatelyEqual (alpha, getAlpha()))
        setAlpha (alpha);
}

void EditableParamValue::paint (juce::Graphics& g)
{
    // Fills the background only: the editor's inner component draws the text.
    getLookAndFeel().fillTextEditorBackground (g, getWidth(), getHeight(), *this);
}
