/*
 * Drives SubPresetManager against real files in a temporary home: listing, look-up, loading,
 * saving, following the disk, and being built or destroyed off the message thread. Most tests
 * write their files first and then call makeManager(), so that the first scan already lists them;
 * idOf() needs that manager to exist. Content passes through ChainClient, whose counters show
 * whether the manager asked it at all. Later disk changes arrive through the shared
 * PresetDirectoryWatcher or are handed straight to presetFilesChanged(). Change messages are
 * delivered asynchronously, so a test has to run the message loop before it looks at a
 * MessageCounter.
 */
#include "PresetTestSupport.h"
#include "core/PresetFiles.h"
#include "core/SubPresetManager.h"
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace
{
using Id = SubPresetManager::Id;

/** A client whose whole content is one text: "Chain" elements carry it in "value". */
struct ChainClient : SubPresetManager::Client
{
    void loadDefaultSubPreset() override
    {
        value = "default";
        ++defaultLoads;
    }

    // An empty return means success; other text becomes the error message of the manager's load().
    // The counter rises before the tag check and the value is set after it, so a refused element
    // counts as asked but leaves the old content in place.
    juce::String loadSubPreset (const juce::XmlElement& content) override
    {
        ++loads;
        if (! content.hasTagName ("Chain"))
            return "Not a chain: " + content.getTagName();

        value = content.getStringAttribute ("value");
        return {};
    }

    // Returning null is how the client says it has nothing to save. The call is counted even then,
    // so saves == 0 proves that the manager gave up before asking.
    std::unique_ptr<juce::XmlElement> saveSubPreset() override
    {
        ++saves;
        if (refuseSave)
            return nullptr;

        auto xml = std::make_unique<juce::XmlElement> ("Chain");
        xml->setAttribute ("value", value);
        return xml;
    }

    juce::String value;
    int defaultLoads = 0, loads = 0, saves = 0;
    bool refuseSave = false;
};

// Counts deliveries, not sends: JUCE merges change messages that are still pending into one
// callback. Tests therefore check that the count grew, or stayed at zero, and not an exact number.
// The broadcaster must outlive the counter, whose destructor still calls it.
struct MessageCounter : juce::ChangeListener
{
    explicit MessageCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~MessageCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

constexpr const char* extension = ".vchain";

// The value is pasted in without XML escaping, so it must not contain quotes, ampersands or angle
// brackets.
juce::String chainText (const juce::String& value)
{
    return "<Chain value=\"" + value + "\"/>";
}

// Gives 0 when the file cannot be read by stat, so a caller that compares inodes should first
// check that it got a real one.
ino_t inodeOf (const juce::File& file)
{
    struct stat info {};
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

// Searches subfolders too and returns files without folders, including names that start with a
// dot, so a forgotten temporary file would show up. Sorting makes two listings comparable with ==,
// whatever order the file system returns.
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        paths.add (entry.getFile().getFullPathName());
    paths.sort (false);
    return paths;
}

class SubPresetManagerTest : public ::testing::Test
{
protected:
    juce::File commonChains() const { return home.common.getChildFile ("Chains"); }
    juce::File userChains() const { return home.userRoot().getChildFile ("Chains"); }

    juce::File addFile (const juce::File& file, const juce::String& value = "x")
    {
        presettest::writeText (file, chainText (value));
        return file;
    }

    // The manager scans while it is constructed: files written before this call are listed at
    // once, later ones need a watcher pass or a direct presetFilesChanged() call.
    SubPresetManager& makeManager()
    {
        manager = std::make_unique<SubPresetManager> ("Chains", extension, client);
        return *manager;
    }

    /** Brings file changes in now, and any delivery the watcher's thread posted meanwhile. */
    void settle()
    {
        PresetDirectoryWatcher::getInstance()->update();
        presettest::runMessagesFor (30);
    }

    Id idOf (const juce::File& file) { return manager->findIdByPath (file.getFullPathName()); }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // manager goes while the client it was given and the temporary folders still exist.
    presettest::TemporaryHome home;
    ChainClient client;
    std::unique_ptr<SubPresetManager> manager;
};
} // namespace

TEST_F (SubPresetManagerTest, ListsInstalledAndUserFilesWithTheirGroups)
{
    struct Listed
    {
        juce::File file;
        const char* group;
        bool isUser;
    };
    // The group is the folder relative to the category folder. Files at the top get "Factory
    // Presets" or "User Presets"; in subfolders, installed files show the bare path and user files
    // keep the prefix, so Pack/Deep gives "Pack/Deep" but Live gives "User Presets/Live".
    // Dark.VCHAIN also shows that the extension matches in either letter case.
    const Listed listed[] = {
        { commonChains().getChildFile ("Warm.vchain"), "Factory Presets", false },
        { commonChains().getChildFile ("Pack/Bright.vchain"), "Pack", false },
        { commonChains().getChildFile ("Pack/Deep/Dark.VCHAIN"), "Pack/Deep", false },
        { userChains().getChildFile ("Mine.vchain"), "User Presets", true },
        { userChains().getChildFile ("Live/Stage.vchain"), "User Presets/Live", true },
    };
    // Each entry fails for its own reason: another extension, the right extension but not at the
    // end, a place outside the category folder, or a name starting with a dot. The last one has
    // nothing in front of the extension that could serve as a name.
    const juce::File ignored[] = {
        commonChains().getChildFile ("notes.txt"),
        commonChains().getChildFile ("Preset.veskpr"),
        commonChains().getChildFile ("Warm.vchain.bak"),
        home.common.getChildFile ("Other/Elsewhere.vchain"),
        home.common.getChildFile ("Loose.vchain"),
        home.userRoot().getChildFile ("Loose.vchain"),
        userChains().getChildFile (".Mine.vchain.1f2e3d.tmp"), // a save's temporary name
        userChains().getChildFile (".vchain"),
    };
    for (const auto& l : listed)
        addFile (l.file);
    for (const auto& f : ignored)
        addFile (f);

    makeManager();
    const auto records = manager->getSubPresets();
    juce::StringArray paths;
    for (const auto& [id, r] : records)
        paths.add (r.path);
    // Five listed files and the built-in default make six records. The joined paths are printed on
    // failure, to show which file was missed or wrongly taken.
    ASSERT_EQ (records.size(), std::size (listed) + 1) << paths.joinIntoString ("\n");

    const auto& builtIn = records.at (SubPresetManager::defaultId);
    EXPECT_EQ (builtIn.name, "Default");
    EXPECT_EQ (builtIn.group, "Factory Presets");
    EXPECT_TRUE (builtIn.path.isEmpty());
    EXPECT_FALSE (builtIn.isUser);

    for (const auto& l : listed)
    {
        SCOPED_TRACE (l.file.getFullPathName());
        const auto id = idOf (l.file);
        // An unlisted path gives -1 and stops the test here, before records.at() would throw.
        ASSERT_GE (id, SubPresetManager::firstFileId);
        const auto& r = records.at (id);
        EXPECT_EQ (r.name, l.file.getFileNameWithoutExtension());
        EXPECT_EQ (r.group, l.group);
        EXPECT_EQ (r.isUser, l.isUser);
        EXPECT_EQ (r.path, l.file.getFullPathName());
    }

    // Look-ups ignore letter case and find nothing for unknown or empty arguments.
    const auto warm = idOf (listed[0].file);
    EXPECT_EQ (manager->findIdByName ("WARM"), warm);
    EXPECT_EQ (manager->findIdByPath (listed[0].file.getFullPathName().toUpperCase()), warm);
    EXPECT_EQ (manager->findIdByName ("default"), SubPresetManager::defaultId);
    EXPECT_EQ (manager->findIdByName ("Nothing"), -1);
    EXPECT_EQ (manager->findIdByPath ({}), -1);
    EXPECT_EQ (manager->getSubPresetOrDefault (warm).name, "Warm");
    // An unknown id gives the default record instead of an error, so callers always get something
    // they can show.
    EXPECT_EQ (manager->getSubPresetOrDefault (4242).name, "Default");

    EXPECT_EQ (manager->getCurrentId(), SubPresetManager::defaultId);
    EXPECT_EQ (manager->getCurrent().name, "Default");
    EXPECT_FALSE (manager->isCurrentModified());
}

TEST_F (SubPresetManagerTest, FollowsTheFoldersThroughTheWatcher)
{
    const auto stage = addFile (userChains().getChildFile ("Live/Stage.vchain"));
    makeManager();
    MessageCounter listMessages (manager->getListChangeBroadcaster());
    // A short cycle lets the watcher's scans fall well inside the waits below.
    PresetDirectoryWatcher::getInstance()->setCycleMillisecondsForTesting (20);

    // Built outside the folders and moved in, as a copy from a file manager would land.
    const auto later = userChains().getChildFile ("Later.vchain");
    const auto staged = addFile (home.base.getChildFile ("staging/Later.vchain"));
    ASSERT_TRUE (staged.moveFileTo (later));
    ASSERT_TRUE (presettest::runMessagesUntil ([&] { return idOf (later) >= 0; }));
    EXPECT_EQ (manager->getSubPresetOrDefault (idOf (later)).group, "User Presets");
    // Waited for separately, because the record can be in the list before the change message about
    // it has been delivered.
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return listMessages.count > 0; }));

    // A changed file keeps its record.
    const auto laterId = idOf (later);
    // A whole hour back is a difference that no coarse file time can hide. Nothing is expected to
    // happen, so there is no condition to wait for; 150 ms leaves room for several 20 ms cycles.
    later.setLastModificationTime (later.getLastModificationTime() - juce::RelativeTime::hours (1));
    presettest::runMessagesFor (150);
    EXPECT_EQ (idOf (later), laterId);

    // Deleting a file, or the folder it lies in, drops the record.
    const auto before = listMessages.count;
    ASSERT_TRUE (later.deleteFile());
    ASSERT_TRUE (stage.getParentDirectory().deleteRecursively());
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return idOf (later) < 0 && idOf (stage) < 0; }));
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return listMessages.count > before; }));
    EXPECT_EQ (manager->getSubPresets().size(), 1u);
}

