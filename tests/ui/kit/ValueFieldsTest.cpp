/*
 * Tests the controls that show a parameter as text and let the user type a new value: the plain
 * field, the editor that pops up at a knob and the display that can be dragged or typed into.
 * Input goes through a real window as clicks and keys, and the results are read from the
 * parameter, the undo transactions and the recorded gestures. Typed values must give one
 * transaction and no gesture, a drag one of each. Parameter changes reach the text on a later
 * refresh, so tests run the message loop before comparing it.
 */
#include "ControlTestSupport.h"
#include "processing/ParamMapper.h"
#include "ui/kit/DraggableParamValue.h"
#include "ui/kit/EditableParamValue.h"
#include "ui/kit/SpriteSlider.h"
#include "ui/kit/ValueEditor.h"

using namespace controltest;
using P = CorvanAudioProcessor;

namespace
{
struct FieldWindow : TestWindow
{
    FieldWindow()
    {
        field.setBounds (10, 10, 120, 18);
        addAndMakeVisible (field);
        other.setBounds (200, 200, 50, 50);
        // Gives the keyboard focus somewhere to go when a test clicks outside the field.
        other.setWantsKeyboardFocus (true);
        addAndMakeVisible (other);
    }

    juce::Point<float> fieldCentre() { return field.getBounds().getCentre().toFloat(); }

    EditableParamValue field;
    juce::Component other;
};

class ValueFieldTest : public ControlWindowTest<FieldWindow>
{
protected:
    void SetUp() override
    {
        ControlWindowTest::SetUp();
        // After a fatal failure in the base set-up the window cannot be relied on, so the field is
        // left unbound.
        if (! HasFatalFailure())
            window->field.setParameter (&product.param (P::idxPitchShift), &product.undo);
    }

    /** Clicks into the field, selects all and types `text` as a user would. */
    void typeIntoField (const juce::String& text)
    {
        window->pause();
        ASSERT_TRUE (window->focusWith (window->field, [&] { window->click (window->fieldCentre()); }));
        // Everything is selected first so that the typed text replaces the shown value instead of
        // being inserted into it.
        window->key (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0));
        window->type (text);
    }
};
} // namespace

TEST_F (ValueFieldTest, ShowsTheValueTextAndTheUnit)
{
    auto& field = window->field;
    EXPECT_EQ (field.getText(), "0.00semitones");
    field.setSpaceBeforeUnit (true);
    EXPECT_EQ (field.getText(), "0.00 semitones");
    field.setShowUnit (false);
    EXPECT_EQ (field.getText(), "0.00");
    // The function supplies the whole text here, with a unit of its own, since the built-in unit
    // has just been switched off. It receives the value in semitones, not in the 0 to 1 range.
    field.setValueToTextFunction ([] (float semitones, int) { return juce::String (semitones, 1) + " st"; });
    EXPECT_EQ (field.getText(), "0.0 st");
    EXPECT_EQ (field.getControlParameter(), &product.param (P::idxPitchShift));

    // Unbinding must clear the text even though the custom function is still set.
    field.setParameter (nullptr, &product.undo);
    EXPECT_EQ (field.getText(), "");
}

TEST_F (ValueFieldTest, TypingAValueAndReturnIsOneTransactionWithoutAGesture)
{
    resetRecords();
    typeIntoField ("5");
    EXPECT_EQ (window->field.getText(), "5");
    window->key (juce::KeyPress (juce::KeyPress::returnKey));

    EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), 5.0f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("EditableParamValue change Pitch Shift"));
    // A gesture tells the host that a control is being held and moved; a typed value is a single
    // step and must not begin one.
    EXPECT_EQ (product.gestures.totalBegins(), 0);
    EXPECT_FALSE (window->field.hasKeyboardFocus (true)) << "Return leaves the field";
    EXPECT_EQ (window->field.getText(), "+5.00semitones");

    // The same value again records nothing.
    typeIntoField ("5.0");
    window->key (juce::KeyPress (juce::KeyPress::returnKey));
    // "5.0" is different text but the same value as "5", so the one transaction from before stays
    // the only one.
    EXPECT_EQ (product.transactions().size(), 1);

    product.manager().undo();
    EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), 0.0f);
    // The undo changes the parameter at once, but the text follows only on the next refresh, hence
    // the wait.
    EXPECT_TRUE (pumpUntil ([&] { return window->field.getText() == "0.00semitones"; }, 1000));
}

