/*
 * Builds the plug-in's editor and keeps its controls in step with the processor's parameters, the
 * global bypass and the panel on show. Setup needs its order: initUI_pregen binds parameters,
 * initUI_gen places components from the layout tables, and initUI_postgen stacks the panels and
 * keys and copies knob bounds and parameters to the value displays. After that, parameter changes
 * become flag bits, which runRefreshes turns into refresh calls. currentPanel is shared state: it
 * decides what the mouse rules do and whether the note keys read the scale or the learned notes.
 * Scale edits go through the undo manager.
 */
#include "ui/editor/CorvanAudioProcessorEditor.h"

#include "core/InstanceGroupManager.h"
#include "pitch/CaldrinKey.h"
#include "pitch/PitchCorrector.h"
#include "processing/ParamMapper.h"
#include "ui/editor/LayoutPlacement.h"
#include "ui/kit/FontCache.h"
#include "ui/kit/ValueEditor.h"

namespace
{
using Idx = CorvanAudioProcessor::ParameterIndex;
// Milliseconds that panels and the shift glow take to fade in or out.
constexpr int fadeMs = 100;
} // namespace

CorvanAudioProcessorEditor::CorvanAudioProcessorEditor (CorvanAudioProcessor& p)
    : LumarAudioProcessorEditor (p),
      productProcessor (p),
      tuneDisplay (*this),
      setScalePanel (*this),
      caldrinKeyPanel (*this)
{
    // The keys must exist before the layout runs, since findLayoutChild and initUI_gen index into
    // keyboardNotes. A key state of noteLearned means that the user has not overridden that note.
    for (int i = 0; i < 12; ++i)
    {
        keyboardNotes.add (new KeyboardNote (*this, i));
        keyStates[(size_t) i] = noteLearned;
    }
}

CorvanAudioProcessorEditor::~CorvanAudioProcessorEditor()
{
    // The timer stops first, so that no callback reaches an editor that is being taken apart.
    // Learning is switched off because the processor lives on and would otherwise keep learning
    // with no panel to end it.
    stopTimer();
    productProcessor.setCaldrinKeyLearning (false);

    // Out of the listener lists before the listener goes.
    removeMouseListener (&mouseMoveListener);

    // The parameters belong to the processor and outlive the editor; one that still held this
    // listener would call a deleted object at its next change.
    for (auto* parameter : productProcessor.getParameters())
        parameter->removeListener (this);
}

// An index out of range gives a null pointer from the array and so counts as off. The value is the
// normalised one, hence the threshold of 0.5.
bool CorvanAudioProcessorEditor::isParameterOn (int index) const
{
    auto* p = productProcessor.getParameters()[index];
    return p != nullptr && p->getValue() >= 0.5f;
}

// Returns the plain mode number, not the normalised value. Rounding matters because a converted
// value just under 2 would be truncated to 1. A parameter that is not found reads as mode 0.
int CorvanAudioProcessorEditor::getQualityMode() const
{
    auto* p = productProcessor.getHostParameter (Idx::idxPitchShiftMode);
    return p != nullptr ? juce::roundToInt (p->convertFrom0to1 (p->getValue())) : 0;
}

//==============================================================================
void CorvanAudioProcessorEditor::initUndo()
{
    // Also called by groupButtonClicked, so it must bear being run more than once in the editor's
    // life.
    LumarAudioProcessorEditor::initUndo();
    updateGroupButtons();
}

