/*
 * Checks how a ParamMapper carries a source parameter's value onto target parameters, and back.
 * The mapping tests give the mapper raw pointers to parameters of a TargetNode and a SourceHolder,
 * both declared before it so that they outlive it. They then set min, max, skew, floor or ceiling,
 * move the source with a notifying write, and read the target straight away. The mapping runs on
 * normalised values, in this order: source proportion, global skew, target skew and range, clamp.
 */
#include "processing/ParamMapper.h"
#include "processing/ParameterHelpers.h"
#include "processing/PresetElements.h"

#include <gtest/gtest.h>
#include <limits>

using qolt::ParamMapper;

namespace
{
/** A node with parameters like the pitch corrector's. */
struct TargetNode : public qolt::Processor
{
    TargetNode() : Processor (1, 1)
    {
        // Fixes the number of decimals and ignores the length argument. The mapper's min and max
        // borrow these texts, so 400 ms must read as 400.00.
        auto decimals = [] (int n)
        {
            return juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                [n] (float v, int) { return juce::String (v, n); });
        };

        // With 100 at mid travel the range is not linear: 400 ms is about 0.908, not 0.8. A
        // mapping done on plain milliseconds would therefore give other results than one on
        // normalised values.
        speed = new juce::AudioParameterFloat (juce::ParameterID { "paramSpeed", 1 }, "Speed",
                                               qolt::makeRangeWithCentre (0.0f, 100.0f, 500.0f), 20.0f,
                                               decimals (2).withLabel ("ms"));
        strength = new juce::AudioParameterFloat (juce::ParameterID { "paramStrength", 1 }, "Strength",
                                                  juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f, decimals (3));
        humanize = new juce::AudioParameterFloat (juce::ParameterID { "paramHumanizeAmount", 1 }, "Humanize Amount",
                                                  juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f, decimals (3));
        addParameter (speed);
        addParameter (strength);
        addParameter (humanize);
        setName ("pitchCorrector");
    }

    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void reset() override {}

    juce::AudioParameterFloat* speed;
    juce::AudioParameterFloat* strength;
    juce::AudioParameterFloat* humanize;
};

/** Owner of a host-style source parameter. */
struct SourceHolder : public juce::AudioProcessor
{
    explicit SourceHolder (juce::NormalisableRange<float> range = { 0.0f, 1.0f }, float def = 0.669f)
    {
        source = new juce::AudioParameterFloat (juce::ParameterID { "paramSpeed", 1 }, "Transition", range, def);
        addParameter (source);
    }

    // JUCE expects 0..1 here, so the plain value is normalised first: 2.5 in a 0..10 range goes in
    // as 0.25. The notification makes the mapper react.
    void setSource (float plain) { source->setValueNotifyingHost (source->convertTo0to1 (plain)); }

    const juce::String getName() const override { return "source"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioParameterFloat* source;
};

void setPlain (juce::RangedAudioParameter* p, float plain)
{
    // A null ends this helper but not the calling test. The setter below clamps to the range and
    // does nothing when the value stays the same.
    ASSERT_NE (p, nullptr);
    qolt::setRangedParameterValue (p, plain);
}

float norm (juce::RangedAudioParameter* p) { return static_cast<juce::AudioProcessorParameter*> (p)->getValue(); }

juce::RangedAudioParameter* param (ParamMapper& m, const juce::String& id)
{
    auto* p = m.getParameterById (id);
    // This check does not stop the test: an unknown id is reported by name and null is returned,
    // which setPlain then catches.
    EXPECT_NE (p, nullptr) << id;
    return p;
}

/** Loads a mapper's preset element the way a background preset does. */
void loadElement (ParamMapper& m, const juce::String& xml)
{
    auto element = juce::parseXML (xml);
    ASSERT_NE (element, nullptr);
    qolt::BackgroundPresetLoadContext context ("Global");
    m.loadPresetElement (*element, context);
}
} // namespace

