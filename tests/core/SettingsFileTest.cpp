/*
 * Tests the single SettingsFile instance against the real file on disk, inside a temporary home
 * made anew for each test. Changes go in through the instance, through a second PropertiesFile on
 * the same path or through separate processes, and the results are read from the instance, from
 * the file or from both. Changes from outside and retries after a failed write arrive while
 * messages run, so those tests pump the message loop until a condition holds or time runs out.
 * Failures are produced by injected faults and by a small file system that is really full.
 */
#include "PresetTestSupport.h"
#include "common/LogCapture.h"
#include "core/SafeFileWrite.h"
#include "core/SettingsFile.h"
#include <gtest/gtest.h>
#include <iostream>
#include <map>

namespace
{
struct CountingListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** Another writer of the same file, as another process would be. */
std::unique_ptr<juce::PropertiesFile> otherWriter()
{
    // Each call loads its own copy from disk and shares nothing with the instance but the file.
    // Used as a temporary, it is destroyed at the end of the statement, and its destructor saves
    // what is still pending.
    return std::make_unique<juce::PropertiesFile> (SettingsFile::getOptions());
}

class SettingsFileTest : public ::testing::Test
{
protected:
    // Must be declared before expectedFile, whose initialiser reads it.
    presettest::TemporaryHome home;
    juce::File expectedFile = home.home.getChildFile ("Vesk Audio/Corvan/Corvan.settings");
};
} // namespace

TEST_F (SettingsFileTest, DefaultsWhenThereIsNoFile)
{
    auto* settings = SettingsFile::getInstance();
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getFile(), expectedFile);
    // Creating the instance and reading defaults must not create the file; only a change does.
    EXPECT_FALSE (expectedFile.exists());
    EXPECT_EQ (settings->getIntValue ("uiScale", 100), 100);
    EXPECT_EQ (settings->getUiScale(), 100);
    EXPECT_TRUE (settings->getBoolValue ("FirstRun", true));
}

TEST_F (SettingsFileTest, EveryChangeIsWrittenAtOnceAndSameValueWritesNothing)
{
    auto* settings = SettingsFile::getInstance();
    settings->setValue ("FirstRun", false);
    ASSERT_TRUE (expectedFile.existsAsFile());
    EXPECT_FALSE (otherWriter()->getBoolValue ("FirstRun", true));

    settings->setValue ("uiScale", 120);
    EXPECT_EQ (otherWriter()->getIntValue ("uiScale", 100), 120);

    // The same value again: no write (the file removed behind its back stays away).
    expectedFile.deleteFile();
    // Deleting the file first makes a write visible: had the unchanged value been saved, the file
    // would be back.
    settings->setValue ("uiScale", 120);
    EXPECT_FALSE (expectedFile.exists());
}

TEST_F (SettingsFileTest, AChangeByAnotherWriterReachesListeners)
{
    auto* settings = SettingsFile::getInstance();
    CountingListener listener;
    settings->addChangeListener (&listener);

    otherWriter()->setValue ("uiScale", 150);

    // Both conditions are needed, because the new value may be readable before the listener has
    // been called.
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return settings->getUiScale() == 150 && listener.count > 0; }, 3000));
    // The listener is a local variable, so it has to be removed before it goes out of scope.
    settings->removeChangeListener (&listener);
}

TEST_F (SettingsFileTest, TwoWritesByAnotherWriterWithinOneSecondAreBothHeard)
{
    auto* settings = SettingsFile::getInstance();
    otherWriter()->setValue ("uiScale", 150);
    ASSERT_TRUE (presettest::runMessagesUntil ([&] { return settings->getUiScale() == 150; }, 3000));

    // The second write carries the same whole-second modification time as the first.
    const auto firstTime = expectedFile.getLastModificationTime();
    otherWriter()->setValue ("uiScale", 120);
    // Puts the first write's time back before messages run again. As 150 and 120 also have the
    // same number of digits, the change has to be noticed by something other than the time or the
    // length of the value.
    ASSERT_TRUE (expectedFile.setLastModificationTime (firstTime));

    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return settings->getUiScale() == 120; }, 3000));
}

TEST_F (SettingsFileTest, UiScaleFromElsewhereIsKeptInRange)
{
    auto* settings = SettingsFile::getInstance();

    // Positive values are limited to the allowed range, while zero and negative ones give 0. So 1
    // is raised to the minimum, but -5 becomes 0.
    const std::pair<int, int> cases[] = { { 100000, SettingsFile::maxUiScale }, { 1, SettingsFile::minUiScale },
                                          { -5, 0 }, { 0, 0 }, { 80, 80 } };
    for (auto [stored, expected] : cases)
    {
        settings->setValue ("uiScale", stored);
        EXPECT_EQ (settings->getUiScale(), expected) << stored;
    }

    // Text without a number reads as the integer 0 and so ends up like a stored 0.
    settings->setValue ("uiScale", "garbage");
    EXPECT_EQ (settings->getUiScale(), 0);
}

