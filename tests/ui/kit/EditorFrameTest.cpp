/*
 * Opens whole editors on real processors and checks that clicks in the header, browser and credit
 * screen reach the processor, the presets, the undo history, the settings and the external
 * document opener. A test builds an instance, clicks areas given in content coordinates, and then
 * reads the result from the processor or the widgets. Some effects are there as soon as the click
 * returns; others come from the editor's timer or a child process, and for those the message loop
 * is pumped until a condition holds. Groups, settings, PATH and the guide's location are shared by
 * the whole process, so tests that change groups or PATH put them back.
 */
#include "FrameTestSupport.h"
#include "ui/kit/ErrorMessageBox.h"
#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace frametest;

namespace
{
/** One product instance with its editor open in a window on the test display. */
struct OpenInstance
{
    // The processor is initialised before the editor is made on it, and the recorder listens from
    // before the editor exists, so gestures caused by opening it would be counted too.
    explicit OpenInstance (juce::Point<int> position = { 20, 20 })
    {
        processor.init();
        processor.addListener (&gestures);
        editor = makeEditor (processor);
        window = std::make_unique<PeerDriver> (*editor);
        window->open (position);
    }

    // Tears down in the reverse order: the window driver refers to the editor and the editor to
    // the processor, so each goes before what it uses. The recorder is unregistered while both it
    // and the processor are still alive.
    ~OpenInstance()
    {
        window.reset();
        editor.reset();
        processor.removeListener (&gestures);
    }

    FrameTestEditor& content() { return *editor->getContent(); }
    // Looks the manager up anew on each call. The editor rebinds to another history when its group
    // changes, so a reference kept from before a group change may name the old one; the tests
    // compare addresses to see the rebinding.
    TargetedUndoManager& undoManager() { return *content().getUndoManagerReference().getUndoManager(); }
    // Takes unscaled content coordinates and hands over the editor's current scale with them, so
    // one rectangle serves at different UI sizes.
    void click (juce::Rectangle<int> r) { window->clickContent (r, editor->getScale()); }
    // Parameter 0 is the global enable: 1 means the product is on, 0 means bypassed.
    float globalEnable() { return processor.getParameters()[0]->getValue(); }

    CorvanAudioProcessor processor;
    controltest::GestureRecorder gestures;
    std::unique_ptr<Editor> editor;
    std::unique_ptr<PeerDriver> window;
};

class EditorFrameTest : public ::testing::Test
{
protected:
    // A fatal failure here makes googletest skip the test body, so without a display no window is
    // opened.
    void SetUp() override { ASSERT_TRUE (hasDisplay()) << "needs an X display: run under scripts/with-display.sh"; }

    /** A continuous parameter that presets store. */
    static int presetParameter (CorvanAudioProcessor& p)
    {
        // Starts at 1 because parameter 0 is the global enable. The step count leaves out switches
        // and short lists, which could not hold values such as 0.25 exactly enough. If nothing
        // fits, the failure is recorded and 1 is returned so that callers still have an index to
        // work with.
        for (int i = 1; i < p.getParameters().size(); ++i)
            if (p.isParameterInPreset (i) && p.getParameters()[i]->getNumSteps() > 1000)
                return i;
        ADD_FAILURE() << "no continuous preset parameter";
        return 1;
    }

    /** Saves the current state as a user preset after setting the preset parameter. */
    static void savePresetWith (CorvanAudioProcessor& p, const juce::String& name, float normalised)
    {
        // The value is set first because the preset stores the processor's state at the moment of
        // saving. The assertion below leaves only this helper when it fails; the calling test runs
        // on.
        p.getParameters()[presetParameter (p)]->setValueNotifyingHost (normalised);
        const auto saved = p.getPresetManager()->savePreset ("User Presets", name, {});
        ASSERT_TRUE (saved.result.wasOk()) << saved.result.getErrorMessage();
    }

    // Built anew with the fixture for each test and destroyed after the body's local instances, so
    // it outlives the processors and editors that may use files in it.
    presettest::TemporaryHome home;
};

/** Row (of a 1 x n test sheet) that a sprite button shows in its normal state. */
int normalRow (SpriteButton& b) { return b.getCellForState (b.getStateIndex (false, false)).row; }
} // namespace

TEST_F (EditorFrameTest, InitRunsTheProductStepsOnceAndHidesTheCreditScreen)
{
    OpenInstance a;
    EXPECT_EQ (a.content().pregenCalls, 1);
    EXPECT_EQ (a.content().postgenCalls, 1);
    EXPECT_FALSE (a.content().creditScreen.isVisible());
    // The last child is the topmost in JUCE's drawing and hit-testing order. The credit screen
    // must stay there to cover the header and take its clicks while it is open.
    EXPECT_EQ (a.content().getChildComponent (a.content().getNumChildComponents() - 1), &a.content().creditScreen);
    EXPECT_EQ (a.content().creditVersionLabel.getText(), "Version 1.5.2");
    EXPECT_TRUE (a.content().isTimerRunning());
    EXPECT_EQ (a.content().getTimerInterval(), 16);
    // Opening reports the bypass state one time, even though the product is on and nothing
    // changed.
    EXPECT_EQ (a.content().bypassReports, juce::Array<bool> ({ false }));
}

