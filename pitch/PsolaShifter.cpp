/*
 * Turns parameter values into settings for a PsolaCore and two low-pass filters, and runs stereo
 * audio through them in place. Each chunk goes through the pre-filter, the core, the post-filter
 * and the dry mix, in that order. A parameter callback passes on just the index;
 * applyParameterChange reads the value and updates the core, the filters or both, with a full
 * reset for latency and fallback settings. The core holds the target ratios, and configureFilters
 * and updateDryTarget read them back, so a ratio must be set before either is called.
 */
#include "pitch/PsolaShifter.h"
#include "processing/MathUtils.h"
#include "processing/ParameterHelpers.h"

#include <cmath>

namespace
{
juce::AudioParameterFloatAttributes twoDecimals (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel (label)
        .withStringFromValueFunction ([] (float v, int n) { return qolt::formatTwoDecimals (v, n); });
}
} // namespace

PsolaShifter::PsolaShifter() : qolt::Processor (2, 1)
{
    // Keeps the raw pointer before release() empties the unique_ptr. The processor owns the
    // parameter from addParameter on, so the member pointers must not be deleted here.
    auto add = [this] (auto param)
    {
        auto* raw = param.get();
        addParameter (param.release());
        return raw;
    };

    latencyModeParam = add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "paramLatencyMode", 1 }, "Mode", juce::StringArray { "Low latency", "Accurate" }, 1));

    latencyParam = add (std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { "paramLatency", 1 }, "Accurate mode latency", 32, 4096, 880,
        juce::AudioParameterIntAttributes().withLabel ("samples")));

    pitchShiftParam = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramPitchShift", 1 }, "Pitch shift", juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
        twoDecimals ("semitones")));

    formantShiftParam = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramFormantShift", 1 }, "Formant shift", juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
        twoDecimals ("semitones")));

    shiftFilterModeParam = add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "paramShiftFilterMode", 1 }, "Formant shift filter mode",
        juce::StringArray { "Off", "Down only", "Up only", "Both" }, 3));

    shiftFilterCutoffRatioParam = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramShiftFilterCutoffRatio", 1 }, "Formant shift filter cutoff ratio",
        juce::NormalisableRange<float> (0.25f, 0.5f), 0.5f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction ([] (float v, int) { return juce::String (v, 4); })));

    shiftFilterSlopeParam = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramShiftFilterSlope", 1 }, "Formant shift filter slope",
        juce::NormalisableRange<float> (6.0f, 60.0f, 6.0f), 12.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB/oct").withStringFromValueFunction ([] (float v, int n) { return qolt::formatInteger (v, n); })));

    fallbackModeParam = add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "paramFallbackMode", 1 }, "Fallback mode", juce::StringArray { "Last pitch", "Fixed freq" }, 0));

    fallbackFrequencyParam = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramFallbackFrequency", 1 }, "Fallback grain frequency", qolt::makeLogRange (10.0f, 1000.0f), 100.0f,
        twoDecimals ("Hz")));

    fallbackWindowParam = add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramFallbackWindow", 1 }, "Fallback last pitch window length",
        qolt::makeRangeWithCentre (0.0f, 100.0f, 1000.0f), 100.0f, twoDecimals ("ms")));

    resetPhaseParam = add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { "paramResetPhase", 1 }, "Reset phase on note start/end", false,
        juce::AudioParameterBoolAttributes().withStringFromValueFunction ([] (bool v, int) { return v ? juce::String ("On") : juce::String ("Off"); })));

    // Sends each default down the same route as a later change. This has to follow the creation of
    // all parameters, because applyParameterChange dereferences the member pointers to compare
    // indices.
    for (auto* p : getParameters())
    {
        p->addListener (this);
        parameterValueChanged (p->getParameterIndex(), p->getValue());
    }
}

PsolaShifter::~PsolaShifter()
{
    // The parameters belong to the base class and outlive this object's listener part, so they
    // must let go of it here.
    for (auto* p : getParameters())
        p->removeListener (this);
}

