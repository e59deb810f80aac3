#include "core/ResourceTable.h"
#include "tools/artgen/ArtManifest.h"
#include "tools/artgen/ArtPalette.h"
#include "ui/kit/GraphicsResource.h"
#include "ui/kit/SavePresetDialog.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>
#include <cmath>
#include <map>

namespace
{
namespace art = corvan::art;

/** Every image asset the interface asks the resource lookup for, with the sprite grid
    it is cut into (1 x 1 for pictures drawn whole), written out independently of the
    generator's manifest. */
struct NamedAsset
{
    const char* name;
    int columns, rows;
    bool overlays; // drawn over other art: needs an alpha channel
};

std::vector<NamedAsset> interfaceAssets()
{
    std::vector<NamedAsset> v;
    const auto add = [&v] (int columns, int rows, std::initializer_list<const char*> names, bool overlays = true)
    {
        for (const auto* n : names)
            v.push_back ({ n, columns, rows, overlays });
    };
    add (1, 1, { "background", "credit-screen" }, false);
    add (1, 1, { "shift-glow", "white-key-current", "black-key-current", "bypass-overlay", "glare", "value-editor-ms", "value-editor",
                 "display-glow", "caldrin-display-glow", "set-scale-divider-lines", "illegal-character-error", "overwrite-tooltip" });
    add (1, 2, { "tune-header", "divider-shift", "shift-header", "set-scale", "a-flat", "a", "a-sharp", "b-flat", "b", "c", "c-sharp", "d-flat",
                 "d", "d-sharp", "e-flat", "e", "f", "f-sharp", "g-flat", "g", "g-sharp", "chromatic", "custom", "maj-pent", "maj", "min-pent",
                 "min", "harm", "caldrin-logo-lg", "caldrin-note-slider-bg", "caldrin-notes-label" });
    add (1, 3, { "prev-preset-button", "next-preset-button", "key-label-c", "key-label-c-sharp", "key-label-d", "key-label-d-sharp",
                 "key-label-e", "key-label-f", "key-label-f-sharp", "key-label-g", "key-label-g-sharp", "key-label-a", "key-label-a-sharp",
                 "key-label-b", "pdf-button", "gui-size-xs", "gui-size-s", "gui-size-default", "gui-size-l",
                 "gui-size-xl", "close-button", "delete-button", "cancel-button", "trash-button" });
    add (1, 4, { "undo-button", "redo-button", "update-button", "support-button", "save-button", "link-button", "fine-button", "caldrin-key-button", "caldrin-cancel-button",
                 "a-flat-set", "a-set", "a-sharp-set", "b-flat-set", "b-set", "c-set", "c-sharp-set", "d-flat-set", "d-set", "d-sharp-set",
                 "e-flat-set", "e-set", "f-set", "f-sharp-set", "g-flat-set", "g-set", "g-sharp-set", "chromatic-set", "maj-pent-set", "maj-set",
                 "min-pent-set", "min-set", "harm-set", "save-new-button", "overwrite-button" });
    add (1, 5, { "low-latency", "hq", "realtime", "caldrin-lock-button", "caldrin-reset-button" });
    add (1, 6, { "plugin-logo", "tooltip-button", "bypass-button", "power-button", "white-key-bg", "black-key-bg", "group-button-1",
                 "group-button-2", "group-button-3", "group-button-4", "flat-set", "sharp-set" });
    add (1, 7, { "white-key-add", "black-key-add", "white-key-remove", "black-key-remove" });
    add (1, 9, { "white-key-speaker", "black-key-speaker" });
    add (1, 128, { "strength-knob", "sustain-knob", "transition-knob", "knob-lg", "knob-md", "knob-sm" });
    add (2, 128, { "formant-display" });
    add (1, 1, { "tooltip-tune-bypass", "tooltip-shift-bypass", "tooltip-undo-redo", "tooltip-preset", "tooltip-save-new", "tooltip-toggle",
                 "tooltip-bypass", "tooltip-pitch-ref", "tooltip-caldrin-key", "tooltip-low latency", "tooltip-sustain", "tooltip-transition",
                 "tooltip-group", "tooltip-strength", "tooltip-shift", "tooltip-formant", "tooltip-formant-link", "tooltip-shift-fine",
                 "tooltip-mix" });
    return v;
}

/** The product table's entries by source file name, as the graphics cache walks them. */
std::map<juce::String, juce::String> identifiersByFileName()
{
    const auto& table = getProductResourceTable();
    std::map<juce::String, juce::String> m;
    for (int i = 0; i < table.namedResourceListSize; ++i)
        m[table.originalFilenames[i]] = table.namedResourceList[i];
    return m;
}

struct PngFile
{
    const char* data = nullptr;
    int size = 0;
    int headerWidth = -1, headerHeight = -1, colourType = -1;
    juce::Image image;
};

uint32_t bigEndian (const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*> (p);
    return (uint32_t (b[0]) << 24) | (uint32_t (b[1]) << 16) | (uint32_t (b[2]) << 8) | uint32_t (b[3]);
}

PngFile readPng (const std::map<juce::String, juce::String>& ids, const juce::String& fileName)
{
    PngFile f;
    const auto it = ids.find (fileName);
    if (it == ids.end())
        return f;
    f.data = getProductResourceTable().getNamedResource (it->second.toRawUTF8(), f.size);
    if (f.data == nullptr || f.size < 26)
        return f;
    if (std::memcmp (f.data, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp (f.data + 12, "IHDR", 4) == 0)
    {
        f.headerWidth = (int) bigEndian (f.data + 16);
        f.headerHeight = (int) bigEndian (f.data + 20);
        f.colourType = (unsigned char) f.data[25];
    }
    f.image = juce::ImageFileFormat::loadFrom (f.data, (size_t) f.size);
    return f;
}

/** WCAG relative luminance of an opaque colour (its alpha is ignored). */
double relativeLuminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v)
    {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

/** WCAG contrast ratio, 1 to 21. */
double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = relativeLuminance (a), lb = relativeLuminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

double contrast (uint32_t a, uint32_t b)
{
    return contrast (juce::Colour (a), juce::Colour (b));
}

/** What a caption's pixels measure: rows from the first to the last that hold ink (pixels
    lighter than their row's background by at least 2:1), and the strongest contrast of
    any pixel against its row's background. */
struct InkMeasure
{
    int rows = 0;
    double strongest = 1.0;
};

InkMeasure measureInk (const juce::Image& picture, juce::Rectangle<int> area)
{
    InkMeasure m;
    area = area.getIntersection (picture.getBounds());
    int first = -1, last = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        // the row's background: its most frequent colour
        std::map<juce::uint32, int> counts;
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[picture.getPixelAt (x, y).getARGB()];
        const auto background = juce::Colour (std::max_element (counts.begin(), counts.end(), [] (auto& l, auto& r) { return l.second < r.second; })->first);
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = picture.getPixelAt (x, y);
            if (relativeLuminance (p) <= relativeLuminance (background))
                continue;
            const auto c = contrast (p, background);
            m.strongest = std::max (m.strongest, c);
            if (c >= 2.0)
            {
                first = first < 0 ? y : first;
                last = y;
            }
        }
    }
    m.rows = first < 0 ? 0 : last - first + 1;
    return m;
}

