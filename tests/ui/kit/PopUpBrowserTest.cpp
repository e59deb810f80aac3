/*
 * Tests the modal layer, the dialog's button row, the grouped list and the error box, partly by
 * direct calls and partly with mouse events sent through a real window's peer. The list places its
 * groups only when messages run, so tests fill it, pump, and then check positions or scroll.
 * Button and row tests first register the sprite art, which the pop-ups look up by name. Expected
 * positions follow from a group header of 50 and rows of 30.
 */
#include "ui/kit/PopUpBrowser.h"
#include "ui/kit/PopUpModal.h"
#include "PopUpTestSupport.h"

#include <gtest/gtest.h>

using namespace popuptest;

// The modal layer and the grouped list on their own, driven through a real window.

namespace
{
// A background that fills the window and counts presses: a count above zero means that a click got
// through the layer on top.
struct Host : juce::Component
{
    Host()
    {
        setSize (500, 400);
        underneath.setBounds (0, 0, 500, 400);
        addAndMakeVisible (underneath);
    }

    struct Counter : juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    } underneath;
};

// Group placement is deferred to the message loop, so positions are valid only after this.
void pumpPlacement() { User::pump (50); }
} // namespace

TEST (PopUpModal, CoversItsParentFollowsItsSizeAndOnlyTheNewParent)
{
    juce::Component first, second;
    first.setSize (300, 200);
    second.setSize (640, 480);

    PopUpModal popUp;
    // addChildComponent() does not show the layer, so its bounds have to come from gaining a
    // parent, not from becoming visible.
    first.addChildComponent (popUp);
    EXPECT_EQ (popUp.getBounds(), juce::Rectangle<int> (0, 0, 300, 200));

    first.setSize (350, 250);
    EXPECT_EQ (popUp.getBounds(), juce::Rectangle<int> (0, 0, 350, 250));

    // Adding the layer to a second parent takes it out of the first without a separate remove
    // call.
    second.addChildComponent (popUp);
    EXPECT_EQ (popUp.getBounds(), juce::Rectangle<int> (0, 0, 640, 480));
    // A layer still listening to its old parent would shrink to 100 x 100 here.
    first.setSize (100, 100);
    EXPECT_EQ (popUp.getBounds(), juce::Rectangle<int> (0, 0, 640, 480));
    second.setSize (700, 500);
    EXPECT_EQ (popUp.getBounds(), juce::Rectangle<int> (0, 0, 700, 500));

    second.removeChildComponent (&popUp);
    second.setSize (10, 10); // no listener left behind on the old parent
    // Without a parent the layer keeps its last bounds.
    EXPECT_EQ (popUp.getBounds(), juce::Rectangle<int> (0, 0, 700, 500));
}

TEST (PopUpModal, ClicksBesideThePanelNeverReachTheWidgetsUnderneath)
{
    Host host;
    PopUpModal popUp;
    // The panel spans x 100 to 300 and y 100 to 220. Of the points clicked below, (20, 20) and
    // (450, 350) are beside it, and (250, 200) is on it but clear of the button, which ends at
    // (190, 140) in the window.
    popUp.panel.setBounds (100, 100, 200, 120);
    juce::TextButton inPanel ("in panel");
    inPanel.setBounds (10, 10, 80, 30);
    popUp.panel.addAndMakeVisible (inPanel);
    host.addAndMakeVisible (popUp);

    int outside = 0, buttonClicks = 0;
    inPanel.onClick = [&] { ++buttonClicks; };

    User user (host);
    user.open();

    // Without a handler a click beside the panel does nothing at all.
    user.click ({ 20.0f, 20.0f });
    EXPECT_EQ (host.underneath.presses, 0);

    popUp.onOutsideClick = [&] { ++outside; };
    user.click ({ 20.0f, 20.0f });
    user.click ({ 450.0f, 350.0f });
    EXPECT_EQ (outside, 2);
    EXPECT_EQ (host.underneath.presses, 0);

    // Clicks in the panel (on it or on its widgets) are not outside clicks.
    user.click ({ 250.0f, 200.0f });
    user.click (inPanel);
    EXPECT_EQ (outside, 2);
    EXPECT_EQ (buttonClicks, 1);

    // Hidden, the layer lets the widgets underneath be used again.
    popUp.setVisible (false);
    // The same point was swallowed twice while the layer was visible.
    user.click ({ 20.0f, 20.0f });
    EXPECT_EQ (host.underneath.presses, 1);
    EXPECT_EQ (outside, 2);
}

