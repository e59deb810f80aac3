/*
 * Checks the base behaviour of processor nodes: bus layouts, enabled flags for parameters, names
 * of control inputs and channels, and the choice of callback lock. Mock nodes stand in for real
 * processing. The lock test runs a block through a graph whose probe node looks at the owner's
 * lock from a second thread, once without and once with an owner.
 */
#include "common/MockNodes.h"
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace
{
struct RecordingListener : qolt::Processor::Listener
{
    void parameterEnabledChanged (juce::AudioProcessorParameter* p) override { changed.push_back (p); }
    std::vector<juce::AudioProcessorParameter*> changed;
};

class ParamNode : public mocknodes::DelayNode
{
public:
    ParamNode() : DelayNode (0)
    {
        for (int i = 0; i < 6; ++i)
            addParameter (new juce::AudioParameterFloat (juce::ParameterID { "p" + juce::String (i), 1 }, "P" + juce::String (i), 0.0f, 1.0f, 0.5f));
    }
};
} // namespace

TEST (Processor, BusesAndLayoutCheck)
{
    qolt::Graph node (0, 2);
    EXPECT_EQ (node.getBusCount (true), 0);
    ASSERT_EQ (node.getBusCount (false), 2);
    EXPECT_EQ (node.getBus (false, 1)->getName(), "Output 1");

    juce::AudioProcessor::BusesLayout good;
    good.outputBuses.add (juce::AudioChannelSet::stereo());
    good.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (node.checkBusesLayoutSupported (good));

    // Each copy differs from the good layout in one point, a mono bus or an extra input, so a
    // refusal has one possible cause.
    auto mono = good;
    mono.outputBuses.getReference (1) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (node.checkBusesLayoutSupported (mono));

    auto withInput = good;
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (node.checkBusesLayoutSupported (withInput));
}

TEST (Processor, ParameterEnabledFlagsNotifyOnlyOnChange)
{
    ParamNode node;
    RecordingListener listener;
    node.addListener (&listener);

    // Parameters start enabled, so this call changes nothing and must stay silent.
    node.setParameterEnabled (5, true);
    EXPECT_TRUE (listener.changed.empty());
    node.setParameterEnabled (5, false);
    ASSERT_EQ (listener.changed.size(), 1u);
    EXPECT_EQ (listener.changed[0], node.getParameters()[5]);
    node.setParameterEnabled (5, false);
    EXPECT_EQ (listener.changed.size(), 1u);
    EXPECT_FALSE (node.isParameterEnabled (5));
    EXPECT_TRUE (node.isParameterEnabled (4));
    node.removeListener (&listener);
}

TEST (Processor, ControlAndChannelNames)
{
    ParamNode node;
    // Ids from 256 up stand for parameters by index. The node has p0 to p5, so 256 + 6 is one past
    // the end and gives ERROR, while a small id gets a numbered name.
    EXPECT_EQ (node.getControlInputName (256 + 6), "ERROR");
    EXPECT_EQ (node.getControlInputName (256 + 2), "P2");
    EXPECT_EQ (node.getControlInputName (3), "Control input 3");
    EXPECT_EQ (node.getOutputChannelPairName (0), "");

    qolt::Graph twoOut (2, 2);
    EXPECT_EQ (twoOut.getOutputChannelPairName (0), "Output channels 0/1");
    EXPECT_EQ (twoOut.getInputChannelPairName (2), "Input channels 2/3");
}

namespace
{
/** Looks, from another thread, whether the owner's lock is held while it processes. */
class LockProbe : public mocknodes::DelayNode
{
public:
    LockProbe() : DelayNode (0) {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (lockToWatch != nullptr)
            std::thread ([this]
            {
                // JUCE's CriticalSection can be entered again by the thread that holds it, so a
                // try on the processing thread would succeed even when locked. The other thread
                // must also release what it took, and the join makes the result ready to read.
                const bool free = lockToWatch->tryEnter();
                if (free)
                    lockToWatch->exit();
                heldWhileProcessing = ! free;
            }).join();
        DelayNode::processBlock (buffer, midi);
    }

    const juce::CriticalSection* lockToWatch = nullptr;
    // Stays empty until a block was probed, so a node that did not run is not taken for one that
    // ran unlocked.
    std::optional<bool> heldWhileProcessing;
};
} // namespace

TEST (Processor, RunsUnlockedWithoutOwnerAndLockedWithOne)
{
    ParamNode node;
    EXPECT_EQ (node.getCallbackLock(), nullptr);

    mocknodes::DelayNode controlOwner (0);
    node.setOwnerProcessor (&controlOwner, false);
    // The call names the JUCE base class because Processor has its own getCallbackLock, which
    // returns a pointer and can be null.
    EXPECT_EQ (node.getCallbackLock(), &controlOwner.juce::AudioProcessor::getCallbackLock());
    node.setControlOutputId (0, 42);
    EXPECT_EQ (node.getControlOutputId (0), 42);
    EXPECT_EQ (node.getControlInputId (7), 0);

    // A node in a graph processes with the owner's lock held (another thread cannot
    // take it meanwhile), and without any lock when there is no owner.
    mocknodes::DelayNode owner (0);
    const auto& ownerLock = owner.juce::AudioProcessor::getCallbackLock();

    for (bool withOwner : { false, true })
    {
        qolt::Graph graph (1, 1);
        auto* probe = new LockProbe();
        mocknodes::wireThrough (graph, probe);
        if (withOwner)
            graph.setOwnerProcessor (&owner, true);
        // The owner was set on the graph after the probe was wired in, yet the probe must report
        // the owner's lock: it is passed down to the nodes.
        EXPECT_EQ (probe->getCallbackLock(), withOwner ? &ownerLock : nullptr);
        graph.prepareToPlay (44100.0, 64);
        graph.rebuildNow();

        // The owner's lock is watched in both rounds. This test does not take it, so if it is
        // held, processBlock took it.
        probe->lockToWatch = &ownerLock;
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        graph.processBlock (buffer, midi);

        ASSERT_TRUE (probe->heldWhileProcessing.has_value()) << "the node processed";
        EXPECT_EQ (*probe->heldWhileProcessing, withOwner);
    }
}
