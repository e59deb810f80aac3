/*
 * Runs a LumarAudioProcessor around one test node and checks what the host would see: reported
 * latency, cleaned samples, channel mapping, and state changes hidden behind a fade. In most tests
 * a single thread plays both roles, since play() hands over a block and then pumps the message
 * loop, so queued work can land between blocks. The set-up order is fixed: init, then
 * prepareToPlay, then warmUp wherever a test needs the delayed prepared step finished first.
 * Timings are counted in samples at 44.1 kHz, so the expected positions in the output can be
 * worked out exactly.
 */
#include "common/MockNodes.h"
#include "common/TestSignals.h"
#include "core/LumarAudioProcessor.h"
#include <gtest/gtest.h>
#include <thread>

using namespace mocknodes;

namespace
{
/** Swaps the two channels: proves which working channel carried what. */
class SwapNode : public qolt::Processor
{
public:
    SwapNode() : qolt::Processor (1, 1) {}
    void prepareToPlay (double, int) override {}
    void reset() override {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        for (int s = 0; s < b.getNumSamples(); ++s)
        {
            // Held in a local because the next line overwrites channel 0. Both channels are
            // accessed without a count check, so the buffer must have at least two even when the
            // host is mono.
            const float l = b.getSample (0, s);
            b.setSample (0, s, b.getSample (1, s));
            b.setSample (1, s, l);
        }
    }
};

/** A base processor around one test node. */
class TestProcessor : public LumarAudioProcessor
{
public:
    explicit TestProcessor (qolt::Processor* n) : node (n) {}

    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout&) override {}
    bool isParameterSyncedInGroup (int) override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    void buildGraph() override
    {
        auto& g = getGraph();
        g.addProcessor (node);
        g.connect (g.getInputNodeId(), node->getNodeId(), 0, 0, 2);
        g.connect (node->getNodeId(), g.getOutputNodeId(), 0, 0, 2);
        g.rebuildNow();
    }

    // Not deleted by this class. Tests keep their own pointer too, so they can change the delay
    // while the graph is running.
    qolt::Processor* node;
};

// Keeps the sequence of latencies a host would read when notified, so a passing 0 between two
// values is recorded as well. It unregisters in its destructor, so declare it after the processor
// to have it destroyed first.
struct LatencyRecorder : juce::AudioProcessorListener
{
    explicit LatencyRecorder (juce::AudioProcessor& p) : processor (p) { p.addListener (this); }
    ~LatencyRecorder() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& d) override
    {
        // Other kinds of change are ignored, otherwise they would add repeated values to the list.
        if (d.latencyChanged)
            reported.push_back (p->getLatencySamples());
    }
    juce::AudioProcessor& processor;
    std::vector<int> reported;
};

// At this rate a block of 441 samples lasts exactly 10 ms, and the fade ramp of 4410 samples spans
// ten such blocks.
constexpr double rate = 44100.0;

// The bus layout is set before init and prepareToPlay so that both see the final channel count.
// The result may still report isPrepared() as false, because that step arrives later through the
// message loop.
std::unique_ptr<TestProcessor> makeProcessor (qolt::Processor* node, int blockSize = 441, bool stereo = true)
{
    auto p = std::make_unique<TestProcessor> (node);
    if (! stereo)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        EXPECT_TRUE (p->setBusesLayout (mono));
    }
    p->init();
    p->prepareToPlay (rate, blockSize);
    return p;
}

/** Plays constant-level blocks, pumping the message loop between them the way a host's
    audio callback and message thread interleave; returns channel 0. */
std::vector<float> play (LumarAudioProcessor& p, int numBlocks, int blockSize, float level,
                         std::function<void (int)> beforeBlock = {})
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        // Runs before the block is filled and processed, so a change queued at index b can act
        // from output sample b * blockSize onwards.
        if (beforeBlock)
            beforeBlock (b);
        // Refilled for each block because processBlock writes its output into the same buffer.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, blockSize);
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        pumpMessages (1);
    }
    return out;
}
/** Keeps audio running until the processor's delayed prepared step has happened. */
void warmUp (LumarAudioProcessor& p, int blockSize)
{
    // The limit of 200 rounds turns a prepared step that never comes into a failed assertion
    // instead of an endless loop.
    for (int i = 0; i < 200 && ! p.isPrepared(); ++i)
        play (p, 1, blockSize, 0.5f, [] (int) { pumpMessages (4); });
    play (p, 4, blockSize, 0.5f);
    // On failure this leaves warmUp only, not the calling test. ASSERT_TRUE also requires the
    // function to return void.
    ASSERT_TRUE (p.isPrepared());
}
} // namespace

