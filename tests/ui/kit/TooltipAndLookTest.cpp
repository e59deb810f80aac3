/*
 * Tests the picture tooltip in a real window with simulated mouse moves, and the look-and-feel's
 * drawing in plain images. The tooltip tests move the mouse over or off the targets and run the
 * message loop until the fade reaches the expected alpha, since showing and hiding take time. The
 * drawing tests need no window: they paint on a transparent image and read single pixels, so an
 * alpha of 0 means that nothing was drawn there.
 */
#include "ControlTestSupport.h"
#include "ui/kit/LumarLookAndFeel.h"
#include "ui/kit/Tooltip.h"

using namespace controltest;

namespace
{
// Counts the clicks that reach it, to show that the tooltip lying above lets them through.
struct Target : juce::Component
{
    void mouseDown (const juce::MouseEvent&) override { ++clicks; }
    int clicks = 0;
};

// In window coordinates a covers (10, 10) to (110, 70), its child (60, 30) to (100, 60) and the
// tooltip (20, 15) to (80, 35). So (15, 60) is in a alone, (70, 45) in the child and (30, 20)
// under the tooltip. The tooltip is declared last and therefore destroyed first, while its targets
// still exist.
struct TipWindow : TestWindow
{
    TipWindow()
    {
        registerSheet ("ctl-tip", 1, 1, 60, 20);
        a.setBounds (10, 10, 100, 60);
        child.setBounds (50, 20, 40, 30);
        a.addAndMakeVisible (child);
        b.setBounds (200, 10, 60, 60);
        addAndMakeVisible (a);
        addAndMakeVisible (b);

        tip.setImageName ("ctl-tip");
        tip.setTopLeftPosition (20, 15); // over target a
        tip.addTarget (&a);
        tip.addTarget (&b);
        // A null target must be accepted without effect.
        tip.addTarget (nullptr);
        // Added without being made visible: showing itself is the tooltip's own job.
        addChildComponent (tip);
    }

    Target a, child, b;
    Tooltip tip;
};

class TooltipTest : public WindowTest<TipWindow>
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The mouse starts away from both targets, so that the first move in a test really enters
        // one.
        if (! HasFatalFailure())
            window->move ({ 300.0f, 200.0f });
    }

    bool fullyShown() { return window->tip.isVisible() && window->tip.getAlpha() == 1.0f; }
    // Both outcomes count, because a tooltip that never showed is invisible while one that has
    // faded out stays visible at alpha 0.
    bool faded() { return ! window->tip.isVisible() || window->tip.getAlpha() == 0.0f; }
};
} // namespace

