/*
 * Turns a period track into a tally of sung pitch classes and publishes the result as a 12-bit
 * mask. processBlock carries each sample through note conversion, moving average, tolerance test
 * and run length before it may be counted, and updateDetectedNotes then rebuilds the mask from the
 * counts. Run and average state carries over from block to block, while the counts, the mask and
 * the current pitch class are atomics for readers on other threads. Changes only raise
 * changePending, which the timer turns into a change message. prepareToPlay must have set a rate
 * before lengths in milliseconds mean anything in samples.
 */
#include "pitch/CaldrinKey.h"
#include "pitch/CaldrinKeyDisplay.h"
#include "processing/ParameterHelpers.h"

#include <cmath>

namespace
{
juce::AudioParameterFloatAttributes oneDecimal (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel (label)
        .withStringFromValueFunction ([] (float v, int n) { return qolt::formatOneDecimal (v, n); });
}

// For example, 20 ms at 48000 Hz gives 960 samples.
int roundMilliseconds (float ms, double rate) noexcept
{
    return (int) std::lround ((double) ms / 1000.0 * rate);
}
} // namespace

CaldrinKey::CaldrinKey() : qolt::Processor (1, 1)
{
    auto threshold = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramThreshold", 1 }, "Threshold", juce::NormalisableRange<float> (0.0f, 1.0f), 0.2f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("%")
            .withStringFromValueFunction ([] (float v, int n) { return qolt::formatPercentOneDecimal (v, n); })
            .withValueFromStringFunction ([] (const juce::String& t) { return qolt::parsePercent (t); }));
    // The processor owns the parameter once it is released to addParameter; the raw pointer stays
    // valid for the processor's lifetime.
    thresholdParam = threshold.get();
    addParameter (threshold.release());

    auto movingAverage = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramMovingAverage", 1 }, "Moving Average", juce::NormalisableRange<float> (0.0f, 4000.0f), 20.0f,
        oneDecimal ("ms"));
    movingAverageParam = movingAverage.get();
    addParameter (movingAverage.release());

    auto minLength = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramMinLength", 1 }, "Min Note Length", juce::NormalisableRange<float> (0.0f, 4000.0f), 20.0f,
        oneDecimal ("ms"));
    minLengthParam = minLength.get();
    addParameter (minLength.release());

    auto tolerance = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramTolerance", 1 }, "Tolerance", juce::NormalisableRange<float> (1.0f, 50.0f), 30.0f,
        oneDecimal ("cents"));
    toleranceParam = tolerance.get();
    addParameter (tolerance.release());

    for (auto* p : getParameters())
    {
        // Each parameter is also reported once by hand, because its default value triggers no
        // callback.
        p->addListener (this);
        parameterValueChanged (p->getParameterIndex(), p->getValue());
    }

    // Without a message manager there is no message loop to run a timer, so changePending just
    // stays set.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (10);
}

CaldrinKey::~CaldrinKey()
{
    // The timer stops first so that no callback reaches a half-destroyed object. The parameters
    // belong to the base class and outlive this part, hence the explicit listener removal.
    stopTimer();

    for (auto* p : getParameters())
        p->removeListener (this);
}

void CaldrinKey::prepareToPlay (double newSampleRate, int)
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    if (! acceptSampleRate (newSampleRate))
        return;

    // The rate must be stored before the next two lines, which convert milliseconds with it.
    sampleRate = newSampleRate;
    minLengthSamples = roundMilliseconds (minLengthParam->get(), sampleRate);
    resizeMovingAverage();
    reset();
}

// Ends the current run and empties the average, but keeps the counts and the mask;
// resetDetectedNotes is what clears those.
void CaldrinKey::reset()
{
    {
        qolt::OptionalScopedLock sl (getCallbackLock());
        lastPitchClass = -1;
        runLength = 0;
        clearMovingAverage();
    }
    changePending = true;
}

void CaldrinKey::timerCallback()
{
    // The flag is cleared before sending, so a change that arrives meanwhile waits for the next
    // tick instead of being lost. Several changes between two ticks become one message.
    if (changePending.exchange (false))
        sendChangeMessage();
}

void CaldrinKey::parameterValueChanged (int parameterIndex, float)
{
    parameterChanged (parameterIndex);
}

// The threshold has no branch here: updateDetectedNotes reads it afresh at each call, idle blocks
// included.
void CaldrinKey::applyParameterChange (int parameterIndex)
{
    if (parameterIndex == movingAverageParam->getParameterIndex())
    {
        resizeMovingAverage();
    }
    else if (parameterIndex == minLengthParam->getParameterIndex())
    {
        minLengthSamples = roundMilliseconds (minLengthParam->get(), sampleRate);
    }
    else if (parameterIndex == toleranceParam->getParameterIndex())
    {
        toleranceSemitones = toleranceParam->get() / 100.0f;
        updateDetectedNotes();
    }
}

void CaldrinKey::resizeMovingAverage()
{
    // Sized here (message thread or prepareToPlay), so clearing on the audio thread
    // never allocates.
    const int length = sampleRate > 0.0 ? std::max (1, roundMilliseconds (movingAverageParam->get(), sampleRate)) : 1;
    // At least one slot, even before a rate is known, so the write index can be taken modulo the
    // length.
    averageRing.assign ((size_t) length, 0.0);
    clearMovingAverage();
}

