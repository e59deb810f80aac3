#pragma once

// Runs a node at each rate of a table of good and bad sample rates: a supported rate is
// accepted and gives finite output; any other rate is refused, logged, and the node
// outputs what it outputs when switched off, finite, until a supported rate comes.

#include "common/LogCapture.h"
#include "processing/Processor.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>

namespace sampleratetable
{
struct Rate
{
    const char* what;
    double hz;
    bool supported;
};

inline const std::vector<Rate>& rates()
{
    static const std::vector<Rate> table {
        { "zero", 0.0, false },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), false },
        { "negative", -44100.0, false },
        { "tiny", 10.0, false },
        { "just below the range", 7999.0, false },
        { "huge", 1.0e7, false },
        { "infinite", std::numeric_limits<double>::infinity(), false },
        { "lowest supported", 8000.0, true },
        { "44.1 kHz", 44100.0, true },
        { "48 kHz", 48000.0, true },
        { "highest supported", 384000.0, true },
    };
    return table;
}

/** What a channel of the input block carries. */
enum class Feed
{
    voice,  // a 220 Hz tone with harmonics
    period, // its period in samples at 48 kHz
    ratio,  // a correction ratio of 1.06
    zero
};

/** What a node outputs while its rate is refused. */
enum class Neutral
{
    passes,        // every channel unchanged
    unvoiced,      // channels 0 and 1 carry -1
    ratioOne,      // channel 0 unchanged, channel 1 carries 1
    trackUnvoiced, // channel 0 carries -1, channel 1 unchanged
    silence        // every channel 0
};

struct NodeCase
{
    const char* name;
    std::function<std::unique_ptr<qolt::Processor>()> make;
    std::vector<Feed> feeds; // one per channel
    Neutral neutral;
    bool sounds; // channel 0 carries audio at a supported rate
};

inline float feedSample (Feed f, int i)
{
    const double phase = juce::MathConstants<double>::twoPi * 220.0 * i / 48000.0;
    switch (f)
    {
        case Feed::voice: return (float) (0.4 * std::sin (phase) + 0.2 * std::sin (2.0 * phase) + 0.1 * std::sin (3.0 * phase));
        case Feed::period: return (float) (48000.0 / 220.0);
        case Feed::ratio: return 1.06f;
        case Feed::zero: break;
    }
    return 0.0f;
}

struct Outcome
{
    bool finite = true;
    bool neutral = true;
    bool refusedFlag = false;
    bool recovered = false;
    double voiceLevel = 0.0; // largest block RMS of channel 0 over the last half at a supported rate
};

/** Prepares the node at 48 kHz, processes, prepares it at `rate`, processes 40 blocks,
    then prepares it at 48 kHz again. Runs on a thread of its own so that a node that
    never returns fails the test instead of hanging it (the thread is then left behind). */
inline std::future<Outcome> runAtRate (const NodeCase& c, double rate)
{
    struct Job
    {
        std::unique_ptr<qolt::Processor> node;
        std::vector<Feed> feeds;
        Neutral neutral;
        double rate;
        std::promise<Outcome> result;
    };

    auto job = std::make_shared<Job>();
    job->node = c.make();
    job->feeds = c.feeds;
    job->neutral = c.neutral;
    job->rate = rate;
    auto future = job->result.get_future();

    std::thread ([job]
    {
        constexpr int block = 256;
        const int channels = (int) job->feeds.size();
        auto& node = *job->node;
        juce::AudioBuffer<float> in (channels, block), buffer (channels, block);
        juce::MidiBuffer midi;
        Outcome o;
        int position = 0;

        auto process = [&] (bool checkNeutral, bool measure)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < block; ++i)
                    in.setSample (ch, i, feedSample (job->feeds[(size_t) ch], position + i));
            position += block;

            buffer.makeCopyOf (in, true);
            node.processBlock (buffer, midi);

            for (int ch = 0; ch < channels; ++ch)
            {
                for (int i = 0; i < block; ++i)
                {
                    const float y = buffer.getSample (ch, i), x = in.getSample (ch, i);
                    o.finite = o.finite && std::isfinite (y);

                    if (! checkNeutral)
                        continue;

                    float expected = x;
                    switch (job->neutral)
                    {
                        case Neutral::passes: break;
                        case Neutral::unvoiced: expected = ch < 2 ? -1.0f : x; break;
                        case Neutral::ratioOne: expected = ch == 1 ? 1.0f : x; break;
                        case Neutral::trackUnvoiced: expected = ch == 0 ? -1.0f : x; break;
                        case Neutral::silence: expected = 0.0f; break;
                    }
                    o.neutral = o.neutral && y == expected;
                }
            }

            if (measure)
                o.voiceLevel = std::max (o.voiceLevel, (double) buffer.getRMSLevel (0, 0, block));
        };

        node.prepareToPlay (48000.0, block);
        for (int b = 0; b < 4; ++b)
            process (false, false);

        const bool supported = qolt::Processor::isSupportedSampleRate (job->rate);
        node.prepareToPlay (job->rate, block);
        o.refusedFlag = node.isSampleRateRefused();

        for (int b = 0; b < 40; ++b)
            process (! supported, supported && b >= 20);

        node.prepareToPlay (48000.0, block);
        o.recovered = ! node.isSampleRateRefused();
        process (false, false);

        job->result.set_value (o);
    }).detach();

    return future;
}

/** Runs every rate of the table through a fresh node of each case. */
inline void checkNodes (const std::vector<NodeCase>& cases)
{
    for (const auto& c : cases)
    {
        for (const auto& r : rates())
        {
            SCOPED_TRACE (std::string (c.name) + " at " + r.what + " (" + std::to_string (r.hz) + " Hz)");
            testlog::ScopedLogCapture log;
            auto future = runAtRate (c, r.hz);

            if (future.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
            {
                ADD_FAILURE() << "processing did not finish";
                continue;
            }

            const auto o = future.get();
            EXPECT_TRUE (o.finite);
            EXPECT_EQ (log.contains ("refused sample rate"), ! r.supported);
            EXPECT_EQ (o.refusedFlag, ! r.supported);
            EXPECT_TRUE (o.recovered);

            if (! r.supported)
                EXPECT_TRUE (o.neutral) << "output while refused is not the node's switched-off output";
            else if (c.sounds)
                EXPECT_GT (o.voiceLevel, 0.05);
        }
    }
}
} // namespace sampleratetable
