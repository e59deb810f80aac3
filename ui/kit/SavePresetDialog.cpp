/*
 * Runs a modal form that turns a typed name into a saved preset. A text change leads to
 * `validatePresetName`, which trims the name, checks its characters, asks the subclass who has it
 * and sets the buttons and tooltips to match. A click on a save button, or Return by way of
 * `pressDefaultButton`, ends in `onSaveButtonClicked`, which hides the dialog or shows the error.
 * The preset manager subclass answers the questions about names and does the saving. `initUI_gen`
 * has to run before the first `showForCurrentPreset`, since it adds the buttons to the panel.
 */
#include "ui/kit/SavePresetDialog.h"

#include "core/PresetManager.h"
#include "core/PresetNames.h"
#include "ui/kit/ErrorMessageBox.h"
#include "ui/kit/FontCache.h"

namespace
{
// Stops a running animation first, so that it cannot go on changing a tooltip that has just been
// hidden. The `false` leaves the tooltip where the animation had got to instead of jumping to its
// end.
void hideTooltip (Tooltip& tooltip)
{
    juce::Desktop::getInstance().getAnimator().cancelAnimation (&tooltip, false);
    tooltip.setVisible (false);
}
} // namespace

SavePresetDialogV1::SavePresetDialogV1()
{
    panel.setBounds (377, 67, 418, 200);

    titleLabel.setText ("Save User Preset", juce::dontSendNotification);
    titleLabel.setFont (FontCache::getFont (5, 14.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    titleLabel.setBounds (15, 18, juce::jmax (0, panel.getWidth() - 30), 20);
    titleLabel.setJustificationType (juce::Justification::topLeft);
    panel.addAndMakeVisible (titleLabel);

    nameEditor.setMultiLine (false);
    nameEditor.setBounds (19, 69, 377, 35);
    nameEditor.setFont (FontCache::getFont (2, 14.0f));
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000));
    nameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff4a4d61));
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff4a4d61));
    nameEditor.setColour (juce::TextEditor::shadowColourId, juce::Colour (0x00000000));
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xffa3a6b5));
    // The selection and the caret stand out against the black field (3.4:1 and 8.7:1),
    // and selected text against the selection (4.7:1).
    nameEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff5d6178));
    nameEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xffdfe2ec));
    nameEditor.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xffa3a6b5));
    nameEditor.setJustification (juce::Justification::topLeft);
    nameEditor.setBorder (juce::BorderSize<int> (3, 7, 3, 15));
    nameEditor.onTextChange = [this] { validatePresetName(); };
    nameEditor.onReturnKey = [this] { pressDefaultButton(); };
    panel.addAndMakeVisible (nameEditor);

    cancelButton.onClick = [this] { setVisible (false); };
    saveNewButton.onClick = [this] { onSaveButtonClicked(); };
    overwriteButton.onClick = [this] { onSaveButtonClicked(); };

    overwriteLibraryTooltip.addTarget (&overwriteButton);
    // `validatePresetName` enables a tooltip only in cases where its button is disabled, so
    // without this flag the tooltips would have no occasion to appear.
    overwriteLibraryTooltip.showOnDisabledTargets = true;
    saveNewTooltip.addTarget (&saveNewButton);
    saveNewTooltip.showOnDisabledTargets = true;

    onOutsideClick = [this] { setVisible (false); };
}

SavePresetDialogV1::~SavePresetDialogV1()
{
    // The callbacks capture `this`, and the editor is destroyed only after this body has run;
    // clearing them keeps a late event from reaching a dialog that is partly gone.
    nameEditor.onTextChange = nullptr;
    nameEditor.onReturnKey = nullptr;
}

bool SavePresetDialogV1::isAllowedName (const juce::String& name)
{
    return PresetManager::isValidPresetName (name);
}

void SavePresetDialogV1::initUI_gen()
{
    struct Entry
    {
        juce::Component& component;
        const char* name;
        const char* asset;
        int x, y;
        bool inPanel;
    };

    const Entry entries[] = {
        { illegalCharacterError, "illegalCharacterError", "illegal-character-error", 19, 42, true },
        { cancelButton, "cancelButton", "cancel-button", 18, 138, true },
        { saveNewButton, "saveNewButton", "save-new-button", 151, 138, true },
        { overwriteButton, "overwriteButton", "overwrite-button", 279, 138, true },
        { overwriteLibraryTooltip, "overwriteLibraryTooltip", "overwrite-tooltip", 651, 258, false },
    };

    for (const auto& entry : entries)
    {
        entry.component.setName (entry.name);

        if (auto* image = dynamic_cast<ImageComponent*> (&entry.component))
            image->setImageName (entry.asset);
        else if (auto* button = dynamic_cast<SpriteButton*> (&entry.component))
            button->setSpriteName (entry.asset);

        // Moves the top-left corner only, so a button keeps the size that `setSpriteName` has just
        // given it from its artwork.
        entry.component.setTopLeftPosition (entry.x, entry.y);
        auto& parent = entry.inPanel ? panel : static_cast<juce::Component&> (*this);

        // A tooltip stays hidden until the mouse calls for it.
        if (&entry.component == &overwriteLibraryTooltip)
            parent.addChildComponent (entry.component);
        else
            parent.addAndMakeVisible (entry.component);
    }
}

