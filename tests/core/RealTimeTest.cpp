// The product's audio thread: parameter callbacks that never wait for another thread,
// processing and automation that never touch the heap or the message queue, and a
// product whose timers are gone before it is.

#include "common/AllocationCounter.h"
#include "common/MockNodes.h"
#include "core/CorvanAudioProcessor.h"
#include "core/PresetManager.h"
#include "pitch/CaldrinKey.h"
#include "pitch/PitchCorrector.h"
#include "pitch/PsolaShifter.h"
#include "processing/IIRFilter.h"
#include <gtest/gtest.h>
#include <cmath>
#include <thread>

using P = CorvanAudioProcessor;

namespace
{
/** Brings a product to the state of a running host: prepared, blocks flowing. */
void startAudio (P& p, double rate, int block)
{
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> silence (2, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < 200 && ! p.isPrepared(); ++i)
    {
        silence.clear();
        p.processBlock (silence, midi);
        mocknodes::pumpMessages (3);
    }
    ASSERT_TRUE (p.isAudioRunning());
}

float sweep (int block, int index)
{
    return 0.5f + 0.5f * (float) std::sin (0.37 * block + 1.3 * index);
}

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** A host's view of the processor: parameter and state notifications. */
struct HostListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    std::atomic<int> parameterChanges { 0 };
};

struct PlayingHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / 48000.0);
        info.setPpqPosition ((double) samples / 24000.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        return info;
    }
    juce::int64 samples = 0;
};
} // namespace

//==============================================================================
// The audio thread's parameter callbacks while another thread (the message thread in
// the middle of a quality-mode change, say) holds the processor lock: every host
// parameter, the quality mode, the key, the scale and the note enables among them,
// moves without waiting for that lock, allocating or posting.
TEST (AudioThreadConcurrency, HostParameterChangesNeverWaitForTheProcessorLock)
{
    P p;
    p.init();
    startAudio (p, 48000.0, 256);

    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (p.getCallbackLock());
        held = true;
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    while (! held)
        std::this_thread::yield();

    std::atomic<bool> done { false };
    long long allocations = -1, lockWaits = -1;
    std::thread audio ([&]
    {
        testalloc::ScopedAllocationCounter counter;
        for (int round = 0; round < 8; ++round)
            for (int i = 0; i < P::numParameters; ++i)
            {
                auto* param = i == 0 ? static_cast<juce::RangedAudioParameter*> (p.getGlobalEnableParameter()) : p.getHostParameter (i);
                param->setValueNotifyingHost (sweep (round, i));
            }

        // Ends on known values: shift on, High Quality, +5 semitones.
        for (int i = 0; i < P::numParameters; ++i)
        {
            auto* param = i == 0 ? static_cast<juce::RangedAudioParameter*> (p.getGlobalEnableParameter()) : p.getHostParameter (i);
            param->setValueNotifyingHost (param->getDefaultValue());
        }
        auto* shift = p.getHostParameter (P::idxPitchShift);
        shift->setValueNotifyingHost (shift->convertTo0to1 (5.0f));

        allocations = counter.count();
        lockWaits = counter.lockWaits();
        done = true;
    });

    for (int ms = 0; ms < 10000 && ! done; ++ms)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const bool finishedWhileLocked = done.load();
    release = true;
    audio.join();
    holder.join();

    ASSERT_TRUE (finishedWhileLocked) << "a parameter callback waited for the processor lock";
    EXPECT_EQ (lockWaits, 0);
    EXPECT_EQ (allocations, 0);

    // What the callbacks left undone happens with the next block and the timer.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        mocknodes::pumpMessages (2);
    }
    auto* psolaShift = p.getPsolaShifter()->getParameterById ("paramPitchShift");
    EXPECT_NEAR (psolaShift->convertFrom0to1 (psolaShift->getValue()), 5.0f, 1e-4f);
    EXPECT_EQ (p.getScale().pack(), Scale().pack()) << "the defaults: chromatic on C";
}

