#pragma once

// Shared test-signal kit: generators with exact, known parameters and measurement
// helpers that assert on audio (cents, dB, delay, clicks). Header-only, no JUCE.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace testsignals
{
constexpr double pi = 3.14159265358979323846;

inline double centsBetween (double f, double reference) { return 1200.0 * std::log2 (f / reference); }
inline double midiToHz (double note, double a4 = 440.0) { return a4 * std::pow (2.0, (note - 69.0) / 12.0); }
inline double hzToMidi (double f, double a4 = 440.0) { return 69.0 + 12.0 * std::log2 (f / a4); }

/** Cents from the nearest equal-tempered note. */
inline double centsFromNearestNote (double f, double a4 = 440.0)
{
    const double m = hzToMidi (f, a4);
    return 100.0 * (m - std::round (m));
}

//==============================================================================
/** A vowel: formant centre frequencies and bandwidths in Hz. */
struct Vowel
{
    std::vector<double> formants;
    std::vector<double> bandwidths;

    /** Magnitude of the vowel's spectral envelope at f (glottal tilt included). */
    double envelope (double f) const
    {
        double g = 1.0 / std::max (1.0, f / 100.0); // about -6 dB per octave source and radiation
        for (size_t i = 0; i < formants.size(); ++i)
        {
            const double r = f / formants[i];
            const double q = f * bandwidths[i] / (formants[i] * formants[i]);
            g *= 1.0 / std::sqrt ((1.0 - r * r) * (1.0 - r * r) + q * q);
        }
        return g;
    }

    static Vowel maleA() { return { { 730, 1090, 2440 }, { 80, 90, 120 } }; }
    static Vowel maleI() { return { { 270, 2290, 3010 }, { 60, 100, 120 } }; }
    static Vowel maleU() { return { { 300, 870, 2240 }, { 60, 90, 120 } }; }
    static Vowel femaleA() { return { { 850, 1220, 2810 }, { 90, 100, 130 } }; }
    static Vowel femaleE() { return { { 610, 2330, 2990 }, { 80, 110, 130 } }; }
};

/** f0 contour in Hz as a function of time in seconds; <= 0 means silence. */
using Contour = std::function<double (double)>;

inline Contour steady (double f0) { return [f0] (double) { return f0; }; }

/** f0 contour with a sinusoidal vibrato of +-depthCents at rateHz on top of `base`
    (silence stays silence). */
inline Contour vibrato (Contour base, double depthCents, double rateHz)
{
    return [base = std::move (base), depthCents, rateHz] (double t)
    {
        const double f = base (t);
        return f > 0.0 ? f * std::pow (2.0, depthCents / 1200.0 * std::sin (2.0 * pi * rateHz * t)) : f;
    };
}

inline Contour withVibrato (double f0, double depthCents, double rateHz) { return vibrato (steady (f0), depthCents, rateHz); }

inline Contour glide (double fromHz, double toHz, double start, double duration)
{
    return [=] (double t)
    {
        const double x = std::clamp ((t - start) / duration, 0.0, 1.0);
        return fromHz * std::pow (toHz / fromHz, x);
    };
}

/** Notes one after another: (f0, seconds) pairs; f0 <= 0 is a rest. */
inline Contour sequence (std::vector<std::pair<double, double>> notes)
{
    return [notes] (double t)
    {
        double start = 0;
        for (auto& [f, d] : notes)
        {
            if (t < start + d)
                return f;
            start += d;
        }
        return 0.0;
    };
}

/** Band-limited voiced signal: harmonics of the exact f0 contour (phase integrated
    sample by sample), shaped by the vowel envelope, peak-normalised to `peak`.
    Harmonics stay below 0.45 * sampleRate. Short fades at onsets and offsets. */
inline std::vector<float> makeVowel (const Contour& f0, double seconds, double sampleRate,
                                     const Vowel& vowel = Vowel::maleA(), float peak = 0.5f)
{
    const int n = (int) std::lround (seconds * sampleRate);
    std::vector<float> out ((size_t) n, 0.0f);
    double phase = 0.0;
    double gate = 0.0;
    const double gateStep = 1.0 / (0.003 * sampleRate);
    double cachedF = -1.0;
    std::vector<double> amps;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double f = f0 (t);
        const bool voiced = f > 0.0;
        gate = voiced ? std::min (1.0, gate + gateStep) : std::max (0.0, gate - gateStep);

        if (voiced)
        {
            if (std::abs (f - cachedF) > 1e-3 * f)
            {
                cachedF = f;
                const int harmonics = std::max (1, (int) (0.45 * sampleRate / f));
                amps.resize ((size_t) harmonics);
                for (int k = 1; k <= harmonics; ++k)
                    amps[(size_t) k - 1] = vowel.envelope (k * f);
            }
            phase += f / sampleRate;
            phase -= std::floor (phase);
        }

        if (gate > 0.0)
        {
            double s = 0.0;
            for (size_t k = 0; k < amps.size(); ++k)
                s += amps[k] * std::sin (2.0 * pi * (double) (k + 1) * phase);
            out[(size_t) i] = (float) (s * gate);
        }
    }

    float maxAbs = 0.0f;
    for (auto v : out)
        maxAbs = std::max (maxAbs, std::abs (v));
    if (maxAbs > 0.0f)
        for (auto& v : out)
            v *= peak / maxAbs;
    return out;
}

