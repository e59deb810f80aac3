// Every child of the editor, of its credit screen, of the twelve keys and of the three
// panels against the layout tables: parent, name, asset, position and size in editor
// coordinates, z-order and visibility after the build, and how many children each has.

#include "EditorTestSupport.h"

#include "pitch/PitchCorrector.h"
#include "ui/kit/GraphicsResource.h"
#include "ui/kit/ValueEditor.h"

using namespace editortest;

namespace
{
/** One expected child: "parent name asset x y [w h] visibility" (the size buttons carry
    the names the credit screen gives them after the layout, "uiscale_" + per cent). Asset "-" is none;
    visibility V (visible), H (hidden). Parents: editor, credit, key0 ... key11,
    tuneDisplay, setScalePanel, caldrinKeyPanel. Within a parent, lines are in z-order. */
const char* const expectedLayout = R"(
editor backgroundImage background 0 0 V
credit creditScreenBackground credit-screen 0 0 V
editor shiftGlow shift-glow 850 90 V
editor pluginLogoButton plugin-logo 5 13 V
editor undoButton undo-button 228 19 V
editor redoButton redo-button 268 19 V
editor presetName - 402 17 205 42 V
editor presetPrevButton prev-preset-button 607 18 V
editor presetNextButton next-preset-button 649 18 V
editor presetSaveButton save-button 701 19 V
editor tooltipToggleButton tooltip-button 942 19 V
editor bypassButton bypass-button 994 19 V
editor tuneModuleBypassButton power-button 3 79 V
editor tuneModuleHeader tune-header 78 83 V
editor pitchReferenceValue - 785 93 45 15 V
editor shiftDivider[0] divider-shift 1041 670 V
editor shiftModeButton[0] low-latency 952 669 V
editor shiftModeButton[1] hq 1051 669 V
editor shiftModeButton[2] realtime 880 669 V
editor shiftDivider[1] divider-shift 942 670 V
editor shiftModuleHeader shift-header 914 83 V
editor shiftModuleBypassButton power-button 1049 79 V
editor formantDisplay formant-display 927 135 V
editor strengthKnob strength-knob 378 470 V
editor humanizeKnob sustain-knob 261 385 V
editor speedKnob transition-knob 37 412 V
editor pitchShiftKnob knob-lg 881 413 V
editor formantKnob knob-md 581 470 V
editor formantLinkButton link-button 689 609 V
editor fineShiftButton fine-button 999 596 V
editor mixKnob knob-sm 739 385 V
editor groupButton[0] group-button-1 76 658 V
editor groupButton[1] group-button-2 111 658 V
editor groupButton[2] group-button-3 146 658 V
editor groupButton[3] group-button-4 181 658 V
credit creditPdfButton pdf-button 207 545 V
credit creditUpdateButton update-button 449 545 V
credit creditSupportButton support-button 726 545 V
credit creditVersionLabel - 0 241 1094 32 V
credit uiscale_50 gui-size-xs 425 30 V
credit uiscale_80 gui-size-s 478 30 V
credit uiscale_100 gui-size-default 525 30 V
credit uiscale_120 gui-size-l 609 30 V
credit uiscale_150 gui-size-xl 655 30 V
credit creditCloseButton close-button 19 30 V
editor bypassImage bypass-overlay 2 78 V
editor glareImage glare 0 0 V
tuneDisplay glow display-glow 14 90 V
tuneDisplay caldrinKeyButton caldrin-key-button 70 305 V
tuneDisplay setScaleLabel set-scale 99 226 V
setScalePanel dividers set-scale-divider-lines 59 124 V
setScalePanel flatButton flat-set 155 122 V
setScalePanel sharpButton sharp-set 85 123 V
setScalePanel *noteButtons[8+12] a-flat-set 166 256 H
setScalePanel *noteButtons[9] a-set 57 154 V
setScalePanel *noteButtons[10] a-sharp-set 112 155 V
setScalePanel *noteButtons[10+12] b-flat-set 112 155 H
setScalePanel *noteButtons[11] b-set 166 154 V
setScalePanel *noteButtons[0] c-set 56 188 V
setScalePanel *noteButtons[1] c-sharp-set 112 189 V
setScalePanel *noteButtons[1+12] d-flat-set 112 189 H
setScalePanel *noteButtons[2] d-set 166 188 V
setScalePanel *noteButtons[3] d-sharp-set 58 222 V
setScalePanel *noteButtons[3+12] e-flat-set 57 222 H
setScalePanel *noteButtons[4] e-set 111 221 V
setScalePanel *noteButtons[5] f-set 165 222 V
setScalePanel *noteButtons[6] f-sharp-set 58 256 V
setScalePanel *noteButtons[6+12] g-flat-set 57 256 H
setScalePanel *noteButtons[7] g-set 111 256 V
setScalePanel *noteButtons[8] g-sharp-set 166 256 V
setScalePanel *scaleButtons[Scale::Chromatic] chromatic-set 132 291 V
setScalePanel *scaleButtons[Scale::MajorPentatonic] maj-pent-set 87 311 V
setScalePanel *scaleButtons[Scale::Major] maj-set 58 291 V
setScalePanel *scaleButtons[Scale::MinorPentatonic] min-pent-set 155 311 V
setScalePanel *scaleButtons[Scale::Minor] min-set 96 291 V
setScalePanel *scaleButtons[Scale::HarmonicMinor] harm-set 44 311 V
caldrinKeyPanel glow caldrin-display-glow 5 80 V
caldrinKeyPanel cancelButton caldrin-cancel-button 91 300 V
caldrinKeyPanel lockButton caldrin-lock-button 121 267 V
caldrinKeyPanel resetButton caldrin-reset-button 39 268 V
caldrinKeyPanel logo caldrin-logo-lg 109 138 V
caldrinKeyPanel caldrinSlider caldrin-note-slider-bg 45 216 V
caldrinKeyPanel notesLabel caldrin-notes-label 111 244 V
)";

