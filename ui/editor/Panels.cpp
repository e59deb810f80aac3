/*
 * Runs the tune display, the scale chooser, the key-detection panel and the single piano key,
 * keeping their sprites in step with the processor. Setup goes from initUI_pregen, which wires
 * buttons, through placement from the layout tables to initUI_postgen, which needs placed children
 * and registers listeners. Parameter changes pass through PanelRefreshes, which moves work off
 * foreign threads, while scale, key and corrector changes arrive as change messages and refresh
 * directly. Clicks go the other way, to the owning editor or its undo manager, and the sprites
 * follow when the resulting state is read back.
 */
#include "ui/editor/Panels.h"

#include "core/CorvanAudioProcessor.h"
#include "pitch/CaldrinKey.h"
#include "pitch/NotePlayer.h"
#include "pitch/PitchCorrector.h"
#include "processing/Processor.h"
#include "ui/editor/CorvanAudioProcessorEditor.h"
#include "ui/editor/LayoutPlacement.h"

namespace corvanpanels
{
// Turns a layout name such as "*noteSprites[3+12]" into an array slot, here 15. Three index forms
// are understood: a scale type name, a sum of two numbers and plain digits. Everything else gives
// -1, and the upper bound is left to the caller, which knows its array's size.
int memberIndex (const juce::String& name, const juce::String& array)
{
    const auto prefix = "*" + array + "[";

    if (! name.startsWith (prefix) || ! name.endsWith ("]"))
        return -1;

    const auto inside = name.substring (prefix.length(), name.length() - 1);
    static const char* typeNames[] { "Scale::Major", "Scale::Minor", "Scale::HarmonicMinor", "Scale::MajorPentatonic",
                                     "Scale::MinorPentatonic", "Scale::Chromatic", "Scale::Custom" };

    for (int t = 0; t < 7; ++t)
        if (inside == typeNames[t])
            return t;

    // Must come before the digits test, which would reject the plus sign. getIntValue reads text
    // without a leading number as 0.
    if (inside.containsChar ('+'))
        return inside.upToFirstOccurrenceOf ("+", false, false).getIntValue()
             + inside.fromFirstOccurrenceOf ("+", false, false).getIntValue();

    return inside.containsOnly ("0123456789") && inside.isNotEmpty() ? inside.getIntValue() : -1;
}
} // namespace corvanpanels

using namespace corvanpanels;

namespace
{
// Gives the 12-bit note mask for a scale type, with bit 0 as the lowest semitone of the octave.
// Chromatic sets all twelve bits; a type outside 0 to 4 that is not Chromatic gives an empty mask.
int patternFor (int type, int root)
{
    static const int patterns[] { 0xAB5, 0x5AD, 0x9AD, 0x295, 0x4A9 };

    if (type == Scale::Chromatic)
        return 0xFFF;

    if (type < 0 || type > 4)
        return 0;

    // The mask is stored for root 0 and rotated left by the root within 12 bits, so notes pushed
    // past the top re-enter at the bottom. Type 0 with root 7: 0xAB5 << 7 keeps 0xA80 after
    // masking, 0xAB5 >> 5 is 0x55, and together they make 0xAD5. The root is clamped first because
    // a negative shift count would be undefined.
    const int p = patterns[type];
    const int r = juce::jlimit (0, 11, root);
    return ((p >> (12 - r)) | (p << r)) & 0xFFF;
}

constexpr int fadeMs = 100;

bool isOn (CorvanAudioProcessor& processor, int index)
{
    // JUCE's array returns null for an index out of range, so a parameter that does not exist
    // reads as off.
    auto* p = processor.getParameters()[index];
    return p != nullptr && p->getValue() >= 0.5f;
}

bool isModuleActive (CorvanAudioProcessor& processor)
{
    return isOn (processor, CorvanAudioProcessor::idxGlobalEnable) && isOn (processor, CorvanAudioProcessor::idxPitchCorrectionOn);
}

/** Fades a glow in while `lit`; otherwise fades a showing one out and hides it. */
void showGlow (juce::Component& glow, bool lit)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();

