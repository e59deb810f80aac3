/*
 * Checks what sprites, pictures, buttons and panels draw and how they size themselves, using small
 * sheets built in memory. A cell's colour follows from its variant, column and row, so a test
 * renders a widget to an image, reads one pixel and compares it with cellColour to learn which
 * cell was drawn. The widgets find their art by name in the GraphicsResource singleton, which the
 * fixture fills and sets to variant mode -1 before each of its tests. The panel tests need no art
 * and run without the fixture, and the last test deletes the singleton and drives its creation
 * itself.
 */
#include "ui/kit/SpriteButton.h"
#include "ui/kit/GraphicsResourceTestAccess.h"
#include "ui/kit/SpriteComponent.h"
#include "ui/kit/SpriteTestSupport.h"
#include "ui/kit/UISubComponent.h"

#include <gtest/gtest.h>

using namespace spritetest;

namespace
{
constexpr int buttonW = 20, buttonH = 10;

/** The test sheets, registered with the shared cache as a table of their own. */
void registerTestSheets (GraphicsResource& cache)
{
    // Both tables are static because this function runs again in the SetUp of each fixture test:
    // the sheets are built once, and what loadAll is given stays valid for the rest of the
    // process.
    static const InMemoryTable files = []
    {
        InMemoryTable t;
        // The arguments are the variant (0 normal, 1 for "@2x"), columns, rows and the size of one
        // cell. A "@2x" sheet has the same grid with cells twice as large, 12 x 8 against 6 x 4
        // for kit-display, so a widget keeps its size whichever variant is drawn.
        t.add ("kit-button.png", makeSheet (0, 1, 6, buttonW, buttonH))
            .add ("kit-button@2x.png", makeSheet (1, 1, 6, 2 * buttonW, 2 * buttonH))
            .add ("kit-plain.png", makeSheet (0, 1, 3, 16, 8))
            .add ("kit-display.png", makeSheet (0, 2, 128, 6, 4))
            .add ("kit-display@2x.png", makeSheet (1, 2, 128, 12, 8))
            .add ("kit-wide.png", makeSheet (0, 4, 2, 5, 5))
            .add ("kit-picture.png", makeSheet (0, 1, 1, 30, 20))
            .add ("kit-picture@2x.png", makeSheet (1, 1, 1, 60, 40));
        return t;
    }();
    // Name without the "@2x" suffix, then columns and rows. The entry with the null name ends the
    // list, so new sheets go before it.
    static const GraphicsResource::GridEntry grid[] = {
        { "kit-button", 1, 6 }, { "kit-plain", 1, 3 }, { "kit-display", 2, 128 }, { "kit-wide", 4, 2 }, { nullptr, 0, 0 }
    };
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), grid, {});
}

/** The colour a user sees at local point (x, y) of `c` drawn at `scale`. */
juce::Colour seenAt (juce::Component& c, int x, int y, float scale = 1.0f)
{
    // The point is in the component's own units and is multiplied by the scale to find the pixel:
    // (8, 4) at scale 1.5 reads pixel (12, 6). Where nothing was drawn the snapshot stays
    // transparent, which is why tests for "draws nothing" look at the alpha.
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    return image.getPixelAt (juce::roundToInt ((float) x * scale), juce::roundToInt ((float) y * scale));
}

class SpriteWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The cache is shared by the whole process, so each test registers its sheets again and
        // starts from mode -1 whatever ran before it. The null check matters because getInstance
        // can return null, as the last test shows.
        auto* cache = GraphicsResource::getInstance();
        ASSERT_NE (cache, nullptr);
        registerTestSheets (*cache);
        cache->setVariantMode (-1);
    }

    void TearDown() override
    {
        // Cleaning up must not bring a cache into being, hence the getter that does not create
        // one.
        if (auto* cache = GraphicsResource::getInstanceWithoutCreating())
            cache->setVariantMode (-1);
    }
};

// The three init hooks are overridden with empty bodies so that the panel can be instantiated; the
// tests add the children themselves.
struct TestPanel : UISubComponent
{
    TestPanel() : UISubComponent (nullptr, nullptr) {}
    void initUI_pregen() override {}
    void initUI_gen() override {}
    void initUI_postgen() override {}
};
} // namespace

