/*
 * Builds the interpolating delay lines, carries history from one to another, and sizes, clears and
 * block-reads the Lagrange line. A line comes out of the factory unprepared, so prepare has to run
 * before samples are pushed; from then on positions wrap by masking against a power-of-two ring.
 * Block reads work on raw ring pointers and positions handed in by the caller: they go to a vector
 * or a scalar loop according to a flag set once at start-up. Neither loop moves a position, so the
 * caller pushes the run first and advances its read positions afterwards.
 */
#include "pitch/DelayLines.h"

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define CORVAN_DELAY_AVX2 1
#endif

std::unique_ptr<DelayLineGeneric<double>> makeDelayLine (DelayLineInterpolation interpolation)
{
    namespace types = juce::dsp::DelayLineInterpolationTypes;

    switch (interpolation)
    {
        case DelayLineInterpolation::nearestNeighbour: return std::make_unique<DelayLineImpl<double, types::None>>();
        case DelayLineInterpolation::lagrange: return std::make_unique<LagrangeDelayLine>();
        // Linear shares the path of any value outside the enumeration, so the result is never
        // null.
        case DelayLineInterpolation::linear:
        default: break;
    }

    return std::make_unique<DelayLineImpl<double, types::Linear>>();
}

void copyDelayLineHistory (DelayLineGeneric<double>& source, DelayLineGeneric<double>& destination,
                           int numChannels, int numSamples) noexcept
{
    // Puts the read and write positions of the destination back in step; the loop below relies on
    // that.
    destination.reset();

    // Between samples the newest sample sits at delay 1 of the source (its read position
    // has already advanced). Integer delays read stored samples exactly with every
    // interpolation, so the copy is exact. Each push into the destination is followed by
    // one advancing pop, which keeps its read and write positions in step.
    for (int c = 0; c < numChannels; ++c)
    {
        // Oldest sample first: for numSamples = 3 the delays are 3, 2, 1, so the newest sample is
        // pushed last.
        for (int k = numSamples; k >= 1; --k)
        {
            // The source does not advance, so k counts back from the same point throughout. The
            // pop does set the delay of a Lagrange source, which is left at 1 after the copy.
            destination.pushSample (c, source.popSample (c, (double) k, false));
            destination.popSample (c, 0.0, true);
        }
    }
}

void LagrangeDelayLine::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Keeps at least one channel even when the spec asks for none.
    channels.resize (juce::jmax<size_t> (1, spec.numChannels));
    // Resizes and clears the ring of every channel, including those just added, so preparing again
    // discards the history.
    setMaximumDelayInSamples (maximumDelay);
}

void LagrangeDelayLine::setMaximumDelayInSamples (int maxDelayInSamples)
{
    maximumDelay = juce::jmax (0, maxDelayInSamples);
    // The extra 4 leaves room for the taps behind the largest delay. A maximum of 32768 needs
    // 32772 and gets 65536 samples, mask 65535; a maximum of 0 gets 4, mask 3.
    const int size = (int) juce::nextPowerOfTwo (maximumDelay + 4);
    mask = size - 1;

    if (channels.empty())
        channels.resize (1);

    // May allocate, so this doesn't belong on the audio thread.
    for (auto& ch : channels)
        ch.data.assign ((size_t) size, 0.0);

    reset();
}

// Keeps the ring size and the shared delay, and does not allocate.
void LagrangeDelayLine::reset()
{
    for (auto& ch : channels)
    {
        std::fill (ch.data.begin(), ch.data.end(), 0.0);
        ch.writePos = 0;
        ch.readPos = 0;
    }
}

void readLagrangeRunPortable (const double* const* channelData, const int* readPositions, int numChannels,
                              int mask, double maximumDelay, const double* delays, int numSamples,
                              double* const* out) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        int delayInt;
        double frac, c1, c2, c3, c4;
        // Worked out once per sample and shared by all channels. A delay of 2.25 gives delayInt 1
        // and frac 1.25; the four taps then weigh about -0.055, 0.820, 0.273 and -0.039, which add
        // up to 1.
        LagrangeDelayLine::Taps::compute (juce::jlimit (0.0, maximumDelay, delays[i]), delayInt, frac, c1, c2, c3, c4);

        for (int c = 0; c < numChannels; ++c)
        {
            const double* d = channelData[c];
            // May be negative or past the end of the ring; the mask brings both back, for example
            // -1 & 7 is 7.
            const int k = readPositions[c] + i - delayInt;
            out[c][i] = d[k & mask] * c1
                        + frac * (d[(k - 1) & mask] * c2 + d[(k - 2) & mask] * c3 + d[(k - 3) & mask] * c4);
        }
    }
}

