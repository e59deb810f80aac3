#include "common/MockNodes.h"
#include "common/TestSignals.h"
#include "processing/Graph.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace mocknodes;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 256;

/** Processes `input` (same signal on both channels) through the graph in blocks,
    calling `beforeBlock` with the block index first; returns channel 0. */
std::vector<float> render (qolt::Graph& graph, const std::vector<float>& input, int blockSize,
                           std::function<void (int)> beforeBlock = {})
{
    std::vector<float> out (input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (size_t start = 0, b = 0; start < input.size(); start += (size_t) blockSize, ++b)
    {
        if (beforeBlock)
            beforeBlock ((int) b);

        const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);
        graph.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) start);
    }
    return out;
}

void setParam (juce::AudioProcessorParameter* p, float v)
{
    p->setValue (v);
    p->sendValueChangedMessageToListeners (v);
}

/** Prepares as the plug-in does: prepare, then take the rendered latency. */
void prepare (qolt::Graph& graph)
{
    graph.prepareToPlay (rate, block);
    graph.updateLatency (true);
    graph.reset();
}

std::vector<float> ramp (int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.001f * (float) (i % 997) - 0.5f;
    return x;
}
} // namespace

TEST (Graph, BypassWithLatencyOutputsInputDelayedByExactlyTheLatency)
{
    for (int latency : { 0, 1, 37, 300 })
    {
        for (int blockSize : { block, 1, 2000 })
        {
            qolt::Graph graph (1, 1);
            wireThrough (graph, new DelayNode (latency, 0.25f));
            prepare (graph);
            EXPECT_EQ (graph.getLatencySamples(), latency);

            setParam (graph.getBypassParameter(), 1.0f);
            graph.reset();

            const auto in = ramp (4000);
            const auto out = render (graph, in, blockSize);

            for (size_t i = 0; i < in.size(); ++i)
            {
                const float expected = i >= (size_t) latency ? in[i - (size_t) latency] : 0.0f;
                ASSERT_FLOAT_EQ (out[i], expected) << "latency " << latency << " block " << blockSize << " sample " << i;
            }
        }
    }
}

TEST (Graph, ProcessedPathAndDryPathLineUp)
{
    // The node adds 0.25 and delays by L; bypass gives the input delayed by L without
    // the offset: a null of the two differs by exactly the offset everywhere.
    const int latency = 64;
    qolt::Graph graph (1, 1);
    wireThrough (graph, new DelayNode (latency, 0.25f));
    prepare (graph);

    const auto in = ramp (3000);
    const auto processed = render (graph, in, block);

    setParam (graph.getBypassParameter(), 1.0f);
    graph.reset();
    const auto bypassed = render (graph, in, block);

    for (size_t i = (size_t) latency; i < in.size(); ++i)
        ASSERT_NEAR (processed[i] - bypassed[i], 0.25f, 1e-6f) << i;
}

// While processing steadily the dry path only records the input; a bypass that starts
// later still fades to the input delayed by exactly the latency, for any block size
// (also blocks longer than the dry line holds).
TEST (Graph, BypassAfterSteadyProcessingFadesToTheExactlyDelayedInput)
{
    const int latency = 100;
    for (int blockSize : { 1, 64, 256, 2000 })
    {
        qolt::Graph graph (1, 1);
        wireThrough (graph, new DelayNode (latency, 0.25f));
        prepare (graph);

        const int fade = (int) std::floor ((double) (graph.getFadeTimeParameter()->get() / 1000.0f) * rate);
        const auto in = ramp (12000);
        const size_t switchAt = (size_t) (6000 / blockSize) * (size_t) blockSize;
        const auto out = render (graph, in, blockSize, [&] (int b)
                                 { if ((size_t) b * (size_t) blockSize == switchAt) setParam (graph.getBypassParameter(), 1.0f); });

        for (size_t i = (size_t) latency; i < in.size(); ++i)
        {
            const auto k = (double) i - (double) switchAt + 1.0; // steps into the fade
            const double processedGain = k <= 0.0 ? 1.0 : std::max (0.0, 1.0 - k / fade);
            ASSERT_NEAR (out[i] - in[i - (size_t) latency], 0.25 * processedGain, 1e-5) << "block " << blockSize << " sample " << i;
        }
    }
}

