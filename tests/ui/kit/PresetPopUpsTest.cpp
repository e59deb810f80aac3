/*
 * Drives the preset browser, the preset name, the delete confirmation and the save dialog with
 * simulated pointer and key input, then compares the widgets, the preset manager and the files on
 * disk. A test normally writes its preset files first and then calls openEditor(), which builds
 * processor, undo reference, editor and simulated user in that order, as each later one works on
 * the earlier ones. Actions go through the user, followed by User::pump() where a change needs
 * time to arrive. The save dialog tests use a derived fixture with helpers for typing and for
 * reading the buttons. The last test needs no editor and watches a sub-preset manager directly.
 */
#include "core/CorvanAudioProcessor.h"
#include "core/PresetFiles.h"
#include "core/SafeFileWrite.h"
#include "core/SubPresetManager.h"
#include "core/TargetedUndo.h"
#include "ui/kit/PresetViews.h"
#include "ui/kit/SavePresetDialog.h"
#include "../../core/PresetTestSupport.h"
#include "PopUpTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace popuptest;

// The preset browser, the preset name, the delete confirmation and the save dialog as a
// user meets them: in a window, on real preset files in a temporary home.

namespace
{
using Idx = CorvanAudioProcessor::ParameterIndex;

// The mix is the only parameter in the document, so a loaded preset can be recognised by its mix
// value alone. The text is also compared verbatim later on to see whether a file has been
// rewritten.
juce::String presetText (float mix)
{
    return "<Lumar pluginName=\"Corvan\" pluginVersion=\"66818\"><METADATA author=\"\"/><PARAM id=\"paramMix\" value=\""
           + juce::String (mix) + "\"/></Lumar>";
}

/** The editor's frame as far as the preset pop-ups go: the header's preset name, the
    three pop-ups laid out and wired as the editor does. */
struct Editor : juce::Component
{
    // The processor owns the manager and both arguments are only referred to, so they must outlive
    // this component. The widgets take the manager in their constructors, which works because it
    // is declared, and therefore initialised, before them.
    Editor (CorvanAudioProcessor& processor, TargetedUndoManagerReference& undo)
        : manager (*processor.getPresetManager()),
          presetName (manager),
          browser (processor, undo),
          deleteDialog (manager),
          saveDialog (manager)
    {
        setSize (1094, 700);
        presetName.setBounds (420, 12, 200, 30);
        addAndMakeVisible (presetName);
        saveButton.setBounds (640, 12, 60, 30);
        addAndMakeVisible (saveButton);

        // Added without being made visible, so each pop-up stays hidden until it is asked for.
        // Being added after the name and the button also puts them above those two.
        for (auto* popUp : std::initializer_list<PopUpModal*> { &browser, &deleteDialog, &saveDialog })
            addChildComponent (popUp);

        // Tests that click beside a panel use the point (50, 600). It must stay outside all three:
        // the largest one here ends at y 487 and the leftmost one starts at x 338, so moving or
        // growing a panel can change what those clicks mean.
        browser.panel.setBounds (402, 70, 289, 417);
        deleteDialog.panel.setBounds (402, 70, 289, 144);
        saveDialog.panel.setBounds (338, 70, 418, 200);
        saveDialog.initUI_gen();

        // Only the browser gets its outside-click behaviour from this frame. The confirmation
        // stays open on such a click and the save dialog closes, both without a handler from here.
        browser.onOutsideClick = [this] { browser.setVisible (false); };
        // Only the id passes from the browser to the dialog, which looks the preset up itself and
        // can refuse one that has left the list.
        browser.onDeletePreset = [this] (int id) { deleteDialog.showForPreset (id); };
        presetName.onClick = [this] (const juce::MouseEvent&)
        {
            // Going through getPreset() turns a current id that is no longer listed into 0,
            // instead of handing the browser an id without a preset.
            browser.scrollToItem (manager.getPreset (manager.getCurrentPresetId()).id);
            browser.setVisible (true);
        };
        saveButton.onClick = [this] { saveDialog.showForCurrentPreset(); };
    }

    PresetManager& manager;
    PresetNameForPresetManager presetName;
    juce::TextButton saveButton { "save" };
    LegacyPresetBrowser browser;
    DeletePresetDialog deleteDialog;
    SavePresetDialogV1ForPresetManager saveDialog;
};

// The editor is built by openEditor() and not by SetUp(), so a test can put its files in place
// before the manager first lists them. Tests that add or remove files afterwards call settle()
// when the list has to know.
class PresetPopUps : public ::testing::Test
{
protected:
    void SetUp() override { registerArt(); }

    // Takes things down in the reverse order of openEditor(), as the user refers to the editor and
    // the editor to the undo reference and the processor. One test calls this between its rounds;
    // the second call at the end of that test is harmless because resetting an empty pointer does
    // nothing.
    void TearDown() override
    {
        user.reset();
        editor.reset();
        undo.reset();
        processor.reset();
    }

    // Writes to disk only. With an editor already open the manager does not know the file until it
    // rescans, which one test relies on. The file is returned so that the caller can check or
    // delete it later.
    juce::File addPreset (const juce::File& file, float mix = 0.25f)
    {
        presettest::writeText (file, presetText (mix));
        return file;
    }

    // The path may name sub-folders, as in "Vocals/Lead.veskpr". Nothing is created here; the
    // plain name is taken by the simulated user.
    juce::File user_ (const juce::String& path) const { return home.userRoot().getChildFile (path); }

    void openEditor()
    {
        processor = std::make_unique<CorvanAudioProcessor>();
        processor->init();
        undo = std::make_unique<TargetedUndoManagerReference> (*processor);
        undo->setUndoManager (new TargetedUndoManager(), true); // the editor's own, outside groups
        editor = std::make_unique<Editor> (*processor, *undo);
        user = std::make_unique<User> (*editor);
        user->open();
        User::pump (50); // the list's placement
    }

    PresetManager& manager() { return *processor->getPresetManager(); }
    // Gives 0 for a name that is not listed, which the tests use as proof of absence.
    int idOf (const juce::String& name) { return manager().findPreset ({}, name).id; }

