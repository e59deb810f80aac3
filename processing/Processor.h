#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <map>

namespace qolt
{
/** Scoped guard over a critical section that may be absent: locks only when set. */
class OptionalScopedLock
{
public:
    explicit OptionalScopedLock (const juce::CriticalSection* l) noexcept : lock (l)
    {
        if (lock != nullptr)
            lock->enter();
    }

    ~OptionalScopedLock() noexcept
    {
        if (lock != nullptr)
            lock->exit();
    }

private:
    const juce::CriticalSection* lock;
    JUCE_DECLARE_NON_COPYABLE (OptionalScopedLock)
};

/** Base class of every processing node: a juce::AudioProcessor with a name and a tag
    (for background presets), an owner processor whose callback lock guards the node,
    node listeners, per-parameter enabled flags and control-connection bookkeeping.

    Buses: `numStereoInputs` stereo input buses ("Input 0", ...) and `numStereoOutputs`
    stereo output buses ("Output 0", ...); bus k owns channels 2k and 2k + 1. */
class Processor : public juce::AudioProcessor
{
public:
    struct PresetLoadContext;

    /** Node listener; every callback is empty by default. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void unusedNodeCallback() {}
        virtual void parameterEnabledChanged (juce::AudioProcessorParameter*) {}
        virtual void parameterControlChanged (juce::AudioProcessorParameter*) {}
        virtual void presetElementLoaded() {}
    };

    Processor (int numStereoInputs, int numStereoOutputs);
    ~Processor() override;

    //==============================================================================
    virtual std::unique_ptr<juce::Component> createDisplay() { return nullptr; }
    virtual void setName (const juce::String& newName);
    virtual void setTag (const juce::String& newTag);
    virtual void loadPresetElement (const juce::XmlElement& element, PresetLoadContext& context);
    virtual juce::Array<Processor*> getChildren() { return {}; }
    virtual void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info);
    virtual void setOwnerProcessor (juce::AudioProcessor* owner, bool recursive);
    virtual int getNumControlInputs() { return 0; }
    virtual int getNumControlOutputs() { return 0; }
    virtual bool acceptsParameterControl() { return false; }
    virtual int getNumControllableParameters() { return getParameters().size(); }
    virtual bool isValidControlInput (int index);
    virtual bool isValidControlOutput (int index);
    virtual void setControlInputId (int index, juce::int64 sourceId);
    virtual void setControlOutputId (int index, juce::int64 id);
    virtual juce::int64 getControlInputId (int index);
    virtual juce::int64 getControlOutputId (int index);
    virtual juce::String getControlInputName (int index);
    virtual juce::String getControlOutputName (int index);
    virtual juce::String getInputChannelPairName (int firstChannel);
    virtual juce::String getOutputChannelPairName (int firstChannel);

    //==============================================================================
    const juce::String getName() const override { return name; }
    void releaseResources() override {}
    void reset() override = 0;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The owner processor's callback lock, or null before an owner is set. */
    const juce::CriticalSection* getCallbackLock() const noexcept;
    juce::AudioProcessor* getOwnerProcessor() const noexcept { return ownerProcessor; }

    void setParameterEnabled (int parameterIndex, bool enabled);
    bool isParameterEnabled (int parameterIndex) const noexcept;

    using juce::AudioProcessor::addListener;
    using juce::AudioProcessor::removeListener;
    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    const juce::String& getTag() const noexcept { return tag; }
    juce::uint32 getNodeId() const noexcept { return nodeId; }
    void setNodeId (juce::uint32 id) noexcept { nodeId = id; }

    int getNumStereoInputs() const noexcept { return numStereoInputs; }
    int getNumStereoOutputs() const noexcept { return numStereoOutputs; }

    /** Parameter of this node by its id, or null. */
    juce::RangedAudioParameter* getParameterById (const juce::String& id) const;

    /** Runs applyParameterChange for every parameter marked by parameterChanged since
        the last call. The caller holds the owner's lock (or the node has no owner);
        the graph calls it for its nodes before every block. */
    void applyPendingParameterChanges()
    {
        // Called for every node before every block: plain loads first, inline, so that the
        // usual case of nothing pending costs neither a call nor an atomic exchange.
        for (const auto& word : pendingParameters)
            if (word.load (std::memory_order_acquire) != 0)
                return applyMarkedParameterChanges();
    }

    //==============================================================================
    /** The sample rates that every node and the plug-in accept, in Hz (both included). */
    static constexpr double minimumSampleRate = 8000.0;
    static constexpr double maximumSampleRate = 384000.0;

    /** True for a rate from minimumSampleRate to maximumSampleRate (false for NaN). */
    static bool isSupportedSampleRate (double sampleRate) noexcept
    {
        return sampleRate >= minimumSampleRate && sampleRate <= maximumSampleRate;
    }

    /** Logs that `who` refused a sample rate (not for the audio thread). */
    static void logRefusedSampleRate (const juce::String& who, double sampleRate);

    /** True from a prepareToPlay with an unsupported rate until the next one with a
        supported rate. While refused, a node outputs what it would output when switched
        off: its input unchanged, silence, or an unvoiced pitch track. Any thread. */
    bool isSampleRateRefused() const noexcept { return sampleRateRefused.load (std::memory_order_relaxed); }

protected:
    /** For parameter callbacks, which may run on the audio thread while another thread
        holds the owner's lock: marks the parameter as changed and, when the owner's lock
        can be taken without waiting (or this thread holds it already, or there is no
        owner), applies every marked change at once. Otherwise the change waits for the
        next block, prepare or reset. Never waits and never allocates. */
    void parameterChanged (int parameterIndex);

    /** applyPendingParameterChanges() once a change is marked. */
    void applyMarkedParameterChanges();

    /** One parameter's change, made with the owner's lock held. */
    virtual void applyParameterChange (int /*parameterIndex*/) {}

    juce::ListenerList<Listener>& getListeners() noexcept { return listeners; }

    /** The first step of every node's prepareToPlay: a supported rate clears the refused
        flag and returns true; any other rate is logged, sets the flag and returns false,
        and the node then leaves its state as it was. */
    bool acceptSampleRate (double sampleRate);

private:
    static BusesProperties makeBuses (int numStereoInputs, int numStereoOutputs);

    juce::uint32 nodeId = 0xdeadbeef;
    juce::AudioProcessor* ownerProcessor = nullptr;
    juce::String name { "QOLT processor" };
    juce::String tag;
    int numStereoInputs;
    int numStereoOutputs;
    juce::ListenerList<Listener> listeners;
    juce::Array<bool> parameterEnabled;
    std::map<int, juce::int64> controlInputIds;
    std::map<int, juce::int64> controlOutputIds;
    std::map<juce::int64, juce::Array<juce::AudioProcessorParameter*>> controlledParameters;
    std::array<std::atomic<juce::uint64>, 4> pendingParameters {};

    std::atomic<bool> sampleRateRefused { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Processor)
};

} // namespace qolt