TEST_F (ValueFieldTest, TextThatDoesNotParseOrIsNotFiniteChangesNothingAndRestoresTheText)
{
    product.setPlain (P::idxPitchShift, 5.0f);
    // The refresh from setPlain must be through before typing starts, or the text compared later
    // might still be the old one.
    pumpUntil ([&] { return window->field.getText() == "+5.00semitones"; }, 1000);
    resetRecords();

    // Besides plain rubbish the list holds numbers too large to be finite and "nan", which a
    // parser may accept as numbers. For each one the value, the undo history and the text must be
    // as before.
    for (auto text : { "abc", "", "   ", "1e999", "-1e999", "nan", "--3", "semitones" })
    {
        SCOPED_TRACE (text);
        typeIntoField (text);
        window->key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), 5.0f);
        EXPECT_FALSE (product.manager().canUndo());
        EXPECT_EQ (window->field.getText(), "+5.00semitones");
    }

    // Beyond the range: clamped to the end, as the parameter's own text parser does.
    typeIntoField ("99");
    window->key (juce::KeyPress (juce::KeyPress::returnKey));
    // 24 semitones is the top of the range, so 99 is accepted and limited instead of being
    // refused.
    EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), 24.0f);
}

TEST_F (ValueFieldTest, EscapeRestoresAndLeavesWhileClickingElsewhereApplies)
{
    resetRecords();
    typeIntoField ("7");
    window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), 0.0f);
    EXPECT_FALSE (product.manager().canUndo());
    EXPECT_FALSE (window->field.hasKeyboardFocus (true));
    EXPECT_EQ (window->field.getText(), "0.00semitones");

    typeIntoField ("-3.5");
    window->pause();
    // Point (220, 220) lies in the other component, which takes the focus. Losing the focus
    // applies the text just as Return does, with the same transaction and no gesture; only Escape
    // discards it.
    ASSERT_TRUE (window->focusWith (window->other, [&] { window->click ({ 220.0f, 220.0f }); }));
    EXPECT_FALSE (window->field.hasKeyboardFocus (true));
    EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), -3.5f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("EditableParamValue change Pitch Shift"));
    EXPECT_EQ (product.gestures.totalBegins(), 0);
}

TEST_F (ValueFieldTest, ParameterChangesWaitForTheRefreshAndNeverOverwriteTyping)
{
    auto& field = window->field;

    // Even on the message thread, the text follows on the refresh.
    product.setPlain (P::idxPitchShift, 2.0f);
    EXPECT_EQ (field.getText(), "0.00semitones");
    EXPECT_TRUE (pumpUntil ([&] { return field.getText() == "+2.00semitones"; }, 1000));

    typeIntoField ("1");
    // One change from another thread and one from this thread, both while the user is typing. The
    // first goes through convertTo0to1, as that helper takes the normalised value and not
    // semitones.
    product.setFromOtherThread (P::idxPitchShift, product.param (P::idxPitchShift).convertTo0to1 (10.0f));
    product.setPlain (P::idxPitchShift, 11.0f);
    // What the refresher's timer does, without running the message loop: the window
    // system cannot move the focus in between.
    ParameterRefresher::getInstance().refreshDirtyClients();
    // Without the focus the field would rightly show the new value, and the check below would say
    // nothing about typing.
    ASSERT_TRUE (field.hasKeyboardFocus (false));
    EXPECT_EQ (field.getText(), "1") << "what the user types stays";

    window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (field.getText(), "+11.00semitones") << "brought up to date when focus leaves";

    // A field deleted while its refresh is pending.
    auto doomed = std::make_unique<EditableParamValue>();
    doomed->setParameter (&product.param (P::idxPitchShift), &product.undo);
    product.setPlain (P::idxPitchShift, 1.0f);
    doomed.reset();
    // Lets the pending refresh run with the field already gone; it must not touch the deleted
    // client.
    pump (100);
}

TEST_F (ValueFieldTest, WithoutAnUndoManagerTheTypedValueIsSetDirectly)
{
    TargetedUndoManagerReference noManager (product.processor);
    auto& shift = product.param (P::idxPitchShift);

    int step = 1;
    // There are two ways to be without a manager: no reference at all, and a reference that leads
    // to none. The cast gives both list elements the same type, which the deduction of the list
    // needs. Each pass types a different number, 1 and then 2, so each must really change the
    // value.
    for (auto* reference : { (TargetedUndoManagerReference*) nullptr, &noManager })
    {
        window->field.setParameter (&shift, reference);
        resetRecords();
        typeIntoField (juce::String (step));
        window->key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), (float) step);
        EXPECT_FALSE (product.manager().canUndo());
        EXPECT_EQ (product.gestures.totalBegins(), 0);
        ++step;
    }
}

