/*
 * Checks a PNG's bytes without decoding them. The header reader accepts the signature, an image
 * header chunk and a bounded size; the full check starts from that result, then walks the chunks
 * and compares checksums until the end chunk. The layout it returns holds the header fields and
 * whether a transparency chunk was met, which is what the choice of decoder rests on. No state is
 * kept between calls but the checksum table.
 */
#include "ui/kit/PngFile.h"

#include <array>
#include <cstring>

namespace
{
constexpr juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
constexpr juce::uint8 headerChunk[] = { 0, 0, 0, 13, 'I', 'H', 'D', 'R' };

juce::uint32 crc32 (const juce::uint8* bytes, size_t length) noexcept
{
    // Built on the first call; C++ makes the initialisation of a local static thread-safe, so
    // concurrent first callers share one table.
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();

    juce::uint32 c = 0xffffffffu;
    for (size_t i = 0; i < length; ++i)
        c = table[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

/** The combinations of the PNG standard. */
bool hasValidFields (const pngfile::Header& h) noexcept
{
    bool depthOk = false;
    switch (h.colourType)
    {
        case 0: depthOk = h.bitDepth == 1 || h.bitDepth == 2 || h.bitDepth == 4 || h.bitDepth == 8 || h.bitDepth == 16; break;
        case 3: depthOk = h.bitDepth == 1 || h.bitDepth == 2 || h.bitDepth == 4 || h.bitDepth == 8; break;
        case 2:
        case 4:
        case 6: depthOk = h.bitDepth == 8 || h.bitDepth == 16; break;
        default: break;
    }

    return depthOk && h.compression == 0 && h.filter == 0 && (h.interlace == 0 || h.interlace == 1);
}
} // namespace

bool pngfile::hasSignature (const void* data, size_t size)
{
    return data != nullptr && size >= sizeof (signature) && std::memcmp (data, signature, sizeof (signature)) == 0;
}

std::optional<pngfile::Header> pngfile::readHeader (const void* data, size_t size)
{
    // The length test comes first because the size fields are read up to byte 23.
    if (size < sizeBytes || ! hasSignature (data, size))
        return std::nullopt;

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (std::memcmp (bytes + 8, headerChunk, sizeof (headerChunk)) != 0)
        return std::nullopt;

    // Widened to 64 bits, so a field above 0x7fffffff stays positive and the area cannot overflow:
    // 65536 x 65536 passes the side limits but is 2^32, which the area limit of 2^26 then refuses.
    const auto width = (juce::int64) juce::ByteOrder::bigEndianInt (bytes + 16);
    const auto height = (juce::int64) juce::ByteOrder::bigEndianInt (bytes + 20);

    if (width < 1 || height < 1 || width > maxSide || height > maxSide || width * height > maxPixels)
        return std::nullopt;

    Header h;
    h.width = (int) width;
    h.height = (int) height;

    if (size >= headerBytes)
    {
        h.bitDepth = bytes[24];
        h.colourType = bytes[25];
        h.compression = bytes[26];
        h.filter = bytes[27];
        h.interlace = bytes[28];
    }

    return h;
}

juce::Rectangle<int> pngfile::readSize (const juce::MemoryBlock& firstBytes)
{
    if (const auto h = readHeader (firstBytes.getData(), firstBytes.getSize()))
        return { 0, 0, h->width, h->height };

    return {};
}

std::optional<pngfile::Layout> pngfile::checkIntact (const void* data, size_t size)
{
    Layout layout;

    if (const auto h = readHeader (data, size); h.has_value() && size >= headerBytes && hasValidFields (*h))
        layout.header = *h;
    else
        return std::nullopt;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    bool sawImageData = false;

    for (size_t pos = 8; pos + 12 <= size;)
    {
        const auto length = (size_t) juce::ByteOrder::bigEndianInt (bytes + pos);

        // Compared by subtraction, which cannot wrap because the loop condition guarantees at
        // least 12 bytes from pos: length, type and checksum.
        if (length > 0x7fffffffu || length > size - pos - 12)
            return std::nullopt;

        const auto* type = bytes + pos + 4;

        // The checksum covers the type and the data but not the length field, hence 4 + length.
        if (crc32 (type, 4 + length) != juce::ByteOrder::bigEndianInt (type + 4 + length))
            return std::nullopt;

        if (std::memcmp (type, "IDAT", 4) == 0)
            sawImageData = true;
        else if (std::memcmp (type, "tRNS", 4) == 0)
            layout.hasTransparencyChunk = true;
        else if (std::memcmp (type, "IEND", 4) == 0)
            return sawImageData ? std::optional<Layout> (layout) : std::nullopt;

        // The header chunk at 8 holds 13 bytes, so the next chunk starts at 8 + 12 + 13 = 33.
        pos += 12 + length;
    }

    return std::nullopt; // truncated: no "IEND"
}