namespace
{
#if CORVAN_DELAY_AVX2
// Four samples at a time: the offsets and weights as vectors, the four taps of each
// channel gathered. The operations and their order are those of the scalar reads, and
// without FMA in the target nothing is contracted, so the results are the same bits.
__attribute__ ((target ("avx2"))) void readLagrangeRunAvx2 (const double* const* channelData, const int* readPositions,
                                                             int numChannels, int mask, double maximumDelay,
                                                             const double* delays, int numSamples,
                                                             double* const* out) noexcept
{
    const auto one = _mm256_set1_pd (1.0), two = _mm256_set1_pd (2.0), three = _mm256_set1_pd (3.0);
    const auto half = _mm256_set1_pd (0.5), sixth = _mm256_set1_pd (1.0 / 6.0);
    // Only the sign bit is set in -0.0, so an exclusive or with it negates a value exactly.
    const auto signBit = _mm256_set1_pd (-0.0);
    const auto zero = _mm256_setzero_pd(), maximum = _mm256_set1_pd (maximumDelay);
    const auto masks = _mm_set1_epi32 (mask);
    const auto lanes = _mm_setr_epi32 (0, 1, 2, 3);
    const auto oneInt = _mm_set1_epi32 (1);
    const auto allLanes = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));

    // Rounds down to a multiple of four: 10 samples give 8 here and leave 2 for the tail.
    const int whole = numSamples & ~3;

    for (int i = 0; i < whole; i += 4)
    {
        // jlimit (0, maximum, d) for a d that is not a NaN.
        auto delay = _mm256_loadu_pd (delays + i);
        delay = _mm256_min_pd (_mm256_max_pd (delay, zero), maximum);

        const auto whole4 = _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (delay));
        // Branch-free form of the delayInt >= 1 case in Taps::compute: the comparison mask keeps
        // 1.0 or leaves 0.0. A delay of 2.25 yields fromOne 1, frac 1.25 and offset 1; a delay of
        // 0.25 yields 0, 0.25 and 0.
        const auto fromOne = _mm256_and_pd (_mm256_cmp_pd (whole4, one, _CMP_GE_OQ), one);
        const auto frac = _mm256_add_pd (_mm256_sub_pd (delay, whole4), fromOne);
        const auto delayInt = _mm256_cvttpd_epi32 (_mm256_sub_pd (whole4, fromOne));

        const auto d1 = _mm256_sub_pd (frac, one), d2 = _mm256_sub_pd (frac, two), d3 = _mm256_sub_pd (frac, three);
        const auto minusD1 = _mm256_xor_pd (d1, signBit);
        const auto c1 = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (minusD1, d2), d3), sixth);
        const auto c2 = _mm256_mul_pd (_mm256_mul_pd (d2, d3), half);
        const auto c3 = _mm256_mul_pd (_mm256_mul_pd (minusD1, d3), half);
        const auto c4 = _mm256_mul_pd (_mm256_mul_pd (d1, d2), sixth);

        for (int c = 0; c < numChannels; ++c)
        {
            const double* d = channelData[c];
            // Each lane has its own delay, so the four indices need not be adjacent and the taps
            // have to be gathered.
            const auto k = _mm_sub_epi32 (_mm_add_epi32 (_mm_set1_epi32 (readPositions[c] + i), lanes), delayInt);
            const auto k1 = _mm_sub_epi32 (k, oneInt), k2 = _mm_sub_epi32 (k1, oneInt), k3 = _mm_sub_epi32 (k2, oneInt);
            const auto v1 = _mm256_mask_i32gather_pd (zero, d, _mm_and_si128 (k, masks), allLanes, 8);
            const auto v2 = _mm256_mask_i32gather_pd (zero, d, _mm_and_si128 (k1, masks), allLanes, 8);
            const auto v3 = _mm256_mask_i32gather_pd (zero, d, _mm_and_si128 (k2, masks), allLanes, 8);
            const auto v4 = _mm256_mask_i32gather_pd (zero, d, _mm_and_si128 (k3, masks), allLanes, 8);

            // Sums in the order of the scalar expression; regrouping the additions could change
            // the rounding.
            const auto inner = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (v2, c2), _mm256_mul_pd (v3, c3)),
                                              _mm256_mul_pd (v4, c4));
            _mm256_storeu_pd (out[c] + i, _mm256_add_pd (_mm256_mul_pd (v1, c1), _mm256_mul_pd (frac, inner)));
        }
    }

    // The last one to three samples, one channel at a time.
    for (int c = 0; c < numChannels && whole < numSamples; ++c)
    {
        const double* tailData = channelData[c];
        // The portable loop counts from 0 again, so position, delays and output all shift by the
        // samples already done.
        const int tailPosition = readPositions[c] + whole;
        double* tailOut = out[c] + whole;
        readLagrangeRunPortable (&tailData, &tailPosition, 1, mask, maximumDelay, delays + whole, numSamples - whole,
                                 &tailOut);
    }
}

bool cpuHasAvx2() noexcept
{
    // Fills in the processor data the next call reads; this function runs during static
    // initialisation, possibly before that has happened.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}
#else
bool cpuHasAvx2() noexcept { return false; }
#endif

// Reads as false until its initialiser has run, so an earlier call takes the portable path and
// gets the same results.
const bool useAvx2 = cpuHasAvx2();
} // namespace

void readLagrangeRun (const double* const* channelData, const int* readPositions, int numChannels, int mask,
                      double maximumDelay, const double* delays, int numSamples, double* const* out) noexcept
{
#if CORVAN_DELAY_AVX2
    // The vector function may run only behind this test, as its instructions are illegal on a
    // processor without AVX2.
    if (useAvx2)
    {
        readLagrangeRunAvx2 (channelData, readPositions, numChannels, mask, maximumDelay, delays, numSamples, out);
        return;
    }
#endif

    readLagrangeRunPortable (channelData, readPositions, numChannels, mask, maximumDelay, delays, numSamples, out);
}
