#pragma once

// Loads the built Corvan VST3 bundle through JUCE's VST3 hosting, as a host does.
// Used by the render tool and the plug-in tests.

#include <juce_audio_processors/juce_audio_processors.h>

namespace pluginhost
{
/** Loads the first plug-in in the bundle; null (and the reason in `error`) on failure. */
inline std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& bundlePath, double sampleRate, int blockSize,
                                                         juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundlePath);

    if (descriptions.isEmpty())
    {
        error = "no plug-in found in " + bundlePath;
        return nullptr;
    }

    return format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
}

/** The hosted parameter whose name is `name` (hosted parameters have numeric ids). */
inline juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (256) == name)
            return param;
    return nullptr;
}

/** Sets a parameter from its display text (e.g. "High Quality", "+3.00", "On"). */
inline bool setParameterText (juce::AudioProcessor& p, const juce::String& name, const juce::String& text)
{
    if (auto* param = findParameter (p, name))
    {
        param->setValueNotifyingHost (param->getValueForText (text));
        return true;
    }
    return false;
}

/** Lets the message thread run (posted latency reports, queued state changes). */
inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Processes `audio` in place in blocks of `blockSize`, pumping messages between blocks
    when `pumpBetweenBlocks` is set (realtime playback); returns seconds of CPU time
    spent inside processBlock. */
inline double process (juce::AudioProcessor& p, juce::AudioBuffer<float>& audio, int blockSize, bool pumpBetweenBlocks)
{
    juce::MidiBuffer midi;
    double seconds = 0.0;
    const int channels = audio.getNumChannels();

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), channels, start, n);
        const auto t0 = juce::Time::getHighResolutionTicks();
        p.processBlock (view, midi);
        seconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0);
        if (pumpBetweenBlocks)
            pump (1);
    }
    return seconds;
}
} // namespace pluginhost
