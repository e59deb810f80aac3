// The tune module's panels and keys used as a user would: injected mouse events in a
// real window, then what is shown, what reached the scale, the parameters and the undo
// history, and what the processor plays or learns from real audio.

#include "EditorTestSupport.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "pitch/CaldrinKey.h"
#include "pitch/CaldrinKeyDisplay.h"
#include "pitch/NotePlayer.h"
#include "pitch/PitchCorrector.h"

using namespace editortest;

namespace
{
// One block is 480 / 48000 = 10 ms of audio, so a second of signal passes through the processor as
// 100 blocks.
constexpr double rate = 48000.0;
constexpr int block = 480;

/** Runs `seconds` of `input` (mono, repeated on both channels) through the processor;
    returns the first output channel. */
std::vector<float> render (CorvanAudioProcessor& p, const std::vector<float>& input)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    // Runs whole blocks only: a remainder shorter than 480 samples is dropped, and input shorter
    // than one block returns an empty vector. Nothing here pumps the message loop, so interface
    // changes caused by the audio show only once the caller pumps.
    for (size_t start = 0; start + block <= input.size(); start += block)
    {
        for (int s = 0; s < block; ++s)
        {
            // The buffer is refilled for each block because processBlock leaves its output in it.
            buffer.setSample (0, s, input[start + (size_t) s]);
            buffer.setSample (1, s, input[start + (size_t) s]);
        }

        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }

    return out;
}

/** Pumps the message loop for about `ms` while blocks of silence keep arriving, as a
    host's audio thread goes on while the user acts: the processor sees no pause in the
    audio (after a pause of four of its timer ticks it resets its graph, and with it the
    note player's voices). */
void pumpWithAudioRunning (CorvanAudioProcessor& p, int ms)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

    // The body runs before the time is checked, so at least one block reaches the processor even
    // when `ms` is 0.
    do
    {
        // Without the clear, the output of the previous block would go back in as input.
        buffer.clear();
        p.processBlock (buffer, midi);
        pump (5);
    } while (juce::Time::getMillisecondCounter() < end);
}

/** The row a button shows at rest (no hover, no press) in its current enablement and toggle state. */
int restingRow (const SpriteButton& b)
{
    // Asks the button for its cell with both pointer flags false instead of reading what is drawn,
    // so the answer is the same when the pointer still rests on the button after a click.
    return b.getCellForState (b.getStateIndex (false, false)).row;
}

/** The visible children of `parent` among `sprites`, by asset name. */
juce::StringArray visibleSprites (const juce::OwnedArray<SpriteComponent>& sprites)
{
    // Names come out in array order. Callers compare the whole list, so a sprite left over from an
    // earlier scale fails the comparison as much as a missing one.
    juce::StringArray names;
    for (auto* s : sprites)
        if (s->isVisible())
            names.add (s->getSpriteName());
    return names;
}
} // namespace

//==============================================================================
TEST (TuneDisplay, ScaleShowsAsOneCentredPairOfSprites)
{
    // Works on component flags and bounds alone, so it needs no window and no display check.
    ProductEditor product;
    auto& d = product.editor->tuneDisplay;
    // Integer division: for a label of odd width the centre is rounded down, which the position
    // checks below repeat in the same way.
    const int centre = d.setScaleLabel.getX() + d.setScaleLabel.getWidth() / 2;

    struct Case
    {
        // `root` counts semitones from C, and `type` doubles as the index into the display's scale
        // sprites.
        int root, type;
        bool flats;
        const char* note; // "" when the type shows alone
        const char* type_;
    };
    const Case cases[] {
        { 0, Scale::Major, false, "c", "maj" },
        { 0, Scale::Major, true, "c", "maj" }, // naturals have no flat spelling
        { 3, Scale::Minor, false, "d-sharp", "min" },
        { 3, Scale::Minor, true, "e-flat", "min" },
        { 10, Scale::HarmonicMinor, true, "b-flat", "harm" },
        { 6, Scale::MajorPentatonic, false, "f-sharp", "maj-pent" },
        { 11, Scale::MinorPentatonic, true, "b", "min-pent" },
        { 4, Scale::Chromatic, false, "", "chromatic" },
        { 7, Scale::Custom, true, "", "custom" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.note) + " " + c.type_ + (c.flats ? " flats" : ""));
        product.setPlain (Idx::idxScaleDisplayFlats, c.flats ? 1.0f : 0.0f);
        // The mask 0x123 is the same for each type, so the expected text can depend only on root,
        // type and spelling.
        product.processor.setScale (Scale ((uint8_t) c.root, (uint8_t) c.type, 0x123));
        pump (20);

        const juce::String noteName (c.note);
        juce::StringArray expected;
        if (noteName.isNotEmpty())
            expected.add (noteName);
        expected.add (c.type_);
        // Order counts in this comparison: the note sprite has to come before the type sprite in
        // `sprites`.
        EXPECT_EQ (visibleSprites (d.sprites), expected);

        auto* typeSprite = d.scaleSprites[(size_t) c.type];
        if (noteName.isEmpty())
        {
            EXPECT_EQ (typeSprite->getX(), centre - typeSprite->getWidth() / 2);
            continue;
        }

        // Entries 0 to 11 hold the sharp spelling and 12 to 23 the flat one: root 3 with flats is
        // 3 + 12 = 15, "e-flat". Naturals have an entry in both halves, so C with flats is entry
        // 12, also named "c".
        auto* note = d.noteSprites[(size_t) (c.root + (c.flats ? 12 : 0))];
        EXPECT_EQ (note->getSpriteName(), noteName);
        // Note and type read as one word centred under the label.
        EXPECT_EQ (typeSprite->getX(), note->getRight());
        EXPECT_EQ (note->getX(), centre - (note->getWidth() + typeSprite->getWidth()) / 2);
        // The tolerance covers the halved width above. With widths 11 and 20 the pair starts at
        // centre - 15 and ends at centre + 16, so its middle lies half a pixel to the right.
        EXPECT_NEAR ((note->getX() + typeSprite->getRight()) / 2.0, centre, 1.0);
    }
}

