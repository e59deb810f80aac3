/*
 * Saves processor states, restores them into the same or a fresh instance and compares the result.
 * Mode 0 of saveState and loadState is the full host state, with children for preset, group and
 * scale; mode 1 is the preset form, which leaves out the parameters that presets must not touch.
 * getStateInformation wraps the host form in a binary container, and hand-written XML goes through
 * the same container to try single rules. Values and scale are checked together, because the scale
 * also shows in the root, type and note parameters. A refused state has to leave everything as it
 * was.
 */
#include "PresetTestSupport.h"
#include "common/LogCapture.h"
#include "core/CorvanAudioProcessor.h"
#include "core/InstanceGroupManager.h"
#include <gtest/gtest.h>
#include <thread>

namespace
{
using Idx = CorvanAudioProcessor::ParameterIndex;

std::unique_ptr<CorvanAudioProcessor> makeProcessor()
{
    auto p = std::make_unique<CorvanAudioProcessor>();
    p->init();
    return p;
}

// Goes through the host's own entry point, so the result is the binary container and not bare XML.
juce::MemoryBlock hostState (CorvanAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Needs well-formed XML, as the text is parsed first and the result is used without a check.
// Malformed text is put into a container by hand in the logging test further down.
juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

void restore (CorvanAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Normalised values in host index order, so the lists of two processors can be compared entry by
// entry.
std::vector<float> valuesOf (CorvanAudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

// For a choice parameter the plain value is the index: 2 for Pitch Shift Mode is "Realtime".
float plainValue (CorvanAudioProcessor& p, int index)
{
    auto* param = p.getHostParameter (index);
    return param->convertFrom0to1 (param->getValue());
}

// The listeners are told, so whatever depends on the parameter follows as it does after a change
// by the host.
void setPlain (CorvanAudioProcessor& p, int index, float plain)
{
    auto* param = p.getHostParameter (index);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Finds the first child with this id, whatever its tag. Null means there is none, which some tests
// expect. The pointer belongs to the given XML and is valid only as long as that lives.
const juce::XmlElement* paramChild (const juce::XmlElement& xml, const juce::String& id)
{
    for (auto* c : xml.getChildIterator())
        if (c->getStringAttribute ("id") == id)
            return c;
    return nullptr;
}

class PluginState : public ::testing::Test
{
protected:
    // As a member of the fixture it is created before the test body and destroyed after it, so it
    // outlives the processors made in the test.
    presettest::TemporaryHome home;
};
} // namespace

TEST_F (PluginState, EveryParameterAndTheScaleSurviveAFreshInstance)
{
    auto source = makeProcessor();

    // Move every parameter away from its default; the scale parameters follow the scale.
    const auto& params = source->getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        // From here on come the note enables, the key and the scale type. They are left to
        // setScale below, since setting them singly would change the scale step by step.
        if (i >= Idx::idxNoteEnable0)
            continue;
        auto* p = params[i];
        // Two steps mean a switch, which is flipped. Other parameters go to the far side of their
        // default: Transition at 0.669 goes to 0.2, and Sustain, whose 0 is 0.5 normalised, goes
        // to 0.8.
        const int steps = p->getNumSteps();
        const float target = steps <= 2 ? (p->getDefaultValue() < 0.5f ? 1.0f : 0.0f)
                                        : (p->getDefaultValue() > 0.5f ? 0.2f : 0.8f);
        p->setValueNotifyingHost (target);
    }
    setPlain (*source, Idx::idxPitchShiftMode, 2.0f);
    // A custom scale is not determined by root and type, so its note mask has to survive too.
    // 0x0A5 has bits 0, 2, 5 and 7 set.
    source->setScale (Scale (4, Scale::Custom, 0x0A5));

    const auto before = valuesOf (*source);
    const auto block = hostState (*source);

    auto copy = makeProcessor();
    restore (*copy, block);

    const auto after = valuesOf (*copy);
    ASSERT_EQ (before.size(), after.size());
    // Values are written as text in between, so a tiny rounding difference is allowed.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR (before[i], after[i], 1.0e-6f) << "parameter " << source->getParameters()[(int) i]->getName (50);

    EXPECT_TRUE (copy->getScale() == Scale (4, Scale::Custom, 0x0A5));
    EXPECT_EQ (plainValue (*copy, Idx::idxPitchShiftMode), 2.0f);
}

TEST_F (PluginState, HostStateXmlHasTheDocumentedShape)
{
    auto p = makeProcessor();
    p->setScale (Scale (2, Scale::Minor));
    setPlain (*p, Idx::idxPitchShiftMode, 2.0f);

    // Mode 0, the full host state, here as XML before it is wrapped.
    auto xml = p->saveState (0);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Lumar");
    EXPECT_EQ (xml->getStringAttribute ("pluginName"), "Corvan");
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "66818");

    for (auto* param : p->getParameters())
    {
        // The list holds the base parameter type, which has no id; the cast reaches the type that
        // has one.
        const auto id = dynamic_cast<juce::HostedAudioProcessorParameter*> (param)->getParameterID();
        auto* child = paramChild (*xml, id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("value")) << id;
    }

    // Choices are stored by name, other values as plain numbers.
    EXPECT_EQ (paramChild (*xml, "paramPitchShiftMode")->getStringAttribute ("value"), "Realtime");
    EXPECT_EQ (paramChild (*xml, "paramScaleRoot")->getStringAttribute ("value"), "D");
    EXPECT_EQ (paramChild (*xml, "paramScaleType")->getStringAttribute ("value"), "Minor");
    EXPECT_NEAR (paramChild (*xml, "paramPitchReference")->getDoubleAttribute ("value"), 440.0, 1.0e-6);

    // The three extra children come last, in this order.
    const int n = xml->getNumChildElements();
    // Guards the indices below, which count from the end and would be negative with fewer than
    // three children.
    ASSERT_GE (n, 3);
    auto* preset = xml->getChildElement (n - 3);
    auto* group = xml->getChildElement (n - 2);
    auto* scale = xml->getChildElement (n - 1);
    EXPECT_EQ (preset->getTagName(), "PRESET");
    EXPECT_EQ (preset->getStringAttribute ("group"), "Factory Presets");
    EXPECT_EQ (preset->getStringAttribute ("name"), "Default");
    EXPECT_EQ (preset->getStringAttribute ("modified"), "0");
    EXPECT_EQ (group->getTagName(), "INSTANCEGROUP");
    // -1 stands for being in no group and is written out rather than left away.
    EXPECT_EQ (group->getStringAttribute ("group"), "-1");
    EXPECT_EQ (scale->getTagName(), "Scale");
    EXPECT_EQ (scale->getIntAttribute ("root"), 2);
    EXPECT_EQ (scale->getIntAttribute ("type"), (int) Scale::Minor);
    // Root and type fully describe a named scale, so its notes are not stored.
    EXPECT_FALSE (scale->hasAttribute ("notes"));

    // The binary container: "VC2!", little-endian length, UTF-8 text, a zero byte.
    const auto block = hostState (*p);
    // Nine bytes are the frame: four for the mark, four for the length and one closing zero. The
    // stored length counts the text alone, so 100 bytes of text make a block of 109.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String ((const char*) block.getData(), 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
    EXPECT_EQ ((size_t) length + 9, block.getSize());
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);
}

TEST_F (PluginState, PresetModeLeavesOutWhatPresetsMustNotTouch)
{
    auto p = makeProcessor();
    // A host state restored earlier must not leak its extra children into presets.
    restore (*p, hostState (*p));

    // Mode 1, the preset form.
    auto xml = p->saveState (1);
    for (const char* id : { "paramPitchShiftMode", "paramPitchReference", "paramCaldrinAmount", "paramScaleDisplayFlats",
                            "paramScaleRoot", "paramScaleType", "paramNoteEnable_0", "paramNoteEnable_11" })
        EXPECT_EQ (paramChild (*xml, id), nullptr) << id;

    for (const char* id : { "globalEnable", "paramMix", "paramSpeed", "paramPitchShift" })
        EXPECT_NE (paramChild (*xml, id), nullptr) << id;

    // Preset, group and scale belong to the host state only.
    for (const char* tag : { "PRESET", "INSTANCEGROUP", "Scale" })
        EXPECT_EQ (xml->getChildByName (tag), nullptr) << tag;
}

TEST_F (PluginState, LoadingAPresetKeepsExcludedParametersAndTheScale)
{
    auto p = makeProcessor();
    p->setScale (Scale (7, Scale::Major));
    setPlain (*p, Idx::idxPitchReference, 432.0f);
    setPlain (*p, Idx::idxMix, 0.3f);

    // A preset that (wrongly) carries every parameter and a scale.
    auto other = makeProcessor();
    setPlain (*other, Idx::idxPitchReference, 447.0f);
    setPlain (*other, Idx::idxMix, 0.9f);
    other->setScale (Scale (1, Scale::Minor));
    auto full = other->saveState (0);

    // Loading in mode 1 filters by itself and does not rely on the preset having been saved in
    // mode 1. Only Mix, which belongs to presets, takes the new value.
    p->loadState (*full, 1);
    EXPECT_NEAR (plainValue (*p, Idx::idxMix), 0.9f, 1.0e-5f);
    EXPECT_EQ (plainValue (*p, Idx::idxPitchReference), 432.0f);
    EXPECT_TRUE (p->getScale() == Scale (7, Scale::Major));
    // The key parameter and the scale object have to tell the same story: 7 is G in both.
    EXPECT_EQ (plainValue (*p, Idx::idxScaleRoot), 7.0f);
}

// A parameter element with attributes of its own (10,000 of them, or one other tag):
// its value applies, and nothing else of it reaches the states saved afterwards.
TEST_F (PluginState, OnlyIdAndValueOfAParameterElementAreKept)
{
    auto p = makeProcessor();
    // Taken without the extra attributes, as the yardstick for the size of later states.
    const auto baseline = hostState (*p);

    auto withExtras = [] (std::unique_ptr<juce::XmlElement> xml)
    {
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == "paramMix")
            {
                child->setAttribute ("value", 0.4);
                for (int i = 0; i < 10000; ++i)
                    child->setAttribute ("extra" + juce::String (i), "x");
            }
        return xml;
    };

