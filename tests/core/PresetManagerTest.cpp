/*
 * Runs a PresetManager through what an editor or a host does with it: listing, stepping, loading,
 * saving and deleting presets, and following changes on the disk. A test puts files into the
 * temporary home, makes a processor whose manager lists them, acts, and then looks at the list,
 * the current preset, the modified flag and the files. Files that have to be listed from the start
 * are therefore added before makeProcessor(); later changes come in through settle() or a
 * hand-made delivery. Some notifications arrive through the message thread, so messages are run
 * before those are checked. The last test does without the fixture and puts managers on several
 * threads.
 */
#include "PresetTestSupport.h"
#include "core/CorvanAudioProcessor.h"
#include "core/PresetFiles.h"
#include "core/TargetedUndo.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace
{
using Idx = CorvanAudioProcessor::ParameterIndex;
using Preset = PresetManager::Preset;

// A minimal preset with the metadata and a single parameter. For the same mix, authors of equal
// length give texts of equal size, which the test of rewritten metadata relies on.
juce::String presetText (float mix, const juce::String& author = {})
{
    return "<Lumar pluginName=\"Corvan\" pluginVersion=\"66818\"><METADATA author=\"" + author
           + "\"/><PARAM id=\"paramMix\" value=\"" + juce::String (mix) + "\"/></Lumar>";
}

// Keeps each notification in order of arrival, so tests can check how many came as well as what
// they said. The tests hold it as a local and take it off the manager before it goes out of scope.
struct Notifications : PresetChangeListener
{
    void currentPresetChanged (Preset p) override { current.push_back (p); }
    void presetModifiedChanged (bool m) override { modified.push_back (m); }
    void presetListChanged() override { ++listChanges; }
    void quickLoadChanged() override { ++quickLoadChanges; }

    std::vector<Preset> current;
    std::vector<bool> modified;
    int listChanges = 0, quickLoadChanges = 0;
};

class PresetManagerTest : public ::testing::Test
{
protected:
    juce::File user() const { return home.userRoot(); }

    // Returns the file it was given, so a call can stand inside another expression. The usual mix
    // of 0.25 differs from the 1.0 that Default sets, which makes it visible which of the two was
    // loaded.
    juce::File addPreset (const juce::File& file, float mix = 0.25f, const juce::String& author = {})
    {
        presettest::writeText (file, presetText (mix, author));
        return file;
    }

    // On a second call the new processor is constructed while the old one still exists, and the
    // old one goes in the assignment, before init() runs. Tests that need the old one gone earlier
    // reset it themselves.
    CorvanAudioProcessor& makeProcessor()
    {
        processor = std::make_unique<CorvanAudioProcessor>();
        processor->init();
        return *processor;
    }

    PresetManager& manager() { return *processor->getPresetManager(); }

    /** Brings file changes in now, and any delivery the watcher's own thread posted
        meanwhile (it may have seen the change first). */
    void settle()
    {
        manager().rescan();
        presettest::runMessagesFor (30);
    }

    // Names in list order, with Default and the quick-load entries included.
    juce::StringArray names()
    {
        juce::StringArray n;
        for (const auto& p : manager().getPresets())
            n.add (p.name);
        return n;
    }

    // Ids of file presets depend on the order in which they were listed, so tests look them up.
    // The search has no group, so it passes over quick-load entries, and a name that isn't found
    // gives 0.
    int idOf (const juce::String& name) { return manager().findPreset ({}, name).id; }

    // Parameters hold values from 0 to 1; this converts to the parameter's own units.
    float plain (int index) const
    {
        auto* param = processor->getHostParameter (index);
        return param->convertFrom0to1 (param->getValue());
    }

    // Goes through the notifying setter, so to the manager it is an edit that can mark the preset
    // as modified.
    void setPlain (int index, float v) { auto* p = processor->getHostParameter (index); p->setValueNotifyingHost (p->convertTo0to1 (v)); }

    // A snapshot of every parameter, including those that presets leave alone, for checking that
    // nothing at all has changed.
    std::vector<float> values() const
    {
        std::vector<float> v;
        for (auto* param : processor->getParameters())
            v.push_back (param->getValue());
        return v;
    }

    // Declared before the processor: members are destroyed in reverse order, so the processor and
    // its manager go while the folders still exist.
    presettest::TemporaryHome home;
    std::unique_ptr<CorvanAudioProcessor> processor;
};
} // namespace

