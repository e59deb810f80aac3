#pragma once

#include "ui/kit/ComponentWithPadding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** A button drawn from a sprite sheet: each button state shows the sheet cell that
    its state table names.

    State index (0-15): 1 = mouse over, 2 = down, 4 = disabled (itself or a parent),
    8 = toggled on. After construction a three-row sheet shows row 0 normally, row 1
    under the mouse and row 2 while pressed (`setRowOffset (0)`).

    Padding grows the clickable area around the artwork without moving the artwork;
    an optional hit rectangle narrows the clickable area instead. Message thread only. */
class SpriteButton : public juce::Button,
                     public ComponentWithPadding
{
public:
    struct Cell
    {
        int column = 0;
        int row = 0;

        bool operator== (const Cell& other) const noexcept { return column == other.column && row == other.row; }
    };

    static constexpr int overBit = 1;
    static constexpr int downBit = 2;
    static constexpr int disabledBit = 4;
    static constexpr int toggledBit = 8;
    static constexpr int numStates = 16;

    SpriteButton();

    /** Shows `key`: the button becomes one cell large where its artwork was (any
        padding is dropped), and repaints. */
    void setSpriteName (const juce::String& key);
    const juce::String& getSpriteName() const noexcept { return spriteName; }

    /** States 0, 4, 8, 12 show row n; over states (1, 3, 5, 7, 9, 11, 13) row n + 1;
        down states (2, 3, 6, 7, 10, 11, 14) row n + 2; all column 0. */
    void setRowOffset (int n);
    void setNormalRow (int row);
    void setOverRow (int row);
    void setDownRow (int row);
    void setDisabledRow (int row);

    /** Untoggled states show rows 0 (normal), 1 (over), 2 (down), toggled ones rows
        3, 4, 5; `swapped` exchanges the two sets. The disabled bit does not change the row. */
    void setToggleRows (bool swapped);

    /** Every state i in 0-14 with (i & mask) == value shows `cell`. */
    void setCellForStates (int value, int mask, Cell cell);

    /** The cell that state `index` shows. */
    Cell getCellForState (int index) const noexcept;

    /** The state index painted for the current enablement and toggle state. */
    int getStateIndex (bool highlighted, bool down) const;

    /** Sets the border of extra clickable area around the artwork: the bounds grow or
        shrink by the change from the previous padding, so the artwork stays in place. */
    void setPadding (juce::BorderSize<int> padding);

    /** Shrinks the bounds back to the artwork and clears the padding. */
    void removePadding();

    juce::BorderSize<int> getPadding() const override { return padding; }

    bool hitTest (int x, int y) override;

    /** When at least 1 x 1, only this local rectangle takes the mouse. */
    juce::Rectangle<int> hitRect;

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void setRowForStates (std::initializer_list<int> states, int row);

    juce::String spriteName;
    std::array<Cell, numStates> stateTable {};
    juce::BorderSize<int> padding;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteButton)
};
