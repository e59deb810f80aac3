#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The process-wide cache of the eight embedded typefaces, handed out as fonts by index:
    0 Poppins ExtraLight, 1 Light, 2 Regular, 3 Italic, 4 Medium, 5 SemiBold, 6 Bold,
    7 Electrolize Regular. Each typeface is loaded from the common resource table on
    first use and kept. Message thread only. */
class FontCache : public juce::DeletedAtShutdown
{
public:
    static constexpr int numTypefaces = 8;

    FontCache();
    ~FontCache() override;

    /** The shared cache, created on first call. */
    static FontCache* getInstance();

    /** A font of the typeface of `index` (0-7). With `height` > 0 the font gets that
        height in points, else the framework's default height. An index outside 0-7
        gives a default-constructed font; a typeface that cannot be loaded gives the
        framework's default typeface. */
    static juce::Font getFont (int index, float height);

    /** The cached typeface of `index`, loaded on first request; null when it cannot be loaded. */
    juce::Typeface::Ptr getTypeface (int index);

    /** Creates the typeface of `index` from the common resource table; null for an
        unknown index or a missing or empty resource. */
    static juce::Typeface::Ptr loadTypeface (int index);

    /** The resource identifier of the typeface of `index`, or null. */
    static const char* getResourceName (int index) noexcept;

private:
    std::array<juce::Typeface::Ptr, numTypefaces> typefaces;
    std::array<bool, numTypefaces> loaded {};

    JUCE_DECLARE_NON_COPYABLE (FontCache)
};
