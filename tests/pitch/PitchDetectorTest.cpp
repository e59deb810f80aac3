#include "pitch/PitchDetector2.h"
#include "pitch/PitchDetectorSettings.h"
#include "common/TestSignals.h"
#include "processing/ParameterHelpers.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace testsignals;
using detectorsettings::Mode;

namespace
{
struct Tracks
{
    std::vector<float> correction, shifting;
};

std::unique_ptr<PitchDetector2> makeDetector (Mode mode, double rate, int blockSize = 512)
{
    auto d = std::make_unique<PitchDetector2>();
    detectorsettings::applyTo (*d, mode);
    d->prepareToPlay (rate, blockSize);
    return d;
}

/** Runs the signal through the detector in blocks of the given sizes (cycled). */
Tracks run (PitchDetector2& d, const std::vector<float>& x, const std::vector<int>& blockSizes = { 512 })
{
    Tracks t;
    t.correction.resize (x.size());
    t.shifting.resize (x.size());
    juce::MidiBuffer midi;
    size_t pos = 0, b = 0;
    while (pos < x.size())
    {
        const int n = (int) std::min<size_t> ((size_t) blockSizes[b++ % blockSizes.size()], x.size() - pos);
        juce::AudioBuffer<float> buf (2, n);
        for (int i = 0; i < n; ++i)
        {
            buf.setSample (0, i, x[pos + (size_t) i]);
            buf.setSample (1, i, 0.25f);
        }
        d.processBlock (buf, midi);
        for (int i = 0; i < n; ++i)
        {
            t.correction[pos + (size_t) i] = buf.getSample (0, i);
            t.shifting[pos + (size_t) i] = buf.getSample (1, i);
        }
        pos += (size_t) n;
    }
    return t;
}

struct ErrorStats
{
    double medianAbs = 0, maxAbs = 0, voicedFraction = 0;
    int octaveErrors = 0;
};

/** Cents error of a period track against the f0 contour, over [from, to) seconds of the
    input, compensating the reported latency. */
ErrorStats measure (const std::vector<float>& track, const Contour& f0, double rate, int latency, double from, double to)
{
    std::vector<double> errs;
    int total = 0;
    ErrorStats s;
    for (size_t i = (size_t) (from * rate) + (size_t) latency; i < track.size() && i < (size_t) (to * rate) + (size_t) latency; ++i)
    {
        ++total;
        if (track[i] <= 0)
            continue;
        const double t = (double) (i - (size_t) latency) / rate;
        const double c = centsBetween (rate / track[i], f0 (t));
        errs.push_back (std::abs (c));
        if (std::abs (c) > 600)
            ++s.octaveErrors;
    }
    s.voicedFraction = total > 0 ? (double) errs.size() / total : 0;
    if (! errs.empty())
    {
        s.medianAbs = median (errs);
        s.maxAbs = *std::max_element (errs.begin(), errs.end());
    }
    return s;
}
} // namespace


