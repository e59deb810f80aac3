/*
 * Lets a corner resize its target without taking the mouse from controls under it. `isOverControl`
 * decides this pixel by pixel from the content's present layout. `hitTest` and `getGripSize` both
 * ask it, and `paint` draws in the square that `getGripSize` returns, so no stored state has to
 * follow a layout change.
 */
#include "ui/kit/ResizeCorner.h"

ResizeCorner::ResizeCorner (juce::Component& target, juce::ComponentBoundsConstrainer* constrainer, juce::Component& contentBeneath)
    : juce::ResizableCornerComponent (&target, constrainer),
      content (contentBeneath)
{
}

bool ResizeCorner::isOverControl (juce::Point<int> pointInCorner) const
{
    if (! content.isVisible())
        return false;

    const auto pixelCentre = pointInCorner.toFloat() + juce::Point<float> (0.5f, 0.5f);
    const auto inContent = content.getLocalPoint (this, pixelCentre).toInt();
    const auto whole = content.getLocalBounds();

    // The hit may be a small part or a full-size layer, so its parents are tried too.
    for (auto* c = content.getComponentAt (inContent); c != nullptr && c != &content; c = c->getParentComponent())
        if (! content.getLocalArea (c, c->getLocalBounds()).contains (whole))
            return true;

    return false;
}

int ResizeCorner::getGripSize() const
{
    const auto w = getWidth(), h = getHeight();
    // With a control over pixel (10, 12) of an 18 by 18 corner the grip falls to max(8, 6) - 1 =
    // 7, so the square starts at 11. The size is compared before the costlier lookup.
    auto grip = juce::jmin (w, h);

    // A square of side s at the bottom right holds pixel (x, y) when x >= w - s and
    // y >= h - s; every pixel over a control must stay outside it.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (juce::jmax (w - x, h - y) - 1 < grip && isOverControl ({ x, y }))
                grip = juce::jmax (w - x, h - y) - 1;

    return grip;
}

bool ResizeCorner::hitTest (int x, int y)
{
    return juce::ResizableCornerComponent::hitTest (x, y) && ! isOverControl ({ x, y });
}

void ResizeCorner::paint (juce::Graphics& g)
{
    const auto grip = getGripSize();

    if (grip < 3)
        return;

    g.setOrigin ({ getWidth() - grip, getHeight() - grip });
    getLookAndFeel().drawCornerResizer (g, grip, grip, isMouseOverOrDragging(), isMouseButtonDown());
}
