#include "pitch/PsolaCore.h"

#include <algorithm>
#include <cmath>

PsolaCore::PsolaCore()
{
    for (auto& channel : ring)
        channel.assign ((size_t) ringSize, 0.0f);

    // Hann window normalised to a mean of 1 (first and last entries 0).
    hannWindow.resize ((size_t) hannSize);
    double sum = 0.0;
    for (int j = 0; j < hannSize; ++j)
    {
        const float argument = ((float) (2 * j) * 3.1415927f) / (float) (hannSize - 1);
        hannWindow[(size_t) j] = 0.5f - 0.5f * std::cos (argument);
        sum += hannWindow[(size_t) j];
    }
    const auto scale = (float) (hannSize / sum);
    for (auto& v : hannWindow)
        v *= scale;

    formantRatioPerSample.assign ((size_t) maxChunk, 1.0);
    analysisMarks.assign ((size_t) markCapacity, 0.0);
    synthesisMarks.assign ((size_t) markCapacity, 0.0);
    grains.assign ((size_t) maxGrains, Grain {});

    prepare (sampleRate);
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

void PsolaCore::setLatency (bool accurate, int lookaheadSamples) noexcept
{
    accurateMode = accurate;
    lookahead = accurate ? std::max (0, lookaheadSamples) : 0;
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
double PsolaCore::frequencyFor (float period) noexcept
{
    if (period > 0.0f && std::isfinite (period))
    {
        const double f = 1.0 / std::clamp ((double) period, minPeriod, maxPeriod);

        if (historySize < historyCapacity)
        {
            frequencyHistory[(size_t) historySize++] = f;
        }
        else
        {
            frequencyHistory[(size_t) historyWriteIndex] = f;
            historyWriteIndex = (historyWriteIndex + 1) % historySize;
        }

        cachedMedian = -1.0;
        return f;
    }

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

    for (int i = 0; i < n; ++i)
        formantRatioPerSample[(size_t) i] = formantRatio.getNextValue();

    const double L = (double) lookahead;

    // Marks, and a grain for every synthesis mark at the sample where it falls.
    for (int i = 0; i < n; ++i)
    {
        const float p = period != nullptr ? period[i] : -1.0f;
        const bool voiced = p > 0.0f && std::isfinite (p);
        const double f = frequencyFor (p);

        if (resetPhaseOnVoicing && (previousPeriod > 0.0f) != voiced)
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
            if (numAnalysis < markCapacity)
                analysisMarks[(size_t) numAnalysis++] = i - (analysisPhase - 1.0) / f;
            analysisPhase -= 1.0;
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
            if (std::floor (d) > (double) i)
                break;

            synthesisHead = (synthesisHead + 1) % markCapacity;
            --numSynthesis;
            serveSynthesisMark (d, i);
        }
    }

    // Input into the ring.
    const float* inputs[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        const int first = std::min (n, ringSize - writeIndex);
        std::copy (inputs[ch], inputs[ch] + first, ring[ch].begin() + writeIndex);
        std::copy (inputs[ch] + first, inputs[ch] + n, ring[ch].begin());
    }
    writeIndex = (writeIndex + n) & ringMask;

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

    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);
    renderGrains (left, right, n);
}

void PsolaCore::serveSynthesisMark (double d, int sample) noexcept
{
    if (numAnalysis < 3 || numGrains >= maxGrains)
        return;

    const double threshold = d - (double) lookahead + 1.0;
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
    double earliest = (double) lookahead;
    if (numSynthesis > 0)
        earliest = std::min (earliest, synthesisMarks[(size_t) synthesisHead]);

    const double threshold = earliest - 8.0 - (double) lookahead + 1.0;
    const auto* marks = analysisMarks.data();
    const int c = (int) (std::upper_bound (marks, marks + numAnalysis, threshold) - marks);
    const int remove = std::max (0, std::min (c - 3, numAnalysis - 3));

    if (remove > 0)
    {
        std::copy (analysisMarks.begin() + remove, analysisMarks.begin() + numAnalysis, analysisMarks.begin());
        numAnalysis -= remove;
    }
}

void PsolaCore::renderGrains (float* left, float* right, int n) noexcept
{
    const float* ringL = ring[0].data();
    const float* ringR = ring[1].data();
    const float* window = hannWindow.data();
    const double* ratios = formantRatioPerSample.data();

    for (int g = 0; g < numGrains; ++g)
    {
        auto& grain = grains[(size_t) g];
        const int i0 = std::max (grain.outputStart, 0);

        if (i0 >= n)
            continue;

        const double firstHalf = grain.centre - grain.start;
        const double secondHalf = grain.end - grain.centre;
        const double firstScale = firstHalf > 0.0 ? 0.5 / firstHalf : 0.0;
        const double secondScale = secondHalf > 0.0 ? 0.5 / secondHalf : 0.0;
        double rp = grain.readPosition;

        for (int i = i0; i < n; ++i)
        {
            double w;
            bool valid;
            if (rp < grain.centre)
            {
                w = (rp - grain.start) * firstScale;
                valid = firstHalf > 0.0;
            }
            else
            {
                w = 0.5 + (rp - grain.centre) * secondScale;
                valid = secondHalf > 0.0;
            }

            const int index = (int) std::lround (w * hannSize);

            if (valid && index >= 0 && index < hannSize)
            {
                const float v = window[index] * 0.5f;
                const double mFloor = std::floor (rp);
                const float t = (float) (rp - mFloor);
                const int j = writeIndex + (int) mFloor;
                const int i0r = (j - 5) & ringMask;
                const int i1r = (j - 4) & ringMask;
                const int i2r = (j - 3) & ringMask;
                const int i3r = (j - 2) & ringMask;

                const float tm1 = t - 1.0f, tm2 = t - 2.0f, tm3 = t - 3.0f;
                const float c0 = -tm1 * tm2 * tm3 * (1.0f / 6.0f);
                const float c1 = t * tm2 * tm3 * 0.5f;
                const float c2 = -t * tm1 * tm3 * 0.5f;
                const float c3 = t * tm1 * tm2 * (1.0f / 6.0f);

                left[i] += (ringL[i0r] * c0 + ringL[i1r] * c1 + ringL[i2r] * c2 + ringL[i3r] * c3) * v;
                right[i] += (ringR[i0r] * c0 + ringR[i1r] * c1 + ringR[i2r] * c2 + ringR[i3r] * c3) * v;
            }

            rp += ratios[i];

            if (rp > grain.end)
            {
                grain.active = false;
                break;
            }
        }

        grain.readPosition = rp;
    }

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

    const int base = writeIndex - n - lookahead - readOffset;

    for (int i = 0; i < n; ++i)
    {
        const float g = dryMixGain.getNextValue();

        if (g == 0.0f && ! dryMixGain.isSmoothing())
            break;

        const int index = (base + i) & ringMask;
        left[i] = ring[0][(size_t) index] * g + left[i] * (1.0f - g);
        right[i] = ring[1][(size_t) index] * g + right[i] * (1.0f - g);
    }
}
