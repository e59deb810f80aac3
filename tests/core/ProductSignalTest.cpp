// The product processor end to end on measured audio: latency per quality mode, null
// tests of the bypassed paths, pitch correction of out-of-tune sung vowels.

#include "common/AllocationCounter.h"
#include "common/MockNodes.h"
#include "common/ProductAutomation.h"
#include "common/TestSignals.h"
#include "core/CorvanAudioProcessor.h"
#include <gtest/gtest.h>
#include <map>

using namespace testsignals;
using P = CorvanAudioProcessor;

namespace
{
struct Instance
{
    Instance (double rate, int mode, int blockSize = 512) : sampleRate (rate), block (blockSize)
    {
        p.init();
        set (P::idxPitchShiftMode, (float) mode);
        mocknodes::pumpMessages (10);
        p.prepareToPlay (rate, block);
        // Let the delayed prepared step report the latency while audio runs.
        for (int i = 0; i < 200 && ! p.isPrepared(); ++i)
        {
            juce::AudioBuffer<float> silence (2, block);
            silence.clear();
            juce::MidiBuffer midi;
            p.processBlock (silence, midi);
            mocknodes::pumpMessages (3);
        }
        mocknodes::pumpMessages (20);
        p.reset();
    }

    void set (int index, float plain)
    {
        auto* param = p.getHostParameter (index);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    /** Renders a mono signal (fed to both channels) and returns channel 0, compensated
        for the reported latency. */
    std::vector<float> render (const std::vector<float>& in, bool compensate = true)
    {
        const int latency = compensate ? p.getLatencySamples() : 0;
        std::vector<float> padded (in);
        padded.resize (in.size() + (size_t) latency, 0.0f);
        std::vector<float> out (padded.size());
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < padded.size(); start += (size_t) block)
        {
            const int n = (int) std::min<size_t> ((size_t) block, padded.size() - start);
            buffer.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, padded.data() + start, n);
            p.processBlock (buffer, midi);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) start);
        }
        return { out.begin() + latency, out.end() };
    }

    double sampleRate;
    int block;
    P p;
};

/** Share of voiced 10 ms frames (skipping the first 50 ms of each note) whose f0 lies
    within `tolerance` cents of `target (f)`. */
double shareWithin (const std::vector<float>& x, double rate, const std::vector<std::pair<double, double>>& notes,
                    const std::function<double (double)>& targetHz, double tolerance)
{
    int good = 0, total = 0;
    const int frame = (int) (0.04 * rate), hop = (int) (0.01 * rate);
    double start = 0.0;
    for (auto& [f, d] : notes)
    {
        for (double t = start + 0.05; t + 0.04 <= start + d; t += 0.01)
        {
            const auto i = (size_t) (t * rate);
            if (i + (size_t) frame > x.size())
                break;
            const double measured = estimateF0 (x.data() + i, (size_t) frame, rate, 80.0, 1200.0);
            ++total;
            if (measured > 0 && std::abs (centsBetween (measured, targetHz (f))) <= tolerance)
                ++good;
        }
        start += d;
    }
    return total > 0 ? (double) good / total : 0.0;
}

double nearestNoteHz (double f) { return midiToHz (std::round (hzToMidi (f))); }

const std::vector<std::pair<double, double>> outOfTune = {
    { midiToHz (57.3), 0.5 }, { midiToHz (60 - 0.35), 0.5 }, { midiToHz (64.25), 0.5 }, { midiToHz (52 - 0.4), 0.5 },
};

std::vector<float> singNotes (double rate, const Vowel& vowel = Vowel::maleA())
{
    double total = 0;
    for (auto& n : outOfTune)
        total += n.second;
    return makeVowel (sequence (outOfTune), total, rate, vowel);
}
} // namespace

TEST (ProductSignal, ReportedLatencyPerQualityMode)
{
    struct Case { double rate; int mode; int latency; };
    for (auto c : { Case { 44100, 1, 5102 }, Case { 48000, 1, 5453 }, Case { 44100, 0, 122 }, Case { 48000, 0, 125 },
                    Case { 44100, 2, 0 }, Case { 48000, 2, 0 } })
    {
        Instance i (c.rate, c.mode);
        EXPECT_EQ (i.p.getLatencySamples(), c.latency) << "mode " << c.mode << " at " << c.rate;
    }
}

