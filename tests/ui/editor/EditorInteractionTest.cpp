// The product editor in a real window on the test display, driven as a user would:
// mouse events injected through the window's peer; checks on what is shown, on the
// parameters, on the undo history and on the instance groups.

#include "EditorTestSupport.h"
#include "ui/kit/GraphicsResourceTestAccess.h"

#include "core/InstanceGroupManager.h"
#include "ui/kit/DocumentOpener.h"
#include "ui/kit/GraphicsResource.h"
#include "pitch/CaldrinKey.h"
#include "ui/kit/GraphicsResource.h"

using namespace editortest;
using controltest::pump;
using controltest::pumpUntil;


TEST (EditorInteraction, HoverSwitchesBetweenTheTuningDisplayAndTheScalePanel)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;

    w.hover ({ 300, 500 });
    EXPECT_EQ (e.getCurrentPanel(), &e.tuneDisplay);

    // Over the scale area: the scale panel; moving within its larger area keeps it.
    w.hover ({ 100, 180 });
    EXPECT_EQ (e.getCurrentPanel(), &e.setScalePanel);
    EXPECT_TRUE (e.setScalePanel.isVisible());
    EXPECT_FALSE (e.tuneDisplay.isVisible());
    w.hover ({ 50, 130 });
    w.hover ({ 200, 320 });
    EXPECT_EQ (e.getCurrentPanel(), &e.setScalePanel);

    // Leaving it returns to the display.
    w.hover ({ 230, 320 });
    EXPECT_EQ (e.getCurrentPanel(), &e.tuneDisplay);
    EXPECT_TRUE (e.tuneDisplay.isVisible());

    // Right and bottom edges of the hover area are outside it.
    w.hover ({ 176, 200 });
    EXPECT_EQ (e.getCurrentPanel(), &e.tuneDisplay);
    w.hover ({ 175, 255 });
    EXPECT_EQ (e.getCurrentPanel(), &e.setScalePanel);
    w.hover ({ 300, 500 });

    // With correction off the hover keeps the display; switching it off while the scale
    // panel shows returns to the display.
    w.click (e.tuneModuleBypassButton);
    EXPECT_LT (w.plain (Idx::idxPitchCorrectionOn), 0.5f);
    w.hover ({ 100, 180 });
    EXPECT_EQ (e.getCurrentPanel(), &e.tuneDisplay);
    w.click (e.tuneModuleBypassButton);
    w.hover ({ 100, 180 });
    ASSERT_EQ (e.getCurrentPanel(), &e.setScalePanel);
    w.setPlain (Idx::idxPitchCorrectionOn, 0.0f);
    EXPECT_EQ (e.getCurrentPanel(), &e.tuneDisplay);
    EXPECT_FALSE (e.speedKnob.isVisible());
    w.setPlain (Idx::idxPitchCorrectionOn, 1.0f);
    EXPECT_TRUE (e.speedKnob.isVisible());

    // While the learned-key panel shows, hovering never switches.
    w.click (e.tuneDisplay.caldrinKeyButton);
    ASSERT_EQ (e.getCurrentPanel(), &e.caldrinKeyPanel);
    w.hover ({ 100, 180 });
    w.hover ({ 600, 500 });
    EXPECT_EQ (e.getCurrentPanel(), &e.caldrinKeyPanel);
}

namespace
{
/** The pointer moved onto `target` as a hand moves it, from the right along the "set
    scale" caption (the scale panel opens on the way) and on to the target: moves 20 ms
    apart, then a press and a release without moving. False when the panel did not open. */
bool approachAndClick (EditorWindow& w, juce::Point<float> target)
{
    const auto caption = w.centreOf (w.editor->tuneDisplay.setScaleLabel);
    w.hover ({ 600, 500 });
    w.window.pause();
    for (int step = 10; step >= 0; --step)
        w.window.move (caption + juce::Point<float> (17.0f * (float) step, 0.0f));
    for (int step = 1; step <= 3; ++step)
        w.window.move (caption + (target - caption) * ((float) step / 3.0f));
    pump (30);
    if (w.editor->getCurrentPanel() != &w.editor->setScalePanel)
        return false;
    w.window.mouse (target, juce::ModifierKeys::leftButtonModifier);
    w.window.mouse (target, 0);
    pump (30);
    return true;
}
} // namespace

