/*
 * Draws the node's note shares and keeps the node analysing while the view is on screen. Nothing
 * is pushed from the node: a timer first brings the user registration in line with visibility,
 * then repaints, and paint reads the current values. resized computes the cell rectangles that
 * paint uses, so layout and drawing stay separate.
 */
#include "pitch/CaldrinKeyDisplay.h"

#include "pitch/CaldrinKey.h"

CaldrinKeyDisplay::CaldrinKeyDisplay (CaldrinKey& node)
    : key (node)
{
    resetButton.setButtonText ("Reset");
    resetButton.onClick = [this] { key.resetDetectedNotes(); };
    addAndMakeVisible (resetButton);
    // Setting the size calls resized, which gives the cells and the button their first layout.
    setSize (200, 100);
    startTimer (33);
}

CaldrinKeyDisplay::~CaldrinKeyDisplay()
{
    stopTimer();

    // A view destroyed while showing must give up its registration, or the node would analyse
    // forever.
    if (isUser)
        key.removeDisplayUser();
}

void CaldrinKeyDisplay::timerCallback()
{
    // Hiding or removing an ancestor tells this component nothing: the timer catches it.
    updateDisplayUser();
    repaint();
}

// Acts only when the state flips, so each add is matched by one remove however often the three
// callers run it.
void CaldrinKeyDisplay::updateDisplayUser()
{
    const bool showing = isShowing();

    if (showing == isUser)
        return;

    isUser = showing;

    if (showing)
        key.addDisplayUser();
    else
        key.removeDisplayUser();
}

juce::String CaldrinKeyDisplay::noteName (int pitchClass)
{
    static const char* names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[juce::jlimit (0, 11, pitchClass)];
}

juce::String CaldrinKeyDisplay::percentText (float share)
{
    return juce::String ((double) share * 100.0, 1) + "%";
}

void CaldrinKeyDisplay::resized()
{
    // Seven columns for the naturals; a sharp sits half a column off, across the border of its
    // neighbours. At 200 x 100, the button spans x 71 to 100, between cells 3 and 6.
    const float kw = (float) getWidth() / 7.0f;
    const float h = (float) getHeight() / 2.0f;
    static const int naturals[] { 0, 2, 4, 5, 7, 9, 11 };
    static const std::pair<int, float> sharps[] { { 1, 0.5f }, { 3, 1.5f }, { 6, 3.5f }, { 8, 4.5f }, { 10, 5.5f } };

    for (int i = 0; i < 7; ++i)
        cells[(size_t) naturals[i]] = { (float) i * kw, h, kw, h };

    for (const auto& [pitchClass, at] : sharps)
        cells[(size_t) pitchClass] = { at * kw, 0.0f, kw, h };

    const int x = juce::roundToInt (2.5f * kw);
    resetButton.setBounds (x, 0, juce::roundToInt (3.5f * kw) - x, juce::roundToInt (h) / 3);
}

void CaldrinKeyDisplay::paint (juce::Graphics& g)
{
    const float threshold = [this]
    {
        for (auto* p : key.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == "paramThreshold")
                return ranged->convertFrom0to1 (ranged->getValue());
        // A fallback of 1 leaves shares up to 100% without an outline.
        return 1.0f;
    }();
    const int current = key.getLastPitchClass();
    const float fontHeight = g.getCurrentFont().getHeight();

    for (int i = 0; i < 12; ++i)
    {
        const float share = key.getNoteProportion (i);
        const auto cell = cells[(size_t) i];
        const auto inner = cell.reduced (1.0f);

        g.setColour (juce::Colours::black.interpolatedWith (juce::Colours::white, share));
        // Shrinking a cell under 2 pixels gives a negative size, so it is limited to 0.
        g.fillRect (inner.withSize (juce::jmax (0.0f, inner.getWidth()), juce::jmax (0.0f, inner.getHeight())));

        g.setColour (share > 0.5f ? juce::Colours::black : juce::Colours::white);
        // The name above the middle, the share below it: one font height apart, so the
        // two lines never overlap.
        g.drawText (noteName (i), cell.withTrimmedBottom (fontHeight), juce::Justification::centred, true);
        g.drawText (percentText (share), cell.withTrimmedTop (fontHeight), juce::Justification::centred, true);

        // Compared here rather than read from the mask, so the outline follows the threshold even
        // when no block runs.
        if (share > threshold)
        {
            g.setColour (juce::Colour (thresholdColour));
            g.drawRect (cell, 2.0f);
        }

        if (i == current)
        {
            g.setColour (juce::Colour (currentNoteColour));
            // Inset by the first outline's thickness, so both remain visible on one cell.
            g.drawRect (cell.reduced (2.0f), 2.0f);
        }
    }
}
