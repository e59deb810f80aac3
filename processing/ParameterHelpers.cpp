/*
 * Builds float ranges and parameters, sets parameter values from code, and converts plain values
 * to and from display text. The factories rest on two range builders, one centred on a chosen
 * value and one logarithmic, and gain parameters add a matched pair of decibel text functions.
 * Both setters return early when nothing would change, and otherwise store the new value before
 * telling listeners, so that a listener reading the parameter sees it.
 */
#include "processing/ParameterHelpers.h"
#include "processing/MathUtils.h"
#include <cmath>

namespace qolt
{
namespace
{
float skewForCentre (float start, float centre, float end)
{
    // Solves p^skew = 0.5, where p is the centre's linear position. For 0.25, 1 and 4, p = 0.75 /
    // 3.75 = 0.2 and the skew is about 0.43. The centre must lie strictly between start and end,
    // or a logarithm becomes zero or infinite.
    return (float) (std::log (0.5) / std::log ((double) (centre - start) / (double) (end - start)));
}
} // namespace

juce::NormalisableRange<float> makeRangeWithCentre (float start, float centre, float end)
{
    juce::NormalisableRange<float> range (start, end);
    range.skew = skewForCentre (start, centre, end);
    range.symmetricSkew = false;
    return range;
}

juce::NormalisableRange<float> makeLogRange (float start, float end)
{
    // Both ends must be above 0. From 20 to 20000, half travel gives sqrt (20 * 20000), about 632.
    const auto logStart = std::log (start);
    const auto logEnd = std::log (end);

    return juce::NormalisableRange<float> (
        start, end,
        [logStart, logEnd] (float, float, float proportion)
        { return std::exp (proportion * (logEnd - logStart) + logStart); },
        [logStart, logEnd] (float, float, float value)
        { return (std::log (value) - logStart) / (logEnd - logStart); },
        nullptr);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               float min, float max, float defaultValue,
                                                               juce::AudioParameterFloatAttributes attributes)
{
    juce::NormalisableRange<float> range;

    // The strict comparisons keep 1 off either end, as the centred range needs. So 0 to 4 is
    // centred on 1, while 0 to 1 becomes logarithmic and starts at 0.00001, because 0 has no
    // finite logarithm.
    if (min < 1.0f && max > 1.0f)
        range = makeRangeWithCentre (min, 1.0f, max);
    else
        range = makeLogRange (std::max (min, 0.00001f), max);

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes);
}

juce::AudioParameterFloatAttributes makeGainAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("dB")
        .withStringFromValueFunction ([] (float v, int n) { return formatDecibels (v, n); })
        .withValueFromStringFunction ([] (const juce::String& t) { return parseDecibels (t); });
}

std::unique_ptr<juce::AudioParameterFloat> makeGainParameter (const juce::String& id, const juce::String& name,
                                                              float min, float max, float defaultValue)
{
    return makeFloatParameter (id, name, min, max, defaultValue, makeGainAttributes());
}

void setRangedParameterValue (juce::RangedAudioParameter* parameter, float value)
{
    if (parameter == nullptr || ! std::isfinite (value))
        return;

    const auto& range = parameter->getNormalisableRange();
    const auto clamped = juce::jlimit (range.start, range.end, value);
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (clamped));

    // Compared after snapping, so a request that lands on the current step sends no message.
    if (! nearlyEqual (normalised, parameter->getValue()))
    {
        parameter->setValue (normalised);
        parameter->sendValueChangedMessageToListeners (normalised);
    }
}

void setSwitchParameter (juce::AudioProcessorParameter* parameter, bool on)
{
    // A stored 0.7 already counts as on and is not rewritten to 1.
    if (parameter == nullptr || (parameter->getValue() >= 0.5f) == on)
        return;

    const float value = on ? 1.0f : 0.0f;
    parameter->setValue (value);
    parameter->sendValueChangedMessageToListeners (value);
}

//==============================================================================
juce::String formatSignedTwoDecimals (float value, int)
{
    // Avoids "-0.00" for tiny negatives; 0.006 likewise shows as "0.00", not "+0.01".
    if (std::abs (value) * 100.0f < 1.0f)
        value = 0.0f;

    auto text = juce::String (value, 2);
    return value > 0.0f ? "+" + text : text;
}

juce::String formatDecibels (float value, int n)
{
    // Only exact zero gets this text, which parseDecibels() reads back as 0. Tiny positive values
    // stop at -100, and 0.5 gives "-6.02".
    if (value == 0.0f)
        return juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e"));

    float d = -100.0f;
    if (value > 0.0f)
        d = std::max (-100.0f, 20.0f * std::log10 (value));

    return formatSignedTwoDecimals (d, n);
}

juce::String formatThreeDecimals (float value, int) { return juce::String (value, 3); }
juce::String formatTwoDecimals (float value, int) { return juce::String (value, 2); }
juce::String formatOneDecimal (float value, int) { return juce::String (value, 1); }
juce::String formatPercentOneDecimal (float value, int) { return juce::String (value * 100.0f, 1); }
juce::String formatPercentInteger (float value, int) { return juce::String (juce::roundToInt (value * 100.0f)); }

juce::String formatSignedPercent (float value, int)
{
    auto v = value * 100.0f;
    // Without this, 0.6 percent would show as "+1" instead of "0".
    if (std::abs (v) < 1.0f)
        v = 0.0f;

    const auto rounded = juce::roundToInt (v);
    return v > 0.0f ? "+" + juce::String (rounded) : juce::String (rounded);
}

juce::String formatInteger (float value, int) { return juce::String (juce::roundToInt (value)); }

juce::String formatKilo (float value, int)
{
    // Rounded before the test, so 999.6 gives "1.0k".
    const auto n = juce::roundToInt (value);
    if (n <= 999)
        return juce::String (n);

    return juce::String ((double) n / 1000.0, 1) + "k";
}

float parseDecibels (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.substring (0, 4).equalsIgnoreCase ("-inf")
        || trimmed.substring (0, 2) == juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e")))
        return 0.0f;

    const auto d = trimmed.getFloatValue();
    // Inverts 20 * log10: -6.02 gives about 0.5, and -100 or less gives 0. Text with no number
    // reads as 0 dB, a gain of 1.
    return d > -100.0f ? std::pow (10.0f, d * 0.05f) : 0.0f;
}

float parsePercent (const juce::String& text)
{
    return text.getFloatValue() / 100.0f;
}

float parseKilo (const juce::String& text)
{
    const auto x = text.getFloatValue();
    // "1.5k" gives 1500. formatKilo() keeps one decimal, so 1234 comes back as 1200.
    return text.containsAnyOf ("kK") ? x * 1000.0f : x;
}

} // namespace qolt
