#pragma once

#include "core/LumarAudioProcessor.h"

/** The product's processor: host parameters, graph, scale and quality modes. */
class CorvanAudioProcessor : public LumarAudioProcessor
{
public:
    /** Host parameter indices; "globalEnable" is 0. */
    enum ParameterIndex
    {
        idxGlobalEnable = 0,
        idxScaleDisplayFlats,
        idxPitchCorrectionOn,
        idxSpeed,
        idxStrength,
        idxHumanize,
        idxPitchShiftOn,
        idxPitchShiftMode,
        idxPitchShift,
        idxFormantShift,
        idxLinkPitchAndFormant,
        idxMix,
        idxPitchReference,
        idxCaldrinAmount,
        idxNoteEnable0,
        idxNoteEnable11 = idxNoteEnable0 + 11,
        idxScaleRoot,
        idxScaleType,
        numParameters
    };

    CorvanAudioProcessor();
    ~CorvanAudioProcessor() override;

    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void buildGraph() override;
    bool isParameterInPreset (int index) override;
    bool isParameterSyncedInGroup (int index) override;
    static bool isNoteEnableParameter (int index) noexcept { return index >= idxNoteEnable0 && index <= idxNoteEnable11; }

    juce::AudioProcessorEditor* createEditor() override;

    juce::ChangeBroadcaster& getScaleChangeBroadcaster() noexcept { return scaleChangeBroadcaster; }

    /** The host parameter at `index` (1 ... 27), as created by addParameters. */
    juce::RangedAudioParameter* getHostParameter (int index) const noexcept { return hostParameters[(size_t) index]; }

private:
    juce::ChangeBroadcaster scaleChangeBroadcaster;
    std::array<juce::RangedAudioParameter*, numParameters> hostParameters {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanAudioProcessor)
};