    // The host parameter holds a value from 0 to 1. It is converted to the parameter's own range
    // so that it can be compared with the number written in a preset file.
    float mix() const
    {
        auto* p = processor->getHostParameter (Idx::idxMix);
        return p->convertFrom0to1 (p->getValue());
    }

    /** Lets the folder watcher's view reach the manager now. */
    void settle()
    {
        manager().rescan();
        User::pump (50);
    }

    /** Group names and row texts as the browser shows them, in order. */
    std::vector<std::pair<juce::String, juce::StringArray>> shownList()
    {
        std::vector<std::pair<juce::String, juce::StringArray>> list;
        for (auto* group : editor->browser.groups)
        {
            juce::StringArray rows;
            // Hidden rows are left out, but their group is still listed, so a group without any
            // visible row would show up as an empty entry and change the group count.
            for (auto* row : group->items)
                if (row->isVisible())
                    rows.add (row->getItemName());
            list.push_back ({ group->getGroupName(), rows });
        }
        return list;
    }

    // The name must be listed, as the expectation only reports a missing row while the reference
    // needs one. Where a preset may be absent, the tests call findItem() themselves and compare
    // with nullptr. Rows can be fetched while the browser is hidden.
    PopUpBrowser::Item& row (const juce::String& name)
    {
        auto* item = editor->browser.findItem (idOf (name));
        EXPECT_NE (item, nullptr) << name;
        return *item;
    }

    // Declared before the editor and its parts, so it is destroyed after them and the folders are
    // still there while they shut down.
    presettest::TemporaryHome home;
    // Collects the error boxes in the order they appear. Tests that expect one clear the list just
    // before the step in question, or start with it empty, so a count of 1 belongs to that step.
    ErrorBoxes errors;
    std::unique_ptr<CorvanAudioProcessor> processor;
    std::unique_ptr<TargetedUndoManagerReference> undo;
    std::unique_ptr<Editor> editor;
    std::unique_ptr<User> user;
};
} // namespace

//==============================================================================
TEST_F (PresetPopUps, BrowserListsVisiblePresetsByGroupAndScrolls)
{
    // Twelve presets make the list too long for the panel. They also test the order: sorted letter
    // by letter, "Take 10" to "Take 12" would come before "Take 2".
    for (int i = 1; i <= 12; ++i)
        addPreset (user_ ("Take " + juce::String (i) + ".veskpr"));
    // A preset in this folder must not get a visible row, so the user group is expected to show 12
    // rows and not 13.
    addPreset (user_ ("Quick Load/Hidden.veskpr"));
    // B is written before A, so the expected order cannot come from the order of creation.
    addPreset (home.common.getChildFile ("Pack/Installed B.veskpr"));
    addPreset (home.common.getChildFile ("Pack/Installed A.veskpr"));
    openEditor();

    user->click (editor->presetName);
    ASSERT_TRUE (editor->browser.isVisible());

    const auto list = shownList();
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].first, "Factory Presets");
    EXPECT_EQ (list[0].second, juce::StringArray ("Default"));
    EXPECT_EQ (list[1].first, "User Presets");
    EXPECT_EQ (list[1].second.size(), 12);
    EXPECT_EQ (list[1].second[0], "Take 1");
    EXPECT_EQ (list[1].second[1], "Take 2"); // natural order
    EXPECT_EQ (list[2].first, "Pack");
    EXPECT_EQ (list[2].second, juce::StringArray ("Installed A", "Installed B"));

    // Only user presets can be deleted; the current preset is highlighted.
    EXPECT_EQ (row ("Default").getDeleteButton(), nullptr);
    EXPECT_EQ (row ("Installed A").getDeleteButton(), nullptr);
    EXPECT_NE (row ("Take 5").getDeleteButton(), nullptr);
    EXPECT_TRUE (row ("Default").isHighlighted());
    EXPECT_FALSE (row ("Take 5").isHighlighted());

    // The wheel brings the installed presets into view.
    auto& viewport = editor->browser.viewport;
    auto& last = row ("Installed B");
    // The row's own bounds are converted to the viewport's coordinates, which takes the scroll
    // position into account. Any overlap counts, so a half-shown row is on screen, but one that
    // only reaches the rightmost 12 pixels is not.
    auto rowOnScreen = [&] (PopUpBrowser::Item& r)
    {
        return viewport.getLocalArea (&r, r.getLocalBounds()).intersects (viewport.getLocalBounds().withTrimmedRight (12));
    };
    EXPECT_FALSE (rowOnScreen (last));

    // Stops as soon as the row appears and after ten turns at the latest, so a list that does not
    // scroll fails the checks below instead of looping for ever.
    for (int i = 0; i < 10 && ! rowOnScreen (last); ++i)
        user->wheel (user->centreOf (editor->browser.panel), -1.0f);

    EXPECT_GT (viewport.getViewPositionY(), 0);
    EXPECT_TRUE (rowOnScreen (last));
    EXPECT_FALSE (rowOnScreen (row ("Default")));

    // A click beside the panel closes the browser.
    user->click ({ 50.0f, 600.0f });
    EXPECT_FALSE (editor->browser.isVisible());
}

