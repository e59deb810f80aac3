/*
 * Pins down what a host sees of the processor's parameters. One expected table gives order, ids,
 * ranges, defaults and flags; further tests cover how values turn into text and back, and which
 * parameters belong to presets and to group sync. A parameter's position is its identity here: the
 * table row, the host index and the ParameterIndex value have to agree. The text helpers go
 * through the normalised 0 to 1 value, so the range conversion is tested along with the text.
 */
#include "core/CorvanAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Idx = CorvanAudioProcessor::ParameterIndex;

// Construction and init() are separate steps, so the tests here get their processor through this
// helper.
std::unique_ptr<CorvanAudioProcessor> makeProcessor()
{
    auto p = std::make_unique<CorvanAudioProcessor>();
    p->init();
    return p;
}

enum class Kind { boolean, number, choice };

struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    float min, max, interval;
    float defaultValue; // plain value; the index for choices
    int versionHint;
    bool automatable;
    bool meta;
    const char* label;
    const char* defaultText;
};

const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// The position of a row is the parameter's host index, so the order matters as much as the
// contents. An interval of 0 means a continuous range without steps.
std::vector<Expected> expectedTable()
{
    std::vector<Expected> t {
        { "globalEnable", "Global Enable", Kind::boolean, 0, 1, 1, 1, 1, true, false, "", "On" },
        { "paramScaleDisplayFlats", "Display flats in scale UI", Kind::boolean, 0, 1, 1, 0, 1, false, false, "", "Off" },
        { "paramPitchCorrectionOn", "Pitch Correction Module On", Kind::boolean, 0, 1, 1, 1, 1, true, false, "", "On" },
        { "paramSpeed", "Transition", Kind::number, 0, 1, 0, 0.669f, 1, true, false, "%", "66.9" },
        { "paramStrength", "Strength", Kind::number, 0, 1, 0, 1, 1, true, false, "%", "100" },
        { "paramHumanize", "Sustain", Kind::number, -1, 1, 0, 0, 1, true, false, "%", "0" },
        { "paramPitchShiftOn", "Pitch Shift Module On", Kind::boolean, 0, 1, 1, 1, 1, true, false, "", "On" },
        { "paramPitchShiftMode", "Pitch Shift Mode", Kind::choice, 0, 2, 1, 1, 1, true, false, "", "High Quality" },
        { "paramPitchShift", "Pitch Shift", Kind::number, -24, 24, 0.1f, 0, 1, true, false, "semitones", "0.00" },
        { "paramFormantShift", "Formant Shift", Kind::number, -24, 24, 0.1f, 0, 1, true, false, "semitones", "0.00" },
        { "paramLinkPitchAndFormant", "Link Pitch and Formant Shift", Kind::boolean, 0, 1, 1, 0, 1, false, false, "", "Off" },
        { "paramMix", "Mix", Kind::number, 0, 1, 0, 1, 1, true, false, "%", "100" },
        { "paramPitchReference", "Pitch Reference", Kind::number, 430, 450, 1, 440, 1, true, false, "Hz", "440" },
        { "paramCaldrinAmount", "Caldrin Amount", Kind::number, -1, 1, 0, 0, 1, false, false, "%", "0" },
    };

    // Expected holds bare character pointers. The strings behind the built names are static so
    // that those pointers still point to live text after the function returns.
    static juce::StringArray ids, names;
    for (int k = 0; k < 12; ++k)
    {
        ids.add ("paramNoteEnable_" + juce::String (k));
        names.add ("Enable note " + juce::String (noteNames[k]));
    }
    // Fourteen rows stand before these, so note k gets index 14 + k: D# with k = 3 is parameter
    // 17, and the last note is 25.
    for (int k = 0; k < 12; ++k)
        t.push_back ({ ids[k].toRawUTF8(), names[k].toRawUTF8(), Kind::boolean, 0, 1, 1, 1, 1, true, false, "", "On" });

    // Key and Scale take indices 26 and 27. They alone are meta parameters, which tells the host
    // that moving one changes others, and they alone carry version hint 2. The default 5 is the
    // index of "Chromatic" in the list of types.
    t.push_back ({ "paramScaleRoot", "Key", Kind::choice, 0, 11, 1, 0, 2, true, true, "", "C" });
    t.push_back ({ "paramScaleType", "Scale", Kind::choice, 0, 6, 1, 5, 2, true, true, "", "Chromatic" });
    return t;
}

