#pragma once

#include "ui/kit/SpriteButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The base of the editor's pop-ups: a transparent layer that covers its whole parent
    (and follows the parent's size), takes every click that misses its content, and
    draws one rounded, shadowed panel that holds the pop-up's widgets.

    The owner shows and hides it with setVisible; nothing in the pop-up hides itself.
    Message thread only. */
class PopUpModal : public juce::Component
{
public:
    PopUpModal();
    ~PopUpModal() override;

    /** Holds the pop-up's widgets; its bounds are the drawn panel. */
    juce::Component panel;

    /** Called on a press that reaches the pop-up itself (missing the panel and its children). */
    std::function<void()> onOutsideClick;

    /** Keeps the pop-up as large as its parent while it lives. */
    class ParentSizeListener : public juce::ComponentListener
    {
    public:
        ParentSizeListener (PopUpModal& owner, juce::Component& parent);
        ~ParentSizeListener() override;

        void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    private:
        PopUpModal& owner;
        juce::WeakReference<juce::Component> parent;

        JUCE_DECLARE_NON_COPYABLE (ParentSizeListener)
    };

    juce::Colour panelColour { 0xff000000 };
    juce::Colour outlineColour { 0xff393a40 };
    float outlineThickness = 1.0f;
    float cornerSize = 4.0f;

    /** The shadow under every pop-up's panel: black at alpha 0.35, radius 8, offset (7, 5). */
    static const juce::DropShadow& getPanelShadow();

    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}

private:
    std::unique_ptr<ParentSizeListener> parentSizeListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopUpModal)
};

//==============================================================================
/** The kit's message box: a title, a read-only message and a row of sprite buttons,
    each with its own action. Message thread only. */
class DialogBox : public PopUpModal
{
public:
    DialogBox();
    ~DialogBox() override;

    /** The title, without a change notification. */
    void setTitle (const juce::String& text);
    /** The message, without a change message. */
    void setMessage (const juce::String& text);

    /** Adds a button showing `spriteName` (one cell large) to the row at the bottom of the
        panel: the first at x 18, each further one 133 to the right of the previous, y 86.
        The action may safely clear or delete the buttons. */
    SpriteButton& addButton (const juce::String& spriteName, std::function<void()> action);

    /** Deletes every button. */
    void clearButtons();

    juce::Label titleLabel;
    juce::TextEditor messageText;
    juce::OwnedArray<SpriteButton> buttons;

    static constexpr int firstButtonX = 18;
    static constexpr int buttonSpacing = 133;
    static constexpr int buttonY = 86;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogBox)
};