TEST_F (SubPresetManagerTest, AnOutdatedDeliveryDoesNotContradictTheDisk)
{
    const auto kept = addFile (userChains().getChildFile ("Kept.vchain"));
    makeManager();
    const auto keptId = idOf (kept);
    ASSERT_GE (keptId, 0);

    // What the watcher's thread may have posted before a direct scan that already went
    // through: a file deleted since, and the removal of a file that is back.
    PresetDirectoryWatcher::FileChanges old;
    old.addedFiles.add (userChains().getChildFile ("Deleted.vchain").getFullPathName());
    old.removedFiles.add (kept.getFullPathName());
    // Handed over directly, so the contradiction does not depend on timing. Deleted.vchain is not
    // on disk and must not be listed; Kept.vchain is there and must keep its id, which leaves the
    // default and Kept, two records.
    manager->presetFilesChanged (old);

    EXPECT_EQ (manager->getSubPresets().size(), 2u);
    EXPECT_EQ (idOf (kept), keptId);

    // A file replaced by delete and rename may be away just when its addition arrives;
    // the watcher, which never saw the gap, then reports it only as changed.
    const auto replaced = userChains().getChildFile ("Replaced.vchain");
    PresetDirectoryWatcher::FileChanges added, modified;
    added.addedFiles.add (replaced.getFullPathName());
    modified.modifiedFiles.add (replaced.getFullPathName());
    manager->presetFilesChanged (added);
    EXPECT_LT (idOf (replaced), 0);
    addFile (replaced);
    // A change reported for a path that has no record must add it if the file exists now.
    // Otherwise Replaced.vchain would stay unlisted, since its addition was already used up while
    // the file was away.
    manager->presetFilesChanged (modified);
    EXPECT_GE (idOf (replaced), SubPresetManager::firstFileId);
    EXPECT_EQ (manager->getSubPresets().size(), 3u);
}