TEST (EditorInteraction, AClickOnTheSetScaleCaptionNeverPicksAKey)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& panel = e.setScalePanel;
    const Scale dMinor (2, Scale::Minor);
    w.processor.setScale (dMinor);
    w.undo()->clearUndoHistory();

    // On the words "SET SCALE" (the E button opens under them) and a little higher (C#).
    const auto caption = w.centreOf (e.tuneDisplay.setScaleLabel);
    ASSERT_TRUE (inEditor (e, *panel.noteButtons[4]).contains (caption.toInt()));
    const auto higher = caption - juce::Point<float> (0.0f, 28.0f);
    ASSERT_TRUE (inEditor (e, *panel.noteButtons[1]).contains (higher.toInt()));

    for (auto target : { caption, higher })
    {
        SCOPED_TRACE (target.toString());
        ASSERT_TRUE (approachAndClick (w, target));
        EXPECT_EQ (w.processor.getScale(), dMinor);
        EXPECT_TRUE (w.undo()->getUndoDescriptions().isEmpty());
        // the panel stays open, its buttons waiting for the pointer
        EXPECT_EQ (e.getCurrentPanel(), &panel);
        EXPECT_FALSE (panel.buttonsTakeClicks());
        EXPECT_FALSE (panel.noteButtons[4]->isOver() || panel.noteButtons[1]->isOver());

        // A hand resting on the mouse (moves of a pixel or two) still picks nothing.
        w.window.pause();
        w.window.move (target + juce::Point<float> (2.0f, 1.0f));
        w.window.click (target + juce::Point<float> (1.0f, 2.0f));
        pump (30);
        EXPECT_EQ (w.processor.getScale(), dMinor);
    }

    // Once the pointer moves on to a button, the button lights up under it and a click
    // picks it: one undoable step.
    w.window.pause();
    w.hover (w.centreOf (*panel.noteButtons[4]));
    EXPECT_TRUE (panel.buttonsTakeClicks());
    EXPECT_TRUE (pumpUntil ([&] { return panel.noteButtons[4]->isOver(); }, 1000));
    w.click (*panel.noteButtons[4]);
    EXPECT_EQ ((int) w.processor.getScale().root, 4);
    EXPECT_EQ ((int) w.processor.getScale().type, (int) Scale::Minor);
    EXPECT_EQ (w.undo()->getUndoDescriptions(), juce::StringArray ("Set scale root note"));
    EXPECT_TRUE (panel.buttonsTakeClicks());

    // Left alone under a still pointer for a while, the panel takes the click too.
    w.processor.setScale (dMinor);
    ASSERT_TRUE (approachAndClick (w, caption));
    EXPECT_EQ (w.processor.getScale(), dMinor);
    EXPECT_TRUE (pumpUntil ([&] { return panel.buttonsTakeClicks(); }, SetScalePanel::dwellMs + 2000));
    w.window.pause();
    w.window.mouse (caption, juce::ModifierKeys::leftButtonModifier);
    w.window.mouse (caption, 0);
    pump (30);
    EXPECT_EQ ((int) w.processor.getScale().root, 4);

    // Each opening waits again; the flat and sharp switches wait with the notes.
    w.processor.setScale (dMinor);
    const float flatsBefore = w.param (Idx::idxScaleDisplayFlats).getValue();
    ASSERT_TRUE (approachAndClick (w, w.centreOf (panel.flatButton)));
    EXPECT_EQ (w.param (Idx::idxScaleDisplayFlats).getValue(), flatsBefore);
    EXPECT_EQ (w.processor.getScale(), dMinor);
}

TEST (EditorInteraction, PitchShiftDragOf69PixelsIsFiveSemitonesOrFourPointEightWithFine)
{
    SKIP_WITHOUT_DISPLAY();
    struct Case
    {
        bool fine;
        float expected;
    };

    for (auto c : { Case { false, 5.0f }, Case { true, 4.8f } })
    {
        SCOPED_TRACE (c.fine ? "fine" : "coarse");
        EditorWindow w;
        auto& e = *w.editor;
        ASSERT_TRUE (e.pitchShiftKnob.isVisible());

        if (c.fine)
        {
            w.click (e.fineShiftButton);
            EXPECT_TRUE (e.fineShiftButton.getToggleState());
        }

        w.window.pause();
        w.window.drag (w.centreOf (e.pitchShiftKnob) + juce::Point<float> (0, 40), { 69.0f, 0.0f }, 23);
        pump (30);

        EXPECT_NEAR (w.plain (Idx::idxPitchShift), c.expected, 0.001f);
        ASSERT_NE (w.undo(), nullptr);
        EXPECT_EQ (w.undo()->getUndoDescriptions(), juce::StringArray ("Slider change Pitch Shift"));
        EXPECT_EQ (e.pitchShiftValue.getDrawnText(), c.fine ? "+4.8" : "+5");

        w.undo()->undo();
        EXPECT_NEAR (w.plain (Idx::idxPitchShift), 0.0f, 0.001f);
    }
}

