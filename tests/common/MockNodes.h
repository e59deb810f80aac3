#pragma once

// Small nodes with exactly known behaviour for testing graphs and processors.

#include "processing/Graph.h"
#include <vector>

namespace mocknodes
{
/** Delays every channel by a fixed number of samples and reports it as latency;
    optionally adds a constant so its output is told apart from the dry path. */
class DelayNode : public qolt::Processor
{
public:
    explicit DelayNode (int delaySamples, float offset = 0.0f)
        : qolt::Processor (1, 1), delay (delaySamples), add (offset)
    {
        setLatencySamples (delay);
    }

    void prepareToPlay (double, int) override
    {
        history.assign (2, std::vector<float> ((size_t) delay + 1, 0.0f));
        pos = 0;
    }

    void reset() override
    {
        for (auto& h : history)
            std::fill (h.begin(), h.end(), 0.0f);
        pos = 0;
        ++resets;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++blocks;
        samplesProcessed += buffer.getNumSamples();
        const int size = delay + 1;
        for (int s = 0; s < buffer.getNumSamples(); ++s)
        {
            for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
            {
                auto& h = history[(size_t) c];
                h[(size_t) pos] = buffer.getSample (c, s);
                buffer.setSample (c, s, h[(size_t) ((pos + 1) % size)] + add);
            }
            pos = (pos + 1) % size;
        }
    }

    void setDelay (int newDelay)
    {
        delay = newDelay;
        prepareToPlay (44100.0, 512);
        setLatencySamples (delay);
    }

    int delay;
    float add;
    int pos = 0;
    int resets = 0;
    int blocks = 0;
    juce::int64 samplesProcessed = 0;
    std::vector<std::vector<float>> history;
};

/** Builds a graph input -> node -> output on two channels and renders the inner graph. */
inline void wireThrough (qolt::Graph& graph, qolt::Processor* node)
{
    graph.addProcessor (node);
    graph.connect (graph.getInputNodeId(), node->getNodeId(), 0, 0, 2);
    graph.connect (node->getNodeId(), graph.getOutputNodeId(), 0, 0, 2);
    graph.rebuildNow();
    graph.updateLatency (true);
}

/** Runs JUCE's message loop for a while (tests run on the message thread). */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

} // namespace mocknodes