TEST_F (SubPresetManagerTest, LoadingAppliesTheFileThroughTheClientAndMakesItCurrent)
{
    const auto warm = addFile (commonChains().getChildFile ("Warm.vchain"), "warm");
    makeManager();
    MessageCounter currentMessages (manager->getCurrentChangeBroadcaster());
    // Sets the modified flag first. It starts out false, so without this the check after load()
    // could not show that loading clears it.
    manager->setCurrent (SubPresetManager::defaultId, true);

    const auto id = idOf (warm);
    const auto loaded = manager->load (id);
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    EXPECT_EQ (client.value, "warm");
    EXPECT_EQ (manager->getCurrentId(), id);
    EXPECT_EQ (manager->getCurrent().name, "Warm");
    EXPECT_FALSE (manager->isCurrentModified());
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return currentMessages.count > 0; }));

    manager->setCurrent (id, true);
    // The default has no file, so this load goes through loadDefaultSubPreset() and not through
    // loadSubPreset().
    EXPECT_TRUE (manager->load (SubPresetManager::defaultId).wasOk());
    EXPECT_EQ (client.defaultLoads, 1);
    EXPECT_EQ (client.value, "default");
    EXPECT_EQ (manager->getCurrentId(), SubPresetManager::defaultId);
    EXPECT_EQ (manager->getCurrent().name, "Default");
    EXPECT_FALSE (manager->isCurrentModified());
}

