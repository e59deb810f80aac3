#pragma once

#include "processing/Processor.h"
#include "processing/BlockDelay.h"

namespace qolt
{
/** A node that holds a graph of nodes and runs it as one, with a cross-faded mute and
    bypass, a latency-compensated dry path and re-priming of the inner graph with recent
    input when processing resumes.

    The nodes and connections live in a juce::AudioProcessorGraph, used as a container
    only: the graph renders them itself, from a rendering plan (processing order, one
    buffer per node, delays that line up paths of different latency) made on whatever
    thread prepares or changes the graph. A channel whose only input is undelayed and
    read by nothing else is processed in place, in the buffer it comes from, and outputs
    that are already where they go are not copied. Rendering never waits for the
    message thread.

    Every operation holds the owner processor's callback lock. Processing allocates only
    when a block is larger than the prepared block size (the dry copy grows), or offline
    when a node's latency changed since the last block. */
class Graph : public Processor,
              public juce::AudioProcessorListener,
              public juce::AudioProcessorParameter::Listener
{
public:
    Graph (int numStereoInputs, int numStereoOutputs);
    ~Graph() override;

    /** Takes ownership of the node, gives it a node id and prepares it. */
    void addProcessor (Processor* node);

    /** Connects numChannels consecutive channels; false at the first refused connection. */
    bool connect (juce::uint32 sourceNodeId, juce::uint32 destinationNodeId,
                  int firstSourceChannel, int firstDestinationChannel, int numChannels);

    /** Takes the inner graph's latency (sub-graphs first when recursive) and reports it. */
    void updateLatency (bool recursive);

    juce::uint32 getInputNodeId() const noexcept { return audioInputNode->nodeID.uid; }
    juce::uint32 getOutputNodeId() const noexcept { return audioOutputNode->nodeID.uid; }

    juce::AudioParameterBool* getMuteParameter() const noexcept { return muteParameter; }
    juce::AudioParameterBool* getBypassParameter() const noexcept { return bypassParameter; }
    juce::AudioParameterFloat* getFadeTimeParameter() const noexcept { return fadeTimeParameter; }
    int getInnerLatency() const noexcept { return innerLatency; }

    /** Remakes the rendering plan now (nodes, connections and latencies as they are). */
    void rebuildNow();

    /** Test hook: false makes the next plan gather every channel by copying, which the
        in-place rendering must match. */
    void setProcessInPlace (bool shouldProcessInPlace) noexcept { processInPlace = shouldProcessInPlace; }

    /** Channels of the current plan that nodes process in the buffer of the channel
        that feeds them. */
    int getNumChannelsProcessedInPlace() const noexcept;

    //==============================================================================
    juce::Array<Processor*> getChildren() override;
    /** Passes the position on to every node; allocates nothing (audio thread). */
    void setPositionInfo (const juce::AudioPlayHead::PositionInfo& info) override;
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

protected:
    void applyParameterChange (int parameterIndex) override;

private:
    void updateFadeLength();
    void setGainTargets (bool jump);
    bool isMuted() const noexcept { return muteParameter->get(); }
    bool isBypassed() const noexcept { return bypassParameter->get(); }
    void primeInnerGraph (int numChannels);
    struct RenderPlan;
    void buildPlan();
    void planInPlaceChannels (RenderPlan& p) const;
    bool isPlanCurrent() const noexcept;
    void render (juce::AudioBuffer<float>& buffer);
    void renderChunk (juce::AudioBuffer<float>& buffer);
    int primingLength() const noexcept;
    void applyLatencyChange();

    juce::AudioParameterBool* muteParameter = nullptr;
    juce::AudioParameterBool* bypassParameter = nullptr;
    juce::AudioParameterFloat* fadeTimeParameter = nullptr;

    double preparedSampleRate = 44100.0;
    int preparedBlockSize = 1024;
    int innerLatency = 0;
    bool needsPriming = false;
    int fadeSteps = 0;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dryGain, processedGain;
    BlockDelay dryDelay;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> primingBuffer;

    juce::AudioProcessorGraph innerGraph;
    juce::AudioProcessorGraph::Node::Ptr audioInputNode, audioOutputNode;
    std::vector<Processor*> nodes; // by node id; changed under the owner's lock
    juce::int64 nextControlId = 1;
    std::unique_ptr<RenderPlan> plan;
    bool planOutdated = true;
    bool processInPlace = true;
    std::atomic<bool> latencyOutdated { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (Graph)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Graph)
};

} // namespace qolt
