#include "pitch/PitchLookahead.h"
#include "processing/ParameterHelpers.h"

#include <cfenv>
#include <cmath>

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

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float x = track[i];
        track[i] = line[writeIndex];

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

        line[writeIndex] = x;
        previousValue = x;
        writeIndex = (writeIndex + 1) % n;
    }
}
