// corvan-render: renders audio through the built Corvan VST3 bundle, as a host does.
//
//   corvan-render --plugin Corvan.vst3 (--in in.wav | --generate) [--out out.wav]
//                 [--rate 48000] [--block 512] [--param "Name=Text"]... [--all-modes]
//                 [--realtime]
//
// The output is compensated for the latency the plug-in reports. The tool prints the
// latency, the CPU time spent in processing and, for the voice, the median distance in
// cents from the nearest note before and after.

#include "common/TestSignals.h"
#include "tools/PluginHost.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <iostream>

namespace
{
// Runs one input, read from a file or synthesised, through the plug-in once per requested mode and
// measures pitch error on both sides of it. The parsed options steer the whole run; main obtains
// the input, then each pass loads its own plug-in instance, so no processing state carries over
// between modes. A pass hands back audio already shifted by the reported latency and cut to the
// input's length, which lets the before and after figures cover the same stretch of time. A file's
// own sample rate replaces the requested one before anything is measured or loaded.
struct Options
{
    juce::String plugin, in, out;
    bool generate = false, allModes = false, realtime = false;
    double rate = 48000.0;
    int block = 512;
    juce::StringArray params;
};

// Fills `o` from left to right, so a repeated option keeps its last value, except `--param`, which
// accumulates. The final test rejects a missing plug-in or source and any rate or block size that
// is not positive.
bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        // Advances `i` past the value, so the loop does not read it as an option. At the end of
        // the line it gives an empty string, which converts to 0: a trailing `--rate` therefore
        // fails the range test below.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (a == "--plugin") o.plugin = next();
        else if (a == "--in") o.in = next();
        else if (a == "--out") o.out = next();
        else if (a == "--generate") o.generate = true;
        else if (a == "--all-modes") o.allModes = true;
        else if (a == "--realtime") o.realtime = true;
        else if (a == "--rate") o.rate = next().getDoubleValue();
        else if (a == "--block") o.block = next().getIntValue();
        else if (a == "--param") o.params.add (next());
        else
        {
            std::cerr << "unknown argument: " << a << "\n";
            return false;
        }
    }
    return o.plugin.isNotEmpty() && (o.generate || o.in.isNotEmpty()) && o.rate > 0 && o.block > 0;
}

/** An out-of-tune sung phrase: notes 20-45 cents off, with glides and vibrato. */
juce::AudioBuffer<float> generatePhrase (double rate)
{
    using namespace testsignals;
    // Pairs of frequency and seconds: 57.3 lies 30 cents above note 57, and 60 - 0.35 lies 35
    // cents below note 60. The 0.0 entry is a rest. The lengths add up to 4.1 s.
    const std::vector<std::pair<double, double>> notes = {
        { midiToHz (57.3), 0.7 }, { midiToHz (60 - 0.35), 0.6 }, { midiToHz (64.25), 0.6 },
        { midiToHz (62 - 0.4), 0.5 }, { midiToHz (59.45), 0.7 }, { 0.0, 0.2 }, { midiToHz (55 - 0.3), 0.8 },
    };
    double total = 0;
    for (auto& n : notes)
        total += n.second;

    auto base = sequence (notes);
    // Vibrato at 5 Hz, swinging 12 cents either way; a rest stays at 0.
    auto contour = [base] (double t) { const double f = base (t); return f > 0 ? f * std::pow (2.0, 12.0 / 1200.0 * std::sin (2 * pi * 5.0 * t)) : 0.0; };
    const auto voice = makeVowel (contour, total, rate, Vowel::maleA(), 0.5f);

    juce::AudioBuffer<float> buffer (1, (int) voice.size());
    buffer.copyFrom (0, 0, voice.data(), (int) voice.size());
    return buffer;
}