void CorvanAudioProcessorEditor::initUI_pregen()
{
    auto* undo = &getUndoManagerReference();
    auto param = [this] (int index) { return productProcessor.getHostParameter (index); };

    tuneModuleBypassButton.setParameter (param (Idx::idxPitchCorrectionOn), undo);
    tuneModuleBypassButton.setToggleRows (true);

    pitchReferenceValue.setParameter (param (Idx::idxPitchReference), undo);
    pitchReferenceValue.setFont (FontCache::getFont (2, 12.0f));
    pitchReferenceValue.setStateColours (juce::Colour (0xbf656773), juce::Colour (0xd9656773),
                                         juce::Colour (0xf2656773), juce::Colour (0x8c656773));
    pitchReferenceValue.getField().setColourAndUpdate (juce::TextEditor::textColourId, juce::Colour (0xf2656773));
    pitchReferenceValue.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff0d0d0d));
    pitchReferenceValue.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffa3a6b5));
    pitchReferenceValue.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xffa3e9ff));

    shiftModuleBypassButton.setParameter (param (Idx::idxPitchShiftOn), undo);
    shiftModuleBypassButton.setToggleRows (true);
    shiftModuleBypassButton.setDisabledRow (3);

    // The three buttons share one parameter, each with its own value 0, 1 or 2. These are the
    // numbers getQualityMode returns, and refreshShiftModule gives each a different set of visible
    // controls.
    for (int i = 0; i < 3; ++i)
        shiftModeButton[(size_t) i].setParameter (param (Idx::idxPitchShiftMode), (float) i, undo);

    speedKnob.setParameter (param (Idx::idxSpeed), undo);
    strengthKnob.setParameter (param (Idx::idxStrength), undo);
    humanizeKnob.setParameter (param (Idx::idxHumanize), undo);
    pitchShiftKnob.setParameter (param (Idx::idxPitchShift), undo);
    // Whole steps match the untoggled fineShiftButton. The knob and its value display edit the
    // same parameter, so their steps must change together, as the click handler below does.
    pitchShiftKnob.setSnapStep (0, 1.0f);
    pitchShiftValue.setSnapStep (0, 1.0f);
    // Only a first binding: refreshFormantBinding runs at the end of initUI_postgen and moves the
    // knob to the pitch shift parameter if the two are linked.
    formantKnob.setParameter (param (Idx::idxFormantShift), undo);
    mixKnob.setParameter (param (Idx::idxMix), undo);
    formantLinkButton.setParameter (param (Idx::idxLinkPitchAndFormant), undo);

    fineShiftButton.setClickingTogglesState (true);
    // The button has already flipped its toggle state when onClick runs, so the state read here is
    // the new one: on gives steps of 0.1, off gives steps of 1.
    fineShiftButton.onClick = [this]
    {
        const float step = fineShiftButton.getToggleState() ? 0.1f : 1.0f;
        pitchShiftKnob.setSnapStep (0, step);
        pitchShiftValue.setSnapStep (0, step);
    };

    tuneDisplay.initUI_pregen();
    setScalePanel.initUI_pregen();
    caldrinKeyPanel.initUI_pregen();

    for (auto* key : keyboardNotes)
        key->initUI_pregen();
}

// Turns a name from the layout tables into the component it stands for: first a key's column, then
// an indexed array, then the plain names. An unknown name or an index out of range gives nullptr,
// and initUI_gen skips such layout entries.
juce::Component* CorvanAudioProcessorEditor::findLayoutChild (const juce::String& name)
{
    if (name.startsWith ("keyboardNotes["))
    {
        // The number is read up to the first character that is not a digit: for
        // "keyboardNotes[10]->..." the text after the bracket starts with "10]" and gives 10.
        const int key = name.fromFirstOccurrenceOf ("[", false, false).getIntValue();
        const auto column = name.fromFirstOccurrenceOf ("->", false, false);

        if (key < 0 || key >= keyboardNotes.size())
            return nullptr;

        for (int c = 0; c < 6; ++c)
            if (column == corvanlayout::keyColumns[c])
                return keyboardNotes[key]->getColumn (c);

        return nullptr;
    }

    if (name == "tuneDisplay->caldrinKeyButton")
        return &tuneDisplay.caldrinKeyButton;

    // Returns the index in a name such as "shiftModeButton[2]", or -1 if the name belongs to
    // another array or the index does not fit. With size 3, "[2]" gives 2 and "[3]" gives -1.
    auto indexed = [&name] (const char* array, int size) -> int
    {
        const auto prefix = juce::String (array) + "[";
        if (! name.startsWith (prefix) || ! name.endsWith ("]"))
            return -1;
        const int i = name.substring (prefix.length(), name.length() - 1).getIntValue();
        return i >= 0 && i < size ? i : -1;
    };

    if (auto i = indexed ("shiftDivider", 2); i >= 0) return &shiftDivider[(size_t) i];
    if (auto i = indexed ("shiftModeButton", 3); i >= 0) return &shiftModeButton[(size_t) i];
    if (auto i = indexed ("groupButton", 4); i >= 0) return &groupButton[(size_t) i];
    if (auto i = indexed ("uiScaleButtons", (int) uiScaleButtons.size()); i >= 0) return &uiScaleButtons[(size_t) i];

    // Built anew on each call, because some entries come from smart pointers whose objects may not
    // exist yet. A static table would keep the pointers of the first call; here a missing object
    // just yields nullptr.
    const std::pair<const char*, juce::Component*> named[] {
        { "backgroundImage", &backgroundImage },
        { "creditScreenBackground", &creditScreenBackground },
        { "shiftGlow", &shiftGlow },
        { "pluginLogoButton", &pluginLogoButton },
        { "undoButton", &undoButton },
        { "redoButton", &redoButton },
        { "presetName", presetName.get() },
        { "presetPrevButton", &presetPrevButton },
        { "presetNextButton", &presetNextButton },
        { "presetSaveButton", &presetSaveButton },
        { "tooltipToggleButton", &tooltipToggleButton },
        { "bypassButton", &bypassButton },
        { "tuneModuleBypassButton", &tuneModuleBypassButton },
        { "tuneModuleHeader", &tuneModuleHeader },
        { "pitchReferenceValue", &pitchReferenceValue },
        { "shiftModuleHeader", &shiftModuleHeader },
        { "shiftModuleBypassButton", &shiftModuleBypassButton },
        { "formantDisplay", &formantDisplay },
        { "strengthKnob", &strengthKnob },
        { "humanizeKnob", &humanizeKnob },
        { "speedKnob", &speedKnob },
        { "pitchShiftKnob", &pitchShiftKnob },
        { "formantKnob", &formantKnob },
        { "formantLinkButton", &formantLinkButton },
        { "fineShiftButton", &fineShiftButton },
        { "mixKnob", &mixKnob },
        { "pitchShiftValue", &pitchShiftValue },
        { "formantValue", &formantValue },
        { "mixValue", &mixValue },
        { "creditPdfButton", &creditPdfButton },
        { "creditUpdateButton", &creditUpdateButton },
        { "creditSupportButton", &creditSupportButton },
        { "creditVersionLabel", &creditVersionLabel },
        { "creditCloseButton", &creditCloseButton },
        { "bypassImage", &bypassImage },
        { "glareImage", &glareImage },
        { "creditScreen", &creditScreen },
        { "tuneDisplay", &tuneDisplay },
        { "setScalePanel", &setScalePanel },
        { "caldrinKeyPanel", &caldrinKeyPanel },
        { "*presetBrowser", presetBrowser.get() },
        { "*deletePresetDialog", deletePresetDialog.get() },
        { "*savePresetDialog", savePresetDialog.get() },
    };

    for (const auto& [n, component] : named)
        if (name == n)
            return component;

    return nullptr;
}

