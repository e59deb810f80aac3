#include "common/TestSignals.h"
#include "tools/PluginHost.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;

struct Hosted
{
    Hosted()
    {
        juce::String error;
        plugin = pluginhost::load (CORVAN_VST3_BUNDLE, rate, block, error);
        EXPECT_NE (plugin, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST (PluginHosting, LoadsTheBundleWithItsIdentity)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr);
    const auto d = h.plugin->getPluginDescription();
    EXPECT_EQ (d.name, "Corvan");
    EXPECT_EQ (d.manufacturerName, "Vesk Audio");
    EXPECT_EQ (d.version, "1.5.2");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");

    // The product's parameters, then the wrapper's own bypass.
    auto& params = h.plugin->getParameters();
    ASSERT_GE (params.size(), 29);
    EXPECT_EQ (params[0]->getName (100), "Global Enable");
    EXPECT_EQ (params[3]->getName (100), "Transition");
    EXPECT_EQ (params.getLast()->getName (100), "Bypass");
}

namespace
{
/** An interface of the plug-in's VST3 component, queried as a host queries it (`get()` is
    null when the component lacks it) and released when this goes. */
template <typename Interface>
struct ComponentInterface : juce::ExtensionsVisitor
{
    ComponentInterface (juce::AudioPluginInstance& plugin, const Steinberg::TUID interfaceId) : id (interfaceId)
    {
        plugin.getExtensions (*this);
    }

    ~ComponentInterface() override
    {
        if (pointer != nullptr)
            pointer->release();
    }

    void visitVST3Client (const VST3Client& client) override
    {
        if (auto* component = client.getIComponentPtr())
            component->queryInterface (id, reinterpret_cast<void**> (&pointer));
    }

    Interface* get() const { return pointer; }

    const char* id;
    Interface* pointer = nullptr;
};

// The interface ids of Steinberg::Vst::IUnitInfo and Steinberg::Vst::IAudioProcessor.
const Steinberg::TUID unitInfoId = INLINE_UID (0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
const Steinberg::TUID audioProcessorId = INLINE_UID (0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

juce::String toJuceString (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}
} // namespace

TEST (PluginHosting, TheBundleCarriesTheUserGuide)
{
#ifndef CORVAN_BUILT_USER_GUIDE
    GTEST_SKIP() << "this build sets no user guide";
#else
    // Next to the plug-in's code, where the credit screen looks when the common folder has
    // none: the guide the build set, as a regular file nobody may execute.
    const juce::File bundle (CORVAN_VST3_BUNDLE);
    const auto copy = bundle.getChildFile ("Contents/Resources/Corvan User Guide.pdf");
    struct stat info {};
    ASSERT_EQ (::stat (copy.getFullPathName().toRawUTF8(), &info), 0) << copy.getFullPathName();
    EXPECT_TRUE (S_ISREG (info.st_mode));
    EXPECT_EQ (info.st_mode & 0111, 0u);
    juce::MemoryBlock copied, built;
    ASSERT_TRUE (copy.loadFileAsData (copied));
    ASSERT_TRUE (juce::File (CORVAN_BUILT_USER_GUIDE).loadFileAsData (built));
    EXPECT_TRUE (copied.toString().startsWith ("%PDF-"));
    EXPECT_EQ (copied, built);
    // the plug-in's code lies in an architecture folder of Contents, a sibling of Resources
    const auto code = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_EQ (code.size(), 1);
    EXPECT_EQ (code[0].getParentDirectory().getParentDirectory(), copy.getParentDirectory().getParentDirectory());
#endif
}

// A host's program scan (the VST3 list "Factory Presets") finds one program, with a name.
TEST (PluginHosting, EveryProgramInTheProgramListHasAName)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr);
    const ComponentInterface<Steinberg::Vst::IUnitInfo> unitInfo (*h.plugin, unitInfoId);
    ASSERT_NE (unitInfo.get(), nullptr);
    auto* units = unitInfo.get();

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (toJuceString (list.name), "Factory Presets");
    ASSERT_EQ (list.programCount, 1);

