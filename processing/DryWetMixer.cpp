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

    if (const auto target = pendingTarget.load(); target != wetGain.getTargetValue())
        wetGain.setTargetValue (target);

    const int numSamples = buffer.getNumSamples();
    auto* dryL = buffer.getWritePointer (0);
    auto* dryR = buffer.getWritePointer (1);
    const auto* wetL = buffer.getReadPointer (2);
    const auto* wetR = buffer.getReadPointer (3);

    int i = 0;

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

    if (! nearlyEqual (dryShare, 1.0f))
    {
        juce::FloatVectorOperations::multiply (dryL + i, dryShare, rest);
        juce::FloatVectorOperations::multiply (dryR + i, dryShare, rest);
    }

    if (nearlyEqual (w, 1.0f))
    {
        juce::FloatVectorOperations::add (dryL + i, wetL + i, rest);
        juce::FloatVectorOperations::add (dryR + i, wetR + i, rest);
    }
    else if (! nearlyEqual (w, 0.0f))
    {
        juce::FloatVectorOperations::addWithMultiply (dryL + i, wetL + i, w, rest);
        juce::FloatVectorOperations::addWithMultiply (dryR + i, wetR + i, w, rest);
    }
}

} // namespace qolt
