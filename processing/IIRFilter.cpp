/*
 * Turns filter parameters into second-order sections and runs them on up to two channels, so that
 * a new setting is faded in instead of switched. A parameter change leads to design(), whose
 * result install() puts at the head of a list of chains; process() runs the chains from oldest to
 * newest and blends each over the ones before. The node adds a second fade, between dry and
 * filtered signal, for bypass. Where both locks are needed, the callback lock is taken before the
 * cross-fader's own. Changes fade only after prepareToPlay() has sized the scratch buffers. Work
 * for the message thread is left as flags that a timer picks up.
 */
#include "processing/IIRFilter.h"
#include "processing/AsyncHelpers.h"
#include "processing/ParameterHelpers.h"

namespace qolt
{
namespace
{
using ArrayCoeffs = juce::dsp::IIR::ArrayCoefficients<float>;

// The input is { b0, b1, a0, a1 }. The zeros go in at index 2 and 5, so that a0 lands at index 3,
// where the second-order layout expects it.
FilterDesign::Section toSecondOrderForm (const std::array<float, 4>& c) noexcept
{
    return { c[0], c[1], 0.0f, c[2], c[3], 0.0f };
}
} // namespace

//==============================================================================
FilterChainCrossFader::FilterChainCrossFader()
{
    // Every stage is kept in second-order form, so filter states never change size
    // (and never reallocate) when a chain is reused for another design.
    for (auto& chain : pool)
    {
        for (auto& stage : chain.stages)
        {
            // b0 = a0 = 1 with the rest 0 passes the signal unchanged. Each stage owns its own
            // coefficient object, so loading one chain cannot alter another that is still
            // sounding.
            stage.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
            jassert (stage.coefficients->getFilterOrder() == 2);
        }
    }

    // The increment is declared as 0, with which a fade would never advance. The defaults give
    // 0.01 * 44100 = 441 samples.
    updateIncrement();
}

// Assigning a section divides it by a0 and drops a0, which leaves the five values that run()
// reads. Filter states are not touched: the caller decides whether the chain starts from rest or
// rings on with new coefficients.
void FilterChainCrossFader::load (Chain& chain, const FilterDesign& design) noexcept
{
    chain.numStages = design.numSections;

    for (int i = 0; i < design.numSections; ++i)
        *chain.stages[(size_t) i].coefficients = design.sections[(size_t) i];
}

// Clears all the stages, not only the numStages in use, because a later design loaded into the
// same chain may bring more of them into play.
void FilterChainCrossFader::clearState (Chain& chain) noexcept
{
    for (auto& stage : chain.stages)
        for (auto& channelState : stage.state)
            channelState[0] = channelState[1] = 0.0f;
}

// A chain is free when none of the first numChains list entries points to it; pointers left behind
// further back do not count. The result is null only with all maxChains in use, a case install()
// handles before it gets here. Nothing is marked as taken until the caller enters the chain in the
// list.
FilterChainCrossFader::Chain* FilterChainCrossFader::takeFreeChain() noexcept
{
    for (auto& candidate : pool)
    {
        const auto begin = chains.begin();
        const auto end = begin + numChains;

        if (std::find (begin, end, &candidate) == end)
            return &candidate;
    }

    return nullptr;
}

// The case depends on how many chains exist and whether a block ran since the last install.
// Cutoff, slope and q changed between two blocks therefore use up one new chain at most, and the
// next block fades towards the last design.
void FilterChainCrossFader::install (const FilterDesign& design) noexcept
{
    const juce::ScopedLock sl (lock);

    if (numChains == 0)
    {
        auto* chain = takeFreeChain();
        load (*chain, design);
        clearState (*chain);
        chain->fadePosition = 0.0f;
        chains[0] = chain;
        numChains = 1;
    }
    else if (! processedSinceInstall)
    {
        // The newest chain never sounded: replace it.
        load (*chains[0], design);
        clearState (*chains[0]);
    }
    else if (numChains == maxChains)
    {
        // Every chain is still fading: retune the newest one in place.
        load (*chains[0], design);
    }
    else
    {
        auto* chain = takeFreeChain();
        load (*chain, design);
        clearState (*chain);
        chain->fadePosition = 0.0f;

        // Moves pointers from the old end first, so none is overwritten before it has been copied.
        // With A and B in the list, B goes to index 2, A to index 1, and index 0 is free for the
        // new chain. The branch above guarantees that index numChains exists.
        for (int i = numChains; i > 0; --i)
            chains[(size_t) i] = chains[(size_t) i - 1];

        chains[0] = chain;
        ++numChains;
    }

    processedSinceInstall = false;
}

// The sample rate has to be stored before updateIncrement(), which reads it. The calls below take
// the lock again or rely on it being held; juce::CriticalSection is re-entrant, so this does not
// deadlock.
void FilterChainCrossFader::prepare (double newSampleRate, int maxBlockSize)
{
    const juce::ScopedLock sl (lock);
    sampleRate = newSampleRate;
    const auto size = juce::jmax (1, maxBlockSize);
    inputCopy.setSize (2, size, false, false, true);
    scratch.setSize (2, size, false, false, true);
    prepared = true;
    updateIncrement();
    reset();
}

// Lowering numChains is enough to return the older chains to the pool. With processedSinceInstall
// cleared, a design installed before the next block replaces the remaining chain, so it is heard
// at once without a fade.
void FilterChainCrossFader::reset() noexcept
{
    const juce::ScopedLock sl (lock);

    if (numChains > 0)
    {
        numChains = 1;
        clearState (*chains[0]);
        chains[0]->fadePosition = 0.0f;
    }

    processedSinceInstall = false;
}

// Fades under way continue from their current position with the new step. Before prepare() only
// the time is stored, and prepare() works out the step.
void FilterChainCrossFader::setCrossFadeSeconds (float seconds) noexcept
{
    const juce::ScopedLock sl (lock);
    crossFadeSeconds = seconds;

    if (prepared)
        updateIncrement();
}

// The increment is the fade step per sample: 0.01 s at 48000 Hz is 480 samples, so 1/480. A time
// of zero or less gives 1, which completes a fade on its first sample.
void FilterChainCrossFader::updateIncrement() noexcept
{
    const auto samples = (double) crossFadeSeconds * sampleRate;
    increment = samples > 0.0 ? (float) (1.0 / samples) : 1.0f;
}

int FilterChainCrossFader::getNumChains() const noexcept
{
    const juce::ScopedLock sl (lock);
    return numChains;
}

// Sanitizer runtimes are not ready when clone resolvers run at load time.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
__attribute__ ((target_clones ("avx", "default")))
#endif
void FilterChainCrossFader::run (Chain& chain, float* const* channels, int numChannels, int numSamples) noexcept
{
    // The stages are in series: each one filters the whole block in place and the next one reads
    // its output. A chain without stages leaves the audio as it is.
    for (int s = 0; s < chain.numStages; ++s)
    {
        auto& stage = chain.stages[(size_t) s];
        const auto* c = stage.coefficients->getRawCoefficients();
        const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Transposed direct form II, the way juce::dsp::IIR::Filter runs a second-order
            // section (same operations in the same order).
            float* data = channels[ch];
            // The state continues from the previous call, which is what lets callers split a block
            // into pieces without a break in the sound.
            float lv1 = stage.state[ch][0], lv2 = stage.state[ch][1];

            for (int i = 0; i < numSamples; ++i)
            {
                // The input has to be saved before data[i] is overwritten, since both state
                // updates below need the unfiltered value.
                const float input = data[i];
                const float output = (input * b0) + lv1;
                data[i] = output;
                // lv1 needs the old lv2, so it is updated first. With b0 = b1 = 0.5 and the other
                // coefficients 0, the input 1, 0 gives 0.5 and then 0.5, the second coming from
                // lv1.
                lv1 = (input * b1) - (output * a1) + lv2;
                lv2 = (input * b2) - (output * a2);
            }

            // Flush state values within +-1e-8 so a decaying tail never turns denormal.
            juce::dsp::util::snapToZero (lv1);
            juce::dsp::util::snapToZero (lv2);
            stage.state[ch][0] = lv1;
            stage.state[ch][1] = lv2;
        }
    }
}