TEST_F (PresetManagerTest, ListsEveryPresetFileInSortOrder)
{
    addPreset (user().getChildFile ("Pop 10.veskpr"));
    addPreset (user().getChildFile ("Pop 2.veskpr"));
    addPreset (user().getChildFile ("pop 1.Lumarpr"));
    addPreset (user().getChildFile ("Quick Load/Q1.veskpr"));
    addPreset (home.common.getChildFile ("Pack/Zed.veskpr"));
    addPreset (home.common.getChildFile ("Pack/Alpha.veskpr"));
    addPreset (home.common.getChildFile ("Loose.veskpr"));
    // Neither of these is a preset: the extension has to be the last one, not just appear in the
    // name.
    presettest::writeText (user().getChildFile ("notes.txt"), "not a preset");
    presettest::writeText (user().getChildFile ("Readme.veskpr.doc"), "not a preset");

    makeProcessor();
    // Default leads, then the user's presets, then the common ones with the loose file before the
    // folder Pack. Quick-load entries go to the end although Q1 lies in the user's root. Within a
    // group, letter case is ignored and numbers count by value, so 2 comes before 10. The older
    // extension is listed too.
    EXPECT_EQ (names(), juce::StringArray ({ "Default", "pop 1", "Pop 2", "Pop 10", "Loose", "Alpha", "Zed", "Q1" }));

    const auto list = manager().getPresets();
    EXPECT_EQ (list[0].id, 1);
    EXPECT_EQ (list[0].group, "Factory Presets");
    EXPECT_EQ (list[0].author, "Vesk Audio");
    // Starts after Default, whose id is fixed at 1; presets from files are numbered from 1000 up
    // and so can't clash with it.
    for (int i = 1; i < list.size(); ++i)
        EXPECT_GE (list[i].id, 1000);

    // A file lying directly in the common root has no folder to take a group from, yet it is
    // listed and can be found by name.
    const auto loose = manager().findPreset ({}, "Loose");
    EXPECT_EQ (loose.group, "???");
    EXPECT_FALSE (loose.isUser);
    EXPECT_EQ (manager().findPreset ({}, "Alpha").group, "Pack");
    EXPECT_TRUE (manager().findPreset ({}, "Pop 2").isUser);
    EXPECT_EQ (manager().findPreset ({}, "Pop 2").group, "User Presets");

    // Quick-load entries are hidden from a search without a group.
    EXPECT_EQ (manager().findPreset ({}, "Q1").id, 0);
    // With its group given, the quick-load entry is found, and letter case counts neither in the
    // group nor in the name.
    const auto q = manager().findPreset ("user presets/quick load", "q1");
    EXPECT_TRUE (q.isQuickLoad);
    EXPECT_EQ (q.group, "User Presets/Quick Load");

    EXPECT_EQ (manager().getCurrentPresetId(), 1);
    EXPECT_FALSE (manager().isPresetModified());
    EXPECT_TRUE (manager().getGroups().contains ("Pack"));
}

TEST_F (PresetManagerTest, PreviousAndNextWrapAroundAndSkipQuickLoad)
{
    addPreset (user().getChildFile ("U1.veskpr"));
    addPreset (user().getChildFile ("U2.veskpr"));
    addPreset (home.common.getChildFile ("Quick Load/Q.veskpr"));
    makeProcessor();
    ASSERT_EQ (names(), juce::StringArray ({ "Default", "U1", "U2", "Q" }));

    // The steps go round Default, U1 and U2. U2 is the last of them, so the next one is Default,
    // even though Q follows it in the list.
    manager().setCurrentPreset (idOf ("U2"));
    EXPECT_EQ (manager().getPresetRelativeToCurrent (1).name, "Default");
    EXPECT_EQ (manager().getPresetRelativeToCurrent (0).name, "U2");
    EXPECT_EQ (manager().getPresetRelativeToCurrent (-1).name, "U1");

    // From Default, one step back wraps to U2, two forward also reach U2, and three forward make
    // the full turn.
    manager().setCurrentPreset (1);
    EXPECT_EQ (manager().getPresetRelativeToCurrent (-1).name, "U2");
    EXPECT_EQ (manager().getPresetRelativeToCurrent (2).name, "U2");
    EXPECT_EQ (manager().getPresetRelativeToCurrent (3).name, "Default");
    // Four steps back counted without a stop would be U2, U1, Default, U2; the search ends at
    // Default instead.
    EXPECT_EQ (manager().getPresetRelativeToCurrent (-4).name, "Default"); // a full turn stops at the current one
}