//==============================================================================
// A host with a play head, automation of every host parameter on the audio thread and
// a listener on everything that broadcasts: no allocation, no free.
TEST (RealTime, ProcessingAndAutomationOfEveryParameterWithAPlayHeadNeverAllocate)
{
    for (int mode : { 1, 0, 2 })
    {
        P p;
        p.init();
        auto* modeParam = p.getHostParameter (P::idxPitchShiftMode);
        modeParam->setValueNotifyingHost (modeParam->convertTo0to1 ((float) mode));
        startAudio (p, 48000.0, 256);

        PlayingHead head;
        p.setPlayHead (&head);

        HostListener host;
        p.addListener (&host);

        ChangeCounter scale, key, corrector, filters;
        p.getScaleChangeBroadcaster().addChangeListener (&scale);
        p.getCaldrinKey()->addChangeListener (&key);
        p.getPitchCorrector()->addChangeListener (&corrector);
        std::vector<juce::ChangeBroadcaster*> filterNodes;
        std::function<void (qolt::Processor&)> collect = [&] (qolt::Processor& node)
        {
            for (auto* child : node.getChildren())
            {
                if (auto* f = dynamic_cast<qolt::IIRFilter*> (child))
                    filterNodes.push_back (f);
                collect (*child);
            }
        };
        collect (p.getGraph());
        filterNodes.push_back (const_cast<qolt::IIRFilter*> (&p.getPsolaShifter()->getPreFilter()));
        filterNodes.push_back (const_cast<qolt::IIRFilter*> (&p.getPsolaShifter()->getPostFilter()));
        ASSERT_GE (filterNodes.size(), 4u);
        for (auto* f : filterNodes)
            f->addChangeListener (&filters);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        auto play = [&] (int blocks, bool automate)
        {
            for (int b = 0; b < blocks; ++b)
            {
                if (automate)
                    for (int i = 0; i < P::numParameters; ++i)
                    {
                        // The quality mode is left alone here (a change fades the output
                        // and is tested on its own); everything else moves every block.
                        if (i == P::idxPitchShiftMode)
                            continue;
                        auto* param = i == 0 ? static_cast<juce::RangedAudioParameter*> (p.getGlobalEnableParameter()) : p.getHostParameter (i);
                        param->setValueNotifyingHost (i == 0 ? (b % 50 < 45 ? 1.0f : 0.0f) : sweep (b, i));
                    }

                for (int s = 0; s < 256; ++s)
                {
                    const float x = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (196.0 + 40.0 * std::sin (b * 0.05)) * (b * 256 + s) / 48000.0);
                    buffer.setSample (0, s, x);
                    buffer.setSample (1, s, x);
                }
                p.processBlock (buffer, midi);
                head.samples += 256;
            }
        };

        long long processing = -1, automation = -1, modeRequest = -1;
        std::thread audio ([&]
        {
            play (40, true); // first use of every path
            {
                testalloc::ScopedAllocationCounter counter;
                play (100, false);
                processing = counter.count();
            }
            {
                testalloc::ScopedAllocationCounter counter;
                play (200, true);
                automation = counter.count();
            }
            {
                // A quality-mode request from the audio thread is left for the timer.
                testalloc::ScopedAllocationCounter counter;
                modeParam->setValueNotifyingHost (modeParam->convertTo0to1 ((float) ((mode + 1) % 3)));
                play (4, false);
                modeRequest = counter.count();
            }
        });
        audio.join();

        EXPECT_EQ (processing, 0) << "processing, mode " << mode;
        EXPECT_EQ (automation, 0) << "automation, mode " << mode;
        EXPECT_EQ (modeRequest, 0) << "mode request, mode " << mode;
        EXPECT_GT (host.parameterChanges.load(), 0);

        // The message thread follows up: the broadcasts arrive and the mode change runs.
        for (int b = 0; b < 150; ++b)
        {
            p.processBlock (buffer, midi);
            mocknodes::pumpMessages (2);
        }
        EXPECT_GT (scale.count, 0);
        EXPECT_GT (filters.count, 0);
        EXPECT_EQ (p.getFadeState(), LumarAudioProcessor::fadeIdle);

        for (auto* f : filterNodes)
            f->removeChangeListener (&filters);
        p.getPitchCorrector()->removeChangeListener (&corrector);
        p.getCaldrinKey()->removeChangeListener (&key);
        p.getScaleChangeBroadcaster().removeChangeListener (&scale);
        p.removeListener (&host);
        p.setPlayHead (nullptr);
    }
}

//==============================================================================
// The switches a host automates, each held long enough for its fade to end: a module
// that comes back on re-primes its inner graph with recent input in the middle of the
// block. At the block sizes hosts use (a VST3 host's 480 among them) and in every
// quality mode (each has its own latency, so its own priming length) nothing allocates.
TEST (RealTime, ModuleSwitchesHeldThroughTheirFadesNeverAllocate)
{
    for (int block : { 256, 480, 1000 })
        for (int mode : { 0, 1, 2 })
        {
            SCOPED_TRACE ("block " + juce::String (block) + ", mode " + juce::String (mode));
            P p;
            p.init();
            auto* modeParam = p.getHostParameter (P::idxPitchShiftMode);
            modeParam->setValueNotifyingHost (modeParam->convertTo0to1 ((float) mode));
            startAudio (p, 48000.0, block);

            // Every switch alone and together: Global Enable flips every 25 blocks, the
            // modules every 35 and 45.
            struct Switch { juce::RangedAudioParameter* param; int hold; };
            const Switch switches[] = { { p.getGlobalEnableParameter(), 25 },
                                        { p.getHostParameter (P::idxPitchCorrectionOn), 35 },
                                        { p.getHostParameter (P::idxPitchShiftOn), 45 } };

            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            int n = 0;
            auto play = [&] (int blocks)
            {
                for (int b = 0; b < blocks; ++b, ++n)
                {
                    for (const auto& sw : switches)
                        sw.param->setValueNotifyingHost ((n / sw.hold) % 2 == 0 ? 1.0f : 0.0f);
                    for (auto i : { P::idxMix, P::idxPitchShift, P::idxStrength })
                        p.getHostParameter (i)->setValueNotifyingHost (sweep (n, i));

                    for (int s = 0; s < block; ++s)
                    {
                        const float x = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (n * block + s) / 48000.0);
                        buffer.setSample (0, s, x);
                        buffer.setSample (1, s, x);
                    }
                    p.processBlock (buffer, midi);
                }
            };

            long long allocations = -1;
            bool finite = true;
            std::thread audio ([&]
            {
                play (100); // first use of every path
                testalloc::ScopedAllocationCounter counter;
                play (400);
                allocations = counter.count();
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < block; ++s)
                        finite = finite && std::isfinite (buffer.getSample (c, s));
            });
            audio.join();

            EXPECT_EQ (allocations, 0);
            EXPECT_TRUE (finite);
        }
}

