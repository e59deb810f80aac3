#pragma once

// Host automation of the product processor as the allocation tests drive it: several
// parameters moved once per block, on whatever thread calls it (a host's audio thread).

#include "core/CorvanAudioProcessor.h"

namespace productautomation
{
inline void setPlain (CorvanAudioProcessor& p, int index, float plain)
{
    auto* param = p.getHostParameter (index);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Moves Mix, Speed, Pitch Shift and Formant Shift to the values for position x (0..1). */
inline void automate (CorvanAudioProcessor& p, float x)
{
    setPlain (p, CorvanAudioProcessor::idxMix, 0.5f + 0.5f * x);
    setPlain (p, CorvanAudioProcessor::idxSpeed, x);
    setPlain (p, CorvanAudioProcessor::idxPitchShift, 2.0f * x);
    setPlain (p, CorvanAudioProcessor::idxFormantShift, -x);
}
} // namespace productautomation