TEST (EditorInteraction, FormantDisplayShowsFormantAgainstPitchShift)
{
    EditorWindow w; // works without a display too: only parameters and cells
    auto& e = *w.editor;

    struct Case
    {
        bool link;
        float pitch, formant;
        bool shiftOn;
        int mode;
        bool enabled;
        int column, row;
    };
    const Case cases[] {
        { false, 0, 0, true, 1, true, 0, 64 },     // 63.5 rounds to even
        { false, -24, 24, true, 1, true, 0, 127 }, // +48
        { false, 24, -24, true, 1, true, 0, 0 },   // -48
        { false, 0, 24, true, 1, true, 0, 95 },    // 95.25
        { false, 0, -12, true, 0, true, 0, 48 },   // 47.625 -> 48
        { true, 12, -24, true, 1, true, 0, 64 },   // linked: the middle frame
        { false, 0, 0, false, 1, true, 1, 64 },    // module off: dim
        { false, 0, 0, true, 2, true, 1, 64 },     // realtime: dim
        { false, 0, 0, true, 1, false, 1, 64 },    // bypassed: dim
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("link " + juce::String ((int) c.link) + " pitch " + juce::String (c.pitch) + " formant " + juce::String (c.formant)
                      + " on " + juce::String ((int) c.shiftOn) + " mode " + juce::String (c.mode) + " enabled " + juce::String ((int) c.enabled));
        w.setPlain (Idx::idxLinkPitchAndFormant, c.link ? 1.0f : 0.0f);
        w.setPlain (Idx::idxPitchShift, c.pitch);
        w.setPlain (Idx::idxFormantShift, c.formant);
        w.setPlain (Idx::idxPitchShiftOn, c.shiftOn ? 1.0f : 0.0f);
        w.setPlain (Idx::idxPitchShiftMode, (float) c.mode);
        w.processor.getParameters()[Idx::idxGlobalEnable]->setValueNotifyingHost (c.enabled ? 1.0f : 0.0f);

        EXPECT_EQ (e.formantDisplay.getCellColumn(), c.column);
        EXPECT_EQ (e.formantDisplay.getCellRow(), c.row);
    }
}

TEST (EditorInteraction, QualityModeButtonsChangeTheModeTheShownKnobsAndTheReportedLatency)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    w.processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([&] { return w.processor.getLatencySamples() > 0; }, 3000));
    const int highQualityLatency = w.processor.getLatencySamples();

    // Realtime: no shift knobs, the module switch disabled, latency 0.
    w.click (e.shiftModeButton[2]);
    EXPECT_EQ (juce::roundToInt (w.plain (Idx::idxPitchShiftMode)), 2);
    EXPECT_TRUE (e.shiftModeButton[2].getToggleState());
    EXPECT_FALSE (e.shiftModeButton[1].getToggleState());
    EXPECT_FALSE (e.pitchShiftKnob.isVisible());
    EXPECT_FALSE (e.formantKnob.isVisible());
    EXPECT_FALSE (e.mixKnob.isVisible());
    EXPECT_FALSE (e.shiftModuleBypassButton.isEnabled());
    EXPECT_TRUE (pumpUntil ([&] { return w.processor.getLatencySamples() == 0; }, 3000));

    // Low latency: formant and mix without the pitch-shift knob, latency reported again.
    w.click (e.shiftModeButton[0]);
    EXPECT_EQ (juce::roundToInt (w.plain (Idx::idxPitchShiftMode)), 0);
    EXPECT_FALSE (e.pitchShiftKnob.isVisible());
    EXPECT_FALSE (e.pitchShiftValue.isVisible());
    EXPECT_TRUE (e.formantKnob.isVisible());
    EXPECT_TRUE (e.formantValue.isVisible());
    EXPECT_TRUE (e.mixKnob.isVisible());
    EXPECT_TRUE (e.shiftModuleBypassButton.isEnabled());
    EXPECT_TRUE (pumpUntil ([&] { return w.processor.getLatencySamples() > 0; }, 3000));
    EXPECT_NE (w.processor.getLatencySamples(), highQualityLatency);

    EXPECT_EQ (w.undo()->getUndoDescriptions().size(), 2);
    w.processor.releaseResources();
}

TEST (EditorInteraction, GroupButtonsMoveTheInstanceAndShareUndo)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    CorvanAudioProcessor other;
    other.init();
    auto* groups = InstanceGroupManager::getInstance();
    ASSERT_NE (groups, nullptr);
    groups->moveToGroup (other, 1, false);
    other.getHostParameter (Idx::idxMix)->setValueNotifyingHost (0.25f);

    // Joining takes over the first member's values and binds the group's undo history.
    w.click (e.groupButton[1]);
    EXPECT_EQ (InstanceGroupManager::groupIndexOf (w.processor), 1);
    EXPECT_NEAR (w.param (Idx::idxMix).getValue(), 0.25f, 1e-6f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (e.groupButton[(size_t) i].getToggleState(), i == 1) << i;
    EXPECT_EQ (w.undo(), &groups->getGroup (1)->getUndoManager());

    // A change through this editor is undone from the group's history.
    w.click (e.formantLinkButton);
    EXPECT_TRUE (groups->getGroup (1)->getUndoManager().canUndo());

    // Moving to another group, then clicking the own group's button leaves it.
    w.click (e.groupButton[3]);
    EXPECT_EQ (InstanceGroupManager::groupIndexOf (w.processor), 3);
    EXPECT_EQ (w.undo(), &groups->getGroup (3)->getUndoManager());
    w.click (e.groupButton[3]);
    EXPECT_EQ (InstanceGroupManager::groupIndexOf (w.processor), -1);
    for (auto& b : e.groupButton)
        EXPECT_FALSE (b.getToggleState());
    EXPECT_NE (w.undo(), &groups->getGroup (3)->getUndoManager());
    EXPECT_NE (w.undo(), nullptr);

    // A host state restore into group 2 while the editor is open: the buttons and the
    // undo binding follow.
    groups->moveToGroup (other, 2, false);
    juce::MemoryBlock state;
    other.getStateInformation (state);
    w.processor.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_EQ (InstanceGroupManager::groupIndexOf (w.processor), 2);
    EXPECT_TRUE (pumpUntil ([&] { return e.groupButton[2].getToggleState(); }, 2000));
    EXPECT_FALSE (e.groupButton[3].getToggleState());
    EXPECT_EQ (w.undo(), &groups->getGroup (2)->getUndoManager());

    groups->removeFromGroup (w.processor);
    groups->removeFromGroup (other);
}

