/*
 * Checks the filter node from outside, by setting its parameters, pushing test signals through
 * processBlock and measuring what comes out. Steady gains are compared with closed-form responses
 * computed by the dB helpers, while tests of cutoff and bypass changes look at the largest
 * sample-to-sample step and at the level inside short windows. The run helper carries most signals
 * through the node in blocks and lets a test change parameters at a block start, so change
 * positions are multiples of the block size. Settings made before prepareToPlay form the starting
 * state; those made afterwards are expected to fade in. Other tests drive processBlock directly
 * where block size, heap use, chain counts or single channels matter.
 */
#include "processing/IIRFilter.h"
#include "processing/ParameterHelpers.h"
#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>
#include <functional>

using qolt::IIRFilter;
namespace ts = testsignals;

namespace
{
constexpr int blockSize = 512;

/** Runs a mono signal through both channels of the node in blocks; `beforeBlock`
    is called with the index of the first sample of every block. */
std::vector<float> run (IIRFilter& f, const std::vector<float>& in,
                        const std::function<void (int)>& beforeBlock = {})
{
    std::vector<float> out (in.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (size_t start = 0; start < in.size(); start += blockSize)
    {
        // The last block may be shorter than 512: 28800 samples give 56 full blocks and one of
        // 128. The output therefore has the same length as the input, which lets tests compare
        // both by index.
        const int n = (int) std::min<size_t> (blockSize, in.size() - start);
        // The callback runs before the block is processed, so a parameter changed in it is already
        // set when the node sees the sample at that index.
        if (beforeBlock)
            beforeBlock ((int) start);

        // The final argument avoids reallocation, so the buffer keeps its storage when the last
        // block is shorter and only its reported length changes. Old content is not kept because
        // both channels are overwritten next.
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in.data() + start, n);

        f.processBlock (buffer, midi);

        // Both channels are filtered alike.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));

        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) start);
    }

    return out;
}

/** Gain in dB of a steady sine at f through the node, measured after it settles. */
double measureGainDb (IIRFilter& f, double frequency, double rate)
{
    // Clearing the state makes successive measurements on one filter independent of each other, so
    // a test may measure several frequencies in any order.
    f.reset();
    const auto in = ts::makeSine (frequency, 0.6, rate);
    const auto out = run (f, in);
    // The first 0.3 s of the 0.6 s sine is left out, for input and output alike, so the start-up
    // transient does not enter the ratio. At 48 kHz that skips 14400 samples and measures the
    // other 14400.
    const size_t skip = (size_t) (0.3 * rate);
    return ts::toDb (ts::rms (out.data() + skip, out.size() - skip) / ts::rms (in.data() + skip, in.size() - skip));
}

// Takes a plain value such as 1500 Hz, although getText expects the normalised 0 to 1 value, hence
// the conversion first.
juce::String text (juce::RangedAudioParameter* p, float plain)
{
    return static_cast<juce::AudioProcessorParameter*> (p)->getText (p->convertTo0to1 (plain), 0);
}

// The reverse of text: getValueForText yields a normalised value, which is turned back into plain
// units so that tests can compare in Hz or dB.
float parse (juce::RangedAudioParameter* p, const juce::String& t)
{
    return p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getValueForText (t));
}

void set (juce::RangedAudioParameter* p, float value) { qolt::setRangedParameterValue (p, value); }

// The host-facing setter takes a normalised value, so the type index is converted first. With
// eight choices, index 7 becomes 1.0 and index 0 becomes 0.0.
void setType (IIRFilter& f, int type)
{
    f.getTypeParameter()->setValueNotifyingHost (f.getTypeParameter()->convertTo0to1 ((float) type));
}

// Analytic responses of the bilinear-transform designs, from the prewarped
// frequency ratio w = tan(pi f / fs) / tan(pi fc / fs).
double warped (double f, double fc, double fs) { return std::tan (juce::MathConstants<double>::pi * f / fs) / std::tan (juce::MathConstants<double>::pi * fc / fs); }
// Low-pass section with the cutoff at w = 1. There the first term vanishes and the result is 20
// log10 (q): 0 dB for q = 1, about -3.01 dB for q = 0.7071. High-pass cases use the same formula
// with 1 / w.
double secondOrderLowDb (double w, double q) { return -10.0 * std::log10 ((1 - w * w) * (1 - w * w) + (w / q) * (w / q)); }
double firstOrderLowDb (double w) { return -10.0 * std::log10 (1 + w * w); }
// The band pass is the low pass multiplied by w / q, so at w = 1 the two q terms cancel and the
// centre lies at 0 dB for every q.
double bandPassDb (double w, double q) { return secondOrderLowDb (w, q) + 20.0 * std::log10 (w / q); }
// At w = 1 the power term is 1 whatever the order, which gives -10 log10 (2), about -3.01 dB. The
// order is the slope divided by 6, so 48 dB/oct means 8.
double butterworthLowDb (double w, int order) { return -10.0 * std::log10 (1 + std::pow (w, 2.0 * order)); }
} // namespace