TEST (TuneDisplay, ModuleSwitchesDimTheTextDisableTheButtonAndHideTheGlowFromAnyThread)
{
    ProductEditor product;
    auto& d = product.editor->tuneDisplay;
    ASSERT_TRUE (d.glow.isVisible());
    ASSERT_TRUE (d.caldrinKeyButton.isEnabled());

    // Off the message thread nothing changes until the refresher's timer runs.
    std::thread ([&] { product.param (Idx::idxPitchCorrectionOn).setValueNotifyingHost (0.0f); }).join();
    // The thread has already been joined, so the display can only change while this call pumps the
    // message loop, for at most 1000 ms.
    EXPECT_TRUE (pumpUntil ([&] { return ! d.glow.isVisible(); }, 1000));
    EXPECT_FALSE (d.caldrinKeyButton.isEnabled());
    // Row 0 of the text sprites is the normal look and row 1 the dimmed one.
    EXPECT_EQ (d.setScaleLabel.getCellRow(), 1);
    for (auto* s : d.sprites)
        EXPECT_EQ (s->getCellRow(), 1);

    // Bypass wins over the module switch.
    product.setPlain (Idx::idxPitchCorrectionOn, 1.0f);
    // No pump is needed here: a change made on the message thread must have reached the display by
    // the time setPlain returns.
    EXPECT_TRUE (d.glow.isVisible());
    // Takes the normalised value, 0 or 1. The module switch is still on at this point, so only the
    // global one can hide the glow.
    product.processor.getParameters()[Idx::idxGlobalEnable]->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (d.glow.isVisible());
    EXPECT_FALSE (d.caldrinKeyButton.isEnabled());
    product.processor.getParameters()[Idx::idxGlobalEnable]->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (d.caldrinKeyButton.isEnabled());
    EXPECT_EQ (d.setScaleLabel.getCellRow(), 0);

    // The spelling from another thread reaches the display too.
    product.processor.setScale (Scale (1, Scale::Major));
    pump (20);
    std::thread ([&] { product.param (Idx::idxScaleDisplayFlats).setValueNotifyingHost (1.0f); }).join();
    EXPECT_TRUE (pumpUntil ([&] { return d.noteSprites[13]->isVisible(); }, 1000));
    EXPECT_FALSE (d.noteSprites[1]->isVisible());
}

TEST (TuneDisplay, DisabledLearnedKeyButtonShowsItsDisabledRow)
{
    ProductEditor product;
    auto& button = product.editor->tuneDisplay.caldrinKeyButton;
    EXPECT_EQ (restingRow (button), 0);
    product.setPlain (Idx::idxPitchCorrectionOn, 0.0f);
    // Row numbers are particular to a button: this one rests at 0 when enabled and 3 when
    // disabled, while the learned key panel's lock and cancel buttons use row 0 with the module
    // off.
    EXPECT_EQ (restingRow (button), 3);
    product.setPlain (Idx::idxPitchCorrectionOn, 1.0f);
    EXPECT_EQ (restingRow (button), 0);
}