//==============================================================================
TEST_F (SpriteWidgetTest, SpriteTakesOneCellAtItsPositionAndShowsTheChosenCell)
{
    SpriteComponent sprite;
    sprite.setTopLeftPosition (40, 30);
    sprite.setSpriteName ("kit-display");
    // The position set beforehand is kept and the size is that of one cell, 6 x 4, not of the
    // whole 2 x 128 sheet.
    EXPECT_EQ (sprite.getBounds(), juce::Rectangle<int> (40, 30, 6, 4));
    EXPECT_TRUE (sprite.isVertical());

    // Vertical sheet: frame picks the row, the variant index the column.
    sprite.setFrame (5, 1);
    EXPECT_EQ (seenAt (sprite, 3, 2), cellColour (0, 1, 5));

    SpriteComponent wide;
    wide.setSpriteName ("kit-wide");
    EXPECT_FALSE (wide.isVertical());
    // On a sheet that is not vertical the roles swap: frame 3 picks the column and variant index 1
    // the row. The sheet has 4 columns and 2 rows, so with the roles of a vertical sheet this
    // would ask for row 3, which does not exist.
    wide.setFrame (3, 1);
    EXPECT_EQ (seenAt (wide, 2, 2), cellColour (0, 3, 1));
    // setCell takes column and row directly, whichever way the sheet runs.
    wide.setCell (2, 0);
    EXPECT_EQ (seenAt (wide, 2, 2), cellColour (0, 2, 0));
}

TEST_F (SpriteWidgetTest, SnapshotScaleChoosesTheVariant)
{
    SpriteComponent sprite;
    sprite.setSpriteName ("kit-display");
    sprite.setCell (1, 7);

    SpriteComponent normalOnly;
    normalOnly.setSpriteName ("kit-plain");
    normalOnly.setCell (0, 2);

    ImageComponent picture;
    picture.setImageName ("kit-picture");
    EXPECT_EQ (picture.getBounds(), juce::Rectangle<int> (0, 0, 30, 20));

    struct Case
    {
        int mode;
        float scale;
        int expectedVariant;
    };
    // Mode -1 lets the drawing scale decide, and 1.5 already takes the "@2x" sheet. Modes 0 and 1
    // force a variant against the scale: { 1, 1.0f, 1 } draws the large art at normal size, and
    // the same local point must still show the same cell.
    for (auto c : { Case { -1, 1.0f, 0 }, Case { -1, 2.0f, 1 }, Case { -1, 1.5f, 1 }, Case { 0, 2.0f, 0 }, Case { 1, 1.0f, 1 } })
    {
        SCOPED_TRACE ("mode " + juce::String (c.mode) + " scale " + juce::String (c.scale));
        GraphicsResource::getInstance()->setVariantMode (c.mode);
        EXPECT_EQ (seenAt (sprite, 3, 2, c.scale), cellColour (c.expectedVariant, 1, 7));
        EXPECT_EQ (seenAt (picture, 15, 10, c.scale), cellColour (c.expectedVariant, 0, 0));

        // Without a "@2x" file the normal art is drawn at every scale, never nothing.
        EXPECT_EQ (seenAt (normalOnly, 8, 4, c.scale), cellColour (0, 0, 2));
    }
}

TEST_F (SpriteWidgetTest, CellOutsideTheGridDrawsMagenta)
{
    SpriteComponent sprite;
    sprite.setSpriteName ("kit-display");
    // The sheet has 128 rows, numbered 0 to 127, so 128 is the first frame past the end.
    sprite.setFrame (128, 0);
    EXPECT_EQ (seenAt (sprite, 3, 2), juce::Colour (0xffff00ff));
    EXPECT_EQ (seenAt (sprite, 3, 2, 2.0f), juce::Colour (0xffff00ff));
}

