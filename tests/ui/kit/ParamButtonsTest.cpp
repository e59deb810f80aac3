/*
 * Clicks sprite toggle and radio buttons in a test window and checks the effect on the bound
 * parameter, the gesture counts and the undo history. The window only builds and places the
 * buttons; each test binds them with setParameter and works on the parameters and undo manager of
 * the fixture's product. A change made on the message thread shows in a button at once, while one
 * made on another thread shows only after messages have run, so the order of changing, pumping and
 * checking matters in these tests.
 */
#include "ControlTestSupport.h"
#include "ui/kit/SpriteParamButtons.h"

using namespace controltest;
using P = CorvanAudioProcessor;

namespace
{
constexpr int cellW = 40, cellH = 20;

// The buttons start unbound, so a test decides which parameter and undo reference each one gets.
struct ButtonWindow : TestWindow
{
    ButtonWindow()
    {
        registerSheet ("ctl-toggle", 1, 6, cellW, cellH);
        toggle.setSpriteName ("ctl-toggle");
        // Set this way, the tests expect the off look in row 0 of the six-row sheet and the on
        // look in row 3.
        toggle.setToggleRows (false);
        toggle.setTopLeftPosition (10, 10);
        addAndMakeVisible (toggle);

        // Steps of 50 leave a gap of 10 between cells 40 wide: the left edges are 10, 60 and 110.
        for (int i = 0; i < 3; ++i)
        {
            auto& r = radios[(size_t) i];
            r.setSpriteName ("ctl-toggle");
            r.setToggleRows (false);
            r.setTopLeftPosition (10 + 50 * i, 50);
            addAndMakeVisible (r);
        }
    }

    // getBounds() is relative to the parent, so this gives window coordinates only for direct
    // children of the window.
    juce::Point<float> centreOf (juce::Component& c) { return c.getBounds().getCentre().toFloat(); }

    SpriteParamToggleButton toggle;
    std::array<SpriteParamRadioButton, 3> radios;
};

using ParamButtonsTest = ControlWindowTest<ButtonWindow>;
} // namespace

TEST_F (ParamButtonsTest, ToggleClickIsOneGestureAndOneNamedTransactionAndUndoes)
{
    struct Case
    {
        float start, expected;
        bool shownOn;
    };

    // The two starts lie on either side of the switching point. 0.49 shows off and a click goes to
    // 1.0; 0.5 already shows on and a click goes to 0.0.
    for (const auto& c : { Case { 0.49f, 1.0f, false }, Case { 0.5f, 0.0f, true } })
    {
        SCOPED_TRACE (c.start);
        auto& mix = product.param (P::idxMix);
        mix.setValueNotifyingHost (c.start);
        // Comes after the starting value is set, so that the exact counts below cover the click
        // alone, in the second round too.
        resetRecords();

        auto& toggle = window->toggle;
        toggle.setParameter (&mix, &product.undo);
        EXPECT_EQ (toggle.getToggleState(), c.shownOn);
        EXPECT_EQ (seenAt (toggle, 5, 5), spritetest::cellColour (0, 0, c.shownOn ? 3 : 0)) << "the drawn row follows";

        window->pause();
        window->click (window->centreOf (toggle));

        EXPECT_FLOAT_EQ (mix.getValue(), c.expected);
        EXPECT_EQ (toggle.getToggleState(), ! c.shownOn) << "follows the parameter at once on the message thread";
        // Comparing the whole list also rules out a second transaction from the same click.
        EXPECT_EQ (product.transactions(), juce::StringArray ("Button change Mix"));
        EXPECT_EQ (product.gestures.begins[P::idxMix], 1);
        EXPECT_EQ (product.gestures.ends[P::idxMix], 1);

        product.manager().undo();
        // Undo has to return to 0.49 itself, not to the 0.0 that the off state might suggest.
        EXPECT_FLOAT_EQ (mix.getValue(), c.start);
        EXPECT_EQ (toggle.getToggleState(), c.shownOn);
    }
}

