/*
 * Turns a track of periods on channel 0 into correction ratios on channel 1. For each voiced
 * sample processBlock finds the nearest enabled note, glides the ratio towards it with a
 * half-life, and applies the strength as an exponent. Parameter callbacks publish derived values
 * in atomics, which processBlock reads once per block; the glide and the last note choice carry
 * over between blocks. Target changes only raise a flag, which the timer turns into a change
 * message. prepareToPlay has to supply the sample rate before the half-lives have their proper
 * length.
 */
#include "pitch/PitchCorrector.h"
#include "processing/ParameterHelpers.h"
#include <cmath>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// The remainder of a negative number is negative in C++, so 12 is added: note -1 gives -1, then
// 11.
int pitchClassOf (int note) noexcept { return ((note % 12) + 12) % 12; }

bool isEnabled (juce::uint32 mask, int note) noexcept { return ((mask >> pitchClassOf (note)) & 1u) != 0; }

/** Nearest semitone (ties to even), moved to the nearest enabled pitch class. */
int chooseNote (double n, juce::uint32 mask) noexcept
{
    const int t = (int) std::nearbyint (n);

    // An empty mask counts as no restriction: the nearest semitone is returned as it is.
    if ((mask & 0xFFFu) == 0 || isEnabled (mask, t))
        return t;

    int up = 0, down = 0;
    bool foundUp = false, foundDown = false;

    // Offsets 1 to 11 cover the other pitch classes, the note's own having just been found
    // disabled.
    for (int k = 1; k < 12 && ! foundUp; ++k)
        if (isEnabled (mask, t + k))
        {
            up = t + k;
            foundUp = true;
        }

    for (int k = 1; k < 12 && ! foundDown; ++k)
        if (isEnabled (mask, t - k))
        {
            down = t - k;
            foundDown = true;
        }

    if (! foundUp && ! foundDown)
        return t;
    if (! foundDown)
        return up;
    if (! foundUp)
        return down;

    // Distances are measured from the unrounded n, and a tie goes down. With only C and D enabled,
    // n = 61.4 is 0.6 from 62 and 1.4 from 60, so 62 is chosen; n = 61.0 gives 60.
    return (up - n < n - down) ? up : down;
}

juce::AudioParameterFloatAttributes msAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("ms")
        .withStringFromValueFunction ([] (float v, int n) { return qolt::formatTwoDecimals (v, n); });
}

// A skew of log (0.5) / log (p) puts the value at fraction p of the range in the middle of the
// control.
juce::NormalisableRange<float> skewedRange (float start, float end, double skew)
{
    juce::NormalisableRange<float> range (start, end);
    range.skew = (float) skew;
    return range;
}
} // namespace

juce::String PitchCorrector::getNoteName (int pitchClass)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[pitchClassOf (pitchClass)];
}

