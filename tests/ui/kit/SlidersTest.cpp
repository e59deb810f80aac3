/*
 * Drives sprite knobs and sliders with simulated mouse, wheel and key input and checks the
 * parameter value, the host gestures, the undo transactions and the frame on screen. The fixture
 * supplies a KnobWindow and `product`, through which tests reach the parameters, the undo manager
 * and the gesture counts. A test typically sets a parameter, binds it with setParameter and calls
 * resetRecords so that its own setup doesn't count, then sends input and compares. What the user
 * sees is read back from pixels, since the generated sheets give each column and row its own
 * colour.
 */
#include "ControlTestSupport.h"
#include "ui/kit/LumarLookAndFeel.h"
#include "ui/kit/SpriteSlider.h"
#include "ui/kit/ValueEditor.h"

#include <cmath>

using namespace controltest;
using P = CorvanAudioProcessor;

namespace
{
// The knob takes its size from the sheet's 40 x 40 cell, so it covers 100 to 140 on both axes and
// its centre is (120, 120). Tests that place other controls or move the mouse away rely on this.
struct KnobWindow : TestWindow
{
    KnobWindow()
    {
        registerSheet ("ctl-knob", 1, 128, 40, 40);
        knob.setTopLeftPosition (100, 100);
        knob.setSpriteName ("ctl-knob");
        addAndMakeVisible (knob);
    }

    juce::Point<float> centre() { return knob.getBounds().getCentre().toFloat(); }

    SpriteKnob knob;
};

using SliderTest = ControlWindowTest<KnobWindow>;

/** The row of the 1 x 128 test knob that a user sees. */
int rowShown (juce::Component& c)
{
    // The red part of a cell's colour is 2 x row + 1, so the 128 rows have distinct values from 1
    // to 255 and the middle pixel identifies the row. The result is -1 when the pixel matches no
    // cell, for instance because something else is drawn there.
    const auto colour = seenAt (c, c.getWidth() / 2, c.getHeight() / 2);
    for (int row = 0; row < 128; ++row)
        if (colour == spritetest::cellColour (0, 0, row))
            return row;
    return -1;
}
} // namespace

TEST_F (SliderTest, UpwardDragMovesByPixelsOver450AsOneGestureAndOneTransaction)
{
    auto& mix = product.param (P::idxMix);
    mix.setValueNotifyingHost (0.2f);
    window->knob.setParameter (&mix, &product.undo);
    resetRecords();

    // 100 pixels up in 40 moves.
    window->drag (window->centre(), { 0.0f, -100.0f }, 40);

    // The full range takes 450 pixels, so 100 pixels add 0.2222 and the value ends at 0.4222. The
    // 40 moves must still collapse into one transaction and one gesture.
    EXPECT_NEAR (mix.getValue(), 0.2f + 100.0f / 450.0f, 1e-4f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Mix"));
    EXPECT_EQ (product.gestures.begins[P::idxMix], 1);
    EXPECT_EQ (product.gestures.ends[P::idxMix], 1);
    // 0.4222 x 127 is 53.62, which rounds to row 54.
    EXPECT_EQ (rowShown (window->knob), (int) std::nearbyint (mix.getValue() * 127.0f + 0.0001f));

    product.manager().undo();
    EXPECT_FLOAT_EQ (mix.getValue(), 0.2f) << "one step restores the value from before the drag";
    EXPECT_FLOAT_EQ ((float) window->knob.getValue(), 0.2f);

    // A right drag counts too, and stops at the end of the range.
    window->pause();
    // The sum would be 0.2 + 600 / 450 = 1.53, so the limit is reached well before the drag ends.
    window->drag (window->centre(), { 600.0f, 0.0f }, 12);
    EXPECT_FLOAT_EQ (mix.getValue(), 1.0f);
    EXPECT_EQ (rowShown (window->knob), 127);
}

TEST_F (SliderTest, DragSnapsInTheParameterUnitsByModifierState)
{
    auto& shift = product.param (P::idxPitchShift); // -24 to 24 semitones
    window->knob.setParameter (&shift, &product.undo);

    struct Case
    {
        // step0 applies without a modifier and step1 with Shift; a step of 0 turns snapping off
        // and leaves only the parameter's own tenths. Steps count in semitones, not in the 0 to 1
        // range: 4.27 at a step of 0.5 is 8.53 steps, which rounds to 9 and gives 4.5.
        float step0, step1;
        int keys;
        float expected; // semitones after a 40-pixel upward drag from 0
    };
    // 48 x 40 / 450 = 4.27 semitones, which the parameter itself keeps to tenths (4.3).
    const Case cases[] = {
        { 1.0f, 0.0f, 0, 4.0f },
        { 0.1f, 0.0f, 0, 4.3f },
        { 0.5f, 0.0f, 0, 4.5f },
        { 1.0f, 0.0f, juce::ModifierKeys::shiftModifier, 4.3f },
        { 1.0f, 0.5f, juce::ModifierKeys::shiftModifier, 4.5f },
        { 0.0f, 0.0f, 0, 4.3f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.step0) + " / " + juce::String (c.step1) + " keys " + juce::String (c.keys));
        // Each case starts from 0 again, because a drag is relative to the current value. The
        // reset comes before resetRecords so that it isn't recorded.
        product.setPlain (P::idxPitchShift, 0.0f);
        resetRecords();
        window->knob.setSnapStep (0, c.step0);
        window->knob.setSnapStep (1, c.step1);
        window->pause();
        window->drag (window->centre(), { 0.0f, -40.0f }, 8, c.keys);
        EXPECT_NEAR (product.plain (P::idxPitchShift), c.expected, 1e-3f);
        EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Pitch Shift"));
    }
}