/** Rows from the first to the last that hold ink against a known background: pixels
    lighter than it by at least 2:1. */
int inkRows (const juce::Image& picture, juce::Rectangle<int> area, juce::Colour background)
{
    area = area.getIntersection (picture.getBounds());
    int first = -1, last = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = picture.getPixelAt (x, y);
            if (relativeLuminance (p) > relativeLuminance (background) && contrast (p, background) >= 2.0)
            {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    return first < 0 ? 0 : last - first + 1;
}

/** `layer` drawn over `picture` with its top left at `at` (both at the same scale). */
juce::Image composite (const juce::Image& picture, const juce::Image& layer, juce::Point<int> at)
{
    auto out = picture.convertedToFormat (juce::Image::ARGB);
    out.duplicateIfShared();
    juce::Graphics g (out);
    g.drawImageAt (layer, at.x, at.y);
    return out;
}

const art::ArtAsset* manifestRow (const char* name)
{
    for (const auto& a : art::productAssets)
        if (std::strcmp (a.name, name) == 0)
            return &a;
    return nullptr;
}

/** One cell of a packed sheet at 1x, drawn over an opaque `ground`. */
juce::Image cellOver (const std::map<juce::String, juce::String>& ids, const art::ArtAsset& a, int row, uint32_t ground)
{
    const auto sheet = readPng (ids, juce::String (a.name) + ".png").image;
    juce::Image cell (juce::Image::ARGB, a.cellWidth, a.cellHeight, true);
    if (! sheet.isValid())
        return {};
    juce::Graphics g (cell);
    g.fillAll (juce::Colour (ground));
    g.drawImageAt (sheet.getClippedImage ({ 0, row * a.cellHeight, a.cellWidth, a.cellHeight }), 0, 0);
    return cell;
}

/** A button's look at rest ('n') over the module surface, and the area of its text inside
    its edges: the right half of the cell (an icon sits left of its label), or the left
    half when `leftHalf`. The text's background is the button's own at the top middle. */
struct ButtonText
{
    juce::Image cell;
    juce::Rectangle<int> area;
    juce::Colour background;

    int rows() const { return inkRows (cell, area, background); }
    int firstRow() const
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (inkRows (cell, area.withY (y).withHeight (1), background) > 0)
                return y;
        return -1;
    }
};