TEST_F (EditorFrameTest, UndoAndRedoActOnTheGroupHistoryFromEitherEditor)
{
    OpenInstance a, b ({ 80, 80 });
    auto* groups = InstanceGroupManager::getInstance();
    groups->moveToGroup (a.processor, 0, true);
    groups->moveToGroup (b.processor, 0, true);

    // The timers notice the new group and rebind undo and redo.
    ASSERT_TRUE (pumpUntil ([&] { return &a.undoManager() == &groups->getGroup (0)->getUndoManager()
                                         && &b.undoManager() == &groups->getGroup (0)->getUndoManager(); }));
    EXPECT_FALSE (b.content().undoButton.isEnabled());

    const auto before = a.processor.getScale();
    const Scale changed (2, Scale::Minor);
    // The edit is made in A, and B's scale is checked with no pumping in between: the group passes
    // values on at once, while the state of the buttons follows later by timer.
    ASSERT_TRUE (a.content().getUndoManagerReference().performSetScale (changed));
    ASSERT_EQ (b.processor.getScale(), changed);

    // B's undo button follows the shared history; clicking it undoes on both.
    ASSERT_TRUE (pumpUntil ([&] { return b.content().undoButton.isEnabled(); }));
    // In the undo and redo sheets, row 0 is the look of an enabled button at rest and row 3 that
    // of a disabled one.
    EXPECT_EQ (normalRow (b.content().undoButton), 0);
    b.click (at::undo);
    EXPECT_EQ (a.processor.getScale(), before);
    EXPECT_EQ (b.processor.getScale(), before);
    // The history held a single step, so after the undo there is something to redo and nothing
    // left to undo. A did not receive the click, so its buttons change only when its timer has
    // looked.
    ASSERT_TRUE (pumpUntil ([&] { return a.content().redoButton.isEnabled() && ! a.content().undoButton.isEnabled(); }));
    EXPECT_EQ (normalRow (a.content().undoButton), 3);

    a.click (at::redo);
    EXPECT_EQ (a.processor.getScale(), changed);
    EXPECT_EQ (b.processor.getScale(), changed);

    // Leaving the group (as a host restore might): an own, empty history.
    groups->removeFromGroup (b.processor);
    // The manager's address is the sign that B has let go of the shared history. Its button is
    // waited for separately below, since it is updated by timer as well.
    ASSERT_TRUE (pumpUntil ([&] { return &b.undoManager() != &groups->getGroup (0)->getUndoManager(); }));
    EXPECT_FALSE (b.undoManager().canUndo());
    ASSERT_TRUE (pumpUntil ([&] { return ! b.content().undoButton.isEnabled(); }));
    // Takes A out as well, so that no processor of this test is still in group 0 of the shared
    // manager when it is destroyed.
    groups->removeFromGroup (a.processor);
}

TEST_F (EditorFrameTest, AHostStateRestoreIntoAnotherGroupRebindsUndoAndRedo)
{
    OpenInstance a, b ({ 200, 740 });
    auto* groups = InstanceGroupManager::getInstance();
    groups->moveToGroup (a.processor, 2, true);
    juce::MemoryBlock stateInGroup2;
    // Taken while A is in group 2, so the saved state carries the group along with the sound
    // settings.
    a.processor.getStateInformation (stateInGroup2);

    // B has an edit in its own history; the host then restores a state of group 2 into it.
    ASSERT_TRUE (b.content().getUndoManagerReference().performSetScale (Scale (4, Scale::Major)));
    // Makes sure B's old history is not empty. If the rebinding failed, B's undo button would then
    // be enabled for the wrong reason, which the address check below rules out.
    ASSERT_TRUE (b.undoManager().canUndo());
    b.processor.setStateInformation (stateInGroup2.getData(), (int) stateInGroup2.getSize());
    // The restore moves B into the group before it returns; the editor notices only on a later
    // timer tick.
    ASSERT_EQ (InstanceGroupManager::groupIndexOf (b.processor), 2);

    // Both editors' timers rebind to the group's history (A's after the move
    // above, B's by the restore); the edit below must land in the shared one.
    auto& shared = groups->getGroup (2)->getUndoManager();
    ASSERT_TRUE (pumpUntil ([&] { return &a.undoManager() == &shared && &b.undoManager() == &shared; }));

    // An edit in A's editor is now undone from B's header.
    const auto before = a.processor.getScale();
    ASSERT_TRUE (a.content().getUndoManagerReference().performSetScale (Scale (7, Scale::HarmonicMinor)));
    ASSERT_TRUE (pumpUntil ([&] { return b.content().undoButton.isEnabled(); }));
    b.click (at::undo);
    // B's click has to take back A's edit in both processors. Had B stayed on its own history, A's
    // scale would not have moved.
    EXPECT_EQ (a.processor.getScale(), before);
    EXPECT_EQ (b.processor.getScale(), before);

    groups->removeFromGroup (a.processor);
    groups->removeFromGroup (b.processor);
}

