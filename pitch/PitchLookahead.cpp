#include "pitch/PitchLookahead.h"
#include <algorithm>
#include "processing/ParameterHelpers.h"

#include <cfenv>
#include <cmath>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

namespace
{
/** The first index in [from, limit) where a note starts (a voiced value, 0 or more, after
    one below 0), or limit; from is at least 1. */
int findNoteStart (const float* track, int from, int limit) noexcept
{
    int e = from;

#if defined(__SSE2__)
    const auto zero = _mm_setzero_ps();

    for (; e + 4 <= limit; e += 4)
    {
        const auto starts = _mm_and_ps (_mm_cmpge_ps (_mm_loadu_ps (track + e), zero),
                                        _mm_cmplt_ps (_mm_loadu_ps (track + e - 1), zero));
        const int hits = _mm_movemask_ps (starts);

        if (hits != 0)
            return e + __builtin_ctz ((unsigned) hits);
    }
#endif

    for (; e < limit; ++e)
        if (track[e] >= 0.0f && track[e - 1] < 0.0f)
            return e;

    return limit;
}
} // namespace

PitchLookahead::PitchLookahead() : qolt::Processor (1, 1)
{
    // 50 ms sits at mid travel.
    juce::NormalisableRange<float> range (0.0f, 500.0f);
    range.skew = (float) (std::log (0.5) / std::log (0.1));

    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel ("ms")
                          .withStringFromValueFunction ([] (float v, int n) { return qolt::formatTwoDecimals (v, n); });

    auto param = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "paramLookahead", 1 },
                                                              "Lookahead time", range, 10.0f, attributes);
    lookaheadParam = param.get();
    addParameter (param.release());
    lookaheadParam->addListener (this);
}

PitchLookahead::~PitchLookahead()
{
    lookaheadParam->removeListener (this);
}

int PitchLookahead::lengthForTime (double milliseconds, double rate) noexcept
{
    if (rate <= 0.0)
        return 0;

    // Ties go to the even neighbour (default floating-point rounding mode).
    const double exact = milliseconds / 1000.0 * rate;
    const double rounded = std::nearbyint (exact);
    return rounded < 1.0 ? 0 : (int) rounded;
}

void PitchLookahead::prepareToPlay (double newSampleRate, int)
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    if (! acceptSampleRate (newSampleRate))
        return;

    sampleRate = newSampleRate;
    reset();
}

void PitchLookahead::reset()
{
    qolt::OptionalScopedLock sl (getCallbackLock());
    const int length = lengthForTime ((double) lookaheadParam->get(), sampleRate);

    ring.resize (length);
    ring.fill (-1.0f);

    if (length != getLatencySamples())
        setLatencySamples (length);

    writeIndex = 0;
    previousValue = -1.0f;
}

void PitchLookahead::parameterValueChanged (int parameterIndex, float)
{
    parameterChanged (parameterIndex);
}

void PitchLookahead::applyParameterChange (int)
{
    reset();
}

void PitchLookahead::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    qolt::OptionalScopedLock sl (getCallbackLock());
    const int n = ring.size();

    if (isSampleRateRefused() && buffer.getNumChannels() >= 1)
    {
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), -1.0f, buffer.getNumSamples()); // unvoiced
        return;
    }

    if (n == 0 || buffer.getNumChannels() < 1)
        return;

    auto* track = buffer.getWritePointer (0);
    auto* line = ring.getRawDataPointer();
    const int numSamples = buffer.getNumSamples();

    // Per sample: the output is the oldest ring entry and the input takes its place; at a
    // note start the unvoiced entries in front of it first get the note's first period.
    // Between note starts that is a swap of the track with the ring, done in runs no
    // longer than the ring.
    for (int i = 0; i < numSamples;)
    {
        const float x = track[i];

        if (x >= 0.0f && previousValue < 0.0f)
        {
            // A note starts: give the unvoiced stretch in front of it the note's first period.
            for (int j = 1; j < n; ++j)
            {
                auto& entry = line[(writeIndex - j + n) % n];
                if (entry >= 0.0f)
                    break;
                entry = x;
            }
        }

        // The run from i up to the next note start (or the ring's length).
        const int end = findNoteStart (track, i + 1, std::min (numSamples, i + n));
        const float previous = track[end - 1];

        for (int done = i; done < end;)
        {
            const int count = std::min (end - done, n - writeIndex);
            std::swap_ranges (track + done, track + done + count, line + writeIndex);
            done += count;
            writeIndex += count;
            if (writeIndex == n)
                writeIndex = 0;
        }

        previousValue = previous;
        i = end;
    }
}