TEST (BlockCore, TickLimitFollowsTheBlockDuration)
{
    struct Case { double rate; int block; int limit; };
    // The blocks last about 11.6 ms, 170.7 ms and 21.3 ms. The two short ones share the limit 4,
    // while the long one needs 28 so that the gap between its callbacks is not taken for stopped
    // audio.
    for (auto c : { Case { 44100, 512, 4 }, Case { 48000, 8192, 28 }, Case { 96000, 2048, 4 } })
    {
        TestProcessor p (new DelayNode (0));
        p.init();
        p.prepareToPlay (c.rate, c.block);
        EXPECT_EQ (p.getTickLimit(), c.limit) << c.rate << " " << c.block;
        EXPECT_EQ (p.getFadeRampLength(), (int) std::floor (c.rate * 0.1));
    }
}

TEST (BlockCore, LatencyReachesTheHost100msAfterTheFirstPrepareThenAsZeroThenNew)
{
    auto* node = new DelayNode (40);
    TestProcessor p (node);
    // Listening starts before the first prepare, so an early report would show up in the list.
    LatencyRecorder recorder (p);
    p.init();
    p.prepareToPlay (rate, 441);

    pumpMessages (40);
    EXPECT_EQ (p.getLatencySamples(), 0) << "reported before the prepared step";
    EXPECT_FALSE (p.isPrepared());

    pumpMessages (200);
    EXPECT_TRUE (p.isPrepared());
    EXPECT_EQ (p.getLatencySamples(), 40);
    EXPECT_EQ (recorder.reported, (std::vector<int> { 40 }));

    // A changed latency is announced as 0 first and then as the new value, which adds two entries
    // for one change.
    node->setDelay (60);
    pumpMessages (50);
    EXPECT_EQ (recorder.reported, (std::vector<int> { 40, 0, 60 }));

    // Unchanged latency posts nothing.
    p.updateLatency (false);
    pumpMessages (50);
    EXPECT_EQ (recorder.reported.size(), 3u);
}

TEST (BlockCore, PreparedStepsStillPendingGoWithTheProcessor)
{
    // The count covers the whole process, so the test compares against a baseline rather than
    // against zero.
    const int pendingBefore = asynchelpers::DelayedCalls::getNumPendingEverywhere();
    {
        TestProcessor p (new DelayNode (40));
        p.init();
        p.prepareToPlay (rate, 441);
        // A second prepare queues its own step and does not replace the first, hence the expected
        // + 2.
        p.prepareToPlay (rate, 441);
        EXPECT_EQ (asynchelpers::DelayedCalls::getNumPendingEverywhere(), pendingBefore + 2);
    }

    // Nothing of the processor is left waiting for the message thread (or for exit).
    EXPECT_EQ (asynchelpers::DelayedCalls::getNumPendingEverywhere(), pendingBefore);
    // Pumps well past the 100 ms delay, so a step that had outlived the processor would run here.
    pumpMessages (200);
}

TEST (BlockCore, BadSamplesNeverReachTheHost)
{
    auto p = makeProcessor (new DelayNode (0));
    juce::AudioBuffer<float> buffer (2, 8);
    // Covers both sides of the limit: 1000000 itself passes, while the next float above it,
    // 1000000.0625, does not.
    const float inputs[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e9f, 1000000.0f,
                             std::nextafter (1000000.0f, 2e6f), -0.5f, 0.25f };
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 8; ++s)
            buffer.setSample (c, s, inputs[s]);

    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);

    // Bad samples become 0 instead of being clamped to the limit, and their neighbours stay
    // untouched. The node has no delay, so input and output share the same index.
    const float expected[] = { 0, 0, 0, 0, 1000000.0f, 0, -0.5f, 0.25f };
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 8; ++s)
        {
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, s)));
            EXPECT_EQ (buffer.getSample (c, s), expected[s]) << c << ":" << s;
        }
}

TEST (BlockCore, MonoInputFeedsBothWorkingChannels)
{
    // The swap node outputs working channel 1 on channel 0: a mono host buffer only
    // comes back when the input was copied to both working channels.
    auto p = makeProcessor (new SwapNode(), 64, false);
    ASSERT_EQ (p->getMainBusNumInputChannels(), 1);

    juce::AudioBuffer<float> buffer (1, 64);
    const auto sine = testsignals::makeSine (1000.0, 64.0 / rate, rate);
    buffer.copyFrom (0, 0, sine.data(), 64);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);

    for (int s = 0; s < 64; ++s)
        EXPECT_FLOAT_EQ (buffer.getSample (0, s), sine[(size_t) s]);
}