TEST_F (SubPresetManagerTest, AFailedLoadKeepsTheCurrentRecordAndTheClientsContent)
{
    const auto good = addFile (userChains().getChildFile ("Good.vchain"), "good");
    const auto broken = userChains().getChildFile ("Broken.vchain");
    presettest::writeText (broken, "{ \"value\": \"json\" }");
    const auto other = userChains().getChildFile ("Other.vchain");
    presettest::writeText (other, "<Other/>");
    const auto grown = addFile (userChains().getChildFile ("Grown.vchain"));
    const auto gone = addFile (userChains().getChildFile ("Gone.vchain"));
    makeManager();

    // Listed while small, then grown past the size limit: valid XML that is never read.
    presettest::writeText (grown, "<Chain value=\"big\" pad=\"" + juce::String::repeatedString ("x", (int) qolt::SafeXml::maximumFileBytes) + "\"/>");
    // The message loop does not run from here to the end of the test, so no watcher delivery can
    // drop the record. The id stays valid and load() fails on the missing file, not with "Preset
    // not found".
    ASSERT_TRUE (gone.deleteFile());

    ASSERT_TRUE (manager->load (idOf (good)).wasOk());

    // The first three fail before the client is involved. Other.vchain is well-formed XML, so the
    // client is asked and its own text comes back unchanged. The last two ids have no record at
    // all.
    const struct
    {
        Id id;
        const char* message;
        bool clientAsked;
    } cases[] = {
        { idOf (broken), "Failed to parse XML", false },
        { idOf (grown), "Failed to parse XML", false },
        { idOf (gone), "Failed to parse XML", false },
        { idOf (other), "Not a chain: Other", true },
        { 4242, "Preset not found", false },
        { -1, "Preset not found", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // The counter already includes the successful load and earlier cases, so each case is
        // judged by the difference.
        const int loadsBefore = client.loads;
        const auto result = manager->load (c.id);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), c.message);
        EXPECT_EQ (client.loads - loadsBefore, c.clientAsked ? 1 : 0);
        EXPECT_EQ (client.value, "good");
        EXPECT_EQ (manager->getCurrentId(), idOf (good));
    }
}

