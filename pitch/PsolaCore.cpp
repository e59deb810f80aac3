#include "pitch/PsolaCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

PsolaCore::PsolaCore()
{
    for (auto& channel : ringBuffer)
        channel.assign ((size_t) ringSize, 0.0f);

    hannWindow = makeHannWindowTable();

    formantRatioPerSample.assign ((size_t) maxChunk, 1.0);
    frequencies.assign ((size_t) maxChunk, 0.0);
    analysisMarks.assign ((size_t) markCapacity, 0.0);
    synthesisMarks.assign ((size_t) markCapacity, 0.0);
    grains.assign ((size_t) maxGrains, Grain {});

    prepare (sampleRate);
}

std::vector<float> PsolaCore::makeHannWindowTable()
{
    std::vector<float> table ((size_t) hannSize);
    double sum = 0.0;
    for (int j = 0; j < hannSize; ++j)
    {
        const float argument = ((float) (2 * j) * 3.1415927f) / (float) (hannSize - 1);
        table[(size_t) j] = 0.5f - 0.5f * std::cos (argument);
        sum += table[(size_t) j];
    }
    const auto scale = (float) (hannSize / sum);
    for (auto& v : table)
        v *= scale;
    return table;
}

void PsolaCore::replaceNonFinite (float* samples, int n) noexcept
{
    // A select on the exponent bits rather than a branch: the loop compiles to vector
    // operations. All exponent bits set is an infinity or NaN.
    for (int i = 0; i < n; ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        samples[i] = (bits & 0x7f800000u) != 0x7f800000u ? samples[i] : 0.0f;
    }
}

void PsolaCore::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto size = (size_t) std::max (1.0, std::round (maxHistoryMs / 1000.0 * sampleRate));
    frequencyHistory.assign (size, 0.0);
    medianScratch.assign (size, 0.0);
    historyCapacity = std::min (historyCapacity, (int) size);
    historySize = std::min (historySize, historyCapacity);
    historyWriteIndex = 0;
}

void PsolaCore::resetEngine (int newHistoryCapacity)
{
    analysisPhase = 0.0;
    synthesisPhase = 0.0;
    numAnalysis = 0;
    synthesisHead = 0;
    numSynthesis = 0;
    numGrains = 0;
    previousPeriod = -1.0f;
    historyCapacity = juce::jlimit (1, (int) frequencyHistory.size(), newHistoryCapacity);
    historySize = 0;
    historyWriteIndex = 0;
    cachedMedian = -1.0;
}

void PsolaCore::setLatency (bool accurate, int accurateLatency) noexcept
{
    accurateMode = accurate;
    lookaheadSamples = accurate ? std::max (0, accurateLatency) : 0;
}

void PsolaCore::resetFormantRatio (int rampLength, double ratio) noexcept
{
    formantRatio.reset (rampLength);
    formantRatio.setCurrentAndTargetValue (ratio);
}

void PsolaCore::resetDryGain (int rampLength, float target) noexcept
{
    dryMixGain.reset (rampLength);
    dryMixGain.setCurrentAndTargetValue (target);
}

//==============================================================================
// Inlined into the per-sample loop for a voiced period; the fallback stays a call.
[[gnu::always_inline]] inline double PsolaCore::frequencyFor (float period) noexcept
{
    if (period > 0.0f && std::isfinite (period))
    {
        if (period != lastVoicedPeriod)
        {
            lastVoicedPeriod = period;
            lastVoicedFrequency = 1.0 / std::clamp ((double) period, minPeriod, maxPeriod);
        }

        const double f = lastVoicedFrequency;

        if (historySize < historyCapacity)
        {
            frequencyHistory[(size_t) historySize++] = f;
        }
        else
        {
            frequencyHistory[(size_t) historyWriteIndex] = f;
            if (++historyWriteIndex >= historySize)
                historyWriteIndex = 0;
        }

        cachedMedian = -1.0;
        return f;
    }

    return unvoicedFrequency();
}

double PsolaCore::unvoicedFrequency() noexcept
{
    const double fallback = std::clamp (fallbackFrequency, 1.0 / maxPeriod, 1.0 / minPeriod);

    if (fallbackMode == fixedFrequency)
        return fallback;

    if (cachedMedian < 0.0)
        cachedMedian = historySize > 0 ? medianOfHistory() : fallback;

    return cachedMedian;
}

