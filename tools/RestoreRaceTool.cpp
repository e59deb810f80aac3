// Replays pairs of host-state restores against the built bundle, as a host does when a
// project is reloaded right after another one, and counts the pairs after which the
// plug-in does not hold the second state: in the state it saves, or in the key, scale and
// note-enable values the host reads. Optional audio thread and CPU load (busy threads).
//
//   corvan-restore-race <bundle> [pairs=1000] [gapMs=5] [audio=0|1] [busyThreads=0] [mismatch=0|1]
//
// mismatch=1: the first state's key, scale and note-enable values disagree with its
// "Scale" element (as in a state written by hand or by an older version), so restoring
// it leaves the plug-in work to bring them in line.

#include "tools/PluginHost.h"
#include "tools/PrivateHome.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
using pluginhost::productStateInside;
using pluginhost::withProductState;

/** Key, scale and the twelve note enables as the host reads them. */
std::vector<float> scaleValues (juce::AudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
    {
        const auto name = param->getName (100);
        if (name == "Key" || name == "Scale" || name.startsWith ("Enable note "))
            v.push_back (param->getValue());
    }
    return v;
}

/** The saved scale and the saved values of its parameters. */
juce::String scaleTextOf (const juce::XmlElement& state)
{
    juce::String text;
    if (auto* s = state.getChildByName ("Scale"))
        text << s->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        if (id == "paramScaleRoot" || id == "paramScaleType" || id.startsWith ("paramNoteEnable_"))
            text << " " << id << "=" << child->getStringAttribute ("value");
    }
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <bundle> [pairs] [gapMs] [audio 0|1] [busyThreads]\n", argv[0]);
        return 2;
    }

    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const juce::String bundle (argv[1]);
    const int pairs = argc > 2 ? std::atoi (argv[2]) : 1000;
    const int gapMs = argc > 3 ? std::atoi (argv[3]) : 5;
    const bool audio = argc > 4 && std::atoi (argv[4]) != 0;
    const int busyThreads = argc > 5 ? std::atoi (argv[5]) : 0;
    const bool mismatch = argc > 6 && std::atoi (argv[6]) != 0;

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = toolsetup::enterPrivateHome ("corvan-restore-race");
    if (home == juce::File())
        return 1;
    int stateDivergences = 0, hostDivergences = 0;

    {
        juce::String error;
        auto plugin = pluginhost::load (bundle, 48000.0, 512, error);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            home.deleteRecursively();
            return 1;
        }

        auto& p = *plugin;
        p.setPlayConfigDetails (2, 2, 48000.0, 512);
        p.prepareToPlay (48000.0, 512);

        // A: D# major. B: a custom scale on C (major with E and B taken out, F# added).
        pluginhost::setParameterText (p, "Key", "D#/Eb");
        pluginhost::setParameterText (p, "Scale", "Major");
        pluginhost::pump (100);
        juce::MemoryBlock stateA;
        p.getStateInformation (stateA);

        pluginhost::setParameterText (p, "Key", "C");
        pluginhost::pump (50);
        for (auto [note, on] : { std::pair { "E", "Off" }, { "B", "Off" }, { "F#", "On" } })
        {
            pluginhost::setParameterText (p, juce::String ("Enable note ") + note, on);
            pluginhost::pump (50);
        }
        pluginhost::pump (100);
        juce::MemoryBlock stateB;
        p.getStateInformation (stateB);

        if (mismatch)
        {
            // A keeps its "Scale" element (D# major) but carries B's key, scale and notes.
            auto a = productStateInside (stateA);
            auto b = productStateInside (stateB);
            for (auto* child : b->getChildWithTagNameIterator ("PARAM"))
            {
                const auto id = child->getStringAttribute ("id");
                if (id == "paramScaleRoot" || id == "paramScaleType" || id.startsWith ("paramNoteEnable_"))
                    a->getChildByAttribute ("id", id)->setAttribute ("value", child->getStringAttribute ("value"));
            }
            stateA = withProductState (stateA, *a);
        }

        const auto expectedText = scaleTextOf (*productStateInside (stateB));
        const auto expectedHost = scaleValues (p);
        std::printf ("A: %s\nB: %s\n", scaleTextOf (*productStateInside (stateA)).toRawUTF8(), expectedText.toRawUTF8());

        const toolsetup::BusyThreads busy (busyThreads);
        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
        if (audio)
            threads.emplace_back ([&stop, &p]
            {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                while (! stop.load())
                {
                    buffer.clear();
                    p.processBlock (buffer, midi);
                    std::this_thread::sleep_for (std::chrono::microseconds (10667));
                }
            });

        for (int i = 0; i < pairs; ++i)
        {
            p.setStateInformation (stateA.getData(), (int) stateA.getSize());
            if (gapMs > 0)
                pluginhost::pump (gapMs);
            p.setStateInformation (stateB.getData(), (int) stateB.getSize());
            pluginhost::pump (60);

            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            auto state = productStateInside (saved);
            const auto text = state != nullptr ? scaleTextOf (*state) : juce::String ("(no state)");
            if (text != expectedText)
            {
                ++stateDivergences;
                std::printf ("pair %d: saved %s\n", i, text.toRawUTF8());
            }
            if (scaleValues (p) != expectedHost)
            {
                ++hostDivergences;
                std::printf ("pair %d: host values differ\n", i);
            }
        }

        stop = true;
        for (auto& t : threads)
            t.join();
        p.releaseResources();
    }

    home.deleteRecursively();
    std::printf ("pairs %d gap %d ms audio %d busy threads %d mismatch %d: saved state wrong %d, host values wrong %d\n", pairs,
                 gapMs, audio ? 1 : 0, busyThreads, mismatch ? 1 : 0, stateDivergences, hostDivergences);
    return 0;
}