// A new instance lists the presets handed to it when it registers with the folder watcher,
// on the thread that makes it; the watcher's own first scan may deliver the same files
// at any moment, posted to the message thread. Whatever the order, and also when the
// two deliveries are applied at once on two threads, each file is listed once, and
// stepping with next (or previous), as the header does, visits every preset once and
// comes back to where it started.
TEST_F (PresetManagerTest, EachFileIsListedOnceWhateverTheOrderOfItsDeliveries)
{
    // Already in sort order, so the same sequence serves as the expected list and the expected
    // walk.
    const juce::StringArray presetNames { "Bass", "Lead", "Pad", "Pluck", "Vox" };
    // The delivery a first scan would make: all the files, and the folder they lie in.
    PresetDirectoryWatcher::FileChanges everything;
    for (const auto& name : presetNames)
        everything.addedFiles.add (addPreset (user().getChildFile (name + ".veskpr")).getFullPathName());
    everything.addedFolders.add (user().getFullPathName());

    struct Case
    {
        const char* name;
        int position; // of the added file before which the other delivery comes; -1: after the listing
        bool otherThread;
    };
    const Case cases[] = {
        { "before the first file", 0, false },   { "before the first file, another thread", 0, true },
        { "in the middle", 2, false },           { "in the middle, another thread", 2, true },
        { "before the last file", 4, false },    { "before the last file, another thread", 4, true },
        { "after the listing", -1, false },      { "after the listing, another thread", -1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The watcher goes too, so that the next manager registers with a new one and is handed
        // the files again. The processor is reset first because its manager is registered with the
        // old watcher.
        processor.reset();
        PresetDirectoryWatcher::deleteInstance();

        // The second thread is joined at once, so the listing waits in the middle until the
        // delivery has been applied. A listing that held a lock needed by presetFilesChanged would
        // hang here.
        auto deliver = [&] (PresetManager& m)
        {
            if (c.otherThread)
                std::thread ([&] { m.presetFilesChanged (everything); }).join();
            else
                m.presetFilesChanged (everything);
        };

        // Shows that the hook really ran; without it, a case whose hook didn't fire would pass
        // without any overlap having taken place.
        bool delivered = false;
        // Has to be set before the processor is made, since the listing that it interrupts happens
        // while the manager is being set up.
        if (c.position >= 0)
            PresetManager::runBeforeListingAddedFileForTesting (c.position, [&] (PresetManager& m)
            {
                delivered = true;
                deliver (m);
            });

        makeProcessor();
        if (c.position < 0)
        {
            deliver (manager());
            delivered = true;
        }
        presettest::runMessagesFor (30); // and whatever the watcher's thread posted
        // The hook is a static setting, so it is taken out again before the next case makes a
        // manager.
        PresetManager::runBeforeListingAddedFileForTesting (-1, nullptr);
        ASSERT_TRUE (delivered);

        EXPECT_EQ (names().joinIntoString (", "), "Default, Bass, Lead, Pad, Pluck, Vox");

        for (int direction : { 1, -1 })
        {
            // Each walk starts at Default and takes six steps, one for each of the five files and
            // one to come back.
            manager().setCurrentPreset (PresetManager::defaultPresetId);
            juce::StringArray visited;
            for (int step = 0; step < presetNames.size() + 1; ++step)
            {
                // The target is worked out anew from the current preset at each step. A file
                // listed twice would show up as a repeated name, or keep the walk from getting
                // back to Default.
                LoadPresetAction next (*processor, manager().getPresetRelativeToCurrent (direction).id);
                next.performOn (*processor);
                visited.add (manager().getCurrentPreset().name);
            }
            EXPECT_EQ (visited.joinIntoString (", "), direction > 0 ? "Bass, Lead, Pad, Pluck, Vox, Default"
                                                                    : "Vox, Pluck, Pad, Lead, Bass, Default");
        }
    }
}

// Many files in one delivery are listed as one at a time would be: each after the
// entries equal to it, ids in delivery order, a file named twice (letter case aside)
// listed once.
TEST_F (PresetManagerTest, ADeliveryOfManyFilesListsThemAsOneByOne)
{
    const auto listed = addPreset (user().getChildFile ("Pop.veskpr"));
    makeProcessor();
    // This id was given out before the delivery, so the new files are expected to count on from
    // it.
    const int listedId = idOf ("Pop");

    PresetDirectoryWatcher::FileChanges changes;
    const auto lumar = addPreset (user().getChildFile ("Pop.Lumarpr"));
    const auto alpha = addPreset (user().getChildFile ("Alpha.veskpr"));
    const auto zed = addPreset (user().getChildFile ("Zed.veskpr"));
    // Differs from Pop.Lumarpr in letter case only. Both files exist, so it is the comparison of
    // paths that must drop one, not a missing file.
    const auto upper = addPreset (user().getChildFile ("POP.LUMARPR")); // another file on this file system
    // Zed comes first on purpose, so that delivery order and sort order differ and the ids show
    // which of them was used. The upper-case path comes after its twin and is the one left out.
    changes.addedFiles.addArray ({ zed.getFullPathName(), lumar.getFullPathName(), alpha.getFullPathName(),
                                   upper.getFullPathName() });
    manager().presetFilesChanged (changes);

    juce::StringArray paths;
    std::vector<int> ids;
    for (const auto& p : manager().getPresets())
    {
        paths.add (p.path);
        ids.push_back (p.id);
    }
    // Default has no file, so an empty path stands for it. The new Pop goes behind the one already
    // listed, because the two names are equal.
    juce::StringArray expected;
    for (const auto& f : { juce::File(), alpha, listed, lumar, zed })
        expected.add (f == juce::File() ? juce::String() : f.getFullPathName());
    EXPECT_EQ (paths, expected);
    // Read in list order, the ids after Default are listedId + 3, listedId, listedId + 2 and
    // listedId + 1: Alpha was third in the delivery, the second Pop was second and Zed was first.
    EXPECT_EQ (ids[2], listedId);
    EXPECT_EQ (ids[4], listedId + 1); // Zed came first in the delivery
    EXPECT_EQ (ids[3], listedId + 2);
    EXPECT_EQ (ids[1], listedId + 3);
}

// Each instance reads a file's metadata as the file is now, even when a rewrite kept its
// size and modification time.
TEST_F (PresetManagerTest, ANewInstanceSeesMetadataWrittenSince)
{
    const auto file = addPreset (user().getChildFile ("Lead.veskpr"), 0.25f, "Ana");
    makeProcessor();
    EXPECT_EQ (manager().findPreset ({}, "Lead").author, "Ana");

    // "Ana" and "Bea" are equally long, so the size stays the same, and this time is put back
    // after the rewrite. Neither of them can then reveal that the content is new.
    const auto time = file.getLastModificationTime();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    {
        juce::FileOutputStream out (file); // rewritten in place: same inode and size
        // The stream opens an existing file at its end, so without this the text would be
        // appended. The enclosing block closes the stream before the old time is set, as a later
        // write would change the time again.
        out.setPosition (0);
        out.writeText (presetText (0.25f, "Bea"), false, false, nullptr);
    }
    ASSERT_TRUE (file.setLastModificationTime (time));

    // The second instance must read the file itself; an author remembered from the first one would
    // still be Ana.
    makeProcessor();
    EXPECT_EQ (manager().findPreset ({}, "Lead").author, "Bea");
}

// The host's one program carries the current preset's name.
TEST_F (PresetManagerTest, TheProgramIsNamedAfterTheCurrentPreset)
{
    addPreset (user().getChildFile ("Lead.veskpr"));
    makeProcessor();
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getProgramName (0), "Default");

    manager().setCurrentPreset (idOf ("Lead"));
    EXPECT_EQ (processor->getProgramName (0), "Lead");
}

