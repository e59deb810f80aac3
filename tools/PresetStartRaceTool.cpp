// Starts many instances against a folder of user presets, as a host does (each instance
// made on a thread of the host's own while the message thread runs), and counts the
// starts whose preset list holds a file twice, and those where stepping "next" through
// the list (as the editor's header does, through LoadPresetAction) does not reach every
// preset.
//
//   corvan-preset-start-race [starts=500] [presets=4] [freshWatcher=1] [busyThreads=0]
//
// freshWatcher=1: the folder watcher is made anew for every instance, as in a new process.

#include "core/CorvanAudioProcessor.h"
#include "core/PresetDirectoryWatcher.h"
#include "core/PresetManager.h"
#include "core/TargetedUndo.h"
#include "tools/PrivateHome.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const int starts = argc > 1 ? std::atoi (argv[1]) : 500;
    const int presetCount = argc > 2 ? std::atoi (argv[2]) : 4;
    const bool freshWatcher = argc > 3 ? std::atoi (argv[3]) != 0 : true;
    const int busyThreads = argc > 4 ? std::atoi (argv[4]) : 0;

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto base = toolsetup::enterPrivateHome ("corvan-preset-start-race");
    if (base == juce::File())
        return 1;
    base.getChildFile ("common").createDirectory();
    PresetManager::setPresetRootsForTesting (base.getChildFile ("common"), {});

    int startsWithDuplicates = 0, startsStuck = 0;

    {
        // The presets, saved by the plug-in itself.
        {
            CorvanAudioProcessor saver;
            saver.init();
            for (int i = 0; i < presetCount; ++i)
                saver.getPresetManager()->savePreset ("User Presets", "Preset " + juce::String (i + 1), {});
        }

        const toolsetup::BusyThreads busy (busyThreads);

        for (int start = 0; start < starts; ++start)
        {
            if (freshWatcher)
                PresetDirectoryWatcher::deleteInstance();

            std::unique_ptr<CorvanAudioProcessor> p;
            std::atomic<bool> made { false };
            std::thread host ([&]
            {
                p = std::make_unique<CorvanAudioProcessor>();
                p->init();
                made = true;
            });
            while (! made.load())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            host.join();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

            auto& manager = *p->getPresetManager();
            const auto list = manager.getPresets();
            std::set<juce::String> paths;
            bool duplicate = false;
            for (const auto& preset : list)
                if (preset.path.isNotEmpty() && ! paths.insert (preset.path.toLowerCase()).second)
                {
                    duplicate = true;
                    std::printf ("start %d: listed twice: %s\n", start, preset.path.toRawUTF8());
                }

            // "next" from "Default" through the whole list: every preset once, then back.
            std::set<juce::String> visited;
            for (int step = 0; step < presetCount + 1; ++step)
            {
                const auto target = manager.getPresetRelativeToCurrent (1);
                LoadPresetAction action (*p, target.id);
                action.performOn (*p);
                visited.insert (manager.getCurrentPreset().name);
            }
            const bool stuck = (int) visited.size() != presetCount + 1;

            startsWithDuplicates += duplicate ? 1 : 0;
            startsStuck += stuck ? 1 : 0;
            if (stuck)
                std::printf ("start %d: next visits %d of %d presets\n", start, (int) visited.size(), presetCount + 1);

            std::thread ([&p] { p.reset(); }).join();
        }
    }

    PresetDirectoryWatcher::deleteInstance();
    base.deleteRecursively();
    std::printf ("starts %d presets %d fresh watcher %d busy threads %d: preset listed twice in %d starts, next stuck in %d\n",
                 starts, presetCount, freshWatcher ? 1 : 0, busyThreads, startsWithDuplicates, startsStuck);
    return 0;
}