TEST (ProductSignal, BypassedPathsAreTheInputDelayedByExactlyTheReportedLatency)
{
    const double rate = 48000;
    const auto in = makeVowel (withVibrato (233.0, 60.0, 5.0), 1.0, rate);

    enum Way { modulesOff, globalOff, hostBypass };
    for (int mode : { 0, 1 })
        for (auto way : { modulesOff, globalOff, hostBypass })
        {
            Instance i (rate, mode);
            if (way == modulesOff)
            {
                i.set (P::idxPitchCorrectionOn, 0.0f);
                i.set (P::idxPitchShiftOn, 0.0f);
            }
            else if (way == globalOff)
                i.p.getGlobalEnableParameter()->setValueNotifyingHost (0.0f);

            i.p.reset();
            const int latency = i.p.getLatencySamples();
            ASSERT_GT (latency, 0);

            std::vector<float> out;
            if (way == hostBypass)
            {
                juce::AudioBuffer<float> buffer (2, (int) in.size());
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, in.data(), (int) in.size());
                juce::MidiBuffer midi;
                for (int s = 0; s < buffer.getNumSamples(); s += 512)
                {
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, s, std::min (512, buffer.getNumSamples() - s));
                    i.p.processBlockBypassed (view, midi);
                }
                out.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
            }
            else
                out = i.render (in, false);

            double maxError = 0.0;
            for (size_t s = (size_t) latency + 20000; s < in.size(); ++s)
                maxError = std::max (maxError, (double) std::abs (out[s] - in[s - (size_t) latency]));
            EXPECT_LT (maxError, 1e-4) << "mode " << mode << " way " << way;
        }
}

TEST (ProductSignal, ChromaticCorrectionPullsOutOfTuneNotesOntoNotes)
{
    const double rate = 44100;
    const auto in = singNotes (rate);
    ASSERT_LT (shareWithin (in, rate, outOfTune, nearestNoteHz, 10.0), 0.05) << "the input is out of tune";

    for (int mode : { 1, 0, 2 })
    {
        Instance i (rate, mode);
        i.set (P::idxSpeed, 1.0f); // fastest transition
        const auto out = i.render (in);
        const double share = shareWithin (out, rate, outOfTune, nearestNoteHz, 10.0);

        EXPECT_GE (share, 0.98) << "mode " << mode;
        if (share < 0.98)
            writeWav ("ProductSignal-chromatic-mode" + std::to_string (mode) + ".wav", out, (int) rate);
    }
}

TEST (ProductSignal, MajorScaleMovesNotesToTheNearestNoteOfTheScale)
{
    const double rate = 44100;
    // Neither C# nor G# is in C major: C# +10 cents (61.1) is nearer to D (62) than to
    // C (60); G# -20 cents (67.8) is nearer to G (67) than to A (69).
    const std::vector<std::pair<double, double>> notes = { { midiToHz (61.1), 0.6 }, { midiToHz (67.8), 0.6 } };
    const auto in = makeVowel (sequence (notes), 1.2, rate);

    Instance i (rate, 1);
    i.set (P::idxSpeed, 1.0f);
    i.p.setScale (Scale (0, Scale::Major));
    const auto out = i.render (in);

    const std::map<double, double> expected = { { notes[0].first, midiToHz (62) }, { notes[1].first, midiToHz (67) } };
    EXPECT_GE (shareWithin (out, rate, notes, [&] (double f) { return expected.at (f); }, 10.0), 0.95);
}

