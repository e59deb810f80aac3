/*
 * Holds the editor's pixel layout as constant tables that pair a child's name with its image,
 * position and, in some rows, a size and a parent. Names are strings that spell out member
 * expressions, the form the editor's findLayoutChild takes, so the compiler cannot check them
 * against the classes. The twelve piano keys have a compact table, which three small functions
 * expand by key and column number into image, position and child name. Other tables cover value
 * editors, tooltips, pop-ups and the tune-module panels. Each table is a function-local static,
 * built on the first call and returned by const reference afterwards.
 */
#include "ui/editor/EditorLayout.h"

namespace corvanlayout
{
namespace
{
// Short names for the last column of the tables. Rows are positional, so a row that names a parent
// must also write the two size fields before it, as zeros when it gives no size; rows without a
// parent take the default of Entry.
constexpr auto credit = Parent::creditScreen;
constexpr auto panel = Parent::panel;
} // namespace

// Rows that come before the piano keys. Row order matters wherever children are added in sequence,
// because JUCE paints later siblings over earlier ones: the background therefore stands first. A
// new row that has to lie under the keys belongs here, one that has to cover them in
// editorEntriesAfterKeys.
const std::vector<Entry>& editorEntriesBeforeKeys()
{
    static const std::vector<Entry> entries {
        { "backgroundImage", "background", 0, 0 },
        { "creditScreenBackground", "credit-screen", 0, 0, 0, 0, credit },
        { "shiftGlow", "shift-glow", 850, 90 },
        { "pluginLogoButton", "plugin-logo", 5, 13 },
        { "undoButton", "undo-button", 228, 19 },
        { "redoButton", "redo-button", 268, 19 },
        { "presetName", "", 402, 17, 205, 42 },
        { "presetPrevButton", "prev-preset-button", 607, 18 },
        { "presetNextButton", "next-preset-button", 649, 18 },
        { "presetSaveButton", "save-button", 701, 19 },
        { "tooltipToggleButton", "tooltip-button", 942, 19 },
        { "bypassButton", "bypass-button", 994, 19 },
        { "tuneModuleBypassButton", "power-button", 3, 79 },
        { "tuneModuleHeader", "tune-header", 78, 83 },
    };
    return entries;
}

// Rows that come after the keys, ending with the bypass overlay and the glare so that both can lie
// over the controls. Keep those two last when adding rows.
const std::vector<Entry>& editorEntriesAfterKeys()
{
    // The indices of the mode buttons do not run from left to right. By x the order is
    // shiftModeButton[2] at 880, shiftDivider[1] at 942, shiftModeButton[0] at 952,
    // shiftDivider[0] at 1041 and shiftModeButton[1] at 1051. The shared shiftModeButtonY keeps
    // the three buttons on one line.
    static const std::vector<Entry> entries {
        { "pitchReferenceValue", "", 785, 93, 45, 15 },
        { "shiftDivider[0]", "divider-shift", 1041, 670 },
        { "shiftModeButton[0]", "low-latency", 952, shiftModeButtonY },
        { "shiftModeButton[1]", "hq", 1051, shiftModeButtonY },
        { "shiftModeButton[2]", "realtime", 880, shiftModeButtonY },
        { "shiftDivider[1]", "divider-shift", 942, 670 },
        { "shiftModuleHeader", "shift-header", 914, 83 },
        { "shiftModuleBypassButton", "power-button", 1049, 79 },
        { "formantDisplay", "formant-display", 927, 135 },
        { "strengthKnob", "strength-knob", 378, 470 },
        { "humanizeKnob", "sustain-knob", 261, 385 },
        { "speedKnob", "transition-knob", 37, 412 },
        { "pitchShiftKnob", "knob-lg", 881, 413 },
        { "formantKnob", "knob-md", 581, 470 },
        { "formantLinkButton", "link-button", 689, 609 },
        { "fineShiftButton", "fine-button", 999, 596 },
        { "mixKnob", "knob-sm", 739, 385 },
        { "groupButton[0]", "group-button-1", 76, 658 },
        { "groupButton[1]", "group-button-2", 111, 658 },
        { "groupButton[2]", "group-button-3", 146, 658 },
        { "groupButton[3]", "group-button-4", 181, 658 },
        { "creditPdfButton", "pdf-button", 207, 545, 0, 0, credit },
        { "creditUpdateButton", "update-button", 449, 545, 0, 0, credit },
        { "creditSupportButton", "support-button", 726, 545, 0, 0, credit },
        { "creditVersionLabel", "", 0, 241, 1094, 32, credit },
        { "uiScaleButtons[0]", "gui-size-xs", 425, 30, 0, 0, credit },
        { "uiScaleButtons[1]", "gui-size-s", 478, 30, 0, 0, credit },
        { "uiScaleButtons[2]", "gui-size-default", 525, 30, 0, 0, credit },
        { "uiScaleButtons[3]", "gui-size-l", 609, 30, 0, 0, credit },
        { "uiScaleButtons[4]", "gui-size-xl", 655, 30, 0, 0, credit },
        { "creditCloseButton", "close-button", 19, 30, 0, 0, credit },
        { "bypassImage", "bypass-overlay", 2, 78 },
        { "glareImage", "glare", 0, 0 },
    };
    return entries;
}

// One row per semitone, from C at 0 to B at 11. White keys start at y 200 and repeat every 79
// pixels; black keys start at y 118. The points are absolute, not offsets from the key, so moving
// a key means shifting all six by the same amount. On a white key the label lies 19 right and 59
// down from the background, as in C: 257 + 19 = 276 and 200 + 59 = 259. The overlay repeats the
// background's point so that it covers the key exactly.
const std::array<KeyEntry, 12>& keyEntries()
{
    // background, label, add, remove, play, current overlay
    static const std::array<KeyEntry, 12> keys { {
        { false, "key-label-c", { 257, 200 }, { 276, 259 }, { 309, 271 }, { 274, 271 }, { 275, 217 }, { 257, 200 } },
        { true, "key-label-c-sharp", { 297, 118 }, { 315, 160 }, { 349, 170 }, { 314, 170 }, { 315, 135 }, { 297, 118 } },
        { false, "key-label-d", { 336, 200 }, { 355, 259 }, { 388, 271 }, { 353, 271 }, { 354, 217 }, { 336, 200 } },
        { true, "key-label-d-sharp", { 375, 118 }, { 393, 160 }, { 427, 170 }, { 392, 170 }, { 393, 135 }, { 375, 118 } },
        { false, "key-label-e", { 415, 200 }, { 434, 259 }, { 467, 271 }, { 432, 271 }, { 433, 217 }, { 415, 200 } },
        { false, "key-label-f", { 494, 200 }, { 513, 259 }, { 546, 271 }, { 511, 271 }, { 512, 217 }, { 494, 200 } },
        { true, "key-label-f-sharp", { 534, 118 }, { 552, 160 }, { 586, 170 }, { 551, 170 }, { 552, 135 }, { 534, 118 } },
        { false, "key-label-g", { 573, 200 }, { 592, 259 }, { 625, 271 }, { 590, 271 }, { 591, 217 }, { 573, 200 } },
        { true, "key-label-g-sharp", { 612, 118 }, { 630, 160 }, { 664, 170 }, { 629, 170 }, { 630, 135 }, { 612, 118 } },
        { false, "key-label-a", { 652, 200 }, { 671, 259 }, { 704, 271 }, { 669, 271 }, { 670, 217 }, { 652, 200 } },
        { true, "key-label-a-sharp", { 692, 118 }, { 710, 160 }, { 744, 170 }, { 709, 170 }, { 710, 135 }, { 692, 118 } },
        { false, "key-label-b", { 731, 200 }, { 750, 259 }, { 783, 271 }, { 748, 271 }, { 749, 217 }, { 731, 200 } },
    } };
    return keys;
}

// Builds the image name for one piece of a key. Key 1, column 0 gives "black-key-bg" and key 0,
// column 4 gives "white-key-speaker". The column numbers must stay in step with keyPosition and
// keyColumns, or a piece gets another piece's image or place.
juce::String keyAsset (int key, int column)
{
    const auto& k = keyEntries()[(size_t) juce::jlimit (0, 11, key)];
    const juce::String colour = k.black ? "black-key-" : "white-key-";

    switch (column)
    {
        case 0: return colour + "bg";
        // The label is the one image that differs per note, so it comes from the row and ignores
        // the colour prefix.
        case 1: return k.labelAsset;
        case 2: return colour + "add";
        case 3: return colour + "remove";
        case 4: return colour + "speaker";
        case 5: return colour + "current";
        // A column outside 0 to 5 yields an empty name here, whereas keyPosition and keyChildName
        // clamp it to the nearest column.
        default: return {};
    }
}

// Clamps both arguments, so any pair of integers gives a valid point: key 12, column 4 reads the
// row of key 11 and returns (749, 217).
juce::Point<int> keyPosition (int key, int column)
{
    const auto& k = keyEntries()[(size_t) juce::jlimit (0, 11, key)];
    // Lays the named points out in column order so that the column can serve as an index; this
    // order is what ties the numbers to the fields.
    const juce::Point<int> positions[] { k.background, k.label, k.add, k.remove, k.play, k.current };
    return positions[juce::jlimit (0, 5, column)];
}

// Only the column is clamped. The key number goes into the text unchanged, so callers have to pass
// 0 to 11 for the name to match the row that keyAsset and keyPosition use.
juce::String keyChildName (int key, int column)
{
    return "keyboardNotes[" + juce::String (key) + "]->" + keyColumns[juce::jlimit (0, 5, column)];
}

// Covers the three knobs that have no DraggableParamValue member in the editor; pitch shift,
// formant and mix have one each.
const std::vector<ValueEditorEntry>& valueEditorEntries()
{
    static const std::vector<ValueEditorEntry> entries {
        { "speedKnob", "value-editor-ms", 94, 382 },
        { "humanizeKnob", "value-editor", 285, 353 },
        { "strengthKnob", "value-editor", 421, 438 },
    };
    return entries;
}

// Each row ties one tooltip image and its position to the children that call it up. A child
// appears in just one row, which keeps the choice of tooltip unambiguous. The image names follow
// the wording on screen rather than the members: humanizeKnob goes with "sustain" and speedKnob
// with "transition".
const std::vector<TooltipEntry>& tooltipEntries()
{
    static const std::vector<TooltipEntry> entries {
        { "tooltip-tune-bypass", 3, 111, { "tuneModuleBypassButton" } },
        { "tooltip-shift-bypass", 765, 111, { "shiftModuleBypassButton" } },
        { "tooltip-undo-redo", 191, 58, { "undoButton", "redoButton" } },
        { "tooltip-preset", 411, 58, { "presetPrevButton", "presetNextButton", "presetName" } },
        { "tooltip-save-new", 617, 58, { "presetSaveButton" } },
        { "tooltip-toggle", 781, 58, { "tooltipToggleButton" } },
        { "tooltip-bypass", 863, 58, { "bypassButton" } },
        { "tooltip-pitch-ref", 516, 111, { "pitchReferenceValue" } },
        { "tooltip-caldrin-key", 103, 331, { "tuneDisplay->caldrinKeyButton" } },
        { "tooltip-low latency", 726, 516, { "shiftModeButton[0]", "shiftModeButton[1]", "shiftModeButton[2]" } },
        { "tooltip-sustain", 275, 475, { "humanizeKnob" } },
        { "tooltip-transition", 93, 582, { "speedKnob" } },
        { "tooltip-group", 13, 559, { "groupButton[0]", "groupButton[1]", "groupButton[2]", "groupButton[3]" } },
        { "tooltip-strength", 412, 599, { "strengthKnob" } },
        { "tooltip-shift", 669, 582, { "pitchShiftKnob", "pitchShiftValue" } },
        { "tooltip-formant", 336, 598, { "formantKnob", "formantValue" } },
        { "tooltip-formant-link", 386, 507, { "formantLinkButton" } },
        { "tooltip-shift-fine", 696, 493, { "fineShiftButton" } },
        { "tooltip-mix", 485, 473, { "mixKnob", "mixValue" } },
    };
    return entries;
}

// Bounds as x, y, width and height. The browser and the delete dialog share their left edge, top
// and width, so one can take the other's place without a sideways jump. The save dialog is wider
// but has the same middle: 338 + 418 / 2 = 547, against 402 + 289 / 2 = 546.5.
const std::vector<PopUpEntry>& popUpEntries()
{
    static const std::vector<PopUpEntry> entries {
        { "*presetBrowser", { 402, 70, 289, 417 } },
        { "*deletePresetDialog", { 402, 70, 289, 144 } },
        { "*savePresetDialog", { 338, 70, 418, 200 } },
    };
    return entries;
}

// An index such as "8+12" is literal text in the name, not a sum worked out here. Adding 12 marks
// the flat spelling of the same semitone: 8 is G sharp and 8+12 is A flat. Both spellings sit
// within a pixel of each other, so a change to one position needs the same change to its partner.
// Natural notes have a single row.
const std::vector<Entry>& setScalePanelEntries()
{
    static const std::vector<Entry> entries {
        { "dividers", "set-scale-divider-lines", 59, 124, 0, 0, panel },
        { "flatButton", "flat-set", 155, 122, 0, 0, panel },
        { "sharpButton", "sharp-set", 85, 123, 0, 0, panel },
        { "*noteButtons[8+12]", "a-flat-set", 166, 256, 0, 0, panel },
        { "*noteButtons[9]", "a-set", 57, 154, 0, 0, panel },
        { "*noteButtons[10]", "a-sharp-set", 112, 155, 0, 0, panel },
        { "*noteButtons[10+12]", "b-flat-set", 112, 155, 0, 0, panel },
        { "*noteButtons[11]", "b-set", 166, 154, 0, 0, panel },
        { "*noteButtons[0]", "c-set", 56, 188, 0, 0, panel },
        { "*noteButtons[1]", "c-sharp-set", 112, 189, 0, 0, panel },
        { "*noteButtons[1+12]", "d-flat-set", 112, 189, 0, 0, panel },
        { "*noteButtons[2]", "d-set", 166, 188, 0, 0, panel },
        { "*noteButtons[3]", "d-sharp-set", 58, 222, 0, 0, panel },
        { "*noteButtons[3+12]", "e-flat-set", 57, 222, 0, 0, panel },
        { "*noteButtons[4]", "e-set", 111, 221, 0, 0, panel },
        { "*noteButtons[5]", "f-set", 165, 222, 0, 0, panel },
        { "*noteButtons[6]", "f-sharp-set", 58, 256, 0, 0, panel },
        { "*noteButtons[6+12]", "g-flat-set", 57, 256, 0, 0, panel },
        { "*noteButtons[7]", "g-set", 111, 256, 0, 0, panel },
        { "*noteButtons[8]", "g-sharp-set", 166, 256, 0, 0, panel },
        { "*scaleButtons[Scale::Chromatic]", "chromatic-set", 132, 291, 0, 0, panel },
        { "*scaleButtons[Scale::MajorPentatonic]", "maj-pent-set", 87, 311, 0, 0, panel },
        { "*scaleButtons[Scale::Major]", "maj-set", 58, 291, 0, 0, panel },
        { "*scaleButtons[Scale::MinorPentatonic]", "min-pent-set", 155, 311, 0, 0, panel },
        { "*scaleButtons[Scale::Minor]", "min-set", 96, 291, 0, 0, panel },
        { "*scaleButtons[Scale::HarmonicMinor]", "harm-set", 44, 311, 0, 0, panel },
    };
    return entries;
}

// The glow stands first so that, added in row order, it stays behind the buttons and the slider.
const std::vector<Entry>& caldrinKeyPanelEntries()
{
    static const std::vector<Entry> entries {
        { "glow", "caldrin-display-glow", 5, 80, 0, 0, panel },
        { "cancelButton", "caldrin-cancel-button", 91, 300, 0, 0, panel },
        { "lockButton", "caldrin-lock-button", 121, 267, 0, 0, panel },
        { "resetButton", "caldrin-reset-button", 39, 268, 0, 0, panel },
        { "logo", "caldrin-logo-lg", 109, 138, 0, 0, panel },
        { "caldrinSlider", "caldrin-note-slider-bg", 45, 216, 0, 0, panel },
        { "notesLabel", "caldrin-notes-label", 111, 244, 0, 0, panel },
    };
    return entries;
}

// Uses the same +12 rule for flats as setScalePanelEntries. All note sprites share (0, 175) and
// all scale sprites (0, 179), so these rows set a common height and do not keep the sprites apart.
// Custom has a sprite here but no button in the scale panel.
const std::vector<Entry>& tuneDisplayEntries()
{
    static const std::vector<Entry> entries {
        { "glow", "display-glow", 14, 90, 0, 0, panel },
        { "caldrinKeyButton", "caldrin-key-button", 70, 305, 0, 0, panel },
        { "setScaleLabel", "set-scale", 99, 226, 0, 0, panel },
        { "*noteSprites[8+12]", "a-flat", 0, 175, 0, 0, panel },
        { "*noteSprites[9]", "a", 0, 175, 0, 0, panel },
        { "*noteSprites[10]", "a-sharp", 0, 175, 0, 0, panel },
        { "*noteSprites[10+12]", "b-flat", 0, 175, 0, 0, panel },
        { "*noteSprites[11]", "b", 0, 175, 0, 0, panel },
        { "*noteSprites[0]", "c", 0, 175, 0, 0, panel },
        { "*noteSprites[1]", "c-sharp", 0, 175, 0, 0, panel },
        { "*noteSprites[1+12]", "d-flat", 0, 175, 0, 0, panel },
        { "*noteSprites[2]", "d", 0, 175, 0, 0, panel },
        { "*noteSprites[3]", "d-sharp", 0, 175, 0, 0, panel },
        { "*noteSprites[3+12]", "e-flat", 0, 175, 0, 0, panel },
        { "*noteSprites[4]", "e", 0, 175, 0, 0, panel },
        { "*noteSprites[5]", "f", 0, 175, 0, 0, panel },
        { "*noteSprites[6]", "f-sharp", 0, 175, 0, 0, panel },
        { "*noteSprites[6+12]", "g-flat", 0, 175, 0, 0, panel },
        { "*noteSprites[7]", "g", 0, 175, 0, 0, panel },
        { "*noteSprites[8]", "g-sharp", 0, 175, 0, 0, panel },
        { "*scaleSprites[Scale::Chromatic]", "chromatic", 0, 179, 0, 0, panel },
        { "*scaleSprites[Scale::Custom]", "custom", 0, 179, 0, 0, panel },
        { "*scaleSprites[Scale::MajorPentatonic]", "maj-pent", 0, 179, 0, 0, panel },
        { "*scaleSprites[Scale::Major]", "maj", 0, 179, 0, 0, panel },
        { "*scaleSprites[Scale::MinorPentatonic]", "min-pent", 0, 179, 0, 0, panel },
        { "*scaleSprites[Scale::Minor]", "min", 0, 179, 0, 0, panel },
        { "*scaleSprites[Scale::HarmonicMinor]", "harm", 0, 179, 0, 0, panel },
    };
    return entries;
}
} // namespace corvanlayout
