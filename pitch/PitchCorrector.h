#pragma once

#include "processing/Processor.h"
#include <atomic>

/** Pitch-correction control node ("pitchCorrector").

    Channel 0 in: the voice's period in host samples (0 or less, or not a number =
    unvoiced); passed through unchanged. Channel 1 out: the correction ratio (wanted over
    current frequency, 1 = none) for every sample.

    For each voiced sample the fractional note number against `referencePitch` is
    rounded to the nearest semitone and moved to the nearest enabled pitch class within
    eleven semitones (an equal distance goes down). The ratio glides from 1 toward the
    target with a half-life of the speed, is raised to the strength, and the speed drifts
    toward its humanized value with a half-life of the humanize rate while a note holds.

    No operation takes a lock. `referencePitch` (written by the processor), the note
    enables (published as one twelve-bit mask), the humanized speed and its smoothing
    factor are atomics written by other threads; `targetNote` is written by the audio
    thread and read by the editor. Change listeners hear about a new target note (and
    every reset) on the message thread, posted by a timer so that the audio thread never
    touches the message queue. */
class PitchCorrector : public qolt::Processor,
                       public juce::ChangeBroadcaster,
                       private juce::AudioProcessorParameter::Listener,
                       private juce::Timer
{
public:
    static constexpr int numNotes = 12;

    PitchCorrector();
    ~PitchCorrector() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using qolt::Processor::processBlock;

    /** The note choice for a fractional note number n: the nearest semitone (ties to
        even), moved to the nearest enabled pitch class within eleven semitones (an
        equal distance goes to the lower note); the nearest semitone when no note is
        enabled. */
    int findNearestEnabledNote (double n) const noexcept;

    /** The twelve note enables as a mask, bit k = pitch class k (0 = C). */
    juce::uint32 getEnabledNotes() const noexcept { return enabledNotes.load (std::memory_order_relaxed); }

    /** Frequency in Hz of note 69; written by the processor, read by the audio thread. */
    std::atomic<double> referencePitch { 440.0 };

    /** The note being corrected to, -1 when none; written by the audio thread. */
    std::atomic<int> targetNote { -1 };

    static juce::String getNoteName (int pitchClass);

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void timerCallback() override;

    void updateHumanizedSpeed() noexcept;
    void updateHumanizeCoefficient() noexcept;
    static double halfLifeFactor (double milliseconds, double sampleRate) noexcept;

    juce::AudioParameterFloat* speedParameter = nullptr;
    juce::AudioParameterFloat* strengthParameter = nullptr;
    juce::AudioParameterFloat* humanizeAmountParameter = nullptr;
    juce::AudioParameterFloat* humanizeRateParameter = nullptr;
    juce::AudioParameterFloat* humanizePositiveDeltaParameter = nullptr;
    juce::AudioParameterFloat* humanizeNegativeDeltaParameter = nullptr;
    juce::AudioParameterBool* noteEnableParameters[numNotes] {};

    std::atomic<double> sampleRate { 44100.0 };
    double glideRatio = 1.0;
    double currentSpeed = 20.0;
    std::atomic<double> humanizedSpeed { 20.0 };
    std::atomic<double> humanizeCoefficient { 0.0 };
    std::atomic<juce::uint32> enabledNotes { 0xFFF };
    std::atomic<bool> changePending { false };

    // Values derived from the last voiced period, recomputed only when the period, the
    // reference or the enabled notes change.
    float cachedPeriod = -1.0f;
    double cachedReference = 0.0;
    juce::uint32 cachedNotes = 0;
    int cachedNote = -1;
    double cachedTargetRatio = 1.0;
    bool cachedValid = false;

    // The open range of periods (host samples) well inside the band whose nearest
    // semitone is cachedBandNote, an enabled note; valid with the values above.
    bool cachedBand = false;
    int cachedBandNote = 0;
    double cachedBandNoteHz = 0.0, cachedBandLow = 0.0, cachedBandHigh = 0.0;

    // Glide factor of the last speed used.
    double cachedSpeed = -1.0;
    double cachedGlideFactor = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchCorrector)
};