void CorvanAudioProcessorEditor::initUI_gen()
{
    using namespace corvanlayout;

    auto parentOf = [this] (const Entry& e) -> juce::Component& { return e.parent == Parent::creditScreen ? creditScreen : *this; };
    // A table entry whose name finds no component is passed over, so a layout name and its string
    // in findLayoutChild must be changed together.
    auto placeEditorEntries = [&] (const std::vector<Entry>& entries)
    {
        for (const auto& e : entries)
            if (auto* child = findLayoutChild (e.name))
                place (parentOf (e), *child, e);
    };

    placeEditorEntries (editorEntriesBeforeKeys());

    // The keys' children: every key's backgrounds first, then every key's labels, and so on.
    for (int column = 0; column < 6; ++column)
    {
        for (int key = 0; key < keyboardNotes.size(); ++key)
        {
            const auto name = keyChildName (key, column);
            const auto asset = keyAsset (key, column);
            const auto at = keyPosition (key, column);
            // toRawUTF8 points into the string's own storage, so name and asset are locals that
            // live until place has returned.
            const Entry e { name.toRawUTF8(), asset.toRawUTF8(), at.x, at.y, 0, 0, Parent::key };
            place (*keyboardNotes[key], *keyboardNotes[key]->getColumn (column), e);
        }
    }

    placeEditorEntries (editorEntriesAfterKeys());

    for (const auto& v : valueEditorEntries())
    {
        // The cast gives null both for an unknown name and for a component that is not a
        // LumarSlider, so either is skipped.
        if (auto* knob = dynamic_cast<LumarSlider*> (findLayoutChild (v.knob)))
        {
            knob->addValueEditor (v.x, v.y, v.asset);

            if (auto* editor = knob->getValueEditor())
            {
                const int w = editor->getWidth();
                // Insets the text field by 4 pixels on the left and never lets its width go
                // negative: an editor 50 wide gives 46 - 6 = 40, one 8 wide gives 4 - 6 = -2 and
                // so 0.
                editor->getField().setBounds (4, 1, juce::jmax (0, juce::jmax (0, w - 4) - 6), 18);
            }
        }
    }

    for (const auto& t : tooltipEntries())
    {
        // The array owns the tooltip; the editor only has it as a child, added without being made
        // visible.
        auto* tip = tooltips.add (new Tooltip());
        tip->setImageName (t.asset);
        tip->setTopLeftPosition (t.x, t.y);

        for (auto* target : t.targets)
            tip->addTarget (findLayoutChild (target));

        addChildComponent (tip);
    }

    for (const auto& p : popUpEntries())
    {
        if (auto* popUp = dynamic_cast<PopUpModal*> (findLayoutChild (p.name)))
        {
            // The pop-up itself covers the whole editor, and only its inner panel takes the bounds
            // from the table. It is added without being shown.
            popUp->setName (p.name);
            popUp->setBounds (0, 0, getWidth(), getHeight());
            popUp->panel.setBounds (p.panel);
            addChildComponent (popUp);
        }
    }

    tuneDisplayHoverBounds = corvanlayout::tuneDisplayHoverBounds;
    setScalePanelHoverBounds = corvanlayout::setScalePanelHoverBounds;
}

