#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class LumarAudioProcessor;

/** The instance's preset list and current preset. */
class PresetManager
{
public:
    explicit PresetManager (LumarAudioProcessor& processor);
    ~PresetManager();

private:
    LumarAudioProcessor& processor;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetManager)
    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
