// The art generator: draws every asset of ArtManifest.h as vectors at scale 1 and 2,
// writes "NAME.png" and "NAME@2x.png" into an output folder and a labelled contact
// sheet of every cell. Run by the build; see resources/CMakeLists.txt.
//
//   corvan-artgen --fonts <folder of .ttf> --out <folder> [--sheet <file prefix>] [--jobs N]

#include "tools/artgen/ArtManifest.h"
#include "tools/artgen/ArtPalette.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

using namespace juce;
namespace art = corvan::art;

namespace
{
//==============================================================================
// Palette: the colours of ArtPalette.h as framework colours.
namespace pal
{
namespace p = art::palette;
// These constants are built before main runs and do not change afterwards, so the worker threads
// can read them at the same time without a lock.
const Colour background { p::background };
const Colour backgroundLow { p::backgroundLow };
const Colour surface { p::surface };
const Colour surfaceEdge { p::surfaceEdge };
const Colour well { p::well };
const Colour wellEdge { p::wellEdge };
const Colour header { p::header };
const Colour text { p::text };
const Colour textBright { p::textBright };
const Colour caption { p::caption };
const Colour label { p::label };
const Colour textDim { p::textDim };
const Colour textFaint { p::textFaint };
const Colour textDimmest { p::textDimmest };
const Colour accent { p::accent };
const Colour accentLight { p::accentLight };
const Colour lavender { p::lavender };
const Colour lavenderDeep { p::lavenderDeep };
const Colour amber { p::amber };
const Colour danger { p::danger };
const Colour panel { p::panel };
const Colour outline { p::outline };
const Colour trackOff { p::trackOff };
} // namespace pal

//==============================================================================
// Fonts, loaded once per worker thread (a FreeType face is not shared between threads).
enum FontIndex
{
    // The values index both fontFiles and FontSet::faces, so a face added or moved here has to be
    // added or moved in fontFiles in the same position, and the count of 8 in FontSet has to
    // follow.
    extraLight = 0, light, regular, italic, medium, semiBold, bold, electrolize
};

// File names in the order of FontIndex. A name out of place would load without an error and draw
// text in the wrong face.
const char* const fontFiles[] = { "Poppins-ExtraLight.ttf", "Poppins-Light.ttf", "Poppins-Regular.ttf",
                                  "Poppins-Italic.ttf",     "Poppins-Medium.ttf", "Poppins-SemiBold.ttf",
                                  "Poppins-Bold.ttf",       "Electrolize-Regular.ttf" };

// Set by main from --fonts before a font is made or a worker thread starts; after that it is only
// read, which is why it needs no lock.
File fontFolder;
// Held while a thread loads its FontSet, so that the faces are created by one thread at a time
// even though each thread ends up with its own set.
std::mutex fontLoadLock;

// The faces of one thread. The set is built the first time that thread calls font(), so the main
// thread also gets one when it measures or draws the contact sheets.
struct FontSet
{
    Typeface::Ptr faces[8];