//==============================================================================
TEST (IIRFilterTest, GeneralFilterHasAllParametersAndShifterMemberOnlyItsFour)
{
    IIRFilter general;
    juce::StringArray ids;
    // The joined string checks the order of the parameters as well as their presence. The cast
    // result is used without a null check, so every parameter of the node has to be a
    // RangedAudioParameter.
    for (auto* p : general.getParameters())
        ids.add (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());
    EXPECT_EQ (ids.joinIntoString (","), "bypass,type,cutoff,slope,q,gain,crossFadeTime");
    EXPECT_EQ (general.getTypeParameter()->choices.joinIntoString (","),
               "Peak,Low Pass,High Pass,Band Pass,Low Pass Butterworth,High Pass Butterworth,Low Shelf,High Shelf");

    IIRFilter member { IIRFilter::Variant::shifterMember };
    ids.clear();
    for (auto* p : member.getParameters())
        ids.add (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());
    EXPECT_EQ (ids.joinIntoString (","), "bypass,cutoff,slope,crossFadeTime");
    // The member has no type parameter in its list, yet it must still report a type, and that type
    // is fixed to the Butterworth low pass.
    EXPECT_EQ (member.getSelectedType(), IIRFilter::lowPassButterworth);
    for (int i = 0; i < member.getParameters().size(); ++i)
        EXPECT_TRUE (member.isParameterEnabled (i));
}

TEST (IIRFilterTest, ParameterDefaultsAndTexts)
{
    IIRFilter f;
    EXPECT_FALSE (f.getBypassParameter()->get());
    EXPECT_EQ (f.getSelectedType(), IIRFilter::peak);
    EXPECT_FLOAT_EQ (f.getCutoffParameter()->get(), 1000.0f);
    EXPECT_FLOAT_EQ (f.getSlopeParameter()->get(), 12.0f);
    EXPECT_FLOAT_EQ (f.getQParameter()->get(), 1.0f);
    EXPECT_FLOAT_EQ (f.getGainParameter()->get(), 0.0f);
    EXPECT_FLOAT_EQ (f.getCrossFadeTimeParameter()->get(), 0.05f);

    auto* cutoff = f.getCutoffParameter();
    EXPECT_EQ (cutoff->getLabel(), "Hz");
    EXPECT_EQ (text (cutoff, 1500.0f), "1.5k");
    EXPECT_NEAR (parse (cutoff, "2.5k"), 2500.0f, 0.5f);
    // The middle of the range is the geometric mean, sqrt (20 x 20000), about 632 Hz, as expected
    // of a logarithmic scale. A linear one would give 10010 Hz.
    EXPECT_NEAR (cutoff->convertFrom0to1 (0.5f), std::sqrt (20.0f * 20000.0f), 0.5f);

    auto* q = f.getQParameter();
    EXPECT_NEAR (q->convertFrom0to1 (0.5f), 1.0f, 1e-4f);
    EXPECT_EQ (text (q, 0.707f), "0.707");

    auto* gain = f.getGainParameter();
    EXPECT_EQ (text (gain, 3.0f), "+3.00");
    EXPECT_NEAR (parse (gain, "-6.50"), -6.5f, 1e-4f);

    auto* slope = f.getSlopeParameter();
    // The slope moves in steps of 6 dB/oct, so 20 snaps to 18, its nearest step, on the way
    // through the normalised value.
    EXPECT_FLOAT_EQ (slope->convertFrom0to1 (slope->convertTo0to1 (20.0f)), 18.0f);
    EXPECT_EQ (slope->getLabel(), "dB/oct");

    auto* fade = f.getCrossFadeTimeParameter();
    EXPECT_NEAR (fade->convertFrom0to1 (0.5f), 0.1f, 1e-5f);
    EXPECT_EQ (fade->getLabel(), "seconds");
}

TEST (IIRFilterTest, VisibilityFollowsTheType)
{
    IIRFilter f;
    // isParameterEnabled is asked by position in the parameter list, so the indices are looked up
    // here rather than written as numbers that would break on reordering.
    const int cutoff = f.getCutoffParameter()->getParameterIndex();
    const int slope = f.getSlopeParameter()->getParameterIndex();
    const int q = f.getQParameter()->getParameterIndex();
    const int gain = f.getGainParameter()->getParameterIndex();

    // One row per type with the expected enabled state of slope, q and gain. The cutoff has no
    // column because it must be enabled for all the types listed.
    struct Case { int type; bool slope, q, gain; };
    for (const auto& c : { Case { IIRFilter::peak, false, true, true },
                           Case { IIRFilter::lowPass, true, true, false },
                           Case { IIRFilter::bandPass, true, true, false },
                           Case { IIRFilter::highPassButterworth, true, false, false },
                           Case { IIRFilter::highShelf, false, true, true } })
    {
        setType (f, c.type); // on the message thread: applied at once
        SCOPED_TRACE (IIRFilter::getTypeName (c.type));
        EXPECT_TRUE (f.isParameterEnabled (cutoff));
        EXPECT_EQ (f.isParameterEnabled (slope), c.slope);
        EXPECT_EQ (f.isParameterEnabled (q), c.q);
        EXPECT_EQ (f.isParameterEnabled (gain), c.gain);
    }
}

