#pragma once

#include "processing/Processor.h"
#include <vector>

namespace qolt
{
/** Maps one source parameter onto one or more node parameters, each through its
    own range ("min", "max", "skew" and, optionally, "floor" and "ceil"), which are
    parameters of the mapper so that background presets can set them.

    Parameter ids: "enable", "skew", then per target P + "min", P + "max",
    [P + "floor", P + "ceil"], P + "skew", where P is the target node's name, "/",
    the target parameter's id and "/", with the node name shortened from its end so
    that P takes at most `maxIdPrefixLength` characters.

    A source value that is not a finite number (a host sent it) is not mapped: the
    targets keep the mapping of the last good source value until a good one comes.

    Runs on the thread that changed the source or a mapper parameter; takes no lock.
    Does no audio work. */
class ParamMapper : public Processor,
                    public juce::AudioProcessorParameter::Listener
{
public:
    enum TargetFlags
    {
        symmetricSkew = 1, ///< the target skew is symmetric about the middle
        floorAndCeiling = 2, ///< clamp the result between "floor" and "ceil"
        skewThenScale = 4 ///< skew over 0..1, then map linearly into min..max
    };

    struct TargetParam
    {
        Processor* node = nullptr;
        juce::RangedAudioParameter* parameter = nullptr;
        int flags = 0;
    };

    static constexpr int maxIdPrefixLength = 26;

    ParamMapper (juce::RangedAudioParameter* source, const std::vector<TargetParam>& targets);
    ~ParamMapper() override;

    /** The identifier prefix of a target's range parameters. */
    static juce::String makeIdPrefix (const juce::String& nodeName, const juce::String& parameterId);

    /** Maps the source's current value (its last good one while it holds a value that
        is not one) onto every target (nothing when disabled). */
    void update();

    /** The source value (in the source's units) whose mapping gives `targetValue`
        (in the target's units); 0 when `targetParameter` is not a target. */
    float getSourceValueForTarget (float targetValue, juce::RangedAudioParameter* targetParameter) const;

    juce::AudioParameterBool* getEnableParameter() const noexcept { return enableParameter; }
    juce::AudioParameterFloat* getGlobalSkewParameter() const noexcept { return globalSkewParameter; }
    juce::RangedAudioParameter* getSourceParameter() const noexcept { return sourceParameter; }

    //==============================================================================
    void prepareToPlay (double sampleRate, int) override
    {
        if (acceptSampleRate (sampleRate))
            reset();
    }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void reset() override {}

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

private:
    struct Target
    {
        TargetParam param;
        juce::AudioParameterFloat* minParameter = nullptr;
        juce::AudioParameterFloat* maxParameter = nullptr;
        juce::AudioParameterFloat* floorParameter = nullptr;
        juce::AudioParameterFloat* ceilParameter = nullptr;
        juce::AudioParameterFloat* skewParameter = nullptr;
    };

    /** Hears the source: a value given that is not a finite number is refused. */
    struct SourceListener : public juce::AudioProcessorParameter::Listener
    {
        explicit SourceListener (ParamMapper& m) : mapper (m) {}
        void parameterValueChanged (int, float newValue) override;
        void parameterGestureChanged (int, bool) override {}
        ParamMapper& mapper;
    };

    float mapTarget (const Target& target, float sourceProportion) const noexcept;
    float sourceValueToMap() noexcept;

    juce::AudioParameterBool* enableParameter = nullptr;
    juce::AudioParameterFloat* globalSkewParameter = nullptr;
    juce::RangedAudioParameter* sourceParameter = nullptr;
    std::vector<Target> targets;
    SourceListener sourceListener { *this };
    std::atomic<float> lastGoodSourceValue { 0.0f };
    std::atomic<bool> sourceHoldsRefusedValue { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamMapper)
};

} // namespace qolt