TEST_F (PresetPopUps, PickingAPresetLoadsItAsOneUndoableStep)
{
    addPreset (user_ ("Bright.veskpr"), 0.8f);
    openEditor();
    // Doubles as the value that undo must bring back. If it were 0.8 already, the comparison after
    // the load would prove nothing, hence the assertion.
    const float before = mix();
    ASSERT_NE (before, 0.8f);

    user->click (editor->presetName);
    user->click (row ("Bright"));

    EXPECT_FALSE (editor->browser.isVisible());
    EXPECT_FLOAT_EQ (mix(), 0.8f);
    EXPECT_EQ (manager().getCurrentPresetId(), idOf ("Bright"));
    EXPECT_EQ (editor->presetName.getText(), "Bright");
    EXPECT_FALSE (editor->presetName.isModified());
    EXPECT_TRUE (row ("Bright").isHighlighted());
    EXPECT_FALSE (row ("Default").isHighlighted());

    auto& history = *undo->getUndoManager();
    EXPECT_EQ (history.getUndoDescription(), "Select preset Bright");
    // The parameter values and the choice of the current preset have to share one action.
    // Otherwise the single undo() below could restore the mix and leave "Bright" as the current
    // preset, or the other way round.
    EXPECT_EQ (history.getNumActionsInCurrentTransaction(), 1);

    ASSERT_TRUE (history.undo());
    User::pump (50);
    EXPECT_FLOAT_EQ (mix(), before);
    EXPECT_EQ (manager().getCurrentPresetId(), PresetManager::defaultPresetId);
    EXPECT_EQ (editor->presetName.getText(), "Default");
    EXPECT_TRUE (row ("Default").isHighlighted());

    // An edit after the load shows the modified marker.
    user->click (editor->presetName);
    user->click (row ("Bright"));
    auto* mixParameter = processor->getHostParameter (Idx::idxMix);
    // setValueNotifyingHost() expects the 0 to 1 form, so the 0.3 is converted first. The edit
    // goes through the host parameter, the same route a host's change takes.
    mixParameter->setValueNotifyingHost (mixParameter->convertTo0to1 (0.3f));
    User::pump (100);
    EXPECT_EQ (editor->presetName.getText(), "Bright");
    EXPECT_TRUE (editor->presetName.isModified());
}

// The file went between the listing and the click: nothing is loaded, the current preset
// stays, the user is told why and the list no longer offers it.
TEST_F (PresetPopUps, PickingAPresetWhoseFileWentKeepsTheCurrentOneAndSaysWhy)
{
    addPreset (user_ ("Kept.veskpr"), 0.3f);
    const auto gone = addPreset (user_ ("Gone.veskpr"), 0.8f);
    openEditor();
    user->click (editor->presetName);
    user->click (row ("Kept"));
    auto& history = *undo->getUndoManager();
    // Loading "Kept" has left an undo step. With the history emptied, canUndo() below can only
    // become true if the failed load adds one of its own.
    history.clearUndoHistory();

    user->click (editor->presetName);
    // The row is fetched while its preset is still listed, and the file is deleted without a
    // rescan. The click therefore lands on a row whose preset looks available but has no file.
    auto& goneRow = row ("Gone");
    ASSERT_TRUE (gone.deleteFile());
    errors.shown.clear();
    user->click (goneRow);
    User::pump (50);

    ASSERT_EQ (errors.shown.size(), 1u);
    EXPECT_EQ (errors.shown[0].title, "Error");
    EXPECT_EQ (errors.shown[0].message,
               "Couldn't load the preset 'Gone': its file '" + gone.getFullPathName() + "' no longer exists");
    EXPECT_FLOAT_EQ (mix(), 0.3f);
    EXPECT_EQ (editor->presetName.getText(), "Kept");
    EXPECT_FALSE (editor->presetName.isModified());
    EXPECT_FALSE (history.canUndo());

    // The test itself asks for no rescan here, yet the missing preset must be gone from both the
    // browser and the manager.
    user->click (editor->presetName);
    EXPECT_EQ (editor->browser.findItem (idOf ("Gone")), nullptr);
    EXPECT_EQ (manager().findPreset ({}, "Gone").id, 0);
}

TEST_F (PresetPopUps, PresetNameKeepsTheModifiedMarkerVisibleAfterTheEllipsis)
{
    addPreset (user_ ("An exceedingly long preset name that cannot fit.veskpr"));
    openEditor();
    manager().setCurrentPreset (idOf ("An exceedingly long preset name that cannot fit"));
    manager().setPresetIsModified();
    User::pump (50);

    auto& name = editor->presetName;
    ASSERT_TRUE (name.isModified());
    auto glyphs = name.getGlyphs();
    const int n = glyphs.getNumGlyphs();
    ASSERT_GT (n, 4);

    // Rebuilt from the glyphs that are laid out, as getText() gives the name without the marker
    // and would not tell what has been cut.
    juce::String shown;
    for (int i = 0; i < n; ++i)
        shown += juce::String::charToString (glyphs.getGlyph (i).getCharacter());

    EXPECT_TRUE (shown.startsWith ("An ")) << shown;
    EXPECT_TRUE (shown.endsWith (". *")) << shown; // the ellipsis, then the marker
    // The full name has 47 characters, so fewer than 40 including the ellipsis and the marker
    // shows that it really was shortened.
    EXPECT_LT (shown.length(), 40);

    const auto area = name.getTextArea().toFloat();
    // The -1 asks for all glyphs from the first one on, and white space is included. The box may
    // pass the text area by half a pixel on either side.
    const auto box = glyphs.getBoundingBox (0, -1, true);
    EXPECT_LE (box.getRight(), area.getRight() + 0.5f);
    EXPECT_GE (box.getX(), area.getX() - 0.5f);
}

