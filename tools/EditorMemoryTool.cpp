// Measures what the product editor costs a host process in resident memory:
//   corvan-editor-memory SIZE      opens one editor at SIZE per cent (e.g. 100 or 150),
//                                  paints it offscreen and prints the process's peak
//                                  (VmHWM) and current (VmRSS) resident memory; then
//                                  closes it and opens it again (the artwork is decoded
//                                  anew: it was released on closing)
//   corvan-editor-memory cycles    20 rounds of: open at 100 %, paint, switch to 150 %,
//                                  paint, close; prints both figures after every round
//                                  and the growth of the last round over the first
// Run each on its own: the peak is the process's, so one run measures one case. Needs
// no display; runs with a temporary home folder, so the user's settings and presets are
// never touched.

#include "core/CorvanAudioProcessor.h"
#include "core/SettingsFile.h"
#include "ui/editor/CorvanAudioProcessorEditor.h"
#include "ui/kit/ResizableEditor.h"
#include "tools/PrivateHome.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using Editor = ResizableEditor<CorvanAudioProcessorEditor>;

struct Memory
{
    double peakMB = 0.0;
    double residentMB = 0.0;
};

/** VmHWM and VmRSS of this process from /proc/self/status. */
Memory readMemory()
{
    Memory m;
    std::ifstream status ("/proc/self/status");
    std::string key;

    while (status >> key)
    {
        double kB = 0.0;

        if (key == "VmHWM:" && status >> kB)
            m.peakMB = kB / 1024.0;
        else if (key == "VmRSS:" && status >> kB)
            m.residentMB = kB / 1024.0;

        status.ignore (1 << 16, '\n');
    }

    return m;
}

void print (const juce::String& what, const Memory& m)
{
    std::cout << what.paddedRight (' ', 36) << " peak " << juce::String (m.peakMB, 1).paddedLeft (' ', 7)
              << " MB   resident " << juce::String (m.residentMB, 1).paddedLeft (' ', 7) << " MB" << std::endl;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

void setUiScale (int percent)
{
    if (auto* settings = SettingsFile::getInstance())
        settings->setValue ("uiScale", percent);
}

/** Paints the whole editor as a host window would at the display's scale of 1; returns
    the time taken in milliseconds. */
double paint (Editor& editor)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::Image frame (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (frame);
    editor.paintEntireComponent (g, false);
    return juce::Time::getMillisecondCounterHiRes() - start;
}

double firstPaintMs = 0.0;
double openToPaintedMs = 0.0; // from asking for the editor to its first paint's end, 50 ms of event loop included

std::unique_ptr<Editor> openEditor (CorvanAudioProcessor& processor)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditor()));

    if (editor != nullptr)
    {
        editor->setVisible (true);
        pump (50);
        firstPaintMs = paint (*editor);
        openToPaintedMs = juce::Time::getMillisecondCounterHiRes() - start;
    }

    return editor;
}

void printPaintTimes (const juce::String& what, Editor& editor)
{
    std::cout << what << " (decoding the artwork it draws): " << juce::String (juce::roundToInt (firstPaintMs))
              << " ms, open to painted: " << juce::String (juce::roundToInt (openToPaintedMs))
              << " ms, again: " << juce::String (juce::roundToInt (paint (editor))) << " ms" << std::endl;
}

void resize (Editor& editor, int percent)
{
    setUiScale (percent);
    pump (50); // the settings file's change message reaches the editor
    paint (editor);
}

int measureOne (int percent)
{
    CorvanAudioProcessor processor;
    processor.init();
    pump (50);
    print ("without an editor", readMemory());

    setUiScale (percent);
    auto editor = openEditor (processor);

    if (editor == nullptr)
    {
        std::cerr << "the processor did not create the product's editor\n";
        return 1;
    }

    print ("editor open at " + juce::String (percent) + " % (" + juce::String (editor->getWidth()) + " x "
               + juce::String (editor->getHeight()) + ")",
           readMemory());
    printPaintTimes ("first paint", *editor);

    editor.reset();
    pump (50);
    print ("editor closed", readMemory());

    editor = openEditor (processor);

    if (editor == nullptr)
        return 1;

    print ("editor open again", readMemory());
    printPaintTimes ("first paint again", *editor);

    editor.reset();
    pump (50);
    print ("editor closed", readMemory());
    return 0;
}

int measureCycles()
{
    constexpr int rounds = 20;
    CorvanAudioProcessor processor;
    processor.init();
    pump (50);
    print ("without an editor", readMemory());

    Memory first, last;

    for (int round = 1; round <= rounds; ++round)
    {
        setUiScale (100);
        auto editor = openEditor (processor);

        if (editor == nullptr)
        {
            std::cerr << "the processor did not create the product's editor\n";
            return 1;
        }

        resize (*editor, 150);
        editor.reset();
        pump (50);

        last = readMemory();
        print ("round " + juce::String (round) + " (100 %, 150 %, closed)", last);

        if (round == 1)
            first = last;
    }

    std::cout << "growth of the peak over " << rounds << " rounds: "
              << juce::String (100.0 * (last.peakMB - first.peakMB) / first.peakMB, 1) << " %" << std::endl;
    std::cout << "growth of the resident memory after closing: "
              << juce::String (100.0 * (last.residentMB - first.residentMB) / first.residentMB, 1) << " %" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String mode (argc > 1 ? argv[1] : "");

    if (mode != "cycles" && mode.getIntValue() <= 0)
    {
        std::cerr << "usage: corvan-editor-memory SIZE|cycles   (SIZE in per cent, e.g. 100 or 150)\n";
        return 2;
    }

    // A home of its own: the editor writes its settings, and presets are scanned.
    const auto home = toolsetup::enterPrivateHome ("corvan-editor-memory-home");
    if (home == juce::File())
        return 1;

    toolsetup::useNoDisplay();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = mode == "cycles" ? measureCycles() : measureOne (mode.getIntValue());
    }

    home.deleteRecursively();
    return result;
}