inline std::vector<float> makeSine (double f, double seconds, double sampleRate, float amplitude = 0.5f)
{
    const int n = (int) std::lround (seconds * sampleRate);
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * f * i / sampleRate);
    return out;
}

inline std::vector<float> makeNoise (double seconds, double sampleRate, float amplitude = 0.1f, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> out ((size_t) std::lround (seconds * sampleRate));
    for (auto& v : out)
        v = d (rng);
    return out;
}

//==============================================================================
inline double rms (const float* x, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (s / (double) n) : 0.0;
}

inline double rms (const std::vector<float>& x) { return rms (x.data(), x.size()); }
inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-12)); }

/** Largest absolute sample-to-sample step: a click detector. */
inline double maxStep (const float* x, size_t n)
{
    double m = 0.0;
    for (size_t i = 1; i < n; ++i)
        m = std::max (m, (double) std::abs (x[i] - x[i - 1]));
    return m;
}

/** Period in samples of the frame by the normalised difference function (YIN-like),
    searched between minLag and maxLag, with parabolic refinement. 0 when unvoiced. */
inline double estimatePeriod (const float* x, size_t n, int minLag, int maxLag, double threshold = 0.15)
{
    const int W = (int) n - maxLag - 2;
    if (W < maxLag)
        return 0.0;

    if (maxLag < 2)
        return 0.0;

    // One buffer for the difference function and its cumulative-mean normalisation.
    const auto size = (size_t) maxLag + 2;
    std::vector<double> buffer (2 * size, 1.0);
    double* const d = buffer.data();
    double* const cmnd = d + size;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        double s = 0.0;
        for (int i = 0; i < W; ++i)
        {
            const double diff = (double) x[i] - x[i + tau];
            s += diff * diff;
        }
        d[(size_t) tau] = s;
    }

    double running = 0.0;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        running += d[(size_t) tau];
        cmnd[(size_t) tau] = running > 0 ? d[(size_t) tau] * tau / running : 1.0;
    }

    int best = -1;
    for (int tau = std::max (2, minLag); tau <= maxLag; ++tau)
    {
        if (cmnd[(size_t) tau] < threshold)
        {
            while (tau + 1 <= maxLag && cmnd[(size_t) tau + 1] < cmnd[(size_t) tau])
                ++tau;
            best = tau;
            break;
        }
    }

    if (best < 0)
        return 0.0;

    const double a = d[(size_t) best - 1], b = d[(size_t) best], c = d[(size_t) best + 1];
    const double denom = a - 2 * b + c;
    const double shift = denom > 0 ? 0.5 * (a - c) / denom : 0.0;
    return best + std::clamp (shift, -0.5, 0.5);
}

