// corvan-start-offset: how the shift depends on where the voice starts in the stream.
// Renders sung vowels with vibrato (glottal pulses through formants, breath noise)
// through the product processor, in process, each after a number of samples of silence,
// and prints one table of start offsets x voices x shifts per measure:
//
//   within10   share of 20 ms frames (every 5 ms, from 100 ms on) whose output f0 lies
//              within 10 cents of the input's f0 in the same frame times the shift; both
//              read by the test kit's estimator searched within a fifth of the sung note
//   within3    the same with frames of 2.2 periods and a tolerance of 3 cents
//   wide10     the product tests' reading: 40 ms frames, f0 searched from 80 to 1200 Hz,
//              within 10 cents (an output whose second harmonic stands out reads an
//              octave high)
//   envelope   mean distance in dB between the output's and the input's spectral
//              envelopes (LPC, 40 ms frames, 200 Hz to 4 kHz, gain removed)
//   spectrum   log-spectral distance in dB (40 ms frames, 50 Hz to 5 kHz) from the ideal
//              result: the same voice sung at the shifted contour
//   versus0    difference from the render that starts at offset 0, both from the voice's
//              first sample on, in dB relative to the output level (-inf: the same)
//   aligned0   the same after moving the output by at most a period (of the lowest f0
//              searched) to where it differs least
//
//   corvan-start-offset [--mode 1] [--rate 48000] [--block 256] [--seconds 2]
//                       [--offsets 0,64,...] [--shifts 1,-3] [--vibrato 40] [--correction]
//                       [--voice m|f,vowel,f0]...
//
// Correction is off unless asked for, so that the shift is measured alone.

#include "common/TestSignals.h"
#include "core/CorvanAudioProcessor.h"
#include <juce_dsp/juce_dsp.h>
#include <iomanip>
#include <iostream>
#include <map>

namespace
{
using namespace testsignals;
using P = CorvanAudioProcessor;

struct Options
{
    int mode = 1;
    double rate = 48000.0;
    int block = 256;
    double seconds = 2.0;
    bool correction = false;
    double vibratoCents = 40.0;
    std::vector<int> offsets { 0, 64, 128, 256, 1000, 2048, 2560, 4096, 5632, 8192 };
    std::vector<int> shifts { 1, -3 };
};

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

struct Voice
{
    std::string name;
    Singer singer;
    char vowel;
    double f0;
};

std::vector<float> sing (const Voice& v, const Options& o)
{
    SungVoice voice;
    voice.vowel = sungFormants (v.singer, v.vowel);
    return makeSungVowel (withVibrato (v.f0, o.vibratoCents, 6.0), o.seconds, o.rate, voice);
}

/** Renders `offset` samples of silence then `in` through a fresh processor; returns the
    output from the voice's first sample on, compensated for the reported latency. */
std::vector<float> render (const std::vector<float>& in, int offset, double shift, const Options& o)
{
    P p;
    p.init();
    auto set = [&] (int index, float plain)
    {
        auto* param = p.getHostParameter (index);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set (P::idxPitchShiftMode, (float) o.mode);
    set (P::idxPitchCorrectionOn, o.correction ? 1.0f : 0.0f);
    set (P::idxPitchShift, (float) shift);
    pump (10);
    p.prepareToPlay (o.rate, o.block);
    for (int i = 0; i < 200 && ! p.isPrepared(); ++i)
    {
        juce::AudioBuffer<float> silence (2, o.block);
        silence.clear();
        juce::MidiBuffer midi;
        p.processBlock (silence, midi);
        pump (3);
    }
    pump (20);
    p.reset();

    const int latency = p.getLatencySamples();
    std::vector<float> padded ((size_t) offset, 0.0f);
    padded.insert (padded.end(), in.begin(), in.end());
    padded.resize (padded.size() + (size_t) latency, 0.0f);

    std::vector<float> out (padded.size());
    juce::AudioBuffer<float> buffer (2, o.block);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < padded.size(); start += (size_t) o.block)
    {
        const int n = (int) std::min<size_t> ((size_t) o.block, padded.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, padded.data() + start, n);
        p.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) start);
    }
    return { out.begin() + offset + latency, out.end() };
}

/** Share (%) of frames whose output f0 lies within `tolerance` cents of the input's f0
    times the shift; `frameFor` gives the frame length for the lowest f0 searched. */