TEST_F (EditorFrameTest, PresetSteppingIsOneUndoableLoadPerClick)
{
    OpenInstance a;
    auto& presets = *a.processor.getPresetManager();
    savePresetWith (a.processor, "Alpha", 0.25f);
    savePresetWith (a.processor, "Beta", 0.75f);
    // Starts from the default preset with an empty history, so that saving the two presets leaves
    // no steps behind and the count of three below comes from the clicks alone.
    presets.setCurrentPreset (PresetManager::defaultPresetId);
    a.undoManager().clearUndoHistory();
    // Kept to compare with after the last undo, when the default preset should be back.
    const auto defaultValue = a.processor.getParameters()[presetParameter (a.processor)]->getValue();

    struct Step
    {
        juce::Rectangle<int> button;
        int delta;
    };
    juce::StringArray loaded;
    // Walks default to Alpha, Alpha to Beta, then back to Alpha.
    for (const auto& step : { Step { at::next, +1 }, Step { at::next, +1 }, Step { at::prev, -1 } })
    {
        // Must be asked before the click, because the answer is relative to the current preset and
        // the click changes that.
        const auto expected = presets.getPresetRelativeToCurrent (step.delta);
        a.click (step.button);
        EXPECT_EQ (presets.getCurrentPresetId(), expected.id);
        EXPECT_EQ (a.undoManager().getUndoDescription(), "Load prev preset: " + expected.name);
        loaded.add (expected.name);
    }
    EXPECT_EQ (loaded, juce::StringArray ({ "Alpha", "Beta", "Alpha" }));
    EXPECT_EQ (a.undoManager().getUndoDescriptions().size(), 3);
    EXPECT_NEAR (a.processor.getParameters()[presetParameter (a.processor)]->getValue(), 0.25f, 1.0e-4f);

    // Each click is one step back.
    a.undoManager().undo();
    EXPECT_EQ (presets.getCurrentPreset().name, "Beta");
    // Undoing the third click brings back Beta and with it the stored value: 0.25 becomes 0.75
    // again.
    EXPECT_NEAR (a.processor.getParameters()[presetParameter (a.processor)]->getValue(), 0.75f, 1.0e-4f);
    a.undoManager().undo();
    // The undo above went from Beta to the first Alpha; this one goes from there to the default
    // preset.
    a.undoManager().undo();
    EXPECT_EQ (presets.getCurrentPresetId(), PresetManager::defaultPresetId);
    EXPECT_NEAR (a.processor.getParameters()[presetParameter (a.processor)]->getValue(), defaultValue, 1.0e-4f);
}

TEST_F (EditorFrameTest, PresetSteppingWithNothingElseToLoadDoesNothing)
{
    OpenInstance a;
    a.undoManager().clearUndoHistory();
    // With the default preset alone in the list, a step in either direction has no other preset to
    // reach. It must not leave an undo step that would appear to do nothing.
    ASSERT_EQ (a.processor.getPresetManager()->getPresets().size(), 1);

    a.click (at::next);
    a.click (at::prev);
    EXPECT_FALSE (a.undoManager().canUndo());
    EXPECT_EQ (a.processor.getPresetManager()->getCurrentPresetId(), PresetManager::defaultPresetId);
}

TEST_F (EditorFrameTest, BypassClickFlipsGlobalEnableWithAGestureAndNoUndoStep)
{
    OpenInstance a;
    a.undoManager().clearUndoHistory();
    auto& content = a.content();
    ASSERT_EQ (a.globalEnable(), 1.0f);
    EXPECT_EQ (content.bypassImage.getAlpha(), 0.0f);
    // The bypass button rests on row 3 while the product is on and on row 0 while it is bypassed.
    // The logo button shows row 3 in the bypassed state.
    EXPECT_EQ (normalRow (content.bypassButton), 3);

    a.click (at::bypass);
    EXPECT_EQ (a.globalEnable(), 0.0f);
    EXPECT_EQ (a.gestures.begins[0], 1);
    EXPECT_EQ (a.gestures.ends[0], 1);
    // Equal to the count for parameter 0, so the click made no gesture on another parameter.
    EXPECT_EQ (a.gestures.totalBegins(), 1);
    EXPECT_FALSE (a.undoManager().canUndo());
    EXPECT_TRUE (content.isShownBypassed());
    EXPECT_EQ (normalRow (content.bypassButton), 0);
    EXPECT_EQ (normalRow (content.pluginLogoButton), 3);
    // The overlay is given up to a second to reach full alpha. On the way back, alpha 0 is
    // expected right after the click, without a wait.
    EXPECT_TRUE (pumpUntil ([&] { return content.bypassImage.getAlpha() == 1.0f; }, 1000));

    a.click (at::bypass);
    EXPECT_EQ (a.globalEnable(), 1.0f);
    EXPECT_EQ (a.gestures.begins[0], 2);
    EXPECT_FALSE (a.undoManager().canUndo());
    EXPECT_EQ (content.bypassImage.getAlpha(), 0.0f);
    // One report from opening, then one for each real change of state.
    EXPECT_EQ (content.bypassReports, juce::Array<bool> ({ false, true, false }));

    // The same value again changes nothing that the user sees.
    a.processor.getParameters()[0]->setValueNotifyingHost (1.0f);
    // Still three: setting the value it already has produces no further report.
    EXPECT_EQ (content.bypassReports.size(), 3);
}

TEST_F (EditorFrameTest, BypassFromTheAudioThreadIsShownByTheTimer)
{
    OpenInstance a;
    // Joining makes sure the write is finished, while the message loop has not run since. The
    // check below therefore sees what the writing thread did to the editor by itself, and the
    // pumping after it gives the timer its chance.
    std::thread ([&] { a.processor.getParameters()[0]->setValueNotifyingHost (0.0f); }).join();
    EXPECT_FALSE (a.content().isShownBypassed()); // nothing touched off the message thread
    EXPECT_TRUE (pumpUntil ([&] { return a.content().isShownBypassed(); }, 1000));
    EXPECT_EQ (normalRow (a.content().bypassButton), 0);

    // An editor opened on a bypassed instance shows it at once.
    OpenInstance b ({ 60, 60 });
    b.processor.getParameters()[0]->setValueNotifyingHost (0.0f);
    // The driver goes before its editor, as in the destructor. The new editor gets no window and
    // the loop is not pumped, so the state it shows must come from its opening and not from a
    // timer tick.
    b.window.reset();
    b.editor.reset();
    b.editor = makeEditor (b.processor);
    EXPECT_TRUE (b.content().isShownBypassed());
    // A single report with the true state: the editor does not first claim to be on and then
    // correct itself.
    EXPECT_EQ (b.content().bypassReports, juce::Array<bool> ({ true }));
}

