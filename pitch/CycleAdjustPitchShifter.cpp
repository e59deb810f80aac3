#include "pitch/CycleAdjustPitchShifter.h"
#include "processing/ParameterHelpers.h"
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace
{
/** The period of a voiced sample, or 0 when unvoiced (not a positive finite number). */
inline double voicedPeriod (float period) noexcept
{
    const double p = (double) period;
    return (p > 0.0) & (p < std::numeric_limits<double>::infinity()) ? p : 0.0;
}

/** The drift of a read head per voiced sample, 1 - ratio * shift; a missing or broken
    ratio means no correction. */
inline double headStep (float ratio, double shift) noexcept
{
    const double r = (double) ratio;
    const double usable = (r > 0.0) & (r < std::numeric_limits<double>::infinity()) ? r : 1.0;
    return 1.0 - usable * shift;
}

#if defined(__x86_64__) || defined(__i386__)
// Four samples at a time, with the same comparisons and arithmetic as the scalar code.
__attribute__ ((target ("avx"))) int readControlsAvx (const float* periods, const float* ratios, double shift,
                                                      int numSamples, double* voicedPeriods, double* steps) noexcept
{
    const auto zero = _mm256_setzero_pd(), one = _mm256_set1_pd (1.0), shifts = _mm256_set1_pd (shift);
    const auto infinity = _mm256_set1_pd (std::numeric_limits<double>::infinity());
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto p = _mm256_cvtps_pd (_mm_loadu_ps (periods + i));
        const auto r = _mm256_cvtps_pd (_mm_loadu_ps (ratios + i));
        const auto voiced = _mm256_and_pd (_mm256_cmp_pd (p, zero, _CMP_GT_OQ),
                                           _mm256_cmp_pd (p, infinity, _CMP_LT_OQ));
        const auto usable = _mm256_and_pd (_mm256_cmp_pd (r, zero, _CMP_GT_OQ),
                                           _mm256_cmp_pd (r, infinity, _CMP_LT_OQ));
        const auto ratio = _mm256_or_pd (_mm256_and_pd (usable, r), _mm256_andnot_pd (usable, one));
        _mm256_storeu_pd (voicedPeriods + i, _mm256_and_pd (voiced, p));
        _mm256_storeu_pd (steps + i, _mm256_and_pd (voiced, _mm256_sub_pd (one, _mm256_mul_pd (ratio, shifts))));
    }

    return i;
}

/** findJump over groups of four samples from k on: the sample found, or -1 with k at the
    first sample not looked at. */
__attribute__ ((target ("avx"))) int findJumpAvx (const double* voicedPeriods, const double* offsets, int& k,
                                                  int to) noexcept
{
    const auto zero = _mm256_setzero_pd();

    for (; k + 4 <= to; k += 4)
    {
        const auto p = _mm256_loadu_pd (voicedPeriods + k);
        const auto o = _mm256_loadu_pd (offsets + k);
        const auto outside = _mm256_or_pd (_mm256_cmp_pd (o, zero, _CMP_LT_OQ), _mm256_cmp_pd (o, p, _CMP_GT_OQ));
        const int hits = _mm256_movemask_pd (_mm256_and_pd (_mm256_cmp_pd (p, zero, _CMP_GT_OQ), outside));

        if (hits != 0)
            return k + __builtin_ctz ((unsigned) hits);
    }

    return -1;
}

/** headDelays' groups of four samples from k on; k ends at the first sample not done.
    Returns false when a delay is not 0 or more. */
__attribute__ ((target ("avx"))) bool headDelaysAvx (double base, const double* offsets, int& k, int to,
                                                     double* delays) noexcept
{
    const auto zero = _mm256_setzero_pd(), bases = _mm256_set1_pd (base);
    auto unusable = _mm256_setzero_pd();

    for (; k + 4 <= to; k += 4)
    {
        const auto d = _mm256_add_pd (bases, _mm256_loadu_pd (offsets + k - 1));
        unusable = _mm256_or_pd (unusable, _mm256_cmp_pd (d, zero, _CMP_NGE_UQ));
        _mm256_storeu_pd (delays + k, d);
    }

    return _mm256_movemask_pd (unusable) == 0;
}

