#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TargetedUndoManagerReference;

/** What the bound controls share: one user edit of a parameter, the on/off and radio
    rules, and reading a parameter's range. Message thread unless stated. */
namespace ParameterEdit
{
/** True when the reference exists and points to an undo manager. */
bool canUndo (const TargetedUndoManagerReference* undo) noexcept;

/** Names the next undo transaction `prefix` + the parameter's name, when undo is possible. */
void nameTransaction (juce::AudioProcessorParameter& parameter, TargetedUndoManagerReference* undo,
                      const juce::String& prefix);

/** Sets the parameter to `newValue` (normalised): through the undo manager (one
    `ChangeParameterAction`) when undo is possible, else directly, notifying the host. */
void setValue (juce::AudioProcessorParameter& parameter, TargetedUndoManagerReference* undo, float newValue);

/** One user action: optionally a change gesture around it, a transaction named
    `prefix` + the parameter's name, and the change itself. */
void perform (juce::AudioProcessorParameter& parameter, TargetedUndoManagerReference* undo,
              const juce::String& prefix, float newValue, bool withGesture);

/** The parameter's range in its own units; 0..1 continuous for a parameter without one. */
juce::NormalisableRange<float> getRange (const juce::AudioProcessorParameter& parameter);

/** The normalised value a control shows for the parameter: its value clamped to 0..1,
    or its default when the value is not a finite number (a control given a NaN would
    otherwise re-notify itself for ever, as a NaN never equals itself). Any thread. */
float getShownValue (const juce::AudioProcessorParameter& parameter) noexcept;

/** The parameter's shown value (getShownValue) in its own units, snapped to a legal value. */
float getLegalValue (const juce::AudioProcessorParameter& parameter);

/** On when the normalised value is at least 0.5. */
bool isToggleOn (const juce::AudioProcessorParameter& parameter);

/** On when the parameter's legal value approximately equals `radioValue` (own units). */
bool isRadioOn (const juce::AudioProcessorParameter& parameter, float radioValue);

/** True when the framework's message manager exists and this is its thread. Any thread;
    allocates nothing. */
bool isMessageThread() noexcept;
} // namespace ParameterEdit