TEST (IIRFilterTest, MagnitudeResponseMatchesTheDesignForEveryType)
{
    const double fs = 48000.0;
    const double fc = 1000.0;

    // One measurement: the settings to apply, the frequency of the test sine, and the gain
    // expected there. The cutoff is the same fc for all rows, and settings a type does not use are
    // filled with neutral values.
    struct Case
    {
        int type;
        float slope, q, gain;
        double frequency;
        double expectedDb;
        // Wider where the measured point lies on a steep flank or where the ideal value is only
        // approached, as for the peak at 8 kHz, whose gain is close to 0 dB but not exactly that.
        double toleranceDb;
    };

    const double q7 = 0.7071;
    // The slope sets the order n = slope / 6. For example 30 dB/oct is n = 5: one first-order and
    // two second-order sections, whose dB values add up. Warping matters for the expected values:
    // 3000 Hz against a 1000 Hz cutoff at 48 kHz gives w of about 3.035 instead of 3, so the 12
    // dB/oct low pass is expected at about -19.3 dB.
    const std::vector<Case> cases {
        // Peak: the full gain at the centre, none far away.
        { IIRFilter::peak, 12, 1.0f, 6.0f, fc, 6.0, 0.05 },
        { IIRFilter::peak, 12, 1.0f, -12.0f, fc, -12.0, 0.05 },
        { IIRFilter::peak, 12, 4.0f, 6.0f, 8000.0, 0.0, 0.2 },
        // Low pass: first-order section for odd n, then second-order sections with Q.
        { IIRFilter::lowPass, 6, 1.0f, 0, fc, firstOrderLowDb (1.0), 0.05 },
        { IIRFilter::lowPass, 12, 1.0f, 0, fc, 0.0, 0.05 },
        { IIRFilter::lowPass, 12, (float) q7, 0, 3000.0, secondOrderLowDb (warped (3000, fc, fs), q7), 0.1 },
        { IIRFilter::lowPass, 18, 1.0f, 0, fc, firstOrderLowDb (1.0), 0.05 },
        { IIRFilter::lowPass, 18, 1.0f, 0, 3000.0, firstOrderLowDb (warped (3000, fc, fs)) + secondOrderLowDb (warped (3000, fc, fs), 1.0), 0.1 },
        { IIRFilter::lowPass, 24, (float) q7, 0, 300.0, 2 * secondOrderLowDb (warped (300, fc, fs), q7), 0.05 },
        // High pass mirrors the low pass.
        { IIRFilter::highPass, 12, (float) q7, 0, 300.0, secondOrderLowDb (1.0 / warped (300, fc, fs), q7), 0.1 },
        { IIRFilter::highPass, 30, 1.0f, 0, 400.0, firstOrderLowDb (1.0 / warped (400, fc, fs)) + 2 * secondOrderLowDb (1.0 / warped (400, fc, fs), 1.0), 0.1 },
        // Band pass: 0 dB at the centre.
        { IIRFilter::bandPass, 12, 2.0f, 0, fc, 0.0, 0.05 },
        { IIRFilter::bandPass, 24, 2.0f, 0, 2000.0, 2 * bandPassDb (warped (2000, fc, fs), 2.0), 0.1 },
        // Butterworth: -3 dB at the cutoff for every order.
        { IIRFilter::lowPassButterworth, 24, 1.0f, 0, fc, butterworthLowDb (1.0, 4), 0.05 },
        { IIRFilter::lowPassButterworth, 30, 1.0f, 0, 2000.0, butterworthLowDb (warped (2000, fc, fs), 5), 0.2 },
        { IIRFilter::lowPassButterworth, 48, 1.0f, 0, 500.0, butterworthLowDb (warped (500, fc, fs), 8), 0.05 },
        { IIRFilter::highPassButterworth, 36, 1.0f, 0, 500.0, butterworthLowDb (1.0 / warped (500, fc, fs), 6), 0.2 },
        { IIRFilter::highPassButterworth, 12, 1.0f, 0, fc, butterworthLowDb (1.0, 2), 0.05 },
        // Shelves: the gain below (or above) the corner, unity on the other side.
        { IIRFilter::lowShelf, 12, q7, 6.0f, 40.0, 6.0, 0.1 },
        { IIRFilter::lowShelf, 12, q7, 6.0f, 15000.0, 0.0, 0.1 },
        { IIRFilter::highShelf, 12, q7, -9.0f, 15000.0, -9.0, 0.2 },
        { IIRFilter::highShelf, 12, q7, -9.0f, 40.0, 0.0, 0.1 },
    };

    for (const auto& c : cases)
    {
        // A new filter for each row keeps the state and the fades of one case out of the next.
        IIRFilter f;
        setType (f, c.type);
        set (f.getCutoffParameter(), (float) fc);
        set (f.getSlopeParameter(), c.slope);
        set (f.getQParameter(), c.q);
        set (f.getGainParameter(), c.gain);
        // Preparing after the parameters are set means the measurement begins with the wanted
        // design instead of fading towards it from the defaults.
        f.prepareToPlay (fs, blockSize);

        SCOPED_TRACE (IIRFilter::getTypeName (c.type) + " slope " + juce::String (c.slope) + " at " + juce::String (c.frequency));
        EXPECT_NEAR (measureGainDb (f, c.frequency, fs), c.expectedDb, c.toleranceDb);
    }
}

