/*
 * Checks how Scale turns a root and a type into a twelve-bit note mask, with bit 0 for C and bit
 * 11 for B, and how it is written to and read from XML. Two parameterised suites run tables of
 * expected masks and of attributes to read, while plain tests cover rules that span types, such as
 * the wrapping of note numbers. Masks hold absolute pitch classes, not steps above the root, so
 * the same bits can belong to several scales and equality must look at root and type too.
 */
#include "pitch/Scale.h"
#include <gtest/gtest.h>

namespace
{
struct MaskCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    int root;
    int type;
    uint16_t expected;
};

class ScaleMaskTest : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P (ScaleMaskTest, MaskIsThePatternRotatedByTheRoot)
{
    const auto& c = GetParam();
    Scale s ((uint8_t) c.root, (uint8_t) c.type);
    EXPECT_EQ (s.notes, c.expected) << std::hex << "got 0x" << s.notes;
    EXPECT_EQ (s.root, c.root);
    EXPECT_EQ (s.type, c.type);
}

// G major traced: the major steps 0, 2, 4, 5, 7, 9, 11 moved up by 7 and wrapped at 12 give 7, 9,
// 11, 0, 2, 4, 6, which are the bits of 0xAD5. A minor and C major share 0xAB5 and differ only in
// root and type.
INSTANTIATE_TEST_SUITE_P (
    ScaleMasks, ScaleMaskTest,
    ::testing::Values (MaskCase { "CMajor", 0, Scale::Major, 0xAB5 },
                       MaskCase { "GMajor", 7, Scale::Major, 0xAD5 },
                       MaskCase { "BMajor", 11, Scale::Major, 0xD5A },
                       MaskCase { "AMinorSameAsCMajor", 9, Scale::Minor, 0xAB5 },
                       MaskCase { "DMinor", 2, Scale::Minor, 0x6B5 },
                       MaskCase { "CMinor", 0, Scale::Minor, 0x5AD },
                       MaskCase { "DHarmonicMinor", 2, Scale::HarmonicMinor, 0x6B6 },
                       MaskCase { "CMajorPentatonic", 0, Scale::MajorPentatonic, 0x295 },
                       MaskCase { "EMajorPentatonic", 4, Scale::MajorPentatonic, 0x952 },
                       MaskCase { "CMinorPentatonic", 0, Scale::MinorPentatonic, 0x4A9 },
                       MaskCase { "ChromaticAnyRoot", 5, Scale::Chromatic, 0xFFF }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Scale, EveryRootOfEveryBuiltInTypeKeepsTheNumberOfNotesAndContainsTheRoot)
{
    // Relies on the built-in types being contiguous from Major to Chromatic, with Custom after
    // them.
    for (int type = Scale::Major; type <= Scale::Chromatic; ++type)
    {
        // Root 0 gives the reference count. A rotation that dropped bits pushed past B instead of
        // wrapping them would lower the count for higher roots.
        const int count = __builtin_popcount (Scale (0, (uint8_t) type).notes);

        for (int root = 0; root < 12; ++root)
        {
            Scale s ((uint8_t) root, (uint8_t) type);
            EXPECT_EQ (__builtin_popcount (s.notes), count) << "type " << type << " root " << root;
            EXPECT_TRUE (s.isNoteEnabled (root)) << "type " << type << " root " << root;
            EXPECT_EQ (s.notes & 0xF000, 0);
        }
    }
}

TEST (Scale, CustomMaskSurvivesRootChanges)
{
    Scale s (0, Scale::Custom, 0x091); // C, E, G
    ASSERT_EQ (s.notes, 0x091);

    // The same object goes through all three roots, so a mask rotated by one step would stay wrong
    // in the next. Bits 0, 4 and 7 must stay put, since a custom mask does not follow the root.
    for (int root : { 5, 11, 0 })
    {
        s.root = (uint8_t) root;
        s.updateScaleMask();
        EXPECT_EQ (s.notes, 0x091) << "root " << root;
    }
}

TEST (Scale, IsFourBytesAndComparesAllFields)
{
    // Checked at compile time: a field that makes the struct larger breaks the build before any
    // test runs.
    static_assert (sizeof (Scale) == 4);

    const Scale a (2, Scale::Major);
    EXPECT_EQ (a, Scale (2, Scale::Major));
    EXPECT_NE (a, Scale (3, Scale::Major));

    // Same notes and type but another root: still different.
    Scale custom1 (0, Scale::Custom, 0x091), custom2 (7, Scale::Custom, 0x091);
    EXPECT_NE (custom1, custom2);
    EXPECT_EQ (Scale::unpack (custom2.pack()), custom2);
}

// Negative notes need more than C++'s remainder: -11 % 12 is -11, yet the pitch class is 1.
// Likewise -1 must land on 11 and -12 on 0.
TEST (Scale, IsNoteEnabledWrapsAnyNoteNumberIntoItsPitchClass)
{
    const Scale cMajor (0, Scale::Major);
    EXPECT_TRUE (cMajor.isNoteEnabled (60));
    EXPECT_FALSE (cMajor.isNoteEnabled (61));
    EXPECT_TRUE (cMajor.isNoteEnabled (-12));
    EXPECT_FALSE (cMajor.isNoteEnabled (-11)); // C#
    EXPECT_TRUE (cMajor.isNoteEnabled (-1));   // B
}

//==============================================================================
TEST (ScaleXml, ChromaticWritesRootAndTypeOnly)
{
    // A default Scale is root 0 and Chromatic, written as type 5. Its mask follows from the type,
    // so no notes attribute appears.
    const auto xml = Scale().toXml();
    EXPECT_EQ (xml->getTagName(), "Scale");
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "root");
    EXPECT_EQ (xml->getAttributeValue (0), "0");
    EXPECT_EQ (xml->getAttributeName (1), "type");
    EXPECT_EQ (xml->getAttributeValue (1), "5");
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

TEST (ScaleXml, CustomWritesItsNotesLast)
{
    const auto xml = Scale (4, Scale::Custom, 0x091).toXml();
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "root");
    EXPECT_EQ (xml->getAttributeValue (0), "4");
    EXPECT_EQ (xml->getAttributeName (1), "type");
    EXPECT_EQ (xml->getAttributeValue (1), "6");
    EXPECT_EQ (xml->getAttributeName (2), "notes");
    // The mask is written in decimal: 0x091 is 128 + 16 + 1 = 145.
    EXPECT_EQ (xml->getAttributeValue (2), "145");
}

