#pragma once

#include "processing/Processor.h"
#include <atomic>

namespace qolt
{
/** Cross-fades a dry stereo pair (input bus 0, channels 0-1) with a wet pair
    (input bus 1, channels 2-3) into the output (channels 0-1):
    out = dry x (1 - w) + wet x w, with w the "paramWetMix" value moving linearly
    over 10 ms after each change. Takes no lock of its own.

    The parameter may move on any thread: its callback only stores the new target in an
    atomic, and the ramp, which belongs to the audio thread, picks it up at the start of
    the next block. */
class DryWetMixer : public Processor,
                    public juce::AudioProcessorParameter::Listener
{
public:
    DryWetMixer();
    ~DryWetMixer() override;

    juce::AudioParameterFloat* getWetMixParameter() const noexcept { return wetMixParameter; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

private:
    juce::AudioParameterFloat* wetMixParameter = nullptr;
    double mixSampleRate = 44100.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetGain { 1.0f };
    std::atomic<float> pendingTarget { 1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DryWetMixer)
};

} // namespace qolt
