#pragma once

#include "pitch/Scale.h"
#include "ui/kit/ParameterRefresher.h"
#include "ui/kit/SpriteButton.h"
#include "ui/kit/SpriteComponent.h"
#include "ui/kit/SpriteParamButtons.h"
#include "ui/kit/SpriteSlider.h"
#include "ui/kit/UISubComponent.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class CorvanAudioProcessor;
class CorvanAudioProcessorEditor;

namespace corvanpanels
{
/** Index of a layout name such as "*noteButtons[10+12]" or "*scaleButtons[Scale::Minor]"
    within the member array named `array`; -1 when the name is not of that array. */
int memberIndex (const juce::String& name, const juce::String& array);

/** Scale fields used as table indices, kept within the tables (a corrupt state or a
    foreign preset may hold any byte). */
inline int clampedRoot (const Scale& s) noexcept { return juce::jlimit (0, 11, (int) s.root); }
inline int clampedType (const Scale& s) noexcept { return juce::jlimit (0, 6, (int) s.type); }
inline bool isBlackKey (int note) noexcept { return ((0x54a >> juce::jlimit (0, 11, note)) & 1) != 0; }
} // namespace corvanpanels

//==============================================================================
/** Runs panel refreshes for parameter changes heard on any thread: on the message thread
    at once, elsewhere only an atomic mark that the shared refresher's timer turns into
    the refresh (no message, no allocation, no lock on the calling thread). */
class PanelRefreshes : private ParameterRefresher::Client
{
public:
    explicit PanelRefreshes (std::function<void (unsigned)> runRefreshes) : run (std::move (runRefreshes)) {}

    void request (unsigned which);

private:
    void refreshFromParameter() override;

    std::function<void (unsigned)> run;
    std::atomic<unsigned> pending { 0 };
};

//==============================================================================
/** The tune module's default panel: the scale as text sprites, the "set scale" label,
    the glow and the learned-key button. Follows the module switches and the spelling
    parameter itself, and the processor's scale through its change broadcaster. */
class TuneDisplay : public UISubComponent,
                    public juce::AudioProcessorParameter::Listener,
                    public juce::ChangeListener
{
public:
    explicit TuneDisplay (CorvanAudioProcessorEditor& editor);
    ~TuneDisplay() override;

    void initUI_pregen() override {}
    void initUI_gen() override;
    void initUI_postgen() override;

    void refreshLook();
    void refreshNoteDisplay();
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    SpriteComponent glow, setScaleLabel;
    juce::OwnedArray<SpriteComponent> sprites;
    SpriteButton caldrinKeyButton;
    int centerX = 129;
    std::array<SpriteComponent*, 24> noteSprites {};
    std::array<SpriteComponent*, 7> scaleSprites {};

private:
    enum : unsigned { lookRefresh = 1, noteRefresh = 2 };

    CorvanAudioProcessor& corvan;
    PanelRefreshes refreshes;
    bool listening = false;
};

//==============================================================================
/** The tune module's scale panel: root notes (sharps or flats) and scale types.

    It opens under the pointer when the pointer reaches the scale area of the tuning
    display, where the "set scale" caption is: a click meant for the caption must not
    pick the note button that has just appeared under it. So after opening under the
    pointer the buttons take no click (and show no hover) until the pointer has moved
    on to aim: `minimumTravel` pixels, counted from where it came to rest once
    `settleMs` had passed (the end of the move that opened it does not count), or until
    the panel has shown for `dwellMs`. Meanwhile a click on the panel does nothing. */
class SetScalePanel : public UISubComponent,
                      public juce::AudioProcessorParameter::Listener,
                      public juce::ChangeListener,
                      private juce::Timer
{
public:
    explicit SetScalePanel (CorvanAudioProcessorEditor& editor);
    ~SetScalePanel() override;

    static constexpr int settleMs = 150;
    static constexpr int dwellMs = 1000;
    static constexpr float minimumTravel = 4.0f;

    /** The panel has just opened under the pointer, which was at `screenPosition` at
        `eventTimeMs` (the time of the mouse event): its buttons wait for the pointer. */
    void openedUnderPointer (juce::Point<float> screenPosition, juce::int64 eventTimeMs);
    /** A mouse move over the editor while the panel shows. */
    void pointerMoved (juce::Point<float> screenPosition, juce::int64 eventTimeMs);
    /** False while the buttons wait for the pointer after opening. */
    bool buttonsTakeClicks() const noexcept { return takingClicks; }

    void initUI_pregen() override;
    void initUI_gen() override;
    void initUI_postgen() override;

    void refreshScaleButtons();
    void refreshAccidentals();
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    SpriteComponent dividers;
    SpriteParamRadioButton flatButton, sharpButton;
    std::array<SpriteButton*, 24> noteButtons {};
    std::array<SpriteButton*, 7> scaleButtons {};
    juce::OwnedArray<SpriteButton> ownedButtons;

    void visibilityChanged() override;

private:
    void setRoot (int root);
    void setType (int type);
    void setTakingClicks (bool shouldTake);
    void timerCallback() override;

    CorvanAudioProcessorEditor& owner;
    CorvanAudioProcessor& corvan;
    PanelRefreshes refreshes;
    bool listening = false;
    bool takingClicks = true;
    juce::int64 openedAtMs = 0;
    juce::Point<float> restingAt;

    JUCE_DECLARE_NON_COPYABLE (SetScalePanel)
};

