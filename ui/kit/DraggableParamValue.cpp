/*
 * Draws a parameter's value as text that can be dragged, and swaps in an embedded text field while
 * a value is typed. A setter stores its setting, hands it to the field where the field needs it
 * too, and marks the layout as stale; the glyphs are rebuilt at the next paint or when the drawn
 * text is asked for. A double click shows the field in place of the text, and painting stops until
 * the loss of keyboard focus hides it again.
 */
#include "ui/kit/DraggableParamValue.h"

#include "ui/kit/ParameterEdit.h"

#include <cmath>

DraggableParamValue::DraggableParamValue()
    : LumarSlider (RotaryHorizontalVerticalDrag)
{
    field.setIndents (0, 0);
    field.setJustification (juce::Justification::centred);
    // The field types in the dragging colour, index 2; setStateColours() and setStateColour() keep
    // the two in step.
    field.setColour (juce::TextEditor::textColourId, stateColours[2]);
    field.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff44c7ff));
    field.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff000000));
    field.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff44c7ff));
    // Added hidden: mouseDoubleClick() shows it.
    addChildComponent (field);
}

DraggableParamValue::~DraggableParamValue()
{
    // Without this the target would keep a pointer to a destroyed listener.
    if (target != nullptr)
        target->removeListener (this);
}

juce::AudioProcessorParameter* DraggableParamValue::getShownParameter() const noexcept
{
    // The target counts only with a mapper beside it; with either one missing, the bound parameter
    // is shown. The field follows the same rule, so both show the same value.
    if (mapper != nullptr && target != nullptr)
        return target;

    return parameter;
}

void DraggableParamValue::setParameter (juce::AudioProcessorParameter* newParameter, TargetedUndoManagerReference* undo)
{
    LumarSlider::setParameter (newParameter, undo);
    field.setParameter (newParameter, undo);
    markForLayout();
}

void DraggableParamValue::setMapper (qolt::ParamMapper* newMapper, juce::RangedAudioParameter* newTarget)
{
    // The shown target changes after the source's own listeners ran: listen to it too.
    if (target != nullptr)
        target->removeListener (this);

    // Overwritten only after the removal above, which needs the old pointer. Setting the same
    // target again therefore leaves one registration, not two.
    mapper = newMapper;
    target = newTarget;

    if (target != nullptr)
        target->addListener (this);

    field.setMapper (newMapper, newTarget);
    markForLayout();
}

void DraggableParamValue::parameterValueChanged (int parameterIndex, float newValue)
{
    LumarSlider::parameterValueChanged (parameterIndex, newValue);
}

void DraggableParamValue::refresh()
{
    // The new text is not compared with the old one: each refresh costs a repaint and a new
    // layout.
    markForLayout();
}

// Building the glyphs is put off until they are needed, so several setters in a row cost one
// layout.
void DraggableParamValue::markForLayout()
{
    needsLayout = true;
    repaint();
}

void DraggableParamValue::setFont (const juce::Font& font)
{
    // A unit font equal to the value font follows it; one that was set apart stays. The comparison
    // needs the old value font, so it comes before the assignment.
    if (unitFont == valueFont)
        unitFont = font;

    valueFont = font;
    field.applyFontToAllText (font);
    markForLayout();
}

void DraggableParamValue::setUnitFont (const juce::Font& font)
{
    unitFont = font;
    markForLayout();
}

void DraggableParamValue::setValueToTextFunction (EditableParamValue::ValueToText function)
{
    // Copied here and moved into the field on the next line: the move has to come second.
    valueToText = function;
    field.setValueToTextFunction (std::move (function));
    markForLayout();
}

void DraggableParamValue::setShowUnit (bool shouldShow)
{
    showUnit = shouldShow;
    field.setShowUnit (shouldShow);
    markForLayout();
}

void DraggableParamValue::setSpaceBeforeUnit (bool shouldSpace)
{
    spaceBeforeUnit = shouldSpace;
    field.setSpaceBeforeUnit (shouldSpace);
    markForLayout();
}

void DraggableParamValue::setJustification (juce::Justification newJustification)
{
    justification = newJustification;
    field.setJustification (newJustification);
    markForLayout();
}

void DraggableParamValue::setTextArea (juce::Rectangle<int> area)
{
    textArea = area;
    // Called by hand, since the component's own size has not changed but the field must move to
    // the new area.
    resized();
}

void DraggableParamValue::setStateColours (juce::Colour normal, juce::Colour over, juce::Colour dragging, juce::Colour disabled)
{
    stateColours = { normal, over, dragging, disabled };
    field.setColour (juce::TextEditor::textColourId, dragging);
    repaint();
}

void DraggableParamValue::setStateColour (int index, juce::Colour colour)
{
    // An index outside 0 to 3 is ignored rather than written past the array.
    if (! juce::isPositiveAndBelow (index, (int) stateColours.size()))
        return;

    stateColours[(size_t) index] = colour;

    if (index == 2)
        field.setColour (juce::TextEditor::textColourId, colour);

    repaint();
}

