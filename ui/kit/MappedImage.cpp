#include "ui/kit/MappedImage.h"

#include <sys/mman.h>

namespace
{
/** The framework's software pixel layout (so its renderer draws these as its own), in
    pages mapped for the image alone. */
class MappedPixelData : public juce::ImagePixelData
{
public:
    MappedPixelData (juce::Image::PixelFormat format, int w, int h)
        : juce::ImagePixelData (format, w, h),
          pixelStride (format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1)),
          lineStride ((pixelStride * juce::jmax (1, w) + 3) & ~3),
          bytes ((size_t) lineStride * (size_t) juce::jmax (1, h))
    {
        auto* mapping = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (mapping != MAP_FAILED)
        {
            pixels = static_cast<juce::uint8*> (mapping);
        }
        else
        {
            // No mapping to be had: the heap still gives a working (if stickier) image.
            fallback.calloc (bytes);
            pixels = fallback.get();
        }
    }

    ~MappedPixelData() override
    {
        // Listeners (the framework's cached contexts) hear of the deletion while the
        // pixels are still there.
        listeners.call ([this] (Listener& l) { l.imageDataBeingDeleted (this); });
        listeners.clear();

        if (fallback == nullptr && pixels != nullptr)
            ::munmap (pixels, bytes);
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * (size_t) lineStride;
        bitmap.data = pixels + offset;
        bitmap.size = (size_t) (height * lineStride) - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        auto* copy = new MappedPixelData (pixelFormat, width, height);
        std::memcpy (copy->pixels, pixels, bytes);
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<MappedImageType>(); }

private:
    const int pixelStride, lineStride;
    const size_t bytes;
    juce::uint8* pixels = nullptr;
    juce::HeapBlock<juce::uint8> fallback;

    JUCE_DECLARE_NON_COPYABLE (MappedPixelData)
};

/** Any number the framework's own image types do not use. */
constexpr int mappedTypeId = 0x4d415050; // "MAPP"
} // namespace

juce::ImagePixelData::Ptr MappedImageType::create (juce::Image::PixelFormat format, int width, int height, bool) const
{
    // A fresh mapping is always clear.
    return *new MappedPixelData (format, width, height);
}

int MappedImageType::getTypeID() const
{
    return mappedTypeId;
}

juce::Image MappedImageType::make (juce::Image::PixelFormat format, int width, int height)
{
    return juce::Image (format, width, height, true, MappedImageType());
}

bool MappedImageType::isMapped (const juce::Image& image)
{
    auto* data = image.getPixelData();
    return data != nullptr && data->createType()->getTypeID() == mappedTypeId;
}
