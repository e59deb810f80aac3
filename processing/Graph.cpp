#include "processing/Graph.h"
#include "processing/AsyncHelpers.h"
#include "processing/ParameterHelpers.h"

#include <map>

namespace qolt
{
Graph::Graph (int numIn, int numOut) : Processor (numIn, numOut)
{
    innerGraph.setPlayConfigDetails (2 * numIn, 2 * numOut, preparedSampleRate, preparedBlockSize);

    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
    audioInputNode = innerGraph.addNode (std::make_unique<IO> (IO::audioInputNode));
    audioOutputNode = innerGraph.addNode (std::make_unique<IO> (IO::audioOutputNode));

    auto mute = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mute", 1 }, "Mute", false);
    auto bypass = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false);
    auto fade = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "fadeTime", 1 }, "Mute/Bypass Fade Time", makeRangeWithCentre (0.0f, 100.0f, 1000.0f), 10.0f,
        juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (
            [] (float v, int n) { return formatOneDecimal (v, n); }));

    muteParameter = mute.get();
    bypassParameter = bypass.get();
    fadeTimeParameter = fade.get();

    addParameter (mute.release());
    addParameter (bypass.release());
    addParameter (fade.release());

    for (auto* p : getParameters())
        p->addListener (this);

    // Made now rather than on first use: latency updates may be posted from two threads.
    juce::WeakReference<Graph> { this };

    dryGain.reset (0);
    processedGain.reset (0);
    dryGain.setCurrentAndTargetValue (0.0f);
    processedGain.setCurrentAndTargetValue (0.0f);
}

Graph::~Graph()
{
    masterReference.clear();

    for (auto* p : getParameters())
        p->removeListener (this);

    for (auto* child : getChildren())
        child->removeListener (static_cast<juce::AudioProcessorListener*> (this));

    audioInputNode = nullptr;
    audioOutputNode = nullptr;
    innerGraph.clear();
}

void Graph::addProcessor (Processor* node)
{
    OptionalScopedLock sl (getCallbackLock());

    auto added = innerGraph.addNode (std::unique_ptr<juce::AudioProcessor> (node));
    planOutdated = true;
    node->setNodeId (added->nodeID.uid);
    nodes.insert (std::upper_bound (nodes.begin(), nodes.end(), node,
                                    [] (Processor* a, Processor* b) { return a->getNodeId() < b->getNodeId(); }),
                  node);
    node->addListener (static_cast<juce::AudioProcessorListener*> (this));

    // A node joins under the graph's owner at once: its lock then guards it against a
    // latency update posted to the message thread while the graph is still being built.
    if (auto* owner = getOwnerProcessor())
        node->setOwnerProcessor (owner, true);

    node->prepareToPlay (preparedSampleRate, preparedBlockSize);

    for (int k = 0; k < node->getNumControlOutputs(); ++k)
        node->setControlOutputId (k, nextControlId++);
}

bool Graph::connect (juce::uint32 sourceNodeId, juce::uint32 destinationNodeId,
                     int firstSourceChannel, int firstDestinationChannel, int numChannels)
{
    OptionalScopedLock sl (getCallbackLock());

    using NodeID = juce::AudioProcessorGraph::NodeID;

    for (int k = 0; k < numChannels; ++k)
    {
        juce::AudioProcessorGraph::Connection c { { NodeID (sourceNodeId), firstSourceChannel + k },
                                                  { NodeID (destinationNodeId), firstDestinationChannel + k } };
        const bool added = innerGraph.addConnection (c);
        planOutdated = true;
        if (! added)
            return false;
    }

    return true;
}

//==============================================================================
struct Graph::RenderPlan
{
    /** One connection into a node or the graph's output, delayed where its source is
        ahead of the other inputs. */
    struct Input
    {
        int sourceStep = -1; // -1: the graph's input
        int sourceChannel = 0;
        int destinationChannel = 0;
        int delay = 0;
        bool mayStayInPlace = false; // an output that may already sit where it goes
        std::vector<float> ring;
        int ringPos = 0;