//==============================================================================
TEST (ParamMapperTest, IdPrefixIsShortenedFromTheNodeNameEnd)
{
    // The expected prefixes are cut to 26 characters, both slashes included, by dropping letters
    // from the end of the node name. pitchCorrector with paramStrength would need 29, so three
    // letters go. The parameter id stays whole, and so does an index in brackets, which keeps
    // numbered nodes apart. An id that is too long by itself leaves an empty node name and exceeds
    // the 26.
    struct Case { const char* node; const char* id; const char* prefix; };
    for (const auto& c : { Case { "pitchCorrector", "paramSpeed", "pitchCorrector/paramSpeed/" },
                           Case { "pitchCorrector", "paramStrength", "pitchCorrec/paramStrength/" },
                           Case { "pitchCorrector", "paramHumanizeAmount", "pitch/paramHumanizeAmount/" },
                           Case { "dryWetMixer", "paramWetMix", "dryWetMixer/paramWetMix/" },
                           Case { "caldrinKey", "paramThreshold", "caldrinKey/paramThreshold/" },
                           Case { "filterBank[12]", "paramCutoffFreq", "filte[12]/paramCutoffFreq/" },
                           Case { "node", "aVeryLongParameterIdentifierIndeed", "/aVeryLongParameterIdentifierIndeed/" } })
        EXPECT_EQ (ParamMapper::makeIdPrefix (c.node, c.id), c.prefix);
}

TEST (ParamMapperTest, ParametersInCreationOrderWithTargetTexts)
{
    TargetNode node;
    SourceHolder holder;
    // Flags are given per target. With 0 a target gets min, max and skew; floorAndCeiling puts
    // floor and ceil between max and skew.
    ParamMapper m (holder.source, { { &node, node.speed, 0 }, { &node, node.strength, ParamMapper::floorAndCeiling } });

    juce::StringArray ids, names;
    for (auto* p : m.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (p);
        ids.add (r->getParameterID());
        names.add (r->getName (1000));
        EXPECT_EQ (r->getVersionHint(), 1);
    }

    // Presets find parameters by these ids and ignore unknown ones, so a renamed id would silently
    // lose its stored value. The names below keep the full node name where the id is shortened.
    EXPECT_EQ (ids.joinIntoString (","),
               "enable,skew,pitchCorrector/paramSpeed/min,pitchCorrector/paramSpeed/max,pitchCorrector/paramSpeed/skew,"
               "pitchCorrec/paramStrength/min,pitchCorrec/paramStrength/max,pitchCorrec/paramStrength/floor,"
               "pitchCorrec/paramStrength/ceil,pitchCorrec/paramStrength/skew");
    EXPECT_EQ (names[1], "Global Skew");
    EXPECT_EQ (names[2], "pitchCorrector Speed Min");
    EXPECT_EQ (names[7], "pitchCorrector Strength Floor");
    EXPECT_EQ (names[8], "pitchCorrector Strength Ceiling");
    EXPECT_EQ (names[9], "pitchCorrector Strength Skew");

    // Range values are normalised target values that read and write as target texts.
    auto* min = param (m, "pitchCorrector/paramSpeed/min");
    EXPECT_EQ (min->getLabel(), "ms");
    auto& base = static_cast<juce::AudioProcessorParameter&> (*min);
    // Typing 400.00 into min must store the speed parameter's own normalised 400 ms, and showing
    // that number must give the same text.
    const auto norm400 = node.speed->convertTo0to1 (400.0f);
    EXPECT_NEAR (base.getValueForText ("400.00"), norm400, 1e-6f);
    EXPECT_EQ (base.getText (norm400, 0), "400.00");
    auto& skew = static_cast<juce::AudioProcessorParameter&> (*param (m, "pitchCorrector/paramSpeed/skew"));
    EXPECT_EQ (skew.getText (skew.getDefaultValue(), 0), "1.000");
}