TEST (EditorInteraction, LearnOverrideAKeyAndLock)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;

    w.click (e.tuneDisplay.caldrinKeyButton);
    ASSERT_EQ (e.getCurrentPanel(), &e.caldrinKeyPanel);
    EXPECT_TRUE (w.processor.isCaldrinKeyLearning());
    // Nothing learned yet: every key reads disabled.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (e.getNoteState (i), CorvanAudioProcessorEditor::noteDisabled) << i;

    // Hover key E and force it on with its add button; force D off.
    auto& keyE = *e.keyboardNotes[4];
    w.hover (inEditor (e, keyE.background).getCentre().toFloat());
    ASSERT_TRUE (keyE.isHovered());
    EXPECT_FALSE (keyE.label.isVisible());
    ASSERT_TRUE (keyE.addButton.isVisible());
    w.click (keyE.addButton);
    EXPECT_EQ (e.getNoteState (4), CorvanAudioProcessorEditor::noteEnabled);
    EXPECT_EQ (keyE.background.getCellRow(), 1); // state 0, hovered

    // The scale itself is untouched while learning: no undo step yet.
    EXPECT_TRUE (w.undo()->getUndoDescriptions().isEmpty());

    w.hover ({ 600, 500 });
    EXPECT_FALSE (keyE.isHovered());
    EXPECT_TRUE (keyE.label.isVisible());

    // Lock: a custom scale of the forced and learned notes, one undo step, learning off.
    w.click (e.caldrinKeyPanel.lockButton);
    EXPECT_FALSE (w.processor.isCaldrinKeyLearning());
    EXPECT_EQ (e.getCurrentPanel(), &e.tuneDisplay);
    const auto scale = w.processor.getScale();
    EXPECT_EQ ((int) scale.type, (int) Scale::Custom);
    EXPECT_EQ ((int) scale.notes, 1 << 4);
    EXPECT_EQ (w.undo()->getUndoDescriptions(), juce::StringArray ("Lock caldrin scale"));
    EXPECT_EQ (e.getNoteState (4), CorvanAudioProcessorEditor::noteEnabled);
    EXPECT_EQ (e.getNoteState (5), CorvanAudioProcessorEditor::noteDisabled);

    // Outside learning a key's remove button edits the scale as one step.
    auto& keyE2 = *e.keyboardNotes[4];
    w.hover (inEditor (e, keyE2.background).getCentre().toFloat());
    w.click (keyE2.removeButton);
    EXPECT_EQ ((int) w.processor.getScale().notes, 0);
    EXPECT_EQ (w.undo()->getUndoDescriptions(), juce::StringArray ({ "Edit custom scale", "Lock caldrin scale" }));

    // Closing the editor while learning ends the learning.
    w.click (e.tuneDisplay.caldrinKeyButton);
    EXPECT_TRUE (w.processor.isCaldrinKeyLearning());
    w.window.removeChildComponent (w.wrapper.get());
    w.close();
    EXPECT_FALSE (w.processor.isCaldrinKeyLearning());
}

TEST (EditorInteraction, BypassButtonDimsBothModules)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;

    w.click (e.bypassButton);
    EXPECT_LT (w.processor.getParameters()[Idx::idxGlobalEnable]->getValue(), 0.5f);
    EXPECT_TRUE (e.isShownBypassed());
    EXPECT_FALSE (e.speedKnob.isVisible());
    EXPECT_FALSE (e.pitchShiftKnob.isVisible());
    EXPECT_FALSE (e.formantValue.isVisible());
    EXPECT_FALSE (e.tuneModuleBypassButton.isEnabled());
    EXPECT_FALSE (e.shiftModuleBypassButton.isEnabled());
    EXPECT_FALSE (e.pitchReferenceValue.isEnabled());
    for (auto& b : e.shiftModeButton)
        EXPECT_FALSE (b.isEnabled());
    for (auto& d : e.shiftDivider)
        EXPECT_EQ (d.getCellRow(), 1);
    EXPECT_EQ (e.tuneModuleHeader.getCellRow(), 1);
    EXPECT_EQ (e.shiftModuleHeader.getCellRow(), 1);
    EXPECT_FALSE (e.tuneDisplay.caldrinKeyButton.isEnabled());
    // Bypass is not an undo step.
    EXPECT_TRUE (w.undo()->getUndoDescriptions().isEmpty());

    w.click (e.bypassButton);
    EXPECT_FALSE (e.isShownBypassed());
    EXPECT_TRUE (e.speedKnob.isVisible());
    EXPECT_TRUE (e.pitchShiftValue.isVisible());
    EXPECT_TRUE (e.tuneModuleBypassButton.isEnabled());
    for (auto& d : e.shiftDivider)
        EXPECT_EQ (d.getCellRow(), 0);
}

