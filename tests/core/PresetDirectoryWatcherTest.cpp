#include "PresetTestSupport.h"
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace
{
using Changes = PresetDirectoryWatcher::FileChanges;

struct Recorder : PresetDirectoryWatcher::Listener
{
    void presetFilesChanged (const Changes& c) override { deliveries.push_back (c); }
    std::vector<Changes> deliveries;
};

bool sameChanges (const Changes& a, const Changes& b)
{
    return a.addedFiles == b.addedFiles && a.modifiedFiles == b.modifiedFiles && a.removedFiles == b.removedFiles
           && a.addedFolders == b.addedFolders && a.removedFolders == b.removedFolders;
}

std::string describe (const Changes& c)
{
    auto list = [] (const char* name, const juce::StringArray& a) { return juce::String (name) + "[" + a.joinIntoString (", ") + "] "; };
    return (list ("added", c.addedFiles) + list ("modified", c.modifiedFiles) + list ("removed", c.removedFiles)
            + list ("addedFolders", c.addedFolders) + list ("removedFolders", c.removedFolders))
        .toStdString();
}

class PresetDirectoryWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        staging = home.base.getChildFile ("staging");
        staging.createDirectory();
    }

    PresetDirectoryWatcher& startWatcher()
    {
        auto* w = PresetDirectoryWatcher::getInstance();
        // Short cycle so the suite stays fast; the scanning itself is the production code.
        w->setCycleMillisecondsForTesting (20);
        return *w;
    }

    /** Builds the file outside the roots and moves it in, so a scan never sees it half-written. */
    juce::File place (const juce::File& destination, const juce::String& text = "<Lumar/>")
    {
        const auto temp = staging.getNonexistentChildFile ("f", ".tmp");
        temp.replaceWithText (text);
        destination.getParentDirectory().createDirectory();
        EXPECT_TRUE (temp.moveFileTo (destination));
        return destination;
    }

    /** Lets a delivery that the watcher's thread posted before the test's own scan
        arrive (it holds nothing new for a listener that got the full listing); returns
        the number of deliveries so far. */
    size_t drain (Recorder& r)
    {
        presettest::runMessagesFor (50);
        return r.deliveries.size();
    }

    /** Pumps messages until a delivery after `from` arrives, then a little longer, and
        returns every delivery after `from`. */
    std::vector<Changes> deliveriesAfter (Recorder& r, size_t from)
    {
        presettest::runMessagesUntil ([&] { return r.deliveries.size() > from; }, 5000);
        presettest::runMessagesFor (150); // several more cycles: anything extra would show
        return { r.deliveries.begin() + (long) from, r.deliveries.end() };
    }

    presettest::TemporaryHome home;
    juce::File staging;
};
} // namespace

TEST_F (PresetDirectoryWatcherTest, RootsAreTheCommonThenTheUserPresetFolder)
{
    auto& w = startWatcher();
    const auto roots = w.getRoots();
    ASSERT_EQ (roots.size(), 2);
    EXPECT_EQ (roots[0], home.common);
    EXPECT_EQ (roots[1], home.userRoot());
}

TEST_F (PresetDirectoryWatcherTest, ANewListenerGetsTheWholeListingAtOnce)
{
    const auto a = place (home.common.getChildFile ("Pack/A.veskpr"));
    const auto b = place (home.userRoot().getChildFile ("B.veskpr"));
    const auto hidden = place (home.userRoot().getChildFile (".hidden.veskpr"));

    auto& w = startWatcher();
    w.update();

    Recorder r;
    w.addListener (&r);
    ASSERT_EQ (r.deliveries.size(), 1u); // delivered before addListener returned
    Changes expected;
    expected.addedFiles.addArray ({ a.getFullPathName(), hidden.getFullPathName(), b.getFullPathName() });
    expected.addedFiles.sort (true);
    expected.addedFolders.add (home.common.getChildFile ("Pack").getFullPathName());
    EXPECT_TRUE (sameChanges (r.deliveries[0], expected)) << describe (r.deliveries[0]);

    // Registering again gives the listing again, but only one registration.
    w.addListener (&r);
    ASSERT_EQ (r.deliveries.size(), 2u);
    EXPECT_TRUE (sameChanges (r.deliveries[1], expected));

    const auto from = drain (r);
    const auto c = place (home.userRoot().getChildFile ("C.veskpr"));
    const auto after = deliveriesAfter (r, from);
    ASSERT_EQ (after.size(), 1u);
    EXPECT_EQ (after[0].addedFiles, juce::StringArray (c.getFullPathName()));
    w.removeListener (&r);
}

