// Damaged files and states as users and hosts produce them: deep nesting (a long flat
// list whose closing tags were lost), oversize files, FIFOs and links to devices among
// the presets and as settings, values that are not finite numbers. Nothing hangs or
// crashes, nothing damaged reaches a parameter, the rest still loads, and every file is
// left as it was.

#include "PresetTestSupport.h"
#include "common/LogCapture.h"
#include "core/CorvanAudioProcessor.h"
#include "processing/SafeXml.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using Idx = CorvanAudioProcessor::ParameterIndex;

juce::String nestedText (int levels)
{
    juce::String text;
    text.preallocateBytes ((size_t) levels * 8 + 16);
    for (int i = 0; i < levels; ++i)
        text << "<a>";
    for (int i = 0; i < levels; ++i)
        text << "</a>";
    return text;
}

/** A favourites file of a long flat list, cut so that no element is closed. */
juce::String favouritesWithLostClosingTags (int entries)
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Favorites>\n");
    for (int i = 0; i < entries; ++i)
        text << "  <Preset group=\"User Presets\" name=\"Good\">\n";
    return text;
}

juce::String presetText (const juce::String& mixValue, const juce::String& strengthValue = "0.5")
{
    return "<Lumar pluginName=\"Corvan\" pluginVersion=\"66818\"><METADATA author=\"\"/>"
           "<PARAM id=\"paramMix\" value=\""
           + mixValue + "\"/><PARAM id=\"paramStrength\" value=\"" + strengthValue + "\"/></Lumar>";
}

/** Equal sizes and bytes; an empty block has no data to hand to memcmp. */
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

/** What a path is on disk, without following a final link, and its bytes when it is a
    regular file: to show that nothing was changed. */
struct DiskImage
{
    explicit DiskImage (const juce::File& f) : file (f)
    {
        struct stat info {};
        exists = lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
        mode = info.st_mode;
        if (exists && S_ISREG (mode))
            file.loadFileAsData (bytes);
        if (exists && S_ISLNK (mode))
        {
            char target[1024] = {};
            const auto n = readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
            linkTarget = juce::String::fromUTF8 (target, (int) juce::jmax ((ssize_t) 0, n));
        }
    }

    bool operator== (const DiskImage& o) const
    {
        return exists == o.exists && (mode & S_IFMT) == (o.mode & S_IFMT) && sameBytes (bytes, o.bytes) && linkTarget == o.linkTarget;
    }

    juce::File file;
    bool exists = false;
    mode_t mode = 0;
    juce::MemoryBlock bytes;
    juce::String linkTarget;
};

enum class Kind
{
    fifo,
    devZeroLink,
    deep,
    lostClosingTags,
    oversize,
    externalDocumentType // an XML file naming /dev/zero as its document type
};

void make (const juce::File& file, Kind kind)
{
    file.getParentDirectory().createDirectory();
    switch (kind)
    {
        case Kind::fifo:
            ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
            break;
        case Kind::devZeroLink:
            ASSERT_EQ (symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
            break;
        case Kind::deep:
            ASSERT_TRUE (file.replaceWithText (nestedText (20000)));
            break;
        case Kind::lostClosingTags:
            ASSERT_TRUE (file.replaceWithText (favouritesWithLostClosingTags (3000)));
            break;
        case Kind::externalDocumentType:
            ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\">\n"
                                               "<PROPERTIES><VALUE name=\"uiScale\" val=\"&x;\"/></PROPERTIES>"));
            break;
        case Kind::oversize:
        {
            juce::FileOutputStream out (file);
            out << "<Lumar><PARAM id=\"paramMix\" value=\"0.9\"/>";
            while (out.getPosition() <= qolt::SafeXml::maximumFileBytes)
                out << "<!-- padding padding padding padding padding padding padding padding -->\n";
            out << "</Lumar>";
            break;
        }
    }
}

/** Watches FIFOs while it lives: a FIFO can be opened for writing without blocking only
    while someone has it open for reading. When that happens the reader is released (it
    reads end of file) and it is recorded, so a fault fails the test instead of hanging it. */
class FifoWatch
{
public:
    explicit FifoWatch (juce::Array<juce::File> fifos)
        : watched (std::move (fifos)), thread ([this] { run(); })
    {
    }

    ~FifoWatch()
    {
        stop = true;
        thread.join();
    }

