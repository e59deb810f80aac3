#include "tools/PluginHost.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>

// The plug-in state as a host stores and restores it, through the built VST3 bundle.

namespace
{
/** Keeps the hosted plug-in's settings and preset folders out of the real home folder. */
struct TemporaryHomeForHost
{
    TemporaryHomeForHost()
    {
        // Unique per process: CTest runs the tests in parallel processes.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvan-host-state-" + juce::String ((int) getpid()) + "-"
                                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                               "", false);
        folder.createDirectory();
        if (const char* h = std::getenv ("HOME"))
            oldHome = h;
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHomeForHost()
    {
        if (oldHome.empty())
            unsetenv ("HOME");
        else
            setenv ("HOME", oldHome.c_str(), 1);
        folder.deleteRecursively();
    }

    juce::File folder;
    std::string oldHome;
};

std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    juce::String error;
    auto plugin = pluginhost::load (CORVAN_VST3_BUNDLE, 48000.0, 512, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

/** Every product parameter (the wrapper's bypass, last, is left out). */
std::vector<float> productValues (juce::AudioProcessor& p)
{
    std::vector<float> v;
    const auto& params = p.getParameters();
    for (int i = 0; i < params.size() - 1; ++i)
        v.push_back (params[i]->getValue());
    return v;
}

/** The plug-in's own state inside the host's VST3 container. */
std::unique_ptr<juce::XmlElement> productStateInside (const juce::MemoryBlock& hostBlob)
{
    auto container = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
    if (container == nullptr || container->getChildByName ("IComponent") == nullptr)
        return nullptr;

    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (container->getChildByName ("IComponent")->getAllSubText()))
        return nullptr;

    for (size_t i = 0; i + 4 < component.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (component.getData()) + i, "VC2!", 4) == 0)
            return juce::AudioProcessor::getXmlFromBinary (static_cast<const char*> (component.getData()) + i, (int) (component.getSize() - i));

    return nullptr;
}
} // namespace

TEST (HostedStateTest, EveryParameterComesBackInAFreshInstance)
{
    TemporaryHomeForHost home;
    auto source = loadBundle();
    ASSERT_NE (source, nullptr);

    const std::pair<const char*, const char*> settings[] = {
        { "Global Enable", "Off" },        { "Display flats in scale UI", "On" }, { "Pitch Correction Module On", "Off" },
        { "Transition", "20" },            { "Strength", "70" },                  { "Sustain", "-30" },
        { "Pitch Shift Module On", "Off" }, { "Pitch Shift Mode", "Realtime" },   { "Pitch Shift", "3.5" },
        { "Formant Shift", "-2" },         { "Link Pitch and Formant Shift", "On" }, { "Mix", "40" },
        { "Pitch Reference", "432" },      { "Caldrin Amount", "25" },            { "Key", "D" },
        { "Scale", "Minor" },
    };
    for (const auto& [name, text] : settings)
        ASSERT_TRUE (pluginhost::setParameterText (*source, name, text)) << name;
    pluginhost::pump (200);

    const auto before = productValues (*source);
    juce::MemoryBlock blob;
    source->getStateInformation (blob);
    source.reset();

    auto xml = productStateInside (blob);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Lumar");
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "66818");
    EXPECT_EQ (xml->getChildByAttribute ("id", "paramPitchShiftMode")->getStringAttribute ("value"), "Realtime");
    ASSERT_NE (xml->getChildByName ("Scale"), nullptr);
    EXPECT_EQ (xml->getChildByName ("Scale")->getIntAttribute ("root"), 2);

    auto copy = loadBundle();
    ASSERT_NE (copy, nullptr);
    copy->setStateInformation (blob.getData(), (int) blob.getSize());
    pluginhost::pump (200);

    const auto after = productValues (*copy);
    ASSERT_EQ (before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR (before[i], after[i], 1.0e-5f) << copy->getParameters()[(int) i]->getName (100);
}

TEST (HostedStateTest, ADamagedComponentStateChangesNothing)
{
    TemporaryHomeForHost home;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (pluginhost::setParameterText (*plugin, "Mix", "40"));
    pluginhost::pump (100);
    const auto before = productValues (*plugin);

    juce::Random random (99);
    for (int size : { 3, 12, 700 })
    {
        juce::MemoryBlock garbage ((size_t) size);
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = (char) random.nextInt (256);

        juce::XmlElement container ("VST3PluginState");
        container.createNewChildElement ("IComponent")->addTextElement (garbage.toBase64Encoding());
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (container, blob);

        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        pluginhost::pump (50);
        EXPECT_EQ (productValues (*plugin), before) << size << " random bytes";
    }
}