TEST_F (SettingsFileTest, DeletingTheInstanceKeepsValuesAndAllowsANewOne)
{
    SettingsFile::getInstance()->setValue ("uiScale", 80);
    // Drops the values held in memory, so the 80 expected below has to come from the file.
    SettingsFile::deleteInstance();

    auto* fresh = SettingsFile::getInstance();
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (fresh->getUiScale(), 80);
}

// Two hosts, each with an instance: one sets "uiScale" to 150, the other, Δ ms later,
// "FirstRun" to false (what a first opening of the editor writes). Both changes reach
// the file, and each process ends up seeing both. Every case runs at once, each in a
// home of its own.
TEST_F (SettingsFileTest, TwoProcessesChangingDifferentKeysKeepBoth)
{
    const int deltas[] = { 0, 50, 100, 200 };
    constexpr int runsPerDelta = 3;
    constexpr int holdMs = 1500;

    // ChildProcess can be neither copied nor moved, so it is held by pointer to let a Run move
    // into the vector.
    struct Run
    {
        int delta;
        juce::File home;
        std::unique_ptr<juce::ChildProcess> scale, firstRun;
    };
    std::vector<Run> runs;

    // One absolute time shared by all runs. Each process is told when to act and not how long to
    // wait, so the time spent launching 4 x 3 x 2 = 24 processes does not distort the deltas.
    const auto start = juce::Time::currentTimeMillis() + 1500; // every process is up by then
    for (int delta : deltas)
        for (int i = 0; i < runsPerDelta; ++i)
        {
            Run run { delta, home.base.getChildFile ("home-" + juce::String (delta) + "-" + juce::String (i)), {}, {} };

            // What earlier sessions left: both keys at their first values.
            const auto file = run.home.getChildFile ("Vesk Audio/Corvan/Corvan.settings");
            {
                auto options = SettingsFile::getOptions();
                // Saved at the latest by its destructor at the end of this block, so the file is
                // complete before either process is launched.
                juce::PropertiesFile seed (file, options);
                seed.setValue ("uiScale", 100);
                seed.setValue ("FirstRun", true);
            }

            auto launch = [&] (const char* key, const char* value, juce::int64 at)
            {
                auto process = std::make_unique<juce::ChildProcess>();
                EXPECT_TRUE (process->start (juce::StringArray { CORVAN_SETTINGS_WRITER, run.home.getFullPathName(), key, value,
                                                                 juce::String (at), juce::String (holdMs) }));
                return process;
            };
            run.scale = launch ("uiScale", "150", start);
            run.firstRun = launch ("FirstRun", "0", start + delta);
            runs.push_back (std::move (run));
        }

    std::map<int, int> lost;
    for (auto& run : runs)
    {
        SCOPED_TRACE ("delta " + juce::String (run.delta) + " ms");
        // Blocks until the process has ended. Both outputs are collected before the file is read,
        // so neither process can still be writing to it.
        const auto scaleView = run.scale->readAllProcessOutput().trim();
        const auto firstRunView = run.firstRun->readAllProcessOutput().trim();

        juce::StringPairArray onDisk (false);
        ASSERT_EQ (SettingsFile::readSettings (run.home.getChildFile ("Vesk Audio/Corvan/Corvan.settings"), onDisk),
                   SettingsFile::ReadResult::loaded);
        // Each run adds 0, 1 or 2. With three runs per delta, up to 6 changes can be lost, the
        // total printed below.
        lost[run.delta] += (onDisk["uiScale"] != "150" ? 1 : 0) + (onDisk["FirstRun"] != "0" ? 1 : 0);

        EXPECT_EQ (scaleView, "uiScale=150 FirstRun=0");
        EXPECT_EQ (firstRunView, "uiScale=150 FirstRun=0");
    }

    for (int delta : deltas)
    {
        std::cout << "delta " << delta << " ms: " << lost[delta] << " of " << 2 * runsPerDelta << " changes lost\n";
        EXPECT_EQ (lost[delta], 0) << "delta " << delta << " ms";
    }
}

namespace
{
// Reads the file afresh, past the values the instance holds in memory. A missing key gives an
// empty string.
juce::String onDisk (const juce::String& key)
{
    juce::StringPairArray values (false);
    SettingsFile::readSettings (SettingsFile::getSettingsLocation(), values);
    return values[key];
}

int countLines (const testlog::ScopedLogCapture& log, const juce::String& text)
{
    int n = 0;
    for (const auto& line : log.messages())
        n += line.contains (text) ? 1 : 0;
    return n;
}
} // namespace

