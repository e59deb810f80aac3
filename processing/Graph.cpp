#include "processing/Graph.h"
#include "processing/AsyncHelpers.h"
#include "processing/ParameterHelpers.h"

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
    noteTopologyChange();
    node->setNodeId (added->nodeID.uid);
    nodes.insert (std::upper_bound (nodes.begin(), nodes.end(), node,
                                    [] (Processor* a, Processor* b) { return a->getNodeId() < b->getNodeId(); }),
                  node);
    node->addListener (static_cast<juce::AudioProcessorListener*> (this));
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
        noteTopologyChange();
        if (! added)
            return false;
    }

    return true;
}

void Graph::noteTopologyChange()
{
    // Off the message thread the framework renders the change later, on the message
    // thread; a posted call queued behind that update marks the rendering current.
    if (juce::MessageManager::existsAndIsCurrentThread() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    renderPending = true;
    callAsyncSafe (this, [this] { renderPending = false; });
}

bool Graph::isRenderPending()
{
    if (renderPending.load())
        return true;

    for (auto* child : getChildren())
        if (auto* g = dynamic_cast<Graph*> (child); g != nullptr && g->isRenderPending())
            return true;

    return false;
}

void Graph::rebuildNow()
{
    // JUCE 7.0.5 has no AudioProcessorGraph::rebuild(); a synchronous topology update
    // on the message thread builds the rendering at once.
    innerGraph.removeIllegalConnections (juce::AudioProcessorGraph::UpdateKind::sync);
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

    innerLatency = innerGraph.getLatencySamples();
    setLatencySamples (innerLatency);

    const int M = 2 * juce::jmin (getNumStereoInputs(), getNumStereoOutputs());
    const int wanted = 2 * (preparedBlockSize + innerLatency);

    if (dryDelay.getCapacity() < wanted)
        dryDelay.setCapacity (juce::jmax (1, M), wanted);

    const int channels = juce::jmax (2 * getNumStereoInputs(), 2 * getNumStereoOutputs(), 1);
    if (primingBuffer.getNumChannels() < channels || primingBuffer.getNumSamples() < primingLength())
        primingBuffer.setSize (channels, juce::jmax (1, primingLength()));

    dryDelay.clear();
    dryDelay.setDelay (innerLatency);
}

void Graph::applyLatencyChange()
{
    OptionalScopedLock sl (getCallbackLock());
    rebuildNow();
    updateLatency (true);
}

void Graph::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (! details.latencyChanged)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        applyLatencyChange();
    else
        callAsyncSafe (this, [this] { applyLatencyChange(); });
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

    innerGraph.setPlayConfigDetails (2 * getNumStereoInputs(), 2 * getNumStereoOutputs(), sampleRate, blockSize);
    innerGraph.prepareToPlay (sampleRate, blockSize);
    noteTopologyChange();

    reset();
}

void Graph::releaseResources()
{
    OptionalScopedLock sl (getCallbackLock());
    innerGraph.releaseResources();
}

void Graph::reset()
{
    OptionalScopedLock sl (getCallbackLock());
    setGainTargets (true);
    dryDelay.clear();
    needsPriming = false;
    innerGraph.reset();
}

void Graph::setNonRealtime (bool isNonRealtime) noexcept
{
    OptionalScopedLock sl (getCallbackLock());
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    innerGraph.setNonRealtime (isNonRealtime);
}

int Graph::primingLength() const noexcept
{
    // Whole prepared blocks: the framework's graph reallocates its buffers whenever the
    // block size changes, so priming never hands it a block of another size.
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
        emptyMidi.clear();
        innerGraph.processBlock (piece, emptyMidi);
    }

    needsPriming = false;
}

void Graph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    OptionalScopedLock sl (getCallbackLock());

    const int N = buffer.getNumSamples();
    const int K = buffer.getNumChannels();
    const int L = innerLatency;
    const int I = 2 * getNumStereoInputs();
    const int O = 2 * getNumStereoOutputs();
    const int M = juce::jmin (I, O);

    // The framework's graph waits, offline, for a rendering that only the message thread
    // can make; never wait for it here while holding the lock the message thread needs.
    if (renderPending.load() && isNonRealtime() && ! juce::MessageManager::existsAndIsCurrentThread())
    {
        buffer.clear();
        return;
    }

    // Parameter changes that could not take the lock when they were made.
    applyPendingParameterChanges();
    for (auto* node : nodes)
        node->applyPendingParameterChanges();

    if (L > 0 && needsPriming)
        primeInnerGraph (K);

    const bool ramping = dryGain.isSmoothing() || processedGain.isSmoothing();
    const bool mute = isMuted();
    const bool bypass = isBypassed();

    if (! (L > 0 || ramping || mute || bypass || K > O))
    {
        innerGraph.processBlock (buffer, midi);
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
        innerGraph.processBlock (buffer, midi);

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
        innerGraph.processBlock (buffer, midi);
    }

    for (int c = O; c < K; ++c)
        buffer.copyFrom (c, 0, dryBuffer, c, 0, N);
}

} // namespace qolt
