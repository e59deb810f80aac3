/*
 * Draws a button as one cell of a sprite sheet, chosen by its state. `getStateIndex` adds up one
 * bit each for over, down, disabled and toggled, and `paintButton` looks the sum up in
 * `stateTable`, which the row setters fill. The setters overlap, so the last call wins for a state
 * they share. Padding enlarges the bounds around the artwork without moving or scaling it.
 */
#include "ui/kit/SpriteButton.h"

#include "ui/kit/GraphicsResource.h"
#include "ui/kit/SpriteComponent.h"

SpriteButton::SpriteButton()
    : juce::Button ({})
{
    setRowOffset (0);
}

void SpriteButton::setSpriteName (const juce::String& key)
{
    spriteName = key;

    juce::Rectangle<int> frame;

    if (auto* resources = GraphicsResource::getInstance())
        frame = resources->getFrameSize (key);

    // The new artwork goes where the old artwork was; the padding belonged to the old one.
    const auto artworkOrigin = getPosition() + juce::Point<int> (padding.getLeft(), padding.getTop());
    padding = {};
    // Without resources the frame is empty and the button shrinks to nothing.
    setBounds (artworkOrigin.x, artworkOrigin.y, frame.getWidth(), frame.getHeight());
    repaint();
}

void SpriteButton::setRowForStates (std::initializer_list<int> states, int row)
{
    for (auto state : states)
        stateTable[(size_t) state] = { 0, row };
}

// The order settles the overlaps: state 3, over and down, is written by both later calls and ends
// on the down row, n + 2.
void SpriteButton::setRowOffset (int n)
{
    setRowForStates ({ 0, 4, 8, 12 }, n);
    setRowForStates ({ 1, 3, 5, 7, 9, 11, 13 }, n + 1);
    setRowForStates ({ 2, 3, 6, 7, 10, 11, 14 }, n + 2);
    repaint();
}

void SpriteButton::setNormalRow (int row)
{
    setRowForStates ({ 0, 4, 8, 12 }, row);
    repaint();
}

void SpriteButton::setOverRow (int row)
{
    setRowForStates ({ 1, 3, 5, 7, 9, 11, 13 }, row);
    repaint();
}

void SpriteButton::setDownRow (int row)
{
    setRowForStates ({ 2, 3, 6, 7, 10, 11, 14 }, row);
    repaint();
}

// Call this after the normal, over and down setters, which also write some of the disabled states.
void SpriteButton::setDisabledRow (int row)
{
    setRowForStates ({ 4, 5, 6, 7, 12, 13, 14 }, row);
    repaint();
}

void SpriteButton::setToggleRows (bool swapped)
{
    const int untoggledBase = swapped ? 3 : 0;
    const int toggledBase = swapped ? 0 : 3;

    for (int state = 0; state < numStates - 1; ++state)
    {
        const int base = (state & toggledBit) != 0 ? toggledBase : untoggledBase;
        // Down outranks over: unswapped, a toggled button under the mouse gets row 3 + 1 = 4, and
        // 5 once pressed.
        const int look = (state & downBit) != 0 ? 2 : ((state & overBit) != 0 ? 1 : 0);
        stateTable[(size_t) state] = { 0, base + look };
    }

    repaint();
}

void SpriteButton::setCellForStates (int value, int mask, Cell cell)
{
    for (int state = 0; state < numStates - 1; ++state)
        if ((state & mask) == value)
            stateTable[(size_t) state] = cell;

    repaint();
}

SpriteButton::Cell SpriteButton::getCellForState (int index) const noexcept
{
    return index >= 0 && index < numStates ? stateTable[(size_t) index] : Cell {};
}

int SpriteButton::getStateIndex (bool highlighted, bool down) const
{
    return (isEnabled() ? 0 : disabledBit) + (getToggleState() ? toggledBit : 0)
           + (highlighted ? overBit : 0) + (down ? downBit : 0);
}

void SpriteButton::setPadding (juce::BorderSize<int> newPadding)
{
    // The old padding is taken off first: artwork at (20, 10), 30 by 30, with new padding of 5
    // gives bounds at (15, 5), 40 by 40.
    const auto artwork = padding.subtractedFrom (getBounds());
    padding = newPadding;
    setBounds (padding.addedTo (artwork));
}

void SpriteButton::removePadding()
{
    setPadding ({});
}

bool SpriteButton::hitTest (int x, int y)
{
    // An empty `hitRect` means that none is set.
    if (hitRect.getWidth() >= 1 && hitRect.getHeight() >= 1)
        return hitRect.contains (x, y);

    return juce::Button::hitTest (x, y);
}

void SpriteButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto cell = stateTable[(size_t) getStateIndex (shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown)];
    SpriteComponentBase::drawSpriteCell (g, spriteName, cell.column, cell.row, padding.subtractedFrom (getLocalBounds()));
}
