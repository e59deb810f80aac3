#pragma once

#include <juce_core/juce_core.h>

/** White space of preset and sub-preset names.

    The framework's trimming knows the white space of the C library's current locale,
    which in a host is usually ASCII alone: a name typed as three no-break spaces would
    pass as a name and show as a blank row. Here white space is every Unicode space
    separator (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000), the
    line and paragraph separators, the ASCII controls that trimming has always dropped
    (tab, line feed, vertical tab, form feed, carriage return, U+0085), the zero-width
    and invisible formatting characters (U+180E, U+200B to U+200D, U+2060 to U+2064,
    U+FEFF) and the fillers that draw as blank space (U+115F, U+1160, U+2800, U+3164,
    U+FFA0). */
namespace PresetNames
{
bool isWhiteSpace (juce::juce_wchar c) noexcept;

/** The name without white space at its start and end. */
juce::String trimmed (const juce::String& name);

/** True when the name holds nothing but white space (or nothing at all). */
bool isBlank (const juce::String& name);
} // namespace PresetNames
