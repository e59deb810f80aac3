/*
 * Renders sine tones held as voices in one vector: startNote appends a voice, releaseAllNotes
 * turns the envelopes towards zero, and processBlock plays the voices and drops the finished ones.
 * These methods share the vector under the callback lock. Voices stay in starting order, which
 * decides which one is heard. No note starts until prepareToPlay has stored a sample rate.
 */
#include "pitch/NotePlayer.h"
#include "processing/ParameterHelpers.h"

#include <algorithm>
#include <cmath>

NotePlayer::NotePlayer() : qolt::Processor (0, 2)
{
    // The default is 10^-0.3, about 0.501, or -6 dB.
    auto gain = qolt::makeGainParameter ("paramGain", "Gain", 0.0f, 1.0f, std::pow (10.0f, -0.3f));
    // The raw pointer is taken first because release() empties the unique_ptr; addParameter then
    // owns the parameter.
    gainParam = gain.get();
    addParameter (gain.release());

    auto msAttributes = juce::AudioParameterFloatAttributes()
                            .withLabel ("ms")
                            .withStringFromValueFunction ([] (float v, int n) { return qolt::formatOneDecimal (v, n); });

    auto attack = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "paramAttack", 1 }, "Attack",
                                                               juce::NormalisableRange<float> (0.0f, 500.0f), 30.0f, msAttributes);
    attackParam = attack.get();
    addParameter (attack.release());

    auto release = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "paramRelease", 1 }, "Release",
                                                                juce::NormalisableRange<float> (0.0f, 500.0f), 30.0f, msAttributes);
    releaseParam = release.get();
    addParameter (release.release());

    auto octave = std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "paramOctave", 1 }, "Octave", -2, 10, 5);
    octaveParam = octave.get();
    addParameter (octave.release());

    // startNote stops at maxVoices, so its push_back stays within this capacity and never
    // reallocates.
    voices.reserve ((size_t) maxVoices);
}

void NotePlayer::prepareToPlay (double newSampleRate, int)
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    if (! acceptSampleRate (newSampleRate))
        return;

    sampleRate = newSampleRate;
    reset();
}

void NotePlayer::reset()
{
    qolt::OptionalScopedLock sl (getCallbackLock());
    voices.clear();
}

int NotePlayer::getNumVoices() const
{
    qolt::OptionalScopedLock sl (getCallbackLock());
    return (int) voices.size();
}

void NotePlayer::startNote (int pitchClass)
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    if (sampleRate <= 0.0 || (int) voices.size() >= maxVoices)
        return;

    const int octave = octaveParam->get();
    // Pitch class 9 in octave 5 gives 9 + 60 - 69 = 0, the reference itself. The frequency is
    // fixed here, so a later reference change leaves sounding voices alone.
    const double frequency = referenceFrequency.load() * std::pow (2.0, (pitchClass + 12 * octave - 69) / 12.0);

    Voice voice;
    voice.phase = 0.0;
    voice.phaseIncrement = juce::MathConstants<double>::twoPi * frequency / sampleRate;

    const int attackSamples = (int) std::floor (attackParam->get() / 1000.0 * sampleRate);
    if (attackSamples > 0)
    {
        // The order matters: reset sets the ramp length (30 ms at 48000 Hz is 1440 samples), the
        // next call sets the starting level without a ramp, and setTargetValue starts the ramp.
        voice.envelope.reset (attackSamples);
        voice.envelope.setCurrentAndTargetValue (0.0f);
        voice.envelope.setTargetValue (1.0f);
    }
    else
    {
        voice.envelope.setCurrentAndTargetValue (1.0f);
    }

    voices.push_back (voice);
}

void NotePlayer::releaseAllNotes()
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    if (sampleRate <= 0.0)
        return;

    const int releaseSamples = (int) std::floor (releaseParam->get() / 1000.0 * sampleRate);

    for (auto& voice : voices)
    {
        // A voice already fading is skipped; a second call would otherwise restart its ramp and
        // lengthen it.
        if (voice.envelope.getTargetValue() <= 0.0f)
            continue;

        // Read before reset(), which jumps to the target: a voice caught in mid-attack would
        // otherwise click to full level.
        const float current = voice.envelope.getCurrentValue();

        if (releaseSamples > 0)
        {
            voice.envelope.reset (releaseSamples);
            voice.envelope.setCurrentAndTargetValue (current);
            voice.envelope.setTargetValue (0.0f);
        }
        else
        {
            voice.envelope.setCurrentAndTargetValue (0.0f);
        }
    }
}

void NotePlayer::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    qolt::OptionalScopedLock sl (getCallbackLock());
    buffer.clear();

    if (voices.empty() || buffer.getNumChannels() < 2 || isSampleRateRefused())
        return;

    const int n = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // Newest first, so that where voices overlap the oldest one is written last.
    for (auto it = voices.rbegin(); it != voices.rend(); ++it)
    {
        auto& voice = *it;

        for (int j = 0; j < n; ++j)
        {
            // Voices that get overwritten still advance their envelope and phase, so they continue
            // in step once the older voice is gone.
            const float g = voice.envelope.getNextValue();
            const float s = (float) std::sin (voice.phase) * g;
            left[j] = s;
            right[j] = s;
            voice.phase = std::fmod (voice.phase + voice.phaseIncrement, twoPi);
        }
    }

    // A voice beginning its attack is also at 0 but still smoothing, so it is kept. remove_if
    // preserves the order of the rest, which the rendering order relies on.
    voices.erase (std::remove_if (voices.begin(), voices.end(),
                                  [] (const Voice& voice)
                                  {
                                      return ! voice.envelope.isSmoothing()
                                             && juce::approximatelyEqual (voice.envelope.getCurrentValue(), 0.0f);
                                  }),
                  voices.end());

    buffer.applyGain (gainParam->get());
}