//==============================================================================
// The processor's timer and the preset manager's timer stop before the product part of
// the processor is destroyed: a queued change (a quality-mode change runs the product's
// setPitchShiftMode) or a modified-flag notice never reaches a product half destroyed.
TEST (ProductLifetime, TimersStopBeforeTheProductIsDestroyed)
{
    struct Probe : P
    {
        ~Probe() override { productGone = true; }
        std::atomic<bool> productGone { false };
    };

    struct ModifiedListener : PresetChangeListener
    {
        explicit ModifiedListener (std::atomic<bool>& gone) : productGone (gone) {}
        void presetModifiedChanged (bool) override { calledAfterDestruction = calledAfterDestruction || productGone.load(); }
        std::atomic<bool>& productGone;
        bool calledAfterDestruction = false;
    };

    auto probe = std::make_unique<Probe>();
    probe->init();
    startAudio (*probe, 48000.0, 256);
    std::atomic<bool>& gone = probe->productGone;

    ModifiedListener listener (gone);
    probe->getPresetManager()->addListener (&listener);

    // A change queued behind a fade: the timer runs it once audio has stopped.
    std::atomic<bool> changeRanAfterDestruction { false };
    probe->enqueueStateChangeWithFade ([&] { changeRanAfterDestruction = changeRanAfterDestruction || gone.load(); });
    ASSERT_EQ (probe->getFadeState(), LumarAudioProcessor::fadeOut);

    // The message thread holds the processor lock: the destroying thread stops inside
    // the base class's destructor, after the product's own destructor has run, while
    // the message thread keeps running its timers.
    auto* presets = probe->getPresetManager();
    auto* raw = probe.release();
    std::thread destroyer;
    {
        const juce::ScopedLock sl (raw->getCallbackLock());
        destroyer = std::thread ([raw] { delete raw; });
        for (int i = 0; i < 2000 && ! gone; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_TRUE (gone.load());

        // An edit marks the preset modified; the timer would tell the listeners.
        presets->setPresetIsModified();
        mocknodes::pumpMessages (400);
    }
    destroyer.join();

    EXPECT_FALSE (changeRanAfterDestruction.load());
    EXPECT_FALSE (listener.calledAfterDestruction);
}

//==============================================================================
// A host creates the instance on its own thread while its message thread is busy (here:
// waiting for that very thread), then renders offline at once. Neither the creation nor
// any block waits for the message thread, and the render is the product's output, not
// silence. The time limits only catch a stall (a block used to wait 2.3 s, the creation
// 3 s); they are far above the real cost.
TEST (ProductCreation, OffTheBlockedMessageThreadRendersOfflineWithoutWaitingForIt)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const double realTime = block / rate;

    double creationSeconds = -1.0, slowestBlock = -1.0, tailRms = 0.0;
    bool finite = true;
    std::unique_ptr<P> p;

    std::thread host ([&]
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        p = std::make_unique<P>();
        p->init();
        creationSeconds = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;

        p->setNonRealtime (true);
        p->prepareToPlay (rate, block);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double sumSquares = 0.0;
        int tailSamples = 0;

        for (int b = 0; b < 100; ++b)
        {
            for (int s = 0; s < block; ++s)
                buffer.setSample (0, s, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (b * block + s) / rate));
            buffer.copyFrom (1, 0, buffer, 0, 0, block);

            const auto start = juce::Time::getMillisecondCounterHiRes();
            p->processBlock (buffer, midi);
            slowestBlock = std::max (slowestBlock, (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

            for (int s = 0; s < block; ++s)
            {
                const float y = buffer.getSample (0, s);
                finite = finite && std::isfinite (y);
                if (b >= 50)
                {
                    sumSquares += (double) y * y;
                    ++tailSamples;
                }
            }
        }
        tailRms = std::sqrt (sumSquares / tailSamples);
    });

    host.join(); // the message thread waits here and runs nothing meanwhile

    RecordProperty ("creationMs", juce::String (creationSeconds * 1000.0, 1).toStdString());
    RecordProperty ("slowestBlockMs", juce::String (slowestBlock * 1000.0, 2).toStdString());

    EXPECT_LT (creationSeconds, 1.5);
    EXPECT_LT (slowestBlock, 20.0 * realTime) << "real time is " << realTime << " s per block";
    EXPECT_TRUE (finite);
    EXPECT_GT (tailRms, 0.1) << "the render is the processed input, not silence";

    mocknodes::pumpMessages (20);
    p.reset();
}
