#pragma once

#include "processing/Processor.h"
#include <juce_dsp/juce_dsp.h>
#include <array>

namespace qolt
{
//==============================================================================
/** Coefficient sections of one filter design. Every section is stored in the
    second-order form { b0, b1, b2, a0, a1, a2 }; a first-order section has
    b2 = a2 = 0, which filters exactly like the first-order form. */
struct FilterDesign
{
    static constexpr int maxSections = 5; // slope 60 dB/oct = order 10

    using Section = std::array<float, 6>;

    std::array<Section, maxSections> sections {};
    int numSections = 0;

    void add (const Section& s) noexcept
    {
        if (numSections < maxSections)
            sections[(size_t) numSections++] = s;
    }
};

//==============================================================================
/** Runs a list of filter chains (newest first) over two channels and cross-fades
    every newly installed chain in over the older ones.

    All storage (chains, coefficient objects, filter states, scratch buffers) is
    allocated up front, so installing a chain, resetting and processing never
    allocate or free memory and may run on any thread. Thread-safe through its
    own lock. */
class FilterChainCrossFader
{
public:
    /** Chains that can sound at once. When all are in use, a new design replaces
        the coefficients of the newest chain in place. */
    static constexpr int maxChains = 8;

    FilterChainCrossFader();

    /** Installs a new chain: the only chain when there is none, a replacement of
        the newest chain when no block was processed since it was installed,
        otherwise a new newest chain that fades in from 0. */
    void install (const FilterDesign& design) noexcept;

    /** Sizes the scratch buffers (keeping larger storage) and resets. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Keeps only the newest chain, with its filter states zeroed. */
    void reset() noexcept;

    void setCrossFadeSeconds (float seconds) noexcept;
    float getCrossFadeSeconds() const noexcept { return crossFadeSeconds; }

