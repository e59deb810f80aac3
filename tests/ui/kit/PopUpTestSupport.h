#pragma once

// Pop-ups in a real window under the test display: the sprite art they name (in-memory
// sheets whose cells tell which row is drawn), a window to host them, and a user's mouse
// and keyboard delivered through the window's peer.

#include "ui/kit/ErrorMessageBox.h"
#include "ui/kit/GraphicsResource.h"
#include "ui/kit/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <vector>

namespace popuptest
{
struct Art
{
    const char* name;
    int rows;
    int cellWidth, cellHeight;
};

/** Every asset the pop-ups name, with the grids the product gives them. */
inline const std::vector<Art>& artList()
{
    static const std::vector<Art> art = {
        { "trash-button", 3, 16, 16 },
        { "cancel-button", 3, 110, 36 },
        { "delete-button", 3, 110, 36 },
        { "save-new-button", 4, 110, 36 },
        { "overwrite-button", 4, 110, 36 },
        { "illegal-character-error", 1, 220, 18 },
        { "overwrite-tooltip", 1, 160, 40 },
    };
    return art;
}

/** Registers the art with the shared cache (again, in case a test rebuilt the cache). */
inline void registerArt()
{
    auto* cache = GraphicsResource::getInstance();
    ASSERT_NE (cache, nullptr);

    static const spritetest::InMemoryTable files = []
    {
        spritetest::InMemoryTable t;
        for (const auto& a : artList())
        {
            t.add (juce::String (a.name) + ".png", spritetest::makeSheet (0, 1, a.rows, a.cellWidth, a.cellHeight));
            t.add (juce::String (a.name) + "@2x.png", spritetest::makeSheet (1, 1, a.rows, 2 * a.cellWidth, 2 * a.cellHeight));
        }
        return t;
    }();

    static const std::vector<GraphicsResource::GridEntry> grid = []
    {
        std::vector<GraphicsResource::GridEntry> g;
        for (const auto& a : artList())
            g.push_back ({ a.name, 1, a.rows });
        g.push_back ({ nullptr, 0, 0 });
        return g;
    }();

    GraphicsResource::BinaryResourceLoader::loadAll (*cache, files.table(), grid.data(), {});
}

/** The sheet row drawn at the centre of a sprite component, or -1 for none. */
inline int rowShown (juce::Component& component, int rows)
{
    const auto snapshot = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    const auto pixel = snapshot.getPixelAt (component.getWidth() / 2, component.getHeight() / 2);

    for (int row = 0; row < rows; ++row)
        if (pixel == spritetest::cellColour (0, 0, row))
            return row;

    return -1;
}

/** The error boxes that would have been shown. */
struct ErrorBoxes
{
    struct Box
    {
        juce::String title, message;
        juce::Component* associated;
    };

    ErrorBoxes()
    {
        ErrorMessageBox::setShowFunction ([this] (const juce::String& t, const juce::String& m, juce::Component* c)
                                          { shown.push_back ({ t, m, c }); });
    }

    ~ErrorBoxes() { ErrorMessageBox::setShowFunction ({}); }

    std::vector<Box> shown;
};

/** Test processes share one display, and a window that the framework asks about may
    belong to another process that has just closed it. The framework sets a handler that
    ignores such errors only in stand-alone applications; elsewhere Xlib's default
    handler ends the process. Installs an ignoring handler, as the framework's does. */
inline void ignoreDisplayErrors()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    static const bool installed = []
    {
        if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
            if (auto set = (SetErrorHandler) dlsym (lib, "XSetErrorHandler"))
            {
                set ([] (void*, void*) { return 0; });
                return true;
            }
        return false;
    }();

    juce::ignoreUnused (installed);
}

/** Gives the window the display's input focus, as a user's click on it would. The
    framework asks for focus with the window's last user time, which the server ignores
    once another test process's window took focus later; this asks with the server's
    current time. Through a connection of its own to libX11 (loaded as the framework
    loads it). */