/** The keyboard: per key, its colour, label asset and the positions of background,
    label, add, remove, play and current overlay. */
struct KeyRow
{
    // First half of the asset name for the sprites that differ between white and black keys,
    // joined with a suffix such as "-key-bg" in expectedEntries().
    const char* colour;
    // A complete asset name, used as it stands, because each key has a label of its own.
    const char* label;
    // One x, y pair per child. The six pairs must stay in the order of the arrays "columns" and
    // "assets" in expectedEntries(), which are read with the same index.
    int at[6][2];
};

// The row number is also the index into editor.keyboardNotes and the number in the parent name
// "key0" to "key11", so the rows must run in semitones from C. White keys stand 79 apart (257,
// 336, 415 and so on). Within one colour the offsets from the background are constant: a white
// label is at +19, +59, a black one at +18, +42. When a key moves, its whole row moves with it.
// The current overlay repeats the background's position.
const KeyRow keys[12] {
    { "white", "key-label-c", { { 257, 200 }, { 276, 259 }, { 309, 271 }, { 274, 271 }, { 275, 217 }, { 257, 200 } } },
    { "black", "key-label-c-sharp", { { 297, 118 }, { 315, 160 }, { 349, 170 }, { 314, 170 }, { 315, 135 }, { 297, 118 } } },
    { "white", "key-label-d", { { 336, 200 }, { 355, 259 }, { 388, 271 }, { 353, 271 }, { 354, 217 }, { 336, 200 } } },
    { "black", "key-label-d-sharp", { { 375, 118 }, { 393, 160 }, { 427, 170 }, { 392, 170 }, { 393, 135 }, { 375, 118 } } },
    { "white", "key-label-e", { { 415, 200 }, { 434, 259 }, { 467, 271 }, { 432, 271 }, { 433, 217 }, { 415, 200 } } },
    { "white", "key-label-f", { { 494, 200 }, { 513, 259 }, { 546, 271 }, { 511, 271 }, { 512, 217 }, { 494, 200 } } },
    { "black", "key-label-f-sharp", { { 534, 118 }, { 552, 160 }, { 586, 170 }, { 551, 170 }, { 552, 135 }, { 534, 118 } } },
    { "white", "key-label-g", { { 573, 200 }, { 592, 259 }, { 625, 271 }, { 590, 271 }, { 591, 217 }, { 573, 200 } } },
    { "black", "key-label-g-sharp", { { 612, 118 }, { 630, 160 }, { 664, 170 }, { 629, 170 }, { 630, 135 }, { 612, 118 } } },
    { "white", "key-label-a", { { 652, 200 }, { 671, 259 }, { 704, 271 }, { 669, 271 }, { 670, 217 }, { 652, 200 } } },
    { "black", "key-label-a-sharp", { { 692, 118 }, { 710, 160 }, { 744, 170 }, { 709, 170 }, { 710, 135 }, { 692, 118 } } },
    { "white", "key-label-b", { { 731, 200 }, { 750, 259 }, { 783, 271 }, { 748, 271 }, { 749, 217 }, { 731, 200 } } },
};