TEST (Graph, MuteAndBypassCrossFadeOverTheFadeTime)
{
    qolt::Graph graph (1, 1);
    wireThrough (graph, new DelayNode (0, 0.0f));
    setParam (graph.getFadeTimeParameter(), graph.getFadeTimeParameter()->convertTo0to1 (10.0f));
    prepare (graph);

    const int fade = (int) std::floor ((double) (graph.getFadeTimeParameter()->get() / 1000.0f) * rate); // about 441
    const std::vector<float> ones (4096, 1.0f);

    // Mute at block 2: the output ramps from 1 to 0 in `fade` equal steps, then stays 0.
    const auto out = render (graph, ones, block, [&] (int b) { if (b == 2) setParam (graph.getMuteParameter(), 1.0f); });

    const size_t start = 2 * block;
    for (size_t i = 0; i < start; ++i)
        ASSERT_FLOAT_EQ (out[i], 1.0f);
    for (int k = 1; k <= fade; ++k)
        ASSERT_NEAR (out[start + (size_t) k - 1], 1.0f - (float) k / (float) fade, 1e-4f) << k;
    for (size_t i = start + (size_t) fade; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f);

    EXPECT_LE (testsignals::maxStep (out.data(), out.size()), 1.0 / fade + 1e-4);
}

TEST (Graph, ZeroFadeTimeSwitchesAtTheNextSample)
{
    qolt::Graph graph (1, 1);
    wireThrough (graph, new DelayNode (0, 0.5f));
    setParam (graph.getFadeTimeParameter(), 0.0f);
    prepare (graph);

    const std::vector<float> zeros (1024, 0.0f);
    const auto out = render (graph, zeros, block, [&] (int b) { if (b == 1) setParam (graph.getBypassParameter(), 1.0f); });

    for (int i = 0; i < block; ++i)
        ASSERT_FLOAT_EQ (out[(size_t) i], 0.5f);
    for (size_t i = block; i < out.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], 0.0f);
}

TEST (Graph, LeavingBypassPrimesTheInnerGraphSoProcessingContinuesTheSignal)
{
    // After leaving bypass with latency L, the node is fed the last L input samples,
    // so its output right away is the continuous, delayed input (no gap of zeros).
    const int latency = 100;
    qolt::Graph graph (1, 1);
    auto* node = new DelayNode (latency, 0.0f);
    wireThrough (graph, node);
    setParam (graph.getFadeTimeParameter(), graph.getFadeTimeParameter()->convertTo0to1 (5.0f));
    prepare (graph);
    setParam (graph.getBypassParameter(), 1.0f);
    graph.reset();

    const auto in = testsignals::makeSine (220.0, 0.2, rate, 0.5f);
    const auto out = render (graph, in, block, [&] (int b) { if (b == 8) setParam (graph.getBypassParameter(), 0.0f); });

    // Both paths carry the same delayed signal, so the cross-fade is seamless.
    for (size_t i = (size_t) latency; i < in.size(); ++i)
        ASSERT_NEAR (out[i], in[i - (size_t) latency], 1e-5f) << i;
}

TEST (Graph, NodeLatencyChangeReachesTheGraphAndItsDryPath)
{
    qolt::Graph graph (1, 1);
    auto* node = new DelayNode (10);
    wireThrough (graph, node);
    prepare (graph);
    ASSERT_EQ (graph.getLatencySamples(), 10);

    node->setDelay (700); // larger than 2 * (block + 10): the dry delay grows
    pumpMessages (50);
    EXPECT_EQ (graph.getLatencySamples(), 700);

    setParam (graph.getBypassParameter(), 1.0f);
    graph.reset();
    const auto in = ramp (3000);
    const auto out = render (graph, in, block);
    for (size_t i = 700; i < in.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], in[i - 700]);
}

