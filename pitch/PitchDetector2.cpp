#include "pitch/PitchDetector2.h"
#include "processing/MathUtils.h"
#include "processing/ParameterHelpers.h"

#include <cmath>

namespace
{
constexpr int ringMask = 32768 - 1;

juce::AudioParameterFloatAttributes floatAttributes (std::function<juce::String (float, int)> toText,
                                                     const juce::String& label = {})
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (std::move (toText));
}

std::unique_ptr<juce::AudioParameterFloat> makeLinear (const char* id, const juce::String& name, float min, float max,
                                                       float defaultValue, juce::AudioParameterFloatAttributes attributes,
                                                       float step = 0.0f)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (min, max, step),
                                                        defaultValue, attributes);
}

/** Floor of a / b for b > 0. */
inline juce::int64 floorDiv (juce::int64 a, juce::int64 b) noexcept
{
    const auto q = a / b;
    return (q * b > a) ? q - 1 : q;
}

/** Third-order Lagrange interpolation through four equally spaced points, t measured
    from the first (t = 0 gives y0, t = 1 gives y1). */
inline float lagrange4 (float y0, float y1, float y2, float y3, double t) noexcept
{
    const double tm1 = t - 1.0, tm2 = t - 2.0, tm3 = t - 3.0;
    const double w0 = -tm1 * tm2 * tm3 * (1.0 / 6.0);
    const double w1 = t * tm2 * tm3 * 0.5;
    const double w2 = -t * tm1 * tm3 * 0.5;
    const double w3 = t * tm1 * tm2 * (1.0 / 6.0);
    return (float) (w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3);
}
} // namespace

//==============================================================================
PitchDetector2::PitchDetector2()
    : qolt::Processor (1, 1),
      inputRing ((size_t) ringSize, 0.0f)
{
    setName ("pitchDetector");

    for (auto& ring : outputRing)
        ring.assign ((size_t) ringSize, unvoicedPeriod);

    const auto threeDecimals = [] (float v, int n) { return qolt::formatThreeDecimals (v, n); };
    const auto oneDecimal = [] (float v, int n) { return qolt::formatOneDecimal (v, n); };
    const auto wholeNumber = [] (float v, int n) { return qolt::formatInteger (v, n); };

    auto add = [this] (auto param)
    {
        auto* raw = param.get();
        addParameter (param.release());
        return raw;
    };

    paramRunAt44100 = add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIds::runAt44100, 1 },
                                                                       "Lock internal sample rate to 44100", true));
    paramGateThreshold = add (qolt::makeGainParameter (ParamIds::gateThreshold, "Gate threshold", 0.0f, 1.0f, 0.01f));
    paramDownsampleRatio = add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamIds::downsampleRatio, 1 },
                                                                              "Downsample Ratio",
                                                                              juce::StringArray { "1", "2", "4", "8", "16" }, 3));
    paramMinL = add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamIds::minL, 1 }, "Minimum L", 2, 999, 2));
    paramMaxL = add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamIds::maxL, 1 }, "Maximum L", 3, 1000, 110));
    paramDetectionReqZC = add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIds::detectionReqZC, 1 },
                                                                           "Detection requires zero crossing", true));
    paramDetectionValleyMode = add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamIds::detectionValleyMode, 1 },
                                                                                  "Detection valley-finding mode",
                                                                                  juce::StringArray { "Off", "Local descent" }, 1));
    paramDetectionEpsilon = add (makeLinear (ParamIds::detectionEpsilon, "Sensitivity - Detection", 0.0f, 0.4f, 0.2f,
                                             floatAttributes (threeDecimals)));
    paramTrackingEpsilon = add (makeLinear (ParamIds::trackingEpsilon, "Sensitivity - Tracking", 0.0f, 0.4f, 0.2f,
                                            floatAttributes (threeDecimals)));
    paramOctaveEpsilon = add (makeLinear (ParamIds::octaveEpsilon, "Sensitivity - Octave Tracking", 0.0f, 0.4f, 0.2f,
                                          floatAttributes (threeDecimals)));
    paramN = add (makeLinear (ParamIds::n, "Pitch tracking range (N)", 3.0f, 21.0f, 9.0f, floatAttributes (wholeNumber), 2.0f));
    paramEnableSecondPeakDetection = add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { ParamIds::enableSecondPeakDetection, 1 }, "Enable second peak detection", true));
    paramEnableOctaveTracking = add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { ParamIds::enableOctaveTracking, 1 }, "Enable octave + 1 tracking", true));
    paramOctaveSwitchMinTime = add (makeLinear (ParamIds::octaveSwitchMinTime, "Minimum time between octave switches",
                                                0.0f, 100.0f, 5.0f, floatAttributes (oneDecimal, "ms")));
    paramOctaveSwitchThreshold = add (makeLinear (ParamIds::octaveSwitchThreshold, "Octave switch threshold", 0.0f, 1.0f, 0.5f,
                                                  floatAttributes (threeDecimals)));
    paramOctaveSwitchBias = add (makeLinear (ParamIds::octaveSwitchBias, "Octave switch bias", 0.0f, 2.0f, 1.0f,
                                             floatAttributes (threeDecimals)));
    paramOctaveSwitchLookahead = add (makeLinear (ParamIds::octaveSwitchLookahead, "Octave switch lookahead", 0.0f, 100.0f, 5.0f,
                                                  floatAttributes (oneDecimal, "ms")));
    paramPitchTrackingInterval = add (std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { ParamIds::pitchTrackingInterval, 1 }, "Pitch tracking interval", 1, 10, 5,
        juce::AudioParameterIntAttributes().withLabel ("samples")));

    const char* const noteLengthUse[] { "correction", "shifting" };
    for (int i = 0; i < 2; ++i)
        paramMinNoteLength[i] = add (makeLinear (i == 0 ? ParamIds::minNoteLengthCorrection : ParamIds::minNoteLengthShifting,
                                                 juce::String ("Minimum note length for ") + noteLengthUse[i],
                                                 0.0f, 500.0f, 5.0f, floatAttributes (oneDecimal, "ms")));

    paramUseLatencyForMinNoteLength = add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { ParamIds::useLatencyForMinNoteLength, 1 }, "Use latency for minimum note length", true));

    workBuffer.setSize (2, ringSize + 16);
    for (auto& line : delayRing)
        line.reserve ((size_t) std::ceil (0.5 * 44100.0) + 16);

    const auto& params = getParameters();
    for (auto* p : params)
        p->addListener (this);

    // All derived state is built by the same code as later changes.
    for (int i = 0; i < params.size(); ++i)
        parameterValueChanged (i, params[i]->getValue());
}