    if (lit)
    {
        animator.fadeIn (&glow, fadeMs);
        return;
    }

    // The fade-out runs on a proxy, a snapshot of the glow that the animator shows in its place.
    // That is why the glow itself can be hidden straight away below without cutting the fade
    // short, and why a glow that is not on screen skips the animation.
    if (glow.isShowing())
        animator.animateComponent (&glow, glow.getBounds(), 0.0f, fadeMs, true, 1.0, 1.0);

    glow.setVisible (false);
}

/** The parameters each panel follows; a panel hears no other parameter's changes. */
constexpr std::array<int, 3> tuneDisplayParameters { CorvanAudioProcessor::idxGlobalEnable, CorvanAudioProcessor::idxPitchCorrectionOn,
                                                     CorvanAudioProcessor::idxScaleDisplayFlats };
constexpr std::array<int, 2> caldrinKeyPanelParameters { CorvanAudioProcessor::idxGlobalEnable, CorvanAudioProcessor::idxPitchCorrectionOn };

// Adding and removing share one function and one index list, so a panel that passes the same array
// both times leaves no registration behind. Indices without a parameter are skipped.
template <size_t n>
void listenTo (CorvanAudioProcessor& processor, const std::array<int, n>& indices,
               juce::AudioProcessorParameter::Listener& listener, bool add)
{
    for (auto index : indices)
    {
        if (auto* p = processor.getParameters()[index])
        {
            if (add)
                p->addListener (&listener);
            else
                p->removeListener (&listener);
        }
    }
}
} // namespace

//==============================================================================
void PanelRefreshes::request (unsigned which)
{
    if (which == 0)
        return;

    // Components may be touched only on the message thread, so a request made there runs at once.
    // From another thread the bits are stored first and the dirty mark set after, so whoever
    // reacts to the mark finds them.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        run (which);
        return;
    }

    pending.fetch_or (which, std::memory_order_acq_rel);
    markDirty();
}

void PanelRefreshes::refreshFromParameter()
{
    // Taking and clearing the bits in one atomic step means a request arriving meanwhile is kept
    // for the next pass. Requests that piled up merge: a look and a note refresh asked for
    // separately run as one call with both bits set.
    if (const auto which = pending.exchange (0, std::memory_order_acq_rel); which != 0)
        run (which);
}

//==============================================================================
TuneDisplay::TuneDisplay (CorvanAudioProcessorEditor& e)
    : UISubComponent (&e, &e.getCorvanProcessor()),
      corvan (e.getCorvanProcessor()),
      refreshes ([this] (unsigned which)
                 {
                     if ((which & lookRefresh) != 0) refreshLook();
                     if ((which & noteRefresh) != 0) refreshNoteDisplay();
                 })
{
    for (int i = 0; i < 12; ++i)
    {
        // Slots 0 to 11 hold the sharp spellings and 12 to 23 the flat ones. A white key has a
        // single spelling, so both its slots point at the same sprite, while the owning list holds
        // that sprite once.
        noteSprites[(size_t) i] = sprites.add (new SpriteComponent());
        noteSprites[(size_t) i + 12] = isBlackKey (i) ? sprites.add (new SpriteComponent()) : noteSprites[(size_t) i];
    }

    for (auto& s : scaleSprites)
        s = sprites.add (new SpriteComponent());
}

TuneDisplay::~TuneDisplay()
{
    // The flag is set only once initUI_postgen has registered, so a display destroyed before that
    // has nothing to undo.
    if (listening)
    {
        listenTo (corvan, tuneDisplayParameters, *this, false);
        corvan.getScaleChangeBroadcaster().removeChangeListener (this);
    }
}

void TuneDisplay::initUI_gen()
{
    // Returning null for an unknown name or an index outside the array makes placeAll report the
    // entry as missing instead of placing a wrong child.
    corvanlayout::placeAll (*this, corvanlayout::tuneDisplayEntries(), [this] (const juce::String& name) -> juce::Component*
    {
        if (name == "glow") return &glow;
        if (name == "caldrinKeyButton") return &caldrinKeyButton;
        if (name == "setScaleLabel") return &setScaleLabel;
        if (auto i = memberIndex (name, "noteSprites"); i >= 0 && i < 24) return noteSprites[(size_t) i];
        if (auto i = memberIndex (name, "scaleSprites"); i >= 0 && i < 7) return scaleSprites[(size_t) i];
        return nullptr;
    });
}