    for (Steinberg::int32 k = 0; k < list.programCount; ++k)
    {
        Steinberg::Vst::String128 name {};
        EXPECT_EQ (units->getProgramName (list.id, k, name), Steinberg::kResultOk);
        EXPECT_EQ (toJuceString (name), "Default") << "program " << k;
    }
}

TEST (PluginHosting, ProcessesAudioAndReportsItsLatency)
{
    // Each quality mode, chosen by the host before playback, reports its own latency
    // to the host (Realtime reports none) and processes audio.
    struct Case { const char* mode; int latency; };
    for (auto c : { Case { "High Quality", 5453 }, Case { "Low Latency", 125 }, Case { "Realtime", 0 } })
    {
        Hosted h;
        ASSERT_NE (h.plugin, nullptr);
        auto& p = *h.plugin;
        ASSERT_TRUE (pluginhost::setParameterText (p, "Pitch Shift Mode", c.mode));
        pluginhost::pump (100);
        p.setPlayConfigDetails (2, 2, rate, block);
        p.prepareToPlay (rate, block);

        const auto voice = testsignals::makeVowel (testsignals::steady (220.0), 1.0, rate);
        juce::AudioBuffer<float> audio (2, (int) voice.size());
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, voice.data(), (int) voice.size());

        pluginhost::process (p, audio, block, true);
        pluginhost::pump (200);

        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.mode;
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < audio.getNumSamples(); ++s)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, s))) << c.mode;
        EXPECT_GT (audio.getRMSLevel (0, audio.getNumSamples() / 2, audio.getNumSamples() / 2), 0.01f) << c.mode;
        p.releaseResources();
    }
}

TEST (PluginHosting, MonoLayoutIsAcceptedAndOddLayoutsRefused)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (h.plugin->checkBusesLayoutSupported (mono));

    juce::AudioProcessor::BusesLayout mixed;
    mixed.inputBuses.add (juce::AudioChannelSet::mono());
    mixed.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (h.plugin->checkBusesLayoutSupported (mixed));
}

// Ardour's mono track with strict I/O asks for stereo in, mono out, and keeps passing
// two channels each way whatever the answer: the plug-in refuses and stays as it was,
// and still takes the two arrangements it offers.
TEST (PluginHosting, AnArrangementOutsideTheTwoConfigurationsLeavesTheLayoutAsItWas)
{
    using namespace Steinberg::Vst;
    Hosted h;
    ASSERT_NE (h.plugin, nullptr);
    const ComponentInterface<IAudioProcessor> audioProcessor (*h.plugin, audioProcessorId);
    ASSERT_NE (audioProcessor.get(), nullptr);
    auto* vst = audioProcessor.get();

    auto arrangement = [vst] (BusDirection direction)
    {
        SpeakerArrangement a = 0;
        EXPECT_EQ (vst->getBusArrangement (direction, 0, a), Steinberg::kResultTrue);
        return a;
    };

    struct Case { SpeakerArrangement in, out; bool accepted; SpeakerArrangement inAfter, outAfter; };
    const Case cases[] = {
        { SpeakerArr::kStereo, SpeakerArr::kMono, false, SpeakerArr::kStereo, SpeakerArr::kStereo },
        { SpeakerArr::kMono, SpeakerArr::kMono, true, SpeakerArr::kMono, SpeakerArr::kMono },
        { SpeakerArr::kMono, SpeakerArr::kStereo, false, SpeakerArr::kMono, SpeakerArr::kMono },
        { SpeakerArr::kStereo, SpeakerArr::kStereo, true, SpeakerArr::kStereo, SpeakerArr::kStereo },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.in) + " in, " + std::to_string (c.out) + " out");
        auto in = c.in, out = c.out;
        EXPECT_EQ (vst->setBusArrangements (&in, 1, &out, 1), c.accepted ? Steinberg::kResultTrue : Steinberg::kResultFalse);
        EXPECT_EQ (arrangement (kInput), c.inAfter);
        EXPECT_EQ (arrangement (kOutput), c.outAfter);
    }
}

TEST (PluginHosting, HostBypassIsTheInputDelayedByTheReportedLatency)
{
    Hosted h;
    ASSERT_NE (h.plugin, nullptr);
    auto& p = *h.plugin;
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);

    // Let the latency report arrive while audio runs.
    juce::AudioBuffer<float> warm (2, block * 40);
    warm.clear();
    pluginhost::process (p, warm, block, true);
    pluginhost::pump (200);
    const int latency = p.getLatencySamples();
    ASSERT_EQ (latency, 5453) << "High Quality at 48 kHz";

    auto* bypass = pluginhost::findParameter (p, "Bypass");
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);

    const auto voice = testsignals::makeVowel (testsignals::withVibrato (196.0, 40.0, 5.0), 1.5, rate);
    juce::AudioBuffer<float> audio (2, (int) voice.size());
    for (int c = 0; c < 2; ++c)
        audio.copyFrom (c, 0, voice.data(), (int) voice.size());
    pluginhost::process (p, audio, block, false);

    // After the bypass cross-fade, the host's bypass passes the input delayed exactly.
    double maxError = 0.0;
    for (int s = 20000; s < audio.getNumSamples(); ++s)
        maxError = std::max (maxError, (double) std::abs (audio.getSample (0, s) - voice[(size_t) (s - latency)]));
    EXPECT_LT (maxError, 1e-4);
    p.releaseResources();
}
