/*
 * Checks how preset names treat Unicode white space: which characters count as white, what
 * trimming leaves, and that the blank check and the name validation agree with the trimmed result.
 * Inputs are built from UTF-32 and failure messages list code points, as many of the characters
 * under test cannot be seen when printed.
 */
#include "core/PresetManager.h"
#include "core/PresetNames.h"
#include <gtest/gtest.h>

namespace
{
juce::String utf32 (const char32_t* text)
{
    // The cast bridges two distinct 32-bit character types. The text must end in a zero, as the
    // string is read up to its terminator.
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (text)));
}

juce::String codePoints (const juce::String& s)
{
    juce::StringArray parts;
    // Steps by whole code points, not bytes, so U+3000 gives one entry. Padding is a minimum: 0x20
    // becomes U+0020, while 0x1f3b5 keeps its five digits.
    for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
        parts.add ("U+" + juce::String::toHexString ((int) *p).paddedLeft ('0', 4).toUpperCase());
    return parts.joinIntoString (" ");
}
} // namespace

TEST (PresetNames, EveryUnicodeSpaceAndInvisibleCharacterIsWhiteSpace)
{
    // The space separators, line and paragraph separators, the zero-width and invisible
    // formatting characters and the blank fillers.
    const juce::juce_wchar white[] = { 0x09, 0x0a, 0x0d, 0x20, 0x85, 0xa0, 0x115f, 0x1160, 0x1680, 0x180e, 0x2000, 0x2001, 0x2002,
                                       0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x200b, 0x200c, 0x200d,
                                       0x2028, 0x2029, 0x202f, 0x205f, 0x2060, 0x2063, 0x2064, 0x2800, 0x3000, 0x3164, 0xfeff, 0xffa0 };
    for (auto c : white)
        EXPECT_TRUE (PresetNames::isWhiteSpace (c)) << codePoints (juce::String::charToString (c));

    // Letters, marks and punctuation next to those ranges are not.
    const juce::juce_wchar visible[] = { 'a', '-', '_', 0xae, 0xe9, 0x1fff, 0x2010, 0x2030, 0x2075, 0x3001, 0x30a2, 0x4e2d, 0xac00, 0x1f3b5 };
    for (auto c : visible)
        EXPECT_FALSE (PresetNames::isWhiteSpace (c)) << codePoints (juce::String::charToString (c));
}

TEST (PresetNames, TrimmingAndTheBlankCheckKnowUnicodeWhiteSpace)
{
    struct Case
    {
        const char32_t* typed;
        const char32_t* trimmed;
    };
    const Case cases[] = {
        { U"", U"" },
        { U"\u00a0\u00a0\u00a0", U"" },
        { U"\u2003", U"" },
        { U"\u3000", U"" },
        { U"\u200b", U"" },
        { U"\ufeff\u2060\u200d", U"" },
        { U"\u3164\u3164", U"" },
        { U" \t\u00a0\u202f", U"" },
        { U"\u00a0Lead\u00a0", U"Lead" },
        { U"\u3000\u30dc\u30fc\u30ab\u30eb\u3000", U"\u30dc\u30fc\u30ab\u30eb" },
        { U"\u200bLead Vocal\ufeff", U"Lead Vocal" },
        { U"Lead\u2003Vocal", U"Lead\u2003Vocal" }, // inside a name it stays
        { U"\u00e9t\u00e9", U"\u00e9t\u00e9" },
        { U"  Lead  ", U"Lead" },
    };
    for (const auto& c : cases)
    {
        const auto typed = utf32 (c.typed), expected = utf32 (c.trimmed);
        SCOPED_TRACE (codePoints (typed));
        EXPECT_EQ (PresetNames::trimmed (typed), expected);
        // A row is blank exactly when its trimmed text is empty. For the other rows only the
        // trimmed form is checked as a valid name, so the table makes no claim about padded input.
        EXPECT_EQ (PresetNames::isBlank (typed), expected.isEmpty());
        // a name that trims to nothing is never a valid preset name
        if (expected.isEmpty())
            EXPECT_FALSE (PresetManager::isValidPresetName (typed));
        else
            EXPECT_TRUE (PresetManager::isValidPresetName (expected));
    }
}