        /** Writes (replace) or adds (! replace) the source, delayed, into destination. */
        void deliver (const float* source, float* destination, int numSamples, bool replace) noexcept
        {
            auto put = [replace] (float* to, const float* from, int count) noexcept
            {
                if (count <= 0)
                    return;
                if (replace)
                    juce::FloatVectorOperations::copy (to, from, count);
                else
                    juce::FloatVectorOperations::add (to, from, count);
            };

            if (delay == 0)
            {
                put (destination, source, numSamples);
                return;
            }

            // The ring holds the last `delay` samples, oldest at ringPos.
            float* r = ring.data();
            const int fromRing = juce::jmin (numSamples, delay);
            const int firstPart = juce::jmin (fromRing, delay - ringPos);
            put (destination, r + ringPos, firstPart);
            put (destination + firstPart, r, fromRing - firstPart);
            put (destination + fromRing, source, numSamples - fromRing);

            if (numSamples >= delay)
            {
                juce::FloatVectorOperations::copy (r, source + numSamples - delay, delay);
                ringPos = 0;
            }
            else
            {
                const int head = juce::jmin (numSamples, delay - ringPos);
                juce::FloatVectorOperations::copy (r + ringPos, source, head);
                juce::FloatVectorOperations::copy (r, source + head, numSamples - head);
                ringPos = (ringPos + numSamples) % delay;
            }
        }

        void clear() noexcept
        {
            std::fill (ring.begin(), ring.end(), 0.0f);
            ringPos = 0;
        }
    };

    /** A channel processed in place in the channel that feeds it: its only input is
        undelayed and nothing else reads that source channel. */
    struct Alias
    {
        int channel = 0;
        int sourceStep = -1; // -1: the graph's input
        int sourceChannel = 0;
    };

    struct Step
    {
        juce::AudioProcessor* processor = nullptr;
        int latency = 0; // the node's latency the delays were made for
        juce::AudioBuffer<float> buffer;
        int numChannels = 0;
        std::vector<Input> inputs; // those of the channels not processed in place
        std::vector<Alias> aliases;
        juce::uint64 aliasMask = 0;
        std::vector<float*> channels; // where each channel is processed
    };

    std::vector<Step> steps;
    std::vector<Input> outputs;
    juce::AudioBuffer<float> outputBuffer;
    bool outputsIntoBuffer = false; // no output reads the block where another is written
    juce::MidiBuffer midi;
    int blockSize = 0;
    int latency = 0;
};

void Graph::buildPlan()
{
    OptionalScopedLock sl (getCallbackLock());

    using Connection = juce::AudioProcessorGraph::Connection;
    const auto inputId = audioInputNode->nodeID;
    const auto outputId = audioOutputNode->nodeID;
    const auto connections = innerGraph.getConnections();

    // Processing order: a node comes after every node that feeds it.
    std::vector<juce::AudioProcessorGraph::Node*> order;
    std::vector<juce::AudioProcessorGraph::Node*> remaining;
    for (auto* node : innerGraph.getNodes())
        if (node->nodeID != inputId && node->nodeID != outputId)
            remaining.push_back (node);

    auto isPlaced = [&order] (juce::AudioProcessorGraph::NodeID id)
    {
        return std::any_of (order.begin(), order.end(), [id] (auto* n) { return n->nodeID == id; });
    };

    while (! remaining.empty())
    {
        auto ready = std::find_if (remaining.begin(), remaining.end(), [&] (auto* node)
        {
            return std::all_of (connections.begin(), connections.end(), [&] (const Connection& c)
            {
                return c.destination.nodeID != node->nodeID || c.source.nodeID == inputId || isPlaced (c.source.nodeID);
            });
        });

        if (ready == remaining.end())
            ready = remaining.begin(); // a cycle: the framework refuses those, so never here

        order.push_back (*ready);
        remaining.erase (ready);
    }

    auto newPlan = std::make_unique<RenderPlan>();
    newPlan->blockSize = juce::jmax (1, preparedBlockSize);
    newPlan->steps.resize (order.size());

    // Latency of each node's output, counted from the graph's input.
    std::vector<int> outputLatency (order.size(), 0);
    auto stepOf = [&order] (juce::AudioProcessorGraph::NodeID id)
    {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i]->nodeID == id)
                return (int) i;
        return -1;
    };

    auto makeInputs = [&] (juce::AudioProcessorGraph::NodeID destination, int& arrival)
    {
        std::vector<RenderPlan::Input> inputs;
        arrival = 0;

        for (const auto& c : connections)
        {
            if (c.destination.nodeID != destination || c.source.isMIDI() || c.destination.isMIDI())
                continue;

            RenderPlan::Input in;
            in.sourceStep = c.source.nodeID == inputId ? -1 : stepOf (c.source.nodeID);
            in.sourceChannel = c.source.channelIndex;
            in.destinationChannel = c.destination.channelIndex;
            if (c.source.nodeID != inputId && in.sourceStep < 0)
                continue;

            in.delay = in.sourceStep < 0 ? 0 : outputLatency[(size_t) in.sourceStep];
            arrival = juce::jmax (arrival, in.delay);
            inputs.push_back (std::move (in));
        }

        // Every input arrives as late as the latest one.
        for (auto& in : inputs)
        {
            in.delay = arrival - in.delay;
            in.ring.assign ((size_t) in.delay, 0.0f);
        }

        return inputs;
    };

    for (size_t i = 0; i < order.size(); ++i)
    {
        auto& step = newPlan->steps[i];
        step.processor = order[i]->getProcessor();
        step.numChannels = juce::jmax (1, step.processor->getTotalNumInputChannels(), step.processor->getTotalNumOutputChannels());
        step.buffer.setSize (step.numChannels, newPlan->blockSize);
        step.latency = step.processor->getLatencySamples();

        int arrival = 0;
        step.inputs = makeInputs (order[i]->nodeID, arrival);
        outputLatency[i] = arrival + step.latency;
    }

    newPlan->outputs = makeInputs (outputId, newPlan->latency);
    if (processInPlace)
        planInPlaceChannels (*newPlan);
    else
        for (auto& step : newPlan->steps)
            for (int c = 0; c < step.numChannels; ++c)
                step.channels.push_back (step.buffer.getWritePointer (c));
    const int channels = juce::jmax (2 * getNumStereoInputs(), 2 * getNumStereoOutputs(), 1);
    newPlan->outputBuffer.setSize (channels, newPlan->blockSize);
    newPlan->midi.ensureSize (2048);

    plan = std::move (newPlan);
    planOutdated = false;
}