//==============================================================================
TEST (ScalePanel, ClicksSetRootOrTypeAsOneUndoStepEach)
{
    // Has to come before the EditorWindow: the macro returns from the test body, so without a
    // display no window is created.
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& panel = e.setScalePanel;

    struct Case
    {
        // `button` is a function, so the lookup happens inside the loop, after the case has been
        // set up. `notes` is the expected mask after the click, with bit 0 for C whatever the root
        // is.
        const char* name;
        Scale start;
        bool flats;
        std::function<SpriteButton*()> button;
        int root, type, notes;
        const char* step; // "" when nothing changes
    };
    // The C major mask 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11. Other roots rotate it within 12
    // bits: for D, 0xAB5 << 2 & 0xFFF gives 0xAD4 and 0xAB5 >> 10 gives 2, together 0xAD6, which
    // is C#, D, E, F#, G, A, B. A custom mask is not rotated when the root changes, so 0x891 stays
    // as it is.
    const Case cases[] {
        { "D major to minor", Scale (2, Scale::Major, 0xAB5 << 2 & 0xFFF | 0xAB5 >> 10), false, [&] { return panel.scaleButtons[Scale::Minor]; },
          2, Scale::Minor, 0x6B5, "Set scale type" },
        { "C major to root A", Scale (0, Scale::Major, 0xAB5), false, [&] { return panel.noteButtons[9]; }, 9, Scale::Major, 0xB56,
          "Set scale root note" },
        { "custom keeps its mask", Scale (0, Scale::Custom, 0x891), false, [&] { return panel.noteButtons[5]; }, 5, Scale::Custom,
          0x891, "Set scale root note" },
        { "chromatic", Scale (4, Scale::Minor, 0), false, [&] { return panel.scaleButtons[Scale::Chromatic]; }, 4, Scale::Chromatic,
          0xFFF, "Set scale type" },
        { "flat twin E flat", Scale (0, Scale::Major, 0xAB5), true, [&] { return panel.noteButtons[3 + 12]; }, 3, Scale::Major,
          0xAB5 << 3 & 0xFFF | 0xAB5 >> 9, "Set scale root note" },
        { "same root", Scale (0, Scale::Major, 0xAB5), false, [&] { return panel.noteButtons[0]; }, 0, Scale::Major, 0xAB5, "" },
        { "same type", Scale (2, Scale::MinorPentatonic, 0x4A9 << 2 & 0xFFF | 0x4A9 >> 10), false,
          [&] { return panel.scaleButtons[Scale::MinorPentatonic]; }, 2, Scale::MinorPentatonic, 0x4A9 << 2 & 0xFFF | 0x4A9 >> 10, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        w.setPlain (Idx::idxScaleDisplayFlats, c.flats ? 1.0f : 0.0f);
        w.processor.setScale (c.start);
        // Cleared after the scale and spelling are set, so that whatever the history holds later
        // comes from the click alone.
        w.undo()->clearUndoHistory();
        w.hover ({ 100, 180 });
        // Being the current panel is not enough: the click waits until the panel is fully opaque.
        // A failed ASSERT ends the whole test, not just this case.
        ASSERT_TRUE (pumpUntil ([&] { return e.getCurrentPanel() == &panel && panel.getAlpha() == 1.0f; }, 1000));

        auto* button = c.button();
        // A hidden twin gets no mouse events, so a click at its position would land on something
        // else.
        ASSERT_TRUE (button->isVisible());
        w.click (*button);

        const auto s = w.processor.getScale();
        EXPECT_EQ ((int) s.root, c.root);
        EXPECT_EQ ((int) s.type, c.type);
        EXPECT_EQ ((int) s.notes, c.notes);
        EXPECT_EQ (w.undo()->getUndoDescriptions(), juce::String (c.step).isEmpty() ? juce::StringArray() : juce::StringArray (c.step));

        // The selection follows the scale.
        EXPECT_TRUE (panel.noteButtons[(size_t) c.root]->getToggleState());
        EXPECT_TRUE (panel.scaleButtons[(size_t) c.type]->getToggleState());
        EXPECT_EQ (restingRow (*panel.noteButtons[(size_t) c.root]), 3);
        // Takes the pointer away so that the next case starts with a new entry at (100, 180).
        w.hover ({ 600, 500 });
    }

    // Undo restores the scale and the panel's selection with it.
    w.processor.setScale (Scale (0, Scale::Major, 0xAB5));
    // With the history empty before the click, the single undo below can revert nothing but that
    // click.
    w.undo()->clearUndoHistory();
    w.hover ({ 100, 180 });
    w.click (*panel.scaleButtons[Scale::Minor]);
    w.undo()->undo();
    pump (20);
    EXPECT_EQ ((int) w.processor.getScale().type, (int) Scale::Major);
    EXPECT_TRUE (panel.scaleButtons[Scale::Major]->getToggleState());
    EXPECT_FALSE (panel.scaleButtons[Scale::Minor]->getToggleState());
}

TEST (ScalePanel, FlatsSwapTheFiveSharpButtonsForTheirTwinsInPlace)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& panel = w.editor->setScalePanel;
    w.hover ({ 100, 180 });
    ASSERT_EQ (w.editor->getCurrentPanel(), &panel);

    w.click (panel.flatButton);
    // The switch is read as a normalised value, so 0.5 divides sharps from flats.
    EXPECT_GE (w.param (Idx::idxScaleDisplayFlats).getValue(), 0.5f);
    // Choosing the spelling is an undo step of its own, unlike dragging the amount slider in the
    // learned key panel.
    EXPECT_EQ (w.undo()->getUndoDescriptions().size(), 1);

    for (int i = 0; i < 12; ++i)
    {
        // 0x54a has bits 1, 3, 6, 8 and 10 set, the five black keys. Naturals keep both copies
        // visible, C as 0 and 12, while C sharp's button 1 gives way to 13.
        const bool black = ((0x54a >> i) & 1) != 0;
        EXPECT_EQ (panel.noteButtons[(size_t) i]->isVisible(), ! black) << i;
        EXPECT_TRUE (panel.noteButtons[(size_t) i + 12]->isVisible()) << i;
        // The layout puts some twins a pixel apart.
        if (black)
            EXPECT_LE (panel.noteButtons[(size_t) i + 12]->getPosition().getDistanceFrom (panel.noteButtons[(size_t) i]->getPosition()), 1) << i;
    }

    w.click (panel.sharpButton);
    EXPECT_LT (w.param (Idx::idxScaleDisplayFlats).getValue(), 0.5f);
    EXPECT_TRUE (panel.noteButtons[1]->isVisible());
    EXPECT_FALSE (panel.noteButtons[13]->isVisible());
}