PitchDetector2::~PitchDetector2()
{
    for (auto* p : getParameters())
        p->removeListener (this);
}

//==============================================================================
int PitchDetector2::msToInternalSamples (float ms) const noexcept
{
    return (int) std::nearbyint ((double) (ms / 1000.0f) * internalSampleRate);
}

void PitchDetector2::prepareToPlay (double sampleRate, int)
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    if (! acceptSampleRate (sampleRate))
        return;

    hostSampleRate = sampleRate;

    // Everything the audio thread may need, sized here: the work buffer holds the longest
    // sub-block at the internal rate, the delay lines the longest possible delay.
    workBuffer.setSize (2, ringSize + 16, false, false, true);
    const auto longestDelay = (size_t) std::ceil (0.5 * std::max (44100.0, hostSampleRate)) + 16;
    for (auto& line : delayRing)
        line.reserve (longestDelay);

    reset();
}

void PitchDetector2::reset()
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    internalSampleRate = paramRunAt44100->get() ? 44100.0 : hostSampleRate;
    resampling = ! qolt::nearlyEqual (internalSampleRate, hostSampleRate);

    if (resampling)
    {
        std::fill (inputRing.begin(), inputRing.end(), 0.0f);
        inputWriteIndex = 0;
        hostRateUnits = std::max<juce::int64> (1, std::llround (hostSampleRate));
        internalRateUnits = std::max<juce::int64> (1, std::llround (internalSampleRate));
        inputReadPosition = 0;

        for (auto& ring : outputRing)
            std::fill (ring.begin(), ring.end(), unvoicedPeriod);
        outputWriteIndex = 0;
        outputReadPosition = -hostRateUnits;
    }

    for (int i = 0; i < 2; ++i)
        minNoteLength[i] = msToInternalSamples (paramMinNoteLength[i]->get());
    octaveMinTime = msToInternalSamples (paramOctaveSwitchMinTime->get());
    octaveLookahead = msToInternalSamples (paramOctaveSwitchLookahead->get());

    useLatency = (minNoteLength[0] > 0 || minNoteLength[1] > 0) && paramUseLatencyForMinNoteLength->get();

    mainTracker.reset();
    octaveTracker.reset();
    coarseTracker.reset();

    if (downsampleRatio > 1)
        designAntiAliasFilter();
    aa.s0 = aa.s1 = 0.0f;

    downsampleCounter = 0;
    unvoiced = true;
    period = -1.0;
    voicedCount = 0;
    trackingCounter = 0;

    delayLength = octaveTrackingEnabled ? octaveLookahead : 0;
    if (useLatency)
        delayLength = std::max ({ octaveLookahead, minNoteLength[0], minNoteLength[1] });

    delayWriteIndex = 0;

    if (delayLength >= 1)
    {
        for (auto& line : delayRing)
            line.assign ((size_t) delayLength, unvoicedPeriod);

        setLatencySamples ((int) std::nearbyint (delayLength * hostSampleRate / internalSampleRate));
    }
    else
    {
        setLatencySamples (0);
    }
}

