// corvan-start-offset: how the shift's accuracy depends on where the voice starts in the
// stream. Renders sung vowels with vibrato through the product processor (in process,
// correction off, one quality mode), each after a number of samples of silence, and
// prints the share of frames whose f0 lies within 10 cents of the input's f0 shifted by
// the wanted interval, as a table of start offsets x voices x shifts.
//
//   corvan-start-offset [--mode 1] [--rate 48000] [--block 256] [--seconds 2]
//                       [--offsets 0,64,128,...] [--correction]

#include "common/TestSignals.h"
#include "core/CorvanAudioProcessor.h"
#include "pitch/PsolaShifter.h"
#include <iomanip>
#include <iostream>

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
    bool noteTarget = false; // the target is the sung note shifted, not the input's f0 shifted
    std::vector<int> offsets { 0, 64, 128, 256, 1000, 2048, 2560, 4096, 5632, 8192 };
    double frameMs = 20.0;
    double tolerance = 10.0;
    double vibratoCents = 40.0;
};

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

struct Voice
{
    const char* name;
    Singer singer;
    char vowel;
    double f0;
    bool phrase = false;
};

std::vector<Voice> voices {
    { "female a 587 Hz", Singer::female, 'a', 587.3 },
    { "female e 698 Hz", Singer::female, 'e', 698.5 },
    { "male a 147 Hz", Singer::male, 'a', 146.8 },
    { "male o 196 Hz", Singer::male, 'o', 196.0 },
};

std::vector<float> sing (const Voice& v, const Options& o)
{
    SungVoice voice;
    voice.vowel = sungFormants (v.singer, v.vowel);
    if (v.phrase)
    {
        // Four notes around f0 (a fourth below to a third above), each a quarter of the time.
        const double q = o.seconds / 4.0;
        auto notes = sequence ({ { v.f0 * 0.8, q }, { v.f0 * 0.95, q }, { v.f0 * 1.06, q }, { v.f0 * 1.26, q } });
        return makeSungVowel (vibrato (notes, o.vibratoCents, 6.0), o.seconds, o.rate, voice);
    }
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
    for (auto* param : p.getPsolaShifter()->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (auto* value = std::getenv (("SET_" + ranged->paramID).toRawUTF8()))
            {
                ranged->setValueNotifyingHost (ranged->convertTo0to1 ((float) std::atof (value)));
            }
    pump (10);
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

/** Share of 20 ms frames every 5 ms (from 100 ms on) whose output f0 lies within 10 cents
    of the input's f0 in the same frame shifted by `semitones`. Both are measured by the
    same estimator, searched within a fifth either side of the sung note (the voices'
    strong second harmonics would otherwise read an octave high). */
double shareWithin10Cents (const std::vector<float>& in, const std::vector<float>& out, double rate, double f0,
                           double semitones, bool noteTarget, double frameMs, double tolerance)
{
    const double ratio = std::pow (2.0, semitones / 12.0);
    const double lowest = f0 * std::min (1.0, ratio) / 1.5;
    const auto frame = (size_t) std::max (frameMs / 1000.0 * rate, 2.2 * rate / lowest + 4.0);
    const auto hop = (size_t) (0.005 * rate);
    int good = 0, total = 0;
    for (size_t i = (size_t) (0.1 * rate); i + frame <= in.size() && i + frame <= out.size(); i += hop)
    {
        const double fIn = estimateF0 (in.data() + i, frame, rate, f0 / 1.5, f0 * 1.5);
        if (fIn <= 0.0)
            continue;
        ++total;
        const double expected = (noteTarget ? f0 : fIn) * ratio;
        static const double wideLo = std::getenv ("WIDE_LO") ? std::atof (std::getenv ("WIDE_LO")) : 0.0;
        static const double wideHi = std::getenv ("WIDE_HI") ? std::atof (std::getenv ("WIDE_HI")) : 0.0;
        const double fOut = wideLo > 0 ? estimateF0 (out.data() + i, frame, rate, wideLo, wideHi)
                                       : estimateF0 (out.data() + i, frame, rate, expected / 1.5, expected * 1.5);
        const double cents = fOut > 0.0 ? centsBetween (fOut, expected) : 1200.0;
        if (std::abs (cents) <= tolerance)
            ++good;
        if (std::getenv ("CORVAN_DUMP_FRAMES") != nullptr)
            std::cerr << i << " " << fIn << " " << fOut << " " << cents << "\n";
    }
    return total > 0 ? 100.0 * good / total : 0.0;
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
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (a == "--mode") o.mode = next().getIntValue();
        else if (a == "--rate") o.rate = next().getDoubleValue();
        else if (a == "--block") o.block = next().getIntValue();
        else if (a == "--seconds") o.seconds = next().getDoubleValue();
        else if (a == "--offsets") o.offsets = parseList (next());
        else if (a == "--correction") o.correction = true;
        else if (a == "--note-target") o.noteTarget = true;
        else if (a == "--frame-ms") o.frameMs = next().getDoubleValue();
        else if (a == "--tolerance") o.tolerance = next().getDoubleValue();
        else if (a == "--vibrato") o.vibratoCents = next().getDoubleValue();
        else if (a == "--voice")
        {
            // singer (m or f), vowel, f0: "f,a,587"
            static std::vector<std::string> names;
            if (names.empty())
                voices.clear();
            const auto parts = juce::StringArray::fromTokens (next(), ",", "");
            names.push_back ((parts[0] + " " + parts[1] + " " + parts[2] + " Hz").toStdString());
            voices.push_back ({ nullptr, parts[0] == "m" ? Singer::male : Singer::female, (char) parts[1][0], parts[2].getDoubleValue(), parts[3] == "phrase" });
            for (size_t k = 0; k < voices.size(); ++k)
                voices[k].name = names[k].c_str();
        }
        else
        {
            std::cerr << "unknown argument: " << a << "\n";
            return 2;
        }
    }

    std::cout << "mode " << o.mode << ", " << o.rate << " Hz, block " << o.block << ", correction "
              << (o.correction ? "on" : "off") << "\n% of frames within 10 cents, by start offset (samples)\n";
    std::cout << std::left << std::setw (26) << "voice, shift";
    for (int offset : o.offsets)
        std::cout << std::right << std::setw (7) << offset;
    std::cout << std::right << std::setw (8) << "spread" << std::setw (7) << "worst" << "\n" << std::fixed << std::setprecision (1);

    for (const auto& v : voices)
    {
        const auto in = sing (v, o);
        for (double shift : { 1.0, -3.0 })
        {
            std::cout << std::left << std::setw (26) << (juce::String (v.name) + ", " + juce::String (shift, 0)).toStdString()
                      << std::right;
            double lo = 100.0, hi = 0.0;
            for (int offset : o.offsets)
            {
                const auto out = render (in, offset, shift, o);
                const double share = shareWithin10Cents (in, out, o.rate, v.f0, shift, o.noteTarget, o.frameMs, o.tolerance);
                lo = std::min (lo, share);
                hi = std::max (hi, share);
                std::cout << std::setw (7) << share << std::flush;
            }
            std::cout << std::setw (8) << hi - lo << std::setw (7) << lo << "\n";
        }
    }
    return 0;
}
