#pragma once

#include <juce_dsp/juce_dsp.h>
#include <vector>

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

/** Third-order Lagrange reads of a run of samples from ring buffers of mask + 1 samples:
    sample i of the run reads each channel c at readPositions[c] + i, delays[i] samples
    back (0 or more, not a NaN; limited to maximumDelay), into out[c][i]. Exactly the
    arithmetic of LagrangeDelayLine's own reads; uses AVX2 where the processor has it. */
void readLagrangeRun (const double* const* channelData, const int* readPositions, int numChannels, int mask,
                      double maximumDelay, const double* delays, int numSamples, double* const* out) noexcept;

/** readLagrangeRun without the vector instructions (the path taken on processors
    without AVX2). */
void readLagrangeRunPortable (const double* const* channelData, const int* readPositions, int numChannels,
                              int mask, double maximumDelay, const double* delays, int numSamples,
                              double* const* out) noexcept;

/** Third-order Lagrange delay line with the read semantics of
    juce::dsp::DelayLine<double, Lagrange3rd>, without its per-sample index divisions.

    Same contract: push one sample per channel, pop it at a fractional delay (0 = the
    sample just pushed) and advance each channel's read position once per pushed
    sample. A delay is clamped to [0, maximum] and is shared by all channels; a
    negative delay keeps the one last set. The taps and weights of the last delay are
    kept, so reading several channels (or heads) at one delay works them out once.

    The ring is a power of two larger than the maximum delay plus the taps, so reads
    never wrap into the newest samples (the framework's line does at its very largest
    delays). The final class and inline operations let a caller that knows the type
    read it without a virtual call per sample. */
class LagrangeDelayLine final : public DelayLineGeneric<double>
{
public:
    /** The four taps' offset and weights for one delay, recomputed only when it changes. */
    struct Taps
    {
        double requestedDelay = 0.0;
        int delayInt = 0;
        double frac = 0.0, c1 = 1.0, c2 = 3.0, c3 = -1.5, c4 = 1.0 / 3.0;

        void set (double delayInSamples, double maximumDelay) noexcept
        {
            if (delayInSamples == requestedDelay)
                return;

            requestedDelay = delayInSamples;
            compute (juce::jlimit (0.0, maximumDelay, delayInSamples), delayInt, frac, c1, c2, c3, c4);
        }

        /** The offset and weights for a delay already limited to [0, maximum]. */
        static void compute (double delay, int& delayInt, double& frac, double& c1, double& c2, double& c3,
                             double& c4) noexcept
        {
            delayInt = (int) delay; // not negative: truncation is the floor
            frac = delay - (double) delayInt;

            // Like the framework's line: from a delay of 1 on, the four taps start one
            // sample later and the fraction runs from 1 to 2.
            if (delayInt >= 1)
            {
                frac += 1.0;
                --delayInt;
            }

            const double d1 = frac - 1.0, d2 = frac - 2.0, d3 = frac - 3.0;
            constexpr double sixth = 1.0 / 6.0;
            c1 = -d1 * d2 * d3 * sixth;
            c2 = d2 * d3 * 0.5;
            c3 = -d1 * d3 * 0.5;
            c4 = d1 * d2 * sixth;
        }

        double interpolate (double v1, double v2, double v3, double v4) const noexcept
        {
            return v1 * c1 + frac * (v2 * c2 + v3 * c3 + v4 * c4);
        }
    };

public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void setMaximumDelayInSamples (int maxDelayInSamples) override;
    void reset() override;

    void pushSample (int channel, double sample) override
    {
        auto& ch = channels[(size_t) channel];
        ch.data[(size_t) ch.writePos] = sample;
        ch.writePos = (ch.writePos + 1) & mask;
    }

    double popSample (int channel, double delayInSamples, bool advance) override
    {
        if (delayInSamples >= 0.0)
            setDelay (delayInSamples);

        const auto result = read (channel);

        if (advance)
            advanceRead (channel);

        return result;
    }

    /** Sets the shared delay (clamped to [0, maximum]); does nothing when it is unchanged. */
    void setDelay (double delayInSamples) noexcept
    {
        taps.set (delayInSamples, (double) maximumDelay);
    }

    /** The sample at the shared delay on a channel, without advancing. */
    double read (int channel) const noexcept
    {
        const auto& ch = channels[(size_t) channel];
        const double* d = ch.data.data();
        const int i = ch.readPos - taps.delayInt;
        return taps.interpolate (d[i & mask], d[(i - 1) & mask], d[(i - 2) & mask], d[(i - 3) & mask]);
    }

    void advanceRead (int channel) noexcept
    {
        auto& ch = channels[(size_t) channel];
        ch.readPos = (ch.readPos + 1) & mask;
    }