//==============================================================================
/** The learned-key panel's amount slider: a track sheet with a plain filled square
    thumb that moves between two fixed positions; only the thumb takes the mouse. The
    track shows its second row while the slider or its parent is disabled. */
class CaldrinSlider : public SpriteHorizontalSlider
{
public:
    CaldrinSlider() = default;

    static constexpr juce::uint32 thumbColour = 0xffe9d4ff;
    static constexpr juce::uint32 disabledThumbColour = 0xff393a3f;

    void setSpriteName (const juce::String& key) override;
    void paint (juce::Graphics& g) override;
    void enablementChanged() override;
    /** The track does not follow the value. */
    void updateFrame() override {}

    /** True while the slider and its parent are enabled. */
    bool isLive() const;
    /** The thumb as drawn now: full size while an input source is over the live slider. */
    juce::Rectangle<int> getDrawnThumb() const;
};

/** The tune module's panel while the learned key is being taught. */
class CaldrinKeyPanel : public UISubComponent,
                        public juce::AudioProcessorParameter::Listener,
                        public juce::ChangeListener
{
public:
    explicit CaldrinKeyPanel (CorvanAudioProcessorEditor& editor);
    ~CaldrinKeyPanel() override;

    void initUI_pregen() override;
    void initUI_gen() override;
    void initUI_postgen() override;

    void refreshLook();
    /** Reset and lock are live while the module is active and something was learned or
        some key is overridden. */
    void refreshButtons();
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    SpriteComponent glow;
    SpriteButton cancelButton, lockButton, resetButton;
    SpriteComponent logo;
    CaldrinSlider caldrinSlider;
    SpriteComponent notesLabel;

private:
    bool isActive() const;

    CorvanAudioProcessorEditor& owner;
    CorvanAudioProcessor& corvan;
    PanelRefreshes refreshes;
    bool listening = false;
};

//==============================================================================
/** One key of the one-octave keyboard. Its children are placed by the editor's layout. */
class KeyboardNote : public UISubComponent,
                     public juce::ChangeListener
{
public:
    KeyboardNote (CorvanAudioProcessorEditor& editor, int noteIndex);
    ~KeyboardNote() override;

    void initUI_pregen() override;
    void initUI_gen() override {}
    void initUI_postgen() override;

    void refresh();
    void setHover (bool shouldHover);
    bool isHovered() const noexcept { return hovered; }
    int getNoteIndex() const noexcept { return noteIndex; }
    juce::Rectangle<int> getHitRectangle() const noexcept { return hitRectangle; }

    bool hitTest (int x, int y) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Hears the mouse entering and leaving the key and its children. */
    class HoverListener : public juce::MouseListener
    {
    public:
        explicit HoverListener (KeyboardNote* k) noexcept : key (k) {}
        void mouseEnter (const juce::MouseEvent&) override { key->setHover (true); }
        void mouseExit (const juce::MouseEvent&) override { key->setHover (false); }

    private:
        KeyboardNote* key;
    };

    /** The child of column `column` (see corvanlayout::keyColumns). */
    juce::Component* getColumn (int column) noexcept;

    SpriteComponent background, label, currentOverlay;
    SpriteButton addButton, removeButton, playButton;

private:
    void removeHoverListener();
    void audition();

    CorvanAudioProcessorEditor& owner;
    CorvanAudioProcessor& corvan;
    const int noteIndex;
    juce::Rectangle<int> hitRectangle;
    std::unique_ptr<HoverListener> hoverListener;
    bool hovered = false;
    bool listening = false;
};
