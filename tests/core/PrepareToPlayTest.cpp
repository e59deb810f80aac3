// What the product outputs after prepareToPlay depends only on its input and settings:
// not on whether the message thread held the processor lock at a bad moment, not on
// how long the host waits before the first block, not on realtime or offline rendering.

#include "common/MockNodes.h"
#include "common/TestSignals.h"
#include "core/CorvanAudioProcessor.h"
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace testsignals;
using P = CorvanAudioProcessor;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** While armed, the moment prepareToPlay switches the top graph's bypass back off, a
    second thread takes the processor's lock and keeps it for a while, as the message
    thread does when a latency update posted during the preparation runs just then.
    Listeners are told newest first, so the graph hears the change while the lock is
    held. */
struct LockHolderAtBypassRestore : juce::AudioProcessorParameter::Listener
{
    explicit LockHolderAtBypassRestore (P& processor) : p (processor)
    {
        p.getGraph().getBypassParameter()->addListener (this);
    }

    ~LockHolderAtBypassRestore() override
    {
        p.getGraph().getBypassParameter()->removeListener (this);
        if (holder.joinable())
            holder.join();
    }

    void parameterValueChanged (int, float value) override
    {
        if (value >= 0.5f || holder.joinable())
            return;

        std::atomic<bool> held { false };
        holder = std::thread ([this, &held]
        {
            const juce::ScopedLock sl (p.getCallbackLock());
            held = true;
            juce::Thread::sleep (60);
        });
        while (! held)
            std::this_thread::yield();
        ++interleavings;
    }

    void parameterGestureChanged (int, bool) override {}

    P& p;
    std::thread holder;
    int interleavings = 0;
};

struct Start
{
    const char* name;
    bool raced = false;      // the lock is held when the bypass is switched back
    int firstBlockAfterMs = 0; // the message thread runs meanwhile
    bool offline = false;
};

/** Prepares and renders the voice on a host thread (as a host does) while this, the
    message thread, keeps running its loop; returns both channels, interleaved. */
std::vector<float> render (int mode, const Start& start, const std::vector<float>& voice)
{
    P p;
    p.init();
    auto set = [&p] (int index, float plain)
    {
        auto* param = p.getHostParameter (index);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set (P::idxPitchShiftMode, (float) mode);
    set (P::idxPitchShift, 1.0f);
    mocknodes::pumpMessages (20);

    if (start.offline)
        p.setNonRealtime (true);

    std::unique_ptr<LockHolderAtBypassRestore> race;
    if (start.raced)
        race = std::make_unique<LockHolderAtBypassRestore> (p);

    std::vector<float> out;
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        p.prepareToPlay (rate, blockSize);
        juce::Thread::sleep (start.firstBlockAfterMs);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (size_t s = 0; s + blockSize <= voice.size(); s += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, voice.data() + s, blockSize);
            p.processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
                for (int c = 0; c < 2; ++c)
                    out.push_back (buffer.getSample (c, i));
        }
        done = true;
    });

    while (! done)
        mocknodes::pumpMessages (2);
    host.join();

    if (race != nullptr)
        EXPECT_EQ (race->interleavings, 1) << start.name;
    return out;
}
} // namespace

TEST (PrepareToPlay, OutputDoesNotDependOnLockTimingFirstBlockDelayOrOfflineRendering)
{
    // A high sung vowel with vibrato, shifted up a semitone.
    SungVoice voice;
    voice.vowel = sungFormants (Singer::female, 'a');
    const auto in = makeSungVowel (withVibrato (620.0, 40.0, 6.0), 1.2, rate, voice);

    const Start reference { "first block 150 ms after prepare", false, 150, false };
    const Start others[] {
        { "lock held while the bypass is switched back, first block 150 ms later", true, 150, false },
        { "first block at once", false, 0, false },
        { "lock held while the bypass is switched back, first block at once", true, 0, false },
        { "offline", false, 0, true },
        { "offline, first block 150 ms later", false, 150, true },
    };

    for (int mode : { 1, 0, 2 })
    {
        const auto expected = render (mode, reference, in);
        ASSERT_EQ (expected.size(), in.size() / blockSize * blockSize * 2);
        EXPECT_GT (rms (expected.data() + expected.size() / 2, expected.size() / 2), 0.05) << "mode " << mode;

        for (const auto& start : others)
        {
            const auto out = render (mode, start, in);
            ASSERT_EQ (out.size(), expected.size());

            size_t firstDifference = out.size();
            for (size_t i = 0; i < out.size() && firstDifference == out.size(); ++i)
                if (out[i] != expected[i])
                    firstDifference = i;

            EXPECT_EQ (firstDifference, out.size()) << "mode " << mode << ", " << start.name << ": differs from sample "
                                                    << firstDifference / 2;
        }
    }
}
