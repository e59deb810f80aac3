// The built bundle under a host that is hard on it: parameters automated from the audio
// thread and set from other threads while the message thread runs.

#include "tools/PluginHost.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

/** Ends the process when the work has not finished in time: a deadlock would otherwise
    hang the test run instead of failing it. */
struct Watchdog
{
    explicit Watchdog (int seconds)
        : thread ([this, seconds]
        {
            for (int ms = 0; ms < seconds * 1000 && ! finished; ++ms)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            if (! finished)
            {
                std::fprintf (stderr, "FAILED: still running after %d s: the plug-in deadlocked\n", seconds);
                std::fflush (stderr);
                _exit (1);
            }
        })
    {
    }

    ~Watchdog()
    {
        finished = true;
        thread.join();
    }

    std::atomic<bool> finished { false };
    std::thread thread;
};
} // namespace

// Every parameter, the quality mode, key, scale and note enables among them, automated
// on the audio thread before each block and set at random from two other threads, while
// the message thread delivers the same parameters to the edit controller and runs the
// queued quality-mode changes. Ten seconds of audio; it must finish and stay finite.
TEST (PluginConcurrency, AutomationFromTheAudioThreadAndTwoOtherThreadsNeverDeadlocks)
{
    juce::String error;
    auto plugin = pluginhost::load (CORVAN_VST3_BUNDLE, rate, block, error);
    ASSERT_NE (plugin, nullptr) << error;
    auto& p = *plugin;
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);

    std::vector<juce::AudioProcessorParameter*> params;
    for (auto* param : p.getParameters())
        if (param->getName (100) != "Bypass")
            params.push_back (param);
    ASSERT_GE (params.size(), 28u);
    ASSERT_NE (pluginhost::findParameter (p, "Pitch Shift Mode"), nullptr);

    Watchdog watchdog (60);
    std::atomic<bool> audioDone { false }, stop { false };
    std::atomic<int> nonFinite { 0 };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        std::mt19937 random (1);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const int total = (int) (10.0 * rate) / block;

        for (int b = 0; b < total; ++b)
        {
            for (int k = 0; k < 4; ++k)
                params[random() % params.size()]->setValue ((float) (random() % 1001) / 1000.0f);
            if (b % 40 == 0)
                pluginhost::findParameter (p, "Pitch Shift Mode")->setValue ((float) (b / 40 % 3) / 2.0f);

            for (int s = 0; s < block; ++s)
            {
                const float x = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (b * block + s) / rate);
                buffer.setSample (0, s, x);
                buffer.setSample (1, s, x);
            }
            midi.clear();
            p.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                    if (! std::isfinite (buffer.getSample (c, s)))
                        ++nonFinite;
            ++blocks;

            // About twice real time: the other threads and the message thread get to
            // interleave with every block.
            std::this_thread::sleep_for (std::chrono::microseconds (2500));
        }
        audioDone = true;
    });

    auto setter = [&] (unsigned seed)
    {
        std::mt19937 random (seed);
        while (! stop)
        {
            params[random() % params.size()]->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (200 + random() % 800));
        }
    };
    std::thread setterA (setter, 2u), setterB (setter, 3u);

    while (! audioDone)
        pluginhost::pump (5);

    stop = true;
    audio.join();
    setterA.join();
    setterB.join();
    pluginhost::pump (100);

    EXPECT_EQ (blocks.load(), (int) (10.0 * rate) / block);
    EXPECT_EQ (nonFinite.load(), 0);
    p.releaseResources();
}
