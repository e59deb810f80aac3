#pragma once

#include "processing/Processor.h"

/** Period of the corrected voice ("pitchCorrectionSignalCombiner").

    Channel 0: period for shifting (in), divided by the ratio on channel 1 wherever both
    are above 0 (out); otherwise unchanged. Channel 1 passes unchanged. */
class PitchCorrectionSignalCombiner : public qolt::Processor
{
public:
    PitchCorrectionSignalCombiner();

    void prepareToPlay (double sampleRate, int) override { acceptSampleRate (sampleRate); }
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using qolt::Processor::processBlock;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchCorrectionSignalCombiner)
};