TEST_F (EditorFrameTest, BypassAutomationOnTheAudioThreadAllocatesNothingWithTheEditorOpen)
{
    OpenInstance a;
    auto* enable = a.processor.getParameters()[0];
    // Starts at -1 so that a zero can come only from the count taken in the thread.
    std::atomic<long long> allocations { -1 };

    std::thread ([&]
    {
        // Sends 0, 1, 0, 1 before counting starts, so that one-time set-up is not counted. It ends
        // on 1 and the counted loop begins with 0, so each counted call changes the value.
        for (int i = 0; i < 4; ++i)
            enable->setValueNotifyingHost ((float) (i & 1)); // first use of every path

        // Created after the warm-up and inside the writing thread, so that the calls in the loop
        // are what falls within its scope.
        testalloc::ScopedAllocationCounter counter;
        // An odd number of calls: the last index is 2000, and 2000 & 1 is 0, so the product ends
        // up bypassed. That gives the timer a change to show afterwards.
        for (int i = 0; i < 2001; ++i)
            enable->setValueNotifyingHost ((float) (i & 1));
        allocations = counter.count();
    }).join();

    EXPECT_EQ (allocations.load(), 0);
    ASSERT_EQ (a.globalEnable(), 0.0f); // the last of 2001 values
    EXPECT_TRUE (pumpUntil ([&] { return a.content().isShownBypassed(); }, 1000));
}

TEST_F (EditorFrameTest, SaveButtonAndDeleteRequestOpenTheirDialogs)
{
    OpenInstance a;
    savePresetWith (a.processor, "Mine", 0.4f);
    auto& content = a.content();

    a.click (at::save);
    ASSERT_TRUE (content.savePresetDialog->isVisible());
    // Saving made "Mine" the current preset, and the dialog offers the current preset's name.
    EXPECT_EQ (content.savePresetDialog->nameEditor.getText(), "Mine");
    // Hidden again so that the dialog does not stand in the way of the next click.
    content.savePresetDialog->setVisible (false);

    a.click (at::presetName);
    ASSERT_TRUE (content.presetBrowser->isVisible());
    // Calls the browser's callback directly in place of clicking through its list, so this covers
    // the editor's answer to the request and not the browser's own controls.
    content.presetBrowser->onDeletePreset (a.processor.getPresetManager()->findPreset ({}, "Mine").id);
    EXPECT_TRUE (content.deletePresetDialog->isVisible());
}

TEST_F (EditorFrameTest, TooltipsAreOnOnlyInTheFirstEditorEver)
{
    {
        OpenInstance first;
        EXPECT_TRUE (first.content().tooltipToggleButton.getToggleState());
        EXPECT_TRUE (first.content().tooltips[0]->isEnabled());
        // The fallback is true, so the check passes only if opening the editor has stored false.
        EXPECT_FALSE (SettingsFile::getInstance()->getBoolValue ("FirstRun", true));

        first.click (at::tooltipToggle);
        EXPECT_FALSE (first.content().tooltipToggleButton.getToggleState());
        EXPECT_FALSE (first.content().tooltips[0]->isEnabled());
        EXPECT_EQ (normalRow (first.content().tooltipToggleButton), 3);
    }

    // The first instance is destroyed at the end of the block above, so this one meets only what
    // was kept outside it, such as the settings.
    OpenInstance second;
    EXPECT_FALSE (second.content().tooltipToggleButton.getToggleState());
    EXPECT_FALSE (second.content().tooltips[0]->isEnabled());
    second.click (at::tooltipToggle);
    // Tooltips begin switched off here but can still be switched on by hand.
    EXPECT_TRUE (second.content().tooltips[0]->isEnabled());
}

TEST_F (EditorFrameTest, TheCreditScreenTakesEveryClickUntilClosed)
{
    OpenInstance a;
    a.click (at::logo);
    ASSERT_TRUE (a.content().creditScreen.isVisible());

    // A click on the bypass button's place reaches the credit screen, not the header.
    a.click (at::bypass);
    EXPECT_EQ (a.globalEnable(), 1.0f);

    a.click (at::close);
    EXPECT_FALSE (a.content().creditScreen.isVisible());
    a.click (at::bypass);
    EXPECT_EQ (a.globalEnable(), 0.0f);
}