    auto source = makeProcessor();
    const std::pair<const char*, int> cases[] = { { "preset", 1 }, { "host state", 0 } };
    for (const auto& [what, mode] : cases)
    {
        SCOPED_TRACE (what);
        // Puts Mix back to 0.7 for each case, so the 0.4 read below comes from this load and not
        // from the case before.
        setPlain (*p, Idx::idxMix, 0.7f);
        const auto xml = withExtras (source->saveState (mode));
        if (mode == 1)
            p->loadState (*xml, 1);
        else
        {
            juce::MemoryBlock blob;
            juce::AudioProcessor::copyXmlToBinary (*xml, blob);
            restore (*p, blob);
        }

        EXPECT_NEAR (plainValue (*p, Idx::idxMix), 0.4f, 1.0e-5f);
        const auto state = hostState (*p);
        // The 64 bytes leave room for a longer number text. The extra attributes take at least 10
        // bytes each, over 100,000 in all, so keeping them would show at once.
        EXPECT_LT (state.getSize(), baseline.getSize() + 64);

        auto saved = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (saved, nullptr);
        const auto* mix = paramChild (*saved, "paramMix");
        ASSERT_NE (mix, nullptr);
        // The two are id and value.
        EXPECT_EQ (mix->getNumAttributes(), 2);
        EXPECT_EQ (mix->getTagName(), "PARAM");
    }
}

