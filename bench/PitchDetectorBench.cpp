// CPU cost of the pitch detector: time per second of 48 kHz mono vocal audio.

#include "pitch/LagTracker.h"
#include "pitch/PitchDetector2.h"
#include "pitch/PitchDetectorSettings.h"
#include "common/TestSignals.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace testsignals;

/** Vowel corpus: male and female vowels, steady notes, vibrato, glides and rests. */
std::vector<float> makeCorpus (double rate)
{
    std::vector<float> corpus;
    auto append = [&] (const std::vector<float>& x) { corpus.insert (corpus.end(), x.begin(), x.end()); };
    append (makeVowel (steady (110.0), 1.0, rate, Vowel::maleA()));
    append (makeVowel (withVibrato (147.0, 50.0, 5.5), 1.0, rate, Vowel::maleU()));
    // A rest of 0.25 s, 12000 zero samples at 48 kHz, so that the detector also meets silence
    // between voiced parts.
    append (std::vector<float> ((size_t) (0.25 * rate), 0.0f));
    append (makeVowel (glide (196.0, 330.0, 0.2, 0.6), 1.0, rate, Vowel::maleI()));
    append (makeVowel (steady (262.0), 1.0, rate, Vowel::femaleE()));
    append (makeVowel (withVibrato (440.0, 50.0, 5.5), 1.0, rate, Vowel::femaleE()));
    append (std::vector<float> ((size_t) (0.25 * rate), 0.0f));
    // The durations add up to the 1.0 s asked for, and the 0.0 entry is a rest between two notes.
    // With the two silences the corpus lasts 6.5 s.
    append (makeVowel (sequence ({ { 659.0, 0.3 }, { 0.0, 0.1 }, { 784.0, 0.3 }, { 523.0, 0.3 } }), 1.0, rate, Vowel::femaleA()));
    return corpus;
}

/** The same phrase sung: glottal pulses through the formants of a bass and a soprano,
    with vibrato and breath noise. */
std::vector<float> makeSungCorpus (double rate)
{
    std::vector<float> corpus;
    // Wraps the given contour in the same vibrato for each note, so even the steady ones move in
    // pitch. Each call adds one second.
    auto append = [&] (const Contour& f0, Singer singer, char vowel)
    {
        SungVoice voice;
        voice.vowel = sungFormants (singer, vowel);
        const auto x = makeSungVowel (vibrato (f0, 30.0, 5.5), 1.0, rate, voice);
        corpus.insert (corpus.end(), x.begin(), x.end());
    };
    append (steady (110.0), Singer::male, 'a');
    append (steady (147.0), Singer::male, 'u');
    // Growing the vector keeps the phrase so far and appends zeros, which makes the rest; it has
    // to stand between the two notes it separates.
    corpus.resize (corpus.size() + (size_t) (0.25 * rate), 0.0f);
    append (glide (196.0, 330.0, 0.2, 0.6), Singer::male, 'i');
    append (steady (262.0), Singer::female, 'e');
    append (steady (440.0), Singer::female, 'o');
    corpus.resize (corpus.size() + (size_t) (0.25 * rate), 0.0f);
    append (sequence ({ { 659.0, 0.3 }, { 0.0, 0.1 }, { 784.0, 0.3 }, { 523.0, 0.3 } }), Singer::female, 'a');
    return corpus;
}