TEST_F (EditorFrameTest, SizeButtonClickAreasNeverOverlap)
{
    OpenInstance a;
    a.click (at::logo);
    ASSERT_TRUE (a.content().creditScreen.isVisible());

    // Art edges (content x): 425-459, 478-512, 525-559, 609-643, 655-689. A click goes to
    // the nearest artwork within the padding, never to a neighbour's.
    struct Case
    {
        int x, expected;
    };
    // The gaps between close neighbours are split halfway, with the middle going to the right:
    // (459 + 478) / 2 is 468, so 467 gives 50 and 468 gives 80. In the same way 518 and 649 are
    // the first pixels of 100 and 150. The outer cases test the padding: 406 is 19 before the edge
    // at 425, and 578 and 708 are 19 past 559 and 689.
    const Case cases[] = {
        { 406, 50 }, { 442, 50 }, { 467, 50 }, { 468, 80 }, { 495, 80 }, { 517, 80 }, { 518, 100 },
        { 578, 100 }, { 590, 120 }, { 648, 120 }, { 649, 150 }, { 708, 150 },
    };

    int expectedWidth = 1094;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        // The click below uses raw window coordinates, so the editor must be back at 100 percent,
        // 1094 pixels wide, before each case; otherwise x would point at other artwork.
        SettingsFile::getInstance()->setValue ("uiScale", 100);
        pumpUntil ([&] { return a.editor->getWidth() == 1094; });
        a.window->click ({ (float) c.x, (float) (at::sizeY + at::sizeH / 2) });
        EXPECT_EQ (SettingsFile::getInstance()->getIntValue ("uiScale"), c.expected);
        // For 80 percent this is 1094 * 0.8 = 875.2, rounded to 875. The setting is stored by the
        // click, but the width is waited for.
        expectedWidth = juce::roundToInt (1094.0f * (float) c.expected / 100.0f);
        EXPECT_TRUE (pumpUntil ([&] { return a.editor->getWidth() == expectedWidth; }));
    }

    // Outside every padded area: nothing is chosen.
    SettingsFile::getInstance()->setValue ("uiScale", 100);
    for (auto x : { 404, 710 })
    {
        a.window->click ({ (float) x, (float) (at::sizeY + at::sizeH / 2) });
        EXPECT_EQ (SettingsFile::getInstance()->getIntValue ("uiScale"), 100);
    }
}

//==============================================================================
namespace
{
/** A stub "xdg-open" first on PATH that records its arguments, one per line. */
struct StubOpener
{
    // The exit code lets a test play an opener that was started but could not show the document.
    // The record's path stands in single quotes in the script, so base must not contain one; the
    // tests pass the plain home folder.
    explicit StubOpener (const juce::File& base, int exitCode = 0)
    {
        folder = base.getChildFile ("bin");
        folder.createDirectory();
        record = base.getChildFile ("opener-arguments.txt");
        auto script = folder.getChildFile ("xdg-open");
        // The quoted "$@" keeps an argument with spaces whole, so a path that was split on the way
        // would show up as several lines. The redirection overwrites the record, so it holds the
        // last run only.
        script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.getFullPathName()
                                + "'\nexit " + juce::String (exitCode) + "\n",
                                false, false, "\n");
        script.setExecutePermission (true);

        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        // Placed in front of the old PATH, so this script is found before an installed opener.
        // This changes the environment of the whole process until the destructor restores it.
        setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    ~StubOpener() { setenv ("PATH", oldPath.toRawUTF8(), 1); }

    /** Waits for every started opener to end; the arguments it got (empty when it never ran). */
    juce::StringArray arguments() const
    {
        // The opener is a separate process, so without this wait a missing record could just mean
        // that it had not run yet.
        pumpUntil ([] { return DocumentOpener::getNumRunningOpeners() == 0; }, 3000);
        return record.existsAsFile() ? juce::StringArray::fromLines (record.loadFileAsString().trimEnd()) : juce::StringArray();
    }

    juce::File folder, record;
    juce::String oldPath;
};
} // namespace

/** Puts the guide that the build set (as `cmake --install` would) at `target`. */
void installGuide (const juce::File& target)
{
#ifdef CORVAN_BUILT_USER_GUIDE
    const juce::File built (CORVAN_BUILT_USER_GUIDE);
    ASSERT_TRUE (built.existsAsFile());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (built.loadFileAsData (bytes));
    // Checks that the file begins like a PDF, so that an empty or wrong build product is caught
    // here. Without a built guide, a one-line file with such a start stands in.
    ASSERT_TRUE (bytes.toString().startsWith ("%PDF-"));
    ASSERT_TRUE (target.replaceWithData (bytes.getData(), bytes.getSize()));
#else
    ASSERT_TRUE (target.replaceWithText ("%PDF-1.4\n"));
#endif
}

TEST_F (EditorFrameTest, TheUserGuideButtonOpensExactlyTheGuideAndNothingElse)
{
    // A common folder whose name a shell would misread.
    const auto common = home.base.getChildFile ("it's \"common\" $(touch pwned) `x`;");
    ASSERT_TRUE (common.createDirectory());
    PresetManager::setPresetRootsForTesting (common, {});
    const auto guide = common.getChildFile ("Corvan User Guide.pdf");
    ASSERT_EQ (DocumentOpener::getUserGuideFile(), guide);

    // An executable file is refused although it can be read, and a folder although it exists; both
    // count as a guide that cannot be opened.
    enum class Guide { readable, executable, missing, folder };
    struct Case
    {
        Guide guide;
        bool opens;
    };
    for (const auto& c : { Case { Guide::readable, true }, Case { Guide::executable, false }, Case { Guide::missing, false },
                           Case { Guide::folder, false } })
    {
        SCOPED_TRACE ((int) c.guide);
        // The earlier case may have left a file, an executable or a folder under this name, so all
        // forms are removed first.
        guide.deleteRecursively();
        if (c.guide == Guide::folder)
            guide.createDirectory();
        else if (c.guide != Guide::missing)
            installGuide (guide);
        if (c.guide == Guide::executable)
            guide.setExecutePermission (true);

        StubOpener opener (home.base);
        // The cases share one home folder. With the old record gone, an empty result means that
        // the opener did not run in this case.
        opener.record.deleteFile();
        WarningRecorder warnings;
        OpenInstance a;
        a.click (at::logo);
        a.click (at::pdf);

        const auto arguments = opener.arguments();
        if (c.opens)
        {
            // Exactly one argument, identical to the path: the quotes, the backticks, the space
            // and the dollar sign arrive unchanged.
            EXPECT_EQ (arguments, juce::StringArray (guide.getFullPathName()));
            EXPECT_TRUE (warnings.shown.isEmpty());
        }
        else
        {
            EXPECT_TRUE (arguments.isEmpty()) << arguments.joinIntoString ("|");
            ASSERT_EQ (warnings.shown.size(), 1);
            EXPECT_EQ (warnings.shown[0].first, "User guide could not be opened!");
            EXPECT_EQ (warnings.shown[0].second, guide.getFullPathName());
        }
        // A shell that interpreted the folder's name would have run the touch command and left
        // this file in the working directory.
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    }
}