void CorvanAudioProcessorEditor::initUI_postgen()
{
    // Panels and keys go in at the place of the first divider, each one pushing it further up, so
    // they end below it in the order they are inserted. With the divider at 5, the panels take 5,
    // 6 and 7, the twelve keys 8 to 19, and the divider moves to 20. If it is not a child, -1 puts
    // each on top.
    const int base = getIndexOfChildComponent (&shiftDivider[0]);
    int ordinal = 0;

    auto insert = [&] (UISubComponent& sub)
    {
        sub.initUI_gen();
        addChildComponent (sub, base < 0 ? -1 : base + ordinal);
        ++ordinal;
        sub.initUI_postgen();
    };

    insert (tuneDisplay);
    insert (setScalePanel);
    insert (caldrinKeyPanel);

    for (auto* key : keyboardNotes)
    {
        insert (*key);
        key->setVisible (true);
    }

    // Set directly instead of through showPanel, so the first panel appears without a fade. The
    // other two panels stay hidden until showPanel brings them in.
    currentPanel = &tuneDisplay;
    tuneDisplay.setVisible (true);

    tuneDisplay.caldrinKeyButton.onClick = [this] { startCaldrinLearning(); };
    caldrinKeyPanel.cancelButton.onClick = [this] { cancelCaldrinLearning(); };

    auto velocity = [] (LumarSlider& s)
    {
        // Sets the velocity sensitivity to 0.1 and keeps the slider's own threshold and offset;
        // holding ctrl swaps between normal and velocity dragging.
        s.setVelocityModeParameters (0.1, s.getVelocityThreshold(), s.getVelocityOffset(), true, juce::ModifierKeys::ctrlModifier);
    };

    // Sensitivity and velocity must be set before attachValueDisplay, which copies them from the
    // knob. A later change to the knob would not reach the display.
    pitchShiftKnob.setMouseDragSensitivity (690);
    velocity (pitchShiftKnob);
    attachValueDisplay (pitchShiftKnob, pitchShiftValue, 32);
    pitchShiftValue.setValueToTextFunction (formatShiftValue);

    formantKnob.setMouseDragSensitivity (600);
    velocity (formantKnob);
    attachValueDisplay (formantKnob, formantValue, 24);
    formantValue.setValueToTextFunction (formatShiftValue);

    attachValueDisplay (mixKnob, mixValue, 14);
    mixValue.setShowUnit (true);

    speedKnob.setMouseDragSensitivity (550);
    velocity (speedKnob);

    if (auto* editor = speedKnob.getValueEditor())
    {
        // The speed editor shows milliseconds only if both the mapper and the corrector's
        // parameter are found; otherwise it is left as it was.
        auto* mapper = productProcessor.getParamMapper ("mapperSpeed");
        auto* corrector = productProcessor.getPitchCorrector();
        auto* target = corrector != nullptr ? corrector->getParameterById ("paramSpeed") : nullptr;

        if (mapper != nullptr && target != nullptr)
        {
            editor->setMapper (mapper, target);
            editor->setValueToTextFunction (formatMilliseconds);
        }
    }

    strengthKnob.setMouseDragSensitivity (500);
    velocity (strengthKnob);

    // The cast gives both list elements the same pointer type, which the loop's braced list needs.
    // Cells 0 and 1 are for toggled, up and down; cells 2 and 3 are for untoggled, up and down.
    for (auto* b : { &static_cast<SpriteButton&> (formantLinkButton), &fineShiftButton })
    {
        b->setCellForStates (SpriteButton::toggledBit, SpriteButton::toggledBit, { 0, 0 });
        b->setCellForStates (SpriteButton::toggledBit | SpriteButton::downBit, SpriteButton::toggledBit | SpriteButton::downBit, { 0, 1 });
        b->setCellForStates (0, SpriteButton::toggledBit, { 0, 2 });
        b->setCellForStates (SpriteButton::downBit, SpriteButton::toggledBit | SpriteButton::downBit, { 0, 3 });
    }

    for (auto& b : shiftModeButton)
    {
        b.setRowOffset (0);
        b.setCellForStates (SpriteButton::toggledBit, SpriteButton::toggledBit, { 0, 3 });
        b.setCellForStates (SpriteButton::disabledBit, SpriteButton::disabledBit, { 0, 4 });
    }

    for (int i = 0; i < (int) groupButton.size(); ++i)
    {
        groupButton[(size_t) i].setToggleRows (false);
        // The index is captured by value because the handler runs long after the loop has ended.
        groupButton[(size_t) i].onClick = [this, i] { groupButtonClicked (i); };
    }

    // Must come before the refreshes below: while it is false they leave out the value displays
    // and the panels, which would then start in the wrong state.
    postgenDone = true;

    updateGroupButtons();
    refreshTuneModule();
    refreshShiftModule();
    refreshFormantBinding();

    // The second argument asks for the events of nested children too. Without it, moving over a
    // knob or a panel would not reach the hover rules.
    addMouseListener (&mouseMoveListener, true);
    mouseMoveListener.onMouseMove = [this] (const juce::MouseEvent& e) { hoverRule (e); };
    mouseMoveListener.onMouseExit = [this] (const juce::MouseEvent& e) { exitRule (e); };
}

