#pragma once

#include <juce_dsp/juce_dsp.h>

/** A multichannel delay line whose interpolation is chosen at run time.

    The operations mirror juce::dsp::DelayLine: push one sample per channel, then pop it
    at a fractional delay (0 = the sample just pushed), advancing the channel's read
    position exactly once per pushed sample. */
template <typename SampleType>
class DelayLineGeneric
{
public:
    virtual ~DelayLineGeneric() = default;

    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;
    virtual void setMaximumDelayInSamples (int maxDelayInSamples) = 0;
    virtual void reset() = 0;
    virtual void pushSample (int channel, SampleType sample) = 0;
    virtual SampleType popSample (int channel, SampleType delayInSamples, bool advance) = 0;
};

/** DelayLineGeneric backed by one juce::dsp::DelayLine of the given interpolation. */
template <typename SampleType, typename InterpolationType>
class DelayLineImpl final : public DelayLineGeneric<SampleType>
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override { line.prepare (spec); }
    void setMaximumDelayInSamples (int maxDelayInSamples) override { line.setMaximumDelayInSamples (maxDelayInSamples); }
    void reset() override { line.reset(); }
    void pushSample (int channel, SampleType sample) override { line.pushSample (channel, sample); }

    SampleType popSample (int channel, SampleType delayInSamples, bool advance) override
    {
        return line.popSample (channel, delayInSamples, advance);
    }

private:
    juce::dsp::DelayLine<SampleType, InterpolationType> line;
};

/** Interpolation choices, in the order of the shifter's "Interpolation" parameter. */
enum class DelayLineInterpolation
{
    nearestNeighbour = 0,
    linear = 1,
    lagrange = 2
};

/** A new delay line of the given interpolation (allocates; not for the audio thread). */
std::unique_ptr<DelayLineGeneric<double>> makeDelayLine (DelayLineInterpolation interpolation);

/** Copies the most recent `numSamples` samples of every channel from one line into
    another, which is reset first, so that the destination reads the same history as the
    source from the next pushed sample on. Both lines must be prepared with at least
    `numChannels` channels and have room for `numSamples` of delay. Call between samples
    (after every channel's pop of the last sample). Does not allocate. */
void copyDelayLineHistory (DelayLineGeneric<double>& source, DelayLineGeneric<double>& destination,
                           int numChannels, int numSamples) noexcept;