TEST_F (EditorFrameTest, WithoutAGuideInTheCommonFolderTheBundlesCopyOpensUnderTheSameRules)
{
    const auto common = home.base.getChildFile ("common");
    ASSERT_TRUE (common.createDirectory());
    PresetManager::setPresetRootsForTesting (common, {});
    const auto commonGuide = common.getChildFile ("Corvan User Guide.pdf");

    // A bundle laid out as the build makes it, in a folder whose name a shell would misread.
    const auto bundle = home.base.getChildFile ("it's \"$(touch pwned)\" `x`;/Corvan.vst3");
    // The guide is looked for relative to the module: from Contents/x86_64-linux up to Contents,
    // then down into Resources.
    const auto module = bundle.getChildFile ("Contents/x86_64-linux/Corvan.so");
    ASSERT_TRUE (module.create());
    const auto bundled = bundle.getChildFile ("Contents/Resources/Corvan User Guide.pdf");
    ASSERT_EQ (DocumentOpener::getBundledUserGuideFile (module), bundled);
    // A module outside a bundle (a test program, a plain library) has no copy.
    EXPECT_EQ (DocumentOpener::getBundledUserGuideFile (home.base.getChildFile ("lib/Corvan.so")), juce::File());
    // Here the Contents/x86_64-linux layout is right but no .vst3 folder lies above it, so the
    // layout alone does not make a bundle.
    EXPECT_EQ (DocumentOpener::getBundledUserGuideFile (home.base.getChildFile ("Contents/x86_64-linux/Corvan.so")), juce::File());

    DocumentOpener::setModuleFileForTesting (module);
    struct RestoreModule
    {
        // Runs on leaving the test, also when a failed assertion returns early, so the override
        // does not reach later tests.
        ~RestoreModule() { DocumentOpener::setModuleFileForTesting ({}); }
    } restore;

    enum class Guide { readable, executable, missing, folder };
    struct Case
    {
        Guide bundledGuide;
        bool commonGuide;
        juce::File opened, warned;
    };
    // Each case names either the file to open or the one to warn about. A bundled copy that is
    // there but refused is named itself; with no copy at all, the warning names the common
    // folder's path. With a guide in both places, the common one is opened.
    for (const auto& c : { Case { Guide::readable, false, bundled, {} }, Case { Guide::executable, false, {}, bundled },
                           Case { Guide::folder, false, {}, bundled }, Case { Guide::missing, false, {}, commonGuide },
                           Case { Guide::readable, true, commonGuide, {} } })
    {
        // Gives the five cases different numbers: 0, 2, 6, 4 and 1 in the order of the list.
        SCOPED_TRACE ((int) c.bundledGuide * 2 + (c.commonGuide ? 1 : 0));
        bundled.deleteRecursively();
        commonGuide.deleteFile();
        // The missing case installs nothing, but the others need the Resources folder to exist
        // first.
        ASSERT_TRUE (bundled.getParentDirectory().createDirectory());
        if (c.bundledGuide == Guide::folder)
            bundled.createDirectory();
        else if (c.bundledGuide != Guide::missing)
            installGuide (bundled);
        if (c.bundledGuide == Guide::executable)
            bundled.setExecutePermission (true);
        if (c.commonGuide)
            installGuide (commonGuide);

        StubOpener opener (home.base);
        opener.record.deleteFile();
        WarningRecorder warnings;
        OpenInstance a;
        a.click (at::logo);
        a.click (at::pdf);

        const auto arguments = opener.arguments();
        if (c.opened != juce::File())
        {
            EXPECT_EQ (arguments, juce::StringArray (c.opened.getFullPathName()));
            EXPECT_TRUE (warnings.shown.isEmpty());
        }
        else
        {
            EXPECT_TRUE (arguments.isEmpty()) << arguments.joinIntoString ("|");
            ASSERT_EQ (warnings.shown.size(), 1);
            EXPECT_EQ (warnings.shown[0].first, "User guide could not be opened!");
            EXPECT_EQ (warnings.shown[0].second, c.warned.getFullPathName());
        }
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    }
}

TEST_F (EditorFrameTest, TheModuleIsFoundThroughTheLoader)
{
    // In this test program the code lies in the program itself.
    const auto module = DocumentOpener::getThisModuleFile();
    ASSERT_TRUE (module.existsAsFile()) << module.getFullPathName();
    // Follows a link if the program was started through one, so that the real file is compared.
    EXPECT_EQ (module, juce::File::getSpecialLocation (juce::File::currentExecutableFile).getLinkedTarget());
}