void TuneDisplay::initUI_postgen()
{
    // The sheet's fourth row is its disabled look.
    caldrinKeyButton.setDisabledRow (3);

    for (auto* s : sprites)
        s->setTopLeftPosition (setScaleLabel.getX(), s->getY());

    refreshLook();
    refreshNoteDisplay();
    fitToChildren();
    centerX = setScaleLabel.getX() + setScaleLabel.getWidth() / 2;

    // The flag keeps a repeated setup from registering again and tells the destructor that there
    // is something to remove.
    if (! listening)
    {
        listenTo (corvan, tuneDisplayParameters, *this, true);
        corvan.getScaleChangeBroadcaster().addChangeListener (this);
        listening = true;
    }
}

void TuneDisplay::refreshLook()
{
    const bool active = isModuleActive (corvan);

    setScaleLabel.setCell (0, active ? 0 : 1);
    for (auto* s : sprites)
        s->setCell (0, active ? 0 : 1);

    caldrinKeyButton.setEnabled (active);
    showGlow (glow, active);
}

// Hosts may change parameters from the audio thread, so this only requests a refresh and touches
// no component. The two switches that decide whether the module is active affect the look; the
// flats setting affects just the note spelling.
void TuneDisplay::parameterValueChanged (int index, float)
{
    switch (index)
    {
        case CorvanAudioProcessor::idxGlobalEnable:
        case CorvanAudioProcessor::idxPitchCorrectionOn: refreshes.request (lookRefresh); break;
        case CorvanAudioProcessor::idxScaleDisplayFlats: refreshes.request (noteRefresh); break;
        default: break;
    }
}

// Shows the current scale as a root sprite followed by a type sprite, centred together on centerX.
// Hiding everything first clears whatever the previous scale had shown, so no earlier root or type
// needs remembering.
void TuneDisplay::refreshNoteDisplay()
{
    for (auto* s : sprites)
        s->setVisible (false);

    const auto scale = corvan.getScale();
    const int r = clampedRoot (scale);
    const int t = clampedType (scale);
    auto* flatsParameter = corvan.getParameters()[CorvanAudioProcessor::idxScaleDisplayFlats];
    const bool flats = flatsParameter != nullptr && flatsParameter->getValue() >= 0.5f;

    auto* typeSprite = scaleSprites[(size_t) t];
    typeSprite->setVisible (true);

    // These two types are shown without a root, so the type sprite is centred alone.
    if (t == Scale::Chromatic || t == Scale::Custom)
    {
        typeSprite->setTopLeftPosition (centerX - typeSprite->getWidth() / 2, typeSprite->getY());
        return;
    }

    // The flat spelling sits twelve slots higher: root 1 uses slot 1 for sharps and 13 for flats.
    // With centerX 64, a note 20 wide and a type 40 wide, the total is 60, so the note starts at
    // 34 and the type follows at 54, ending at 94.
    auto* note = noteSprites[(size_t) (r + (flats ? 12 : 0))];
    note->setVisible (true);
    const int total = typeSprite->getWidth() + note->getWidth();
    note->setTopLeftPosition (centerX - total / 2, note->getY());
    typeSprite->setTopLeftPosition (note->getRight(), typeSprite->getY());
}

void TuneDisplay::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &corvan.getScaleChangeBroadcaster())
        refreshNoteDisplay();
}

