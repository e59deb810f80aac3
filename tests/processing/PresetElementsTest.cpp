/*
 * Applies background presets, written as XML, to small trees of nodes and checks which parameters
 * take a value. Some tests go through applyBackgroundPreset, which walks the tree from a top node
 * and finds elements by tag and name; others hand one element straight to a node's
 * loadPresetElement. Both paths read values as parameter texts. Node starts with a level of 5, so
 * that value marks an untouched parameter, and its counter tells whether an element was applied.
 */
#include "processing/PresetElements.h"
#include "processing/IIRFilter.h"
#include "processing/ParameterHelpers.h"

#include <gtest/gtest.h>

using qolt::IIRFilter;

namespace
{
/** A node with a float, a logarithmic float and a bool parameter, and optional children. */
struct Node : public qolt::Processor, private qolt::Processor::Listener
{
    explicit Node (const juce::String& name, const juce::String& tag = "Global") : Processor (1, 1)
    {
        level = new juce::AudioParameterFloat (juce::ParameterID { "level", 1 }, "Level",
                                               juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f);
        frequency = new juce::AudioParameterFloat (juce::ParameterID { "frequency", 1 }, "Frequency",
                                                   qolt::makeLogRange (20.0f, 20000.0f), 1000.0f);
        on = new juce::AudioParameterBool (juce::ParameterID { "on", 1 }, "On", false);
        addParameter (level);
        addParameter (frequency);
        addParameter (on);
        setName (name);
        setTag (tag);
        // The node listens to itself so that presetElementLoaded reaches its counter. The listener
        // base is private, so this conversion works only inside the class.
        addListener (static_cast<qolt::Processor::Listener*> (this));
    }

    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void reset() override {}
    // Gives the children in the order they were added, which is the order that childIndex counts
    // in, from 0.
    juce::Array<Processor*> getChildren() override
    {
        juce::Array<Processor*> list;
        for (auto* c : children)
            list.add (c);
        return list;
    }

    void presetElementLoaded() override { ++loadedCount; }

    juce::AudioParameterFloat* level;
    juce::AudioParameterFloat* frequency;
    juce::AudioParameterBool* on;
    juce::OwnedArray<Node> children;
    int loadedCount = 0;
};

std::unique_ptr<juce::XmlElement> xml (const char* text)
{
    // A parse error is reported and null returned without ending the test, so the XML passed in
    // has to be well formed.
    auto e = juce::parseXML (juce::String (text));
    EXPECT_NE (e, nullptr);
    return e;
}
} // namespace

TEST (PresetElementsTest, ElementSetsParametersThroughTheirOwnTexts)
{
    IIRFilter filter;
    filter.setName ("pitchPreLPF");
    filter.setTag ("Global");

    const auto doc = xml (R"(<?xml version="1.0" encoding="UTF-8"?>
        <BackgroundPreset tag="Global">
          <Processor name="pitchPreLPF">
            <Parameter id="bypass" value="On"/>
            <Parameter id="type" value="Low Pass Butterworth"/>
            <Parameter id="cutoff" value="3.0k"/>
            <Parameter id="slope" value="36"/>
            <Parameter id="q" value="0.707"/>
            <Parameter id="gain" value="-6.50"/>
            <Parameter id="crossFadeTime" value="0.120"/>
          </Processor>
        </BackgroundPreset>)");
    // The filter is itself the top node, so a match is looked for there and not just among
    // children. Texts go through the parameter's own conversion: 3.0k becomes 3000 and On becomes
    // true.
    qolt::applyBackgroundPreset (*doc, filter);

    EXPECT_TRUE (filter.getBypassParameter()->get());
    EXPECT_EQ (filter.getSelectedType(), IIRFilter::lowPassButterworth);
    EXPECT_NEAR (filter.getCutoffParameter()->get(), 3000.0f, 0.5f);
    EXPECT_FLOAT_EQ (filter.getSlopeParameter()->get(), 36.0f);
    EXPECT_NEAR (filter.getQParameter()->get(), 0.707f, 1e-4f);
    EXPECT_NEAR (filter.getGainParameter()->get(), -6.5f, 1e-4f);
    EXPECT_NEAR (filter.getCrossFadeTimeParameter()->get(), 0.12f, 1e-5f);
}

TEST (PresetElementsTest, MatchesNodesByTagAndName)
{
    Node top ("graph");
    auto* a = top.children.add (new Node ("twin"));
    auto* b = top.children.add (new Node ("twin"));
    auto* other = top.children.add (new Node ("other", "Elsewhere"));
    // Sits one level further down than the twins, while its element lies flat in the document. It
    // can only get its value if the walk goes through the whole tree.
    auto* grandChild = a->children.add (new Node ("deep"));

    const auto doc = xml (R"(<BackgroundPreset tag="Global">
          <Processor name="twin"><Parameter id="level" value="7"/></Processor>
          <Processor name="twin"><Parameter id="level" value="9"/></Processor>
          <Whatever name="other"><Parameter id="level" value="1"/></Whatever>
          <Whatever name="deep"><Parameter id="level" value="2"/></Whatever>
        </BackgroundPreset>)");
    qolt::applyBackgroundPreset (*doc, top);

    // Both nodes named "twin" take the first element; the tag name of an element is not checked.
    EXPECT_FLOAT_EQ (a->level->get(), 7.0f);
    EXPECT_FLOAT_EQ (b->level->get(), 7.0f);
    EXPECT_FLOAT_EQ (grandChild->level->get(), 2.0f);
    // A node of another tag is skipped although an element carries its name.
    EXPECT_FLOAT_EQ (other->level->get(), 5.0f);
    EXPECT_EQ (other->loadedCount, 0);
    // The top node has no element: unchanged and not told.
    EXPECT_FLOAT_EQ (top.level->get(), 5.0f);
    EXPECT_EQ (top.loadedCount, 0);
    EXPECT_EQ (a->loadedCount, 1);
}

