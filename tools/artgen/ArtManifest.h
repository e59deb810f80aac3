#pragma once

/** The product's artwork, one row per asset: the single place where asset names,
    sprite grids, cell sizes and the painter of each asset live.

    The art generator (tools/artgen) draws every row twice, "NAME.png" at scale 1 and
    "NAME@2x.png" at scale 2, into the build tree; the build packs both into the
    product resource table. Tests include this header to check the packed table.

    Row format (the build also reads the names from this file: keep one asset per
    line, each line starting with `{ "name",`):
        name, columns, rows, cell width and height at scale 1, painter,
        looks (one letter per sheet row, see `Look` in the generator; empty for
        painters that know their rows), text, integer argument, flags.

    Sizes follow the editor's fixed layout of 1094 x 700: each cell is bounded by
    its neighbours (see the comments per group). No JUCE dependency. */

namespace corvan::art
{
enum class Painter
{
    background,        // the editor's backdrop (opaque)
    creditScreen,      // the credit screen picture (opaque)
    bypassOverlay,     // veil over both modules while bypassed
    glare,             // faint light over the whole editor
    glow,              // soft halo behind a lit panel; arg = 0 cyan, 1 lavender
    keyCurrent,        // ring around the key of the note being corrected to; arg 0 white, 1 black
    valueEditor,       // pop-up box behind a typed value
    scaleDividers,     // the scale panel's grid lines
    message,           // warning line (illegal characters)
    tooltip,           // text = "Title|Body"
    headerStrip,       // module title strip; text = title, arg = width of a trailing rule (0 none)
    divider,           // thin vertical divider; rows: normal, bypassed
    textSprite,        // text on two rows (active, inactive); arg = text style
    caldrinLogo,       // the learned-key emblem; rows active, inactive
    caldrinTrack,      // the learned-key slider groove; rows enabled, disabled
    button,            // text or icon button; looks per row; arg = icon (0 = text only)
    knob,              // 128-frame rotary strip; arg = knob style
    formantDisplay,    // 2 x 128: formant against pitch, columns lit and dim
    keyFace,           // keyboard key face, six rows; arg 0 white, 1 black
    keyLabel,          // note name on a key, rows enabled, disabled, learned
};

/** Flags of an asset. */
enum : int
{
    opaque = 1,        // drawn over nothing: written without alpha
    boxed = 2,         // button with a visible body (otherwise drawn bare, lit on hover)
    danger = 4,        // destructive action
    underline = 8,     // selected row marked by a bar under the text
    lavender = 16,     // learned-key colour instead of the cyan accent
    warn = 32,         // "on" rows in amber (bypass engaged)
};

/** Text styles of `Painter::textSprite`. */
enum : int
{
    styleNoteName = 0, // large note name of the tuning display
    styleScaleName,    // scale type beside the note name
    styleSmallCaps,    // small spaced label ("SET SCALE", "NOTES")
};

/** Icons of `Painter::button` (0 draws the text alone). */
enum : int
{
    iconNone = 0,
    iconLogo, iconUndo, iconRedo, iconPrev, iconNext, iconSave, iconHelp, iconPower,
    iconBypass, iconClose, iconTrash, iconSpeaker, iconPlus, iconMinus, iconLink,
    iconSharp, iconFlat, iconLock, iconReset, iconCaldrin, iconGroup,
};

/** Knob styles of `Painter::knob`. */
enum : int
{
    knobPointer = 0,   // cap with a pointer line, value arc from the minimum
    knobBipolar,       // cap with a pointer, arc from the centre (frame 64 reads 0)
    knobRing,          // hollow ring for a value display in its centre, arc from the centre
    knobRingUnipolar,  // hollow ring, arc from the minimum
};

/** A note name, drawn with the generator's own accidentals: a letter A to G, alone or
    followed by '#' or 'b' ("C", "F#", "Bb"). Other short texts ("HQ", "1") are labels. */
constexpr bool isNoteName (const char* text)
{
    if (text == nullptr || text[0] < 'A' || text[0] > 'G')
        return false;
    return text[1] == '\0' || ((text[1] == '#' || text[1] == 'b') && text[2] == '\0');
}

struct ArtAsset
{
    const char* name;
    int columns, rows;
    int cellWidth, cellHeight; // one cell at scale 1
    Painter painter;
    const char* looks;         // one letter per row for buttons
    const char* text;
    int arg;
    int flags;
};

// clang-format off
inline constexpr ArtAsset productAssets[] = {
    // Whole pictures of the editor (1094 x 700) and its layers.
    { "background", 1, 1, 1094, 700, Painter::background, "", "", 0, opaque },
    { "credit-screen", 1, 1, 1094, 700, Painter::creditScreen, "", "", 0, opaque },
    { "bypass-overlay", 1, 1, 1090, 620, Painter::bypassOverlay, "", "", 0, 0 },   // at 2, 78: below the header
    { "glare", 1, 1, 1094, 700, Painter::glare, "", "", 0, 0 },
    // Glows, centred on what they light.
    { "shift-glow", 1, 1, 244, 300, Painter::glow, "", "", 0, 0 },                // at 850, 90: shift module column
    { "display-glow", 1, 1, 230, 236, Painter::glow, "", "", 0, 0 },              // at 14, 90: centre x 129 like the scale text
    { "caldrin-display-glow", 1, 1, 248, 250, Painter::glow, "", "", 1, 0 },      // at 5, 80: centre x 129
    // Keyboard: keys 79 px apart; each key cell is its face (70 px) plus a 17 px margin all round,
    // so the hit rectangle (cell less 17 px) is the face and neighbouring faces never share pixels.
    { "white-key-bg", 1, 6, 104, 126, Painter::keyFace, "", "", 0, 0 },
    { "black-key-bg", 1, 6, 104, 102, Painter::keyFace, "", "", 1, 0 },
    { "white-key-current", 1, 1, 104, 126, Painter::keyCurrent, "", "", 0, 0 },
    { "black-key-current", 1, 1, 104, 102, Painter::keyCurrent, "", "", 1, 0 },
    { "white-key-speaker", 1, 9, 68, 50, Painter::button, "nodqrslmk", "", iconSpeaker, 0 },  // face top, above the +/- pair
    { "black-key-speaker", 1, 9, 68, 33, Painter::button, "nodqrslmk", "", iconSpeaker, 0 },
    { "white-key-add", 1, 7, 35, 36, Painter::button, "xnodlmk", "", iconPlus, 0 },           // right half of the face bottom
    { "white-key-remove", 1, 7, 35, 36, Painter::button, "nodxlmk", "", iconMinus, 0 },       // left half
    { "black-key-add", 1, 7, 35, 30, Painter::button, "xnodlmk", "", iconPlus, 0 },
    { "black-key-remove", 1, 7, 35, 30, Painter::button, "nodxlmk", "", iconMinus, 0 },
    { "key-label-c", 1, 3, 66, 40, Painter::keyLabel, "", "C", 0, 0 },
    { "key-label-c-sharp", 1, 3, 66, 32, Painter::keyLabel, "", "C#", 1, 0 },
    { "key-label-d", 1, 3, 66, 40, Painter::keyLabel, "", "D", 0, 0 },
    { "key-label-d-sharp", 1, 3, 66, 32, Painter::keyLabel, "", "D#", 1, 0 },
    { "key-label-e", 1, 3, 66, 40, Painter::keyLabel, "", "E", 0, 0 },
    { "key-label-f", 1, 3, 66, 40, Painter::keyLabel, "", "F", 0, 0 },
    { "key-label-f-sharp", 1, 3, 66, 32, Painter::keyLabel, "", "F#", 1, 0 },
    { "key-label-g", 1, 3, 66, 40, Painter::keyLabel, "", "G", 0, 0 },
    { "key-label-g-sharp", 1, 3, 66, 32, Painter::keyLabel, "", "G#", 1, 0 },
    { "key-label-a", 1, 3, 66, 40, Painter::keyLabel, "", "A", 0, 0 },
    { "key-label-a-sharp", 1, 3, 66, 32, Painter::keyLabel, "", "A#", 1, 0 },
    { "key-label-b", 1, 3, 66, 40, Painter::keyLabel, "", "B", 0, 0 },
    // Header (y 13..59): logo up to the undo button, preset field 402..691 with its arrows.
    { "plugin-logo", 1, 6, 190, 46, Painter::button, "nodqrs", "CORVAN", iconLogo, 0 },
    { "undo-button", 1, 4, 36, 34, Painter::button, "nodx", "", iconUndo, 0 },     // 228 and 268: 40 apart
    { "redo-button", 1, 4, 36, 34, Painter::button, "nodx", "", iconRedo, 0 },
    { "prev-preset-button", 1, 3, 42, 40, Painter::button, "nod", "", iconPrev, 0 }, // 607 and 649: 42 apart
    { "next-preset-button", 1, 3, 42, 40, Painter::button, "nod", "", iconNext, 0 },
    { "save-button", 1, 4, 36, 34, Painter::button, "xnod", "", iconSave, 0 },
    { "tooltip-button", 1, 6, 40, 34, Painter::button, "NOPnod", "", iconHelp, 0 },
    { "bypass-button", 1, 6, 84, 34, Painter::button, "NOPnod", "BYPASS", iconBypass, boxed | warn },  // 994..1078
    // Module titles and switches.
    { "power-button", 1, 6, 40, 28, Painter::button, "NOPnod", "", iconPower, 0 },  // 3, 79 and 1049, 79
    { "tune-header", 1, 2, 700, 22, Painter::headerStrip, "", "PITCH CORRECTION", 0, 0 }, // 78..778, ends before the reference value at 785
    { "shift-header", 1, 2, 130, 22, Painter::headerStrip, "", "PITCH SHIFT", 1, 0 },      // 914..1044, before the power button at 1049
    { "divider-shift", 1, 2, 2, 22, Painter::divider, "", "", 0, 0 },
    // Quality modes at y 669 between the dividers at 942 and 1041.
    { "realtime", 1, 5, 60, 24, Painter::button, "nodNx", "REALTIME", 0, underline },       // 880..940
    { "low-latency", 1, 5, 87, 24, Painter::button, "nodNx", "LOW LATENCY", 0, underline }, // 952..1039
    { "hq", 1, 5, 42, 24, Painter::button, "nodNx", "HQ", 0, underline },                   // 1051..1093
    // Knobs: each bounded below by its tooltip (sustain 475, transition 582, strength 599,
    // formant 598, mix 473, pitch shift 582) and centred under its pop-up value box.
    { "transition-knob", 1, 128, 170, 170, Painter::knob, "", "", knobPointer, 0 },
    { "sustain-knob", 1, 128, 90, 90, Painter::knob, "", "", knobBipolar, 0 },
    { "strength-knob", 1, 128, 128, 128, Painter::knob, "", "", knobPointer, 0 },
    { "knob-lg", 1, 128, 168, 168, Painter::knob, "", "", knobRing, 0 },
    { "knob-md", 1, 128, 128, 128, Painter::knob, "", "", knobRing, 0 },
    { "knob-sm", 1, 128, 88, 88, Painter::knob, "", "", knobRingUnipolar, 0 },
    { "value-editor", 1, 1, 42, 24, Painter::valueEditor, "", "", 0, 0 },          // box 20 high, pointer 4
    { "value-editor-ms", 1, 1, 56, 24, Painter::valueEditor, "", "", 0, 0 },
    { "formant-display", 2, 128, 80, 220, Painter::formantDisplay, "", "", 0, 0 }, // 927, 135: above the large knob
    { "link-button", 1, 4, 48, 20, Painter::button, "NPnd", "LINK", iconLink, boxed },
    { "fine-button", 1, 4, 48, 20, Painter::button, "NPnd", "FINE", 0, boxed },
    { "group-button-1", 1, 6, 32, 28, Painter::button, "nodNOP", "1", 0, boxed },      // 35 apart at y 658
    { "group-button-2", 1, 6, 32, 28, Painter::button, "nodNOP", "2", 0, boxed },
    { "group-button-3", 1, 6, 32, 28, Painter::button, "nodNOP", "3", 0, boxed },
    { "group-button-4", 1, 6, 32, 28, Painter::button, "nodNOP", "4", 0, boxed },
    // Tuning display: text centred on x 129 ("set-scale" 60 wide at 99).
    { "set-scale", 1, 2, 60, 14, Painter::textSprite, "", "SET SCALE", styleSmallCaps, 0 },
    { "a-flat", 1, 2, 39, 40, Painter::textSprite, "", "Ab", styleNoteName, 0 },
    { "a", 1, 2, 26, 40, Painter::textSprite, "", "A", styleNoteName, 0 },
    { "a-sharp", 1, 2, 41, 40, Painter::textSprite, "", "A#", styleNoteName, 0 },
    { "b-flat", 1, 2, 35, 40, Painter::textSprite, "", "Bb", styleNoteName, 0 },
    { "b", 1, 2, 22, 40, Painter::textSprite, "", "B", styleNoteName, 0 },
    { "c", 1, 2, 27, 40, Painter::textSprite, "", "C", styleNoteName, 0 },
    { "c-sharp", 1, 2, 42, 40, Painter::textSprite, "", "C#", styleNoteName, 0 },
    { "d-flat", 1, 2, 37, 40, Painter::textSprite, "", "Db", styleNoteName, 0 },
    { "d", 1, 2, 25, 40, Painter::textSprite, "", "D", styleNoteName, 0 },
    { "d-sharp", 1, 2, 40, 40, Painter::textSprite, "", "D#", styleNoteName, 0 },
    { "e-flat", 1, 2, 31, 40, Painter::textSprite, "", "Eb", styleNoteName, 0 },
    { "e", 1, 2, 18, 40, Painter::textSprite, "", "E", styleNoteName, 0 },
    { "f", 1, 2, 19, 40, Painter::textSprite, "", "F", styleNoteName, 0 },
    { "f-sharp", 1, 2, 34, 40, Painter::textSprite, "", "F#", styleNoteName, 0 },
    { "g-flat", 1, 2, 40, 40, Painter::textSprite, "", "Gb", styleNoteName, 0 },
    { "g", 1, 2, 27, 40, Painter::textSprite, "", "G", styleNoteName, 0 },
    { "g-sharp", 1, 2, 43, 40, Painter::textSprite, "", "G#", styleNoteName, 0 },
    { "maj", 1, 2, 60, 36, Painter::textSprite, "", "Major", styleScaleName, 0 },
    { "min", 1, 2, 59, 36, Painter::textSprite, "", "Minor", styleScaleName, 0 },
    { "harm", 1, 2, 136, 36, Painter::textSprite, "", "Harmonic Minor", styleScaleName, 0 },
    { "maj-pent", 1, 2, 144, 36, Painter::textSprite, "", "Major Pentatonic", styleScaleName, 0 },
    { "min-pent", 1, 2, 143, 36, Painter::textSprite, "", "Minor Pentatonic", styleScaleName, 0 },
    { "chromatic", 1, 2, 99, 36, Painter::textSprite, "", "Chromatic", styleScaleName, 0 },
    { "custom", 1, 2, 78, 36, Painter::textSprite, "", "Custom", styleScaleName, 0 },
    { "caldrin-key-button", 1, 4, 118, 24, Painter::button, "nodx", "CALDRIN KEY", iconCaldrin, boxed | lavender }, // 70..188
    // Scale panel: note grid columns centred at 82, 137, 191, rows 34 apart; scale types in two rows.
    { "set-scale-divider-lines", 1, 1, 150, 170, Painter::scaleDividers, "", "", 0, 0 },  // at 59, 124
    { "sharp-set", 1, 6, 40, 26, Painter::button, "NOPnod", "", iconSharp, 0 },
    { "flat-set", 1, 6, 40, 26, Painter::button, "NOPnod", "", iconFlat, 0 },
    { "a-flat-set", 1, 4, 50, 30, Painter::button, "nodN", "Ab", 0, 0 },
    { "a-set", 1, 4, 50, 30, Painter::button, "nodN", "A", 0, 0 },
    { "a-sharp-set", 1, 4, 50, 30, Painter::button, "nodN", "A#", 0, 0 },
    { "b-flat-set", 1, 4, 50, 30, Painter::button, "nodN", "Bb", 0, 0 },
    { "b-set", 1, 4, 50, 30, Painter::button, "nodN", "B", 0, 0 },
    { "c-set", 1, 4, 50, 30, Painter::button, "nodN", "C", 0, 0 },
    { "c-sharp-set", 1, 4, 50, 30, Painter::button, "nodN", "C#", 0, 0 },
    { "d-flat-set", 1, 4, 50, 30, Painter::button, "nodN", "Db", 0, 0 },
    { "d-set", 1, 4, 50, 30, Painter::button, "nodN", "D", 0, 0 },
    { "d-sharp-set", 1, 4, 50, 30, Painter::button, "nodN", "D#", 0, 0 },
    { "e-flat-set", 1, 4, 50, 30, Painter::button, "nodN", "Eb", 0, 0 },
    { "e-set", 1, 4, 50, 30, Painter::button, "nodN", "E", 0, 0 },
    { "f-set", 1, 4, 50, 30, Painter::button, "nodN", "F", 0, 0 },
    { "f-sharp-set", 1, 4, 50, 30, Painter::button, "nodN", "F#", 0, 0 },
    { "g-flat-set", 1, 4, 50, 30, Painter::button, "nodN", "Gb", 0, 0 },
    { "g-set", 1, 4, 50, 30, Painter::button, "nodN", "G", 0, 0 },
    { "g-sharp-set", 1, 4, 50, 30, Painter::button, "nodN", "G#", 0, 0 },
    { "maj-set", 1, 4, 36, 18, Painter::button, "nodN", "MAJ", 0, 0 },             // 58..94
    { "min-set", 1, 4, 34, 18, Painter::button, "nodN", "MIN", 0, 0 },             // 96..130
    { "chromatic-set", 1, 4, 80, 18, Painter::button, "nodN", "CHROMATIC", 0, 0 }, // 132..212
    { "harm-set", 1, 4, 41, 18, Painter::button, "nodN", "HARM", 0, 0 },           // 44..85
    { "maj-pent-set", 1, 4, 66, 18, Painter::button, "nodN", "MAJ PENT", 0, 0 },   // 87..153
    { "min-pent-set", 1, 4, 58, 18, Painter::button, "nodN", "MIN PENT", 0, 0 },   // 155..213
    // Learned-key panel, centred on x 129 where the positions allow.
    { "caldrin-logo-lg", 1, 2, 40, 64, Painter::caldrinLogo, "", "", 0, 0 },       // 109, 138
    { "caldrin-note-slider-bg", 1, 2, 150, 20, Painter::caldrinTrack, "", "", 0, 0 }, // thumb 9..156 at 45, 216
    { "caldrin-notes-label", 1, 2, 36, 12, Painter::textSprite, "", "NOTES", styleSmallCaps, 0 }, // 111, 244
    { "caldrin-reset-button", 1, 5, 76, 24, Painter::button, "zxnod", "RESET", iconReset, boxed | lavender },   // 39..115
    { "caldrin-lock-button", 1, 5, 76, 24, Painter::button, "zxnod", "LOCK", iconLock, boxed | lavender },      // 121..197
    { "caldrin-cancel-button", 1, 4, 76, 22, Painter::button, "xnod", "CANCEL", 0, boxed | lavender },          // 91..167
    // Credit screen; the two web-page buttons are disabled (row 3) in a build without addresses.
    { "close-button", 1, 3, 32, 32, Painter::button, "nod", "", iconClose, 0 },
    { "pdf-button", 1, 3, 170, 40, Painter::button, "nod", "USER GUIDE", 0, boxed },
    { "update-button", 1, 4, 170, 40, Painter::button, "nodx", "VERSION HISTORY", 0, boxed },
    { "support-button", 1, 4, 170, 40, Painter::button, "nodx", "SUPPORT", 0, boxed },
    // Interface sizes at x 425, 478, 525, 609, 655: 34 wide leaves at least 12 px between
    // neighbours, so horizontal padding up to 6 px keeps the click areas apart.
    { "gui-size-xs", 1, 3, 34, 24, Painter::button, "nNP", "50%", 0, underline },
    { "gui-size-s", 1, 3, 34, 24, Painter::button, "nNP", "80%", 0, underline },
    { "gui-size-default", 1, 3, 34, 24, Painter::button, "nNP", "100%", 0, underline },
    { "gui-size-l", 1, 3, 34, 24, Painter::button, "nNP", "120%", 0, underline },
    { "gui-size-xl", 1, 3, 34, 24, Painter::button, "nNP", "150%", 0, underline },
    // Dialogs: buttons 133 apart from x 18 in 289- and 418-wide panels.
    { "cancel-button", 1, 3, 120, 36, Painter::button, "nod", "CANCEL", 0, boxed },
    { "delete-button", 1, 3, 120, 36, Painter::button, "nod", "DELETE", 0, boxed | danger },
    { "save-new-button", 1, 4, 120, 36, Painter::button, "nodx", "SAVE NEW", 0, boxed },
    { "overwrite-button", 1, 4, 120, 36, Painter::button, "nodx", "OVERWRITE", 0, boxed },
    { "trash-button", 1, 3, 28, 28, Painter::button, "nod", "", iconTrash, 0 },
    { "illegal-character-error", 1, 1, 377, 24, Painter::message, "", "A name cannot hold  \" # @ , ; : < > * ^ | ? \\ /", 0, 0 },
    { "overwrite-tooltip", 1, 1, 230, 68, Painter::tooltip, "", "Read-only name|A factory preset has this name. Choose another name for your preset.", 0, 0 },
    // Tooltips, each placed beside its control and inside the editor.
    { "tooltip-tune-bypass", 1, 1, 230, 68, Painter::tooltip, "", "Pitch correction|Switches the tune module on or off. Off, the voice passes uncorrected.", 0, 0 },
    { "tooltip-shift-bypass", 1, 1, 270, 68, Painter::tooltip, "", "Pitch shift|Switches the shift module (pitch, formant and mix) on or off.", 0, 0 },
    { "tooltip-undo-redo", 1, 1, 170, 68, Painter::tooltip, "", "Undo / Redo|Steps back or forward through your edits.", 0, 0 },
    { "tooltip-preset", 1, 1, 280, 68, Painter::tooltip, "", "Presets|Click the name to browse presets. The arrows load the previous or next one.", 0, 0 },
    { "tooltip-save-new", 1, 1, 210, 56, Painter::tooltip, "", "Save preset|Stores the current settings as a user preset.", 0, 0 },
    { "tooltip-toggle", 1, 1, 196, 56, Painter::tooltip, "", "Help tips|Shows or hides these tips.", 0, 0 },
    { "tooltip-bypass", 1, 1, 224, 68, Painter::tooltip, "", "Bypass|Lets the voice through unprocessed. Click again to switch processing back on.", 0, 0 },
    { "tooltip-pitch-ref", 1, 1, 262, 68, Painter::tooltip, "", "Reference pitch|The frequency of A4 the scale is tuned to. Drag up or down, or double-click to type it.", 0, 0 },
    { "tooltip-caldrin-key", 1, 1, 250, 68, Painter::tooltip, "", "Caldrin key|Sing or play your part: Caldrin listens and learns which notes you use. Lock them in as the scale.", 0, 0 },
    { "tooltip-low latency", 1, 1, 340, 78, Painter::tooltip, "", "Quality mode|High Quality: best sound, all shift controls, most latency. Low Latency: less delay; formant and mix stay. Realtime: no added latency for tracking; the shift module rests.", 0, 0 },
    { "tooltip-sustain", 1, 1, 240, 78, Painter::tooltip, "", "Sustain|Lets held notes keep their natural movement (+) or holds them tighter (-). Drag; type in the box above; double-click resets.", 0, 0 },
    { "tooltip-transition", 1, 1, 240, 68, Painter::tooltip, "", "Transition|How fast the voice glides to the target note. Drag, or type a time in the box above.", 0, 0 },
    { "tooltip-group", 1, 1, 250, 68, Painter::tooltip, "", "Instance groups|Join group 1 to 4: all its instances share the scale, settings and undo. Click the lit group to leave.", 0, 0 },
    { "tooltip-strength", 1, 1, 240, 68, Painter::tooltip, "", "Strength|How firmly each note is pulled to the scale. Drag, or type in the box above.", 0, 0 },
    { "tooltip-shift", 1, 1, 204, 78, Painter::tooltip, "", "Pitch shift|Shifts the voice in semitones. Drag, or double-click the number to type. FINE gives 0.1 steps.", 0, 0 },
    { "tooltip-formant", 1, 1, 236, 78, Painter::tooltip, "", "Formant|Moves the character of the voice up or down without changing its pitch. Drag, or double-click the number to type.", 0, 0 },
    { "tooltip-formant-link", 1, 1, 290, 68, Painter::tooltip, "", "Link|Moves the formant together with the pitch shift; the formant knob then sets both.", 0, 0 },
    { "tooltip-shift-fine", 1, 1, 290, 56, Painter::tooltip, "", "Fine|Pitch shift in 0.1 semitone steps instead of whole semitones.", 0, 0 },
    { "tooltip-mix", 1, 1, 246, 68, Painter::tooltip, "", "Mix|Blends the processed voice with the dry one. Drag, or double-click the number to type.", 0, 0 },
};
// clang-format on

inline constexpr int productAssetCount = (int) (sizeof (productAssets) / sizeof (productAssets[0]));

/** Pixel scales every asset is drawn at: "NAME.png" and "NAME@2x.png". */
inline constexpr int assetScales[] = { 1, 2 };

} // namespace corvan::art