/** f0 in Hz of a frame, searching between fMin and fMax; 0 when unvoiced. */
inline double estimateF0 (const float* x, size_t n, double sampleRate, double fMin = 60.0, double fMax = 1500.0)
{
    const double p = estimatePeriod (x, n, (int) std::floor (sampleRate / fMax), (int) std::ceil (sampleRate / fMin));
    return p > 0 ? sampleRate / p : 0.0;
}

/** f0 track over frames of `frame` samples every `hop` samples. */
inline std::vector<double> f0Track (const std::vector<float>& x, double sampleRate, int frame, int hop,
                                    double fMin = 60.0, double fMax = 1500.0)
{
    std::vector<double> track;
    for (size_t start = 0; start + (size_t) frame <= x.size(); start += (size_t) hop)
        track.push_back (estimateF0 (x.data() + start, (size_t) frame, sampleRate, fMin, fMax));
    return track;
}

inline double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

/** Delay in samples of y relative to x by brute-force cross-correlation over 0..maxLag. */
inline int delayByCrossCorrelation (const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int bestLag = 0;
    double best = -1e300;
    const size_t n = std::min (x.size(), y.size());
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double s = 0.0;
        for (size_t i = (size_t) lag; i < n; ++i)
            s += (double) x[i - (size_t) lag] * y[i];
        if (s > best)
        {
            best = s;
            bestLag = lag;
        }
    }
    return bestLag;
}

/** Writes a mono 32-bit float WAV (evidence for a failing signal test). */
inline void writeWav (const std::string& path, const std::vector<float>& x, int sampleRate)
{
    std::ofstream f (path, std::ios::binary);
    auto u32 = [&] (uint32_t v) { f.write ((const char*) &v, 4); };
    auto u16 = [&] (uint16_t v) { f.write ((const char*) &v, 2); };
    const uint32_t bytes = (uint32_t) (x.size() * 4);
    f.write ("RIFF", 4); u32 (36 + bytes); f.write ("WAVE", 4);
    f.write ("fmt ", 4); u32 (16); u16 (3); u16 (1); u32 ((uint32_t) sampleRate); u32 ((uint32_t) sampleRate * 4); u16 (4); u16 (32);
    f.write ("data", 4); u32 (bytes);
    f.write ((const char*) x.data(), bytes);
}

} // namespace testsignals

//==============================================================================
// Spectral envelopes and precise pitch (appended for the shifter tests)
namespace testsignals
{
/** All-pole (LPC) spectral envelope of a frame: autocorrelation of the Hann-windowed
    frame and Levinson-Durbin recursion. */
struct LpcEnvelope
{
    std::vector<double> a; // a[0] = 1
    double error = 1.0;    // prediction error power
    double sampleRate = 48000.0;

    /** Envelope level in dB at f (Hz). */
    double db (double f) const
    {
        double re = 0.0, im = 0.0;
        const double w = 2.0 * pi * f / sampleRate;
        for (size_t k = 0; k < a.size(); ++k)
        {
            re += a[k] * std::cos (w * (double) k);
            im -= a[k] * std::sin (w * (double) k);
        }
        return 10.0 * std::log10 (std::max (error, 1e-30) / std::max (re * re + im * im, 1e-30));
    }
};

inline LpcEnvelope lpcEnvelope (const float* x, size_t n, int order, double sampleRate)
{
    std::vector<double> w (n);
    for (size_t i = 0; i < n; ++i)
        w[i] = x[i] * (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (n - 1)));