// A write that fails (a full disk) leaves the file as it was, is logged once, keeps the
// value in memory and is made again at the next tick once it can be.
TEST_F (SettingsFileTest, AFailedWriteIsLoggedOnceKeptAndMadeLater)
{
    auto* settings = SettingsFile::getInstance();
    settings->setValue ("uiScale", 120);
    ASSERT_EQ (onDisk ("uiScale"), "120");

    struct Case
    {
        const char* what;
        SafeFileWrite::Fault fault;
    };
    // Each fault breaks a different stage of saving: the first byte written, the flush or the
    // close.
    SafeFileWrite::Fault write, sync, close;
    write.bytesBeforeWriteFailure = 0;
    sync.failSync = true;
    close.failClose = true;
    const Case cases[] = { { "write", write }, { "flush", sync }, { "close", close } };

    int scale = 120;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testlog::ScopedLogCapture log;
        const auto before = onDisk ("uiScale");

        // Has to be set before the change, because setValue tries to write at once.
        SafeFileWrite::setFaultForTesting (c.fault);
        // The rounds use 130, 140 and 150, so the value differs from the last one each time and
        // really calls for a write.
        settings->setValue ("uiScale", scale += 10);
        // Gives false, true, false for 130, 140 and 150. It flips in each round, since setting the
        // same value again would write nothing.
        settings->setValue ("FirstRun", scale % 20 == 0); // a second change while the disk is full
        presettest::runMessagesFor (2 * SettingsFile::pollIntervalMs); // ticks retry, and fail

        // Two changes and the retries together log one line. Each round expects a line of its own,
        // so a successful write in between must allow the next failure to be logged.
        EXPECT_EQ (countLines (log, "couldn't save the settings"), 1) << log.messages().joinIntoString ("\n");
        EXPECT_TRUE (log.contains ("No space left on device"));
        EXPECT_EQ (settings->getUiScale(), scale);
        EXPECT_TRUE (settings->hasUnwrittenChanges());
        EXPECT_EQ (onDisk ("uiScale"), before);

        // An empty fault lets writes through again. No setValue follows, so the pending changes
        // can reach the file only by a retry.
        SafeFileWrite::setFaultForTesting ({});
        EXPECT_TRUE (presettest::runMessagesUntil ([&] { return onDisk ("uiScale") == juce::String (scale); }, 3000));
        EXPECT_EQ (onDisk ("FirstRun"), scale % 20 == 0 ? "1" : "0");
        EXPECT_FALSE (settings->hasUnwrittenChanges());
    }

    // Nothing but the file and its lock file is left in the folder.
    EXPECT_EQ (expectedFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 2);
}

// The same on a real, full file system.
TEST_F (SettingsFileTest, AFullDiskKeepsTheOldFileAndTheNewValueUntilThereIsRoom)
{
    // Mounted before the instance is first requested, so the settings folder is created on the
    // small file system.
    presettest::SmallFileSystem small (home.home.getChildFile ("Vesk Audio"), 64);
    if (! small.mounted)
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";

    auto* settings = SettingsFile::getInstance();
    settings->setValue ("uiScale", 120);
    ASSERT_EQ (onDisk ("uiScale"), "120");

    small.fillLeaving (0);
    testlog::ScopedLogCapture log;
    settings->setValue ("uiScale", 150);
    presettest::runMessagesFor (2 * SettingsFile::pollIntervalMs);

    EXPECT_EQ (onDisk ("uiScale"), "120");
    EXPECT_EQ (settings->getUiScale(), 150);
    EXPECT_EQ (countLines (log, "couldn't save the settings"), 1) << log.messages().joinIntoString ("\n");

    // Frees the space again; the waiting value must then be written without another change.
    small.where.getChildFile (".filler").deleteFile();
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return onDisk ("uiScale") == "150"; }, 3000));

    // A new start reads what was written.
    SettingsFile::deleteInstance();
    EXPECT_EQ (SettingsFile::getInstance()->getUiScale(), 150);
    // Ends the instance while small, a local of this test, still exists.
    SettingsFile::deleteInstance();
}

// What a killed process leaves behind goes at the next start, once a minute old.
TEST_F (SettingsFileTest, StaleTemporaryFilesGoAtStart)
{
    const auto folder = expectedFile.getParentDirectory();
    folder.createDirectory();
    // Two minutes is clearly past the one-minute limit, so a slow test run cannot blur the result.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2);

    struct Case
    {
        const char* name;
        bool aged, removed;
    };
    // Only the first entry meets every condition. The second is too new, and the rest are old
    // enough but differ in one part of the name: no hex digits, another extension, another prefix,
    // or the settings file itself.
    const Case cases[] = {
        { "Corvan_temp1a2b3c.settings", true, true },  { "Corvan_temp7f.settings", false, false },
        { "Corvan_tempXYZ.settings", true, false },    { "Corvan_temp1a2b.other", true, false },
        { "Other_temp1a2b.settings", true, false },    { "Corvan.settings", true, false },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithText ("x"));
        // The time is set after the text, because writing would make the file new again.
        if (c.aged)
            ASSERT_TRUE (file.setLastModificationTime (old));
    }

    // Called only for the clean-up at creation, so the files must already be in place and aged.
    SettingsFile::getInstance();

    for (const auto& c : cases)
        EXPECT_EQ (folder.getChildFile (c.name).exists(), ! c.removed) << c.name;
}
