#pragma once

#include <juce_graphics/juce_graphics.h>

/** Images whose pixels live in a memory mapping of their own, returned to the system the
    moment the last reference to them goes, on whichever thread that is.

    The C library keeps freed blocks in its heaps for reuse, and raises the size above
    which it maps large blocks apart once such a block is freed: so images of artwork
    that is released would otherwise stay in the process's resident memory, fragmenting
    the heap the host shares. A fresh mapping is zero-filled, so a new image is clear at
    no cost, and untouched pages take no memory. Used through juce::Image like the
    framework's own images; any thread. */
class MappedImageType : public juce::ImageType
{
public:
    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height, bool clearImage) const override;
    int getTypeID() const override;

    /** A clear image of this type (ARGB, RGB or single-channel). */
    static juce::Image make (juce::Image::PixelFormat format, int width, int height);

    /** True when the image's pixels live in a mapping of their own. */
    static bool isMapped (const juce::Image& image);
};
