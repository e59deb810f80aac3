/*
 * Checks how an index and a height in points become a juce::Font. The font's typeface is compared
 * with a table of expected families and styles, then by pointer with the one the shared FontCache
 * instance hands out. Height zero and indices outside the table are the edge cases, both measured
 * against a default-constructed juce::Font.
 */
#include "ui/kit/FontCache.h"

#include <gtest/gtest.h>

TEST (FontCacheTest, IndexGivesItsTypeface)
{
    struct Case
    {
        int index;
        const char* family;
        const char* style;
    };
    const Case cases[] = {
        { 0, "Poppins", "ExtraLight" }, { 1, "Poppins", "Light" }, { 2, "Poppins", "Regular" }, { 3, "Poppins", "Italic" },
        { 4, "Poppins", "Medium" },     { 5, "Poppins", "SemiBold" }, { 6, "Poppins", "Bold" }, { 7, "Electrolize", "Regular" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        const auto font = FontCache::getFont (c.index, 11.0f);
        const auto typeface = font.getTypefacePtr();
        // Stops the test here on null, since the next lines dereference the pointer.
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), c.family);
        EXPECT_EQ (typeface->getStyle(), c.style);
        EXPECT_NEAR (font.getHeightInPoints(), 11.0f, 0.01f);

        // Text set in it has real glyph outlines of that typeface.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, "Corvan", 0.0f, 0.0f);
        // A count of -1 takes in every glyph from index 0 to the end.
        EXPECT_GT (glyphs.getBoundingBox (0, -1, true).getWidth(), 10.0f);
    }
}

TEST (FontCacheTest, EveryCallSharesOneTypefacePerIndex)
{
    const auto first = FontCache::getFont (2, 11.0f);
    const auto second = FontCache::getFont (2, 11.0f);
    const auto other = FontCache::getFont (2, 20.0f);

    ASSERT_NE (first.getTypefacePtr(), nullptr);
    EXPECT_EQ (first.getTypefacePtr(), second.getTypefacePtr());
    // Pointer equality at 11 and 20 points shows that height belongs to the font, not to the
    // typeface.
    EXPECT_EQ (first.getTypefacePtr(), other.getTypefacePtr());
    EXPECT_EQ (first.getTypefacePtr(), FontCache::getInstance()->getTypeface (2));
    EXPECT_NE (first.getTypefacePtr(), FontCache::getFont (5, 11.0f).getTypefacePtr());
    EXPECT_NEAR (other.getHeightInPoints(), 20.0f, 0.01f);
}

TEST (FontCacheTest, HeightZeroKeepsTheDefaultHeight)
{
    const auto font = FontCache::getFont (4, 0.0f);
    EXPECT_EQ (font.getTypefacePtr(), FontCache::getInstance()->getTypeface (4));
    EXPECT_FLOAT_EQ (font.getHeight(), juce::Font().getHeight());
}

TEST (FontCacheTest, IndexOutsideTheTableGivesTheDefaultFont)
{
    const juce::Font reference;

    // -1 and 8 lie just outside the valid range 0 to 7.
    for (int index : { -1, 8, 100 })
    {
        SCOPED_TRACE (index);
        const auto font = FontCache::getFont (index, 11.0f);
        EXPECT_EQ (font.getTypefaceName(), reference.getTypefaceName());
        EXPECT_EQ (font.getTypefaceStyle(), reference.getTypefaceStyle());
        // The requested 11 points are dropped as well.
        EXPECT_FLOAT_EQ (font.getHeight(), reference.getHeight());
        EXPECT_EQ (FontCache::loadTypeface (index), nullptr);
    }
}