// Text for a plain value by way of the normalised one: a pitch shift of 3 in the range -24 to 24
// becomes 27 / 48 = 0.5625, and getText turns that into "+3.00". The 1000 is a length limit, far
// above the length of these texts.
juce::String textOf (juce::RangedAudioParameter* p, float plain)
{
    return static_cast<juce::AudioProcessorParameter*> (p)->getText (p->convertTo0to1 (plain), 1000);
}

// The way back: the text gives a normalised value, which the range turns into a plain one. "432"
// in the range 430 to 450 is 0.1 normalised and comes out as 432.
float plainFor (juce::RangedAudioParameter* p, const juce::String& text)
{
    return p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getValueForText (text));
}
} // namespace

TEST (HostParametersTest, TableOfParametersInIndexOrder)
{
    auto p = makeProcessor();
    const auto& params = p->getParameters();
    const auto table = expectedTable();
    // These stop the test on a mismatch, because the loop below indexes both lists up to 27.
    ASSERT_EQ (params.size(), 28);
    ASSERT_EQ ((int) table.size(), 28);
    ASSERT_EQ ((int) Idx::numParameters, 28);

    for (int i = 0; i < 28; ++i)
    {
        const auto& e = table[(size_t) i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (juce::String (i) + " " + e.id);

        EXPECT_EQ (param->getParameterIndex(), i);
        EXPECT_EQ (param->getParameterID(), e.id);
        EXPECT_EQ (param->getName (1000), e.name);
        EXPECT_EQ (param->getVersionHint(), e.versionHint);
        EXPECT_EQ (param->isAutomatable(), e.automatable);
        EXPECT_EQ (param->isMetaParameter(), e.meta);
        EXPECT_EQ (param->getLabel(), e.label);
        if (i > 0)
            EXPECT_EQ (p->getHostParameter (i), param);
        EXPECT_EQ (p->getParameterState().getParameter (e.id), param);

        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.min);
        EXPECT_FLOAT_EQ (range.end, e.max);
        EXPECT_FLOAT_EQ (range.interval, e.interval);
        // A skew of 1 keeps the mapping linear, so half of the host's slider is the middle of the
        // range.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);

        switch (e.kind)
        {
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr); break;
            case Kind::choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (param), nullptr); break;
            case Kind::number: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr); break;
        }

        // A new instance stands at the default, which shows as the expected text.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getValue()), e.defaultValue);
        EXPECT_EQ (param->getCurrentValueAsText(), e.defaultText);
    }

    // A choice parameter's value is an index into this list, so the order is checked together with
    // the names.
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (params[Idx::idxPitchShiftMode]);
    EXPECT_EQ (mode->choices, juce::StringArray ("Low Latency", "High Quality", "Realtime"));
    auto* root = dynamic_cast<juce::AudioParameterChoice*> (params[Idx::idxScaleRoot]);
    EXPECT_EQ (root->choices.joinIntoString (","), "C,C#/Db,D,D#/Eb,E,F,F#/Gb,G,G#/Ab,A,A#/Bb,B");
    auto* type = dynamic_cast<juce::AudioParameterChoice*> (params[Idx::idxScaleType]);
    EXPECT_EQ (type->choices.joinIntoString (","), "Major,Minor,Harmonic Minor,Major Pentatonic,Minor Pentatonic,Chromatic,Custom");
}

