#pragma once

#include "core/CorvanAudioProcessor.h"
#include "ui/editor/Panels.h"
#include "ui/kit/DraggableParamValue.h"
#include "ui/kit/LumarAudioProcessorEditor.h"
#include "ui/kit/SpriteParamButtons.h"
#include "ui/kit/SpriteSlider.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

/** Corvan's editor content: the tune module (tuning display, scale panel, learned-key
    panel, keyboard, transition / strength / sustain knobs) and the shift module (pitch
    shift, formant and mix knobs with their value displays, link and fine buttons,
    quality modes), the group buttons and the header and credit screen of the base.
    Shown scaled by `ResizableEditor`; built by the base's `init`.

    Message thread, except `parameterValueChanged`, which may come from any thread: off
    the message thread it only sets flags that the shared refresher turns into refreshes. */
class CorvanAudioProcessorEditor : public LumarAudioProcessorEditor
{
public:
    enum NoteState
    {
        noteEnabled = 0,
        noteDisabled = 1,
        noteLearned = 2
    };

    explicit CorvanAudioProcessorEditor (CorvanAudioProcessor& processor);
    ~CorvanAudioProcessorEditor() override;

    void initUndo() override;
    void initUI_pregen() override;
    void initUI_gen() override;
    void initUI_postgen() override;
    void bypassStateChanged (bool bypassed) override;

    void parameterValueChanged (int parameterIndex, float newValue) override;

    //==============================================================================
    /** Shows one of the three tune-module panels. */
    void showPanel (juce::Component* panel);
    juce::Component* getCurrentPanel() const noexcept { return currentPanel; }

    int getNoteState (int index) const;
    void setNoteState (int index, int state);
    void resetCaldrinKeyStates();
    void lockCaldrinScale();
    void startCaldrinLearning();
    void cancelCaldrinLearning();
    /** Moves the instance into group `index`, or out of it when it is already there. */
    void groupButtonClicked (int index);

    void refreshTuneModule();
    void refreshShiftModule();
    void refreshFormantDisplay();
    void refreshFormantBinding();
    void updateGroupButtons();

    /** "+3", "+2.5", "0", "-1.5". */
    static juce::String formatShiftValue (float value, int maximumLength);
    /** |v| to three decimals cut to four characters, trailing "." dropped, "-" when negative. */
    static juce::String formatMilliseconds (float value, int maximumLength);

    /** The child that the layout names `name` ("shiftModeButton[1]",
        "keyboardNotes[3]->addButton", "tuneDisplay->caldrinKeyButton"), or null. */
    juce::Component* findLayoutChild (const juce::String& name);

    CorvanAudioProcessor& getCorvanProcessor() const noexcept { return productProcessor; }

    //==============================================================================
    /** Hears mouse moves and exits of the editor and all its children. */
    class MouseMoveListener : public juce::MouseListener
    {
    public:
        std::function<void (const juce::MouseEvent&)> onMouseMove, onMouseExit;

        void mouseMove (const juce::MouseEvent& e) override
        {
            if (onMouseMove)
                onMouseMove (e);
        }

        void mouseExit (const juce::MouseEvent& e) override
        {
            if (onMouseExit)
                onMouseExit (e);
        }
    };

    CorvanAudioProcessor& productProcessor;
    MouseMoveListener mouseMoveListener;
    SpriteParamToggleButton tuneModuleBypassButton;
    SpriteComponent tuneModuleHeader;
    juce::Rectangle<int> tuneDisplayHoverBounds, setScalePanelHoverBounds;
    TuneDisplay tuneDisplay;
    SetScalePanel setScalePanel;
    CaldrinKeyPanel caldrinKeyPanel;
    DraggableParamValue pitchReferenceValue;
    juce::OwnedArray<KeyboardNote> keyboardNotes;
    std::array<int, 12> keyStates {};
    SpriteParamToggleButton shiftModuleBypassButton;
    SpriteComponent shiftModuleHeader;
    std::array<SpriteComponent, 2> shiftDivider;
    SpriteComponent shiftGlow;
    SpriteComponent formantDisplay;
    std::array<SpriteParamRadioButton, 3> shiftModeButton;
    SpriteKnob speedKnob, strengthKnob, humanizeKnob, pitchShiftKnob, formantKnob, mixKnob;
    DraggableParamValue pitchShiftValue, formantValue, mixValue;
    SpriteParamToggleButton formantLinkButton;
    SpriteButton fineShiftButton;
    std::array<SpriteButton, 4> groupButton;

private:
    enum PendingRefresh : unsigned
    {
        pendingTune = 1u << 0,
        pendingShift = 1u << 1,
        pendingFormantDisplay = 1u << 2,
        pendingFormantBinding = 1u << 3
    };

    void runRefreshes (unsigned which);
    void attachValueDisplay (SpriteKnob& knob, DraggableParamValue& display, int fontHeight);
    void fadeOutAndHide (juce::Component& component);
    void hoverRule (const juce::MouseEvent& e);
    void exitRule (const juce::MouseEvent& e);
    bool isParameterOn (int index) const;
    int getQualityMode() const;

    juce::Component* currentPanel = nullptr;
    bool postgenDone = false;
    int shownFormantFrame = -1;
    int shownFormantDim = -1;
    // Last: it goes first, so no refresh runs while the members go.
    PanelRefreshes refreshes { [this] (unsigned which) { runRefreshes (which); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanAudioProcessorEditor)
};