TEST_F (PluginState, ChoiceValuesOfOlderAndCurrentVersions)
{
    struct Case
    {
        const char* version; // null: attribute absent
        const char* value;
        float expectedMode;
    };

    // The version attribute decides how a choice is read: with it as a name, without it as a
    // number. The default mode is 1, so an expected 0 shows that the value was applied and not
    // just ignored. "Realtime" without a version has no number in it and ends at index 0.
    const Case cases[] = {
        { "66818", "Realtime", 2.0f },
        { "66818", "realtime", 2.0f }, // names compare without case
        { nullptr, "2", 2.0f },        // older states store indices
        { nullptr, "Realtime", 0.0f }, // ... and a name there is not converted
        { "66818", "0", 0.0f },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so that no case starts from the mode set by the one
        // before.
        auto p = makeProcessor();
        juce::XmlElement xml ("Lumar");
        if (c.version != nullptr)
            xml.setAttribute ("pluginVersion", c.version);
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", "paramPitchShiftMode");
        child->setAttribute ("value", c.value);

        restore (*p, blobOf (xml.toString()));
        EXPECT_EQ (plainValue (*p, Idx::idxPitchShiftMode), c.expectedMode)
            << (c.version != nullptr ? c.version : "no version") << " " << c.value;
    }
}

