#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Images whose pixels live in a memory mapping of their own, returned to the system the
    moment the last reference to them goes, on whichever thread that is.

    The C library keeps freed blocks in its heaps for reuse, and raises the size above
    which it maps large blocks apart once such a block is freed: so images of artwork
    that is released would otherwise stay in the process's resident memory, fragmenting
    the heap the host shares. A fresh mapping is clear; its pages are made at once (the
    images made here are all written whole), which spares the page faults of worker
    threads filling images side by side. Used through juce::Image like the framework's
    own images; any thread. "Of their own" means shared with nothing but images made
    together (`makeMany`). */
class MappedImageType : public juce::ImageType
{
public:
    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height, bool clearImage) const override;
    int getTypeID() const override;

    /** A clear image of this type (ARGB, RGB or single-channel). */
    static juce::Image make (juce::Image::PixelFormat format, int width, int height);

    /** `count` clear images of one size whose pixels share one mapping (fewer mappings
        for the many cells of a sheet); it goes when the last of them goes. */
    static std::vector<juce::Image> makeMany (juce::Image::PixelFormat format, int width, int height, int count);

    /** True when the image's pixels live in a mapping of their own. */
    static bool isMapped (const juce::Image& image);
};
