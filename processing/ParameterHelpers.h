#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qolt
{
//==============================================================================
// Range builders

/** Range from start to end with no step, skewed so that `centre` sits at mid travel. */
juce::NormalisableRange<float> makeRangeWithCentre (float start, float centre, float end);

/** Logarithmic range: proportion p maps to start * (end / start)^p. */
juce::NormalisableRange<float> makeLogRange (float start, float end);

//==============================================================================
// Parameter factories

/** Float parameter: skewed so that 1 is at mid travel when min < 1 < max, otherwise
    logarithmic from max (min, 0.00001) to max. Version hint 1. */
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id,
                                                               const juce::String& name,
                                                               float min, float max, float defaultValue,
                                                               juce::AudioParameterFloatAttributes attributes = {});

juce::AudioParameterFloatAttributes makeGainAttributes();

/** Gain parameter holding linear amplitude, displayed in decibels. */
std::unique_ptr<juce::AudioParameterFloat> makeGainParameter (const juce::String& id,
                                                              const juce::String& name,
                                                              float min, float max, float defaultValue);

//==============================================================================
/** Moves a ranged parameter to a plain value (clamped and snapped) without a host
    gesture or host notification; listeners are told. Does nothing when unchanged, and
    nothing for a value that is not a finite number (the parameter keeps its value). */
void setRangedParameterValue (juce::RangedAudioParameter* parameter, float value);

/** Turns an on/off parameter on or off the same way (no host notification, no gesture);
    listeners are told only when its state changes. Null is ignored. */
void setSwitchParameter (juce::AudioProcessorParameter* parameter, bool on);

//==============================================================================
// Value-to-text functions (the maximum length is ignored)
juce::String formatDecibels (float value, int maxLength = 0);
juce::String formatSignedTwoDecimals (float value, int maxLength = 0);
juce::String formatThreeDecimals (float value, int maxLength = 0);
juce::String formatTwoDecimals (float value, int maxLength = 0);
juce::String formatOneDecimal (float value, int maxLength = 0);
juce::String formatPercentOneDecimal (float value, int maxLength = 0);
juce::String formatPercentInteger (float value, int maxLength = 0);
juce::String formatSignedPercent (float value, int maxLength = 0);
juce::String formatInteger (float value, int maxLength = 0);
juce::String formatKilo (float value, int maxLength = 0);

// Text-to-value functions
float parseDecibels (const juce::String& text);
float parsePercent (const juce::String& text);
float parseKilo (const juce::String& text);

} // namespace qolt