//==============================================================================
SetScalePanel::SetScalePanel (CorvanAudioProcessorEditor& e)
    : UISubComponent (&e, &e.getCorvanProcessor()),
      owner (e),
      corvan (e.getCorvanProcessor()),
      refreshes ([this] (unsigned) { refreshAccidentals(); })
{
    for (int i = 0; i < 12; ++i)
    {
        auto* b = ownedButtons.add (new SpriteButton());
        b->onClick = [this, i] { setRoot (i); };
        noteButtons[(size_t) i] = b;

        // A black key gets a second button for its flat spelling with a copy of the same click
        // handler, so either one chooses the same root. White keys reuse their one button in both
        // slots.
        if (isBlackKey (i))
        {
            auto* flat = ownedButtons.add (new SpriteButton());
            flat->onClick = b->onClick;
            noteButtons[(size_t) i + 12] = flat;
        }
        else
        {
            noteButtons[(size_t) i + 12] = b;
        }
    }

    for (int t = 0; t < 7; ++t)
    {
        auto* b = ownedButtons.add (new SpriteButton());
        b->onClick = [this, t] { setType (t); };
        scaleButtons[(size_t) t] = b;
    }
}

SetScalePanel::~SetScalePanel()
{
    if (listening)
    {
        if (auto* flats = corvan.getParameters()[CorvanAudioProcessor::idxScaleDisplayFlats])
            flats->removeListener (this);
        corvan.getScaleChangeBroadcaster().removeChangeListener (this);
    }
}

void SetScalePanel::initUI_pregen()
{
    // Both buttons are bound to one parameter, sharp to 0 and flat to 1, on either side of the 0.5
    // threshold that refreshAccidentals tests.
    auto* flats = corvan.getHostParameter (CorvanAudioProcessor::idxScaleDisplayFlats);
    sharpButton.setToggleRows (true);
    sharpButton.setParameter (flats, 0.0f, &owner.getUndoManagerReference());
    flatButton.setToggleRows (true);
    flatButton.setParameter (flats, 1.0f, &owner.getUndoManagerReference());
}

void SetScalePanel::initUI_gen()
{
    corvanlayout::placeAll (*this, corvanlayout::setScalePanelEntries(), [this] (const juce::String& name) -> juce::Component*
    {
        if (name == "dividers") return &dividers;
        if (name == "flatButton") return &flatButton;
        if (name == "sharpButton") return &sharpButton;
        if (auto i = memberIndex (name, "noteButtons"); i >= 0 && i < 24) return noteButtons[(size_t) i];
        if (auto i = memberIndex (name, "scaleButtons"); i >= 0 && i < 7) return scaleButtons[(size_t) i];
        return nullptr;
    });
}

void SetScalePanel::initUI_postgen()
{
    fitToChildren();

    for (auto* b : ownedButtons)
    {
        b->setRowOffset (0);
        b->setCellForStates (SpriteButton::toggledBit, SpriteButton::toggledBit, { 0, 3 });
        b->repaint();
    }

    refreshAccidentals();
    refreshScaleButtons();

    if (! listening)
    {
        if (auto* flats = corvan.getParameters()[CorvanAudioProcessor::idxScaleDisplayFlats])
            flats->addListener (this);
        corvan.getScaleChangeBroadcaster().addChangeListener (this);
        listening = true;
    }
}

void SetScalePanel::parameterValueChanged (int index, float)
{
    if (index == CorvanAudioProcessor::idxScaleDisplayFlats)
        refreshes.request (1);
}

// Holds clicks back when the panel appears beneath the pointer. They are let through once the
// pointer has travelled far enough in pointerMoved or the dwell timer fires, whichever comes
// first; starting the timer again on a new opening restarts the full wait.
void SetScalePanel::openedUnderPointer (juce::Point<float> screenPosition, juce::int64 eventTimeMs)
{
    openedAtMs = eventTimeMs;
    restingAt = screenPosition;
    setTakingClicks (false);
    startTimer (dwellMs);
}

void SetScalePanel::pointerMoved (juce::Point<float> screenPosition, juce::int64 eventTimeMs)
{
    if (takingClicks)
        return;

    // The tail of the move that opened the panel only moves the resting point; small
    // moves after it (a hand on the mouse) add up until they make the travel.
    if (eventTimeMs - openedAtMs < settleMs)
        restingAt = screenPosition;
    else if (screenPosition.getDistanceFrom (restingAt) >= minimumTravel)
        setTakingClicks (true);
}

