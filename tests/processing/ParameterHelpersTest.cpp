/*
 * Checks the conversions between parameter values and texts, the ranges with a chosen or
 * logarithmic mid travel, and the setter that writes plain values. Formatters and parsers run
 * through tables whose rows hold an input and the expected result. The range, factory and setter
 * tests work on real JUCE parameters or ranges, because rounding, clamping and notification depend
 * on them.
 */
#include "processing/ParameterHelpers.h"
#include <gtest/gtest.h>
#include <limits>

using namespace qolt;

namespace
{
// Built from explicit UTF-8 bytes, because juce::String takes a plain char pointer as ASCII. It is
// both the text expected for a gain of 0 and an input for the parser.
const juce::String minusInfinity (juce::CharPointer_UTF8 ("-\xe2\x88\x9e"));

struct TextCase
{
    const char* name;
    std::function<juce::String (float, int)> format;
    float value;
    juce::String expected;
};
} // namespace

TEST (ParameterHelpers, ValueTextsOnATable)
{
    // Decibels are 20 * log10(gain), so 0.5 gives -6.02. A gain of 0.0000001 would be -140 and
    // stops at -100, as does a negative gain, while exactly 0 has its own text. Signed formats
    // drop the sign when the rounded number is zero. Kilo chooses its form after rounding: 999.4
    // stays 999, but 999.6 would become 1000 and so turns into 1.0k.
    const std::vector<TextCase> cases = {
        { "dB of 0", formatDecibels, 0.0f, minusInfinity },
        { "dB of 1", formatDecibels, 1.0f, "0.00" },
        { "dB of 0.5", formatDecibels, 0.5f, "-6.02" },
        { "dB floor", formatDecibels, 0.0000001f, "-100.00" },
        { "dB negative", formatDecibels, -0.5f, "-100.00" },
        { "signed 2dp", formatSignedTwoDecimals, 3.14159f, "+3.14" },
        { "signed 2dp tiny", formatSignedTwoDecimals, -0.004f, "0.00" },
        { "signed 2dp negative", formatSignedTwoDecimals, -12.4f, "-12.40" },
        { "3dp", formatThreeDecimals, 0.25f, "0.250" },
        { "2dp", formatTwoDecimals, 1.5f, "1.50" },
        { "1dp", formatOneDecimal, 10.0f, "10.0" },
        { "percent 1dp", formatPercentOneDecimal, 0.5f, "50.0" },
        { "percent", formatPercentInteger, 0.333f, "33" },
        { "signed percent", formatSignedPercent, 0.25f, "+25" },
        { "signed percent tiny", formatSignedPercent, -0.004f, "0" },
        { "signed percent negative", formatSignedPercent, -0.25f, "-25" },
        { "integer", formatInteger, 7.6f, "8" },
        { "kilo small", formatKilo, 90.0f, "90" },
        { "kilo 999.4", formatKilo, 999.4f, "999" },
        { "kilo 999.6", formatKilo, 999.6f, "1.0k" },
        { "kilo 3000", formatKilo, 3000.0f, "3.0k" },
        { "kilo 12345", formatKilo, 12345.0f, "12.3k" },
    };

    for (auto& c : cases)
        EXPECT_EQ (c.format (c.value, 0), c.expected) << c.name;
}

TEST (ParameterHelpers, ParsersOnATable)
{
    struct ParseCase
    {
        juce::String text;
        std::function<float (const juce::String&)> parse;
        float expected;
    };

    // Decibel texts of -100 read as gain 0, not as 10^-5, while -99 still gives 10^(-99/20). Text
    // without a number counts as 0 dB, thus gain 1.
    const std::vector<ParseCase> cases = {
        { "-INF", parseDecibels, 0.0f },
        { "  -inf dB", parseDecibels, 0.0f },
        { minusInfinity, parseDecibels, 0.0f },
        { "-100", parseDecibels, 0.0f },
        { "-99", parseDecibels, std::pow (10.0f, -4.95f) },
        { "0", parseDecibels, 1.0f },
        { "no number", parseDecibels, 1.0f },
        { "-6.0206", parseDecibels, 0.5f },
        { "50", parsePercent, 0.5f },
        { "3.0k", parseKilo, 3000.0f },
        { "90", parseKilo, 90.0f },
        { "2K", parseKilo, 2000.0f },
    };

    // The tolerance grows with expected values above 1: 0.03 for 3000. The -99 dB row expects
    // about 1.12e-5, which is just far enough from 0 to tell it from silence.
    for (auto& c : cases)
        EXPECT_NEAR (c.parse (c.text), c.expected, 1e-5f * std::max (1.0f, c.expected)) << c.text;
}