TEST_F (PluginState, ScaleElementRulesAndStatesWithoutOne)
{
    {
        auto p = makeProcessor();
        // A root outside 0 to 11 becomes 0 and is not wrapped round, which would make 14 a 2. The
        // type beside it still counts.
        restore (*p, blobOf (R"(<Lumar pluginVersion="66818"><Scale root="14" type="1"/></Lumar>)"));
        EXPECT_TRUE (p->getScale() == Scale (0, Scale::Minor));
        EXPECT_EQ (plainValue (*p, Idx::idxScaleType), 1.0f);
    }
    {
        // No "Scale": the scale is rebuilt from the restored root, type and notes, so
        // the corrector and the host agree.
        auto p = makeProcessor();
        restore (*p, blobOf (R"(<Lumar pluginVersion="66818">
                                  <PARAM id="paramScaleRoot" value="D"/>
                                  <PARAM id="paramScaleType" value="Major"/></Lumar>)"));
        EXPECT_TRUE (p->getScale() == Scale (2, Scale::Major));
        EXPECT_EQ (p->getHostParameter (Idx::idxNoteEnable0)->getValue(), 0.0f); // C is not in D major
        EXPECT_EQ (p->getHostParameter (Idx::idxNoteEnable0 + 1)->getValue(), 1.0f);
    }
    {
        auto p = makeProcessor();
        // Without a version the 6 is an index and means Custom. The notes not mentioned stay on as
        // in the default chromatic scale, so only bit 3 is missing: 0xFFF without 0x008 is 0xFF7.
        restore (*p, blobOf (R"(<Lumar><PARAM id="paramScaleType" value="6"/>
                                  <PARAM id="paramNoteEnable_3" value="0"/></Lumar>)"));
        EXPECT_EQ (p->getScale().type, (uint8_t) Scale::Custom);
        EXPECT_EQ (p->getScale().notes, (uint16_t) (0xFFF & ~(1u << 3)));
    }
}

// Each blob is bad in its own way, and after each one all values and the scale must be exactly as
// before. Mix and the scale are moved off their defaults first, so a silent reset to defaults
// would show too.
TEST_F (PluginState, DamagedOrForeignBlobsChangeNothing)
{
    auto p = makeProcessor();
    setPlain (*p, Idx::idxMix, 0.4f);
    p->setScale (Scale (5, Scale::MinorPentatonic));
    const auto before = valuesOf (*p);
    const auto good = hostState (*p);

    // The fixed seed gives the same bytes on each run.
    juce::Random random (1234);
    juce::MemoryBlock randomBytes (4096);
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = (char) random.nextInt (256);

    // Mark and length are genuine here, so the header passes and the noise is met only when the
    // text is read.
    juce::MemoryBlock randomAfterMagic (good.getData(), 8);
    randomAfterMagic.append (randomBytes.getData(), 512);

    juce::MemoryBlock wrongMagic (good);
    wrongMagic[0] = 'X';

    juce::MemoryBlock topBitLength (good);
    // Byte 7 is the highest byte of the little-endian length in bytes 4 to 7; with its top bit
    // set, the length is negative when read as a signed number.
    topBitLength[7] = (char) 0x80;

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };

    // The blob of the other plug-in is well formed and carries usable values, so it is the plug-in
    // name alone that keeps them out. In the last case the parameter is known but has no value,
    // and Mix must stay at 0.4 instead of dropping to 0.
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "wrong magic", wrongMagic },
        { "length with top bit", topBitLength },
        { "random bytes", randomBytes },
        { "random after magic", randomAfterMagic },
        { "other plug-in", blobOf (R"(<Lumar pluginName="Other"><PARAM id="paramMix" value="0.9"/><Scale root="1" type="0"/></Lumar>)") },
        { "foreign xml", blobOf (R"(<SomethingElse><Thing id="x" value="3"/></SomethingElse>)") },
        { "child without value", blobOf (R"(<Lumar pluginVersion="66818"><PARAM id="paramMix"/></Lumar>)") },
    };

    for (const auto& c : cases)
    {
        p->setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (valuesOf (*p), before) << c.name;
        EXPECT_TRUE (p->getScale() == Scale (5, Scale::MinorPentatonic)) << c.name;
    }

    // A null pointer with a size above zero must be turned away before any byte is read.
    p->setStateInformation (nullptr, 100);
    EXPECT_EQ (valuesOf (*p), before);

    // And the instance still saves and restores normally afterwards.
    auto copy = makeProcessor();
    restore (*copy, hostState (*p));
    EXPECT_EQ (valuesOf (*copy), before);
}

