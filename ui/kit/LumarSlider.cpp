/*
 * Keeps the slider and its bound parameter at the same normalised value in both directions. A drag
 * runs through the base slider and `snapValue` to the `valueChanged` without arguments, which
 * hands the result to ParameterEdit. A parameter change comes back through `parameterValueChanged`
 * and is set without a notification, so it is not written back as an edit. `startedDragging` opens
 * a gesture and an undo transaction around the edits, and `stoppedDragging` closes the gesture.
 * Designer properties arrive through the other `valueChanged` and alter style, scale and drag
 * response.
 */
#include "ui/kit/LumarSlider.h"

#include "ui/kit/ParameterEdit.h"
#include "ui/kit/ValueEditor.h"

#include <cmath>

namespace
{
bool isRotaryStyle (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::Rotary || style == juce::Slider::RotaryHorizontalDrag
        || style == juce::Slider::RotaryVerticalDrag || style == juce::Slider::RotaryHorizontalVerticalDrag;
}
} // namespace

LumarSlider::LumarSlider (SliderStyle style)
    : juce::Slider (style, NoTextBox)
{
    setRange (0.0, 1.0, 0.0);
    setSkewFactor (1.0);
    setTextBoxStyle (NoTextBox, true, 0, 0);
    setWantsKeyboardFocus (true);

    if (isRotaryStyle (style))
        setMouseDragSensitivity (rotaryDragPixels);

    setVelocityModeParameters (velocitySensitivity, velocityThreshold, velocityOffset, true, juce::ModifierKeys::ctrlModifier);

    // Registering does not call the listener, so the settings above hold until a property changes.
    for (auto* property : { &sliderStyleProperty, &skewFactorProperty, &symmetricSkewProperty,
                            &dragSensitivityProperty, &velocitySensitivityProperty, &velocityOffsetProperty })
        property->addListener (this);
}

LumarSlider::~LumarSlider()
{
    if (parameter != nullptr)
        parameter->removeListener (this);

    // A slider destroyed in mid-drag gets no `stoppedDragging`, so the host would be left with an
    // open gesture.
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
}

void LumarSlider::setParameter (juce::AudioProcessorParameter* newParameter, TargetedUndoManagerReference* undo)
{
    undoReference = undo;

    if (parameter != nullptr)
    {
        parameter->removeListener (this);
        setDoubleClickReturnValue (false, 0.5, juce::ModifierKeys::altModifier);
    }

    parameter = newParameter;

    if (parameter != nullptr)
    {
        parameter->addListener (this);
        // Shown without a change notification: a deferred one could write a stale value
        // back if the parameter moved in between.
        setValue (ParameterEdit::getShownValue (*parameter), juce::dontSendNotification);
        // The default is already normalised, which matches the slider's own 0..1 range.
        setDoubleClickReturnValue (true, parameter->getDefaultValue(), juce::ModifierKeys::altModifier);
    }

    if (valueEditor != nullptr)
        valueEditor->setParameter (parameter, undoReference);

    refresh();
}

juce::AudioProcessorParameter* LumarSlider::getControlParameter()
{
    // Zero means no Alt-click yet. The unsigned subtraction stays right when the counter wraps:
    // after a click at 10000, 10499 gives null and 10500 the parameter.
    if (lastAltClickMs != 0 && juce::Time::getMillisecondCounter() - lastAltClickMs < altClickHideMs)
        return nullptr;

    return parameter;
}

void LumarSlider::setSnapStep (int index, float step)
{
    // The mask keeps any index inside the two entries: 2 lands on 0 and 3 on 1.
    snapSteps[(size_t) (index & 1)] = step;
}

void LumarSlider::addValueEditor (int x, int y, const juce::String& imageName)
{
    valueEditor = std::make_unique<ValueEditor>();
    valueEditor->setImageName (imageName);
    valueEditor->setTopLeftPosition (x, y);

    if (parameter != nullptr)
        valueEditor->setParameter (parameter, undoReference);

    // Without a parent yet, `parentHierarchyChanged` adds the editor later.
    if (auto* parent = getParentComponent())
        parent->addChildComponent (*valueEditor);
}

void LumarSlider::startedDragging()
{
    if (parameter == nullptr)
        return;

    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();

    // Kept apart from `parameter`, so that after a rebind during the drag the gesture still ends
    // on the parameter that began it.
    gestureParameter = parameter;
    parameter->beginChangeGesture();
    ParameterEdit::nameTransaction (*parameter, undoReference, "Slider change ");
}

void LumarSlider::stoppedDragging()
{
    if (gestureParameter != nullptr)
    {
        gestureParameter->endChangeGesture();
        gestureParameter = nullptr;
    }
}

void LumarSlider::valueChanged()
{
    if (parameter == nullptr)
        return;

    const auto newValue = (float) getValue();

    if (! std::isfinite (newValue))
        return;

    // Skipping an equal value keeps empty changes out of the undo transaction and away from the
    // host.
    if (! juce::approximatelyEqual (newValue, parameter->getValue()))
        ParameterEdit::setValue (*parameter, undoReference, newValue);
}