namespace
{
long firstVoiced (const std::vector<float>& track, size_t from = 0)
{
    for (size_t i = from; i < track.size(); ++i)
        if (track[i] > 0.0f)
            return (long) i;
    return -1;
}

/** Index of the first sample where two tracks differ, or -1. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto n = std::min (a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return (long) i;
    return a.size() == b.size() ? -1 : (long) n;
}

int countVoiced (const std::vector<float>& track)
{
    return (int) std::count_if (track.begin(), track.end(), [] (float v) { return v > 0.0f; });
}

bool onlyPeriodsOrUnvoiced (const std::vector<float>& track)
{
    return std::all_of (track.begin(), track.end(), [] (float v) { return v == -1.0f || (v > 0.0f && std::isfinite (v)); });
}

struct VowelCase
{
    double f0;
    const char* vowelName;
};

Vowel vowelByName (const std::string& name)
{
    if (name == "maleA") return Vowel::maleA();
    if (name == "maleI") return Vowel::maleI();
    if (name == "maleU") return Vowel::maleU();
    if (name == "femaleA") return Vowel::femaleA();
    return Vowel::femaleE();
}

const double rates[] { 44100.0, 48000.0 };
} // namespace

//==============================================================================
TEST (PitchDetector2, ReportsTheLatencyOfItsDelay)
{
    struct Case
    {
        const char* settings;
        double rate;
        int latency;
    };

    const Case cases[] {
        { "default", 44100.0, 220 },  { "default", 48000.0, 239 },   { "High Quality", 44100.0, 2205 },
        { "High Quality", 48000.0, 2400 }, { "High Quality", 96000.0, 4800 }, { "Low Latency", 44100.0, 4 },
        { "Low Latency", 48000.0, 4 }, { "Realtime", 44100.0, 0 },  { "Realtime", 48000.0, 0 },
    };

    for (const auto& c : cases)
    {
        PitchDetector2 d;
        const std::string name (c.settings);
        if (name == "High Quality")
            detectorsettings::applyTo (d, Mode::highQuality);
        else if (name == "Low Latency")
            detectorsettings::applyTo (d, Mode::lowLatency);
        else if (name == "Realtime")
            detectorsettings::applyTo (d, Mode::realtime);

        d.prepareToPlay (c.rate, 512);
        EXPECT_EQ (d.getLatencySamples(), c.latency) << c.settings << " at " << c.rate;
    }
}

TEST (PitchDetector2, TracksAreDelayedByExactlyTheReportedLatency)
{
    // The same analysis without delay ("Realtime") against "High Quality": on a note
    // with vibrato, the delayed track equals the undelayed one shifted by the latency.
    for (double rate : rates)
    {
        const auto contour = withVibrato (196.0, 60.0, 5.5);
        const auto x = makeVowel (contour, 1.0, rate, Vowel::maleA());
        auto hq = makeDetector (Mode::highQuality, rate);
        auto rt = makeDetector (Mode::realtime, rate);
        const auto delayed = run (*hq, x).correction;
        const auto direct = run (*rt, x).correction;
        const int latency = hq->getLatencySamples();

        auto mismatch = [&] (int shift)
        {
            double worst = 0.0;
            for (size_t i = (size_t) (0.1 * rate); i + (size_t) latency + 2 < x.size(); ++i)
                worst = std::max (worst, (double) std::abs (delayed[i + (size_t) shift] - direct[i]));
            return worst;
        };

        EXPECT_LT (mismatch (latency), 1.0e-3) << rate;
        EXPECT_GT (mismatch (latency - 1), 1.0e-3) << rate;
        EXPECT_GT (mismatch (latency + 1), 1.0e-3) << rate;
    }
}

class SteadyVowels : public ::testing::TestWithParam<VowelCase>
{
};

TEST_P (SteadyVowels, MeasuredWithinOneCentAndNoOctaveErrors)
{
    const auto c = GetParam();
    for (double rate : rates)
    {
        auto d = makeDetector (Mode::highQuality, rate);
        const auto x = makeVowel (steady (c.f0), 0.5, rate, vowelByName (c.vowelName));
        const auto t = run (*d, x);

        for (const auto* track : { &t.correction, &t.shifting })
        {
            const auto s = measure (*track, steady (c.f0), rate, d->getLatencySamples(), 0.1, 0.45);
            EXPECT_GE (s.voicedFraction, 0.999) << c.f0 << " Hz " << c.vowelName << " at " << rate;
            EXPECT_LT (s.medianAbs, 1.0) << c.f0 << " Hz " << c.vowelName << " at " << rate;
            EXPECT_LT (s.maxAbs, 3.0) << c.f0 << " Hz " << c.vowelName << " at " << rate;
            EXPECT_EQ (s.octaveErrors, 0) << c.f0 << " Hz " << c.vowelName << " at " << rate;
        }
    }
}

// Male and female vowels over the voice range, from the lowest note the settings
// detect (C2) up to F6.
INSTANTIATE_TEST_SUITE_P (
    VoiceRange, SteadyVowels,
    ::testing::Values (VowelCase { 65.41, "maleU" }, VowelCase { 65.41, "maleA" }, VowelCase { 73.42, "maleI" },
                       VowelCase { 82.41, "maleA" }, VowelCase { 98.0, "maleU" }, VowelCase { 110.0, "maleA" },
                       VowelCase { 130.81, "maleI" }, VowelCase { 146.83, "maleA" }, VowelCase { 164.81, "maleU" },
                       VowelCase { 196.0, "maleA" }, VowelCase { 220.0, "maleI" }, VowelCase { 261.63, "maleU" },
                       VowelCase { 196.0, "femaleE" }, VowelCase { 233.08, "femaleA" }, VowelCase { 293.66, "femaleA" },
                       VowelCase { 349.23, "femaleE" }, VowelCase { 392.0, "femaleA" }, VowelCase { 523.25, "femaleE" },
                       VowelCase { 587.33, "femaleA" }, VowelCase { 698.46, "femaleE" }, VowelCase { 783.99, "femaleA" },
                       VowelCase { 880.0, "femaleE" }, VowelCase { 1046.5, "femaleA" }, VowelCase { 1174.66, "maleU" },
                       VowelCase { 1200.0, "femaleA" }, VowelCase { 1396.91, "maleU" }));

TEST (PitchDetector2, NeverDetectsANoteBelowTheRange)
{
    // 64 Hz: a period longer than Maximum L times the down-sample ratio. (Some onsets are
    // first taken for a short period, a harmonic's, whose tracking window then walks up
    // to the real period; these vowels have no such onset.)
    for (double rate : rates)
        for (const char* vowel : { "maleA", "femaleA", "femaleE" })
        {
            auto d = makeDetector (Mode::highQuality, rate);
            const auto t = run (*d, makeVowel (steady (64.0), 0.6, rate, vowelByName (vowel)));
            EXPECT_EQ (countVoiced (t.correction), 0) << vowel << " at " << rate;
            EXPECT_EQ (countVoiced (t.shifting), 0) << vowel << " at " << rate;
        }
}

TEST (PitchDetector2, FollowsVibrato)
{
    // +-50 cents at 5.5 Hz. The period is measured over the last two periods of the
    // signal, so lower voices trail the contour more.
    for (double rate : rates)
        for (const auto& c : { VowelCase { 220.0, "maleA" }, VowelCase { 330.0, "maleU" }, VowelCase { 440.0, "femaleE" },
                               VowelCase { 880.0, "femaleA" } })
        {
            const auto contour = withVibrato (c.f0, 50.0, 5.5);
            auto d = makeDetector (Mode::highQuality, rate);
            const auto t = run (*d, makeVowel (contour, 1.0, rate, vowelByName (c.vowelName)));
            const auto s = measure (t.correction, contour, rate, d->getLatencySamples(), 0.1, 0.95);
            EXPECT_GE (s.voicedFraction, 0.999) << c.f0 << " at " << rate;
            EXPECT_LT (s.maxAbs, 15.0) << c.f0 << " at " << rate;
        }
}

TEST (PitchDetector2, FollowsAGlideBelowTheDetectionRangeOnceDetected)
{
    const auto contour = glide (80.0, 55.0, 0.3, 1.0);
    auto d = makeDetector (Mode::highQuality, 44100.0);
    const auto t = run (*d, makeVowel (contour, 1.5, 44100.0, Vowel::maleA()));
    const auto s = measure (t.correction, contour, 44100.0, d->getLatencySamples(), 0.1, 1.45);
    EXPECT_GE (s.voicedFraction, 0.999);
    EXPECT_LT (s.maxAbs, 20.0);
}

TEST (PitchDetector2, FirstVoicedSampleWithinTwoPeriodsAndThreeMillisecondsOfTheOnset)
{
    for (double rate : rates)
        for (const auto& c : { VowelCase { 65.41, "maleU" }, VowelCase { 110.0, "maleA" }, VowelCase { 220.0, "maleI" },
                               VowelCase { 440.0, "femaleE" }, VowelCase { 880.0, "femaleA" }, VowelCase { 1200.0, "femaleA" } })
        {
            auto d = makeDetector (Mode::highQuality, rate);
            const auto x = makeVowel (sequence ({ { 0.0, 0.1 }, { c.f0, 0.3 } }), 0.4, rate, vowelByName (c.vowelName));
            const auto t = run (*d, x);
            const double onset = 0.1 * rate;
            const double limit = (2.0 / c.f0 + 0.003) * rate;

            for (const auto* track : { &t.correction, &t.shifting })
            {
                const double delay = (double) firstVoiced (*track) - d->getLatencySamples() - onset;
                EXPECT_GE (delay, 0.0) << c.f0 << " at " << rate;
                EXPECT_LE (delay, limit) << c.f0 << " at " << rate;
            }
        }
}

TEST (PitchDetector2, OutputDoesNotDependOnTheHostBlockSize)
{
    std::mt19937 rng (3);
    std::vector<int> randomSizes;
    for (int i = 0; i < 200; ++i)
        randomSizes.push_back (std::uniform_int_distribution<int> (1, 3000) (rng));

    const std::vector<std::vector<int>> schedules { { 1 }, { 64 }, { 4096 }, { 40000 }, randomSizes };

    for (double rate : rates)
    {
        const auto x = makeVowel (sequence ({ { 0.0, 0.05 }, { 196.0, 0.3 }, { 0.0, 0.1 }, { 392.0, 0.25 }, { 262.0, 0.2 } }),
                                  0.9, rate, Vowel::femaleE());
        auto reference = makeDetector (Mode::highQuality, rate);
        const auto expected = run (*reference, x, { 512 });
        ASSERT_GT (countVoiced (expected.correction), (int) (0.5 * rate));

        for (const auto& schedule : schedules)
        {
            auto d = makeDetector (Mode::highQuality, rate, schedule.front());
            const auto t = run (*d, x, schedule);
            EXPECT_EQ (t.correction, expected.correction) << "blocks of " << schedule.front() << " at " << rate;
            EXPECT_EQ (t.shifting, expected.shifting) << "blocks of " << schedule.front() << " at " << rate;
        }
    }
}

TEST (PitchDetector2, SilenceAndSignalsBelowTheGateStayUnvoiced)
{
    for (double rate : rates)
    {
        auto d = makeDetector (Mode::highQuality, rate);
        std::vector<float> x ((size_t) (0.5 * rate), 0.0f);
        const auto quiet = makeVowel (steady (220.0), 0.5, rate, Vowel::maleA(), 0.00008f); // about -82 dB
        x.insert (x.end(), quiet.begin(), quiet.end());
        const auto t = run (*d, x);
        EXPECT_EQ (countVoiced (t.correction), 0) << rate;
        EXPECT_EQ (countVoiced (t.shifting), 0) << rate;
        EXPECT_TRUE (onlyPeriodsOrUnvoiced (t.correction));
    }
}

TEST (PitchDetector2, NonFiniteInputIsTreatedAsSilence)
{
    for (double rate : rates)
    {
        auto d = makeDetector (Mode::highQuality, rate);
        auto x = makeVowel (steady (220.0), 1.0, rate, Vowel::maleA());
        const size_t burst = (size_t) (0.3 * rate);
        for (size_t i = 0; i < 200; ++i)
            x[burst + i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                        : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());

        const auto t = run (*d, x);
        EXPECT_TRUE (onlyPeriodsOrUnvoiced (t.correction)) << rate;
        EXPECT_TRUE (onlyPeriodsOrUnvoiced (t.shifting)) << rate;

        // Back on the note shortly after the burst.
        const auto s = measure (t.correction, steady (220.0), rate, d->getLatencySamples(), 0.4, 0.95);
        EXPECT_GE (s.voicedFraction, 0.999) << rate;
        EXPECT_LT (s.maxAbs, 3.0) << rate;
    }
}

TEST (PitchDetector2, NotesShorterThanATracksMinimumLengthNeverReachIt)
{
    // "High Quality": 5 ms for the correction track, 15 ms for the shifting track,
    // both measured from detection.
    struct Case
    {
        double noteSeconds;
        bool onCorrection, onShifting;
    };

    for (const auto& c : { Case { 0.012, true, false }, Case { 0.015, true, false }, Case { 0.030, true, true } })
    {
        auto d = makeDetector (Mode::highQuality, 44100.0);
        const auto x = makeVowel (sequence ({ { 0.0, 0.1 }, { 440.0, c.noteSeconds }, { 0.0, 0.2 } }), 0.35, 44100.0,
                                  Vowel::femaleE());
        const auto t = run (*d, x);
        EXPECT_EQ (countVoiced (t.correction) > 0, c.onCorrection) << c.noteSeconds;
        EXPECT_EQ (countVoiced (t.shifting) > 0, c.onShifting) << c.noteSeconds;
        if (c.onShifting)
        {
            // A note long enough for both is output whole on both. The shifting track reads
            // its periods 1.5 periods ahead in the delay, so on this steady note its values
            // differ from the correction track's only while the measurement settles in the
            // attack (about 30 cents).
            for (size_t i = 0; i < t.correction.size(); ++i)
            {
                ASSERT_EQ (t.correction[i] > 0.0f, t.shifting[i] > 0.0f) << "sample " << i;
                if (t.correction[i] > 0.0f)
                    ASSERT_NEAR (t.shifting[i], t.correction[i], 0.03f * t.correction[i]) << "sample " << i;
            }
        }
    }
}

TEST (PitchDetector2, WithoutLatencyEachTrackStartsOnceItsMinimumLengthIsReached)
{
    // "Low Latency": 3 ms (132 samples) and 5 ms (220 samples), no delay for them.
    auto d = makeDetector (Mode::lowLatency, 44100.0);
    const auto x = makeVowel (sequence ({ { 0.0, 0.1 }, { 220.0, 0.4 } }), 0.5, 44100.0, Vowel::maleA());
    const auto t = run (*d, x);

    const long start0 = firstVoiced (t.correction);
    const long start1 = firstVoiced (t.shifting);
    ASSERT_GT (start0, 0);
    EXPECT_EQ (start1 - start0, 220 - 132);

    const auto s = measure (t.shifting, steady (220.0), 44100.0, d->getLatencySamples(), 0.15, 0.49);
    EXPECT_GE (s.voicedFraction, 0.999);
    EXPECT_LT (s.medianAbs, 1.0);
}

TEST (PitchDetector2, OctaveTrackingMovesUpWhenASubharmonicFades)
{
    // A 440 Hz voice with a 220 Hz undertone that fades out between 0.2 and 0.4 s: the
    // note is detected at 220 Hz, and the tracked window keeps fitting two periods of
    // 440 Hz after the undertone is gone. Only octave tracking brings the output up;
    // its lookahead applies the switch to output not yet released.
    const double rate = 44100.0;
    const auto high = makeVowel (steady (440.0), 1.0, rate, Vowel::femaleE());
    const auto low = makeVowel (steady (220.0), 1.0, rate, Vowel::maleA());
    std::vector<float> x (high.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        const double undertone = t < 0.2 ? 1.0 : std::max (0.0, 1.0 - (t - 0.2) / 0.2);
        x[i] = high[i] + (float) undertone * low[i];
    }

    auto runWith = [&] (const char* octaveTracking, const char* lookahead, long& switchSample)
    {
        PitchDetector2 d;
        detectorsettings::applyTo (d, Mode::highQuality);
        detectorsettings::applyTo (d, { { "paramEnableOctaveTracking", octaveTracking }, { "paramOctaveSwitchLookahead", lookahead } });
        d.prepareToPlay (rate, 512);
        const auto t = run (d, x);
        switchSample = -1;
        for (size_t i = (size_t) d.getLatencySamples(); i < t.correction.size() && switchSample < 0; ++i)
            if (t.correction[i] > 0.0f && rate / t.correction[i] > 330.0)
                switchSample = (long) i - d.getLatencySamples();
        return measure (t.correction, steady (440.0), rate, d.getLatencySamples(), 0.6, 0.95);
    };

    long withLookahead = 0, withoutLookahead = 0, off = 0;
    const auto on = runWith ("On", "50.0", withLookahead);
    EXPECT_GE (on.voicedFraction, 0.999);
    EXPECT_EQ (on.octaveErrors, 0);
    EXPECT_LT (on.medianAbs, 1.0);

    const auto disabled = runWith ("Off", "50.0", off);
    EXPECT_EQ (off, -1);
    EXPECT_GT (disabled.octaveErrors, 0);

    runWith ("On", "0.0", withoutLookahead);
    ASSERT_GT (withLookahead, 0);
    EXPECT_EQ (withoutLookahead - withLookahead, 2205);
}

TEST (PitchDetector2, ResetInTheMiddleOfANoteStartsUnvoiced)
{
    const double rate = 44100.0;
    auto d = makeDetector (Mode::highQuality, rate);
    const auto x = makeVowel (steady (220.0), 1.0, rate, Vowel::maleA());
    const std::vector<float> first (x.begin(), x.begin() + (long) (0.5 * rate));
    const std::vector<float> second (x.begin() + (long) (0.5 * rate), x.end());

    ASSERT_GT (countVoiced (run (*d, first).correction), 0);
    d->reset();
    const auto t = run (*d, second);

    const long start = firstVoiced (t.correction);
    EXPECT_GE (start, d->getLatencySamples());
    EXPECT_LE (start, d->getLatencySamples() + (long) (0.02 * rate));
}

TEST (PitchDetector2, MaximumLAtOrBelowMinimumLIsRaised)
{
    PitchDetector2 d;
    auto* minL = d.getParameterById (PitchDetector2::ParamIds::minL);
    auto* maxL = d.getParameterById (PitchDetector2::ParamIds::maxL);
    ASSERT_NE (minL, nullptr);
    ASSERT_NE (maxL, nullptr);

    qolt::setRangedParameterValue (minL, 50.0f);
    qolt::setRangedParameterValue (maxL, 20.0f);
    EXPECT_EQ (maxL->convertFrom0to1 (maxL->getValue()), 51.0f);

    qolt::setRangedParameterValue (minL, 60.0f);
    EXPECT_EQ (maxL->convertFrom0to1 (maxL->getValue()), 61.0f);
}

TEST (PitchDetector2, BuffersWithFewerThanTwoChannelsAreLeftAlone)
{
    auto d = makeDetector (Mode::highQuality, 48000.0);
    juce::AudioBuffer<float> mono (1, 256);
    for (int i = 0; i < 256; ++i)
        mono.setSample (0, i, 0.3f);
    juce::MidiBuffer midi;
    d->processBlock (mono, midi);
    EXPECT_EQ (mono.getSample (0, 100), 0.3f);
}

TEST (PitchDetector2, QualitySettingsReadBackAsTheirTexts)
{
    // Every value a quality mode sets is inside its parameter's range and reads back as
    // the same text.
    for (auto mode : { Mode::lowLatency, Mode::highQuality, Mode::realtime })
    {
        PitchDetector2 d;
        detectorsettings::applyTo (d, mode);
        for (const auto& [id, text] : detectorsettings::valuesFor (mode))
        {
            auto* p = d.getParameterById (id);
            ASSERT_NE (p, nullptr) << id;
            EXPECT_EQ (p->getText (p->getValue(), 100), juce::String (text)) << id;
        }
    }
}

TEST (PitchDetector2, QualitySettingsMatchTheProductPresets)
{
    // The helper's values against the product's background-preset documents.
    const auto folder = juce::File (CORVAN_SOURCE_DIR).getChildFile ("resources/presets");
    const std::pair<const char*, Mode> files[] { { "Corvan-LowLatency.xml", Mode::lowLatency },
                                                 { "Corvan-HQ.xml", Mode::highQuality },
                                                 { "Corvan-Realtime.xml", Mode::realtime } };

    for (const auto& [file, mode] : files)
    {
        const auto xml = juce::parseXML (folder.getChildFile (file));
        ASSERT_NE (xml, nullptr) << file << " not found or not readable in " << folder.getFullPathName();

        const juce::XmlElement* element = nullptr;
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("name") == "pitchDetector")
                element = child;
        ASSERT_NE (element, nullptr) << file;

        std::vector<std::pair<std::string, std::string>> fromFile, fromHelper;
        for (auto* p : element->getChildIterator())
            fromFile.emplace_back (p->getStringAttribute ("id").toStdString(), p->getStringAttribute ("value").toStdString());
        for (const auto& [id, value] : detectorsettings::valuesFor (mode))
            fromHelper.emplace_back (id, value);
        EXPECT_EQ (fromFile, fromHelper) << file;
    }
}

TEST (PitchDetector2, CandidatePeriodsStayWithinWhatTheHistoryCanMeasure)
{
    // With a ratio of 16 and Maximum L 1000 the coarse range would reach 16000 samples;
    // with a ratio of 1 and N = 21 the octave window of a short period would reach below
    // lag 2. Periods stay measurable and correct.
    auto harmonics = [] (double f0, double seconds, double rate)
    {
        std::vector<float> x ((size_t) (seconds * rate));
        for (size_t i = 0; i < x.size(); ++i)
        {
            double s = 0.0;
            for (int k = 1; k <= 8 && k * f0 < 0.45 * rate; ++k)
                s += std::sin (2.0 * pi * k * f0 * (double) i / rate) / k;
            x[i] = (float) (0.3 * s);
        }
        return x;
    };

    struct Case
    {
        const char* ratio;
        const char* maxL;
        double f0;
        bool measurable;
    };

    for (const auto& c : { Case { "16", "1000", 20.0, true }, Case { "16", "1000", 9.0, false }, Case { "1", "200", 2000.0, true } })
    {
        PitchDetector2 d;
        detectorsettings::applyTo (d, { { "paramDownsampleRatio", c.ratio }, { "paramMaxL", c.maxL }, { "paramN", "21" },
                                        { "paramEnableOctaveTracking", "Off" } });
        d.prepareToPlay (44100.0, 512);
        const auto t = run (d, harmonics (c.f0, 1.5, 44100.0));

        EXPECT_TRUE (onlyPeriodsOrUnvoiced (t.correction)) << c.f0;
        EXPECT_LE (*std::max_element (t.correction.begin(), t.correction.end()), (float) LagTracker::highestLag) << c.f0;

        if (c.measurable)
        {
            const auto s = measure (t.correction, steady (c.f0), 44100.0, d.getLatencySamples(), 1.0, 1.49);
            EXPECT_GE (s.voicedFraction, 0.999) << c.f0;
            // (Short lags of a bright tone bias the parabolic fraction by a few cents.)
            EXPECT_LT (s.medianAbs, 5.0) << c.f0;
            EXPECT_EQ (s.octaveErrors, 0) << c.f0;
        }
    }
}

TEST (PitchDetector2, RefusesAnInvalidSampleRate)
{
    PitchDetector2 d;
    d.prepareToPlay (48000.0, 512);
    const int latency = d.getLatencySamples();
    d.prepareToPlay (0.0, 512);
    d.prepareToPlay (std::numeric_limits<double>::quiet_NaN(), 512);
    EXPECT_EQ (d.getHostSampleRate(), 48000.0);
    EXPECT_EQ (d.getLatencySamples(), latency);
}

namespace
{
struct GridResult
{
    double voicedFraction = 0.0, medianAbs = 0.0;
    double longestOctaveErrorMs = 0.0;
};

/** One note of the grid: 50 ms of silence, the steady vowel for 0.45 s, 100 ms of
    silence. Measured over the note (latency compensated): the voiced fraction from
    30 ms after the onset, the median error from then on, and the longest run of
    consecutive samples an octave or more off. */
GridResult measureGridNote (double f0, const Vowel& vowel, double rate, Mode mode = Mode::highQuality)
{
    auto d = makeDetector (mode, rate);
    const double onset = 0.05, length = 0.45;
    const auto x = makeVowel (sequence ({ { 0.0, onset }, { f0, length }, { 0.0, 0.1 } }), onset + length + 0.1, rate, vowel);
    const auto t = run (*d, x).correction;
    const auto latency = (size_t) d->getLatencySamples();

    GridResult r;
    std::vector<double> errs;
    int counted = 0, run = 0, longest = 0;
    for (size_t i = (size_t) (onset * rate); i < (size_t) ((onset + length) * rate); ++i)
    {
        const float p = t[i + latency];
        const bool late = (double) i >= (onset + 0.03) * rate;
        counted += late ? 1 : 0;
        if (p <= 0.0f)
        {
            run = 0;
            continue;
        }
        const double c = centsBetween (rate / p, f0);
        if (late)
            errs.push_back (std::abs (c));
        run = std::abs (c) > 600.0 ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    r.voicedFraction = counted > 0 ? (double) errs.size() / counted : 0.0;
    r.medianAbs = errs.empty() ? 0.0 : median (errs);
    r.longestOctaveErrorMs = 1000.0 * longest / rate;
    return r;
}

struct GridCase
{
    const char* vowelName;
    double rate;
    Mode mode = Mode::highQuality;
};

class VowelGrid : public ::testing::TestWithParam<GridCase>
{
};
} // namespace

TEST_P (VowelGrid, EveryNoteDetectedWithoutLastingOctaveErrors)
{
    // Octave switches at least 15 ms apart. "High Quality" rewrites the 50 ms not yet
    // released when it switches, so no octave error reaches its output; without that
    // delay an octave error at the onset lasts until the switch: 15 ms of evidence,
    // gathered at checks 64 samples apart that start 64 samples into the note.
    const auto c = GetParam();
    const double octaveSwitchMs = 15.0;
    const double allowedMs = c.mode == Mode::highQuality ? octaveSwitchMs : octaveSwitchMs + 2 * 64 * 1000.0 / 44100.0;
    std::vector<double> medians;

    for (int note = 36; note <= 86; ++note)
    {
        const double f0 = midiToHz (note);
        const auto r = measureGridNote (f0, vowelByName (c.vowelName), c.rate, c.mode);
        EXPECT_GE (r.voicedFraction, 0.99) << f0 << " Hz";
        EXPECT_LE (r.longestOctaveErrorMs, allowedMs) << f0 << " Hz";
        EXPECT_LT (r.medianAbs, 1.0) << f0 << " Hz";
        medians.push_back (r.medianAbs);
    }

    EXPECT_LT (median (medians), 0.1);
}

INSTANTIATE_TEST_SUITE_P (SemitonesFrom65HzTo1200Hz, VowelGrid,
                          ::testing::Values (GridCase { "maleA", 44100.0 }, GridCase { "maleI", 44100.0 }, GridCase { "maleU", 44100.0 },
                                             GridCase { "femaleA", 44100.0 }, GridCase { "femaleE", 44100.0 },
                                             GridCase { "maleA", 48000.0 }, GridCase { "maleI", 48000.0 }, GridCase { "maleU", 48000.0 },
                                             GridCase { "femaleA", 48000.0 }, GridCase { "femaleE", 48000.0 },
                                             GridCase { "maleA", 44100.0, Mode::lowLatency }, GridCase { "maleI", 44100.0, Mode::lowLatency },
                                             GridCase { "maleU", 44100.0, Mode::lowLatency }, GridCase { "femaleA", 44100.0, Mode::lowLatency },
                                             GridCase { "femaleE", 44100.0, Mode::lowLatency }),
                          [] (const auto& info)
                          {
                              return std::string (info.param.vowelName) + "_" + std::to_string ((int) info.param.rate)
                                     + (info.param.mode == Mode::lowLatency ? "_LowLatency" : "_HighQuality");
                          });

TEST (PitchDetector2, MovesDownAnOctaveWhenTheFirstFormantSitsOnTheSecondHarmonic)
{
    // A sung /a/ whose first formant lies on the second harmonic: the half period repeats
    // well enough to pass both the detection and the tracking threshold, so the note is
    // taken an octave high. Octave tracking finds twice the period clearly better and moves
    // both windows down; the lookahead rewrites what was not yet released. With octave
    // tracking off, the note stays an octave high.
    const double rate = 44100.0;
    for (double f0 : { 484.0, 500.0 }) // B4 and a little above
    {
        const Vowel vowel { { 2.0 * f0, 1300.0, 2900.0 }, { 90.0, 100.0, 130.0 } };
        const auto x = makeVowel (sequence ({ { 0.0, 0.05 }, { f0, 0.5 }, { 0.0, 0.1 } }), 0.65, rate, vowel);

        for (const char* octaveTracking : { "On", "Off" })
        {
            PitchDetector2 d;
            detectorsettings::applyTo (d, Mode::highQuality);
            detectorsettings::applyTo (d, { { "paramEnableOctaveTracking", octaveTracking } });
            d.prepareToPlay (rate, 512);
            const auto t = run (d, x);
            const auto s = measure (t.correction, steady (f0), rate, d.getLatencySamples(), 0.07, 0.54);

            EXPECT_GE (s.voicedFraction, 0.99) << f0 << " Hz, octave tracking " << octaveTracking;
            if (std::string (octaveTracking) == "On")
            {
                EXPECT_EQ (s.octaveErrors, 0) << f0 << " Hz";
                EXPECT_LT (s.medianAbs, 1.0) << f0 << " Hz";
            }
            else
            {
                EXPECT_GT (s.octaveErrors, (int) (0.4 * rate)) << f0 << " Hz";
            }
        }
    }
}

TEST (PitchDetector2, ShiftingTrackReadsOneAndAHalfPeriodsAheadWhereTheDelayAllows)
{
    // The period is measured over the periods before each sample, while the shifter's
    // grains begin at a mark and last two periods: the shifting track takes the value the
    // correction track releases 1.5 periods later, where that one is voiced. Without a
    // delay long enough ("Low Latency", "Realtime") the two tracks carry the same values.
    const double rate = 44100.0;
    const auto contour = glide (110.0, 330.0, 0.15, 0.5);
    auto voice = makeVowel (contour, 0.8, rate, Vowel::maleA());
    voice.resize (voice.size() + (size_t) (0.1 * rate), 0.0f);

    for (auto mode : { Mode::highQuality, Mode::lowLatency, Mode::realtime })
    {
        auto d = makeDetector (mode, rate);
        const auto t = run (*d, voice);
        int ahead = 0, checked = 0;

        for (size_t i = 0; i < t.shifting.size(); ++i)
        {
            if (t.shifting[i] <= 0.0f)
                continue;
            ASSERT_GT (t.correction[i], 0.0f) << "sample " << i;

            const auto lead = (size_t) std::lround (1.5 * t.correction[i]);
            const bool leadVoiced = i + lead < t.correction.size() && t.correction[i + lead] > 0.0f;
            if (mode == Mode::highQuality && leadVoiced)
            {
                ASSERT_EQ (t.shifting[i], t.correction[i + lead]) << "sample " << i;
                ahead += t.shifting[i] != t.correction[i] ? 1 : 0;
            }
            else
            {
                ASSERT_EQ (t.shifting[i], t.correction[i]) << "sample " << i;
            }
            ++checked;
        }

        EXPECT_GT (checked, (int) (0.7 * rate));
        if (mode == Mode::highQuality)
            EXPECT_GT (ahead, (int) (0.4 * rate)) << "on the glide the values differ";
    }
}

TEST (PitchDetector2, VectorisedResamplingMatchesThePortableCodeExactly)
{
    // The AVX2 resampling (where the CPU has it) against the portable loops, at host rates
    // above, below and at odd ratios to the internal rate, for block sizes that leave
    // partial groups of samples and start them at every phase.
    std::mt19937 rng (11);
    std::vector<int> randomSizes;
    for (int i = 0; i < 100; ++i)
        randomSizes.push_back (std::uniform_int_distribution<int> (1, 1500) (rng));

    for (double rate : { 48000.0, 96000.0, 88200.0, 192000.0, 50021.0, 32000.0 })
    {
        const auto x = makeVowel (sequence ({ { 0.0, 0.05 }, { 196.0, 0.25 }, { 0.0, 0.05 }, { 392.0, 0.2 }, { 131.0, 0.2 } }),
                                  0.75, rate, Vowel::femaleE());

        for (const auto& schedule : std::vector<std::vector<int>> { { 1 }, { 7 }, { 256 }, { 1000 }, randomSizes })
        {
            auto vectorised = makeDetector (Mode::highQuality, rate, schedule.front());
            auto portable = makeDetector (Mode::highQuality, rate, schedule.front());
            portable->disableSimd();

            const auto expected = run (*portable, x, schedule);
            const auto t = run (*vectorised, x, schedule);
            ASSERT_GT (countVoiced (expected.correction), (int) (0.4 * rate)) << rate;
            EXPECT_EQ (t.correction, expected.correction) << "blocks of " << schedule.front() << " at " << rate;
            EXPECT_EQ (t.shifting, expected.shifting) << "blocks of " << schedule.front() << " at " << rate;
        }
    }
}

TEST (PitchDetector2, DelayedTracksDoNotDependOnTheHostBlockSizeThroughOctaveSwitchesAndShortNotes)
{
    // The delayed tracks are released in bulk, before any entry not yet released changes:
    // an octave switch rescaling the lookahead, a note too short for a track erased. Both
    // happen here (a fading undertone, short notes between rests and after a longer
    // note) at every block size, with and without a lookahead longer than the notes.
    // With a 10 ms shifting minimum and no lookahead the delay (441 samples) leaves the
    // shifting track's lead, 1.5 periods of the note before a short one, reaching into the
    // short note from samples still pending when it is erased (392 -> 880 Hz, 220 -> 440 Hz).
    const double rate = 48000.0;
    const auto high = makeVowel (steady (440.0), 0.8, rate, Vowel::femaleE());
    const auto low = makeVowel (steady (220.0), 0.8, rate, Vowel::maleA());
    std::vector<float> x (high.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        x[i] = high[i] + (float) std::clamp (1.0 - (t - 0.2) / 0.2, 0.0, 1.0) * low[i];
    }
    const auto blips = makeVowel (sequence ({ { 0.0, 0.05 }, { 196.0, 0.3 }, { 0.0, 0.1 }, { 392.0, 0.25 }, { 880.0, 0.012 }, { 0.0, 0.05 },
                                              { 110.0, 0.2 }, { 220.0, 0.2 }, { 440.0, 0.01 }, { 0.0, 0.03 }, { 262.0, 0.2 }, { 131.0, 0.3 } }),
                                  1.8, rate, Vowel::femaleE());
    x.insert (x.begin(), blips.begin(), blips.end());

    struct Case
    {
        Mode mode;
        detectorsettings::Values extra;
    };
    const Case cases[] { { Mode::highQuality, {} },
                         { Mode::highQuality, { { "paramOctaveSwitchLookahead", "0.0" } } },
                         { Mode::highQuality, { { "paramOctaveSwitchLookahead", "0.0" }, { "paramMinNoteLength[1]", "10.0" } } },
                         { Mode::lowLatency, {} } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("case " + std::to_string (&c - cases));
        auto make = [&] (int blockSize)
        {
            auto d = std::make_unique<PitchDetector2>();
            detectorsettings::applyTo (*d, c.mode);
            detectorsettings::applyTo (*d, c.extra);
            d->prepareToPlay (rate, blockSize);
            return d;
        };

        auto reference = make (512);
        const auto expected = run (*reference, x, { 512 });
        ASSERT_GT (countVoiced (expected.correction), (int) (0.5 * rate));

        for (const auto& schedule : std::vector<std::vector<int>> { { 1 }, { 7 }, { 255 }, { 1000 }, { 3, 700, 64 } })
        {
            auto d = make (schedule.front());
            const auto t = run (*d, x, schedule);
            EXPECT_EQ (t.correction, expected.correction) << "blocks of " << schedule.front() << ", first differs at " << firstDifference (t.correction, expected.correction);
            EXPECT_EQ (t.shifting, expected.shifting) << "blocks of " << schedule.front() << ", first differs at " << firstDifference (t.shifting, expected.shifting);
        }
    }
}

namespace
{
/** A sung note of the grid below and what the detector made of it, for each track. */
struct SungNoteResult
{
    int note = 0;
    double rightShare[2] {};   // from 30 ms after the onset: samples within 50 cents of the true pitch
    double voicedShare[2] {};  // of the whole note
    double octaveLowShare[2] {}; // from 30 ms after the onset: samples at twice the true period or more