//==============================================================================
TEST_F (PresetPopUps, TrashButtonAsksFirstCancelKeepsAndDeleteMovesTheFileToTheTrash)
{
    // Quotes inside the name check that the message wraps it unchanged in quotes of its own, and
    // that the file name survives the way to the trash.
    const auto lead = addPreset (user_ ("Lead \"Quoted\".veskpr"));
    addPreset (user_ ("Other.veskpr"));
    openEditor();
    // Kept from before the delete, as the name can no longer be looked up once the preset has
    // gone.
    const int leadId = idOf ("Lead \"Quoted\"");

    // A failing ASSERT leaves only this lambda and not the test, so the callers assert again that
    // the dialog is visible before they use it.
    auto openConfirmation = [&]
    {
        user->click (editor->presetName);
        auto& leadRow = row ("Lead \"Quoted\"");
        // The trash button shows only while its row is hovered. The pointer therefore enters the
        // row at a point of its own first, and the hidden button of the other row confirms that
        // hovering is what matters.
        user->moveTo (user->pointIn (leadRow, 30, 15));
        auto* trash = leadRow.getDeleteButton();
        ASSERT_NE (trash, nullptr);
        ASSERT_TRUE (trash->isVisible());
        EXPECT_FALSE (row ("Other").getDeleteButton()->isVisible());
        // Moving from the row onto its button must not hide the button again, or the click would
        // miss it.
        user->moveTo (user->centreOf (*trash));
        user->click (*trash);
    };

    auto& dialog = editor->deleteDialog;
    openConfirmation();
    EXPECT_FALSE (editor->browser.isVisible());
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.titleLabel.getText(), "Delete User Preset");
    EXPECT_EQ (dialog.messageText.getText(), "Are you sure you want to delete \"Lead \"Quoted\"\"? This cannot be undone.");
    // Index 0 cancels and index 1 deletes; the test of refused deletes relies on the same order.
    // The count is checked again after reopening, as buttons added on each showing would pile up.
    ASSERT_EQ (dialog.buttons.size(), 2);
    EXPECT_EQ (dialog.buttons[0]->getPosition(), juce::Point<int> (18, 86));
    EXPECT_EQ (dialog.buttons[1]->getPosition(), juce::Point<int> (151, 86));
    EXPECT_EQ (dialog.buttons[1]->getSpriteName(), "delete-button");

    // Beside the panel nothing happens; cancel keeps the file.
    user->click ({ 50.0f, 600.0f });
    EXPECT_TRUE (dialog.isVisible());
    user->click (*dialog.buttons[0]);
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_TRUE (lead.existsAsFile());

    // Asked again: still two buttons; delete moves the file to the trash.
    openConfirmation();
    ASSERT_TRUE (dialog.isVisible());
    ASSERT_EQ (dialog.buttons.size(), 2);
    user->click (*dialog.buttons[1]);
    User::pump (50);

    EXPECT_FALSE (dialog.isVisible());
    EXPECT_FALSE (lead.existsAsFile());
    // The layout of the freedesktop.org trash: the file itself goes under files/ and a record with
    // the same name plus ".trashinfo" under info/.
    EXPECT_TRUE (home.trash().getChildFile ("files/" + lead.getFileName()).existsAsFile());
    EXPECT_TRUE (home.trash().getChildFile ("info/" + lead.getFileName() + ".trashinfo").existsAsFile());
    EXPECT_EQ (manager().getPreset (leadId).id, 0);
    EXPECT_EQ (editor->browser.findItem (leadId), nullptr);
    EXPECT_NE (editor->browser.findItem (idOf ("Other")), nullptr);
    EXPECT_TRUE (errors.shown.empty());
}