    std::vector<double> r ((size_t) order + 1, 0.0);
    for (int k = 0; k <= order; ++k)
        for (size_t i = (size_t) k; i < n; ++i)
            r[(size_t) k] += w[i] * w[i - (size_t) k];
    r[0] *= 1.0 + 1e-9; // tiny white-noise floor keeps the recursion stable

    LpcEnvelope env;
    env.sampleRate = sampleRate;
    env.a.assign ((size_t) order + 1, 0.0);
    env.a[0] = 1.0;
    double e = r[0];
    for (int i = 1; i <= order && e > 0.0; ++i)
    {
        double acc = r[(size_t) i];
        for (int j = 1; j < i; ++j)
            acc += env.a[(size_t) j] * r[(size_t) (i - j)];
        const double k = -acc / e;
        std::vector<double> prev = env.a;
        for (int j = 1; j < i; ++j)
            env.a[(size_t) j] = prev[(size_t) j] + k * prev[(size_t) (i - j)];
        env.a[(size_t) i] = k;
        e *= (1.0 - k * k);
    }
    env.error = e;
    return env;
}

/** Log-spaced frequencies from lo to hi (Hz). */
inline std::vector<double> logFrequencies (double lo, double hi, int count)
{
    std::vector<double> f ((size_t) count);
    for (int i = 0; i < count; ++i)
        f[(size_t) i] = lo * std::pow (hi / lo, (double) i / (count - 1));
    return f;
}

/** Mean absolute difference in dB between two envelopes over the frequencies, after
    removing the mean level difference (overall gain does not count). */
inline double envelopeDistanceDb (const std::function<double (double)>& aDb, const std::function<double (double)>& bDb,
                                  const std::vector<double>& freqs)
{
    double offset = 0.0;
    for (auto f : freqs)
        offset += aDb (f) - bDb (f);
    offset /= (double) freqs.size();

    double d = 0.0;
    for (auto f : freqs)
        d += std::abs (aDb (f) - bDb (f) - offset);
    return d / (double) freqs.size();
}

/** Frequency scale s for which b(f) best matches a(f / s) over [lo, hi] (gain removed):
    how far the envelope peaks of b sit from those of a, as a ratio. */
inline double envelopeScale (const std::function<double (double)>& aDb, const std::function<double (double)>& bDb,
                             double lo, double hi, double sMin = 0.5, double sMax = 2.0)
{
    const auto freqs = logFrequencies (lo, hi, 200);
    double best = 1.0, bestDistance = 1e300;
    for (double s = sMin; s <= sMax; s *= 1.002)
    {
        const double d = envelopeDistanceDb ([&] (double f) { return aDb (f / s); }, bDb, freqs);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = s;
        }
    }
    return best;
}

/** Normalised autocorrelation of x at an integer lag over the first w samples. */
inline double normalisedCorrelation (const float* x, size_t w, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 0; i < w; ++i)
    {
        xy += (double) x[i] * x[i + (size_t) lag];
        xx += (double) x[i] * x[i];
        yy += (double) x[i + (size_t) lag] * x[i + (size_t) lag];
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

/** Mean f0 (Hz) of a steady stretch, to a small fraction of a cent: the lag of the best
    autocorrelation near k periods (k up to 32, as many as fit in half the stretch),
    parabola-refined and divided by k. approxF0 must be within about 10 %. */
inline double preciseF0 (const float* x, size_t n, double sampleRate, double approxF0)
{
    double period = sampleRate / approxF0;
    for (int k : { 1, 4, 32 })
    {
        if ((double) k * period * 1.2 > (double) n / 2.0)
            break;

        const size_t w = n - (size_t) std::ceil ((double) k * period * 1.2) - 2;
        const double centre = (double) k * period;
        const double spread = k == 1 ? 0.15 * period : 0.25 * period;
        int bestLag = -1;
        double best = -2.0;
        for (int lag = (int) std::floor (centre - spread); lag <= (int) std::ceil (centre + spread); ++lag)
        {
            const double c = normalisedCorrelation (x, w, lag);
            if (c > best)
            {
                best = c;
                bestLag = lag;
            }
        }
        const double cm = normalisedCorrelation (x, w, bestLag - 1), cp = normalisedCorrelation (x, w, bestLag + 1);
        const double denom = cm - 2.0 * best + cp;
        const double shift = denom < 0.0 ? 0.5 * (cm - cp) / denom : 0.0;
        period = (bestLag + std::clamp (shift, -0.5, 0.5)) / (double) k;
    }
    return sampleRate / period;
}

/** Period track (samples per period at sampleRate) of an f0 contour; -1 where unvoiced. */
inline std::vector<float> periodTrack (const Contour& f0, double seconds, double sampleRate)
{
    std::vector<float> p ((size_t) std::lround (seconds * sampleRate));
    for (size_t i = 0; i < p.size(); ++i)
    {
        const double f = f0 ((double) i / sampleRate);
        p[i] = f > 0.0 ? (float) (sampleRate / f) : -1.0f;
    }
    return p;
}
} // namespace testsignals