void Graph::planInPlaceChannels (RenderPlan& p) const
{
    const int graphInputs = 2 * getNumStereoInputs();

    // How many inputs, anywhere in the plan, read each source channel.
    std::map<std::pair<int, int>, int> readers;
    for (const auto& step : p.steps)
        for (const auto& in : step.inputs)
            ++readers[{ in.sourceStep, in.sourceChannel }];
    for (const auto& in : p.outputs)
        ++readers[{ in.sourceStep, in.sourceChannel }];

    // For each channel, the channel of the block the graph renders into that it is
    // processed in (through the graph's input, directly or in place along a chain), or
    // -1 for a channel in the step's own buffer.
    std::vector<std::vector<int>> blockChannel (p.steps.size());
    auto blockChannelOf = [&] (const RenderPlan::Input& in)
    {
        if (in.sourceStep < 0)
            return in.sourceChannel;
        const auto& source = blockChannel[(size_t) in.sourceStep];
        return in.sourceChannel < (int) source.size() ? source[(size_t) in.sourceChannel] : -1;
    };

    for (size_t i = 0; i < p.steps.size(); ++i)
    {
        auto& step = p.steps[i];
        step.channels.resize ((size_t) step.numChannels);
        for (int c = 0; c < step.numChannels; ++c)
            step.channels[(size_t) c] = step.buffer.getWritePointer (c);
        blockChannel[i].assign ((size_t) step.numChannels, -1);

        std::vector<RenderPlan::Input> copied;

        for (auto& in : step.inputs)
        {
            const int c = in.destinationChannel;
            const bool sourceExists = in.sourceStep < 0 ? in.sourceChannel < graphInputs
                                                        : in.sourceChannel < p.steps[(size_t) in.sourceStep].numChannels;
            const bool onlyInput = std::count_if (step.inputs.begin(), step.inputs.end(),
                                                  [c] (const RenderPlan::Input& other) { return other.destinationChannel == c; }) == 1;

            if (in.delay == 0 && c < step.numChannels && c < 64 && sourceExists && onlyInput
                && readers[{ in.sourceStep, in.sourceChannel }] == 1)
            {
                step.aliases.push_back ({ c, in.sourceStep, in.sourceChannel });
                step.aliasMask |= (juce::uint64) 1 << c;
                blockChannel[i][(size_t) c] = blockChannelOf (in);
            }
            else
            {
                copied.push_back (std::move (in));
            }
        }

        step.inputs = std::move (copied);
    }

    // An output whose only input is undelayed and processed in the very channel of the
    // block it goes to is already there. The outputs can be written straight into the
    // block when every output that reads the block is such a one: then no output writes
    // a channel of the block that another still has to read.
    for (auto& in : p.outputs)
    {
        const int c = in.destinationChannel;
        in.mayStayInPlace = in.delay == 0 && blockChannelOf (in) == c
                            && std::count_if (p.outputs.begin(), p.outputs.end(),
                                              [c] (const RenderPlan::Input& other) { return other.destinationChannel == c; }) == 1;
    }

    p.outputsIntoBuffer = std::all_of (p.outputs.begin(), p.outputs.end(), [&] (const RenderPlan::Input& in)
    {
        return in.mayStayInPlace || blockChannelOf (in) < 0;
    });
}