// Runs one confirmed delete per way of failing, each with a fresh editor and a file of its own,
// then tries an installed preset. In each case there must be exactly one error box, and the
// confirmation must stay open.
TEST_F (PresetPopUps, ARefusedDeleteIsReportedAndTheConfirmationStays)
{
    // breakIt runs once the confirmation is open and just before delete is pressed, and it gets
    // the temporary base folder and the preset file. reason is a fragment that the error message
    // must contain besides the file's path.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& base, const juce::File& preset)> breakIt;
        const char* reason;
    };

    const Case cases[] = {
        { "no usable trash",
          [] (const juce::File& base, const juce::File&)
          {
              // The data folder is pointed at a regular file. No folder can be created below a
              // file, so there is no place for a trash.
              const auto blocker = base.getChildFile ("blocker");
              blocker.replaceWithText ("x");
              setenv ("XDG_DATA_HOME", blocker.getFullPathName().toRawUTF8(), 1);
          },
          "' to the trash: there is no usable trash folder at '" },
        { "trash on a full disk of its own",
          [] (const juce::File&, const juce::File&)
          {
              // With the trash on another file system a plain rename is not possible, so the
              // contents have to be written there. The limit of 0 bytes makes that fail at the
              // first byte, as on a full disk.
              PresetFiles::setTrashOnAnotherFileSystemForTesting (true);
              SafeFileWrite::Fault full;
              full.bytesBeforeWriteFailure = 0;
              SafeFileWrite::setFaultForTesting (full);
          },
          "No space left on device" },
        { "file gone", [] (const juce::File&, const juce::File& f) { f.deleteFile(); }, "' as it does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The case is part of the name, so neither the path in the message nor the look into the
        // trash can be satisfied by what an earlier round left.
        const auto file = addPreset (user_ (juce::String ("Doomed ") + c.what + ".veskpr"));
        openEditor();
        const int id = idOf (file.getFileNameWithoutExtension());
        // Must come before breakIt: the dialog opens on an intact preset, so the failure can only
        // come from the delete itself.
        ASSERT_TRUE (editor->deleteDialog.showForPreset (id));

        c.breakIt (home.base, file);
        errors.shown.clear();
        user->click (*editor->deleteDialog.buttons[1]);
        User::pump (50);

        // These settings belong to no object of the fixture and would outlast it, so they are
        // cleared before the first ASSERT that could leave the test.
        SafeFileWrite::setFaultForTesting ({});
        PresetFiles::setTrashOnAnotherFileSystemForTesting (false);

        ASSERT_EQ (errors.shown.size(), 1u);
        EXPECT_EQ (errors.shown[0].title, "Error");
        EXPECT_TRUE (errors.shown[0].message.contains (file.getFullPathName()));
        EXPECT_TRUE (errors.shown[0].message.contains (c.reason)) << errors.shown[0].message;
        EXPECT_TRUE (editor->deleteDialog.isVisible());
        // No partial copy may stay in the trash, which matters above all when the write fails on
        // the full disk.
        EXPECT_FALSE (home.trash().getChildFile ("files/" + file.getFileName()).exists());
        // The file must survive a refused delete, except in the round that removed it itself.
        // Wrapping the text in a String compares the characters; two plain pointers would compare
        // addresses.
        EXPECT_EQ (file.existsAsFile(), juce::String (c.what) != "file gone");

        // Puts back the data folder below the temporary home for the next round; the final 1 lets
        // setenv() replace the value that is already set.
        setenv ("XDG_DATA_HOME", home.home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
        // The next round calls openEditor() again, so the old objects are first taken down in
        // their proper order. The file goes as well, so it is not listed next time.
        TearDown();
        file.deleteFile();
    }

    // An installed preset is never deleted, even when asked directly.
    const auto installed = addPreset (home.common.getChildFile ("Pack/Installed.veskpr"));
    openEditor();
    // The browser offers no trash button for an installed preset, but the dialog opens when given
    // its id. The refusal therefore has to come from the delete step and not just from a missing
    // button.
    ASSERT_TRUE (editor->deleteDialog.showForPreset (idOf ("Installed")));
    errors.shown.clear();
    user->click (*editor->deleteDialog.buttons[1]);
    ASSERT_EQ (errors.shown.size(), 1u);
    EXPECT_TRUE (errors.shown[0].message.endsWith ("' as it is not a user preset")) << errors.shown[0].message;
    EXPECT_TRUE (installed.existsAsFile());
    EXPECT_TRUE (editor->deleteDialog.isVisible());
}

TEST_F (PresetPopUps, NoConfirmationForAPresetThatIsNoLongerListed)
{
    const auto gone = addPreset (user_ ("Gone.veskpr"));
    const auto leaving = addPreset (user_ ("Leaving.veskpr"));
    openEditor();
    const int goneId = idOf ("Gone"), leavingId = idOf ("Leaving");

    gone.deleteFile();
    // The list has to be refreshed before the dialog is asked, as it goes by the list. A file that
    // has merely vanished leaves an open confirmation in place and is reported on pressing delete,
    // as the "file gone" case above shows.
    settle();
    ASSERT_EQ (manager().getPreset (goneId).id, 0);
    EXPECT_FALSE (editor->deleteDialog.showForPreset (goneId));
    EXPECT_FALSE (editor->deleteDialog.isVisible());

    // An open confirmation closes when its preset leaves the list.
    ASSERT_TRUE (editor->deleteDialog.showForPreset (leavingId));
    leaving.deleteFile();
    settle();
    EXPECT_FALSE (editor->deleteDialog.isVisible());
    EXPECT_TRUE (errors.shown.empty());
}

//==============================================================================
namespace
{
// At most one of the three is set in the looks expected below: saveNew for an unused name,
// overwrite for an existing user preset, picture for illegal characters. All three are false for a
// blank name or that of a read-only preset.
struct SaveLook
{
    bool saveNew, overwrite, picture;
};

/** WCAG contrast ratio of two opaque colours, 1 to 21. */
double contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto luminance = [] (juce::Colour c)
    {
        const auto channel = [] (juce::uint8 v)
        {
            const double s = v / 255.0;
            // Dark values use the linear part and the rest the power curve. For example, 10 gives
            // 10 / 255 = 0.039 and is divided by 12.92, while 11 gives 0.043 and takes the curve.
            return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };
    const auto la = luminance (a), lb = luminance (b);
    // Taking the larger luminance as the numerator makes the order of the arguments irrelevant.
    // White on black gives (1 + 0.05) / (0 + 0.05) = 21 and two equal colours give 1.
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}
} // namespace

// Adds the save dialog's helpers to the fixture above. A test calls openEditor() and then
// openDialog(); the typing helpers need the dialog open, as they focus its name field. Names
// arrive as key presses, so the dialog reacts to them as it does for a user.
class SaveDialog : public PresetPopUps
{
protected:
    SavePresetDialogV1ForPresetManager& dialog() { return editor->saveDialog; }

    void openDialog()
    {
        user->click (editor->saveButton);
        User::pump (50);
        ASSERT_TRUE (dialog().isVisible());
    }

    /** Keys for the name field, which the opened dialog focuses (taken back first when
        another test's window took the display's focus). */
    void key (const juce::KeyPress& k)
    {
        ASSERT_TRUE (user->focus (dialog().nameEditor));
        user->key (k);
    }

    /** Types over the selection (or at the caret) and lets the change message arrive. */
    void type (const juce::String& text)
    {
        ASSERT_TRUE (user->focus (dialog().nameEditor));
        user->type (text);
        User::pump (50);
    }

    void replaceName (const juce::String& text)
    {
        // Ctrl+A selects the old name so that the typed text replaces it.
        key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
        type (text);
        // Makes sure the field took each character. If it filtered some out, the looks checked
        // afterwards would belong to another name.
        ASSERT_EQ (dialog().nameEditor.getText(), text);
    }

    /** What the user sees of the buttons and the picture, checked against the drawn rows. */
    SaveLook look()
    {
        // The buttons' resting look: the pointer is taken off the dialog first, so a
        // press or hover left over from the last click cannot show its row.
        user->leave();
        User::pump (30);

        auto& d = dialog();
        // Row 0 of the four is expected for an enabled button and row 3 for a disabled one. A
        // button that is enabled but drawn as disabled, or the reverse, therefore fails here and
        // not only in the returned flags.
        const int saveRow = rowShown (d.saveNewButton, 4), overwriteRow = rowShown (d.overwriteButton, 4);
        EXPECT_EQ (saveRow, d.saveNewButton.isEnabled() ? 0 : 3);
        EXPECT_EQ (overwriteRow, d.overwriteButton.isEnabled() ? 0 : 3);
        // isShowing() also requires the parents to be visible, so the picture does not count while
        // the dialog around it is hidden.
        return { d.saveNewButton.isEnabled(), d.overwriteButton.isEnabled(), d.illegalCharacterError.isShowing() };
    }

    void pressReturn()
    {
        key (juce::KeyPress (juce::KeyPress::returnKey));
        User::pump (100);
    }

    // Searches sub-folders too, so a preset saved into the wrong folder is still counted. Only
    // files match: a folder whose name ends in ".veskpr" is not included.
    juce::Array<juce::File> userFiles()
    {
        return home.userRoot().findChildFiles (juce::File::findFiles, true, "*.veskpr");
    }
};

// A macro, so that a failure names the line of the test and not of a helper. Callers need the
// second pair of parentheses, as the preprocessor would otherwise split SaveLook { true, false,
// false } at its commas. The argument is evaluated three times, so it should have no side effects.
#define EXPECT_LOOK(expected)                                   \
    do                                                           \
    {                                                            \
        const auto l = look();                                   \
        EXPECT_EQ (l.saveNew, (expected).saveNew) << "save new";  \
        EXPECT_EQ (l.overwrite, (expected).overwrite) << "overwrite"; \
        EXPECT_EQ (l.picture, (expected).picture) << "picture";   \
    } while (false)

TEST_F (SaveDialog, SavesANewPresetUnderATypedName)
{
    openEditor();
    openDialog();

    // "Default" is read-only: its name is suggested as a user preset, all selected.
    auto& d = dialog();
    EXPECT_EQ (d.titleLabel.getText(), "Save User Preset");
    EXPECT_EQ (d.nameEditor.getText(), "Default - User");
    // "Default - User" has 14 characters, so 0 to 14 is the whole name and the first key typed
    // replaces it.
    EXPECT_EQ (d.nameEditor.getHighlightedRegion(), juce::Range<int> (0, 14));
    EXPECT_LOOK ((SaveLook { true, false, false }));
    EXPECT_FALSE (d.overwriteLibraryTooltip.isVisible());

    type ("My Take");
    EXPECT_EQ (d.nameEditor.getText(), "My Take");
    EXPECT_LOOK ((SaveLook { true, false, false }));

    user->click (d.saveNewButton);
    User::pump (50);

    EXPECT_FALSE (d.isVisible());
    EXPECT_TRUE (user_ ("My Take.veskpr").existsAsFile());
    EXPECT_EQ (manager().getCurrentPresetId(), idOf ("My Take"));
    EXPECT_EQ (editor->presetName.getText(), "My Take");
    EXPECT_NE (editor->browser.findItem (idOf ("My Take")), nullptr);
    EXPECT_TRUE (errors.shown.empty());

    // The saved preset is now the current one and a user preset: offered to overwrite.
    openDialog();
    EXPECT_EQ (d.nameEditor.getText(), "My Take");
    EXPECT_LOOK ((SaveLook { false, true, false }));
}

TEST_F (SaveDialog, IllegalNamesShowThePictureWhileTypingAndCannotBeSaved)
{
    openEditor();
    openDialog();

    const char* typedNames[] = { "My/Preset", "a\\b", "Mix: 1", "Best?", "Two <Parts>", "a|b", "x*", "#1", "me@home",
                                 "a,b", "a;b", "up^", "say \"hi\"", ".", ".." };

    for (auto* name : typedNames)
    {
        SCOPED_TRACE (name);
        replaceName (name);
        EXPECT_LOOK ((SaveLook { false, false, true }));
        // Return is a way to save besides the buttons, so disabling those is not enough; the key
        // must be refused as well.
        pressReturn();
        EXPECT_TRUE (dialog().isVisible());
    }

    // A control character (pasted, it cannot be typed) is refused the same way; inside
    // the name, as white space around it is dropped.
    replaceName ("Tab");
    // Position 1 puts the tab between "T" and "ab". At either end it would be dropped as
    // surrounding white space and the name would count as legal.
    dialog().nameEditor.setCaretPosition (1);
    dialog().nameEditor.insertTextAtCaret ("\t");
    User::pump (50);
    EXPECT_LOOK ((SaveLook { false, false, true }));

    // Deleting the bad character restores the buttons at once.
    replaceName ("My/");
    EXPECT_LOOK ((SaveLook { false, false, true }));
    // The caret is still behind the typed text, so one backspace removes just the slash and leaves
    // "My". Two more, further down, empty the field.
    key (juce::KeyPress (juce::KeyPress::backspaceKey));
    User::pump (50);
    EXPECT_EQ (dialog().nameEditor.getText(), "My");
    EXPECT_LOOK ((SaveLook { true, false, false }));

    // An empty name: nothing to press, Return does nothing.
    key (juce::KeyPress (juce::KeyPress::backspaceKey));
    key (juce::KeyPress (juce::KeyPress::backspaceKey));
    User::pump (50);
    EXPECT_EQ (dialog().nameEditor.getText(), "");
    EXPECT_LOOK ((SaveLook { false, false, false }));
    pressReturn();
    EXPECT_TRUE (dialog().isVisible());

    EXPECT_TRUE (userFiles().isEmpty());
    EXPECT_TRUE (errors.shown.empty());
}

TEST_F (SaveDialog, BlankNamesAreRefusedAndWhiteSpaceAroundANameIsDropped)
{
    openEditor();
    openDialog();
    auto& d = dialog();

    for (auto* blank : { " ", "    " })
    {
        SCOPED_TRACE ("\"" + juce::String (blank) + "\"");
        // replaceName() also asserts that the field still holds the spaces: they are ignored when
        // the name is judged, not removed from what the user typed.
        replaceName (blank);
        EXPECT_LOOK ((SaveLook { false, false, false }));
        pressReturn();
        user->click (d.saveNewButton);
        User::pump (50);
        EXPECT_TRUE (d.isVisible());
    }

    EXPECT_TRUE (userFiles().isEmpty());
    EXPECT_EQ (manager().getPresets().size(), 1); // "Default" alone

    // Spaces around a name are not part of it.
    replaceName ("  Lead Vocal   ");
    EXPECT_LOOK ((SaveLook { true, false, false }));
    pressReturn();
    EXPECT_FALSE (d.isVisible());
    ASSERT_EQ (userFiles().size(), 1);
    // Only the outer spaces are dropped; the one between the words belongs to the name.
    EXPECT_EQ (userFiles()[0].getFileName(), "Lead Vocal.veskpr");
    EXPECT_EQ (editor->presetName.getText(), "Lead Vocal");
    EXPECT_NE (idOf ("Lead Vocal"), 0);

    // ...so the same name with other spaces is that preset: overwrite, nothing new.
    openDialog();
    // Differs from the saved name in both letter case and outer spaces. It must still match, and
    // the number of files must stay at 1.
    replaceName (" lead vocal ");
    EXPECT_LOOK ((SaveLook { false, true, false }));
    pressReturn();
    EXPECT_FALSE (d.isVisible());
    EXPECT_EQ (userFiles().size(), 1);
    EXPECT_EQ (manager().getCurrentPresetId(), idOf ("Lead Vocal"));
    EXPECT_TRUE (errors.shown.empty());
}

TEST_F (SaveDialog, NamesTypedOfUnicodeSpacesAreBlank)
{
    openEditor();
    openDialog();
    auto& d = dialog();
    // CharPointer_UTF32 takes juce_wchar, a different type from the literal's char32_t, hence the
    // cast. The text is read up to its terminating zero.
    const auto utf32 = [] (const char32_t* text) { return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (text))); };

    // No-break, em, ideographic and zero-width spaces typed alone: nothing to save.
    for (const auto* blank : { U"\u00a0\u00a0\u00a0", U"\u2003", U"\u3000\u3000", U"\u200b", U"\u202f\u205f\ufeff" })
    {
        const auto typed = utf32 (blank);
        // The names are invisible in a failure message, so the trace gives the first character's
        // code in hex, such as a0 for the no-break space.
        SCOPED_TRACE (juce::String::toHexString ((int) typed[0]));
        replaceName (typed);
        EXPECT_LOOK ((SaveLook { false, false, false }));
        pressReturn();
        user->click (d.saveNewButton);
        User::pump (50);
        EXPECT_TRUE (d.isVisible());
    }
    EXPECT_TRUE (userFiles().isEmpty());
    EXPECT_EQ (manager().getPresets().size(), 1); // "Default" alone

    // Around a name they are not part of it.
    replaceName (utf32 (U"\u00a0Lead\u3000"));
    EXPECT_LOOK ((SaveLook { true, false, false }));
    pressReturn();
    EXPECT_FALSE (d.isVisible());
    ASSERT_EQ (userFiles().size(), 1);
    EXPECT_EQ (userFiles()[0].getFileName(), "Lead.veskpr");
    EXPECT_EQ (editor->presetName.getText(), "Lead");

    // ...so the name with a zero-width space after it is that preset: only overwrite.
    openDialog();
    replaceName (utf32 (U"Lead\u200b"));
    EXPECT_LOOK ((SaveLook { false, true, false }));
    EXPECT_TRUE (errors.shown.empty());
}