TEST_F (EditorFrameTest, TheUserGuideWarningAppearsWhenNoOpenerCanShowIt)
{
    const auto guide = DocumentOpener::getUserGuideFile();
    installGuide (guide);
    WarningRecorder warnings;

    {
        // The opener runs but finds no application for the document.
        StubOpener opener (home.base, 3);
        OpenInstance a;
        a.click (at::logo);
        a.click (at::pdf);
        EXPECT_EQ (opener.arguments(), juce::StringArray (guide.getFullPathName()));
        // This failure is known only once the process has ended, so the warning comes after the
        // click and has to be waited for.
        EXPECT_TRUE (pumpUntil ([&] { return warnings.shown.size() == 1; }, 2000));
    }

    {
        // No opener on PATH at all (relative entries are never searched).
        const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        // The "empty" folder holds no opener, and the other two entries are relative. The search
        // must end without a match and not fall back to the working directory.
        setenv ("PATH", (home.base.getChildFile ("empty").getFullPathName() + ":.:bin").toRawUTF8(), 1);
        OpenInstance a;
        a.click (at::logo);
        a.click (at::pdf);
        // Put back before the assertions, since a failing one returns from the test and would
        // leave the process with a useless PATH.
        setenv ("PATH", oldPath.toRawUTF8(), 1);
        // The recorder spans both blocks, so this is the second warning. It is expected without a
        // wait because no process could be started.
        ASSERT_EQ (warnings.shown.size(), 2);
        EXPECT_EQ (warnings.shown[1].first, "User guide could not be opened!");
    }
}

TEST_F (EditorFrameTest, MessageBoxesShowTheirWholeIcon)
{
    // The framework's boxes over the editor, drawn by the editor's look and feel: the
    // guide's warning (a triangle) and the error of a refused save (a circle).
    OpenInstance a;
    struct Case
    {
        const char* what;
        std::function<void()> show;
        bool isTriangle;
    };
    const Case cases[] = {
        { "user guide warning", [&] { DocumentOpener::showWarning (DocumentOpener::userGuideWarningTitle, "/opt/Vesk Audio/Corvan/Corvan User Guide.pdf", &a.content()); }, true },
        { "error box", [&] { ErrorMessageBox::showError ("Couldn't write to file '/home/user/Lead.veskpr'", &a.content()); }, false },
    };
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The box may open later than the call that asks for it, so its arrival is recognised by a
        // higher count than before.
        const int modalBefore = modal.getNumModalComponents();
        c.show();
        ASSERT_TRUE (pumpUntil ([&] { return modal.getNumModalComponents() > modalBefore; }, 2000));
        auto* box = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0));
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (box->isShowing());

        // Repeated at double scale, with the limits below scaled alike, because an icon can be cut
        // off at one scale and whole at another.
        for (float scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (scale);
            const auto picture = box->createComponentSnapshot (box->getLocalBounds(), true, scale);
            // The icon's pixels: tinted (warm for the warning, cyan for the error), far from the box's grey.
            const auto isIcon = [&] (juce::Colour p)
            {
                // Compares channels with each other and not with fixed colours: in a neutral grey
                // they are equal, so the difference is 0 and the pixel is not counted.
                return c.isTriangle ? (int) p.getRed() - (int) p.getBlue() > 40 : (int) p.getGreen() - (int) p.getRed() > 30;
            };
            juce::Rectangle<int> icon;
            for (int y = 0; y < picture.getHeight(); ++y)
                for (int x = 0; x < picture.getWidth(); ++x)
                    if (isIcon (picture.getPixelAt (x, y)))
                        icon = icon.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : icon.getUnion ({ x, y, 1, 1 });
            // Needed before the measurements: an empty rectangle would pass the upper limits and
            // the comparison of width with height.
            ASSERT_FALSE (icon.isEmpty());

            // Wholly inside the box, clear of its edges, left of the text.
            const int margin = juce::roundToInt (4 * scale);
            EXPECT_GE (icon.getX(), margin);
            EXPECT_GE (icon.getY(), margin);
            EXPECT_LE (icon.getBottom(), picture.getHeight() - margin);
            EXPECT_LE (icon.getRight(), juce::roundToInt (80 * scale));
            // Whole: as wide as it is tall, and a triangle comes to a point at its top.
            EXPECT_NEAR (icon.getWidth(), icon.getHeight(), 3 * scale);
            int topRow = 0, widest = 0;
            for (int y = icon.getY(); y < icon.getBottom(); ++y)
            {
                int row = 0;
                for (int x = icon.getX(); x < icon.getRight(); ++x)
                    row += isIcon (picture.getPixelAt (x, y)) ? 1 : 0;
                // Keeps the count of the icon's first row alone, while the widest row is tracked
                // over its whole height.
                topRow = y == icon.getY() ? row : topRow;
                widest = std::max (widest, row);
            }
            // The top row may be at most a quarter of the widest: with a widest row of 40 pixels,
            // up to 10. A triangle cut off at the top would begin wider than that.
            if (c.isTriangle)
                EXPECT_LE (topRow * 4, widest);
        }

        // Closes the box and lets the loop run, so that the next case counts from a settled state
        // and finds its own box in front.
        box->exitModalState (0);
        pump (50);
    }
}