    /** Makes one channel's history and positions those of another (no allocation). */
    void copyChannel (int source, int destination) noexcept
    {
        const auto& from = channels[(size_t) source];
        auto& to = channels[(size_t) destination];
        std::copy (from.data.begin(), from.data.end(), to.data.begin());
        to.writePos = from.writePos;
        to.readPos = from.readPos;
    }

    /** Samples of history a read can reach: the largest delay plus the taps. */
    int getReach() const noexcept { return maximumDelay + 4; }

    /** The first NumChannels channels of a line, held in locals for a tight per-sample
        loop: the same pushSample/popSample arithmetic as the line's own (so the same
        output), without reloading the channel storage and the shared delay from the
        line on every call. store() hands the positions and the delay back to the line;
        call it before the line is used directly again. */
    template <int NumChannels>
    class Cursor
    {
    public:
        explicit Cursor (LagrangeDelayLine& l) noexcept
            : line (l), mask (l.mask), maximumDelay ((double) l.maximumDelay), taps (l.taps)
        {
            for (int c = 0; c < NumChannels; ++c)
            {
                auto& ch = l.channels[(size_t) c];
                data[c] = ch.data.data();
                writePos[c] = ch.writePos;
                readPos[c] = ch.readPos;
            }
        }

        void store() noexcept
        {
            for (int c = 0; c < NumChannels; ++c)
            {
                auto& ch = line.channels[(size_t) c];
                ch.writePos = writePos[c];
                ch.readPos = readPos[c];
            }

            line.taps = taps;
        }

        void pushSample (int c, double sample) noexcept
        {
            data[c][writePos[c]] = sample;
            writePos[c] = (writePos[c] + 1) & mask;
        }

        double popSample (int c, double delayInSamples, bool advance) noexcept
        {
            if (delayInSamples >= 0.0)
                taps.set (delayInSamples, maximumDelay);

            const double* d = data[c];
            const int i = readPos[c] - taps.delayInt;
            const double result = taps.interpolate (d[i & mask], d[(i - 1) & mask], d[(i - 2) & mask], d[(i - 3) & mask]);

            if (advance)
                readPos[c] = (readPos[c] + 1) & mask;

            return result;
        }

        /** The delay last set (before limiting); a negative delay passed to popSample
            leaves it. */
        double getDelay() const noexcept { return taps.requestedDelay; }

        /** Sets the delay as popSample does with a delay of 0 or more. */
        void setDelay (double delayInSamples) noexcept { taps.set (delayInSamples, maximumDelay); }

        /** Pushes the next numSamples samples of every channel, ahead of their reads;
            numSamples may be at most getLongestRun(). */
        void pushRun (const float* const* input, int numSamples) noexcept
        {
            for (int c = 0; c < NumChannels; ++c)
            {
                double* d = data[c];
                const float* in = input[c];
                const int w = writePos[c];
                const int first = juce::jmin (numSamples, mask + 1 - w); // up to the end of the ring

                for (int i = 0; i < first; ++i)
                    d[w + i] = (double) in[i];

                for (int i = first; i < numSamples; ++i)
                    d[i - first] = (double) in[i];

                writePos[c] = (w + numSamples) & mask;
            }
        }

        /** The reads of samples [first, first + numSamples) of the run pushed last, each at
            its own delay (delays[i] for sample i, 0 or more, not limited), into
            out[channel][i]; the read positions stay. The same arithmetic as popSample. */
        void readRun (const double* delays, int first, int numSamples, double* const* out) const noexcept
        {
            const double* d[NumChannels];
            int positions[NumChannels];
            double* o[NumChannels];

            for (int c = 0; c < NumChannels; ++c)
            {
                d[c] = data[c];
                positions[c] = readPos[c] + first;
                o[c] = out[c] + first;
            }

            readLagrangeRun (d, positions, NumChannels, mask, maximumDelay, delays + first, numSamples, o);
        }

        /** Moves the read positions on by a run read with readRun. */
        void advanceRun (int numSamples) noexcept
        {
            for (int c = 0; c < NumChannels; ++c)
                readPos[c] = (readPos[c] + numSamples) & mask;
        }

        /** The longest run pushRun takes: its samples must not overwrite any sample a
            read of the run can reach. */
        int getLongestRun() const noexcept { return mask + 1 - line.getReach(); }

    private:
        LagrangeDelayLine& line;
        double* data[NumChannels];
        int writePos[NumChannels], readPos[NumChannels];
        const int mask;
        const double maximumDelay;
        Taps taps;
    };

private:
    struct Channel
    {
        std::vector<double> data;
        int writePos = 0, readPos = 0;
    };

    std::vector<Channel> channels;
    int maximumDelay = 0;
    int mask = 3;
    // The shared delay: 0 until first set, kept by reset() as the framework's line does.
    Taps taps;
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