TEST_F (TooltipTest, FadesInOverItsTargetInAbout200msAndOutWhenTheMouseLeaves)
{
    auto& tip = window->tip;
    EXPECT_FALSE (tip.isVisible());
    EXPECT_EQ (tip.getBounds(), juce::Rectangle<int> (20, 15, 60, 20));

    // Taken before the mouse enters, so the measured time covers the whole fade. The lower limit
    // of 180 leaves a little room for timer accuracy, and the 2000 ms below is only an upper bound
    // for slow machines.
    const auto start = juce::Time::getMillisecondCounter();
    window->move ({ 15.0f, 60.0f }); // into a, beside the tooltip
    EXPECT_TRUE (tip.isVisible());
    EXPECT_LT (tip.getAlpha(), 0.5f) << "starts transparent";
    ASSERT_TRUE (pumpUntil ([&] { return fullyShown(); }, 2000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 180u) << "a full fade takes 200 ms";

    window->move ({ 300.0f, 200.0f });
    ASSERT_TRUE (pumpUntil ([&] { return tip.getAlpha() == 0.0f; }, 2000));
    EXPECT_TRUE (tip.isVisible()) << "ends visible at alpha 0";

    // Half-way in, then out: fades back from where it was.
    window->move ({ 15.0f, 60.0f });
    // About half of the 200 ms fade, so the tooltip is part-way in when the mouse leaves.
    pump (100);
    const float reached = tip.getAlpha();
    EXPECT_GT (reached, 0.0f);
    window->move ({ 300.0f, 200.0f });
    // Checked before the message loop runs again: leaving must not first jump to full alpha.
    EXPECT_LE (tip.getAlpha(), reached);
    EXPECT_TRUE (pumpUntil ([&] { return tip.getAlpha() == 0.0f; }, 2000));
}

TEST_F (TooltipTest, ShowsForEitherTargetAndForChildrenAndNeverTakesAClick)
{
    auto& tip = window->tip;

    window->move ({ 230.0f, 40.0f }); // target b
    EXPECT_TRUE (pumpUntil ([&] { return fullyShown(); }, 2000));
    window->move ({ 300.0f, 200.0f });
    EXPECT_TRUE (pumpUntil ([&] { return faded(); }, 2000));

    window->move ({ 70.0f, 45.0f }); // the child of a
    EXPECT_TRUE (pumpUntil ([&] { return fullyShown(); }, 2000));

    // A click on the tooltip's area lands on the target below it.
    window->pause();
    window->click ({ 30.0f, 20.0f });
    EXPECT_EQ (window->a.clicks, 1);
    EXPECT_EQ (window->getComponentAt (30, 20), &window->a);
}

TEST_F (TooltipTest, SwitchedOffShowsNothingAndSwitchingBackOnShowsForTheHoveredTarget)
{
    auto& tip = window->tip;
    tip.setEnabled (false);
    window->move ({ 70.0f, 45.0f }); // the child of a
    // Longer than a whole fade, so a fade started by mistake would be seen.
    pump (300);
    EXPECT_TRUE (faded());

    // Switched on while the mouse is over a child of a target: shown at once.
    tip.setEnabled (true);
    // No mouse event comes in between: enabling has to look up by itself what the mouse is over.
    EXPECT_TRUE (tip.isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return fullyShown(); }, 2000));

    // Switched off while shown: fades out.
    tip.setEnabled (false);
    EXPECT_TRUE (pumpUntil ([&] { return faded(); }, 2000));

    // With show-when-disabled it shows anyway.
    tip.showWhenDisabled = true;
    // The mouse leaves and comes back so that the new setting meets a fresh entry into a target.
    window->move ({ 300.0f, 200.0f });
    window->move ({ 230.0f, 40.0f });
    EXPECT_TRUE (pumpUntil ([&] { return fullyShown(); }, 2000));
}

TEST_F (TooltipTest, DisabledTargetsAndEmptyPicturesShowNothing)
{
    auto& tip = window->tip;
    window->b.setEnabled (false);
    window->move ({ 230.0f, 40.0f });
    pump (300);
    EXPECT_TRUE (faded());

    tip.showOnDisabledTargets = true;
    window->move ({ 300.0f, 200.0f });
    window->move ({ 230.0f, 40.0f });
    EXPECT_TRUE (pumpUntil ([&] { return fullyShown(); }, 2000));

    // A tooltip without a picture has nothing to show. It must stay hidden both when the mouse
    // enters its target and when it is switched back on with the mouse still there.
    Tooltip empty;
    empty.addTarget (&window->a);
    window->addChildComponent (empty);
    window->move ({ 15.0f, 60.0f });
    pump (300);
    EXPECT_FALSE (empty.isVisible());
    empty.setEnabled (false);
    empty.setEnabled (true);
    EXPECT_FALSE (empty.isVisible());
}

TEST_F (TooltipTest, DeletedTargetsAreSkippedAndDestroyingAfterwardsIsSafe)
{
    auto tip = std::make_unique<Tooltip>();
    tip->setImageName ("ctl-tip");
    auto doomed = std::make_unique<Target>();
    doomed->setBounds (300, 100, 50, 50);
    window->addAndMakeVisible (*doomed);
    tip->addTarget (doomed.get());
    tip->addTarget (&window->b);
    window->addChildComponent (*tip);

    window->move ({ 320.0f, 120.0f });
    EXPECT_TRUE (pumpUntil ([&] { return tip->isVisible() && tip->getAlpha() == 1.0f; }, 2000));
    // The target goes away while the mouse is on it and the tooltip is up. Switching off and on
    // makes the tooltip search its targets again; it must skip the deleted one, find the mouse
    // over no other and fade out.
    doomed.reset();
    tip->setEnabled (false);
    tip->setEnabled (true);
    EXPECT_TRUE (pumpUntil ([&] { return tip->getAlpha() == 0.0f; }, 2000));
    tip.reset();
    // Enters b, which was a target of the tooltip just destroyed; the event must no longer reach
    // it.
    window->move ({ 230.0f, 40.0f });
    pump (50);
}