// Ramp length of 10 ms in whole samples, rounded down: 441 at 44100 Hz, 220 at 22050 Hz.
int PsolaShifter::rampLength() const noexcept
{
    return (int) std::floor (sampleRate * 0.01);
}

void PsolaShifter::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // reset() takes this lock again on the same thread, which relies on it being re-entrant.
    qolt::OptionalScopedLock sl (getCallbackLock());

    // A refused rate leaves the earlier rate and chunk size in place; processBlock then returns
    // without touching the audio.
    if (! acceptSampleRate (newSampleRate))
        return;

    sampleRate = newSampleRate;
    // The lower limit of 1 matters: processBlock steps by chunkSize and would never finish with 0.
    chunkSize = juce::jlimit (1, PsolaCore::maxChunk, maximumExpectedSamplesPerBlock);
    core.prepare (sampleRate);
    // The core takes the frequency in cycles per sample (100 Hz at 44100 Hz is about 0.00227), so
    // it must be worked out again whenever the rate changes.
    core.setFallbackFrequency (fallbackFrequencyParam->get() / sampleRate);
    preFilter.prepareToPlay (sampleRate, chunkSize);
    postFilter.prepareToPlay (sampleRate, chunkSize);
    // Comes last because the window, ramp lengths and filter cutoff all depend on the new sample
    // rate.
    reset();
}

void PsolaShifter::reset()
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    // Milliseconds to samples, rounded to nearest: 100 ms at 44100 Hz gives 4410.
    core.resetEngine ((int) std::lround (fallbackWindowParam->get() / 1000.0 * sampleRate));

    // Brings the dry target up to date first, since the next call passes it on as the gain to
    // reset to.
    updateDryTarget();
    core.resetDryGain (rampLength(), core.getDryTarget());
    core.resetFormantRatio (rampLength(), std::pow (2.0, formantShiftParam->get() / 12.0));

    configureFilters();
    preFilter.reset();
    postFilter.reset();
}

// The value argument is normalised to 0..1 and is ignored; applyParameterChange reads the
// parameter in its own units.
void PsolaShifter::parameterValueChanged (int parameterIndex, float)
{
    parameterChanged (parameterIndex);
}

void PsolaShifter::applyParameterChange (int parameterIndex)
{
    auto is = [parameterIndex] (const juce::AudioProcessorParameter* p) { return p->getParameterIndex() == parameterIndex; };

    if (is (latencyModeParam) || is (latencyParam))
    {
        // Index 1 is "Accurate". The other mode passes 0, so the latency parameter has no effect
        // there.
        const bool accurate = latencyModeParam->getIndex() == 1;
        core.setLatency (accurate, accurate ? latencyParam->get() : 0);
        reset();

        // Read back from the core because its total differs from the parameter: the default 880 is
        // reported as 885.
        const int latency = core.getLatencySamples();
        if (latency != getLatencySamples())
            setLatencySamples (latency);
    }
    else if (is (pitchShiftParam))
    {
        // Twelve semitones double the ratio: +12 gives 2.0, -12 gives 0.5. The filters depend on
        // the formant ratio alone, so they need no update here.
        core.setPitchRatio (std::pow (2.0, pitchShiftParam->get() / 12.0));
        updateDryTarget();
    }
    else if (is (formantShiftParam))
    {
        // The target goes to the core first, as both calls below read it from there.
        core.setFormantRatioTarget (std::pow (2.0, formantShiftParam->get() / 12.0));
        configureFilters();
        updateDryTarget();
    }
    else if (is (shiftFilterModeParam) || is (shiftFilterCutoffRatioParam))
    {
        configureFilters();
    }
    else if (is (shiftFilterSlopeParam))
    {
        // Set on both filters, whereas configureFilters sets the slope of the active one only.
        qolt::setRangedParameterValue (preFilter.getSlopeParameter(), shiftFilterSlopeParam->get());
        qolt::setRangedParameterValue (postFilter.getSlopeParameter(), shiftFilterSlopeParam->get());
    }
    else if (is (fallbackModeParam))
    {
        core.setFallbackMode (fallbackModeParam->getIndex());
        reset();
    }
    else if (is (fallbackFrequencyParam))
    {
        core.setFallbackFrequency (fallbackFrequencyParam->get() / sampleRate);
        reset();
    }
    else if (is (fallbackWindowParam))
    {
        // The window length is read only in reset(), so a change takes effect through it.
        reset();
    }
}