ButtonText buttonText (const std::map<juce::String, juce::String>& ids, const art::ArtAsset& a, bool leftHalf = false)
{
    const auto* rest = std::strchr (a.looks, 'n');
    const int row = rest != nullptr ? (int) (rest - a.looks) : 0;
    ButtonText t;
    t.cell = cellOver (ids, a, row, art::palette::moduleSurface);
    const int half = a.cellWidth / 2;
    t.area = leftHalf ? juce::Rectangle<int> (3, 3, half - 3, a.cellHeight - 6) : juce::Rectangle<int> (half, 3, a.cellWidth - 3 - half, a.cellHeight - 6);
    t.background = t.cell.isValid() ? t.cell.getPixelAt (half, 3) : juce::Colour();
    return t;
}

/** The buttons that carry a text label (not a note name, not the product mark). */
std::vector<const art::ArtAsset*> labelledButtons()
{
    std::vector<const art::ArtAsset*> v;
    for (const auto& a : art::productAssets)
        if (a.painter == art::Painter::button && a.text[0] != '\0' && ! art::isNoteName (a.text) && a.arg != art::iconLogo)
            v.push_back (&a);
    return v;
}
} // namespace

//==============================================================================
// One pass over every asset the interface names, against the packed product table.
TEST (ArtConformanceTest, EveryNamedAssetIsPackedInBothScalesWithItsGridAndAlpha)
{
    const auto ids = identifiersByFileName();
    for (const auto& asset : interfaceAssets())
    {
        SCOPED_TRACE (asset.name);
        const juce::String name (asset.name);
        const auto normal = readPng (ids, name + ".png");
        const auto doubled = readPng (ids, name + "@2x.png");
        ASSERT_NE (normal.data, nullptr) << "missing " << name << ".png";
        ASSERT_NE (doubled.data, nullptr) << "missing " << name << "@2x.png";

        for (const auto* f : { &normal, &doubled })
        {
            ASSERT_TRUE (f->image.isValid());
            // the size the cache reads from the header without decoding is the real one
            EXPECT_EQ (f->headerWidth, f->image.getWidth());
            EXPECT_EQ (f->headerHeight, f->image.getHeight());
            EXPECT_EQ (f->image.getWidth() % asset.columns, 0);
            EXPECT_EQ (f->image.getHeight() % asset.rows, 0);
            if (asset.overlays)
            {
                EXPECT_EQ (f->colourType, 6) << "an overlay needs RGBA";
                EXPECT_TRUE (f->image.hasAlphaChannel());
            }
        }
        EXPECT_EQ (doubled.image.getWidth(), normal.image.getWidth() * 2);
        EXPECT_EQ (doubled.image.getHeight(), normal.image.getHeight() * 2);

        // the manifest that drew it agrees on the grid and the cell size
        const auto* row = manifestRow (asset.name);
        ASSERT_NE (row, nullptr);
        EXPECT_EQ (row->columns, asset.columns);
        EXPECT_EQ (row->rows, asset.rows);
        EXPECT_EQ (normal.image.getWidth(), row->cellWidth * row->columns);
        EXPECT_EQ (normal.image.getHeight(), row->cellHeight * row->rows);
    }
}