void FilterChainCrossFader::process (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const juce::ScopedLock sl (lock);

    if (numChains == 0 || numSamples <= 0)
        return;

    // Without prepared scratch buffers there is nothing to fade through: the newest
    // chain takes over at once.
    if (! prepared && numChains > 1)
        numChains = 1;

    if (numChains == 1)
    {
        // maxChannels is at most 2, which matches the pointer arrays and the scratch buffers.
        // Further channels pass through unchanged.
        const int numChannels = juce::jmin (maxChannels, buffer.getNumChannels());
        float* channels[2] = {};

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch] = buffer.getWritePointer (ch, startSample);

        run (*chains[0], channels, numChannels, numSamples);
    }
    else
    {
        // The cross-fade works through the scratch buffers, in pieces no larger than them.
        const int piece = juce::jmax (1, juce::jmin (inputCopy.getNumSamples(), scratch.getNumSamples()));

        // Fade positions are kept in the chains, so a fade runs on across pieces. With 256 samples
        // of scratch, a block of 1000 is done as 256, 256, 256 and 232.
        for (int done = 0; done < numSamples;)
        {
            const int n = juce::jmin (piece, numSamples - done);
            processChunk (buffer, startSample + done, n);
            done += n;
        }
    }

    // From here on a new design gets a chain of its own. An empty block returns earlier and does
    // not count as processed.
    processedSinceInstall = true;
}

