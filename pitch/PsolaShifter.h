#pragma once

#include "pitch/PsolaCore.h"
#include "processing/IIRFilter.h"
#include "processing/Processor.h"

/** Global pitch and formant shifter by pitch-synchronous overlap-add.

    Channels: 0 and 1 carry the voice in and the shifted voice out (in place);
    channel 2 carries the voice's period in samples at the host rate (0 or less =
    unvoiced) and is left unchanged, as is channel 3.

    Grains two periods long are laid down at the pitch times the pitch ratio and read
    back at the formant ratio. Two Butterworth low-passes guard the resampling: before
    the ring buffer when formants move up, after the grains when they move down. With
    both shifts at 0 the node cross-fades to its input delayed by its own latency.

    Latency: the accurate-mode latency + 5 samples in "Accurate" mode, 5 samples in
    "Low latency" mode. prepareToPlay, reset, processBlock and the application of
    parameter changes hold the owner processor's lock; the parameter callback itself
    never waits for it. */
class PsolaShifter : public qolt::Processor,
                     public juce::AudioProcessorParameter::Listener
{
public:
    PsolaShifter();
    ~PsolaShifter() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using qolt::Processor::processBlock;
    void reset() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void applyParameterChange (int parameterIndex) override;

    /** Channel that carries the period track. */
    static constexpr int periodChannel = 2;

    // Read-only access for tests and diagnostics.
    const qolt::IIRFilter& getPreFilter() const noexcept { return preFilter; }
    const qolt::IIRFilter& getPostFilter() const noexcept { return postFilter; }
    const PsolaCore& getCore() const noexcept { return core; }

private:
    void configureFilters();
    void updateDryTarget();
    static void setBypass (qolt::IIRFilter& filter, bool bypassed);
    int rampLength() const noexcept;

    juce::AudioParameterChoice* latencyModeParam = nullptr;
    juce::AudioParameterInt* latencyParam = nullptr;
    juce::AudioParameterFloat* pitchShiftParam = nullptr;
    juce::AudioParameterFloat* formantShiftParam = nullptr;
    juce::AudioParameterChoice* shiftFilterModeParam = nullptr;
    juce::AudioParameterFloat* shiftFilterCutoffRatioParam = nullptr;
    juce::AudioParameterFloat* shiftFilterSlopeParam = nullptr;
    juce::AudioParameterChoice* fallbackModeParam = nullptr;
    juce::AudioParameterFloat* fallbackFrequencyParam = nullptr;
    juce::AudioParameterFloat* fallbackWindowParam = nullptr;
    juce::AudioParameterBool* resetPhaseParam = nullptr;

    double sampleRate = 44100.0;
    int chunkSize = PsolaCore::maxChunk;

    qolt::IIRFilter preFilter { qolt::IIRFilter::Variant::shifterMember };
    qolt::IIRFilter postFilter { qolt::IIRFilter::Variant::shifterMember };
    PsolaCore core;
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PsolaShifter)
};