double PsolaCore::medianOfHistory() noexcept
{
    const auto count = (size_t) historySize;
    std::copy (frequencyHistory.begin(), frequencyHistory.begin() + (long) count, medianScratch.begin());

    const auto begin = medianScratch.begin();
    const auto middle = begin + (long) (count / 2);
    std::nth_element (begin, middle, begin + (long) count);
    const double upper = *middle;

    if (count % 2 == 1)
        return upper;

    const double lower = *std::max_element (begin, middle);
    return 0.5 * (lower + upper);
}

//==============================================================================
void PsolaCore::process (float* left, float* right, const float* period, int n, bool resetPhaseOnVoicing) noexcept
{
    jassert (n <= maxChunk);
    n = std::min (n, maxChunk);

    if (formantRatio.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            formantRatioPerSample[(size_t) i] = formantRatio.getNextValue();
        unitFormantRatio = false;
        steadyFormantLength = 0;
    }
    else
    {
        // What getNextValue() returns while not smoothing (still there from the last
        // chunk when nothing changed).
        const double ratio = formantRatio.getTargetValue();
        if (ratio != steadyFormantRatio || n > steadyFormantLength)
        {
            std::fill (formantRatioPerSample.begin(), formantRatioPerSample.begin() + n, ratio);
            steadyFormantRatio = ratio;
            steadyFormantLength = n;
        }
        unitFormantRatio = ratio == 1.0;
    }

    // Input into the ring first: an analysis mark looks at the period of audio before it.
    chunkStart = writeIndex;
    const float* inputs[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        const int first = std::min (n, ringSize - writeIndex);
        std::copy (inputs[ch], inputs[ch] + first, ringBuffer[ch].begin() + writeIndex);
        std::copy (inputs[ch] + first, inputs[ch] + n, ringBuffer[ch].begin());
    }
    writeIndex = (writeIndex + n) & ringMask;

    if (perSampleMarks)
        makeMarksPerSample (period, n, resetPhaseOnVoicing);
    else
        makeMarks (period, n, resetPhaseOnVoicing);

    // Every stored position moves back by the chunk length.
    for (int k = 0; k < numAnalysis; ++k)
        analysisMarks[(size_t) k] -= n;

    for (int k = 0; k < numSynthesis; ++k)
        synthesisMarks[(size_t) ((synthesisHead + k) % markCapacity)] -= n;

    for (int g = 0; g < numGrains; ++g)
    {
        auto& grain = grains[(size_t) g];
        grain.start -= n;
        grain.centre -= n;
        grain.end -= n;
        grain.readPosition -= n;
    }

    trimAnalysisMarks (n);

    // Fully dry: the grains would be mixed in at gain 0, so they are only moved on (the
    // same read positions, the same ends) and the chunk is left for mixDry to replace.
    if (isTransparent() && ! renderWhileTransparent)
    {
        advanceGrains (n);
        return;
    }

    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);
    renderGrains (left, right, n);
}

void PsolaCore::pushHistory (const double* values, int count) noexcept
{
    // The same values in the same slots as pushing them one at a time.
    if (historySize < historyCapacity)
    {
        const int appended = std::min (count, historyCapacity - historySize);
        std::copy (values, values + appended, frequencyHistory.begin() + historySize);
        historySize += appended;
        values += appended;
        count -= appended;
    }

    while (count > 0)
    {
        const int part = std::min (count, historySize - historyWriteIndex);
        std::copy (values, values + part, frequencyHistory.begin() + historyWriteIndex);
        values += part;
        count -= part;
        historyWriteIndex += part;
        if (historyWriteIndex >= historySize)
            historyWriteIndex = 0;
    }
}

void PsolaCore::placeAnalysisMark (int i, double f, bool voiced) noexcept
{
    const double mark = i - (analysisPhase - 1.0) / f;
    if (numAnalysis < markCapacity)
        analysisMarks[(size_t) numAnalysis++] = mark;
    analysisPhase -= 1.0;

    // Voiced, the marks are drawn a little toward the voice's epoch at each analysis
    // mark. The synthesis marks move by the same time (a phase r times as large), so
    // which input time each output sample reads stays as it was. While the output is the
    // dry input alone the grains are not heard and the marks are left to run.
    double offset = 0.0;
    if (voiced && ! isTransparent() && epochOffset (mark, 1.0 / f, offset))
    {
        analysisPhase -= epochGain * offset;
        synthesisPhase -= epochGain * offset * pitchRatio;
    }
}