// The band-pass cases above count one second-order section per 12 dB/oct, so 6 dB/oct leaves no
// whole section to run.
TEST (IIRFilterTest, BandPassWithSlopeSixPassesAudioUnchanged)
{
    IIRFilter f;
    setType (f, IIRFilter::bandPass);
    set (f.getSlopeParameter(), 6.0f);
    f.prepareToPlay (48000.0, blockSize);

    const auto in = ts::makeNoise (0.2, 48000.0);
    // The comparison is exact, sample by sample, so even a rounding difference from a gain of one
    // applied in several steps would fail.
    EXPECT_EQ (run (f, in), in);
}

TEST (IIRFilterTest, ShifterMemberIsAButterworthLowPass)
{
    IIRFilter f { IIRFilter::Variant::shifterMember };
    set (f.getCutoffParameter(), 4000.0f);
    set (f.getSlopeParameter(), 48.0f);
    f.prepareToPlay (48000.0, blockSize);

    EXPECT_NEAR (measureGainDb (f, 4000.0, 48000.0), -3.01, 0.05);
    // An eighth-order response at 6 kHz with a 4 kHz cutoff: the warped ratio is about 1.546, and
    // its 16th power puts the expected level near -30.3 dB.
    EXPECT_NEAR (measureGainDb (f, 6000.0, 48000.0), butterworthLowDb (warped (6000, 4000, 48000), 8), 0.2);
    EXPECT_NEAR (measureGainDb (f, 500.0, 48000.0), 0.0, 0.05);
}

TEST (IIRFilterTest, CutoffsAboveTheDesignLimitAreDesignedBelowNyquist)
{
    // At 32 kHz the 20 kHz maximum cutoff lies above Nyquist: it is designed at
    // 0.49 x rate, where a Butterworth low pass is 3 dB down and two Q = 0.707
    // sections are 6 dB down.
    for (const auto& [type, expectedDb] : { std::pair { (int) IIRFilter::lowPassButterworth, -3.01 },
                                            std::pair { (int) IIRFilter::lowPass, -6.02 } })
    {
        IIRFilter f;
        setType (f, type);
        set (f.getCutoffParameter(), 20000.0f);
        set (f.getSlopeParameter(), 24.0f);
        // Only the plain low pass depends on this value: two sections at 20 log10 (0.7071) each
        // make the -6.02 dB. The Butterworth expectation has no Q in it.
        set (f.getQParameter(), 0.7071f);
        f.prepareToPlay (32000.0, blockSize);
        SCOPED_TRACE (IIRFilter::getTypeName (type));
        // 0.49 x 32000 is 15680 Hz, the frequency at which the design is expected to place its
        // cutoff. The second measurement, at 1 kHz, makes sure that the passband is still flat.
        EXPECT_NEAR (measureGainDb (f, 0.49 * 32000.0, 32000.0), expectedDb, 0.2);
        EXPECT_NEAR (measureGainDb (f, 1000.0, 32000.0), 0.0, 0.1);
    }
}

TEST (IIRFilterTest, StableAtEveryRateWithTheCutoffAtTwentyKilohertz)
{
    // The impulse response of the steepest, most resonant setting of every type
    // stays finite and dies away.
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        // Walks through all types by number, which relies on the type values being consecutive
        // from peak to highShelf. A type added outside that range would not be covered.
        for (int type = IIRFilter::peak; type <= IIRFilter::highShelf; ++type)
        {
            IIRFilter f;
            setType (f, type);
            set (f.getCutoffParameter(), 20000.0f);
            set (f.getSlopeParameter(), 60.0f);
            set (f.getQParameter(), 10.0f);
            set (f.getGainParameter(), 24.0f);
            f.prepareToPlay (rate, blockSize);

            // Half a second long, so the tail checked below begins 0.25 s after the impulse at
            // every rate.
            std::vector<float> impulse ((size_t) (0.5 * rate), 0.0f);
            impulse[0] = 1.0f;
            const auto out = run (f, impulse);
            SCOPED_TRACE (juce::String (rate) + " Hz, " + IIRFilter::getTypeName (type));

            for (auto v : out)
                ASSERT_TRUE (std::isfinite (v));

            const auto tailStart = out.size() / 2;
            float tailMax = 0.0f;
            for (size_t i = tailStart; i < out.size(); ++i)
                tailMax = std::max (tailMax, std::abs (out[i]));
            // One millionth of the unit impulse is -120 dB. A pole on or outside the unit circle
            // would keep the tail from dying away, even if no sample became infinite within the
            // half second.
            EXPECT_LT (tailMax, 1.0e-6f);
        }
    }
}