//==============================================================================
TEST (KeyboardNotes, RemovingEFromCMajorMakesACustomScaleThatUndoRestores)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    w.processor.setScale (Scale (0, Scale::Major, 0xAB5));
    pump (20);

    // The index is the semitone above C, so 4 is E. In the background's cells, row 0 is an enabled
    // key, 1 an enabled key under the pointer, 3 a disabled key under the pointer and 4 a learned
    // one.
    auto& keyE = *e.keyboardNotes[4];
    EXPECT_EQ (keyE.background.getCellRow(), 0);
    w.hover (w.centreOf (keyE.background));
    ASSERT_TRUE (keyE.isHovered());
    EXPECT_EQ (keyE.background.getCellRow(), 1);
    EXPECT_FALSE (keyE.label.isVisible());
    EXPECT_FALSE (keyE.addButton.isEnabled());
    // Asserted rather than expected, because the click below would do nothing on a disabled button
    // and the later checks would mislead.
    ASSERT_TRUE (keyE.removeButton.isEnabled());

    w.click (keyE.removeButton);
    const auto s = w.processor.getScale();
    EXPECT_EQ ((int) s.type, (int) Scale::Custom);
    // Removing E clears bit 4: 0xAB5 - 0x010 = 0xAA5. The other six notes stay.
    EXPECT_EQ ((int) s.notes, 0xAA5);
    EXPECT_EQ (w.undo()->getUndoDescriptions(), juce::StringArray ("Edit custom scale"));
    EXPECT_EQ (keyE.background.getCellRow(), 3); // disabled, hovered
    EXPECT_TRUE (keyE.addButton.isEnabled());
    EXPECT_FALSE (keyE.removeButton.isEnabled());
    EXPECT_EQ (restingRow (keyE.removeButton), 3);
    EXPECT_TRUE (e.tuneDisplay.scaleSprites[Scale::Custom]->isVisible());

    w.undo()->undo();
    pump (20);
    // Compares the whole scale, so undo must bring back the type and root as well as the missing
    // note.
    EXPECT_EQ (w.processor.getScale(), Scale (0, Scale::Major, 0xAB5));
    // Row 1 and not 0, because the pointer has stayed on the key since the click.
    EXPECT_EQ (keyE.background.getCellRow(), 1);
    EXPECT_TRUE (e.tuneDisplay.scaleSprites[Scale::Major]->isVisible());
}

TEST (KeyboardNotes, AddAndRemoveSitWhereTheLayoutPutsThemAndTheLiveOneIsOnTop)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& key = *e.keyboardNotes[2];
    w.processor.setScale (Scale (0, Scale::Major, 0xAB5));
    pump (20);

    // The two buttons have places of their own; the live one is in front of the play button.
    EXPECT_NE (key.addButton.getPosition(), key.removeButton.getPosition());
    // A component's children are drawn from first to last, so a higher index means further in
    // front and first to receive the mouse.
    auto above = [&key] (juce::Component& a, juce::Component& b) { return key.getIndexOfChildComponent (&a) > key.getIndexOfChildComponent (&b); };
    EXPECT_TRUE (above (key.removeButton, key.playButton));

    w.hover (w.centreOf (key.background));
    w.click (key.removeButton);
    // The two buttons change roles with the note's state: once D is off, the add button has to
    // move in front of the play button to be clickable.
    EXPECT_EQ (e.getNoteState (2), CorvanAudioProcessorEditor::noteDisabled);
    EXPECT_TRUE (above (key.addButton, key.playButton));
    w.click (key.addButton);
    EXPECT_EQ (e.getNoteState (2), CorvanAudioProcessorEditor::noteEnabled);
    // Removing and adding the same note must give back the starting mask, 0xAB5.
    EXPECT_EQ ((int) w.processor.getScale().notes, 0xAB5);
}

TEST (KeyboardNotes, ClicksInTheOuterMarginReachTheNeighbouringKey)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& c = *e.keyboardNotes[0];
    // Taken in editor coordinates, which equal window coordinates here because the editor sits at
    // the window's top left.
    const auto bg = inEditor (e, c.background);

    // 10 px inside the C key's left edge is in its margin; 20 px is inside.
    w.hover ({ (float) bg.getX() + 20.0f, (float) bg.getBottom() - 40.0f });
    EXPECT_TRUE (c.isHovered());
    // Leaves the key between the two probes, so the second result does not depend on the hover
    // left by the first.
    w.hover ({ 600, 500 });
    w.hover ({ (float) bg.getX() + 10.0f, (float) bg.getBottom() - 40.0f });
    EXPECT_FALSE (c.isHovered());
}

TEST (KeyboardNotes, SpeakerPlaysTheNoteAtTheReferencePitchUntilReleased)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto* player = w.processor.getNotePlayer();
    ASSERT_NE (player, nullptr);
    w.setPlain (Idx::idxPitchReference, 440.0f);
    // The processor must be prepared before render feeds it blocks; releaseResources at the end of
    // the test is the counterpart.
    w.processor.prepareToPlay (rate, block);
    const std::vector<float> silence ((size_t) rate, 0.0f);
    render (w.processor, silence);

    auto& keyA = *e.keyboardNotes[9];
    // Uses window.move and not hover(), whose plain pump would leave a pause in the audio. The
    // press below avoids click() for the same reason, and also because click() would let go at
    // once.
    w.window.move (w.centreOf (keyA.background));
    pumpWithAudioRunning (w.processor, 30);
    const auto speaker = w.centreOf (keyA.playButton);

    // A press gives the button the keyboard focus. The window system's focus event for
    // the window may be handled later, while the speaker is held (the slower the build,
    // the likelier): the focus goes back to the window, and the button asks whether the
    // pointer is over it, which the framework answers from the real pointer, kept away
    // from the test windows. It would let go here, never under a user's pointer (that
    // is over the button held). The speaker stays out of the focus in this test.
    keyA.playButton.setMouseClickGrabsKeyboardFocus (false);

    w.window.pause();
    // Presses and holds: the button stays down until an event without the left button modifier
    // arrives at the end of the test.
    w.window.mouse (speaker, juce::ModifierKeys::leftButtonModifier);
    pumpWithAudioRunning (w.processor, 20);
    EXPECT_EQ (keyA.playButton.getState(), juce::Button::buttonDown);
    EXPECT_EQ (player->getNumVoices(), 1);

    const auto played = render (w.processor, silence);
    // Only the second half, 24000 samples, is measured, which leaves out the onset of the note and
    // any delay through the processor.
    const size_t tail = played.size() / 2;
    const double f = testsignals::estimateF0 (played.data() + tail, played.size() - tail, rate);
    // Five cents around 440 Hz is about 1.3 Hz either way.
    EXPECT_NEAR (testsignals::centsBetween (f, 440.0), 0.0, 5.0) << f;
    ::testing::Test::RecordProperty ("auditionHz", juce::String (f, 3).toStdString());
    // Makes sure that the frequency above was estimated from an audible tone and not from noise
    // near silence.
    EXPECT_GT (testsignals::rms (played.data() + tail, played.size() - tail), 0.01);

    // Sliding off the pressed speaker ends every voice, before the button is let go.
    w.window.mouse (speaker + juce::Point<float> (0.0f, -60.0f), juce::ModifierKeys::leftButtonModifier);
    pumpWithAudioRunning (w.processor, 20);
    EXPECT_NE (keyA.playButton.getState(), juce::Button::buttonDown);
    // Gives the voice a second to fade. The voice count is read only afterwards, and the level,
    // below 1e-4 or -80 dB, only in the second half.
    const auto after = render (w.processor, silence);
    EXPECT_EQ (player->getNumVoices(), 0);
    EXPECT_LT (testsignals::rms (after.data() + after.size() / 2, after.size() / 2), 1.0e-4);
    // Lets go outside the speaker, so the button is not left pressed when the window is torn down.
    w.window.mouse (speaker + juce::Point<float> (0.0f, -60.0f), 0);
    w.processor.releaseResources();
}