int PsolaCore::placeMarks (int i, double f, bool voiced, int due) noexcept
{
    if (analysisPhase >= 1.0)
        placeAnalysisMark (i, f, voiced);

    if (synthesisPhase >= 1.0)
    {
        if (numSynthesis < markCapacity)
        {
            const double d = i - (synthesisPhase - 1.0) / f + (double) lookaheadSamples;
            synthesisMarks[(size_t) ((synthesisHead + numSynthesis) % markCapacity)] = d;
            if (numSynthesis++ == 0)
                due = (int) std::floor (d);
        }
        synthesisPhase -= 1.0;
    }

    if (i < due)
        return due;

    while (numSynthesis > 0)
    {
        const double d = synthesisMarks[(size_t) synthesisHead];
        if (d >= (double) (i + 1)) // due at floor (d)
            return (int) std::floor (d);

        if (++synthesisHead == markCapacity)
            synthesisHead = 0;
        --numSynthesis;
        serveSynthesisMark (d, i);
    }

    return std::numeric_limits<int>::max();
}

void PsolaCore::makeMarks (const float* period, int n, bool resetPhaseOnVoicing) noexcept
{
    // The frequencies of the whole chunk first (0 where unvoiced), in one pass the
    // compiler vectorises. Then the phases move sample by sample with the additions the
    // per-sample path makes; the rare samples where a mark falls or a synthesis mark is
    // due go out of line. Each voiced stretch goes into the history at once: nothing
    // reads the history before the next unvoiced sample.
    double* freq = frequencies.data();

    // Also the highest frequency and the last unvoiced sample of the chunk, which bound
    // the stretches where no mark can fall.
    double highest = 0.0;
    int lastUnvoiced = n - 1;

    if (period != nullptr)
    {
        int i = 0;
        lastUnvoiced = -1;
#if defined(__SSE2__)
        // Four samples at a time: the same clamp and the same correctly rounded division
        // as the scalar form below, two by two in doubles, with the unvoiced lanes
        // masked to 0.
        const __m128d shortest = _mm_set1_pd (minPeriod), longest = _mm_set1_pd (maxPeriod);
        const __m128d one = _mm_set1_pd (1.0);
        const __m128 zero = _mm_setzero_ps(), largest = _mm_set1_ps (std::numeric_limits<float>::max());
        __m128d top = _mm_setzero_pd();

        auto two = [&] (__m128d p, __m128 voiced, double* to)
        {
            const __m128d f = _mm_div_pd (one, _mm_min_pd (_mm_max_pd (p, shortest), longest));
            const __m128d masked = _mm_and_pd (f, _mm_castps_pd (voiced));
            _mm_storeu_pd (to, masked);
            top = _mm_max_pd (top, masked);
        };

        for (; i + 4 <= n; i += 4)
        {
            const __m128 p = _mm_loadu_ps (period + i);
            const __m128 voiced = _mm_and_ps (_mm_cmpgt_ps (p, zero), _mm_cmple_ps (p, largest));

            if (const int lanes = _mm_movemask_ps (voiced); lanes != 15)
                for (int lane = 3; lane >= 0; --lane)
                    if ((lanes & (1 << lane)) == 0)
                    {
                        lastUnvoiced = i + lane;
                        break;
                    }

            // Each lane's mask doubled up covers the double it becomes.
            two (_mm_cvtps_pd (p), _mm_unpacklo_ps (voiced, voiced), freq + i);
            two (_mm_cvtps_pd (_mm_movehl_ps (p, p)), _mm_unpackhi_ps (voiced, voiced), freq + i + 2);
        }

        highest = std::max (_mm_cvtsd_f64 (top), _mm_cvtsd_f64 (_mm_unpackhi_pd (top, top)));
#endif
        for (; i < n; ++i)
        {
            const float p = period[i];
            const bool voiced = p > 0.0f && p <= std::numeric_limits<float>::max();
            freq[i] = voiced ? 1.0 / std::clamp ((double) p, minPeriod, maxPeriod) : 0.0;
            highest = std::max (highest, freq[i]);
            if (! voiced)
                lastUnvoiced = i;
        }
    }
    else
    {
        std::fill (freq, freq + n, 0.0);
    }

    const double pitchRatio = this->pitchRatio;
    bool previousVoiced = previousPeriod > 0.0f;

    // The sample at which the oldest pending synthesis mark d falls due: the first i
    // with d < i + 1, which is floor (d).
    int due = numSynthesis > 0 ? (int) std::floor (synthesisMarks[(size_t) synthesisHead]) : std::numeric_limits<int>::max();

    for (int i = 0; i < n;)
    {
        const int stretchStart = i;
        const bool voiced = freq[i] != 0.0;

        // Only the first sample of a stretch can start or end voicing.
        if (restartsMarks (previousVoiced, voiced, resetPhaseOnVoicing))
        {
            analysisPhase = 1.0;
            synthesisPhase = 1.0;
            due = placeMarks (i, voiced ? freq[i] : unvoicedFrequency(), voiced, due);
            ++i;
        }

        double a = analysisPhase, s = synthesisPhase;

        if (voiced)
        {
            for (; i < n; ++i)
            {
                // Past the last unvoiced sample and before the next synthesis mark is due,
                // a stretch too short for either phase to reach 1 needs no checks. The
                // margin covers the rounding of every addition on the way.
                if (i > lastUnvoiced && i < due)
                {
                    const double room = std::min ((1.0 - a) / highest, (1.0 - s) / (highest * pitchRatio));
                    if (room >= 2.0)
                    {
                        const int end = (int) std::min ({ (double) n, (double) due, (double) i + 0.999 * room });
                        for (; i < end; ++i)
                        {
                            const double f = freq[i];
                            a += f;
                            s += f * pitchRatio;
                        }

                        if (i >= n)
                            break;
                    }
                }

                const double f = freq[i];
                if (f == 0.0)
                    break;

                a += f;
                s += f * pitchRatio;

                if (a >= 1.0 || s >= 1.0 || i >= due)
                {
                    analysisPhase = a;
                    synthesisPhase = s;
                    due = placeMarks (i, f, true, due);
                    a = analysisPhase;
                    s = synthesisPhase;
                }
            }

            pushHistory (freq + stretchStart, i - stretchStart);
            cachedMedian = -1.0;
            lastVoicedPeriod = period[i - 1];
            lastVoicedFrequency = freq[i - 1];
        }
        else
        {
            const double f = unvoicedFrequency();
            const double step = f * pitchRatio;

            for (; i < n; ++i)
            {
                if (freq[i] != 0.0)
                    break;

                a += f;
                s += step;

                if (a >= 1.0 || s >= 1.0 || i >= due)
                {
                    analysisPhase = a;
                    synthesisPhase = s;
                    due = placeMarks (i, f, false, due);
                    a = analysisPhase;
                    s = synthesisPhase;
                }
            }
        }

        analysisPhase = a;
        synthesisPhase = s;
        previousVoiced = voiced;
    }

    if (n > 0)
        previousPeriod = freq[n - 1] != 0.0 ? period[n - 1] : -1.0f;
}