void Graph::render (juce::AudioBuffer<float>& buffer)
{
    if (plan == nullptr)
    {
        buffer.clear();
        return;
    }

    const int total = buffer.getNumSamples();

    for (int start = 0; start < total; start += plan->blockSize)
    {
        const int n = juce::jmin (plan->blockSize, total - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        renderChunk (piece);
    }
}

void Graph::renderChunk (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int inputChannels = juce::jmin (buffer.getNumChannels(), 2 * getNumStereoInputs());

    auto sourceOf = [&] (const RenderPlan::Input& in) -> const float*
    {
        if (in.sourceStep < 0)
            return in.sourceChannel < inputChannels ? buffer.getReadPointer (in.sourceChannel) : nullptr;

        const auto& source = plan->steps[(size_t) in.sourceStep];
        return in.sourceChannel < source.numChannels ? source.channels[(size_t) in.sourceChannel] : nullptr;
    };

    for (auto& step : plan->steps)
    {
        // A channel processed in place takes its source's channel for this chunk (the
        // graph's input moves with the chunk); a missing input channel is silence.
        for (const auto& alias : step.aliases)
        {
            float* channel = nullptr;
            if (alias.sourceStep >= 0)
                channel = plan->steps[(size_t) alias.sourceStep].channels[(size_t) alias.sourceChannel];
            else if (alias.sourceChannel < inputChannels)
                channel = buffer.getWritePointer (alias.sourceChannel);

            if (channel == nullptr)
            {
                channel = step.buffer.getWritePointer (alias.channel);
                juce::FloatVectorOperations::clear (channel, n);
            }

            step.channels[(size_t) alias.channel] = channel;
        }

        // Each other channel gets its first input copied and any further one added; a
        // channel without inputs is cleared.
        auto written = step.aliasMask;
        for (auto& in : step.inputs)
        {
            auto* source = sourceOf (in);
            const int c = in.destinationChannel;
            if (source == nullptr || c >= step.numChannels || c >= 64)
                continue;

            const auto bit = (juce::uint64) 1 << c;
            in.deliver (source, step.buffer.getWritePointer (c), n, (written & bit) == 0);
            written |= bit;
        }

        for (int c = 0; c < step.numChannels; ++c)
            if (c >= 64 || (written & ((juce::uint64) 1 << c)) == 0)
                juce::FloatVectorOperations::clear (step.channels[(size_t) c], n);

        juce::AudioBuffer<float> view (step.channels.data(), step.numChannels, n);
        plan->midi.clear();
        step.processor->processBlock (view, plan->midi);
    }

    // As the framework's graph: every channel is the output node's (silence where
    // nothing is connected). An output that already sits in its channel of the block
    // stays there. The others go straight into the block when none of them reads it,
    // otherwise through the output buffer; channels the block does not show still take
    // their inputs, so that the delays stay in step.
    const int outChannels = plan->outputBuffer.getNumChannels();
    const int shown = juce::jmin (outChannels, 2 * getNumStereoOutputs(), buffer.getNumChannels());
    const bool direct = plan->outputsIntoBuffer;
    juce::uint64 written = 0, inPlace = 0;

    for (auto& in : plan->outputs)
    {
        auto* source = sourceOf (in);
        const int c = in.destinationChannel;
        if (source == nullptr || c >= outChannels || c >= 64)
            continue;

        const auto bit = (juce::uint64) 1 << c;

        if (in.mayStayInPlace && c < shown && source == buffer.getReadPointer (c))
        {
            inPlace |= bit;
            written |= bit;
            continue;
        }

        float* destination = direct && c < shown ? buffer.getWritePointer (c) : plan->outputBuffer.getWritePointer (c);
        in.deliver (source, destination, n, (written & bit) == 0);
        written |= bit;
    }

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto bit = (juce::uint64) 1 << c;
        if (c >= shown || (written & bit) == 0)
            buffer.clear (c, 0, n);
        else if (! direct && (inPlace & bit) == 0)
            buffer.copyFrom (c, 0, plan->outputBuffer, c, 0, n);
    }
}

