#pragma once

// A worker of the fuzz driver (the program started with --worker): loads the bundle in a
// home folder of its own, opens the editor in a real window, keeps audio running on a
// thread of its own and runs a range of cases one after the other, each case judged
// afterwards (no call slower than 1 s, the message thread not kept busy, every parameter
// finite, the output not left silent while a tone goes in, every user file unchanged).
// A watchdog thread times the worker's calls, the audio thread's blocks and the preset
// folder watcher's thread, and ends the worker when one is stuck.
//
// It reports to the supervisor, one line each, on `reportFd`:
//   R            started, cases follow
//   B i          case i begun
//   D i what     what case i does
//   S i what     a call slower than 1 s
//   K i what     a stuck call: the worker ends with watchdogExitCode
//   E i flags    case i ended; flags "-" or letters: N non-finite parameter, Q silent
//                output, C changed user file, U message thread kept busy

#include <juce_core/juce_core.h>

namespace fuzz
{
/** Runs cases [from, to) of class `cls`; 0 when it ran them, 2 when it could not start. */
int runWorker (const juce::String& bundle, int cls, juce::int64 seed, int from, int to, const juce::String& saveFolder,
               int reportFd);
} // namespace fuzz