TEST (ProductSignal, ShiftIsIgnoredOutsideHighQualityButFormantShiftApplies)
{
    const double rate = 44100;
    const std::vector<std::pair<double, double>> note = { { midiToHz (57), 1.0 } };
    const auto in = makeVowel (sequence (note), 1.0, rate);

    struct Case { int mode; double expectedShift; };
    for (auto c : { Case { 1, 5.0 }, Case { 0, 0.0 }, Case { 2, 0.0 } })
    {
        Instance i (rate, c.mode);
        i.set (P::idxPitchShift, 5.0f);
        const auto out = i.render (in);
        const double want = midiToHz (57 + c.expectedShift);
        EXPECT_GE (shareWithin (out, rate, note, [&] (double) { return want; }, 10.0), 0.95) << "mode " << c.mode;
    }

    // Low Latency: formant shift changes the spectrum while the pitch stays.
    Instance plain (rate, 0), formant (rate, 0);
    formant.set (P::idxFormantShift, 5.0f);
    const auto a = plain.render (in);
    const auto b = formant.render (in);
    const size_t mid = a.size() / 2, n = 4096;
    const auto ea = lpcEnvelope (a.data() + mid, n, 18, rate);
    const auto eb = lpcEnvelope (b.data() + mid, n, 18, rate);
    const double scale = envelopeScale ([&] (double f) { return ea.db (f); }, [&] (double f) { return eb.db (f); }, 300.0, 3500.0);
    EXPECT_NEAR (scale, std::pow (2.0, 5.0 / 12.0), 0.12);
    EXPECT_GE (shareWithin (b, rate, note, [&] (double) { return midiToHz (57); }, 10.0), 0.95);
}

TEST (ProductSignal, ModeSwitchFadesOutStaysSilentForTheLargerLatencyAndReportsZeroThenNew)
{
    struct Recorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& d) override
        {
            if (d.latencyChanged)
                reported.push_back (p->getLatencySamples());
        }
        std::vector<int> reported;
    } recorder;

    const double rate = 44100;
    const int block = 441;
    Instance i (rate, 1, block);
    ASSERT_EQ (i.p.getLatencySamples(), 5102);
    i.p.addListener (&recorder);

    const auto tone = makeVowel (steady (220.0), 3.0, rate);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + (size_t) block <= tone.size(); start += (size_t) block)
    {
        if (start == 20 * (size_t) block)
            i.set (P::idxPitchShiftMode, 0); // High Quality -> Low Latency
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, tone.data() + start, block);
        i.p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        mocknodes::pumpMessages (1);
    }
    i.p.removeListener (&recorder);

    EXPECT_EQ (recorder.reported, (std::vector<int> { 0, 122 }));

    // Fade-out over 100 ms from the switch, then silence of at least the old latency,
    // then the fade-in.
    const size_t switchAt = 20 * (size_t) block, fade = 4410;
    EXPECT_GT (rms (out.data() + switchAt - fade, fade / 2), 0.05);
    EXPECT_LT (rms (out.data() + switchAt + fade - 441, 441), rms (out.data() + switchAt, 441) * 0.2);
    size_t firstSound = switchAt + fade;
    while (firstSound < out.size() && out[firstSound] == 0.0f)
        ++firstSound;
    EXPECT_GE (firstSound - (switchAt + fade), 5102u);
    EXPECT_LE (firstSound - (switchAt + fade), 5102u + 4u * block);
    EXPECT_GT (rms (out.data() + out.size() - fade, fade), 0.05) << "sound is back after the fade-in";
}

TEST (ProductSignal, ProcessingAndAutomationDoNotAllocate)
{
    for (int mode : { 1, 0, 2 })
    {
        Instance i (48000.0, mode, 256);
        i.set (P::idxPitchShift, 3.0f);
        const auto voice = makeVowel (sequence ({ { 196.0, 0.3 }, { 0.0, 0.1 }, { 247.0, 0.4 } }), 0.8, 48000.0);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        auto play = [&] (bool automate)
        {
            for (size_t start = 0; start + 256 <= voice.size(); start += 256)
            {
                if (automate)
                {
                    // Host automation arrives on the audio thread.
                    productautomation::automate (i.p, (float) start / (float) voice.size());
                }
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, voice.data() + start, 256);
                i.p.processBlock (buffer, midi);
            }
        };

        play (false); // first use of every path
        {
            testalloc::ScopedAllocationCounter counter;
            play (false);
            EXPECT_EQ (counter.count(), 0) << "processing, mode " << mode;
        }
        testalloc::ScopedAllocationCounter counter;
        play (true);
        EXPECT_EQ (counter.count(), 0) << "automation, mode " << mode;
    }
}

