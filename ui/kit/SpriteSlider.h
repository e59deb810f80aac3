#pragma once

#include "ui/kit/ComponentWithPadding.h"
#include "ui/kit/LumarSlider.h"
#include "ui/kit/SpriteComponent.h"

/** A `LumarSlider` drawn as one cell of a sprite sheet chosen from its value and state.

    The frames run along the sheet (rows on a vertical sheet, columns otherwise), over
    `linesPerGroup` lines per state group; the group follows enablement, press and hover
    (hover from mouse enter and exit). Padding grows the clickable area around the
    artwork without moving it. Message thread. */
class SpriteSlider : public LumarSlider,
                     public SpriteComponentBase,
                     public ComponentWithPadding
{
public:
    explicit SpriteSlider (SliderStyle style);

    /** Grows the bounds by the change of padding, so the artwork stays in place. */
    virtual void setPadding (juce::BorderSize<int> newPadding);
    /** Chooses the cell for the current value and state; repaints when it changes. */
    virtual void updateFrame();
    /** Drawn over the cell; empty here. */
    virtual void paintOverlay (juce::Graphics&) {}

    /** Sizes the slider to one cell of `key` (dropping any padding) and shows the frame. */
    void setSpriteName (const juce::String& key) override;
    juce::BorderSize<int> getPadding() const override { return padding; }

    void setStateGroups (int normal, int down, int over, int disabled = -1);
    void setReversed (bool shouldBeReversed);
    void setLinesPerGroup (int lines);

    using juce::Slider::isVertical;

    void refresh() override;
    void paint (juce::Graphics& g) override;
    void valueChanged() override;
    using LumarSlider::valueChanged;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void enablementChanged() override;

protected:
    int normalGroup = 0, downGroup = 0, overGroup = 0, disabledGroup = -1;
    bool reversed = false;
    int linesPerGroup = 1;
    juce::BorderSize<int> padding;
    bool mouseIsOver = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpriteSlider)
};

//==============================================================================
/** The rotary sprite slider: dragged horizontally or vertically, 450 pixels for the whole range. */
class SpriteKnob : public SpriteSlider
{
public:
    SpriteKnob() : SpriteSlider (RotaryHorizontalVerticalDrag) {}
};

//==============================================================================
/** A horizontal sprite slider whose thumb moves along a straight track between two
    positions. Clicks do not jump to the mouse; by default only the thumb takes the mouse. */
class SpriteLinearSlider : public SpriteSlider
{
public:
    SpriteLinearSlider();

    /** The thumb's rectangle at value 0 and its position at value 1 (local coordinates).
        The drag sensitivity becomes the track length (at least 1 pixel); the bounds
        grow to hold the thumb at both ends. */
    void setTrack (juce::Rectangle<int> thumbAtStart, juce::Point<int> thumbPositionAtEnd);

    /** The thumb's rectangle at the current value. */
    juce::Rectangle<int> getThumbBounds() const;

    void setThumbOnlyHit (bool onlyThumb) noexcept { thumbOnlyHit = onlyThumb; }
    bool isThumbOnlyHit() const noexcept { return thumbOnlyHit; }

    bool hitTest (int x, int y) override;
    void setPadding (juce::BorderSize<int> newPadding) override;
    int getThumbRadius() override;
    juce::Rectangle<int> getSliderBounds() override;

protected:
    juce::Rectangle<int> thumbStart;
    juce::Point<int> thumbEnd;
    bool thumbOnlyHit = true;
};

/** The horizontal form of `SpriteLinearSlider` that product sliders derive from. */
class SpriteHorizontalSlider : public SpriteLinearSlider
{
public:
    SpriteHorizontalSlider() = default;
};