    bool wasOpenedForReading() const { return opened.load(); }

private:
    void run()
    {
        while (! stop.load())
        {
            for (const auto& f : watched)
            {
                const int fd = open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                {
                    opened = true;
                    close (fd);
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    juce::Array<juce::File> watched;
    std::atomic<bool> stop { false }, opened { false };
    std::thread thread;
};

class DamagedInputTest : public ::testing::Test
{
protected:
    CorvanAudioProcessor& makeProcessor()
    {
        processor = std::make_unique<CorvanAudioProcessor>();
        processor->init();
        return *processor;
    }

    PresetManager& manager() { return *processor->getPresetManager(); }

    float plain (int index) const
    {
        auto* p = processor->getHostParameter (index);
        return p->convertFrom0to1 (p->getValue());
    }

    presettest::TemporaryHome home;
    std::unique_ptr<CorvanAudioProcessor> processor;
};
} // namespace

//==============================================================================
TEST_F (DamagedInputTest, DamagedFilesInThePresetFoldersAreSkippedAndTheRestLoads)
{
    const auto user = home.userRoot();

    struct Case
    {
        const char* name;
        juce::File file;
        Kind kind;
    };

    // Each damaged kind as a preset, as the favourites file and as the quick-load index,
    // one set at a time (the favourites and index exist once per root).
    for (const auto kind : { Kind::fifo, Kind::devZeroLink, Kind::deep, Kind::lostClosingTags, Kind::oversize })
    {
        SCOPED_TRACE ((int) kind);
        presettest::TemporaryHome caseHome;
        const auto root = caseHome.userRoot();
        presettest::writeText (root.getChildFile ("Good.veskpr"), presetText ("0.25"));
        presettest::writeText (root.getChildFile ("Quick Load/Q1.veskpr"), presetText ("0.5"));
        presettest::writeText (caseHome.common.getChildFile ("Quick Load/index.xml"),
                               R"(<Index><QuickLoad slot="3" name="Q1"/></Index>)");

        const juce::Array<juce::File> damaged { root.getChildFile ("Damaged.veskpr"), root.getChildFile ("favorites.xml"),
                                                root.getChildFile ("Quick Load/index.xml") };
        for (const auto& f : damaged)
            make (f, kind);

        std::vector<DiskImage> before;
        for (const auto& f : damaged)
            before.emplace_back (f);

        juce::Array<juce::File> fifos;
        if (kind == Kind::fifo)
            fifos = damaged;
        FifoWatch watch (fifos);
        testlog::ScopedLogCapture log;

        processor.reset();
        makeProcessor();
        manager().rescan();
        presettest::runMessagesFor (50);

        // The good preset is listed and loads.
        const auto good = manager().findPreset ({}, "Good");
        ASSERT_NE (good.id, 0);
        manager().setCurrentPreset (good.id);
        EXPECT_NEAR (plain (Idx::idxMix), 0.25f, 1.0e-6f);

        // The damaged preset, when it is listed at all, loads nothing.
        const auto bad = manager().findPreset ({}, "Damaged");
        if (bad.id != 0)
        {
            manager().setCurrentPreset (bad.id);
            EXPECT_NEAR (plain (Idx::idxMix), 0.25f, 1.0e-6f);
        }

        // A damaged user index falls back to nothing; no favourite comes from a damaged file.
        EXPECT_FALSE (manager().findPreset ({}, "Good").isFavorite);

        EXPECT_FALSE (watch.wasOpenedForReading());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE (DiskImage (damaged[(int) i]) == before[i]) << damaged[(int) i].getFullPathName();

        // Every refused file is named in the log.
        for (const auto& f : damaged)
            EXPECT_TRUE (log.contains (f.getFullPathName())) << f.getFullPathName();

        processor.reset();
    }

    juce::ignoreUnused (user);
}

//==============================================================================
TEST_F (DamagedInputTest, DamagedStateBlobsChangeNothingAndAValidStateStillRestores)
{
    auto& p = makeProcessor();
    p.getHostParameter (Idx::idxMix)->setValueNotifyingHost (0.3f);

    juce::MemoryBlock valid;
    p.getStateInformation (valid);

    auto container = [] (const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        out << text;
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    const auto validText = p.saveState (0)->toString();
    auto cut = valid;
    cut.setSize (valid.getSize() / 2);
    auto hugeLength = valid;
    static_cast<juce::uint8*> (hugeLength.getData())[7] = 0x80;

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        { "20000 levels", container (nestedText (20000)) },
        { "20000 levels inside the state", container (validText.replace ("</Lumar>", nestedText (20000) + "</Lumar>")) },
        { "lost closing tags", container (favouritesWithLostClosingTags (5000)) },
        { "entity declarations", container ("<!DOCTYPE Lumar [<!ENTITY e \"&e;&e;\">]><Lumar>&e;</Lumar>") },
        { "processing instruction before text", container ("<Lumar><?x?>text</Lumar>") },
        { "cut in half", cut },
        { "length with its top bit set", hugeLength },
        { "empty", juce::MemoryBlock() },
    };

    // Changed values that a damaged state must not disturb.
    p.getHostParameter (Idx::idxMix)->setValueNotifyingHost (0.7f);
    const auto expectedMix = p.getHostParameter (Idx::idxMix)->getValue();

    for (const auto& [name, blob] : cases)
    {
        SCOPED_TRACE (name);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (p.getHostParameter (Idx::idxMix)->getValue(), expectedMix);
        for (auto* param : p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue()));
    }

    // The valid state restores in full after the damaged ones.
    p.setStateInformation (valid.getData(), (int) valid.getSize());
    EXPECT_NEAR (p.getHostParameter (Idx::idxMix)->getValue(), 0.3f, 1.0e-6f);
    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, valid);
}

TEST_F (DamagedInputTest, NonFiniteOrOutOfRangeValuesInAStateKeepTheCurrentValue)
{
    auto& p = makeProcessor();
    auto* mix = p.getHostParameter (Idx::idxMix);
    auto* strength = p.getHostParameter (Idx::idxStrength);
    mix->setValueNotifyingHost (0.3f);

    for (const juce::String text : { "nan", "-nan", "NaN", "inf", "-inf", "1e30", "-1e30", "1e400", "", "  " })
    {
        SCOPED_TRACE (text.toStdString());
        strength->setValueNotifyingHost (0.2f);
        auto xml = p.saveState (0);
        for (auto* child : xml->getChildIterator())
        {
            if (child->getStringAttribute ("id") == "paramMix")
                child->setAttribute ("value", text);
            if (child->getStringAttribute ("id") == "paramStrength")
                child->setAttribute ("value", strength->convertFrom0to1 (0.6f));
        }

        testlog::ScopedLogCapture log;
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_NEAR (mix->getValue(), 0.3f, 1.0e-6f);
        EXPECT_NEAR (strength->getValue(), 0.6f, 1.0e-5f); // the rest of the state applies
        EXPECT_TRUE (log.contains ("paramMix"));

        // Nothing non-finite travels on in the next state either.
        auto saved = p.saveState (0);
        for (auto* child : saved->getChildIterator())
            if (child->hasAttribute ("value") && child->getStringAttribute ("id").startsWith ("param"))
                EXPECT_TRUE (std::isfinite (child->getStringAttribute ("value").getDoubleValue())
                             || ! child->getStringAttribute ("value").containsAnyOf ("0123456789"))
                    << child->getStringAttribute ("id");
    }
}

TEST_F (DamagedInputTest, AStateSavedRightAfterAHostSentNoValueHoldsTheLastGoodOne)
{
    // Saved before this processor's timer has put the values back.
    auto& p = makeProcessor();
    auto set = [&p] (int index, float normalised) { p.getParameters()[index]->setValueNotifyingHost (normalised); };
    set (Idx::idxMix, 0.3f);
    set (Idx::idxPitchShiftMode, 0.5f); // "High Quality"
    set (Idx::idxMix, std::numeric_limits<float>::quiet_NaN());
    set (Idx::idxPitchShiftMode, std::numeric_limits<float>::infinity()); // stored as "Realtime"

    auto state = p.saveState (0);
    CorvanAudioProcessor restored;
    restored.init();
    restored.loadState (*state, 0);

    EXPECT_FLOAT_EQ (restored.getParameters()[Idx::idxMix]->getValue(), 0.3f);
    EXPECT_FLOAT_EQ (restored.getParameters()[Idx::idxPitchShiftMode]->getValue(), 0.5f);
}

TEST_F (DamagedInputTest, NonFiniteValuesInAPresetGiveTheDefault)
{
    const juce::StringArray texts { "nan", "-nan", "inf", "1e30", "", " " };
    const auto user = home.userRoot();
    for (int i = 0; i < texts.size(); ++i)
        presettest::writeText (user.getChildFile ("Bad " + juce::String (i) + ".veskpr"), presetText (texts[i], "0.75"));

    auto& p = makeProcessor();
    auto* mix = p.getHostParameter (Idx::idxMix);
    auto* strength = p.getHostParameter (Idx::idxStrength);

    for (int i = 0; i < texts.size(); ++i)
    {
        SCOPED_TRACE ("\"" + texts[i].toStdString() + "\"");
        mix->setValueNotifyingHost (0.1f);
        strength->setValueNotifyingHost (0.1f);

        testlog::ScopedLogCapture log;
        const auto preset = manager().findPreset ({}, "Bad " + juce::String (i));
        ASSERT_NE (preset.id, 0);
        manager().setCurrentPreset (preset.id);

        EXPECT_NEAR (mix->getValue(), mix->getDefaultValue(), 1.0e-6f);
        EXPECT_NEAR (strength->convertFrom0to1 (strength->getValue()), 0.75f, 1.0e-5f);
        EXPECT_TRUE (log.contains ("paramMix"));
    }
}

//==============================================================================
TEST_F (DamagedInputTest, DamagedSettingsFilesAreNeverReadOrWritten)
{
    for (const auto kind : { Kind::fifo, Kind::devZeroLink, Kind::deep, Kind::oversize, Kind::externalDocumentType })
    {
        SCOPED_TRACE ((int) kind);
        presettest::TemporaryHome caseHome;
        const auto file = SettingsFile::getSettingsLocation();
        make (file, kind);
        const DiskImage before (file);

        juce::Array<juce::File> fifos;
        if (kind == Kind::fifo)
            fifos.add (file);
        FifoWatch watch (fifos);
        testlog::ScopedLogCapture log;

        auto* settings = SettingsFile::getInstance();
        ASSERT_NE (settings, nullptr);
        EXPECT_EQ (settings->getUiScale(), 100);
        EXPECT_TRUE (settings->getBoolValue ("FirstRun", true));

        // A change stays in memory: the damaged file is not written over.
        settings->setValue ("uiScale", 80);
        EXPECT_EQ (settings->getUiScale(), 80);
        presettest::runMessagesFor (SettingsFile::pollIntervalMs + 100);

        EXPECT_FALSE (watch.wasOpenedForReading());
        EXPECT_TRUE (DiskImage (file) == before);
        EXPECT_TRUE (log.contains (file.getFileName()));
        SettingsFile::deleteInstance();
    }
}

TEST_F (DamagedInputTest, ASettingsFileDamagedWhileOpenKeepsTheValues)
{
    auto* settings = SettingsFile::getInstance();
    settings->setValue ("uiScale", 120);
    const auto file = SettingsFile::getSettingsLocation();
    ASSERT_TRUE (file.existsAsFile());

    // Another writer leaves a deeply nested XML file behind.
    testlog::ScopedLogCapture log;
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES>" + nestedText (20000) + "</PROPERTIES>"));
    presettest::runMessagesFor (3 * SettingsFile::pollIntervalMs);

    EXPECT_EQ (settings->getUiScale(), 120);
    EXPECT_TRUE (log.contains (file.getFileName()));

    // A good file written later is read again. The other writer saves as the framework
    // does, through a file beside it renamed over the damaged one (it never parses the
    // damaged file: the framework's reader would recurse 20,000 levels deep).
    {
        const auto written = file.getSiblingFile ("written-by-another-instance.settings");
        {
            juce::PropertiesFile other (written, SettingsFile::getOptions());
            other.setValue ("uiScale", 150);
            ASSERT_TRUE (other.saveIfNeeded());
        }
        ASSERT_TRUE (written.moveFileTo (file));
    }
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return settings->getUiScale() == 150; }, 3000));
}