// Shared body of the detector benchmarks. Each run builds a new detector, but its state carries
// over from one iteration to the next, so the corpus reaches it as one repeating stream.
void runDetector (benchmark::State& state, detectorsettings::Mode mode, bool sung = false)
{
    const double rate = 48000.0;
    const int blockSize = (int) state.range (0);
    // Both corpora are static and built before the timed loop, whichever one is chosen, so later
    // runs reuse them. This relies on rate being the same for every call.
    static const auto harmonicCorpus = makeCorpus (rate);
    static const auto sungCorpus = makeSungCorpus (rate);
    const auto& corpus = sung ? sungCorpus : harmonicCorpus;

    PitchDetector2 detector;
    detectorsettings::applyTo (detector, mode);
    detector.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    size_t pos = 0;

    for (auto _ : state)
    {
        for (size_t done = 0; done < corpus.size(); done += (size_t) blockSize)
        {
            // The last block may be shorter: 312000 samples in blocks of 512 leave 192 after 609
            // full ones, while blocks of 64 divide evenly.
            const int n = (int) std::min<size_t> ((size_t) blockSize, corpus.size() - done);
            // The last argument keeps the existing allocation, which was made for a full block.
            // Shrinking for the tail and growing back on the next pass therefore allocate nothing
            // inside the timed loop.
            buffer.setSize (2, n, false, false, true);
            // Refilled before each call; only channel 0 receives the audio.
            buffer.copyFrom (0, 0, corpus.data() + done, n);
            detector.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        pos += corpus.size();
    }

    // pos already sums the samples of all iterations, so the counter is a plain rate, not one
    // scaled by the iteration count. Ten passes over 6.5 s give 65 s; with 0.26 s of CPU the
    // result is 0.26 / 0.065 = 4 ms per second of audio.
    const double seconds = (double) pos / rate;
    // Milliseconds of CPU per second of audio (an inverted rate: printed with an "s" unit).
    state.counters["cpu_ms_per_audio_s"] = benchmark::Counter (seconds / 1000.0,
                                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed ((int64_t) pos);
}

void BM_PitchDetectorHighQuality (benchmark::State& state) { runDetector (state, detectorsettings::Mode::highQuality); }
void BM_PitchDetectorLowLatency (benchmark::State& state) { runDetector (state, detectorsettings::Mode::lowLatency); }
void BM_PitchDetectorRealtime (benchmark::State& state) { runDetector (state, detectorsettings::Mode::realtime); }
void BM_PitchDetectorHighQualitySung (benchmark::State& state) { runDetector (state, detectorsettings::Mode::highQuality, true); }

/** One tracker as the detector drives it: a push per sample and a tracking step every
    eighth sample, over a window of the given width around lag 300. */
void BM_LagTrackerPushAndTrack (benchmark::State& state)
{
    const int width = (int) state.range (0);
    LagTracker tracker;
    // A steady 147 Hz at 44.1 kHz has a period of 44100 / 147 = 300 samples, a lag that lies
    // inside the window for both registered widths.
    static const auto signal = makeVowel (steady (147.0), 1.0, 44100.0);
    for (auto _ : state)
    {
        // Both bounds are inclusive, hence the -1: width 13 gives lags 288 to 300 and width 84
        // gives 252 to 335. The window is set again at the start of each pass.
        tracker.setWindow (294 - width / 2, 294 - width / 2 + width - 1);
        int n = 0;
        for (auto x : signal)
        {
            tracker.push (x);
            // Counts pushes since the last tracking step. It restarts with each pass, so samples
            // left over after the last full group of eight are pushed but not tracked.
            if (++n == 8)
            {
                n = 0;
                benchmark::DoNotOptimize (tracker.track (0.2));
            }
        }
    }
    // Counts pushed samples, not tracking steps, so the reported item rate is samples per second.
    state.SetItemsProcessed ((int64_t) state.iterations() * (int64_t) signal.size());
}
} // namespace

BENCHMARK (BM_PitchDetectorHighQuality)->Arg (64)->Arg (256)->Arg (512)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PitchDetectorLowLatency)->Arg (256)->Arg (512)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PitchDetectorRealtime)->Arg (256)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PitchDetectorHighQualitySung)->Arg (256)->Unit (benchmark::kMillisecond);
// The arguments are window widths in lags; comparing the two shows how the cost grows with the
// width.
BENCHMARK (BM_LagTrackerPushAndTrack)->Arg (13)->Arg (84)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