void PsolaCore::makeMarksPerSample (const float* period, int n, bool resetPhaseOnVoicing) noexcept
{
    const double L = (double) lookaheadSamples;

    // The phases live in locals for the loop (serving a mark does not read them; placing
    // an analysis mark may move them, so they pass through the members around it) and go
    // back to the members after it.
    double analysisPhase = this->analysisPhase;
    double synthesisPhase = this->synthesisPhase;
    float previousPeriod = this->previousPeriod;
    const double pitchRatio = this->pitchRatio;

    // Marks, and a grain for every synthesis mark at the sample where it falls.
    for (int i = 0; i < n; ++i)
    {
        const float p = period != nullptr ? period[i] : -1.0f;
        const bool voiced = p > 0.0f && std::isfinite (p);
        const double f = frequencyFor (p);

        if (restartsMarks (previousPeriod > 0.0f, voiced, resetPhaseOnVoicing))
        {
            analysisPhase = 1.0;
            synthesisPhase = 1.0;
        }
        else
        {
            analysisPhase += f;
            synthesisPhase += f * pitchRatio;
        }

        if (analysisPhase >= 1.0)
        {
            this->analysisPhase = analysisPhase;
            this->synthesisPhase = synthesisPhase;
            placeAnalysisMark (i, f, voiced);
            analysisPhase = this->analysisPhase;
            synthesisPhase = this->synthesisPhase;
        }

        if (synthesisPhase >= 1.0)
        {
            if (numSynthesis < markCapacity)
            {
                synthesisMarks[(size_t) ((synthesisHead + numSynthesis) % markCapacity)] = i - (synthesisPhase - 1.0) / f + L;
                ++numSynthesis;
            }
            synthesisPhase -= 1.0;
        }

        previousPeriod = voiced ? p : -1.0f;

        while (numSynthesis > 0)
        {
            const double d = synthesisMarks[(size_t) synthesisHead];
            if (d >= (double) (i + 1)) // not due before floor (d)
                break;

            if (++synthesisHead == markCapacity)
                synthesisHead = 0;
            --numSynthesis;
            serveSynthesisMark (d, i);
        }
    }

    this->analysisPhase = analysisPhase;
    this->synthesisPhase = synthesisPhase;
    this->previousPeriod = previousPeriod;
}

