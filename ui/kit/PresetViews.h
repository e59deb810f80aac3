#pragma once

#include "core/PresetManager.h"
#include "ui/kit/PopUpBrowser.h"
#include "ui/kit/PopUpModal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LumarAudioProcessor;
class SubPresetManager;
class TargetedUndoManagerReference;

/** A preset's name on one line, cut to fit with an ellipsis, followed by " *" while the
    preset is modified. Room for the marker is always kept, so the name does not jump
    when the marker comes and goes. Message thread only. */
class PresetName : public juce::Component
{
public:
    PresetName();

    /** Called on a press on the name. */
    std::function<void (const juce::MouseEvent&)> onClick;

    void setText (const juce::String& newText);
    void setModified (bool isModified);

    const juce::String& getText() const noexcept { return text; }
    bool isModified() const noexcept { return modified; }

    /** The area the text is laid out in: the bounds less the padding. */
    juce::Rectangle<int> getTextArea() const;

    /** The glyphs as they are drawn (laid out first when stale). */
    const juce::GlyphArrangement& getGlyphs();

    juce::Font font;
    juce::Colour textColour { 0xffa3a6b5 };
    juce::BorderSize<int> textPadding { 0, 12, 0, 8 };

    void mouseDown (const juce::MouseEvent& e) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void layOut();

    juce::String text;
    bool modified = false;
    juce::GlyphArrangement glyphs;
    bool needsLayout = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetName)
};

/** The preset manager's current preset and its modified marker, kept current by
    listening to the manager. */
class PresetNameForPresetManager : public PresetName,
                                   public PresetChangeListener
{
public:
    explicit PresetNameForPresetManager (PresetManager& manager);
    ~PresetNameForPresetManager() override;

    void refresh();

    void currentPresetChanged (PresetManager::Preset) override { refresh(); }
    void presetModifiedChanged (bool) override { refresh(); }
    void presetListChanged() override { refresh(); }
    void quickLoadChanged() override {}

private:
    PresetManager& presetManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetNameForPresetManager)
};

/** The same display bound to a sub-preset manager's current record. */
class PresetNameForSubPresetManager : public PresetName,
                                      private juce::ChangeListener
{
public:
    explicit PresetNameForSubPresetManager (SubPresetManager& manager);
    ~PresetNameForSubPresetManager() override;

    void refresh();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }

    SubPresetManager& subPresetManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetNameForSubPresetManager)
};

//==============================================================================
/** The pop-up list of every visible preset, grouped by the presets' groups in list
    order, highlighting the current one. Pressing a row loads that preset as one undoable
    step ("Select preset " + name) and closes the list; a user preset's row offers a
    delete button, which asks `onDeletePreset` and closes the list. Rebuilt whenever the
    manager's list changes. Message thread only. */
class LegacyPresetBrowser : public PopUpBrowser,
                            public PresetChangeListener
{
public:
    /** Lists the presets of the processor's preset manager; loads are recorded on the
        undo manager that `undoReference` holds. Both must outlive the browser. */
    LegacyPresetBrowser (LumarAudioProcessor& processor, TargetedUndoManagerReference& undoReference);
    ~LegacyPresetBrowser() override;

    /** Asked to delete the preset of that id (the owner opens a confirmation). */
    std::function<void (int presetId)> onDeletePreset;

    /** Rebuilds the whole list from the preset manager. */
    void populateList();

    void currentPresetChanged (PresetManager::Preset entry) override;
    void presetListChanged() override;
    void presetModifiedChanged (bool) override {}
    void quickLoadChanged() override {}

    static constexpr const char* selectTransactionPrefix = "Select preset ";

private:
    void selectPreset (const PresetManager::Preset& entry);
    void requestDelete (const PresetManager::Preset& entry);

    LumarAudioProcessor& processor;
    PresetManager& presetManager;
    TargetedUndoManagerReference& undoManagerReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LegacyPresetBrowser)
};

//==============================================================================
/** The confirmation before a user preset is deleted: "Delete User Preset", the question
    with the preset's name, and cancel and delete buttons. A preset that is not listed is
    not offered, and an open confirmation closes when its preset leaves the list. A
    refused delete shows the manager's reason in the "Error" box and leaves the
    confirmation open. Message thread only. */
class DeletePresetDialog : public DialogBox,
                           private PresetChangeListener
{
public:
    explicit DeletePresetDialog (PresetManager& manager);
    ~DeletePresetDialog() override;

    /** Fills and shows the confirmation for the listed preset of that id; returns false
        (and shows nothing) when no preset has that id. */
    bool showForPreset (int presetId);

    /** The preset the confirmation is about (0 before the first one). */
    int getPresetId() const noexcept { return presetId; }

    static constexpr const char* cancelSprite = "cancel-button";
    static constexpr const char* deleteSprite = "delete-button";

private:
    void presetListChanged() override;
    void confirmDelete();

    PresetManager& presetManager;
    int presetId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeletePresetDialog)
};