namespace
{
/** Share of frames (23 ms, every 5 ms, from `from` seconds) in which the output's f0 lies
    within `tolerance` cents of the input's f0 in the same frame, shifted by `semitones`. */
double shareFollowingShift (const std::vector<float>& in, const std::vector<float>& out, double rate, double semitones,
                            double from, double tolerance, double* medianCents = nullptr)
{
    const size_t frame = 1536, hop = (size_t) (0.005 * rate);
    int good = 0, total = 0;
    std::vector<double> errors;
    for (size_t i = (size_t) (from * rate); i + frame <= in.size() && i + frame <= out.size(); i += hop)
    {
        const double fIn = estimateF0 (in.data() + i, frame, rate, 60.0, 1000.0);
        if (fIn <= 0.0)
            continue;
        ++total;
        // The same frame for both (the search's longest lag sets it); the output's
        // shortest lag is two thirds of the expected period: a shifted vowel whose second
        // harmonic dominates can otherwise read an octave high.
        const double expected = fIn * std::pow (2.0, semitones / 12.0);
        const double pOut = estimatePeriod (out.data() + i, frame, (int) std::floor (rate / (1.5 * expected)), (int) std::ceil (rate / 60.0));
        const double fOut = pOut > 0.0 ? rate / pOut : 0.0;
        const double error = fOut > 0.0 ? std::abs (centsBetween (fOut, fIn) - 100.0 * semitones) : 1200.0;
        errors.push_back (error);
        good += error <= tolerance ? 1 : 0;
    }
    if (medianCents != nullptr)
        *medianCents = errors.empty() ? 0.0 : median (errors);
    return total > 0 ? (double) good / total : 0.0;
}
} // namespace

TEST (ProductSignal, ShiftFollowsFastGlides)
{
    // Correction off, "High Quality": the shifter alone. Glides of about 1500 cents per
    // second up and down, a steady note and a vibrato, shifted by +-1 and +-7 semitones.
    // The shifter's grains must take the pitch of the audio they are made of: with the
    // period measured over the periods before each grain, the low glide up shifted by -7
    // semitones has only 78 % of its frames within 10 cents.
    const double rate = 44100;
    struct Signal
    {
        const char* name;
        Contour f0;
        Vowel vowel;
    };
    const Signal signals[] {
        { "glide up 180-424 Hz", glide (180.0, 424.0, 0.1, 0.99), Vowel::maleA() },
        { "glide down 424-180 Hz", glide (424.0, 180.0, 0.1, 0.99), Vowel::femaleE() },
        { "low glide up 100-250 Hz", glide (100.0, 250.0, 0.1, 0.6), Vowel::maleA() },
        { "low glide down 250-100 Hz", glide (250.0, 100.0, 0.1, 0.6), Vowel::maleU() },
        { "steady", steady (247.0), Vowel::maleU() },
        { "vibrato", withVibrato (262.0, 60.0, 5.5), Vowel::femaleE() },
    };

    for (const auto& s : signals)
    {
        const auto in = makeVowel (s.f0, 1.2, rate, s.vowel);
        for (double shift : { 1.0, -1.0, 7.0, -7.0 })
        {
            Instance i (rate, 1);
            i.set (P::idxPitchCorrectionOn, 0.0f);
            i.set (P::idxPitchShift, (float) shift);
            const auto out = i.render (in);
            double medianCents = 0.0;
            const double share = shareFollowingShift (in, out, rate, shift, 0.02, 10.0, &medianCents);
            EXPECT_GE (share, 0.9) << s.name << ", shift " << shift;
            EXPECT_LT (medianCents, 2.0) << s.name << ", shift " << shift;
        }
    }
}

