#include "pitch/PitchCorrectionSignalCombiner.h"

PitchCorrectionSignalCombiner::PitchCorrectionSignalCombiner()
    : qolt::Processor (1, 1)
{
    setName ("pitchCorrectionSignalCombiner");
}

void PitchCorrectionSignalCombiner::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (buffer.getNumChannels() < 2 || isSampleRateRefused())
        return; // the period track passes

    auto* periods = buffer.getWritePointer (0);
    const auto* ratios = buffer.getReadPointer (1);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (periods[i] > 0.0f && ratios[i] > 0.0f)
            periods[i] /= ratios[i];
}