TEST (ArtConformanceTest, TheManifestDrawsNothingTheInterfaceDoesNotName)
{
    const auto named = interfaceAssets();
    for (const auto& a : art::productAssets)
        EXPECT_TRUE (std::any_of (named.begin(), named.end(), [&] (const NamedAsset& n) { return std::strcmp (n.name, a.name) == 0; }))
            << a.name;
}

TEST (ArtConformanceTest, IdentifiersFollowTheSourceFileNames)
{
    // the lookup by source file name goes through the identifier: blanks and dots
    // become '_', every other character outside [A-Za-z0-9_] is dropped
    const auto& table = getProductResourceTable();
    const std::pair<const char*, const char*> cases[] = {
        { "set-scale.png", "setscale_png" },
        { "set-scale@2x.png", "setscale2x_png" },
        { "tooltip-low latency.png", "tooltiplow_latency_png" },
        { "group-button-1@2x.png", "groupbutton12x_png" },
        { "knob-lg.png", "knoblg_png" },
    };
    const auto ids = identifiersByFileName();
    for (const auto& [file, identifier] : cases)
    {
        SCOPED_TRACE (file);
        ASSERT_EQ (ids.count (file), 1u);
        EXPECT_EQ (ids.at (file), identifier);
        EXPECT_STREQ (table.getNamedResourceOriginalFilename (identifier), file);
        int size = 0;
        EXPECT_NE (table.getNamedResource (identifier, size), nullptr);
        EXPECT_GT (size, 0);
    }
}

TEST (ArtConformanceTest, BipolarKnobRestsAtItsCentreFrame)
{
    // the sustain knob reads 0 at frame 64: its pointer is mirror-symmetric there, so the
    // frame equals its own horizontal mirror image, while frames 0 and 127 mirror each other
    const auto ids = identifiersByFileName();
    const auto strip = readPng (ids, "sustain-knob.png").image.convertedToFormat (juce::Image::ARGB);
    ASSERT_TRUE (strip.isValid());
    const int cell = strip.getWidth();
    // pixels whose coverage differs clearly from the mirrored pixel (edge antialiasing
    // is not exactly symmetric, a misplaced arc or pointer is)
    const auto mismatches = [&] (int frameA, int frameB)
    {
        int count = 0;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x)
                if (std::abs (strip.getPixelAt (x, frameA * cell + y).getAlpha()
                              - strip.getPixelAt (cell - 1 - x, frameB * cell + y).getAlpha())
                    > 64)
                    ++count;
        return count;
    };
    EXPECT_EQ (mismatches (64, 64), 0);
    EXPECT_EQ (mismatches (0, 127), 0);
    EXPECT_GT (mismatches (63, 63), 10);
    EXPECT_GT (mismatches (65, 65), 10);
}

TEST (ArtConformanceTest, EveryRowOfASheetLooksDifferent)
{
    // a painter that ignores the state or the frame shows two equal rows: button states
    // must be told apart at a glance, and every frame of a strip must move
    const auto ids = identifiersByFileName();
    const auto differingPixels = [] (const juce::Image& sheet, juce::Rectangle<int> a, juce::Rectangle<int> b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = sheet.getPixelAt (a.getX() + x, a.getY() + y).getPixelARGB();
                const auto q = sheet.getPixelAt (b.getX() + x, b.getY() + y).getPixelARGB();
                if (std::abs (p.getAlpha() - q.getAlpha()) > 24 || std::abs (p.getRed() - q.getRed()) > 24
                    || std::abs (p.getGreen() - q.getGreen()) > 24 || std::abs (p.getBlue() - q.getBlue()) > 24)
                    ++count;
            }
        return count;
    };
    for (const auto& a : art::productAssets)
    {
        const int cells = a.columns * a.rows;
        if (cells < 2)
            continue;
        SCOPED_TRACE (a.name);
        const auto sheet = readPng (ids, juce::String (a.name) + ".png").image;
        ASSERT_TRUE (sheet.isValid());
        const auto cell = [&] (int i) { return juce::Rectangle<int> ((i % a.columns) * a.cellWidth, (i / a.columns) * a.cellHeight, a.cellWidth, a.cellHeight); };
        if (a.rows >= 128)
        {
            // strips: each frame differs from the one before it (within each column)
            for (int column = 0; column < a.columns; ++column)
                for (int row = 1; row < a.rows; ++row)
                    ASSERT_GT (differingPixels (sheet, cell (row * a.columns + column), cell ((row - 1) * a.columns + column)), 0) << "frame " << row;
        }
        else
        {
            for (int i = 0; i < cells; ++i)
                for (int j = i + 1; j < cells; ++j)
                    EXPECT_GE (differingPixels (sheet, cell (i), cell (j)), 10) << "cells " << i << " and " << j;
        }
    }
}

