// corvan-host-memory: what the editor costs the whole host process in resident memory,
// with the built bundle loaded as a host loads it and the editor in a real window.
//
//   corvan-host-memory SIZE [--bundle PATH]   one editor at SIZE per cent (100, 150);
//                                             then closed
//   corvan-host-memory switches [--bundle PATH] [--picture FILE]
//                                             one editor switched 100 -> 150 -> 100 five
//                                             times in one session, then closed; FILE
//                                             gets what the screen shows of the window
//                                             after the last switch (PNG)
//
// Prints the process's peak (VmHWM) and resident (VmRSS) memory without an editor, with
// it open (after its first paints) and after closing it. The size is switched as the user
// does it: through the settings file, which the plug-in watches. Run each case in a
// process of its own (the peak is the process's), under a display large enough for the
// window:
//   XVFB_SCREEN=2560x1600x24 bash scripts/with-display.sh build/tools/corvan-host-memory 150
// Runs with a temporary home folder, so the user's settings and presets are never touched.

#include "tools/HostedEditor.h"
#include "tools/PrivateHome.h"

#include <iostream>

namespace
{
void print (const juce::String& what, const hostededitor::Memory& m)
{
    std::cout << what.paddedRight (' ', 40) << " peak " << juce::String (m.peakMB, 1).paddedLeft (' ', 7)
              << " MB   resident " << juce::String (m.residentMB, 1).paddedLeft (' ', 7) << " MB" << std::endl;
}

/** Lets the plug-in see the new size (its settings watcher polls every 400 ms) and paint. */
bool switchTo (hostededitor::Session& session, int percent)
{
    hostededitor::writeUiScale (percent);
    const auto width = juce::roundToInt (1094.0f * (float) percent / 100.0f);

    for (int waited = 0; waited < 3000 && session.editor->getWidth() != width; waited += 50)
        pluginhost::pump (50);

    pluginhost::pump (700); // the paints at the new size
    return session.editor->getWidth() == width;
}

int run (const juce::String& mode, const juce::String& bundle, const juce::String& picture)
{
    const bool switches = mode == "switches";
    const auto percent = switches ? 100 : mode.getIntValue();
    hostededitor::writeUiScale (percent);

    hostededitor::Session session;

    if (! session.load (bundle))
        return 1;

    pluginhost::pump (500);
    const auto without = hostededitor::readMemory();
    print ("without an editor", without);

    if (! session.open ({ percent, 0, 0 }))
    {
        std::cerr << "the editor did not open\n";
        return 1;
    }

    pluginhost::pump (700);
    print ("editor open at " + juce::String (percent) + " %", hostededitor::readMemory());

    hostededitor::ClickProbe screen;

    if (switches)
    {
        for (int round = 1; round <= 5; ++round)
        {
            if (! switchTo (session, 150) || ! switchTo (session, 100))
            {
                std::cerr << "the editor did not follow the size\n";
                return 1;
            }

            print ("switch " + juce::String (round) + " (100 -> 150 -> 100)", hostededitor::readMemory());
        }
    }

    if (picture.isNotEmpty() && screen.isOpen())
    {
        const juce::File file (picture);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (screen.picture (session.editor->getLocalBounds() + screen.screenPositionOf (*session.editor)), out);
    }

    session.close();
    pluginhost::pump (500);
    const auto closed = hostededitor::readMemory();
    print ("editor closed", closed);
    std::cout << "resident after closing minus without an editor: "
              << juce::String (closed.residentMB - without.residentMB, 1) << " MB" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String mode (argc > 1 ? argv[1] : "");
    juce::String bundle;

   #ifdef CORVAN_VST3_BUNDLE
    bundle = CORVAN_VST3_BUNDLE;
   #endif

    juce::String picture;

    for (int i = 2; i + 1 < argc; i += 2)
    {
        if (juce::String (argv[i]) == "--bundle")
            bundle = argv[i + 1];
        else if (juce::String (argv[i]) == "--picture")
            picture = argv[i + 1];
    }

    if ((mode != "switches" && mode.getIntValue() <= 0) || bundle.isEmpty())
    {
        std::cerr << "usage: corvan-host-memory SIZE|switches [--bundle PATH] [--picture FILE]   (SIZE in per cent, e.g. 100 or 150)\n";
        return 2;
    }

    const auto home = toolsetup::enterPrivateHome ("corvan-host-memory-home");

    if (home == juce::File())
        return 1;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = run (mode, bundle, picture);
    }

    home.deleteRecursively();
    return result;
}
