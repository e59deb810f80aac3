// The product processor prepared at sample rates it supports and at rates it must refuse.

#include "common/LogCapture.h"
#include "common/MockNodes.h"
#include "common/SampleRateTable.h"
#include "core/CorvanAudioProcessor.h"
#include <gtest/gtest.h>

namespace
{
struct Rendered
{
    bool finite = true;
    float peak = 0.0f;
    double lastHalfRms = 0.0;
};

/** Renders 0.4 s (at `toneRate`) of a 220 Hz tone with harmonics through both channels. */
Rendered render (CorvanAudioProcessor& p, double toneRate)
{
    constexpr int block = 512;
    const int blocks = (int) std::ceil (0.4 * toneRate / block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    Rendered r;
    double energy = 0.0;

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * 220.0 * (b * block + i) / toneRate;
            const auto x = (float) (0.4 * std::sin (phase) + 0.2 * std::sin (2.0 * phase) + 0.1 * std::sin (3.0 * phase));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        p.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < block; ++i)
            {
                const float y = buffer.getSample (ch, i);
                r.finite = r.finite && std::isfinite (y);
                r.peak = std::max (r.peak, std::abs (y));
                if (b >= blocks / 2 && ch == 0)
                    energy += (double) y * y;
            }
        }
    }

    r.lastHalfRms = std::sqrt (energy / (block * (blocks - blocks / 2)));
    return r;
}
} // namespace

// A host that prepares an unsupported rate gets a logged refusal and silence; at every
// supported rate the voice comes through; a supported rate afterwards brings it back.
TEST (UnsupportedSampleRate, ProcessorRefusesAndOutputsSilence)
{
    for (const auto& rate : sampleratetable::rates())
    {
        SCOPED_TRACE (std::string (rate.what) + " (" + std::to_string (rate.hz) + " Hz)");

        CorvanAudioProcessor p;
        p.init();
        mocknodes::pumpMessages (10);
        p.prepareToPlay (48000.0, 512);
        mocknodes::pumpMessages (10);
        ASSERT_GT (render (p, 48000.0).lastHalfRms, 0.05);

        {
            testlog::ScopedLogCapture log;
            p.prepareToPlay (rate.hz, 512);
            mocknodes::pumpMessages (10);
            const auto r = render (p, rate.supported ? rate.hz : 48000.0);

            EXPECT_TRUE (r.finite);
            EXPECT_EQ (log.contains ("refused sample rate"), ! rate.supported);

            if (rate.supported)
                EXPECT_GT (r.lastHalfRms, 0.05);
            else
                EXPECT_EQ (r.peak, 0.0f);
        }

        p.prepareToPlay (48000.0, 512);
        mocknodes::pumpMessages (10);
        EXPECT_GT (render (p, 48000.0).lastHalfRms, 0.05) << "after the refused rate";
    }
}