bool cpuHasAvx() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
}

const bool useAvx = cpuHasAvx();
#endif

/** voicedPeriod and headStep of a run of samples; the step of an unvoiced sample is 0 (a
    head does not move on it). */
void readControls (const float* periods, const float* ratios, double shift, int numSamples, double* voicedPeriods,
                   double* steps) noexcept
{
    int i = 0;

#if defined(__x86_64__) || defined(__i386__)
    if (useAvx)
        i = readControlsAvx (periods, ratios, shift, numSamples, voicedPeriods, steps);
#endif

#if defined(__SSE2__)
    // Two samples at a time, with the same comparisons and arithmetic. The pair is read
    // as 8 unaligned bytes: the channels are only float-aligned.
    const auto zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0), shifts = _mm_set1_pd (shift);
    const auto infinity = _mm_set1_pd (std::numeric_limits<double>::infinity());

    for (; i + 2 <= numSamples; i += 2)
    {
        const auto p = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadu_si64 (periods + i)));
        const auto r = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadu_si64 (ratios + i)));
        const auto voiced = _mm_and_pd (_mm_cmpgt_pd (p, zero), _mm_cmplt_pd (p, infinity));
        const auto usable = _mm_and_pd (_mm_cmpgt_pd (r, zero), _mm_cmplt_pd (r, infinity));
        const auto ratio = _mm_or_pd (_mm_and_pd (usable, r), _mm_andnot_pd (usable, one));
        _mm_storeu_pd (voicedPeriods + i, _mm_and_pd (voiced, p));
        _mm_storeu_pd (steps + i, _mm_and_pd (voiced, _mm_sub_pd (one, _mm_mul_pd (ratio, shifts))));
    }
#endif

    for (; i < numSamples; ++i)
    {
        voicedPeriods[i] = voicedPeriod (periods[i]);
        steps[i] = voicedPeriods[i] > 0.0 ? headStep (ratios[i], shift) : 0.0;
    }
}

/** The first sample in [from, to) that is voiced and after which the head's offset has
    left its period (below 0 or above the period), or `to` when there is none. */
int findJump (const double* voicedPeriods, const double* offsets, int from, int to) noexcept
{
    int k = from;

#if defined(__x86_64__) || defined(__i386__)
    if (useAvx)
        if (const int found = findJumpAvx (voicedPeriods, offsets, k, to); found >= 0)
            return found;
#endif

#if defined(__SSE2__)
    const auto zero = _mm_setzero_pd();

    for (; k + 2 <= to; k += 2)
    {
        const auto p = _mm_loadu_pd (voicedPeriods + k);
        const auto o = _mm_loadu_pd (offsets + k);
        const auto outside = _mm_or_pd (_mm_cmplt_pd (o, zero), _mm_cmpgt_pd (o, p));
        const int hits = _mm_movemask_pd (_mm_and_pd (_mm_cmpgt_pd (p, zero), outside));

        if (hits != 0)
            return k + ((hits & 1) != 0 ? 0 : 1);
    }
#endif

    for (; k < to; ++k)
        if (voicedPeriods[k] > 0.0 && (offsets[k] < 0.0 || offsets[k] > voicedPeriods[k]))
            return k;

    return to;
}

/** delays[k] = base + the offset before sample k, for k in [from, to): `first` before
    `from`, offsets[k - 1] after. Returns false when one of them is not 0 or more (the
    caller then applies its rule for such delays). */
bool headDelays (double base, double first, const double* offsets, int from, int to, double* delays) noexcept
{
    if (from >= to)
        return true;

    delays[from] = base + first;
    bool allUsable = delays[from] >= 0.0;
    int k = from + 1;

#if defined(__x86_64__) || defined(__i386__)
    if (useAvx)
        allUsable = headDelaysAvx (base, offsets, k, to, delays) && allUsable;
#endif

#if defined(__SSE2__)
    const auto zero = _mm_setzero_pd(), bases = _mm_set1_pd (base);
    auto unusable = _mm_setzero_pd();

    for (; k + 2 <= to; k += 2)
    {
        const auto d = _mm_add_pd (bases, _mm_loadu_pd (offsets + k - 1));
        unusable = _mm_or_pd (unusable, _mm_cmpnge_pd (d, zero));
        _mm_storeu_pd (delays + k, d);
    }

    allUsable = allUsable && _mm_movemask_pd (unusable) == 0;
#endif

    for (; k < to; ++k)
    {
        delays[k] = base + offsets[k - 1];
        allUsable = allUsable && delays[k] >= 0.0;
    }

    return allUsable;
}
} // namespace