// Layers the chains from oldest to newest: the oldest fills the output, then each newer one is
// mixed over the result by its own fade position. numSamples must not exceed the scratch size,
// which process() ensures.
void FilterChainCrossFader::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const int numChannels = juce::jmin (maxChannels, buffer.getNumChannels());
    float* out[2] = {};
    float* copy[2] = {};
    float* wet[2] = {};

    for (int ch = 0; ch < numChannels; ++ch)
    {
        out[ch] = buffer.getWritePointer (ch, startSample);
        copy[ch] = inputCopy.getWritePointer (ch);
        wet[ch] = scratch.getWritePointer (ch);
        // The oldest chain filters the output in place, so the input is kept for the newer chains,
        // which all have to start from the unfiltered signal.
        juce::FloatVectorOperations::copy (copy[ch], out[ch], numSamples);
    }

    // A fade may have completed in an earlier piece of the same block, leaving one chain.
    if (numChains == 1)
    {
        run (*chains[0], out, numChannels, numSamples);
        return;
    }

    run (*chains[(size_t) numChains - 1], out, numChannels, numSamples);

    // Each mix scales down everything beneath it. With positions 0.5 for the middle chain and 0.25
    // for the newest of three, the weights from oldest to newest are 0.375, 0.375 and 0.25, which
    // add up to 1.
    for (int j = numChains - 2; j >= 0; --j)
    {
        auto& chain = *chains[(size_t) j];

        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::copy (wet[ch], copy[ch], numSamples);

        run (chain, wet, numChannels, numSamples);

        bool completed = false;

        for (int i = 0; i < numSamples; ++i)
        {
            if (completed)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    out[ch][i] = wet[ch][i];

                continue;
            }

            // The position advances before it is used, so a fade of four samples mixes at 0.25,
            // 0.5 and 0.75 and completes on the fourth.
            chain.fadePosition += increment;

            if (chain.fadePosition >= 1.0f)
            {
                chain.fadePosition = 1.0f;
                completed = true;

                for (int ch = 0; ch < numChannels; ++ch)
                    out[ch][i] = wet[ch][i];
            }
            else
            {
                const auto p = chain.fadePosition;

                for (int ch = 0; ch < numChannels; ++ch)
                    out[ch][i] = (1.0f - p) * out[ch][i] + p * wet[ch][i];
            }
        }

        // Once a chain has faded in fully, every older chain is silent: drop them.
        if (completed)
        {
            // Indices 0 to j stay, and chain j becomes the oldest, whose fade position is not
            // read. The loop goes on with the newer chains, which still mix over the output. If
            // chain 1 of three completes, two remain.
            numChains = j + 1;
            chain.fadePosition = 0.0f;
        }
    }
}

