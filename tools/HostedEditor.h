#pragma once

// The built Corvan bundle as a host runs it with its editor open in a real window: the
// measuring tools' host process. Needs a display (scripts/with-display.sh; give the
// screen room for the largest window, e.g. XVFB_SCREEN=2560x1600x24).

#include "tools/PluginHost.h"

#include <juce_data_structures/juce_data_structures.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace hostededitor
{
/** The interface size the user chose: a fixed per cent, or free (0) with the window at
    a size the host gives it. */
struct Size
{
    int percent = 100;
    int width = 0, height = 0; // free size only

    bool isFree() const noexcept { return percent <= 0; }

    /** "150" (per cent) or "1300x832" (free size); false for anything else. */
    static bool parse (const juce::String& text, Size& size)
    {
        if (text.containsChar ('x'))
        {
            size = { 0, text.upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                     text.fromFirstOccurrenceOf ("x", false, false).getIntValue() };
            return size.width > 0 && size.height > 0;
        }

        size = { text.getIntValue(), 0, 0 };
        return size.percent > 0;
    }

    juce::String describe() const
    {
        return isFree() ? "free size " + juce::String (width) + " x " + juce::String (height) : juce::String (percent) + " %";
    }
};

/** Writes "uiScale" into the settings file the plug-in reads (the framework's compressed
    binary properties, where the plug-in keeps them); 0 is free resizing. */
inline void writeUiScale (int percent)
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

/** CPU seconds the calling thread has used. */
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

struct Memory
{
    double peakMB = 0.0;
    double residentMB = 0.0;
};

/** VmHWM and VmRSS of this process from /proc/self/status. */
inline Memory readMemory()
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

/** A host's audio thread in real time: one block of `blockSize` samples every block's
    duration, on a steady schedule, with one automated parameter moved before each block
    (the lanes take turns, each following a slow sine of its own phase), as a host with
    a few automation lanes sends them. */
class AutomatedAudio
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    AutomatedAudio (juce::AudioPluginInstance& p, const juce::StringArray& laneNames) : plugin (p)
    {
        for (const auto& name : laneNames)
            if (auto* param = pluginhost::findParameter (plugin, name))
                lanes.push_back (param);

        thread = std::thread ([this] { run(); });
    }

    ~AutomatedAudio()
    {
        running = false;
        thread.join();
    }

    void setAutomating (bool shouldAutomate) noexcept { automating = shouldAutomate; }
    int getNumLanes() const noexcept { return (int) lanes.size(); }
    juce::int64 getBlocks() const noexcept { return blocks.load(); }
    juce::int64 getLateBlocks() const noexcept { return lateBlocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::nanoseconds ((juce::int64) (1.0e9 * blockSize / sampleRate));
        auto due = std::chrono::steady_clock::now();

        for (juce::int64 n = 0; running; ++n)
        {
            if (automating && ! lanes.empty())
            {
                const auto lane = (size_t) (n % (juce::int64) lanes.size());
                const auto seconds = (double) n * blockSize / sampleRate;
                const auto value = 0.5 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * (0.2 * seconds + (double) lane / (double) lanes.size()));
                lanes[lane]->setValue ((float) value);
            }

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < blockSize; ++s)
                    buffer.setSample (c, s, 0.3f * std::sin ((float) ((n * blockSize + s) % 48000) * 0.0288f));

            plugin.processBlock (buffer, midi);
            ++blocks;

            due += period;

            if (std::chrono::steady_clock::now() > due)
                ++lateBlocks;
            else
                std::this_thread::sleep_until (due);
        }
    }

    juce::AudioPluginInstance& plugin;
    std::vector<juce::AudioProcessorParameter*> lanes;
    std::atomic<bool> running { true }, automating { true };
    std::atomic<juce::int64> blocks { 0 }, lateBlocks { 0 };
    std::thread thread;
};

/** Clicks at a screen point through the X server and watches a screen area for the
    result, on a connection of its own (link X11 and Xtst). */