//==============================================================================
TEST (ArtConformanceTest, ContrastIsMeasuredAsTheWebGuidelinesDo)
{
    EXPECT_NEAR (contrast (0xffffffffu, 0xff000000u), 21.0, 1e-9);
    EXPECT_NEAR (contrast (0xff777777u, 0xffffffffu), 4.48, 0.01);
    EXPECT_NEAR (contrast (0xff44c7ffu, 0xff44c7ffu), 1.0, 1e-9);
}

TEST (ArtConformanceTest, EnabledTextStandsOutAndDisabledTextIsClearlyDimmer)
{
    namespace p = art::palette;
    for (const auto& t : p::enabledTexts)
        EXPECT_GE (contrast (t.text, t.background), p::minTextContrast) << t.where;

    for (const auto& s : p::stateTexts)
    {
        SCOPED_TRACE (s.where);
        EXPECT_GE (contrast (s.enabled, s.background), p::minTextContrast);
        EXPECT_GE (contrast (s.enabled, s.disabled), p::minStateContrast);
        // dimmer towards the background, and still there
        EXPECT_LT (contrast (s.disabled, s.background), contrast (s.enabled, s.background));
        EXPECT_GT (contrast (s.disabled, s.background), 1.1);
    }
}

TEST (ArtConformanceTest, KnobCaptionsAreEightPixelCapitalsThatStandOut)
{
    // Each knob's end captions (SLOW/FAST, 0/100, -24/+24, DRY/WET) lie in the bottom
    // corners of its socket in the background, below the ends of the travel and above the
    // knob's name. Measured at 1x for their height and at 2x (where strokes are solid)
    // for their contrast.
    struct Knob
    {
        const char* asset;
        int x, y;
    };
    const auto ids = identifiersByFileName();
    const auto normal = readPng (ids, "background.png").image;
    const auto doubled = readPng (ids, "background@2x.png").image;
    ASSERT_TRUE (normal.isValid() && doubled.isValid());
    for (const auto& k : { Knob { "transition-knob", 37, 412 }, Knob { "strength-knob", 378, 470 }, Knob { "knob-md", 581, 470 },
                           Knob { "knob-sm", 739, 385 }, Knob { "knob-lg", 881, 413 } })
    {
        const auto* row = manifestRow (k.asset);
        ASSERT_NE (row, nullptr);
        const int size = row->cellWidth, cx = k.x + size / 2;
        const int top = k.y + size / 2 + size / 4, bottom = k.y + size + 3;
        for (const auto& side : { juce::Rectangle<int> (k.x - 12, top, size / 2 - size / 5 + 12, bottom - top),
                                  juce::Rectangle<int> (cx + size / 5, top, size / 2 - size / 5 + 12, bottom - top) })
        {
            SCOPED_TRACE (juce::String (k.asset) + (side.getX() < cx ? " left" : " right"));
            const auto atNormal = measureInk (normal, side);
            const auto atDouble = measureInk (doubled, side * 2);
            EXPECT_GE (atNormal.rows, (int) art::palette::captionCapHeight);
            EXPECT_LE (atNormal.rows, (int) art::palette::captionCapHeight + 2);
            EXPECT_GE (atDouble.strongest, art::palette::minTextContrast);
        }
    }
}

