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

    const int n = buffer.getNumSamples();

    // A select rather than a branch, with the length held locally: the loop compiles to
    // vector divisions (lanes that keep their period discard theirs).
    for (int i = 0; i < n; ++i)
    {
        const float p = periods[i], r = ratios[i];
        periods[i] = (p > 0.0f && r > 0.0f) ? p / r : p;
    }
}