struct Expected
{
    // The asset is empty for a component without a sprite or image, which is also what assetOf()
    // returns for such a component, so the two compare equal.
    juce::String parent, name, asset;
    // A negative x marks a child whose x and z-order are not compared; its y, size and visibility
    // still are.
    juce::Rectangle<int> bounds; // width 0: the asset's cell
    bool visible;
};

// Joins three sources into one list: the text table, the keyboard rows, and the note and scale
// sprites of the tune display. The order matters within one parent, since the test expects child
// indices to rise along the list; rows of different parents may be mixed freely.
std::vector<Expected> expectedEntries()
{
    std::vector<Expected> out;

    for (auto line : juce::StringArray::fromLines (expectedLayout))
    {
        // Each single space separates two tokens, so a name or asset cannot contain one, and a
        // doubled space would add an empty token and shift the fields after it.
        auto t = juce::StringArray::fromTokens (line.trim(), " ", "");
        // Drops the blank lines at the ends of the raw string. A row cut short would be dropped as
        // well, which for the editor, the credit screen, the tune display and the scale panel then
        // shows up as a wrong count at the end of the test.
        if (t.size() < 6)
            continue;
        // Six tokens make a row without a size, eight a row with one. "editor presetName - 402 17
        // 205 42 V" has eight and gives the bounds 402, 17, 205, 42, whereas "editor undoButton
        // undo-button 228 19 V" has six and gets width and height 0.
        const bool sized = t.size() == 8;
        // Visibility is read from the last token, so the same expression serves both row lengths.
        // Anything other than "V" counts as hidden.
        out.push_back ({ t[0], t[1], t[2] == "-" ? juce::String() : t[2],
                         { t[3].getIntValue(), t[4].getIntValue(), sized ? t[5].getIntValue() : 0, sized ? t[6].getIntValue() : 0 },
                         t[t.size() - 1] == "V" });
    }

    // Key children: the label shows while the key is not hovered; the buttons and the
    // overlay are hidden.
    const char* columns[] { "background", "label", "addButton", "removeButton", "playButton", "currentOverlay" };
    // The label's slot is null because its full name comes from the key table. The c == 1 branch
    // below keeps the null pointer from being appended to a string.
    const char* assets[] { "-key-bg", nullptr, "-key-add", "-key-remove", "-key-speaker", "-key-current" };
    const bool shown[] { true, true, false, false, false, false };

    // Adds 72 entries, six for each key. For k = 1 and c = 2 the result is parent "key1", name
    // "keyboardNotes[1]->addButton", asset "black-key-add", position 349, 170, hidden.
    for (int k = 0; k < 12; ++k)
        for (int c = 0; c < 6; ++c)
            out.push_back ({ "key" + juce::String (k), "keyboardNotes[" + juce::String (k) + "]->" + columns[c],
                             c == 1 ? juce::String (keys[k].label) : juce::String (keys[k].colour) + assets[c],
                             { keys[k].at[c][0], keys[k].at[c][1], 0, 0 }, shown[c] });

    // Note and scale sprites: the default scale (C, chromatic) shows "chromatic" alone.
    const char* noteNames[] { "*noteSprites[8+12]", "a-flat", "*noteSprites[9]", "a", "*noteSprites[10]", "a-sharp",
                              "*noteSprites[10+12]", "b-flat", "*noteSprites[11]", "b", "*noteSprites[0]", "c",
                              "*noteSprites[1]", "c-sharp", "*noteSprites[1+12]", "d-flat", "*noteSprites[2]", "d",
                              "*noteSprites[3]", "d-sharp", "*noteSprites[3+12]", "e-flat", "*noteSprites[4]", "e",
                              "*noteSprites[5]", "f", "*noteSprites[6]", "f-sharp", "*noteSprites[6+12]", "g-flat",
                              "*noteSprites[7]", "g", "*noteSprites[8]", "g-sharp" };
    // Steps through name and asset pairs, so 34 strings give 17 sprites: twelve notes plus second
    // spellings for the five black ones, at index + 12. The x of -1 leaves the horizontal position
    // and the order open, while y must still be 175.
    for (int i = 0; i < 34; i += 2)
        out.push_back ({ "tuneDisplay", noteNames[i], noteNames[i + 1], { -1, 175, 0, 0 }, false });

    const char* scaleNames[] { "*scaleSprites[Scale::Chromatic]", "chromatic", "*scaleSprites[Scale::Custom]", "custom",
                               "*scaleSprites[Scale::MajorPentatonic]", "maj-pent", "*scaleSprites[Scale::Major]", "maj",
                               "*scaleSprites[Scale::MinorPentatonic]", "min-pent", "*scaleSprites[Scale::Minor]", "min",
                               "*scaleSprites[Scale::HarmonicMinor]", "harm" };
    // Seven pairs, with "chromatic" first, so i == 0 singles out the one sprite expected to be
    // visible. A new pair must go after it, and the limit of 14 must grow by two.
    for (int i = 0; i < 14; i += 2)
        out.push_back ({ "tuneDisplay", scaleNames[i], scaleNames[i + 1], { -1, 179, 0, 0 }, i == 0 });

    return out;
}

