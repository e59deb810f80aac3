#pragma once

#include "processing/AsyncHelpers.h"
#include "processing/Graph.h"
#include "processing/PresetElements.h"
#include <juce_audio_utils/juce_audio_utils.h>
#include <atomic>
#include <functional>
#include <optional>
#include <unordered_map>

class PresetManager;

/** Empty interface: a source of user-interface properties. */
class UIPropertiesSource
{
public:
    virtual ~UIPropertiesSource() = default;
};

/** Shared base of the product's audio processor: owns the top graph, the parameter
    state, the preset manager, the parsed background presets and the queue of faded
    state changes; reports latency to the host from the message thread only.

    Audio thread: processBlock / processBlockBypassed never allocate (unless a block is
    larger than any before), never log and never wait for the message thread. */
class LumarAudioProcessor : public juce::AudioProcessor,
                            public juce::AudioProcessorParameter::Listener,
                            public juce::AudioProcessorListener,
                            public UIPropertiesSource,
                            public juce::Timer
{
public:
    enum FadeState
    {
        fadeIdle = 0,
        fadeOut = 1,
        fadedOut = 2,
        fadeSilentGap = 3,
        fadeIn = 4
    };

    LumarAudioProcessor();
    ~LumarAudioProcessor() override;

    //==============================================================================
    /** Second-phase set-up; the factory hook calls it once after construction. */
    virtual void init();
    /** The state element: mode 0 is the host state, mode 1 the content of a preset
        file (only the parameters that presets hold, no preset/group/scale children). */
    virtual std::unique_ptr<juce::XmlElement> saveState (int mode);
    /** Applies a state element written by saveState (or an older version of it). */
    virtual void loadState (const juce::XmlElement& xml, int mode);
    /** Stored text of a parameter value: choice indices become choice names. */
    virtual juce::String parameterValueToText (juce::RangedAudioParameter* parameter, const juce::String& text);
    /** Inverse of parameterValueToText for states that carry a "pluginVersion". */
    virtual juce::String parameterTextToValue (juce::RangedAudioParameter* parameter, const juce::String& text, int mode, int version);
    /** Every parameter that presets reset goes to its default, the host is told. */
    virtual void resetParametersToDefaults();
    virtual void positionInfoChanged (const juce::AudioPlayHead::PositionInfo&) {}
    virtual bool isParameterInPreset (int) { return true; }
    virtual bool isParameterResetByPreset (int index) { return isParameterInPreset (index); }
    virtual bool fadesPresetLoads() { return false; }
    virtual juce::StringArray getExcludedPresetFolders() { return {}; }
    virtual bool isParameterSyncedInGroup (int parameterIndex) = 0;
    virtual void copyStateFrom (LumarAudioProcessor&) {}
    virtual void unusedHook() {}
    virtual void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) = 0;
    virtual void buildGraph() = 0;
    virtual void graphBuilt() {}
    virtual void loadBackgroundPresets();
    /** Work that parameter callbacks left for later (they never wait, allocate or post):
        run by the timer on the message thread and, offline, by the rendering thread
        before each block. */
    virtual void handleDeferredChanges() {}

    /** Instance groups as the host state sees them: the index (0-3) of the group this
        processor belongs to, -1 for none ... */
    virtual int getInstanceGroupIndexForState();
    /** ... and joining group `index` (0-3) on restore, without taking over its values;
        any other group is left first. */
    virtual void joinInstanceGroupFromState (int index);

    /** False for a state element that names another plug-in in its "pluginName". */
    bool isOwnState (const juce::XmlElement& xml) const;

    /** major * 65536 + minor * 256 + patch of version 1.5.2, stored as "pluginVersion". */
    static constexpr int pluginVersionCode = 66818;

    //==============================================================================
    const juce::String getName() const override { return "Corvan"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** The one program is named after the current preset ("Default" when there is none):
        hosts and validators refuse a program without a name. */
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details) override;
    void timerCallback() override;

    //==============================================================================
    /** Recomputes the latency and reports it to the host (posted, in two steps). */
    void updateLatency (bool force);
    /** Message thread: reports a pending latency as 0 then the new value. */
    void applyPendingLatency();
    void setReportsLatency (bool shouldReport);

    /** Queues a change that is applied inside a fade-out / silence / fade-in. Any thread. */
    void enqueueStateChangeWithFade (std::function<void()> change);
    /** Message thread. */
    void applyPendingStateChanges();
    /** Message thread. */
    void runQueuedStateChanges (std::function<void()> change);

    //==============================================================================
    qolt::Graph& getGraph() noexcept { return *graph; }
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return *parameterState; }
    juce::AudioParameterBool* getGlobalEnableParameter() const noexcept { return globalEnable; }
    PresetManager* getPresetManager() const noexcept { return presetManager.get(); }
    const juce::XmlElement* getBackgroundPreset (const juce::String& name) const;
    /** Applies a parsed background preset to the whole graph; unknown names load nothing. */
    void loadBackgroundPreset (const juce::String& name,
                               std::optional<qolt::BackgroundPresetLoadContext::Filter> filter = std::nullopt);

    bool isPrepared() const noexcept { return prepared.load(); }
    bool isAudioRunning() const noexcept;
    int getTickLimit() const noexcept { return tickLimit.load(); }
    int getTicksWithoutAudio() const noexcept { return ticksWithoutAudio.load(); }
    int getFadeState() const noexcept { return fadeState.load(); }
    int getPendingLatency() const noexcept { return pendingLatency.load(); }
    int getFadeRampLength() const noexcept { return fadeRampLength; }
    juce::PluginHostType::HostType getHostType() const noexcept { return hostType; }

    /** The normalised value of parameter `index` that the processing follows: its
        current value, or its last good value while it holds one that a host sent and
        the parameter listener refused (see acceptParameterValue). Any thread; reads
        atomics only. */
    float getAcceptedValue (int index) const noexcept;

    /** Test hook: pretend to run inside another host. */
    void setHostTypeForTesting (juce::PluginHostType::HostType type) noexcept { hostType = type; }

