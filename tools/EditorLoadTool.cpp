// corvan-editor-load: what the open editor costs the host's message thread while the host
// automates the plug-in, and how soon a click shows.
//
//   corvan-editor-load SIZE [--seconds N] [--clicks N] [--busy N] [--bundle PATH] [--picture FILE]
//
// SIZE is the interface size: a per cent (100, 150) or WIDTHxHEIGHT for a free size that
// the host gives the window. The built bundle is loaded as a host loads it, its editor
// opened in a real window, and an audio thread runs 48 kHz blocks of 256 samples in real
// time, moving one of six automation lanes before each block. The tool prints:
//   - the message thread's CPU time over the wall time, while automated (N seconds) and
//     with the automation stopped (the editor idle);
//   - the time from a click on FINE (sent through the X server, as a user's click comes)
//     to the first changed pixel of the button on the screen, for each of the clicks.
// --picture FILE writes what the screen shows of the window after the clicks (PNG).
// --busy N adds N threads that spin, for a loaded machine. Needs a display large enough
// for the window:
//   XVFB_SCREEN=2560x1600x24 bash scripts/with-display.sh build/tools/corvan-editor-load 150
// Runs with a temporary home folder, so the user's settings and presets are never touched.

#include "tools/HostedEditor.h"
#include "tools/PrivateHome.h"

#include <algorithm>
#include <iostream>

namespace
{
struct Options
{
    hostededitor::Size size;
    int seconds = 10;
    int clicks = 10;
    int busy = 0;
    juce::String bundle, picture;
};

bool parse (int argc, char** argv, Options& o)
{
   #ifdef CORVAN_VST3_BUNDLE
    o.bundle = CORVAN_VST3_BUNDLE;
   #endif

    if (argc < 2 || ! hostededitor::Size::parse (argv[1], o.size))
        return false;

    for (int i = 2; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const juce::String value (i + 1 < argc ? argv[i + 1] : "");

        if (a == "--seconds") o.seconds = value.getIntValue();
        else if (a == "--clicks") o.clicks = value.getIntValue();
        else if (a == "--busy") o.busy = value.getIntValue();
        else if (a == "--bundle") o.bundle = value;
        else if (a == "--picture") o.picture = value;
        else return false;

        ++i;
    }

    return o.seconds > 0 && o.clicks >= 0 && o.busy >= 0 && o.bundle.isNotEmpty();
}

/** Runs the message loop for `seconds`; returns the message thread's CPU time over the
    wall time. */
double busyShare (double seconds)
{
    const auto cpu0 = hostededitor::threadCpuSeconds();
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    pluginhost::pump ((int) (seconds * 1000.0));
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - t0) * 1.0e-3;
    return (hostededitor::threadCpuSeconds() - cpu0) / wall;
}

juce::String percent (double share)
{
    return juce::String (100.0 * share, 1) + " %";
}

int run (const Options& o)
{
    hostededitor::writeUiScale (o.size.isFree() ? 0 : o.size.percent);

    hostededitor::Session session;

    if (! session.load (o.bundle) || ! session.open (o.size))
    {
        std::cerr << "the editor did not open\n";
        return 1;
    }

    auto& editor = *session.editor;
    std::cout << "editor at " << o.size.describe() << ": window " << editor.getWidth() << " x " << editor.getHeight() << std::endl;

    // FINE, in the editor's own pixels (its artwork cell is 48 x 20), scaled as drawn.
    const auto scale = juce::jmin ((float) editor.getWidth() / 1094.0f, (float) editor.getHeight() / 700.0f);
    const auto fine = juce::Rectangle<float> (999.0f + 6.0f, 596.0f + 4.0f, 36.0f, 12.0f);

    std::unique_ptr<toolsetup::BusyThreads> load;

    if (o.busy > 0)
        load = std::make_unique<toolsetup::BusyThreads> (o.busy);

    hostededitor::AutomatedAudio audio (*session.plugin,
                                        { "Transition", "Strength", "Sustain", "Pitch Shift", "Formant Shift", "Mix" });
    std::cout << "automation: " << audio.getNumLanes() << " lanes, one value per block of "
              << hostededitor::AutomatedAudio::blockSize << " at 48 kHz" << (o.busy > 0 ? ", " + juce::String (o.busy) + " busy threads" : juce::String())
              << std::endl;

    pluginhost::pump (2000); // the first paints and the decoding settle
    const auto automated = busyShare (o.seconds);

    hostededitor::ClickProbe probe;
    std::vector<double> latencies;

    if (o.clicks > 0 && probe.isOpen())
    {
        // Where the window manager has put the window by now.
        const auto origin = probe.screenPositionOf (editor);
        const auto watched = (fine * scale).getSmallestIntegerContainer() + origin;
        const auto target = (fine.getCentre() * scale).roundToInt() + origin;
        probe.moveTo (target);
        pluginhost::pump (500);
        std::cout << "clicking at " << target.toString() << ", watching " << watched.toString() << std::endl;

        for (int i = 0; i < o.clicks; ++i)
        {
            // The message thread keeps running while the probe clicks and watches.
            std::atomic<bool> done { false };
            double latency = -1.0;
            std::thread clicker ([&]
            {
                latency = probe.clickAndWait (target, watched, 30000.0);
                done = true;
            });

            while (! done)
                pluginhost::pump (5);

            clicker.join();
            latencies.push_back (latency);
            pluginhost::pump (400);
        }
    }

    if (o.picture.isNotEmpty() && probe.isOpen())
    {
        const juce::File file (o.picture);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (probe.picture (editor.getLocalBounds() + probe.screenPositionOf (editor)), out);
    }

    audio.setAutomating (false);
    pluginhost::pump (1000);
    const auto idle = busyShare (juce::jmin (5, o.seconds));

    std::cout << "message thread busy, automated: " << percent (automated) << std::endl;
    std::cout << "message thread busy, idle:      " << percent (idle) << std::endl;
    std::cout << "audio blocks: " << audio.getBlocks() << ", late: " << audio.getLateBlocks() << std::endl;

    if (! latencies.empty())
    {
        juce::String list;
        for (auto l : latencies)
            list << (l < 0.0 ? juce::String ("none") : juce::String (juce::roundToInt (l))) << " ";

        auto sorted = latencies;
        std::sort (sorted.begin(), sorted.end());
        std::cout << "click to visible (ms): " << list << std::endl;
        std::cout << "click to visible: median " << juce::roundToInt (sorted[sorted.size() / 2]) << " ms, max "
                  << juce::roundToInt (sorted.back()) << " ms" << std::endl;
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parse (argc, argv, options))
    {
        std::cerr << "usage: corvan-editor-load SIZE [--seconds N] [--clicks N] [--busy N] [--bundle PATH] [--picture FILE]\n"
                     "   SIZE: per cent (100, 150) or WIDTHxHEIGHT (free size)\n";
        return 2;
    }

    const auto home = toolsetup::enterPrivateHome ("corvan-editor-load-home");

    if (home == juce::File())
        return 1;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = run (options);
    }

    home.deleteRecursively();
    return result;
}
