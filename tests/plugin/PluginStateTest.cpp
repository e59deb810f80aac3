#include "tools/PluginHost.h"
#include "tools/PrivateStateSection.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>
#include <unistd.h>

// The plug-in state as a host stores and restores it, through the built VST3 bundle.

namespace
{
using pluginhost::componentStateInside;
using pluginhost::hostBlobWithComponentState;
using pluginhost::productStateInside;
using pluginhost::withProductState;

/** Keeps the hosted plug-in's settings and preset folders out of the real home folder. */
struct TemporaryHomeForHost
{
    TemporaryHomeForHost()
    {
        // Unique per process: CTest runs the tests in parallel processes.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvan-host-state-" + juce::String ((int) getpid()) + "-"
                                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                               "", false);
        folder.createDirectory();
        if (const char* h = std::getenv ("HOME"))
            oldHome = h;
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHomeForHost()
    {
        if (oldHome.empty())
            unsetenv ("HOME");
        else
            setenv ("HOME", oldHome.c_str(), 1);
        folder.deleteRecursively();
    }

    juce::File folder;
    std::string oldHome;
};

std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    juce::String error;
    auto plugin = pluginhost::load (CORVAN_VST3_BUNDLE, 48000.0, 512, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

/** Every product parameter (the wrapper's bypass, last, is left out). */
std::vector<float> productValues (juce::AudioProcessor& p)
{
    std::vector<float> v;
    const auto& params = p.getParameters();
    for (int i = 0; i < params.size() - 1; ++i)
        v.push_back (params[i]->getValue());
    return v;
}

} // namespace

TEST (HostedStateTest, EveryParameterComesBackInAFreshInstance)
{
    TemporaryHomeForHost home;
    auto source = loadBundle();
    ASSERT_NE (source, nullptr);

    const std::pair<const char*, const char*> settings[] = {
        { "Global Enable", "Off" },        { "Display flats in scale UI", "On" }, { "Pitch Correction Module On", "Off" },
        { "Transition", "20" },            { "Strength", "70" },                  { "Sustain", "-30" },
        { "Pitch Shift Module On", "Off" }, { "Pitch Shift Mode", "Realtime" },   { "Pitch Shift", "3.5" },
        { "Formant Shift", "-2" },         { "Link Pitch and Formant Shift", "On" }, { "Mix", "40" },
        { "Pitch Reference", "432" },      { "Caldrin Amount", "25" },            { "Key", "D" },
        { "Scale", "Minor" },
    };
    for (const auto& [name, text] : settings)
        ASSERT_TRUE (pluginhost::setParameterText (*source, name, text)) << name;
    pluginhost::pump (200);

    const auto before = productValues (*source);
    juce::MemoryBlock blob;
    source->getStateInformation (blob);
    source.reset();

    auto xml = productStateInside (blob);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Lumar");
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "66818");
    EXPECT_EQ (xml->getChildByAttribute ("id", "paramPitchShiftMode")->getStringAttribute ("value"), "Realtime");
    ASSERT_NE (xml->getChildByName ("Scale"), nullptr);
    EXPECT_EQ (xml->getChildByName ("Scale")->getIntAttribute ("root"), 2);

    auto copy = loadBundle();
    ASSERT_NE (copy, nullptr);
    copy->setStateInformation (blob.getData(), (int) blob.getSize());
    pluginhost::pump (200);