void PitchDetector2::designAntiAliasFilter()
{
    const auto f = internalSampleRate;
    const auto cutoff = f * 0.5 / downsampleRatio;
    const auto k = (float) (1.0 / std::tan (juce::MathConstants<double>::pi * cutoff / f));
    const auto root2 = juce::MathConstants<float>::sqrt2;
    const auto c = 1.0f / (1.0f + root2 * k + k * k);

    aa.b0 = c;
    aa.b1 = 2.0f * c;
    aa.b2 = c;
    aa.a1 = 2.0f * c * (1.0f - k * k);
    aa.a2 = c * (1.0f - root2 * k + k * k);
}

void PitchDetector2::applyCoarseLimits()
{
    // A coarse lag times the ratio must stay a lag the full-rate history can measure.
    const int cap = LagTracker::highestLag / downsampleRatio;
    const int b = std::min (paramMaxL->get(), cap);
    const int a = std::min (paramMinL->get(), b - 1);

    if (a != coarseTracker.getMinLag() || b != coarseTracker.getMaxLag())
        coarseTracker.setLimits (a, b);
}

//==============================================================================
void PitchDetector2::parameterValueChanged (int parameterIndex, float)
{
    parameterChanged (parameterIndex);
}

void PitchDetector2::applyParameterChange (int parameterIndex)
{
    auto* param = getParameters()[parameterIndex];
    const float newValue = param != nullptr ? param->getValue() : 0.0f;

    if (param == paramRunAt44100)
    {
        reset();
    }
    else if (param == paramGateThreshold)
    {
        gateThreshold = paramGateThreshold->get();
    }
    else if (param == paramDownsampleRatio)
    {
        downsampleRatio = paramDownsampleRatio->getCurrentChoiceName().getIntValue();
        applyCoarseLimits();
        reset();
    }
    else if (param == paramMinL || param == paramMaxL)
    {
        const int a = paramMinL->get();
        const int b = paramMaxL->get();

        if (b <= a)
        {
            // Comes back here with the raised maximum.
            qolt::setRangedParameterValue (paramMaxL, (float) (a + 1));
            return;
        }

        applyCoarseLimits();
        reset();
    }
    else if (param == paramDetectionReqZC)
    {
        coarseTracker.setRequireZeroCrossing (newValue >= 0.5f);
    }
    else if (param == paramDetectionValleyMode)
    {
        coarseTracker.setValleyMode (paramDetectionValleyMode->getIndex());
    }
    else if (param == paramN || param == paramMinNoteLength[0] || param == paramMinNoteLength[1]
             || param == paramUseLatencyForMinNoteLength || param == paramOctaveSwitchLookahead)
    {
        reset();
    }
    else if (param == paramEnableOctaveTracking)
    {
        octaveTrackingEnabled = newValue >= 0.5f;
        reset();
    }
    else if (param == paramOctaveSwitchMinTime)
    {
        octaveMinTime = msToInternalSamples (paramOctaveSwitchMinTime->get());
    }
    else if (param == paramOctaveSwitchThreshold)
    {
        octaveThreshold = paramOctaveSwitchThreshold->get();
    }
    else if (param == paramPitchTrackingInterval)
    {
        trackingInterval = paramPitchTrackingInterval->get();
    }
    // The sensitivities, the second-peak switch and the octave bias are read where used.
}

//==============================================================================
void PitchDetector2::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    qolt::OptionalScopedLock sl (getCallbackLock());
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || numSamples <= 0)
        return;

    auto* channel0 = buffer.getWritePointer (0);
    auto* channel1 = buffer.getWritePointer (1);

    if (isSampleRateRefused())
    {
        juce::FloatVectorOperations::fill (channel0, unvoicedPeriod, numSamples);
        juce::FloatVectorOperations::fill (channel1, unvoicedPeriod, numSamples);
        return;
    }

    if (! resampling)
    {
        detect (channel0, channel0, channel1, numSamples);
        return;
    }

    // Longer blocks are taken in pieces that fit the rings.
    const int maxSubBlock = std::max (1, std::min ((int) std::floor (hostSampleRate * ringSize / internalSampleRate) - 10, ringSize - 10));

    for (int offset = 0; offset < numSamples; offset += maxSubBlock)
        processResampled (channel0 + offset, channel1 + offset, std::min (maxSubBlock, numSamples - offset));
}

