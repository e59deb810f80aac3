#pragma once

// The fuzz driver's supervisor (the program as started): hands ranges of cases to worker
// processes (the same program with --worker), reads their reports from a pipe, counts a
// worker that crashes or hangs against the case it was running and starts a new one that
// goes on with the next case, and prints the counts per class.

#include "tools/fuzz/FuzzCases.h"

namespace fuzz
{
struct Options
{
    juce::String bundle, self, logPath, saveFolder;
    juce::int64 seed = 1;
    int counts[numClasses] = { 200, 40, 20 };
    int workers = 4;
    int onlyClass = -1, onlyCase = -1;
    bool verbose = false;
};

/** Runs the campaign: 0 when nothing was found, 1 when something was, 2 when a worker
    could not start. */
int runSupervisor (const Options& options);
} // namespace fuzz