TEST_F (SliderTest, AltClickResetsToDefaultAndHidesTheParameterFromTheHostFor500ms)
{
    auto& mix = product.param (P::idxMix); // default 1
    mix.setValueNotifyingHost (0.3f);
    window->knob.setParameter (&mix, &product.undo);
    resetRecords();
    EXPECT_EQ (window->knob.getControlParameter(), &mix);

    window->click (window->centre(), juce::ModifierKeys::altModifier);
    const auto clickedAt = juce::Time::getMillisecondCounter();

    EXPECT_FLOAT_EQ (mix.getValue(), 1.0f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Mix"));
    // A reset moves nothing by hand, yet the host must still see a complete gesture, opened and
    // closed once.
    EXPECT_EQ (product.gestures.begins[P::idxMix], 1);
    EXPECT_EQ (product.gestures.ends[P::idxMix], 1);
    // On a slow machine the 500 ms may be over before this line runs, so the check is skipped then
    // instead of failing. Using 400 leaves a margin for the time the click itself took before
    // clickedAt was read.
    if (juce::Time::getMillisecondCounter() - clickedAt < 400)
        EXPECT_EQ (window->knob.getControlParameter(), nullptr);

    // 650 ms is past the 500 ms window, so the parameter must be visible again.
    pump (650);
    EXPECT_EQ (window->knob.getControlParameter(), &mix);

    // At the default already: a double-click records nothing.
    resetRecords();
    window->pause();
    window->doubleClick (window->centre());
    EXPECT_FLOAT_EQ (mix.getValue(), 1.0f);
    EXPECT_FALSE (product.manager().canUndo());

    // Away from the default: a double-click resets as one transaction.
    mix.setValueNotifyingHost (0.25f);
    resetRecords();
    window->pause();
    window->doubleClick (window->centre());
    EXPECT_FLOAT_EQ (mix.getValue(), 1.0f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Mix"));
    EXPECT_EQ (window->knob.getControlParameter(), &mix) << "only Alt-click hides the parameter";
}

TEST_F (SliderTest, CtrlDragUsesVelocityMode)
{
    auto& mix = product.param (P::idxMix);
    mix.setValueNotifyingHost (0.2f);
    window->knob.setParameter (&mix, &product.undo);
    resetRecords();

    // Ten slow moves of 10 pixels: each advances by the velocity curve, far less than 10/450.
    window->drag (window->centre(), { 0.0f, -100.0f }, 10, juce::ModifierKeys::ctrlModifier);
    // currentModifiers is a JUCE static. A Ctrl left in it would carry over to later input and
    // other tests.
    juce::ModifierKeys::currentModifiers = {};

    const double maxSpeed = 200.0; // the knob is smaller than that
    // With these numbers 0.036 + 9 / 200 = 0.081, well under the cap of 0.5. The bracket then
    // comes to 1 - 0.9678 = 0.0322 and a move to 0.0678 x 0.0322 = 0.0022, so ten moves end near
    // 0.2218.
    const double perMove = 0.2 * 0.339 * (1.0 + std::sin (juce::MathConstants<double>::pi * (1.5 + std::min (0.5, 0.036 + 9.0 / maxSpeed))));
    EXPECT_NEAR (mix.getValue(), 0.2 + 10.0 * perMove, 0.003);
    // The bound is 0.2222, a tenth of what the same distance adds in a plain drag.
    EXPECT_LT (mix.getValue(), 0.2f + 0.1f * 100.0f / 450.0f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Mix"));
    EXPECT_EQ (product.gestures.begins[P::idxMix], 1);
}

TEST_F (SliderTest, KeysAndWheelAreEachTheirOwnGestureAndTransaction)
{
    auto& mix = product.param (P::idxMix);
    mix.setValueNotifyingHost (0.2f);
    window->knob.setParameter (&mix, &product.undo);
    resetRecords();

    // 45 / 450 is a tenth of the range, which takes the value from 0.2 to 0.3.
    window->drag (window->centre(), { 0.0f, -45.0f }, 5);
    const float afterDrag = mix.getValue();
    ASSERT_NEAR (afterDrag, 0.3f, 1e-4f);

    // Key presses reach the knob only while it has the keyboard focus, so the rest of the test
    // would mean nothing without it.
    ASSERT_TRUE (window->focusWith (window->knob, [&] { window->knob.grabKeyboardFocus(); }));
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_NEAR (mix.getValue(), afterDrag + 0.01f, 1e-5f);
    // Two entries with the same name show that the key step was not merged into the drag's
    // transaction.
    EXPECT_EQ (product.transactions(), juce::StringArray ({ "Slider change Mix", "Slider change Mix" }));
    EXPECT_EQ (product.gestures.begins[P::idxMix], 2);
    EXPECT_EQ (product.gestures.ends[P::idxMix], 2);

    // Undoing the key step keeps the drag.
    product.manager().undo();
    EXPECT_FLOAT_EQ (mix.getValue(), afterDrag);
    // Emptying the history leaves the wheel as the only entry in the next list. The gesture
    // counters are not reset, so they run on from 2 to 3.
    product.manager().clearUndoHistory();

    // A key that is not a step makes no gesture.
    window->key (juce::KeyPress ('x', {}, 'x'));
    EXPECT_EQ (product.gestures.begins[P::idxMix], 2);

    window->wheel (window->centre(), 0.1f);
    // Only the direction is checked; the size of a wheel step is left open.
    EXPECT_GT (mix.getValue(), afterDrag);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Mix"));
    EXPECT_EQ (product.gestures.begins[P::idxMix], 3);
    EXPECT_EQ (product.gestures.ends[P::idxMix], 3);

    // A key step while the mouse still drags joins the drag: one gesture, one transaction.
    resetRecords();
    const auto c = window->centre();
    window->pause();
    // The order matters: press, 9 pixels up, a key step, on to 18 pixels, release. A mouse call
    // without a button modifier is the release, and without it the gesture would not end.
    window->move (c);
    window->mouse (c, juce::ModifierKeys::leftButtonModifier);
    window->mouse (c + juce::Point<float> (0.0f, -9.0f), juce::ModifierKeys::leftButtonModifier);
    window->key (juce::KeyPress (juce::KeyPress::downKey));
    window->mouse (c + juce::Point<float> (0.0f, -18.0f), juce::ModifierKeys::leftButtonModifier);
    window->mouse (c + juce::Point<float> (0.0f, -18.0f));
    EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Mix"));
    EXPECT_EQ (product.gestures.begins[P::idxMix], 1);
    EXPECT_EQ (product.gestures.ends[P::idxMix], 1);
}

TEST_F (SliderTest, WithoutAnUndoManagerADragSetsTheValueInOneGestureAndRecordsNothing)
{
    auto& mix = product.param (P::idxMix);
    TargetedUndoManagerReference noManager (product.processor);

    // The manager can be absent in two ways: no reference at all, or a reference with no manager
    // set. The cast gives the braced list a single element type.
    for (auto* reference : { (TargetedUndoManagerReference*) nullptr, &noManager })
    {
        mix.setValueNotifyingHost (0.2f);
        resetRecords();
        window->knob.setParameter (&mix, reference);
        window->pause();
        window->drag (window->centre(), { 0.0f, -45.0f }, 5);
        // The missing manager costs only the undo step: the value still moves by 45 / 450 and the
        // host still gets its gesture.
        EXPECT_NEAR (mix.getValue(), 0.3f, 1e-4f);
        EXPECT_EQ (product.gestures.begins[P::idxMix], 1);
        EXPECT_EQ (product.gestures.ends[P::idxMix], 1);
        EXPECT_FALSE (product.manager().canUndo());
    }

    // Given an undo reference but no parameter, a drag changes nothing and records nothing.
    window->knob.setParameter (nullptr, &product.undo);
    // The new binding also takes the local noManager away from the knob, which belongs to the
    // fixture's window and outlives this test body.
    resetRecords();
    window->pause();
    window->drag (window->centre(), { 0.0f, -45.0f }, 5);
    EXPECT_FALSE (product.manager().canUndo());
    EXPECT_EQ (product.gestures.totalBegins(), 0);
}

TEST_F (SliderTest, OffThreadChangesReachTheKnobOnTheRefreshAndADeletedKnobIsSafe)
{
    auto& mix = product.param (P::idxMix);
    mix.setValueNotifyingHost (0.0f);
    window->knob.setParameter (&mix, &product.undo);
    resetRecords();
    EXPECT_EQ (rowShown (window->knob), 0);

    product.setFromOtherThread (P::idxMix, 1.0f);
    // Right after the write the knob still holds the old value. It catches up only once messages
    // are pumped, so code that changes a parameter off the message thread can't expect the knob to
    // agree at once.
    EXPECT_FLOAT_EQ ((float) window->knob.getValue(), 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return window->knob.getValue() == 1.0; }, 1000));
    EXPECT_EQ (rowShown (window->knob), 127);
    EXPECT_FALSE (product.manager().canUndo()) << "showing a change never records one";
    EXPECT_EQ (product.gestures.totalBegins(), 0);

    auto doomed = std::make_unique<SpriteKnob>();
    window->addAndMakeVisible (*doomed);
    doomed->setParameter (&mix, &product.undo);
    // The change is made while the second knob is bound, and that knob is deleted before any
    // messages are pumped, so a refresh still waiting at that point must cope with its absence.
    // The first knob, bound to the same parameter, shows that the refresh did run.
    product.setFromOtherThread (P::idxMix, 0.5f);
    doomed.reset();
    pump (100);
    EXPECT_FLOAT_EQ ((float) window->knob.getValue(), 0.5f);
}

TEST_F (SliderTest, ValueEditorFadesInOnPressAndHides1500msAfterRelease)
{
    registerSheet ("ctl-valuebox", 1, 1, 60, 20);
    auto& mix = product.param (P::idxMix);
    window->knob.setParameter (&mix, &product.undo);
    // The position is in the window's coordinates, since the box becomes a sibling of the knob,
    // and the size comes from the sheet's cell. The knob is bound beforehand, and the box reports
    // the same parameter.
    window->knob.addValueEditor (90, 150, "ctl-valuebox");

    auto* editor = window->knob.getValueEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getParentComponent(), window.get());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (90, 150, 60, 20));
    EXPECT_FALSE (editor->isVisible());
    EXPECT_EQ (editor->getControlParameter(), &mix);

    window->move (window->centre());
    window->mouse (window->centre(), juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (editor->isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return editor->getAlpha() == 1.0f; }, 1000)) << "faded in";

    // A call without a button is the release, which starts the 1500 ms wait. The check after 700
    // ms falls well inside it, and the 3000 ms limit below leaves room for the fade.
    window->mouse (window->centre());
    pump (700);
    EXPECT_TRUE (editor->isVisible()) << "still shown well before 1500 ms";
    EXPECT_TRUE (pumpUntil ([&] { return ! editor->isVisible(); }, 3000)) << "hidden after the timer and the fade";
}