/** Median |cents from the nearest note| over voiced 10 ms frames of channel 0. */
double medianPitchError (const juce::AudioBuffer<float>& audio, double rate)
{
    std::vector<float> x (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
    // At 48 kHz these lengths come to 1920 and 480 samples.
    const auto track = testsignals::f0Track (x, rate, (int) (0.04 * rate), (int) (0.01 * rate), 70.0, 1000.0);
    std::vector<double> errors;
    for (double f : track)
        if (f > 0)
            errors.push_back (std::abs (testsignals::centsFromNearestNote (f)));
    // The errors are absolute values, so -1 cannot be mistaken for a measurement; it means no
    // voiced frame was found.
    return errors.empty() ? -1.0 : testsignals::median (errors);
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return false;
    // Keeps at most the first two channels, since the renderer only asks for mono or stereo
    // layouts.
    buffer.setSize ((int) juce::jmin (2u, reader->numChannels), (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, buffer.getNumChannels() > 1);
    rate = reader->sampleRate;
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    // JUCE's file output stream appends to an existing file, so an older render has to be removed
    // first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    // Once created, the writer owns the stream and deletes it; without this release it would be
    // deleted twice. On the failure path above, the unique_ptr still owns it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** Renders `input` through a fresh instance; returns false on failure. */
bool render (const Options& o, const juce::AudioBuffer<float>& input, const juce::StringArray& params,
             juce::AudioBuffer<float>& output, int& latency, double& cpuSeconds)
{
    juce::String error;
    auto plugin = pluginhost::load (o.plugin, o.rate, o.block, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load plug-in: " << error << "\n";
        return false;
    }

    const int channels = input.getNumChannels();
    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout is settled before prepareToPlay, matching input and output to the channel count
    // of `input`.
    if (! plugin->setBusesLayout (layout))
    {
        std::cerr << "the plug-in refused a " << channels << "-channel layout\n";
        return false;
    }

    for (auto& p : params)
    {
        // Splits at the first "=", so "A=b=c" sets A to "b=c". An unknown name only causes a
        // warning and the render goes on.
        const auto name = p.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto text = p.fromFirstOccurrenceOf ("=", false, false).trim();
        if (! pluginhost::setParameterText (*plugin, name, text))
            std::cerr << "warning: no parameter named \"" << name << "\"\n";
    }

    // Offline rendering is the default; `--realtime` tells the plug-in it is running live.
    plugin->setNonRealtime (! o.realtime);
    plugin->prepareToPlay (o.rate, o.block);
    // The message loop has to run here before the latency is read, because the sizes and offsets
    // below depend on that number.
    pluginhost::pump (300); // latency report, first quality mode

    latency = plugin->getLatencySamples();
    const int n = input.getNumSamples();
    // The extra `latency` samples of silence push the delayed end of the signal out. With 48000
    // input samples and a latency of 1000, 49000 are processed and samples 1000 to 48999 are kept.
    juce::AudioBuffer<float> work (channels, n + latency);
    work.clear();
    for (int c = 0; c < channels; ++c)
        work.copyFrom (c, 0, input, c, 0, n);

    cpuSeconds = pluginhost::process (*plugin, work, o.block, o.realtime);

    output.setSize (channels, n);
    for (int c = 0; c < channels; ++c)
        output.copyFrom (c, 0, work, c, latency, n);

    plugin->releaseResources();
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // Must outlive the plug-in instances, and provides the message loop that rendering pumps.
    juce::ScopedJuceInitialiser_GUI juceInit;
    Options o;
    if (! parse (argc, argv, o))
    {
        std::cerr << "usage: corvan-render --plugin BUNDLE (--in IN.wav | --generate) [--out OUT.wav] [--rate HZ] "
                     "[--block N] [--param \"Name=Text\"]... [--all-modes] [--realtime]\n";
        return 2;
    }

    // `--generate` wins when `--in` is given too. Otherwise `o.rate` is overwritten with the
    // file's rate, so `--rate` has no effect on a file.
    juce::AudioBuffer<float> input;
    if (o.generate)
        input = generatePhrase (o.rate);
    else if (! readWav (juce::File::getCurrentWorkingDirectory().getChildFile (o.in), input, o.rate))
    {
        std::cerr << "cannot read " << o.in << "\n";
        return 1;
    }

    const double seconds = input.getNumSamples() / o.rate;
    std::cout << "input: " << input.getNumChannels() << " channel(s), " << juce::String (seconds, 2) << " s at "
              << o.rate << " Hz; pitch error before: " << juce::String (medianPitchError (input, o.rate), 1) << " cents\n";

    // Without `--all-modes` the single empty entry gives one pass that leaves the mode parameter
    // alone.
    const juce::StringArray modes = o.allModes ? juce::StringArray { "High Quality", "Low Latency", "Realtime" } : juce::StringArray { "" };
    int status = 0;

    for (auto& mode : modes)
    {
        auto params = o.params;
        // Added last, so it is applied after the user's own parameters and overrides a mode given
        // with `--param`.
        if (mode.isNotEmpty())
            params.add ("Pitch Shift Mode=" + mode);

        juce::AudioBuffer<float> output;
        int latency = 0;
        double cpu = 0;
        // A failed render ends the run at once, whereas a failed write below only sets the exit
        // status and lets the remaining modes continue.
        if (! render (o, input, params, output, latency, cpu))
            return 1;

        std::cout << (mode.isNotEmpty() ? mode : juce::String ("render")) << ": latency " << latency << " samples, CPU "
                  << juce::String (cpu * 1000.0 / seconds, 2) << " ms per second of audio, pitch error after: "
                  << juce::String (medianPitchError (output, o.rate), 1) << " cents\n";

        if (o.out.isNotEmpty())
        {
            auto file = juce::File::getCurrentWorkingDirectory().getChildFile (o.out);
            // Gives each mode its own file beside the requested one: out.wav becomes
            // out-HighQuality.wav. The extension is .wav whatever was asked for.
            if (mode.isNotEmpty())
                file = file.getSiblingFile (file.getFileNameWithoutExtension() + "-" + mode.removeCharacters (" ") + ".wav");
            if (! writeWav (file, output, o.rate))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                status = 1;
            }
            else
                std::cout << "  wrote " << file.getFullPathName() << "\n";
        }
    }
    return status;
}