    const auto after = productValues (*copy);
    ASSERT_EQ (before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR (before[i], after[i], 1.0e-5f) << copy->getParameters()[(int) i]->getName (100);
}

TEST (HostedStateTest, ADamagedComponentStateChangesNothing)
{
    TemporaryHomeForHost home;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (pluginhost::setParameterText (*plugin, "Mix", "40"));
    pluginhost::pump (100);
    const auto before = productValues (*plugin);

    juce::Random random (99);
    for (int size : { 3, 12, 700 })
    {
        juce::MemoryBlock garbage ((size_t) size);
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = (char) random.nextInt (256);

        juce::XmlElement container ("VST3PluginState");
        container.createNewChildElement ("IComponent")->addTextElement (garbage.toBase64Encoding());
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (container, blob);

        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        pluginhost::pump (50);
        EXPECT_EQ (productValues (*plugin), before) << size << " random bytes";
    }
}

namespace
{
/** A random legal value: one of the steps of a stepped parameter, else any value. */
float randomLegalValue (juce::AudioProcessorParameter& p, juce::Random& random)
{
    const int steps = p.getNumSteps();
    if (steps > 1 && steps < 100000)
        return (float) random.nextInt (steps) / (float) (steps - 1);
    return random.nextFloat();
}

/** Sets every product parameter, the quality mode included, in a random order, to a
    random legal value; now and then lets the message thread run between two edits. */
void randomiseEveryParameter (juce::AudioProcessor& p, juce::Random& random)
{
    const auto& params = p.getParameters();
    std::vector<int> order;
    for (int i = 0; i < params.size() - 1; ++i)
        order.push_back (i);
    for (size_t i = order.size(); i > 1; --i)
        std::swap (order[i - 1], order[(size_t) random.nextInt ((int) i)]);

    for (int index : order)
    {
        params[index]->setValueNotifyingHost (randomLegalValue (*params[index], random));
        if (random.nextInt (8) == 0)
            pluginhost::pump (random.nextInt (3));
    }
}

const juce::AudioProcessorParameter& parameterNamed (juce::AudioProcessor& p, const juce::String& name)
{
    auto* param = pluginhost::findParameter (p, name);
    if (param == nullptr)
        throw std::runtime_error (("no parameter " + name).toStdString());
    return *param;
}

int choiceIndex (juce::AudioProcessor& p, const char* name)
{
    const auto& param = parameterNamed (p, name);
    return juce::roundToInt (param.getValue() * (float) (param.getNumSteps() - 1));
}

/** The scale's note mask as the host's twelve note enables show it. */
int noteEnableMask (juce::AudioProcessor& p)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    int mask = 0;
    for (int k = 0; k < 12; ++k)
        if (parameterNamed (p, juce::String ("Enable note ") + names[k]).getValue() >= 0.5f)
            mask |= 1 << k;
    return mask;
}

/** The note mask a saved "Scale" element stands for (patterns rooted on C, rotated). */
int maskOfScaleElement (const juce::XmlElement& scale)
{
    static const int patterns[] = { 0xAB5, 0x5AD, 0x9AD, 0x295, 0x4A9, 0xFFF };
    const int type = scale.getIntAttribute ("type");
    const int root = scale.getIntAttribute ("root");
    if (type == 6)
        return scale.getIntAttribute ("notes") & 0xFFF;
    const int p = patterns[juce::jlimit (0, 5, type)];
    return ((p << root) | (p >> (12 - root))) & 0xFFF;
}

/** Every parameter child of a saved state: id -> value text. */
std::map<juce::String, juce::String> parameterTexts (const juce::XmlElement& state)
{
    std::map<juce::String, juce::String> texts;
    for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
        texts[child->getStringAttribute ("id")] = child->getStringAttribute ("value");
    return texts;
}

int noteMaskOfState (const juce::XmlElement& state)
{
    int mask = 0;
    for (int k = 0; k < 12; ++k)
        if (auto* child = state.getChildByAttribute ("id", "paramNoteEnable_" + juce::String (k)))
            if (child->getDoubleAttribute ("value") >= 0.5)
                mask |= 1 << k;
    return mask;
}
} // namespace