TEST_F (SaveDialog, TheSelectionAndTheCaretAreClearlyVisibleInTheNameField)
{
    openEditor();
    openDialog();
    auto& field = dialog().nameEditor;
    ASSERT_TRUE (user->focus (field));
    // The pixel count below samples the box of the selected text, so it needs the whole name to be
    // selected, as it is when the dialog opens.
    ASSERT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, field.getText().length()));
    const auto fill = field.findColour (juce::TextEditor::backgroundColourId);

    // The opened dialog's selection as drawn: the colour that covers most of the selected
    // text's box (the glyphs cover less of it).
    const auto picture = field.createComponentSnapshot (field.getLocalBounds(), true, 1.0f);
    // One pixel is taken off each side to keep the edges out of the count, and the intersection
    // keeps the loops inside the picture.
    const auto selected = field.getTextBounds (field.getHighlightedRegion()).getBounds().reduced (1).getIntersection (picture.getBounds());
    // With only a few pixels the commonest colour would mean little; a box of 20 by 11, or 220
    // pixels, would just do.
    ASSERT_GT (selected.getWidth() * selected.getHeight(), 200);
    std::map<juce::uint32, int> counts;
    for (int y = selected.getY(); y < selected.getBottom(); ++y)
        for (int x = selected.getX(); x < selected.getRight(); ++x)
            ++counts[picture.getPixelAt (x, y).getARGB()];
    const auto selection = juce::Colour (std::max_element (counts.begin(), counts.end(), [] (auto& a, auto& b) { return a.second < b.second; })->first);
    EXPECT_GE (contrastRatio (selection, fill), 3.0) << selection.toDisplayString (true);

    // The caret after the name, as drawn when it blinks on.
    key (juce::KeyPress (juce::KeyPress::endKey));
    juce::Component* caret = nullptr;
    // A std::function because it calls itself: the caret may sit at any depth inside the field. If
    // there were several, the last one found would be used.
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (dynamic_cast<juce::CaretComponent*> (child) != nullptr)
                caret = child;
            find (*child);
        }
    };
    find (field);
    ASSERT_NE (caret, nullptr);
    // The caret may be in the hidden half of its blink, so the test waits for it to come on. The
    // limit of 40 rounds makes a caret that stays hidden fail instead of hanging the test.
    for (int wait = 0; wait < 40 && ! caret->isVisible(); ++wait)
        User::pump (50);
    ASSERT_TRUE (caret->isVisible());
    const auto caretPicture = caret->createComponentSnapshot (caret->getLocalBounds(), false, 1.0f);
    ASSERT_GT (caretPicture.getWidth(), 0);
    EXPECT_GE (contrastRatio (caretPicture.getPixelAt (caretPicture.getWidth() / 2, caretPicture.getHeight() / 2), fill), 3.0);
}