TEST (KeyboardNotes, OverlayMarksTheKeyOfTheCorrectorsTargetNote)
{
    ProductEditor product;
    auto& e = *product.editor;
    auto* corrector = product.processor.getPitchCorrector();
    ASSERT_NE (corrector, nullptr);

    // Pairs of MIDI note and expected key, -1 for no key. The key is the note modulo 12, such as
    // 69 % 12 = 9. Negative notes light nothing: -13 checks that the remainder in C++, -1, is not
    // used as an index. Note 0 is a real C, not a mark for "no note".
    const std::pair<int, int> cases[] { { 61, 1 }, { 69, 9 }, { 60, 0 }, { 71, 11 }, { -1, -1 }, { -13, -1 }, { 0, 0 } };

    for (const auto& [note, lit] : cases)
    {
        corrector->targetNote.store (note);
        // Calls the listeners before it returns, so the overlays can be checked without pumping.
        corrector->sendSynchronousChangeMessage();

        // All twelve keys are checked for each note, so the overlay of the previous case must have
        // gone out.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (e.keyboardNotes[i]->currentOverlay.isVisible(), i == lit) << "note " << note << ", key " << i;
    }
}

//==============================================================================
TEST (CaldrinKeyPanel, LearningA440ToneEnablesResetAndLockAndShowsKeyNineLearned)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& panel = e.caldrinKeyPanel;
    // Needed before any audio is rendered; the tone below is learned from blocks of this rate and
    // size.
    w.processor.prepareToPlay (rate, block);

    w.click (e.tuneDisplay.caldrinKeyButton);
    ASSERT_EQ (e.getCurrentPanel(), &panel);
    EXPECT_FALSE (panel.resetButton.isEnabled());
    EXPECT_FALSE (panel.lockButton.isEnabled());
    // The lock button has three resting rows: 0 with the module off, 1 with the module on but
    // nothing to lock, and 2 when it can be clicked.
    EXPECT_EQ (restingRow (panel.lockButton), 1);
    EXPECT_TRUE (panel.cancelButton.isEnabled());
    EXPECT_EQ (restingRow (panel.cancelButton), 1);

    // Two seconds make 200 blocks, rendered without pumping. The panel therefore catches up only
    // in the wait that follows.
    render (w.processor, testsignals::makeSine (440.0, 2.0, rate, 0.4f));
    EXPECT_TRUE (pumpUntil ([&] { return panel.lockButton.isEnabled(); }, 1000));
    EXPECT_TRUE (panel.resetButton.isEnabled());
    EXPECT_EQ (restingRow (panel.lockButton), 2);
    EXPECT_EQ (e.getNoteState (9), CorvanAudioProcessorEditor::noteLearned);
    EXPECT_EQ (e.keyboardNotes[9]->background.getCellRow(), 4);
    EXPECT_EQ (e.keyboardNotes[9]->label.getCellRow(), 2);
    // While learning, the keys show what has been detected, so the other eleven stay disabled
    // after a pure A.
    for (int i = 0; i < 12; ++i)
        if (i != 9)
            EXPECT_EQ (e.getNoteState (i), CorvanAudioProcessorEditor::noteDisabled) << i;

    // Reset forgets it all and disables both again.
    w.click (panel.resetButton);
    EXPECT_FALSE (w.processor.getCaldrinKey()->hasDetectedNotes());
    EXPECT_EQ (e.getNoteState (9), CorvanAudioProcessorEditor::noteDisabled);
    EXPECT_FALSE (panel.lockButton.isEnabled());
    EXPECT_FALSE (panel.resetButton.isEnabled());

    // Learn again and lock: A alone becomes the scale.
    render (w.processor, testsignals::makeSine (440.0, 2.0, rate, 0.4f));
    // Reset emptied the result, so the lock button has to become available again before it can
    // take a click.
    ASSERT_TRUE (pumpUntil ([&] { return panel.lockButton.isEnabled(); }, 1000));
    w.click (panel.lockButton);
    // The locked scale has root 0 although its only note is A; the mask 1 << 9 = 0x200 carries the
    // note.
    EXPECT_EQ (w.processor.getScale(), Scale (0, Scale::Custom, 1 << 9));
    w.processor.releaseResources();
}