void CorvanAudioProcessorEditor::attachValueDisplay (SpriteKnob& knob, DraggableParamValue& display, int h)
{
    // Centres the display on the knob at half its width. For a knob of 100 by 100 and h = 32, the
    // display is 50 wide, 25 in from the left, 36 high and 32 down. The knob must already have its
    // bounds.
    const auto k = knob.getBounds();
    display.setBounds (k.getX() + (k.getWidth() - k.getWidth() / 2) / 2, k.getY() + (k.getHeight() - h - 4) / 2,
                       k.getWidth() / 2, h + 4);
    // The display takes over the knob's parameter, so the knob must be bound first and both then
    // edit the same value.
    display.setParameter (knob.getParameter(), &getUndoManagerReference());
    display.setFont (FontCache::getFont (4, (float) h));
    display.setShowUnit (false);

    const juce::Colour cyan (0xffa3e9ff);
    display.setColour (juce::TextEditor::textColourId, cyan);
    display.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff1d1d1d));
    display.setColour (juce::TextEditor::highlightColourId, cyan);
    display.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff656773));
    display.setStateColours (cyan, cyan, cyan, cyan);

    display.setSliderStyle (knob.getSliderStyle());
    display.setMouseDragSensitivity (knob.getMouseDragSensitivity());
    display.setVelocityModeParameters (knob.getVelocitySensitivity(), knob.getVelocityThreshold(), knob.getVelocityOffset(),
                                       true, juce::ModifierKeys::ctrlModifier);

    // The first lookup only tells whether the knob is a child. Its index is read again after the
    // display is taken out, because that can shift it: with the display at 4 and the knob at 7,
    // the knob drops to 6 and the display goes back in at 7, directly above it.
    const int knobIndex = getIndexOfChildComponent (&knob);
    removeChildComponent (&display);
    addAndMakeVisible (display, knobIndex < 0 ? -1 : getIndexOfChildComponent (&knob) + 1);
}

//==============================================================================
juce::String CorvanAudioProcessorEditor::formatShiftValue (float v, int)
{
    // One decimal, dropped when it is zero, with a sign on everything but zero: 3 gives "+3", 2.5
    // gives "+2.5" and -1.5 stays "-1.5".
    auto text = juce::String ((double) v, 1);

    if (text.endsWith (".0"))
        text = text.dropLastCharacters (2);

    // A small negative value such as -0.04 is printed as "-0.0" and cut to "-0", which must not be
    // shown with its sign.
    if (text == "-0")
        text = "0";

    if (! text.startsWith ("-") && text != "0")
        text = "+" + text;

    return text;
}

juce::String CorvanAudioProcessorEditor::formatMilliseconds (float v, int)
{
    // Keeps four characters of the number, so precision falls as the value grows: 0.5 gives
    // "0.50", 12.345 gives "12.3", and 123.456 gives "123." and then "123". The sign is taken off
    // first so that it does not use up one of the four.
    auto text = juce::String (std::abs ((double) v), 3).substring (0, 4);

    if (text.endsWith ("."))
        text = text.dropLastCharacters (1);

    return v < 0.0f ? "-" + text : text;
}

//==============================================================================
void CorvanAudioProcessorEditor::fadeOutAndHide (juce::Component& c)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();

    // The animator fades a proxy image of the component, so the real one can be hidden at once
    // without cutting the fade short. A component that is not on screen is just hidden.
    if (c.isShowing())
        animator.animateComponent (&c, c.getBounds(), 0.0f, fadeMs, true, 1.0, 1.0);

    c.setVisible (false);
}