void Graph::rebuildNow()
{
    buildPlan();
}

int Graph::getNumChannelsProcessedInPlace() const noexcept
{
    OptionalScopedLock sl (getCallbackLock());
    int count = 0;
    if (plan != nullptr)
        for (const auto& step : plan->steps)
            count += (int) step.aliases.size();
    return count;
}

bool Graph::isPlanCurrent() const noexcept
{
    if (plan == nullptr || planOutdated || plan->blockSize != juce::jmax (1, preparedBlockSize))
        return false;

    for (const auto& step : plan->steps)
        if (step.latency != step.processor->getLatencySamples())
            return false;

    return true;
}

void Graph::updateLatency (bool recursive)
{
    OptionalScopedLock sl (getCallbackLock());

    if (recursive)
    {
        std::function<void (Processor&)> visit = [&visit] (Processor& node)
        {
            for (auto* child : node.getChildren())
            {
                if (auto* g = dynamic_cast<Graph*> (child))
                    g->updateLatency (false);
                visit (*child);
            }
        };
        visit (*this);
    }

    // A plan that still fits is kept: remaking it would drop the audio in its delays.
    if (! isPlanCurrent())
        buildPlan();

    innerLatency = plan->latency;
    setLatencySamples (innerLatency);

    const int M = 2 * juce::jmin (getNumStereoInputs(), getNumStereoOutputs());
    const int wanted = 2 * (preparedBlockSize + innerLatency);

    if (dryDelay.getCapacity() < wanted)
        dryDelay.setCapacity (juce::jmax (1, M), wanted);

    const int channels = juce::jmax (2 * getNumStereoInputs(), 2 * getNumStereoOutputs(), 1);
    if (primingBuffer.getNumChannels() < channels || primingBuffer.getNumSamples() < primingLength())
        primingBuffer.setSize (channels, juce::jmax (1, primingLength()));

    // The dry history is what a bypass or a cross-fade plays and what priming replays:
    // it is dropped only when the latency it is read at changes. A recomputation that
    // finds the same latency (a latency update posted earlier and run late, perhaps
    // after the first blocks) leaves the audio alone.
    if (dryDelay.getDelay() != innerLatency)
    {
        dryDelay.clear();
        dryDelay.setDelay (innerLatency);
    }
}

void Graph::applyLatencyChange()
{
    OptionalScopedLock sl (getCallbackLock());
    latencyOutdated = false;
    updateLatency (true);
}

void Graph::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (! details.latencyChanged)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyLatencyChange();
    }
    else
    {
        // Offline, the next block takes the new latency itself (see processBlock).
        latencyOutdated = true;
        callAsyncSafe (this, [this] { applyLatencyChange(); });
    }
}

juce::Array<Processor*> Graph::getChildren()
{
    OptionalScopedLock sl (getCallbackLock());

    juce::Array<Processor*> children;
    children.addArray (nodes.data(), (int) nodes.size());
    return children;
}

void Graph::setPositionInfo (const juce::AudioPlayHead::PositionInfo& info)
{
    OptionalScopedLock sl (getCallbackLock());

    for (auto* node : nodes)
        node->setPositionInfo (info);
}

void Graph::updateFadeLength()
{
    const auto seconds = (float) (fadeTimeParameter->get() / 1000.0f);
    fadeSteps = (int) std::floor ((double) seconds * preparedSampleRate);
}