TEST (PresetElementsTest, ParameterElementRules)
{
    Node n ("node");
    // Moves the level away from its default 5, so that the 0 expected below cannot be mistaken for
    // a kept value or for a return to the default.
    n.level->setValueNotifyingHost (n.level->convertTo0to1 (3.0f));

    const auto element = xml (R"(<Processor name="node">
          <Parameter id="unknown" value="5"/>
          <Parameter id="frequency" value="700"/>
          <Parameter id="frequency" value="500"/>
          <Anything id="on" value="On"/>
          <Parameter id="level"/>
        </Processor>)");
    qolt::BackgroundPresetLoadContext context ("Global");
    n.loadPresetElement (*element, context);

    // First element for a parameter listed twice; missing value reads as the empty text (0);
    // unknown ids are ignored; any tag name carries a parameter.
    EXPECT_NEAR (n.frequency->get(), 700.0f, 0.01f);
    EXPECT_FLOAT_EQ (n.level->get(), 0.0f);
    EXPECT_TRUE (n.on->get());
    EXPECT_EQ (n.loadedCount, 1);
}

TEST (PresetElementsTest, FilterDecidesWhichParametersLoad)
{
    Node top ("graph");
    const auto doc = xml (R"(<BackgroundPreset tag="Global">
          <Processor name="graph"><Parameter id="level" value="8"/><Parameter id="on" value="On"/></Processor>
        </BackgroundPreset>)");

    // Returning true lets a parameter load. Level stands in the same element as on but is refused,
    // so the filter works per parameter and not per element.
    qolt::applyBackgroundPreset (*doc, top, [&] (juce::AudioProcessorParameter* p) { return p == top.on; });
    EXPECT_FLOAT_EQ (top.level->get(), 5.0f);
    EXPECT_TRUE (top.on->get());

    // An empty function allows everything.
    qolt::applyBackgroundPreset (*doc, top, qolt::BackgroundPresetLoadContext::Filter {});
    EXPECT_FLOAT_EQ (top.level->get(), 8.0f);
}

TEST (PresetElementsTest, NestedElementsNeedNumChildrenAndAValidChildIndex)
{
    Node parent ("parent");
    auto* c0 = parent.children.add (new Node ("c0"));
    auto* c1 = parent.children.add (new Node ("c1"));

    // The placeholder takes the numChildren attribute or nothing. The five children differ in one
    // point each: a valid index, one past the end, a negative one, none at all, and a valid index
    // under another tag name. If a missing index were read as 0, c0 would get 4; if the tag name
    // were ignored, it would get 6.
    const char* nested = R"(<Processor name="parent" %s>
          <Processor childIndex="1"><Parameter id="level" value="1"/></Processor>
          <Processor childIndex="7"><Parameter id="level" value="2"/></Processor>
          <Processor childIndex="-1"><Parameter id="level" value="3"/></Processor>
          <Processor><Parameter id="level" value="4"/></Processor>
          <Other childIndex="0"><Parameter id="level" value="6"/></Other>
        </Processor>)";

    qolt::BackgroundPresetLoadContext context ("Global");

    // Without "numChildren": no descent.
    parent.loadPresetElement (*xml (juce::String::formatted (nested, "").toRawUTF8()), context);
    EXPECT_FLOAT_EQ (c0->level->get(), 5.0f);
    EXPECT_FLOAT_EQ (c1->level->get(), 5.0f);

    // With it: only "Processor" elements whose index names a child are applied.
    parent.loadPresetElement (*xml (juce::String::formatted (nested, "numChildren=\"2\"").toRawUTF8()), context);
    // Index 1 names the second child. Nested elements carry no name, so the index alone picks the
    // node, unlike the match by name in applyBackgroundPreset.
    EXPECT_FLOAT_EQ (c1->level->get(), 1.0f);
    EXPECT_FLOAT_EQ (c0->level->get(), 5.0f);
    EXPECT_EQ (c0->loadedCount, 0);
    EXPECT_EQ (c1->loadedCount, 1);
}

TEST (PresetElementsTest, ValueWithoutAFiniteConversionIsRefused)
{
    // A parameter type whose text conversion can fail with NaN must keep its value.
    struct FragileParameter : public juce::AudioParameterFloat
    {
        FragileParameter() : AudioParameterFloat (juce::ParameterID { "fragile", 1 }, "Fragile", { 0.0f, 1.0f }, 0.25f) {}
        // Any text but "bad" is passed on as a number, taken as the normalised value, which equals
        // the plain one in this 0..1 range.
        float getValueForText (const juce::String& text) const override
        {
            return text == "bad" ? std::numeric_limits<float>::quiet_NaN() : text.getFloatValue();
        }
    };

    Node n ("node");
    auto* fragile = new FragileParameter();
    // The parameter joins after the three of the base node, which now owns it, so the raw pointer
    // is valid as long as the node.
    n.addParameter (fragile);

    const auto element = xml (R"(<Processor name="node">
          <Parameter id="fragile" value="bad"/>
          <Parameter id="level" value="4"/>
        </Processor>)");
    qolt::BackgroundPresetLoadContext context ("Global");
    n.loadPresetElement (*element, context);

    // The refusal concerns one parameter alone: level comes later in the element and still loads,
    // and the node is still told that its element was applied.
    EXPECT_FLOAT_EQ (fragile->get(), 0.25f);
    EXPECT_FLOAT_EQ (n.level->get(), 4.0f);
    EXPECT_EQ (n.loadedCount, 1);
}