TEST (HostParametersTest, ValueTexts)
{
    auto p = makeProcessor();

    struct Case { int index; float value; const char* text; };
    // Percent texts are rounded: 0.254 gives "25" and 0.255 gives "26", while Transition keeps one
    // decimal. Signed parameters show a plus above zero, but a value that rounds to zero shows no
    // sign: -0.004 of Sustain is -0.4 percent and reads "0", not "-0".
    for (const auto& c : { Case { Idx::idxSpeed, 0.669f, "66.9" }, Case { Idx::idxSpeed, 0.0f, "0.0" },
                           Case { Idx::idxSpeed, 1.0f, "100.0" }, Case { Idx::idxStrength, 0.254f, "25" },
                           Case { Idx::idxStrength, 0.255f, "26" }, Case { Idx::idxHumanize, 0.004f, "0" },
                           Case { Idx::idxHumanize, 0.25f, "+25" }, Case { Idx::idxHumanize, -0.25f, "-25" },
                           Case { Idx::idxHumanize, -0.004f, "0" }, Case { Idx::idxPitchShift, 3.0f, "+3.00" },
                           Case { Idx::idxPitchShift, -0.004f, "0.00" }, Case { Idx::idxPitchShift, -12.5f, "-12.50" },
                           Case { Idx::idxFormantShift, 0.1f, "+0.10" }, Case { Idx::idxMix, 0.5f, "50" },
                           Case { Idx::idxPitchReference, 441.4f, "441" }, Case { Idx::idxCaldrinAmount, 1.0f, "+100" },
                           Case { Idx::idxCaldrinAmount, -0.5f, "-50" } })
    {
        EXPECT_EQ (textOf (p->getHostParameter (c.index), c.value), c.text) << c.index << " " << c.value;
    }

    // Booleans and choices show their framework texts.
    EXPECT_EQ (textOf (p->getHostParameter (Idx::idxPitchCorrectionOn), 0.0f), "Off");
    EXPECT_EQ (textOf (p->getHostParameter (Idx::idxPitchShiftMode), 2.0f), "Realtime");
    EXPECT_EQ (textOf (p->getHostParameter (Idx::idxScaleRoot), 3.0f), "D#/Eb");
}

TEST (HostParametersTest, TypedTexts)
{
    auto p = makeProcessor();

    struct Case { int index; const char* text; float value; };
    // A number typed for a percent parameter counts as percent, so "50" means 0.5, and a leading
    // plus is accepted.
    for (const auto& c : { Case { Idx::idxMix, "50", 0.5f }, Case { Idx::idxSpeed, "25", 0.25f },
                           Case { Idx::idxStrength, "80", 0.8f }, Case { Idx::idxHumanize, "-40", -0.4f },
                           Case { Idx::idxCaldrinAmount, "+30", 0.3f }, Case { Idx::idxPitchShift, "7", 7.0f },
                           Case { Idx::idxFormantShift, "-3.5", -3.5f }, Case { Idx::idxPitchReference, "432", 432.0f },
                           Case { Idx::idxPitchShiftMode, "Realtime", 2.0f }, Case { Idx::idxScaleType, "Minor", 1.0f } })
    {
        // The value passes through the normalised form in float arithmetic, so it is compared with
        // a tolerance.
        EXPECT_NEAR (plainFor (p->getHostParameter (c.index), c.text), c.value, 1e-4f) << c.index << " " << c.text;
    }
}

// Derives the expected membership from the ids. What is in a preset is also synced in a group, but
// not the other way round: Pitch Shift Mode and Pitch Reference are synced in groups yet stay out
// of presets.
TEST (HostParametersTest, PresetAndGroupMembership)
{
    auto p = makeProcessor();

    for (int i = 0; i < Idx::numParameters; ++i)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[i])->getParameterID();
        const bool note = id.startsWith ("paramNoteEnable_");
        const bool scale = id == "paramScaleRoot" || id == "paramScaleType";
        // Note enables, key and scale type count as not synced one by one; a group passes on the
        // scale as a whole instead.
        const bool personal = id == "paramScaleDisplayFlats" || id == "paramCaldrinAmount" || note || scale;
        const bool inPreset = ! (personal || id == "paramPitchShiftMode" || id == "paramPitchReference");

        SCOPED_TRACE (id);
        EXPECT_EQ (p->isParameterInPreset (i), inPreset);
        EXPECT_EQ (p->isParameterResetByPreset (i), inPreset);
        EXPECT_EQ (p->isParameterSyncedInGroup (i), ! personal);
        EXPECT_EQ (CorvanAudioProcessor::isNoteEnableParameter (i), note);
    }
}
