#pragma once

#include "processing/Processor.h"
#include <array>
#include <atomic>
#include <vector>

/** Learns which pitch classes a singer uses. Reads a period track on channel 0
    (samples at the host rate; 0 or less = unvoiced), turns every voiced sample into
    a note number, smooths it with a moving average and, when the smoothed note sits
    within the tolerance of a semitone and has stayed on that pitch class for the
    minimum note length, counts one sample for that pitch class. A pitch class is
    detected when its share of all counted samples exceeds the threshold.

    The detected mask and the counts are atomics: the editor reads them on the message
    thread without the lock. A change message follows every change of the mask, every
    reset and every resetDetectedNotes: the audio thread only sets a flag, and a timer
    on the message thread sends the message. */
class CaldrinKey : public qolt::Processor,
                   public juce::AudioProcessorParameter::Listener,
                   public juce::ChangeBroadcaster,
                   private juce::Timer
{
public:
    CaldrinKey();
    ~CaldrinKey() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using qolt::Processor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void applyParameterChange (int parameterIndex) override;

    /** Clears every count and the mask. */
    void resetDetectedNotes();

    bool isNoteDetected (int pitchClass) const noexcept;
    bool hasDetectedNotes() const noexcept { return detectedMask.load() != 0; }
    juce::uint16 getDetectedMask() const noexcept { return detectedMask.load(); }

    /** The pitch class of the current run, -1 when there is none. Written by the audio
        thread at the end of each block; any thread may read it. */
    int getLastPitchClass() const noexcept { return lastPitchClass.load (std::memory_order_relaxed); }

    /** A diagnostic view of the counts: twelve cells, a reset button. */
    std::unique_ptr<juce::Component> createDisplay() override;

    /** Share of all counted samples that went to a pitch class; 0 before any count. */
    float getNoteProportion (int pitchClass) const noexcept;

    /** The analysis runs only while something needs its counts: while learning, or
        while at least one display shows them. Otherwise processBlock returns at once;
        the counts and the mask stay as they are (the mask still follows the threshold)
        and the next analysis starts from rest, as after an unvoiced sample. A new node
        is idle. Any thread; the audio thread picks the state up at its next block. */
    void setLearning (bool shouldLearn) noexcept { learning.store (shouldLearn); }
    void addDisplayUser() noexcept { displayUsers.fetch_add (1); }
    void removeDisplayUser() noexcept { displayUsers.fetch_sub (1); }
    bool isAnalysing() const noexcept { return learning.load() || displayUsers.load() > 0; }

    /** Frequency of note 69 in Hz; may be written from any thread while blocks run. */
    void setReferenceFrequency (double hz) noexcept { referenceFrequency.store (hz); }
    double getReferenceFrequency() const noexcept { return referenceFrequency.load(); }

private:
    void timerCallback() override;
    void clearMovingAverage() noexcept;
    void resizeMovingAverage();
    void updateDetectedNotes();

    juce::AudioParameterFloat* thresholdParam = nullptr;
    juce::AudioParameterFloat* movingAverageParam = nullptr;
    juce::AudioParameterFloat* minLengthParam = nullptr;
    juce::AudioParameterFloat* toleranceParam = nullptr;

    double sampleRate = -1.0;
    std::atomic<double> referenceFrequency { 440.0 };
    float cachedPeriod = -1.0f;
    double cachedReference = 0.0;
    float cachedNote = 0.0f;

    std::atomic<juce::int64> totalCount { 0 };
    std::array<std::atomic<juce::int64>, 12> noteCounts {};

    double averageSum = 0.0;
    int averageCount = 0;
    std::vector<double> averageRing; // length = moving-average length in samples
    int averageWriteIndex = 0;

    std::atomic<juce::uint16> detectedMask { 0 };
    std::atomic<bool> changePending { false };
    std::atomic<bool> learning { false };
    std::atomic<int> displayUsers { 0 };
    bool wasAnalysing = false;
    std::atomic<int> lastPitchClass { -1 };
    int runLength = 0;
    int minLengthSamples = 0;
    float toleranceSemitones = 0.3f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaldrinKey)
};
