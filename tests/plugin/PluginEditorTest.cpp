// The plug-in's own editor through the built bundle, opened as a host opens it, while
// host automation and processing run on an audio thread that must not touch the heap.

#include "MallocCounter.h"
#include "tools/PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

/** A home folder of the program's own, set before anything loads the bundle, so that
    the plug-in's settings and presets go there; removed at exit. */
struct TemporaryHome
{
    TemporaryHome()
    {
        char pattern[] = "/tmp/corvan-plugin-tests-XXXXXX";
        if (const char* made = mkdtemp (pattern))
        {
            path = made;
            setenv ("HOME", made, 1);
            setenv ("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
            setenv ("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1);
        }
    }

    ~TemporaryHome()
    {
        if (! path.empty())
            juce::File (path).deleteRecursively();
    }

    std::string path;
};

const TemporaryHome temporaryHome;

/** Writes "uiScale" into the plug-in's settings file as the plug-in stores it. */
void writeUiScale (int percent)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Corvan";
    options.filenameSuffix = ".settings";
    options.folderName = "Vesk Audio/Corvan";
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    options.millisecondsBeforeSaving = 0;
    juce::PropertiesFile settings (options);
    settings.setValue ("uiScale", percent);
    settings.saveIfNeeded();
}
constexpr int block = 480;

using pluginhost::HostWindow;

/** Processes blocks and moves parameters once per block, counting heap calls. */
struct AudioThread
{
    static constexpr int warmUpBlocks = 20;

    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p)
    {
        for (auto name : { "Mix", "Transition", "Pitch Shift", "Formant Shift", "Strength", "Pitch Reference" })
            if (auto* param = pluginhost::findParameter (p, name))
                automated.push_back (param);

        // The switches stay put long enough for their fades to end, so that a module
        // that comes back on re-primes its inner graph while automation goes on.
        for (auto name : { "Global Enable", "Pitch Correction Module On", "Pitch Shift Module On" })
            if (auto* sw = pluginhost::findParameter (p, name))
                switches.push_back (sw);

        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        int n = 0;

        while (running)
        {
            // The first blocks may set up the host's own queues: count from then on.
            malloccount::setCounting (n >= warmUpBlocks);

            const float x = 0.5f + 0.5f * std::sin ((float) n * 0.05f);
            for (auto* param : automated)
                param->setValueNotifyingHost (x);
            for (auto* sw : switches)
                sw->setValueNotifyingHost ((n / 25) % 2 == 0 ? 1.0f : 0.0f);

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                    buffer.setSample (c, s, 0.3f * std::sin ((float) (n * block + s) * 0.0288f));

            plugin.processBlock (buffer, midi);
            malloccount::setCounting (false);
            ++n;
            blocks = n;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        allocations = malloccount::count();
    }

    juce::AudioPluginInstance& plugin;
    std::vector<juce::AudioProcessorParameter*> automated;
    std::vector<juce::AudioProcessorParameter*> switches;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<long long> allocations { -1 };
    std::thread thread;
};
} // namespace

TEST (PluginEditor, OpensResizesClosesAndReopensWhileAutomationRunsWithoutAllocating)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs the test display";

    // Free resizing by the host: the plug-in's constraint decides the size.
    writeUiScale (0);

    juce::String error;
    auto plugin = pluginhost::load (CORVAN_VST3_BUNDLE, rate, block, error);
    ASSERT_NE (plugin, nullptr) << error;
    auto& p = *plugin;
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
    ASSERT_TRUE (p.hasEditor());

    AudioThread audio (p);
    EXPECT_EQ (audio.switches.size(), 3u);
    HostWindow window;

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        // Not the generic editor of parameter sliders: the product's own, at its size.
        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);

        window.show (*editor);
        pluginhost::pump (600);
        ASSERT_TRUE (editor->isShowing());
        EXPECT_NEAR ((double) editor->getWidth() / (double) editor->getHeight(), 1094.0 / 700.0, 0.02);

        // The host asks for other sizes: the plug-in's constraint decides, keeping the
        // aspect ratio and the limits.
        for (auto size : { juce::Point<int> (1500, 900), juce::Point<int> (300, 200), juce::Point<int> (1094, 700) })
        {
            editor->setSize (size.x, size.y);
            pluginhost::pump (100);
            const double aspect = (double) editor->getWidth() / (double) editor->getHeight();
            EXPECT_NEAR (aspect, 1094.0 / 700.0, 0.02) << size.x << " x " << size.y;
            EXPECT_GE (editor->getWidth(), 547);
            EXPECT_LE (editor->getWidth(), 2188);
        }

        pluginhost::pump (300);
        window.removeChildComponent (editor.get());
        editor.reset();
        pluginhost::pump (100);
    }

    pluginhost::pump (200);
    audio.stop();
    EXPECT_GT (audio.blocks.load(), 50);

    // Processing goes on after the editor is gone.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock (buffer, midi);
    p.releaseResources();

    if (! malloccount::available())
        GTEST_SKIP() << "editor and automation checks ran; the audio thread's heap calls were not counted: "
                     << malloccount::unavailableReason();

    // The framework's VST3 wrapper (JUCE 7.0.5) copies one bus mapping, with its channel
    // vector, per block before it calls the plug-in: exactly one heap call per block,
    // outside the product's code. Everything else (the plug-in's block core, graph, the
    // switches' fades and the re-priming of a module switched back on, parameter
    // listeners, the editor's and its controls' listeners) adds none.
    const long long countedBlocks = audio.blocks.load() - AudioThread::warmUpBlocks;
    EXPECT_EQ (audio.allocations.load(), countedBlocks) << "blocks " << countedBlocks;
}