// Works as a one-shot, because setTakingClicks stops the timer when it turns clicks on.
void SetScalePanel::timerCallback()
{
    setTakingClicks (true);
}

void SetScalePanel::visibilityChanged()
{
    // Each opening starts afresh; shown by other means than the pointer, it takes clicks.
    if (! isVisible())
        setTakingClicks (true);
}

void SetScalePanel::setTakingClicks (bool shouldTake)
{
    if (shouldTake)
        stopTimer();

    takingClicks = shouldTake;

    // Waiting, the panel itself takes the clicks (and does nothing with them), so none
    // reaches its buttons or anything beneath it.
    setInterceptsMouseClicks (! shouldTake, true);
    // A button that intercepts nothing is invisible to hit testing, so the click falls to the
    // panel behind it. Once clicks are taken, the roles swap: the buttons receive them, and gaps
    // between them let clicks through to whatever lies beneath the panel.
    for (auto* b : ownedButtons)
        b->setInterceptsMouseClicks (shouldTake, shouldTake);
    for (auto* b : { &flatButton, &sharpButton })
        b->setInterceptsMouseClicks (shouldTake, shouldTake);

    // The button under a pointer that has stopped lights up now, not at its next move.
    if (shouldTake && isShowing())
        juce::Desktop::getInstance().getMainMouseSource().triggerFakeMove();
}

void SetScalePanel::refreshScaleButtons()
{
    const auto scale = corvan.getScale();
    const int r = clampedRoot (scale);
    const int t = clampedType (scale);

    // Both spellings are marked, so the chosen root stays lit when the user switches between
    // sharps and flats. No notification is sent, since showing a scale must not count as choosing
    // one.
    for (int i = 0; i < 12; ++i)
    {
        noteButtons[(size_t) i]->setToggleState (i == r, juce::dontSendNotification);
        noteButtons[(size_t) i + 12]->setToggleState (i == r, juce::dontSendNotification);
    }

    for (int j = 0; j < 7; ++j)
        scaleButtons[(size_t) j]->setToggleState (j == t, juce::dontSendNotification);
}

void SetScalePanel::refreshAccidentals()
{
    auto* p = corvan.getParameters()[CorvanAudioProcessor::idxScaleDisplayFlats];
    const bool flats = p != nullptr && p->getValue() >= 0.5f;

    for (int i = 0; i < 12; ++i)
    {
        // A white key's two slots are the same button, so the two calls below would hide it
        // whenever sharps are shown.
        if (! isBlackKey (i))
            continue;

        noteButtons[(size_t) i]->setVisible (! flats);
        noteButtons[(size_t) i + 12]->setVisible (flats);
    }
}

void SetScalePanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &corvan.getScaleChangeBroadcaster())
        refreshScaleButtons();
}

// Moves the scale to a new root and recomputes its notes from the type's pattern. A custom scale
// has no pattern to rotate, so its notes are kept as they are. The buttons are not toggled here;
// they follow when the scale broadcaster reports a change.
void SetScalePanel::setRoot (int root)
{
    const auto current = corvan.getScale();
    Scale s = current;
    s.root = (decltype (s.root)) root;
    s.notes = (decltype (s.notes)) (current.type == Scale::Custom ? current.notes : patternFor (current.type, root));

    // Opening a transaction first makes each choice its own undo step instead of joining the
    // previous one. Without an undo manager the scale is still set through the call below.
    if (auto* manager = owner.getUndoManagerReference().getUndoManager())
        manager->beginNewTransaction ("Set scale root note");

    owner.getUndoManagerReference().performSetScale (s);
}

// Unlike setRoot, this recomputes the notes for every type, so notes held by a custom scale are
// replaced. The stored root stays untouched; only the value used for the rotation is clamped.
void SetScalePanel::setType (int type)
{
    const auto current = corvan.getScale();
    Scale s = current;
    s.type = (decltype (s.type)) type;
    s.notes = (decltype (s.notes)) patternFor (type, clampedRoot (current));

    if (auto* manager = owner.getUndoManagerReference().getUndoManager())
        manager->beginNewTransaction ("Set scale type");

    owner.getUndoManagerReference().performSetScale (s);
}

