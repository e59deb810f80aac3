/*
 * Builds fonts on typefaces that are read from embedded resources on demand. getFont() asks the
 * shared cache, getTypeface() loads an index once, and loadTypeface() turns the resource bytes
 * into a typeface. The shared instance clears the global pointer when it is destroyed, so a later
 * request creates a new one.
 */
#include "ui/kit/FontCache.h"

#include "core/ResourceTable.h"

namespace
{
FontCache* sharedFontCache = nullptr;

// The position in this table is the index callers pass in: reordering it changes the font they
// get.
const char* const typefaceResources[FontCache::numTypefaces] = {
    "PoppinsExtraLight_ttf",
    "PoppinsLight_ttf",
    "PoppinsRegular_ttf",
    "PoppinsItalic_ttf",
    "PoppinsMedium_ttf",
    "PoppinsSemiBold_ttf",
    "PoppinsBold_ttf",
    "ElectrolizeRegular_ttf",
};
} // namespace

FontCache::FontCache() = default;

FontCache::~FontCache()
{
    for (auto& t : typefaces)
        t = nullptr;

    if (sharedFontCache == this)
        sharedFontCache = nullptr;
}

FontCache* FontCache::getInstance()
{
    // Construction loads nothing, so it cannot come back here.
    if (sharedFontCache == nullptr)
        sharedFontCache = new FontCache();

    return sharedFontCache;
}

const char* FontCache::getResourceName (int index) noexcept
{
    return index >= 0 && index < numTypefaces ? typefaceResources[index] : nullptr;
}

juce::Typeface::Ptr FontCache::loadTypeface (int index)
{
    const auto* name = getResourceName (index);

    if (name == nullptr)
        return nullptr;

    int size = 0;
    const auto* data = getCommonResourceTable().getNamedResource (name, size);

    if (data == nullptr || size < 1)
        return nullptr;

    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

juce::Typeface::Ptr FontCache::getTypeface (int index)
{
    if (index < 0 || index >= numTypefaces)
        return nullptr;

    if (! loaded[(size_t) index])
    {
        // Marked as loaded even when the result is null, so a failed load is remembered and not
        // tried again on each request.
        typefaces[(size_t) index] = loadTypeface (index);
        loaded[(size_t) index] = true;
    }

    return typefaces[(size_t) index];
}

juce::Font FontCache::getFont (int index, float height)
{
    if (index < 0 || index >= numTypefaces)
        return {};

    auto typeface = getInstance()->getTypeface (index);
    juce::Font font = typeface != nullptr ? juce::Font (typeface) : juce::Font();

    if (height > 0.0f)
        font = font.withPointHeight (height);

    return font;
}