TEST_F (PresetManagerTest, OnlyARealEditOfAPresetParameterMarksItModified)
{
    addPreset (user().getChildFile ("Lead.veskpr"), 0.25f);
    makeProcessor();
    Notifications n;
    manager().addListener (&n);

    manager().setCurrentPreset (idOf ("Lead"));
    EXPECT_NEAR (plain (Idx::idxMix), 0.25f, 1.0e-6f);
    EXPECT_FALSE (manager().isPresetModified());
    // Loading reports the cleared flag once, and here, on the message thread, it does so before
    // any messages are run.
    ASSERT_EQ (n.modified, std::vector<bool> { false });

    auto* mix = processor->getHostParameter (Idx::idxMix);
    const float loaded = mix->getValue();

    // A change this small counts as rounding and not as an edit. The pitch reference is changed by
    // a clear amount, but presets don't hold it, so the flag stays down as well.
    mix->setValueNotifyingHost (loaded + 0.000005f);
    setPlain (Idx::idxPitchReference, 447.0f); // not part of presets
    EXPECT_FALSE (manager().isPresetModified());

    mix->setValueNotifyingHost (loaded + 0.001f);
    EXPECT_TRUE (manager().isPresetModified());
    // The preset is already marked, so this second edit must not send another notification.
    mix->setValueNotifyingHost (loaded + 0.002f);

    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return n.modified.size() >= 2; }));
    // Keeps the messages running after the expected notification, so that a surplus one would have
    // time to arrive and be counted.
    presettest::runMessagesFor (150);
    EXPECT_EQ (n.modified, (std::vector<bool> { false, true })); // one notification

    // From another thread (host automation): only the flag is set there, the listeners
    // hear about it on the message thread.
    manager().setCurrentPreset (idOf ("Lead"));
    std::thread automation ([mix, loaded] { mix->setValueNotifyingHost (loaded + 0.01f); });
    // The flag is checked right after the join and before any messages run, so it must have been
    // set on the automation thread itself.
    automation.join();
    EXPECT_TRUE (manager().isPresetModified());
    // The four entries are false for the first load, true for the edits, false for loading again
    // and true for the automation.
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return n.modified.size() == 4 && n.modified.back(); }));

    manager().removeListener (&n);
}

TEST_F (PresetManagerTest, LosingTheCurrentFileMakesDefaultCurrentAndModified)
{
    const auto file = addPreset (user().getChildFile ("Lead.veskpr"), 0.25f);
    makeProcessor();
    manager().setCurrentPreset (idOf ("Lead"));
    Notifications n;
    manager().addListener (&n);
    // Taken before the file goes: the sound must stay as it is. Default then counts as modified,
    // since the mix is still 0.25 and not the 1.0 that Default would set.
    const auto before = values();

    file.deleteFile();
    settle();

    EXPECT_EQ (manager().getCurrentPresetId(), 1);
    EXPECT_TRUE (manager().isPresetModified());
    EXPECT_EQ (values(), before);
    ASSERT_FALSE (n.current.empty());
    EXPECT_EQ (n.current.back().name, "Default");
    EXPECT_FALSE (names().contains ("Lead"));
    EXPECT_GE (n.listChanges, 1);
    manager().removeListener (&n);
}

// The file of a listed preset went or changed between the listing and the load: nothing
// is applied, the current preset stays as it was, the caller learns why, and the list
// follows the disk.
TEST_F (PresetManagerTest, APresetWhoseFileCannotBeLoadedLeavesTheCurrentOne)
{
    // breakIt spoils the file after it has been listed, reason is the end of the expected message,
    // and stillListed says whether the entry survives the failed load.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> breakIt;
        const char* reason;
        bool stillListed;
    };
    // A FIFO blocks a reader that opens it while nobody writes, so the load has to find out what
    // kind of file it is before reading. A file that is not XML is still an ordinary file of
    // permitted size, which is why it alone stays listed.
    const Case cases[] = {
        { "deleted", [] (const juce::File& f) { f.deleteFile(); }, "no longer exists", false },
        { "oversize",
          [] (const juce::File& f)
          {
              juce::FileOutputStream out (f);
              // Going back to the start and truncating empties the file in place; it is then
              // filled to one byte over the limit.
              out.setPosition (0);
              out.truncate();
              juce::MemoryBlock block ((size_t) qolt::SafeXml::maximumFileBytes + 1, true);
              out.write (block.getData(), block.getSize());
          },
          "cannot be read", false },
        { "a FIFO", [] (const juce::File& f) { f.deleteFile(); mkfifo (f.getFullPathName().toRawUTF8(), 0644); },
          "cannot be read", false },
        { "not XML", [] (const juce::File& f) { f.replaceWithText ("not a preset"); }, "is not a preset", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own home inside the fixture's. The processor made here is held by the
        // fixture and would outlive it, so the end of the round resets the processor first.
        presettest::TemporaryHome caseHome;
        addPreset (caseHome.userRoot().getChildFile ("Kept.veskpr"), 0.3f);
        const auto target = addPreset (caseHome.userRoot().getChildFile ("Target.veskpr"), 0.8f);
        makeProcessor();
        // Kept has a mix of 0.3 and Target 0.8, so even a partly applied load would show in the
        // values.
        ASSERT_TRUE (manager().setCurrentPreset (idOf ("Kept")).wasOk());
        const auto before = values();
        Notifications n;
        manager().addListener (&n);

        c.breakIt (target);
        const auto result = manager().setCurrentPreset (idOf ("Target"));
        // Lets the list catch up with the disk before it is checked further down.
        presettest::runMessagesFor (30);

        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(),
                   "Couldn't load the preset 'Target': its file '" + target.getFullPathName() + "' " + c.reason);
        EXPECT_EQ (manager().getCurrentPreset().name, "Kept");
        EXPECT_FALSE (manager().isPresetModified());
        EXPECT_EQ (values(), before);
        // Not even a passing switch is allowed: the listener must not have heard of another preset
        // at any time during the failed load.
        EXPECT_TRUE (n.current.empty());
        EXPECT_EQ (names().contains ("Target"), c.stillListed);

        manager().removeListener (&n);
        processor.reset();
    }
}