TEST (IIRFilterTest, CutoffJumpIsCrossFadedWithoutAClick)
{
    const double fs = 48000.0;
    IIRFilter f;
    setType (f, IIRFilter::lowPassButterworth);
    set (f.getCutoffParameter(), 300.0f);
    set (f.getSlopeParameter(), 24.0f);
    f.prepareToPlay (fs, blockSize);

    const auto in = ts::makeSine (200.0, 1.0, fs);
    // A multiple of the block size, since the callback compares it with block starts; any other
    // value would never match and the cutoff would not change.
    const int changeAt = 24 * blockSize;
    const auto out = run (f, in, [&] (int start)
    {
        if (start == changeAt)
            set (f.getCutoffParameter(), 5000.0f);
    });

    // The reference is the 4096 samples just before the change, by which time the filter has run
    // for 8192 samples and settled.
    const double steadyStep = ts::maxStep (out.data() + changeAt - 4096, 4096);
    // Starting one sample early includes the step from the last old sample to the first new one.
    // The 4096 samples reach past the whole fade, which takes 0.05 s or 2400 samples by default.
    const double changeStep = ts::maxStep (out.data() + changeAt - 1, 4096);
    EXPECT_LT (changeStep, 1.5 * steadyStep) << "steady " << steadyStep << ", at the change " << changeStep;

    // A filter whose new chain started cold without a fade would jump by about the amplitude.
    EXPECT_LT (steadyStep, 0.03);

    // After the fade only the new chain runs: 200 Hz passes a 5 kHz low pass.
    EXPECT_EQ (f.getNumActiveChains(), 1);
    EXPECT_NEAR (measureGainDb (f, 200.0, fs), 0.0, 0.05);
}

TEST (IIRFilterTest, CrossFadeLastsTheCrossFadeTime)
{
    // Low pass at 200 Hz attenuates a 4 kHz tone deeply; moving the cutoff to 10 kHz
    // fades the tone in linearly over the cross-fade time.
    const double fs = 48000.0;
    IIRFilter f;
    setType (f, IIRFilter::lowPassButterworth);
    set (f.getCutoffParameter(), 200.0f);
    set (f.getSlopeParameter(), 48.0f);
    set (f.getCrossFadeTimeParameter(), 0.1f);
    f.prepareToPlay (fs, blockSize);

    const auto in = ts::makeSine (4000.0, 1.0, fs);
    const int changeAt = 20 * blockSize;
    const auto out = run (f, in, [&] (int start)
    {
        if (start == changeAt)
            set (f.getCutoffParameter(), 10000.0f);
    });

    // Level relative to the full tone, whose RMS is 0.5 / sqrt (2). The window of 240 samples is
    // centred on the given time and holds 20 whole periods of 4 kHz, so the phase does not disturb
    // the reading.
    const auto levelAt = [&] (double secondsAfter)
    {
        const auto centre = changeAt + (int) (secondsAfter * fs);
        return ts::rms (out.data() + centre - 120, 240) / (0.5 / std::sqrt (2.0));
    };

    EXPECT_LT (levelAt (-0.01), 0.01);
    // With a linear fade of 0.1 s the level equals the elapsed share: half after 0.05 s and nine
    // tenths after 0.09 s. The old chain adds next to nothing, as it suppresses the tone.
    EXPECT_NEAR (levelAt (0.05), 0.5, 0.05);
    EXPECT_NEAR (levelAt (0.09), 0.9, 0.05);
    EXPECT_NEAR (levelAt (0.2), 1.0, 0.02);
}

