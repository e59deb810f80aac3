#pragma once

#include "processing/Processor.h"

/** Delays a period track by a fixed lookahead time and back-fills the unvoiced
    stretch in front of each note with the note's first period, so that a shifter
    downstream knows a note's pitch up to the lookahead time before its audio arrives.

    Channel 0: period track in (samples; below 0 = unvoiced), delayed track out.
    Channel 1 is left untouched. The delay is reported as the node's latency so that
    the graph delays the audio alongside the track. */
class PitchLookahead : public qolt::Processor,
                       public juce::AudioProcessorParameter::Listener
{
public:
    PitchLookahead();
    ~PitchLookahead() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using qolt::Processor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void applyParameterChange (int parameterIndex) override;

    /** Delay length in samples for a lookahead time at a sample rate. */
    static int lengthForTime (double milliseconds, double sampleRate) noexcept;

private:
    juce::AudioParameterFloat* lookaheadParam = nullptr;
    double sampleRate = -1.0;
    juce::Array<float> ring;
    int writeIndex = 0;
    float previousValue = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchLookahead)
};
