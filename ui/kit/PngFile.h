#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>

/** What the artwork's readers check of a PNG file before any decoder sees it. The
    framework's PNG decoder cannot recover from libpng's errors, so a PNG reaches a decoder
    only when every chunk is complete with a correct checksum. Pure functions, any thread. */
namespace pngfile
{
/** The largest side and area of a PNG that is read (larger headers are not trusted). */
constexpr int maxSide = 65536;
constexpr juce::int64 maxPixels = (juce::int64) 1 << 26;

/** Bytes that hold the signature and the image header's size fields. */
constexpr size_t sizeBytes = 24;

/** Bytes that hold the signature and every field of the image header. */
constexpr size_t headerBytes = 29;

/** The "IHDR" fields. */
struct Header
{
    int width = 0, height = 0;
    int bitDepth = 0, colourType = 0, compression = 0, filter = 0, interlace = 0;
};

/** The header of a PNG from its first bytes: the signature and an "IHDR" chunk of a size
    of at most `maxSide` per side and `maxPixels` in all. The size needs `sizeBytes`; the
    other fields are read when `headerBytes` are there (zero otherwise). Nothing for
    anything else. */
std::optional<Header> readHeader (const void* data, size_t size);

/** The size in a PNG header, or an empty rectangle where `readHeader` gives nothing. */
juce::Rectangle<int> readSize (const juce::MemoryBlock& firstBytes);

/** True when the bytes start with the PNG signature (whatever follows). */
bool hasSignature (const void* data, size_t size);

/** A PNG whose chunks were all checked. */
struct Layout
{
    Header header;
    bool hasTransparencyChunk = false; // "tRNS": an RGB image then has alpha
};

/** Walks the chunks once: the layout when every chunk is complete with a correct
    checksum, starting with a valid "IHDR" of a sane size and ending with "IEND" after
    image data; nothing otherwise. */
std::optional<Layout> checkIntact (const void* data, size_t size);
} // namespace pngfile