TEST (ParamMapperTest, TransitionMapsOntoSpeedWithTheHighQualityRange)
{
    TargetNode node;
    SourceHolder holder;
    ParamMapper m (holder.source, { { &node, node.speed, 0 } });
    m.setName ("mapperSpeed");
    // Min is above max, so a rising transition lowers the speed. The values are read as target
    // texts: min is stored as about 0.908, max as 0.
    loadElement (m, R"(<Processor name="mapperSpeed">
                         <Parameter id="skew" value="1.000"/>
                         <Parameter id="pitchCorrector/paramSpeed/min" value="400.00"/>
                         <Parameter id="pitchCorrector/paramSpeed/max" value="0.00"/>
                         <Parameter id="pitchCorrector/paramSpeed/skew" value="0.926"/>
                       </Processor>)");

    // Trace for 0.5: a reversed range bends from its lower end, so u = 1 - 0.5 = 0.5. Raised to 1
    // / 0.926 it is about 0.473, times 0.908 about 0.430, which the speed range turns back into
    // about 70.3 ms.
    struct Case { float transition; float speedMs; float tolerance; };
    for (const auto& c : { Case { 0.0f, 400.0f, 0.01f }, Case { 0.669f, 25.0f, 0.05f }, Case { 1.0f, 0.0f, 0.001f },
                           Case { 0.5f, 70.345f, 0.01f } })
    {
        holder.setSource (c.transition);
        SCOPED_TRACE (c.transition);
        EXPECT_NEAR (node.speed->get(), c.speedMs, c.tolerance);

        // The inverse gives the source value back.
        EXPECT_NEAR (m.getSourceValueForTarget (node.speed->get(), node.speed), c.transition, 1e-3f);
    }

    // Typed values outside the range clamp to its ends.
    EXPECT_NEAR (m.getSourceValueForTarget (480.0f, node.speed), 0.0f, 1e-6f);
    EXPECT_NEAR (m.getSourceValueForTarget (-5.0f, node.speed), 1.0f, 1e-6f);
}

TEST (ParamMapperTest, LinearMappingWithoutSkews)
{
    TargetNode node;
    // The 0..10 range shows that the source's proportion is mapped, not its plain value: 2.5 is
    // 0.25 and gives 0.2 + 0.4 * 0.25 = 0.3.
    SourceHolder holder ({ 0.0f, 10.0f }, 0.0f);
    ParamMapper m (holder.source, { { &node, node.strength, 0 } });
    setPlain (param (m, "pitchCorrec/paramStrength/min"), 0.2f);
    setPlain (param (m, "pitchCorrec/paramStrength/max"), 0.6f);

    for (float x : { 0.0f, 2.5f, 5.0f, 10.0f })
    {
        holder.setSource (x);
        EXPECT_NEAR (node.strength->get(), 0.2f + 0.4f * x / 10.0f, 1e-6f) << x;
    }
}

TEST (ParamMapperTest, SkewsBendTheCurve)
{
    TargetNode node;
    SourceHolder holder ({ 0.0f, 1.0f }, 0.0f);
    ParamMapper m (holder.source, { { &node, node.strength, 0 },
                                    { &node, node.humanize, ParamMapper::symmetricSkew },
                                    { &node, node.speed, ParamMapper::skewThenScale } });
    // A skew S acts as the exponent 1/S, so 2 means a square root. Strength takes it directly:
    // 0.25 becomes 0.5. The symmetric humanize takes it on the distance from the middle: 0.25 is
    // half of the way down, sqrt(0.5) of the lower half is covered, and about 0.146 is left.
    setPlain (param (m, "pitchCorrec/paramStrength/skew"), 2.0f);
    setPlain (param (m, "pitch/paramHumanizeAmount/skew"), 2.0f);
    setPlain (param (m, "pitchCorrector/paramSpeed/skew"), 2.0f);
    // Reversed range on the flag-4 target: skewed over 0..1, then mapped from min to max.
    setPlain (param (m, "pitchCorrector/paramSpeed/min"), 0.8f);
    setPlain (param (m, "pitchCorrector/paramSpeed/max"), 0.4f);

    struct Case { float source, strength, humanizeNorm, speedNorm; };
    for (const auto& c : { Case { 0.25f, 0.5f, 0.5f * (1.0f - std::sqrt (0.5f)), 0.8f - 0.4f * 0.5f },
                           Case { 0.5f, std::sqrt (0.5f), 0.5f, 0.8f - 0.4f * std::sqrt (0.5f) },
                           Case { 0.75f, std::sqrt (0.75f), 0.5f * (1.0f + std::sqrt (0.5f)), 0.8f - 0.4f * std::sqrt (0.75f) } })
    {
        holder.setSource (c.source);
        SCOPED_TRACE (c.source);
        EXPECT_NEAR (norm (node.strength), c.strength, 1e-5f);
        EXPECT_NEAR (norm (node.humanize), c.humanizeNorm, 1e-5f);
        EXPECT_NEAR (norm (node.speed), c.speedNorm, 1e-5f);

        // Speed is left out of this round trip, because a skewThenScale target inverts to a fixed
        // source value, as the end of the test shows.
        EXPECT_NEAR (m.getSourceValueForTarget (node.strength->get(), node.strength), c.source, 1e-4f);
        EXPECT_NEAR (m.getSourceValueForTarget (node.humanize->get(), node.humanize), c.source, 1e-4f);
    }

    // Global skew: d = a^(1/G) before the target curve.
    setPlain (m.getGlobalSkewParameter(), 2.0f);
    holder.setSource (0.25f);
    // Both skews apply in turn: the global one makes 0.5 of 0.25, the target's own makes about
    // 0.707 of that. The inverse has to undo them in the opposite order.
    EXPECT_NEAR (norm (node.strength), std::sqrt (0.5f), 1e-5f);
    EXPECT_NEAR (m.getSourceValueForTarget (node.strength->get(), node.strength), 0.25f, 1e-4f);

    // A flag-4 target inverts to the source whose globally skewed proportion is 0.5.
    EXPECT_NEAR (m.getSourceValueForTarget (123.0f, node.speed), 0.25f, 1e-5f);
}

