#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class CaldrinKey;

/** A diagnostic view of a `CaldrinKey`: one octave as twelve cells laid out like piano
    keys, each filled from black toward white by the share of counted samples its pitch
    class holds, with the note name and, below it, the share in percent. A green outline marks a
    share above the node's threshold, an orange one the pitch class of the current run.
    A "Reset" button in the gap of the upper row clears the counts. Repaints every 33 ms.

    While it is showing it counts as a user of the node, so the node keeps analysing.
    Message thread; the node must outlive it. */
class CaldrinKeyDisplay : public juce::Component,
                          private juce::Timer
{
public:
    explicit CaldrinKeyDisplay (CaldrinKey& node);
    ~CaldrinKeyDisplay() override;

    static constexpr juce::uint32 thresholdColour = 0xff008000;
    static constexpr juce::uint32 currentNoteColour = 0xffffa500;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override { updateDisplayUser(); }
    void parentHierarchyChanged() override { updateDisplayUser(); }

    juce::Rectangle<float> getCell (int pitchClass) const { return cells[(size_t) juce::jlimit (0, 11, pitchClass)]; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }

    /** "C", "C#" ... "B". */
    static juce::String noteName (int pitchClass);
    /** The share as drawn: "12.5%". */
    static juce::String percentText (float share);

private:
    void timerCallback() override;
    void updateDisplayUser();

    CaldrinKey& key;
    std::array<juce::Rectangle<float>, 12> cells {};
    juce::TextButton resetButton;
    bool isUser = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaldrinKeyDisplay)
};
