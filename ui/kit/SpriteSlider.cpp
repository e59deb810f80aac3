/*
 * Turns a slider's value and interaction state into one cell of a sprite sheet, and moves a thumb
 * rectangle along a track for the linear kind. The event handlers call LumarSlider first and then
 * updateFrame, which works out the cell and passes it to setCell, where a repaint follows only if
 * the cell changed. Padding is part of the component's bounds, so paint removes it again, and the
 * linear slider shifts its track coordinates whenever the padding changes.
 */
#include "ui/kit/SpriteSlider.h"

#include "ui/kit/ValueEditor.h"

#include <cmath>

SpriteSlider::SpriteSlider (SliderStyle style)
    : LumarSlider (style),
      SpriteComponentBase (static_cast<juce::Component&> (*this))
{
}

void SpriteSlider::setPadding (juce::BorderSize<int> newPadding)
{
    const auto old = padding;
    padding = newPadding;
    const auto b = getBounds();
    // Only the difference from the old padding is applied. Going from no padding to 4 on each side
    // turns x 10, width 20 into x 6, width 28, leaving the artwork at 10.
    const int dl = padding.getLeft() - old.getLeft(), dt = padding.getTop() - old.getTop();
    const int dr = padding.getRight() - old.getRight(), db = padding.getBottom() - old.getBottom();
    setBounds (b.getX() - dl, b.getY() - dt, b.getWidth() + dl + dr, b.getHeight() + dt + db);
}

void SpriteSlider::setSpriteName (const juce::String& key)
{
    if (! padding.isEmpty())
    {
        // Moves the origin to the artwork's corner, or the new sprite would jump up and left by
        // the old padding. Width and height can stay, since the base call below sets them.
        const auto b = getBounds();
        setBounds (b.getX() + padding.getLeft(), b.getY() + padding.getTop(), b.getWidth(), b.getHeight());
        padding = {};
    }

    SpriteComponentBase::setSpriteName (key);
    // Has to follow the base call, which loads the rows and columns that the frame is computed
    // from.
    updateFrame();
}

void SpriteSlider::setStateGroups (int normal, int down, int over, int disabled)
{
    normalGroup = normal;
    downGroup = down;
    overGroup = over;
    disabledGroup = disabled;
    updateFrame();
}

void SpriteSlider::setReversed (bool shouldBeReversed)
{
    reversed = shouldBeReversed;
    updateFrame();
}

void SpriteSlider::setLinesPerGroup (int lines)
{
    linesPerGroup = juce::jmax (1, lines);
    updateFrame();
}

void SpriteSlider::updateFrame()
{
    const bool verticalSheet = SpriteComponentBase::isVertical();
    // At least 1, because n divides k further down.
    const int n = juce::jmax (1, verticalSheet ? rows : columns);
    const int frames = n * juce::jmax (1, linesPerGroup);

    // The small offset pushes halves upward: with 6 frames, proportion 0.5 gives 2.5001 and so
    // frame 3, where ties to even would pick 2.
    const double p = valueToProportionOfLength (getValue());
    // Nearest integer, ties to even (the default rounding mode).
    int k = (int) std::nearbyint (p * (frames - 1) + 0.0001);
    k = juce::jlimit (0, frames - 1, k);

    // Mirrors across all lines of the group, so it must come before k is split into line and
    // position. With 8 frames, 0 becomes 7.
    if (reversed)
        k = frames - 1 - k;

    int group = normalGroup;

    // Disabled wins over pressed, and pressed over hover. With a negative disabledGroup, a
    // disabled slider is still drawn by press and hover.
    if (! isEnabled() && disabledGroup >= 0)
        group = disabledGroup;
    else if (isMouseButtonDown())
        group = downGroup;
    else if (mouseIsOver)
        group = overGroup;

    // With 4 frames per line, 2 lines per group, group 1 and k = 5, the line is 1 * 2 + 1 = 3 and
    // the position is 1.
    const int line = group * linesPerGroup + k / n;
    const int position = k % n;

    if (verticalSheet)
        setCell (line, position);
    else
        setCell (position, line);
}

void SpriteSlider::refresh()
{
    LumarSlider::refresh();
    updateFrame();
}

void SpriteSlider::paint (juce::Graphics& g)
{
    drawFrame (g, padding.subtractedFrom (getLocalBounds()));
    paintOverlay (g);
}

void SpriteSlider::valueChanged()
{
    LumarSlider::valueChanged();
    updateFrame();
}

