#pragma once

#include "ui/kit/PngFile.h"

#include <functional>

/** Decodes the artwork's PNGs into images whose pixels go back to the system when they
    are released (`MappedImageType`).

    8-bit RGB and RGBA PNGs without interlacing or transparency chunk (all of the
    artwork) are decoded here, row by row, with the same libpng transforms and pixel
    conversion as the framework's PNG reader, so the pixels are the same; the framework's
    reader needs a scratch copy as large as the image. Any other PNG goes to the
    framework's reader. Only PNGs that `pngfile::checkIntact` accepted may be given to
    these functions. Any thread. */
namespace pngdecoder
{
/** True when the PNG is decoded here rather than by the framework's reader. */
bool readsDirectly (const pngfile::Layout& layout);

/** The decoded image; empty when decoding fails. */
juce::Image decode (const void* data, size_t size, const pngfile::Layout& layout);

/** Called with each band of rows as it is decoded: `band` holds `rows` decoded rows from
    row `firstRow` of the image at its top (the same image for every band: use it before
    returning). Returns false to stop decoding. */
using BandCallback = std::function<bool (const juce::Image& band, int firstRow, int rows)>;

/** Decodes a PNG that `readsDirectly` accepts in bands of `bandRows` rows, holding one
    band at a time; false when it does not read directly, fails or is stopped by the
    callback (bands given before have been called back). */
bool decodeInBands (const void* data, size_t size, const pngfile::Layout& layout, int bandRows, const BandCallback& onBand);
} // namespace pngdecoder