TEST_F (PresetManagerTest, DeleteMovesUserPresetsToTheTrashOnly)
{
    const auto lead = addPreset (user().getChildFile ("Lead.veskpr"));
    const auto installed = addPreset (home.common.getChildFile ("Pack/Installed.veskpr"));
    makeProcessor();
    manager().setCurrentPreset (idOf ("Lead"));

    ::testing::internal::CaptureStdout();
    const auto result = manager().deletePreset (idOf ("Lead"));
    const auto output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    presettest::runMessagesFor (30);
    EXPECT_NE (output.find ("Deleting " + lead.getFullPathName().toStdString()), std::string::npos);
    EXPECT_FALSE (lead.exists());
    EXPECT_TRUE (home.trash().getChildFile ("files/Lead.veskpr").existsAsFile());
    EXPECT_TRUE (home.trash().getChildFile ("info/Lead.veskpr.trashinfo").existsAsFile());
    EXPECT_FALSE (names().contains ("Lead")); // rescanned at once
    // Deleting the current preset ends as losing its file does: Default becomes current and counts
    // as modified.
    EXPECT_EQ (manager().getCurrentPresetId(), 1);
    EXPECT_TRUE (manager().isPresetModified());

    // Presets below the common root are refused by the manager itself, and their file is not
    // touched.
    const auto refused = manager().deletePreset (idOf ("Installed"));
    EXPECT_EQ (refused.getErrorMessage(), "Could not delete '" + installed.getFullPathName() + "' as it is not a user preset");
    EXPECT_TRUE (installed.existsAsFile());

    // An unknown id and Default's id 1 get the same answer. Neither has a file, so the quotes in
    // the message are empty.
    EXPECT_EQ (manager().deletePreset (424242).getErrorMessage(), "Could not delete '' as it does not exist");
    EXPECT_EQ (manager().deletePreset (1).getErrorMessage(), "Could not delete '' as it does not exist");
}

TEST_F (PresetManagerTest, APresetSavedAndDeletedBeforeAnyScanLeavesNoEntry)
{
    makeProcessor();
    // Saving puts the entry into the list without waiting for a scan. The watcher may thus not
    // know the file when it is deleted, and the entry has to go even if no scan ever reports a
    // removal.
    const auto saved = manager().savePreset ("User Presets", "Brief", {});
    ASSERT_TRUE (saved.result.wasOk()) << saved.result.getErrorMessage();
    ASSERT_TRUE (names().contains ("Brief"));

    ASSERT_TRUE (manager().deletePreset (saved.id).wasOk());
    EXPECT_FALSE (names().contains ("Brief"));
    // Checked again after the messages, because a late report that the file was added could
    // otherwise bring the entry back.
    presettest::runMessagesFor (30);
    EXPECT_FALSE (names().contains ("Brief"));
    // Looking up an id that is gone gives a preset whose id is 0.
    EXPECT_EQ (manager().getPreset (saved.id).id, 0);
}

TEST_F (PresetManagerTest, DeleteWithoutATrashKeepsTheFile)
{
    const auto lead = addPreset (user().getChildFile ("Lead.veskpr"));
    makeProcessor();
    // Set up only after the preset has been listed, so nothing but the trash is affected. The
    // message has to name the folder that was tried, which is Trash below the blocking file.
    const auto blocker = home.base.getChildFile ("blocker");
    blocker.replaceWithText ("x");
    setenv ("XDG_DATA_HOME", blocker.getFullPathName().toRawUTF8(), 1);

    const auto result = manager().deletePreset (idOf ("Lead"));
    EXPECT_EQ (result.getErrorMessage(), "Failed to move '" + lead.getFullPathName()
                                             + "' to the trash: there is no usable trash folder at '"
                                             + blocker.getChildFile ("Trash").getFullPathName() + "'");
    EXPECT_TRUE (lead.existsAsFile());
    EXPECT_TRUE (names().contains ("Lead"));
}