//==============================================================================
TEST_F (DamagedInputTest, AHostValueThatIsNoValueIsPutBackAndTheHostIsTold)
{
    auto& p = makeProcessor();

    struct HostView : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { last[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> last;
    } host;
    p.addListener (&host);

    const struct
    {
        int index;
        float good, bad;
    } cases[] = {
        { Idx::idxMix, 0.3f, std::numeric_limits<float>::quiet_NaN() },
        { Idx::idxMix, 0.4f, -std::numeric_limits<float>::quiet_NaN() },
        { Idx::idxPitchCorrectionOn, 0.0f, std::numeric_limits<float>::quiet_NaN() },
        { Idx::idxPitchCorrectionOn, 1.0f, 1.0e30f }, // an on/off parameter stores what it gets
        { Idx::idxMix, 0.3f, std::numeric_limits<float>::infinity() }, // stored as 1
        { Idx::idxScaleType, 2.0f / 6.0f, std::numeric_limits<float>::quiet_NaN() }, // stored as the first choice
    };

    for (const auto& c : cases)
    {
        auto& parameter = *static_cast<juce::AudioProcessorParameter*> (p.getHostParameter (c.index));
        parameter.setValueNotifyingHost (c.good);

        testlog::ScopedLogCapture log;
        parameter.setValueNotifyingHost (c.bad); // as the host's parameter path does it

        const auto name = parameter.getName (100);
        EXPECT_TRUE (presettest::runMessagesUntil ([&] { return parameter.getValue() == c.good && log.contains (name); }, 2000))
            << c.index;
        EXPECT_EQ (parameter.getValue(), c.good) << c.index;
        EXPECT_EQ (host.last[c.index], c.good) << c.index;
        EXPECT_TRUE (log.contains (name)) << c.index;
    }

    p.removeListener (&host);
}