    /** Filters channels 0 and 1 (or only 0) of the buffer range in place. */
    void process (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    /** Filters at most the first `numChannels` (1 or 2) channels; the others pass
        untouched. Set before processing starts. */
    void setMaxChannels (int numChannels) noexcept { maxChannels = juce::jlimit (1, 2, numChannels); }

    int getNumChains() const noexcept;
    bool isPrepared() const noexcept { return prepared; }

private:
    /** One second-order section: its normalised coefficients { b0, b1, b2, a1, a2 } and
        the transposed direct form II state of each channel. */
    struct Stage
    {
        juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
        float state[2][2] {};
    };

    struct Chain
    {
        std::array<Stage, FilterDesign::maxSections> stages;
        int numStages = 0;
        float fadePosition = 0.0f;
    };

    void load (Chain& chain, const FilterDesign& design) noexcept;
    static void clearState (Chain& chain) noexcept;
    static void run (Chain& chain, float* const* channels, int numChannels, int numSamples) noexcept;
    Chain* takeFreeChain() noexcept;
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    void updateIncrement() noexcept;

    juce::CriticalSection lock;
    std::array<Chain, maxChains> pool;
    std::array<Chain*, maxChains> chains {}; // newest first
    int numChains = 0;

    double sampleRate = 44100.0;
    float crossFadeSeconds = 0.01f;
    float increment = 0.0f;
    bool prepared = false;
    bool processedSinceInstall = false;
    int maxChannels = 2;

    juce::AudioBuffer<float> inputCopy, scratch;

    JUCE_DECLARE_NON_COPYABLE (FilterChainCrossFader)
};

//==============================================================================
/** Stereo filter node of eight types whose coefficient changes are cross-faded
    between filter chains and whose bypass is faded against the dry signal.

    Parameters: "bypass", "type" (only with two or more allowed types), "cutoff",
    "slope", "q", "gain" (each only when an allowed type uses it) and
    "crossFadeTime". The shifter-member variant allows only the Butterworth
    low-pass and so has "bypass", "cutoff", "slope" and "crossFadeTime".

    Usage as a member of another node:
        qolt::IIRFilter preFilter { qolt::IIRFilter::Variant::shifterMember };
        setRangedParameterValue (preFilter.getParameterById ("cutoff"), 8000.0f);
        preFilter.prepareToPlay (rate, blockSize);
        preFilter.processBlock (twoChannelBuffer, midi);

    Coefficient changes and bypass changes send a change message. */
class IIRFilter : public Processor,
                  public juce::AudioProcessorParameter::Listener,
                  public juce::ChangeBroadcaster,
                  private juce::Timer
{
public:
    enum Type
    {
        peak = 0,
        lowPass = 1,
        highPass = 2,
        bandPass = 3,
        lowPassButterworth = 4,
        highPassButterworth = 5,
        lowShelf = 6,
        highShelf = 7
    };

    enum class Variant
    {
        general,      ///< all eight types, selected by the "type" parameter
        shifterMember ///< Butterworth low-pass only
    };

    explicit IIRFilter (Variant variant = Variant::general);
    ~IIRFilter() override;

    static juce::String getTypeName (int type);

    /** Highest design frequency, as a fraction of the sample rate. Keeps the
        low- and high-pass poles off the unit circle at the Nyquist frequency. */
    static constexpr double maxCutoffRatio = 0.49;

    /** Coefficient sections for a type and parameter values at a sample rate. */
    static FilterDesign design (int type, double sampleRate, float cutoff, float slope, float q, float gainDb) noexcept;

    /** The type in use: the selected entry of the allowed types, or the first one. */
    int getSelectedType() const noexcept;

    const juce::Array<int>& getAllowedTypes() const noexcept { return allowedTypes; }
    int getNumActiveChains() const noexcept { return chainCrossFader.getNumChains(); }

    juce::AudioParameterBool* getBypassParameter() const noexcept { return bypassParam; }
    juce::AudioParameterChoice* getTypeParameter() const noexcept { return typeParam; }
    juce::AudioParameterFloat* getCutoffParameter() const noexcept { return cutoffParam; }
    juce::AudioParameterFloat* getSlopeParameter() const noexcept { return slopeParam; }
    juce::AudioParameterFloat* getQParameter() const noexcept { return qParam; }
    juce::AudioParameterFloat* getGainParameter() const noexcept { return gainParam; }
    juce::AudioParameterFloat* getCrossFadeTimeParameter() const noexcept { return crossFadeTimeParam; }

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void reset() override;

    /** Filters only channel 0 (1) or channels 0 and 1 (2, the default); channel 1 then
        passes untouched, bypass fades included. For a node whose consumer reads only
        channel 0. Set before processing starts. */
    void setNumFilteredChannels (int numChannels) noexcept
    {
        numFilteredChannels = juce::jlimit (1, 2, numChannels);
        chainCrossFader.setMaxChannels (numFilteredChannels);
    }

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

protected:
    void applyParameterChange (int parameterIndex) override;

private:
    /** Change messages and the parameters' enabled flags follow from the message
        thread: the audio thread only raises these flags. */
    void timerCallback() override;
    std::atomic<bool> changePending { false }, visibilityPending { false };

    bool usesParameter (int type, const juce::AudioProcessorParameter* p) const noexcept;
    void updateParameterVisibility();
    void updateCoefficients();
    void bypassChanged();
    void setEnableGainAtOnce() noexcept;
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    int numFilteredChannels = 2;
    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterChoice* typeParam = nullptr;
    juce::AudioParameterFloat* cutoffParam = nullptr;
    juce::AudioParameterFloat* slopeParam = nullptr;
    juce::AudioParameterFloat* qParam = nullptr;
    juce::AudioParameterFloat* gainParam = nullptr;
    juce::AudioParameterFloat* crossFadeTimeParam = nullptr;

    double filterSampleRate = 44100.0;
    juce::Array<int> allowedTypes;
    FilterChainCrossFader chainCrossFader;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> enableGain { 1.0f };
    juce::AudioBuffer<float> unfiltered;

    JUCE_DECLARE_WEAK_REFERENCEABLE (IIRFilter)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IIRFilter)
};

} // namespace qolt
