#pragma once

/** The colours of the product's artwork (0xAARRGGBB), the one place they live, and the
    pairs of text and background the generator draws, so that a test can hold every
    text to its contrast without drawing anything. No JUCE dependency.

    Contrast is the WCAG ratio of relative luminances, (L1 + 0.05) / (L2 + 0.05):
    - enabled text is at least 4.5:1 against the lightest background it is drawn on;
    - a disabled (or switched-off) text or icon is at least 1.8:1 dimmer than the same
      text or icon enabled, so the two states are told apart at a glance. */

#include <cstdint>

namespace corvan::art::palette
{
// Surfaces, lightest first where text sits on them.
inline constexpr uint32_t moduleSurface = 0xff2a343a;    // top of the module panels (their gradient darkens downwards)
inline constexpr uint32_t moduleSurfaceLow = 0xff242d32;
inline constexpr uint32_t headerBand = 0xff1d2529;       // top of the header band
inline constexpr uint32_t headerPlate = 0xff20292d;      // plate under undo and redo
inline constexpr uint32_t footer = 0xff181e21;
inline constexpr uint32_t creditLight = 0xff1f282c;      // centre of the credit screen's gradient
inline constexpr uint32_t background = 0xff232c30;
inline constexpr uint32_t backgroundLow = 0xff1c2327;
inline constexpr uint32_t surface = 0xff283237;
inline constexpr uint32_t surfaceEdge = 0xff323d43;
inline constexpr uint32_t well = 0xff12171a;
inline constexpr uint32_t wellEdge = 0xff2a3338;
inline constexpr uint32_t header = 0xff1a2125;
inline constexpr uint32_t panel = 0xff000000;
inline constexpr uint32_t outline = 0xff393a40;
inline constexpr uint32_t trackOff = 0xff393a3f;
inline constexpr uint32_t tooltipFill = 0xf50b0f12;

// Boxed button bodies.
inline constexpr uint32_t buttonFill = 0xff262f34;
inline constexpr uint32_t buttonFillOver = 0xff313c42;
inline constexpr uint32_t buttonFillDown = 0xff151a1d;
inline constexpr uint32_t buttonFillDisabled = 0xff1b2124;
inline constexpr uint32_t buttonEdge = 0xff3b464c;
inline constexpr uint32_t buttonEdgeOver = 0xff56636b;
inline constexpr uint32_t buttonEdgeDisabled = 0xff272d31;

// Text and icons.
inline constexpr uint32_t text = 0xffa3a6b5;             // button text and labels at rest
inline constexpr uint32_t textBright = 0xffdfe2ec;       // under the mouse, titles
inline constexpr uint32_t caption = 0xffa0a4b4;          // small captions: knob ends, "REF A4", scale marks
inline constexpr uint32_t label = 0xffa9adbc;            // control names under knobs, section names
inline constexpr uint32_t textDim = 0xff656773;          // marks that are not text (ticks, rules)
inline constexpr uint32_t textFaint = 0xff4a4d61;        // text and icons of a disabled or switched-off state
inline constexpr uint32_t textDimmest = 0xff34373f;      // a learned-key button while its module is off ("dim" rows)
inline constexpr uint32_t accent = 0xff44c7ff;
inline constexpr uint32_t accentLight = 0xffa3e9ff;
inline constexpr uint32_t lavender = 0xffe9d4ff;
inline constexpr uint32_t lavenderDeep = 0xffb69be0;
inline constexpr uint32_t amber = 0xffffb547;
inline constexpr uint32_t danger = 0xffff7a6b;

/** Cap height of the small captions at scale 1, in pixels. */
inline constexpr float captionCapHeight = 8.0f;
/** Cap height of the control names under the knobs and of section names. */
inline constexpr float labelCapHeight = 8.0f;
/** Least cap height of the text on buttons (LINK, REALTIME, the interface sizes...) and
    of the small spaced labels ("SET SCALE", "NOTES"), where the cell allows. */
inline constexpr float buttonTextCapHeight = 7.0f;

/** An enabled text and the lightest background the generator draws it on. */
struct TextOnBackground
{
    const char* where;
    uint32_t text, background;
};

// clang-format off
inline constexpr TextOnBackground enabledTexts[] = {
    { "knob end captions (SLOW/FAST, 0/100, -24/+24, DRY/WET)", caption, moduleSurface },
    { "REF A4 in the tune module's title strip", caption, moduleSurface },
    { "formant display marks", caption, moduleSurface },
    { "knob names", label, moduleSurface },
    { "FORMANT over its display", label, moduleSurface },
    { "GROUP and QUALITY in the footer", label, footer },
    { "INTERFACE SIZE on the credit screen", label, creditLight },
    { "credit screen body text", label, creditLight },
    { "SET SCALE and NOTES on the display screen", caption, well },
    { "boxed button at rest", text, buttonFill },
    { "boxed button under the mouse", textBright, buttonFillOver },
    { "bare button at rest (header)", text, headerBand },
    { "bare button at rest (module)", text, moduleSurface },
    { "bare button under the mouse", textBright, buttonFillOver },
    { "module title", textBright, moduleSurface },
    { "logo name while bypassed", caption, headerBand },
    { "tooltip body", text, tooltipFill },
    { "scale name on the display screen", text, well },
};

/** A text or icon in its enabled look and in its disabled or switched-off look, on the
    background both share. */
struct EnabledAndDisabled
{
    const char* where;
    uint32_t enabled, disabled, background;
};

inline constexpr EnabledAndDisabled stateTexts[] = {
    { "bare button icon (undo, redo, save)", text, textFaint, headerPlate },
    { "boxed button text (web-page buttons, dialogs, learned key)", text, textFaint, buttonFillDisabled },
    { "learned-key button with the module off (dim rows)", text, textDimmest, well },
    { "module title strip off", textBright, textFaint, moduleSurface },
    { "REF A4 with the module off", caption, textFaint, moduleSurface },
    { "SET SCALE and NOTES inactive", caption, textFaint, well },
    { "scale name inactive", text, textFaint, well },
    { "note name inactive", accentLight, textFaint, well },
    { "learned-key emblem inactive", lavender, textFaint, well },
};
// clang-format on

/** Minimum contrast of enabled text on its background, and between enabled and disabled. */
inline constexpr double minTextContrast = 4.5;
inline constexpr double minStateContrast = 1.8;
} // namespace corvan::art::palette
