#include "PresetTestSupport.h"
#include "common/LogCapture.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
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

    /** A watcher whose own thread makes no more scans: only the test's own. */
    PresetDirectoryWatcher& quietWatcher()
    {
        auto& w = startWatcher();
        const auto self = std::this_thread::get_id();
        std::atomic<bool> threadScanning { false };
        w.setScanHookForTesting ([&] { threadScanning = threadScanning || std::this_thread::get_id() != self; });

        // Woken by the new cycle, the thread makes one more scan first: it ends before the
        // hook is taken away (that waits for the scan lock).
        w.setCycleMillisecondsForTesting (60 * 60 * 1000);
        const auto end = juce::Time::getMillisecondCounter() + 300;
        while (! threadScanning.load() && juce::Time::getMillisecondCounter() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        w.setScanHookForTesting (nullptr);
        return w;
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

// A link in the user preset folder to a large tree: the listing stops at the bounds,
// keeps what lies shallow, and says so once.
TEST_F (PresetDirectoryWatcherTest, ATreeBeyondTheBoundsIsCutAndLoggedOnce)
{
    const auto user = home.userRoot();
    const auto mine = place (user.getChildFile ("Mine.veskpr"));

    // A chain of folders deeper than the depth bound, one preset in each.
    auto folder = user.getChildFile ("Deep");
    juce::Array<juce::File> deepPresets, deepFolders;
    for (int level = 1; level <= PresetDirectoryWatcher::maximumDepth + 2; ++level)
    {
        if (level > 1)
            folder = folder.getChildFile ("Level " + juce::String (level));
        deepFolders.add (folder);
        deepPresets.add (place (folder.getChildFile ("In.veskpr")));
    }

    testlog::ScopedLogCapture log;
    auto& w = quietWatcher();
    w.update();
    Recorder r;
    w.addListener (&r);

    // The root's own children are level 1: folders of the last level are listed, not entered.
    const auto& listed = r.deliveries[0];
    const int depth = PresetDirectoryWatcher::maximumDepth;
    EXPECT_TRUE (listed.addedFiles.contains (mine.getFullPathName()));
    EXPECT_TRUE (listed.addedFiles.contains (deepPresets[depth - 2].getFullPathName()));
    EXPECT_FALSE (listed.addedFiles.contains (deepPresets[depth - 1].getFullPathName()));
    EXPECT_TRUE (listed.addedFolders.contains (deepFolders[depth - 1].getFullPathName()));
    EXPECT_FALSE (listed.addedFolders.contains (deepFolders[depth].getFullPathName()));
    EXPECT_EQ (log.messages().size(), 1) << log.messages().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("deeper than " + juce::String (depth) + " levels"));
    w.removeListener (&r);

    // More entries than the entry bound, in a folder after the user's own presets.
    const auto big = user.getChildFile ("Deep/Many");
    big.createDirectory();
    for (int i = 0; i < PresetDirectoryWatcher::maximumEntriesPerRoot + 10; ++i)
        close (open (big.getChildFile ("f" + juce::String (i)).getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY, 0644));

    log.clear();
    for (int pass = 0; pass < 3; ++pass)
        w.update();

    Recorder cut;
    w.addListener (&cut);
    const auto& bounded = cut.deliveries[0];
    const int count = bounded.addedFiles.size() + bounded.addedFolders.size();
    EXPECT_LE (count, PresetDirectoryWatcher::maximumEntriesPerRoot);
    EXPECT_GE (count, PresetDirectoryWatcher::maximumEntriesPerRoot - depth);
    EXPECT_TRUE (bounded.addedFiles.contains (mine.getFullPathName()));
    EXPECT_EQ (log.messages().size(), 1) << log.messages().joinIntoString ("\n"); // three passes, one line
    EXPECT_TRUE (log.contains ("more than " + juce::String (PresetDirectoryWatcher::maximumEntriesPerRoot) + " entries"));
    w.removeListener (&cut);
}

// Registering, unregistering and reading the roots never wait for a scan of the disk.
TEST_F (PresetDirectoryWatcherTest, AScanInProgressKeepsNoListenerWaiting)
{
    place (home.userRoot().getChildFile ("Pack/A.veskpr"));
    auto& w = quietWatcher();
    w.update();

    std::atomic<bool> scanning { false }, scanDone { false };
    juce::WaitableEvent release (true);
    w.setScanHookForTesting ([&]
    {
        scanning = true;
        release.wait (10000);
    });

    place (home.userRoot().getChildFile ("Pack/B.veskpr"));
    std::thread scan ([&]
    {
        w.update();
        scanDone = true;
    });
    while (! scanning.load())
        std::this_thread::yield();

    Recorder r;
    w.addListener (&r);
    w.removeListener (&r);
    EXPECT_EQ (w.getRoots().size(), 2);
    const bool answeredDuringTheScan = ! scanDone.load();

    release.signal();
    scan.join();
    w.setScanHookForTesting (nullptr);

    EXPECT_TRUE (answeredDuringTheScan);
    ASSERT_EQ (r.deliveries.size(), 1u); // the listing of the last finished scan
    EXPECT_EQ (r.deliveries[0].addedFiles, juce::StringArray (home.userRoot().getChildFile ("Pack/A.veskpr").getFullPathName()));
}

// A folder whose modification time did not change is not read again; the times of the
// files in it still are.
TEST_F (PresetDirectoryWatcherTest, AnUnchangedFolderIsNotReadAgain)
{
    const auto pack = home.userRoot().getChildFile ("Pack");
    const auto a = place (pack.getChildFile ("A.veskpr"));
    auto& w = quietWatcher();
    w.update();
    Recorder r;
    w.addListener (&r);

    struct stat before {};
    ASSERT_EQ (stat (pack.getFullPathName().toRawUTF8(), &before), 0);

    // A file appears, but the folder keeps its time: this scan does not see it...
    const auto b = pack.getChildFile ("B.veskpr");
    ASSERT_TRUE (b.replaceWithText ("<Lumar/>"));
    const timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ (utimensat (AT_FDCWD, pack.getFullPathName().toRawUTF8(), times, 0), 0);
    w.update();
    EXPECT_EQ (r.deliveries.size(), 1u);

    // ...while a file of that folder that is written is still seen...
    ASSERT_TRUE (a.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (30)));
    w.update();
    ASSERT_EQ (r.deliveries.size(), 2u);
    EXPECT_EQ (r.deliveries[1].modifiedFiles, juce::StringArray (a.getFullPathName()));
    EXPECT_TRUE (r.deliveries[1].addedFiles.isEmpty());

    // ...and the folder is read again once its time changes.
    ASSERT_EQ (utimensat (AT_FDCWD, pack.getFullPathName().toRawUTF8(), nullptr, 0), 0);
    w.update();
    ASSERT_EQ (r.deliveries.size(), 3u);
    EXPECT_EQ (r.deliveries[2].addedFiles, juce::StringArray (b.getFullPathName()));
    w.removeListener (&r);
}