void Graph::setGainTargets (bool jump)
{
    const bool bypass = isBypassed();
    const bool mute = isMuted();

    const float dryTarget = (bypass && ! mute) ? 1.0f : 0.0f;
    const float processedTarget = (! bypass && ! mute) ? 1.0f : 0.0f;

    if (jump || fadeSteps == 0)
    {
        dryGain.setCurrentAndTargetValue (dryTarget);
        processedGain.setCurrentAndTargetValue (processedTarget);
    }
    else
    {
        dryGain.setTargetValue (dryTarget);
        processedGain.setTargetValue (processedTarget);
    }
}

void Graph::parameterValueChanged (int parameterIndex, float)
{
    parameterChanged (parameterIndex);
}

void Graph::applyParameterChange (int parameterIndex)
{
    if (parameterIndex == 2)
    {
        updateFadeLength();
        dryGain.reset (fadeSteps);
        processedGain.reset (fadeSteps);
        dryGain.setCurrentAndTargetValue (dryGain.getTargetValue());
        processedGain.setCurrentAndTargetValue (processedGain.getTargetValue());
        return;
    }

    const bool processing = ! isMuted() && ! isBypassed();
    setGainTargets (false);

    if (processing)
    {
        innerGraph.reset();
        if (innerLatency > 0)
            needsPriming = true;
    }
}

void Graph::prepareToPlay (double sampleRate, int blockSize)
{
    OptionalScopedLock sl (getCallbackLock());

    // A refused rate leaves the graph and its nodes as they were; blocks pass unchanged.
    if (! acceptSampleRate (sampleRate))
        return;

    preparedSampleRate = sampleRate;
    preparedBlockSize = blockSize;

    updateFadeLength();
    dryGain.reset (fadeSteps);
    processedGain.reset (fadeSteps);
    dryGain.setCurrentAndTargetValue (dryGain.getTargetValue());
    processedGain.setCurrentAndTargetValue (processedGain.getTargetValue());

    const int M = 2 * juce::jmin (getNumStereoInputs(), getNumStereoOutputs());
    dryDelay.setCapacity (juce::jmax (1, M), 2 * (blockSize + innerLatency));
    dryDelay.setDelay (innerLatency);

    const int K = juce::jmax (2 * getNumStereoInputs(), 2 * getNumStereoOutputs(), 1);
    if (dryBuffer.getNumChannels() != K || dryBuffer.getNumSamples() != blockSize)
        dryBuffer.setSize (K, blockSize);
    if (primingBuffer.getNumChannels() < K || primingBuffer.getNumSamples() < primingLength())
        primingBuffer.setSize (K, juce::jmax (1, primingLength()));

    // The nodes are prepared here, on this thread, and the rendering is made at once:
    // nothing is left for the message thread.
    for (auto* node : nodes)
    {
        node->setRateAndBufferSizeDetails (sampleRate, blockSize);
        node->prepareToPlay (sampleRate, blockSize);
    }

    updateLatency (true);
    reset();
}

void Graph::releaseResources()
{
    OptionalScopedLock sl (getCallbackLock());
    for (auto* node : nodes)
        node->releaseResources();
}

void Graph::reset()
{
    OptionalScopedLock sl (getCallbackLock());

    // Changes that could not take the lock when they were made are applied first, so
    // that the state a reset leaves does not depend on whether they came in time.
    applyPendingParameterChanges();
    for (auto* node : nodes)
        node->applyPendingParameterChanges();

    setGainTargets (true);
    dryDelay.clear();
    needsPriming = false;
    innerGraph.reset();

    if (plan != nullptr)
    {
        for (auto& step : plan->steps)
            for (auto& in : step.inputs)
                in.clear();
        for (auto& in : plan->outputs)
            in.clear();
    }
}

void Graph::setNonRealtime (bool isNonRealtime) noexcept
{
    OptionalScopedLock sl (getCallbackLock());
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    innerGraph.setNonRealtime (isNonRealtime);
}

int Graph::primingLength() const noexcept
{
    // Whole prepared blocks, so that the priming input lines up with the chunks the
    // rendering hands its nodes; the buffer for it is sized when the latency is taken.
    const int block = juce::jmax (1, preparedBlockSize);
    return (innerLatency + block - 1) / block * block;
}