//==============================================================================
namespace
{
// The order must match the values of IIRFilter::Type, because getTypeName() uses the type as an
// index.
const juce::StringArray& typeNames()
{
    static const juce::StringArray names { "Peak",
                                           "Low Pass",
                                           "High Pass",
                                           "Band Pass",
                                           "Low Pass Butterworth",
                                           "High Pass Butterworth",
                                           "Low Shelf",
                                           "High Shelf" };
    return names;
}

bool typeUsesCutoff (int) { return true; }
// Relies on the enum values 1 to 5 being consecutive; band pass lies between the two ends and is
// included.
bool typeUsesSlope (int t) { return t >= IIRFilter::lowPass && t <= IIRFilter::highPassButterworth; }
// The Butterworth types take no Q because design() derives one for each section from the order.
bool typeUsesQ (int t) { return t != IIRFilter::lowPassButterworth && t != IIRFilter::highPassButterworth; }
bool typeUsesGain (int t) { return t == IIRFilter::peak || t == IIRFilter::lowShelf || t == IIRFilter::highShelf; }

template <typename Predicate>
bool anyTypeUses (const juce::Array<int>& types, Predicate pred)
{
    for (auto t : types)
        if (pred (t))
            return true;
    return false;
}
} // namespace

// A type outside the list gives an empty string, as juce::StringArray checks the index.
juce::String IIRFilter::getTypeName (int type)
{
    return typeNames()[type];
}

FilterDesign IIRFilter::design (int type, double sampleRate, float cutoff, float slope, float q, float gainDb) noexcept
{
    FilterDesign d;

    // Caps the cutoff for low sample rates: at 32000 Hz the limit is 15680 Hz, while at 44100 Hz
    // it is 21609 Hz and the full parameter range fits.
    const auto frequency = (float) juce::jmin ((double) cutoff, sampleRate * maxCutoffRatio);
    // Decibels to amplitude: 6 dB gives about 2, and -100 dB or less gives 0.
    const auto gainFactor = gainDb > -100.0f ? std::pow (10.0f, gainDb * 0.05f) : 0.0f;
    // n is the filter order, at 6 dB/oct per order. Slope 60 gives n = 10 and five second-order
    // sections; slope 54 gives n = 9, one first-order and four second-order sections. Both just
    // fill maxSections.
    const int n = juce::roundToInt (slope / 6.0f);

    switch (type)
    {
        case lowPass:
        case highPass:
        {
            const bool low = type == lowPass;
            if (n % 2 == 1)
                d.add (toSecondOrderForm (low ? ArrayCoeffs::makeFirstOrderLowPass (sampleRate, frequency)
                                              : ArrayCoeffs::makeFirstOrderHighPass (sampleRate, frequency)));

            // All second-order sections share the same q. A slope of 18 gives n = 3: one
            // first-order section and one of these.
            for (int i = 0; i < n / 2; ++i)
                d.add (low ? ArrayCoeffs::makeLowPass (sampleRate, frequency, q)
                           : ArrayCoeffs::makeHighPass (sampleRate, frequency, q));
            break;
        }

        case bandPass:
            for (int i = 0; i < n / 2; ++i)
                d.add (ArrayCoeffs::makeBandPass (sampleRate, frequency, q));
            break;

        case lowPassButterworth:
        case highPassButterworth:
        {
            // Butterworth of order n: one first-order section when n is odd, then
            // second-order sections with the Q of each conjugate pole pair.
            const bool low = type == lowPassButterworth;
            const auto pi = juce::MathConstants<double>::pi;

            if (n % 2 == 1)
            {
                d.add (toSecondOrderForm (low ? ArrayCoeffs::makeFirstOrderLowPass (sampleRate, frequency)
                                              : ArrayCoeffs::makeFirstOrderHighPass (sampleRate, frequency)));

                for (int i = 0; i < n / 2; ++i)
                {
                    // The real pole is covered by the first-order section; the pairs lie at
                    // multiples of pi / n. For n = 5 the Qs are about 0.618 and 1.618. The angle
                    // stays below 90 degrees, so the cosine is never 0.
                    const auto sectionQ = (float) (1.0 / (2.0 * std::cos ((i + 1.0) * pi / n)));
                    d.add (low ? ArrayCoeffs::makeLowPass (sampleRate, frequency, sectionQ)
                               : ArrayCoeffs::makeHighPass (sampleRate, frequency, sectionQ));
                }
            }
            else
            {
                for (int i = 0; i < n / 2; ++i)
                {
                    // An even order has no real pole, so the angles are odd multiples of pi /
                    // (2n). For n = 2 the Q is about 0.707, for n = 4 about 0.541 and 1.307.
                    const auto sectionQ = (float) (1.0 / (2.0 * std::cos ((2.0 * i + 1.0) * pi / (n * 2.0))));
                    d.add (low ? ArrayCoeffs::makeLowPass (sampleRate, frequency, sectionQ)
                               : ArrayCoeffs::makeHighPass (sampleRate, frequency, sectionQ));
                }
            }
            break;
        }

        case lowShelf:
            d.add (ArrayCoeffs::makeLowShelf (sampleRate, frequency, q, gainFactor));
            break;

        case highShelf:
            d.add (ArrayCoeffs::makeHighShelf (sampleRate, frequency, q, gainFactor));
            break;

        case peak:
        default:
            d.add (ArrayCoeffs::makePeakFilter (sampleRate, frequency, q, gainFactor));
            break;
    }

    return d;
}