TEST (PopUpModal, DrawsAShadowedPanelWithItsOutlineOnTheHalfPixelLine)
{
    PopUpModal popUp;
    popUp.setSize (200, 150);
    // The panel fills pixel rows 20 to 99, so y = 18 is just above it and y = 103 just below.
    popUp.panel.setBounds (20, 20, 100, 80);
    popUp.panelColour = juce::Colour (0xff102030);
    popUp.outlineColour = juce::Colour (0xffe0e0e0);

    const auto image = popUp.createComponentSnapshot (popUp.getLocalBounds(), false, 1.0f);

    EXPECT_EQ (image.getPixelAt (70, 60), popUp.panelColour);       // inside the panel
    // A line one pixel wide centred on y = 20.5 covers row 20 in full, whereas one centred on 20
    // would be smeared over rows 19 and 20.
    EXPECT_GT (image.getPixelAt (70, 20).getBrightness(), 0.5f);     // outline: first pixel row of the panel
    EXPECT_LT (image.getPixelAt (70, 18).getAlpha(), 8);             // nothing above the panel
    EXPECT_GT (image.getPixelAt (70, 103).getAlpha(), 8);            // shadow below, offset down
    EXPECT_EQ (image.getPixelAt (180, 140).getAlpha(), 0);           // the rest is transparent
}

TEST (DialogBox, ButtonsGoInARowAndAClearedRowStartsAgain)
{
    registerArt();
    DialogBox dialog;
    int cancels = 0;

    // The second round must replace the first: without clearing there would be four buttons, and
    // the third and fourth would not start at the left again.
    for (int round = 0; round < 2; ++round)
    {
        dialog.clearButtons();
        dialog.addButton ("cancel-button", [&] { ++cancels; });
        dialog.addButton ("delete-button", [] {});
    }

    ASSERT_EQ (dialog.buttons.size(), 2);
    EXPECT_EQ (dialog.panel.getNumChildComponents(), 4); // title, message, two buttons
    EXPECT_EQ (dialog.buttons[0]->getBounds(), juce::Rectangle<int> (18, 86, 110, 36));
    // The second button starts at 18 + 110 + 23 = 151, which leaves a gap of 23.
    EXPECT_EQ (dialog.buttons[1]->getBounds(), juce::Rectangle<int> (151, 86, 110, 36));

    // An action that clears the row (deleting its own button) is safe.
    dialog.clearButtons();
    dialog.addButton ("cancel-button", [&] { ++cancels; dialog.clearButtons(); });
    // triggerClick() only posts the click, so the action runs in the pump below.
    dialog.buttons[0]->triggerClick();
    User::pump (50);
    EXPECT_EQ (cancels, 1);
    EXPECT_TRUE (dialog.buttons.isEmpty());
}

//==============================================================================
namespace
{
/** A browser filled with groups of rows, its panel as in the product's layout. */
struct BrowserHost : juce::Component
{
    BrowserHost()
    {
        setSize (700, 520);
        addAndMakeVisible (browser);
        browser.panel.setBounds (100, 50, 289, 417);
    }

    // Finds the group by name or creates it on first use, then hands the new row to it. The
    // returned reference is good only while that row exists. The callbacks just record ids, so a
    // "deleted" row stays in the list.
    PopUpBrowser::Item& addRow (const juce::String& group, int id, bool deletable)
    {
        auto* row = new PopUpBrowser::Item (id, "Row " + juce::String (id), deletable);
        row->onSelect = [this, id] { selected.push_back (id); };
        row->onDelete = [this, id] { deleted.push_back (id); };
        browser.getOrCreateGroup (group).addItem (row);
        return *row;
    }

    PopUpBrowser browser;
    std::vector<int> selected, deleted;
};
} // namespace

