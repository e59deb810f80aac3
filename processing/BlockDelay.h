#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qolt
{
/** A multichannel whole-sample delay that works on blocks with plain copies.
    Storage is sized by setCapacity (never on the audio thread); processing does not
    allocate. Blocks longer than the free space are handled in pieces. */
class BlockDelay
{
public:
    /** Grows the ring to hold at least `samples` per channel (never shrinks); clears it. */
    void setCapacity (int numChannels, int samples)
    {
        if (numChannels != ring.getNumChannels() || samples > ring.getNumSamples())
            ring.setSize (numChannels, juce::jmax (samples, ring.getNumSamples()));
        clear();
    }

    int getCapacity() const noexcept { return ring.getNumSamples(); }

    void setDelay (int samples) noexcept { delay = juce::jlimit (0, juce::jmax (0, ring.getNumSamples() - 1), samples); }
    int getDelay() const noexcept { return delay; }

    void clear() noexcept
    {
        ring.clear();
        writePos = 0;
    }

    /** Replaces `numSamples` samples of `data` on `channel` by the same channel delayed.
        Call for every channel with the same block length, then advance(). */
    void process (int channel, float* data, int numSamples) noexcept
    {
        const int cap = ring.getNumSamples();
        if (cap == 0 || channel >= ring.getNumChannels())
            return;

        int pos = writePos;
        for (int done = 0; done < numSamples;)
        {
            const int piece = juce::jmin (numSamples - done, cap - delay);
            write (channel, pos, data + done, piece);
            read (channel, (pos - delay + cap) % cap, data + done, piece);
            pos = (pos + piece) % cap;
            done += piece;
        }
    }

    /** Writes `numSamples` samples of `channel` into the line without reading any out,
        keeping the history current while the delayed signal is not needed. Call for
        every channel with the same block length, then advance(). */
    void push (int channel, const float* data, int numSamples) noexcept
    {
        const int cap = ring.getNumSamples();
        if (cap == 0 || channel >= ring.getNumChannels())
            return;

        // Only the newest `cap` samples can be kept.
        const int skip = juce::jmax (0, numSamples - cap);
        write (channel, (writePos + skip) % cap, data + skip, numSamples - skip);
    }

    /** Moves the write position on after all channels of a block were processed. */
    void advance (int numSamples) noexcept
    {
        if (const int cap = ring.getNumSamples(); cap > 0)
            writePos = (writePos + numSamples) % cap;
    }

    /** The sample pushed `ago` samples before the next write position (1 = newest). */
    float getPast (int channel, int ago) const noexcept
    {
        const int cap = ring.getNumSamples();
        return ring.getSample (channel, ((writePos - ago) % cap + cap) % cap);
    }

private:
    void write (int channel, int pos, const float* src, int n) noexcept
    {
        const int cap = ring.getNumSamples();
        const int first = juce::jmin (n, cap - pos);
        ring.copyFrom (channel, pos, src, first);
        if (n > first)
            ring.copyFrom (channel, 0, src + first, n - first);
    }

    void read (int channel, int pos, float* dst, int n) const noexcept
    {
        const int cap = ring.getNumSamples();
        const int first = juce::jmin (n, cap - pos);
        std::memcpy (dst, ring.getReadPointer (channel, pos), sizeof (float) * (size_t) first);
        if (n > first)
            std::memcpy (dst + first, ring.getReadPointer (channel, 0), sizeof (float) * (size_t) (n - first));
    }

    juce::AudioBuffer<float> ring;
    int writePos = 0;
    int delay = 0;
};
} // namespace qolt
