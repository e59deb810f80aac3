/*
 * Cross-fades the dry pair on channels 0 and 1 with the wet pair on channels 2 and 3, writing the
 * result over the dry pair. The parameter callback leaves a new target in pendingTarget, and
 * processBlock turns it into a ramp of wetGain. Samples inside the ramp are mixed one by one; the
 * rest of the block uses a constant gain.
 */
#include "processing/DryWetMixer.h"
#include "processing/MathUtils.h"
#include "processing/ParameterHelpers.h"

namespace qolt
{
DryWetMixer::DryWetMixer()
    : Processor (2, 1)
{
    auto p = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramWetMix", 1 }, "Wet mix", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("%")
            .withStringFromValueFunction ([] (float v, int n) { return formatPercentOneDecimal (v, n); })
            .withValueFromStringFunction ([] (const juce::String& t) { return parsePercent (t); }));
    wetMixParameter = p.get();
    addParameter (p.release());
    wetMixParameter->addListener (this);
    pendingTarget.store (wetMixParameter->get());
    wetGain.setCurrentAndTargetValue (wetMixParameter->get());
}

DryWetMixer::~DryWetMixer()
{
    wetMixParameter->removeListener (this);
}

void DryWetMixer::prepareToPlay (double sampleRate, int)
{
    if (! acceptSampleRate (sampleRate))
        return;

    mixSampleRate = sampleRate;
    // Ramps last 10 ms, 480 samples at 48000 Hz. The reset() that follows jumps to the parameter's
    // value, so playback does not begin with a fade.
    wetGain.reset ((int) std::floor (sampleRate * 0.01));
    reset();
}

void DryWetMixer::reset()
{
    const auto value = wetMixParameter->get();
    pendingTarget.store (value);
    wetGain.setCurrentAndTargetValue (value);
}

void DryWetMixer::parameterValueChanged (int parameterIndex, float)
{
    // Any thread: only hand the target over; processBlock starts the ramp.
    if (parameterIndex == wetMixParameter->getParameterIndex())
        pendingTarget.store (wetMixParameter->get());
}

void DryWetMixer::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (buffer.getNumChannels() < 4 || isSampleRateRefused())
        return; // the dry pair passes

    // Checked once per block, so a change that arrives during a block waits for the next one.
    if (const auto target = pendingTarget.load(); target != wetGain.getTargetValue())
        wetGain.setTargetValue (target);

    const int numSamples = buffer.getNumSamples();
    auto* dryL = buffer.getWritePointer (0);
    auto* dryR = buffer.getWritePointer (1);
    const auto* wetL = buffer.getReadPointer (2);
    const auto* wetR = buffer.getReadPointer (3);

    int i = 0;

    // The two gains add up to 1: at w = 0.25 the output is 0.75 dry plus 0.25 wet. The loop stops
    // when the ramp ends, and i marks where the constant part starts.
    for (; i < numSamples && wetGain.isSmoothing(); ++i)
    {
        const auto w = wetGain.getNextValue();
        dryL[i] = (1.0f - w) * dryL[i] + w * wetL[i];
        dryR[i] = (1.0f - w) * dryR[i] + w * wetR[i];
    }

    const int rest = numSamples - i;
    if (rest <= 0)
        return;

    const auto w = wetGain.getTargetValue();
    const auto dryShare = 1.0f - w;
    // These flags save needless work. At w = 0 all three are false and the dry pair stays
    // untouched; at w = 1 the wet signal is added without a multiply; at w = 0.3 the result is dry
    // * 0.7 + wet * 0.3.
    const bool scaleDry = ! nearlyEqual (dryShare, 1.0f);
    const bool addWet = nearlyEqual (w, 1.0f);
    const bool scaleWet = ! addWet && ! nearlyEqual (w, 0.0f);

    // One pass per channel: the dry sample scaled, then the wet one added, the same
    // operations in the same order as scaling and adding in two passes.
    auto mix = [&] (float* dry, const float* wet)
    {
        if (scaleDry && addWet)
            for (int k = 0; k < rest; ++k)
                dry[k] = dry[k] * dryShare + wet[k];
        else if (scaleDry && scaleWet)
            for (int k = 0; k < rest; ++k)
                dry[k] = dry[k] * dryShare + wet[k] * w;
        else if (scaleDry)
            for (int k = 0; k < rest; ++k)
                dry[k] = dry[k] * dryShare;
        else if (addWet)
            for (int k = 0; k < rest; ++k)
                dry[k] = dry[k] + wet[k];
        else if (scaleWet)
            for (int k = 0; k < rest; ++k)
                dry[k] = dry[k] + wet[k] * w;
    };

    // Offset by i to skip the samples that the ramp loop has already mixed.
    mix (dryL + i, wetL + i);
    mix (dryR + i, wetR + i);
}

} // namespace qolt