// The trash on a nearly full file system of its own (one page free): the copy cannot be
// written, so the preset stays where it was, listed, and the user is told why.
TEST_F (PresetManagerTest, DeletingIntoAFullTrashKeepsThePreset)
{
    presettest::SmallFileSystem small (home.base.getChildFile ("small"), 64);
    if (! small.mounted)
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";

    juce::String author;
    // More than 20000 characters of author make the preset several times larger than the 4096
    // bytes left free below, so its copy can't fit.
    while (author.length() < 20000)
        author << "A long author name ";
    const auto lead = addPreset (user().getChildFile ("Lead.veskpr"), 0.25f, author);
    const auto bytes = lead.loadFileAsString();
    makeProcessor();

    setenv ("XDG_DATA_HOME", small.where.getFullPathName().toRawUTF8(), 1);
    // The trash folders are made before the space is filled, so that the failure comes from
    // copying the preset and not from creating folders.
    ASSERT_TRUE (small.where.getChildFile ("Trash/files").createDirectory().wasOk());
    ASSERT_TRUE (small.where.getChildFile ("Trash/info").createDirectory().wasOk());
    small.fillLeaving (4096);

    const auto result = manager().deletePreset (idOf ("Lead"));
    // Points back to the fixture's own data folder as soon as the delete is over, before the
    // results are checked.
    setenv ("XDG_DATA_HOME", home.home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("Failed to move '" + lead.getFullPathName() + "' to the trash: "));
    EXPECT_TRUE (result.getErrorMessage().contains ("No space left on device")) << result.getErrorMessage();
    EXPECT_EQ (lead.loadFileAsString(), bytes);
    EXPECT_TRUE (names().contains ("Lead"));
    // Neither the partial copy nor a record of it may stay in the trash; what counts is the
    // untouched original compared above.
    EXPECT_FALSE (small.where.getChildFile ("Trash/files/Lead.veskpr").exists());
    EXPECT_EQ (small.where.getChildFile ("Trash/info").getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (PresetManagerTest, SavingANewNameMakesItCurrentOnce)
{
    makeProcessor();
    Notifications n;
    manager().addListener (&n);
    // Saving has to clear the modified flag, so an edit raises it first.
    setPlain (Idx::idxMix, 0.6f);

    const auto saved = manager().savePreset ("User Presets", "Fresh", { "Me", { "Pop" } });
    ASSERT_TRUE (saved.result.wasOk()) << saved.result.getErrorMessage();
    EXPECT_GE (saved.id, 1000);
    EXPECT_EQ (manager().getCurrentPresetId(), saved.id);
    EXPECT_FALSE (manager().isPresetModified());
    // Counted before any messages run: the save tells listeners once that the list changed and
    // once that the preset did.
    EXPECT_EQ (n.listChanges, 1);
    ASSERT_EQ (n.current.size(), 1u);
    EXPECT_EQ (n.current[0].name, "Fresh");

    const auto file = user().getChildFile ("Fresh.veskpr");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (user().findChildFiles (juce::File::findFiles, false, "*").size(), 1); // no temporary left over

    // Now the watcher may report the same file. It must be matched with the entry that the save
    // added, not listed a second time.
    settle();
    EXPECT_EQ (names(), juce::StringArray ({ "Default", "Fresh" }));
    EXPECT_EQ (manager().findPreset ({}, "Fresh").author, "Me");
    manager().removeListener (&n);
}

TEST_F (PresetManagerTest, SavingWithAnotherLetterCaseOverwritesTheUsersOwnFile)
{
    const auto existing = addPreset (user().getChildFile ("Vocals/Soft/Breathy.veskpr"), 0.25f);
    const auto installed = addPreset (home.common.getChildFile ("Breathy.veskpr"), 0.75f);
    makeProcessor();
    // Looked up with its group, because the installed preset has the same name and a search by
    // name alone could return that one.
    const int id = manager().findPreset ("User Presets/Vocals/Soft", "Breathy").id;
    ASSERT_NE (id, 0);

    setPlain (Idx::idxMix, 0.5f);
    // The group asked for is the user root and the name is in capitals, yet the user's preset in
    // Vocals/Soft is the one meant: it is found by name in any of the user's folders, whatever the
    // letter case, and keeps its id.
    const auto saved = manager().savePreset ("User Presets", "BREATHY", {});
    ASSERT_TRUE (saved.result.wasOk()) << saved.result.getErrorMessage();
    EXPECT_EQ (saved.id, id);
    EXPECT_EQ (manager().getCurrentPresetId(), id);

    // Written into the preset's own file, in its own folder; nothing new appears.
    EXPECT_EQ (user().findChildFiles (juce::File::findFiles, true, "*").size(), 1);
    EXPECT_TRUE (existing.existsAsFile());
    auto xml = juce::parseXML (existing);
    EXPECT_NEAR (xml->getChildByAttribute ("id", "paramMix")->getDoubleAttribute ("value"), 0.5, 1.0e-6);
    // The installed preset of the same name is not the user's, so its content must be unchanged.
    EXPECT_EQ (installed.loadFileAsString(), presetText (0.75f));

    settle();
    // Default, the user's Breathy and the installed one.
    EXPECT_EQ (names().size(), 3);
}

TEST_F (PresetManagerTest, WhiteSpaceAroundANameIsDroppedBeforeSaving)
{
    makeProcessor();

    const auto saved = manager().savePreset ("User Presets", "  Lead Vocal \t", {});
    ASSERT_TRUE (saved.result.wasOk()) << saved.result.getErrorMessage();
    EXPECT_EQ (manager().getPreset (saved.id).name, "Lead Vocal");
    EXPECT_EQ (manager().getCurrentPreset().name, "Lead Vocal");
    EXPECT_TRUE (user().getChildFile ("Lead Vocal.veskpr").existsAsFile());

    // The same name with other white space is the same preset.
    const auto again = manager().savePreset ("User Presets", " Lead Vocal", {});
    ASSERT_TRUE (again.result.wasOk());
    EXPECT_EQ (again.id, saved.id);
    EXPECT_EQ (user().findChildFiles (juce::File::findFiles, true, "*").size(), 1);

    settle();
    EXPECT_EQ (names(), juce::StringArray ({ "Default", "Lead Vocal" }));
}

TEST_F (PresetManagerTest, UnicodeSpacesAndInvisibleCharactersAreWhiteSpaceInNames)
{
    makeProcessor();
    // JUCE's wide character has 32 bits on this platform, so the literal can be read in place and
    // the string built from its code points.
    const auto utf32 = [] (const char32_t* text) { return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (text))); };

    // Names that draw as nothing are refused like a blank name: no file, no entry.
    for (const auto* blank : { U"\u00a0\u00a0\u00a0", U"\u2003", U"\u3000", U"\u200b", U"\u1680\u2000\u200a\u202f\u205f",
                               U"\u200c\u200d\u2060\ufeff", U"\u3164", U" \t\u00a0" })
    {
        const auto name = utf32 (blank);
        // These names can't be seen in a failure message, so the trace spells them out; an
        // ideographic space, for example, appears as "U+3000".
        juce::String codePoints;
        for (auto c = name.getCharPointer(); ! c.isEmpty(); ++c)
            codePoints << "U+" << juce::String::toHexString ((int) *c) << " ";
        SCOPED_TRACE (codePoints);
        const auto saved = manager().savePreset ("User Presets", name, {});
        EXPECT_TRUE (saved.result.failed());
        // A refused save gives no id, so a caller can't mistake it for an entry in the list.
        EXPECT_EQ (saved.id, 0);
    }
    EXPECT_TRUE (user().findChildFiles (juce::File::findFiles, true, "*").isEmpty());
    EXPECT_EQ (names(), juce::StringArray ({ "Default" }));

    // Around a name they are dropped, so no look-alike of the preset is made.
    const auto lead = manager().savePreset ("User Presets", utf32 (U"\u00a0Lead\u3000"), {});
    ASSERT_TRUE (lead.result.wasOk()) << lead.result.getErrorMessage();
    EXPECT_EQ (manager().getPreset (lead.id).name, "Lead");
    EXPECT_TRUE (user().getChildFile ("Lead.veskpr").existsAsFile());
    // The second of these also differs in letter case, so trimming and the comparison without
    // letter case have to work together.
    for (const auto* same : { U"\u200bLead\ufeff", U"\u2003lead", U"Lead\u00a0\u00a0" })
    {
        const auto again = manager().savePreset ("User Presets", utf32 (same), {});
        ASSERT_TRUE (again.result.wasOk());
        EXPECT_EQ (again.id, lead.id);
    }
    EXPECT_EQ (user().findChildFiles (juce::File::findFiles, true, "*").size(), 1);

    settle();
    EXPECT_EQ (names(), juce::StringArray ({ "Default", "Lead" }));
}