TEST (ParamMapperTest, ReversedRangeRunsFromMinToMax)
{
    TargetNode node;
    SourceHolder holder ({ 0.0f, 1.0f }, 0.0f);
    ParamMapper m (holder.source, { { &node, node.strength, 0 } });
    // Source 0 still belongs to min and source 1 to max. Sorting the two ends would turn the
    // direction round.
    setPlain (param (m, "pitchCorrec/paramStrength/min"), 0.9f);
    setPlain (param (m, "pitchCorrec/paramStrength/max"), 0.1f);
    setPlain (param (m, "pitchCorrec/paramStrength/skew"), 0.5f);

    holder.setSource (0.0f);
    EXPECT_NEAR (node.strength->get(), 0.9f, 1e-6f);
    holder.setSource (1.0f);
    EXPECT_NEAR (node.strength->get(), 0.1f, 1e-6f);
    // The skew bends from the lower end: u = 1 - d = 0.5, y = 0.1 + 0.8 * 0.5^2.
    holder.setSource (0.5f);
    EXPECT_NEAR (node.strength->get(), 0.3f, 1e-6f);
    // Backwards: (0.3 - 0.1) / 0.8 = 0.25, its root is u = 0.5, and the source is 1 - u.
    EXPECT_NEAR (m.getSourceValueForTarget (0.3f, node.strength), 0.5f, 1e-5f);
}

TEST (ParamMapperTest, EqualMinAndMaxGiveThatValueAndInvertToTheMiddle)
{
    TargetNode node;
    SourceHolder holder ({ 0.0f, 1.0f }, 0.0f);
    ParamMapper m (holder.source, { { &node, node.strength, 0 } });
    setPlain (param (m, "pitchCorrec/paramStrength/min"), 0.3f);
    setPlain (param (m, "pitchCorrec/paramStrength/max"), 0.3f);

    for (float x : { 0.0f, 0.4f, 1.0f })
    {
        holder.setSource (x);
        EXPECT_NEAR (node.strength->get(), 0.3f, 1e-6f);
    }
    // With no width between min and max there is nothing to divide by, so the inverse gives the
    // middle of the source range.
    EXPECT_NEAR (m.getSourceValueForTarget (0.9f, node.strength), 0.5f, 1e-6f);
}

TEST (ParamMapperTest, FloorAndCeilingClampInEitherOrder)
{
    TargetNode node;
    SourceHolder holder ({ 0.0f, 1.0f }, 0.0f);
    ParamMapper m (holder.source, { { &node, node.strength, ParamMapper::floorAndCeiling } });
    // Floor is above ceiling, so the smaller of the two has to be the lower limit: 0 is raised to
    // 0.2, 1 is lowered to 0.7, and 0.5 passes unchanged.
    setPlain (param (m, "pitchCorrec/paramStrength/floor"), 0.7f);
    setPlain (param (m, "pitchCorrec/paramStrength/ceil"), 0.2f);

    struct Case { float source, expected; };
    for (const auto& c : { Case { 0.0f, 0.2f }, Case { 0.5f, 0.5f }, Case { 1.0f, 0.7f } })
    {
        holder.setSource (c.source);
        EXPECT_NEAR (node.strength->get(), c.expected, 1e-6f) << c.source;
    }

    // The inverse ignores the clamp.
    EXPECT_NEAR (m.getSourceValueForTarget (0.9f, node.strength), 0.9f, 1e-5f);
}