TEST (IIRFilterTest, ChainBookkeepingAcrossOverlappingChanges)
{
    IIRFilter f;
    setType (f, IIRFilter::lowPass);
    set (f.getCrossFadeTimeParameter(), 0.1f);
    f.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Only the chain count matters here, so silence is processed; each call advances the fades by
    // 512 samples.
    const auto block = [&] { buffer.clear(); f.processBlock (buffer, midi); };

    EXPECT_EQ (f.getNumActiveChains(), 1);

    // Two changes before a block replace the unheard chain: one fade, not two.
    block();
    set (f.getCutoffParameter(), 2000.0f);
    set (f.getCutoffParameter(), 3000.0f);
    // Read before the next block is processed, so the new chain has to be in place as soon as the
    // parameter is set.
    EXPECT_EQ (f.getNumActiveChains(), 2);

    // Half-way through (2400 samples of 4800), a third chain starts.
    for (int i = 0; i < 5; ++i)
        block();
    // Five blocks make 2560 of the 4800 fade samples, so the second chain is still fading when the
    // third is installed.
    set (f.getCutoffParameter(), 4000.0f);
    block();
    EXPECT_EQ (f.getNumActiveChains(), 3);

    // The middle chain completes first and drops the oldest; then the newest drops it.
    for (int i = 0; i < 4; ++i)
        block();
    // The middle chain has now had ten blocks, 5120 samples, and is complete. The newest has had
    // five, 2560 samples, and still fades.
    EXPECT_EQ (f.getNumActiveChains(), 2);
    for (int i = 0; i < 6; ++i)
        block();
    // Eleven blocks, 5632 samples, have passed since the last change, more than the 4800 the
    // newest chain needs.
    EXPECT_EQ (f.getNumActiveChains(), 1);
}

TEST (IIRFilterTest, ManyChangesDuringAFadeStayClickFree)
{
    // A sweep that moves the cutoff every block keeps every chain slot busy.
    const double fs = 48000.0;
    IIRFilter f;
    setType (f, IIRFilter::lowPassButterworth);
    set (f.getSlopeParameter(), 24.0f);
    // A fade of 0.5 s lasts 24000 samples, nearly 47 blocks, so the next change arrives long
    // before any fade can finish.
    set (f.getCrossFadeTimeParameter(), 0.5f);
    set (f.getCutoffParameter(), 500.0f);
    f.prepareToPlay (fs, blockSize);

    const auto in = ts::makeSine (300.0, 1.5, fs);
    int blockIndex = 0;
    const auto out = run (f, in, [&] (int)
    {
        // Climbs from 500 to 1670 Hz in steps of 30 and then falls back to 500 at once, so the
        // sweep also contains a large jump every 40 blocks.
        set (f.getCutoffParameter(), 500.0f + 30.0f * (float) (blockIndex++ % 40));
    });

    for (auto v : out)
        ASSERT_TRUE (std::isfinite (v));
    const double inputStep = ts::maxStep (in.data(), in.size());
    // The first 4096 samples are left out because they hold the start-up of the filter. The
    // input's own largest step serves as the limit, as the 300 Hz tone lies in the passband
    // throughout.
    EXPECT_LT (ts::maxStep (out.data() + 4096, out.size() - 4096), 1.5 * inputStep);
}

TEST (IIRFilterTest, BypassFadesAgainstTheDrySignal)
{
    const double fs = 48000.0;
    IIRFilter f;
    setType (f, IIRFilter::lowPassButterworth);
    set (f.getCutoffParameter(), 300.0f);
    set (f.getSlopeParameter(), 48.0f);
    f.prepareToPlay (fs, blockSize);

    const auto in = ts::makeSine (3000.0, 1.0, fs);
    const int bypassAt = 20 * blockSize;
    const auto out = run (f, in, [&] (int start)
    {
        if (start == bypassAt)
            f.getBypassParameter()->setValueNotifyingHost (1.0f);
    });

    // Filtered before, ramping over 50 ms, then the dry signal exactly.
    const auto fadeSamples = (int) (0.05 * fs);
    EXPECT_LT (ts::rms (out.data() + bypassAt - 2000, 2000), 0.001);
    // The window is centred on the middle of the ramp, 1200 of 2400 samples. The filter removes
    // nearly all of the 3 kHz tone, so what is heard is the dry share alone, expected to be one
    // half.
    const double mid = ts::rms (out.data() + bypassAt + fadeSamples / 2 - 120, 240) / ts::rms (in.data() + bypassAt, 2400);
    EXPECT_NEAR (mid, 0.5, 0.05);
    // Exact equality from the first sample after the ramp: the filtered signal must no longer be
    // mixed in, not even at a tiny gain.
    for (size_t i = (size_t) (bypassAt + fadeSamples); i < out.size(); ++i)
        ASSERT_EQ (out[i], in[i]) << "at sample " << i;

    // One sample before the ramp and one after it are included, so a jump at either end would show
    // up too.
    EXPECT_LT (ts::maxStep (out.data() + bypassAt - 1, (size_t) fadeSamples + 2), 1.05 * ts::maxStep (in.data(), in.size()));
}

