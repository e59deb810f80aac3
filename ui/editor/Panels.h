#pragma once

#include "pitch/Scale.h"
#include "ui/kit/SpriteButton.h"
#include "ui/kit/SpriteComponent.h"
#include "ui/kit/SpriteParamButtons.h"
#include "ui/kit/SpriteSlider.h"
#include "ui/kit/UISubComponent.h"

#include <array>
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
/** The tune module's default panel: the scale as text sprites, the "set scale" label,
    the glow and the learned-key button. */
class TuneDisplay : public UISubComponent,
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

    SpriteComponent glow, setScaleLabel;
    juce::OwnedArray<SpriteComponent> sprites;
    SpriteButton caldrinKeyButton;
    int centerX = 129;
    std::array<SpriteComponent*, 24> noteSprites {};
    std::array<SpriteComponent*, 7> scaleSprites {};

private:
    CorvanAudioProcessor& corvan;
    bool listening = false;
};

//==============================================================================
/** The tune module's scale panel: root notes (sharps or flats) and scale types. */
class SetScalePanel : public UISubComponent,
                      public juce::ChangeListener
{
public:
    explicit SetScalePanel (CorvanAudioProcessorEditor& editor);
    ~SetScalePanel() override;

    void initUI_pregen() override;
    void initUI_gen() override;
    void initUI_postgen() override;

    void refreshScaleButtons();
    void refreshAccidentals();
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    SpriteComponent dividers;
    SpriteParamRadioButton flatButton, sharpButton;
    std::array<SpriteButton*, 24> noteButtons {};
    std::array<SpriteButton*, 7> scaleButtons {};
    juce::OwnedArray<SpriteButton> ownedButtons;

private:
    void setRoot (int root);
    void setType (int type);

    CorvanAudioProcessorEditor& owner;
    CorvanAudioProcessor& corvan;
    bool listening = false;
};

//==============================================================================
/** The learned-key panel's note-count slider. */
class CaldrinSlider : public SpriteHorizontalSlider
{
public:
    CaldrinSlider() = default;
};

/** The tune module's panel while the learned key is being taught. */
class CaldrinKeyPanel : public UISubComponent
{
public:
    explicit CaldrinKeyPanel (CorvanAudioProcessorEditor& editor);

    void initUI_pregen() override;
    void initUI_gen() override;
    void initUI_postgen() override;

    SpriteComponent glow;
    SpriteButton cancelButton, lockButton, resetButton;
    SpriteComponent logo;
    CaldrinSlider caldrinSlider;
    SpriteComponent notesLabel;

private:
    CorvanAudioProcessorEditor& owner;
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