protected:
    /** For the parameter listener, on whatever thread the parameter changed, with the
        value the listener was given: false when that value is not a finite number, or
        the parameter now holds a normalised value that is not a finite number within
        0..1 (the host's parameter path stores what it is given; a choice turns a NaN
        into its first choice, a float turns an infinity into an end of its range). The
        listener then ignores the change, and until a good value comes the processing
        follows the last good one (getAcceptedValue); this processor's timer puts the
        parameter back to it, tells the host and logs it. Otherwise remembers the value
        as the last good one. Stores atomics only. */
    bool acceptParameterValue (int index, float givenValue) noexcept;

    /** Stops the timers (this processor's and the preset manager's), cancels its
        pending delayed calls and drops every posted call still aimed at this processor. The most derived destructor calls it
        first, so that nothing reaches a half-destroyed product. Message thread or the
        destroying thread. */
    void stopCallbacks();

    /** Parses a background-preset document and keeps it under its name. */
    void addBackgroundPreset (const juce::String& name, std::unique_ptr<juce::XmlElement> document);
    std::unordered_map<std::string, std::unique_ptr<juce::XmlElement>> backgroundPresets;

private:
    void processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processBlockLocked (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void prepareLocked (double sampleRate, int blockSize);
    void processStateChangeFade (juce::AudioBuffer<float>& buffer);
    bool takeFirstPendingChange (std::function<void()>& change);
    void runAllPendingChanges();
    void restoreRefusedParameterValues();
    static void sanitise (juce::AudioBuffer<float>& buffer) noexcept;

    juce::AudioParameterBool* globalEnable = nullptr;
    std::unique_ptr<qolt::Graph> graph;
    std::unique_ptr<juce::AudioProcessorValueTreeState> parameterState;
    juce::PluginHostType::HostType hostType;
    std::atomic<bool> prepared { false };
    std::atomic<bool> sampleRateRefused { false }; // blocks are silent until a supported rate
    std::optional<bool> nonRealtimeSetting;
    std::atomic<int> tickLimit { 4 };
    std::atomic<int> ticksWithoutAudio { 0 };

    std::optional<juce::AudioPlayHead::PositionInfo> lastPosition;
    juce::AudioBuffer<float> workingBuffer;
    std::atomic<int> fadeState { fadeIdle };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> fadeGain;
    int fadeRampLength = 4410;
    std::atomic<int> silenceCountdown { 0 };
    juce::Array<std::function<void()>, juce::CriticalSection> pendingStateChanges;

    bool reportsLatency = true;
    std::atomic<int> pendingLatency { -1 };

    std::unique_ptr<PresetManager> presetManager;
    std::atomic<bool> awaitingOfflineChanges { false };

    // Delayed calls aimed at this processor, cancelled when it goes.
    asynchelpers::DelayedCalls delayedCalls;

    // Last good normalised value of each parameter, and which ones need restoring.
    std::unique_ptr<std::atomic<float>[]> lastGoodValues;
    std::unique_ptr<std::atomic<float>[]> refusedValues; // as given, for the log
    int numGoodValues = 0;
    std::atomic<juce::uint64> refusedParameterMask { 0 }; // left for the timer to put back
    std::atomic<juce::uint64> holdsRefusedValueMask { 0 }; // until a good value comes

    /** Runs the queued changes on the message thread once a fade-out has finished. */
    struct FadeOutFinished : public juce::AsyncUpdater
    {
        explicit FadeOutFinished (LumarAudioProcessor& p) : owner (p) {}
        ~FadeOutFinished() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override
        {
            owner.applyPendingStateChanges();
        }
        LumarAudioProcessor& owner;
    };
    FadeOutFinished fadeOutFinished { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (LumarAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumarAudioProcessor)
};