//==============================================================================
CaldrinKeyPanel::CaldrinKeyPanel (CorvanAudioProcessorEditor& e)
    : UISubComponent (&e, &e.getCorvanProcessor()),
      owner (e),
      corvan (e.getCorvanProcessor()),
      refreshes ([this] (unsigned) { refreshLook(); })
{
    listenTo (corvan, caldrinKeyPanelParameters, *this, true);
}

CaldrinKeyPanel::~CaldrinKeyPanel()
{
    // The parameters are followed from the constructor on, so they are released unconditionally;
    // the key is followed only after initUI_postgen, hence the flag.
    listenTo (corvan, caldrinKeyPanelParameters, *this, false);

    if (listening)
        if (auto* key = corvan.getCaldrinKey())
            key->removeChangeListener (this);
}

void CaldrinKeyPanel::initUI_pregen()
{
    lockButton.onClick = [this] { owner.lockCaldrinScale(); };
    resetButton.onClick = [this]
    {
        // Clearing the detected notes depends on a key object, but the editor's own note states
        // are reset either way.
        if (auto* key = corvan.getCaldrinKey())
            key->resetDetectedNotes();

        owner.resetCaldrinKeyStates();
    };
}

void CaldrinKeyPanel::initUI_gen()
{
    corvanlayout::placeAll (*this, corvanlayout::caldrinKeyPanelEntries(), [this] (const juce::String& name) -> juce::Component*
    {
        if (name == "glow") return &glow;
        if (name == "cancelButton") return &cancelButton;
        if (name == "lockButton") return &lockButton;
        if (name == "resetButton") return &resetButton;
        if (name == "logo") return &logo;
        if (name == "caldrinSlider") return &caldrinSlider;
        if (name == "notesLabel") return &notesLabel;
        return nullptr;
    });
}

void CaldrinKeyPanel::initUI_postgen()
{
    cancelButton.setRowOffset (1);
    cancelButton.setDisabledRow (0);

    for (auto* b : { &lockButton, &resetButton })
    {
        b->setRowOffset (2);
        b->setDisabledRow (1);
    }

    // No undo reference: the amount is set directly and records no undo step.
    caldrinSlider.setParameter (corvan.getHostParameter (CorvanAudioProcessor::idxCaldrinAmount), nullptr);
    fitToChildren();
    refreshButtons();

    if (! listening)
    {
        if (auto* key = corvan.getCaldrinKey())
            key->addChangeListener (this);
        listening = true;
    }
}

bool CaldrinKeyPanel::isActive() const
{
    return isModuleActive (corvan);
}

void CaldrinKeyPanel::refreshLook()
{
    const bool active = isActive();

    logo.setCell (0, active ? 0 : 1);
    notesLabel.setCell (0, active ? 0 : 1);
    caldrinSlider.setEnabled (active);
    cancelButton.setEnabled (active);
    // The disabled row tells two cases apart: row 1 when the module runs but there is nothing to
    // reset or lock, row 0 when the module itself is off.
    resetButton.setDisabledRow (active ? 1 : 0);
    lockButton.setDisabledRow (active ? 1 : 0);
    refreshButtons();
    showGlow (glow, active);
}

// Reset and lock are live only while the module is active and there is something to act on: a
// detected note, or at least one key whose state is not noteLearned. With nothing detected and
// every key at noteLearned, both stay disabled.
void CaldrinKeyPanel::refreshButtons()
{
    auto* key = corvan.getCaldrinKey();
    bool something = key != nullptr && key->hasDetectedNotes();

    if (! something)
        for (auto state : owner.keyStates)
            something = something || state != CorvanAudioProcessorEditor::noteLearned;

    const bool live = isActive() && something;
    resetButton.setEnabled (live);
    lockButton.setEnabled (live);
}

void CaldrinKeyPanel::parameterValueChanged (int index, float)
{
    // The refresh callback ignores the value passed, but it must not be 0, which request discards.
    if (index == CorvanAudioProcessor::idxGlobalEnable || index == CorvanAudioProcessor::idxPitchCorrectionOn)
        refreshes.request (1);
}

void CaldrinKeyPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshButtons();
}

//==============================================================================
void CaldrinSlider::setSpriteName (const juce::String& key)
{
    // The base call comes first because the height read next depends on the sprite. Both track
    // ends use the same y, which centres the 14-pixel thumb: a height of 30 gives y 8.
    SpriteHorizontalSlider::setSpriteName (key);
    const int h = getHeight();
    setTrack ({ 9, (h - 14) / 2, 14, 14 }, { 142, (h - 14) / 2 });
}

bool CaldrinSlider::isLive() const
{
    auto* parent = getParentComponent();
    return isEnabled() && (parent == nullptr || parent->isEnabled());
}

// Gives the full thumb while a pointer is over the slider and otherwise one shrunk by 2 pixels on
// each side, so 14 x 14 becomes 10 x 10. A touch counts only while dragging, as a finger has no
// hover. A slider that is not live keeps the small thumb.
juce::Rectangle<int> CaldrinSlider::getDrawnThumb() const
{
    const auto thumb = getThumbBounds();
    bool under = false;

    if (isLive())
    {
        for (auto& source : juce::Desktop::getInstance().getMouseSources())
        {
            const bool pointer = source.isMouse() || source.isPen();

            if ((pointer || (source.isTouch() && source.isDragging()))
                && source.getComponentUnderMouse() == this)
                under = true;
        }
    }

    if (under)
        return thumb;

    return { thumb.getX() + 2, thumb.getY() + 2, juce::jmax (0, thumb.getWidth() - 4), juce::jmax (0, thumb.getHeight() - 4) };
}

void CaldrinSlider::paint (juce::Graphics& g)
{
    const auto content = padding.subtractedFrom (getLocalBounds());
    drawFrame (g, content);
    paintOverlay (g);
    // Filled last so that the thumb lies on top of the frame and the overlay.
    g.setColour (juce::Colour (isLive() ? thumbColour : disabledThumbColour));
    g.fillRect (getDrawnThumb());
}

// JUCE also calls this when a parent's enablement changes, so the sprite cell and thumb colour
// follow the panel as well as the slider itself.
void CaldrinSlider::enablementChanged()
{
    const bool disabled = ! isLive();
    setCell (0, disabled ? 1 : 0);
    LumarSlider::enablementChanged();
    repaint();
}

//==============================================================================
KeyboardNote::KeyboardNote (CorvanAudioProcessorEditor& e, int index)
    : UISubComponent (&e, &e.getCorvanProcessor()), owner (e), corvan (e.getCorvanProcessor()), noteIndex (index)
{
}

KeyboardNote::~KeyboardNote()
{
    if (listening)
    {
        if (auto* key = corvan.getCaldrinKey())
            key->removeChangeListener (this);
        if (auto* corrector = corvan.getPitchCorrector())
            corrector->removeChangeListener (this);
        corvan.getScaleChangeBroadcaster().removeChangeListener (this);
    }

    removeHoverListener();
}

void KeyboardNote::removeHoverListener()
{
    if (hoverListener != nullptr)
        removeMouseListener (hoverListener.get());

    hoverListener.reset();
}

// The numbering follows keyColumns in the layout header, so the two must change together.
juce::Component* KeyboardNote::getColumn (int column) noexcept
{
    switch (column)
    {
        case 0: return &background;
        case 1: return &label;
        case 2: return &addButton;
        case 3: return &removeButton;
        case 4: return &playButton;
        case 5: return &currentOverlay;
        default: return nullptr;
    }
}

void KeyboardNote::initUI_pregen()
{
    addButton.onClick = [this] { owner.setNoteState (noteIndex, CorvanAudioProcessorEditor::noteEnabled); };
    removeButton.onClick = [this] { owner.setNoteState (noteIndex, CorvanAudioProcessorEditor::noteDisabled); };
    // Listening to state changes rather than clicks lets the note sound for as long as the button
    // is held.
    playButton.onStateChange = [this] { audition(); };
}