TEST (ParamMapperTest, DisabledMapperLeavesTargetsAlone)
{
    TargetNode node;
    SourceHolder holder ({ 0.0f, 1.0f }, 0.0f);
    ParamMapper m (holder.source, { { &node, node.strength, 0 } });

    m.getEnableParameter()->setValueNotifyingHost (0.0f);
    holder.setSource (0.6f);
    // The 0 stems from the mapping done on construction, while the source stood at 0; the
    // strength's own default is 1.
    EXPECT_NEAR (node.strength->get(), 0.0f, 1e-6f);

    // Switching on maps the present source value at once, without waiting for the source to move.
    m.getEnableParameter()->setValueNotifyingHost (1.0f);
    EXPECT_NEAR (node.strength->get(), 0.6f, 1e-6f);
}

TEST (ParamMapperTest, SteppedSourceMapsInStepsAndUnknownTargetsInvertToZero)
{
    TargetNode node;
    SourceHolder holder ({ 0.0f, 4.0f, 1.0f }, 0.0f);
    ParamMapper m (holder.source, { { &node, node.strength, 0 } });

    holder.source->setValueNotifyingHost (0.3f); // 1.2 snaps to 1
    EXPECT_NEAR (node.strength->get(), 0.25f, 1e-6f);
    // The inverse snaps too: 0.6 of 0..4 is 2.4, which becomes 2. Humanize is no target of this
    // mapper, so it gives 0.
    EXPECT_NEAR (m.getSourceValueForTarget (0.6f, node.strength), 2.0f, 1e-6f);
    EXPECT_EQ (m.getSourceValueForTarget (0.5f, node.humanize), 0.0f);
}

TEST (ParamMapperTest, ConstructionMapsOnceAndTargetListenersHearIt)
{
    TargetNode node;
    SourceHolder holder ({ 0.0f, 1.0f }, 0.25f);

    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float v) override { ++calls; last = v; }
        void parameterGestureChanged (int, bool) override {}
        int calls = 0;
        float last = -1.0f;
    } counter;
    // The listener is added before the mapper exists, so that it hears the write made during
    // construction, from the default 1 to 0.25.
    node.strength->addListener (&counter);

    ParamMapper m (holder.source, { { &node, node.strength, 0 } });
    EXPECT_GE (counter.calls, 1);
    EXPECT_NEAR (counter.last, 0.25f, 1e-6f);
    node.strength->removeListener (&counter);
}

TEST (ParamMapperTest, ASourceValueThatIsNoNumberKeepsTheLastGoodMapping)
{
    // A host's NaN is stored as it comes; its infinity turns into an end of the range.
    TargetNode node;
    SourceHolder holder ({ 0.0f, 1.0f }, 0.0f);
    ParamMapper m (holder.source, { { &node, node.strength, 0 } });
    holder.setSource (0.4f);

    for (float notAValue : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        // After an infinity the source itself sits at an end of its range, yet the target must
        // stay at the 0.4 mapped last.
        holder.source->setValueNotifyingHost (notAValue);
        EXPECT_NEAR (node.strength->get(), 0.4f, 1e-6f) << notAValue;

        // A range change meanwhile maps the last good source value.
        setPlain (param (m, "pitchCorrec/paramStrength/max"), 0.5f);
        // The kept source gives 0.4 * 0.5 = 0.2. Mapping the stored one would give NaN, 0.5 or 0
        // here.
        EXPECT_NEAR (node.strength->get(), 0.2f, 1e-6f) << notAValue;
        setPlain (param (m, "pitchCorrec/paramStrength/max"), 1.0f);
        EXPECT_NEAR (node.strength->get(), 0.4f, 1e-6f) << notAValue;
    }

    holder.setSource (0.7f);
    EXPECT_NEAR (node.strength->get(), 0.7f, 1e-6f);
}