// Whatever a host has set on the note enables, key and scale, a saved state holds a
// scale that agrees with its parameters, and restoring it gives every value back exactly.
TEST (HostedStateTest, RandomParameterSetsComeBackExactly)
{
    TemporaryHomeForHost home;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);

    const juce::StringArray keys { "C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };
    const juce::StringArray types { "Major", "Minor", "Harmonic Minor", "Major Pentatonic", "Minor Pentatonic", "Chromatic", "Custom" };

    for (int seed = 1; seed <= 50; ++seed)
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        juce::Random random (seed);

        randomiseEveryParameter (*plugin, random);
        juce::MemoryBlock blob;
        plugin->getStateInformation (blob);
        auto saved = productStateInside (blob);
        ASSERT_NE (saved, nullptr);

        // The scale element agrees with the key, scale and note enables saved with it.
        auto* scale = saved->getChildByName ("Scale");
        ASSERT_NE (scale, nullptr);
        EXPECT_EQ (scale->getIntAttribute ("root"), keys.indexOf (saved->getChildByAttribute ("id", "paramScaleRoot")->getStringAttribute ("value")));
        EXPECT_EQ (scale->getIntAttribute ("type"), types.indexOf (saved->getChildByAttribute ("id", "paramScaleType")->getStringAttribute ("value")));
        EXPECT_EQ (maskOfScaleElement (*scale), noteMaskOfState (*saved)) << saved->toString().toStdString();

        // JUCE's host hands a plug-in's own edits back to it a little later; let those of
        // the second set arrive before the restore, or they would land after it.
        randomiseEveryParameter (*plugin, random);
        pluginhost::pump (50);
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        pluginhost::pump (50);

        // Every value comes back as saved, in the plug-in and as the host reads it.
        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        auto restored = productStateInside (again);
        ASSERT_NE (restored, nullptr);
        const auto before = parameterTexts (*saved);
        const auto after = parameterTexts (*restored);
        EXPECT_EQ (before.size(), 28u);
        for (const auto& [id, text] : before)
            EXPECT_EQ (after.count (id) ? after.at (id).toStdString() : "(missing)", text.toStdString()) << id;

        EXPECT_EQ (choiceIndex (*plugin, "Key"), scale->getIntAttribute ("root"));
        EXPECT_EQ (choiceIndex (*plugin, "Scale"), scale->getIntAttribute ("type"));
        EXPECT_EQ (noteEnableMask (*plugin), maskOfScaleElement (*scale));
    }
}

// Hosts compare state blobs to tell whether a project changed: a state saved right
// after a restore is the very state restored, in the same instance and in a fresh one.
TEST (HostedStateTest, SavingARestoredStateGivesTheSameBytes)
{
    TemporaryHomeForHost home;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);

    juce::Random random (7);
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        randomiseEveryParameter (*plugin, random);
        pluginhost::pump (30);

        juce::MemoryBlock original;
        plugin->getStateInformation (original);

        auto fresh = loadBundle();
        ASSERT_NE (fresh, nullptr);
        for (auto* target : { plugin.get(), fresh.get() })
        {
            target->setStateInformation (original.getData(), (int) original.getSize());
            pluginhost::pump (30);
            juce::MemoryBlock again;
            target->getStateInformation (again);

            auto before = productStateInside (original);
            auto after = productStateInside (again);
            ASSERT_NE (before, nullptr);
            ASSERT_NE (after, nullptr);
            EXPECT_EQ (after->toString().toStdString(), before->toString().toStdString()) << (target == fresh.get() ? "fresh instance" : "same instance");
            EXPECT_TRUE (again == original) << (target == fresh.get() ? "fresh instance" : "same instance");
        }
    }
}

namespace
{
/** Counts the changes of the hosted parameters that reach the host. */
struct HostParameterChanges : juce::AudioProcessorParameter::Listener
{
    explicit HostParameterChanges (juce::AudioProcessor& p) : plugin (p)
    {
        for (auto* param : plugin.getParameters())
            param->addListener (this);
    }
    ~HostParameterChanges() override
    {
        for (auto* param : plugin.getParameters())
            param->removeListener (this);
    }
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessor& plugin;
    std::atomic<int> count { 0 };
};

bool isScaleParameterId (const juce::String& id)
{
    return id == "paramScaleRoot" || id == "paramScaleType" || id.startsWith ("paramNoteEnable_");
}
} // namespace

