#include "ui/kit/MappedImage.h"

#include <sys/mman.h>

#include <memory>

namespace
{
/** Pages mapped for one or more images, unmapped when the last of them goes. */
class Mapping
{
public:
    explicit Mapping (size_t numBytes) : bytes (juce::jmax ((size_t) 1, numBytes))
    {
        // Populated at once: every image made here is written whole, and one call makes the
        // pages faster than a fault for each, above all with several threads at it.
        auto* mapping = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);

        if (mapping != MAP_FAILED)
        {
            pixels = static_cast<juce::uint8*> (mapping);
        }
        else
        {
            // No mapping to be had: the heap still gives working (if stickier) images.
            fallback.calloc (bytes);
            pixels = fallback.get();
        }
    }

    ~Mapping()
    {
        if (fallback == nullptr)
            ::munmap (pixels, bytes);
    }

    juce::uint8* get() const noexcept { return pixels; }

private:
    const size_t bytes;
    juce::uint8* pixels = nullptr;
    juce::HeapBlock<juce::uint8> fallback;

    JUCE_DECLARE_NON_COPYABLE (Mapping)
};

int pixelStrideOf (juce::Image::PixelFormat format) noexcept
{
    return format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1);
}

int lineStrideOf (juce::Image::PixelFormat format, int width) noexcept
{
    return (pixelStrideOf (format) * juce::jmax (1, width) + 3) & ~3;
}

size_t bytesOf (juce::Image::PixelFormat format, int width, int height) noexcept
{
    return (size_t) lineStrideOf (format, width) * (size_t) juce::jmax (1, height);
}

/** The framework's software pixel layout (so its renderer draws these as its own), in
    pages mapped for the image alone or shared with images made with it. */
class MappedPixelData : public juce::ImagePixelData
{
public:
    MappedPixelData (juce::Image::PixelFormat format, int w, int h, std::shared_ptr<Mapping> pages, size_t offset)
        : juce::ImagePixelData (format, w, h),
          pixelStride (pixelStrideOf (format)),
          lineStride (lineStrideOf (format, w)),
          mapping (std::move (pages)),
          pixels (mapping->get() + offset)
    {
    }

    ~MappedPixelData() override
    {
        // Listeners (the framework's cached contexts) hear of the deletion while the
        // pixels are still there.
        listeners.call ([this] (Listener& l) { l.imageDataBeingDeleted (this); });
        listeners.clear();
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
        const auto bytes = bytesOf (pixelFormat, width, height);
        auto* copy = new MappedPixelData (pixelFormat, width, height, std::make_shared<Mapping> (bytes), 0);
        std::memcpy (copy->pixels, pixels, bytes);
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<MappedImageType>(); }

private:
    const int pixelStride, lineStride;
    const std::shared_ptr<Mapping> mapping;
    juce::uint8* const pixels;

    JUCE_DECLARE_NON_COPYABLE (MappedPixelData)
};

/** Any number the framework's own image types do not use. */
constexpr int mappedTypeId = 0x4d415050; // "MAPP"
} // namespace

juce::ImagePixelData::Ptr MappedImageType::create (juce::Image::PixelFormat format, int width, int height, bool) const
{
    // A fresh mapping is always clear.
    return *new MappedPixelData (format, width, height, std::make_shared<Mapping> (bytesOf (format, width, height)), 0);
}

int MappedImageType::getTypeID() const
{
    return mappedTypeId;
}

juce::Image MappedImageType::make (juce::Image::PixelFormat format, int width, int height)
{
    return juce::Image (format, width, height, true, MappedImageType());
}

std::vector<juce::Image> MappedImageType::makeMany (juce::Image::PixelFormat format, int width, int height, int count)
{
    std::vector<juce::Image> images;

    if (count < 1 || width < 1 || height < 1)
        return images;

    // Each image starts on a cache line of its own.
    const auto stride = (bytesOf (format, width, height) + 63) & ~(size_t) 63;
    const auto pages = std::make_shared<Mapping> (stride * (size_t) count);

    for (int i = 0; i < count; ++i)
        images.emplace_back (*new MappedPixelData (format, width, height, pages, stride * (size_t) i));

    return images;
}

bool MappedImageType::isMapped (const juce::Image& image)
{
    auto* data = image.getPixelData();
    return data != nullptr && data->createType()->getTypeID() == mappedTypeId;
}