TEST (Graph, ALatencyUpdateThatFindsTheSameLatencyKeepsTheDryHistory)
{
    // A latency update posted earlier may run late, between blocks: a bypassed graph
    // still outputs its input delayed by exactly the latency, without a gap.
    const int latency = 300;
    qolt::Graph graph (1, 1);
    wireThrough (graph, new DelayNode (latency, 0.25f));
    prepare (graph);
    setParam (graph.getBypassParameter(), 1.0f);
    graph.reset();

    const auto in = ramp (4000);
    const auto out = render (graph, in, block, [&] (int b) { if (b == 5 || b == 6) graph.updateLatency (true); });

    for (size_t i = (size_t) latency; i < in.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], in[i - (size_t) latency]) << i;
}

TEST (Graph, ResetAppliesABypassChangeThatFoundTheLockTaken)
{
    // The bypass is switched off while another thread holds the owner's lock: the change
    // waits. A reset then applies it, and leaves what a reset always leaves: processing
    // at full gain from the first sample, no cross-fade and nothing primed.
    const int latency = 100;
    DelayNode owner (0);
    qolt::Graph graph (1, 1);
    auto* node = new DelayNode (latency, 0.25f);
    wireThrough (graph, node);
    graph.setOwnerProcessor (&owner, true);
    prepare (graph);
    setParam (graph.getBypassParameter(), 1.0f);
    graph.reset();

    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (owner.juce::AudioProcessor::getCallbackLock());
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();
    setParam (graph.getBypassParameter(), 0.0f);
    release = true;
    holder.join();

    graph.reset();
    node->blocks = 0;

    const auto in = ramp (2000);
    const auto out = render (graph, in, block);

    EXPECT_EQ (node->blocks, (int) ((in.size() + block - 1) / block)) << "nothing primed";
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], (i >= (size_t) latency ? in[i - (size_t) latency] : 0.0f) + 0.25f) << i;
}

TEST (Graph, NestedGraphsReportTheirLatencyUpwards)
{
    qolt::Graph top (1, 1);
    auto* inner = new qolt::Graph (1, 1);
    top.addProcessor (inner);
    wireThrough (*inner, new DelayNode (33));
    top.connect (top.getInputNodeId(), inner->getNodeId(), 0, 0, 2);
    top.connect (inner->getNodeId(), top.getOutputNodeId(), 0, 0, 2);
    prepare (top);
    EXPECT_EQ (top.getLatencySamples(), 33);

    top.setTag ("Global");
    EXPECT_EQ (inner->getTag(), "Global");
    EXPECT_EQ (inner->getChildren()[0]->getTag(), "Global");
}

TEST (Graph, ConnectReportsTheFirstRefusedChannel)
{
    qolt::Graph graph (1, 1);
    auto* node = new DelayNode (0);
    graph.addProcessor (node);

    EXPECT_TRUE (graph.connect (graph.getInputNodeId(), node->getNodeId(), 0, 0, 0));
    EXPECT_TRUE (graph.connect (graph.getInputNodeId(), node->getNodeId(), 0, 0, 1));
    // Channel 0 exists already, channel 2 does not exist: refused, channel 1 stays added.
    EXPECT_FALSE (graph.connect (graph.getInputNodeId(), node->getNodeId(), 1, 1, 2));
}

TEST (Graph, ExtraChannelsBeyondTheOutputsCarryTheInput)
{
    qolt::Graph graph (1, 1);
    wireThrough (graph, new DelayNode (0, 0.5f));
    prepare (graph);

    juce::AudioBuffer<float> buffer (3, 64);
    for (int c = 0; c < 3; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.125f * (float) (c + 1), 64);
    juce::MidiBuffer midi;
    graph.processBlock (buffer, midi);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 0.625f);
    EXPECT_FLOAT_EQ (buffer.getSample (2, 10), 0.375f);
}