TEST_F (SubPresetManagerTest, SavingANewNameWritesAUserRecordAndMakesItCurrent)
{
    makeManager();
    MessageCounter listMessages (manager->getListChangeBroadcaster());
    // The user's category folder does not exist yet; the first save has to create it.
    ASSERT_FALSE (userChains().exists());

    client.value = "saved";
    const auto saved = manager->save ("Fresh Take");
    ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();

    // Written in the framework's default XML text form, nothing else beside it.
    const auto file = userChains().getChildFile ("Fresh Take.vchain");
    EXPECT_EQ (filesBelow (userChains()), juce::StringArray (file.getFullPathName()));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Chain"));
    EXPECT_EQ (xml->getStringAttribute ("value"), "saved");

    const auto id = idOf (file);
    ASSERT_GE (id, SubPresetManager::firstFileId);
    const auto record = manager->getSubPresetOrDefault (id);
    EXPECT_EQ (record.name, "Fresh Take");
    EXPECT_EQ (record.group, "User Presets");
    EXPECT_TRUE (record.isUser);
    EXPECT_EQ (manager->getCurrentId(), id);
    EXPECT_FALSE (manager->isCurrentModified());
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return listMessages.count > 0; }));

    // The watcher then reports the file: it is not listed twice, and loads back.
    settle();
    EXPECT_EQ (manager->getSubPresets().size(), 2u);
    // Emptied so that the value checked below can only have come from the file.
    client.value.clear();
    EXPECT_TRUE (manager->load (id).wasOk());
    EXPECT_EQ (client.value, "saved");
}

TEST_F (SubPresetManagerTest, SavingOverTheUsersOwnRecordReplacesItsFileInOneStep)
{
    const auto stage = addFile (userChains().getChildFile ("Live/Stage.vchain"), "old");
    makeManager();
    const auto id = idOf (stage);
    // Read before the save. The new text is written to a second file while the old one still
    // exists, so the two cannot share an inode number.
    const auto oldInode = inodeOf (stage);
    ASSERT_NE (oldInode, 0u);

    client.value = "new";
    // The name matches "Stage" without regard to letter case. The save must reuse that record with
    // its spelling and its Live folder, not create STAGE.vchain at the top level.
    ASSERT_TRUE (manager->save ("STAGE").wasOk());

    // The same record and file, in its own folder; the new text arrived by a rename (a
    // new inode), never by rewriting the old file in place.
    EXPECT_EQ (manager->getSubPresets().size(), 2u);
    EXPECT_EQ (manager->getCurrentId(), id);
    EXPECT_EQ (manager->getSubPresetOrDefault (id).name, "Stage");
    EXPECT_EQ (filesBelow (userChains()), juce::StringArray (stage.getFullPathName()));
    EXPECT_NE (inodeOf (stage), oldInode);
    auto xml = juce::XmlDocument::parse (stage);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("value"), "new");
}

TEST_F (SubPresetManagerTest, InstalledAndDefaultRecordsAreNeverOverwritten)
{
    const auto installed = addFile (commonChains().getChildFile ("Warm.vchain"), "installed");
    const auto installedText = installed.loadFileAsString();
    makeManager();
    const auto installedId = idOf (installed);

    client.value = "mine";
    // "warm" matches the installed "Warm", but an installed record is not a target for saving. The
    // save creates warm.vchain in the user folder, with a record of its own.
    ASSERT_TRUE (manager->save ("warm").wasOk());
    EXPECT_EQ (installed.loadFileAsString(), installedText);

    const auto mine = userChains().getChildFile ("warm.vchain");
    const auto mineId = idOf (mine);
    ASSERT_GE (mineId, 0);
    EXPECT_NE (mineId, installedId);
    EXPECT_TRUE (manager->getSubPresetOrDefault (mineId).isUser);
    EXPECT_EQ (manager->getCurrentId(), mineId);

    // The name now belongs to both; the user's record is the one saved again.
    EXPECT_EQ (manager->findIdByName ("Warm"), installedId);
    client.value = "mine again";
    ASSERT_TRUE (manager->save ("Warm").wasOk());
    // The default, the installed Warm and the user's warm: the second save replaced the user's
    // file and added no record.
    EXPECT_EQ (manager->getSubPresets().size(), 3u);
    EXPECT_EQ (manager->getCurrentId(), mineId);
    EXPECT_EQ (installed.loadFileAsString(), installedText);

    // The built-in default keeps its empty path; its name gets a user record.
    ASSERT_TRUE (manager->save ("Default").wasOk());
    const auto builtIn = manager->getSubPresetOrDefault (SubPresetManager::defaultId);
    EXPECT_TRUE (builtIn.path.isEmpty());
    EXPECT_FALSE (builtIn.isUser);
    const auto userDefault = idOf (userChains().getChildFile ("Default.vchain"));
    ASSERT_GE (userDefault, SubPresetManager::firstFileId);
    EXPECT_EQ (manager->getCurrentId(), userDefault);
    EXPECT_EQ (manager->getSubPresets().size(), 4u);
}

