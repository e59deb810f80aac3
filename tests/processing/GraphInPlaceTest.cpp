#include "common/MockNodes.h"
#include "processing/Graph.h"
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

// The graph lets a node process a channel in the buffer of the channel that feeds it
// when that is the channel's only, undelayed input and nothing else reads the source.
// Every case here renders the same graph twice, once with every channel copied, and the
// outputs must be the same to the bit.

namespace
{
/** Every output channel a different mix of every channel the node has (also the ones
    that were not connected), plus a constant and a one-pole memory, so that any
    channel read from the wrong place, overwritten too early or left stale shows. */
class MixNode : public qolt::Processor
{
public:
    MixNode (int numStereoIns, int numStereoOuts, int seed, int latency = 0)
        : qolt::Processor (numStereoIns, numStereoOuts)
    {
        std::mt19937 random ((unsigned) seed);
        std::uniform_real_distribution<float> weight (-0.6f, 0.6f);
        for (auto& row : weights)
            for (auto& w : row)
                w = weight (random);
        for (auto& b : bias)
            b = weight (random);
        setLatencySamples (latency);
    }

    void prepareToPlay (double, int) override {}
    void reset() override { std::fill (std::begin (memory), std::end (memory), 0.0f); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int channels = std::min (buffer.getNumChannels(), maxChannels);
        for (int s = 0; s < buffer.getNumSamples(); ++s)
        {
            float in[maxChannels] {};
            for (int c = 0; c < channels; ++c)
                in[c] = buffer.getSample (c, s);

            for (int c = 0; c < channels; ++c)
            {
                float y = bias[c] + 0.5f * memory[c];
                for (int k = 0; k < channels; ++k)
                    y += weights[c][k] * in[k];
                memory[c] = y;
                buffer.setSample (c, s, y);
            }
        }
    }

private:
    static constexpr int maxChannels = 8;
    float weights[maxChannels][maxChannels] {};
    float bias[maxChannels] {};
    float memory[maxChannels] {};
};

/** Adds one node to the graph and returns its id. */
juce::uint32 add (qolt::Graph& graph, qolt::Processor* node)
{
    graph.addProcessor (node);
    return node->getNodeId();
}

using Builder = std::function<void (qolt::Graph&)>;

struct Case
{
    const char* name;
    int stereoIns, stereoOuts;
    Builder build;
    bool someInPlace; // the case is only worth its name when something runs in place
};

std::vector<Case> cases()
{
    return {
        { "chain from the input", 1, 1, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 1)), b = add (g, new MixNode (1, 1, 2)), c = add (g, new MixNode (1, 1, 3));
              g.connect (g.getInputNodeId(), a, 0, 0, 2);
              g.connect (a, b, 0, 0, 2);
              g.connect (b, c, 0, 0, 2);
              g.connect (c, g.getOutputNodeId(), 0, 0, 2);
          }, true },
        { "fan-out and summing", 1, 1, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 4)), b = add (g, new MixNode (1, 1, 5));
              const auto c = add (g, new MixNode (1, 1, 6)), d = add (g, new MixNode (1, 1, 25));
              g.connect (g.getInputNodeId(), a, 0, 0, 2);
              g.connect (a, b, 0, 0, 1); // a.0 feeds b and c: copied
              g.connect (a, c, 0, 0, 1);
              g.connect (a, c, 1, 1, 1); // a.1 feeds c alone: in place
              g.connect (b, d, 0, 0, 1); // b.0 and c.0 summed into d.0
              g.connect (c, d, 0, 0, 1);
              g.connect (b, d, 1, 1, 1); // b.1 was never fed
              g.connect (d, g.getOutputNodeId(), 0, 0, 2);
              g.connect (c, g.getOutputNodeId(), 1, 1, 1); // summed with d.1
          }, true },
        { "diamond with a latency on one side", 1, 1, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 7));
              const auto slow = add (g, new MixNode (1, 1, 8, 37));
              const auto fast = add (g, new MixNode (1, 1, 9));
              const auto join = add (g, new MixNode (2, 1, 10));
              g.connect (g.getInputNodeId(), a, 0, 0, 2);
              g.connect (a, slow, 0, 0, 1);
              g.connect (a, fast, 1, 0, 1);
              g.connect (slow, join, 0, 0, 2); // in place
              g.connect (fast, join, 0, 2, 1); // delayed by 37
              g.connect (fast, join, 1, 3, 1);
              g.connect (join, g.getOutputNodeId(), 0, 0, 2);
          }, true },
        { "crossed channels", 1, 1, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 11)), b = add (g, new MixNode (1, 1, 12));
              g.connect (g.getInputNodeId(), a, 0, 1, 1);
              g.connect (g.getInputNodeId(), a, 1, 0, 1);
              g.connect (a, b, 0, 1, 1);
              g.connect (a, b, 1, 0, 1);
              g.connect (b, g.getOutputNodeId(), 1, 0, 1);
              g.connect (b, g.getOutputNodeId(), 0, 1, 1);
          }, true },
        { "more channels than the source, channels not connected", 1, 2, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 13));
              const auto wide = add (g, new MixNode (2, 2, 14)); // 4 channels, fed 1
              const auto after = add (g, new MixNode (2, 2, 15));
              g.connect (g.getInputNodeId(), a, 0, 0, 2);
              g.connect (a, wide, 1, 0, 1);
              g.connect (wide, after, 0, 0, 4); // wide.2 and wide.3 were never fed
              g.connect (after, g.getOutputNodeId(), 1, 0, 4);
              g.connect (a, g.getOutputNodeId(), 0, 0, 1);
          }, true },
        { "output straight from the input", 1, 1, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 16));
              g.connect (g.getInputNodeId(), a, 0, 0, 1);
              g.connect (a, g.getOutputNodeId(), 0, 1, 1);
              g.connect (g.getInputNodeId(), g.getOutputNodeId(), 1, 0, 1);
          }, true },
        { "output from a channel that runs in the input", 1, 1, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 17)), b = add (g, new MixNode (1, 1, 18));
              g.connect (g.getInputNodeId(), a, 0, 0, 2);
              g.connect (a, b, 1, 0, 1);
              g.connect (b, g.getOutputNodeId(), 0, 0, 1);
              g.connect (a, g.getOutputNodeId(), 0, 1, 1);
          }, true },
        { "delays into the output and a silent node", 1, 1, [] (qolt::Graph& g)
          {
              const auto slow = add (g, new MixNode (1, 1, 19, 300));
              const auto quiet = add (g, new MixNode (1, 1, 20));
              const auto fast = add (g, new MixNode (1, 1, 21));
              g.connect (g.getInputNodeId(), slow, 0, 0, 1);
              g.connect (g.getInputNodeId(), fast, 1, 0, 1);
              g.connect (slow, g.getOutputNodeId(), 0, 0, 2);
              g.connect (fast, g.getOutputNodeId(), 0, 0, 2);
              g.connect (quiet, g.getOutputNodeId(), 0, 1, 1);
          }, true },
        { "outputs already in place next to a delayed one that reads the block", 2, 2, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 26, 10)), b = add (g, new MixNode (1, 1, 27));
              g.connect (g.getInputNodeId(), a, 0, 0, 2);
              g.connect (a, g.getOutputNodeId(), 0, 0, 2); // in place, in their own channels
              g.connect (g.getInputNodeId(), b, 3, 0, 1);
              g.connect (b, g.getOutputNodeId(), 0, 3, 1); // in channel 3 of the block, delayed by 10
              g.connect (g.getInputNodeId(), g.getOutputNodeId(), 2, 2, 1);
          }, true },
        { "an input passed straight through beside a node", 1, 1, [] (qolt::Graph& g)
          {
              const auto a = add (g, new MixNode (1, 1, 28));
              g.connect (g.getInputNodeId(), g.getOutputNodeId(), 0, 0, 1);
              g.connect (g.getInputNodeId(), a, 1, 1, 1);
              g.connect (a, g.getOutputNodeId(), 1, 1, 1);
          }, true },
        { "nested graphs", 2, 2, [] (qolt::Graph& g)
          {
              auto* inner = new qolt::Graph (2, 2);
              const auto front = add (g, new MixNode (2, 2, 22, 5));
              add (g, inner);
              const auto i1 = add (*inner, new MixNode (1, 1, 23, 11)), i2 = add (*inner, new MixNode (2, 2, 24));
              inner->connect (inner->getInputNodeId(), i1, 0, 0, 2);
              inner->connect (i1, i2, 0, 0, 2);
              inner->connect (inner->getInputNodeId(), i2, 2, 2, 2); // delayed by 11
              inner->connect (i2, inner->getOutputNodeId(), 0, 0, 4);
              inner->rebuildNow();
              g.connect (g.getInputNodeId(), front, 0, 0, 4);
              g.connect (front, inner->getNodeId(), 0, 0, 3);
              g.connect (g.getInputNodeId(), inner->getNodeId(), 3, 3, 1);
              g.connect (inner->getNodeId(), g.getOutputNodeId(), 0, 0, 4);
              g.connect (front, g.getOutputNodeId(), 3, 3, 1);
          }, true },
    };
}

