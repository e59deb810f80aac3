#pragma once

#include "core/LumarAudioProcessor.h"
#include "pitch/Scale.h"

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

    /** The host state adds the scale; presets leave it alone. */
    std::unique_ptr<juce::XmlElement> saveState (int mode) override;
    void loadState (const juce::XmlElement& xml, int mode) override;

    /** Stores the scale and brings the root, type and note-enable host parameters in
        line with it. Any thread. */
    void setScale (const Scale& newScale);
    Scale getScale() const noexcept { return Scale::unpack (scale.load()); }
    /** While set, edits of the scale's host parameters are turned into a new scale. */
    bool isScaleEditEnabled() const noexcept { return scaleEditFlag.load(); }

    /** The host parameter at `index` (1 ... 27), as created by addParameters. */
    juce::RangedAudioParameter* getHostParameter (int index) const noexcept { return hostParameters[(size_t) index]; }

private:
    juce::ChangeBroadcaster scaleChangeBroadcaster;
    std::array<juce::RangedAudioParameter*, numParameters> hostParameters {};
    std::atomic<uint32_t> scale { Scale().pack() };
    std::atomic<bool> scaleEditFlag { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanAudioProcessor)
};