TEST (ArtConformanceTest, TheReferenceCaptionIsEightPixelCapitalsThatStandOut)
{
    // "REF A4" at the right end of the tune module's title strip, over the background.
    const auto ids = identifiersByFileName();
    const auto* strip = manifestRow ("tune-header");
    ASSERT_NE (strip, nullptr);
    for (int scale : { 1, 2 })
    {
        SCOPED_TRACE (scale);
        const juce::String suffix (scale == 1 ? ".png" : "@2x.png");
        const auto background = readPng (ids, "background" + suffix).image;
        const auto header = readPng (ids, "tune-header" + suffix).image;
        ASSERT_TRUE (background.isValid() && header.isValid());
        const auto cellHeight = strip->cellHeight * scale;
        const auto picture = composite (background, header.getClippedImage ({ 0, 0, header.getWidth(), cellHeight }), { 78 * scale, 83 * scale });
        const auto ink = measureInk (picture, juce::Rectangle<int> (78 + strip->cellWidth - 60, 83, 60, strip->cellHeight) * scale);
        if (scale == 1)
        {
            EXPECT_GE (ink.rows, (int) art::palette::captionCapHeight);
            EXPECT_LE (ink.rows, (int) art::palette::captionCapHeight + 2);
        }
        else
        {
            EXPECT_GE (ink.strongest, art::palette::minTextContrast);
        }
    }
}

TEST (ArtConformanceTest, DisabledButtonRowsAreClearlyDimmerThanTheRowAtRest)
{
    // Every button with a disabled look ('x' in its looks) against its look at rest ('n'):
    // the brightest content of each, over the module surface, at 2x.
    const auto ids = identifiersByFileName();
    int checked = 0;
    for (const auto& a : art::productAssets)
    {
        if (a.painter != art::Painter::button)
            continue;
        const auto* rest = std::strchr (a.looks, 'n');
        const auto* disabled = std::strchr (a.looks, 'x');
        if (rest == nullptr || disabled == nullptr)
            continue;
        SCOPED_TRACE (a.name);
        const auto sheet = readPng (ids, juce::String (a.name) + "@2x.png").image;
        ASSERT_TRUE (sheet.isValid());
        const auto brightest = [&] (int row)
        {
            const juce::Colour surface (art::palette::moduleSurface);
            double best = 0.0;
            for (int y = 0; y < a.cellHeight * 2; ++y)
                for (int x = 0; x < a.cellWidth * 2; ++x)
                    best = std::max (best, relativeLuminance (surface.overlaidWith (sheet.getPixelAt (x, row * a.cellHeight * 2 + y))));
            return best;
        };
        const auto atRest = brightest ((int) (rest - a.looks)), whenDisabled = brightest ((int) (disabled - a.looks));
        EXPECT_GE ((atRest + 0.05) / (whenDisabled + 0.05), art::palette::minStateContrast);
        ++checked;
    }
    // undo, redo, save, the two web-page buttons, the dialogs' save buttons and others
    EXPECT_GE (checked, 7);
}

TEST (ArtConformanceTest, TheCachesGridTableCutsEveryAssetAsTheManifestDrewIt)
{
    // A sheet drawn with more rows than the cache cuts would show the wrong cells (and a
    // disabled row would never be reached). Pictures drawn whole may go unnamed (1 x 1).
    const auto gridOf = [] (const char* name) -> const GraphicsResource::GridEntry*
    {
        for (auto* g = productSpriteGrid; g->name != nullptr; ++g)
            if (std::strcmp (g->name, name) == 0)
                return g;
        return nullptr;
    };
    for (auto* g = productSpriteGrid; g->name != nullptr; ++g)
        EXPECT_NE (manifestRow (g->name), nullptr) << g->name << ": the grid names an asset the generator does not draw";
    for (const auto& a : art::productAssets)
    {
        SCOPED_TRACE (a.name);
        const auto* g = gridOf (a.name);
        if (g == nullptr)
        {
            EXPECT_EQ (a.columns * a.rows, 1);
            continue;
        }
        EXPECT_EQ (g->columns, a.columns);
        EXPECT_EQ (g->rows, a.rows);
    }
}