// Under a host the plug-in's own message thread is not the host's (JUCE on Linux runs
// one of its own until a host's run loop is attached): whatever it is left to do after a
// restore may reach the host after the next restore, which then does not win. A state
// whose key, scale and note-enable values disagree with its "Scale" element is restored
// as its "Scale" says, at once, with nothing told to the host afterwards; the state
// restored next wins, in the saved state and in every value the host reads.
TEST (HostedStateTest, ARestoreLeavesNothingBehindForTheNextOne)
{
    TemporaryHomeForHost home;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    auto& p = *plugin;

    ASSERT_TRUE (pluginhost::setParameterText (p, "Key", "D#/Eb"));
    ASSERT_TRUE (pluginhost::setParameterText (p, "Scale", "Major"));
    pluginhost::pump (100);
    juce::MemoryBlock blobA;
    p.getStateInformation (blobA);

    ASSERT_TRUE (pluginhost::setParameterText (p, "Key", "C"));
    pluginhost::pump (50);
    for (auto [note, on] : { std::pair { "E", "Off" }, { "B", "Off" }, { "F#", "On" } })
    {
        ASSERT_TRUE (pluginhost::setParameterText (p, juce::String ("Enable note ") + note, on));
        pluginhost::pump (50);
    }
    pluginhost::pump (100);
    juce::MemoryBlock blobB;
    p.getStateInformation (blobB);
    auto b = productStateInside (blobB);
    ASSERT_NE (b, nullptr);

    // A: "Scale" says D# major, the values are B's.
    auto a = productStateInside (blobA);
    ASSERT_NE (a, nullptr);
    for (auto* child : b->getChildWithTagNameIterator ("PARAM"))
        if (isScaleParameterId (child->getStringAttribute ("id")))
            a->getChildByAttribute ("id", child->getStringAttribute ("id"))->setAttribute ("value", child->getStringAttribute ("value"));
    blobA = withProductState (blobA, *a);

    p.setStateInformation (blobA.getData(), (int) blobA.getSize());
    EXPECT_EQ (choiceIndex (p, "Key"), 3);
    EXPECT_EQ (choiceIndex (p, "Scale"), 0);
    EXPECT_EQ (noteEnableMask (p), maskOfScaleElement (*a->getChildByName ("Scale")));

    // The host's own message loop does not run: only the plug-in's threads do.
    HostParameterChanges changes (p);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (changes.count.load(), 0) << "the plug-in still told the host about the first state";

    p.setStateInformation (blobB.getData(), (int) blobB.getSize());
    pluginhost::pump (100);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    auto state = productStateInside (saved);
    ASSERT_NE (state, nullptr);
    const auto before = parameterTexts (*b);
    const auto after = parameterTexts (*state);
    for (const auto& [id, text] : before)
        if (isScaleParameterId (id))
            EXPECT_EQ (after.count (id) ? after.at (id).toStdString() : "(missing)", text.toStdString()) << id;
    EXPECT_EQ (state->getChildByName ("Scale")->toString().toStdString(), b->getChildByName ("Scale")->toString().toStdString());
    EXPECT_EQ (choiceIndex (p, "Key"), 0);
    EXPECT_EQ (choiceIndex (p, "Scale"), 6);
    EXPECT_EQ (noteEnableMask (p), maskOfScaleElement (*b->getChildByName ("Scale")));
}

// The component state ends with the framework wrapper's own section: its data, a 64-bit
// size and the identifier "JUCEPrivateData". A damaged size claiming more bytes than the
// state holds (about 4 GB, all ones, or one byte too many) sent the wrapper reading outside
// the state and crashed the host before the plug-in saw the state. The wrapper now ignores
// such a section: the plug-in's own part of the state is still restored.
TEST (HostedStateTest, ADamagedPrivateSectionSizeIsIgnoredAndThePluginStateRestored)
{
    TemporaryHomeForHost home;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);

    auto* mix = pluginhost::findParameter (*plugin, "Mix");
    ASSERT_NE (mix, nullptr);
    ASSERT_TRUE (pluginhost::setParameterText (*plugin, "Mix", "40"));
    pluginhost::pump (100);
    const float savedMix = mix->getValue();
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto component = componentStateInside (saved);
    const char identifier[] = "JUCEPrivateData";
    const size_t identifierSize = sizeof (identifier) - 1;
    ASSERT_GT (component.getSize(), identifierSize + 8);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (component.getData()) + component.getSize() - identifierSize, identifier, identifierSize), 0);
    const size_t sizeField = component.getSize() - identifierSize - 8;

    const juce::uint64 damagedSizes[] = { 0xfffffff0ull, ~0ull, (juce::uint64) component.getSize() - identifierSize - 15 };
    for (auto damagedSize : damagedSizes)
    {
        SCOPED_TRACE ("size field " + juce::String::toHexString ((juce::int64) damagedSize));
        ASSERT_TRUE (pluginhost::setParameterText (*plugin, "Mix", "70"));
        pluginhost::pump (100);

        auto damaged = component;
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (damagedSize);
        std::memcpy (static_cast<char*> (damaged.getData()) + sizeField, &littleEndian, sizeof (littleEndian));
        const auto blob = hostBlobWithComponentState (damaged);
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        pluginhost::pump (100);

        EXPECT_NEAR (mix->getValue(), savedMix, 1.0e-5f);
    }

    // The instance still works: an intact state restores as before.
    ASSERT_TRUE (pluginhost::setParameterText (*plugin, "Mix", "70"));
    pluginhost::pump (100);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    pluginhost::pump (100);
    EXPECT_NEAR (mix->getValue(), savedMix, 1.0e-5f);
}