    FontSet()
    {
        // The lock covers the whole loop. A second thread asking for its first font waits here
        // until the first thread has created its eight faces.
        const std::lock_guard<std::mutex> lock (fontLoadLock);
        for (int i = 0; i < 8; ++i)
        {
            MemoryBlock data;
            // A missing, unreadable or empty font file ends the program with code 1. Going on
            // would draw the art in some other typeface, which is harder to notice than a stopped
            // run.
            if (! fontFolder.getChildFile (fontFiles[i]).loadFileAsData (data) || data.getSize() == 0)
            {
                std::fprintf (stderr, "artgen: cannot read font %s\n", fontFiles[i]);
                std::exit (1);
            }
            faces[i] = Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        }
    }
};

// The height is the framework's font height, not the height of the capitals; use fontWithCapHeight
// for that. The kerning is extra space between letters as a fraction of the font height, so 0.1 at
// height 20 adds 2 px per letter.
Font font (int index, float height, float kerning = 0.0f)
{
    // One set per thread, built on the first call and kept until the thread ends. A plain static
    // here would share the faces between the workers.
    thread_local FontSet set;
    return Font (set.faces[index]).withHeight (height).withExtraKerningFactor (kerning);
}

// Lays the text out with its origin at (0, 0) on the baseline and measures the outlines. The top
// is therefore negative, and getX() is the gap between the origin and the first ink, which callers
// subtract to place the ink itself. Text without outlines gives an empty rectangle.
Rectangle<float> inkBounds (const Font& f, const String& text)
{
    GlyphArrangement ga;
    ga.addLineOfText (f, text, 0.0f, 0.0f);
    Path p;
    ga.createPath (p);
    return p.getBounds();
}

/** The font whose capitals are `capHeight` tall at scale 1. */
Font fontWithCapHeight (int index, float capHeight, float kerning = 0.0f)
{
    // Measures an H at height 100 and scales from there. If the H came out 70 tall, the ratio
    // would be 0.7, and capitals 9 px tall would need a font height of 9 / 0.7, about 12.9.
    const float capPerHeight = inkBounds (font (index, 100.0f), "H").getHeight() / 100.0f;
    return font (index, capHeight / capPerHeight, kerning);
}

/** Cap height of a font at scale 1. */
float capHeightOf (const Font& f)
{
    return inkBounds (f, "H").getHeight();
}

/** The font of `text` with capitals `capHeight` tall, spaced by the first of `kernings`
    whose ink fits `room` pixels; when none does, the largest capitals that fit with the
    last spacing (`fits` tells which). */
Font fittedFont (int index, float capHeight, std::initializer_list<float> kernings, const String& text, float room, bool& fits)
{
    fits = true;
    // The list has to run from the widest spacing to the tightest: the first one that fits wins,
    // and the last one is used as the tightest below. It must hold at least one value.
    for (auto kerning : kernings)
    {
        const auto f = fontWithCapHeight (index, capHeight, kerning);
        if (inkBounds (f, text).getWidth() <= room)
            return f;
    }
    fits = false;
    const float tightest = *(kernings.end() - 1);
    float cap = capHeight;
    // Shrinks the capitals by a quarter pixel at a time, so 9 is followed by 8.75 and 8.5. It
    // stops at 4 px even if the text is still too wide, and since `fits` is already false the
    // caller hears about both outcomes.
    while (cap > 4.0f && inkBounds (fontWithCapHeight (index, cap, tightest), text).getWidth() > room)
        cap -= 0.25f;
    return fontWithCapHeight (index, cap, tightest);
}

// Atomic because the workers raise it from several threads. It counts painted cells, not assets: a
// label that is too wide on four rows adds four at each of the two scales, eight in all.
std::atomic<int> warnings { 0 };

void warn (const art::ArtAsset& a, const String& message)
{
    std::fprintf (stderr, "artgen: %s: %s\n", a.name, message.toRawUTF8());
    ++warnings;
}

//==============================================================================
// Accidentals drawn as our own glyphs so they match every typeface.
float accidentalWidth (char acc, float capHeight)
{
    // A character other than '#' or 'b' has no width, which matches drawAccidental drawing nothing
    // for it.
    return acc == '#' ? capHeight * 0.56f : acc == 'b' ? capHeight * 0.46f : 0.0f;
}

void drawAccidental (Graphics& g, char acc, float x, float baseline, float capHeight)
{
    // The glyph is a little shorter than the capitals and sits slightly raised. With capitals 10
    // px tall it runs from 10.2 px above the baseline down to 1 px above it.
    const float h = capHeight * 0.92f;
    const float top = baseline - capHeight * 1.02f;
    if (acc == '#')
    {
        const float w = accidentalWidth ('#', capHeight);
        // The minimum widths keep stems and bars visible in small sizes, where the proportional
        // width would drop below a pixel: at 8 px capitals the stem would be only 0.68 px.
        const float stem = jmax (1.0f, capHeight * 0.085f);
        const float bar = jmax (1.2f, capHeight * 0.13f);
        Path p;
        for (float fx : { 0.34f, 0.66f })
            p.addRectangle (x + w * fx - stem * 0.5f, top, stem, h);
        for (float fy : { 0.36f, 0.66f })
        {
            // A slanted bar as a four-sided shape, higher on the right. Relative to y its left end
            // spans 0.9 to 1.8 bar widths and its right end spans -1.0 to 0.1.
            Path b;
            const float y = top + h * fy;
            b.startNewSubPath (x, y + bar * 0.9f);
            b.lineTo (x + w, y - bar * 0.5f + bar * 0.4f - bar * 0.9f);
            b.lineTo (x + w, y - bar * 0.9f + bar);
            b.lineTo (x, y + bar * 1.8f);
            b.closeSubPath();
            // The bars join the stems in one path that is filled once, so a translucent colour
            // does not turn denser where they cross.
            p.addPath (b);
        }
        g.fillPath (p);
    }
    else if (acc == 'b')
    {
        const float w = accidentalWidth ('b', capHeight);
        const float stem = jmax (1.0f, capHeight * 0.1f);
        Path p;
        // The stem reaches a tenth of the capital height above `top`, so a flat stands taller than
        // a sharp drawn at the same baseline.
        p.addRectangle (x, top - capHeight * 0.1f, stem, h + capHeight * 0.1f);
        Path bowl;
        const float by = top + h * 0.5f;
        bowl.startNewSubPath (x + stem, by + h * 0.06f);
        bowl.cubicTo (x + w * 0.7f, by - h * 0.2f, x + w * 1.15f, by + h * 0.18f, x + stem, top + h);
        g.fillPath (p);
        g.strokePath (bowl, PathStrokeType (stem * 1.05f, PathStrokeType::curved, PathStrokeType::rounded));
    }
}

/** Width of a note name such as "C#" or "Bb" set with `drawNoteName`. */
float noteNameWidth (const Font& f, const String& name)
{
    const auto letter = name.substring (0, 1);
    const float letterW = inkBounds (f, letter).getWidth();
    if (name.length() < 2)
        return letterW;
    // The gap of a tenth of the capital height and the accidental's width must stay the same as in
    // drawNoteName, otherwise names centred with this width end up off centre. Only the second
    // character is looked at.
    const float cap = inkBounds (f, "H").getHeight();
    return letterW + cap * 0.1f + accidentalWidth ((char) name[1], cap);
}

/** Draws a note name with its left ink edge at x and its baseline at baseline. */
void drawNoteName (Graphics& g, const Font& f, const String& name, float x, float baseline)
{
    const auto letter = name.substring (0, 1);
    const auto ink = inkBounds (f, letter);
    g.setFont (f);
    // The text origin lies to the left of the ink, so the ink offset is taken off first. The call
    // takes whole coordinates: for x 20 and an ink offset of 1.4 the origin 18.6 becomes 19.
    g.drawSingleLineText (letter, roundToInt (x - ink.getX()), roundToInt (baseline));
    if (name.length() > 1)
    {
        const float cap = inkBounds (f, "H").getHeight();
        drawAccidental (g, (char) name[1], x + ink.getWidth() + cap * 0.1f, baseline, cap);
    }
}

/** Text centred on a point, using ink bounds so caps sit visually centred. */
void drawCentredText (Graphics& g, const Font& f, const String& text, Point<float> centre)
{
    const bool isNote = art::isNoteName (text.toRawUTF8());
    const float cap = inkBounds (f, "H").getHeight();
    // The vertical centring uses the height of an H whatever the text is, so labels with
    // descenders or lower-case letters share one baseline. With the centre at 20 and capitals 10
    // px tall the baseline is 25 and the capitals fill 15 to 25.
    const float baseline = centre.y + cap * 0.5f;
    if (isNote)
    {
        drawNoteName (g, f, text, centre.x - noteNameWidth (f, text) * 0.5f, baseline);
        return;
    }
    const auto ink = inkBounds (f, text);
    g.setFont (f);
    GlyphArrangement ga;
    // Subtracting the ink offset as well as half the ink width centres the visible letters rather
    // than their advance widths, which include blank space at the sides.
    ga.addLineOfText (f, text, centre.x - ink.getWidth() * 0.5f - ink.getX(), baseline);
    ga.draw (g);
}

/** A small caption centred on a point with its baseline on a whole pixel at scale 1, so
    that the capitals' top and bottom edges stay sharp. */
void drawCaption (Graphics& g, const Font& f, const String& text, Point<float> centre)
{
    const float cap = inkBounds (f, "H").getHeight();
    // Rounds the baseline and then works back to a centre, because drawCentredText adds half the
    // capital height again. With the centre at 20 and capitals of 9 px, 24.5 becomes 25, and
    // passing 20.5 on makes it land on 25.
    const float baseline = std::round (centre.y + cap * 0.5f);
    drawCentredText (g, f, text, { centre.x, baseline - cap * 0.5f });
}

//==============================================================================
// Button looks, one letter per sheet row.
enum class Look
{
    normal, over, down, disabled, on, onOver, onDown, muted, mutedOver, mutedDown, learned, learnedOver,
    learnedDown, dim
};

// Translates one letter of an asset's `looks` string, where the position of the letter is the
// sheet row. A string "nodx" gives rows for normal, over, down and disabled, in that order.
Look lookOf (char c)
{
    switch (c)
    {
        case 'n': return Look::normal;
        case 'o': return Look::over;
        case 'd': return Look::down;
        case 'x': return Look::disabled;
        case 'N': return Look::on;
        case 'O': return Look::onOver;
        case 'P': return Look::onDown;
        case 'q': return Look::muted;
        case 'r': return Look::mutedOver;
        case 's': return Look::mutedDown;
        case 'l': return Look::learned;
        case 'm': return Look::learnedOver;
        case 'k': return Look::learnedDown;
        case 'z': return Look::dim;
        // A letter that is not in the table is drawn as the normal look without a message, so a
        // typing mistake in the manifest shows up only in the picture.
        default: return Look::normal;
    }
}

// These five cut across the look families: hover and press can be asked without knowing whether
// the button is on, muted or learned. Disabled and dim belong to none of them, which is why
// coloursFor deals with those two first.
bool isOver (Look l) { return l == Look::over || l == Look::onOver || l == Look::mutedOver || l == Look::learnedOver; }
bool isDown (Look l) { return l == Look::down || l == Look::onDown || l == Look::mutedDown || l == Look::learnedDown; }
bool isOn (Look l) { return l == Look::on || l == Look::onOver || l == Look::onDown; }
bool isLearned (Look l) { return l == Look::learned || l == Look::learnedOver || l == Look::learnedDown; }
bool isMuted (Look l) { return l == Look::muted || l == Look::mutedOver || l == Look::mutedDown; }

struct ButtonColours
{
    Colour fill, edge, content;
};

// Picks the colours by look family, in this order: disabled, dim, on, learned, muted, then the
// plain looks. The early returns matter, since the last part treats whatever is left as normal,
// over or down.
ButtonColours coloursFor (Look l, int flags)
{
    const Colour hue = (flags & art::lavender) != 0 ? pal::lavender
                       : (flags & art::danger) != 0 ? pal::danger
                                                    : pal::accent;
    // The warn flag changes the hue of the "on" looks only; pressed buttons that are not on still
    // use `hue`. If both lavender and danger are set, lavender wins.
    const Colour onHue = (flags & art::warn) != 0 ? pal::amber : hue;
    const bool boxed = (flags & art::boxed) != 0;
    ButtonColours c;
    // Disabled: a darker body, a faint edge and faint content, well apart from the look at rest.
    if (l == Look::disabled)
        return { boxed ? Colour (art::palette::buttonFillDisabled) : Colours::transparentBlack,
                 boxed ? Colour (art::palette::buttonEdgeDisabled) : Colours::transparentBlack, pal::textFaint };
    if (l == Look::dim)
        return { boxed ? Colour (0xff191e21) : Colours::transparentBlack, boxed ? Colour (0xff23282b) : Colours::transparentBlack,
                 pal::textDimmest };
    if (isOn (l))
    {
        // Press gives the strongest fill and hover the next. The content goes the other way: it is
        // mixed towards white at rest and on hover, and drops to the pure hue when pressed, so
        // that the two states stay apart.
        c.fill = onHue.withAlpha (isDown (l) ? 0.30f : isOver (l) ? 0.24f : 0.16f);
        c.edge = onHue.withAlpha (isOver (l) ? 1.0f : 0.8f);
        c.content = isDown (l) ? onHue : onHue.interpolatedWith (Colours::white, isOver (l) ? 0.55f : 0.35f);
        return c;
    }
    if (isLearned (l))
    {
        // learned: lavender, deeper at rest, paler and more filled when touched
        c.fill = pal::lavender.withAlpha (isDown (l) ? 0.36f : isOver (l) ? 0.24f : 0.12f);
        c.edge = pal::lavender.withAlpha (isOver (l) ? 0.9f : 0.55f);
        c.content = isDown (l) ? Colours::white : isOver (l) ? pal::lavender : pal::lavenderDeep;
        return c;
    }
    if (isMuted (l))
    {
        // A boxed muted button keeps the same body on hover and press and reacts through its
        // content alone. A bare one has no body at rest and gets a thin white veil when touched.
        c.fill = boxed ? Colour (0xff1b2124) : Colours::white.withAlpha (isDown (l) ? 0.1f : isOver (l) ? 0.05f : 0.0f);
        c.edge = boxed ? Colour (0xff2c3337) : Colours::transparentBlack;
        c.content = isDown (l) ? pal::text : isOver (l) ? pal::textDim.brighter (0.4f) : pal::textDim;
        return c;
    }
    // normal, over, down
    if (boxed)
    {
        c.fill = Colour (isDown (l) ? art::palette::buttonFillDown : isOver (l) ? art::palette::buttonFillOver : art::palette::buttonFill);
        c.edge = isDown (l) ? hue.withAlpha (0.85f) : Colour (isOver (l) ? art::palette::buttonEdgeOver : art::palette::buttonEdge);
        c.content = isDown (l) ? hue : isOver (l) ? pal::textBright : pal::text;
        // Boxed danger buttons keep red content at rest and on hover, replacing the neutral text
        // colours set just above. The pressed look is left out because it already has the button's
        // hue.
        if ((flags & art::danger) != 0 && ! isDown (l))
            c.content = pal::danger.withAlpha (isOver (l) ? 1.0f : 0.85f);
    }
    else
    {
        c.fill = isDown (l) ? hue.withAlpha (0.12f) : isOver (l) ? Colours::white.withAlpha (0.07f) : Colours::transparentBlack;
        c.edge = Colours::transparentBlack;
        c.content = isDown (l) ? hue : isOver (l) ? pal::textBright : pal::text;
    }
    return c;
}

//==============================================================================
// Icons, drawn into a square box.
void strokeIcon (Graphics& g, const Path& p, float width)
{
    g.strokePath (p, PathStrokeType (width, PathStrokeType::curved, PathStrokeType::rounded));
}

// The icons are laid out from the centre of the box in fractions of its width, so the box should
// be square. The colour stays set in `g` afterwards. `look` matters only to the speaker.
void drawIcon (Graphics& g, int icon, Rectangle<float> box, Colour colour, Look look)
{
    g.setColour (colour);
    const float s = box.getWidth();
    const float lw = jmax (1.2f, s * 0.09f);
    const auto c = box.getCentre();
    Path p;
    switch (icon)
    {
        case art::iconUndo:
        case art::iconRedo:
        {
            const float r = s * 0.3f;
            const bool undo = icon == art::iconUndo;
            p.addCentredArc (c.x, c.y + s * 0.06f, r, r, 0.0f, undo ? -MathConstants<float>::pi * 0.55f : MathConstants<float>::pi * 0.55f,
                             undo ? MathConstants<float>::pi * 0.75f : -MathConstants<float>::pi * 0.75f, true);
            strokeIcon (g, p, lw);
            // Places the arrow head on the first angle of the arc. Angles run clockwise from the
            // top, so a point is centre + r sin and centre - r cos; 0.55 pi is 99 degrees, just
            // below the horizontal. The same angle appears in the arc above and the two must
            // change together.
            const float ax = undo ? c.x - r * std::sin (MathConstants<float>::pi * 0.55f) : c.x + r * std::sin (MathConstants<float>::pi * 0.55f);
            const float ay = c.y + s * 0.06f - r * std::cos (MathConstants<float>::pi * 0.55f);
            Path head;
            const float d = s * 0.16f;
            const float dir = undo ? -1.0f : 1.0f;
            head.addTriangle (ax + dir * d * 0.2f, ay - d * 1.2f, ax + dir * d * 0.2f, ay + d * 1.0f, ax - dir * d * 1.1f, ay + d * 0.1f);
            g.fillPath (head);
            break;
        }
        case art::iconPrev:
        case art::iconNext:
        {
            const float d = s * 0.16f;
            const float dir = icon == art::iconNext ? 1.0f : -1.0f;
            p.startNewSubPath (c.x - dir * d * 0.6f, c.y - d * 1.5f);
            p.lineTo (c.x + dir * d * 0.9f, c.y);
            p.lineTo (c.x - dir * d * 0.6f, c.y + d * 1.5f);
            strokeIcon (g, p, lw * 1.1f);
            break;
        }
        case art::iconSave:
        {
            const float w = s * 0.52f;
            // a tray with an arrow into it
            p.startNewSubPath (c.x - w * 0.5f, c.y + s * 0.06f);
            p.lineTo (c.x - w * 0.5f, c.y + s * 0.26f);
            p.lineTo (c.x + w * 0.5f, c.y + s * 0.26f);
            p.lineTo (c.x + w * 0.5f, c.y + s * 0.06f);
            strokeIcon (g, p, lw);
            Path a;
            a.startNewSubPath (c.x, c.y - s * 0.28f);
            a.lineTo (c.x, c.y + s * 0.1f);
            a.startNewSubPath (c.x - s * 0.13f, c.y - s * 0.03f);
            a.lineTo (c.x, c.y + s * 0.1f);
            a.lineTo (c.x + s * 0.13f, c.y - s * 0.03f);
            strokeIcon (g, a, lw);
            break;
        }
        case art::iconHelp:
        {
            const float r = s * 0.32f;
            p.addEllipse (c.x - r, c.y - r, r * 2, r * 2);
            strokeIcon (g, p, lw * 0.85f);
            g.setFont (font (semiBold, s * 0.46f));
            drawCentredText (g, font (semiBold, s * 0.46f), "?", c);
            break;
        }
        case art::iconPower:
        case art::iconBypass:
        {
            // The power symbol; the bypass one a little smaller and finer.
            const bool power = icon == art::iconPower;
            const float r = s * (power ? 0.28f : 0.26f);
            // The arc runs clockwise from 0.22 pi to 1.78 pi, which leaves a gap of 0.44 pi, about
            // 79 degrees, at the top for the upright stroke.
            p.addCentredArc (c.x, c.y + s * 0.03f, r, r, 0.0f, MathConstants<float>::pi * 0.22f, MathConstants<float>::pi * 1.78f, true);
            p.startNewSubPath (c.x, c.y - r - s * (power ? 0.05f : 0.04f));
            p.lineTo (c.x, c.y - s * 0.02f);
            strokeIcon (g, p, power ? lw : lw * 0.9f);
            break;
        }
        case art::iconClose:
        {
            const float d = s * 0.2f;
            p.startNewSubPath (c.x - d, c.y - d);
            p.lineTo (c.x + d, c.y + d);
            p.startNewSubPath (c.x + d, c.y - d);
            p.lineTo (c.x - d, c.y + d);
            strokeIcon (g, p, lw);
            break;
        }
        case art::iconTrash:
        {
            const float w = s * 0.36f;
            p.startNewSubPath (c.x - w * 0.62f, c.y - s * 0.2f);
            p.lineTo (c.x + w * 0.62f, c.y - s * 0.2f);
            p.startNewSubPath (c.x - w * 0.2f, c.y - s * 0.27f);
            p.lineTo (c.x + w * 0.2f, c.y - s * 0.27f);
            p.startNewSubPath (c.x - w * 0.45f, c.y - s * 0.12f);
            p.lineTo (c.x - w * 0.38f, c.y + s * 0.28f);
            p.lineTo (c.x + w * 0.38f, c.y + s * 0.28f);
            p.lineTo (c.x + w * 0.45f, c.y - s * 0.12f);
            strokeIcon (g, p, lw * 0.85f);
            break;
        }
        case art::iconSpeaker:
        {
            const float h = s * 0.2f;
            p.startNewSubPath (c.x - s * 0.3f, c.y - h * 0.5f);
            p.lineTo (c.x - s * 0.18f, c.y - h * 0.5f);
            p.lineTo (c.x - s * 0.02f, c.y - h * 1.25f);
            p.lineTo (c.x - s * 0.02f, c.y + h * 1.25f);
            p.lineTo (c.x - s * 0.18f, c.y + h * 0.5f);
            p.lineTo (c.x - s * 0.3f, c.y + h * 0.5f);
            p.closeSubPath();
            g.fillPath (p);
            // The sound waves are arcs from 0.3 pi to 0.7 pi, that is 36 degrees to either side of
            // the point facing right. They are stroked apart from the filled speaker body.
            Path w;
            for (float r : { s * 0.13f, s * 0.24f })
                w.addCentredArc (c.x, c.y, r, r, 0.0f, MathConstants<float>::pi * 0.3f, MathConstants<float>::pi * 0.7f, true);
            // A third, wider wave appears on the pressed looks, so this icon changes its shape and
            // not just its colour.
            if (isDown (look))
                w.addCentredArc (c.x, c.y, s * 0.35f, s * 0.35f, 0.0f, MathConstants<float>::pi * 0.3f, MathConstants<float>::pi * 0.7f, true);
            strokeIcon (g, w, lw * 0.8f);
            break;
        }
        case art::iconPlus:
        case art::iconMinus:
        {
            const float d = s * 0.2f;
            p.startNewSubPath (c.x - d, c.y);
            p.lineTo (c.x + d, c.y);
            if (icon == art::iconPlus)
            {
                p.startNewSubPath (c.x, c.y - d);
                p.lineTo (c.x, c.y + d);
            }
            strokeIcon (g, p, lw * 1.1f);
            break;
        }
        case art::iconLink:
        {
            // The two halves of the link leave a gap of a tenth of `w` around the centre: the left
            // one ends at -0.05 w and the right one starts at +0.05 w. The bar across the middle
            // joins them.
            const float w = s * 0.3f, h = s * 0.2f;
            p.addRoundedRectangle (c.x - w * 1.05f, c.y - h * 0.5f, w, h, h * 0.5f);
            p.addRoundedRectangle (c.x + w * 0.05f, c.y - h * 0.5f, w, h, h * 0.5f);
            strokeIcon (g, p, lw * 0.8f);
            Path m;
            m.startNewSubPath (c.x - w * 0.45f, c.y);
            m.lineTo (c.x + w * 0.45f, c.y);
            strokeIcon (g, m, lw * 0.8f);
            break;
        }
        case art::iconSharp:
        case art::iconFlat:
        {
            const float cap = s * 0.5f;
            const char acc = icon == art::iconSharp ? '#' : 'b';
            drawAccidental (g, acc, c.x - accidentalWidth (acc, cap) * 0.5f, c.y + cap * 0.5f, cap);
            break;
        }
        case art::iconLock:
        {
            const float w = s * 0.4f, h = s * 0.3f;
            p.addRoundedRectangle (c.x - w * 0.5f, c.y - h * 0.2f, w, h, s * 0.05f);
            g.fillPath (p);
            Path sh;
            // The shackle is the upper half of an ellipse, from a quarter turn left to a quarter
            // turn right over the top. Its centre is on the top edge of the body, so both ends
            // meet the body.
            sh.addCentredArc (c.x, c.y - h * 0.2f, w * 0.3f, w * 0.4f, 0.0f, -MathConstants<float>::halfPi, MathConstants<float>::halfPi, true);
            strokeIcon (g, sh, lw * 0.8f);
            break;
        }
        case art::iconReset:
        {
            const float r = s * 0.26f;
            // The arc stops at 1.85 pi and starts at 0.3 pi, leaving about 81 degrees open. The
            // arrow head below is placed on the starting angle, so both have to be changed
            // together.
            p.addCentredArc (c.x, c.y, r, r, 0.0f, MathConstants<float>::pi * 0.3f, MathConstants<float>::pi * 1.85f, true);
            strokeIcon (g, p, lw * 0.85f);
            const float ax = c.x + r * std::sin (MathConstants<float>::pi * 0.3f), ay = c.y - r * std::cos (MathConstants<float>::pi * 0.3f);
            Path h;
            h.addTriangle (ax - s * 0.12f, ay - s * 0.07f, ax + s * 0.05f, ay - s * 0.14f, ax + s * 0.04f, ay + s * 0.07f);
            g.fillPath (h);
            break;
        }
        case art::iconCaldrin:
        {
            // twelve points on a ring: the pitch classes being learned
            const float r = s * 0.3f;
            for (int i = 0; i < 12; ++i)
            {
                const float a = MathConstants<float>::twoPi * (float) i / 12.0f;
                // Points 0, 3, 6 and 9 are larger than the others, so the ring has accents at the
                // top, right, bottom and left.
                const float d = (i % 3 == 0) ? s * 0.085f : s * 0.055f;
                g.fillEllipse (c.x + r * std::sin (a) - d * 0.5f, c.y - r * std::cos (a) - d * 0.5f, d, d);
            }
            g.fillEllipse (c.x - s * 0.07f, c.y - s * 0.07f, s * 0.14f, s * 0.14f);
            break;
        }
        // Icons without a case draw nothing. iconLogo is among them: paintButton draws it before
        // it would get here.
        default:
            break;
    }
}

//==============================================================================
// Painters. Each draws one cell in scale-1 units into `r` (the cell at the origin).
struct Cell
{
    // Held by reference: a Cell is made for one paint call and must not outlive the asset it
    // points to.
    const art::ArtAsset& asset;
    // The position in the sheet. Painters read `row` as the state or the frame number, and the
    // formant display also reads `column`.
    int column, row;
    Rectangle<float> r;
};

/** A button's label: capitals of at least buttonTextCapHeight (as tall as a tall cell
    gave them before), spaced a little, closer where the room is short. */
Font buttonLabelFont (const String& text, Rectangle<float> r, float room, bool& fits)
{
    const int face = text.containsOnly ("0123456789%") ? medium : semiBold;
    // The height the label would have had from the cell alone, with the font height held between 9
    // and 13. A cell 40 px high asks for 16.8 and gets 13; one 24 px high gets 10.08.
    const float tallCellCap = capHeightOf (font (face, jlimit (9.0f, 13.0f, r.getHeight() * 0.42f)));
    // Rounded to whole pixels so that the tops of the capitals fall on a pixel edge when
    // drawCaption puts the baseline on one.
    const float cap = jmax (art::palette::buttonTextCapHeight, std::round (tallCellCap));
    return fittedFont (face, cap, { 0.06f, 0.03f, 0.0f }, text, room, fits);
}

void paintButton (Graphics& g, const Cell& c)
{
    const auto& a = c.asset;
    // Rows beyond the end of `looks` repeat its last letter. The string must hold at least one
    // letter, because the index is taken from its length minus one.
    const Look look = lookOf (a.looks[jmin (c.row, (int) std::strlen (a.looks) - 1)]);
    const auto colours = coloursFor (look, a.flags);
    const bool boxed = (a.flags & art::boxed) != 0;
    const bool underline = (a.flags & art::underline) != 0;
    const String text (a.text);
    auto r = c.r;

    // The logo goes its own way and returns early, so the body, edge, underline and label rules
    // further down do not apply to it.
    if (a.arg == art::iconLogo)
    {
        // Product mark: a ring with a pitch curve settling on a line, then the name.
        const bool muted = isMuted (look);
        const Colour mark = muted ? pal::textDim : pal::accent;
        const Colour name = isOver (look) ? pal::textBright : muted ? pal::caption : pal::text;
        // The mark is a square 12 px shorter than the cell is high, 8 px in from the left; a cell
        // 48 px high gets a mark of 36 px. The name starts 16 px to its right.
        const float sz = r.getHeight() - 12.0f;
        auto box = Rectangle<float> (r.getX() + 8.0f, r.getCentreY() - sz * 0.5f, sz, sz);
        if (isOver (look) || isDown (look))
        {
            g.setColour (Colours::white.withAlpha (isDown (look) ? 0.04f : 0.06f));
            g.fillRoundedRectangle (r.reduced (1.0f), 6.0f);
        }
        g.setColour (mark.withAlpha (isDown (look) ? 0.7f : 1.0f));
        Path ring;
        ring.addCentredArc (box.getCentreX(), box.getCentreY(), sz * 0.45f, sz * 0.45f, 0.0f, MathConstants<float>::pi * 0.25f, MathConstants<float>::pi * 1.75f, true);
        g.strokePath (ring, PathStrokeType (2.2f, PathStrokeType::curved, PathStrokeType::rounded));
        Path wave;
        const float x0 = box.getX() + sz * 0.2f, x1 = box.getRight() + sz * 0.1f, cy = box.getCentreY();
        wave.startNewSubPath (x0, cy + sz * 0.12f);
        wave.cubicTo (x0 + sz * 0.15f, cy - sz * 0.25f, x0 + sz * 0.3f, cy + sz * 0.2f, x0 + sz * 0.45f, cy);
        wave.lineTo (x1, cy);
        g.setColour (muted ? pal::textDim : pal::accentLight);
        g.strokePath (wave, PathStrokeType (2.0f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setColour (name);
        const auto f = font (electrolize, 25.0f, 0.18f);
        const float cap = inkBounds (f, "H").getHeight();
        GlyphArrangement ga;
        ga.addLineOfText (f, text, box.getRight() + 16.0f, r.getCentreY() + cap * 0.5f);
        ga.draw (g);
        return;
    }

    // Body
    const float radius = jmin (6.0f, r.getHeight() * 0.28f);
    // One pixel is left free around the body on each side, so neighbouring cells in the strip do
    // not touch.
    auto body = r.reduced (1.0f);
    if (! colours.fill.isTransparent())
    {
        g.setColour (colours.fill);
        g.fillRoundedRectangle (body, radius);
    }
    if (boxed && ! colours.edge.isTransparent())
    {
        g.setColour (colours.edge);
        // The outline is one pixel wide and is centred on its path, so the path is moved in by
        // half a pixel to cover whole pixels. The body starts at 1, the path lies at 1.5 and the
        // line fills 1 to 2.
        g.drawRoundedRectangle (body.reduced (0.5f), radius, 1.0f);
    }
    if (! boxed && ! underline && isOn (look))
    {
        // bare buttons show "selected" with a lit body and a thin edge
        g.setColour (colours.edge.withAlpha (0.9f));
        g.drawRoundedRectangle (body.reduced (0.5f), radius, 1.0f);
    }
    if (underline && isOn (look))
    {
        g.setColour (pal::accent);
        // The underline is at most 28 px wide and otherwise leaves 4 px free on each side. It
        // takes the accent colour even if the button has another hue.
        const float w = jmin (r.getWidth() - 8.0f, 28.0f);
        g.fillRoundedRectangle (r.getCentreX() - w * 0.5f, r.getBottom() - 3.0f, w, 2.0f, 1.0f);
    }

    // Used for icons and note names. Labels move by a whole pixel instead, because drawCaption
    // rounds the baseline and a half-pixel step could vanish or turn into a full one.
    const float press = isDown (look) ? 0.5f : 0.0f;
    g.setColour (colours.content);
    const bool hasIcon = a.arg != art::iconNone;
    const bool iconAndText = hasIcon && text.isNotEmpty();
    // Beside a label the icon gives way to it where the cell is short of room, down to
    // `smallestIcon`, so the label keeps a margin inside the button.
    constexpr float smallestIcon = 12.0f, margin = 4.0f;
    // The width left for the label when the icon is at its smallest. A cell 90 px wide with an
    // icon leaves 90 - 8 - 15 = 67 px; without an icon it leaves 82.
    const float room = r.getWidth() - 2.0f * margin - (iconAndText ? smallestIcon + 3.0f : 0.0f);

    // A note name in the note font; any other text a label with capitals of at least
    // buttonTextCapHeight, drawn on a whole-pixel baseline (a pressed label drops a pixel).
    const bool isNote = art::isNoteName (a.text);
    bool fits = true;
    // Note names are sized from the cell height alone and are not fitted to the width, so `fits`
    // stays true for them and no warning follows.
    const Font f = isNote ? font (semiBold, jmin (17.0f, r.getHeight() * 0.6f)) : buttonLabelFont (text, r, room, fits);
    if (! fits)
        warn (a, "label wider than its cell at " + String (art::palette::buttonTextCapHeight, 1) + " px capitals");
    const auto drawText = [&] (Point<float> centre)
    {
        if (isNote)
            drawCentredText (g, f, text, centre.translated (0, press));
        else
            drawCaption (g, f, text, centre.translated (0, isDown (look) ? 1.0f : 0.0f));
    };

    if (iconAndText)
    {
        const float tw = inkBounds (f, text).getWidth();
        // The width left for the icon and the gap. In a cell 90 px wide, a label of 50 leaves 32
        // and one of 67 leaves 15.
        const float spare = r.getWidth() - 2.0f * margin - tw;
        // The icon takes what the label leaves, up to 18 px. With 32 to spare it gets 18; with 15
        // it gets the minimum of 12. The upper limit must not fall below the lower one, so a cell
        // with icon and label has to be at least 16 px high.
        const float iconSize = jlimit (smallestIcon, jmin (r.getHeight() - 4.0f, 18.0f), spare - 4.0f);
        // The gap narrows to 3 px in the tightest case. With a 67 px label, 12 + 3 + 67 = 82 fills
        // the 90 px cell exactly to its 4 px margins; a gap of 4 would eat into them.
        const float gap = iconSize + 4.0f <= spare ? 4.0f : 3.0f;
        const float total = iconSize + gap + tw;
        const float x = r.getCentreX() - total * 0.5f;
        drawIcon (g, a.arg, { x, r.getCentreY() - iconSize * 0.5f + press, iconSize, iconSize }, colours.content, look);
        g.setColour (colours.content);
        drawText ({ x + iconSize + gap + tw * 0.5f, r.getCentreY() });
    }
    else if (hasIcon)
    {
        const float size = jmin (r.getWidth(), r.getHeight()) * 0.92f;
        drawIcon (g, a.arg, Rectangle<float> (size, size).withCentre (r.getCentre().translated (0, press)), colours.content, look);
    }
    else
    {
        drawText (r.getCentre().translated (0, underline ? -1.0f : 0.0f));
    }
}

Colour textSpriteColour (int style, bool active)
{
    switch (style)
    {
        case art::styleNoteName: return active ? pal::accentLight : pal::textFaint;
        case art::styleScaleName: return active ? pal::text : pal::textFaint;
        default: return active ? pal::caption : pal::textFaint;
    }
}

/** The font of a text sprite; `fits` is false when small capitals of buttonTextCapHeight
    do not fit the cell however closely spaced (they are then made smaller). */
Font textSpriteFont (const art::ArtAsset& a, bool& fits)
{
    // Note and scale names have fixed sizes and never clear `fits`. If they are too wide, the
    // width check at the end of paintTextSprite reports it.
    fits = true;
    switch (a.arg)
    {
        case art::styleNoteName: return font (semiBold, 46.0f);
        case art::styleScaleName: return font (light, 21.0f);
        default:
            // Leaves 2 px of the cell free, the same padding that textSpriteWidth adds, so a text
            // that fits here does not set off the second warning in paintTextSprite.
            return fittedFont (electrolize, art::palette::buttonTextCapHeight, { 0.16f, 0.12f, 0.08f, 0.04f, 0.0f }, a.text,
                               (float) a.cellWidth - 2.0f, fits);
    }
}

// For measuring, where the caller compares the width itself and has no use for `fits`.
Font textSpriteFont (const art::ArtAsset& a)
{
    bool fits = true;
    return textSpriteFont (a, fits);
}

/** Natural width of a text sprite (ink plus the padding the sprites use). */
float textSpriteWidth (const art::ArtAsset& a)
{
    // Uses the same font choice as the painter, so the width that --measure prints is the width
    // that gets drawn.
    const auto f = textSpriteFont (a);
    if (a.arg == art::styleNoteName)
        return noteNameWidth (f, a.text) + 4.0f;
    // A scale name gets 20 px of padding in total and small capitals get 2; a note name gets 4 in
    // the branch above.
    return inkBounds (f, a.text).getWidth() + (a.arg == art::styleScaleName ? 20.0f : 2.0f);
}

void paintTextSprite (Graphics& g, const Cell& c)
{
    const auto& a = c.asset;
    // Row 0 is the lit version; any other row is drawn faint.
    const bool active = c.row == 0;
    bool fits = true;
    const auto f = textSpriteFont (a, fits);
    if (! fits)
        warn (a, "small capitals wider than the cell at " + String (art::palette::buttonTextCapHeight, 1) + " px");
    g.setColour (textSpriteColour (a.arg, active));
    if (a.arg == art::styleNoteName)
    {
        // note and scale sprites share a baseline: note at y 175 + 32, scale at y 179 + 28
        drawNoteName (g, f, a.text, c.r.getCentreX() - noteNameWidth (f, a.text) * 0.5f, 32.0f);
    }
    else if (a.arg == art::styleScaleName)
    {
        const auto ink = inkBounds (f, a.text);
        GlyphArrangement ga;
        ga.addLineOfText (f, a.text, c.r.getCentreX() - ink.getWidth() * 0.5f - ink.getX(), 28.0f);
        ga.draw (g);
    }
    else
    {
        drawCaption (g, f, a.text, c.r.getCentre());
    }
    // The half pixel of tolerance lets through a text that is over by rounding alone. The sprite
    // is drawn in either case; the warning only reports it.
    if (textSpriteWidth (a) > c.r.getWidth() + 0.5f)
        warn (a, "text wider than its cell (" + String (textSpriteWidth (a), 1) + ")");
}

void paintHeaderStrip (Graphics& g, const Cell& c)
{
    const bool active = c.row == 0;
    const auto r = c.r;
    g.setColour (active ? pal::accent : pal::textFaint);
    g.fillRoundedRectangle (r.getX(), r.getCentreY() - 6.0f, 3.0f, 12.0f, 1.5f);
    const auto f = font (electrolize, 13.0f, 0.14f);
    g.setColour (active ? pal::textBright.withAlpha (0.9f) : pal::textFaint);
    const float cap = inkBounds (f, "H").getHeight();
    GlyphArrangement ga;
    ga.addLineOfText (f, c.asset.text, r.getX() + 10.0f, r.getCentreY() + cap * 0.5f);
    ga.draw (g);
    // Only the strip with arg 0 gets the rule and the reference label. The rule starts after the
    // measured end of the title, so it adapts to the title's length.
    if (c.asset.arg == 0)
    {
        // trailing rule up to the reference pitch, labelled
        const float textEnd = ga.getBoundingBox (0, -1, true).getRight() + 12.0f;
        const auto lf = fontWithCapHeight (electrolize, art::palette::captionCapHeight, 0.12f);
        const String label ("REF  A4");
        const auto ink = inkBounds (lf, label);
        g.setColour (active ? Colour (0xff3a464d) : Colour (0xff2c3236));
        // Ends the rule 10 px before the label. For a strip 760 px wide and a label of 40, the
        // rule stops at 706 and the label fills 716 to 756.
        g.fillRect (textEnd, r.getCentreY(), r.getRight() - ink.getWidth() - 14.0f - textEnd, 1.0f);
        g.setColour (active ? pal::caption : pal::textFaint);
        drawCaption (g, lf, label, { r.getRight() - 4.0f - ink.getWidth() * 0.5f, r.getCentreY() });
    }
}

void paintDivider (Graphics& g, const Cell& c)
{
    // one whole pixel wide at 1x (two at 2x), so the line stays sharp
    g.setColour (c.row == 0 ? Colour (0xff4c5961) : Colour (0xff262c30));
    g.fillRect (c.r.getX(), c.r.getY() + 2.0f, 1.0f, c.r.getHeight() - 4.0f);
}

void paintGlow (Graphics& g, const Cell& c)
{
    const Colour hue = c.asset.arg == 1 ? pal::lavender : pal::accent;
    const auto r = c.r;
    // A radial gradient whose radius runs from the centre to 2 px below the top edge. The colour
    // has faded out before the ellipse ends, so the glow shows no rim.
    ColourGradient grad (hue.withAlpha (0.16f), r.getCentreX(), r.getCentreY(), hue.withAlpha (0.0f), r.getCentreX(), r.getY() + 2.0f, true);
    grad.addColour (0.55, hue.withAlpha (0.07f));
    g.setGradientFill (grad);
    g.fillEllipse (r);
    if (c.asset.arg == 1)
    {
        // the learned-key panel's glow is lit while it listens: say so at the top of the screen
        // (the glow sits at 5, 80; the screen's top edge at y 112, its centre at x 129)
        g.setColour (pal::lavender.withAlpha (0.85f));
        // The subtraction turns editor positions into cell positions: the centre comes out at
        // (124, 44). If the glow is placed elsewhere in the editor, the 5 and 80 have to follow.
        drawCentredText (g, font (electrolize, 10.0f, 0.3f), "LISTENING", { 129.0f - 5.0f, 124.0f - 80.0f });
    }
}

/** Face of a keyboard key inside its cell (17 px margin). */
Rectangle<float> keyFace (Rectangle<float> cell)
{
    // The margin has to hold what is drawn around the face. The widest ring in paintKeyCurrent
    // reaches 6 x 1.6 plus half its 1.8 px stroke, 10.5 px, and the shadow in paintKeyFace reaches
    // 8 px below.
    return cell.reduced (17.0f);
}

void paintKeyFace (Graphics& g, const Cell& c)
{
    const bool black = c.asset.arg == 1;
    // Rows come in pairs, at rest and hovered, so row 5 is the learned key under the pointer.
    // keyboard() works out its rows with the same rule, 2 x state + hover.
    const int state = c.row / 2; // 0 enabled, 1 disabled, 2 learned
    const bool hover = (c.row % 2) == 1;
    const auto face = keyFace (c.r);
    const float radius = 7.0f;

    // soft shadow in the margin
    for (int i = 4; i >= 1; --i)
    {
        // Four layers of 6 % black, the largest first. They overlap towards the key, where they
        // add up to about 22 %, and thin out to a single layer at the edge. The face is painted
        // over them, so just the part in the margin shows.
        g.setColour (Colours::black.withAlpha (0.06f));
        g.fillRoundedRectangle (face.expanded ((float) i * 1.5f).translated (0, 2.0f), radius + (float) i);
    }

    Colour top, bottom, edge, bar;
    if (state == 0)
    {
        top = black ? Colour (0xff222b30) : Colour (0xff3b4950);
        bottom = black ? Colour (0xff1a2125) : Colour (0xff2f3b41);
        edge = pal::accent.withAlpha (hover ? 0.75f : 0.35f);
        bar = pal::accent;
    }
    else if (state == 1)
    {
        top = black ? Colour (0xff191e21) : Colour (0xff293136);
        bottom = black ? Colour (0xff15191c) : Colour (0xff242b2f);
        edge = hover ? Colour (0xff4a555c) : Colour (0xff2d353a);
        bar = Colour (0xff333b40);
    }
    else
    {
        top = black ? Colour (0xff27232f) : Colour (0xff3e3a4a);
        bottom = black ? Colour (0xff1d1a24) : Colour (0xff322e3d);
        edge = pal::lavender.withAlpha (hover ? 0.8f : 0.4f);
        bar = pal::lavender;
    }
    if (hover)
    {
        top = top.brighter (0.18f);
        bottom = bottom.brighter (0.12f);
    }
    g.setGradientFill (ColourGradient (top, face.getX(), face.getY(), bottom, face.getX(), face.getBottom(), false));
    g.fillRoundedRectangle (face, radius);
    g.setColour (edge);
    g.drawRoundedRectangle (face.reduced (0.5f), radius, 1.0f);
    // state bar along the top edge
    g.setColour (bar.withAlpha (state == 1 ? 1.0f : 0.95f));
    g.fillRoundedRectangle (face.getX() + 14.0f, face.getY() + 5.0f, face.getWidth() - 28.0f, 2.5f, 1.25f);
}

void paintKeyCurrent (Graphics& g, const Cell& c)
{
    const auto face = keyFace (c.r);
    for (int i = 6; i >= 1; --i)
    {
        // The glow grows from 0.045 at the outermost ring to 0.27 next to the key. The rings are
        // 1.6 px apart and 1.8 px wide, so they overlap slightly and leave no gaps. The middle
        // stays transparent because this is laid over a finished key.
        g.setColour (pal::accent.withAlpha (0.045f * (float) (7 - i)));
        g.drawRoundedRectangle (face.expanded ((float) i * 1.6f), 7.0f + (float) i * 1.6f, 1.8f);
    }
    g.setColour (pal::accentLight);
    g.drawRoundedRectangle (face.expanded (1.0f), 8.0f, 2.0f);
}

void paintKeyLabel (Graphics& g, const Cell& c)
{
    // Labels have one row per state and no hover rows, unlike the key faces, so the row is the
    // state itself: 0 enabled, 1 disabled, 2 learned.
    const int state = c.row;
    const bool black = c.asset.arg == 1;
    const Colour col = state == 0 ? (black ? pal::accentLight : Colour (0xffe6f7ff)) : state == 1 ? pal::textFaint : pal::lavender;
    g.setColour (col);
    drawCentredText (g, font (semiBold, black ? 19.0f : 22.0f), c.asset.text, c.r.getCentre().translated (0, black ? 2.0f : 4.0f));
    if (state == 2)
    {
        g.setColour (pal::lavender.withAlpha (0.7f));
        g.fillEllipse (c.r.getCentreX() - 2.0f, c.r.getBottom() - (black ? 5.0f : 7.0f), 4.0f, 4.0f);
    }
}

//==============================================================================
// Knobs: 270 degrees of travel, frame 0 at the minimum and 127 at the maximum.
constexpr float knobSweep = MathConstants<float>::pi * 0.75f;

// Returns the angle in radians, clockwise from the top, between -135 and +135 degrees. The frame
// should be in the range 0 to 127.
float knobAngle (int frame, bool bipolar)
{
    // 127 equal steps of about 2.1 degrees. No frame falls exactly on the top here, which is why
    // bipolar knobs get a scale of their own: 64 steps below the middle and 63 above it. Frame 32
    // then stands at -67.5 degrees.
    if (! bipolar)
        return -knobSweep + 2.0f * knobSweep * (float) frame / 127.0f;
    // frame 64 (value 0.5) sits exactly at the top
    return frame <= 64 ? -knobSweep * (float) (64 - frame) / 64.0f : knobSweep * (float) (frame - 64) / 63.0f;
}

/** Geometry shared by a knob strip and its socket in the background. */
struct KnobGeometry
{
    Point<float> centre;
    // Members are initialised in the order they are declared, and each of these is worked out from
    // ones before it, so the order of declaration must be kept.
    float size, arcR, arcW, capR;

    // For a size of 100 without a ring, the arc lies at radius 45 and is 4 wide, and the cap has
    // radius 45 - 2 - 7 = 36. With a ring the arc is 5 wide and the inner disc has radius 37.5.
    // The minimums take over on small knobs.
    KnobGeometry (Rectangle<float> r, bool ring)
        : centre (r.getCentre()), size (r.getWidth()), arcR (size * 0.5f - jmax (3.0f, size * 0.05f)),
          arcW (jmax (2.5f, size * (ring ? 0.05f : 0.04f))),
          capR (arcR - arcW * 0.5f - jmax (ring ? 3.0f : 4.0f, size * (ring ? 0.05f : 0.07f)))
    {
    }

    Point<float> onArc (float radius, float angle) const
    {
        // Uses the same angles as addCentredArc, with 0 at the top and clockwise positive, so a
        // marker placed here sits exactly on an arc drawn with the same angle.
        return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
    }
};

// The two questions are independent: knobRing is both a ring and bipolar, while knobRingUnipolar
// is a ring that starts at the minimum.
bool knobIsRing (int style) { return style == art::knobRing || style == art::knobRingUnipolar; }
bool knobIsBipolar (int style) { return style == art::knobBipolar || style == art::knobRing; }

/** The still parts of a knob (track, cap or hollow centre), drawn once into the
    background under the strip; with the knob hidden they read as a resting knob. */
void drawKnobBody (Graphics& g, Rectangle<float> r, int style)
{
    const bool ring = knobIsRing (style);
    const KnobGeometry k (r, ring);
    Path track;
    track.addCentredArc (k.centre.x, k.centre.y, k.arcR, k.arcR, 0.0f, -knobSweep, knobSweep, true);
    g.setColour (Colour (0xff151b1e));
    // The dark stroke is 2 px wider than the lighter one drawn over it, which leaves an outline of
    // 1 px on both sides of the track.
    g.strokePath (track, PathStrokeType (k.arcW + 2.0f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (Colour (0xff2b353a));
    g.strokePath (track, PathStrokeType (k.arcW, PathStrokeType::curved, PathStrokeType::rounded));
    if (knobIsBipolar (style))
    {
        g.setColour (pal::textDim);
        // The centre tick is 2.5 px tall and ends 1 px above the track, just where the dark
        // outline begins.
        g.fillRect (k.centre.x - 0.5f, k.centre.y - k.arcR - k.arcW * 0.5f - 3.5f, 1.0f, 2.5f);
    }
    const auto capBox = Rectangle<float> (k.capR * 2, k.capR * 2).withCentre (k.centre);
    if (ring)
    {
        g.setGradientFill (ColourGradient (Colour (0xff1c2327), k.centre.x, capBox.getY(), Colour (0xff121719), k.centre.x, capBox.getBottom(), false));
        g.fillEllipse (capBox);
        g.setColour (Colour (0xff333e44));
        g.drawEllipse (capBox, 1.0f);
    }
    else
    {
        for (int i = 4; i >= 1; --i)
        {
            g.setColour (Colours::black.withAlpha (0.1f));
            g.fillEllipse (capBox.expanded ((float) i).translated (0, (float) i * 0.9f));
        }
        g.setGradientFill (ColourGradient (Colour (0xff3e4b52), k.centre.x, capBox.getY(), Colour (0xff232b2f), k.centre.x, capBox.getBottom(), false));
        g.fillEllipse (capBox);
        g.setGradientFill (ColourGradient (Colour (0xff2e393f), k.centre.x, capBox.getY(), Colour (0xff283237), k.centre.x, capBox.getBottom(), false));
        g.fillEllipse (capBox.reduced (k.capR * 0.12f));
    }
}

/** One frame of a knob strip: the value arc and the position marker only; the body
    lies in the background, so the strip stays small. */
void paintKnob (Graphics& g, const Cell& c)
{
    const int style = c.asset.arg;
    const bool ring = knobIsRing (style);
    const KnobGeometry k (c.r, ring);
    // The row is the frame number, so the strip has to hold 128 rows for the pointer to reach the
    // end of its travel.
    const float angle = knobAngle (c.row, knobIsBipolar (style));
    // The value arc grows from the top on a bipolar knob and from the lower left end on the
    // others.
    const float start = knobIsBipolar (style) ? 0.0f : -knobSweep;

    // At the resting value the arc has no length, so it is left out and the marker stands alone.
    if (std::abs (angle - start) > 0.001f)
    {
        Path value;
        // The arc needs its smaller angle first. Below the middle of a bipolar knob the current
        // angle is smaller than the start, hence the swap with jmin and jmax.
        value.addCentredArc (k.centre.x, k.centre.y, k.arcR, k.arcR, 0.0f, jmin (start, angle), jmax (start, angle), true);
        g.setColour (pal::accent);
        g.strokePath (value, PathStrokeType (k.arcW, PathStrokeType::curved, PathStrokeType::rounded));
    }
    if (ring)
    {
        const float md = k.arcW * 1.6f;
        g.setColour (Colours::white);
        // Half of this marker's width, 0.8 of the arc width, is repeated in drawKnobSocket to keep
        // the end captions clear of it; for the knobs without a ring the figure is 0.6. Change
        // them together.
        g.fillEllipse (Rectangle<float> (md, md).withCentre (k.onArc (k.arcR, angle)));
    }
    else
    {
        Path pointer;
        pointer.startNewSubPath (k.onArc (k.capR * 0.4f, angle));
        pointer.lineTo (k.onArc (k.capR * 0.86f, angle));
        g.setColour (pal::accentLight);
        g.strokePath (pointer, PathStrokeType (jmax (2.0f, k.size * 0.028f), PathStrokeType::curved, PathStrokeType::rounded));
        const float md = k.arcW * 1.2f;
        g.setColour (pal::accentLight);
        g.fillEllipse (Rectangle<float> (md, md).withCentre (k.onArc (k.arcR, angle)));
    }
}

/** Still parts of the formant display (well and octave ticks), drawn into the background. */
void drawFormantBody (Graphics& g, Rectangle<float> r)
{
    const auto box = r.reduced (1.0f);
    g.setColour (pal::well);
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (pal::wellEdge);
    g.drawRoundedRectangle (box.reduced (0.5f), 8.0f, 1.0f);
    const float top = box.getY() + 10.0f, bottom = box.getBottom() - 10.0f;
    // The height between the end ticks stands for 96 semitones, four octaves each way. In a cell
    // 220 px high that leaves 198 px, so a semitone is 2.0625 px and an octave 24.75.
    // paintFormantDisplay repeats this scale and must agree with it.
    const float perSemitone = (bottom - top) / 96.0f, zeroY = (top + bottom) * 0.5f;
    for (int oct = -4; oct <= 4; ++oct)
    {
        const float ty = zeroY - (float) oct * 12.0f * perSemitone;
        g.setColour (oct == 0 ? pal::textDim : Colour (0xff283136));
        g.fillRect (box.getX() + 6.0f, ty - 0.5f, oct == 0 ? 10.0f : 6.0f, 1.0f);
        g.fillRect (box.getRight() - (oct == 0 ? 16.0f : 12.0f), ty - 0.5f, oct == 0 ? 10.0f : 6.0f, 1.0f);
    }
}

/** Formant shift against pitch shift: an envelope of three formant peaks riding up
    or down with the shift, a bar from the centre and a marker; column 1 is dimmed. */
void paintFormantDisplay (Graphics& g, const Cell& c)
{
    const bool dim = c.column == 1;
    // Row 0 is -48 and row 127 is +48. Zero falls between rows 63 and 64, so row 64 already shows
    // about +0.4 semitones; row 90 shows about +20.
    const float diff = (float) c.row * 96.0f / 127.0f - 48.0f; // semitones
    const auto box = c.r.reduced (1.0f);
    const float top = box.getY() + 10.0f, bottom = box.getBottom() - 10.0f;
    const float perSemitone = (bottom - top) / 96.0f;
    const float zeroY = (top + bottom) * 0.5f;
    const float y = zeroY - diff * perSemitone;
    const Colour hue = dim ? pal::textFaint : pal::accent;

    // three formant bands (F1 widest at the bottom) riding on the shift
    g.saveState();
    // Bands near the ends of the range would run out of the display: at +48 the upper one lies at
    // +65 semitones. The clip cuts them off there and is lifted again before the bar and the
    // marker are drawn.
    g.reduceClipRegion (box.reduced (3.0f).toNearestInt());
    const float bands[][2] = { { -20.0f, 0.78f }, { 0.0f, 0.62f }, { 17.0f, 0.42f } }; // offset in semitones, width
    const float bandX = box.getX() + 14.0f, bandMaxW = box.getWidth() - 36.0f;
    for (const auto& b : bands)
    {
        // y grows downwards, so the offset is subtracted: the band at -20 lies below the marker
        // and the one at +17 above it.
        const float by = y - b[0] * perSemitone;
        g.setColour (hue.withAlpha (dim ? 0.35f : 0.55f));
        g.fillRoundedRectangle (bandX, by - 3.0f, bandMaxW * b[1], 6.0f, 3.0f);
    }
    g.restoreState();

    const float barX = box.getRight() - 9.0f;
    g.setColour (hue.withAlpha (dim ? 0.4f : 0.7f));
    // The bar can run either way from the centre, so its top is the smaller of the two positions.
    // The added 0.01 keeps its height above zero.
    g.fillRect (barX - 1.5f, jmin (zeroY, y), 3.0f, std::abs (y - zeroY) + 0.01f);
    g.setColour (dim ? pal::textDim : pal::accentLight);
    g.fillRoundedRectangle (box.getX() + 5.0f, y - 1.25f, box.getWidth() - 10.0f, 2.5f, 1.25f);
}

void paintValueEditor (Graphics& g, const Cell& c)
{
    const auto r = c.r;
    const auto box = Rectangle<float> (r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, 19.0f);
    Path p;
    p.addRoundedRectangle (box, 4.0f);
    Path tip;
    tip.addTriangle (r.getCentreX() - 4.0f, box.getBottom() - 0.5f, r.getCentreX() + 4.0f, box.getBottom() - 0.5f, r.getCentreX(), r.getBottom() - 0.5f);
    // The tip overlaps the box by half a pixel. In one path both are filled once, so the
    // translucent colour shows no darker seam between them.
    p.addPath (tip);
    g.setColour (Colour (0xf20d1114));
    g.fillPath (p);
    g.setColour (pal::outline);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
}

void paintScaleDividers (Graphics& g, const Cell&)
{
    // cell origin is (59, 124) in the editor; lines between the sections of the scale panel
    const Point<float> o (59.0f, 124.0f);
    // The rectangles below are written in editor coordinates and moved by `o`: a line at y 151
    // lands at 27 in the cell. The horizontal ones start at x 52, which is -7 in the cell, and the
    // clip set in render() cuts that part off.
    g.setColour (Colour (0xff2c363b));
    g.fillRect (Rectangle<float> (52.0f, 151.0f, 154.0f, 1.0f) - o);
    g.fillRect (Rectangle<float> (52.0f, 287.0f, 154.0f, 1.0f) - o);
    g.setColour (Colour (0xff252e33));
    g.fillRect (Rectangle<float> (109.0f, 158.0f, 1.0f, 122.0f) - o);
    g.fillRect (Rectangle<float> (164.0f, 158.0f, 1.0f, 122.0f) - o);
}

void paintMessage (Graphics& g, const Cell& c)
{
    const auto r = c.r;
    Path tri;
    const float s = 14.0f, x = r.getX() + 2.0f, y = r.getCentreY() - s * 0.5f;
    tri.addTriangle (x + s * 0.5f, y, x + s, y + s, x, y + s);
    g.setColour (pal::danger);
    g.fillPath (tri);
    g.setColour (Colours::black);
    g.fillRect (x + s * 0.5f - 0.75f, y + 4.5f, 1.5f, 5.0f);
    g.fillRect (x + s * 0.5f - 0.75f, y + 10.5f, 1.5f, 1.5f);
    g.setColour (pal::danger);
    const auto f = font (regular, 11.5f);
    GlyphArrangement ga;
    ga.addLineOfText (f, c.asset.text, x + s + 8.0f, r.getCentreY() + inkBounds (f, "H").getHeight() * 0.5f);
    ga.draw (g);
    if (ga.getBoundingBox (0, -1, true).getRight() > r.getRight())
        warn (c.asset, "message wider than its cell");
}

/** Height a tooltip needs for its text at its width. */
float tooltipHeightFor (const art::ArtAsset& a)
{
    // The text is "title|body". Without a bar the body is empty, as the string array returns an
    // empty string for an index it does not have.
    const auto parts = StringArray::fromTokens (a.text, "|", "");
    GlyphArrangement body;
    // The font, the start at (20, 42) and the width less 32 repeat what paintTooltip uses. If the
    // layout changes there and not here, the measured height is wrong. 10 px of space are added
    // below the last line.
    body.addJustifiedText (font (regular, 11.5f), parts[1], 20.0f, 42.0f, (float) a.cellWidth - 32.0f, Justification::left);
    return std::ceil (body.getBoundingBox (0, -1, true).getBottom() + 10.0f);
}

void paintTooltip (Graphics& g, const Cell& c)
{
    const auto r = c.r;
    const auto parts = StringArray::fromTokens (c.asset.text, "|", "");
    const auto box = r.reduced (0.5f);
    g.setColour (Colour (0xf50b0f12));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (pal::outline);
    g.drawRoundedRectangle (box, 6.0f, 1.0f);
    g.setColour (pal::accent);
    g.fillRoundedRectangle (r.getX() + 12.0f, r.getY() + 14.0f, 2.0f, 11.0f, 1.0f);

    const auto titleFont = font (semiBold, 13.0f);
    g.setColour (pal::accentLight);
    GlyphArrangement title;
    title.addLineOfText (titleFont, parts[0], r.getX() + 20.0f, r.getY() + 24.0f);
    title.draw (g);

    const auto bodyFont = font (regular, 11.5f);
    GlyphArrangement body;
    const float bodyW = r.getWidth() - 32.0f;
    body.addJustifiedText (bodyFont, parts[1], r.getX() + 20.0f, r.getY() + 42.0f, bodyW, Justification::left);
    g.setColour (pal::text);
    body.draw (g);
    const float needed = tooltipHeightFor (c.asset);
    // The cell's height comes from the manifest and is not adjusted here. A difference of more
    // than 2 px in either direction is reported with the height to enter, so a tooltip that is too
    // tall is noticed as well.
    if (std::abs (needed - r.getHeight()) > 2.0f)
        warn (c.asset, "text needs a height of " + String (needed, 0));
}

void paintCaldrinLogo (Graphics& g, const Cell& c)
{
    const bool active = c.row == 0;
    const Colour hue = active ? pal::lavender : pal::textFaint;
    // The emblem is a square as wide as the cell, at its top; the name is set in the room below
    // it, so the cell has to be taller than it is wide.
    const auto emblem = Rectangle<float> (c.r.getX(), c.r.getY(), c.r.getWidth(), c.r.getWidth());
    if (active)
    {
        g.setGradientFill (ColourGradient (pal::lavender.withAlpha (0.25f), emblem.getCentreX(), emblem.getCentreY(), pal::lavender.withAlpha (0.0f),
                                           emblem.getCentreX(), emblem.getY(), true));
        g.fillEllipse (emblem);
    }
    drawIcon (g, art::iconCaldrin, emblem.expanded (4.0f), hue, Look::normal);
    g.setColour (hue.withAlpha (active ? 0.9f : 1.0f));
    drawCentredText (g, font (electrolize, 9.0f, 0.1f), "CALDRIN", { c.r.getCentreX(), c.r.getY() + 52.0f });
}

void paintCaldrinTrack (Graphics& g, const Cell& c)
{
    const bool enabled = c.row == 0;
    // the thumb travels from x 9 to 156 (14 wide): its centre from 16 to 149
    const float x0 = 16.0f, x1 = 149.0f, cy = c.r.getCentreY();
    g.setColour (enabled ? Colour (0xff2d2936) : Colour (0xff222528));
    g.fillRoundedRectangle (x0 - 3.0f, cy - 2.5f, x1 - x0 + 6.0f, 5.0f, 2.5f);
    g.setGradientFill (ColourGradient ((enabled ? pal::lavenderDeep : pal::trackOff).withAlpha (0.15f), x0, cy,
                                       (enabled ? pal::lavender : pal::trackOff).withAlpha (0.75f), x1, cy, false));
    g.fillRoundedRectangle (x0 - 2.0f, cy - 1.0f, x1 - x0 + 4.0f, 2.0f, 1.0f);
    g.setColour (enabled ? pal::textDim : Colour (0xff33363c));
    for (float x : { x0, (x0 + x1) * 0.5f, x1 })
        g.fillRect (x - 0.5f, cy + 5.0f, 1.0f, 3.0f);
}

//==============================================================================
// The editor's backdrop: module surfaces, wells and the labels of every control
// that may be hidden (knobs, modes, groups), at the layout's fixed positions.
const art::ArtAsset& assetNamed (const char* name)
{
    // Finds an asset by its exact name. A name that does not exist ends the program, so a misspelt
    // one in the background or in the previews cannot slip through.
    for (const auto& a : art::productAssets)
        if (std::strcmp (a.name, name) == 0)
            return a;
    std::fprintf (stderr, "artgen: no asset %s\n", name);
    std::exit (1);
}

void drawSpacedLabel (Graphics& g, const String& text, Point<float> centre, Colour colour)
{
    g.setColour (colour);
    drawCaption (g, fontWithCapHeight (electrolize, art::palette::labelCapHeight, 0.16f), text, centre);
}

/** The small captions at the ends of a knob's travel and beside the formant display. */
Font captionFont()
{
    return fontWithCapHeight (medium, art::palette::captionCapHeight, 0.04f);
}

void drawKnobSocket (Graphics& g, const char* knob, float x, float y, const String& label, const String& minText, const String& maxText)
{
    const auto& a = assetNamed (knob);
    const float size = (float) a.cellWidth;
    // The geometry comes from the asset's own cell width, taken as a square, so the body drawn
    // here lines up with the strip that is later placed at the same x and y.
    const KnobGeometry k ({ x, y, size, size }, knobIsRing (a.arg));
    drawKnobBody (g, { x, y, size, size }, a.arg);
    drawSpacedLabel (g, label, { k.centre.x, y + size + 10.0f }, pal::label);
    g.setColour (pal::caption);
    // Offsets from the centre to the right-hand end of the travel. At 135 degrees the cosine is
    // negative, so `ly` is positive and points down; with an arc radius of 45 both are about 31.8.
    const float lx = k.arcR * std::sin (knobSweep), ly = -k.arcR * std::cos (knobSweep);
    // End captions just below the two ends of the travel, clear of the track's round end
    // and of the strip's position marker resting there (see paintKnob).
    const float marker = k.arcW * (knobIsRing (a.arg) ? 0.8f : 0.6f);
    // The larger of the track's round end with its outline and the marker, plus 3 px of air. A
    // plain knob of size 100 gives max(3, 2.4) + 3 = 6; a ring gives max(3.5, 4) + 3 = 7.
    const float clearance = jmax (k.arcW * 0.5f + 1.0f, marker) + 3.0f;
    const float captionY = k.centre.y + ly + clearance + art::palette::captionCapHeight * 0.5f;
    drawCaption (g, captionFont(), minText, { k.centre.x - lx - 2.0f, captionY });
    drawCaption (g, captionFont(), maxText, { k.centre.x + lx + 2.0f, captionY });
}

void paintBackground (Graphics& g, const Cell& c)
{
    // The coordinates from here on are fixed editor positions. The knob sockets and the formant
    // display stand at the same places in writePreviews, so moving one here means moving it there
    // too, or the strip no longer covers its body.
    const auto r = c.r;
    g.setGradientFill (ColourGradient (Colour (0xff263035), 0, 0, Colour (0xff1e262a), 0, r.getBottom(), false));
    g.fillRect (r);

    // header band
    g.setGradientFill (ColourGradient (Colour (0xff1d2529), 0, 0, pal::header, 0, 72, false));
    g.fillRect (0.0f, 0.0f, r.getWidth(), 72.0f);
    g.setColour (Colour (0xff12171a));
    g.fillRect (0.0f, 72.0f, r.getWidth(), 1.0f);
    g.setColour (Colour (0xff2e383d));
    g.fillRect (0.0f, 73.0f, r.getWidth(), 1.0f);
    // preset field with its two arrows (name 402..607, arrows to 691)
    const Rectangle<float> preset (402.0f, 17.0f, 289.0f, 42.0f);
    g.setColour (pal::well);
    g.fillRoundedRectangle (preset, 6.0f);
    g.setColour (pal::wellEdge);
    g.drawRoundedRectangle (preset.reduced (0.5f), 6.0f, 1.0f);
    g.fillRect (607.0f, 25.0f, 1.0f, 26.0f);
    g.fillRect (649.0f, 25.0f, 1.0f, 26.0f);
    // undo/redo and save/help/bypass groups sit on faint plates
    g.setColour (Colour (0xff20292d));
    g.fillRoundedRectangle (224.0f, 16.0f, 84.0f, 40.0f, 6.0f);

    // module surfaces: the tune module an L on the left, the shift module interlocking on the right
    Path tune;
    // The two outlines interlock with a gutter of 6 px: 842 against 848, 352 against 358 and 552
    // against 558. Moving one edge means moving its partner.
    tune.startNewSubPath (1, 77);
    tune.lineTo (842, 77);
    tune.lineTo (842, 352);
    tune.lineTo (552, 352);
    tune.lineTo (552, 644);
    tune.lineTo (1, 644);
    tune.closeSubPath();
    Path shift;
    shift.startNewSubPath (848, 77);
    shift.lineTo (1093, 77);
    shift.lineTo (1093, 644);
    shift.lineTo (558, 644);
    shift.lineTo (558, 358);
    shift.lineTo (848, 358);
    shift.closeSubPath();
    for (auto* p : { &tune, &shift })
    {
        const auto rounded = p->createPathWithRoundedCorners (10.0f);
        // Both modules use a gradient with the same end points, so the shading runs on across the
        // gutter as if they were one surface.
        g.setGradientFill (ColourGradient (Colour (0xff2a343a), 0, 77, Colour (0xff242d32), 0, 644, false));
        g.fillPath (rounded);
        g.setColour (pal::surfaceEdge);
        g.strokePath (rounded, PathStrokeType (1.0f));
    }

    // tuning display screen, centred on x 129
    const Rectangle<float> screen (20.0f, 112.0f, 218.0f, 226.0f);
    g.setColour (Colour (0xff0f1417));
    g.fillRoundedRectangle (screen, 12.0f);
    // A shade that fades out over the top 14 px makes the screen look recessed. Past its end the
    // gradient stays transparent, so filling the whole rounded shape leaves the rest as it was and
    // keeps the shade inside the corners.
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.35f), 0, screen.getY(), Colours::transparentBlack, 0, screen.getY() + 14.0f, false));
    g.fillRoundedRectangle (screen, 12.0f);
    g.setColour (Colour (0xff2b353b));
    g.drawRoundedRectangle (screen.reduced (0.5f), 12.0f, 1.0f);

    // keyboard tray
    const Rectangle<float> tray (264.0f, 126.0f, 564.0f, 194.0f);
    g.setColour (Colour (0xff20292d));
    g.fillRoundedRectangle (tray, 12.0f);
    g.setColour (Colour (0xff2d373c));
    g.drawRoundedRectangle (tray.reduced (0.5f), 12.0f, 1.0f);

    // reference pitch value well (value at 785, 93, 45 x 15)
    g.setColour (pal::well);
    g.fillRoundedRectangle (781.0f, 90.0f, 53.0f, 21.0f, 4.0f);

    // The size is taken from the asset, so the well follows if the cell changes. The scale inside
    // depends on the height, and the strip draws its marker on that same scale.
    drawFormantBody (g, { 927.0f, 135.0f, (float) assetNamed ("formant-display").cellWidth, (float) assetNamed ("formant-display").cellHeight });

    // formant display caption
    drawSpacedLabel (g, "FORMANT", { 967.0f, 124.0f }, pal::label);
    g.setColour (pal::caption);
    drawCaption (g, captionFont(), "+", { 1017.0f, 155.0f });
    drawCaption (g, captionFont(), "0", { 1017.0f, 245.0f });
    drawCaption (g, captionFont(), "-", { 1017.0f, 335.0f });

    // knob sockets and labels
    drawKnobSocket (g, "transition-knob", 37, 412, "TRANSITION", "SLOW", "FAST");
    drawKnobSocket (g, "sustain-knob", 261, 385, "SUSTAIN", "-", "+");
    drawKnobSocket (g, "strength-knob", 378, 470, "STRENGTH", "0", "100");
    drawKnobSocket (g, "knob-md", 581, 470, "FORMANT", "-24", "+24");
    drawKnobSocket (g, "knob-sm", 739, 385, "MIX", "DRY", "WET");
    drawKnobSocket (g, "knob-lg", 881, 413, "SHIFT", "-24", "+24");

    // footer: groups on the left, quality modes on the right
    g.setColour (Colour (0xff181e21));
    g.fillRect (0.0f, 650.0f, r.getWidth(), 50.0f);
    g.setColour (Colour (0xff2e383d));
    g.fillRect (0.0f, 650.0f, r.getWidth(), 1.0f);
    drawSpacedLabel (g, "GROUP", { 40.0f, 672.0f }, pal::label);
    drawSpacedLabel (g, "QUALITY", { 844.0f, 681.0f }, pal::label);
}

void paintCreditScreen (Graphics& g, const Cell& c)
{
    const auto r = c.r;
    g.setGradientFill (ColourGradient (Colour (0xff1f282c), r.getCentreX(), 180.0f, Colour (0xff12171a), r.getCentreX(), r.getBottom() + 200.0f, true));
    g.fillRect (r);
    // faint concentric rings behind the mark
    for (int i = 1; i <= 6; ++i)
    {
        g.setColour (pal::accent.withAlpha (0.035f));
        // The radii run from 74 to 244 px in steps of 34.
        const float rad = 40.0f + (float) i * 34.0f;
        g.drawEllipse (r.getCentreX() - rad, 150.0f - rad, rad * 2, rad * 2, 1.0f);
    }
    // mark
    const Point<float> m (r.getCentreX(), 122.0f);
    Path ring;
    ring.addCentredArc (m.x, m.y, 34.0f, 34.0f, 0.0f, MathConstants<float>::pi * 0.25f, MathConstants<float>::pi * 1.75f, true);
    g.setColour (pal::accent);
    g.strokePath (ring, PathStrokeType (4.0f, PathStrokeType::curved, PathStrokeType::rounded));
    Path wave;
    wave.startNewSubPath (m.x - 22.0f, m.y + 9.0f);
    wave.cubicTo (m.x - 11.0f, m.y - 19.0f, m.x, m.y + 15.0f, m.x + 11.0f, m.y);
    wave.lineTo (m.x + 44.0f, m.y);
    g.setColour (pal::accentLight);
    g.strokePath (wave, PathStrokeType (3.5f, PathStrokeType::curved, PathStrokeType::rounded));

    g.setColour (pal::textBright);
    drawCentredText (g, font (electrolize, 46.0f, 0.3f), "CORVAN", { r.getCentreX(), 196.0f });
    g.setColour (pal::text);
    drawCentredText (g, font (light, 14.0f, 0.25f), "VOCAL PITCH CORRECTION", { r.getCentreX(), 228.0f });
    // the version label is set at 241..273 by the editor

    const auto body = font (light, 13.0f);
    g.setColour (pal::label);
    drawCentredText (g, body, "Made by Vesk Audio.", { r.getCentreX(), 330.0f });
    drawCentredText (g, body, "Typefaces: Poppins and Electrolize, under the SIL Open Font License 1.1.", { r.getCentreX(), 356.0f });
    g.setColour (pal::outline);
    g.fillRect (r.getCentreX() - 120.0f, 400.0f, 240.0f, 1.0f);
    g.setColour (pal::label);
    drawCentredText (g, font (light, 12.0f), "Hover any control with the help tips on to learn what it does.", { r.getCentreX(), 430.0f });

    drawSpacedLabel (g, "INTERFACE SIZE", { 352.0f, 42.0f }, pal::label);
    g.setColour (pal::label);
    drawCentredText (g, font (light, 11.0f), "Vesk Audio", { r.getCentreX(), 672.0f });
}

void paintBypassOverlay (Graphics& g, const Cell& c)
{
    // About 72 % opaque, so the controls underneath stay visible but dulled.
    g.setColour (Colour (0xb8121619));
    g.fillRoundedRectangle (c.r, 10.0f);
    g.setColour (pal::amber.withAlpha (0.85f));
    drawCentredText (g, font (electrolize, 22.0f, 0.4f), "BYPASSED", { c.r.getCentreX(), c.r.getCentreY() - 10.0f });
    g.setColour (pal::text.withAlpha (0.8f));
    drawCentredText (g, font (light, 12.0f), "The input passes through unprocessed.", { c.r.getCentreX(), c.r.getCentreY() + 18.0f });
}

void paintGlare (Graphics& g, const Cell& c)
{
    const auto r = c.r;
    ColourGradient grad (Colours::white.withAlpha (0.035f), r.getWidth() * 0.3f, 0.0f, Colours::white.withAlpha (0.0f), r.getWidth() * 0.55f,
                         r.getHeight() * 0.55f, false);
    g.setGradientFill (grad);
    Path p;
    // Starts at y 74, directly below the two lines that close the header in paintBackground, so
    // the header stays free of the glare.
    p.startNewSubPath (0, 74);
    p.lineTo (r.getWidth() * 0.62f, 74);
    p.lineTo (r.getWidth() * 0.18f, r.getHeight() * 0.7f);
    p.lineTo (0, r.getHeight() * 0.7f);
    p.closeSubPath();
    g.fillPath (p);
}

void paintCell (Graphics& g, const Cell& c)
{
    // There is no default case, so compilers that check switches can point out a painter that was
    // added to the enum and not here. Such a cell would stay empty.
    switch (c.asset.painter)
    {
        case art::Painter::background: paintBackground (g, c); break;
        case art::Painter::creditScreen: paintCreditScreen (g, c); break;
        case art::Painter::bypassOverlay: paintBypassOverlay (g, c); break;
        case art::Painter::glare: paintGlare (g, c); break;
        case art::Painter::glow: paintGlow (g, c); break;
        case art::Painter::keyCurrent: paintKeyCurrent (g, c); break;
        case art::Painter::valueEditor: paintValueEditor (g, c); break;
        case art::Painter::scaleDividers: paintScaleDividers (g, c); break;
        case art::Painter::message: paintMessage (g, c); break;
        case art::Painter::tooltip: paintTooltip (g, c); break;
        case art::Painter::headerStrip: paintHeaderStrip (g, c); break;
        case art::Painter::divider: paintDivider (g, c); break;
        case art::Painter::textSprite: paintTextSprite (g, c); break;
        case art::Painter::caldrinLogo: paintCaldrinLogo (g, c); break;
        case art::Painter::caldrinTrack: paintCaldrinTrack (g, c); break;
        case art::Painter::button: paintButton (g, c); break;
        case art::Painter::knob: paintKnob (g, c); break;
        case art::Painter::formantDisplay: paintFormantDisplay (g, c); break;
        case art::Painter::keyFace: paintKeyFace (g, c); break;
        case art::Painter::keyLabel: paintKeyLabel (g, c); break;
    }
}

//==============================================================================
Image render (const art::ArtAsset& a, int scale)
{
    // An opaque asset gets an image without an alpha channel, which writePng then stores with
    // three bytes per pixel instead of four. Its painter has to fill the whole cell, as whatever
    // it leaves out stays black.
    const bool opaque = (a.flags & art::opaque) != 0;
    // The image starts out cleared, which painters rely on when they leave parts transparent. The
    // software image type keeps the pixels in plain memory and draws with the framework's own
    // renderer.
    Image image (opaque ? Image::RGB : Image::ARGB, a.cellWidth * a.columns * scale, a.cellHeight * a.rows * scale, true,
                 SoftwareImageType());
    Graphics g (image);
    for (int row = 0; row < a.rows; ++row)
        for (int column = 0; column < a.columns; ++column)
        {
            Graphics::ScopedSaveState save (g);
            // The clip is set before the transform and so is given in image pixels. It stops
            // shadows, strokes and wide text from leaking into the next frame of the strip. The
            // saved state drops clip and transform again for the next cell.
            g.reduceClipRegion (column * a.cellWidth * scale, row * a.cellHeight * scale, a.cellWidth * scale, a.cellHeight * scale);
            // Moves first and scales second, so painters work in scale-1 units from the cell's
            // corner. For column 1 of a strip 40 px wide at scale 2, x 5 becomes (5 + 40) x 2 =
            // 90.
            g.addTransform (AffineTransform::translation ((float) (column * a.cellWidth), (float) (row * a.cellHeight)).scaled ((float) scale));
            paintCell (g, { a, column, row, Rectangle<float> ((float) a.cellWidth, (float) a.cellHeight) });
        }
    return image;
}

//==============================================================================
// PNG writing, at zlib's best level: the table compiled into the product stays small
// (the build compiles every byte of it).
uint32 crc32 (const uint8* data, size_t size, uint32 crc = 0)
{
    // Built on the first call. The initialisation of a local static is guarded by the language,
    // which is needed here because several workers write their files at the same time.
    static const auto table = []
    {
        std::array<uint32, 256> t {};
        for (uint32 n = 0; n < 256; ++n)
        {
            uint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Inverting at the start and at the end lets a checksum be continued: pass the result for the
    // first part as `crc` along with the second part. With no data the value comes back unchanged.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

void writeChunk (OutputStream& out, const char* type, const void* data, size_t size)
{
    // Type and data are put into one block because the checksum covers both, but not the length in
    // front. `type` needs four characters. A size of 0 adds nothing, as for the closing chunk.
    MemoryBlock b (type, 4);
    b.append (data, size);
    // The length counts the data alone: the header chunk says 13, although the checksum runs over
    // 17 bytes. PNG stores its numbers with the high byte first.
    out.writeIntBigEndian ((int) size);
    out.write (b.getData(), b.getSize());
    out.writeIntBigEndian ((int) crc32 (static_cast<const uint8*> (b.getData()), b.getSize()));
}

/** zlib stream of the rows, each with filter type 0 (none): on these flat, mostly
    transparent strips that compresses better than the per-row filter heuristics. */
MemoryBlock compressRows (const std::vector<uint8>& pixels, int width, int height, int bpp)
{
    const size_t stride = (size_t) width * (size_t) bpp;
    MemoryOutputStream compressed;
    {
        // The inner block destroys the compressor before `compressed` is read, so the stream is
        // complete by then.
        GZIPCompressorOutputStream z (compressed, 9);
        const uint8 filterNone = 0;
        for (int y = 0; y < height; ++y)
        {
            // Each row is preceded by its filter byte, as PNG requires. An image of 10 x 4 pixels
            // with alpha therefore feeds 4 x (1 + 40) = 164 bytes to the compressor.
            z.write (&filterNone, 1);
            z.write (pixels.data() + stride * (size_t) y, stride);
        }
        z.flush();
    }
    return compressed.getMemoryBlock();
}

bool writePng (const Image& image, const File& file)
{
    const int w = image.getWidth(), h = image.getHeight();
    const bool alpha = image.hasAlphaChannel();
    const int bpp = alpha ? 4 : 3;
    std::vector<uint8> pixels ((size_t) w * (size_t) h * (size_t) bpp);
    {
        const Image::BitmapData bd (image, Image::BitmapData::readOnly);
        auto* p = pixels.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // An image with alpha holds its colours multiplied by the alpha, while PNG wants
                // them plain. getPixelColour undoes the multiplication; copying the raw bytes
                // would darken translucent edges.
                const auto c = bd.getPixelColour (x, y);
                *p++ = c.getRed();
                *p++ = c.getGreen();
                *p++ = c.getBlue();
                if (alpha)
                    *p++ = c.getAlpha();
            }
    }
    const auto idat = compressRows (pixels, w, h, bpp);

    MemoryOutputStream out;
    // The fixed signature of a PNG file. The length is given so that the string's closing zero is
    // not written.
    out.write ("\x89PNG\r\n\x1a\n", 8);
    uint8 ihdr[13];
    for (int i = 0; i < 4; ++i)
    {
        // Splits width and height into four bytes, the highest first. A width of 1094 becomes 0,
        // 0, 4, 70.
        ihdr[i] = (uint8) ((uint32) w >> (24 - 8 * i));
        ihdr[4 + i] = (uint8) ((uint32) h >> (24 - 8 * i));
    }
    ihdr[8] = 8;                    // bits per channel
    ihdr[9] = (uint8) (alpha ? 6 : 2); // RGBA or RGB
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    writeChunk (out, "IHDR", ihdr, sizeof (ihdr));
    writeChunk (out, "IDAT", idat.getData(), idat.getSize());
    writeChunk (out, "IEND", nullptr, 0);
    // Returns false if the file could not be written. The workers turn that into a failed run.
    return file.replaceWithData (out.getData(), out.getDataSize());
}

//==============================================================================
// Contact sheet: every asset, every cell, labelled, on a checkerboard so alpha shows.
void drawChecker (Graphics& g, Rectangle<int> area)
{
    g.setColour (Colour (0xff3a3f44));
    g.fillRect (area);
    g.setColour (Colour (0xff30353a));
    // Squares of 8 px. Odd rows start 8 px further right, which makes the pattern alternate, and
    // the intersection trims the squares at the right and lower edges of the area.
    for (int y = area.getY(); y < area.getBottom(); y += 8)
        for (int x = area.getX() + (((y - area.getY()) / 8) % 2) * 8; x < area.getRight(); x += 16)
            g.fillRect (Rectangle<int> (x, y, 8, 8).getIntersection (area));
}

void writeContactSheets (const std::vector<Image>& images, const String& prefix)
{
    // Blocks are laid out from left to right in lines, and lines from top to bottom in pages.
    // `rowH` is the height of the tallest block in the current line and decides where the next
    // line starts.
    const int pageW = 1800, pageH = 1300, margin = 16;
    std::vector<Image> pages;
    Image page;
    std::unique_ptr<Graphics> g;
    int x = margin, y = margin, rowH = 0;

    auto newPage = [&]
    {
        page = Image (Image::RGB, pageW, pageH, true);
        g = std::make_unique<Graphics> (page);
        g->fillAll (Colour (0xff101315));
        // Copying an Image copies a handle to the same pixels, so the page kept here goes on
        // receiving what is drawn through `g` afterwards.
        pages.push_back (page);
        x = margin;
        y = margin;
        rowH = 0;
    };
    newPage();

    for (int i = 0; i < art::productAssetCount; ++i)
    {
        const auto& a = art::productAssets[i];
        const auto& img = images[(size_t) i];
        // cells shown at 1x, big single images at half size, long strips as small thumbnails
        float shown = 1.0f;
        if (a.columns * a.rows == 1 && a.cellWidth > 600)
            shown = 0.5f;
        const int cells = a.columns * a.rows;
        const int perLine = cells >= 128 ? 16 : cells;
        // Strips of 128 cells or more are shown sixteen to a line, scaled down to 56 px at most. A
        // strip of 128 cells of 120 x 120 becomes eight lines of 56 px cells, a block 960 px wide
        // and 510 high.
        if (cells >= 128)
            shown = jmin (1.0f, 56.0f / (float) jmax (a.cellWidth, a.cellHeight));
        const int cw = jmax (1, roundToInt ((float) a.cellWidth * shown)), ch = jmax (1, roundToInt ((float) a.cellHeight * shown));
        const int lines = (cells + perLine - 1) / perLine;
        const int blockW = jmax (200, perLine * (cw + 4));
        const int blockH = 30 + lines * (ch + 4);

        // The line break comes first, since it can push the block below the end of the page; only
        // then is the page checked. newPage resets x, y and rowH, so the block starts in the
        // corner.
        if (x + blockW > pageW - margin)
        {
            x = margin;
            y += rowH + 12;
            rowH = 0;
        }
        if (y + blockH > pageH - margin)
            newPage();

        g->setColour (Colour (0xffdfe2ec));
        g->setFont (font (medium, 13.0f));
        g->drawSingleLineText (String (a.name), x, y + 12);
        g->setColour (Colour (0xff8a8d9a));
        g->setFont (font (regular, 11.0f));
        g->drawSingleLineText (String (a.columns) + " x " + String (a.rows) + ", cell " + String (a.cellWidth) + " x " + String (a.cellHeight)
                                   + (a.looks[0] != 0 ? "  rows " + String (a.looks) : String())
                                   + (a.painter == art::Painter::knob || a.painter == art::Painter::formantDisplay ? "  (on its body from the background)" : String()),
                               x, y + 25);
        for (int cell = 0; cell < cells; ++cell)
        {
            // The cell's place in the strip and its place on the sheet are separate. In a strip of
            // 2 columns and 128 rows, cell 17 comes from column 1, row 8, and is shown second in
            // the second line.
            const int col = cell % a.columns, row = cell / a.columns;
            const int px = x + (cell % perLine) * (cw + 4), py = y + 30 + (cell / perLine) * (ch + 4);
            const Rectangle<int> dst (px, py, cw, ch);
            drawChecker (*g, dst);
            if (a.painter == art::Painter::knob || a.painter == art::Painter::formantDisplay)
            {
                // strips carry only the moving parts: show them on the body the background draws
                Graphics::ScopedSaveState save (*g);
                // Scales the body, which is drawn in cell units, and moves it to its place. The
                // transform ends with this block, because the drawImage call below takes sheet
                // pixels.
                g->addTransform (AffineTransform::scale (shown).translated ((float) px, (float) py));
                const Rectangle<float> body (0, 0, (float) a.cellWidth, (float) a.cellHeight);
                if (a.painter == art::Painter::knob)
                    drawKnobBody (*g, body, a.arg);
                else
                    drawFormantBody (*g, body);
            }
            g->drawImage (img, px, py, cw, ch, col * a.cellWidth, row * a.cellHeight, a.cellWidth, a.cellHeight);
        }
        x += blockW + 20;
        rowH = jmax (rowH, blockH);
    }
    // Lets go of the last page's drawing context before the pages are read and written.
    g.reset();
    // the whole sheet in one picture, and page by page for viewing at full size
    Image whole (Image::RGB, pageW, pageH * (int) pages.size(), true);
    {
        Graphics wg (whole);
        for (size_t p = 0; p < pages.size(); ++p)
        {
            // The pages are stacked in one tall picture, page 2 starting at y 1300, and are also
            // saved one by one, numbered from 1.
            wg.drawImageAt (pages[p], 0, pageH * (int) p);
            writePng (pages[p], File (prefix + "-" + String ((int) p + 1) + ".png"));
        }
    }
    writePng (whole, File (prefix + ".png"));
    std::printf ("artgen: contact sheet %s.png (pages %s-1..%d.png)\n", prefix.toRawUTF8(), prefix.toRawUTF8(), (int) pages.size());
}

//==============================================================================
// Review pictures: the assets composed at the editor's layout positions, to judge
// alignment and the look as a whole. Not packed into the product.
struct Placed
{
    const char* name;
    float x, y;
    // The row comes before the column here. { "formant-display", 927, 135, 90, 1 } means frame 90
    // of the dimmed column.
    int row = 0, column = 0;
};

struct PreviewText
{
    String text;
    // `h` is the height of the box the text is centred in, while `height` is that of the font.
    float x, y, w, h, height;
    int fontIndex;
    Colour colour;
};

const Image& previewImage (const std::vector<Image>& images, const char* name)
{
    // `images` holds the scale-1 pictures in the order of productAssets, so an asset's index is
    // also the index of its picture.
    for (int i = 0; i < art::productAssetCount; ++i)
        if (std::strcmp (art::productAssets[i].name, name) == 0)
            return images[(size_t) i];
    static Image none;
    return none;
}

void drawPlaced (Graphics& g, const std::vector<Image>& images, const Placed& p)
{
    // Looks the asset up first. An unknown name ends the program there, so the empty picture that
    // previewImage would return is not reached from here.
    const auto& a = assetNamed (p.name);
    const auto& img = previewImage (images, p.name);
    g.drawImage (img, roundToInt (p.x), roundToInt (p.y), a.cellWidth, a.cellHeight, p.column * a.cellWidth, p.row * a.cellHeight, a.cellWidth,
                 a.cellHeight);
}

// `states` gives 0 enabled, 1 disabled or 2 learned for each pitch class from C. `hovered` and
// `current` are indices into it, or -1 for none.
std::vector<Placed> keyboard (const int states[12], int hovered, int current)
{
    const bool blackKey[12] = { false, true, false, true, false, false, true, false, true, false, true, false };
    // Left edges of the cells, not of the visible keys: the 17 px margin of keyFace is included,
    // which is why neighbouring cells overlap.
    const float bgX[12] = { 257, 297, 336, 375, 415, 494, 534, 573, 612, 652, 692, 731 };
    const char* labels[12] = { "key-label-c", "key-label-c-sharp", "key-label-d", "key-label-d-sharp", "key-label-e", "key-label-f",
                               "key-label-f-sharp", "key-label-g", "key-label-g-sharp", "key-label-a", "key-label-a-sharp", "key-label-b" };
    std::vector<Placed> v;
    for (int i = 0; i < 12; ++i)
    {
        const bool b = blackKey[i];
        const float x = bgX[i], y = b ? 118.0f : 200.0f;
        const int s = states[i];
        v.push_back ({ b ? "black-key-bg" : "white-key-bg", x, y, 2 * s + (i == hovered ? 1 : 0) });
        // A key shows either its label or, under the pointer, the add, remove and speaker buttons.
        if (i != hovered)
            v.push_back ({ labels[i], x + (b ? 18.0f : 19.0f), y + (b ? 42.0f : 59.0f), s });
        else
        {
            const char* add = b ? "black-key-add" : "white-key-add";
            const char* remove = b ? "black-key-remove" : "white-key-remove";
            const float by = y + (b ? 52.0f : 71.0f);
            // Picks button rows by the key's state. A disabled key (state 1) gets row 2 of the add
            // button, row 3 of the remove button and row 4 of the speaker, since 3 x 1 + 1 = 4.
            v.push_back ({ add, x + 52.0f, by, s == 0 ? 0 : s == 1 ? 2 : 4 });
            v.push_back ({ remove, x + 17.0f, by, s == 0 ? 0 : s == 1 ? 3 : 4 });
            v.push_back ({ b ? "black-key-speaker" : "white-key-speaker", x + 18.0f, y + 17.0f, 3 * s + 1 });
        }
        // Added after the key's own parts, so that the glow lies on top of them; the order in the
        // list is the order of drawing.
        if (i == current)
            v.push_back ({ b ? "black-key-current" : "white-key-current", x, y });
    }
    return v;
}

void writePreview (const std::vector<Image>& images, const std::vector<Placed>& placed, const std::vector<PreviewText>& texts, const File& file)
{
    Image img (Image::RGB, 1094, 700, true);
    Graphics g (img);
    // Drawn in list order, so later entries cover earlier ones and the background has to come
    // first. The texts follow after all the pictures and so stand above the glare and any overlay.
    for (const auto& p : placed)
        drawPlaced (g, images, p);
    for (const auto& t : texts)
    {
        g.setColour (t.colour);
        g.setFont (font (t.fontIndex, t.height));
        g.drawText (t.text, Rectangle<float> (t.x, t.y, t.w, t.h), Justification::centred);
    }
    writePng (img, file);
}

/** Scale text of the tuning display centred on x 129, as the display places it. */
void addScaleText (std::vector<Placed>& v, const char* note, const char* scale, int row)
{
    const float centre = 129.0f;
    const auto& s = assetNamed (scale);
    if (note == nullptr)
    {
        v.push_back ({ scale, centre - (float) (s.cellWidth / 2), 179.0f, row });
        return;
    }
    const auto& n = assetNamed (note);
    // Note and scale are centred as a pair, on whole pixels. Widths of 47 and 60 give 129 - 53 =
    // 76 for the note and 123 for the scale. The differing y values put both on one baseline: 175
    // + 32 = 179 + 28 = 207.
    const float nx = centre - (float) ((s.cellWidth + n.cellWidth) / 2);
    v.push_back ({ note, nx, 175.0f, row });
    v.push_back ({ scale, nx + (float) n.cellWidth, 179.0f, row });
}

/** Appends placed assets in order: a braced list, an array or a vector of them. */
void append (std::vector<Placed>& v, std::initializer_list<Placed> more)
{
    v.insert (v.end(), more);
}

// A braced list gives the template no type to deduce, so it goes to the overload above, while
// arrays and vectors come here. `more` must not be `v` itself, because the insertion can move its
// storage.
template <typename Range>
void append (std::vector<Placed>& v, const Range& more)
{
    v.insert (v.end(), std::begin (more), std::end (more));
}

void writePreviews (const std::vector<Image>& images, const String& prefix)
{
    const Colour value (0xffa3e9ff);
    // The parts that the editor previews share, from the back to the front. The bypassed preview
    // changes entries 1, 7 and 8 by index, so the order of this list must not shift without
    // adjusting it there.
    const auto common = [] (bool tuneOn, bool shiftOn)
    {
        std::vector<Placed> v {
            { "background", 0, 0 },
            { "plugin-logo", 5, 13 },
            { "undo-button", 228, 19 },
            { "redo-button", 268, 19, 3 },
            { "prev-preset-button", 607, 18 },
            { "next-preset-button", 649, 18 },
            { "save-button", 701, 19, 1 },
            { "tooltip-button", 942, 19, 3 },
            { "bypass-button", 994, 19, 3 },
            { "power-button", 3, 79, tuneOn ? 0 : 3 },
            { "tune-header", 78, 83, tuneOn ? 0 : 1 },
        };
        if (shiftOn)
            v.push_back ({ "shift-glow", 850, 90 });
        append (v, { { "shift-header", 914, 83, shiftOn ? 0 : 1 },
                     { "power-button", 1049, 79, shiftOn ? 0 : 3 },
                     { "formant-display", 927, 135, 90, shiftOn ? 0 : 1 } });
        return v;
    };
    // Adds the footer and the knobs. Knobs of a module that is off are left out, and the bodies
    // painted into the background then show in their place. It is called before the glare and the
    // tooltips are added, so that those end up on top.
    const auto tail = [] (std::vector<Placed>& v, bool tuneOn, bool shiftOn)
    {
        append (v, { { "divider-shift", 1041, 670 }, { "low-latency", 952, 669 }, { "hq", 1051, 669, 3 }, { "realtime", 880, 669, 1 },
                     { "divider-shift", 942, 670 } });
        if (tuneOn)
            append (v, { { "strength-knob", 378, 470, 110 }, { "sustain-knob", 261, 385, 64 }, { "transition-knob", 37, 412, 85 } });
        if (shiftOn)
            append (v, { { "knob-lg", 881, 413, 72 }, { "knob-md", 581, 470, 80 }, { "knob-sm", 739, 385, 127 } });
        append (v, { { "link-button", 689, 609, 2 }, { "fine-button", 999, 596, 0 }, { "group-button-1", 76, 658 },
                     { "group-button-2", 111, 658, 3 }, { "group-button-3", 146, 658, 1 }, { "group-button-4", 181, 658 } });
    };
    // Sample values, not worked out from the knob frames. Their positions are written as the
    // knob's place in `tail` plus an offset into its face, so they have to move along with the
    // knobs.
    const std::vector<PreviewText> values {
        { "+3", 881 + 42, 413 + 64, 84, 40, 32, medium, value },   { "+5", 581 + 32, 470 + 48, 64, 30, 24, medium, value },
        { "100%", 739 + 22, 385 + 35, 44, 18, 14, medium, value }, { "440 Hz", 785, 93, 45, 15, 12, regular, Colour (0xbf656773) },
    };

    // 1: tuning display, C minor, hover on E, correcting to G
    {
        // E (index 4) is disabled and hovered, so its face comes from row 2 x 1 + 1 = 3, and it
        // shows the buttons instead of its label.
        const int states[12] = { 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1 };
        auto v = common (true, true);
        append (v, { { "display-glow", 14, 90 },
                     { "caldrin-key-button", 70, 305 },
                     { "set-scale", 99, 226 } });
        addScaleText (v, "c", "min", 0);
        append (v, keyboard (states, 4, 7));
        tail (v, true, true);
        append (v, { { "value-editor", 421, 438 },
                     { "glare", 0, 0 } });
        auto texts = values;
        texts.push_back ({ "100%", 421 + 4, 438 + 1, 32, 18, 11, regular, pal::text });
        writePreview (images, v, texts, File (prefix + "-editor.png"));
    }
    // 2: scale panel (flats, E flat harmonic minor), tooltips on
    {
        const int states[12] = { 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0 };
        auto v = common (true, true);
        append (v, { { "set-scale-divider-lines", 59, 124 },
                     { "flat-set", 155, 122, 0 },
                     { "sharp-set", 85, 123, 3 } });
        const Placed notes[] = { { "a-flat-set", 166, 256 }, { "a-set", 57, 154 }, { "b-flat-set", 112, 155 }, { "b-set", 166, 154 },
                                 { "c-set", 56, 188 },       { "d-flat-set", 112, 189 }, { "d-set", 166, 188 }, { "e-flat-set", 57, 222, 3 },
                                 { "e-set", 111, 221, 1 },   { "f-set", 165, 222 },  { "g-flat-set", 57, 256 }, { "g-set", 111, 256, 2 } };
        append (v, notes);
        const Placed scales[] = { { "chromatic-set", 132, 291 }, { "maj-pent-set", 87, 311, 1 }, { "maj-set", 58, 291 },
                                  { "min-pent-set", 155, 311 },  { "min-set", 96, 291 },         { "harm-set", 44, 311, 3 } };
        append (v, scales);
        append (v, keyboard (states, -1, 3));
        tail (v, true, true);
        v.push_back ({ "glare", 0, 0 });
        append (v, { { "tooltip-shift", 669, 582 }, { "tooltip-mix", 485, 473 },
                     { "tooltip-preset", 411, 58 }, { "tooltip-strength", 412, 599 } });
        writePreview (images, v, values, File (prefix + "-scale-panel.png"));
    }
    // 3: learned-key panel with learned notes; shift module in Realtime (off)
    {
        const int states[12] = { 2, 1, 0, 1, 2, 2, 1, 2, 1, 2, 1, 1 };
        auto v = common (true, false);
        append (v, { { "caldrin-display-glow", 5, 80 },
                     { "caldrin-cancel-button", 91, 300, 1 },
                     { "caldrin-lock-button", 121, 267, 3 },
                     { "caldrin-reset-button", 39, 268, 2 },
                     { "caldrin-logo-lg", 109, 138 },
                     { "caldrin-note-slider-bg", 45, 216 },
                     { "caldrin-notes-label", 111, 244 } });
        append (v, keyboard (states, 9, -1));
        tail (v, true, false);
        append (v, { { "glare", 0, 0 },
                     { "tooltip-low latency", 726, 516 } });
        writePreview (images, v, { { "", 0, 0, 0, 0, 1, 0, pal::lavender } }, File (prefix + "-caldrin-panel.png"));
    }
    // 4: bypassed, with the save dialog open
    {
        const int states[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        auto v = common (true, true);
        // Entries of the list made by `common`: 7 is the tooltip button, 8 the bypass button and 1
        // the logo. Their rows are changed to suit the bypassed state.
        v[7].row = 0;
        v[8].row = 0;
        v[1].row = 3;
        addScaleText (v, nullptr, "chromatic", 0);
        append (v, { { "set-scale", 99, 226 },
                     { "caldrin-key-button", 70, 305 } });
        append (v, keyboard (states, -1, -1));
        tail (v, true, true);
        append (v, { { "bypass-overlay", 2, 78 },
                     { "glare", 0, 0 } });
        writePreview (images, v, {}, File (prefix + "-bypassed.png"));
    }
    // 5: credit screen
    {
        std::vector<Placed> v { { "credit-screen", 0, 0 },    { "close-button", 19, 30 },     { "pdf-button", 207, 545 },
                                { "update-button", 449, 545, 3 }, { "support-button", 726, 545, 3 }, { "gui-size-xs", 425, 30 },
                                { "gui-size-s", 478, 30 },    { "gui-size-default", 525, 30, 1 }, { "gui-size-l", 609, 30 },
                                { "gui-size-xl", 655, 30 } };
        writePreview (images, v, { { "Version 1.5.2", 0, 241, 1094, 32, 16, regular, Colour (0x80a3a6b5) } }, File (prefix + "-credit.png"));
    }
}

} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // Exit codes: 2 for missing arguments, 1 for a font that cannot be read, an unknown asset name
    // or a file that cannot be written, and 0 otherwise. Warnings about texts that do not fit
    // leave the code at 0.
    File out;
    String sheet;
    int jobs = 6;
    bool measure = false;
    for (int i = 1; i < argc; ++i)
    {
        const String arg (argv[i]);
        // Looks ahead without consuming; the options that take a value skip it themselves. If the
        // value is missing, `next` is empty, so a trailing --jobs gives 0, which is raised to one
        // thread. Unknown arguments are passed over.
        const String next = i + 1 < argc ? String (argv[i + 1]) : String();
        if (arg == "--fonts")
            fontFolder = File (next), ++i;
        else if (arg == "--out")
            out = File (next), ++i;
        else if (arg == "--sheet")
            sheet = next, ++i;
        else if (arg == "--jobs")
            jobs = jmax (1, next.getIntValue()), ++i;
        else if (arg == "--measure")
            measure = true;
    }
    // The font folder must exist in both modes. The output folder may be absent, as it is created
    // later, and is not needed for measuring.
    if (! fontFolder.isDirectory() || (out == File() && ! measure))
    {
        std::fprintf (stderr, "usage: corvan-artgen --fonts <dir> --out <dir> [--sheet <prefix>] [--jobs N] [--measure]\n");
        return 2;
    }

    if (measure)
    {
        // Prints the size in the manifest next to the size the text needs, for text sprites and
        // tooltips, and ends without writing a file. Use it to choose cell sizes after changing a
        // text or a font.
        for (const auto& a : art::productAssets)
            if (a.painter == art::Painter::textSprite)
                std::printf ("%-20s cell %3d  text %6.1f\n", a.name, a.cellWidth, textSpriteWidth (a));
            else if (a.painter == art::Painter::tooltip)
                std::printf ("%-20s height %3d  needs %4.0f\n", a.name, a.cellHeight, tooltipHeightFor (a));
        return 0;
    }

    out.createDirectory();
    const int count = art::productAssetCount;
    // Sized in advance so that the workers can store into it without a lock: each asset has one
    // scale-1 task, and each such task writes its own element.
    std::vector<Image> previews ((size_t) count);
    std::atomic<int> next { 0 };
    // A file that cannot be written does not stop the other tasks, so one run reports each
    // failure; the flag is looked at after the threads have ended.
    std::atomic<bool> failed { false };

    // heaviest first: long strips dominate the time
    std::vector<int> order ((size_t) count * 2);
    // A task number holds both the asset and the scale: task 7 is asset 3 at the second scale.
    for (int i = 0; i < count * 2; ++i)
        order[(size_t) i] = i;
    const auto cost = [] (int task)
    {
        const auto& a = art::productAssets[task / 2];
        // The number of pixels, counted four times for the second scale, where width and height
        // double. The cast comes first so that the whole product is worked out in 64 bits.
        return (int64) a.cellWidth * a.cellHeight * a.columns * a.rows * ((task % 2) == 1 ? 4 : 1);
    };
    // With the heaviest tasks started first, a long strip is not left for the end, where one
    // thread would work on it while the others have nothing to do. The order has no effect on the
    // files.
    std::sort (order.begin(), order.end(), [&] (int l, int r) { return cost (l) > cost (r); });

    const auto worker = [&]
    {
        for (;;)
        {
            // The atomic increment hands each task to exactly one thread. Threads that get a
            // number past the end stop, so `next` finishes above the number of tasks.
            const int n = next++;
            if (n >= count * 2)
                return;
            const int task = order[(size_t) n];
            const auto& a = art::productAssets[task / 2];
            const int scale = art::assetScales[task % 2];
            const auto image = render (a, scale);
            const auto file = out.getChildFile (String (a.name) + (scale == 1 ? ".png" : "@2x.png"));
            if (! writePng (image, file))
            {
                std::fprintf (stderr, "artgen: cannot write %s\n", file.getFullPathName().toRawUTF8());
                failed = true;
            }
            // Keeps a handle to the picture for the contact sheets and previews, which work at
            // scale 1.
            if (scale == 1)
                previews[(size_t) (task / 2)] = image;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < jobs; ++i)
        threads.emplace_back (worker);
    // All threads must have ended before `failed` and `previews` are read below, and a thread
    // object that is still running may not be destroyed.
    for (auto& t : threads)
        t.join();
    if (failed)
        return 1;

    if (sheet.isNotEmpty())
    {
        writeContactSheets (previews, sheet);
        // The previews go next to the contact sheet: for the prefix "build/art/sheet" the first
        // one is "build/art/art-preview-editor.png".
        writePreviews (previews, sheet.upToLastOccurrenceOf ("/", true, false) + "art-preview");
    }
    // Halved because each asset is painted at two scales and raises the same warnings both times.
    std::printf ("artgen: %d assets, %d files, %d warnings\n", count, count * 2, warnings.load() / 2);
    return 0;
}