//==============================================================================
TEST (EditorMends, WebPageButtonsWithoutAnAddressShowTheirDimmedRow)
{
    // The credit screen as the product draws it: each button's picture against the rows of
    // its own sheet (pixels within a small tolerance for the blending of edges).
    ProductEditor p;
    auto& e = *p.editor;
    e.creditScreen.setVisible (true);
    auto* cache = GraphicsResource::getInstance();
    ASSERT_NE (cache, nullptr);

    const auto differingPixels = [] (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                if (std::abs (p.getRed() - q.getRed()) > 8 || std::abs (p.getGreen() - q.getGreen()) > 8
                    || std::abs (p.getBlue() - q.getBlue()) > 8 || std::abs (p.getAlpha() - q.getAlpha()) > 8)
                    ++count;
            }
        return count;
    };

    struct Case
    {
        SpriteButton* button;
        const char* asset;
        bool hasAddress;
    };
    for (const auto& c : { Case { &e.creditUpdateButton, "update-button", DocumentOpener::getVersionHistoryAddress().isNotEmpty() },
                           Case { &e.creditSupportButton, "support-button", DocumentOpener::getSupportAddress().isNotEmpty() },
                           Case { &e.creditPdfButton, "pdf-button", true } })
    {
        SCOPED_TRACE (c.asset);
        EXPECT_EQ (c.button->isEnabled(), c.hasAddress);
        EXPECT_TRUE (c.button->getTooltip().isEmpty());
        auto* sheet = cache->getSpriteSheet (0, c.asset);
        ASSERT_NE (sheet, nullptr);
        const auto shown = c.button->createComponentSnapshot (c.button->getLocalBounds(), true, 1.0f);
        const auto atRest = sheet->getCell (0, 0);
        ASSERT_EQ (shown.getBounds(), atRest.getBounds());
        if (c.hasAddress)
        {
            EXPECT_EQ (differingPixels (shown, atRest), 0);
        }
        else
        {
            EXPECT_EQ (differingPixels (shown, sheet->getCell (0, 3)), 0);
            EXPECT_GT (differingPixels (shown, atRest), 100);
        }
    }
}

//==============================================================================
TEST (EditorMends, AnEditorOpenedWhileBypassedBuildsAndShowsTheBypass)
{
    // The base refreshes the bypass while building its header, before the panels, keys
    // and value displays exist.
    presettest::TemporaryHome home;
    CorvanAudioProcessor processor;
    processor.init();
    processor.getParameters()[Idx::idxGlobalEnable]->setValueNotifyingHost (0.0f);
    std::unique_ptr<Wrapper> wrapper (dynamic_cast<Wrapper*> (processor.createEditor()));
    ASSERT_NE (wrapper, nullptr);
    auto& e = *wrapper->getContent();

    EXPECT_TRUE (e.isShownBypassed());
    EXPECT_FALSE (e.speedKnob.isVisible());
    EXPECT_FALSE (e.formantValue.isVisible());
    EXPECT_FALSE (e.mixValue.isVisible());
    EXPECT_FALSE (e.shiftModeButton[0].isEnabled());
    EXPECT_EQ (e.getCurrentPanel(), &e.tuneDisplay);

    processor.getParameters()[Idx::idxGlobalEnable]->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (e.formantValue.isVisible());
    EXPECT_TRUE (e.mixValue.isVisible());
}

TEST (EditorMends, OutOfRangeScaleFieldsShowTheNearestSprites)
{
    ProductEditor product;
    auto& e = *product.editor;
    Scale corrupt;
    corrupt.root = 200;
    corrupt.type = 99;
    corrupt.notes = 0x0F0;
    product.processor.setScale (corrupt);
    pump (20);

    EXPECT_TRUE (e.tuneDisplay.scaleSprites[Scale::Custom]->isVisible());
    for (int t = 0; t < 6; ++t)
        EXPECT_FALSE (e.tuneDisplay.scaleSprites[(size_t) t]->isVisible());
    EXPECT_TRUE (e.setScalePanel.scaleButtons[Scale::Custom]->getToggleState());
    EXPECT_TRUE (e.setScalePanel.noteButtons[11]->getToggleState());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (e.getNoteState (i), (0x0F0 >> i) & 1 ? 0 : 1) << i;

    // A major scale on a root beyond B reads as B major.
    corrupt.type = Scale::Major;
    product.processor.setScale (corrupt);
    pump (20);
    EXPECT_TRUE (e.tuneDisplay.noteSprites[11]->isVisible());
    EXPECT_TRUE (e.tuneDisplay.scaleSprites[Scale::Major]->isVisible());
}