// Finds the artwork name by trying the three component kinds that can report one. The result is
// empty for any other component, which matches the rows with "-" in the asset column.
juce::String assetOf (juce::Component& c)
{
    if (auto* b = dynamic_cast<SpriteButton*> (&c))
        return b->getSpriteName();
    if (auto* s = dynamic_cast<SpriteComponentBase*> (&c))
        return s->getSpriteName();
    if (auto* i = dynamic_cast<ImageComponent*> (&c))
        return i->getImageName();
    return {};
}
} // namespace

TEST (EditorLayout, EveryChildSitsWhereTheTablesPutItWithItsAssetOrderAndVisibility)
{
    ProductEditor product;
    auto& editor = *product.editor;
    auto* art = GraphicsResource::getInstance();
    // A fatal check, because the loop below dereferences this pointer to look up frame sizes.
    ASSERT_NE (art, nullptr);

    // Maps the parent names used in the tables to the live components. A new parent in the tables
    // needs an entry here or in the key loop below.
    std::map<juce::String, juce::Component*> parents { { "editor", &editor },
                                                       { "credit", &editor.creditScreen },
                                                       { "tuneDisplay", &editor.tuneDisplay },
                                                       { "setScalePanel", &editor.setScalePanel },
                                                       { "caldrinKeyPanel", &editor.caldrinKeyPanel } };
    for (int k = 0; k < 12; ++k)
        parents["key" + juce::String (k)] = editor.keyboardNotes[k];

    // Both are kept per parent: the child index of the last row checked for order, and the number
    // of rows whose child was found.
    std::map<juce::String, int> lastIndex, counted;
    const auto expected = expectedEntries();

    for (const auto& e : expected)
    {
        // Adds the parent and child name to each failure message from this pass, since otherwise
        // the line number would be the same for all rows.
        SCOPED_TRACE ((e.parent + " " + e.name).toStdString());
        // at() throws for a parent name that is not in the map, where operator[] would insert a
        // null pointer that is then dereferenced.
        auto& parent = *parents.at (e.parent);
        auto* child = childNamed (parent, e.name);
        // A missing child ends the whole test here, so the later rows and the counts are not
        // reached.
        ASSERT_NE (child, nullptr);
        ++counted[e.parent];

        EXPECT_EQ (assetOf (*child), e.asset);

        // A row's own size wins; without one the size is that of the asset's frame. The rows with
        // "-" as asset all give a size, so no frame is looked up for an empty name.
        auto size = e.bounds.getWidth() > 0 ? e.bounds.withZeroOrigin() : art->getFrameSize (e.asset);
        // Without this check, missing artwork would make the expected size 0 by 0 and the size
        // checks below would fail without naming the cause.
        ASSERT_FALSE (size.isEmpty()) << "no artwork for " << e.asset;
        // Padding (the size buttons' wider click areas) grows the bounds around the artwork.
        auto at = inEditor (editor, *child);
        // Takes the padding off again so that the table can hold the position of the artwork. With
        // a padding of 5 on each side, for instance, a button with bounds starting at 420, 25
        // would be compared as 425, 30.
        if (auto* padded = dynamic_cast<ComponentWithPadding*> (child))
            at = padded->getPadding().subtractedFrom (at);
        EXPECT_EQ (at.getWidth(), size.getWidth());
        EXPECT_EQ (at.getHeight(), size.getHeight());
        EXPECT_EQ (at.getY(), e.bounds.getY());
        if (e.bounds.getX() >= 0) // the scale text is moved by the display itself
            EXPECT_EQ (at.getX(), e.bounds.getX());

        // isVisible() reports the component's own flag and ignores its parents. That is why
        // children of the credit screen and of the hidden panels can be listed as visible.
        EXPECT_EQ (child->isVisible(), e.visible);

        // Lines of one parent come in z-order (the sprites of the scale text are checked
        // for order among themselves only by their own entries).
        // A key brings its live buttons to the front when it refreshes (below), so
        // among a key's children only the background and the label keep their order.
        const int index = parent.getIndexOfChildComponent (child);
        // The prefix matches the parents "key0" to "key11" and not "caldrinKeyPanel". endsWith()
        // is case-sensitive, so it relies on the child names ending in exactly "background" and
        // "label".
        const bool keyButtonOrOverlay = e.parent.startsWith ("key") && ! e.name.endsWith ("background") && ! e.name.endsWith ("label");
        if (e.bounds.getX() >= 0 && ! keyButtonOrOverlay)
        {
            // Indices need only rise, not follow each other, because the editor also holds
            // children that the tables leave out. The count() test avoids reading a default 0 for
            // a parent's first row, which would reject a background at index 0; -1 accepts it.
            EXPECT_GT (index, lastIndex.count (e.parent) ? lastIndex[e.parent] : -1);
            lastIndex[e.parent] = index;
        }
    }

    // Counts: nothing more in the credit screen, the keys or the panels than the tables
    // name; the editor further holds the 19 tooltips, 3 pop-ups, 3 value editors, 3 value
    // displays, 3 panels, 12 keys and the credit screen.
    EXPECT_EQ (counted["editor"], 36);
    // The terms follow the order of the list in the comment above. Adding a direct child to the
    // editor means changing the matching term, and the 36 as well if the child gets a row in the
    // table.
    EXPECT_EQ (editor.getNumChildComponents(), 36 + 19 + 3 + 3 + 3 + 3 + 12 + 1);
    EXPECT_EQ (editor.creditScreen.getNumChildComponents(), counted["credit"]);
    EXPECT_EQ (counted["credit"], 11);
    // The three rows of the text table plus 17 note and 7 scale sprites.
    EXPECT_EQ (editor.tuneDisplay.getNumChildComponents(), 3 + 24);
    EXPECT_EQ (counted["tuneDisplay"], 3 + 24);
    // Dividers, flat and sharp buttons, then 17 note buttons and 6 scale buttons. There is one
    // button fewer than there are scale sprites, because "custom" has a sprite but no button.
    EXPECT_EQ (editor.setScalePanel.getNumChildComponents(), 3 + 17 + 6);
    EXPECT_EQ (counted["setScalePanel"], 3 + 17 + 6);
    EXPECT_EQ (editor.caldrinKeyPanel.getNumChildComponents(), 7);
    for (int k = 0; k < 12; ++k)
    {
        // Every note is enabled (chromatic): the speaker and then the remove button on top.
        auto& key = *editor.keyboardNotes[k];
        EXPECT_EQ (key.getNumChildComponents(), 6);
        // Index 5 is the frontmost of six children. Both positions depend on the default scale, so
        // a different default would change which buttons are expected on top.
        EXPECT_EQ (key.getChildComponent (5), &key.removeButton);
        EXPECT_EQ (key.getChildComponent (4), &key.playButton);
    }

    // Panels and keys sit just below "shiftDivider[0]", the value displays right above
    // their knobs.
    const int divider = editor.getIndexOfChildComponent (&editor.shiftDivider[0]);
    EXPECT_EQ (editor.getIndexOfChildComponent (&editor.tuneDisplay), divider - 15);
    EXPECT_EQ (editor.getIndexOfChildComponent (&editor.setScalePanel), divider - 14);
    EXPECT_EQ (editor.getIndexOfChildComponent (&editor.caldrinKeyPanel), divider - 13);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (editor.getIndexOfChildComponent (editor.keyboardNotes[k]), divider - 12 + k);
    // Stricter than the loop's check: the display must come directly after its knob, with nothing
    // in between. The table rows that follow these knobs still pass, since gaps are allowed there.
    EXPECT_EQ (editor.getIndexOfChildComponent (&editor.pitchShiftValue), editor.getIndexOfChildComponent (&editor.pitchShiftKnob) + 1);
    EXPECT_EQ (editor.getIndexOfChildComponent (&editor.formantValue), editor.getIndexOfChildComponent (&editor.formantKnob) + 1);
    EXPECT_EQ (editor.getIndexOfChildComponent (&editor.mixValue), editor.getIndexOfChildComponent (&editor.mixKnob) + 1);

    EXPECT_TRUE (editor.tuneDisplay.isVisible());
    EXPECT_FALSE (editor.setScalePanel.isVisible());
    EXPECT_FALSE (editor.caldrinKeyPanel.isVisible());
    EXPECT_FALSE (editor.creditScreen.isVisible());
    // The second rectangle encloses the first: it spans 43 to 215 by 120 to 330, against 80 to 176
    // by 160 to 256.
    EXPECT_EQ (editor.tuneDisplayHoverBounds, juce::Rectangle<int> (80, 160, 96, 96));
    EXPECT_EQ (editor.setScalePanelHoverBounds, juce::Rectangle<int> (43, 120, 172, 210));
}