void SavePresetDialogV1::showForCurrentPreset()
{
    const auto current = getCurrentPresetEntry();
    // A read-only preset cannot be overwritten, so "Warm Pad" is suggested as "Warm Pad - User".
    // With no current preset the field is empty and both save buttons end up disabled.
    nameEditor.setText (current.status == nameIsReadOnlyPreset ? current.name + " - User" : current.name, true);

    // Called directly because `setText` reports no change when the text is the same as before,
    // while the status of that name may have changed since the dialog was last open.
    validatePresetName();
    setVisible (true);
    hideTooltip (overwriteLibraryTooltip);
    hideTooltip (saveNewTooltip);

    // Keyboard focus can only be taken by a component that is on screen, which depends on the
    // dialog's parents as well.
    if (nameEditor.isShowing())
        nameEditor.grabKeyboardFocus();

    nameEditor.selectAll();
}

juce::String SavePresetDialogV1::getTypedName() const
{
    return PresetNames::trimmed (nameEditor.getText());
}

void SavePresetDialogV1::validatePresetName()
{
    const auto name = getTypedName();

    // Everything starts off, so an empty name and a name with illegal characters both leave the
    // save buttons disabled and without tooltips; only the illegal name shows the warning picture.
    bool saveNew = false, overwrite = false, overwriteTip = false, saveNewTip = false;

    if (name.isNotEmpty() && ! isAllowedName (name))
    {
        illegalCharacterError.setVisible (true);
    }
    else
    {
        illegalCharacterError.setVisible (false);

        if (name.isNotEmpty())
        {
            switch (getPresetNameStatus (name))
            {
                case nameIsFree:
                    saveNew = true;
                    break;
                case nameIsReadOnlyPreset:
                    overwriteTip = saveNewTip = true;
                    break;
                case nameIsUserPreset:
                // An unknown status is handled as a user preset, so the name counts as taken.
                default:
                    overwrite = saveNewTip = true;
                    break;
            }
        }
    }

    saveNewButton.setEnabled (saveNew);
    overwriteButton.setEnabled (overwrite);
    overwriteLibraryTooltip.setEnabled (overwriteTip);
    saveNewTooltip.setEnabled (saveNewTip);

    // Has to follow `setEnabled`, whose result it reads. `setRowOffset` also rewrites the rows of
    // the disabled states: a disabled button at rest is in state 4, which offset 3 maps to row 3,
    // while an enabled one in state 0 stays on row 0.
    for (auto* button : { &saveNewButton, &overwriteButton })
        button->setRowOffset (button->isEnabled() ? 0 : 3);
}

void SavePresetDialogV1::pressDefaultButton()
{
    // `validatePresetName` enables at most one of these two, and neither for an unusable name, in
    // which case the loop ends without a click. Going through `triggerClick` makes Return take the
    // same path as the mouse.
    for (auto* button : { &overwriteButton, &saveNewButton })
    {
        if (button->isVisible() && button->isEnabled())
        {
            button->triggerClick();
            return;
        }
    }
}

void SavePresetDialogV1::onSaveButtonClicked()
{
    // The name is read again at the click, trimmed as it was for the check, so the text that is
    // saved follows the same rule as the text that was validated.
    const auto error = savePreset (getTypedName());

    if (error.isEmpty())
        setVisible (false);
    else
        ErrorMessageBox::showError (error, this);
}

bool SavePresetDialogV1::keyPressed (const juce::KeyPress& key)
{
    // Serves Return when the focus is outside the name field, which has its own `onReturnKey`. The
    // key is consumed even when no button can be pressed, so it does not travel on to a parent.
    if (key == juce::KeyPress::returnKey)
    {
        pressDefaultButton();
        return true;
    }

    return false;
}

//==============================================================================
SavePresetDialogV1ForPresetManager::SavePresetDialogV1ForPresetManager (PresetManager& manager)
    : presetManager (manager)
{
}

SavePresetDialogV1::PresetEntry SavePresetDialogV1ForPresetManager::getCurrentPresetEntry()
{
    const auto entry = presetManager.getPreset (presetManager.getCurrentPresetId());

    // Id 0 means that there is no such preset; the default entry has an empty name and the status
    // `nameIsFree`.
    if (entry.id == 0)
        return {};

    return { entry.name, entry.isUser ? nameIsUserPreset : nameIsReadOnlyPreset };
}

int SavePresetDialogV1ForPresetManager::getPresetNameStatus (const juce::String& name)
{
    const auto found = presetManager.findPreset ({}, name);

    if (found.id != 0)
        return found.isUser ? nameIsUserPreset : nameIsReadOnlyPreset;

    // A file that the folder watcher has not reported yet is still overwritten by a save.
    if (isAllowedName (name) && PresetManager::getPresetFile ("User Presets", name).existsAsFile())
        return nameIsUserPreset;

    return nameIsFree;
}

juce::String SavePresetDialogV1ForPresetManager::savePreset (const juce::String& name)
{
    const auto saved = presetManager.savePreset ("User Presets", name, {});

    if (saved.result.wasOk())
        return {};

    // The caller takes an empty text as success, so a failure without a message needs a text of
    // its own; otherwise the dialog would close as if the preset had been saved.
    const auto message = saved.result.getErrorMessage();
    return message.isNotEmpty() ? message : juce::String ("The preset could not be saved");
}