//==============================================================================
// A sung voice: glottal pulses through formant resonators
namespace testsignals
{
enum class Singer
{
    male,
    female
};

/** Formants of the vowels /a e i o u/ of a bass (male) and a soprano (female) singer,
    from the usual tables of sung-vowel formants. `vowel` is one of "aeiou". */
inline Vowel sungFormants (Singer singer, char vowel)
{
    static const Vowel male[] {
        { { 600, 1040, 2250, 2450, 2750 }, { 60, 70, 110, 120, 130 } },  // a
        { { 400, 1620, 2400, 2800, 3100 }, { 40, 80, 100, 120, 120 } },  // e
        { { 250, 1750, 2600, 3050, 3340 }, { 60, 90, 100, 120, 120 } },  // i
        { { 400, 750, 2400, 2600, 2900 }, { 40, 80, 100, 120, 120 } },   // o
        { { 350, 600, 2400, 2675, 2950 }, { 40, 80, 100, 120, 120 } },   // u
    };
    static const Vowel female[] {
        { { 800, 1150, 2900, 3900, 4950 }, { 80, 90, 120, 130, 140 } },  // a
        { { 350, 2000, 2800, 3600, 4950 }, { 60, 100, 120, 150, 200 } }, // e
        { { 270, 2140, 2950, 3900, 4950 }, { 60, 90, 100, 120, 120 } },  // i
        { { 450, 800, 2830, 3800, 4950 }, { 70, 80, 100, 130, 135 } },   // o
        { { 325, 700, 2700, 3800, 4950 }, { 50, 60, 170, 180, 200 } },   // u
    };

    const char* vowels = "aeiou";
    const auto* found = std::find (vowels, vowels + 5, vowel);
    const auto index = (size_t) std::min<std::ptrdiff_t> (found - vowels, 4);
    return singer == Singer::male ? male[index] : female[index];
}

/** How a sung voice is made (see makeSungVowel()). */
struct SungVoice
{
    Vowel vowel = sungFormants (Singer::male, 'a'); // five formants
    double openingShare = 0.4;  // of each period: the glottis opens ...
    double closingShare = 0.16; // ... then closes, and stays closed for the rest
    double breathDb = -30.0;    // breath noise against the voiced sound (RMS)
    unsigned seed = 1;
    double attackSeconds = 0.005, releaseSeconds = 0.005;
};

/** Sung vowel: the differentiated Rosenberg glottal pulse, one per period of the f0
    contour (a phase accumulator advanced by f0 / rate each sample, so the true f0 of
    every sample is exactly the contour's), its closure step band-limited (polyBLEP);
    through five cascaded formant resonators; plus breath noise through the same
    resonators, gated with the voice. Peak-normalised to `peak`. */
inline std::vector<float> makeSungVowel (const Contour& f0, double seconds, double sampleRate, const SungVoice& voice = {},
                                         float peak = 0.5f)
{
    const auto n = (size_t) std::lround (seconds * sampleRate);
    const double tp = voice.openingShare, tn = voice.closingShare, closure = tp + tn;
    const double closureStep = pi / (2.0 * tn); // the derivative jumps from -step to 0

    // Two-pole resonators with unit gain at 0 Hz (y = a x + b y1 + c y2).
    struct Resonator
    {
        double a = 1.0, b = 0.0, c = 0.0, y1 = 0.0, y2 = 0.0;
        double process (double x)
        {
            const double y = a * x + b * y1 + c * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    auto makeTract = [&]
    {
        std::vector<Resonator> tract (voice.vowel.formants.size());
        for (size_t k = 0; k < tract.size(); ++k)
        {
            const double r = std::exp (-pi * voice.vowel.bandwidths[k] / sampleRate);
            tract[k].b = 2.0 * r * std::cos (2.0 * pi * voice.vowel.formants[k] / sampleRate);
            tract[k].c = -r * r;
            tract[k].a = 1.0 - tract[k].b - tract[k].c;
        }
        return tract;
    };

    // Correction of a step of height h at phase `at`, for a sample at phase `phase`
    // advancing by dt per sample.
    auto polyBlep = [] (double phase, double at, double dt)
    {
        double t = phase - at;
        t -= std::floor (t);
        if (t < dt)
        {
            t /= dt;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - dt)
        {
            t = (t - 1.0) / dt;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    };

    auto voicedTract = makeTract();
    auto breathTract = makeTract();
    std::mt19937 rng (voice.seed);
    std::normal_distribution<double> noise (0.0, 1.0);

    std::vector<double> voiced (n, 0.0), breath (n, 0.0);
    double phase = 0.0, gate = 0.0;
    const double attackStep = 1.0 / std::max (1.0, voice.attackSeconds * sampleRate);
    const double releaseStep = 1.0 / std::max (1.0, voice.releaseSeconds * sampleRate);

    for (size_t i = 0; i < n; ++i)
    {
        const double f = f0 ((double) i / sampleRate);
        const bool sounding = f > 0.0;
        gate = sounding ? std::min (1.0, gate + attackStep) : std::max (0.0, gate - releaseStep);

        double source = 0.0;
        if (sounding)
        {
            const double dt = std::min (f / sampleRate, 0.5);
            phase += dt;
            phase -= std::floor (phase);

            if (phase < tp)
                source = 0.5 * pi / tp * std::sin (pi * phase / tp);
            else if (phase < closure)
                source = -closureStep * std::sin (pi * (phase - tp) / (2.0 * tn));

            source += 0.5 * closureStep * polyBlep (phase, closure, dt);
        }

        const double g = gate * gate * (3.0 - 2.0 * gate); // smooth onset and release
        double v = source * g, b = noise (rng) * g;
        for (size_t k = 0; k < voicedTract.size(); ++k)
        {
            v = voicedTract[k].process (v);
            b = breathTract[k].process (b);
        }
        voiced[i] = v;
        breath[i] = b;
    }

    auto sumSquares = [] (const std::vector<double>& x) { return std::inner_product (x.begin(), x.end(), x.begin(), 0.0); };
    const double voicedPower = sumSquares (voiced), breathPower = sumSquares (breath);
    const double breathGain = breathPower > 0.0 ? std::sqrt (voicedPower / breathPower) * std::pow (10.0, voice.breathDb / 20.0) : 0.0;

    std::vector<float> out (n);
    double maxAbs = 0.0;
    for (size_t i = 0; i < n; ++i)
        maxAbs = std::max (maxAbs, std::abs (voiced[i] + breathGain * breath[i]));
    const double scale = maxAbs > 0.0 ? peak / maxAbs : 0.0;
    for (size_t i = 0; i < n; ++i)
        out[i] = (float) ((voiced[i] + breathGain * breath[i]) * scale);
    return out;
}
} // namespace testsignals