namespace
{
/** What the process writes to its standard error (where the bundle's log goes, the
    host having no logger of its own) between construction and lines(). */
class StandardErrorCapture
{
public:
    StandardErrorCapture()
        : file (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("corvan-stderr-" + juce::String ((int) getpid()), ".txt", false))
    {
        std::cerr.flush();
        std::fflush (stderr);
        saved = dup (2);
        const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2 (fd, 2);
        close (fd);
    }

    ~StandardErrorCapture() { restore(); }

    juce::StringArray lines()
    {
        restore();
        juce::StringArray result;
        result.addLines (file.loadFileAsString());
        result.removeEmptyStrings();
        file.deleteFile();
        return result;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::cerr.flush();
        std::fflush (stderr);
        dup2 (saved, 2);
        close (saved);
        saved = -1;
    }

    juce::File file;
    int saved = -1;
};

using privatesection::Bytes;

Bytes bytesOf (const juce::MemoryBlock& block)
{
    return Bytes (static_cast<const char*> (block.getData()), block.getSize());
}

struct SectionCase
{
    const char* name;
    Bytes data;
    bool accepted; // the section is read
    bool flag;     // the bypass flag that reading it gives
};

void PrintTo (const SectionCase& c, std::ostream* os)
{
    *os << c.name;
}

/** A small tree of another writer: the flag as a number, and a property of its own. */
Bytes flagAsNumberWithAnotherProperty()
{
    using namespace privatesection;
    const Bytes one ("\x01\0\0\0", 4);
    return tree (identifier, { { "Other", value (stringMarker, Bytes ("x\0", 2)) }, { "Bypass", value (intMarker, one) } });
}

/** The flag whose value claims 2^31 - 1 bytes of binary data. */
Bytes binaryOfMaximumLength()
{
    using namespace privatesection;
    Bytes encoded;
    writeCount (encoded, 0x7fffffff);
    encoded += binaryMarker;
    return tree (identifier, { { "Bypass", encoded } });
}

/** The flag as a string or a double: the framework's reader took any value type. */
Bytes flagOfType (char marker, const Bytes& payload)
{
    using namespace privatesection;
    return tree (identifier, { { "Bypass", value (marker, payload) } });
}
} // namespace

// The wrapper's private section holds only its bypass flag, but the framework's reader of
// its content recursed per level of a value tree and believed every count: a correctly
// sized section could crash the host (a deep tree, nested arrays) or keep it busy for
// seconds to minutes (huge counts). The section is now read within its own bytes, in
// the shape the wrapper writes (or a small tree like it); any other is ignored with one
// log line, and the plug-in's own part of the state is restored all the same.
class PrivateSectionContent : public testing::TestWithParam<SectionCase>
{
};