TEST (PopUpBrowser, GroupsAddedInOneGoArePlacedOnceAfterwardsOneBelowTheOther)
{
    BrowserHost host;
    auto& b = host.browser;
    // The panel height of 417 less 5 above and below gives 407; the list is 12 narrower than the
    // viewport, 277.
    EXPECT_EQ (b.viewport.getBounds(), juce::Rectangle<int> (0, 5, 289, 407));
    EXPECT_EQ (b.listComponent.getWidth(), 289 - 12);

    int moves = 0;
    struct MoveCounter : juce::ComponentListener
    {
        explicit MoveCounter (int& n) : count (n) {}
        // Pure size changes are not counted, since adding rows may resize a group without placing
        // it.
        void componentMovedOrResized (juce::Component&, bool moved, bool) override { count += moved ? 1 : 0; }
        int& count;
    };
    std::vector<std::unique_ptr<MoveCounter>> counters;

    for (int g = 0; g < 10; ++g)
    {
        auto& group = b.getOrCreateGroup ("Group " + juce::String (g));
        counters.push_back (std::make_unique<MoveCounter> (moves));
        group.addComponentListener (counters.back().get());
        // Groups get one, two or three rows in turn, so a wrong height in one shifts the groups
        // below it.
        for (int r = 0; r <= g % 3; ++r)
            host.addRow ("Group " + juce::String (g), 100 * g + r, false);
    }

    // Nothing placed yet: every group still sits at the top.
    for (auto* group : b.groups)
        EXPECT_EQ (group->getY(), 0);

    pumpPlacement();

    int y = 0, total = 0;
    for (auto* group : b.groups)
    {
        // Heights run 80, 110, 140 and repeat, which puts the first tops at 0, 80, 190 and 330 and
        // makes the total 1070.
        const int expectedHeight = 50 + 30 * group->items.size();
        EXPECT_EQ (group->getBounds(), juce::Rectangle<int> (12, y, 277 - 12, expectedHeight)) << group->getGroupName();
        y += expectedHeight;
        total += expectedHeight;
    }
    EXPECT_EQ (b.listComponent.getHeight(), total);
    // Group 0 ends at y = 0, so its one move is the shift to the margin at x = 12.
    EXPECT_EQ (moves, 10); // one placement: each group moved once, into its margin and place

    // The counters are declared after the host and so destroyed before it; the groups must not
    // keep pointers to them.
    for (auto* group : b.groups)
        group->removeComponentListener (counters[(size_t) b.groups.indexOf (group)].get());
}

TEST (PopUpBrowser, ScrollsARowToTheMiddleAsFarAsTheListAllows)
{
    BrowserHost host;
    for (int i = 0; i < 40; ++i)
        host.addRow (i < 20 ? "A" : "B", i + 1, false);
    pumpPlacement();

    auto& b = host.browser;
    const int viewHeight = b.viewport.getHeight();
    // Two groups of 50 + 20 * 30 = 650 make 1300, so with a view height of 407 the limit is 893.
    const int maxScroll = b.listComponent.getHeight() - viewHeight;

    b.scrollToItem (1);
    // Row 1 has its top at 50; centring it would need 50 - 188 = -138, which is held at 0.
    EXPECT_EQ (b.viewport.getViewPositionY(), 0);

    b.scrollToItem (40);
    // Row 40 has its top at 1270; centring it would need 1082, which is held at 893.
    EXPECT_EQ (b.viewport.getViewPositionY(), maxScroll);

    // Row 25: in group B (top 50 + 20 * 30 = 650) at 50 + 4 * 30.
    b.scrollToItem (25);
    const int rowTop = 650 + 50 + 4 * 30;
    // The integer half of 407 - 30 is 188, so the view starts at 820 - 188 = 632.
    EXPECT_EQ (b.viewport.getViewPositionY(), rowTop - (viewHeight - 30) / 2);

    b.scrollToItem (999); // no such row: stays
    EXPECT_EQ (b.viewport.getViewPositionY(), rowTop - (viewHeight - 30) / 2);
}

TEST (PopUpBrowser, CollapsedGroupsHideTheirRowsAndAreNotScrolledTo)
{
    BrowserHost host;
    host.browser.groupsCollapsible = true;
    for (int i = 0; i < 30; ++i)
        host.addRow (i < 15 ? "A" : "B", i + 1, false);
    pumpPlacement();

    auto& b = host.browser;
    b.scrollToItem (20);
    const int before = b.viewport.getViewPositionY();
    // The later check for position 0 only means something if this row can be scrolled to while its
    // group is open.
    ASSERT_GT (before, 0);

    // The extra parentheses keep the macro from splitting its arguments at the commas within the
    // braces.
    EXPECT_EQ ((b.getGroupExpansion()), (std::map<juce::String, bool> { { "A", true }, { "B", true } }));
    // Groups missing from the map are collapsed, so an empty map closes them all.
    b.setGroupExpansion ({});
    pumpPlacement();

    EXPECT_EQ ((b.getGroupExpansion()), (std::map<juce::String, bool> { { "A", false }, { "B", false } }));
    EXPECT_EQ (b.findGroup ("A")->getHeight(), 50);
    EXPECT_FALSE (b.findItem (20)->isVisible());
    // Only the two headers of 50 are left.
    EXPECT_EQ (b.listComponent.getHeight(), 100);
    EXPECT_EQ (b.findGroup ("B")->getY(), 50);

    b.viewport.setViewPosition (0, 0);
    b.scrollToItem (20);
    EXPECT_EQ (b.viewport.getViewPositionY(), 0);

    b.setGroupExpansion ({ { "B", true } });
    pumpPlacement();
    EXPECT_TRUE (b.findItem (20)->isVisible());
    // A is not named in the map and stays at its header's 50; B opens to 50 + 15 * 30 = 500,
    // making 550.
    EXPECT_EQ (b.listComponent.getHeight(), 50 + 50 + 15 * 30);
}

