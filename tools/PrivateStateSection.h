#pragma once

// The framework VST3 wrapper's private section at the end of a component state, as the
// wrapper writes it, and damaged forms of its content. Used by the plug-in tests and the
// fuzz driver.
//
// A component state is the plug-in's own state followed by the section: a 64-bit zero,
// the section's data, the data's size as a 64-bit little-endian number and the
// identifier "JUCEPrivateData". The data is a value tree in the framework's binary form
// (juce::ValueTree::writeToStream): the type, a property count, each property's name
// and value, a child count and the children. The wrapper writes one property, "Bypass".

#include <juce_core/juce_core.h>
#include <cstring>
#include <string>

namespace privatesection
{
using Bytes = std::string;

constexpr char identifier[] = "JUCEPrivateData";
constexpr size_t identifierSize = sizeof (identifier) - 1;
constexpr size_t trailerSize = 8 + identifierSize; // the size field and the identifier

/** Splits a component state into the plug-in's own part and the section's data; false
    when it does not end with a section whose size fits. */
inline bool split (const Bytes& component, Bytes& pluginPart, Bytes& data)
{
    if (component.size() < trailerSize + 8 || component.compare (component.size() - identifierSize, identifierSize, identifier) != 0)
        return false;

    juce::uint64 size = 0;
    std::memcpy (&size, component.data() + component.size() - trailerSize, 8);
    size = juce::ByteOrder::swapIfBigEndian (size);
    if (size > component.size() - trailerSize - 8)
        return false;

    const auto dataStart = component.size() - trailerSize - (size_t) size;
    pluginPart = component.substr (0, dataStart - 8);
    data = component.substr (dataStart, (size_t) size);
    return true;
}

/** The plug-in's part followed by a section holding `data`, with a size that fits. */
inline Bytes join (const Bytes& pluginPart, const Bytes& data)
{
    Bytes out = pluginPart + Bytes (8, '\0') + data;
    const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint64) data.size());
    out.append (reinterpret_cast<const char*> (&size), 8);
    out += identifier;
    return out;
}

//==============================================================================
// The framework's binary value-tree form, written by hand so that counts and types may
// be anything.

/** juce::OutputStream::writeCompressedInt: a byte holding the sign and the number of
    little-endian bytes that follow. */
inline void writeCount (Bytes& out, juce::int64 value)
{
    auto magnitude = (juce::uint32) (value < 0 ? -value : value);
    Bytes digits;
    for (; magnitude > 0; magnitude >>= 8)
        digits += (char) (magnitude & 0xff);
    out += (char) (digits.size() | (value < 0 ? 0x80u : 0u));
    out += digits;
}

/** A string with its terminating zero. */
inline void writeString (Bytes& out, const Bytes& text)
{
    out += text;
    out += '\0';
}

/** The markers of juce::var's binary form. */
enum Marker : char
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8,
    undefinedMarker = 9
};

/** A value: its byte count (the marker and the payload), the marker and the payload. */
inline Bytes value (char marker, const Bytes& payload = {})
{
    Bytes out;
    writeCount (out, (juce::int64) payload.size() + 1);
    out += marker;
    out += payload;
    return out;
}

/** A tree with `properties` (each a name and an encoded value) and no children. */
inline Bytes tree (const Bytes& type, std::initializer_list<std::pair<Bytes, Bytes>> properties)
{
    Bytes out;
    writeString (out, type);
    writeCount (out, (juce::int64) properties.size());
    for (const auto& [name, encoded] : properties)
    {
        writeString (out, name);
        out += encoded;
    }
    writeCount (out, 0);
    return out;
}

/** The section's data as the wrapper writes it. */
inline Bytes bypassFlag (bool on)
{
    return tree (identifier, { { "Bypass", value (on ? trueMarker : falseMarker) } });
}

/** Trees of type "a" nested `levels` deep: no properties, one child each. */
inline Bytes deepTree (int levels)
{
    Bytes out;
    out.reserve ((size_t) levels * 5 + 4);
    for (int i = 0; i < levels; ++i)
    {
        writeString (out, "a");
        writeCount (out, 0);
        writeCount (out, 1);
    }
    writeString (out, "a");
    writeCount (out, 0);
    writeCount (out, 0);
    return out;
}

/** The flag's tree whose "Bypass" is an array holding an array ... `levels` deep. */
inline Bytes nestedArrays (int levels)
{
    Bytes arrays;
    arrays.reserve ((size_t) levels * 5 + 4);
    for (int i = 0; i < levels; ++i)
    {
        writeCount (arrays, 5); // the framework's reader does not check it
        arrays += arrayMarker;
        writeCount (arrays, 1);
    }
    arrays += value (trueMarker);
    return tree (identifier, { { "Bypass", arrays } });
}

/** The flag's tree claiming `count` properties (it holds one). */
inline Bytes propertyCount (juce::int64 count)
{
    Bytes out;
    writeString (out, identifier);
    writeCount (out, count);
    writeString (out, "Bypass");
    out += value (trueMarker);
    writeCount (out, 0);
    return out;
}

/** The flag's tree whose "Bypass" is an array claiming `count` elements (it holds one). */
inline Bytes arrayCount (juce::int64 count)
{
    Bytes array;
    writeCount (array, 5);
    array += arrayMarker;
    writeCount (array, count);
    array += value (trueMarker);
    return tree (identifier, { { "Bypass", array } });
}

/** The flag's tree claiming `count` children (it holds none). */
inline Bytes childCount (juce::int64 count)
{
    auto out = bypassFlag (true);
    out.pop_back();
    writeCount (out, count);
    return out;
}

/** The flag as the wrapper writes it, with the size byte of its property count changed
    from 0x01 to 0x03 (one bit): the count then takes in the next two bytes, the start
    of the name "Bypass", and claims 7,946,753 properties. */
inline Bytes flippedPropertyCount()
{
    auto out = bypassFlag (true);
    out[identifierSize + 1] ^= 0x02;
    return out;
}
} // namespace privatesection