TEST (BlockCore, ExtraHostChannelsComeBackSilent)
{
    auto p = makeProcessor (new DelayNode (0), 32);
    juce::AudioBuffer<float> buffer (4, 32);
    // The extra channels start at 0.5, so leaving them unwritten would fail the test just as a
    // wrong copy would.
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 32);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getMagnitude (0, 0, 32), 0.5f, 1e-6f);
    EXPECT_EQ (buffer.getMagnitude (2, 0, 32), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (3, 0, 32), 0.0f);
}

TEST (BlockCore, AfterAPauseSilentInputIsClearedButARightOnlySignalIsKept)
{
    // The node adds 0.001 to its output, so even silent input gives a non-zero result unless the
    // processor clears it.
    auto p = makeProcessor (new DelayNode (0, 0.001f), 64);
    for (int i = 0; i < 10; ++i)
        p->timerCallback(); // no audio for 250 ms

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> silent (2, 64);
    silent.clear();
    p->processBlock (silent, midi);
    EXPECT_EQ (silent.getMagnitude (0, 64), 0.0f) << "node offset must be cleared after the reset";

    // The block just processed ended the first pause, so a second one has to be simulated before
    // the next check.
    for (int i = 0; i < 10; ++i)
        p->timerCallback();

    juce::AudioBuffer<float> rightOnly (2, 64);
    rightOnly.clear();
    // A silence check that looked at channel 0 alone would wipe this block. The expected 0.301 is
    // the input 0.3 plus the node's offset.
    juce::FloatVectorOperations::fill (rightOnly.getWritePointer (1), 0.3f, 64);
    p->processBlock (rightOnly, midi);
    EXPECT_NEAR (rightOnly.getSample (1, 10), 0.301f, 1e-6f);
}

TEST (FadedStateChange, FadesOutRunsTheChangeKeepsSilentForTheLargerLatencyAndFadesIn)
{
    const int blockSize = 441;
    auto* node = new DelayNode (0);
    auto p = makeProcessor (node, blockSize);

    // Keep audio running while the prepared step and the latency report happen.
    warmUp (*p, blockSize);

    bool ran = false;
    std::vector<float> out = play (*p, 60, blockSize, 0.5f, [&] (int b)
    {
        if (b == 5)
            p->enqueueStateChangeWithFade ([&] { ran = true; node->setDelay (1064); });
    });

    ASSERT_TRUE (ran);
    // The change is queued before block 5, so the fade starts at sample 2205 and reaches zero at
    // 6615. The first faded sample is already one step down, which is why k starts at 1.
    const size_t start = 5 * blockSize;
    const int ramp = p->getFadeRampLength(); // 4410

    // Fade-out: linear from 0.5 to 0 over the ramp length.
    for (int k = 1; k <= ramp; k += 441)
        EXPECT_NEAR (out[start + (size_t) k - 1], 0.5f * (1.0f - (float) k / (float) ramp), 1e-3f) << k;

    // After the fade-out: silence, then the fade-in. The silent stretch spans the
    // blocks waiting for the message thread plus at least the new latency (1064).
    size_t firstSound = start + (size_t) ramp;
    // An exact comparison with zero works because the input is a constant 0.5, so zeros come only
    // from the fade, the silent stretch or the empty delay line.
    while (firstSound < out.size() && out[firstSound] == 0.0f)
        ++firstSound;
    ASSERT_LT (firstSound, out.size());
    EXPECT_GE (firstSound - (start + (size_t) ramp), 1064u);
    // Allows three blocks, 1323 samples, for the message thread to run the change, so the silence
    // may last 2387 samples at most.
    EXPECT_LE (firstSound - (start + (size_t) ramp), 1064u + 3u * blockSize);

    // Fade-in over the ramp length to the (delayed) input level, then steady.
    EXPECT_NEAR (out[firstSound + (size_t) ramp / 2], 0.25f, 0.01f);
    EXPECT_NEAR (out.back(), 0.5f, 1e-6f);
    // One ramp step is 0.5 / 4410, about 0.00011, and the bound is about 0.00033. A hard cut would
    // show as a step of up to 0.5.
    EXPECT_LT (testsignals::maxStep (out.data(), out.size()), 0.5 / ramp * 2 + 1e-4);
    EXPECT_EQ (p->getFadeState(), LumarAudioProcessor::fadeIdle);
}