TEST_F (PluginState, ARefusedStateIsLoggedOncePerBlobWithTheReason)
{
    // Blobs made for this test only: the log remembers blobs for the whole process.
    const auto salt = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    // Builds the container without parsing the text, which blobOf cannot do, so broken XML can be
    // put inside. writeInt stores the low byte first, which makes the first number come out as
    // "VC2!".
    auto container = [] (const juce::String& text)
    {
        juce::MemoryOutputStream blob;
        blob.writeInt (0x21324356);
        blob.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        blob << text;
        blob.writeByte (0);
        return blob.getMemoryBlock();
    };
    // A hundred elements that are never closed. The text is not valid XML either, so the expected
    // reason also shows that the depth is checked before the parser gets to complain.
    juce::String deep;
    for (int i = 0; i < 100; ++i)
        deep << "<a>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        const char* reason;
    };
    const Case cases[] = {
        { "not a container", juce::MemoryBlock (salt.toRawUTF8(), salt.getNumBytesAsUTF8()), "no \"VC2!\" mark" },
        { "length 0", [&] { auto b = container ("<Lumar id=\"" + salt + "\"/>"); b.setBitRange (32, 32, 0); return b; }(), "length" },
        { "too deep", container ("<Lumar id=\"" + salt + "\">" + deep), "nested deeper than 64" },
        { "entities", container ("<!DOCTYPE x [<!ENTITY e \"" + salt + "\">]><Lumar/>"), "document type or entities" },
        { "not XML", container ("<Lumar id=\"" + salt + "\"><PARAM></Lumar>"), "not XML" },
        { "another plug-in's", blobOf ("<Lumar pluginName=\"Other\" id=\"" + salt + "\"/>"), "written by \"Other\"" },
    };

    auto p = makeProcessor();
    auto second = makeProcessor();

    for (const auto& c : cases)
    {
        testlog::ScopedLogCapture log;
        // Six restores over two processors must give a single line, so the memory of refused blobs
        // is shared between instances and not kept per processor.
        for (int repeat = 0; repeat < 3; ++repeat)
        {
            restore (*p, c.blob);
            restore (*second, c.blob);
        }

        ASSERT_EQ (log.messages().size(), 1) << c.name << ": " << log.messages().joinIntoString (" | ");
        const auto line = log.messages()[0];
        EXPECT_TRUE (line.contains (juce::String (c.blob.getSize()) + " bytes")) << line;
        EXPECT_TRUE (line.contains (c.reason)) << line;

        // Another blob is another line.
        auto other = c.blob;
        // One byte more makes it a different blob, which is reported again even though the fault
        // in it is the same.
        other.append ("x", 1);
        restore (*p, other);
        EXPECT_EQ (log.messages().size(), 2) << c.name;
    }
}

TEST_F (PluginState, CurrentPresetAndItsModifiedMarkComeBack)
{
    auto p = makeProcessor();
    auto& manager = *p->getPresetManager();
    setPlain (*p, Idx::idxMix, 0.5f);
    const auto saved = manager.savePreset ("User Presets", "Lead", {});
    ASSERT_TRUE (saved.result.wasOk()) << saved.result.getErrorMessage();

    // Changed after saving, so the preset "Lead" is current but marked as modified, and the state
    // has to carry both facts.
    setPlain (*p, Idx::idxMix, 0.7f);
    ASSERT_TRUE (manager.isPresetModified());
    const auto block = hostState (*p);

    auto copy = makeProcessor();
    restore (*copy, block);
    EXPECT_EQ (copy->getPresetManager()->getCurrentPreset().name, "Lead");
    EXPECT_TRUE (copy->getPresetManager()->isPresetModified());

    // Unmodified, and a preset that has gone leaves the current one alone.
    auto fresh = makeProcessor();
    // The state names only the preset and holds no parameters; the name and the mark come from the
    // PRESET element itself.
    restore (*fresh, blobOf (R"(<Lumar pluginVersion="66818"><PRESET group="User Presets" name="Lead" modified="0"/></Lumar>)"));
    EXPECT_EQ (fresh->getPresetManager()->getCurrentPreset().name, "Lead");
    EXPECT_FALSE (fresh->getPresetManager()->isPresetModified());

    restore (*fresh, blobOf (R"(<Lumar pluginVersion="66818"><PRESET group="User Presets" name="Gone" modified="0"/></Lumar>)"));
    EXPECT_EQ (fresh->getPresetManager()->getCurrentPreset().name, "Lead");
}