TEST_F (PresetDirectoryWatcherTest, EmptyRootsDeliverEmptyListsOnceAndThenNothing)
{
    auto& w = startWatcher();
    w.update();
    Recorder r;
    w.addListener (&r);
    ASSERT_EQ (r.deliveries.size(), 1u);
    EXPECT_TRUE (r.deliveries[0].isEmpty());
    presettest::runMessagesFor (150);
    EXPECT_EQ (r.deliveries.size(), 1u); // empty roots: nothing is ever posted
    w.removeListener (&r);
}

TEST_F (PresetDirectoryWatcherTest, EachChangeReachesTheListenerOnceInOneDelivery)
{
    const auto user = home.userRoot();
    const auto common = home.common;
    const auto existing = place (user.getChildFile ("Existing.veskpr"));
    const auto doomed = place (user.getChildFile ("Doomed.veskpr"));
    const auto oldName = place (user.getChildFile ("Old.veskpr"));
    const auto folder = common.getChildFile ("Gone");
    const auto inFolder = place (folder.getChildFile ("X.veskpr"));

    auto& w = startWatcher();
    w.update();
    Recorder r;
    w.addListener (&r);

    struct Case
    {
        const char* name;
        std::function<void()> act;
        std::function<Changes()> expected;
    };

    const Case cases[] = {
        { "added file", [&] { place (user.getChildFile ("New.veskpr")); },
          [&] { Changes c; c.addedFiles.add (user.getChildFile ("New.veskpr").getFullPathName()); return c; } },
        { "modified file", [&] { existing.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (30)); },
          [&] { Changes c; c.modifiedFiles.add (existing.getFullPathName()); return c; } },
        { "removed file", [&] { doomed.deleteFile(); },
          [&] { Changes c; c.removedFiles.add (doomed.getFullPathName()); return c; } },
        { "renamed file", [&] { oldName.moveFileTo (user.getChildFile ("Renamed.veskpr")); },
          [&] { Changes c; c.addedFiles.add (user.getChildFile ("Renamed.veskpr").getFullPathName());
                c.removedFiles.add (oldName.getFullPathName()); return c; } },
        { "added folder with two presets",
          [&] {
              const auto pack = staging.getChildFile ("Pack");
              pack.getChildFile ("One.veskpr").create();
              pack.getChildFile ("Two.veskpr").create();
              pack.moveFileTo (common.getChildFile ("Pack"));
          },
          [&] { Changes c; c.addedFolders.add (common.getChildFile ("Pack").getFullPathName());
                c.addedFiles.add (common.getChildFile ("Pack/One.veskpr").getFullPathName());
                c.addedFiles.add (common.getChildFile ("Pack/Two.veskpr").getFullPathName()); return c; } },
        { "removed folder", [&] { folder.moveFileTo (staging.getChildFile ("Gone")); }, // in one step
          [&] { Changes c; c.removedFolders.add (folder.getFullPathName()); c.removedFiles.add (inFolder.getFullPathName()); return c; } },
        { "letter case of a name only", [&] { existing.moveFileTo (user.getChildFile ("EXISTING.veskpr")); }, [] { return Changes(); } },
    };

    drain (r);

    for (const auto& c : cases)
    {
        const auto from = r.deliveries.size();
        const auto expected = c.expected();
        c.act();
        if (expected.isEmpty())
            presettest::runMessagesFor (150);
        const auto got = expected.isEmpty() ? std::vector<Changes> (r.deliveries.begin() + (long) from, r.deliveries.end())
                                            : deliveriesAfter (r, from);

        if (expected.isEmpty())
        {
            EXPECT_TRUE (got.empty()) << c.name << ": " << (got.empty() ? "" : describe (got[0]));
            continue;
        }

        ASSERT_EQ (got.size(), 1u) << c.name;
        EXPECT_TRUE (sameChanges (got[0], expected)) << c.name << ": " << describe (got[0]);
    }

    w.removeListener (&r);
}