TEST_F (ValueFieldTest, WithAMapperTheFieldEditsTheTargetThroughTheInverseMapping)
{
    // The product's own mapper from "paramMix" to the dry/wet mixer's wet amount, narrowed
    // to half of the target's range so that the inverse is not the identity.
    qolt::ParamMapper* mapper = nullptr;
    for (auto* node : product.processor.getGraph().getChildren())
        if (node->getName() == "mapperMix")
            mapper = dynamic_cast<qolt::ParamMapper*> (node);
    ASSERT_NE (mapper, nullptr);

    juce::RangedAudioParameter* maxParameter = nullptr;
    for (auto* p : mapper->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID.endsWith ("/max"))
            maxParameter = ranged;
    ASSERT_NE (maxParameter, nullptr);
    // The target's ID is the part just before "/max". For "a/b/max" the first call leaves "a/b"
    // and the second leaves "b".
    const auto targetId = maxParameter->paramID.upToLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("/", false, false);

    juce::RangedAudioParameter* target = nullptr;
    // The mapper's own parameters are left out of the search, so the match is the parameter being
    // driven.
    for (auto* node : product.processor.getGraph().getChildren())
        for (auto* p : node->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == targetId && node != mapper)
                target = ranged;
    ASSERT_NE (target, nullptr);

    // With the upper end at 0.5 the source 1.0 drives the target to 0.5, and a target value t
    // needs the source t / 0.5.
    maxParameter->setValueNotifyingHost (0.5f);
    auto& mix = product.param (P::idxMix);
    mix.setValueNotifyingHost (1.0f);

    auto& field = window->field;
    field.setParameter (&mix, &product.undo);
    field.setShowUnit (false);
    field.setMapper (mapper, target);
    EXPECT_EQ (field.getText(), target->getCurrentValueAsText());

    resetRecords();
    // The target's own formatting is used so that the typed text surely fits its parser. A quarter
    // of the target's range needs 0.25 / 0.5 = 0.5 at the source.
    typeIntoField (target->getText (0.25f, 1000)); // the target's own text for a quarter of its range
    window->key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_NEAR (mix.getValue(), 0.5f, 1e-3f) << "the source value that maps to the typed target value";
    EXPECT_NEAR (target->getValue(), 0.25f, 1e-3f);
    // The edit is recorded on the source parameter, Mix; the target only follows through the
    // mapper.
    EXPECT_EQ (product.transactions(), juce::StringArray ("EditableParamValue change Mix"));
    field.setMapper (nullptr, nullptr);
}