//==============================================================================
IIRFilter::IIRFilter (Variant variant)
    : Processor (1, 1)
{
    // The allowed types decide which parameters exist. Those that no allowed type uses keep a null
    // pointer, so code that reads them has to check.
    if (variant == Variant::shifterMember)
        allowedTypes.add (lowPassButterworth);
    else
        for (int t = peak; t <= highShelf; ++t)
            allowedTypes.add (t);

    auto bypass = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false);
    bypassParam = bypass.get();
    // The processor takes ownership here; the raw pointer stored before release() stays valid as
    // long as the processor holds the parameter.
    addParameter (bypass.release());

    if (allowedTypes.size() >= 2)
    {
        juce::StringArray names;
        for (auto t : allowedTypes)
            names.add (getTypeName (t));

        // The choice index is a position in allowedTypes, not a Type value; getSelectedType()
        // converts it.
        auto type = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "type", 1 }, "Type", names, 0);
        typeParam = type.get();
        addParameter (type.release());
    }

    if (anyTypeUses (allowedTypes, typeUsesCutoff))
    {
        auto p = std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "cutoff", 1 }, "Cutoff", makeLogRange (20.0f, 20000.0f), 1000.0f,
            juce::AudioParameterFloatAttributes()
                .withLabel ("Hz")
                .withStringFromValueFunction ([] (float v, int n) { return formatKilo (v, n); })
                .withValueFromStringFunction ([] (const juce::String& t) { return parseKilo (t); }));
        cutoffParam = p.get();
        addParameter (p.release());
    }

    if (anyTypeUses (allowedTypes, typeUsesSlope))
    {
        auto p = std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "slope", 1 }, "Slope", juce::NormalisableRange<float> (6.0f, 60.0f, 6.0f), 12.0f,
            juce::AudioParameterFloatAttributes().withLabel ("dB/oct"));
        slopeParam = p.get();
        addParameter (p.release());
    }

    if (anyTypeUses (allowedTypes, typeUsesQ))
    {
        auto p = std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "q", 1 }, "Q", makeRangeWithCentre (0.1f, 1.0f, 10.0f), 1.0f,
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([] (float v, int n) { return formatThreeDecimals (v, n); }));
        qParam = p.get();
        addParameter (p.release());
    }

    if (anyTypeUses (allowedTypes, typeUsesGain))
    {
        auto p = std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "gain", 1 }, "Gain", juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
            juce::AudioParameterFloatAttributes()
                .withLabel ("dB")
                .withStringFromValueFunction ([] (float v, int n) { return formatSignedTwoDecimals (v, n); }));
        gainParam = p.get();
        addParameter (p.release());
    }

    {
        auto p = std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "crossFadeTime", 1 }, "Cross Fade Time",
            makeRangeWithCentre (1.0f / 44100.0f, 0.1f, 0.5f), 0.05f,
            juce::AudioParameterFloatAttributes()
                .withLabel ("seconds")
                .withStringFromValueFunction ([] (float v, int n) { return formatThreeDecimals (v, n); }));
        crossFadeTimeParam = p.get();
        addParameter (p.release());
    }

    for (auto* p : getParameters())
        p->addListener (this);

    updateParameterVisibility();
    // Installs the first chain, without which process() does nothing. It is designed for the
    // default 44100 Hz until prepareToPlay() supplies the real rate.
    updateCoefficients();
    changePending = false; // nothing has changed yet for a listener

    // Without a message manager there is no timer, so change messages are not sent and pending
    // flags stay raised.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (10);
}