TEST (EditorMends, KeyHoverListenersAreReplacedAndRemovedBeforeTheyGo)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& key = *e.keyboardNotes[0];

    // A second set-up replaces the key's listener: the old one must no longer hear
    // anything, the new one must.
    key.initUI_postgen();
    w.hover (inEditor (e, key.background).getCentre().toFloat());
    EXPECT_TRUE (key.isHovered());
    w.hover ({ 600, 500 });
    EXPECT_FALSE (key.isHovered());

    // Closing the editor under the pointer: the editor's and the keys' listeners leave
    // their components before they are destroyed.
    w.hover (inEditor (e, key.background).getCentre().toFloat());
    w.hover ({ 100, 180 });
    w.window.removeChildComponent (w.wrapper.get());
    w.close();
    w.window.move ({ 120, 190 });
    pump (50);
    w.open();
    EXPECT_EQ (w.editor->getCurrentPanel(), &w.editor->tuneDisplay);
}

// Last in this program: the group manager is shut down for good (it is never recreated).
TEST (EditorMends, GroupClickAfterTheGroupManagerShutDownDoesNothing)
{
    ProductEditor product;
    auto& e = *product.editor;
    ASSERT_NE (InstanceGroupManager::getInstance(), nullptr); // made once, so never again
    InstanceGroupManager::deleteInstance();
    ASSERT_EQ (InstanceGroupManager::getInstance(), nullptr);

    e.groupButtonClicked (0);
    e.groupButtonClicked (0);
    EXPECT_EQ (InstanceGroupManager::groupIndexOf (product.processor), -1);
    for (auto& b : e.groupButton)
        EXPECT_FALSE (b.getToggleState());
    EXPECT_NE (product.undo(), nullptr);
}

TEST (EditorInteraction, EachTooltipShowsOverEachOfItsTargets)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    ASSERT_TRUE (e.tooltipToggleButton.getToggleState()); // on at the first run

    struct Tip
    {
        const char* asset;
        std::vector<juce::Component*> targets;
    };
    const std::vector<Tip> tips {
        { "tooltip-tune-bypass", { &e.tuneModuleBypassButton } },
        { "tooltip-shift-bypass", { &e.shiftModuleBypassButton } },
        { "tooltip-undo-redo", { &e.undoButton, &e.redoButton } },
        { "tooltip-preset", { &e.presetPrevButton, &e.presetNextButton, e.presetName.get() } },
        { "tooltip-save-new", { &e.presetSaveButton } },
        { "tooltip-toggle", { &e.tooltipToggleButton } },
        { "tooltip-bypass", { &e.bypassButton } },
        { "tooltip-pitch-ref", { &e.pitchReferenceValue } },
        { "tooltip-caldrin-key", { &e.tuneDisplay.caldrinKeyButton } },
        { "tooltip-low latency", { &e.shiftModeButton[0], &e.shiftModeButton[1], &e.shiftModeButton[2] } },
        { "tooltip-sustain", { &e.humanizeKnob } },
        { "tooltip-transition", { &e.speedKnob } },
        { "tooltip-group", { &e.groupButton[0], &e.groupButton[1], &e.groupButton[2], &e.groupButton[3] } },
        { "tooltip-strength", { &e.strengthKnob } },
        { "tooltip-shift", { &e.pitchShiftKnob, &e.pitchShiftValue } },
        { "tooltip-formant", { &e.formantKnob, &e.formantValue } },
        { "tooltip-formant-link", { &e.formantLinkButton } },
        { "tooltip-shift-fine", { &e.fineShiftButton } },
        { "tooltip-mix", { &e.mixKnob, &e.mixValue } },
    };
    ASSERT_EQ (e.tooltips.size(), (int) tips.size());
    const juce::Point<float> nowhere { 560.0f, 690.0f };

    // Disabled targets show no tooltip: give undo and redo something to do first.
    w.click (e.formantLinkButton);
    w.click (e.formantLinkButton);
    w.click (e.undoButton);
    ASSERT_TRUE (e.undoButton.isEnabled());
    ASSERT_TRUE (e.redoButton.isEnabled());

    for (int i = 0; i < (int) tips.size(); ++i)
    {
        auto* tip = e.tooltips[i];
        ASSERT_EQ (tip->getImageName(), tips[(size_t) i].asset);

        for (auto* target : tips[(size_t) i].targets)
        {
            SCOPED_TRACE (juce::String (tips[(size_t) i].asset) + " over " + target->getName());
            // Where the user would point: inside the target, clear of a value display
            // laid over a knob (which shows the same tooltip anyway).
            auto area = inEditor (e, *target);
            w.hover (area.getCentre().toFloat() + juce::Point<float> (0.0f, (float) area.getHeight() / 4.0f));
            EXPECT_TRUE (pumpUntil ([&] { return tip->isVisible() && tip->getAlpha() > 0.9f; }, 1500));

            for (auto* other : e.tooltips)
                if (other != tip)
                    EXPECT_FALSE (other->isVisible() && other->getAlpha() > 0.0f) << other->getImageName();

            w.hover (nowhere);
            EXPECT_TRUE (pumpUntil ([&] { return ! tip->isVisible() || tip->getAlpha() == 0.0f; }, 1500));
        }
    }
}