CycleAdjustPitchShifter::CycleAdjustPitchShifter()
    : qolt::Processor (2, 1)
{
    setName ("cycleAdjustPitchShifter");

    auto pitchShift = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramPitchShift", 1 }, "Pitch shift",
        juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("semitones")
            .withStringFromValueFunction ([] (float v, int n) { return qolt::formatTwoDecimals (v, n); }));
    auto crossfade = std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { "paramCrossfade", 1 }, "Crossfade", 1, 64, 64,
        juce::AudioParameterIntAttributes().withLabel ("samples"));
    auto latency = std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { "paramLatency", 1 }, "Latency", 5, 1024, 64,
        juce::AudioParameterIntAttributes().withLabel ("samples"));
    auto interpolation = std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "paramInterpolation", 1 }, "Interpolation",
        juce::StringArray { "Nearest Neighbour", "Linear", "Lagrange" }, 1);

    pitchShiftParameter = pitchShift.get();
    crossfadeParameter = crossfade.get();
    latencyParameter = latency.get();
    interpolationParameter = interpolation.get();

    addParameter (pitchShift.release());
    addParameter (crossfade.release());
    addParameter (latency.release());
    addParameter (interpolation.release());

    // All three lines exist from the start so that a later change of interpolation
    // only switches between prepared lines.
    for (int i = 0; i < (int) delayLines.size(); ++i)
    {
        delayLines[(size_t) i] = makeDelayLine ((DelayLineInterpolation) i);
        delayLines[(size_t) i]->setMaximumDelayInSamples (maximumDelay);
    }

    for (auto* p : getParameters())
    {
        p->addListener (this);
        parameterValueChanged (p->getParameterIndex(), p->getValue());
    }
}

CycleAdjustPitchShifter::~CycleAdjustPitchShifter()
{
    for (auto* p : getParameters())
        p->removeListener (this);
}

void CycleAdjustPitchShifter::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    {
        const qolt::OptionalScopedLock sl (getCallbackLock());

        if (! acceptSampleRate (sampleRate))
            return;

        spec = { sampleRate, (juce::uint32) juce::jmax (0, maximumExpectedSamplesPerBlock), 2 };

        for (auto& line : delayLines)
        {
            line->setMaximumDelayInSamples (maximumDelay);
            line->prepare (spec);
        }
    }

    reset();
}

void CycleAdjustPitchShifter::reset()
{
    const qolt::OptionalScopedLock sl (getCallbackLock());

    // Only the line in use holds audio; a line taking over is reset before it gets the
    // history.
    if (spec.sampleRate > 0.0 && delayLine != nullptr)
        delayLine->reset();

    fadePosition = 1.0;
    currentOffset = 0.0;
    previousOffset = 0.0;
    lastPeriod = 0.0;
    // A cleared line holds the same (silent) history on both channels.
    secondChannelMirrored = false;
    identicalInputRun = (spec.sampleRate > 0.0 && delayLine != nullptr) ? std::numeric_limits<int>::max() : 0;
    updateLatency();
}

void CycleAdjustPitchShifter::stopMirroring() noexcept
{
    if (! secondChannelMirrored)
        return;

    if (auto* lagrange = dynamic_cast<LagrangeDelayLine*> (delayLine))
        lagrange->copyChannel (0, 1);
    secondChannelMirrored = false;
}

void CycleAdjustPitchShifter::updateLatency()
{
    latencyInSamples = juce::roundToInt (latencyParameter->get());

    if (latencyInSamples != getLatencySamples())
        setLatencySamples (latencyInSamples);
}

void CycleAdjustPitchShifter::parameterValueChanged (int parameterIndex, float)
{
    parameterChanged (parameterIndex);
}