TEST (CaldrinKeyPanel, AnOverrideAloneEnablesResetAndLockAndResetDisablesThem)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& panel = e.caldrinKeyPanel;

    w.click (e.tuneDisplay.caldrinKeyButton);
    // No audio is rendered in this test, so whatever enables the two buttons later comes from the
    // override on G.
    ASSERT_FALSE (panel.lockButton.isEnabled());

    auto& keyG = *e.keyboardNotes[7];
    w.hover (w.centreOf (keyG.background));
    w.click (keyG.addButton);
    EXPECT_EQ (e.getNoteState (7), CorvanAudioProcessorEditor::noteEnabled);
    EXPECT_TRUE (panel.lockButton.isEnabled());
    EXPECT_TRUE (panel.resetButton.isEnabled());

    w.click (panel.resetButton);
    // Reset drops notes added by hand as well as detected ones.
    EXPECT_EQ (e.getNoteState (7), CorvanAudioProcessorEditor::noteDisabled);
    EXPECT_FALSE (panel.lockButton.isEnabled());

    // A scale made of overrides only can be locked.
    w.hover (w.centreOf (keyG.background));
    w.click (keyG.addButton);
    w.click (panel.lockButton);
    EXPECT_EQ (w.processor.getScale(), Scale (0, Scale::Custom, 1 << 7));
}

TEST (CaldrinKeyPanel, WithCorrectionOffEverythingIsDisabledAndTheGlowHidden)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& panel = e.caldrinKeyPanel;
    w.click (e.tuneDisplay.caldrinKeyButton);
    // Gives the panel something to lock. Otherwise the lock and reset buttons would be disabled
    // from the start and switching the module off would prove nothing about them.
    e.setNoteState (0, CorvanAudioProcessorEditor::noteEnabled);
    ASSERT_TRUE (panel.lockButton.isEnabled());
    ASSERT_TRUE (panel.glow.isVisible());

    std::thread ([&] { w.param (Idx::idxPitchCorrectionOn).setValueNotifyingHost (0.0f); }).join();
    EXPECT_TRUE (pumpUntil ([&] { return ! panel.glow.isVisible(); }, 1000));
    // Read once, without waiting again: the refresh that hides the glow must update the controls
    // in the same pass.
    EXPECT_FALSE (panel.caldrinSlider.isEnabled());
    EXPECT_FALSE (panel.cancelButton.isEnabled());
    EXPECT_FALSE (panel.lockButton.isEnabled());
    EXPECT_FALSE (panel.resetButton.isEnabled());
    EXPECT_EQ (restingRow (panel.lockButton), 0);
    EXPECT_EQ (restingRow (panel.cancelButton), 0);
    EXPECT_EQ (panel.logo.getCellRow(), 1);
    EXPECT_EQ (panel.caldrinSlider.getCellRow(), 1);

    w.setPlain (Idx::idxPitchCorrectionOn, 1.0f);
    EXPECT_TRUE (panel.glow.isVisible());
    // The override on C has survived the time the module was off, so there is still something to
    // lock.
    EXPECT_TRUE (panel.lockButton.isEnabled());
    EXPECT_EQ (panel.caldrinSlider.getCellRow(), 0);
}

TEST (CaldrinKeyPanel, ThumbDragMovesTheAmountInOneGestureWithoutAnUndoStep)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& slider = e.caldrinKeyPanel.caldrinSlider;
    controltest::GestureRecorder gestures;
    w.processor.addListener (&gestures);
    w.click (e.tuneDisplay.caldrinKeyButton);
    w.param (Idx::idxCaldrinAmount).setValueNotifyingHost (0.5f);
    pump (20);

    // Adds the thumb's centre, which is local to the slider, to the slider's position in the
    // editor.
    const auto thumb = inEditor (e, slider).getPosition().toFloat() + slider.getThumbBounds().getCentre().toFloat();

    // Beside the thumb the track takes no drag.
    w.window.pause();
    // The thumb is 14 px wide, so a press 30 px from its centre is well outside it.
    w.window.drag (thumb + juce::Point<float> (30.0f, 0.0f), { 13.3f, 0.0f });
    pump (20);
    EXPECT_FLOAT_EQ (w.param (Idx::idxCaldrinAmount).getValue(), 0.5f);

    w.window.pause();
    w.window.drag (thumb, { 13.3f, 0.0f });
    pump (20);
    // A move of 13.3 px is expected to add 0.1, which means about 133 px of travel for the full
    // range; the tolerance of 0.002 is about a quarter of a pixel.
    EXPECT_NEAR (w.param (Idx::idxCaldrinAmount).getValue(), 0.6f, 0.002f);
    // A count of one also shows that the earlier drag beside the thumb opened no gesture.
    EXPECT_EQ (gestures.begins[Idx::idxCaldrinAmount], 1);
    EXPECT_EQ (gestures.ends[Idx::idxCaldrinAmount], 1);
    EXPECT_TRUE (w.undo()->getUndoDescriptions().isEmpty());
    // The recorder is declared after the window and so destroyed before the processor, which must
    // not keep a pointer to it. The checks above are EXPECTs, which do not return early, so this
    // line is reached even when one fails.
    w.processor.removeListener (&gestures);
}

