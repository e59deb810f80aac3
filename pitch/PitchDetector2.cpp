#include "pitch/PitchDetector2.h"
#include "processing/MathUtils.h"
#include "processing/ParameterHelpers.h"

#include <cmath>
#include <numeric>
#include <type_traits>

// Sanitizer runtimes are not ready when clone resolvers run at load time.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
 #define CORVAN_DETECTOR_CLONES __attribute__ ((target_clones ("avx", "default")))
#else
 #define CORVAN_DETECTOR_CLONES
#endif

#if defined(__x86_64__) && defined(__GNUC__)
 #include <immintrin.h>
 #define CORVAN_DETECTOR_SSE2 1
 #define CORVAN_DETECTOR_AVX2 1
#else
 #define CORVAN_DETECTOR_AVX2 0
 #define CORVAN_DETECTOR_SSE2 0
#endif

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

#if CORVAN_DETECTOR_AVX2
bool cpuHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

/** Eight host samples at a time of the tracks' linear interpolation (see
    processResampled()): every lane does the scalar loop's operations in its order. Returns
    the number of samples done (a multiple of eight); `whole` and `phase` move on. */
__attribute__ ((target ("avx2"))) int interpolateTracksAvx2 (const float* ring0, const float* ring1, float* out0, float* out1,
                                                           int numSamples, int base, int mask, juce::int64& whole, int& phase,
                                                           const int* offsets, const float* fractions, const int* advance,
                                                           const int* nextPhase, float gain) noexcept
{
    const auto zero = _mm256_setzero_ps();
    const auto unvoiced = _mm256_set1_ps (-1.0f);
    const auto gains = _mm256_set1_ps (gain);
    int s = 0;

    for (; s + 8 <= numSamples; s += 8)
    {
        const int p = ((int) whole + base) & mask;
        const auto lanes = _mm256_loadu_si256 ((const __m256i*) (offsets + 8 * phase));
        const auto frac = _mm256_loadu_ps (fractions + 8 * phase);

        const float* rings[2] { ring0, ring1 };
        float* outs[2] { out0, out1 };

        for (int c = 0; c < 2; ++c)
        {
            const auto u = _mm256_permutevar8x32_ps (_mm256_loadu_ps (rings[c] + p), lanes);
            const auto v = _mm256_permutevar8x32_ps (_mm256_loadu_ps (rings[c] + p + 1), lanes);
            const auto value = _mm256_mul_ps (_mm256_add_ps (u, _mm256_mul_ps (_mm256_sub_ps (v, u), frac)), gains);
            const auto voiced = _mm256_and_ps (_mm256_cmp_ps (u, zero, _CMP_GE_OQ), _mm256_cmp_ps (v, zero, _CMP_GE_OQ));
            _mm256_storeu_ps (outs[c] + s, _mm256_blendv_ps (unvoiced, value, voiced));
        }

        whole += advance[phase];
        phase = nextPhase[phase];
    }

    return s;
}

/** Four internal samples at a time of the input's interpolation (see processResampled()):
    every lane does the scalar loop's operations in its order, in double precision. Returns
    the number of samples done (a multiple of four); `whole` and `phase` move on. */
__attribute__ ((target ("avx2"))) int resampleInputAvx2 (const float* ring, float* out, int numSamples, int base, int mask,
                                                       juce::int64& whole, int& phase, const int* offsets,
                                                       const double* weights, const int* advance, const int* nextPhase) noexcept
{
    int k = 0;

    for (; k + 4 <= numSamples; k += 4)
    {
        const float* y = ring + (((int) whole + base) & mask);
        const auto lanes = _mm_loadu_si128 ((const __m128i*) (offsets + 4 * phase));
        const double* w = weights + 16 * phase;

        const auto y0 = _mm256_cvtps_pd (_mm_i32gather_ps (y, lanes, 4));
        const auto y1 = _mm256_cvtps_pd (_mm_i32gather_ps (y + 1, lanes, 4));
        const auto y2 = _mm256_cvtps_pd (_mm_i32gather_ps (y + 2, lanes, 4));
        const auto y3 = _mm256_cvtps_pd (_mm_i32gather_ps (y + 3, lanes, 4));

        auto sum = _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (w), y0), _mm256_mul_pd (_mm256_loadu_pd (w + 4), y1));
        sum = _mm256_add_pd (sum, _mm256_mul_pd (_mm256_loadu_pd (w + 8), y2));
        sum = _mm256_add_pd (sum, _mm256_mul_pd (_mm256_loadu_pd (w + 12), y3));
        _mm_storeu_ps (out + k, _mm256_cvtpd_ps (sum));

        whole += advance[phase];
        phase = nextPhase[phase];
    }

    return k;
}
#endif

