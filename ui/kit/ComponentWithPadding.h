#pragma once

#include <juce_graphics/juce_graphics.h>

/** A widget whose artwork sits inside a border of extra clickable area. */
class ComponentWithPadding
{
public:
    virtual ~ComponentWithPadding() = default;

    /** The border between the artwork and the component's bounds (top, left, bottom, right). */
    virtual juce::BorderSize<int> getPadding() const = 0;
};
