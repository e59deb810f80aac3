#include "pitch/DelayLines.h"

std::unique_ptr<DelayLineGeneric<double>> makeDelayLine (DelayLineInterpolation interpolation)
{
    namespace types = juce::dsp::DelayLineInterpolationTypes;

    switch (interpolation)
    {
        case DelayLineInterpolation::nearestNeighbour: return std::make_unique<DelayLineImpl<double, types::None>>();
        case DelayLineInterpolation::lagrange: return std::make_unique<LagrangeDelayLine>();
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

void LagrangeDelayLine::prepare (const juce::dsp::ProcessSpec& spec)
{
    channels.resize (juce::jmax<size_t> (1, spec.numChannels));
    setMaximumDelayInSamples (maximumDelay);
}

void LagrangeDelayLine::setMaximumDelayInSamples (int maxDelayInSamples)
{
    maximumDelay = juce::jmax (0, maxDelayInSamples);
    const int size = (int) juce::nextPowerOfTwo (maximumDelay + 4);
    mask = size - 1;

    if (channels.empty())
        channels.resize (1);

    for (auto& ch : channels)
        ch.data.assign ((size_t) size, 0.0);

    reset();
}

void LagrangeDelayLine::reset()
{
    for (auto& ch : channels)
    {
        std::fill (ch.data.begin(), ch.data.end(), 0.0);
        ch.writePos = 0;
        ch.readPos = 0;
    }
}