//==============================================================================
// "High Quality", correction off: a sung vowel with vibrato shifted after different
// lengths of silence (the offsets at which the shift was found to lose accuracy among
// them). From the voice's first sample on the output is the same, and so is its pitch.
namespace
{
struct StartOffsetCase
{
    const char* name;
    Singer singer;
    char vowel;
    double f0, semitones;
};

std::ostream& operator<< (std::ostream& os, const StartOffsetCase& c) { return os << c.name; }

class ProductStartOffset : public ::testing::TestWithParam<StartOffsetCase>
{
};

/** Difference in dB between a and b (from `from` on), relative to b's level. */
double differenceDb (const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double diff = 0.0, level = 0.0;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
    {
        diff += ((double) a[i] - b[i]) * ((double) a[i] - b[i]);
        level += (double) b[i] * b[i];
    }
    return 10.0 * std::log10 (std::max (diff, 1e-30) / std::max (level, 1e-30));
}
} // namespace

TEST_P (ProductStartOffset, HighQualityShiftDoesNotDependOnWhereTheVoiceStarts)
{
    const auto c = GetParam();
    const double rate = 48000.0, seconds = 1.5;
    SungVoice voice;
    voice.vowel = sungFormants (c.singer, c.vowel);
    const auto sung = makeSungVowel (withVibrato (c.f0, 40.0, 6.0), seconds, rate, voice);

    // The output from the voice's first sample on, after `silence` samples of silence.
    auto render = [&] (size_t silence)
    {
        Instance i (rate, 1, 256);
        i.set (P::idxPitchCorrectionOn, 0.0f);
        i.set (P::idxPitchShift, (float) c.semitones);
        std::vector<float> in (silence, 0.0f);
        in.insert (in.end(), sung.begin(), sung.end());
        const auto out = i.render (in);
        return std::vector<float> (out.begin() + (long) silence, out.end());
    };

    // Frames of at least 20 ms from 100 ms on: the output's f0 against the input's in
    // the same frame times the shift, both searched within a fifth of the expected.
    const double ratio = std::pow (2.0, c.semitones / 12.0);
    const auto frame = (size_t) std::max (0.02 * rate, 2.2 * 1.5 * rate / (c.f0 * std::min (1.0, ratio)) + 4.0);
    auto shareWithin10Cents = [&] (const std::vector<float>& out)
    {
        int good = 0, total = 0;
        for (size_t i = (size_t) (0.1 * rate); i + frame <= out.size(); i += (size_t) (0.005 * rate), ++total)
        {
            const double fIn = estimateF0 (sung.data() + i, frame, rate, c.f0 / 1.5, c.f0 * 1.5);
            const double fOut = estimateF0 (out.data() + i, frame, rate, fIn * ratio / 1.5, fIn * ratio * 1.5);
            good += fIn > 0.0 && fOut > 0.0 && std::abs (centsBetween (fOut, fIn * ratio)) <= 10.0 ? 1 : 0;
        }
        return 100.0 * good / total;
    };

    const auto first = render (0);
    double lowest = 100.0, highest = 0.0;
    for (size_t silence : { 0, 64, 128, 256, 1000, 2048, 2560, 4096, 5632, 8192 })
    {
        const auto out = silence == 0 ? first : render (silence);
        const auto from = (size_t) (0.1 * rate);
        EXPECT_LT (differenceDb (out, first, from), -35.0) << c.name << ", after " << silence << " samples of silence";

        const double share = shareWithin10Cents (out);
        lowest = std::min (lowest, share);
        highest = std::max (highest, share);
    }
    EXPECT_GE (lowest, 99.0) << c.name;
    EXPECT_LE (highest - lowest, 0.5) << c.name;
}

INSTANTIATE_TEST_SUITE_P (ProductSignal, ProductStartOffset,
                          ::testing::Values (StartOffsetCase { "soprano a, +1", Singer::female, 'a', 587.3, 1.0 },
                                             StartOffsetCase { "soprano a, -3", Singer::female, 'a', 587.3, -3.0 },
                                             StartOffsetCase { "bass a, +1", Singer::male, 'a', 146.8, 1.0 },
                                             StartOffsetCase { "bass a, -3", Singer::male, 'a', 146.8, -3.0 }));