PitchCorrector::PitchCorrector()
    : qolt::Processor (1, 1)
{
    setName ("pitchCorrector");

    auto speed = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramSpeed", 1 }, "Speed", qolt::makeRangeWithCentre (0.0f, 100.0f, 500.0f), 20.0f,
        msAttributes());
    auto strength = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramStrength", 1 }, "Strength", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [] (float v, int n) { return qolt::formatThreeDecimals (v, n); }));
    auto humanizeAmount = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramHumanizeAmount", 1 }, "Humanize Amount", juce::NormalisableRange<float> (-1.0f, 1.0f),
        0.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [] (float v, int n) { return qolt::formatThreeDecimals (v, n); }));
    // With p = 0.25 the skew is 0.5, so the middle of the control is 500 of 2000 ms.
    auto humanizeRate = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramHumanizeRate", 1 }, "Humanize Rate",
        skewedRange (0.0f, 2000.0f, std::log (0.5) / std::log (0.25)), 500.0f, msAttributes());
    // Here p = 0.2 puts 100 of 500 ms in the middle.
    auto positiveDelta = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramHumanizePositiveSpeedDelta", 1 }, "Humanize delta for positive amount",
        skewedRange (0.0f, 500.0f, std::log (0.5) / std::log (0.2)), 20.0f, msAttributes());
    auto negativeDelta = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "paramHumanizeNegativeSpeedDelta", 1 }, "Humanize delta for negative amount",
        qolt::makeRangeWithCentre (0.0f, 100.0f, 500.0f), 20.0f, msAttributes());

    // The raw pointers are kept before release() hands the parameters to the processor, which owns
    // them from then on.
    speedParameter = speed.get();
    strengthParameter = strength.get();
    humanizeAmountParameter = humanizeAmount.get();
    humanizeRateParameter = humanizeRate.get();
    humanizePositiveDeltaParameter = positiveDelta.get();
    humanizeNegativeDeltaParameter = negativeDelta.get();

    addParameter (speed.release());
    addParameter (strength.release());
    addParameter (humanizeAmount.release());
    addParameter (humanizeRate.release());
    addParameter (positiveDelta.release());
    addParameter (negativeDelta.release());

    for (int k = 0; k < numNotes; ++k)
    {
        auto enable = std::make_unique<juce::AudioParameterBool> (
            juce::ParameterID { "paramNoteEnable_" + juce::String (k), 1 }, "Enable note " + getNoteName (k), true);
        noteEnableParameters[k] = enable.get();
        addParameter (enable.release());
    }

    // The derived values keep their initial state until prepareToPlay or a change.
    for (auto* p : getParameters())
        p->addListener (this);

    // Without a message manager no timer runs: changePending may be raised, but no change message
    // is sent.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (25);
}

PitchCorrector::~PitchCorrector()
{
    // The timer and the listeners go first, so that neither can call into an object whose members
    // are being destroyed. The parameters belong to the base class and outlive those members.
    stopTimer();

    for (auto* p : getParameters())
        p->removeListener (this);
}

// Returns the factor that, applied once per sample, halves a distance in the given time. 20 ms at
// 48000 Hz is 960 samples, so x is about 0.000722 and the factor about 0.99928.
double PitchCorrector::halfLifeFactor (double milliseconds, double rate) noexcept
{
    // The negated test also catches NaN. A factor of 0 makes the value reach its goal in one
    // sample.
    if (! (milliseconds > 0.001))
        return 0.0;

    const double x = 0.69314718055994530942 / (milliseconds / 1000.0 * rate);

    // The speed drifts every sample while humanizing, so the common case of a half-life
    // of more than ten samples uses a short series for exp (-x), exact to about 1e-11.
    if (x < 0.1)
        return 1.0 - x * (1.0 - x * 0.5 * (1.0 - x * (1.0 / 3.0) * (1.0 - x * 0.25 * (1.0 - x * 0.2 * (1.0 - x * (1.0 / 6.0))))));

    return std::exp (-x);
}

// The result is the speed a held note drifts towards. Speed 20, amount -0.5 and negative delta 20
// give 10; speed 10 with amount -1 would give -10 and is limited to 0, since processBlock's fast
// path needs a speed of 0 or more.
void PitchCorrector::updateHumanizedSpeed() noexcept
{
    const double s = speedParameter->get();
    const double a = humanizeAmountParameter->get();
    double h = s;

    if (a > 0.0)
        h = s + a * (double) humanizePositiveDeltaParameter->get();
    else if (a < 0.0)
        h = std::max (s + a * (double) humanizeNegativeDeltaParameter->get(), 0.0);

    humanizedSpeed.store (h, relaxed);
}

// Depends on the sample rate as well as the parameter, so prepareToPlay calls it again after
// storing a new rate.
void PitchCorrector::updateHumanizeCoefficient() noexcept
{
    const double rate = humanizeRateParameter->get();
    const double factor = (double) (float) halfLifeFactor (rate, sampleRate.load (relaxed));
    humanizeCoefficient.store (factor, relaxed);
}