TEST (CaldrinKeyPanel, ThumbIsFullSizeUnderThePointerAndGreyWhenDisabled)
{
    SKIP_WITHOUT_DISPLAY();
    EditorWindow w;
    auto& e = *w.editor;
    auto& slider = e.caldrinKeyPanel.caldrinSlider;
    w.click (e.tuneDisplay.caldrinKeyButton);
    w.param (Idx::idxCaldrinAmount).setValueNotifyingHost (0.0f);
    pump (20);

    const auto thumb = slider.getThumbBounds();
    // At amount 0 the thumb is at the left end, x = 9, and centred in the height left by the
    // padding. With height 30 and padding of 4 above and 2 below, y = (30 - 6 - 14) / 2 + 4 = 9.
    EXPECT_EQ (thumb, juce::Rectangle<int> (9, (slider.getHeight() - slider.getPadding().getTopAndBottom() - 14) / 2 + slider.getPadding().getTop(), 14, 14));
    // At rest the thumb is drawn 2 px smaller on each side, 10 by 10 inside its 14 by 14 bounds.
    EXPECT_EQ (slider.getDrawnThumb(), thumb.reduced (2));

    // Paints the slider afresh on each call, so the pixel reflects the current state without
    // waiting for a repaint on screen. `p` is in the slider's own coordinates.
    auto pixel = [&] (juce::Point<int> p)
    {
        const auto image = slider.createComponentSnapshot (slider.getLocalBounds());
        return image.getPixelAt (p.x, p.y);
    };
    EXPECT_EQ (pixel (thumb.getCentre()).getARGB(), CaldrinSlider::thumbColour);
    // The corner tells the two sizes apart: it is outside the small thumb and inside the full one.
    EXPECT_NE (pixel (thumb.getTopLeft()).getARGB(), CaldrinSlider::thumbColour);

    w.hover (inEditor (e, slider).getPosition().toFloat() + thumb.getCentre().toFloat());
    EXPECT_EQ (slider.getDrawnThumb(), thumb);
    EXPECT_EQ (pixel (thumb.getTopLeft()).getARGB(), CaldrinSlider::thumbColour);

    w.hover ({ 600, 500 });
    w.setPlain (Idx::idxPitchCorrectionOn, 0.0f);
    EXPECT_EQ (pixel (thumb.getCentre()).getARGB(), CaldrinSlider::disabledThumbColour);
}

//==============================================================================
TEST (CaldrinKeyDisplay, CellsTextsAndOutlinesFollowTheCounts)
{
    CaldrinKey key;
    // Finds a parameter by its ID and converts the plain value to the normalised one. An ID that
    // matches nothing is passed over silently, so a renamed parameter would show only in the
    // checks below.
    auto set = [&key] (const char* id, float v)
    {
        for (auto* p : key.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p); r != nullptr && r->paramID == id)
                r->setValueNotifyingHost (r->convertTo0to1 (v));
    };
    // With averaging and minimum length at zero, the shares come out as exactly 30, 30 and 40 of
    // 100 samples. The threshold of 0.35 lies between them, so only G passes it.
    set ("paramMovingAverage", 0.0f);
    set ("paramMinLength", 0.0f);
    set ("paramThreshold", 0.35f);
    key.prepareToPlay (rate, 100);
    key.setLearning (true);

    // 30 samples of C, 30 of E, 40 of G (period track in samples at 48 kHz).
    juce::AudioBuffer<float> track (1, 100);
    juce::MidiBuffer midi;
    for (int s = 0; s < 100; ++s)
    {
        const int note = s < 30 ? 60 : s < 60 ? 64 : 67;
        // Each sample holds a period, not a frequency: C at about 261.6 Hz becomes 48000 / 261.6,
        // or about 183.5 samples.
        track.setSample (0, s, (float) (rate / testsignals::midiToHz (note)));
    }
    key.processBlock (track, midi);
    // Asserted because the colours checked further down are derived from these shares.
    ASSERT_FLOAT_EQ (key.getNoteProportion (0), 0.3f);
    ASSERT_FLOAT_EQ (key.getNoteProportion (7), 0.4f);
    EXPECT_EQ (key.getLastPitchClass(), 7);

    auto component = key.createDisplay();
    auto* display = dynamic_cast<CaldrinKeyDisplay*> (component.get());
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (display->getBounds(), juce::Rectangle<int> (0, 0, 200, 100));

    // Piano layout: naturals below, the rest above, the button in the gap after D sharp.
    const float kw = 200.0f / 7.0f;
    EXPECT_EQ (display->getCell (0), juce::Rectangle<float> (0.0f, 50.0f, kw, 50.0f));
    EXPECT_EQ (display->getCell (11), juce::Rectangle<float> (6.0f * kw, 50.0f, kw, 50.0f));
    // F sharp straddles the line between F and G at 4 * kw, so it starts half a cell earlier, at
    // 3.5 * kw = 100.
    EXPECT_EQ (display->getCell (6), juce::Rectangle<float> (3.5f * kw, 0.0f, kw, 50.0f));
    // D sharp ends at 2.5 * kw, about 71.4, and F sharp starts at 100; the button fills the gap
    // from 71 to 100.
    EXPECT_EQ (display->getResetButton().getBounds(), juce::Rectangle<int> (71, 0, 29, 16));
    EXPECT_EQ (display->getResetButton().getButtonText(), "Reset");

    EXPECT_EQ (CaldrinKeyDisplay::noteName (1), "C#");
    EXPECT_EQ (CaldrinKeyDisplay::percentText (0.3f), "30.0%");
    EXPECT_EQ (CaldrinKeyDisplay::percentText (0.4f), "40.0%");
    EXPECT_EQ (CaldrinKeyDisplay::percentText (0.0f), "0.0%");

    const auto image = display->createComponentSnapshot (display->getLocalBounds());
    auto at = [&image] (float x, float y) { return image.getPixelAt ((int) x, (int) y); };
    // Samples near the bottom of the cell, 6 px up, clear of the outline rows read by the two
    // helpers below.
    auto fillOf = [&] (int pc)
    {
        const auto c = display->getCell (pc);
        return at (c.getCentreX(), c.getBottom() - 6.0f);
    };
    auto edgeOf = [&] (int pc)
    {
        const auto c = display->getCell (pc);
        return at (c.getCentreX(), c.getY() + 0.5f);
    };
    // Reads the third pixel row of the cell, where edgeOf reads the first. G is both above the
    // threshold and the current note, so its two outlines have to nest instead of covering each
    // other.
    auto innerEdgeOf = [&] (int pc)
    {
        const auto c = display->getCell (pc);
        return at (c.getCentreX(), c.getY() + 2.5f);
    };

    // Fill: black toward white by the share.
    EXPECT_NEAR (fillOf (0).getBrightness(), 0.3f, 0.02f);
    EXPECT_NEAR (fillOf (4).getBrightness(), 0.3f, 0.02f);
    EXPECT_NEAR (fillOf (7).getBrightness(), 0.4f, 0.02f);
    EXPECT_NEAR (fillOf (2).getBrightness(), 0.0f, 0.02f);

    // Green above the threshold (40 % only), orange on the current note (G).
    EXPECT_EQ (edgeOf (7).getARGB(), CaldrinKeyDisplay::thresholdColour);
    EXPECT_NE (edgeOf (0).getARGB(), CaldrinKeyDisplay::thresholdColour);
    EXPECT_NE (edgeOf (4).getARGB(), CaldrinKeyDisplay::thresholdColour);
    EXPECT_EQ (innerEdgeOf (7).getARGB(), CaldrinKeyDisplay::currentNoteColour);
    EXPECT_NE (innerEdgeOf (0).getARGB(), CaldrinKeyDisplay::currentNoteColour);

    // The button clears the counts.
    display->getResetButton().triggerClick();
    pump (20);
    EXPECT_EQ (key.getNoteProportion (7), 0.0f);
}