TEST_F (ValueFieldTest, ValueEditorStaysWhileTypingAndHides1500msAfterFocusLeaves)
{
    registerSheet ("ctl-editor-box", 1, 1, 70, 20);
    SpriteKnob knob;
    registerSheet ("ctl-knob-small", 1, 16, 30, 30);
    knob.setSpriteName ("ctl-knob-small");
    knob.setTopLeftPosition (300, 20);
    window->addAndMakeVisible (knob);
    auto& shift = product.param (P::idxPitchShift);
    knob.setParameter (&shift, &product.undo);
    knob.addValueEditor (290, 60, "ctl-editor-box");
    auto& editor = *knob.getValueEditor();
    editor.getField().setBounds (4, 1, juce::jmax (0, editor.getWidth() - 10), 18);

    window->pause();
    // The centre of the 30 x 30 knob at (300, 20). A click on the knob brings up the editor, which
    // sits below it at (290, 60).
    window->click ({ 315.0f, 35.0f });
    ASSERT_TRUE (pumpUntil ([&] { return editor.isVisible() && editor.getAlpha() == 1.0f; }, 1000));

    // Typing in it keeps it up, however long. The window manager may take the keyboard
    // focus from the whole window meanwhile (the field then rightly applies and leaves):
    // such an attempt is repeated; the editor hiding while its field still has the focus
    // is the fault this looks for.
    bool held = false;
    for (int attempt = 0; attempt < 3 && ! held; ++attempt)
    {
        window->pause();
        ASSERT_TRUE (window->focusWith (editor.getField(), [&] { window->click ({ 320.0f, 70.0f }); }));
        ASSERT_TRUE (editor.isVisible());
        window->key (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0));
        window->type ("-2");

        held = true;
        // 2200 ms is well past the 1500 ms hide delay, so an editor that ignored the focus would
        // be gone before the loop ends.
        const auto end = juce::Time::getMillisecondCounter() + 2200;
        while (juce::Time::getMillisecondCounter() < end)
        {
            pump (20);
            // The focus was taken from outside, so this attempt proves nothing about the editor
            // and is given up instead of failing.
            if (! editor.getField().hasKeyboardFocus (false))
            {
                held = false;
                break;
            }
            ASSERT_TRUE (editor.isVisible()) << "hidden while its field has the keyboard focus";
        }
        if (! held)
        {
            // Back to the starting point for the next attempt: the editor hides by itself, and a
            // click on the knob brings it up again.
            ASSERT_TRUE (pumpUntil ([&] { return ! editor.isVisible(); }, 3000));
            window->pause();
            window->click ({ 315.0f, 35.0f });
            ASSERT_TRUE (pumpUntil ([&] { return editor.isVisible() && editor.getAlpha() == 1.0f; }, 1000));
            // Losing the focus may have applied the interrupted "-2". Without going back to 0, the
            // final check for -2 could pass with nothing having been entered.
            product.setPlain (P::idxPitchShift, 0.0f);
        }
    }
    if (! held)
        GTEST_SKIP() << "the window manager kept taking the keyboard focus from the test window";
    EXPECT_EQ (editor.getField().getText(), "-2");

    window->key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), -2.0f);
    // About half the delay after Return: the countdown starts when the focus leaves, not earlier.
    pump (800);
    EXPECT_TRUE (editor.isVisible()) << "still up well before 1500 ms";
    EXPECT_TRUE (pumpUntil ([&] { return ! editor.isVisible(); }, 3000));
}

//==============================================================================
namespace
{
struct DisplayWindow : TestWindow
{
    DisplayWindow()
    {
        display.setBounds (20, 20, 120, 30);
        addAndMakeVisible (display);
    }

    juce::Point<float> centre() { return display.getBounds().getCentre().toFloat(); }

    DraggableParamValue display;
};

/** How many pixels of the display are drawn (visibly not transparent). */
int inkPixels (juce::Component& c)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0x20)
                ++n;
    return n;
}
} // namespace

TEST (DraggableParamValueTest, DrawsTheValueDragsItAndTypesItAfterADoubleClick)
{
    ASSERT_TRUE (hasDisplay()) << "needs an X display: run under scripts/with-display.sh";
    Product product;
    DisplayWindow window;
    window.open();
    auto& display = window.display;
    auto& shift = product.param (P::idxPitchShift);

    EXPECT_EQ (inkPixels (display), 0) << "nothing drawn while unbound";
    display.setParameter (&shift, &product.undo);
    display.setSpaceBeforeUnit (true);
    EXPECT_EQ (display.getDrawnText(), "0.00 semitones");
    EXPECT_GT (inkPixels (display), 20) << "the text is drawn";
    // The draw states seen in this test are 0 at rest, 1 under the mouse and 3 when disabled.
    EXPECT_EQ (display.getDrawState(), 0);

    window.move (window.centre());
    EXPECT_EQ (display.getDrawState(), 1);

    // A drag: one gesture, one transaction, the number redrawn.
    product.manager().clearUndoHistory();
    // 45 pixels upwards raise the value by 4.8 semitones. The transaction name starts with
    // "Slider" here and with "EditableParamValue" for typed values, which shows which path made
    // the change.
    window.drag (window.centre(), { 0.0f, -45.0f }, 9);
    EXPECT_NEAR (product.plain (P::idxPitchShift), 4.8f, 1e-4f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("Slider change Pitch Shift"));
    EXPECT_EQ (product.gestures.begins[P::idxPitchShift], 1);
    EXPECT_EQ (display.getDrawnText(), "+4.80 semitones");

    // Double-click: the field shows with all its text selected, nothing else is drawn.
    auto& field = display.getField();
    window.pause();
    ASSERT_TRUE (window.focusWith (field, [&] { window.doubleClick (window.centre()); }));
    ASSERT_TRUE (field.isVisible());
    // With all the text selected, the "3" typed below replaces "+4.80 semitones" without a
    // select-all key.
    EXPECT_EQ (field.getHighlightedText(), field.getText());
    EXPECT_EQ (field.getText(), "+4.80 semitones");

    product.manager().clearUndoHistory();
    // The drag above has recorded a gesture and the presses of the double-click may have too;
    // cleared here, the count below covers only the typed value.
    product.gestures.begins.clear();
    window.type ("3");
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), 3.0f);
    EXPECT_EQ (product.transactions(), juce::StringArray ("EditableParamValue change Pitch Shift"));
    EXPECT_EQ (product.gestures.totalBegins(), 0);
    EXPECT_FALSE (field.isVisible()) << "hidden once focus left";
    EXPECT_EQ (display.getDrawnText(), "+3.00 semitones");
    EXPECT_GT (inkPixels (display), 20);

    // Alt-click still resets to the default.
    window.pause();
    window.click (window.centre(), juce::ModifierKeys::altModifier);
    EXPECT_FLOAT_EQ (product.plain (P::idxPitchShift), 0.0f);

    // Disabled: no field on double-click, drawn in the disabled state.
    display.setEnabled (false);
    EXPECT_EQ (display.getDrawState(), 3);
    window.pause();
    window.doubleClick (window.centre());
    EXPECT_FALSE (field.isVisible());
}