TEST (FadedStateChange, RunsAtOnceOnTheMessageThreadAndPostedFromOtherThreadsWhenNoAudioRuns)
{
    TestProcessor p (new DelayNode (0));
    // Without prepareToPlay or any block no audio is running, so there is nothing to fade and the
    // change can skip the ramp.
    p.init();

    bool ranHere = false;
    p.enqueueStateChangeWithFade ([&] { ranHere = true; });
    EXPECT_TRUE (ranHere) << "a host that renders without pumping messages needs the change in place";

    std::atomic<bool> ranPosted { false };
    std::thread other ([&] { p.enqueueStateChangeWithFade ([&] { ranPosted = true; }); });
    // Joining before any messages are pumped makes the next check meaningful: the call has
    // returned, yet the change can only be waiting in the queue.
    other.join();
    EXPECT_FALSE (ranPosted.load()) << "never run on the calling thread";
    pumpMessages (30);
    EXPECT_TRUE (ranPosted.load());
}

TEST (FadedStateChange, TimerRunsQueuedChangesOnceAudioStops)
{
    const int blockSize = 441;
    auto p = makeProcessor (new DelayNode (0), blockSize);
    warmUp (*p, blockSize);
    // Precondition for the rest: only while audio counts as running does the change wait for a
    // fade instead of running in place.
    ASSERT_TRUE (p->isAudioRunning());

    bool ran = false;
    p->enqueueStateChangeWithFade ([&] { ran = true; });
    EXPECT_EQ (p->getFadeState(), LumarAudioProcessor::fadeOut);

    // The host stops calling: after the tick limit the timer applies the change.
    pumpMessages (300);
    EXPECT_TRUE (ran);

    // A new prepare with the queue empty leaves the half-finished fade behind, so the
    // next change is faded and applied normally.
    p->prepareToPlay (rate, blockSize);
    EXPECT_EQ (p->getFadeState(), LumarAudioProcessor::fadeIdle);
    warmUp (*p, blockSize);

    bool second = false;
    auto out = play (*p, 40, blockSize, 0.5f, [&] (int b) { if (b == 1) p->enqueueStateChangeWithFade ([&] { second = true; }); });
    EXPECT_TRUE (second);
    EXPECT_NEAR (out.back(), 0.5f, 1e-6f);
}

TEST (FadedStateChange, BypassedProcessingStillCompletesTheFade)
{
    const int blockSize = 441;
    auto p = makeProcessor (new DelayNode (0), blockSize);
    warmUp (*p, blockSize);

    bool ran = false;
    p->enqueueStateChangeWithFade ([&] { ran = true; });

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The fade-out takes ten blocks of 441 samples, so 40 leaves ample room while still ending the
    // loop if the change never runs.
    for (int b = 0; b < 40 && ! ran; ++b)
    {
        buffer.clear();
        p->processBlockBypassed (buffer, midi);
        pumpMessages (1);
    }
    EXPECT_TRUE (ran);
}

TEST (FadedStateChange, OfflineRenderingDoesNotDependOnWhenTheMessageThreadRuns)
{
    // Renders on a separate thread in non-realtime mode with a change queued mid-way;
    // the message thread answers at once in one run and 300 ms late in the other.
    auto renderWithMessageDelay = [] (int delayMs)
    {
        const int blockSize = 441;
        auto* node = new DelayNode (0);
        auto p = makeProcessor (node, blockSize);
        p->setNonRealtime (true);
        warmUp (*p, blockSize);

        std::vector<float> out;
        std::atomic<bool> done { false };
        std::thread renderer ([&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            for (int b = 0; b < 80; ++b)
            {
                // The node pointer is captured by value because the change runs later on the
                // message thread, after this loop iteration may have moved on.
                if (b == 3)
                    p->enqueueStateChangeWithFade ([node] { node->setDelay (300); });
                // The phase follows the absolute sample position, so the sine is continuous across
                // blocks and a shift of even one sample between the two runs would show. A
                // constant level would hide it.
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < blockSize; ++s)
                        buffer.setSample (c, s, 0.5f * (float) std::sin (0.05 * (b * blockSize + s)));
                p->processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            }
            done = true;
        });

        // This thread is the message thread, so sleeping here holds back the queued change while
        // the renderer is already working.
        juce::Thread::sleep (delayMs);
        // Messages must be pumped until the renderer finishes. Joining straight away could leave
        // it waiting for a change that only this thread can run.
        while (! done)
            pumpMessages (1);
        renderer.join();
        return out;
    };

    const auto prompt = renderWithMessageDelay (0);
    const auto late = renderWithMessageDelay (300);
    ASSERT_EQ (prompt.size(), late.size());
    // Compared bit for bit, since offline output must not depend on timing at all.
    for (size_t i = 0; i < prompt.size(); ++i)
        ASSERT_EQ (prompt[i], late[i]) << "sample " << i;

    // The change did happen: silence after the fade-out, then sound again.
    EXPECT_GT (testsignals::rms (prompt.data() + prompt.size() - 4410, 4410), 0.1);
}