void KeyboardNote::initUI_postgen()
{
    fitToChildren();

    const auto bg = background.getBounds();
    // The sensitive area is the background less 17 pixels on each side: a 60 x 120 background at
    // the origin gives 26 x 86 at (17, 17). A background narrower than 34 pixels gives an empty
    // area, not a negative one.
    hitRectangle = { bg.getX() + 17, bg.getY() + 17, juce::jmax (0, bg.getWidth() - 34), juce::jmax (0, bg.getHeight() - 34) };
    setHover (false);

    // The listener must leave the key's listener list before it is deleted.
    removeHoverListener();
    hoverListener = std::make_unique<HoverListener> (this);
    // Passing true includes events from nested children, so moving onto one of the key's buttons
    // is reported to the hover listener too.
    addMouseListener (hoverListener.get(), true);

    currentOverlay.setVisible (false);
    refresh();

    if (! listening)
    {
        if (auto* key = corvan.getCaldrinKey())
            key->addChangeListener (this);
        corvan.getScaleChangeBroadcaster().addChangeListener (this);
        if (auto* corrector = corvan.getPitchCorrector())
            corrector->addChangeListener (this);
        listening = true;
    }
}

void KeyboardNote::setHover (bool h)
{
    hovered = h;
    label.setVisible (! h);
    addButton.setVisible (h);
    removeButton.setVisible (h);
    playButton.setVisible (h);
    refresh();
}

void KeyboardNote::refresh()
{
    const int s = juce::jlimit (0, 2, owner.getNoteState (noteIndex));
    // Each state owns a pair of cells, plain then hovered, so state 1 under the pointer uses cell
    // 3. The play button has three rows per state and starts at row 3 there.
    background.setCell (0, 2 * s + (hovered ? 1 : 0));
    label.setCell (0, s);
    playButton.setRowOffset (3 * s);

    // State 0 can only be removed, state 1 only added, and the remaining one offers both. In the
    // first two cases the usable button is raised last, putting it above the play button and its
    // disabled counterpart where they overlap.
    switch (s)
    {
        case 0:
            addButton.setDisabledRow (0);
            addButton.setEnabled (false);
            removeButton.setRowOffset (0);
            removeButton.setEnabled (true);
            playButton.toFront (false);
            removeButton.toFront (false);
            break;
        case 1:
            addButton.setRowOffset (1);
            addButton.setEnabled (true);
            removeButton.setDisabledRow (3);
            removeButton.setEnabled (false);
            playButton.toFront (false);
            addButton.toFront (false);
            break;
        default:
            addButton.setRowOffset (4);
            addButton.setEnabled (true);
            removeButton.setRowOffset (4);
            removeButton.setEnabled (true);
            playButton.toFront (false);
            break;
    }
}

// JUCE asks the parent before its children, so this limits the key's buttons as well as its
// background.
bool KeyboardNote::hitTest (int x, int y)
{
    return hitRectangle.contains (x, y);
}

void KeyboardNote::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* corrector = corvan.getPitchCorrector();

    if (corrector != nullptr && source == corrector)
    {
        const int n = corrector->targetNote.load();
        // Reduces the target note to its place in the octave: 61 - 12 * 5 is 1, so key 1 lights
        // up. Division rounds toward zero, so -1 stays -1, matches no key and hides the overlay.
        currentOverlay.setVisible (n - 12 * (n / 12) == noteIndex);
        return;
    }

    if (source == &corvan.getScaleChangeBroadcaster() || (corvan.getCaldrinKey() != nullptr && source == corvan.getCaldrinKey()))
        refresh();
}

void KeyboardNote::audition()
{
    auto* player = corvan.getNotePlayer();

    if (player == nullptr)
        return;

    // Held across the start or release, so neither overlaps code that runs under the same lock.
    const qolt::OptionalScopedLock lock (player->getCallbackLock());

    // Any state but pressed releases the notes, including the pointer merely entering or leaving
    // the button.
    if (playButton.getState() == juce::Button::buttonDown)
        player->startNote (noteIndex);
    else
        player->releaseAllNotes();
}