void PsolaShifter::setBypass (qolt::IIRFilter& filter, bool bypassed)
{
    qolt::setSwitchParameter (filter.getBypassParameter(), bypassed);
}

// Picks at most one filter and tunes it to the formant ratio. The mode index works as a bit mask,
// with bit 0 allowing filtering for downward shifts and bit 1 for upward ones.
void PsolaShifter::configureFilters()
{
    const double ratio = core.getFormantRatioTarget();
    const int direction = qolt::nearlyEqual (ratio, 1.0) ? 0 : (ratio < 1.0 ? 1 : 2);
    // "Both" (3) with an upward shift (2) gives 2, the pre-filter; "Down only" (1) with the same
    // shift gives 0, and both filters are bypassed.
    const int selection = shiftFilterModeParam->getIndex() & direction;

    setBypass (preFilter, selection != 2);
    setBypass (postFilter, selection != 1);

    if (selection == 1 || selection == 2)
    {
        auto& active = selection == 2 ? preFilter : postFilter;
        auto* cutoff = active.getCutoffParameter();
        const auto& range = cutoff->getNormalisableRange();
        // Taking the smaller of the ratio and its inverse treats both directions alike: ratios 2.0
        // and 0.5 at 44100 Hz with a cutoff ratio of 0.5 both give 11025 Hz. The result is then
        // limited to what the cutoff parameter accepts.
        const auto hz = (float) (std::min (ratio, 1.0 / ratio) * sampleRate * shiftFilterCutoffRatioParam->get());
        qolt::setRangedParameterValue (cutoff, juce::jlimit (range.start, range.end, hz));
        qolt::setRangedParameterValue (active.getSlopeParameter(), shiftFilterSlopeParam->get());
    }
}

// The dry signal is wanted only when both ratios are nearly 1; a shift of either one sets the
// target to 0.
void PsolaShifter::updateDryTarget()
{
    const bool unshifted = qolt::nearlyEqual (core.getPitchRatio(), 1.0) && qolt::nearlyEqual (core.getFormantRatioTarget(), 1.0);
    core.setDryTarget (unshifted ? 1.0f : 0.0f);
}

void PsolaShifter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    if (buffer.getNumChannels() < 2 || isSampleRateRefused())
        return; // the voice passes unshifted

    const int total = buffer.getNumSamples();
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    // Null when the buffer has no period channel; the core is then called without a track.
    const float* track = buffer.getNumChannels() > periodChannel ? buffer.getReadPointer (periodChannel) : nullptr;
    const bool resetPhase = resetPhaseParam->get();

    // Splits blocks longer than chunkSize; with a chunkSize of 512, 1200 samples run as 512, 512
    // and 176.
    for (int start = 0; start < total; start += chunkSize)
    {
        const int n = std::min (chunkSize, total - start);
        // The view refers to the caller's samples without copying, so each stage below works in
        // place.
        float* channels[2] = { left + start, right + start };
        juce::AudioBuffer<float> view (channels, 2, n);
        // Must precede the filters: a NaN that enters a recursive filter's feedback stays there
        // and spoils later output.
        PsolaCore::replaceNonFinite (channels[0], n);
        PsolaCore::replaceNonFinite (channels[1], n);

        preFilter.processBlock (view, noMidi);
        core.process (channels[0], channels[1], track != nullptr ? track + start : nullptr, n, resetPhase);
        postFilter.processBlock (view, noMidi);
        // Mixed in after the post-filter, so the dry signal does not pass through that filter.
        core.mixDry (channels[0], channels[1], n);
    }
}