TEST_F (SaveDialog, ReturnOverwritesAUserPresetEvenOneNotListedYet)
{
    const auto lead = addPreset (user_ ("Vocals/Lead.veskpr"), 0.1f);
    openEditor();
    auto* mixParameter = processor->getHostParameter (Idx::idxMix);
    // Differs from the 0.1 in the file, so a save that really happens must change the file's
    // contents.
    mixParameter->setValueNotifyingHost (mixParameter->convertTo0to1 (0.9f));

    openDialog();
    replaceName ("lead"); // letter case does not matter
    EXPECT_LOOK ((SaveLook { false, true, false }));
    pressReturn();

    EXPECT_FALSE (dialog().isVisible());
    EXPECT_TRUE (lead.loadFileAsString().contains ("paramMix"));
    // The first check shows that a preset was written, this one that the old text is gone. Without
    // it, a save that left the file untouched would pass.
    EXPECT_FALSE (lead.loadFileAsString().contains (presetText (0.1f)));
    EXPECT_EQ (userFiles().size(), 1); // overwritten in its own folder, nothing new
    EXPECT_EQ (manager().getCurrentPresetId(), idOf ("Lead"));

    // A file that another instance has just written, before the list shows it.
    const auto fresh = addPreset (user_ ("Fresh.veskpr"), 0.2f);
    // Confirms that the list does not know the file yet. The dialog must nevertheless offer to
    // overwrite it, so the list as it stands cannot be its only source.
    ASSERT_EQ (idOf ("Fresh"), 0);
    openDialog();
    replaceName ("Fresh");
    EXPECT_LOOK ((SaveLook { false, true, false }));
    pressReturn();
    EXPECT_FALSE (dialog().isVisible());
    EXPECT_NE (fresh.loadFileAsString(), presetText (0.2f));
    settle();
    EXPECT_EQ (userFiles().size(), 2);
    // After the rescan the file that was overwritten while unlisted must appear once, not once for
    // the save and once more for the file found on disk.
    int listed = 0;
    for (const auto& p : manager().getPresets())
        listed += p.name == "Fresh" ? 1 : 0;
    EXPECT_EQ (listed, 1);
    EXPECT_TRUE (errors.shown.empty());
}

