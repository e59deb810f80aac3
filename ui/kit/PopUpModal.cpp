/*
 * Lays a pop-up over the whole of its parent and paints a rounded, shadowed panel on it; presses
 * that reach the overlay itself go to the outside-click handler. Entering a parent sizes the
 * pop-up and attaches a listener that repeats this when the parent is resized, and leaving it
 * drops the listener. The dialog box fills such a panel with a title, a message and a row of
 * buttons.
 */
#include "ui/kit/PopUpModal.h"

#include "ui/kit/FontCache.h"

PopUpModal::PopUpModal()
{
    addAndMakeVisible (panel);
    setInterceptsMouseClicks (true, true);
}

PopUpModal::~PopUpModal()
{
    // Detaches from the parent while this object, which the listener refers to, is still whole.
    parentSizeListener.reset();
}

const juce::DropShadow& PopUpModal::getPanelShadow()
{
    static const juce::DropShadow shadow (juce::Colour (0x59000000), 8, { 7, 5 });
    return shadow;
}

void PopUpModal::parentHierarchyChanged()
{
    // Also called when an ancestor further up changes, so the parent may be the same as before;
    // the listener is simply renewed.
    if (auto* parent = getParentComponent())
    {
        setBounds (0, 0, parent->getWidth(), parent->getHeight());
        parentSizeListener.reset();
        parentSizeListener = std::make_unique<ParentSizeListener> (*this, *parent);
    }
    else
    {
        parentSizeListener.reset();
    }
}

void PopUpModal::mouseDown (const juce::MouseEvent&)
{
    // With no handler set, the press ends here without effect.
    if (onOutsideClick)
    {
        // The handler may hide or even delete this pop-up: run a copy.
        auto handler = onOutsideClick;
        handler();
    }
}

void PopUpModal::paint (juce::Graphics& g)
{
    const auto bounds = panel.getBounds().toFloat();
    // A stroke is centred on its path, so the path is inset by half the thickness to keep the
    // outline within the panel: an outline of 2 moves the edges in by 1.
    const auto half = outlineThickness * 0.5f;
    const juce::Rectangle<float> r (bounds.getX() + half, bounds.getY() + half,
                                    juce::jmax (0.0f, bounds.getWidth() - outlineThickness),
                                    juce::jmax (0.0f, bounds.getHeight() - outlineThickness));

    juce::Path path;
    path.addRoundedRectangle (r, cornerSize);

    // Drawn before the fill, which covers the part of the shadow under the panel.
    getPanelShadow().drawForPath (g, path);

    if (! path.isEmpty() && ! g.getClipBounds().isEmpty())
    {
        g.setColour (panelColour);
        g.fillPath (path);
    }

    g.setColour (outlineColour);
    g.strokePath (path, juce::PathStrokeType (outlineThickness));
}

//==============================================================================
PopUpModal::ParentSizeListener::ParentSizeListener (PopUpModal& o, juce::Component& p)
    : owner (o), parent (&p)
{
    p.addComponentListener (this);
}

PopUpModal::ParentSizeListener::~ParentSizeListener()
{
    // The parent may be gone already, and then there is nothing to detach from.
    if (auto* p = parent.get())
        p->removeComponentListener (this);
}

void PopUpModal::ParentSizeListener::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // The pop-up's bounds are relative to the parent, so a mere move needs no update.
    if (wasResized && &component == parent.get())
        owner.setBounds (0, 0, component.getWidth(), component.getHeight());
}

//==============================================================================
DialogBox::DialogBox()
{
    panel.setBounds (419, 67, 289, 147);
    // Leaves 19 on both sides: 289 - 38 = 251. The message below is 147 - 76 = 71 high and ends at
    // 109, which leaves 38 beneath it.
    const int innerWidth = juce::jmax (0, panel.getWidth() - 38);

    titleLabel.setFont (FontCache::getFont (5, 14.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    titleLabel.setJustificationType (juce::Justification::topLeft);
    titleLabel.setBounds (19, 18, innerWidth, 20);
    panel.addAndMakeVisible (titleLabel);

    messageText.setFont (FontCache::getFont (2, 11.0f));
    messageText.setColour (juce::TextEditor::textColourId, juce::Colour (0xffa3a6b5));
    messageText.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffa3a6b5));
    messageText.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff000000));
    // Fully transparent, so the panel's own fill shows through and the editor looks like plain
    // text.
    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                     juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId })
        messageText.setColour (id, juce::Colour (0x00000000));
    messageText.setColour (juce::CaretComponent::caretColourId, juce::Colour (0x00000000));
    messageText.setMultiLine (true, true);
    messageText.setReadOnly (true);
    messageText.setBounds (19, 38, innerWidth, juce::jmax (0, panel.getHeight() - 76));
    panel.addAndMakeVisible (messageText);
}

DialogBox::~DialogBox()
{
    // The buttons are children of the panel and are deleted while it still exists.
    clearButtons();
}

void DialogBox::setTitle (const juce::String& text)
{
    titleLabel.setText (text, juce::dontSendNotification);
}

void DialogBox::setMessage (const juce::String& text)
{
    messageText.setText (text, false);
}

SpriteButton& DialogBox::addButton (const juce::String& spriteName, std::function<void()> action)
{
    auto* button = new SpriteButton();
    button->setSpriteName (spriteName);
    // Spacing runs from left edge to left edge, so a button's width does not shift the next one.
    const int x = buttons.isEmpty() ? firstButtonX : buttons.getLast()->getX() + buttonSpacing;
    button->setTopLeftPosition (x, buttonY);

    // The action may delete this very button (clearing the row): it runs from a copy.
    button->onClick = [action = std::move (action)]
    {
        if (auto copy = action)
            copy();
    };

    panel.addAndMakeVisible (button);
    // The array owns the button; the returned reference holds until clearButtons.
    buttons.add (button);
    return *button;
}

void DialogBox::clearButtons()
{
    buttons.clear (true);
}