/** Renders noise (a different signal on every channel) through the case in blocks of
    the given size; returns every channel. */
std::vector<std::vector<float>> renderCase (const Case& c, bool inPlace, int blockSize, int bufferChannels)
{
    qolt::Graph graph (c.stereoIns, c.stereoOuts);
    graph.setProcessInPlace (inPlace);
    c.build (graph);
    for (auto* child : graph.getChildren())
        if (auto* inner = dynamic_cast<qolt::Graph*> (child))
        {
            inner->setProcessInPlace (inPlace);
            inner->rebuildNow();
        }
    graph.rebuildNow();
    graph.prepareToPlay (48000.0, 256);
    graph.updateLatency (true);
    graph.reset();

    if (inPlace && c.someInPlace)
        EXPECT_GT (graph.getNumChannelsProcessedInPlace(), 0) << c.name;
    if (! inPlace)
        EXPECT_EQ (graph.getNumChannelsProcessedInPlace(), 0) << c.name;

    constexpr int length = 3000;
    std::vector<std::vector<float>> out ((size_t) bufferChannels, std::vector<float> (length));
    std::mt19937 random (99);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (bufferChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        buffer.setSize (bufferChannels, n, false, false, true);
        for (int ch = 0; ch < bufferChannels; ++ch)
            for (int s = 0; s < n; ++s)
                buffer.setSample (ch, s, noise (random));
        graph.processBlock (buffer, midi);
        for (int ch = 0; ch < bufferChannels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].begin() + start);
    }
    return out;
}
} // namespace