//==============================================================================
TEST_F (SliderTest, KnobFrameFollowsTheValueOnTheSheet)
{
    struct Case
    {
        double value;
        int row;
    };
    // Frames are rounded to the nearest, not cut off: 0.25 x 127 = 31.75 shows row 32. A value a
    // hair below frame 63 still shows 63.
    const Case cases[] = { { 0.0, 0 }, { 1.0, 127 }, { 0.5, 64 }, { (63.0 - 0.00005) / 127.0, 63 }, { 0.25, 32 } };

    auto& knob = window->knob;
    for (const auto& c : cases)
    {
        knob.setValue (c.value, juce::dontSendNotification);
        // The value is set without notification and no parameter is bound, so the cell is brought
        // up to date by hand.
        knob.refresh();
        EXPECT_EQ (knob.getCellRow(), c.row) << c.value;
        EXPECT_EQ (rowShown (knob), c.row) << c.value;
    }

    registerSheet ("ctl-ten", 1, 10, 20, 20);
    SpriteKnob reversed;
    reversed.setSpriteName ("ctl-ten");
    reversed.setReversed (true);
    reversed.setValue (0.0, juce::dontSendNotification);
    reversed.refresh();
    // Reversed, the lowest value shows the last of the ten rows.
    EXPECT_EQ (reversed.getCellRow(), 9);
}