void PitchDetector2::processResampled (float* channel0, float* channel1, int numSamples) noexcept
{
    const double g = hostSampleRate / internalSampleRate;

    for (int s = 0; s < numSamples; ++s)
    {
        inputRing[(size_t) inputWriteIndex] = channel0[s];
        inputWriteIndex = (inputWriteIndex + 1) & ringMask;
    }

    // Positions: p = inputReadPosition / I input samples, advancing by g = H / I per
    // internal sample (I, H: internal and host rate units).
    const auto I = internalRateUnits, H = hostRateUnits;
    inputReadPosition -= (juce::int64) numSamples * I;
    const int numInternal = (int) std::min<juce::int64> (-floorDiv (inputReadPosition, H), workBuffer.getNumSamples());

    auto* work0 = workBuffer.getWritePointer (0);
    auto* work1 = workBuffer.getWritePointer (1);
    const double unitToSample = 1.0 / (double) I;

    for (int k = 0; k < numInternal; ++k)
    {
        const auto fl = floorDiv (inputReadPosition, I);
        const int i = (int) fl + inputWriteIndex;
        const double t = (double) (inputReadPosition - fl * I) * unitToSample;
        work0[k] = lagrange4 (inputRing[(size_t) ((i - 5) & ringMask)], inputRing[(size_t) ((i - 4) & ringMask)],
                              inputRing[(size_t) ((i - 3) & ringMask)], inputRing[(size_t) ((i - 2) & ringMask)], t);
        inputReadPosition += H;
    }

    detect (work0, work0, work1, numInternal);

    for (int k = 0; k < numInternal; ++k)
    {
        outputRing[0][(size_t) outputWriteIndex] = work0[k];
        outputRing[1][(size_t) outputWriteIndex] = work1[k];
        outputWriteIndex = (outputWriteIndex + 1) & ringMask;
    }

    // q = outputReadPosition / H internal samples, advancing by 1 / g = I / H per host sample.
    outputReadPosition -= (juce::int64) numInternal * H;

    const float* ring0 = outputRing[0].data();
    const float* ring1 = outputRing[1].data();
    const auto gain = (float) g;
    const double unitToInternal = 1.0 / (double) H;

    for (int s = 0; s < numSamples; ++s)
    {
        const auto fl = floorDiv (outputReadPosition, H);
        const int j = (int) fl + outputWriteIndex;
        const auto frac = (float) ((double) (outputReadPosition - fl * H) * unitToInternal);
        const auto previous = (size_t) ((j - 1) & ringMask), current = (size_t) (j & ringMask);

        const float u0 = ring0[previous], v0 = ring0[current];
        const float u1 = ring1[previous], v1 = ring1[current];
        channel0[s] = (u0 >= 0.0f && v0 >= 0.0f) ? (u0 + (v0 - u0) * frac) * gain : unvoicedPeriod;
        channel1[s] = (u1 >= 0.0f && v1 >= 0.0f) ? (u1 + (v1 - u1) * frac) * gain : unvoicedPeriod;

        outputReadPosition += I;
    }
}

