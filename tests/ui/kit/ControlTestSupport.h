#pragma once

// A real desktop window under the test display, driven through its peer as the windowing
// system would, next to a real product processor with an undo manager and a recorder of
// the gestures the host sees.

#include "core/CorvanAudioProcessor.h"
#include "core/TargetedUndo.h"
#include "ui/kit/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <map>
#include <memory>
#include <thread>

namespace controltest
{
inline void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Pumps the message loop until `done` holds or `timeoutMs` passed; returns `done()`. */
template <typename Predicate>
bool pumpUntil (Predicate done, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        pump (5);

    return done();
}

inline bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

/** Makes X protocol errors non-fatal for this process, as the framework does for
    standalone applications (not for this test executable). Test processes share one
    display under ctest: the framework may ask about another process's window (the one
    with the input focus) just as that process closes it, and the default handler would
    end this process for it. Call once the framework has opened the display. */
inline void tolerateXErrors()
{
    static bool installed = false;

    if (installed)
        return;

    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
        {
            set ([] (void*, void*) { return 0; });
            installed = true;
        }
}

/** Records what an AudioProcessorListener sees: gesture begins and ends per parameter index. */
struct GestureRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    int totalBegins() const
    {
        int n = 0;
        for (auto& [index, count] : begins)
            n += count;
        return n;
    }

    std::map<int, int> begins, ends;
};

/** The product processor with an editor-owned undo manager. */
struct Product
{
    Product()
    {
        processor.init();
        undo.setUndoManager (new TargetedUndoManager(), true);
        processor.addListener (&gestures);
        pump (20);
    }

    ~Product() { processor.removeListener (&gestures); }

    juce::RangedAudioParameter& param (int index) { return *processor.getHostParameter (index); }

    float plain (int index) { return param (index).convertFrom0to1 (param (index).getValue()); }

    void setPlain (int index, float value) { param (index).setValueNotifyingHost (param (index).convertTo0to1 (value)); }

    /** Sets a parameter from another thread (as host automation does), and waits for it. */
    void setFromOtherThread (int index, float normalised)
    {
        std::thread ([this, index, normalised] { param (index).setValueNotifyingHost (normalised); }).join();
    }

    TargetedUndoManager& manager() { return *undo.getUndoManager(); }

    juce::StringArray transactions() { return manager().getUndoDescriptions(); }

    CorvanAudioProcessor processor;
    TargetedUndoManagerReference undo { processor };
    GestureRecorder gestures;
};

/** A top-level window on the test display and a driver of its peer. */
struct TestWindow : juce::Component
{
    explicit TestWindow (int width = 400, int height = 300)
    {
        setSize (width, height);
        // The window keeps keyboard focus itself when activated, rather than handing it
        // to its first child that wants focus: tests give focus as a user would.
        setWantsKeyboardFocus (true);
    }

    void open()
    {
        // The real pointer must stay away from the test windows (a velocity drag warps it
        // there): the window system's own enter and leave events then never mix with the
        // injected ones. Moved only when needed, since every move also makes the window
        // manager move the keyboard focus.
        if (juce::Rectangle<int> (0, 0, 700, 600).contains (juce::Desktop::getMousePosition()))
        {
            juce::Desktop::setMousePosition ({ 1200, 1000 });
            pump (300);
        }
        setTopLeftPosition (20, 20);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        tolerateXErrors();
        setVisible (true);
        pump (150);
        peer = getPeer();
        ASSERT_NE (peer, nullptr);
        ASSERT_TRUE (isShowing());
        // Let the window manager settle the focus after the pointer moved, then take it.
        grabKeyboardFocus();
        pump (100);
        grabKeyboardFocus();
    }

    ~TestWindow() override
    {
        juce::ModifierKeys::currentModifiers = {};
        if (isOnDesktop())
            removeFromDesktop();
    }