TEST (ScaleXml, EveryScaleSurvivesTheRoundTripThroughText)
{
    std::vector<Scale> scales;
    for (int type = Scale::Major; type <= Scale::Chromatic; ++type)
        for (int root = 0; root < 12; ++root)
            scales.emplace_back ((uint8_t) root, (uint8_t) type);
    scales.emplace_back (7, Scale::Custom, 0x091);
    scales.emplace_back (11, Scale::Custom, 0);
    // Has the same notes as Chromatic, but must come back as Custom, because the comparison
    // includes the type.
    scales.emplace_back (0, Scale::Custom, 0xFFF);

    for (const auto& s : scales)
    {
        const auto text = s.toXml()->toString();
        const auto parsed = juce::parseXML (text);
        ASSERT_NE (parsed, nullptr);
        EXPECT_EQ (Scale::fromXml (*parsed), s) << text;
    }
}

struct ReadCase
{
    const char* xml;
    int root;
    int type;
    uint16_t notes;
};

// Feeds hand-written XML to fromXml, including values that toXml would not produce for a valid
// scale.
class ScaleReadTest : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P (ScaleReadTest, AttributesAreReadAsTheFormatSays)
{
    const auto& c = GetParam();
    const auto element = juce::parseXML (juce::String (c.xml));
    ASSERT_NE (element, nullptr);
    const auto s = Scale::fromXml (*element);
    EXPECT_EQ (s.root, c.root) << c.xml;
    EXPECT_EQ (s.type, c.type) << c.xml;
    EXPECT_EQ (s.notes, c.notes) << c.xml << std::hex << " got 0x" << s.notes;
}

// An out-of-range root becomes 0, but only after narrowing to eight bits: 260 turns into 4 and is
// kept, while 300 turns into 44 and -1 into 255, and both end as 0. An unknown type such as 9
// reads as Chromatic, a missing one as Major. Notes count only for Custom, where bits above 11 are
// cut off (65535 gives 0xFFF) and a missing attribute gives an empty mask.
INSTANTIATE_TEST_SUITE_P (
    ScaleReading, ScaleReadTest,
    ::testing::Values (ReadCase { "<Scale root=\"7\" type=\"0\"/>", 7, Scale::Major, 0xAD5 },
                       ReadCase { "<Scale root=\"12\" type=\"0\"/>", 0, Scale::Major, 0xAB5 },
                       ReadCase { "<Scale root=\"-1\" type=\"0\"/>", 0, Scale::Major, 0xAB5 },
                       ReadCase { "<Scale root=\"300\" type=\"0\"/>", 0, Scale::Major, 0xAB5 },
                       ReadCase { "<Scale root=\"260\" type=\"0\"/>", 4, Scale::Major, 0xB5A },
                       ReadCase { "<Scale/>", 0, Scale::Major, 0xAB5 },
                       ReadCase { "<Scale root=\"2\" type=\"9\"/>", 2, Scale::Chromatic, 0xFFF },
                       ReadCase { "<Scale root=\"3\" type=\"261\"/>", 3, Scale::Chromatic, 0xFFF },
                       ReadCase { "<Scale root=\"3\" type=\"5\" notes=\"1\"/>", 3, Scale::Chromatic, 0xFFF },
                       ReadCase { "<Scale root=\"3\" type=\"0\" notes=\"1\"/>", 3, Scale::Major, 0x5AD },
                       ReadCase { "<Scale root=\"9\" type=\"6\"/>", 9, Scale::Custom, 0 },
                       ReadCase { "<Scale root=\"9\" type=\"6\" notes=\"65535\"/>", 9, Scale::Custom, 0xFFF },
                       ReadCase { "<Scale root=\"10\" type=\"6\" notes=\"145\"/>", 10, Scale::Custom, 0x091 }));

TEST (ScaleXml, ScaleElementIsFoundIgnoringCase)
{
    // Both the second and third children match when case is ignored; the expected D minor shows
    // that the first in document order wins.
    const auto state = juce::parseXML ("<State><Other/><sCaLe root=\"2\" type=\"1\"/><Scale root=\"5\" type=\"0\"/></State>");
    ASSERT_NE (state, nullptr);
    const auto* element = Scale::findScaleElement (*state);
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (Scale::fromXml (*element), Scale (2, Scale::Minor));

    const auto empty = juce::parseXML ("<State><Other/></State>");
    EXPECT_EQ (Scale::findScaleElement (*empty), nullptr);
}
} // namespace