TEST_F (SpriteWidgetTest, UnknownOrEmptyNameHasNoSizeAndDrawsNothing)
{
    // Placed at (5, 6) and given the name: no size at that place, and nothing drawn
    // once the widget is given a size anyway.
    const auto expectSizelessAndBlank = [] (juce::Component& c, const char* widget)
    {
        SCOPED_TRACE (widget);
        EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (5, 6, 0, 0));
        // The size has to be set before drawing: the snapshot of a component without area is an
        // empty image, which reads as transparent whatever the widget would paint.
        c.setSize (10, 10);
        EXPECT_EQ (seenAt (c, 5, 5).getAlpha(), 0);
    };

    for (const char* name : { "kit-no-such-asset", "" })
    {
        SCOPED_TRACE (name);
        SpriteComponent sprite;
        sprite.setBounds (5, 6, 30, 30);
        sprite.setSpriteName (name);
        expectSizelessAndBlank (sprite, "sprite");

        ImageComponent image;
        image.setBounds (5, 6, 30, 30);
        // A valid picture comes first, so the next call has to drop both the picture and its size
        // rather than merely leave a blank widget blank.
        image.setImageName ("kit-picture");
        image.setImageName (name);
        expectSizelessAndBlank (image, "image");

        SpriteButton button;
        button.setBounds (5, 6, 30, 30);
        button.setSpriteName (name);
        expectSizelessAndBlank (button, "button");
    }
}