inline bool takeDisplayFocus (juce::ComponentPeer& peer)
{
    struct Xlib
    {
        using OpenDisplay = void* (*) (const char*);
        using SetInputFocus = int (*) (void*, unsigned long, int, unsigned long);
        using Sync = int (*) (void*, int);

        Xlib()
        {
            if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
            {
                auto open = (OpenDisplay) dlsym (lib, "XOpenDisplay");
                setInputFocus = (SetInputFocus) dlsym (lib, "XSetInputFocus");
                sync = (Sync) dlsym (lib, "XSync");
                display = open != nullptr ? open (nullptr) : nullptr;
            }
        }

        void* display = nullptr;
        SetInputFocus setInputFocus = nullptr;
        Sync sync = nullptr;
    };

    static Xlib x;

    if (x.display == nullptr || x.setInputFocus == nullptr || x.sync == nullptr)
        return false;

    constexpr int revertToParent = 2;
    constexpr unsigned long currentTime = 0;
    x.setInputFocus (x.display, (unsigned long) (juce::pointer_sized_uint) peer.getNativeHandle(), revertToParent, currentTime);
    x.sync (x.display, 0);
    return true;
}

/** A desktop window and a user in front of it. */
class User
{
public:
    explicit User (juce::Component& windowContent) : window (windowContent) {}

    ~User()
    {
        if (window.isOnDesktop())
            window.removeFromDesktop();
    }

    void open()
    {
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            << "needs an X display: run under scripts/with-display.sh";

        ignoreDisplayErrors();

        // The display's own pointer stays away from the windows, so that its crossings
        // seldom mix with the injected events.
        if (juce::Rectangle<int> (0, 0, 1150, 780).contains (juce::Desktop::getMousePosition()))
        {
            juce::Desktop::setMousePosition ({ 1250, 1000 });
            pump (100);
        }

        window.setTopLeftPosition (10, 30);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        pump (200);
        ASSERT_NE (window.getPeer(), nullptr);
        ASSERT_TRUE (window.isShowing());
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    juce::Point<float> centreOf (juce::Component& c) const
    {
        return window.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }

    juce::Point<float> pointIn (juce::Component& c, int x, int y) const
    {
        return window.getLocalPoint (&c, juce::Point<int> (x, y)).toFloat();
    }

    void moveTo (juce::Point<float> p) { send (p, {}); }

    /** Keeps the mouse at `p` until the condition holds or the time-out passes, moving it
        there again whenever the display's own pointer crossings (windows of parallel
        test processes coming and going) moved it away. */
    bool stayAt (juce::Point<float> p, const std::function<bool()>& condition, int timeoutMs = 3000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            if (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition() != window.localPointToGlobal (p))
                moveTo (p);

            if (condition())
                return true;

            if (juce::Time::getMillisecondCounter() > end)
                return false;

            pump (20);
        }
    }

    void click (juce::Point<float> p)
    {
        send (p, {});
        send (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (p, {});
    }

    void click (juce::Component& c) { click (centreOf (c)); }

    /** Leaves the window, so that hover ends everywhere. */
    void leave() { send ({ -30.0f, -30.0f }, {}); }

    void wheel (juce::Point<float> p, float deltaY)
    {
        juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
        window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, (juce::int64) (time += 300), details);
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            key (juce::KeyPress ((int) c, {}, c));
    }

    void key (const juce::KeyPress& k) { window.getPeer()->handleKeyPress (k); }

    /** Gives `c` the keyboard focus and makes sure the window holds the display's focus,
        taking it back when another window on the shared test display took it (tests run
        in parallel processes on one display). Focus changes arrive only while messages
        run, so keys sent right after this reach `c`. */
    bool focus (juce::Component& c)
    {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            if (! window.getPeer()->isFocused())
                takeDisplayFocus (*window.getPeer());

            if (! c.hasKeyboardFocus (false))
                c.grabKeyboardFocus();

            if (c.hasKeyboardFocus (false) && window.getPeer()->isFocused())
                return true;

            pump (20);
        }

        return false;
    }

private:
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                            (juce::int64) (time += 300));
    }

    juce::Component& window;
    juce::uint32 time = juce::Time::getMillisecondCounter();
};
} // namespace popuptest
