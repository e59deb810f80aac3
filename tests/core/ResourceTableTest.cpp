/*
 * Checks the two embedded resource tables, product and common, and then the three background
 * preset documents held by the product table. A file name becomes an identifier through
 * identifierOf, and documentText turns that identifier into bytes and then text, which the preset
 * tests parse as XML. ProductNodes builds the processors those documents address, so that each
 * stored value can be tried on the parameter it is meant for. Each test that needs nodes builds
 * its own set, so no parameter state passes from one test to the next.
 */
#include "core/ResourceTable.h"
#include "processing/DryWetMixer.h"
#include "processing/Graph.h"
#include "processing/IIRFilter.h"
#include "processing/ParamMapper.h"
#include "processing/PresetElements.h"
#include "pitch/CaldrinKey.h"
#include "pitch/CycleAdjustPitchShifter.h"
#include "pitch/NotePlayer.h"
#include "pitch/PitchCorrector.h"
#include "pitch/PitchDetector2.h"
#include "pitch/PitchLookahead.h"
#include "pitch/PsolaShifter.h"

#include <gtest/gtest.h>
#include <map>

namespace
{
const char* const presetFiles[] = { "Corvan-HQ.xml", "Corvan-LowLatency.xml", "Corvan-Realtime.xml" };

// An unknown identifier gives an empty string, so callers have to check the text, or the document
// parsed from it, before using it.
juce::String documentText (const char* identifier)
{
    int size = 0;
    const auto* data = getProductResourceTable().getNamedResource (identifier, size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

// Spaces and dots become underscores, then whatever is not a letter, digit or underscore is
// dropped. "Corvan-HQ.xml" first turns into "Corvan-HQ_xml" and then, losing its hyphen, into
// "CorvanHQ_xml".
juce::String identifierOf (const juce::String& fileName)
{
    return fileName.replaceCharacters (" .", "__")
        .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}
} // namespace

//==============================================================================
TEST (ResourceTableTest, LookupRefusesNullEmptyAndUnknownNames)
{
    for (const auto* table : { &getProductResourceTable(), &getCommonResourceTable() })
    {
        // The last name is a real file name but not an identifier, so it has to fail like an
        // unknown one.
        for (const char* name : { (const char*) nullptr, "", "noSuchResource_png", "Corvan-HQ.xml" })
        {
            // Starts at a value no failed lookup may leave behind, which proves that the table
            // itself resets the size to 0.
            int size = 1234;
            EXPECT_EQ (table->getNamedResource (name, size), nullptr) << (name != nullptr ? name : "(null)");
            EXPECT_EQ (size, 0);
        }
    }
}

TEST (ResourceTableTest, BackgroundPresetIsFoundByIdentifierWithATrailingZero)
{
    int size = 0;
    const auto* data = getProductResourceTable().getNamedResource ("CorvanHQ_xml", size);
    ASSERT_NE (data, nullptr);
    EXPECT_GT (size, 0);
    // The zero lies just past the reported size, so size counts the content alone. Code that takes
    // the data as a C string depends on it.
    EXPECT_EQ (data[size], 0);
    // Equal lengths also rule out a zero byte inside the document, which would cut short a C
    // string read from it.
    EXPECT_EQ (std::strlen (data), (size_t) size);
    EXPECT_TRUE (juce::String (data).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<BackgroundPreset tag=\"Global\">"));
    EXPECT_STREQ (getProductResourceTable().getNamedResourceOriginalFilename ("CorvanHQ_xml"), "Corvan-HQ.xml");
    // The mapping runs from identifier to file name only. A file name passed in gives null, as
    // does a null pointer.
    EXPECT_EQ (getProductResourceTable().getNamedResourceOriginalFilename ("Corvan-HQ.xml"), nullptr);
    EXPECT_EQ (getProductResourceTable().getNamedResourceOriginalFilename (nullptr), nullptr);
    EXPECT_EQ (getCommonResourceTable().getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST (ResourceTableTest, TheHashAloneDecidesAndTakesBytesAsSigned)
{
    // Two leading bytes 0x02 0xC2 hash to 0 only when 0xC2 counts as -62
    // (2 x 31 - 62 = 0), so the longer name hashes like the identifier itself.
    int size = 0;
    // The lookups below are compared with this pointer by address, so they must reach the same
    // entry and not just equal content.
    const auto* expected = getProductResourceTable().getNamedResource ("CorvanHQ_xml", size);
    int collidingSize = 0;
    EXPECT_EQ (getProductResourceTable().getNamedResource ("\x02\xC2" "CorvanHQ_xml", collidingSize), expected);
    EXPECT_EQ (collidingSize, size);

    // "Co" and "DP" add the same amount (67 x 31 + 111 = 68 x 31 + 80).
    EXPECT_EQ (getProductResourceTable().getNamedResource ("DPrvanHQ_xml", collidingSize), expected);
}

TEST (ResourceTableTest, EveryEntryIsConsistentAndTerminated)
{
    for (const auto* table : { &getProductResourceTable(), &getCommonResourceTable() })
    {
        // Two file names can shrink to one identifier, for example "a-b.png" and "ab.png", which
        // both give "ab_png". The insert below reports such a clash by returning false in second.
        std::set<std::string> identifiers;

        for (int i = 0; i < table->namedResourceListSize; ++i)
        {
            // Both lists are read with the same index, so entry i of one must belong to entry i of
            // the other.
            const juce::String id (table->namedResourceList[i]);
            const juce::String file (table->originalFilenames[i]);
            SCOPED_TRACE (file);

            EXPECT_EQ (id, identifierOf (file));
            EXPECT_TRUE (identifiers.insert (id.toStdString()).second);
            EXPECT_EQ (juce::String (table->getNamedResourceOriginalFilename (id.toRawUTF8())), file);

            int size = 0;
            const auto* data = table->getNamedResource (id.toRawUTF8(), size);
            // Leaves the test on null, because the checks below read through the pointer.
            ASSERT_NE (data, nullptr);
            EXPECT_GT (size, 0);
            EXPECT_EQ (data[size], 0);
        }
    }
}

TEST (ResourceTableTest, CommonTableHoldsTheEightTypefaces)
{
    const auto& common = getCommonResourceTable();

    for (const char* id : { "PoppinsExtraLight_ttf", "PoppinsLight_ttf", "PoppinsRegular_ttf", "PoppinsItalic_ttf",
                            "PoppinsMedium_ttf", "PoppinsSemiBold_ttf", "PoppinsBold_ttf", "ElectrolizeRegular_ttf" })
    {
        int size = 0;
        const auto* data = common.getNamedResource (id, size);
        ASSERT_NE (data, nullptr) << id;

        // A TrueType font the framework can load.
        auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr) << id;
        // The identifier's prefix picks the family name to expect, so bytes stored under the wrong
        // family's identifier are noticed even though they load as a font.
        EXPECT_TRUE (typeface->getName().startsWith (juce::String (id).startsWith ("Poppins") ? "Poppins" : "Electrolize")) << id;
    }

    // Typefaces belong to the common table alone; the product table must not answer for them.
    int size = 0;
    EXPECT_EQ (getProductResourceTable().getNamedResource ("PoppinsRegular_ttf", size), nullptr);
}

//==============================================================================
TEST (BackgroundPresetDocumentsTest, LayoutAndIdenticalParameterSequences)
{
    // Filled by the first document and then compared with each one, so all three must list the
    // same parameters in the same order.
    juce::StringArray firstSequence;

    for (const char* file : presetFiles)
    {
        SCOPED_TRACE (file);
        const auto text = documentText (identifierOf (file).toRawUTF8());
        ASSERT_TRUE (text.isNotEmpty());

        // XML declaration, CRLF line ends only, two spaces per level.
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
        EXPECT_TRUE (text.endsWith ("</BackgroundPreset>\r\n"));
        // With the CRLF pairs taken out, a remaining carriage return or line feed must have stood
        // alone. "a\r\nb\n" would leave "ab\n" and be found at index 2.
        EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1);

        juce::StringArray lines;
        // Splits at either character, so each CRLF yields an extra empty token, which the next
        // call removes.
        lines.addTokens (text.trimEnd(), "\r\n", {});
        lines.removeEmptyStrings();
        for (const auto& line : lines)
        {
            const auto indent = line.length() - line.trimStart().length();
            // The order of the tests matters: the declaration and the root's opening and closing
            // lines come first, then Processor lines, and whatever is left counts as a Parameter
            // line.
            const auto expected = line.startsWith ("<?xml") || line.contains ("BackgroundPreset") ? 0
                                : line.contains ("Processor")                                    ? 2
                                                                                                 : 4;
            EXPECT_EQ (indent, expected) << line;
        }

        const auto doc = juce::parseXML (text);
        ASSERT_NE (doc, nullptr);
        EXPECT_TRUE (doc->hasTagName ("BackgroundPreset"));
        EXPECT_EQ (doc->getStringAttribute ("tag"), "Global");

        juce::StringArray sequence;
        for (auto* node : doc->getChildIterator())
        {
            EXPECT_TRUE (node->hasTagName ("Processor"));
            EXPECT_FALSE (node->hasAttribute ("numChildren"));
            for (auto* p : node->getChildIterator())
            {
                EXPECT_TRUE (p->hasTagName ("Parameter"));
                // Joins node name and parameter id, so that the same id in two nodes stays
                // distinct.
                sequence.add (node->getStringAttribute ("name") + "/" + p->getStringAttribute ("id"));
            }
        }

        EXPECT_EQ (sequence.size(), 79);
        // The first document is compared with itself, which holds trivially; the two after it are
        // the real comparison.
        if (firstSequence.isEmpty())
            firstSequence = sequence;
        EXPECT_EQ (sequence, firstSequence);
    }
}

namespace
{
/** The product's nodes by name, with the five mappers on their targets. */
struct ProductNodes
{
    // The plain nodes have to be added before the mappers, because addMapper looks its target up
    // among the nodes already present.
    ProductNodes()
    {
        add ("graph", new qolt::Graph (1, 1));
        add ("pitchPreLPF", new qolt::IIRFilter());
        add ("pitchPreHPF", new qolt::IIRFilter());
        add ("pitchDetector", new PitchDetector2());
        add ("pitchCorrectionBypasser", new qolt::Graph (2, 2));
        add ("pitchCorrector", new PitchCorrector());
        add ("cycleAdjustPitchShifter", new CycleAdjustPitchShifter());
        add ("pitchShiftBypasser", new qolt::Graph (2, 2));
        add ("psolaShifter", new PsolaShifter());
        add ("pitchLookahead", new PitchLookahead());
        add ("dryWetMixer", new qolt::DryWetMixer());
        add ("caldrinKey", new CaldrinKey());
        add ("notePlayer", new NotePlayer());

        addMapper ("mapperSpeed", "pitchCorrector", "paramSpeed", 0);
        addMapper ("mapperStrength", "pitchCorrector", "paramStrength", 0);
        addMapper ("mapperHumanize", "pitchCorrector", "paramHumanizeAmount", qolt::ParamMapper::symmetricSkew);
        addMapper ("mapperMix", "dryWetMixer", "paramWetMix", 0);
        addMapper ("mapperCaldrinAmount", "caldrinKey", "paramThreshold", 0);
    }