TEST (DraggableParamValueTest, UnitInItsOwnFontFollowsTheValueText)
{
    Product product;
    DraggableParamValue display;
    display.setBounds (0, 0, 200, 30);
    display.setParameter (&product.param (P::idxPitchShift), &product.undo);

    display.setFont (juce::Font (14.0f));
    display.setUnitFont (juce::Font (9.0f));
    display.setSpaceBeforeUnit (false);
    EXPECT_EQ (display.getDrawnText(), "0.00semitones");
    EXPECT_EQ (display.getPadding(), juce::BorderSize<int>());
    display.setTextArea ({ 10, 5, 100, 20 });
    // The area (10, 5, 100, 20) inside the 200 x 30 display leaves 5 at the top, 10 on the left,
    // 30 - 25 = 5 at the bottom and 200 - 110 = 90 on the right.
    EXPECT_EQ (display.getPadding(), juce::BorderSize<int> (5, 10, 5, 90));

    display.setShowUnit (false);
    EXPECT_EQ (display.getDrawnText(), "0.00");
    display.setValueToTextFunction ([] (float v, int) { return juce::String (v, 1) + "!"; });
    EXPECT_EQ (display.getDrawnText(), "0.0!");
}

TEST_F (ValueFieldTest, AlphaFollowsHoverFocusAndEnablement)
{
    auto& field = window->field;
    field.setStateAlpha (0, 0.4f);
    field.setStateAlpha (1, 0.6f);
    field.setStateAlpha (2, 1.0f);
    field.setStateAlpha (3, 0.2f);
    // A juce::Component keeps its alpha in 8 bits, so the value read back is a multiple of 1/255;
    // 0.4, for example, is stored as 102 / 255. The expected values are rounded the same way.
    auto alphaOf = [] (float a) { return (float) juce::roundToInt (a * 255.0f) / 255.0f; };

    EXPECT_EQ (field.getState(), EditableParamValue::normalState);
    EXPECT_FLOAT_EQ (field.getAlpha(), alphaOf (0.4f));

    window->move (window->fieldCentre());
    EXPECT_EQ (field.getState(), EditableParamValue::mouseOverState);
    EXPECT_FLOAT_EQ (field.getAlpha(), alphaOf (0.6f));

    // Pressed and released at the same point to take the focus. The focused state then wins
    // although the mouse is still over the field.
    ASSERT_TRUE (window->focusWith (field, [&]
    {
        window->mouse (window->fieldCentre(), juce::ModifierKeys::leftButtonModifier);
        window->mouse (window->fieldCentre());
    }));
    EXPECT_EQ (field.getState(), EditableParamValue::focusedState);
    EXPECT_FLOAT_EQ (field.getAlpha(), 1.0f);

    window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    // Escape gives up the focus but the mouse is still on the field, so it has to move away before
    // the normal state can return.
    window->move ({ 300.0f, 280.0f });
    EXPECT_EQ (field.getState(), EditableParamValue::normalState);

    // The window is disabled, not the field, to check that the field follows its parent in both
    // directions.
    window->setEnabled (false);
    EXPECT_EQ (field.getState(), EditableParamValue::disabledState);
    EXPECT_FLOAT_EQ (field.getAlpha(), alphaOf (0.2f));
    window->setEnabled (true);
    EXPECT_EQ (field.getState(), EditableParamValue::normalState);
}