IIRFilter::~IIRFilter()
{
    // The timer stops first, so no callback meets a half-destroyed object. The listeners must be
    // removed because the base class owns the parameters, which outlive this part of the object.
    stopTimer();
    masterReference.clear();

    for (auto* p : getParameters())
        p->removeListener (this);
}

int IIRFilter::getSelectedType() const noexcept
{
    if (typeParam == nullptr)
        return allowedTypes.getFirst();

    const auto index = typeParam->getIndex();
    return juce::isPositiveAndBelow (index, allowedTypes.size()) ? allowedTypes[index] : 0;
}

// p must not be null: the pointers of absent parameters are null and would match it. Parameters
// not tied to a type, such as bypass, count as used.
bool IIRFilter::usesParameter (int type, const juce::AudioProcessorParameter* p) const noexcept
{
    if (p == cutoffParam) return typeUsesCutoff (type);
    if (p == slopeParam) return typeUsesSlope (type);
    if (p == qParam) return typeUsesQ (type);
    if (p == gainParam) return typeUsesGain (type);
    return true;
}

void IIRFilter::updateParameterVisibility()
{
    if (typeParam == nullptr)
        return;

    const auto type = getSelectedType();

    for (auto* p : { (juce::AudioProcessorParameter*) cutoffParam, (juce::AudioProcessorParameter*) slopeParam,
                     (juce::AudioProcessorParameter*) qParam, (juce::AudioProcessorParameter*) gainParam })
        if (p != nullptr)
            setParameterEnabled (p->getParameterIndex(), usesParameter (type, p));
}

void IIRFilter::updateCoefficients()
{
    // The design is computed before this method takes the lock. The fallback values stand in for
    // absent parameters; in the Butterworth-only variant, q and gain have no effect on the result.
    const auto d = design (getSelectedType(), filterSampleRate,
                           cutoffParam != nullptr ? cutoffParam->get() : 1000.0f,
                           slopeParam != nullptr ? slopeParam->get() : 12.0f,
                           qParam != nullptr ? qParam->get() : 1.0f,
                           gainParam != nullptr ? gainParam->get() : 0.0f);
    {
        OptionalScopedLock sl (getCallbackLock());
        chainCrossFader.install (d);
    }

    changePending = true;
}

void IIRFilter::setEnableGainAtOnce() noexcept
{
    enableGain.setCurrentAndTargetValue (bypassParam->get() ? 0.0f : 1.0f);
}

void IIRFilter::bypassChanged()
{
    {
        OptionalScopedLock sl (getCallbackLock());
        const auto target = bypassParam->get() ? 0.0f : 1.0f;

        // A repeated notification of the same state does nothing, so it cannot reset a filter that
        // is sounding. A switch during a ramp turns it round from the current gain, without a
        // jump.
        if (enableGain.isSmoothing() || enableGain.getCurrentValue() != target)
        {
            enableGain.setTargetValue (target);

            // Switching the filter in starts it from rest.
            if (target == 1.0f)
                chainCrossFader.reset();
        }
    }

    changePending = true;
}

