#pragma once

// Set-up shared by the tools that build the editor in their own process, and by the
// measuring tools.

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace toolsetup
{
/** Makes a fresh home folder with mkdtemp (a new folder only this user can enter, never
    one that was there) and points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME into it: the
    editor writes its settings there and the preset scan finds nothing of the user's.
    Returns an empty File, having said why on stderr, when the folder cannot be made. */
inline juce::File enterPrivateHome (const std::string& namePrefix)
{
    const auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile (juce::String (namePrefix) + "-XXXXXX")
                             .getFullPathName()
                             .toStdString();
    std::vector<char> path (pattern.begin(), pattern.end());
    path.push_back (0);

    if (mkdtemp (path.data()) == nullptr)
    {
        std::cerr << "cannot create a temporary home folder from " << pattern << "\n";
        return {};
    }

    const juce::File home (juce::String (path.data()));
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    return home;
}

/** For pictures drawn offscreen. Without a DISPLAY the framework would try ":0.0", and a
    display that goes away mid-run ends the program: this points it at none at all. */
inline void useNoDisplay()
{
    setenv ("DISPLAY", ":65535", 1);
}
/** CPU load for a measurement: `count` threads that spin until this is destroyed. */
class BusyThreads
{
public:
    explicit BusyThreads (int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back ([this]
            {
                volatile double x = 1.0;
                while (! stop.load (std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        x = x * 1.0000001 + 0.5;
            });
    }

    ~BusyThreads()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};
} // namespace toolsetup
