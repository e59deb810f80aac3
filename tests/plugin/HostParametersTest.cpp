/*
 * Loads the built bundle through pluginhost and checks its parameters from the host's side: order,
 * names, labels, defaults and the conversion between text and normalised values. Each test loads
 * an instance of its own, so edits in one cannot reach another. Later tests address parameters by
 * bare index, which follows the order of expectedTable(); moving a row there means updating those
 * indices too.
 */
#include "tools/PluginHost.h"
#include <gtest/gtest.h>

// The product's host parameters as a host sees them through the built VST3 bundle.

namespace
{
struct Hosted
{
    Hosted()
    {
        juce::String error;
        plugin = pluginhost::load (CORVAN_VST3_BUNDLE, 48000.0, 512, error);
        // Only records the failure, since a fatal assertion cannot return from a constructor. Each
        // test therefore asserts that plugin is not null before using it.
        EXPECT_NE (plugin, nullptr) << error;
    }

    // Needs a loaded plugin. JUCE's array gives null for an index out of range.
    juce::AudioProcessorParameter* param (int index) const { return plugin->getParameters()[index]; }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

struct Expected
{
    const char* name;
    bool automatable;
    const char* label;
    const char* defaultText;
};

// The order is part of the check: 14 rows, then 12 notes at 14 to 25, then Key at 26 and Scale at
// 27.
std::vector<Expected> expectedTable()
{
    std::vector<Expected> t {
        { "Global Enable", true, "", "On" },
        { "Display flats in scale UI", false, "", "Off" },
        { "Pitch Correction Module On", true, "", "On" },
        { "Transition", true, "%", "66.9" },
        { "Strength", true, "%", "100" },
        { "Sustain", true, "%", "0" },
        { "Pitch Shift Module On", true, "", "On" },
        { "Pitch Shift Mode", true, "", "High Quality" },
        { "Pitch Shift", true, "semitones", "0.00" },
        { "Formant Shift", true, "semitones", "0.00" },
        { "Link Pitch and Formant Shift", false, "", "Off" },
        { "Mix", true, "%", "100" },
        { "Pitch Reference", true, "Hz", "440" },
        { "Caldrin Amount", false, "%", "0" },
    };

    for (const char* note : { "Enable note C", "Enable note C#", "Enable note D", "Enable note D#", "Enable note E",
                              "Enable note F", "Enable note F#", "Enable note G", "Enable note G#", "Enable note A",
                              "Enable note A#", "Enable note B" })
        t.push_back ({ note, true, "", "On" });

    t.push_back ({ "Key", true, "", "C" });
    t.push_back ({ "Scale", true, "", "Chromatic" });
    return t;
}
} // namespace

TEST (HostedParametersTest, ProductParametersThenTheWrapperBypass)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr);
    const auto& params = h.plugin->getParameters();
    const auto table = expectedTable();
    // The extra one is the wrapper's bypass, which comes last.
    ASSERT_EQ (params.size(), (int) table.size() + 1);

    for (size_t i = 0; i < table.size(); ++i)
    {
        auto* p = params[(int) i];
        const auto& e = table[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (p->getName (1000), e.name);
        EXPECT_EQ (p->isAutomatable(), e.automatable);
        EXPECT_EQ (p->getLabel(), e.label);
        // A fresh instance must sit at its defaults, so the current and the default value give the
        // same text.
        EXPECT_EQ (p->getText (p->getValue(), 1000), e.defaultText);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 1000), e.defaultText);
    }

    auto* bypass = params.getLast();
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_TRUE (bypass->isAutomatable());
    EXPECT_FLOAT_EQ (bypass->getValue(), 0.0f);
}

TEST (HostedParametersTest, TextsAndTypedValuesCrossTheBoundary)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr);

    // Normalised values for plain ones: ranges -24..24 (shifts) and -1..1 (Sustain).
    struct TextCase { int index; float normalised; const char* text; };
    // Shifts map as (value + 24) / 48, so +3 is 27 / 48 = 0.5625. Tiny values such as -0.004 must
    // round to a zero without a sign. Sustain shows its plain value times 100, so 0.25 reads
    // "+25".
    for (const auto& c : { TextCase { 8, (3.0f + 24.0f) / 48.0f, "+3.00" },
                           TextCase { 8, (-0.004f + 24.0f) / 48.0f, "0.00" },
                           TextCase { 9, (-12.5f + 24.0f) / 48.0f, "-12.50" },
                           TextCase { 5, (0.25f + 1.0f) / 2.0f, "+25" },
                           TextCase { 5, (-0.25f + 1.0f) / 2.0f, "-25" },
                           TextCase { 5, (0.004f + 1.0f) / 2.0f, "0" },
                           TextCase { 3, 0.25f, "25.0" },
                           TextCase { 11, 0.5f, "50" },
                           TextCase { 7, 1.0f, "Realtime" },
                           TextCase { 7, 0.0f, "Low Latency" } })
        EXPECT_EQ (h.param (c.index)->getText (c.normalised, 1000), c.text) << h.param (c.index)->getName (100);

    struct TypedCase { int index; const char* text; float normalised; };
    // Typed text goes the other way and needs no plus sign. For Pitch Reference, 432 lies 2 Hz
    // above the bottom of a 20 Hz span, hence 0.1.
    for (const auto& c : { TypedCase { 11, "50", 0.5f },
                           TypedCase { 8, "7", (7.0f + 24.0f) / 48.0f },
                           TypedCase { 12, "432", 2.0f / 20.0f },
                           TypedCase { 3, "25", 0.25f },
                           TypedCase { 7, "Realtime", 1.0f } })
        EXPECT_NEAR (h.param (c.index)->getValueForText (c.text), c.normalised, 1e-4f) << h.param (c.index)->getName (100);
}

TEST (HostedParametersTest, HostChangesReachTheParameters)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr);

    // A host edit of "Pitch Shift" to +3 semitones reads back as its text.
    auto* shift = h.param (8);
    shift->setValueNotifyingHost ((3.0f + 24.0f) / 48.0f);
    // Runs the message loop briefly, so that work queued by the edit can be handled before the
    // value is read back.
    pluginhost::pump (50);
    EXPECT_EQ (shift->getText (shift->getValue(), 1000), "+3.00");

    auto* mix = h.param (11);
    // Goes from text to normalised value and back, so both conversions must agree.
    mix->setValueNotifyingHost (mix->getValueForText ("50"));
    pluginhost::pump (50);
    EXPECT_EQ (mix->getText (mix->getValue(), 1000), "50");
}