/** Normalised difference d/E of a lag from its sums; 2 (never qualifying) when E = 0. */
inline double normalisedDiff (double energy, double correlation) noexcept
{
    return energy > 0.0 ? (energy - 2.0 * correlation) / energy : 2.0;
}

/** Vertex of the parabola through three values at consecutive lags (the middle one the
    smallest): its offset from the middle lag, within [-1, 1], and its value, within
    [0, middle value]. */
struct Vertex
{
    double offset = 0.0, value = 0.0;
};

inline Vertex parabolaVertex (double below, double middle, double above) noexcept
{
    const double curvature = below - 2.0 * middle + above;
    if (! (curvature > 0.0))
        return { 0.0, middle };

    const double offset = std::clamp (0.5 * (below - above) / curvature, -1.0, 1.0);
    const double value = middle - 0.25 * (below - above) * offset;
    return { offset, std::clamp (value, 0.0, middle) };
}
} // namespace

//==============================================================================
PitchDetector2::PitchDetector2()
    : qolt::Processor (1, 1),
      inputRing ((size_t) 2 * ringSize, 0.0f),
      resamplerWeights ((size_t) 4 * maxWeightTableSize, 0.0)
{
    setName ("pitchDetector");

    // Both full-rate trackers see the same samples: the octave tracker reads the main
    // tracker's history.
    octaveTracker.shareHistoryOf (&mainTracker);

    // The coarse tracker is fed one down-sampled sample at a time.
    coarseTracker.keepSingleHistoryOnly();

    for (auto& ring : outputRing)
        ring.assign ((size_t) 2 * ringSize, unvoicedPeriod);

    inputPhaseOffsets.resize ((size_t) 4 * maxWeightTableSize);
    inputPhaseWeights.resize ((size_t) 16 * maxWeightTableSize);
    inputPhaseAdvance.resize ((size_t) maxWeightTableSize);
    inputPhaseNext.resize ((size_t) maxWeightTableSize);
    outputPhaseOffsets.resize ((size_t) 8 * maxOutputPhases);
    outputPhaseFractions.resize ((size_t) 8 * maxOutputPhases);
    outputPhaseAdvance.resize ((size_t) maxOutputPhases);
    outputPhaseNext.resize ((size_t) maxOutputPhases);
   #if CORVAN_DETECTOR_AVX2
    useAvx2 = cpuHasAvx2();
   #endif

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
    sizeDelayRings (44100.0);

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
    sizeDelayRings (std::max (44100.0, hostSampleRate));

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
        prepareResamplerWeights();
        inputReadPosition = 0;

        for (auto& ring : outputRing)
            std::fill (ring.begin(), ring.end(), unvoicedPeriod);
        outputWriteIndex = 0;
        outputReadPosition = -hostRateUnits;
        prepareOutputPhases();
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

    // The longest delay the parameters allow (half a second) always fits the rings.
    delayLength = std::min (delayLength, delayRingMask + 1 - detectChunk - delayRingSlack - 1);
    delayWriteIndex = 0;
    delayReadIndex = -delayLength & delayRingMask;
    pendingCount = 0;

    if (delayLength >= 1)
    {
        for (auto& line : delayRing)
            std::fill (line.begin() + delayReadIndex, line.end(), unvoicedPeriod);

        setLatencySamples ((int) std::nearbyint (delayLength * hostSampleRate / internalSampleRate));
    }
    else
    {
        setLatencySamples (0);
    }
}