    // Takes ownership of the node. Names must be unique, since a second node under the same name
    // would replace and destroy the first.
    void add (const juce::String& name, qolt::Processor* node)
    {
        node->setName (name);
        node->setTag ("Global");
        nodes[name] = std::unique_ptr<qolt::Processor> (node);
    }

    // An unknown target node makes at() throw, whereas an unknown parameter id is reported as a
    // test failure. The mapper gets a raw pointer to its source parameter, a float from 0 to 1
    // that sources keeps alive.
    void addMapper (const juce::String& name, const juce::String& targetNode, const juce::String& targetId, int flags)
    {
        auto* node = nodes.at (targetNode).get();
        auto* target = node->getParameterById (targetId);
        EXPECT_NE (target, nullptr) << targetNode << " " << targetId;
        auto* source = new juce::AudioParameterFloat (juce::ParameterID { "source" + name, 1 }, name, { 0.0f, 1.0f }, 0.0f);
        sources.add (source);
        add (name, new qolt::ParamMapper (source, { { node, target, flags } }));
    }

    // Returns null for an unknown name. It uses find because operator[] would insert an empty
    // entry.
    qolt::Processor* find (const juce::String& name) const
    {
        auto it = nodes.find (name);
        return it != nodes.end() ? it->second.get() : nullptr;
    }