// What a killed process left of its preset writes goes at the next start, once a
// minute old, and only in the user's own folders.
TEST_F (PresetDirectoryWatcherTest, StaleTemporaryPresetFilesGoAtStart)
{
    const auto user = home.userRoot();
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2);

    struct Case
    {
        juce::File file;
        bool aged, removed;
    };
    const Case cases[] = {
        { user.getChildFile (".Lead.veskpr.1a2b3c4d5e6f7a8b.tmp"), true, true },
        { user.getChildFile ("Vocals/.Soft.Lumarpr.7f.tmp"), true, true },
        { user.getChildFile (".Fresh.veskpr.1a2b.tmp"), false, false },
        { user.getChildFile (".Lead.veskpr.xyz.tmp"), true, false },
        { user.getChildFile (".notes.txt.1a2b.tmp"), true, false },
        { user.getChildFile ("Lead.veskpr.1a2b.tmp"), true, false },
        { user.getChildFile (".veskpr.1a2b.tmp"), true, false },
        { home.common.getChildFile (".Installed.veskpr.1a2b.tmp"), true, false },
    };
    for (const auto& c : cases)
    {
        presettest::writeText (c.file, "<Lumar/>");
        if (c.aged)
            ASSERT_TRUE (c.file.setLastModificationTime (old));
    }

    testlog::ScopedLogCapture log;
    auto& w = quietWatcher();
    w.update();

    for (const auto& c : cases)
        EXPECT_EQ (c.file.exists(), ! c.removed) << c.file.getFullPathName();
    EXPECT_TRUE (log.contains ("removed 2 temporary preset file(s)")) << log.messages().joinIntoString ("\n");

    Recorder r;
    w.addListener (&r);
    for (const auto& c : cases)
        EXPECT_EQ (r.deliveries[0].addedFiles.contains (c.file.getFullPathName()), ! c.removed) << c.file.getFullPathName();
    w.removeListener (&r);
}