TEST_F (PresetManagerTest, ResavingAnOldExtensionReplacesTheFileAfterWriting)
{
    const auto old = addPreset (user().getChildFile ("Old.Lumarpr"));
    makeProcessor();
    const int id = idOf ("Old");

    const auto saved = manager().savePreset ("User Presets", "Old", {});
    ASSERT_TRUE (saved.result.wasOk());
    EXPECT_EQ (saved.id, id);
    // The file with the older extension goes once the new one is there. The entry keeps its id and
    // only its path moves, so ids held elsewhere stay usable.
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (user().getChildFile ("Old.veskpr").existsAsFile());
    EXPECT_EQ (manager().getPreset (id).path, user().getChildFile ("Old.veskpr").getFullPathName());

    // The rescan sees one file gone and another come; together they must still be one entry.
    settle();
    EXPECT_EQ (names(), juce::StringArray ({ "Default", "Old" }));
}

TEST_F (PresetManagerTest, RefusedSavesWriteNothing)
{
    makeProcessor();
    const auto outside = home.base.getChildFile ("escape.veskpr");

    // Three kinds of refusal: names that are blank, dots only or hold a forbidden character;
    // groups that climb out of the user's folder with ".."; and groups that are not the user's at
    // all, including an empty one.
    const std::pair<const char*, const char*> cases[] = {
        { "User Presets", "" }, { "User Presets", " " }, { "User Presets", "   " }, { "User Presets", "." }, { "User Presets", ".." }, { "User Presets", "../../../escape" },
        { "User Presets", "a/b" }, { "User Presets", "a\\b" }, { "User Presets", "tab\there" }, { "User Presets", "why?" },
        { "User Presets", "a:b" }, { "User Presets/../../../..", "escape" }, { "User Presets/x/../..", "escape" },
        { "Factory Presets", "Mine" }, { "Pack", "Mine" }, { "", "Mine" },
    };

    for (const auto& [group, name] : cases)
    {
        const auto result = manager().savePreset (group, name, {});
        EXPECT_TRUE (result.result.failed()) << group << " / " << name;
        EXPECT_EQ (result.id, 0);
    }

    // Searched from the base of the temporary home and not from the user root, so a file that got
    // out into a neighbouring folder is found too.
    EXPECT_EQ (home.base.findChildFiles (juce::File::findFiles, true, "*.veskpr").size(), 0);
    EXPECT_FALSE (outside.exists());
    EXPECT_EQ (names(), juce::StringArray ("Default"));
}

