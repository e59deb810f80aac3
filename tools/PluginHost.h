#pragma once

// Loads the built Corvan VST3 bundle through JUCE's VST3 hosting, as a host does.
// Used by the render tool and the plug-in tests.

#include <juce_audio_processors/juce_audio_processors.h>
#include <cstring>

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
/** The host's VST3 state container holding `component` as the component's state. */
inline juce::MemoryBlock hostBlobWithComponentState (const juce::MemoryBlock& component)
{
    juce::XmlElement container ("VST3PluginState");
    container.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (container, blob);
    return blob;
}

/** The component's state inside a hosted VST3 instance's state blob (empty when it holds none). */
inline juce::MemoryBlock componentStateInside (const juce::MemoryBlock& hostBlob)
{
    juce::MemoryBlock component;
    auto container = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
    if (container != nullptr && container->getChildByName ("IComponent") != nullptr)
        component.fromBase64Encoding (container->getChildByName ("IComponent")->getAllSubText());
    return component;
}

/** The plug-in's own state (its binary XML) inside a hosted VST3 instance's state blob,
    or null when the blob holds none. */
inline std::unique_ptr<juce::XmlElement> productStateInside (const juce::MemoryBlock& hostBlob)
{
    const auto component = componentStateInside (hostBlob);
    for (size_t i = 0; i + 4 < component.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (component.getData()) + i, "VC2!", 4) == 0)
            return juce::AudioProcessor::getXmlFromBinary (static_cast<const char*> (component.getData()) + i,
                                                           (int) (component.getSize() - i));
    return nullptr;
}

/** The host blob with the plug-in's own state inside it replaced by `state`. */
inline juce::MemoryBlock withProductState (const juce::MemoryBlock& hostBlob, const juce::XmlElement& state)
{
    auto container = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
    auto* componentElement = container->getChildByName ("IComponent");
    juce::MemoryBlock component;
    component.fromBase64Encoding (componentElement->getAllSubText());

    const auto* bytes = static_cast<const char*> (component.getData());
    size_t start = 0;
    while (start + 4 < component.getSize() && std::memcmp (bytes + start, "VC2!", 4) != 0)
        ++start;
    const auto oldLength = (size_t) juce::ByteOrder::littleEndianInt (bytes + start + 4) + 8;

    juce::MemoryBlock product;
    juce::AudioProcessor::copyXmlToBinary (state, product);

    juce::MemoryBlock rebuilt;
    rebuilt.append (bytes, start);
    rebuilt.append (product.getData(), product.getSize());
    rebuilt.append (bytes + start + oldLength, component.getSize() - start - oldLength);

    componentElement->deleteAllTextElements();
    componentElement->addTextElement (rebuilt.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*container, result);
    return result;
}

/** The host's window around a plug-in editor (a real window once shown). */
struct HostWindow : juce::Component
{
    HostWindow() { setSize (1200, 800); }

    ~HostWindow() override
    {
        if (isOnDesktop())
            removeFromDesktop();
    }

    void show (juce::AudioProcessorEditor& editor)
    {
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
        if (! isOnDesktop())
            addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
    }
};

} // namespace pluginhost
