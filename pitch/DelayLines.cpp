#include "pitch/DelayLines.h"

std::unique_ptr<DelayLineGeneric<double>> makeDelayLine (DelayLineInterpolation interpolation)
{
    namespace types = juce::dsp::DelayLineInterpolationTypes;

    switch (interpolation)
    {
        case DelayLineInterpolation::nearestNeighbour: return std::make_unique<DelayLineImpl<double, types::None>>();
        case DelayLineInterpolation::lagrange: return std::make_unique<DelayLineImpl<double, types::Lagrange3rd>>();
        case DelayLineInterpolation::linear:
        default: break;
    }

    return std::make_unique<DelayLineImpl<double, types::Linear>>();
}

void copyDelayLineHistory (DelayLineGeneric<double>& source, DelayLineGeneric<double>& destination,
                           int numChannels, int numSamples) noexcept
{
    destination.reset();

    // Between samples the newest sample sits at delay 1 of the source (its read position
    // has already advanced). Integer delays read stored samples exactly with every
    // interpolation, so the copy is exact. Each push into the destination is followed by
    // one advancing pop, which keeps its read and write positions in step.
    for (int c = 0; c < numChannels; ++c)
    {
        for (int k = numSamples; k >= 1; --k)
        {
            destination.pushSample (c, source.popSample (c, (double) k, false));
            destination.popSample (c, 0.0, true);
        }
    }
}