    /** A mouse event at window position `p` with the buttons in `buttons` and the keys in
        `keys` held (the window system tracks held keys in the current modifiers). */
    void mouse (juce::Point<float> p, int buttons = 0, int keys = 0)
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (keys | buttons);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys (keys | buttons),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, nextTime());
    }

    void move (juce::Point<float> p, int keys = 0) { mouse (p, 0, keys); }

    void click (juce::Point<float> p, int keys = 0)
    {
        move (p, keys);
        mouse (p, juce::ModifierKeys::leftButtonModifier, keys);
        mouse (p, 0, keys);
    }

    void doubleClick (juce::Point<float> p)
    {
        click (p);
        click (p);
    }

    /** Presses at `from`, moves in `steps` equal moves by `delta`, releases. */
    void drag (juce::Point<float> from, juce::Point<float> delta, int steps = 10, int keys = 0)
    {
        move (from, keys);
        mouse (from, juce::ModifierKeys::leftButtonModifier, keys);
        for (int i = 1; i <= steps; ++i)
            mouse (from + delta * ((float) i / (float) steps), juce::ModifierKeys::leftButtonModifier, keys);
        mouse (from + delta, 0, keys);
    }

    void wheel (juce::Point<float> p, float deltaY)
    {
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, nextTime(), details);
    }

    bool key (const juce::KeyPress& k) { return peer->handleKeyPress (k); }

    void type (const juce::String& text)
    {
        for (auto c : text)
            peer->handleKeyPress (juce::KeyPress (c, {}, c));
    }

    /** Runs `act` (a click, a grab) until `c` has the keyboard focus, at most five times.
        The framework gives a component the focus only while its window has the input
        focus of the display, which other test processes on the same display may hold
        for a moment. */
    template <typename Act>
    bool focusWith (juce::Component& c, Act act)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (attempt > 0)
            {
                pump (50);
                pause();
            }
            act();
            if (c.hasKeyboardFocus (false))
                return true;
        }
        return false;
    }

    /** Lets enough time pass between events that the next click is not a double-click. */
    void pause() { time += 1000; }

    juce::int64 nextTime() { return time += 20; }

    juce::ComponentPeer* peer = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

/** A fixture that opens a fresh `Window` (a TestWindow) on the test display before each test
    and closes it after. */
template <typename Window>
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under scripts/with-display.sh";
        window = std::make_unique<Window>();
        window->open();
    }

    void TearDown() override { window.reset(); }

    std::unique_ptr<Window> window;
};

/** A WindowTest next to a product processor whose undo history and recorded gestures a
    test can clear between its cases. The window closes before the processor goes. */
template <typename Window>
class ControlWindowTest : public WindowTest<Window>
{
protected:
    void resetRecords()
    {
        product.manager().clearUndoHistory();
        product.gestures.begins.clear();
        product.gestures.ends.clear();
    }

    Product product;
};

/** The colour seen at local point (x, y) of `c`. */
inline juce::Colour seenAt (juce::Component& c, int x, int y)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    return image.getPixelAt (x, y);
}

/** Registers test sheets once per name (identifiers must be unique over the run). */
inline void registerSheet (const juce::String& name, int columns, int rows, int cellWidth, int cellHeight)
{
    static juce::StringArray done;
    if (done.contains (name))
        return;
    done.add (name);

    auto* cache = GraphicsResource::getInstance();
    ASSERT_NE (cache, nullptr);
    auto* table = new spritetest::InMemoryTable(); // kept for the run: the cache refers to its bytes
    table->add (name + ".png", spritetest::makeSheet (0, columns, rows, cellWidth, cellHeight));
    const std::string key = name.toStdString();
    const GraphicsResource::GridEntry grid[] = { { key.c_str(), columns, rows }, { nullptr, 0, 0 } };
    GraphicsResource::BinaryResourceLoader::loadAll (*cache, table->table(), grid, {});
}
} // namespace controltest