TEST (IIRFilterTest, BypassOnThenOffTurnsTheRampAround)
{
    const double fs = 48000.0;
    IIRFilter f;
    setType (f, IIRFilter::lowPassButterworth);
    set (f.getCutoffParameter(), 300.0f);
    set (f.getSlopeParameter(), 48.0f);
    f.prepareToPlay (fs, blockSize);

    const auto in = ts::makeSine (3000.0, 1.0, fs);
    const int onAt = 20 * blockSize;
    // Has to lie within the 2400-sample ramp, or the bypass would be complete and there would be
    // no ramp to turn around; 1024 samples is well inside.
    const int offAt = onAt + 2 * blockSize; // about 21 ms later
    const auto out = run (f, in, [&] (int start)
    {
        if (start == onAt)
            f.getBypassParameter()->setValueNotifyingHost (1.0f);
        if (start == offAt)
            f.getBypassParameter()->setValueNotifyingHost (0.0f);
    });

    // The dry share peaks where the ramp turned (1024 / 2400 of the way) and falls back
    // from there without a jump; the filter restarted from rest adds no click.
    const double turn = ts::rms (out.data() + offAt - 120, 240) / ts::rms (in.data() + offAt, 2400);
    // The window straddles the peak, so its average lies slightly below it: about 0.40 against
    // 1024 / 2400 = 0.427, which the tolerance covers.
    EXPECT_NEAR (turn, 1024.0 / 2400.0, 0.05);
    EXPECT_LT (ts::maxStep (out.data() + onAt - 1, 6000), 1.05 * ts::maxStep (in.data(), in.size()));
    // Ramping down at the same rate takes 1024 samples, so 2400 samples after the turn only the
    // filtered signal should remain.
    EXPECT_LT (ts::rms (out.data() + offAt + 2400, 2400), 0.001);
}

TEST (IIRFilterTest, ProcessesBlocksLargerThanPrepared)
{
    // A host that sends a larger block than announced still gets the full fade.
    const double fs = 48000.0;
    IIRFilter f;
    setType (f, IIRFilter::lowPassButterworth);
    set (f.getCutoffParameter(), 300.0f);
    f.prepareToPlay (fs, 64);

    const auto in = ts::makeSine (3000.0, 0.2, fs);
    // The whole 0.2 s, 9600 samples, goes through in a single call, 150 times the announced block
    // size. The run helper is not used because it would split the signal.
    juce::AudioBuffer<float> buffer (2, (int) in.size());
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, in.data(), (int) in.size());
    juce::MidiBuffer midi;
    // Both changes are made before the one call, so the bypass ramp and the cutoff fade must run
    // together inside the same oversized block.
    f.getBypassParameter()->setValueNotifyingHost (1.0f);
    set (f.getCutoffParameter(), 400.0f);
    f.processBlock (buffer, midi);

    const auto* out = buffer.getReadPointer (0);
    EXPECT_LT (ts::maxStep (out, in.size()), 1.05 * ts::maxStep (in.data(), in.size()));
    // The bypass ramp takes 0.05 s, 2400 samples, after which the rest of the block has to equal
    // the dry input exactly.
    for (size_t i = 2400; i < in.size(); ++i)
        ASSERT_EQ (out[i], in[i]);
}

TEST (IIRFilterTest, ParameterChangesAndProcessingNeverAllocate)
{
    // Coefficient changes may come from the audio thread (automation reaching the
    // PSOLA shifter's filters), so designing, installing, fading and resetting
    // must not touch the heap once prepared. Listeners are registered, so every change
    // is announced (from the message thread: the audio thread only raises a flag).
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } listener;

    IIRFilter f;
    setType (f, IIRFilter::lowPassButterworth);
    f.prepareToPlay (48000.0, blockSize);
    IIRFilter member { IIRFilter::Variant::shifterMember };
    member.prepareToPlay (48000.0, blockSize);
    f.addChangeListener (&listener);
    member.addChangeListener (&listener);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::AudioBuffer<float> large (2, 4 * blockSize);
    juce::MidiBuffer midi;
    const auto noise = ts::makeNoise (1.0, 48000.0);

    // Created after the filters, buffers, noise and listeners, whose own allocations must not be
    // counted. Anything added to the loop below has to work without the heap as well.
    testalloc::ScopedAllocationCounter counter;

    for (int i = 0; i < 200; ++i)
    {
        // The offset stays within the one second of noise: the last start is 79 x 512, and 40960
        // samples are needed out of 48000.
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise.data() + (i % 80) * blockSize, blockSize);

        set (f.getCutoffParameter(), 200.0f + 37.0f * (float) (i % 50));
        set (member.getCutoffParameter(), 500.0f + 11.0f * (float) i);
        // The intervals 7, 13, 31 and 50 differ so that slope changes, bypass toggles, resets and
        // large blocks meet the running fades in varying combinations.
        if (i % 7 == 0)
            set (f.getSlopeParameter(), 6.0f * (float) (1 + i % 10));
        if (i % 13 == 0)
            f.getBypassParameter()->setValueNotifyingHost (f.getBypassParameter()->get() ? 0.0f : 1.0f);
        if (i % 31 == 0)
            f.reset();

        f.processBlock (buffer, midi);
        member.processBlock (buffer, midi);

        if (i % 50 == 0)
            f.processBlock (large, midi); // larger than prepared
    }

    // Checked before the message loop runs, because delivering the messages may use the heap and
    // is not part of the promise.
    EXPECT_EQ (counter.count(), 0);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    // Only a minimum is asked for, since a ChangeBroadcaster merges changes that are pending at
    // the same time into one callback.
    EXPECT_GE (listener.calls, 1) << "the broadcast did happen";
    f.removeChangeListener (&listener);
    member.removeChangeListener (&listener);
}