TEST_F (EditorFrameTest, WebPageButtonsAreDisabledInABuildWithoutAddresses)
{
    OpenInstance a;
    // The expected state is derived from the address, so the test holds both for a build with
    // addresses and for one without.
    EXPECT_EQ (a.content().creditUpdateButton.isEnabled(), DocumentOpener::getVersionHistoryAddress().isNotEmpty());
    EXPECT_EQ (a.content().creditSupportButton.isEnabled(), DocumentOpener::getSupportAddress().isNotEmpty());

    // Disabled, they show the dimmed row 3 of their sheets, carry no tooltip and start
    // nothing when clicked; the guide button beside them keeps its row at rest.
    {
        StubOpener opener (home.base);
        WarningRecorder warnings;
        a.click (at::logo);
        ASSERT_TRUE (a.content().creditScreen.isVisible());
        struct Case
        {
            SpriteButton* button;
            juce::Rectangle<int> area;
            bool enabled;
        };
        for (const auto& c : { Case { &a.content().creditUpdateButton, at::update, DocumentOpener::getVersionHistoryAddress().isNotEmpty() },
                               Case { &a.content().creditSupportButton, at::support, DocumentOpener::getSupportAddress().isNotEmpty() },
                               Case { &a.content().creditPdfButton, at::pdf, true } })
        {
            SCOPED_TRACE (c.button->getName());
            EXPECT_TRUE (c.button->getTooltip().isEmpty());
            // Reads the colour drawn in the content at the button's centre, so a button that is
            // covered or not painted fails as well, not just one with the wrong state.
            const auto seen = controltest::seenAt (a.content(), c.area.getCentreX(), c.area.getCentreY());
            EXPECT_EQ (seen, spritetest::cellColour (0, 0, c.enabled ? 0 : 3));
            if (! c.enabled)
            {
                a.click (c.area);
                EXPECT_TRUE (opener.arguments().isEmpty());
            }
        }
        EXPECT_TRUE (warnings.shown.isEmpty());
        a.content().creditScreen.setVisible (false);
    }

    // An allowed address goes to the opener as one argument; others start nothing.
    {
        StubOpener opener (home.base);
        // The ampersand, the dollar sign and the brackets are allowed in an address and must reach
        // the opener unchanged, without a shell acting on them.
        EXPECT_TRUE (DocumentOpener::openWebPage ("https://example.org/a?b=1&c=$(id)"));
        EXPECT_EQ (opener.arguments(), juce::StringArray ("https://example.org/a?b=1&c=$(id)"));
        // Removes the record of the accepted address, so that the empty result below shows that
        // the two refused ones started nothing.
        opener.record.deleteFile();
        EXPECT_FALSE (DocumentOpener::openWebPage ("file:///etc/passwd"));
        EXPECT_FALSE (DocumentOpener::openWebPage (""));
        EXPECT_TRUE (opener.arguments().isEmpty());
    }

    struct Case
    {
        const char* address;
        bool allowed;
    };
    for (const auto& c : { Case { "https://example.org/versions", true }, Case { "", false }, Case { "http://example.org", false },
                           Case { "https://", false }, Case { "https:///etc/passwd", false }, Case { "file:///etc/passwd", false },
                           Case { "https://a.org/x y", false }, Case { "https://a.org/\"$(id)\"", false },
                           Case { "https://a.org/'", false }, Case { "https://a.org/\n", false } })
        EXPECT_EQ (DocumentOpener::isAllowedWebAddress (c.address), c.allowed) << c.address;
}

//==============================================================================
TEST_F (EditorFrameTest, TheWatchdogHidesTheBrowserWhenFocusGoesToAnotherWindow)
{
    OpenInstance a;
    controltest::TestWindow other (200, 100);
    other.open();

    a.click (at::presetName);
    auto& browser = *a.content().presetBrowser;
    ASSERT_TRUE (browser.isVisible());
    // The focus has to have arrived before the next steps, because the watchdog does not act on an
    // editor that never had it.
    ASSERT_TRUE (pumpUntil ([&] { return a.content().hasKeyboardFocus (true); }));

    // Focus stays inside (a click into the editor, on the browser's panel): kept open.
    a.click (at::browserPanel.withHeight (10));
    // At 16 ms per tick this is about 25 ticks, well beyond the limit of ten, so a watchdog that
    // counted wrongly would have hidden the browser by now.
    pump (400);
    EXPECT_TRUE (browser.isVisible());
    EXPECT_EQ (a.content().getFocusLossTicks(), 0);

    // Another window takes the focus: hidden after more than ten ticks.
    other.setWantsKeyboardFocus (true);
    other.toFront (true);
    other.grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil ([&] { return ! browser.isVisible(); }, 2000));
    EXPECT_GT (a.content().getFocusLossTicks(), LumarAudioProcessorEditor::focusLossTickLimit);
}

TEST_F (EditorFrameTest, TheWatchdogIgnoresAnEditorThatNeverHadTheFocus)
{
    CorvanAudioProcessor processor;
    processor.init();
    auto editor = makeEditor (processor); // never shown: it cannot take the focus
    auto& content = *editor->getContent();

    content.showPresetBrowser();
    ASSERT_TRUE (content.presetBrowser->isVisible());
    // Long enough for the tick limit to pass several times over the browser's opening, if the
    // ticks were counted.
    pump (400);
    EXPECT_TRUE (content.presetBrowser->isVisible());
    EXPECT_EQ (content.getFocusLossTicks(), 0);
    editor.reset();
}

TEST_F (EditorFrameTest, AfterARedrawWithoutBackgroundTheEditorIsFilledDarkened)
{
    OpenInstance a;
    auto& content = a.content();
    // Both images would cover the fill, so they are hidden to make the editor's own painting
    // visible.
    content.backgroundImage.setVisible (false);
    content.bypassImage.setVisible (false);
    const auto base = content.findColour (juce::ResizableWindow::backgroundColourId);
    const auto seen = controltest::seenAt (content, 600, 300);
    // The cast cuts off the fraction: a channel of 100 gives 100 / 1.4 = 71.4, so 71 is expected.
    EXPECT_EQ (seen.getRed(), (juce::uint8) (base.getRed() / 1.4f));
    EXPECT_EQ (seen.getGreen(), (juce::uint8) (base.getGreen() / 1.4f));
    EXPECT_EQ (seen.getBlue(), (juce::uint8) (base.getBlue() / 1.4f));
}