void IIRFilter::timerCallback()
{
    // Each flag is cleared before its work is done, so a change arriving meanwhile is kept for the
    // next tick. Several changes within one interval produce a single message.
    if (visibilityPending.exchange (false))
        updateParameterVisibility();

    if (changePending.exchange (false))
        sendChangeMessage();
}

void IIRFilter::parameterValueChanged (int parameterIndex, float)
{
    parameterChanged (parameterIndex);
}

void IIRFilter::applyParameterChange (int parameterIndex)
{
    auto* p = getParameters()[parameterIndex];

    if (p == nullptr)
        return;

    if (p == typeParam)
    {
        // Enabled flags are changed on the message thread only; from another thread the update
        // waits for the timer.
        if (juce::MessageManager::existsAndIsCurrentThread())
            updateParameterVisibility();
        else
            visibilityPending = true;

        updateCoefficients();
    }
    else if (p == bypassParam)
    {
        bypassChanged();
    }
    else if (p == crossFadeTimeParam)
    {
        OptionalScopedLock sl (getCallbackLock());
        chainCrossFader.setCrossFadeSeconds (crossFadeTimeParam->get());
    }
    else
    {
        updateCoefficients();
    }
}

//==============================================================================
void IIRFilter::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    OptionalScopedLock sl (getCallbackLock());

    // A refused rate leaves the earlier design and buffers in place, and processBlock() then
    // passes audio through.
    if (! acceptSampleRate (sampleRate))
        return;

    filterSampleRate = sampleRate;
    // Needs the new rate stored above. The prepare() call that follows keeps only this newest
    // chain, so playback does not fade over from a design made for the old rate.
    updateCoefficients();
    chainCrossFader.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    unfiltered.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock), false, false, true);
    // The bypass ramp lasts 50 ms, or 2400 samples at 48000 Hz.
    enableGain.reset ((int) std::floor (sampleRate * 0.05));
    setEnableGainAtOnce();
}

void IIRFilter::reset()
{
    OptionalScopedLock sl (getCallbackLock());
    chainCrossFader.reset();
    setEnableGainAtOnce();
}

void IIRFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    OptionalScopedLock sl (getCallbackLock());
    const int numSamples = buffer.getNumSamples();

    if (isSampleRateRefused())
        return; // unfiltered

    // With the gain at rest there is nothing to mix. While bypassed the chains do not run and
    // their states go stale, which is why bypassChanged() resets them on switching back in.
    if (! enableGain.isSmoothing())
    {
        if (! bypassParam->get())
            chainCrossFader.process (buffer, 0, numSamples);
        return;
    }

    // While the enable gain ramps, the dry copy is taken in pieces that fit its storage.
    const int piece = juce::jmax (1, unfiltered.getNumSamples());

    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (piece, numSamples - done);
        processChunk (buffer, done, n);
        done += n;
    }
}

void IIRFilter::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const int numChannels = juce::jmin (numFilteredChannels, buffer.getNumChannels());

    // The ramp may have ended in an earlier piece, so the steady case is checked again here.
    if (! enableGain.isSmoothing())
    {
        if (! bypassParam->get())
            chainCrossFader.process (buffer, startSample, numSamples);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        unfiltered.copyFrom (ch, 0, buffer, ch, startSample, numSamples);

    chainCrossFader.process (buffer, startSample, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        // One gain value is drawn per sample and shared by the channels; drawing it inside the
        // channel loop would run a stereo ramp at double speed. At g = 0.25 the output is 75% dry
        // and 25% filtered.
        const auto g = enableGain.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* out = buffer.getWritePointer (ch, startSample);
            out[i] = (1.0f - g) * unfiltered.getSample (ch, i) + g * out[i];
        }
    }
}

} // namespace qolt