// The old ring values may stay: with a count of 0 no slot is subtracted until it has been written
// again.
void CaldrinKey::clearMovingAverage() noexcept
{
    averageSum = 0.0;
    averageCount = 0;
    averageWriteIndex = 0;
}

void CaldrinKey::resetDetectedNotes()
{
    {
        qolt::OptionalScopedLock sl (getCallbackLock());
        // The total goes first: once it is 0, getNoteProportion returns 0 whatever the counters
        // still hold. The current run is kept, so a held note already past the minimum length goes
        // on counting.
        totalCount.store (0);
        for (auto& c : noteCounts)
            c.store (0);
        detectedMask.store (0);
    }
    changePending = true;
}

bool CaldrinKey::isNoteDetected (int pitchClass) const noexcept
{
    if (pitchClass < 0 || pitchClass > 11)
        return false;
    return ((detectedMask.load() >> pitchClass) & 1) != 0;
}

float CaldrinKey::getNoteProportion (int pitchClass) const noexcept
{
    // Loaded once, so a reset between the test and the division cannot cause a division by zero.
    const auto total = totalCount.load();
    if (pitchClass < 0 || pitchClass > 11 || total < 1)
        return 0.0f;
    return (float) noteCounts[(size_t) pitchClass].load() / (float) total;
}

void CaldrinKey::updateDetectedNotes()
{
    juce::uint16 mask = 0;
    const auto total = totalCount.load();

    if (total != 0)
    {
        // The count must exceed the truncated limit: with 7 samples and a threshold of 0.2 the
        // limit is 1, so 2 are needed. At threshold 0 a single counted sample is enough.
        const auto limit = (juce::int64) ((float) total * thresholdParam->get());
        for (int k = 0; k < 12; ++k)
            if (noteCounts[(size_t) k].load() > limit)
                mask = (juce::uint16) (mask | (1u << k));
    }

    if (detectedMask.exchange (mask) != mask)
        changePending = true;
}

void CaldrinKey::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    qolt::OptionalScopedLock sl (getCallbackLock());

    if (buffer.getNumChannels() < 1 || averageRing.empty() || isSampleRateRefused())
        return; // learns nothing

    if (! isAnalysing())
    {
        // Only the first idle block clears the state. runLength needs no reset, since a pitch
        // class of -1 makes the next accepted sample start a run at 1.
        if (wasAnalysing)
        {
            clearMovingAverage();
            lastPitchClass = -1;
            wasAnalysing = false;
        }

        updateDetectedNotes();
        return;
    }

    wasAnalysing = true;

    int runPitchClass = lastPitchClass.load (std::memory_order_relaxed);
    const auto* track = buffer.getReadPointer (0);
    const double reference = referenceFrequency.load();
    const int length = (int) averageRing.size();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float p = track[i];
        bool accepted = false;

        if (p > 0.0f && reference > 0.0)
        {
            // The period track holds each value for several samples: take the
            // logarithm only when it changes.
            if (p != cachedPeriod || reference != cachedReference)
            {
                cachedPeriod = p;
                cachedReference = reference;
                // Rate divided by period is the frequency: at 48000 Hz a period of 100 is 480 Hz,
                // which against 440 gives about 70.51.
                cachedNote = (float) (12.0 * std::log2 (sampleRate / (double) p / reference) + 69.0);
            }
            const auto note = cachedNote;

            // An infinite period gives minus infinity here, which would spoil the running sum for
            // good.
            if (std::isfinite (note))
            {
                // Once the ring is full, the oldest note leaves the sum before its slot is
                // overwritten. With length 3, the notes 60, 61, 62 average 61; adding 63 drops 60
                // and gives 62.
                if (averageCount >= length)
                    averageSum -= averageRing[(size_t) averageWriteIndex];
                averageRing[(size_t) averageWriteIndex] = note;
                averageWriteIndex = (averageWriteIndex + 1) % length;
                averageSum += note;
                averageCount = std::min (averageCount + 1, length);

                const auto average = (float) (averageSum / averageCount);
                const float nearest = std::nearbyint (average); // ties to even
                const int n = (int) nearest;

                // With a tolerance of 0.3, a steady 70.51 is rejected, being 0.49 from 71, while
                // 69.04 passes.
                if (std::abs (average - nearest) <= toleranceSemitones && n != -1)
                {
                    accepted = true;
                    // The remainder of a negative number is negative in C++: -3 gives -3, then 9
                    // after adding 12. The outer remainder brings 9 + 12 back to 9.
                    const int k = ((n % 12) + 12) % 12;

                    if (k == runPitchClass)
                    {
                        ++runLength;
                    }
                    else
                    {
                        runPitchClass = k;
                        runLength = 1;
                    }

                    // Counting begins with the sample that completes the minimum length; with 960,
                    // the first 959 samples of a run are not added later.
                    if (runLength >= minLengthSamples)
                    {
                        noteCounts[(size_t) k].fetch_add (1, std::memory_order_relaxed);
                        totalCount.fetch_add (1, std::memory_order_relaxed);
                    }
                }
            }
        }

        if (! accepted)
        {
            // This also happens to a voiced sample outside the tolerance, so the average restarts
            // from the next note alone.
            clearMovingAverage();
            runPitchClass = -1;
        }
    }

    lastPitchClass.store (runPitchClass, std::memory_order_relaxed);
    updateDetectedNotes();
}

std::unique_ptr<juce::Component> CaldrinKey::createDisplay()
{
    return std::make_unique<CaldrinKeyDisplay> (*this);
}
