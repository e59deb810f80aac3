#include "core/PresetNames.h"

namespace PresetNames
{
bool isWhiteSpace (juce::juce_wchar c) noexcept
{
    switch (c)
    {
        case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0:
        case 0x115f: case 0x1160: case 0x1680: case 0x180e:
        case 0x2028: case 0x2029: case 0x202f: case 0x205f:
        case 0x2800: case 0x3000: case 0x3164: case 0xfeff: case 0xffa0:
            return true;
        default:
            return (c >= 0x2000 && c <= 0x200d)  // en quad .. hair space, zero-width space, non-joiner, joiner
                   || (c >= 0x2060 && c <= 0x2064); // word joiner and the invisible operators
    }
}

juce::String trimmed (const juce::String& name)
{
    auto start = name.getCharPointer();
    while (! start.isEmpty() && isWhiteSpace (*start))
        ++start;

    if (start.isEmpty())
        return {};

    // The end of the last character that is not white space.
    auto end = start;
    for (auto p = start; ! p.isEmpty(); ++p)
        if (! isWhiteSpace (*p))
            end = p + 1;

    return juce::String (start, end);
}

bool isBlank (const juce::String& name)
{
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isWhiteSpace (*p))
            return false;

    return true;
}
} // namespace PresetNames