TEST (GraphInPlace, ProcessingInPlaceMatchesCopyingEveryChannel)
{
    for (const auto& c : cases())
    {
        // Blocks of one sample, odd sizes, the prepared size and longer than prepared (the
        // graph renders those in pieces); buffers with fewer channels than the graph has
        // inputs (a channel fed from a missing input is silent) and with more.
        for (const int blockSize : { 1, 7, 256, 1000 })
        {
            for (const int channels : { 1, 2 * c.stereoIns, 2 * c.stereoIns + 1 })
            {
                const auto copied = renderCase (c, false, blockSize, channels);
                const auto inPlace = renderCase (c, true, blockSize, channels);

                for (size_t ch = 0; ch < copied.size(); ++ch)
                    ASSERT_EQ (0, std::memcmp (copied[ch].data(), inPlace[ch].data(), copied[ch].size() * sizeof (float)))
                        << c.name << ", block " << blockSize << ", " << channels << " channels, channel " << ch;
            }
        }
    }
}

// A node that is bypassed or muted inside its graph still gets the right input once it
// processes again: the inner graph's dry line and priming read the block before any
// node has processed in it.
TEST (GraphInPlace, BypassFadesAndPrimingSeeTheInputNotTheProcessedChannels)
{
    auto build = [] (qolt::Graph& g)
    {
        const auto a = add (g, new MixNode (1, 1, 30, 40)), b = add (g, new MixNode (1, 1, 31));
        g.connect (g.getInputNodeId(), a, 0, 0, 2);
        g.connect (a, b, 0, 0, 2);
        g.connect (b, g.getOutputNodeId(), 0, 0, 2);
    };

    std::vector<float> results[2];
    for (const bool inPlace : { false, true })
    {
        qolt::Graph graph (1, 1);
        graph.setProcessInPlace (inPlace);
        build (graph);
        graph.rebuildNow();
        graph.prepareToPlay (48000.0, 256);
        graph.updateLatency (true);
        graph.reset();

        juce::AudioBuffer<float> buffer (2, 100);
        juce::MidiBuffer midi;
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int b = 0; b < 60; ++b)
        {
            // Bypass on, then off again (a fade each way, priming on the way back).
            if (b == 10 || b == 30)
            {
                juce::AudioProcessorParameter* bypass = graph.getBypassParameter();
                const float value = b == 10 ? 1.0f : 0.0f;
                bypass->setValue (value);
                bypass->sendValueChangedMessageToListeners (value);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 100; ++s)
                    buffer.setSample (ch, s, noise (random));
            graph.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                results[inPlace ? 1 : 0].insert (results[inPlace ? 1 : 0].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 100);
        }
    }

    ASSERT_EQ (results[0].size(), results[1].size());
    EXPECT_EQ (0, std::memcmp (results[0].data(), results[1].data(), results[0].size() * sizeof (float)));
}