TEST_P (PrivateSectionContent, IsReadOnlyInTheFlagsShapeAndThePluginStateIsRestored)
{
    const auto& c = GetParam();
    TemporaryHomeForHost home;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    auto* mix = pluginhost::findParameter (*plugin, "Mix");
    auto* bypass = pluginhost::findParameter (*plugin, "Bypass");
    ASSERT_NE (mix, nullptr);
    ASSERT_NE (bypass, nullptr);

    ASSERT_TRUE (pluginhost::setParameterText (*plugin, "Mix", "40"));
    pluginhost::pump (100);
    const float savedMix = mix->getValue();
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    Bytes pluginPart, data;
    ASSERT_TRUE (privatesection::split (bytesOf (componentStateInside (saved)), pluginPart, data));
    ASSERT_EQ (data, privatesection::bypassFlag (false)) << "the wrapper writes another shape";

    // The opposite of what reading the section gives.
    ASSERT_TRUE (pluginhost::setParameterText (*plugin, "Mix", "70"));
    bypass->setValueNotifyingHost (c.flag ? 0.0f : 1.0f);
    pluginhost::pump (100);

    const auto component = privatesection::join (pluginPart, c.data);
    const auto blob = hostBlobWithComponentState (juce::MemoryBlock (component.data(), component.size()));
    juce::StringArray log;
    {
        StandardErrorCapture capture;
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        pluginhost::pump (100);
        log = capture.lines();
    }

    EXPECT_NEAR (mix->getValue(), savedMix, 1.0e-5f) << "the plug-in's own state was not restored";

    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    Bytes unused, dataAfter;
    ASSERT_TRUE (privatesection::split (bytesOf (componentStateInside (after)), unused, dataAfter));
    const bool expectedFlag = c.accepted ? c.flag : ! c.flag;
    EXPECT_EQ (dataAfter, privatesection::bypassFlag (expectedFlag)) << "the bypass flag";

    int lines = 0;
    for (const auto& line : log)
        if (line.contains ("private state section"))
            ++lines;
    EXPECT_EQ (lines, c.accepted ? 0 : 1) << log.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (
    HostedStateTest, PrivateSectionContent,
    testing::Values (
        SectionCase { "FlagOn", privatesection::bypassFlag (true), true, true },
        SectionCase { "FlagOff", privatesection::bypassFlag (false), true, false },
        SectionCase { "FlagAsNumberWithAnotherProperty", flagAsNumberWithAnotherProperty(), true, true },
        SectionCase { "FlagAsString", flagOfType (privatesection::stringMarker, Bytes ("true\0", 5)), true, true },
        SectionCase { "FlagAsDouble", flagOfType (privatesection::doubleMarker, Bytes ("\0\0\0\0\0\0\xf0\x3f", 8)), true, true },
        // Crashed the host (stack overflow) through the framework's reader:
        SectionCase { "TreeNested60000Deep", privatesection::deepTree (60000), false, false },
        SectionCase { "TreeNested100000Deep", privatesection::deepTree (100000), false, false },
        SectionCase { "ArraysNested60000Deep", privatesection::nestedArrays (60000), false, true },
        // Kept the host busy for seconds to minutes, or took all its memory:
        SectionCase { "PropertyCountOfTwoToThe31MinusOne", privatesection::propertyCount (0x7fffffff), false, true },
        SectionCase { "ArrayCountOf60Million", privatesection::arrayCount (60000000), false, true },
        SectionCase { "ArrayCountOfTwoToThe31MinusOne", privatesection::arrayCount (0x7fffffff), false, true },
        SectionCase { "ChildCountOfTwoToThe31MinusOne", privatesection::childCount (0x7fffffff), false, true },
        SectionCase { "BinaryValueOfTwoToThe31MinusOneBytes", binaryOfMaximumLength(), false, true },
        // The fuzz campaign's seed 1 cases states:17633 and states:9456: one bit of the
        // property count's size byte.
        SectionCase { "PropertyCountSizeByteFlipped", privatesection::flippedPropertyCount(), false, true },
        SectionCase { "FlagAsArray", flagOfType (privatesection::arrayMarker, Bytes ("\x01\x01\x01\x02", 4)), false, true },
        SectionCase { "TruncatedFlag", privatesection::bypassFlag (true).substr (0, 20), false, true }),
    [] (const testing::TestParamInfo<SectionCase>& info) { return std::string (info.param.name); });
