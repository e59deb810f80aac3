/*
 * Drives one toggling sprite button through hover, press, release and leave, and checks its state,
 * its click count and the drawn row of its test sheet along the way. The sheet is made in memory
 * with a colour per row, so a single pixel tells which row is shown. The sheet has to be in the
 * resource cache before the button is given its sprite name, and the window needs a peer before
 * events can be sent.
 */
#include "ui/kit/SpriteButton.h"
#include "ui/kit/SpriteTestSupport.h"

#include <gtest/gtest.h>

using namespace spritetest;

// A sprite button in a real desktop window under the test display, clicked through the
// window's peer as the windowing system would deliver the events.

namespace
{
constexpr int cellW = 40, cellH = 20;

struct Window : juce::Component
{
    Window()
    {
        button.setTopLeftPosition (10, 10);
        addAndMakeVisible (button);
        setSize (120, 60);
    }

    SpriteButton button;
};
} // namespace

TEST (DesktopWindowTest, ClickThroughThePeerPressesAndTogglesASpriteButton)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run under scripts/with-display.sh";

    auto* cache = GraphicsResource::getInstance();
    ASSERT_NE (cache, nullptr);
    static const InMemoryTable files = []
    {
        InMemoryTable t;
        t.add ("win-toggle.png", makeSheet (0, 1, 6, cellW, cellH)).add ("win-toggle@2x.png", makeSheet (1, 1, 6, 2 * cellW, 2 * cellH));
        return t;
    }();
    const GraphicsResource::GridEntry grid[] = { { "win-toggle", 1, 6 }, { nullptr, 0, 0 } };
    GraphicsResource::BinaryResourceLoader::loadAll (*cache, files.table(), grid, {});

    Window window;
    auto& button = window.button;
    button.setSpriteName ("win-toggle");
    button.setToggleRows (false);
    button.setClickingTogglesState (true);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    window.setTopLeftPosition (20, 20);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (window.isShowing());

    // The row a user sees on the button, at the display's own scale.
    auto rowShown = [&]
    {
        // The snapshot is taken at scale 1, so its pixels match the button's own coordinates and
        // (20, 10) is the centre of a 40 x 20 cell. If no row's colour matches, the result is -1,
        // which fits none of the expected rows.
        const auto snapshot = button.createComponentSnapshot (button.getLocalBounds());
        for (int row = 0; row < 6; ++row)
            if (snapshot.getPixelAt (cellW / 2, cellH / 2) == cellColour (0, 0, row))
                return row;
        return -1;
    };

    // In window coordinates: the button starts at (10, 10), so this is (20, 10) inside it, its
    // centre.
    const juce::Point<float> onButton (30.0f, 20.0f);
    auto time = juce::Time::getMillisecondCounter();
    auto send = [&] (juce::Point<float> position, juce::ModifierKeys mods)
    {
        // A release is an event without button modifiers. The captured time moves on by 50 ms per
        // event, so the timestamps rise from call to call.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, (juce::int64) (time += 50));
    };

    EXPECT_EQ (rowShown(), 0);

    send (onButton, juce::ModifierKeys());
    EXPECT_EQ (button.getState(), juce::Button::buttonOver);
    EXPECT_EQ (rowShown(), 1);

    send (onButton, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (button.getState(), juce::Button::buttonDown);
    EXPECT_EQ (rowShown(), 2);
    EXPECT_EQ (clicks, 0);

    send (onButton, juce::ModifierKeys());
    EXPECT_EQ (clicks, 1);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_NE (button.getState(), juce::Button::buttonDown);
    // The pointer may or may not still count as over the button after the release, so both toggled
    // rows are accepted: 4 with hover, 3 without.
    EXPECT_EQ (rowShown(), button.getState() == juce::Button::buttonOver ? 4 : 3);

    // Leaving the window: the toggled look without hover.
    send ({ 115.0f, 55.0f }, juce::ModifierKeys());
    send ({ -20.0f, -20.0f }, juce::ModifierKeys());
    EXPECT_EQ (button.getState(), juce::Button::buttonNormal);
    EXPECT_EQ (rowShown(), 3);

    // A click beside the button changes nothing.
    send ({ 100.0f, 50.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    send ({ 100.0f, 50.0f }, juce::ModifierKeys());
    EXPECT_EQ (clicks, 1);
    EXPECT_TRUE (button.getToggleState());

    window.removeFromDesktop();
}