//==============================================================================
void PitchDetector2::detect (const float* input, float* track0, float* track1, int numSamples) noexcept
{
    float* const tracks[2] { track0, track1 };

    for (int s = 0; s < numSamples; ++s)
    {
        float x = input[s];

        // Gate; anything that is not a finite sample counts as silence.
        if (! (std::abs (x) >= gateThreshold) || ! std::isfinite (x))
            x = 0.0f;

        mainTracker.push (x);
        octaveTracker.push (x);

        float y = x;
        if (downsampleRatio > 1)
        {
            // Second-order section, transposed direct form II.
            y = aa.b0 * x + aa.s0;
            aa.s0 = aa.b1 * x - aa.a1 * y + aa.s1;
            aa.s1 = aa.b2 * x - aa.a2 * y;
        }

        if (++downsampleCounter >= downsampleRatio)
        {
            downsampleCounter = 0;
            coarseTracker.push (y);

            if (unvoiced)
            {
                tryDetect();
                voicedCount = 0;
            }
        }

        bool noteEnded = false;

        if (! unvoiced)
        {
            ++trackingCounter;
            ++voicedCount;

            if (trackingCounter >= trackingInterval)
            {
                trackingCounter = 0;
                trackStep (noteEnded);
            }
        }

        if (delayLength < 1)
        {
            for (int i = 0; i < 2; ++i)
                tracks[i][s] = voicedCount < minNoteLength[i] ? unvoicedPeriod : (float) period;
            continue;
        }

        for (int i = 0; i < 2; ++i)
        {
            auto* line = delayRing[i].data();
            const int length = minNoteLength[i];

            tracks[i][s] = (useLatency || voicedCount >= length) ? line[delayWriteIndex] : unvoicedPeriod;

            if (useLatency && noteEnded && voicedCount > 0 && voicedCount < length)
            {
                // The note was too short: erase it before it is released.
                int index = delayWriteIndex;
                for (juce::int64 k = 0; k < voicedCount; ++k)
                {
                    index = (index == 0 ? delayLength : index) - 1;
                    line[index] = unvoicedPeriod;
                }
            }

            line[delayWriteIndex] = (float) period;
        }

        if (++delayWriteIndex >= delayLength)
            delayWriteIndex = 0;
    }
}

void PitchDetector2::tryDetect() noexcept
{
    const double eps = paramDetectionEpsilon->get();
    const auto valleys = coarseTracker.findValleys (eps);

    if (valleys.first < 0)
        return;

    double best = std::numeric_limits<double>::infinity();
    int bestLag = -1;

    const int lag1 = valleys.first * downsampleRatio;
    const double m1 = mainTracker.energyAt (lag1);
    const double d1 = m1 - 2.0 * mainTracker.correlationAt (lag1);

    if (d1 < eps * m1 && d1 < m1 * best)
    {
        bestLag = lag1;
        best = d1;
    }

    if (valleys.second >= 0 && paramEnableSecondPeakDetection->get())
    {
        const int lag2 = valleys.second * downsampleRatio;
        const double m2 = mainTracker.energyAt (lag2);
        const double d2 = m2 - 2.0 * mainTracker.correlationAt (lag2);

        if (d2 < eps * m2 && d2 < m2 * best)
        {
            bestLag = lag2;
            best = d2;
        }
    }

    if (bestLag < 0)
        return;

    const int h = (int) std::nearbyint (paramN->get()) / 2;
    mainTracker.setWindow (bestLag - h, bestLag + h);
    octaveTracker.setWindow (bestLag / 2 - h, bestLag / 2 + h);

    trackingCounter = trackingInterval;
    octaveTimer = octaveMinTime;
    unvoiced = false;
    octaveVotes = 0;
    octaveUp = false;
}

void PitchDetector2::trackStep (bool& noteEnded) noexcept
{
    const auto main = mainTracker.track (paramTrackingEpsilon->get());
    period = main.period;

    if (octaveTrackingEnabled)
    {
        const auto octave = octaveTracker.track (paramOctaveEpsilon->get());

        if (octave.period >= 0.0 && main.minDiff > paramOctaveSwitchBias->get() * octave.minDiff)
            octaveVotes += trackingInterval;

        // Bounded so that hours of one note cannot overflow it.
        octaveTimer = std::min (octaveTimer + trackingInterval, std::numeric_limits<int>::max() / 2);

        if (octaveTimer >= octaveMinTime)
        {
            const bool want = (float) octaveVotes >= octaveThreshold * (float) (voicedCount + trackingInterval);
            if (want != octaveUp)
            {
                octaveUp = want;
                octaveTimer = 0;
            }
        }

        if (octaveUp)
        {
            if (octave.period < 0.0)
            {
                if (period >= 0.0)
                    period *= 0.5;
            }
            else
            {
                period = octave.period;
            }
        }
    }

    if (period < 0.0)
    {
        period = -1.0;
        unvoiced = true;
        noteEnded = true;
        return;
    }

    if (octaveTrackingEnabled && octaveLookahead > 0 && octaveTimer == 0 && delayLength >= 1)
    {
        // Output not yet released follows the new octave at once.
        const auto factor = octaveUp ? 0.5f : 2.0f;
        const auto k = (int) std::min<juce::int64> ({ voicedCount, (juce::int64) octaveLookahead, (juce::int64) delayLength });

        for (auto& line : delayRing)
        {
            int index = delayWriteIndex;
            for (int n = 0; n < k; ++n)
            {
                index = (index == 0 ? delayLength : index) - 1;
                if (line[(size_t) index] >= 0.0f)
                    line[(size_t) index] *= factor;
            }
        }
    }
}