double shareWithin (const std::vector<float>& in, const std::vector<float>& out, double rate, double f0, double semitones,
                    double tolerance, size_t frame, size_t hop, double searchLo, double searchHi, bool wideOutput)
{
    const double ratio = std::pow (2.0, semitones / 12.0);
    int good = 0, total = 0;
    for (size_t i = (size_t) (0.1 * rate); i + frame <= in.size() && i + frame <= out.size(); i += hop)
    {
        const double fIn = estimateF0 (in.data() + i, frame, rate, f0 / searchLo, f0 * searchHi);
        if (fIn <= 0.0)
            continue;
        ++total;
        const double expected = fIn * ratio;
        const double fOut = wideOutput ? estimateF0 (out.data() + i, frame, rate, 80.0, 1200.0)
                                       : estimateF0 (out.data() + i, frame, rate, expected / searchLo, expected * searchHi);
        if (fOut > 0.0 && std::abs (centsBetween (fOut, expected)) <= tolerance)
            ++good;
    }
    return total > 0 ? 100.0 * good / total : 0.0;
}

double envelopeDistance (const std::vector<float>& in, const std::vector<float>& out, double rate)
{
    const auto frame = (size_t) (0.04 * rate), hop = (size_t) (0.02 * rate);
    const auto freqs = logFrequencies (200.0, 4000.0, 60);
    double sum = 0.0;
    int count = 0;
    for (size_t i = (size_t) (0.1 * rate); i + frame <= in.size() && i + frame <= out.size(); i += hop)
    {
        const auto a = lpcEnvelope (in.data() + i, frame, 40, rate);
        const auto b = lpcEnvelope (out.data() + i, frame, 40, rate);
        sum += envelopeDistanceDb ([&] (double f) { return a.db (f); }, [&] (double f) { return b.db (f); }, freqs);
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

/** Log-spectral distance (dB, RMS over 50 Hz to 5 kHz) between the output and an ideal
    reference (the voice sung at the shifted contour), over 40 ms Hann frames. */
double spectralDistance (const std::vector<float>& out, const std::vector<float>& reference, double rate)
{
    const int order = 11;
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> a ((size_t) size * 2), b ((size_t) size * 2);
    const auto frame = (size_t) (0.04 * rate), hop = (size_t) (0.01 * rate);
    double sum = 0.0;
    int count = 0;
    for (size_t i = (size_t) (0.1 * rate); i + frame <= out.size() && i + frame <= reference.size(); i += hop)
    {
        std::fill (a.begin(), a.end(), 0.0f);
        std::fill (b.begin(), b.end(), 0.0f);
        for (size_t k = 0; k < frame; ++k)
        {
            const auto w = (float) (0.5 - 0.5 * std::cos (2.0 * pi * (double) k / (double) (frame - 1)));
            a[k] = out[i + k] * w;
            b[k] = reference[i + k] * w;
        }
        fft.performFrequencyOnlyForwardTransform (a.data());
        fft.performFrequencyOnlyForwardTransform (b.data());
        double d = 0.0;
        int bins = 0;
        for (int k = (int) (50.0 * size / rate); k <= (int) (5000.0 * size / rate); ++k, ++bins)
        {
            const double x = 20.0 * std::log10 (a[(size_t) k] + 1e-6) - 20.0 * std::log10 (b[(size_t) k] + 1e-6);
            d += x * x;
        }
        sum += std::sqrt (d / bins);
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

/** Difference (dB relative to the reference's level, from 100 ms on) between `a` and
    the reference, after moving `a` by the whole number of samples, at most `maxShift`
    either way, that makes it least. */
double differenceDb (const std::vector<float>& a, const std::vector<float>& reference, double rate, int maxShift)
{
    double best = std::numeric_limits<double>::infinity();
    const auto from = (size_t) (0.1 * rate);
    for (int shift = -maxShift; shift <= maxShift; ++shift)
    {
        double diff = 0.0, level = 0.0;
        for (size_t i = from; i + (size_t) maxShift < a.size() && i + (size_t) maxShift < reference.size(); ++i)
        {
            const double x = a[(size_t) ((long) i + shift)];
            diff += (x - reference[i]) * (x - reference[i]);
            level += (double) reference[i] * reference[i];
        }
        best = std::min (best, diff > 0.0 ? 10.0 * std::log10 (diff / std::max (level, 1e-30)) : -std::numeric_limits<double>::infinity());
    }
    return best;
}

std::vector<int> parseList (const juce::String& text)
{
    std::vector<int> values;
    for (auto& t : juce::StringArray::fromTokens (text, ",", ""))
        values.push_back (t.getIntValue());
    return values;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    Options o;
    std::vector<Voice> voices;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (a == "--mode") o.mode = next().getIntValue();
        else if (a == "--rate") o.rate = next().getDoubleValue();
        else if (a == "--block") o.block = next().getIntValue();
        else if (a == "--seconds") o.seconds = next().getDoubleValue();
        else if (a == "--offsets") o.offsets = parseList (next());
        else if (a == "--shifts") o.shifts = parseList (next());
        else if (a == "--vibrato") o.vibratoCents = next().getDoubleValue();
        else if (a == "--correction") o.correction = true;
        else if (a == "--voice")
        {
            const auto parts = juce::StringArray::fromTokens (next(), ",", "");
            const bool male = parts[0] == "m";
            voices.push_back ({ (juce::String (male ? "male " : "female ") + parts[1] + " " + parts[2] + " Hz").toStdString(),
                                male ? Singer::male : Singer::female, (char) parts[1][0], parts[2].getDoubleValue() });
        }
        else
        {
            std::cerr << "unknown argument: " << a << "\n";
            return 2;
        }
    }

    if (voices.empty())
        voices = { { "female a 587 Hz", Singer::female, 'a', 587.3 },
                   { "female e 698 Hz", Singer::female, 'e', 698.5 },
                   { "male a 147 Hz", Singer::male, 'a', 146.8 },
                   { "male o 196 Hz", Singer::male, 'o', 196.0 } };

    const char* measures[] { "within10", "within3", "wide10", "envelope", "spectrum", "versus0", "aligned0" };
    std::map<std::string, std::vector<double>> results; // measure/voice/shift -> one value per offset
    std::vector<std::string> rows;

    for (const auto& v : voices)
    {
        const auto in = sing (v, o);
        for (const int semitones : o.shifts)
        {
            const auto shift = (double) semitones;
            const auto row = v.name + ", " + (shift > 0 ? "+" : "") + std::to_string ((int) shift);
            rows.push_back (row);
            std::vector<float> first;
            for (int offset : o.offsets)
            {
                const auto out = render (in, offset, shift, o);
                if (first.empty())
                    first = out;

                const double lowest = v.f0 * std::min (1.0, std::pow (2.0, shift / 12.0)) / 1.5;
                const auto shortFrame = (size_t) (2.2 * o.rate / lowest + 4.0);
                const auto hop = (size_t) (0.005 * o.rate);
                results["within10" + row].push_back (shareWithin (in, out, o.rate, v.f0, shift, 10.0, std::max ((size_t) (0.02 * o.rate), shortFrame), hop, 1.5, 1.5, false));
                results["within3" + row].push_back (shareWithin (in, out, o.rate, v.f0, shift, 3.0, shortFrame, hop, 1.5, 1.5, false));
                results["wide10" + row].push_back (shareWithin (in, out, o.rate, v.f0, shift, 10.0, (size_t) (0.04 * o.rate), hop, 1.5, 1.5, true));
                results["envelope" + row].push_back (envelopeDistance (in, out, o.rate));
                {
                    SungVoice voice;
                    voice.vowel = sungFormants (v.singer, v.vowel);
                    static std::map<std::string, std::vector<float>> ideal;
                    if (ideal.count (row) == 0)
                        ideal[row] = makeSungVowel (withVibrato (v.f0 * std::pow (2.0, shift / 12.0), o.vibratoCents, 6.0), o.seconds, o.rate, voice);
                    results["spectrum" + row].push_back (spectralDistance (out, ideal[row], o.rate));
                }
                results["versus0" + row].push_back (differenceDb (out, first, o.rate, 0));
                results["aligned0" + row].push_back (differenceDb (out, first, o.rate, (int) std::ceil (o.rate / lowest)));
            }
            std::cerr << "." << std::flush;
        }
    }
    std::cerr << "\n";

    std::cout << "mode " << o.mode << ", " << o.rate << " Hz, block " << o.block << ", vibrato +-" << o.vibratoCents
              << " cents at 6 Hz, correction " << (o.correction ? "on" : "off") << "\n";
    for (const char* measure : measures)
    {
        const bool share = std::string (measure).rfind ("within", 0) == 0 || std::string (measure) == "wide10";
        std::cout << "\n" << measure << (share ? " (%)" : " (dB)") << "\n" << std::left << std::setw (24) << "voice, shift" << std::right;
        for (int offset : o.offsets)
            std::cout << std::setw (7) << offset;
        std::cout << std::setw (8) << "spread" << std::setw (7) << (share ? "worst" : "") << "\n" << std::fixed << std::setprecision (1);
        for (const auto& row : rows)
        {
            const auto& values = results[measure + row];
            std::cout << std::left << std::setw (24) << row << std::right;
            for (double value : values)
                std::cout << std::setw (7) << value;
            const auto [lo, hi] = std::minmax_element (values.begin() + (std::string (measure).find ("0") == std::string (measure).size() - 1 && std::string (measure) != "wide10" ? 1 : 0), values.end());
            if (lo != values.end())
                std::cout << std::setw (8) << *hi - *lo;
            if (share)
                std::cout << std::setw (7) << *lo;
            std::cout << "\n";
        }
    }
    return 0;
}