TEST_F (PluginState, InstanceGroupIsRestoredWithoutTakingOverValues)
{
    auto first = makeProcessor();
    setPlain (*first, Idx::idxMix, 0.2f);
    InstanceGroupManager::getInstance()->moveToGroup (*first, 2, false);

    auto p = makeProcessor();
    setPlain (*p, Idx::idxMix, 0.6f);
    const auto before = valuesOf (*p);
    // The state has no parameters, so a change in the values could come only from the group. Mix
    // must stay at 0.6 and not become the 0.2 of the member already there: restoring a session
    // must not overwrite what was saved in it.
    restore (*p, blobOf (R"(<Lumar pluginVersion="66818"><INSTANCEGROUP group="2"/></Lumar>)"));
    EXPECT_EQ (InstanceGroupManager::groupIndexOf (*p), 2);
    EXPECT_EQ (valuesOf (*p), before);

    auto xml = p->saveState (0);
    EXPECT_EQ (xml->getChildByName ("INSTANCEGROUP")->getStringAttribute ("group"), "2");

    // Out-of-range values change nothing.
    restore (*p, blobOf (R"(<Lumar pluginVersion="66818"><INSTANCEGROUP group="7"/></Lumar>)"));
    EXPECT_EQ (InstanceGroupManager::groupIndexOf (*p), 2);

    // Both leave so that group 2 is empty again for whatever uses the shared manager next.
    InstanceGroupManager::getInstance()->removeFromGroup (*p);
    InstanceGroupManager::getInstance()->removeFromGroup (*first);
}

TEST_F (PluginState, ResetToDefaultsTouchesOnlyPresetParameters)
{
    auto p = makeProcessor();
    setPlain (*p, Idx::idxMix, 0.25f);
    setPlain (*p, Idx::idxPitchReference, 445.0f);
    // Mix is part of presets and returns to its default of 1.0. Pitch Reference is not, so it
    // keeps its 445 Hz.
    p->resetParametersToDefaults();
    EXPECT_FLOAT_EQ (plainValue (*p, Idx::idxMix), 1.0f);
    EXPECT_EQ (plainValue (*p, Idx::idxPitchReference), 445.0f);
}

// A host that changes the key or a note enable on another thread and saves on the
// message thread before the scale's parameters were brought in line with the scale:
// the save does that first, so the host reads what the state holds, and the state's
// scale agrees with its parameters.
TEST_F (PluginState, SavingBringsTheScaleParametersInLineFirst)
{
    auto p = makeProcessor();
    // Delivers what start-up may have queued, so that no older update is waiting when the host
    // thread makes its changes.
    presettest::runMessagesFor (20);

    // The changes come from another thread while this one waits in join, so an update meant for
    // the message thread cannot run before the save.
    std::thread host ([&p]
    {
        setPlain (*p, Idx::idxScaleType, (float) Scale::Major);
        setPlain (*p, Idx::idxScaleRoot, 2.0f); // D major: C and F off
        setPlain (*p, Idx::idxNoteEnable0 + 1, 1.0f); // C# was on already: no change
    });
    host.join();
    // The scale itself has already followed the two parameters, although the note parameters have
    // not.
    ASSERT_EQ (p->getScale(), Scale (2, Scale::Major));
    // Checks the starting point: C is not in D major, yet its parameter is still on. Without this
    // gap the test would prove nothing about the save.
    ASSERT_GE (plainValue (*p, Idx::idxNoteEnable0), 0.5f) << "the update already ran";

    const auto blob = hostState (*p);
    auto state = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (state, nullptr);

    // Each note is compared twice, in the live parameter and in the saved element, because the
    // host reads one and a later restore reads the other.
    for (int k = 0; k < 12; ++k)
    {
        const bool on = Scale (2, Scale::Major).isNoteEnabled (k);
        EXPECT_EQ (plainValue (*p, Idx::idxNoteEnable0 + k), on ? 1.0f : 0.0f) << "note " << k;
        EXPECT_EQ (paramChild (*state, "paramNoteEnable_" + juce::String (k))->getDoubleAttribute ("value"), on ? 1.0 : 0.0) << "note " << k;
    }
    EXPECT_EQ (paramChild (*state, "paramScaleRoot")->getStringAttribute ("value"), "D");
    EXPECT_EQ (paramChild (*state, "paramScaleType")->getStringAttribute ("value"), "Major");
    EXPECT_EQ (state->getChildByName ("Scale")->getIntAttribute ("root"), 2);
    EXPECT_EQ (state->getChildByName ("Scale")->getIntAttribute ("type"), (int) Scale::Major);
}