class ClickProbe
{
public:
    ClickProbe() : display (XOpenDisplay (nullptr)) {}

    ~ClickProbe()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }

    /** The pixels of `area` (screen coordinates) as they are shown now. */
    std::vector<unsigned long> grab (juce::Rectangle<int> area)
    {
        std::vector<unsigned long> pixels;
        auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);

        if (image == nullptr)
            return pixels;

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.push_back (XGetPixel (image, x, y));

        XDestroyImage (image);
        return pixels;
    }

    /** `area` of the screen as an image. */
    juce::Image picture (juce::Rectangle<int> area)
    {
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        const auto pixels = grab (area);

        for (int y = 0; y < area.getHeight() && ! pixels.empty(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint32) pixels[(size_t) (y * area.getWidth() + x)] | 0xff000000u));

        return image;
    }

    /** Where the X server has the top left of a window, whatever the window manager did
        with it (the framework may not have heard yet). */
    juce::Point<int> screenPositionOf (juce::Component& component)
    {
        auto* peer = component.getPeer();

        if (peer == nullptr)
            return component.getScreenPosition();

        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), DefaultRootWindow (display),
                               0, 0, &x, &y, &child);
        return juce::Point<int> (x, y) + component.getScreenPosition() - peer->getComponent().getScreenPosition();
    }

    void moveTo (juce::Point<int> p)
    {
        XTestFakeMotionEvent (display, DefaultScreen (display), p.x, p.y, 0);
        XFlush (display);
    }

    /** Milliseconds from a click at `p` to the first change of `area` on the screen, or a
        negative number when nothing changed within `timeoutMs`. */
    double clickAndWait (juce::Point<int> p, juce::Rectangle<int> area, double timeoutMs)
    {
        const auto before = grab (area);
        XTestFakeButtonEvent (display, 1, True, 0);
        XTestFakeButtonEvent (display, 1, False, 0);
        XFlush (display);
        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (;;)
        {
            const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

            if (grab (area) != before)
                return elapsed;

            if (elapsed > timeoutMs)
                return -1.0;

            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

private:
    Display* display;
};

/** The bundle loaded and prepared, its editor open in a host window on the display; the
    window follows the size the editor asks for, as a host's does. */
struct Session : private juce::ComponentListener
{
    bool load (const juce::String& bundle)
    {
        juce::String error;
        plugin = pluginhost::load (bundle, AutomatedAudio::sampleRate, AutomatedAudio::blockSize, error);

        if (plugin == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", bundle.toRawUTF8(), error.toRawUTF8());
            return false;
        }

        plugin->setPlayConfigDetails (2, 2, AutomatedAudio::sampleRate, AutomatedAudio::blockSize);
        plugin->prepareToPlay (AutomatedAudio::sampleRate, AutomatedAudio::blockSize);
        return true;
    }

    /** Opens the editor in the window; a free size is then given to the window as a host
        resizing it would. */
    bool open (const Size& size)
    {
        window = std::make_unique<pluginhost::HostWindow>();
        window->setTopLeftPosition (0, 0);
        editor.reset (plugin->createEditorIfNeeded());

        if (editor == nullptr)
            return false;

        window->show (*editor);
        editor->addComponentListener (this);

        if (size.isFree())
        {
            editor->setSize (size.width, size.height);
            window->setSize (editor->getWidth(), editor->getHeight());
        }

        pluginhost::pump (300);
        return editor->isShowing();
    }

    void close()
    {
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            window->removeChildComponent (editor.get());
        }

        editor.reset();
        window.reset();
    }

    void componentMovedOrResized (juce::Component& c, bool, bool wasResized) override
    {
        if (wasResized && window != nullptr)
            window->setSize (c.getWidth(), c.getHeight());
    }

    ~Session() override
    {
        close();

        if (plugin != nullptr)
            plugin->releaseResources();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<pluginhost::HostWindow> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace hostededitor