void DraggableParamValue::setColour (int colourId, juce::Colour colour)
{
    juce::Component::setColour (colourId, colour);
    // Component::setColour() is not virtual, so a call through a juce::Component pointer sets the
    // display's colour only and leaves the field as it was.
    field.setColour (colourId, colour);
}

juce::BorderSize<int> DraggableParamValue::getPadding() const
{
    if (textArea.isEmpty())
        return {};

    // The order is top, left, bottom, right. In bounds of 100 x 20, a text area at (10, 2) of 60 x
    // 16 gives 2, 10, 20 - 18 = 2 and 100 - 70 = 30.
    return { textArea.getY(), textArea.getX(), getHeight() - textArea.getBottom(), getWidth() - textArea.getRight() };
}

// The first match wins: a disabled display stays 3 under the mouse, and a held button counts
// before hovering.
int DraggableParamValue::getDrawState() const
{
    if (! isEnabled())
        return 3;

    if (isMouseButtonDown())
        return 2;

    return mouseIsOver ? 1 : 0;
}

juce::String DraggableParamValue::getDrawnText()
{
    // Keeps the answer current even when nothing has been painted since the last change.
    if (needsLayout)
        layoutText();

    return drawnText;
}

void DraggableParamValue::layoutText()
{
    // Cleared before the parameter is looked up, so without one the display is left empty and is
    // not laid out again on each paint.
    needsLayout = false;
    glyphs.clear();
    drawnText = {};

    auto* shown = getShownParameter();

    if (shown == nullptr)
        return;

    // A custom function gets the value in the parameter's own range, while getText() takes the
    // normalised one.
    const auto value = ParameterEdit::getShownValue (*shown);
    const juce::String valueText = valueToText ? valueToText (ParameterEdit::getRange (*shown).convertFrom0to1 (value), 1000)
                                               : shown->getText (value, 1000);
    juce::String unit;

    if (showUnit)
        unit << (spaceBeforeUnit ? " " : "") << shown->getLabel();

    drawnText = valueText + unit;

    if (valueFont == unitFont)
    {
        glyphs.addLineOfText (valueFont, drawnText, 0.0f, 0.0f);
    }
    else
    {
        glyphs.addLineOfText (valueFont, valueText, 0.0f, 0.0f);
        // Whitespace counts in this box, so a space at the end of the value still pushes the unit
        // along. Without glyphs there is nothing to measure and the unit starts at 0.
        const float unitX = glyphs.getNumGlyphs() > 0 ? glyphs.getBoundingBox (0, -1, true).getRight() : 0.0f;
        glyphs.addLineOfText (unitFont, unit, unitX, 0.0f);
    }

    // Glyph 0 is read below, so an empty arrangement has to stop here.
    if (glyphs.getNumGlyphs() == 0)
        return;

    const auto area = textArea.isEmpty() ? getLocalBounds() : textArea;
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), (float) area.getX(), (float) area.getY(),
                          (float) area.getWidth(), (float) area.getHeight(), justification);

    // Put the baseline on a whole pixel.
    const float baseline = glyphs.getGlyph (0).getBaselineY();
    const float top = glyphs.getBoundingBox (0, -1, true).getY();
    // The distance from top to baseline is rounded first, then the position. With the top at 3.3
    // and the baseline at 12.6, 9.3 becomes 9, 12.3 becomes 12, and the shift is -0.6.
    const float shift = std::round (std::round (baseline - top) + top) - baseline;
    glyphs.moveRangeOfGlyphs (0, -1, 0.0f, shift);
}

void DraggableParamValue::paint (juce::Graphics& g)
{
    // The bound parameter must be set even when a mapper's target is the one shown.
    if (parameter == nullptr || field.isVisible())
        return;

    if (needsLayout)
        layoutText();

    g.setColour (stateColours[(size_t) getDrawState()]);
    glyphs.draw (g);
}

void DraggableParamValue::resized()
{
    if (textArea.isEmpty())
        field.setBounds (0, 0, getWidth() + 2, getHeight());
    else
        field.setBounds (textArea);

    markForLayout();
}

void DraggableParamValue::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    field.updateText(); // the value drawn now, even before the next refresh
    // Shown before focus is asked for, as a component that is not showing cannot take it. With
    // everything selected, the first key typed replaces the value.
    field.setVisible (true);
    field.grabKeyboardFocus();
    field.selectAll();
    repaint();
}

void DraggableParamValue::mouseEnter (const juce::MouseEvent& e)
{
    mouseIsOver = true;
    LumarSlider::mouseEnter (e);
    repaint();
}

void DraggableParamValue::mouseExit (const juce::MouseEvent& e)
{
    mouseIsOver = false;
    LumarSlider::mouseExit (e);
    repaint();
}

void DraggableParamValue::focusOfChildComponentChanged (FocusChangeType cause)
{
    LumarSlider::focusOfChildComponentChanged (cause);

    // Focus in a child counts too, so the field stays visible when this call comes because the
    // field has just gained focus.
    if (! hasKeyboardFocus (true))
    {
        field.setVisible (false);
        markForLayout();
    }
}