TEST_F (SubPresetManagerTest, NamesThatCouldLeaveTheUserFolderWriteNothing)
{
    makeManager();
    const auto filesBefore = filesBelow (home.base);

    // Covers empty and dot names, both kinds of slash, an absolute path and control characters.
    // "../Escape", for example, would land one level above the Chains folder, which is why the
    // listing of the whole temporary tree is compared and not just that folder.
    const juce::String names[] = { "", ".", "..", "../Escape", "Sub/Name", "..\\Up", "/tmp/Abs",
                                   "Tab\tName", "Line\nBreak", juce::String::charToString (0x07) + "Bell" };
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        const auto result = manager->save (name);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().startsWith ("Invalid preset name")) << result.getErrorMessage();
    }

    // The name is checked before the client is asked, so a bad name costs no work there.
    EXPECT_EQ (client.saves, 0);
    EXPECT_EQ (filesBelow (home.base), filesBefore);
    EXPECT_FALSE (home.base.getChildFile ("Escape.vchain").exists());
    EXPECT_EQ (manager->getSubPresets().size(), 1u);
}

TEST_F (SubPresetManagerTest, UnicodeSpacesAroundANameAreDroppedAndBlankNamesRefused)
{
    makeManager();
    // The cast relies on juce_wchar being 32 bits wide like char32_t. The text must end with a
    // zero, as the literals here do.
    const auto utf32 = [] (const char32_t* text) { return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (text))); };

    // The zero-width space and the byte order mark do not count as white space in Unicode, so
    // trimming by that property alone would accept a name that looks blank.
    for (const auto* blank : { U"\u00a0\u00a0\u00a0", U"\u2003", U"\u3000", U"\u200b\ufeff", U"  " })
    {
        const auto result = manager->save (utf32 (blank));
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().startsWith ("Invalid preset name")) << result.getErrorMessage();
    }
    EXPECT_EQ (client.saves, 0);
    EXPECT_FALSE (userChains().exists());

    client.value = "warm";
    // An ideographic space in front and a no-break space behind are dropped, while the plain space
    // between the words stays.
    ASSERT_TRUE (manager->save (utf32 (U"\u3000Warm Take\u00a0")).wasOk());
    const auto file = userChains().getChildFile ("Warm Take.vchain");
    EXPECT_EQ (filesBelow (userChains()), juce::StringArray (file.getFullPathName()));
    const auto id = idOf (file);
    EXPECT_EQ (manager->getSubPresetOrDefault (id).name, "Warm Take");

    // the same name with other white space around it is the same record
    ASSERT_TRUE (manager->save (utf32 (U"\u200bWarm Take ")).wasOk());
    EXPECT_EQ (manager->getCurrentId(), id);
    EXPECT_EQ (manager->getSubPresets().size(), 2u);
    EXPECT_EQ (filesBelow (userChains()), juce::StringArray (file.getFullPathName()));
}