TEST_F (SaveDialog, ReadOnlyNamesOfferNothingAndTheTooltipExplainsWhy)
{
    addPreset (home.common.getChildFile ("Pack/Installed.veskpr"));
    openEditor();
    openDialog();

    auto& d = dialog();
    // One installed preset and the built-in one, the latter in another letter case. Neither may be
    // overwritten nor get a user preset of the same name, and the picture stays away as the
    // characters are legal.
    for (auto* name : { "Installed", "default" })
    {
        SCOPED_TRACE (name);
        replaceName (name);
        EXPECT_LOOK ((SaveLook { false, false, false }));
        pressReturn();
        EXPECT_TRUE (d.isVisible());
    }

    // Hovering the disabled overwrite button fades its tooltip in; leaving fades it out.
    auto& tip = d.overwriteLibraryTooltip;
    EXPECT_FALSE (tip.isVisible());
    // Visibility alone would be met at the start of the fade, so the condition waits for full
    // opacity too.
    EXPECT_TRUE (user->stayAt (user->centreOf (d.overwriteButton), [&] { return tip.isVisible() && tip.getAlpha() == 1.0f; }));
    EXPECT_EQ (d.overwriteLibraryTooltip.getBounds(), juce::Rectangle<int> (651, 258, 160, 40));

    user->leave();
    User::pump (400);
    EXPECT_FLOAT_EQ (d.overwriteLibraryTooltip.getAlpha(), 0.0f);

    // For a new name the tooltip has nothing to explain.
    replaceName ("Something New");
    // The condition is never met, so the pointer rests there for the whole 400 and a tooltip that
    // fades in late would still be caught.
    user->stayAt (user->centreOf (d.overwriteButton), [] { return false; }, 400);
    EXPECT_FLOAT_EQ (d.overwriteLibraryTooltip.getAlpha(), 0.0f);
    EXPECT_TRUE (userFiles().isEmpty());
}

TEST_F (SaveDialog, ARefusedSaveKeepsTheDialogAndTheNameAndShowsTheReason)
{
    openEditor();
    // A folder where the preset file would go: the file cannot be written.
    user_ ("Blocked.veskpr").createDirectory();

    openDialog();
    replaceName ("Blocked");
    // A folder is no preset, so the name looks free and saving is offered. The obstacle only shows
    // when the file is written, which is the failure wanted here.
    EXPECT_LOOK ((SaveLook { true, false, false }));
    user->click (dialog().saveNewButton);
    User::pump (50);

    ASSERT_EQ (errors.shown.size(), 1u);
    EXPECT_EQ (errors.shown[0].title, "Error");
    EXPECT_TRUE (errors.shown[0].message.isNotEmpty());
    EXPECT_EQ (errors.shown[0].associated, &dialog());
    EXPECT_TRUE (dialog().isVisible());
    EXPECT_EQ (dialog().nameEditor.getText(), "Blocked");
    EXPECT_EQ (idOf ("Blocked"), 0);

    // Cancel closes it without saving, and so does a click beside its panel.
    user->click (dialog().cancelButton);
    EXPECT_FALSE (dialog().isVisible());
    openDialog();
    user->click ({ 50.0f, 600.0f });
    EXPECT_FALSE (dialog().isVisible());
    // The blocking folder is still there, but userFiles() counts files only.
    EXPECT_TRUE (userFiles().isEmpty());
    // Still the one box from the refused save: neither way of closing the dialog may report
    // anything.
    EXPECT_EQ (errors.shown.size(), 1u);
}

//==============================================================================
TEST (PresetNameForSubPresets, FollowsTheCurrentRecordAndItsModifiedFlag)
{
    presettest::TemporaryHome home;

    struct Client : SubPresetManager::Client
    {
        void loadDefaultSubPreset() override {}
        juce::String loadSubPreset (const juce::XmlElement&) override { return {}; }
        std::unique_ptr<juce::XmlElement> saveSubPreset() override { return std::make_unique<juce::XmlElement> ("Chain"); }
    } client;

    // Written before the manager is created, with the folder and extension the manager is given,
    // so that "Warm" can be found by name.
    presettest::writeText (home.userRoot().getChildFile ("Chains/Warm.chn"), "<Chain/>");
    SubPresetManager manager ("Chains", ".chn", client);
    PresetNameForSubPresetManager name (manager);
    EXPECT_FALSE (name.isModified());
    // Read from the display instead of being spelled out, so the end of the test checks only that
    // the same text comes back.
    const auto defaultName = name.getText();

    const auto warm = manager.findIdByName ("Warm");
    ASSERT_GT (warm, 0);
    // The second argument is the modified flag. The record and the flag change in one call, and
    // the display has to follow both.
    manager.setCurrent (warm, true);
    User::pump (50);
    EXPECT_EQ (name.getText(), "Warm");
    EXPECT_TRUE (name.isModified());

    manager.setCurrent (SubPresetManager::defaultId, false);
    User::pump (50);
    EXPECT_EQ (name.getText(), defaultName);
    EXPECT_FALSE (name.isModified());
}
