#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A control that edits one host parameter: the editor asks it which parameter lies
    under the mouse, to report it to the host. */
class ComponentWithControlParameter
{
public:
    virtual ~ComponentWithControlParameter() = default;

    /** The parameter the control edits, or null. Message thread. */
    virtual juce::AudioProcessorParameter* getControlParameter() = 0;
};