void Graph::primeInnerGraph (int numChannels)
{
    const int L = primingLength();
    const int M = 2 * juce::jmin (getNumStereoInputs(), getNumStereoOutputs());
    const int channels = juce::jmin (numChannels, primingBuffer.getNumChannels());

    juce::AudioBuffer<float> scratch (primingBuffer.getArrayOfWritePointers(), channels, L);
    scratch.clear();

    for (int c = 0; c < juce::jmin (M, channels); ++c)
        for (int s = 0; s < L; ++s)
            scratch.setSample (c, s, dryDelay.getPast (c, L - s));

    for (int start = 0; start < L; start += preparedBlockSize)
    {
        const int n = juce::jmin (preparedBlockSize, L - start);
        juce::AudioBuffer<float> piece (scratch.getArrayOfWritePointers(), channels, start, n);
        render (piece);
    }

    needsPriming = false;
}

void Graph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    OptionalScopedLock sl (getCallbackLock());

    const int N = buffer.getNumSamples();
    const int K = buffer.getNumChannels();
    const int I = 2 * getNumStereoInputs();
    const int O = 2 * getNumStereoOutputs();
    const int M = juce::jmin (I, O);

    if (isSampleRateRefused())
    {
        for (int c = juce::jmin (I, O); c < K; ++c)
            buffer.clear (c, 0, N);
        return;
    }

    // Offline nothing waits for the message thread: a node's new latency and a changed
    // topology are taken here. In real time the rendering made last is used until the
    // message thread has made the new one.
    if (isNonRealtime() || juce::MessageManager::existsAndIsCurrentThread())
    {
        if (latencyOutdated)
            applyLatencyChange();
        if (plan == nullptr || planOutdated)
            buildPlan();
    }

    midi.clear();

    // Parameter changes that could not take the lock when they were made.
    applyPendingParameterChanges();
    for (auto* node : nodes)
        node->applyPendingParameterChanges();

    const int L = innerLatency;

    if (L > 0 && needsPriming)
        primeInnerGraph (K);

    const bool ramping = dryGain.isSmoothing() || processedGain.isSmoothing();
    const bool mute = isMuted();
    const bool bypass = isBypassed();

    // Without a fade and without extra channels no dry copy is needed. Processing or
    // muted, the dry line only has to keep the recent input for a later fade or
    // priming: the input is written into it and nothing is read back. Bypassed, the
    // block is delayed in place.
    if (! ramping && K <= O)
    {
        if (bypass && ! mute)
        {
            if (L > 0)
            {
                for (int c = 0; c < juce::jmin (M, K); ++c)
                    dryDelay.process (c, buffer.getWritePointer (c), N);
                dryDelay.advance (N);

                for (int c = I; c < K; ++c)
                    buffer.clear (c, 0, N);
            }
            return;
        }

        if (L > 0)
        {
            for (int c = 0; c < juce::jmin (M, K); ++c)
                dryDelay.push (c, buffer.getReadPointer (c), N);
            dryDelay.advance (N);
        }

        if (mute)
            buffer.clear();
        else
            render (buffer);
        return;
    }

    dryBuffer.setSize (K, N, false, false, true);
    for (int c = 0; c < K; ++c)
        dryBuffer.copyFrom (c, 0, buffer, c, 0, N);

    if (L > 0)
    {
        for (int c = 0; c < juce::jmin (M, K); ++c)
        {
            dryDelay.process (c, dryBuffer.getWritePointer (c), N);
        }
        dryDelay.advance (N);

        for (int c = I; c < juce::jmin (O, K); ++c)
            dryBuffer.clear (c, 0, N);
    }

    if (ramping)
    {
        render (buffer);

        for (int s = 0; s < N; ++s)
        {
            const float dg = dryGain.getNextValue();
            const float pg = processedGain.getNextValue();

            for (int c = 0; c < K; ++c)
            {
                dryBuffer.getWritePointer (c)[s] *= dg;
                buffer.getWritePointer (c)[s] *= pg;
            }
        }

        for (int c = 0; c < juce::jmin (O, K); ++c)
            buffer.addFrom (c, 0, dryBuffer, c, 0, N);
    }
    else if (mute)
    {
        for (int c = 0; c < juce::jmin (O, K); ++c)
            buffer.clear (c, 0, N);
    }
    else if (bypass)
    {
        for (int c = 0; c < juce::jmin (O, K); ++c)
            buffer.copyFrom (c, 0, dryBuffer, c, 0, N);
    }
    else
    {
        render (buffer);
    }

    for (int c = O; c < K; ++c)
        buffer.copyFrom (c, 0, dryBuffer, c, 0, N);
}

} // namespace qolt