TEST (EditorInteraction, ChangesFromTheAudioThreadReachTheModulesThroughTheTimer)
{
    ProductEditor product;
    auto& e = *product.editor;
    ASSERT_TRUE (e.pitchShiftKnob.isVisible());

    // Host automation on another thread: the editor only marks what to refresh.
    std::thread ([&] {
        product.param (Idx::idxPitchShiftMode).setValueNotifyingHost (product.param (Idx::idxPitchShiftMode).convertTo0to1 (2.0f));
        product.param (Idx::idxPitchCorrectionOn).setValueNotifyingHost (0.0f);
        product.param (Idx::idxFormantShift).setValueNotifyingHost (product.param (Idx::idxFormantShift).convertTo0to1 (12.0f));
    }).join();

    EXPECT_TRUE (e.pitchShiftKnob.isVisible()); // nothing changed on the calling thread
    EXPECT_TRUE (pumpUntil ([&] { return ! e.pitchShiftKnob.isVisible(); }, 1000));
    EXPECT_FALSE (e.speedKnob.isVisible());
    EXPECT_FALSE (e.shiftModuleBypassButton.isEnabled());
    EXPECT_EQ (e.formantDisplay.getCellColumn(), 1);
    EXPECT_EQ (e.formantDisplay.getCellRow(), 79); // (12 + 48) * 127 / 96 = 79.375
}

TEST (EditorInteraction, LinkedFormantKnobEditsThePitchShiftInWholeStepsEvenWithFine)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    w.setPlain (Idx::idxFormantShift, -3.0f);

    w.click (e.formantLinkButton);
    ASSERT_GE (w.param (Idx::idxLinkPitchAndFormant).getValue(), 0.5f);
    EXPECT_EQ (e.formantKnob.getParameter(), &w.param (Idx::idxPitchShift));
    EXPECT_EQ (e.formantDisplay.getCellRow(), 64);
    w.click (e.fineShiftButton);

    // 60 pixels of the formant knob's 600 are 4.8 semitones: whole steps give 5.
    w.window.pause();
    w.window.drag (w.centreOf (e.formantKnob) + juce::Point<float> (0, 40), { 60.0f, 0.0f }, 20);
    pump (30);
    EXPECT_NEAR (w.plain (Idx::idxPitchShift), 5.0f, 0.001f);
    EXPECT_NEAR (w.plain (Idx::idxFormantShift), -3.0f, 0.001f);
    EXPECT_EQ (e.formantValue.getDrawnText(), "+5");

    // Unlinked again: the knob edits the formant shift without snapping.
    w.click (e.formantLinkButton);
    EXPECT_EQ (e.formantKnob.getParameter(), &w.param (Idx::idxFormantShift));
    EXPECT_EQ (e.formantKnob.getSnapStep (0), 0.0f);
    EXPECT_EQ (e.formantDisplay.getCellRow(), juce::roundToInt ((-3.0f - 5.0f + 48.0f) * 127.0f / 96.0f));
}

TEST (EditorInteraction, WithNothingLearnedAndNoOverrideLockIsDisabledAndRestartingResetsOverrides)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    const int before = (int) w.processor.getScale().notes;

    w.click (e.tuneDisplay.caldrinKeyButton);
    e.setNoteState (7, CorvanAudioProcessorEditor::noteEnabled);
    EXPECT_EQ (e.getNoteState (7), CorvanAudioProcessorEditor::noteEnabled);
    EXPECT_TRUE (e.caldrinKeyPanel.lockButton.isEnabled());

    // Pressing the learned-key button again (the panel is up, the button lies under it:
    // the editor's own action) resets the overrides, and with them reset and lock.
    e.startCaldrinLearning();
    EXPECT_EQ (e.getNoteState (7), CorvanAudioProcessorEditor::noteDisabled);
    EXPECT_FALSE (e.caldrinKeyPanel.lockButton.isEnabled());

    // Nothing to lock: the click changes nothing.
    w.click (e.caldrinKeyPanel.lockButton);
    EXPECT_EQ (e.getCurrentPanel(), &e.caldrinKeyPanel);
    EXPECT_EQ ((int) w.processor.getScale().notes, before);
    EXPECT_TRUE (w.undo()->getUndoDescriptions().isEmpty());

    // Cancel leaves the scale as it was.
    w.click (e.caldrinKeyPanel.cancelButton);
    EXPECT_EQ (e.getCurrentPanel(), &e.tuneDisplay);
    EXPECT_FALSE (w.processor.isCaldrinKeyLearning());
    EXPECT_EQ ((int) w.processor.getScale().notes, before);
}

