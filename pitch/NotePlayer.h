#pragma once

#include "processing/Processor.h"
#include <atomic>
#include <vector>

/** Reference-tone generator for auditioning notes: sine voices with linear attack
    and release ramps, summed into the first output pair (where voices overlap the
    oldest one is heard). No inputs; the second output pair stays silent.

    startNote and releaseAllNotes run on the message thread under the owner lock;
    the voice array is sized in prepareToPlay, so the audio thread never allocates. */
class NotePlayer : public qolt::Processor
{
public:
    NotePlayer();

    /** Voices that can sound at once; further startNote calls are ignored. */
    static constexpr int maxVoices = 64;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using qolt::Processor::processBlock;
    void reset() override;

    /** Starts a tone for a pitch class (0 = C ... 11 = B) in the octave of the
        "paramOctave" parameter; voices already sounding are left alone. */
    void startNote (int pitchClass);

    /** Ramps every sounding voice down to silence over the release time. */
    void releaseAllNotes();

    /** Frequency of note 69 in Hz; may be written from any thread. */
    void setReferenceFrequency (double hz) noexcept { referenceFrequency.store (hz); }
    double getReferenceFrequency() const noexcept { return referenceFrequency.load(); }

    int getNumVoices() const;

private:
    struct Voice
    {
        double phase = 0.0;
        double phaseIncrement = 0.0;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> envelope;
    };

    juce::AudioParameterFloat* gainParam = nullptr;
    juce::AudioParameterFloat* attackParam = nullptr;
    juce::AudioParameterFloat* releaseParam = nullptr;
    juce::AudioParameterInt* octaveParam = nullptr;

    double sampleRate = -1.0;
    std::atomic<double> referenceFrequency { 440.0 };
    std::vector<Voice> voices; // capacity reserved once: erasing never frees

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotePlayer)
};
