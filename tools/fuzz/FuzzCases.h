#pragma once

// What the supervisor and its workers share: the classes of cases, the time limits and
// the worker's exit status after a stuck call.

#include <juce_core/juce_core.h>
#include <string>

namespace fuzz
{
enum CaseClass
{
    stateClass,
    presetClass,
    settingsClass,
    numClasses
};

inline const char* const classNames[] = { "states", "presets", "settings" };
inline const char* const classTitles[] = { "state blobs", "preset-folder files", "settings files" };

inline int classFromName (const std::string& name)
{
    for (int c = 0; c < numClasses; ++c)
        if (name == classNames[c])
            return c;
    return -1;
}

constexpr int slowCallMs = 1000;       // a call slower than this is a hang
constexpr int stuckCallMs = 2500;      // a call this much over its time ends the worker
constexpr int watchdogExitCode = 70;   // a worker that ended itself over a stuck call

inline juce::int64 nowMs()
{
    return (juce::int64) juce::Time::getMillisecondCounterHiRes();
}
} // namespace fuzz