void PitchCorrector::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex == humanizeRateParameter->getParameterIndex())
    {
        updateHumanizeCoefficient();
        return;
    }

    if (parameterIndex == speedParameter->getParameterIndex()
        || parameterIndex == humanizeAmountParameter->getParameterIndex()
        || parameterIndex == humanizePositiveDeltaParameter->getParameterIndex()
        || parameterIndex == humanizeNegativeDeltaParameter->getParameterIndex())
    {
        updateHumanizedSpeed();
        return;
    }

    for (int k = 0; k < numNotes; ++k)
    {
        if (parameterIndex == noteEnableParameters[k]->getParameterIndex())
        {
            // One atomic read-modify-write per enable: the audio thread always sees a
            // complete mask, never a half-updated set of twelve flags.
            const juce::uint32 bit = 1u << k;

            if (newValue >= 0.5f)
                enabledNotes.fetch_or (bit, relaxed);
            else
                enabledNotes.fetch_and (~bit, relaxed);
            return;
        }
    }
}

void PitchCorrector::prepareToPlay (double newSampleRate, int)
{
    // After a refused rate the old state stays, and processBlock writes ratios of 1.
    if (! acceptSampleRate (newSampleRate))
        return;

    sampleRate.store (newSampleRate, relaxed);
    updateHumanizeCoefficient();
    reset();
}

// A target of -1 means no note. Clearing cachedValid forces a new note choice, and the impossible
// speed of -1 forces a new glide factor and keeps the held-note loop out until there is one.
void PitchCorrector::reset()
{
    targetNote.store (-1, relaxed);
    glideRatio = 1.0;
    currentSpeed = speedParameter->get();
    updateHumanizedSpeed();
    cachedValid = false;
    cachedSpeed = -1.0;
    changePending.store (true);
}

int PitchCorrector::findNearestEnabledNote (double n) const noexcept
{
    return chooseNote (n, enabledNotes.load (relaxed));
}

void PitchCorrector::timerCallback()
{
    // The flag is cleared before sending, so a change arriving meanwhile is reported on the next
    // tick. Several changes within one 25 ms interval become one message.
    if (changePending.exchange (false))
        sendChangeMessage();
}