    // Must stay declared before nodes: members are destroyed in reverse order, so the mappers go
    // before the source parameters they point to.
    juce::OwnedArray<juce::AudioParameterFloat> sources;
    std::map<juce::String, std::unique_ptr<qolt::Processor>> nodes;
};

/** Empty when the text is exactly what the parameter itself reads and writes,
    otherwise the reason it is not. */
juce::String checkText (juce::RangedAudioParameter* p, const juce::String& text)
{
    auto& base = static_cast<juce::AudioProcessorParameter&> (*p);

    // Choices and switches are compared with their exact, case-sensitive texts; other parameters
    // go through the conversion there and back below.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
        return choice->choices.contains (text) ? juce::String() : "not one of the choices";

    if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
        return text == "On" || text == "Off" ? juce::String() : "not On or Off";

    const auto value = base.getValueForText (text);
    if (! std::isfinite (value))
        return "does not convert";

    // Converting back catches text that is readable but not in the parameter's own form. If "0.50"
    // came back as "0.5", the preset would be reported.
    const auto back = base.getText (value, 0);
    return back == text ? juce::String() : "reads back as \"" + back + "\"";
}
} // namespace

TEST (BackgroundPresetDocumentsTest, EveryValueIsAcceptedByItsParameter)
{
    ProductNodes product;

    for (const char* file : presetFiles)
    {
        const auto doc = juce::parseXML (documentText (identifierOf (file).toRawUTF8()));
        ASSERT_NE (doc, nullptr) << file;

        for (auto* element : doc->getChildIterator())
        {
            const auto nodeName = element->getStringAttribute ("name");
            // A node name in the document that the product lacks stops the test here, before the
            // pointer is used.
            auto* node = product.find (nodeName);
            ASSERT_NE (node, nullptr) << file << ": no node " << nodeName;

            for (auto* p : element->getChildIterator())
            {
                const auto id = p->getStringAttribute ("id");
                const auto text = p->getStringAttribute ("value");
                auto* parameter = node->getParameterById (id);
                ASSERT_NE (parameter, nullptr) << file << ": " << nodeName << " has no parameter " << id;

                const auto problem = checkText (parameter, text);
                EXPECT_TRUE (problem.isEmpty()) << file << ": " << nodeName << " " << id << " \"" << text << "\" " << problem;
            }
        }
    }
}

TEST (BackgroundPresetDocumentsTest, HighQualityTransitionMapsOntoCorrectorSpeed)
{
    ProductNodes product;
    auto* top = product.find ("mapperSpeed");
    const auto doc = juce::parseXML (documentText ("CorvanHQ_xml"));
    ASSERT_NE (doc, nullptr);
    // Only the mapper is handed over. The corrector's speed is then reached through the mapping
    // and not set from the document directly.
    qolt::applyBackgroundPreset (*doc, *top);

    auto* mapper = dynamic_cast<qolt::ParamMapper*> (top);
    auto* speed = product.find ("pitchCorrector")->getParameterById ("paramSpeed");
    auto* transition = mapper->getSourceParameter();

    // Source position, expected speed in milliseconds and the allowed error in milliseconds. The
    // curve falls: 0 gives 400 ms, 0.669 gives 25 ms and 1 gives 0 ms.
    struct Case { float transition, ms, tolerance; };
    for (const auto& c : { Case { 0.0f, 400.0f, 0.01f }, Case { 0.669f, 25.0f, 0.05f }, Case { 1.0f, 0.0f, 0.001f } })
    {
        // The mapper has to pass the change on within this call, as the target is read straight
        // afterwards with no message loop in between.
        transition->setValueNotifyingHost (c.transition);
        // getValue is normalised to 0..1, so it is converted to the parameter's own range before
        // being compared with milliseconds.
        EXPECT_NEAR (speed->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (speed)->getValue()), c.ms, c.tolerance)
            << c.transition;
        // The same pair in the other direction: 25 ms must lead back to about 0.669, within 0.002.
        EXPECT_NEAR (mapper->getSourceValueForTarget (c.ms, speed), c.transition, 2e-3f);
    }
}