TEST (PopUpBrowser, RowsShowTheirDeleteButtonUnderTheMouseAndSeparateSelectFromDelete)
{
    registerArt();
    BrowserHost host;
    auto& plain = host.addRow ("Presets", 1, false);
    auto& deletable = host.addRow ("Presets", 2, true);
    host.browser.setHighlightedItem (2);
    pumpPlacement();

    User user (host);
    user.open();

    auto* trash = deletable.getDeleteButton();
    ASSERT_NE (trash, nullptr);
    EXPECT_EQ (plain.getDeleteButton(), nullptr);
    // The button sits flush with the row's right edge, one pixel down.
    EXPECT_EQ (trash->getBounds(), juce::Rectangle<int> (deletable.getWidth() - 16, 1, 16, 16));
    EXPECT_FALSE (trash->isVisible());

    // Background of a row as drawn: none, hover, highlight, both.
    auto background = [] (PopUpBrowser::Item& row)
    {
        // The snapshot shows the row alone, without what lies behind it, so the alpha read is that
        // of the row's own background.
        const auto image = row.createComponentSnapshot (row.getLocalBounds(), true, 1.0f);
        return image.getPixelAt (row.getWidth() / 2, 3);
    };
    const auto none = background (plain);
    const auto highlightOnly = background (deletable);
    EXPECT_EQ (none.getAlpha(), 0);
    EXPECT_NEAR (highlightOnly.getAlpha(), 0x33, 2);

    user.moveTo (user.pointIn (deletable, 40, 15));
    EXPECT_TRUE (trash->isVisible());
    // Hover alone and highlight alone each give about 0x33 (51). Together they give 0x59 (89), not
    // the sum of 0x66 (102); the tolerance of 2 allows for rounding.
    EXPECT_NEAR (background (deletable).getAlpha(), 0x59, 2);

    user.moveTo (user.pointIn (plain, 40, 15));
    EXPECT_FALSE (trash->isVisible());
    EXPECT_NEAR (background (plain).getAlpha(), 0x33, 2);
    EXPECT_NEAR (background (deletable).getAlpha(), 0x33, 2);

    // Onto the trash button through its row: it stays shown, and a click deletes only.
    user.moveTo (user.pointIn (deletable, 40, 15));
    user.moveTo (user.centreOf (*trash));
    EXPECT_TRUE (trash->isVisible());
    user.click (*trash);
    EXPECT_EQ (host.deleted, std::vector<int> { 2 });
    EXPECT_TRUE (host.selected.empty());

    // A press elsewhere on the row selects only.
    user.click (user.pointIn (deletable, 40, 15));
    EXPECT_EQ (host.selected, std::vector<int> { 2 });
    // Still the single entry from the trash click, so selecting added no second delete.
    EXPECT_EQ (host.deleted, std::vector<int> { 2 });

    user.leave();
    EXPECT_FALSE (trash->isVisible());
}

TEST (ErrorMessageBox, ShowsTheFrameworksAsynchronousBoxWithOneOkButton)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run under scripts/with-display.sh";

    auto& modal = *juce::ModalComponentManager::getInstance();
    // The modal manager is shared by the whole process, so the box is checked as one more than
    // before.
    const int before = modal.getNumModalComponents();

    ErrorMessageBox::showError ("Could not write the file", nullptr); // returns at once
    User::pump (200);

    ASSERT_EQ (modal.getNumModalComponents(), before + 1);
    // Index 0 is the frontmost modal component, here the box just opened.
    auto* box = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Error");
    EXPECT_EQ (box->getNumButtons(), 1);

    // The safe pointer turns null when the box is deleted, so it can be checked after the box is
    // gone, unlike the raw pointer.
    juce::Component::SafePointer<juce::Component> watch (box);
    box->triggerButtonClick ("OK");
    User::pump (200);
    EXPECT_EQ (watch.getComponent(), nullptr); // dismissed and gone
    EXPECT_EQ (modal.getNumModalComponents(), before);
}