    bool passes() const
    {
        for (int i = 0; i < 2; ++i)
            if (rightShare[i] < 0.95 || voicedShare[i] < 0.95 || octaveLowShare[i] > 0.0)
                return false;
        return true;
    }
};

std::ostream& operator<< (std::ostream& s, const SungNoteResult& r)
{
    s << juce::MidiMessage::getMidiNoteName (r.note, true, true, 4) << " (" << r.note << "):";
    for (int i = 0; i < 2; ++i)
        s << (i == 0 ? " correction" : " shifting") << " right " << std::lround (100.0 * r.rightShare[i]) << " %, voiced "
          << std::lround (100.0 * r.voicedShare[i]) << " %, octave low " << std::lround (100.0 * r.octaveLowShare[i]) << " %;";
    return s;
}

/** One note of the grid: 50 ms of silence, 0.6 s of the sung vowel with a vibrato of
    +-30 cents at 5 to 6 Hz and breath noise, 100 ms of silence. */
SungNoteResult measureSungNote (int note, Singer singer, char vowel, double rate, Mode mode)
{
    const double onset = 0.05, length = 0.6;
    const auto contour = vibrato (sequence ({ { 0.0, onset }, { midiToHz (note), length }, { 0.0, 0.1 } }), 30.0,
                                  5.0 + 0.25 * (note % 5));
    SungVoice voice;
    voice.vowel = sungFormants (singer, vowel);
    voice.seed = (unsigned) note;
    const auto x = makeSungVowel (contour, onset + length + 0.1, rate, voice);

    auto d = makeDetector (mode, rate);
    const auto t = run (*d, x);
    const auto latency = (size_t) d->getLatencySamples();
    const auto from = (size_t) (onset * rate), settled = (size_t) ((onset + 0.03) * rate), to = (size_t) ((onset + length) * rate);

    SungNoteResult r;
    r.note = note;
    for (int i = 0; i < 2; ++i)
    {
        const auto& track = i == 0 ? t.correction : t.shifting;
        int voiced = 0, right = 0, low = 0;
        for (size_t k = from; k < to; ++k)
        {
            const float p = track[k + latency];
            if (p <= 0.0f)
                continue;
            ++voiced;
            if (k < settled)
                continue;
            const double c = centsBetween (rate / p, contour ((double) k / rate));
            right += std::abs (c) <= 50.0 ? 1 : 0;
            low += c <= -600.0 ? 1 : 0;
        }
        r.voicedShare[i] = (double) voiced / (double) (to - from);
        r.rightShare[i] = (double) right / (double) (to - settled);
        r.octaveLowShare[i] = (double) low / (double) (to - settled);
    }
    return r;
}

struct SungGridRow
{
    Mode mode;
    double rate;
    Singer singer;
    char vowel;
    int noteStep = 1; // every semitone, or every noteStep-th
};

class SungVowelGrid : public ::testing::TestWithParam<SungGridRow>
{
};

std::vector<SungGridRow> sungGridRows()
{
    std::vector<SungGridRow> rows;
    for (auto mode : { Mode::highQuality, Mode::lowLatency, Mode::realtime })
        for (double rate : rates)
            for (auto singer : { Singer::male, Singer::female })
                for (char vowel : std::string ("aeiou"))
                    if (mode == Mode::highQuality || vowel == 'a' || vowel == 'o')
                        rows.push_back ({ mode, rate, singer, vowel, mode == Mode::highQuality ? 1 : 2 });
    return rows;
}

const char* modeName (Mode mode)
{
    return mode == Mode::highQuality ? "HighQuality" : (mode == Mode::lowLatency ? "LowLatency" : "Realtime");
}

std::string rowName (const SungGridRow& row)
{
    return std::string (modeName (row.mode)) + "_" + std::to_string ((int) row.rate) + "_"
           + (row.singer == Singer::male ? "male_" : "female_") + row.vowel;
}

void PrintTo (const SungGridRow& row, std::ostream* s) { *s << rowName (row); }
} // namespace

TEST_P (SungVowelGrid, EveryNoteOnTheTrueOctave)
{
    // Every semitone of the male (E2 to F4) or female (G3 to C#6) range: from 30 ms after
    // the onset at least 95 % of the samples of both tracks within 50 cents of the sung
    // pitch, none at twice its period or more, and the note voiced for at least 95 % of
    // its length.
    const auto row = GetParam();
    const int lowest = row.singer == Singer::male ? 40 : 55;
    const int highest = row.singer == Singer::male ? 65 : 85;
    std::vector<std::string> failing;

    for (int note = lowest; note <= highest; note += row.noteStep)
    {
        const auto r = measureSungNote (note, row.singer, row.vowel, row.rate, row.mode);
        if (! r.passes())
        {
            std::ostringstream s;
            s << r;
            failing.push_back (s.str());
        }
    }

    std::ostringstream summary;
    for (const auto& f : failing)
        summary << "\n  " << f;
    EXPECT_TRUE (failing.empty()) << failing.size() << " failing notes:" << summary.str();
}

INSTANTIATE_TEST_SUITE_P (SemitonesOfTheVoiceRange, SungVowelGrid, ::testing::ValuesIn (sungGridRows()),
                          [] (const auto& info) { return rowName (info.param); });

TEST (PitchDetector2, SungVowelWithItsFirstFormantOnTheSecondHarmonicIsTrackedAtItsPeriod)
{
    // A sung /a/ at B4, 35 cents flat, with vibrato, whose first formant lies on (or just
    // below) the second harmonic: the half period repeats well, at times so well that
    // octave tracking cannot judge it against the period, and detection takes it at the
    // onset, before a whole period has been heard twice. Octave tracking moves both tracks
    // down within the lookahead, its evidence only paused by the checks it cannot judge.
    struct Case
    {
        double formantOverF0, bandwidth;
    };

    const double f0 = 484.0;
    const auto contour = vibrato (sequence ({ { 0.0, 0.05 }, { f0, 0.6 }, { 0.0, 0.1 } }), 30.0, 6.0);

    for (double rate : rates)
        for (const auto& c : { Case { 1.9, 120.0 }, Case { 2.0, 200.0 } })
        {
            SungVoice voice;
            voice.vowel = sungFormants (Singer::female, 'a');
            voice.vowel.formants[0] = c.formantOverF0 * f0;
            voice.vowel.bandwidths[0] = c.bandwidth;
            const auto x = makeSungVowel (contour, 0.75, rate, voice);

            auto d = makeDetector (Mode::highQuality, rate);
            const auto t = run (*d, x);
            const auto latency = (size_t) d->getLatencySamples();
            const auto from = (size_t) (0.08 * rate), to = (size_t) (0.65 * rate);

            for (const auto* track : { &t.correction, &t.shifting })
            {
                int within10 = 0, within50 = 0;
                for (size_t k = from; k < to; ++k)
                {
                    const float p = (*track)[k + latency];
                    const double cents = p > 0.0f ? std::abs (centsBetween (rate / p, contour ((double) k / rate))) : 1.0e9;
                    within10 += cents <= 10.0 ? 1 : 0;
                    within50 += cents <= 50.0 ? 1 : 0;
                }
                const auto n = (double) (to - from);
                EXPECT_GE (within10 / n, 0.9) << c.formantOverF0 << " f0, " << c.bandwidth << " Hz wide, at " << rate;
                EXPECT_GE (within50 / n, 0.99) << c.formantOverF0 << " f0, " << c.bandwidth << " Hz wide, at " << rate;
            }
        }
}