void SpriteSlider::mouseDown (const juce::MouseEvent& e)
{
    LumarSlider::mouseDown (e);
    updateFrame();
}

void SpriteSlider::mouseUp (const juce::MouseEvent& e)
{
    LumarSlider::mouseUp (e);
    updateFrame();
}

void SpriteSlider::mouseEnter (const juce::MouseEvent& e)
{
    // Set before the base handler, so that a frame update made from inside it already sees the
    // hover.
    mouseIsOver = true;
    LumarSlider::mouseEnter (e);
    updateFrame();
}

void SpriteSlider::mouseExit (const juce::MouseEvent& e)
{
    mouseIsOver = false;
    LumarSlider::mouseExit (e);
    updateFrame();
}

void SpriteSlider::enablementChanged()
{
    // Repaints regardless of the cell, since updateFrame may keep the same one while an overlay
    // still depends on enablement.
    repaint();
    LumarSlider::enablementChanged();
    updateFrame();
}

//==============================================================================
SpriteLinearSlider::SpriteLinearSlider()
    : SpriteSlider (LinearHorizontal)
{
    // Without snapping, juce::Slider drags relative to the press point, using the drag sensitivity
    // that setTrack sets.
    setSliderSnapsToMousePosition (false);
}

void SpriteLinearSlider::setTrack (juce::Rectangle<int> thumbAtStart, juce::Point<int> thumbPositionAtEnd)
{
    thumbStart = thumbAtStart;
    thumbEnd = thumbPositionAtEnd;

    // Equal end points would give no drag at all: at least one pixel for the range.
    const int length = (int) thumbStart.getPosition().getDistanceFrom (thumbEnd);
    setMouseDragSensitivity (juce::jmax (1, length));

    // Measures how far the thumb's two end positions stick out of the bounds. A thumb starting at
    // x = -3 adds 3 to the left padding, and the virtual setPadding then shifts the track so that
    // it starts at 0.
    const auto both = getSliderBounds();
    const auto local = getLocalBounds();
    const juce::BorderSize<int> outside (juce::jmax (0, local.getY() - both.getY()),
                                         juce::jmax (0, local.getX() - both.getX()),
                                         juce::jmax (0, both.getBottom() - local.getBottom()),
                                         juce::jmax (0, both.getRight() - local.getRight()));

    if (! outside.isEmpty())
        setPadding (juce::BorderSize<int> (padding.getTop() + outside.getTop(), padding.getLeft() + outside.getLeft(),
                                           padding.getBottom() + outside.getBottom(), padding.getRight() + outside.getRight()));
}

juce::Rectangle<int> SpriteLinearSlider::getThumbBounds() const
{
    // The value itself is the blend factor, so the range has to be 0 to 1. From x 10 to x 110,
    // value 0.25 gives 35.
    const double v = getValue();
    const int x = (int) ((double) thumbStart.getX() * (1.0 - v) + (double) thumbEnd.x * v);
    const int y = (int) ((double) thumbStart.getY() * (1.0 - v) + (double) thumbEnd.y * v);
    return { x, y, thumbStart.getWidth(), thumbStart.getHeight() };
}

bool SpriteLinearSlider::hitTest (int x, int y)
{
    if (thumbOnlyHit)
        return getThumbBounds().contains (x, y);

    return SpriteSlider::hitTest (x, y);
}

void SpriteLinearSlider::setPadding (juce::BorderSize<int> newPadding)
{
    // Taken before the base call, which overwrites the old padding. The track is in local
    // coordinates, so it shifts with the origin to stay on the artwork.
    const int dl = newPadding.getLeft() - padding.getLeft(), dt = newPadding.getTop() - padding.getTop();
    SpriteSlider::setPadding (newPadding);
    thumbStart.translate (dl, dt);
    thumbEnd += juce::Point<int> (dl, dt);
}

int SpriteLinearSlider::getThumbRadius()
{
    if (isHorizontal())
        return thumbStart.getWidth();

    if (juce::Slider::isVertical())
        return thumbStart.getHeight();

    return (thumbStart.getWidth() + thumbStart.getHeight()) / 2;
}

juce::Rectangle<int> SpriteLinearSlider::getSliderBounds()
{
    // Covers the thumb at both ends: a 10 x 10 thumb going from x 0 to x 90 gives a width of 100.
    return thumbStart.getUnion (thumbStart.withPosition (thumbEnd));
}