TEST (EditorMends, ArtworkOfASizeThatNoOpenEditorDrawsIsReleased)
{
    SKIP_WITHOUT_DISPLAY();
    auto* art = GraphicsResource::getInstance();
    ASSERT_NE (art, nullptr);
    const juce::String strip ("knob-lg");
    // Draws the part of the window that shows the pitch-shift knob (a "knob-lg" strip).
    auto show = [] (Wrapper& wrapper)
    {
        auto& knob = wrapper.getContent()->pitchShiftKnob;
        wrapper.createComponentSnapshot (wrapper.getLocalArea (&knob, knob.getLocalBounds()), true, 1.0f);
    };

    EditorWindow w; // at 100 %
    show (*w.wrapper);
    EXPECT_EQ (w.wrapper->getArtworkVariant(), 0);
    EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (*art, 0, strip));

    {
        // A second instance's editor, open at the same time.
        CorvanAudioProcessor otherProcessor;
        otherProcessor.init();
        std::unique_ptr<Wrapper> other (dynamic_cast<Wrapper*> (otherProcessor.createEditor()));
        ASSERT_NE (other, nullptr);

        // Both follow the size to 150 %: the normal strips go; the double ones are drawn
        // from cells resampled to 150 % once, shared, and the strip itself is not held.
        SettingsFile::getInstance()->setValue ("uiScale", 150);
        ASSERT_TRUE (pumpUntil ([&] { return w.wrapper->getWidth() == 1641 && other->getWidth() == 1641; }, 1000));
        EXPECT_EQ (w.wrapper->getArtworkVariant(), 1);
        EXPECT_EQ (other->getArtworkVariant(), 1);
        EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (*art, 0, strip));
        show (*other);
        EXPECT_EQ (GraphicsResourceTestAccess::scaledCount (*art, 1, strip), 1);
        EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (*art, 1, strip));
        EXPECT_EQ (GraphicsResourceTestAccess::variantUsers (*art, 1), 2);
    }

    // One editor closed: the other still draws the resampled cells, shared.
    show (*w.wrapper);
    EXPECT_EQ (GraphicsResourceTestAccess::scaledCount (*art, 1, strip), 1);
    EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (*art, 0, strip));

    // The last one closed: nothing of either size is held.
    w.close();
    EXPECT_EQ (GraphicsResourceTestAccess::variantUsers (*art, 0) + GraphicsResourceTestAccess::variantUsers (*art, 1), 0);
    EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (*art, 0, strip));
    EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (*art, 1, strip));
    EXPECT_EQ (GraphicsResourceTestAccess::scaledCount (*art, 1, strip), 0);
}

TEST (EditorMends, WithFreeResizingTheResizeCornerGivesWayToTheHqButton)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    SettingsFile::getInstance()->setValue ("uiScale", 0);
    ASSERT_TRUE (pumpUntil ([&] { return w.wrapper->isResizable(); }, 1000));
    auto* corner = w.wrapper->getResizeCorner();
    ASSERT_NE (corner, nullptr);
    ASSERT_TRUE (corner->isShowing());

    w.setPlain (Idx::idxPitchShiftMode, 0.0f);
    pump (30);
    ASSERT_FALSE (e.shiftModeButton[1].getToggleState());

    // A click on the HQ button where the corner lies over it.
    const auto hq = inEditor (e, e.shiftModeButton[1]);
    const juce::Point<float> nearCorner (hq.getRight() - 4.0f, hq.getBottom() - 3.0f);
    ASSERT_TRUE (corner->getBounds().toFloat().contains (nearCorner));
    w.window.click (nearCorner);
    pump (30);
    EXPECT_EQ (juce::roundToInt (w.plain (Idx::idxPitchShiftMode)), 1);
    EXPECT_TRUE (e.shiftModeButton[1].getToggleState());

    // The grip fits below the button, and nothing of the corner is drawn over the button.
    EXPECT_EQ (corner->getGripSize(), w.wrapper->getHeight() - hq.getBottom());
    const auto window = w.wrapper->createComponentSnapshot (w.wrapper->getLocalBounds());
    const auto contentOnly = e.createComponentSnapshot (e.getLocalBounds());
    int differing = 0;
    for (int y = hq.getY(); y < hq.getBottom(); ++y)
        for (int x = hq.getX(); x < hq.getRight(); ++x)
            differing += window.getPixelAt (x, y) != contentOnly.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // The corner's free part below the button still resizes the window, aspect kept.
    const juce::Point<float> grip ((float) w.wrapper->getWidth() - 3.0f, (float) w.wrapper->getHeight() - 2.0f);
    w.window.drag (grip, { 110.0f, 70.0f });
    pump (30);
    EXPECT_GT (w.wrapper->getWidth(), 1150);
    EXPECT_NEAR (w.wrapper->getWidth(), w.wrapper->getHeight() * 1094.0 / 700.0, 1.5);
    EXPECT_EQ (juce::roundToInt (w.plain (Idx::idxPitchShiftMode)), 1);
}