TEST_F (SubPresetManagerTest, FailedSavesLeaveTheListAndTheDiskAsTheyWere)
{
    makeManager();
    MessageCounter listMessages (manager->getListChangeBroadcaster());

    // The client has nothing to save.
    client.refuseSave = true;
    auto result = manager->save ("Nothing");
    EXPECT_EQ (result.getErrorMessage(), "saveSubPreset returned nullptr");
    EXPECT_TRUE (filesBelow (userChains()).isEmpty());
    client.refuseSave = false;

    // The write fails (a folder holds the file's name): no temporary file stays behind.
    const auto blocked = userChains().getChildFile ("Blocked.vchain");
    ASSERT_TRUE (blocked.createDirectory().wasOk());
    result = manager->save ("Blocked");
    EXPECT_EQ (result.getErrorMessage(), "Failed to write XML");
    EXPECT_TRUE (filesBelow (userChains()).isEmpty());
    // The one entry is the Blocked.vchain folder itself; a temporary file left beside it would
    // make two.
    EXPECT_EQ (userChains().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    EXPECT_EQ (manager->getSubPresets().size(), 1u);
    EXPECT_EQ (manager->getCurrentId(), SubPresetManager::defaultId);

    // The category folder cannot be made (a file holds its name): the client is not asked.
    presettest::writeText (home.userRoot().getChildFile ("Jammed"), "in the way");
    // A client of its own, because the shared one has already counted the saves above.
    ChainClient jammedClient;
    SubPresetManager jammed ("Jammed", extension, jammedClient);
    result = jammed.save ("Any");
    EXPECT_TRUE (result.failed());
    EXPECT_FALSE (result.getErrorMessage().isEmpty());
    EXPECT_EQ (jammedClient.saves, 0);
    EXPECT_EQ (jammed.getSubPresets().size(), 1u);

    // Messages arrive only while the loop runs, so without this wait a count of zero would prove
    // nothing.
    presettest::runMessagesFor (30);
    EXPECT_EQ (listMessages.count, 0);
}

TEST_F (SubPresetManagerTest, SetCurrentWithAnUnknownIdSelectsTheDefault)
{
    const auto warm = addFile (commonChains().getChildFile ("Warm.vchain"));
    makeManager();
    MessageCounter currentMessages (manager->getCurrentChangeBroadcaster());

    manager->setCurrent (idOf (warm), true);
    EXPECT_EQ (manager->getCurrentId(), idOf (warm));
    EXPECT_EQ (manager->getCurrent().name, "Warm");
    EXPECT_TRUE (manager->isCurrentModified());

    // The fallback replaces the id but not the flag: the default becomes current and is still
    // marked as modified, as the caller asked.
    manager->setCurrent (4242, true);
    EXPECT_EQ (manager->getCurrentId(), SubPresetManager::defaultId);
    EXPECT_EQ (manager->getCurrent().name, "Default");
    EXPECT_TRUE (manager->isCurrentModified());
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return currentMessages.count > 0; }));
    EXPECT_EQ (client.loads + client.defaultLoads, 0); // selecting applies nothing
}

TEST_F (SubPresetManagerTest, ACategoryOrExtensionThatCannotNameItsOwnFilesIsRefused)
{
    // Bait for the cases below: if a category climbed out of its folder, or a refused extension
    // were accepted, one of these files would appear as a second record.
    addFile (home.common.getChildFile ("Up.vchain"));
    addFile (home.common.getChildFile ("Chains/Warm.tmp"));
    addFile (home.common.getChildFile ("Chains/Warm.veskpr"));
    const auto filesBefore = filesBelow (home.base);

    // The categories are empty or lead upwards. Among the extensions, ".tmp" is the ending of a
    // save's temporary names, "vchain" lacks the dot, ".a/b" contains a separator and "." has
    // nothing after the dot.
    const struct
    {
        const char* category;
        const char* extension;
    } cases[] = { { "..", ".vchain" }, { "Chains/..", ".vchain" }, { "", ".vchain" }, { "Chains", ".tmp" },
                  { "Chains", ".veskpr" }, { "Chains", "vchain" }, { "Chains", ".a/b" }, { "Chains", "." } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.category) + " " + c.extension);
        ChainClient refusedClient;
        SubPresetManager refused (c.category, c.extension, refusedClient);
        // A refused manager can still be constructed and used: it holds the default alone, has no
        // user folder, and fails to save without asking its client.
        EXPECT_EQ (refused.getSubPresets().size(), 1u);
        EXPECT_EQ (refused.getUserCategoryFolder(), juce::File());
        EXPECT_TRUE (refused.save ("Name").failed());
        EXPECT_EQ (refusedClient.saves, 0);
    }

    EXPECT_EQ (filesBelow (home.base), filesBefore);
}

