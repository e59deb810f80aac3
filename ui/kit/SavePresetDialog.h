#pragma once

#include "ui/kit/PopUpModal.h"
#include "ui/kit/SpriteButton.h"
#include "ui/kit/SpriteComponent.h"
#include "ui/kit/Tooltip.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PresetManager;

/** The pop-up in which the user names a user preset and saves it: a title, a one-line
    name field, a picture warning about characters a preset name cannot hold, and cancel,
    "save new" and "overwrite" buttons whose availability follows the typed name while
    the user types. Return overwrites where overwriting is possible, else saves a new
    preset, else does nothing. A refused save keeps the dialog open and shows the reason
    in the "Error" box.

    Storage is left to a subclass. Message thread only. */
class SavePresetDialogV1 : public PopUpModal
{
public:
    /** Who has a name: nobody, a read-only (factory or installed) preset, or a user preset. */
    enum NameStatus
    {
        nameIsFree = 0,
        nameIsReadOnlyPreset = 1,
        nameIsUserPreset = 2
    };

    struct PresetEntry
    {
        juce::String name;
        int status = nameIsFree;
    };

    SavePresetDialogV1();
    ~SavePresetDialogV1() override;

    /** Re-evaluates the typed name; runs on every text change. */
    virtual void validatePresetName();
    /** Saves under the typed name: hides the dialog on success, else shows the error. */
    virtual void onSaveButtonClicked();
    /** The current preset's name and status (status 0 when there is none). */
    virtual PresetEntry getCurrentPresetEntry() = 0;
    /** Who has the name. */
    virtual int getPresetNameStatus (const juce::String& name) = 0;
    /** Saves the current state as a user preset of that name; an error text, empty on success. */
    virtual juce::String savePreset (const juce::String& name) = 0;

    /** Places the pictures and buttons (run once, after construction). */
    void initUI_gen();
    /** Opens the dialog with the current preset's name suggested and selected. */
    void showForCurrentPreset();
    /** Clicks overwrite, else save new, whichever is first visible and enabled. */
    void pressDefaultButton();

    /** A name the preset files can take (the preset manager's own rule). */
    static bool isAllowedName (const juce::String& name);

    /** The name field's text without white space around it: the name that is checked
        and saved. Only white space reads as no name at all. */
    juce::String getTypedName() const;

    bool keyPressed (const juce::KeyPress& key) override;

    juce::Label titleLabel;
    juce::TextEditor nameEditor;
    SpriteButton cancelButton;
    SpriteButton saveNewButton;
    SpriteButton overwriteButton;
    Tooltip overwriteLibraryTooltip;
    Tooltip saveNewTooltip;
    ImageComponent illegalCharacterError;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetDialogV1)
};

/** The save dialog on a preset manager: saves into "User Presets" without metadata. */
class SavePresetDialogV1ForPresetManager : public SavePresetDialogV1
{
public:
    explicit SavePresetDialogV1ForPresetManager (PresetManager& manager);

    PresetEntry getCurrentPresetEntry() override;
    /** A listed preset of that name decides; otherwise a file of that name that a save
        would overwrite, even before the preset list shows it, counts as a user preset. */
    int getPresetNameStatus (const juce::String& name) override;
    juce::String savePreset (const juce::String& name) override;

private:
    PresetManager& presetManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetDialogV1ForPresetManager)
};