TEST_F (SliderTest, KnobStateGroupsFollowHoverPressAndEnablement)
{
    // Three columns (groups) of 16 frames: normal 0, over 1, down 2, disabled 1.
    registerSheet ("ctl-groups", 3, 16, 30, 30);
    SpriteKnob knob;
    knob.setTopLeftPosition (10, 10);
    knob.setSpriteName ("ctl-groups");
    // The second argument is the pressed column, so the order differs from the list above. Over
    // and disabled share column 1, which means the pixel alone can't tell them apart.
    knob.setStateGroups (0, 2, 1, 1);
    window->addAndMakeVisible (knob);
    auto& mix = product.param (P::idxMix);
    // The full value selects the last of the 16 frames, row 15. columnShown compares against that
    // row only and would return -1 for another value.
    mix.setValueNotifyingHost (1.0f);
    knob.setParameter (&mix, &product.undo);

    auto columnShown = [&]
    {
        const auto colour = seenAt (knob, 15, 15);
        for (int column = 0; column < 3; ++column)
            if (colour == spritetest::cellColour (0, column, 15))
                return column;
        return -1;
    };

    EXPECT_EQ (columnShown(), 0);
    window->move ({ 25.0f, 25.0f });
    EXPECT_EQ (columnShown(), 1);
    window->mouse ({ 25.0f, 25.0f }, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (columnShown(), 2);
    window->mouse ({ 25.0f, 25.0f });
    // The pointer goes to a spot outside both knobs, so the column 1 seen after disabling the
    // window can't be the hover state.
    window->move ({ 300.0f, 250.0f });
    EXPECT_EQ (columnShown(), 0);
    window->setEnabled (false);
    EXPECT_EQ (columnShown(), 1) << "disabled through a parent";
    window->setEnabled (true);
    EXPECT_EQ (columnShown(), 0);
}

TEST_F (SliderTest, LinearSliderTrackGeometryAndThumbDrag)
{
    registerSheet ("ctl-track", 1, 1, 150, 20);
    SpriteHorizontalSlider slider;
    slider.setTopLeftPosition (10, 200);
    slider.setSpriteName ("ctl-track");
    ASSERT_EQ (slider.getBounds(), juce::Rectangle<int> (10, 200, 150, 20));

    // The thumb travels from x 9 to x 142, and those 133 pixels become the drag distance for the
    // full range. At the far end its right edge is 142 + 14 = 156, 6 pixels past the 150-pixel
    // sprite, so the right padding and the width grow by 6.
    slider.setTrack ({ 9, 3, 14, 14 }, { 142, 3 });
    EXPECT_EQ (slider.getMouseDragSensitivity(), 133);
    EXPECT_EQ (slider.getPadding(), juce::BorderSize<int> (0, 0, 0, 6));
    EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (10, 200, 156, 20));
    slider.setValue (0.5, juce::dontSendNotification);
    // Half the travel is 66.5, so the thumb's left edge at 75.5 comes out as 75.
    EXPECT_EQ (slider.getThumbBounds(), juce::Rectangle<int> (75, 3, 14, 14));

    LumarLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.getSliderThumbRadius (slider), 14);
    // The layout spans the travel plus one thumb width: 133 + 14 = 147.
    EXPECT_EQ (lookAndFeel.getSliderLayout (slider).sliderBounds, juce::Rectangle<int> (9, 3, 147, 14));
    EXPECT_EQ (lookAndFeel.getSliderThumbRadius (window->knob), 12);
    EXPECT_EQ (lookAndFeel.getSliderLayout (window->knob).sliderBounds, window->knob.getLocalBounds());

    // Only the thumb takes the mouse.
    EXPECT_TRUE (slider.hitTest (80, 10));
    // At 0.5 the thumb covers x 75 to 88, so 80 hits it, while 20 lies on the bare track.
    EXPECT_FALSE (slider.hitTest (20, 10));
    slider.setThumbOnlyHit (false);
    EXPECT_TRUE (slider.hitTest (20, 10));
    slider.setThumbOnlyHit (true);

    // Equal end points: the drag still moves (at least one pixel for the range).
    SpriteLinearSlider degenerate;
    degenerate.setSize (40, 20);
    degenerate.setTrack ({ 5, 3, 10, 10 }, { 5, 3 });
    // Equal end points leave a travel of 0, which is raised to 1 so that a drag has a distance to
    // divide by.
    EXPECT_EQ (degenerate.getMouseDragSensitivity(), 1);

    // Dragging the thumb by half the track moves half the range, as one transaction.
    auto& mix = product.param (P::idxMix);
    mix.setValueNotifyingHost (0.0f);
    // Binding replaces the 0.5 set earlier with the parameter's 0, so the thumb is back at x 9.
    // The drag below starts at local (15, 10), which is on it.
    slider.setParameter (&mix, &product.undo);
    window->addAndMakeVisible (slider);
    resetRecords();
    const juce::Point<float> thumb (10.0f + 15.0f, 200.0f + 10.0f);
    window->drag (thumb, { 66.5f, 0.0f }, 5);
    EXPECT_NEAR (mix.getValue(), 0.5f, 1e-4f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Mix"));
    EXPECT_EQ (slider.getThumbBounds().getX(), 75);

    // A click beside the thumb does not jump.
    window->pause();
    // Local x 140 is on the track but outside the thumb, which now covers 75 to 88.
    window->click ({ 10.0f + 140.0f, 210.0f });
    EXPECT_NEAR (mix.getValue(), 0.5f, 1e-4f);
}

TEST_F (SliderTest, DesignerPropertiesApplyWhenTheyChange)
{
    auto& knob = window->knob;
    EXPECT_EQ (knob.getMouseDragSensitivity(), 450);

    knob.dragSensitivityProperty = 200;
    pump (30); // value listeners hear changes asynchronously
    EXPECT_EQ (knob.getMouseDragSensitivity(), 200);
    knob.sliderStyleProperty = (int) juce::Slider::RotaryVerticalDrag;
    pump (30); // value listeners hear changes asynchronously
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    knob.skewFactorProperty = 0.5;
    pump (30); // value listeners hear changes asynchronously
    EXPECT_DOUBLE_EQ (knob.getSkewFactor(), 0.5);
    knob.velocitySensitivityProperty = 0.5;
    pump (30); // value listeners hear changes asynchronously
    EXPECT_DOUBLE_EQ (knob.getVelocitySensitivity(), 0.5);
    // JUCE sets velocity sensitivity, offset and key switching in one call, so a new sensitivity
    // must pass the other settings along unchanged.
    EXPECT_DOUBLE_EQ (knob.getVelocityOffset(), LumarSlider::velocityOffset);
    EXPECT_TRUE (knob.getVelocityModeIsSwappable());
}