void CycleAdjustPitchShifter::applyParameterChange (int parameterIndex)
{
    if (parameterIndex == crossfadeParameter->getParameterIndex())
        fadeIncrement = 1.0 / (double) juce::jmax (1, crossfadeParameter->get());
    else if (parameterIndex == latencyParameter->getParameterIndex())
        updateLatency();
    else if (parameterIndex == interpolationParameter->getParameterIndex())
        setInterpolation (interpolationParameter->getIndex());
}

void CycleAdjustPitchShifter::setInterpolation (int choiceIndex)
{
    choiceIndex = juce::jlimit (0, (int) delayLines.size() - 1, choiceIndex);

    if (choiceIndex == delayLineIndex)
        return;

    auto* next = delayLines[(size_t) choiceIndex].get();
    stopMirroring();

    // Hand the recent input over to the new line: everything the heads can read from now
    // on (largest latency, both offsets and a jump of up to two periods), plus a margin
    // for the interpolators' extra taps.
    if (delayLine != nullptr && spec.sampleRate > 0.0)
    {
        const double reach = 1024.0 + juce::jmax (0.0, currentOffset, previousOffset) + 2.0 * lastPeriod + 64.0;
        const int history = (int) juce::jmin ((double) maximumDelay, std::ceil (reach));
        copyDelayLineHistory (*delayLine, *next, (int) spec.numChannels, history);
    }

    delayLine = next;
    delayLineIndex = choiceIndex;
}