TEST (EditorLayout, TooltipsValueEditorsAndPopUps)
{
    ProductEditor product;
    auto& editor = *product.editor;
    auto* art = GraphicsResource::getInstance();

    struct Tip
    {
        // Serves both as the expected image name and as the key for the artwork's size.
        const char* asset;
        int x, y;
        std::vector<juce::Component*> targets;
    };
    auto& e = editor;
    // The entries are matched by index with editor.tooltips and must also be in z-order, so a new
    // tooltip belongs at the same place in both lists.
    const std::vector<Tip> tips {
        { "tooltip-tune-bypass", 3, 111, { &e.tuneModuleBypassButton } },
        { "tooltip-shift-bypass", 765, 111, { &e.shiftModuleBypassButton } },
        { "tooltip-undo-redo", 191, 58, { &e.undoButton, &e.redoButton } },
        { "tooltip-preset", 411, 58, { &e.presetPrevButton, &e.presetNextButton, e.presetName.get() } },
        { "tooltip-save-new", 617, 58, { &e.presetSaveButton } },
        { "tooltip-toggle", 781, 58, { &e.tooltipToggleButton } },
        { "tooltip-bypass", 863, 58, { &e.bypassButton } },
        { "tooltip-pitch-ref", 516, 111, { &e.pitchReferenceValue } },
        { "tooltip-caldrin-key", 103, 331, { &e.tuneDisplay.caldrinKeyButton } },
        { "tooltip-low latency", 726, 516, { &e.shiftModeButton[0], &e.shiftModeButton[1], &e.shiftModeButton[2] } },
        { "tooltip-sustain", 275, 475, { &e.humanizeKnob } },
        { "tooltip-transition", 93, 582, { &e.speedKnob } },
        { "tooltip-group", 13, 559, { &e.groupButton[0], &e.groupButton[1], &e.groupButton[2], &e.groupButton[3] } },
        { "tooltip-strength", 412, 599, { &e.strengthKnob } },
        { "tooltip-shift", 669, 582, { &e.pitchShiftKnob, &e.pitchShiftValue } },
        { "tooltip-formant", 336, 598, { &e.formantKnob, &e.formantValue } },
        { "tooltip-formant-link", 386, 507, { &e.formantLinkButton } },
        { "tooltip-shift-fine", 696, 493, { &e.fineShiftButton } },
        { "tooltip-mix", 485, 473, { &e.mixKnob, &e.mixValue } },
    };

    // Fatal, because the loop indexes both lists with the same i and would run past the end of the
    // shorter one.
    ASSERT_EQ (editor.tooltips.size(), (int) tips.size());
    // Starting at -1 lets the first tooltip sit at index 0, yet rejects one that is not a child of
    // the editor, for which JUCE also returns -1.
    int previous = -1;

    for (int i = 0; i < (int) tips.size(); ++i)
    {
        auto* tip = editor.tooltips[i];
        SCOPED_TRACE (tips[(size_t) i].asset);
        EXPECT_EQ (tip->getImageName(), tips[(size_t) i].asset);
        // The artwork supplies width and height; withPosition() replaces only the origin with the
        // one from the list.
        EXPECT_EQ (tip->getBounds(), art->getImageBounds (tips[(size_t) i].asset).withPosition (tips[(size_t) i].x, tips[(size_t) i].y));
        EXPECT_EQ (tip->getParentComponent(), &editor);
        EXPECT_FALSE (tip->isVisible());
        const int index = editor.getIndexOfChildComponent (tip);
        EXPECT_GT (index, previous);
        previous = index;

    }

    // Value editors: position, background and the field inside.
    struct VE
    {
        // The value editor is reached through its knob, which ties each expected position to the
        // right slider even where two of them share an asset.
        LumarSlider* knob;
        const char* asset;
        int x, y;
    };
    for (auto v : { VE { &e.speedKnob, "value-editor-ms", 94, 382 }, VE { &e.humanizeKnob, "value-editor", 285, 353 },
                    VE { &e.strengthKnob, "value-editor", 421, 438 } })
    {
        SCOPED_TRACE (v.asset);
        auto* ve = v.knob->getValueEditor();
        ASSERT_NE (ve, nullptr);
        // The value editor hangs on the editor itself and not on the knob, so the positions listed
        // above are in editor coordinates.
        EXPECT_EQ (ve->getParentComponent(), &editor);
        EXPECT_EQ (ve->getImageName(), v.asset);
        EXPECT_EQ (ve->getBounds(), art->getImageBounds (v.asset).withPosition (v.x, v.y));
        const int w = ve->getWidth();
        // The field starts 4 in from the left, and 10 in total come off the width: an editor 60
        // wide would have a field of 50. The nested jmax calls stop at 0, so a width of 8 gives 0
        // and not -2.
        EXPECT_EQ (ve->getField().getBounds(), juce::Rectangle<int> (4, 1, juce::jmax (0, juce::jmax (0, w - 4) - 6), 18));
        EXPECT_FALSE (ve->isVisible());
    }

    // The transition editor shows the corrector's milliseconds through "mapperSpeed".
    auto* speedField = &e.speedKnob.getValueEditor()->getField();
    // Checked first and fatally, so that a missing mapper is reported as such before the field's
    // parameter is compared.
    ASSERT_NE (product.processor.getParamMapper ("mapperSpeed"), nullptr);
    // Compares addresses: the field must refer to the same parameter object that the corrector
    // returns, and an equal value in another object would not do.
    EXPECT_EQ (speedField->getShownParameter(), product.processor.getPitchCorrector()->getParameterById ("paramSpeed"));

    // Pop-ups: whole editor, inner panel, hidden.
    struct P
    {
        PopUpModal* popUp;
        // The leading asterisk is part of the component's name, as in the "*noteButtons" rows of
        // the table.
        const char* name;
        // Relative to the pop-up. As the pop-up must fill the editor from its origin, these are
        // editor coordinates too.
        juce::Rectangle<int> panel;
    };
    for (auto p : { P { e.presetBrowser.get(), "*presetBrowser", { 402, 70, 289, 417 } },
                     P { e.deletePresetDialog.get(), "*deletePresetDialog", { 402, 70, 289, 144 } },
                     P { e.savePresetDialog.get(), "*savePresetDialog", { 338, 70, 418, 200 } } })
    {
        SCOPED_TRACE (p.name);
        // Stops before the pointer is used; the checks below dereference it without testing again.
        ASSERT_NE (p.popUp, nullptr);
        EXPECT_EQ (p.popUp->getName(), p.name);
        EXPECT_EQ (p.popUp->getParentComponent(), &editor);
        EXPECT_EQ (p.popUp->getBounds(), editor.getLocalBounds());
        EXPECT_EQ (p.popUp->panel.getBounds(), p.panel);
        // The pop-up covers the whole editor, so it has to start hidden or it would lie over the
        // controls.
        EXPECT_FALSE (p.popUp->isVisible());
    }
}