namespace
{
/** Sum of l[i]^2 + r[i]^2 over n samples. */
inline float sumOfSquares (const float* l, const float* r, int n) noexcept
{
    int i = 0;
    float total = 0.0f;
#if defined(__SSE2__)
    __m128 acc = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_loadu_ps (l + i), b = _mm_loadu_ps (r + i);
        acc = _mm_add_ps (acc, _mm_add_ps (_mm_mul_ps (a, a), _mm_mul_ps (b, b)));
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, acc);
    total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; i < n; ++i)
        total += l[i] * l[i] + r[i] * r[i];
    return total;
}
} // namespace

float PsolaCore::ringEnergy (int position, int count) const noexcept
{
    const int start = (chunkStart + position) & ringMask;
    const int first = std::min (count, ringSize - start);
    const float* l = ringBuffer[0].data();
    const float* r = ringBuffer[1].data();
    return sumOfSquares (l + start, r + start, first) + sumOfSquares (l, r, count - first);
}

bool PsolaCore::epochOffset (double mark, double period, double& offset) const noexcept
{
    // Where the energy of the voice lies relative to the mark, as a share of the period:
    // the phase of the first harmonic of the energy over the two periods of audio that
    // end where the mark reads (a read position x reads the input readOffset samples
    // before x), Hann weighted so that nothing hangs on where the span begins and ends.
    const double end = mark - (double) readOffset;
    const int first = (int) std::ceil (end - 2.0 * period);
    const int last = (int) std::floor (end);
    if (last - first < 4)
        return false;

    // The energy is summed over runs of an eighth of a period (which keeps over 97 % of
    // its first harmonic), each run weighted at its centre. With u = (centre - end) /
    // period in (-2, 0], a rotator gives cos and sin of pi u, from which come the window
    // 0.5 - 0.5 cos (pi u) and the harmonic's angle 2 pi u.
    const int run = std::max (1, (int) (period / 8.0));
    const double halfStep = juce::MathConstants<double>::pi / period;
    const double stepCos = std::cos (run * halfStep), stepSin = std::sin (run * halfStep);
    const double start = ((double) first + 0.5 * (run - 1) - end) * halfStep;
    double c = std::cos (start), s = std::sin (start);
    double re = 0.0, im = 0.0, total = 0.0;

    for (int k = first; k <= last; k += run)
    {
        const int count = std::min (run, last + 1 - k);
        if (count < run)
        {
            // The last run is shorter: its own centre.
            const double angle = ((double) k + 0.5 * (count - 1) - end) * halfStep;
            c = std::cos (angle);
            s = std::sin (angle);
        }

        const double e = (double) ringEnergy (k, count) * (0.5 - 0.5 * c);
        re += e * (2.0 * c * c - 1.0);
        im += e * (2.0 * s * c);
        total += e;

        const double nextC = c * stepCos - s * stepSin;
        s = s * stepCos + c * stepSin;
        c = nextC;
    }

    // Energy spread evenly over the period (a sine, noise, silence) has no epoch.
    if (! (total > 0.0) || re * re + im * im < epochMinimumConcentration * epochMinimumConcentration * total * total)
        return false;

    offset = std::atan2 (im, re) / (2.0 * juce::MathConstants<double>::pi);
    return true;
}

