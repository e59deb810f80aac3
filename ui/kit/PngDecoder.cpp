#include "ui/kit/PngDecoder.h"

#include "ui/kit/MappedImage.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace
{
struct Source
{
    const juce::uint8* bytes;
    size_t size;
    size_t position;
};

void JUCE_CDECL readFromSource (png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*> (png_get_io_ptr (png));

    if (length > source->size - source->position)
        png_error (png, "read past the end");

    std::memcpy (out, source->bytes + source->position, length);
    source->position += length;
}

void JUCE_CDECL onError (png_structp png, png_const_charp)
{
    std::longjmp (*static_cast<std::jmp_buf*> (png_get_error_ptr (png)), 1);
}

void JUCE_CDECL onWarning (png_structp, png_const_charp) {}

/** Where decoded rows go: `rows` lines of `dest`, handed on whenever they are full. */
struct RowSink
{
    const juce::Image::BitmapData* dest;
    bool hasAlpha;
    bool (*onFull) (RowSink&, int firstRow, int rows); // false: stop
    void* context;
};

void convertRow (const png_byte* src, juce::uint8* out, int width, int pixelStride, bool hasAlpha) noexcept
{
    if (hasAlpha)
    {
        for (int i = width; --i >= 0;)
        {
            reinterpret_cast<juce::PixelARGB*> (out)->setARGB (src[3], src[0], src[1], src[2]);
            reinterpret_cast<juce::PixelARGB*> (out)->premultiply();
            out += pixelStride;
            src += 4;
        }
    }
    else
    {
        for (int i = width; --i >= 0;)
        {
            reinterpret_cast<juce::PixelRGB*> (out)->setARGB (0, src[0], src[1], src[2]);
            out += pixelStride;
            src += 4;
        }
    }
}

// Holds no objects with destructors: libpng leaves it by longjmp.
bool readRows (png_structp png, png_infop info, std::jmp_buf& onFailure, png_bytep row, int height, RowSink& sink) noexcept
{
    if (setjmp (onFailure) != 0)
        return false;

    png_read_info (png, info);

    // As the framework's reader: the source is 8-bit RGB or RGBA, so of its transforms
    // only the alpha filler applies.
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    png_start_read_image (png);

    const auto& dest = *sink.dest;
    int filled = 0;

    for (int y = 0; y < height; ++y)
    {
        png_read_row (png, row, nullptr);
        convertRow (row, dest.getLinePointer (filled), dest.width, dest.pixelStride, sink.hasAlpha);

        if (++filled == dest.height || y == height - 1)
        {
            if (! sink.onFull (sink, y + 1 - filled, filled))
                return false;

            filled = 0;
        }
    }

    png_read_end (png, info);
    return true;
}

/** Runs libpng over the bytes, writing rows into `dest` (as wide as the image, any
    number of rows) and handing each filled stretch of rows to the sink. */
bool readInto (const void* data, size_t size, int height, RowSink& sink)
{
    auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);

    if (png == nullptr)
        return false;

    auto* info = png_create_info_struct (png);

    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return false;
    }

    std::jmp_buf onFailure;
    png_set_error_fn (png, &onFailure, onError, onWarning);
    Source source { static_cast<const juce::uint8*> (data), size, 0 };
    png_set_read_fn (png, &source, readFromSource);

    // Every chunk's CRC was checked before (pngfile::checkIntact), and it covers the
    // compressed data: the zlib stream's own checksum over the (much larger) decoded data
    // adds nothing.
   #ifdef PNG_IGNORE_ADLER32
    png_set_option (png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
   #endif

    std::vector<png_byte> row ((size_t) sink.dest->width * 4);
    const bool ok = readRows (png, info, onFailure, row.data(), height, sink);
    png_destroy_read_struct (&png, &info, nullptr);
    return ok;
}

juce::Image makeImage (int width, int height, bool hasAlpha)
{
    auto image = MappedImageType::make (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height);
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());
    return image;
}

/** The framework reader's image, in a mapping of its own. */
juce::Image decodeByFramework (const void* data, size_t size)
{
    const auto decoded = juce::ImageFileFormat::loadFrom (data, size);

    if (! decoded.isValid())
        return {};

    auto image = MappedImageType::make (decoded.getFormat(), decoded.getWidth(), decoded.getHeight());
    const juce::Image::BitmapData from (decoded, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < decoded.getHeight(); ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (from.width * from.pixelStride));

    if (auto* properties = decoded.getProperties())
        *image.getProperties() = *properties;

    return image;
}
} // namespace

bool pngdecoder::readsDirectly (const pngfile::Layout& layout)
{
    const auto& h = layout.header;
    return h.bitDepth == 8 && (h.colourType == PNG_COLOR_TYPE_RGB || h.colourType == PNG_COLOR_TYPE_RGB_ALPHA)
        && h.interlace == PNG_INTERLACE_NONE && ! layout.hasTransparencyChunk;
}

juce::Image pngdecoder::decode (const void* data, size_t size, const pngfile::Layout& layout)
{
    if (! readsDirectly (layout))
        return decodeByFramework (data, size);

    const auto& h = layout.header;
    auto image = makeImage (h.width, h.height, h.colourType == PNG_COLOR_TYPE_RGB_ALPHA);
    const juce::Image::BitmapData dest (image, juce::Image::BitmapData::writeOnly);
    RowSink sink { &dest, image.hasAlphaChannel(), [] (RowSink&, int, int) { return true; }, nullptr };

    return readInto (data, size, h.height, sink) ? image : juce::Image();
}

bool pngdecoder::decodeInBands (const void* data, size_t size, const pngfile::Layout& layout, int bandRows, const BandCallback& onBand)
{
    if (! readsDirectly (layout) || bandRows < 1)
        return false;

    const auto& h = layout.header;
    auto band = makeImage (h.width, juce::jmin (bandRows, h.height), h.colourType == PNG_COLOR_TYPE_RGB_ALPHA);

    struct Context
    {
        const juce::Image* band;
        const BandCallback* onBand;
    } context { &band, &onBand };

    // The band's pixels are written through this one view, and read by the callback.
    const juce::Image::BitmapData dest (band, juce::Image::BitmapData::readWrite);
    RowSink sink { &dest, band.hasAlphaChannel(),
                   [] (RowSink& s, int firstRow, int rows)
                   {
                       auto* c = static_cast<Context*> (s.context);
                       return (*c->onBand) (*c->band, firstRow, rows);
                   },
                   &context };

    return readInto (data, size, h.height, sink);
}