TEST (ParameterHelpers, RangesPutTheCentreAtMidTravel)
{
    for (auto [start, centre, end] : { std::tuple { 0.0f, 100.0f, 1000.0f }, { 0.0f, 100.0f, 500.0f }, { 0.25f, 1.0f, 4.0f }, { 0.1f, 1.0f, 10.0f } })
    {
        auto range = makeRangeWithCentre (start, centre, end);
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), centre, 1e-3f * end);
        EXPECT_NEAR (range.convertFrom0to1 (0.0f), start, 1e-6f);
        EXPECT_NEAR (range.convertFrom0to1 (1.0f), end, 1e-3f);
    }

    auto log = makeLogRange (20.0f, 20000.0f);
    EXPECT_NEAR (log.convertFrom0to1 (0.5f), std::sqrt (20.0f * 20000.0f), 0.05f);
    // 20 to 20000 spans three decades and 200 lies one decade up, hence a third of the travel.
    EXPECT_NEAR (log.convertTo0to1 (200.0f), 1.0f / 3.0f, 1e-5f);
}

TEST (ParameterHelpers, FloatParameterFactoryPicksSkewOrLog)
{
    auto gain = makeGainParameter ("gain", "Gain", 0.0f, 1.0f, 1.0f);
    // A logarithmic range cannot start at 0, so the requested 0 becomes 0.00001. Mid travel is
    // then the geometric mean, about 0.00316.
    EXPECT_NEAR (gain->getNormalisableRange().start, 0.00001f, 1e-9f);
    EXPECT_NEAR (gain->convertFrom0to1 (0.5f), std::sqrt (0.00001f), 1e-6f);
    // JUCE makes the text functions of AudioParameterFloat private, so they are called through the
    // base class.
    juce::AudioProcessorParameter& base = *gain;
    EXPECT_EQ (base.getText (gain->convertTo0to1 (0.5f), 10), "-6.02");
    EXPECT_NEAR (gain->convertFrom0to1 (base.getValueForText ("-6.02")), 0.5f, 1e-4f);
    EXPECT_EQ (gain->getLabel(), "dB");

    auto ratio = makeFloatParameter ("ratio", "Ratio", 0.5f, 2.0f, 1.0f);
    EXPECT_NEAR (ratio->convertFrom0to1 (0.5f), 1.0f, 1e-5f);
    EXPECT_EQ (ratio->getParameterID(), "ratio");
    EXPECT_EQ (ratio->getVersionHint(), 1);
}

TEST (ParameterHelpers, SetRangedParameterValueClampsAndNotifiesOnlyOnChange)
{
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++count; }
        void parameterGestureChanged (int, bool) override {}
        int count = 0;
    } counter;

    juce::AudioParameterFloat p (juce::ParameterID { "p", 1 }, "P", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f);
    p.addListener (&counter);

    setRangedParameterValue (&p, 100.0f);
    EXPECT_FLOAT_EQ (p.get(), 24.0f);
    EXPECT_EQ (counter.count, 1);

    // Writing the value it already has must not reach the listeners, so the count stays at 1.
    setRangedParameterValue (&p, 24.0f);
    EXPECT_EQ (counter.count, 1);

    // The step of 0.1 rounds -3.04 to -3.0.
    setRangedParameterValue (&p, -3.04f);
    EXPECT_NEAR (p.get(), -3.0f, 1e-5f);
    EXPECT_EQ (counter.count, 2);

    for (float notAValue : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
        setRangedParameterValue (&p, notAValue);
    // The unchanged count shows that the three values were refused before any write, not stored
    // and put back.
    EXPECT_NEAR (p.get(), -3.0f, 1e-5f);
    EXPECT_EQ (counter.count, 2);
    p.removeListener (&counter);
}
