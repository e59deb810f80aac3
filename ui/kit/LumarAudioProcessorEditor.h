#pragma once

#include "core/TargetedUndo.h"
#include "ui/kit/LumarLookAndFeel.h"
#include "ui/kit/PresetViews.h"
#include "ui/kit/SavePresetDialog.h"
#include "ui/kit/SpriteButton.h"
#include "ui/kit/SpriteComponent.h"
#include "ui/kit/Tooltip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class LumarAudioProcessor;
class PresetManager;

/** The base of the product's editor: the header (logo, undo and redo, preset name and
    stepping, save, tooltip switch, bypass), the pop-ups (preset browser, save dialog,
    delete confirmation), the credit screen and the editor's undo reference. Shown scaled
    by `ResizableEditor`; its own size never changes (1094 x 700).

    Built in two phases: the constructor builds the members; `init`, called once after
    the resizable editor around it exists, wires everything and runs the product's three
    layout steps, so that every virtual call into the product happens in `init`.

    Message thread, except `parameterValueChanged`, which may come from any thread (the
    audio thread included) and then only sets a flag that the 16 ms timer picks up. */
class LumarAudioProcessorEditor : public juce::Component,
                                  public juce::AudioProcessorParameter::Listener,
                                  public juce::ChangeListener,
                                  public juce::Timer
{
public:
    static constexpr int naturalWidth = 1094;
    static constexpr int naturalHeight = 700;
    static constexpr int timerIntervalMs = 16;
    /** Ticks without focus after which an open preset browser is hidden (more than this). */
    static constexpr int focusLossTickLimit = 10;
    static constexpr std::array<int, 5> uiScales { 50, 80, 100, 120, 150 };
    static constexpr const char* adjacentPresetTransactionPrefix = "Load prev preset: ";

    explicit LumarAudioProcessorEditor (LumarAudioProcessor& processor);
    ~LumarAudioProcessorEditor() override;

    /** The second construction phase; call once. */
    void init();

    //==============================================================================
    /** Binds the undo reference to the group's history, or to a history of its own when
        the instance is in no group. */
    virtual void initUndo();
    /** The generated layout: names, assets, bounds and visibility of every child. */
    virtual void initUI_gen() = 0;
    virtual void initUI_pregen() = 0;
    virtual void initUI_postgen() = 0;
    /** Creates and wires the preset browser, the save dialog and the delete confirmation. */
    virtual void initPopups();
    virtual void initCreditScreen();
    /** Enables or disables every tooltip from the tooltip switch. */
    virtual void updateTooltipsEnabled();
    /** Told of every bypass change. */
    virtual void bypassStateChanged (bool) {}

    //==============================================================================
    void initHeader();
    void updateUndoRedoButtons();
    /** Shows the bypass state of "globalEnable"; without `force` only a change. */
    void updateBypassState (bool force);
    /** Ticks the interface-size button of the current "uiScale". */
    void updateUiScaleButtons();
    /** Loads the previous (-1) or next (+1) preset as one undoable step. */
    void loadAdjacentPreset (int delta);
    /** Opens the user guide, or shows why it cannot. */
    void openUserGuide();
    /** Shows the preset browser at the current preset and gives the editor the focus. */
    void showPresetBrowser();

    TargetedUndoManagerReference& getUndoManagerReference() noexcept { return undoManagerReference; }
    LumarAudioProcessor& getProcessor() const noexcept { return processor; }
    bool isShownBypassed() const noexcept { return bypassed; }
    juce::int64 getFocusLossTicks() const noexcept { return focusLossTicks; }

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override {}

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

protected:
    TargetedUndoManagerReference undoManagerReference;
    LumarAudioProcessor& processor;
    LumarLookAndFeel lookAndFeel;
    PresetManager* presetManager = nullptr;

public:
    // The children that the generated layout places (by these names).
    ImageComponent backgroundImage, glareImage, bypassImage;
    SpriteButton pluginLogoButton, bypassButton, undoButton, redoButton, tooltipToggleButton;
    std::unique_ptr<PresetNameForPresetManager> presetName;
    SpriteButton presetPrevButton, presetNextButton, presetSaveButton;
    std::unique_ptr<SavePresetDialogV1ForPresetManager> savePresetDialog;
    std::unique_ptr<LegacyPresetBrowser> presetBrowser;
    std::unique_ptr<DeletePresetDialog> deletePresetDialog;
    juce::OwnedArray<Tooltip> tooltips;
    juce::Component creditScreen;
    ImageComponent creditScreenBackground;
    SpriteButton creditCloseButton, creditPdfButton, creditSupportButton, creditUpdateButton;
    juce::Label creditVersionLabel;
    std::array<SpriteButton, uiScales.size()> uiScaleButtons;

    /** "Version " + the plug-in version. */
    static juce::String getVersionText();
    static juce::String getUiScaleButtonName (int percent) { return "uiscale_" + juce::String (percent); }

private:
    /** Narrows each size button's clickable area so that no two overlap: a padded area
        ends halfway between its artwork and a neighbour's. */
    void separateUiScaleClickAreas();

    juce::int64 focusLossTicks = 0;
    bool focusWasInside = false;
    bool bypassed = false;
    bool initialised = false;
    int boundGroupIndex = -1;
    int globalEnableIndex = -1;
    std::atomic<bool> bypassChangePending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumarAudioProcessorEditor)
};