TEST_F (PresetDirectoryWatcherTest, LinkCyclesEndAndLinkedFoldersAreListed)
{
    const auto user = home.userRoot();
    const auto a = place (user.getChildFile ("Sub/A.veskpr"));
    const auto outside = home.base.getChildFile ("Elsewhere");
    place (outside.getChildFile ("Shared.veskpr"));

    ASSERT_EQ (symlink (user.getFullPathName().toRawUTF8(), user.getChildFile ("Sub/loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (outside.getFullPathName().toRawUTF8(), user.getChildFile ("Linked").getFullPathName().toRawUTF8()), 0);

    auto& w = startWatcher();
    w.update();
    Recorder r;
    w.addListener (&r);
    ASSERT_EQ (r.deliveries.size(), 1u);

    const auto& files = r.deliveries[0].addedFiles;
    EXPECT_TRUE (files.contains (a.getFullPathName()));
    EXPECT_TRUE (files.contains (user.getChildFile ("Linked/Shared.veskpr").getFullPathName()));
    EXPECT_EQ (files.size(), 2) << files.joinIntoString (", ");
    EXPECT_TRUE (r.deliveries[0].addedFolders.contains (user.getChildFile ("Sub/loop").getFullPathName()));
    w.removeListener (&r);
}

TEST_F (PresetDirectoryWatcherTest, OversizedFilesAreLeftOut)
{
    const auto user = home.userRoot();
    const auto small = place (user.getChildFile ("Small.veskpr"));
    const auto big = user.getChildFile ("Big.veskpr");
    {
        juce::FileOutputStream out (big);
        juce::MemoryBlock block ((size_t) qolt::SafeXml::maximumFileBytes + 1, true);
        out.write (block.getData(), block.getSize());
    }

    auto& w = startWatcher();
    w.update();
    Recorder r;
    w.addListener (&r);
    EXPECT_EQ (r.deliveries[0].addedFiles, juce::StringArray (small.getFullPathName()));
    w.removeListener (&r);
}

TEST_F (PresetDirectoryWatcherTest, UnreadableFilesAreLeftOut)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: every file is readable";

    const auto locked = place (home.userRoot().getChildFile ("Locked.veskpr"));
    chmod (locked.getFullPathName().toRawUTF8(), 0);

    auto& w = startWatcher();
    w.update();
    Recorder r;
    w.addListener (&r);
    EXPECT_TRUE (r.deliveries[0].addedFiles.isEmpty());
    w.removeListener (&r);
}

TEST_F (PresetDirectoryWatcherTest, DeliveriesStillQueuedWhenTheWatcherGoesAreDropped)
{
    auto& w = startWatcher();
    w.setCycleMillisecondsForTesting (60 * 60 * 1000); // only the scans made here
    w.update();
    Recorder r;
    w.addListener (&r);
    presettest::runMessagesFor (50);
    const auto before = r.deliveries.size();

    place (home.userRoot().getChildFile ("Late.veskpr"));
    std::thread other ([&w] { w.update(); }); // posts, as the watcher's own thread would
    other.join();

    PresetDirectoryWatcher::deleteInstance();
    presettest::runMessagesFor (100);
    EXPECT_EQ (r.deliveries.size(), before);
}