TEST_F (PresetManagerTest, DefaultResetsOnlyWhatPresetsReset)
{
    makeProcessor();
    setPlain (Idx::idxMix, 0.3f);
    // Presets don't hold the pitch reference. Choosing Default must bring the mix from 0.3 back to
    // 1.0 and leave this at 445.
    setPlain (Idx::idxPitchReference, 445.0f);
    manager().setCurrentPreset (1);
    EXPECT_FLOAT_EQ (plain (Idx::idxMix), 1.0f);
    EXPECT_EQ (plain (Idx::idxPitchReference), 445.0f);
    EXPECT_FALSE (manager().isPresetModified());
}

TEST_F (PresetManagerTest, FavouritesAndQuickLoadSlots)
{
    addPreset (user().getChildFile ("U1.veskpr"));
    addPreset (home.common.getChildFile ("Quick Load/Q1.veskpr"));
    // The first entry matches U1 whatever its letter case. The second has an empty group, and such
    // a search passes over quick-load presets, so Q1 does not become a favourite.
    presettest::writeText (user().getChildFile ("favorites.xml"),
                           R"(<Favs><preset group="user presets" name="u1"/><Preset group="" name="Q1"/></Favs>)");
    // Only the first entry gives a slot: the second has no slot number and the third names a
    // preset that doesn't exist. Without a group, an entry of this index is looked up among the
    // quick-load presets.
    presettest::writeText (home.common.getChildFile ("Quick Load/index.xml"),
                           R"(<Index><QuickLoad slot="3" name="Q1"/><QuickLoad name="Q1"/><QuickLoad slot="4" name="Missing"/></Index>)");
    makeProcessor();

    EXPECT_TRUE (manager().findPreset ({}, "U1").isFavorite);
    EXPECT_FALSE (manager().findPreset ("Quick Load", "Q1").isFavorite);
    const auto slots = manager().getQuickLoadSlots();
    ASSERT_EQ (slots.size(), 1u);
    EXPECT_EQ (slots.at (3), manager().findPreset ("Quick Load", "Q1").id);

    // The user's index takes over once it exists.
    Notifications n;
    manager().addListener (&n);
    presettest::writeText (user().getChildFile ("Quick Load/index.xml"), R"(<Index><QuickLoad slot="1" group="User Presets" name="U1"/></Index>)");
    settle();
    EXPECT_GE (n.quickLoadChanges, 1);
    // The two indexes are not merged: slot 3 of the common one is gone and only the user's slot 1
    // is left.
    EXPECT_EQ (manager().getQuickLoadSlots(), (std::map<int, int> { { 1, idOf ("U1") } }));
    manager().removeListener (&n);
}

TEST_F (PresetManagerTest, AnOutdatedDeliveryDoesNotContradictTheDisk)
{
    const auto kept = addPreset (user().getChildFile ("Kept.veskpr"));
    makeProcessor();
    manager().setCurrentPreset (idOf ("Kept"));

    // What the watcher's thread may have posted before a rescan that already went
    // through: a file that has been deleted since, and the removal of one that is back.
    PresetDirectoryWatcher::FileChanges old;
    old.addedFiles.add (user().getChildFile ("Deleted.veskpr").getFullPathName());
    old.removedFiles.add (kept.getFullPathName());
    // Handed over directly, so that it reaches the manager after its listing, as a late message
    // would.
    manager().presetFilesChanged (old);

    // The disk decides over the delivery: a path without a file is not added, and a file that
    // exists is not removed. Kept therefore stays current, with no fallback to Default and no
    // modified flag.
    EXPECT_EQ (names(), juce::StringArray ({ "Default", "Kept" }));
    EXPECT_EQ (manager().getCurrentPreset().name, "Kept");
    EXPECT_FALSE (manager().isPresetModified());
}

// Hosts create and destroy instances on threads of their own, while the message thread
// tells the settings file's listeners about a change: preset managers come and go on
// three threads while the file broadcasts.
TEST (PresetManagerConcurrency, PresetManagersComeAndGoWhileTheSettingsBroadcast)
{
    // Declared before the processor and the threads' managers, so the folders outlast everything
    // that uses them.
    presettest::TemporaryHome home;
    // Fetched before the threads start, so the settings object already exists when the first
    // managers are made.
    auto* settings = SettingsFile::getInstance();
    ASSERT_NE (settings, nullptr);
    CorvanAudioProcessor processor;
    processor.init();

    // Counts the threads still at work. Joining them straight away would block this thread, which
    // has to go on broadcasting while they run.
    std::atomic<int> running { 3 };
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t)
        hosts.emplace_back ([&running, &processor]
        {
            for (int i = 0; i < 30; ++i)
            {
                // Each of the 90 managers lives for about a millisecond, long enough for a
                // broadcast to fall between its construction and its destruction. All of them
                // share the one processor.
                auto manager = std::make_unique<PresetManager> (processor);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            --running;
        });

    int broadcasts = 0;
    while (running.load() > 0)
    {
        // Calls the listeners directly on this thread, so a manager may be leaving on its own
        // thread at the very moment the list of listeners is gone through.
        settings->sendSynchronousChangeMessage();
        presettest::runMessagesFor (1);
        ++broadcasts;
    }
    for (auto& t : hosts)
        t.join();
    // Messages posted on behalf of managers that are gone get delivered here, while the processor
    // still exists.
    presettest::runMessagesFor (20);
    // Makes sure that the broadcasts really ran beside the threads. Otherwise the test passes by
    // getting here without a crash or a hang.
    EXPECT_GT (broadcasts, 0);
}