void CorvanAudioProcessorEditor::refreshTuneModule()
{
    const bool active = ! isShownBypassed() && isParameterOn (Idx::idxPitchCorrectionOn);

    speedKnob.setVisible (active);
    strengthKnob.setVisible (active);
    humanizeKnob.setVisible (active);

    // The scale panel cannot stay open once the section is off, as the hover rule would not have
    // opened it either.
    if (! active && currentPanel == &setScalePanel)
        showPanel (&tuneDisplay);

    tuneModuleHeader.setCell (0, active ? 0 : 1);

    if (postgenDone)
    {
        tuneDisplay.refreshLook();
        caldrinKeyPanel.refreshLook();
    }
}

void CorvanAudioProcessorEditor::refreshShiftModule()
{
    const bool enabled = ! isShownBypassed();
    const int mode = getQualityMode();
    // Mode 2 turns the whole section off whatever its switch says. Mode 1 shows all three knobs,
    // while mode 0 shows formant and mix but not pitch shift.
    const bool active = enabled && isParameterOn (Idx::idxPitchShiftOn) && mode != 2;
    const bool highQuality = active && mode == 1;

    pitchShiftKnob.setVisible (highQuality);
    formantKnob.setVisible (active);
    mixKnob.setVisible (active);

    // The value displays are laid over their knobs only once the layout is finished.
    if (postgenDone)
    {
        pitchShiftValue.setVisible (highQuality);
        formantValue.setVisible (active);
        mixValue.setVisible (active);
    }

    shiftModuleHeader.setCell (0, active ? 0 : 1);
    formantLinkButton.setEnabled (active);
    // Depends on the bypass and the mode but not on the section's own switch; otherwise switching
    // the section off would disable the button that switches it on again.
    shiftModuleBypassButton.setEnabled (enabled && mode != 2);

    // Repeated refreshes do not restart the fade: fadeIn leaves a component alone that is already
    // fully visible, and fadeOutAndHide animates only one that is showing.
    if (active)
        juce::Desktop::getInstance().getAnimator().fadeIn (&shiftGlow, fadeMs);
    else
        fadeOutAndHide (shiftGlow);

    refreshFormantDisplay();
}

void CorvanAudioProcessorEditor::refreshFormantDisplay()
{
    auto plain = [this] (int index)
    {
        auto* p = productProcessor.getHostParameter (index);
        return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
    };

    // Maps a difference of -48 to 48 onto frames 0 to 127. Linked parameters count as no
    // difference: 48 * 127 / 96 = 63.5, which rounds to the even 64. A difference of 12 gives
    // 79.375 and so frame 79; anything beyond the range is clamped.
    const float diff = isParameterOn (Idx::idxLinkPitchAndFormant) ? 0.0f : plain (Idx::idxFormantShift) - plain (Idx::idxPitchShift);
    const int frame = juce::jlimit (0, 127, (int) std::nearbyint ((diff + 48.0f) * 127.0f / 96.0f));
    const bool dim = ! (! isShownBypassed() && isParameterOn (Idx::idxPitchShiftOn) && getQualityMode() != 2);

    // One frame spans about 0.76 of a unit, so many small changes land on the frame already shown
    // and need no new cell.
    if (frame == shownFormantFrame && (int) dim == shownFormantDim)
        return;

    shownFormantFrame = frame;
    shownFormantDim = (int) dim;
    formantDisplay.setCell (dim ? 1 : 0, frame);
}

void CorvanAudioProcessorEditor::refreshFormantBinding()
{
    auto* undo = &getUndoManagerReference();

    // While linked, the formant knob and its display edit the pitch shift parameter itself, so all
    // the controls move as one and the formant parameter keeps its own value.
    if (isParameterOn (Idx::idxLinkPitchAndFormant))
    {
        auto* shift = productProcessor.getHostParameter (Idx::idxPitchShift);
        formantKnob.setParameter (shift, undo);
        formantValue.setParameter (shift, undo);
        formantKnob.setSnapStep (0, 1.0f);
        formantValue.setSnapStep (0, 1.0f);
    }
    else
    {
        auto* formant = productProcessor.getHostParameter (Idx::idxFormantShift);
        // The step is cleared first, so that the formant parameter is never attached while the
        // whole-number step of the linked state is still set.
        formantKnob.setSnapStep (0, 0.0f);
        formantValue.setSnapStep (0, 0.0f);
        formantKnob.setParameter (formant, undo);
        formantValue.setParameter (formant, undo);
    }

    refreshFormantDisplay();
}

void CorvanAudioProcessorEditor::updateGroupButtons()
{
    const int g = InstanceGroupManager::groupIndexOf (productProcessor);

    // No notification is sent, so setting a state here does not count as a click. If the group
    // index matches no button, they are all off.
    for (int i = 0; i < (int) groupButton.size(); ++i)
        groupButton[(size_t) i].setToggleState (i == g, juce::dontSendNotification);
}