//==============================================================================
// Managers made on a host's thread while the watcher's thread posts deliveries that the
// message thread hands to every listener: the records are built by both at once.
TEST (SubPresetManagerConcurrency, ManagersMadeOffTheMessageThreadWhileTheWatcherDelivers)
{
    presettest::TemporaryHome home;
    const auto folder = home.userRoot().getChildFile ("Chains");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    PresetDirectoryWatcher::getInstance()->setCycleMillisecondsForTesting (2);

    std::atomic<bool> stop { false };
    std::thread churn ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Eight names take turns, each step creating or deleting one: steps 0 to 7 create Take
            // 0 to Take 7, steps 8 to 15 delete them again. A given file thus changes about every
            // 24 ms, against a watcher cycle of 2 ms.
            const auto file = folder.getChildFile ("Take " + juce::String (i % 8) + extension);
            if (file.existsAsFile())
                file.deleteFile();
            else
                file.replaceWithText (chainText (juce::String (i)));
            juce::Thread::sleep (3); // each file changes far less often than the watcher scans
        }
    });

    ChainClient lastClient;
    std::unique_ptr<SubPresetManager> last;
    std::atomic<bool> built { false };
    std::thread builder ([&]
    {
        for (int i = 0; i < 30; ++i)
        {
            ChainClient c;
            SubPresetManager m ("Chains", extension, c);
            // The folder changes all the time, so no exact list can be expected here. Nothing is
            // installed in this home, though, so each record besides the default must be a user's.
            for (const auto& [id, record] : m.getSubPresets())
                EXPECT_TRUE (id == SubPresetManager::defaultId || record.isUser);
            juce::Thread::sleep (2);
        }
        last = std::make_unique<SubPresetManager> ("Chains", extension, lastClient);
        // Set after the manager is stored, and the test joins the thread before it touches the
        // manager.
        built = true;
    });

    // Running the loop here is what makes deliveries overlap with construction. The churn is
    // stopped after the builder has finished, so that files keep changing during the whole build.
    EXPECT_TRUE (presettest::runMessagesUntil ([&] { return built.load(); }, 60000));
    builder.join();
    stop = true;
    churn.join();

    // Once the folder is still, the last manager lists exactly what is on disk.
    PresetDirectoryWatcher::getInstance()->update();
    presettest::runMessagesFor (100);

    std::set<juce::String> onDisk, listed;
    for (const auto& path : filesBelow (folder))
        onDisk.insert (path);
    for (const auto& [id, record] : last->getSubPresets())
        if (id != SubPresetManager::defaultId)
            listed.insert (record.path);
    EXPECT_EQ (listed, onDisk);
    last.reset();
}

// A host may destroy an instance on a thread of its own while the message thread hands
// out a change message the manager sent a moment before.
TEST (SubPresetManagerConcurrency, DestroyedOnAHostThreadWhileItsChangeMessagesAreDelivered)
{
    presettest::TemporaryHome home;

    // Whether delivery and destruction really overlap is a matter of timing, so the race is tried
    // repeatedly.
    for (int i = 0; i < 20; ++i)
    {
        ChainClient client;
        auto manager = std::make_unique<SubPresetManager> ("Chains", extension, client);
        {
            // JUCE's ChangeBroadcaster posts a message only while it has a listener, so one is
            // attached for the call. It is removed again before the manager goes, since its
            // destructor still needs the broadcaster.
            MessageCounter listener (manager->getCurrentChangeBroadcaster());
            manager->setCurrent (SubPresetManager::defaultId, true); // queued, not yet handed out
        }

        std::atomic<bool> destroyed { false };
        std::thread host ([&]
        {
            manager.reset();
            destroyed = true;
        });
        // The loop must run while the other thread destroys the manager. Joining first would block
        // the message thread, and the queued message could not be handed out during the
        // destruction.
        EXPECT_TRUE (presettest::runMessagesUntil ([&] { return destroyed.load(); }));
        host.join();
    }
}
