#pragma once

#include "core/LumarAudioProcessor.h"
#include "pitch/Scale.h"

namespace qolt
{
class IIRFilter;
class DryWetMixer;
class ParamMapper;
} // namespace qolt
class PitchDetector2;
class PitchCorrector;
class CycleAdjustPitchShifter;
class PitchCorrectionSignalCombiner;
class PsolaShifter;
class PitchLookahead;
class CaldrinKey;
class NotePlayer;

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

    /** Joining a group: takes the other instance's scale. */
    void copyStateFrom (LumarAudioProcessor& other) override;
    Scale getScale() const noexcept { return scaleIn (scaleState.load()); }
    /** True unless the calling thread is itself writing the scale's host parameters
        (bringing them in line with the scale, or restoring a state): edits of those
        parameters from anywhere else are turned into a new scale. */
    bool isScaleEditEnabled() const noexcept { return scaleParameterWriter != this; }

    /** Any thread: reacts to host parameter changes (module switches, shifts, pitch
        reference, quality mode, scale edits) without waiting for another thread. Off
        the message thread it neither allocates nor posts: a quality-mode change and
        the host's view of a scale edit are left to the timer (or, offline, to the
        rendering thread). */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void timerCallback() override;
    void handleDeferredChanges() override;
    void loadBackgroundPresets() override;

    /** Test hook: runs once, inside the next scale edit made through a key, scale or
        note-enable parameter, after the edit has read the current scale and before it
        stores the new one (where another thread may restore a state meanwhile). */
    void runInsideNextScaleEditForTesting (std::function<void()> work) { insideScaleEditForTesting = std::move (work); }

    /** Message thread: while learning, the corrector may use all twelve notes. */
    void setCaldrinKeyLearning (bool shouldLearn);
    bool isCaldrinKeyLearning() const noexcept { return caldrinLearning.load(); }

    /** Applies the quality mode's background preset (0 Low Latency, 1 High Quality,
        2 Realtime) and whether latency is reported. Runs as a faded state change. */
    void setPitchShiftMode (int mode);

    PitchDetector2* getPitchDetector() const noexcept { return pitchDetector; }
    PitchCorrector* getPitchCorrector() const noexcept { return pitchCorrector; }
    CaldrinKey* getCaldrinKey() const noexcept { return caldrinKey; }
    NotePlayer* getNotePlayer() const noexcept { return notePlayer; }
    PsolaShifter* getPsolaShifter() const noexcept { return psolaShifter; }
    qolt::Graph* getPitchCorrectionBypasser() const noexcept { return pitchCorrectionBypasser; }
    qolt::Graph* getPitchShiftBypasser() const noexcept { return pitchShiftBypasser; }
    /** The parameter mapper with this name ("mapperSpeed", "mapperStrength",
        "mapperHumanize", "mapperMix", "mapperCaldrinAmount"), or null. Message thread. */
    qolt::ParamMapper* getParamMapper (const juce::String& name) const noexcept;

    /** The host parameter at `index` (1 ... 27), as created by addParameters. */
    juce::RangedAudioParameter* getHostParameter (int index) const noexcept { return hostParameters[(size_t) index]; }

private:
    int getPitchShiftModeIndex() const;
    float getHostValue (int index) const;
    void updatePitchShiftBypass();
    void updateFormantShift();
    void applyScaleToCorrector (const Scale& s);
    /** Stores the scale, keeping the restore count. */
    void storeScale (const Scale& s) noexcept;
    /** What follows every change of the stored scale: the corrector takes the current
        scale, and the scale's host parameters are brought in line (at once on the
        message thread, else by the timer). */
    void scaleStored();
    /** A key, scale or note-enable parameter changed: the scale edit it stands for. */
    void applyScaleEdit (int parameterIndex);
    void syncScaleParameters();
    /** Sets the key, scale and note-enable parameters from `s`, without gestures: a
        restore sets them with the rest of the state, on the restoring thread. */
    void writeScaleParameterValues (const Scale& s);
    /** The scale a host state restores: its "Scale" element, else (older states) the one
        its restored key, scale and note-enable values make; none when it has neither. */
    std::optional<Scale> restoredScale (const juce::XmlElement& xml) const;
    /** Writes the scale's root, type and note enables into a state's parameter children. */
    void writeScaleParameters (juce::XmlElement& state, const Scale& s);

    juce::ChangeBroadcaster scaleChangeBroadcaster;

    qolt::IIRFilter* pitchPreLPF = nullptr;
    qolt::IIRFilter* pitchPreHPF = nullptr;
    PitchDetector2* pitchDetector = nullptr;
    qolt::Graph* pitchCorrectionBypasser = nullptr;
    PitchCorrector* pitchCorrector = nullptr;
    CycleAdjustPitchShifter* cycleAdjustPitchShifter = nullptr;
    PitchCorrectionSignalCombiner* signalCombiner = nullptr;
    qolt::Graph* pitchShiftBypasser = nullptr;
    PsolaShifter* psolaShifter = nullptr;
    PitchLookahead* pitchLookahead = nullptr;
    qolt::DryWetMixer* dryWetMixer = nullptr;
    CaldrinKey* caldrinKey = nullptr;
    NotePlayer* notePlayer = nullptr;
    std::array<qolt::ParamMapper*, 5> mappers {};
    juce::RangedAudioParameter* psolaPitchShift = nullptr;
    juce::RangedAudioParameter* psolaFormantShift = nullptr;
    std::array<juce::RangedAudioParameter*, 12> correctorNoteEnables {};

    std::atomic<bool> caldrinLearning { false };
    std::atomic<int> lastRequestedMode { -1 };
    std::atomic<bool> modeChangePending { false };
    std::atomic<bool> scaleSyncPending { false };
    static thread_local int parameterCallbackDepth;
    /** The processor whose scale parameters the current thread is writing, if any. Kept
        per thread, so that a host edit arriving on another thread meanwhile still counts. */
    static thread_local const CorvanAudioProcessor* scaleParameterWriter;
    /** Held while a state is restored and while the scale's parameters are brought in line
        with it, so that an update for the scale from before a restore cannot overwrite the
        restored values. The update only tries it (the message thread never waits for a
        restore) and, when it cannot have it, leaves the work to the end of the restore. */
    juce::CriticalSection scaleParameterLock;
    std::atomic<bool> scaleParameterUpdateDeferred { false };
    std::array<juce::RangedAudioParameter*, numParameters> hostParameters {};
    /** The packed scale (low 32 bits) and the number of host states restored so far
        (high 32 bits), changed together: a scale edit stores its result only when no
        restore has begun since it read the scale, so a restore always wins over edits
        that were under way when it began. */
    std::atomic<uint64_t> scaleState { Scale().pack() };
    static constexpr uint64_t oneRestore = (uint64_t) 1 << 32;
    static Scale scaleIn (uint64_t state) noexcept { return Scale::unpack ((uint32_t) state); }
    static uint64_t restoresIn (uint64_t state) noexcept { return state / oneRestore; }
    static uint64_t packScaleState (uint64_t restores, const Scale& s) noexcept { return restores * oneRestore + s.pack(); }
    std::function<void()> insideScaleEditForTesting;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanAudioProcessor)
};
