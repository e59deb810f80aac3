// A second process that uses the settings file as an instance in another host does: it
// opens the settings (home folder given), changes one value at the given moment, lets
// the settings watcher run for a while, prints its own view of both keys and exits.
//
//   corvan-settings-writer HOME KEY VALUE START_MS HOLD_MS
//
// START_MS: milliseconds since 1970 at which the value is set; HOLD_MS: how long the
// process then runs its message loop.

#include "core/SettingsFile.h"
#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc < 6)
    {
        std::fprintf (stderr, "usage: %s HOME KEY VALUE START_MS HOLD_MS\n", argv[0]);
        return 2;
    }

    setenv ("HOME", argv[1], 1);
    const juce::String key (argv[2]), value (argv[3]);
    const auto start = (juce::int64) std::atoll (argv[4]);
    const auto hold = (juce::int64) std::atoll (argv[5]);

    const juce::ScopedJuceInitialiser_GUI juce;
    auto* settings = SettingsFile::getInstance();
    if (settings == nullptr)
        return 1;

    // The message loop runs meanwhile, as in a host: the settings watcher looks at the file.
    for (juce::int64 now; (now = juce::Time::currentTimeMillis()) < start;)
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) juce::jmin ((juce::int64) 5, start - now));

    settings->setValue (key, value);

    const auto end = juce::Time::currentTimeMillis() + hold;
    while (juce::Time::currentTimeMillis() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    std::printf ("uiScale=%d FirstRun=%d\n", settings->getIntValue ("uiScale", 100), settings->getBoolValue ("FirstRun", true) ? 1 : 0);
    std::fflush (stdout);
    SettingsFile::deleteInstance();
    return 0;
}