TEST_F (ParamButtonsTest, RadioButtonsFollowTheParameterAndOnlyAnOffButtonActs)
{
    auto& mode = product.param (P::idxPitchShiftMode); // 0-2, step 1; default 1
    // Each button is given its plain value, 0, 1 or 2, while getValue() reports the normalised 0,
    // 0.5 or 1.
    for (int i = 0; i < 3; ++i)
        window->radios[(size_t) i].setParameter (&mode, (float) i, &product.undo);

    EXPECT_FLOAT_EQ (mode.getValue(), 0.5f);
    EXPECT_FALSE (window->radios[0].getToggleState());
    EXPECT_TRUE (window->radios[1].getToggleState());
    EXPECT_FALSE (window->radios[2].getToggleState());

    // The middle one is on: clicking it does nothing at all.
    window->click (window->centreOf (window->radios[1]));
    EXPECT_EQ (product.manager().getNumActionsInCurrentTransaction(), 0);
    EXPECT_FALSE (product.manager().canUndo());
    // A gesture without a value change would count as acting too, so it is checked apart from the
    // undo history.
    EXPECT_EQ (product.gestures.totalBegins(), 0);

    window->pause();
    window->click (window->centreOf (window->radios[2]));
    EXPECT_FLOAT_EQ (mode.getValue(), 1.0f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Button change Pitch Shift Mode"));
    EXPECT_EQ (product.gestures.begins[P::idxPitchShiftMode], 1);
    EXPECT_EQ (product.gestures.ends[P::idxPitchShiftMode], 1);
    // Button 1 was not clicked; it goes off because it follows the same parameter.
    EXPECT_FALSE (window->radios[1].getToggleState());
    EXPECT_TRUE (window->radios[2].getToggleState());
    EXPECT_EQ (seenAt (window->radios[2], 5, 5), spritetest::cellColour (0, 0, 3));
}

TEST_F (ParamButtonsTest, RadioDecidesFromTheParameterNotFromAStaleToggleState)
{
    auto& mode = product.param (P::idxPitchShiftMode);
    for (int i = 0; i < 3; ++i)
        window->radios[(size_t) i].setParameter (&mode, (float) i, &product.undo);

    // Host automation moves the parameter to 2; the buttons have not been refreshed yet.
    product.setFromOtherThread (P::idxPitchShiftMode, 1.0f);
    // No refresh may have run by now: with fresh buttons the two clicks below would prove nothing,
    // so these are ASSERTs.
    ASSERT_TRUE (window->radios[1].getToggleState()) << "stale until the refresh";
    ASSERT_FALSE (window->radios[2].getToggleState());

    // The last button looks off but the parameter is already there: nothing to do.
    window->click (window->centreOf (window->radios[2]));
    EXPECT_FALSE (product.manager().canUndo());
    EXPECT_EQ (product.gestures.totalBegins(), 0);

    // The middle button looks on but is not: clicking it must act.
    window->pause();
    window->click (window->centreOf (window->radios[1]));
    // Plain value 1 of 0 to 2 is 0.5. Had the button trusted its own on state, the value would
    // have stayed at 1.0.
    EXPECT_FLOAT_EQ (mode.getValue(), 0.5f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Button change Pitch Shift Mode"));
}

TEST_F (ParamButtonsTest, OffThreadChangesShowAfterTheRefreshAndADeletedButtonIsSkipped)
{
    auto& mix = product.param (P::idxMix);
    mix.setValueNotifyingHost (0.0f);
    window->toggle.setParameter (&mix, &product.undo);

    product.setFromOtherThread (P::idxMix, 1.0f);
    EXPECT_FALSE (window->toggle.getToggleState()) << "nothing touched off the message thread";
    EXPECT_TRUE (pumpUntil ([&] { return window->toggle.getToggleState(); }, 1000));
    EXPECT_EQ (seenAt (window->toggle, 5, 5), spritetest::cellColour (0, 0, 3));

    // A button deleted while its refresh is pending.
    auto doomed = std::make_unique<SpriteParamToggleButton>();
    window->addAndMakeVisible (*doomed);
    doomed->setParameter (&mix, &product.undo);
    // Counted while the doomed button is still registered, so its deletion must lower the number
    // by exactly one.
    const int clients = ParameterRefresher::getInstance().getNumClients();
    // Marks both buttons bound to mix; no messages run before one of them is deleted.
    product.setFromOtherThread (P::idxMix, 0.0f);
    doomed.reset();
    EXPECT_EQ (ParameterRefresher::getInstance().getNumClients(), clients - 1);
    pump (100);
    // The surviving button still gets its refresh, although the deleted one was waiting in the
    // same round.
    EXPECT_FALSE (window->toggle.getToggleState());
}

TEST_F (ParamButtonsTest, WithoutAnUndoManagerAClickSetsTheValueInAGestureAndRecordsNothing)
{
    auto& mix = product.param (P::idxMix);
    TargetedUndoManagerReference noManager (product.processor);

    // Covers both ways of having no manager: no reference at all, and a reference without a
    // manager behind it. The cast gives both list elements one type, which the loop needs to
    // deduce the list.
    for (auto* reference : { (TargetedUndoManagerReference*) nullptr, &noManager })
    {
        mix.setValueNotifyingHost (0.0f);
        product.gestures.begins.clear();
        product.gestures.ends.clear();
        window->toggle.setParameter (&mix, reference);
        window->pause();
        window->click (window->centreOf (window->toggle));
        EXPECT_FLOAT_EQ (mix.getValue(), 1.0f);
        EXPECT_EQ (product.gestures.begins[P::idxMix], 1);
        EXPECT_EQ (product.gestures.ends[P::idxMix], 1);
        EXPECT_FALSE (product.manager().canUndo());
    }

    // Unbound: a click does nothing.
    window->toggle.setParameter (nullptr, &product.undo);
    window->pause();
    window->click (window->centreOf (window->toggle));
    // Still 1.0 from the last round; a click that reached the parameter would have made it 0.0.
    EXPECT_FLOAT_EQ (mix.getValue(), 1.0f);
}