void PsolaCore::serveSynthesisMark (double d, int sample) noexcept
{
    if (numAnalysis < 3 || numGrains >= maxGrains)
        return;

    const double threshold = d - (double) lookaheadSamples + 1.0;
    const auto* marks = analysisMarks.data();
    const int a = (int) (std::upper_bound (marks, marks + numAnalysis, threshold) - marks);
    const int k = accurateMode ? std::min (a - 1, numAnalysis - 3) : a - 3;

    if (k < 0)
        return;

    auto& grain = grains[(size_t) numGrains++];
    grain.active = true;
    grain.start = marks[k];
    grain.centre = marks[k + 1];
    grain.end = marks[k + 2];
    grain.outputStart = sample;
    grain.readPosition = marks[k] + ((double) sample - d) * formantRatioPerSample[(size_t) sample];
}

void PsolaCore::trimAnalysisMarks (int) noexcept
{
    if (numAnalysis <= 3)
        return;

    // The earliest synthesis mark still to be served: the oldest pending one or the
    // first one the next chunk can make (L minus at most the pitch ratio).
    double earliest = (double) lookaheadSamples;
    if (numSynthesis > 0)
        earliest = std::min (earliest, synthesisMarks[(size_t) synthesisHead]);

    const double threshold = earliest - 8.0 - (double) lookaheadSamples + 1.0;
    const auto* marks = analysisMarks.data();
    const int c = (int) (std::upper_bound (marks, marks + numAnalysis, threshold) - marks);
    const int remove = std::max (0, std::min (c - 3, numAnalysis - 3));

    if (remove > 0)
    {
        std::copy (analysisMarks.begin() + remove, analysisMarks.begin() + numAnalysis, analysisMarks.begin());
        numAnalysis -= remove;
    }
}

namespace
{
inline int floorToInt (double x) noexcept
{
    const int i = (int) x;
    return (double) i > x ? i - 1 : i;
}

struct LagrangeWeights
{
    float c0, c1, c2, c3;

    explicit LagrangeWeights (float t) noexcept
    {
        const float tm1 = t - 1.0f, tm2 = t - 2.0f, tm3 = t - 3.0f;
        c0 = -tm1 * tm2 * tm3 * (1.0f / 6.0f);
        c1 = t * tm2 * tm3 * 0.5f;
        c2 = -t * tm1 * tm3 * 0.5f;
        c3 = t * tm1 * tm2 * (1.0f / 6.0f);
    }

    /** Third-order Lagrange through s[j-5] .. s[j-2], evaluated between the first two. */
    float operator() (const float* s, int j) const noexcept
    {
        return s[(j - 5) & PsolaCore::ringMask] * c0 + s[(j - 4) & PsolaCore::ringMask] * c1
             + s[(j - 3) & PsolaCore::ringMask] * c2 + s[(j - 2) & PsolaCore::ringMask] * c3;
    }
};
} // namespace

void PsolaCore::renderGrains (float* left, float* right, int n) noexcept
{
    const float* ringL = ringBuffer[0].data();
    const float* ringR = ringBuffer[1].data();
    const float* window = hannWindow.data();
    const double* ratios = formantRatioPerSample.data();

    // With every grain read at exactly one input sample per output sample, the
    // fractional read position stays put and so do the interpolation weights.
    bool unitRate = true;
    for (int i = 0; i < n && unitRate; ++i)
        unitRate = ratios[i] == 1.0;

    for (int g = 0; g < numGrains; ++g)
    {
        auto& grain = grains[(size_t) g];
        const int i0 = std::max (grain.outputStart, 0);

        if (i0 >= n)
            continue;

        // Window position w in [0, 1] over the grain; table index round (w * size).
        const double firstHalf = grain.centre - grain.start;
        const double secondHalf = grain.end - grain.centre;
        const double firstScale = firstHalf > 0.0 ? 0.5 * hannSize / firstHalf : 0.0;
        const double secondScale = secondHalf > 0.0 ? 0.5 * hannSize / secondHalf : 0.0;
        const double lastIndex = (double) hannSize - 0.5;

        double rp = grain.readPosition;
        int m = floorToInt (rp);
        LagrangeWeights weights ((float) (rp - m));

        for (int i = i0; i < n; ++i)
        {
            double x;
            bool valid;
            if (rp < grain.centre)
            {
                x = (rp - grain.start) * firstScale;
                valid = firstHalf > 0.0;
            }
            else
            {
                x = 0.5 * hannSize + (rp - grain.centre) * secondScale;
                valid = secondHalf > 0.0;
            }

            if (valid && x > -0.5 && x < lastIndex)
            {
                if (! unitRate)
                {
                    m = floorToInt (rp);
                    weights = LagrangeWeights ((float) (rp - m));
                }

                const float v = window[(int) (x + 0.5)] * 0.5f;
                const int j = writeIndex + m;
                left[i] += weights (ringL, j) * v;
                right[i] += weights (ringR, j) * v;
            }

            rp += ratios[i];
            if (unitRate)
                ++m;

            if (rp > grain.end)
            {
                grain.active = false;
                break;
            }
        }

        grain.readPosition = rp;
    }

    packGrains (n);
}

