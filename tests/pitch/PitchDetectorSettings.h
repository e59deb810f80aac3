#pragma once

// The detector settings of the product's three quality modes, applied the way a
// background preset applies them (each value as text, through the parameter's own
// text-to-value conversion, listeners told), for tests that need a configured detector
// without the compiled-in preset resources.

#include "pitch/PitchDetector2.h"
#include "processing/PresetElements.h"

#include <utility>
#include <vector>

namespace detectorsettings
{
enum class Mode
{
    lowLatency,
    highQuality,
    realtime
};

using Values = std::vector<std::pair<const char*, const char*>>;

/** The "pitchDetector" values of a quality mode, in preset document order. */
inline Values valuesFor (Mode mode)
{
    const char* lookahead = mode == Mode::highQuality ? "50.0" : (mode == Mode::lowLatency ? "0.1" : "0.0");
    const char* noteLength0 = mode == Mode::highQuality ? "5.0" : "3.0";
    const char* noteLength1 = mode == Mode::highQuality ? "15.0" : "5.0";
    const char* useLatency = mode == Mode::highQuality ? "On" : "Off";

    return {
        { "paramRunAt44100", "On" },
        { "paramGateThreshold", "-80.00" },
        { "paramDownsampleRatio", "8" },
        { "paramMinL", "2" },
        { "paramMaxL", "85" },
        { "paramDetectionReqZC", "On" },
        { "paramDetectionValleyMode", "Local descent" },
        { "paramDetectionEpsilon", "0.250" },
        { "paramTrackingEpsilon", "0.200" },
        { "paramOctaveEpsilon", "0.160" },
        { "paramN", "13" },
        { "paramEnableSecondPeakDetection", "Off" },
        { "paramEnableOctaveTracking", "On" },
        { "paramOctaveSwitchMinTime", "15.0" },
        { "paramOctaveSwitchThreshold", "0.100" },
        { "paramOctaveSwitchBias", "2.000" },
        { "paramOctaveSwitchLookahead", lookahead },
        { "paramPitchTrackingInterval", "8" },
        { "paramMinNoteLength[0]", noteLength0 },
        { "paramMinNoteLength[1]", noteLength1 },
        { "paramUseLatencyForMinNoteLength", useLatency },
    };
}

/** A "Processor" preset element holding the given values. */
inline std::unique_ptr<juce::XmlElement> makeElement (const Values& values)
{
    auto element = std::make_unique<juce::XmlElement> ("Processor");
    element->setAttribute ("name", "pitchDetector");
    for (auto& [id, value] : values)
    {
        auto* p = element->createNewChildElement ("Parameter");
        p->setAttribute ("id", id);
        p->setAttribute ("value", value);
    }
    return element;
}

/** Applies the given values to the detector as a background preset does. */
inline void applyTo (PitchDetector2& detector, const Values& values)
{
    auto element = makeElement (values);
    qolt::BackgroundPresetLoadContext context ("Global");
    detector.loadPresetElement (*element, context);
}

inline void applyTo (PitchDetector2& detector, Mode mode) { applyTo (detector, valuesFor (mode)); }

} // namespace detectorsettings