//==============================================================================
namespace
{
juce::Image drawn (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}
} // namespace

TEST (LumarLookAndFeelTest, ScrollBarDrawsOnlyACentredFourPixelThumb)
{
    LumarLookAndFeel lookAndFeel;
    juce::ScrollBar bar (true);
    bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::white);

    // The thumb is 4 of 10 pixels wide, so it starts at (10 - 4) / 2 = 3 and ends before 7;
    // lengthwise it runs from 20 to 70. With an opaque white thumb colour the alpha read is the
    // opacity the drawing applies: 0x99 is 60 % at rest, 0xd9 is 85 % under the mouse.
    for (bool over : { false, true })
    {
        const auto image = drawn (10, 100, [&] (juce::Graphics& g)
                                  { lookAndFeel.drawScrollbar (g, bar, 0, 0, 10, 100, true, 20, 50, over, false); });
        EXPECT_EQ (image.getPixelAt (5, 40).getAlpha(), over ? 0xd9 : 0x99) << "inside the thumb (x 3 to 7)";
        EXPECT_EQ (image.getPixelAt (3, 40).getAlpha(), over ? 0xd9 : 0x99);
        EXPECT_EQ (image.getPixelAt (2, 40).getAlpha(), 0) << "no track";
        EXPECT_EQ (image.getPixelAt (7, 40).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (5, 10).getAlpha(), 0) << "above the thumb";
        EXPECT_EQ (image.getPixelAt (5, 90).getAlpha(), 0) << "below the thumb";
    }

    juce::ScrollBar horizontal (false);
    horizontal.setColour (juce::ScrollBar::thumbColourId, juce::Colours::white);
    const auto image = drawn (100, 10, [&] (juce::Graphics& g)
                              { lookAndFeel.drawScrollbar (g, horizontal, 0, 0, 100, 10, false, 20, 50, false, true); });
    // Pressed without hover gives the same 85 % as hover does.
    EXPECT_EQ (image.getPixelAt (40, 5).getAlpha(), 0xd9) << "pressed";
    EXPECT_EQ (image.getPixelAt (40, 2).getAlpha(), 0);
}

TEST (LumarLookAndFeelTest, TextFieldsFillAndOutlineOnlyWithVisibleColours)
{
    LumarLookAndFeel lookAndFeel;
    juce::TextEditor field;

    field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    field.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    auto image = drawn (40, 20, [&] (juce::Graphics& g)
                        {
                            lookAndFeel.fillTextEditorBackground (g, 40, 20, field);
                            lookAndFeel.drawTextEditorOutline (g, 40, 20, field);
                        });
    EXPECT_EQ (image.getPixelAt (20, 10).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (0, 10).getAlpha(), 0);

    field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::red);
    image = drawn (40, 20, [&] (juce::Graphics& g) { lookAndFeel.fillTextEditorBackground (g, 40, 20, field); });
    EXPECT_EQ (image.getPixelAt (20, 10), juce::Colours::red);
    // The corner pixel stays clear, while the edge at mid-height is partly covered because the
    // fill starts half a pixel in; hence an alpha between the two limits instead of a full one.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    EXPECT_GT (image.getPixelAt (0, 10).getAlpha(), 0x60) << "half-pixel inset edge";
    EXPECT_LT (image.getPixelAt (0, 10).getAlpha(), 0xff);

    field.setColour (juce::TextEditor::outlineColourId, juce::Colours::blue);
    // The two outline colours differ so that the pixel shows which was used: without keyboard
    // focus it has to be the blue one.
    field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::green);
    image = drawn (40, 20, [&] (juce::Graphics& g) { lookAndFeel.drawTextEditorOutline (g, 40, 20, field); });
    EXPECT_EQ (image.getPixelAt (20, 0).getAlpha(), 0xff);
    EXPECT_EQ (image.getPixelAt (20, 0).getBlue(), 0xff);
    EXPECT_EQ (image.getPixelAt (20, 10).getAlpha(), 0) << "outline only";
}