TEST (IIRFilterTest, UnpreparedFilterSwitchesChainsWithoutFading)
{
    // A node processed before preparation has no scratch storage: new coefficients
    // take over at once instead of fading through missing buffers.
    IIRFilter f { IIRFilter::Variant::shifterMember };
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    const auto noise = ts::makeNoise (0.1, 44100.0);

    for (int i = 0; i < 8; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise.data() + i * 256, 256);
        set (f.getCutoffParameter(), 1000.0f + 500.0f * (float) i);
        f.processBlock (buffer, midi);
        // Without a fade the old chain must be gone right after the block in which the cutoff was
        // set, so the count stays at one each time.
        EXPECT_EQ (f.getNumActiveChains(), 1);
        for (int s = 0; s < 256; ++s)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, s)));
    }
}

TEST (IIRFilterTest, CoefficientAndBypassChangesSendChangeMessages)
{
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } listener;

    IIRFilter f;
    f.addChangeListener (&listener);
    // Change messages are delivered asynchronously, so the message loop has to run before the call
    // count is read.
    const auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (60); };

    pump();
    // Establishes that construction and registering a listener announce nothing, which makes the
    // exact counts below meaningful.
    EXPECT_EQ (listener.calls, 0);

    set (f.getCutoffParameter(), 2000.0f);
    pump();
    EXPECT_EQ (listener.calls, 1);

    f.getBypassParameter()->setValueNotifyingHost (1.0f);
    pump();
    EXPECT_EQ (listener.calls, 2);

    // The cross-fade time changes no coefficients.
    set (f.getCrossFadeTimeParameter(), 0.2f);
    pump();
    EXPECT_EQ (listener.calls, 2);

    f.removeChangeListener (&listener);
}

// A filter told to filter only channel 0 gives exactly the channel 0 of one filtering
// both, through steady filtering, a cross-faded cutoff change and a bypass fade out and
// back in, and leaves channel 1 as it came.
TEST (IIRFilterTest, FilteringOnlyChannelZeroMatchesTheStereoFilterAndPassesChannelOne)
{
    const double fs = 48000.0;
    IIRFilter both, single;
    // Set before preparation. Both filters otherwise get identical settings and calls, so any
    // difference in channel 0 comes from this choice.
    single.setNumFilteredChannels (1);

    for (auto* f : { &both, &single })
    {
        setType (*f, IIRFilter::lowPassButterworth);
        set (f->getCutoffParameter(), 900.0f);
        set (f->getSlopeParameter(), 24.0f);
        f->prepareToPlay (fs, blockSize);
    }

    const auto left = ts::makeVowel (ts::withVibrato (190.0, 80.0, 5.5), 1.5, fs);
    const auto right = ts::makeSine (3000.0, 1.5, fs);
    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    juce::MidiBuffer midi;
    size_t channelZeroMismatches = 0, channelOneChanged = 0;

    // Runs whole blocks only; an incomplete one at the end is left out.
    for (size_t start = 0, block = 0; start + blockSize <= left.size(); start += blockSize, ++block)
    {
        for (auto* f : { &both, &single })
        {
            if (block == 20)
                set (f->getCutoffParameter(), 4000.0f);
            if (block == 40)
                f->getBypassParameter()->setValueNotifyingHost (1.0f);
            // Three blocks, 1536 samples, after the bypass went on, so the 2400-sample ramp is
            // turned around midway. The cutoff fade that began at block 20 is over well before
            // block 40.
            if (block == 43)
                f->getBypassParameter()->setValueNotifyingHost (0.0f);
        }

        for (auto* buffer : { &a, &b })
        {
            buffer->copyFrom (0, 0, left.data() + start, blockSize);
            buffer->copyFrom (1, 0, right.data() + start, blockSize);
        }

        both.processBlock (a, midi);
        single.processBlock (b, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            // Differences are counted instead of asserted one by one, so a failure gives a single
            // total rather than a message for each sample.
            channelZeroMismatches += a.getSample (0, i) != b.getSample (0, i) ? 1 : 0;
            // Compared with the original input, not with the other filter, whose channel 1 is
            // filtered.
            channelOneChanged += b.getSample (1, i) != right[start + (size_t) i] ? 1 : 0;
        }
    }

    EXPECT_EQ (channelZeroMismatches, 0u);
    EXPECT_EQ (channelOneChanged, 0u);
}