void PsolaCore::advanceGrains (int n) noexcept
{
    const double* ratios = formantRatioPerSample.data();

    // The read positions move exactly as renderGrains moves them.
    for (int g = 0; g < numGrains; ++g)
    {
        auto& grain = grains[(size_t) g];
        double rp = grain.readPosition;
        const int first = std::max (grain.outputStart, 0);

        if (unitFormantRatio && first < n && advanceExactly (grain, n - first))
            continue;

        for (int i = first; i < n; ++i)
        {
            rp += ratios[i];

            if (rp > grain.end)
            {
                grain.active = false;
                break;
            }
        }

        grain.readPosition = rp;
    }

    packGrains (n);
}

bool PsolaCore::advanceExactly (Grain& grain, int steps) noexcept
{
    // Adding 1 a sample at a time gives rp + k exactly as long as every value on the way
    // is a multiple of the spacing of doubles at the largest magnitude reached: then no
    // addition rounds. Otherwise the caller steps sample by sample.
    const double rp = grain.readPosition;
    int exponent = 0;
    std::frexp (std::abs (rp) + (double) steps + 1.0, &exponent);
    const double scaled = std::ldexp (rp, 53 - exponent);
    if (scaled != std::trunc (scaled))
        return false;

    // The first step k (1 <= k <= steps) that goes past the end, as the loop finds it.
    const double estimate = std::floor (grain.end - rp) + 1.0;
    int k = (int) std::clamp (estimate, 1.0, (double) steps + 1.0);
    while (k > 1 && rp + (double) (k - 1) > grain.end)
        --k;
    while (k <= steps && ! (rp + (double) k > grain.end))
        ++k;

    if (k <= steps)
    {
        grain.readPosition = rp + (double) k;
        grain.active = false;
    }
    else
    {
        grain.readPosition = rp + (double) steps;
    }
    return true;
}

void PsolaCore::packGrains (int n) noexcept
{
    // Keep active grains packed; the others' slots are reused.
    for (int g = 0; g < numGrains;)
    {
        if (! grains[(size_t) g].active)
        {
            grains[(size_t) g] = grains[(size_t) numGrains - 1];
            --numGrains;
        }
        else
        {
            grains[(size_t) g].outputStart -= n;
            ++g;
        }
    }
}

void PsolaCore::mixDry (float* left, float* right, int n) noexcept
{
    if (! dryMixGain.isSmoothing() && dryMixGain.getCurrentValue() <= 0.0f)
        return;

    const int base = writeIndex - n - lookaheadSamples - readOffset;

    // At a steady gain of 1 the output is the delayed input.
    if (isTransparent() && ! renderWhileTransparent)
    {
        const int start = base & ringMask;
        const int first = std::min (n, ringSize - start);
        float* outputs[2] = { left, right };

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* ring = ringBuffer[ch].data();
            std::copy (ring + start, ring + start + first, outputs[ch]);
            std::copy (ring, ring + (n - first), outputs[ch] + first);
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float g = dryMixGain.getNextValue();

        if (g == 0.0f && ! dryMixGain.isSmoothing())
            break;

        const int index = (base + i) & ringMask;
        left[i] = ringBuffer[0][(size_t) index] * g + left[i] * (1.0f - g);
        right[i] = ringBuffer[1][(size_t) index] * g + right[i] * (1.0f - g);
    }
}
