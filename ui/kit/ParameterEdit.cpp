/*
 * Turns a control's edit into a parameter change, with or without undo, and reads parameters back
 * in a form controls can show. `perform` bundles gesture, transaction name and change for a single
 * edit; a control whose edit spans many values calls `nameTransaction` once and `setValue` for
 * each value.
 */
#include "ui/kit/ParameterEdit.h"

#include "core/TargetedUndo.h"

#include <cmath>

namespace ParameterEdit
{
bool canUndo (const TargetedUndoManagerReference* undo) noexcept
{
    return undo != nullptr && undo->getUndoManager() != nullptr;
}

void nameTransaction (juce::AudioProcessorParameter& parameter, TargetedUndoManagerReference* undo,
                      const juce::String& prefix)
{
    if (canUndo (undo))
        undo->getUndoManager()->beginNewTransaction (prefix + parameter.getName (1000));
}

void setValue (juce::AudioProcessorParameter& parameter, TargetedUndoManagerReference* undo, float newValue)
{
    if (canUndo (undo))
        undo->performChangeParameter (parameter, newValue);
    else
        parameter.setValueNotifyingHost (newValue);
}

void perform (juce::AudioProcessorParameter& parameter, TargetedUndoManagerReference* undo,
              const juce::String& prefix, float newValue, bool withGesture)
{
    if (withGesture)
        parameter.beginChangeGesture();

    // The new transaction must start before the change, or the change would join the previous undo
    // step.
    nameTransaction (parameter, undo, prefix);
    setValue (parameter, undo, newValue);

    if (withGesture)
        parameter.endChangeGesture();
}

juce::NormalisableRange<float> getRange (const juce::AudioProcessorParameter& parameter)
{
    if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
        return ranged->getNormalisableRange();

    // A default range runs from 0 to 1 without an interval, so conversion and snapping leave
    // normalised values as they are.
    return {};
}

float getShownValue (const juce::AudioProcessorParameter& parameter) noexcept
{
    const float value = parameter.getValue();
    if (std::isfinite (value))
        return juce::jlimit (0.0f, 1.0f, value);

    // The default is checked too, so the result is finite whatever the parameter reports: 1.2
    // gives 1, and NaN with a NaN default gives 0.
    const float fallback = parameter.getDefaultValue();
    return std::isfinite (fallback) ? juce::jlimit (0.0f, 1.0f, fallback) : 0.0f;
}

float getLegalValue (const juce::AudioProcessorParameter& parameter)
{
    const auto range = getRange (parameter);
    // For a linear range of 0..10 with interval 1, 0.34 becomes 3.4 and then 3.
    return range.snapToLegalValue (range.convertFrom0to1 (getShownValue (parameter)));
}

bool isToggleOn (const juce::AudioProcessorParameter& parameter)
{
    // A NaN compares false and so reads as off.
    return parameter.getValue() >= 0.5f;
}

bool isRadioOn (const juce::AudioProcessorParameter& parameter, float radioValue)
{
    return juce::approximatelyEqual (getLegalValue (parameter), radioValue);
}

bool isMessageThread() noexcept
{
    return juce::MessageManager::existsAndIsCurrentThread();
}
} // namespace ParameterEdit