void CycleAdjustPitchShifter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const qolt::OptionalScopedLock sl (getCallbackLock());

    if (delayLine == nullptr || spec.sampleRate <= 0.0 || isSampleRateRefused() || buffer.getNumChannels() < 4)
        return; // the voice passes unshifted

    const double shift = std::pow (2.0, (double) pitchShiftParameter->get() / 12.0);
    const double baseDelay = (double) latencyInSamples;

    float* const voice[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const float* const periods = buffer.getReadPointer (2);
    const float* const ratios = buffer.getReadPointer (3);
    const int numSamples = buffer.getNumSamples();

    auto* lagrange = dynamic_cast<LagrangeDelayLine*> (delayLine);

    // Identical voice channels: once the line's whole readable history is identical too,
    // channel 1 is channel 0's output (same delays, same arithmetic) and is not run.
    const bool identical = std::memcmp (voice[0], voice[1], sizeof (float) * (size_t) numSamples) == 0;

    if (! identical)
    {
        stopMirroring();
        identicalInputRun = 0;
    }
    else
    {
        if (lagrange != nullptr && identicalInputRun >= lagrange->getReach())
            secondChannelMirrored = true;
        identicalInputRun = identicalInputRun > std::numeric_limits<int>::max() - numSamples
                                ? std::numeric_limits<int>::max()
                                : identicalInputRun + numSamples;
    }

    const double fadeIncrement = this->fadeIncrement;

    // A sample's control values as the heads use them.
    auto controlsAt = [periods, ratios, shift] (int i, double& period, double& step)
    {
        period = voicedPeriod (periods[i]);
        step = headStep (ratios[i], shift);
    };

    // Once no fade runs: when the drift has left one period, the current head jumps by
    // whole periods (same waveform phase) and the old one starts to fade out.
    auto jumpHeads = [fadeIncrement] (double p, double& currentOffset, double& previousOffset, double& fadePosition)
    {
        if (currentOffset < 0.0)
        {
            previousOffset = currentOffset;
            currentOffset += std::ceil (-currentOffset / p) * p;
        }
        else if (currentOffset > p)
        {
            previousOffset = currentOffset;
            currentOffset -= std::floor (currentOffset / p) * p;
        }
        else
        {
            return;
        }

        fadePosition = fadeIncrement < 1.0 ? 0.0 : 1.0;
    };

    // The heads' movement after the reads of a sample.
    auto moveHeads = [fadeIncrement, jumpHeads] (double period, double step, double& currentOffset,
                                                 double& previousOffset, double& fadePosition, double& lastPeriod)
    {
        if (! (period > 0.0))
        {
            if (fadePosition < 1.0)
                fadePosition += fadeIncrement;
            return;
        }

        const double p = period;
        lastPeriod = p;
        currentOffset += step;
        previousOffset += step;

        if (fadePosition < 1.0)
        {
            fadePosition += fadeIncrement;
            return;
        }

        jumpHeads (p, currentOffset, previousOffset, fadePosition);
    };

    // The per-sample loop for the framework's lines, read through the generic interface.
    auto run = [&] (auto* line, auto channelCount)
    {
        constexpr int numVoices = decltype (channelCount)::value;

        // The head state lives in locals for the loop and goes back to the members after.
        double currentOffset = this->currentOffset;
        double previousOffset = this->previousOffset;
        double fadePosition = this->fadePosition;
        double lastPeriod = this->lastPeriod;

        for (int i = 0; i < numSamples; ++i)
        {
            // The delays go to the line as they are: it limits a delay beyond its length, and
            // a negative delay (a fading head that would read ahead of the newest sample:
            // short latency, high ratio, long fade) keeps the delay the current head's read
            // just set, so until the fade ends the output is the current head alone, on the
            // same phase, instead of the newest sample.
            const double currentDelay = baseDelay + currentOffset;

            if (fadePosition < 1.0)
            {
                const double previousDelay = baseDelay + previousOffset;

                // Both channels read one head before the other head: the line sets each
                // delay once per sample.
                double a[numVoices];

                for (int c = 0; c < numVoices; ++c)
                {
                    line->pushSample (c, (double) voice[c][i]);
                    a[c] = line->popSample (c, currentDelay, false);
                }

                for (int c = 0; c < numVoices; ++c)
                {
                    const double b = line->popSample (c, previousDelay, true);
                    voice[c][i] = (float) (b * (1.0 - fadePosition) + a[c] * fadePosition);
                }
            }
            else
            {
                for (int c = 0; c < numVoices; ++c)
                {
                    line->pushSample (c, (double) voice[c][i]);
                    voice[c][i] = (float) line->popSample (c, currentDelay, true);
                }
            }

            double period, step;
            controlsAt (i, period, step);
            moveHeads (period, step, currentOffset, previousOffset, fadePosition, lastPeriod);
        }

        this->currentOffset = currentOffset;
        this->previousOffset = previousOffset;
        this->fadePosition = fadePosition;
        this->lastPeriod = lastPeriod;
    };

    // The Lagrange line works in runs of samples: first the delays every read of the run
    // asks for (the same head movement as above, and the same rule for negative delays:
    // such a read keeps the delay set last), then all reads of the run at once.
    auto runLagrange = [&] (auto channelCount)
    {
        constexpr int numVoices = decltype (channelCount)::value;
        constexpr int runLength = 256;

        LagrangeDelayLine::Cursor<numVoices> cursor (*lagrange);
        const int longestRun = juce::jmin (runLength, cursor.getLongestRun());

        alignas (32) double currentDelays[runLength], previousDelays[runLength], fades[runLength];
        alignas (32) double voicedPeriods[runLength], steps[runLength], offsets[runLength];
        alignas (32) double currentReads[numVoices][runLength], previousReads[numVoices][runLength];
        int fadeStarts[runLength], fadeEnds[runLength];
        double* currentOut[numVoices];
        double* previousOut[numVoices];

        for (int c = 0; c < numVoices; ++c)
        {
            currentOut[c] = currentReads[c];
            previousOut[c] = previousReads[c];
        }

        const double headBase = baseDelay; // a local: stores to the arrays cannot change it
        double currentOffset = this->currentOffset;
        double previousOffset = this->previousOffset;
        double fadePosition = this->fadePosition;
        double lastPeriod = this->lastPeriod;
        double delay = cursor.getDelay();

        for (int start = 0; start < numSamples; start += longestRun)
        {
            const int n = juce::jmin (longestRun, numSamples - start);

            // The control values first, in a loop without branches.
            readControls (periods + start, ratios + start, shift, n, voicedPeriods, steps);

            // The delays of the run's reads, in stretches with and without a fade; the
            // fading stretches are [fadeStarts[k], fadeEnds[k]).
            int numFades = 0;

            for (int i = 0; i < n;)
            {
                if (fadePosition < 1.0)
                {
                    fadeStarts[numFades] = i;

                    do
                    {
                        const double currentDelay = headBase + currentOffset;

                        if (currentDelay >= 0.0)
                            delay = currentDelay;

                        currentDelays[i] = delay;

                        const double previousDelay = headBase + previousOffset;

                        if (previousDelay >= 0.0)
                            delay = previousDelay;

                        previousDelays[i] = delay;
                        fades[i] = fadePosition;

                        moveHeads (voicedPeriods[i], steps[i], currentOffset, previousOffset, fadePosition, lastPeriod);
                    } while (++i < n && fadePosition < 1.0);

                    fadeEnds[numFades++] = i;
                }
                else
                {
                    // The current head alone, until a jump starts a fade: the offsets of
                    // the rest of the run as if none came, then the first jump, if any,
                    // ends the stretch after its sample. (An unvoiced sample has a step of
                    // 0 and no jump.)
                    const int from = i;
                    double nextCurrent = currentOffset, nextPrevious = previousOffset;

                    auto drift = [&] (int k)
                    {
                        nextCurrent += steps[k];
                        nextPrevious += steps[k];
                        offsets[k] = nextCurrent;
                    };

                    int k = from;

                    for (; k + 4 <= n; k += 4)
                    {
                        drift (k);
                        drift (k + 1);
                        drift (k + 2);
                        drift (k + 3);
                    }

                    for (; k < n; ++k)
                        drift (k);

                    const int jumpAt = findJump (voicedPeriods, offsets, from, n);
                    i = jumpAt < n ? jumpAt + 1 : n;

                    if (! headDelays (headBase, currentOffset, offsets, from, i, currentDelays))
                    {
                        // Some delay is negative: such a read keeps the delay set last.
                        for (int k = from; k < i; ++k)
                        {
                            if (currentDelays[k] >= 0.0)
                                delay = currentDelays[k];
                            currentDelays[k] = delay;
                        }
                    }

                    delay = currentDelays[i - 1];

                    for (int k = i - 1; k >= from; --k)
                    {
                        if (voicedPeriods[k] > 0.0)
                        {
                            lastPeriod = voicedPeriods[k];
                            break;
                        }
                    }

                    if (jumpAt < n)
                    {
                        currentOffset = offsets[jumpAt];
                        jumpHeads (voicedPeriods[jumpAt], currentOffset, previousOffset, fadePosition);
                    }
                    else
                    {
                        currentOffset = nextCurrent;
                        previousOffset = nextPrevious;
                    }
                }
            }

            const float* input[numVoices];

            for (int c = 0; c < numVoices; ++c)
                input[c] = voice[c] + start;

            cursor.pushRun (input, n);
            cursor.readRun (currentDelays, 0, n, currentOut);

            for (int k = 0; k < numFades; ++k)
                cursor.readRun (previousDelays, fadeStarts[k], fadeEnds[k] - fadeStarts[k], previousOut);

            cursor.advanceRun (n);

            for (int c = 0; c < numVoices; ++c)
            {
                float* out = voice[c] + start;
                const double* a = currentReads[c];
                const double* b = previousReads[c];

                for (int i = 0; i < n; ++i)
                    out[i] = (float) a[i];

                for (int k = 0; k < numFades; ++k)
                {
                    for (int i = fadeStarts[k]; i < fadeEnds[k]; ++i)
                    {
                        const double f = fades[i];
                        out[i] = (float) (b[i] * (1.0 - f) + a[i] * f);
                    }
                }
            }
        }

        cursor.setDelay (delay);
        cursor.store();

        this->currentOffset = currentOffset;
        this->previousOffset = previousOffset;
        this->fadePosition = fadePosition;
        this->lastPeriod = lastPeriod;
    };

    using One = std::integral_constant<int, 1>;
    using Two = std::integral_constant<int, 2>;

    if (lagrange == nullptr)
    {
        run (delayLine, Two {});
    }
    else if (secondChannelMirrored)
    {
        runLagrange (One {});
        std::memcpy (voice[1], voice[0], sizeof (float) * (size_t) numSamples);
    }
    else
    {
        runLagrange (Two {});
    }
}