void CorvanAudioProcessorEditor::bypassStateChanged (bool isBypassed)
{
    // The base first refreshes the bypass while building its header, before the panels,
    // keys and value displays are in place: every refresh below copes with that.
    refreshTuneModule();
    refreshShiftModule();
    // The shift section's own switch is not set here, because it depends on the quality mode too
    // and refreshShiftModule handles it.
    tuneModuleBypassButton.setEnabled (! isBypassed);

    for (auto& d : shiftDivider)
        d.setCell (0, isBypassed ? 1 : 0);

    for (auto& b : shiftModeButton)
        b.setEnabled (! isBypassed);

    pitchReferenceValue.setEnabled (! isBypassed);
}

//==============================================================================
void CorvanAudioProcessorEditor::parameterValueChanged (int index, float value)
{
    // Only the global enable goes on to the base class; other parameters are handled or dropped
    // here.
    if (index == Idx::idxGlobalEnable)
    {
        LumarAudioProcessorEditor::parameterValueChanged (index, value);
        return;
    }

    unsigned which = 0;

    // Each parameter asks for the smallest refresh that covers it. Pitch shift and formant shift
    // only move the formant frame, while the switch and the mode change which controls are
    // visible. A parameter not listed needs no refresh from here.
    switch (index)
    {
        case Idx::idxPitchCorrectionOn: which = pendingTune; break;
        case Idx::idxPitchShiftOn: which = pendingShift; break;
        case Idx::idxPitchShift:
        case Idx::idxFormantShift: which = pendingFormantDisplay; break;
        case Idx::idxLinkPitchAndFormant: which = pendingFormantBinding; break;
        case Idx::idxPitchShiftMode: which = pendingShift; break;
        default: return;
    }

    // Off the message thread only a flag: the shared refresher runs the refresh.
    refreshes.request (which);
}

void CorvanAudioProcessorEditor::runRefreshes (unsigned which)
{
    // Several bits can be set at once, so each is tested separately. Some refreshes also call
    // refreshFormantDisplay, which returns early if nothing changed.
    if ((which & pendingTune) != 0) refreshTuneModule();
    if ((which & pendingShift) != 0) refreshShiftModule();
    if ((which & pendingFormantBinding) != 0) refreshFormantBinding();
    if ((which & pendingFormantDisplay) != 0) refreshFormantDisplay();
}

//==============================================================================
void CorvanAudioProcessorEditor::showPanel (juce::Component* panel)
{
    // Asking for the current panel does nothing, so callers such as the hover rules need not check
    // and a running fade is not started again.
    if (panel == nullptr || panel == currentPanel)
        return;

    if (currentPanel != nullptr)
        fadeOutAndHide (*currentPanel);

    juce::Desktop::getInstance().getAnimator().fadeIn (panel, fadeMs);
    // Must be set before the keys refresh, because getNoteState chooses its source by the current
    // panel.
    currentPanel = panel;

    for (auto* key : keyboardNotes)
        key->refresh();
}

void CorvanAudioProcessorEditor::hoverRule (const juce::MouseEvent& e)
{
    // The event may come from any nested child, so its position is converted to the editor's
    // coordinates before it is compared with the hover areas.
    const auto pos = e.getEventRelativeTo (this).getPosition();

    // Hovering only swaps the tune display and the scale panel. While the learning panel is
    // current neither branch runs, so moving the mouse cannot close it.
    if (currentPanel == &tuneDisplay && tuneDisplayHoverBounds.contains (pos) && isParameterOn (Idx::idxPitchCorrectionOn))
    {
        showPanel (&setScalePanel);
        setScalePanel.openedUnderPointer (e.getScreenPosition().toFloat(), e.eventTime.toMilliseconds());
    }
    else if (currentPanel == &setScalePanel)
    {
        if (! setScalePanelHoverBounds.contains (pos))
            showPanel (&tuneDisplay);
        else
            setScalePanel.pointerMoved (e.getScreenPosition().toFloat(), e.eventTime.toMilliseconds());
    }
}

void CorvanAudioProcessorEditor::exitRule (const juce::MouseEvent& e)
{
    const auto pos = e.getEventRelativeTo (this).getPosition();

    // Exit events also arrive when the pointer passes from one child to another. Only a position
    // outside the editor closes the panel, a case hoverRule cannot see because no moves arrive
    // from there.
    if (currentPanel == &setScalePanel && ! getLocalBounds().contains (pos))
        showPanel (&tuneDisplay);
}