void PitchCorrector::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (buffer.getNumChannels() < 2)
        return;

    if (isSampleRateRefused())
    {
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 1.0f, buffer.getNumSamples()); // no correction
        return;
    }

    // Read once, so that the whole block works with the same settings.
    const float strength = strengthParameter->get();
    const double speed = speedParameter->get();
    const double rate = sampleRate.load (relaxed);
    const double reference = referencePitch.load (relaxed);
    const juce::uint32 notes = enabledNotes.load (relaxed);
    const double speedGoal = humanizedSpeed.load (relaxed);
    const double speedSmoothing = humanizeCoefficient.load (relaxed);

    const float* periods = buffer.getReadPointer (0);
    float* ratios = buffer.getWritePointer (1);
    const int numSamples = buffer.getNumSamples();

    // Working copies: the output pointer could alias members, which would force every
    // member back to memory on each sample.
    int target = targetNote.load (relaxed);
    bool targetChanged = false;
    double glide = glideRatio;
    double speedNow = currentSpeed;
    double glideFactor = cachedGlideFactor, glideFactorSpeed = cachedSpeed;
    // The last note choice holds only for the same reference and note mask. The rate needs no test
    // here, because prepareToPlay ends in reset(), which clears cachedValid.
    bool valid = cachedValid && cachedReference == reference && cachedNotes == notes;
    bool band = valid && cachedBand;
    int bandNote = cachedBandNote;
    double bandNoteHz = cachedBandNoteHz, bandLow = cachedBandLow, bandHigh = cachedBandHigh;
    float validPeriod = cachedPeriod;
    int note = cachedNote;
    double targetRatio = cachedTargetRatio;
    const double s = strength;
    // The negative lastGlide makes the first ratio computed in the general steps take the exact
    // power.
    double lastGlide = -1.0, powered = 1.0;

    const bool strengthIsOne = strength == 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // A held note at full strength: while the period stays, or moves within the band of
        // the note's nearest semitone, the steps below without the note choice, and the
        // ratio is the glide itself. (With a speed of 0 or more for the glide factor, a
        // speed off by more than the tolerance is also a different speed.)
        if (strengthIsOne && valid && note == target && glideFactorSpeed >= 0.0)
        {
            double tolerance = 1.0e-9 * glideFactorSpeed;
            const int from = i;

            for (; i < numSamples; ++i)
            {
                const float period = periods[i];

                if (period != validPeriod)
                {
                    // bandLow is above 0, so an unvoiced period of 0 fails this test, as does NaN,
                    // and the general steps handle that sample.
                    if (! (band && (double) period > bandLow && (double) period < bandHigh))
                        break;

                    const double f = rate / (double) period;
                    targetRatio = bandNoteHz / f;
                    validPeriod = period;
                }

                if (! (std::abs (speedNow - glideFactorSpeed) <= tolerance))
                {
                    glideFactorSpeed = speedNow;
                    glideFactor = halfLifeFactor (speedNow, rate);
                    tolerance = 1.0e-9 * glideFactorSpeed;
                }

                glide = targetRatio + (glide - targetRatio) * glideFactor;
                ratios[i] = (float) glide;
                speedNow = speedGoal + (speedNow - speedGoal) * speedSmoothing;
            }

            // Leaves the state the general steps expect at full strength. If the very first sample
            // broke out, nothing was written and the old values must stay.
            if (i > from)
                lastGlide = powered = glide;

            if (i == numSamples)
                break;
        }

        // A run of unvoiced samples after the first.
        if (target == -1 && glide == 1.0 && ! (periods[i] > 0.0f))
        {
            // The general steps have already set the target to -1 and the glide to 1 for the first
            // unvoiced sample, so the rest only need their output. The sample that ends the run
            // falls through to the steps below.
            do
            {
                ratios[i] = 1.0f;
            } while (++i < numSamples && ! (periods[i] > 0.0f));

            if (i == numSamples)
                break;
        }

        const float period = periods[i];
        // False for zero, negative and NaN periods alike.
        bool voiced = period > 0.0f;

        if (voiced && (! valid || period != validPeriod))
        {
            const double f = rate / (double) period;

            if (band && (double) period > bandLow && (double) period < bandHigh)
            {
                // Well inside the last enabled nearest semitone's band of periods: the
                // same note, and the same ratio arithmetic, without the logarithm.
                note = bandNote;
                targetRatio = bandNoteHz / f;
                validPeriod = period;
                valid = true;
            }
            else
            {
                // At 48000 Hz with a 440 Hz reference, a period of 100 is 480 Hz and n is about
                // 70.51. With all notes enabled that picks note 71, 493.88 Hz, and a target ratio
                // of about 1.029.
                const double n = 12.0 * std::log2 (f / reference) + 69.0;

                // A zero or negative reference, or an infinite period, fails here, and the sample
                // is treated as unvoiced.
                if (std::isfinite (n) && std::isfinite (f) && f > 0.0)
                {
                    note = chooseNote (n, notes);
                    const double noteHz = reference * std::exp2 ((note - 69) / 12.0);
                    targetRatio = noteHz / f;
                    validPeriod = period;
                    valid = true;

                    // The periods whose nearest semitone is this note, narrowed by far more
                    // than the rounding of the logarithm, when that semitone is the choice.
                    band = note == (int) std::nearbyint (n);
                    // When the mask moved the choice away from the nearest semitone there is no
                    // band, and each new period takes the logarithm.
                    if (band)
                    {
                        constexpr double margin = 1.0e-6;
                        const double periodOfNote69 = rate / reference;
                        bandNote = note;
                        bandNoteHz = noteHz;
                        // A higher note has a shorter period, so the upper edge of the semitone
                        // gives the lower bound. Note 69 at 48000 Hz and 440 Hz has period 109.09
                        // and a band of about 105.99 to 112.29.
                        bandLow = periodOfNote69 * std::exp2 ((69.0 - (note + 0.5 - margin)) / 12.0);
                        bandHigh = periodOfNote69 * std::exp2 ((69.0 - (note - 0.5 + margin)) / 12.0);
                    }
                }
                else
                {
                    valid = false;
                    voiced = false;
                }
            }
        }

        // The glide returns to 1, so the next note starts from no correction. The note choice
        // stays valid, and the same period coming back needs no logarithm.
        if (! voiced)
        {
            ratios[i] = 1.0f;
            targetChanged = targetChanged || target != -1;
            target = -1;
            glide = 1.0;
            continue;
        }

        // A new note starts at the plain speed and drifts to the humanized one from there. The
        // glide is not reset, so the ratio moves on from its present value without a jump.
        if (note != target)
        {
            speedNow = speed;
            targetChanged = true;
            target = note;
        }

        // While humanizing, the speed creeps toward its goal on every sample; a change of
        // less than a billionth moves the glide factor by less than that times its
        // exponent and is not worth the new factor.
        if (speedNow != glideFactorSpeed && ! (std::abs (speedNow - glideFactorSpeed) <= 1.0e-9 * glideFactorSpeed))
        {
            // This is the speed the factor was computed for, not the newest one, so tiny drifts
            // add up until they exceed the tolerance.
            glideFactorSpeed = speedNow;
            glideFactor = halfLifeFactor (speedNow, rate);
        }

        // Gliding from 1.0 to 1.06, the ratio is at 1.03 after one half-life. A factor of 0 lands
        // on the target at once.
        glide = targetRatio + (glide - targetRatio) * glideFactor;

        if (glide != lastGlide)
        {
            // The strength scales the correction in pitch: a glide of 1.029 at strength 0.5 gives
            // about 1.0144, and strength 0 gives 1.
            if (strength == 1.0f)
            {
                powered = glide;
            }
            else
            {
                // Within a glide the ratio moves by a tiny fraction e per sample, and
                // (g (1 + e))^s = g^s (1 + e)^s takes a short series instead of a power.
                // Each block and each larger move starts again from an exact power.
                const double e = (glide - lastGlide) / lastGlide;

                if (lastGlide > 0.0 && std::abs (e) < 1.0e-3)
                    powered *= 1.0 + s * e * (1.0 + (s - 1.0) * e * 0.5 * (1.0 + (s - 2.0) * e * (1.0 / 3.0)));
                else
                    powered = std::pow (glide, s);
            }

            lastGlide = glide;
        }

        ratios[i] = (float) powered;


        // Done after the output, so the first sample of a note still uses the plain speed. A
        // coefficient of 0 reaches the goal on the next sample.
        speedNow = speedGoal + (speedNow - speedGoal) * speedSmoothing;
    }

    // Written back so that the next block continues exactly where this one ended; the reference
    // and mask are those this block's choice was made with.
    glideRatio = glide;
    currentSpeed = speedNow;
    cachedGlideFactor = glideFactor;
    cachedSpeed = glideFactorSpeed;
    cachedValid = valid;
    cachedPeriod = validPeriod;
    cachedReference = reference;
    cachedNotes = notes;
    cachedNote = note;
    cachedTargetRatio = targetRatio;
    cachedBand = band;
    cachedBandNote = bandNote;
    cachedBandNoteHz = bandNoteHz;
    cachedBandLow = bandLow;
    cachedBandHigh = bandHigh;

    // Stored before changePending is raised: the exchange in timerCallback that sees the flag then
    // also makes this target visible to the thread sending the message.
    targetNote.store (target, relaxed);

    if (targetChanged)
        changePending.store (true);
}