//==============================================================================
TEST (ArtConformanceTest, NoteNamesAreOnlyLettersAToGWithAnAccidental)
{
    // The generator draws these in the note font with its own accidentals; any other
    // short text ("HQ", a group number) is a label.
    for (const char* note : { "A", "C", "G", "C#", "F#", "Bb", "Eb" })
        EXPECT_TRUE (art::isNoteName (note)) << note;
    for (const char* label : { "", "H", "HQ", "OK", "1", "b", "c#", "C#m", "Cx", "Ab ", "H#" })
        EXPECT_FALSE (art::isNoteName (label)) << label;
}

TEST (ArtConformanceTest, ButtonLabelsAndSmallCapitalsAreAtLeastSevenPixelsTall)
{
    // Measured on the packed pictures at 1x: rows of ink of the label in its look at rest.
    const auto ids = identifiersByFileName();
    const int least = (int) art::palette::buttonTextCapHeight;
    const auto buttons = labelledButtons();
    for (const auto* a : buttons)
    {
        SCOPED_TRACE (a->name);
        const auto text = buttonText (ids, *a);
        ASSERT_TRUE (text.cell.isValid());
        EXPECT_GE (text.rows(), least);
        EXPECT_LE (text.rows(), least + 3); // a Q's tail, a '%'
    }
    // LINK, FINE, REALTIME, LOW LATENCY, HQ, CALDRIN KEY, the interface sizes and the rest
    EXPECT_GE (buttons.size(), 30u);

    // "SET SCALE" and "NOTES" on the display screen (the inactive row uses the same font).
    for (const char* name : { "set-scale", "caldrin-notes-label" })
    {
        SCOPED_TRACE (name);
        const auto* a = manifestRow (name);
        ASSERT_NE (a, nullptr);
        const auto cell = cellOver (ids, *a, 0, art::palette::well);
        const auto rows = inkRows (cell, cell.getBounds(), juce::Colour (art::palette::well));
        EXPECT_GE (rows, least);
        EXPECT_LE (rows, least + 1);
    }
}

TEST (ArtConformanceTest, TheQualityModeLabelsShareOneLetterHeightAndLine)
{
    // HQ is a label like REALTIME and LOW LATENCY, not a note name: its capitals start on
    // the same row and are as tall (measured left of the middle, clear of the Q's tail).
    const auto ids = identifiersByFileName();
    const auto* hq = manifestRow ("hq");
    ASSERT_NE (hq, nullptr);
    const auto hqText = buttonText (ids, *hq, true);
    ASSERT_GT (hqText.rows(), 0);
    for (const char* name : { "realtime", "low-latency" })
    {
        SCOPED_TRACE (name);
        const auto* a = manifestRow (name);
        ASSERT_NE (a, nullptr);
        ASSERT_EQ (a->cellHeight, hq->cellHeight);
        const auto text = buttonText (ids, *a, true);
        EXPECT_EQ (text.rows(), hqText.rows());
        EXPECT_EQ (text.firstRow(), hqText.firstRow());
    }
}

TEST (ArtConformanceTest, TheSaveDialogsSelectionAndCaretStandOutInTheNameField)
{
    struct Dialog : SavePresetDialogV1
    {
        PresetEntry getCurrentPresetEntry() override { return {}; }
        int getPresetNameStatus (const juce::String&) override { return nameIsFree; }
        juce::String savePreset (const juce::String&) override { return {}; }
    } dialog;
    const auto& field = dialog.nameEditor;
    const auto colour = [&] (int id) { return field.findColour (id); };
    const auto background = colour (juce::TextEditor::backgroundColourId);
    ASSERT_TRUE (background.isOpaque());

    EXPECT_GE (contrast (colour (juce::TextEditor::highlightColourId), background), 3.0);
    EXPECT_GE (contrast (colour (juce::CaretComponent::caretColourId), background), 3.0);
    // the text stays readable, selected or not
    EXPECT_GE (contrast (colour (juce::TextEditor::highlightedTextColourId), colour (juce::TextEditor::highlightColourId)),
               art::palette::minTextContrast);
    EXPECT_GE (contrast (colour (juce::TextEditor::textColourId), background), art::palette::minTextContrast);
}