void CorvanAudioProcessorEditor::startCaldrinLearning()
{
    // Overrides are cleared before the panel opens, so the keys do not show the choices of the
    // last learning run.
    resetCaldrinKeyStates();
    showPanel (&caldrinKeyPanel);
    productProcessor.setCaldrinKeyLearning (true);
}

void CorvanAudioProcessorEditor::cancelCaldrinLearning()
{
    // Leaves the scale untouched: learned notes and overrides reach it only through
    // lockCaldrinScale.
    showPanel (&tuneDisplay);
    productProcessor.setCaldrinKeyLearning (false);
}

//==============================================================================
int CorvanAudioProcessorEditor::getNoteState (int index) const
{
    if (index < 0 || index > 11)
        return noteDisabled;

    // Outside the learning panel the scale's bit mask decides, bit 0 being note 0: a mask of 145
    // (128 + 16 + 1) enables notes 0, 4 and 7.
    if (currentPanel != &caldrinKeyPanel)
        return ((productProcessor.getScale().notes >> index) & 1) != 0 ? noteEnabled : noteDisabled;

    const int state = keyStates[(size_t) index];

    if (state == noteEnabled || state == noteDisabled)
        return state;

    // Without an override the detector decides. A detected note is reported as noteLearned, not
    // noteEnabled, so it can be told apart from one the user switched on. With no detector the
    // note is off.
    auto* key = productProcessor.getCaldrinKey();
    return key != nullptr && key->isNoteDetected (index) ? noteLearned : noteDisabled;
}

void CorvanAudioProcessorEditor::setNoteState (int index, int state)
{
    if (index < 0 || index > 11)
        return;

    // While learning, a click changes only the override and not the scale, so there is nothing to
    // undo until the result is locked.
    if (currentPanel == &caldrinKeyPanel)
    {
        // An override alone is enough to reset or lock.
        keyStates[(size_t) index] = state;
        caldrinKeyPanel.refreshButtons();
    }
    else
    {
        auto s = productProcessor.getScale();

        // Works on a copy of the scale: with a mask of 145, enabling note 2 gives 149 and
        // disabling note 4 gives 129. Any state other than noteEnabled clears the bit.
        if (state == noteEnabled)
            s.notes = (decltype (s.notes)) (s.notes | (1u << index));
        else
            s.notes = (decltype (s.notes)) (s.notes & ~(1u << index));

        s.type = (decltype (s.type)) Scale::Custom;

        // A new transaction makes each key click its own undo step. Without an undo manager the
        // scale is still set.
        if (auto* manager = getUndoManagerReference().getUndoManager())
            manager->beginNewTransaction ("Edit custom scale");

        getUndoManagerReference().performSetScale (s);
    }

    keyboardNotes[index]->refresh();
}

void CorvanAudioProcessorEditor::resetCaldrinKeyStates()
{
    keyStates.fill (noteLearned);

    for (auto* key : keyboardNotes)
        key->refresh();

    if (postgenDone)
        caldrinKeyPanel.refreshButtons();
}

void CorvanAudioProcessorEditor::lockCaldrinScale()
{
    auto* key = productProcessor.getCaldrinKey();
    int mask = 0;

    for (int i = 0; i < 12; ++i)
    {
        const int state = keyStates[(size_t) i];

        // An override wins over the detector, and a note without one counts only if it was
        // detected. With 0, 4 and 7 detected, 4 switched off and 9 switched on, the mask is 1 +
        // 128 + 512 = 641.
        if (state == noteEnabled || (state == noteLearned && key != nullptr && key->isNoteDetected (i)))
            mask |= 1 << i;
    }

    auto s = productProcessor.getScale();
    s.notes = (decltype (s.notes)) mask;
    s.type = (decltype (s.type)) Scale::Custom;

    if (auto* manager = getUndoManagerReference().getUndoManager())
        manager->beginNewTransaction ("Lock caldrin scale");

    // The scale is set before the tune display returns, because showPanel refreshes the keys and
    // they then read their state from the scale again.
    getUndoManagerReference().performSetScale (s);
    productProcessor.setCaldrinKeyLearning (false);
    showPanel (&tuneDisplay);
}

void CorvanAudioProcessorEditor::groupButtonClicked (int index)
{
    // No manager while it is being created or after shutdown: nothing to move between.
    auto* groups = InstanceGroupManager::getInstance();

    if (groups == nullptr)
        return;

    const int current = groups->findGroupIndex (productProcessor);

    // A click on the button of the group the instance is already in takes it out of that group.
    if (current == index)
        groups->removeFromGroup (productProcessor);
    else
        groups->moveToGroup (productProcessor, index, true);

    updateGroupButtons();
    initUndo();
}
