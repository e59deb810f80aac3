#pragma once

#include "pitch/DelayLines.h"
#include "processing/Processor.h"
#include <array>

/** Cycle-synchronous variable-delay pitch shifter ("cycleAdjustPitchShifter").

    Buffer channels: 0 and 1 carry the voice (shifted in place); 2 carries the period of
    the voice in samples (0 or less = unvoiced); 3 carries the correction ratio (wanted
    over current frequency). Channels 2 and 3 pass unchanged.

    Each voice channel runs through a delay line whose read position drifts by
    1 - ratio * shift per voiced sample. When the drift leaves one period the read head
    jumps by a whole number of periods (same waveform phase) and the old head is
    cross-faded out linearly. The base delay is the latency parameter, reported as the
    node's latency.

    All three interpolating delay lines are created at construction and sized in
    prepareToPlay, so changing the interpolation never allocates; the newly chosen line
    takes over the recent history of the old one, so the output is not interrupted.

    prepareToPlay, reset, processBlock and parameter changes hold the owner's lock. */
class CycleAdjustPitchShifter : public qolt::Processor,
                                private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int maximumDelay = 32768;

    CycleAdjustPitchShifter();
    ~CycleAdjustPitchShifter() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using qolt::Processor::processBlock;

    int getLatencyInSamples() const noexcept { return latencyInSamples; }

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void applyParameterChange (int parameterIndex) override;

    void setInterpolation (int choiceIndex);
    void updateLatency();

    juce::AudioParameterFloat* pitchShiftParameter = nullptr;
    juce::AudioParameterInt* crossfadeParameter = nullptr;
    juce::AudioParameterInt* latencyParameter = nullptr;
    juce::AudioParameterChoice* interpolationParameter = nullptr;

    std::array<std::unique_ptr<DelayLineGeneric<double>>, 3> delayLines;
    DelayLineGeneric<double>* delayLine = nullptr;
    int delayLineIndex = -1;

    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };

    double currentOffset = 0.0;
    double previousOffset = 0.0;
    double fadePosition = 1.0;
    double fadeIncrement = 1.0 / 64.0;
    int latencyInSamples = 64;
    double lastPeriod = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CycleAdjustPitchShifter)
};