//==============================================================================
TEST_F (SpriteWidgetTest, StateTableSetters)
{
    using Setup = std::function<void (SpriteButton&)>;
    // A state number is a sum of flags. The low two bits are the mouse state (0 normal, 1 over, 2
    // and 3 down), 4 means disabled and 8 means toggled on. State 13 = 8 + 4 + 1 is therefore
    // toggled, disabled and hovered.
    struct Case
    {
        const char* what;
        Setup setup;
        std::array<int, 15> rows; // the row shown by states 0-14
    };

    const Case cases[] = {
        { "constructed", [] (SpriteButton&) {}, { 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2 } },
        { "row offset 3", [] (SpriteButton& b) { b.setRowOffset (3); }, { 3, 4, 5, 5, 3, 4, 5, 5, 3, 4, 5, 5, 3, 4, 5 } },
        { "toggle rows", [] (SpriteButton& b) { b.setToggleRows (false); }, { 0, 1, 2, 2, 0, 1, 2, 2, 3, 4, 5, 5, 3, 4, 5 } },
        { "toggle rows swapped", [] (SpriteButton& b) { b.setToggleRows (true); }, { 3, 4, 5, 5, 3, 4, 5, 5, 0, 1, 2, 2, 0, 1, 2 } },
        { "disabled row", [] (SpriteButton& b) { b.setDisabledRow (3); }, { 0, 1, 2, 2, 3, 3, 3, 3, 0, 1, 2, 2, 3, 3, 3 } },
        { "normal, over, down rows", [] (SpriteButton& b) { b.setNormalRow (7); b.setOverRow (8); b.setDownRow (9); }, { 7, 8, 9, 9, 7, 8, 9, 9, 7, 8, 9, 9, 7, 8, 9 } },
        { "selected shows row 3", [] (SpriteButton& b) { b.setCellForStates (8, 8, { 0, 3 }); }, { 0, 1, 2, 2, 0, 1, 2, 2, 3, 3, 3, 3, 3, 3, 3 } },
        { "selected row 3, disabled row 4",
          [] (SpriteButton& b)
          {
              // Later calls win where the states overlap. The first call puts row 3 on states 8 to
              // 14, then the second puts row 4 on every state with the 4 bit, so 12 to 14 end on
              // row 4. In the opposite order they would end on row 3.
              b.setCellForStates (8, 8, { 0, 3 });
              b.setCellForStates (4, 4, { 0, 4 });
          },
          { 0, 1, 2, 2, 4, 4, 4, 4, 3, 3, 3, 3, 4, 4, 4 } },
        { "offset after toggle rows", [] (SpriteButton& b) { b.setToggleRows (false); b.setRowOffset (1); }, { 1, 2, 3, 3, 1, 2, 3, 3, 1, 2, 3, 3, 1, 2, 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case needs a new button because the setters change a table that the button keeps.
        // The last case relies on this persistence: setRowOffset rewrites all the states, so the
        // toggle rows set just before it are gone.
        SpriteButton button;
        c.setup (button);
        for (int state = 0; state < 15; ++state)
            EXPECT_EQ (button.getCellForState (state), (SpriteButton::Cell { 0, c.rows[(size_t) state] })) << "state " << state;
    }

    SpriteButton button;
    // Only states that contain both bits of 9 (8 + 1) change. State 13 has them and follows, while
    // state 8 lacks the 1 bit and keeps its cell in column 0, row 0.
    button.setCellForStates (9, 9, { 2, 5 });
    EXPECT_EQ (button.getCellForState (9), (SpriteButton::Cell { 2, 5 }));
    EXPECT_EQ (button.getCellForState (13), (SpriteButton::Cell { 2, 5 }));
    EXPECT_EQ (button.getCellForState (8), (SpriteButton::Cell { 0, 0 }));
}

TEST_F (SpriteWidgetTest, ButtonPaintsTheRowOfItsState)
{
    struct Case
    {
        const char* what;
        bool toggleRows;
        bool enabled;
        // A button also counts as disabled when its parent is, so the table has one case for each
        // way of being disabled. With the tables used here a disabled button keeps the rows of an
        // enabled one.
        bool parentEnabled;
        bool toggled;
        juce::Button::ButtonState state;
        int row;
    };
    using BS = juce::Button::ButtonState;
    const Case cases[] = {
        { "idle", false, true, true, false, BS::buttonNormal, 0 },
        { "over", false, true, true, false, BS::buttonOver, 1 },
        { "pressed", false, true, true, false, BS::buttonDown, 2 },
        { "disabled", false, false, true, false, BS::buttonNormal, 0 },
        { "toggled, plain table", false, true, true, true, BS::buttonNormal, 0 },
        { "toggled", true, true, true, true, BS::buttonNormal, 3 },
        { "toggled, over", true, true, true, true, BS::buttonOver, 4 },
        { "toggled, pressed", true, true, true, true, BS::buttonDown, 5 },
        { "untoggled, over", true, true, true, false, BS::buttonOver, 1 },
        { "toggled, disabled parent", true, true, false, true, BS::buttonNormal, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Component parent;
        parent.setSize (100, 100);
        SpriteButton button;
        parent.addAndMakeVisible (button);
        button.setSpriteName ("kit-button");
        if (c.toggleRows)
            button.setToggleRows (false);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        parent.setEnabled (c.parentEnabled);
        // Set last, because a change of enablement makes juce::Button work out its state again
        // from the real mouse, which would replace the state forced here.
        button.setState (c.state);

        EXPECT_EQ (seenAt (button, buttonW / 2, buttonH / 2), cellColour (0, 0, c.row));
        // At scale 2 the row must stay the same while the art comes from the "@2x" sheet, hence
        // variant 1 in the expected colour.
        EXPECT_EQ (seenAt (button, buttonW / 2, buttonH / 2, 2.0f), cellColour (1, 0, c.row));
    }
}

TEST_F (SpriteWidgetTest, PaddingGrowsTheClickableAreaAndKeepsTheArtworkInPlace)
{
    juce::Component parent;
    parent.setSize (300, 200);
    SpriteButton button;
    parent.addAndMakeVisible (button);
    button.setTopLeftPosition (100, 50);

    // Where the artwork shows in the parent: its first pixel is row 0 of the sheet and
    // the pixel just left of it is empty (padding or background).
    auto artworkAt = [&] (juce::Point<int> p, int cellWidth)
    {
        const auto snapshot = parent.createComponentSnapshot (parent.getLocalBounds());
        // Row 0 has the same colour in kit-button and kit-plain, so the colour cannot tell the two
        // apart; the width does. With cellWidth 16 the pixel at x 116 must be transparent, which
        // fails if the 20 pixel art is still drawn.
        const auto first = cellColour (0, 0, 0);
        return snapshot.getPixelAt (p.x, p.y) == first && snapshot.getPixelAt (p.x + cellWidth - 1, p.y) == first
               && snapshot.getPixelAt (p.x - 1, p.y).getAlpha() == 0 && snapshot.getPixelAt (p.x + cellWidth, p.y).getAlpha() == 0;
    };

    struct Step
    {
        const char* what;
        std::function<void()> action;
        juce::Rectangle<int> bounds;
        int cellWidth;
    };
    // The steps act on one button and build on each other, so their order matters. BorderSize is
    // top, left, bottom, right: padding { 15, 20, 15, 20 } moves (100, 50) to (80, 35) and grows
    // 20 x 10 to 60 x 40. New padding replaces the old instead of adding to it, and a new sprite
    // name drops it.
    const Step steps[] = {
        { "sprite", [&] { button.setSpriteName ("kit-button"); }, { 100, 50, 20, 10 }, 20 },
        { "padding", [&] { button.setPadding ({ 15, 20, 15, 20 }); }, { 80, 35, 60, 40 }, 20 },
        { "padding again", [&] { button.setPadding ({ 5, 5, 5, 5 }); }, { 95, 45, 30, 20 }, 20 },
        { "new sprite on a padded button", [&] { button.setSpriteName ("kit-plain"); }, { 100, 50, 16, 8 }, 16 },
        { "padding after the new sprite", [&] { button.setPadding ({ 15, 20, 15, 20 }); }, { 80, 35, 56, 38 }, 16 },
        { "padding removed", [&] { button.removePadding(); }, { 100, 50, 16, 8 }, 16 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.action();
        EXPECT_EQ (button.getBounds(), s.bounds);
        EXPECT_TRUE (artworkAt ({ 100, 50 }, s.cellWidth));
    }

    EXPECT_EQ (button.getPadding(), juce::BorderSize<int>());
}

TEST_F (SpriteWidgetTest, HitRectangleNarrowsTheClickableArea)
{
    SpriteButton button;
    button.setSpriteName ("kit-button");
    // The button is now 60 x 40, so (59, 39) is its last pixel, and the artwork covers x 20 to 40
    // and y 15 to 25.
    button.setPadding ({ 15, 20, 15, 20 });

    // Without a hit rectangle the whole padded area takes clicks.
    for (auto p : { juce::Point<int> (0, 0), juce::Point<int> (59, 39), juce::Point<int> (30, 20) })
        EXPECT_TRUE (button.hitTest (p.x, p.y)) << p.toString();

    // The rectangle is in the button's own coordinates, padding included, and its right and bottom
    // edges are outside: 10 to 14 hit, 15 misses. It lies wholly in the padding here, so even the
    // centre of the artwork at (30, 20) no longer takes clicks.
    button.hitRect = { 10, 10, 5, 5 };
    struct Case
    {
        juce::Point<int> p;
        bool hit;
    };
    for (auto c : { Case { { 10, 10 }, true }, Case { { 14, 14 }, true }, Case { { 9, 10 }, false }, Case { { 15, 10 }, false },
                    Case { { 10, 15 }, false }, Case { { 30, 20 }, false } })
        EXPECT_EQ (button.hitTest (c.p.x, c.p.y), c.hit) << c.p.toString();

    // A hit rectangle without area is no hit rectangle.
    button.hitRect = { 10, 10, 0, 5 };
    EXPECT_TRUE (button.hitTest (30, 20));
}

//==============================================================================
TEST (UISubComponentTest, FitToChildrenTakesTheUnionAndKeepsChildrenOnScreen)
{
    juce::Component editor;
    editor.setSize (400, 300);
    TestPanel panel;
    editor.addAndMakeVisible (panel);

    juce::Component a, b, empty;
    a.setBounds (100, 50, 20, 20);
    b.setBounds (130, 60, 10, 10);
    // This child has no width. It must not stretch the union, which would otherwise reach down to
    // y 210, but it is still moved along with the others.
    empty.setBounds (300, 200, 0, 10);
    for (auto* c : { &a, &b, &empty })
        panel.addAndMakeVisible (c);

    panel.fitToChildren();

    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (100, 50, 40, 20)); // x 100-140, y 50-70
    // Each child moves by minus the panel's new origin (100, 50), so b goes from (130, 60) to (30,
    // 10) and the empty child from (300, 200) to (200, 150). Added to the panel's position this
    // gives the old place in the editor.
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (0, 0, 20, 20));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (30, 10, 10, 10));
    EXPECT_EQ (empty.getPosition(), juce::Point<int> (200, 150));
    EXPECT_EQ (editor.getLocalArea (&b, b.getLocalBounds()), juce::Rectangle<int> (130, 60, 10, 10));

    TestPanel bare;
    bare.setBounds (10, 10, 50, 50);
    bare.fitToChildren();
    // Without children the panel collapses to an empty rectangle at the origin; its former
    // position is not kept.
    EXPECT_EQ (bare.getBounds(), juce::Rectangle<int>());
}

TEST (UISubComponentTest, ClicksPassThroughToChildren)
{
    TestPanel panel;
    panel.setSize (100, 100);
    // getComponentAt passes over invisible components, and this panel has no parent that would
    // make it visible.
    panel.setVisible (true);
    juce::Component child;
    child.setBounds (10, 10, 20, 20);
    panel.addAndMakeVisible (child);

    EXPECT_EQ (panel.getComponentAt (15, 15), &child);
    EXPECT_EQ (panel.getComponentAt (50, 50), nullptr);
}

TEST_F (SpriteWidgetTest, PicturesAndSpritesDoNotStealClicksFromWhatIsBelow)
{
    juce::Component editor;
    editor.setSize (100, 100);
    editor.setVisible (true);
    SpriteButton button;
    button.setSpriteName ("kit-button");
    editor.addAndMakeVisible (button);

    ImageComponent overlay;
    overlay.setImageName ("kit-picture");
    SpriteComponent glow;
    glow.setSpriteName ("kit-display");
    // Added after the button, so both lie in front of it. Point (2, 2) is covered by all three and
    // must reach the button; (25, 15) is covered by the 30 x 20 picture alone and must fall
    // through to the editor.
    editor.addAndMakeVisible (overlay);
    editor.addAndMakeVisible (glow);

    EXPECT_EQ (editor.getComponentAt (2, 2), &button);
    EXPECT_EQ (editor.getComponentAt (25, 15), &editor);
}

//==============================================================================
TEST (GraphicsResourceSingletonTest, ReentrantCreationGivesNullAndWidgetsCope)
{
    // With the shared instance gone, the getInstance call further down has to create a new one and
    // so runs the registration hook set below.
    delete GraphicsResource::getInstanceWithoutCreating();
    ASSERT_EQ (GraphicsResource::getInstanceWithoutCreating(), nullptr);

    bool ran = false;
    GraphicsResource* inner = nullptr;
    juce::Rectangle<int> spriteBounds, imageBounds, buttonBounds;
    // Starts at -1, so the 0 expected at the end also proves that the drawing inside the hook took
    // place.
    int drawnAlpha = -1;

    GraphicsResourceTestAccess::setTableRegistration ([&] (GraphicsResource& cache)
    {
        ran = true;
        // The hook runs while the cache is still being created. Asking for the instance at this
        // moment must give null instead of starting a second creation, and the widgets below have
        // to manage without a cache.
        inner = GraphicsResource::getInstance();

        SpriteComponent sprite;
        sprite.setBounds (1, 2, 3, 4);
        sprite.setSpriteName ("kit-button");
        spriteBounds = sprite.getBounds();

        ImageComponent image;
        image.setBounds (1, 2, 3, 4);
        image.setImageName ("kit-picture");
        imageBounds = image.getBounds();

        SpriteButton button;
        button.setBounds (1, 2, 3, 4);
        button.setSpriteName ("kit-button");
        buttonBounds = button.getBounds();
        button.setSize (10, 10);
        sprite.setSize (10, 10);
        image.setSize (10, 10);
        // Alpha is never negative, so the sum is 0 only if all three widgets drew nothing.
        drawnAlpha = seenAt (button, 5, 5).getAlpha() + seenAt (sprite, 5, 5).getAlpha() + seenAt (image, 5, 5).getAlpha();

        // Fills the cache under construction, so that the sprite at the end of the test finds its
        // sheet.
        registerTestSheets (cache);
    });

    auto* outer = GraphicsResource::getInstance();
    // The hook captures locals of this test by reference, so it has to be removed before they go
    // out of scope.
    GraphicsResourceTestAccess::setTableRegistration (nullptr);

    ASSERT_TRUE (ran);
    EXPECT_EQ (inner, nullptr);
    ASSERT_NE (outer, nullptr);
    EXPECT_EQ (GraphicsResource::getInstance(), outer);
    EXPECT_EQ (spriteBounds, juce::Rectangle<int> (1, 2, 0, 0));
    EXPECT_EQ (imageBounds, juce::Rectangle<int> (1, 2, 0, 0));
    EXPECT_EQ (buttonBounds, juce::Rectangle<int> (1, 2, 0, 0));
    EXPECT_EQ (drawnAlpha, 0);

    // Once created, the cache serves the widgets.
    SpriteComponent sprite;
    sprite.setSpriteName ("kit-button");
    EXPECT_EQ (sprite.getBounds(), juce::Rectangle<int> (0, 0, buttonW, buttonH));
}