double LumarSlider::snapValue (double attemptedValue, DragMode dragMode)
{
    if (parameter == nullptr || dragMode == notDragging)
        return attemptedValue;

    const float step = snapSteps[dragModifiers.isShiftDown() ? 1 : 0];

    // Written as a negation so that a NaN step turns snapping off, just as zero or a negative step
    // does.
    if (! (step > 0.0f))
        return attemptedValue;

    // Rounds in the parameter's units, then lets the range apply its own limits and interval. With
    // a linear range of 0..10 and a step of 0.5, 0.33 becomes 3.3, rounds to 3.5 and returns as
    // 0.35.
    const auto range = ParameterEdit::getRange (*parameter);
    const float plain = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, (float) attemptedValue));
    const float snapped = range.snapToLegalValue (std::round (plain / step) * step);
    return range.convertTo0to1 (snapped);
}

void LumarSlider::mouseDown (const juce::MouseEvent& e)
{
    // Stored before the base call, which can already move the value: `snapValue` receives no event
    // and reads Shift from here.
    dragModifiers = e.mods;

    // At least 1, because 0 stands for "no Alt-click" in `getControlParameter`.
    if (e.mods.isAltDown() && e.mods.isLeftButtonDown() && ! e.mods.isCtrlDown())
        lastAltClickMs = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());

    juce::Slider::mouseDown (e);

    if (valueEditor != nullptr)
        valueEditor->showEditor();
}

void LumarSlider::mouseDrag (const juce::MouseEvent& e)
{
    dragModifiers = e.mods;
    juce::Slider::mouseDrag (e);
}

void LumarSlider::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);

    if (valueEditor != nullptr)
        valueEditor->startTimer (valueEditorHideMs);
}

bool LumarSlider::keyPressed (const juce::KeyPress& key)
{
    const bool isStep = ! key.getModifiers().isAnyModifierKeyDown()
                        && (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey
                            || key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey);

    // Within a running drag the step joins the drag's gesture and transaction.
    if (! isStep || parameter == nullptr || ! isEnabled() || gestureParameter != nullptr)
        return juce::Slider::keyPressed (key);

    // A key step is a user action of its own: its own gesture and transaction, so that it
    // never lands in an earlier, unrelated undo step.
    ScopedDragNotification drag (*this);
    // `drag` calls `startedDragging` when constructed and `stoppedDragging` when it leaves scope,
    // so the gesture encloses the base class's change.
    return juce::Slider::keyPressed (key);
}

void LumarSlider::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();

    // The editor sits beside the slider, not inside it, so it has to follow to a new parent. When
    // the slider has no parent, the editor stays where it is.
    if (valueEditor != nullptr)
        if (auto* parent = getParentComponent())
            if (valueEditor->getParentComponent() != parent)
                parent->addChildComponent (*valueEditor);
}

// The arguments are ignored: the refresh reads the parameter itself, so several changes before one
// refresh show only the latest value.
void LumarSlider::parameterValueChanged (int, float)
{
    if (ParameterEdit::isMessageThread())
        updateFromParameter();
    else
        markDirty();
}

void LumarSlider::updateFromParameter()
{
    if (parameter != nullptr)
        setValue (ParameterEdit::getShownValue (*parameter), juce::dontSendNotification);

    refresh();
}

void LumarSlider::valueChanged (juce::Value& property)
{
    // The framework may pass a copy of the registered Value, so the source is compared rather than
    // the address.
    if (property.refersToSameSourceAs (sliderStyleProperty))
    {
        setSliderStyle ((SliderStyle) (int) property.getValue());
    }
    else if (property.refersToSameSourceAs (skewFactorProperty) || property.refersToSameSourceAs (symmetricSkewProperty))
    {
        const double skew = skewFactorProperty.getValue().isVoid() ? 1.0 : (double) skewFactorProperty.getValue();
        // A skew must be above zero, so anything else falls back to 1, a linear scale.
        setSkewFactor (skew > 0.0 ? skew : 1.0, (bool) symmetricSkewProperty.getValue());
        // The thumb may belong elsewhere under the new skew although the value has not changed.
        repaint();
    }
    else if (property.refersToSameSourceAs (dragSensitivityProperty))
    {
        setMouseDragSensitivity (juce::jmax (1, (int) property.getValue()));
    }
    else if (property.refersToSameSourceAs (velocitySensitivityProperty) || property.refersToSameSourceAs (velocityOffsetProperty))
    {
        // The base call takes both numbers at once, so a change to either re-reads both, with the
        // class constant for one that is unset.
        const double sensitivity = velocitySensitivityProperty.getValue().isVoid() ? velocitySensitivity : (double) velocitySensitivityProperty.getValue();
        const double offset = velocityOffsetProperty.getValue().isVoid() ? velocityOffset : (double) velocityOffsetProperty.getValue();
        setVelocityModeParameters (sensitivity, 1, offset, true, juce::ModifierKeys::ctrlModifier);
    }
}