TEST (CaldrinKeyDisplay, ShowingItKeepsTheNodeAnalysing)
{
    SKIP_WITHOUT_DISPLAY();
    CaldrinKey key;
    EXPECT_FALSE (key.isAnalysing());
    {
        auto display = key.createDisplay();
        EXPECT_FALSE (key.isAnalysing()); // not shown yet
        controltest::TestWindow window (300, 200);
        window.addAndMakeVisible (*display);
        window.open();
        // Checked without pumping: becoming visible in an open window has to start the analysis at
        // once, and so do the changes of the display's own visibility below.
        EXPECT_TRUE (key.isAnalysing());
        display->setVisible (false);
        EXPECT_FALSE (key.isAnalysing());
        display->setVisible (true);
        EXPECT_TRUE (key.isAnalysing());
        window.removeChildComponent (display.get());
        EXPECT_FALSE (key.isAnalysing());

        // Inside a box that is hidden later: the display hears nothing, its timer notices.
        juce::Component box;
        box.setBounds (0, 0, 250, 150);
        box.addAndMakeVisible (*display);
        window.addAndMakeVisible (box);
        EXPECT_TRUE (key.isAnalysing());
        box.setVisible (false);
        // Polled, unlike the direct checks above, because hiding a parent is noticed only on a
        // later timer tick.
        EXPECT_TRUE (pumpUntil ([&] { return ! key.isAnalysing(); }, 500));
        box.setVisible (true);
        EXPECT_TRUE (pumpUntil ([&] { return key.isAnalysing(); }, 500));
        // Detaches both by hand before the scope ends, so neither parent still holds a child when
        // the locals are destroyed.
        window.removeChildComponent (&box);
        box.removeChildComponent (display.get());
    }
    EXPECT_FALSE (key.isAnalysing());
}

//==============================================================================
TEST (PanelsRealTime, ParameterChangesOnAnotherThreadOnlyMarkThePanels)
{
    ProductEditor product;
    auto& e = *product.editor;
    // Puts the learned key panel in use, so that its glow and cancel button have a state to lose
    // when the switches go off.
    e.startCaldrinLearning();
    product.processor.setScale (Scale (1, Scale::Major));
    pump (20);

    const int watched[] { Idx::idxPitchCorrectionOn, Idx::idxScaleDisplayFlats, Idx::idxCaldrinAmount };
    // Sends the same normalised value to the three watched parameters and the global switch, so 0
    // means modules off, sharps and no amount.
    auto automate = [&] (float v)
    {
        for (auto index : watched)
            product.param (index).setValueNotifyingHost (v);
        product.processor.getParameters()[Idx::idxGlobalEnable]->setValueNotifyingHost (v);
    };

    // Starting at -1 makes the checks fail if the thread never gets as far as storing its counts.
    long long allocations = -1, lockWaits = -1;
    std::thread ([&] {
        automate (0.0f); // first use of every path
        // Ends the warm-up at 1, so that the counted pass really changes all four values instead
        // of repeating them.
        automate (1.0f);
        testalloc::ScopedAllocationCounter counter;
        automate (0.0f);
        // Stored in locals and checked after the join, which keeps the test framework's own
        // allocations out of the count.
        allocations = counter.count();
        lockWaits = counter.lockWaits();
    }).join();

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (lockWaits, 0);
    // Nothing was refreshed on that thread; the message thread catches up.
    EXPECT_TRUE (e.tuneDisplay.glow.isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return ! e.tuneDisplay.glow.isVisible() && ! e.caldrinKeyPanel.glow.isVisible(); }, 1000));
    EXPECT_TRUE (e.setScalePanel.noteButtons[1]->isVisible()); // sharps again
    EXPECT_FALSE (e.caldrinKeyPanel.cancelButton.isEnabled());
}