void PitchDetector2::sizeDelayRings (double rate)
{
    // Half a second of entries (the longest delay), plus a chunk of pending samples and
    // the slack of the writes.
    const auto needed = (int) std::ceil (0.5 * rate) + 16 + detectChunk + delayRingSlack + 1;
    const int size = juce::nextPowerOfTwo (needed);

    if (size > delayRingMask + 1)
    {
        for (auto& line : delayRing)
            line.assign ((size_t) size, unvoicedPeriod);
        delayRingMask = size - 1;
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

void PitchDetector2::prepareResamplerWeights()
{
    // Every read position is a multiple of gcd (I, H) units, so the fractions repeat with
    // a period of I / gcd (I, H) positions: 147 for 48 kHz, 441 for 32 kHz. Their weights
    // are computed once, exactly as the per-sample formula would.
    const auto I = internalRateUnits, H = hostRateUnits;
    const auto step = std::gcd (I, H);
    const auto count = I / step;
    weightStep = step;
    weightCount = count <= maxWeightTableSize ? (int) count : 0;

    const double unitToSample = 1.0 / (double) I;
    for (int k = 0; k < weightCount; ++k)
    {
        const double t = (double) ((juce::int64) k * step) * unitToSample;
        const double tm1 = t - 1.0, tm2 = t - 2.0, tm3 = t - 3.0;
        auto* w = resamplerWeights.data() + 4 * k;
        w[0] = -tm1 * tm2 * tm3 * (1.0 / 6.0);
        w[1] = t * tm2 * tm3 * 0.5;
        w[2] = -t * tm1 * tm3 * 0.5;
        w[3] = t * tm1 * tm2 * (1.0 / 6.0);
    }

    // Four internal samples from a read position depend only on its fraction: for each,
    // the whole input samples of the four (relative to the first one's), their weights
    // (weight j of all four together) and where the next four start.
    for (int phase = 0; phase < weightCount; ++phase)
    {
        const auto start = (juce::int64) phase * step;
        for (int i = 0; i < 4; ++i)
        {
            const auto position = start + i * H;
            const auto fraction = (size_t) ((position % I) / step);
            inputPhaseOffsets[(size_t) (4 * phase + i)] = (int) (position / I);
            for (int j = 0; j < 4; ++j)
                inputPhaseWeights[(size_t) (16 * phase + 4 * j + i)] = resamplerWeights[4 * fraction + (size_t) j];
        }

        const auto end = start + 4 * H;
        inputPhaseAdvance[(size_t) phase] = (int) (end / I);
        inputPhaseNext[(size_t) phase] = (int) ((end % I) / step);
    }
}

void PitchDetector2::prepareOutputPhases()
{
    // Eight host samples from a read position depend only on its fraction, a multiple of
    // gcd (I, H) units: for each such fraction, the entries (relative to the first
    // sample's) and fractions of the eight, and where the next eight start. Only for a
    // host rate above the internal one, where the eight span at most nine entries.
    const auto I = internalRateUnits, H = hostRateUnits;
    const auto unit = std::gcd (I, H);
    const auto count = H / unit;
    outputPhaseUnit = unit;
    outputPhaseCount = (I < H && count <= maxOutputPhases) ? (int) count : 0;

    const double unitToInternal = 1.0 / (double) H;
    for (int phase = 0; phase < outputPhaseCount; ++phase)
    {
        const auto start = (juce::int64) phase * unit;
        for (int j = 0; j < 8; ++j)
        {
            const auto position = start + j * I;
            outputPhaseOffsets[(size_t) (8 * phase + j)] = (int) (position / H);
            outputPhaseFractions[(size_t) (8 * phase + j)] = (float) ((double) (position % H) * unitToInternal);
        }

        const auto end = start + 8 * I;
        outputPhaseAdvance[(size_t) phase] = (int) (end / H);
        outputPhaseNext[(size_t) phase] = (int) ((end % H) / unit);
    }
}

CORVAN_DETECTOR_CLONES
void PitchDetector2::processResampled (float* channel0, float* channel1, int numSamples) noexcept
{
    const double g = hostSampleRate / internalSampleRate;

    {
        // Each sample is stored twice, ringSize apart, so that four consecutive samples
        // can be read from any position without wrapping.
        const int first = std::min (numSamples, ringSize - inputWriteIndex);
        float* ring = inputRing.data();
        std::copy (channel0, channel0 + first, ring + inputWriteIndex);
        std::copy (channel0, channel0 + first, ring + inputWriteIndex + ringSize);
        std::copy (channel0 + first, channel0 + numSamples, ring);
        std::copy (channel0 + first, channel0 + numSamples, ring + ringSize);
        inputWriteIndex = (inputWriteIndex + numSamples) & ringMask;
    }

    // Positions: p = inputReadPosition / I input samples, advancing by g = H / I per
    // internal sample (I, H: internal and host rate units). The whole and fractional
    // parts of p are stepped without dividing.
    const auto I = internalRateUnits, H = hostRateUnits;
    inputReadPosition -= (juce::int64) numSamples * I;
    const int numInternal = (int) std::min<juce::int64> (-floorDiv (inputReadPosition, H), workBuffer.getNumSamples());

    auto* work0 = workBuffer.getWritePointer (0);
    auto* work1 = workBuffer.getWritePointer (1);
    const float* ring = inputRing.data();
    const double unitToSample = 1.0 / (double) I;

    {
        // Every position is a multiple of weightStep units: the fraction is kept in those
        // units, which index the weight table directly.
        const auto unit = weightStep, fractionUnits = I / unit;
        const auto wholeStep = H / I, fractionStep = (H % I) / unit;
        auto whole = floorDiv (inputReadPosition, I);
        auto fraction = (inputReadPosition - whole * I) / unit;
        int k = 0;

       #if CORVAN_DETECTOR_AVX2
        if (useAvx2 && weightCount > 0)
        {
            int phase = (int) fraction;
            k = resampleInputAvx2 (ring, work0, numInternal, inputWriteIndex - 5, ringMask, whole, phase, inputPhaseOffsets.data(),
                                   inputPhaseWeights.data(), inputPhaseAdvance.data(), inputPhaseNext.data());
            fraction = phase;
        }
       #endif

        for (; k < numInternal; ++k)
        {
            const float* y = ring + (((int) whole + inputWriteIndex - 5) & ringMask);
            const float y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];

            if (weightCount > 0)
            {
                const double* w = resamplerWeights.data() + 4 * (size_t) fraction;
                work0[k] = (float) (w[0] * y0 + w[1] * y1 + w[2] * y2 + w[3] * y3);
            }
            else
            {
                work0[k] = lagrange4 (y0, y1, y2, y3, (double) (fraction * unit) * unitToSample);
            }

            whole += wholeStep;
            fraction += fractionStep;
            if (fraction >= fractionUnits)
            {
                fraction -= fractionUnits;
                ++whole;
            }
        }

        inputReadPosition = whole * I + fraction * unit;
    }

    detect (work0, work0, work1, numInternal);

    // Stored twice as well: two neighbouring entries are read from any position.
    for (int c = 0; c < 2; ++c)
    {
        const float* work = c == 0 ? work0 : work1;
        float* ring = outputRing[c].data();
        const int first = std::min (numInternal, ringSize - outputWriteIndex);
        std::copy (work, work + first, ring + outputWriteIndex);
        std::copy (work, work + first, ring + outputWriteIndex + ringSize);
        std::copy (work + first, work + numInternal, ring);
        std::copy (work + first, work + numInternal, ring + ringSize);
    }
    outputWriteIndex = (outputWriteIndex + numInternal) & ringMask;

    // q = outputReadPosition / H internal samples, advancing by 1 / g = I / H per host sample.
    outputReadPosition -= (juce::int64) numInternal * H;

    const float* ring0 = outputRing[0].data();
    const float* ring1 = outputRing[1].data();
    const auto gain = (float) g;
    const double unitToInternal = 1.0 / (double) H;
    const auto wholeStep = I / H, fractionStep = I % H;
    auto whole = floorDiv (outputReadPosition, H);
    auto fraction = outputReadPosition - whole * H;
    int s = 0;

   #if CORVAN_DETECTOR_AVX2
    if (useAvx2 && outputPhaseCount > 0)
    {
        int phase = (int) (fraction / outputPhaseUnit);
        s = interpolateTracksAvx2 (ring0, ring1, channel0, channel1, numSamples, outputWriteIndex - 1, ringMask, whole, phase,
                                   outputPhaseOffsets.data(), outputPhaseFractions.data(), outputPhaseAdvance.data(),
                                   outputPhaseNext.data(), gain);
        fraction = (juce::int64) phase * outputPhaseUnit;
    }
   #endif

    for (; s < numSamples; ++s)
    {
        const auto frac = (float) ((double) fraction * unitToInternal);
        const auto previous = (size_t) (((int) whole + outputWriteIndex - 1) & ringMask), current = previous + 1;

        const float u0 = ring0[previous], v0 = ring0[current];
        const float u1 = ring1[previous], v1 = ring1[current];
        channel0[s] = (u0 >= 0.0f && v0 >= 0.0f) ? (u0 + (v0 - u0) * frac) * gain : unvoicedPeriod;
        channel1[s] = (u1 >= 0.0f && v1 >= 0.0f) ? (u1 + (v1 - u1) * frac) * gain : unvoicedPeriod;

        whole += wholeStep;
        fraction += fractionStep;
        if (fraction >= H)
        {
            fraction -= H;
            ++whole;
        }
    }

    outputReadPosition = whole * H + fraction;
}

//==============================================================================
CORVAN_DETECTOR_CLONES
void PitchDetector2::detect (const float* input, float* track0, float* track1, int numSamples) noexcept
{
    // The input is taken in chunks: gated and low-passed in one pass each, then walked in
    // runs that end with the next sample that makes a tracking step (while voiced) or may
    // start a note (while unvoiced). The samples before it only add to the histories and
    // the counters. The delayed tracks of the chunk are released at its end.
    float gated[detectChunk], filtered[detectChunk];

    for (int c = 0; c < numSamples; c += detectChunk)
    {
        const int n = std::min (detectChunk, numSamples - c);

        for (int k = 0; k < n; ++k)
        {
            // Gate; anything that is not a finite sample counts as silence.
            const float x = input[c + k];
            gated[k] = (std::abs (x) >= gateThreshold && std::isfinite (x)) ? x : 0.0f;
        }

        const float* coarseInput = gated;
        if (downsampleRatio > 1)
        {
            // Second-order section, transposed direct form II.
            auto f = aa;
            for (int k = 0; k < n; ++k)
            {
                const float xk = gated[k];
                const float y = f.b0 * xk + f.s0;
                f.s0 = f.b1 * xk - f.a1 * y + f.s1;
                f.s1 = f.b2 * xk - f.a2 * y;
                filtered[k] = y;
            }
            aa.s0 = f.s0;
            aa.s1 = f.s1;
            coarseInput = filtered;
        }

        pendingTracks[0] = track0 + c;
        pendingTracks[1] = track1 + c;
        pendingStart = 0;
        pendingCount = 0;

        for (int s = 0; s < n;)
        {
            const int run = std::min (n - s, std::max (1, unvoiced ? downsampleRatio - downsampleCounter
                                                                   : trackingInterval - trackingCounter));
            const int last = s + run - 1;

            mainTracker.pushBlock (gated + s, run);
            octaveTracker.pushBlock (gated + s, run);

            const auto countedBefore = voicedCount;
            const bool counted = ! unvoiced;

            // Every sample of the run but the last. While a note sounds the coarse tracker
            // only collects its samples: nothing reads it until the note ends.
            if (unvoiced)
            {
                downsampleCounter += run - 1;
            }
            else
            {
                for (int k = s + downsampleRatio - downsampleCounter - 1; k < last; k += downsampleRatio)
                    coarseTracker.push (coarseInput[k]);

                downsampleCounter = (downsampleCounter + run - 1) % downsampleRatio;
                trackingCounter += run - 1;
                voicedCount += run - 1;
            }

            // Every sample but the last gets its entry in the delay lines now (or, without a
            // delay, its track values), with the period and count the run started with.
            if (delayLength >= 1)
            {
                if (! useLatency && run > 1)
                    holdQuiet (s, run - 1, countedBefore, counted);

                const auto current = (float) period;
                const int quiet = run - 1;
                float* line0 = delayRing[0].data();
                float* line1 = delayRing[1].data();
                const int w = delayWriteIndex;

                if (quiet <= delayRingSlack && w + delayRingSlack <= delayRingMask + 1)
                {
                    // A fixed stretch, beyond the run into slots of entries still to come.
                    for (int k = 0; k < delayRingSlack; ++k)
                    {
                        line0[w + k] = current;
                        line1[w + k] = current;
                    }
                }
                else
                {
                    for (int k = 0; k < quiet; ++k)
                    {
                        line0[(w + k) & delayRingMask] = current;
                        line1[(w + k) & delayRingMask] = current;
                    }
                }

                delayWriteIndex = (w + quiet) & delayRingMask;
                pendingCount += quiet;
            }
            else if (run > 1)
            {
                holdQuiet (s, run - 1, countedBefore, counted);
            }

            // The last sample.
            if (++downsampleCounter >= downsampleRatio)
            {
                downsampleCounter = 0;
                coarseTracker.push (coarseInput[last]);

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

            if (delayLength >= 1 && useLatency && ! noteEnded)
            {
                // As holdLast() does when no note ends.
                ++pendingCount;
                delayRing[0][(size_t) delayWriteIndex] = (float) period;
                delayRing[1][(size_t) delayWriteIndex] = (float) period;
                delayWriteIndex = (delayWriteIndex + 1) & delayRingMask;
            }
            else
            {
                holdLast (last, noteEnded);
            }

            s += run;
        }

        releasePending();
    }
}

#if defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((optimize ("no-tree-vectorize"))) // a handful of samples at a time
#endif
void PitchDetector2::holdQuiet (int start, int numSamples, juce::int64 countedBefore, bool counted) noexcept
{
    // Samples on which no note ends and the period does not change, when a track's minimum
    // length holds it back: without a delay their track values go out at once, with one
    // each track's gate is noted for the release (the entries are written by the caller).
    // Their voiced count goes on from `countedBefore` when `counted`.
    // Each track is closed until the count reaches its minimum length, open from then on.
    int firstOpen[2] {};
    for (int i = 0; i < 2; ++i)
    {
        const auto length = (juce::int64) minNoteLength[i];
        if (countedBefore < length)
            firstOpen[i] = counted ? (int) std::min<juce::int64> (length - countedBefore - 1, numSamples) : numSamples;
    }

    if (delayLength < 1)
    {
        const auto current = (float) period;
        auto* t0 = pendingTracks[0] + start;
        auto* t1 = pendingTracks[1] + start;
        for (int k = 0; k < numSamples; ++k)
        {
            t0[k] = k < firstOpen[0] ? unvoicedPeriod : current;
            t1[k] = k < firstOpen[1] ? unvoicedPeriod : current;
        }
    }
    else
    {
        jassert (start == pendingStart + pendingCount);
        auto* open0 = pendingOpen[0] + start;
        auto* open1 = pendingOpen[1] + start;
        for (int k = 0; k < numSamples; ++k)
        {
            open0[k] = k >= firstOpen[0];
            open1[k] = k >= firstOpen[1];
        }
    }
}

void PitchDetector2::holdLast (int sample, bool noteEnded) noexcept
{
    // The sample at which the coarse tracker and the tracking step have had their say.
    if (delayLength < 1)
    {
        for (int i = 0; i < 2; ++i)
            pendingTracks[i][sample] = voicedCount < minNoteLength[i] ? unvoicedPeriod : (float) period;
        return;
    }

    jassert (sample == pendingStart + pendingCount);

    if (! useLatency)
        for (int i = 0; i < 2; ++i)
            pendingOpen[i][sample] = voicedCount >= minNoteLength[i];

    ++pendingCount;

    const int mask = delayRingMask;
    const int w = delayWriteIndex;

    if (useLatency && noteEnded && voicedCount > 0 && (voicedCount < minNoteLength[0] || voicedCount < minNoteLength[1]))
    {
        // The note was too short for a track: erase it from that track's line, once
        // everything up to this sample has been released as it stood.
        releasePending();

        for (int i = 0; i < 2; ++i)
        {
            if (voicedCount >= minNoteLength[i])
                continue;

            auto* entries = delayRing[i].data();
            for (juce::int64 k = 0; k < voicedCount; ++k)
                entries[(w - 1 - (int) k) & mask] = unvoicedPeriod;
        }
    }

    delayRing[0][(size_t) w] = (float) period;
    delayRing[1][(size_t) w] = (float) period;
    delayWriteIndex = (w + 1) & mask;
}

CORVAN_DETECTOR_CLONES
void PitchDetector2::releasePending() noexcept
{
    // Each pending sample releases the entry `delayLength` before its own; the shifting
    // track takes its value from the entry measured `shiftingLeadPeriods` periods later
    // instead, when the delay holds it and it is voiced. (The shifter applies each period
    // to grains of audio that begin where the period was measured and last two periods,
    // while the measurement describes the periods before that point.)
    const int count = pendingCount;
    if (count <= 0)
        return;

    auto* t0 = pendingTracks[0] + pendingStart;
    auto* t1 = pendingTracks[1] + pendingStart;
    const auto* open0 = pendingOpen[0] + pendingStart;
    const auto* open1 = pendingOpen[1] + pendingStart;
    const float* line0 = delayRing[0].data();
    const float* line1 = delayRing[1].data();
    const int mask = delayRingMask;
    const int r = delayReadIndex;
    const bool alwaysOpen = useLatency;

    {
        const int first = std::min (count, mask + 1 - r);
        std::copy (line0 + r, line0 + r + first, t0);
        std::copy (line0, line0 + (count - first), t0 + first);
        std::copy (line1 + r, line1 + r + first, t1);
        std::copy (line1, line1 + (count - first), t1 + first);
    }

    // The entries come in runs of one period: each run reads its lead entries as one
    // stretch of the line.
    for (int k = 0; k < count;)
    {
        const float released = t1[k];
        int end = k + 1;
       #if CORVAN_DETECTOR_SSE2
        for (const auto same = _mm_set1_ps (released); end + 4 <= count; end += 4)
        {
            const int differs = _mm_movemask_ps (_mm_cmpneq_ps (_mm_loadu_ps (t1 + end), same));
            if (differs != 0)
            {
                end += __builtin_ctz ((unsigned) differs);
                break;
            }
        }
        if (end + 4 > count)
       #endif
        while (end < count && t1[end] == released)
            ++end;

        if (released >= 0.0f)
        {
            const auto lead = (int) (shiftingLeadPeriods * (double) released + 0.5); // rounded (released > 0)

            if (lead < delayLength)
            {
                for (int from = k; from < end;)
                {
                    const int a = (r + from + lead) & mask;
                    const int n = std::min (end - from, mask + 1 - a);
                    const float* ahead = line1 + a;
                    float* out = t1 + from;

                    for (int i = 0; i < n; ++i)
                        out[i] = ahead[i] >= 0.0f ? ahead[i] : out[i];

                    from += n;
                }
            }
        }

        k = end;
    }

    if (! alwaysOpen)
    {
        // A track whose note is still shorter than its minimum length releases nothing (and
        // so takes no lead either).
        for (int k = 0; k < count; ++k)
        {
            t0[k] = open0[k] != 0 ? t0[k] : unvoicedPeriod;
            t1[k] = open1[k] != 0 ? t1[k] : unvoicedPeriod;
        }
    }

    delayReadIndex = (r + count) & mask;
    pendingStart += count;
    pendingCount = 0;
}

int PitchDetector2::longestDetectablePeriod() const noexcept
{
    return std::min (coarseTracker.getMaxLag() * downsampleRatio, LagTracker::highestLag - 2);
}

void PitchDetector2::computeDirectly (int firstLag, int numLags, double* diffs, double* energies) const noexcept
{
    // Differences and energies of consecutive lags from the main tracker's history; the
    // energy of each next lag adds the two samples it reaches further back.
    double energy = mainTracker.energyAt (firstLag);

    for (int i = 0; i < numLags; ++i)
    {
        const int lag = firstLag + i;
        if (i > 0)
        {
            const double a = mainTracker.sampleBack (2 * lag - 2), b = mainTracker.sampleBack (2 * lag - 1);
            energy += a * a + b * b;
        }

        energies[i] = energy;
        diffs[i] = energy - 2.0 * mainTracker.correlationAt (lag);
    }
}

PitchDetector2::Candidate PitchDetector2::refineCandidate (int centre, int reach) const noexcept
{
    // The full-rate lag within `reach` of `centre` where the signal repeats best.
    constexpr int maxLags = 2 * maxTrackingWindow + 3;
    const int lowest = std::max (LagTracker::lowestLag, centre - reach);
    const int highest = std::min ({ LagTracker::highestLag, centre + reach, longestDetectablePeriod() });
    const int count = std::min (highest - lowest + 1, maxLags);
    Candidate best;

    if (count < 1)
        return best;

    double diffs[maxLags], energies[maxLags];
    computeDirectly (lowest, count, diffs, energies);

    for (int i = 0; i < count; ++i)
        if (energies[i] > 0.0 && (best.lag < 0 || diffs[i] * best.energy < best.diff * energies[i]))
            best = { lowest + i, diffs[i], energies[i] };

    return best;
}

void PitchDetector2::tryDetect() noexcept
{
    const double detectionEps = paramDetectionEpsilon->get();
    const auto valleys = coarseTracker.findValleys (detectionEps);

    if (valleys.first < 0)
        return;

    // A candidate must also qualify for tracking: the tracking step that follows on this
    // same sample would otherwise lose the note at once, and detection would keep taking
    // the same candidate (a harmonic's period) instead of the next valley.
    const double eps = std::min (detectionEps, (double) paramTrackingEpsilon->get());
    auto qualifies = [eps] (const Candidate& c) { return c.lag >= 0 && c.diff < eps * c.energy; };

    // Candidates are weighed by their normalised differences. A coarse lag stands for the
    // full-rate lags within half a down-sampled step of it.
    const int reach = downsampleRatio / 2;
    const int h = (int) std::nearbyint (paramN->get()) / 2;
    Candidate chosen;

    const auto first = refineCandidate (valleys.first * downsampleRatio, reach);
    if (qualifies (first))
        chosen = first;

    // The second valley competes with the first when second-peak detection is on, and
    // stands in for a first valley that does not qualify.
    if (valleys.second >= 0 && (paramEnableSecondPeakDetection->get() || chosen.lag < 0))
    {
        const auto second = refineCandidate (valleys.second * downsampleRatio, reach);
        if (qualifies (second) && (chosen.lag < 0 || second.diff * chosen.energy < chosen.diff * second.energy))
            chosen = second;
    }

    if (chosen.lag < 0)
        return;

    // The valley may be half the period (a formant on the second harmonic makes the half
    // period repeat well enough, if not exactly): the best lag of twice the tracking
    // window it would get takes its place when it is clearly better, as octave tracking
    // would have it.
    const auto twice = refineCandidate (2 * chosen.lag, std::max (reach, 2 * h));
    if (qualifies (twice) && twice.diff * chosen.energy < octaveBelowRatio * chosen.diff * twice.energy)
        chosen = twice;

    const int bestLag = chosen.lag;
    mainTracker.setWindow (bestLag - h, bestLag + h);
    octaveTracker.setWindow (bestLag / 2 - h, bestLag / 2 + h);

    trackingCounter = trackingInterval;
    octaveTimer = octaveMinTime;
    unvoiced = false;
    octaveVotes = 0;
    octaveUp = false;
    octaveBelowCheckCounter = 0;
    octaveBelowTime = -1;
}

bool PitchDetector2::checkOctaveBelow (double trackingEps) noexcept
{
    // Normalised differences at the tracked period and over twice its tracking window,
    // each taken at the vertex of a parabola through three lags so that a fractional
    // period does not favour either.
    const int lag = (int) std::lround (period);

    // Twice the window stays within what detection could have found: a voice below the
    // detection range is not reached through its second harmonic.
    const int low = std::max (2 * mainTracker.getMinLag(), LagTracker::lowestLag + 1);
    const int high = std::min (2 * mainTracker.getMaxLag(), longestDetectablePeriod() - 1);

    if (lag - 1 < mainTracker.getMinLag() || lag + 1 > mainTracker.getMaxLag() || high < low || 2 * lag > high + 1)
    {
        octaveBelowTime = -1;
        return false;
    }

    auto tracked = [this] (int l) { return normalisedDiff (mainTracker.getEnergy (l), mainTracker.getCorrelation (l)); };
    const auto here = parabolaVertex (tracked (lag - 1), tracked (lag), tracked (lag + 1));

    // A period that repeats this well is too good to judge against another: no look
    // further (which costs nothing more), and the time gathered so far is kept.
    if (here.value < octaveBelowFloor * trackingEps)
        return false;

    // The tracked period wanders within its window (a voice whose half period does not
    // repeat exactly, or vibrato): the whole doubled window is searched, with one lag
    // more at each end for the parabola.
    constexpr int maxLags = 2 * maxTrackingWindow + 3;
    double diffs[maxLags], energies[maxLags], doubled[maxLags];
    const int count = std::min (high - low + 3, maxLags);
    computeDirectly (low - 1, count, diffs, energies);

    for (int i = 0; i < count; ++i)
        doubled[i] = energies[i] > 0.0 ? diffs[i] / energies[i] : 2.0;

    int lowest = 1;
    for (int i = 2; i < count - 1; ++i)
        if (doubled[i] < doubled[lowest])
            lowest = i;

    const auto there = parabolaVertex (doubled[lowest - 1], doubled[lowest], doubled[lowest + 1]);

    // Clearly better: under the tracking threshold and a small fraction of the value at
    // the period, which itself plainly does not repeat (checked above: a correctly
    // tracked voice differs from itself one period back only by its changes and noise,
    // which grow with the lag).
    const bool clearlyBetter = there.value < trackingEps && there.value < octaveBelowRatio * here.value;

    if (! clearlyBetter)
    {
        octaveBelowTime = -1;
        return false;
    }

    // Time counts from the first check that found it clearly better, over the checks
    // that did so since (those too close to judge pause it).
    octaveBelowTime = octaveBelowTime < 0 ? 0 : octaveBelowTime + octaveBelowCheckInterval * trackingInterval;

    if (octaveBelowTime < octaveMinTime || octaveTimer < octaveMinTime)
        return false;

    // Twice the period has been clearly better for the minimum time between octave
    // switches: both windows move down an octave.
    const int newLag = low - 1 + lowest;
    const int h = (mainTracker.getMaxLag() - mainTracker.getMinLag()) / 2;
    mainTracker.setWindow (newLag - h, newLag + h);
    octaveTracker.setWindow (newLag / 2 - h, newLag / 2 + h);

    period = newLag + there.offset;
    octaveTimer = 0;
    octaveBelowTime = -1;
    return true;
}

void PitchDetector2::trackStep (bool& noteEnded) noexcept
{
    const double trackingEps = paramTrackingEpsilon->get();
    const auto main = mainTracker.track (trackingEps);
    period = main.period;
    float rescale = 1.0f;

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
                rescale = octaveUp ? 0.5f : 2.0f;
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
        else if (period >= 0.0 && ++octaveBelowCheckCounter >= octaveBelowCheckInterval)
        {
            octaveBelowCheckCounter = 0;
            if (checkOctaveBelow (trackingEps))
                rescale = 2.0f;
        }
    }

    if (period < 0.0)
    {
        period = -1.0;
        unvoiced = true;
        noteEnded = true;
        return;
    }

    if (rescale != 1.0f && octaveLookahead > 0 && delayLength >= 1)
        rescaleUnreleased (rescale);
}

void PitchDetector2::rescaleUnreleased (float factor) noexcept
{
    // Output not yet released follows the new octave at once; the samples before this
    // one are released first, as the entries stood for them.
    releasePending();

    const auto k = (int) std::min<juce::int64> ({ voicedCount, (juce::int64) octaveLookahead, (juce::int64) delayLength });

    for (auto& line : delayRing)
    {
        for (int n = 0; n < k; ++n)
        {
            const auto index = (size_t) ((delayWriteIndex - 1 - n) & delayRingMask);
            if (line[index] >= 0.0f)
                line[index] *= factor;
        }
    }
}
