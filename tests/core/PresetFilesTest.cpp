/*
 * Checks the preset code that works on files: which folders the roots and groups stand for, what a
 * written preset contains, how its metadata reads back, and how a file is moved to the trash. Each
 * test gets a TemporaryHome with folders of its own and builds the expected paths from it. Writing
 * goes through the manager of a processor, while reading, path mapping and trashing are called
 * without one. Disk failures are set up through SafeFileWrite just before the call they aim at and
 * cleared straight after it, so that a later write in the test doesn't meet them.
 */
#include "PresetTestSupport.h"
#include "core/CorvanAudioProcessor.h"
#include "core/PresetFiles.h"
#include "core/SafeFileWrite.h"
#include <gtest/gtest.h>

namespace
{
// Construction and init() are separate steps; the caller gets a processor with both done, and owns
// it.
std::unique_ptr<CorvanAudioProcessor> makeProcessor()
{
    auto p = std::make_unique<CorvanAudioProcessor>();
    p->init();
    return p;
}

class PresetFilesTest : public ::testing::Test
{
protected:
    // A new fixture object is made for each test, so no files carry over. A processor made inside
    // a test body is a local and goes before these folders do.
    presettest::TemporaryHome home;
};
} // namespace

TEST_F (PresetFilesTest, RootsLieWhereTheApplicationDataFoldersAre)
{
    EXPECT_EQ (PresetManager::getUserPresetsFolder(), home.userRoot());
    EXPECT_TRUE (home.userRoot().isDirectory()); // created on demand
    EXPECT_EQ (PresetManager::getCommonPresetsFolder(), home.common);
    EXPECT_EQ (PresetManager::getFavoritesFile(), home.userRoot().getChildFile ("favorites.xml"));
    EXPECT_EQ (PresetManager::getQuickLoadIndexFile (home.common), home.common.getChildFile ("Quick Load/index.xml"));

    // Two empty files take the test roots away and the machine's own location applies again. This
    // comes last because a path asked for after it no longer lies in the temporary home.
    PresetManager::setPresetRootsForTesting ({}, {});
    EXPECT_EQ (PresetManager::getCommonPresetsFolder(),
               juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("Vesk Audio/Corvan"));
}

TEST_F (PresetFilesTest, GroupsAndFoldersMapBothWays)
{
    const auto user = home.userRoot();

    // The first part of a group chooses the root: "User Presets/Vocals/Soft" drops its first part
    // and becomes Vocals/Soft below the user root, while "Artists/Mia" has no such prefix and is
    // taken whole below the common root.
    const std::pair<juce::String, juce::File> pairs[] = {
        { "User Presets", user },
        { "User Presets/Vocals/Soft", user.getChildFile ("Vocals/Soft") },
        { "Artists/Mia", home.common.getChildFile ("Artists/Mia") },
    };
    for (const auto& [group, folder] : pairs)
    {
        EXPECT_EQ (PresetManager::getFolderForGroup (group), folder) << group;
        EXPECT_EQ (PresetManager::getGroupForFolder (folder), group) << group;
    }

    // The common root itself leaves no relative path to name a group by, and the base folder
    // belongs to no group either, so both get the placeholder.
    EXPECT_EQ (PresetManager::getGroupForFolder (home.common), "???");
    EXPECT_EQ (PresetManager::getGroupForFolder (home.base), "???");
    EXPECT_EQ (PresetManager::getPresetFile ("User Presets", "Lead"), user.getChildFile ("Lead.veskpr"));

    // Groups that have no folder or would climb out of their root.
    for (const char* group : { "Factory Presets", "User Presets/", "User Presets/../x", "../x", "User Presets/a/../../b",
                               "Artists//Mia", "User Presets/." })
    {
        // An empty File is the refusal in both functions. The preset name "x" is fine by itself,
        // so the second check shows that a bad group is enough to get no path.
        EXPECT_EQ (PresetManager::getFolderForGroup (group), juce::File()) << group;
        EXPECT_EQ (PresetManager::getPresetFile (group, "x"), juce::File()) << group;
    }
}

TEST_F (PresetFilesTest, WrittenFileHasMetadataFirstAndOnlyPresetParameters)
{
    auto p = makeProcessor();
    auto& manager = *p->getPresetManager();
    const auto file = home.userRoot().getChildFile ("Tags.veskpr");

    // The tags are cleaned on the way through: the blank one is dropped, "pop" is a repeat of
    // "Pop" in another letter case and the first spelling stays, and numbers sort by value, which
    // puts Rock 9 before Rock 10.
    PresetMetadata metadata { "Ana", { " ", "Pop", "pop", "Rock 10", "Rock 9" } };
    ASSERT_TRUE (manager.writePresetFile (file, metadata).wasOk());
    ASSERT_TRUE (manager.writePresetFile (file, metadata).wasOk()); // twice into the same file

    const auto read = PresetManager::readPresetMetadata (file);
    EXPECT_EQ (read.author, "Ana");
    EXPECT_EQ (read.tags, juce::StringArray ({ "Pop", "Rock 9", "Rock 10" }));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once every CR LF pair is taken out, an LF can only be left if some line ended with LF alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')); // CR LF everywhere

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Lumar");
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "METADATA");
    // Counted without regard to letter case, because the reader accepts lower-case element names
    // as well. The second write must replace the element and not add another.
    int metadataCount = 0;
    for (auto* c : xml->getChildIterator())
        metadataCount += c->getTagName().equalsIgnoreCase ("METADATA") ? 1 : 0;
    EXPECT_EQ (metadataCount, 1);

    juce::StringArray ids;
    for (auto* c : xml->getChildIterator())
        if (c->hasAttribute ("id"))
            ids.add (c->getStringAttribute ("id"));
    // These parameters stay out of a preset file, so loading one can't change them. The check for
    // paramMix that follows makes sure the list of ids isn't simply empty.
    for (const char* excluded : { "paramPitchShiftMode", "paramPitchReference", "paramCaldrinAmount",
                                  "paramScaleDisplayFlats", "paramNoteEnable_5", "paramScaleRoot", "paramScaleType" })
        EXPECT_FALSE (ids.contains (excluded)) << excluded;
    EXPECT_TRUE (ids.contains ("paramMix"));
    EXPECT_EQ (xml->getChildByName ("PRESET"), nullptr);

    // Nothing but the preset itself is left in the folder.
    EXPECT_EQ (home.userRoot().findChildFiles (juce::File::findFiles, false, "*").size(), 1);
}

TEST_F (PresetFilesTest, EmptyMetadataStillWritesTheElement)
{
    auto p = makeProcessor();
    const auto file = home.userRoot().getChildFile ("Plain.veskpr");
    ASSERT_TRUE (p->getPresetManager()->writePresetFile (file, {}).wasOk());

    auto xml = juce::parseXML (file);
    auto* metadata = xml->getChildByName ("METADATA");
    ASSERT_NE (metadata, nullptr);
    // An absent attribute and an empty one both read as an empty string, so only hasAttribute can
    // tell that the author was written.
    EXPECT_TRUE (metadata->hasAttribute ("author"));
    EXPECT_EQ (metadata->getStringAttribute ("author"), "");
    EXPECT_EQ (metadata->getNumChildElements(), 0);
}

TEST_F (PresetFilesTest, AFailedWriteReportsAndLeavesNothing)
{
    auto p = makeProcessor();
    // The writer does not create a missing parent folder; it fails with the path in its message,
    // and the folder is still absent afterwards.
    const auto missingFolder = home.userRoot().getChildFile ("NoSuchFolder");
    const auto file = missingFolder.getChildFile ("X.veskpr");
    const auto result = p->getPresetManager()->writePresetFile (file, {});
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Couldn't write to file '" + file.getFullPathName() + "'");
    EXPECT_FALSE (missingFolder.exists());

    // Here a folder already has the preset's name, so the new file can't take its place. The count
    // that follows looks at files only: the folder itself doesn't add to it, but a forgotten
    // temporary would.
    const auto folder = home.userRoot().getChildFile ("Taken.veskpr");
    folder.createDirectory();
    EXPECT_TRUE (p->getPresetManager()->writePresetFile (folder, {}).failed());
    EXPECT_EQ (home.userRoot().findChildFiles (juce::File::findFiles, false, "*").size(), 0);
}

// Saving over a preset: the new file replaces the old one only once it is written,
// flushed to the disk and closed; a failing step leaves the old file and no temporary.
TEST_F (PresetFilesTest, ASaveThatDoesNotReachTheDiskLeavesTheOldFile)
{
    auto p = makeProcessor();
    const auto file = home.userRoot().getChildFile ("Lead.veskpr");
    presettest::writeText (file, "<Lumar><METADATA author=\"old\"/></Lumar>");
    const auto before = file.loadFileAsString();

    // One fault for each stage of a save. 100 bytes are used up before the whole preset is out, so
    // the write stage breaks off partway.
    SafeFileWrite::Fault write, sync, close;
    write.bytesBeforeWriteFailure = 100;
    sync.failSync = true;
    close.failClose = true;
    for (const auto& [what, fault] : { std::pair { "write", write }, std::pair { "flush", sync }, std::pair { "close", close } })
    {
        SCOPED_TRACE (what);
        SafeFileWrite::setFaultForTesting (fault);
        const auto result = p->getPresetManager()->writePresetFile (file, { "new", {} });
        // Cleared before the results are looked at, so the next round and the final save start
        // without a fault.
        SafeFileWrite::setFaultForTesting ({});

        EXPECT_EQ (result.getErrorMessage(), "Couldn't write to file '" + file.getFullPathName() + "'");
        EXPECT_EQ (file.loadFileAsString(), before);
        // The one file is the old preset; a temporary left beside it would make two.
        EXPECT_EQ (home.userRoot().findChildFiles (juce::File::findFiles, false, "*").size(), 1);
    }

    // The same call without a fault goes through, which ties the failures above to the faults and
    // not to the file or its folder.
    ASSERT_TRUE (p->getPresetManager()->writePresetFile (file, { "new", {} }).wasOk());
    EXPECT_EQ (PresetManager::readPresetMetadata (file).author, "new");
}

TEST_F (PresetFilesTest, UnreadableOversizedOrMissingMetadataReadsEmpty)
{
    const auto user = home.userRoot();
    presettest::writeText (user.getChildFile ("Broken.veskpr"), "<Lumar><METADATA author=\"x\"");
    presettest::writeText (user.getChildFile ("NoMeta.veskpr"), "<Lumar><PARAM id=\"paramMix\" value=\"0.5\"/></Lumar>");
    // Element names in lower and mixed case are read too, and the tags come back sorted although b
    // stands first in the file.
    presettest::writeText (user.getChildFile ("Lower.veskpr"), "<Lumar><metadata author=\"low\"><TAG name=\"b\"/><tag name=\"a\"/></metadata></Lumar>");

    // The metadata comes first and the XML is well formed, so the size is the only reason left for
    // reading nothing. The loop stops at least 10 bytes past the limit.
    std::string big = "<Lumar><METADATA author=\"big\"/>";
    while (big.size() < (size_t) qolt::SafeXml::maximumFileBytes + 10)
        big += "<PARAM id=\"filler\" value=\"0.000000000000000000000000000\"/>";
    big += "</Lumar>";
    presettest::writeText (user.getChildFile ("Big.veskpr"), big);

    // The last name was not written at all: a missing file gives empty metadata just as a broken
    // one does.
    for (const char* name : { "Broken.veskpr", "NoMeta.veskpr", "Big.veskpr", "Missing.veskpr" })
    {
        const auto m = PresetManager::readPresetMetadata (user.getChildFile (name));
        EXPECT_TRUE (m.author.isEmpty()) << name;
        EXPECT_TRUE (m.tags.isEmpty()) << name;
    }

    const auto lower = PresetManager::readPresetMetadata (user.getChildFile ("Lower.veskpr"));
    EXPECT_EQ (lower.author, "low");
    EXPECT_EQ (lower.tags, juce::StringArray ({ "a", "b" }));
}

TEST_F (PresetFilesTest, LoadingABrokenFileSaysSoAndChangesNothing)
{
    auto p = makeProcessor();
    const auto file = home.userRoot().getChildFile ("Broken.veskpr");
    presettest::writeText (file, "this is not xml");

    std::vector<float> before;
    for (auto* param : p->getParameters())
        before.push_back (param->getValue());

    // The entry is filled in by hand, so the load doesn't depend on the manager having listed the
    // file.
    PresetManager::Preset entry;
    entry.isFactory = false;
    entry.name = "Broken";
    entry.path = file.getFullPathName();

    ::testing::internal::CaptureStdout();
    PresetManager::loadPresetFile (*p->getPresetManager(), entry);
    const auto output = ::testing::internal::GetCapturedStdout();

    // The path is printed even though the content turns out not to be XML.
    EXPECT_NE (output.find ("Loading " + file.getFullPathName().toStdString()), std::string::npos);
    std::vector<float> after;
    for (auto* param : p->getParameters())
        after.push_back (param->getValue());
    EXPECT_EQ (before, after);
}

TEST_F (PresetFilesTest, TrashFollowsTheDesktopLayout)
{
    const auto trash = home.trash();
    // The path has spaces in both folder and file name and a percent sign, which the trash record
    // has to escape. It is a function because each move takes the file away and the second one
    // needs it again.
    auto makeVictim = [&]
    {
        const auto f = home.userRoot().getChildFile ("Sub Folder/My Preset%.veskpr");
        presettest::writeText (f, "<Lumar/>");
        return f;
    };

    auto victim = makeVictim();
    ASSERT_TRUE (PresetFiles::moveToTrash (victim));
    EXPECT_FALSE (victim.exists());
    EXPECT_TRUE (trash.getChildFile ("files/My Preset%.veskpr").existsAsFile());

    const auto info = trash.getChildFile ("info/My Preset%.veskpr.trashinfo");
    ASSERT_TRUE (info.existsAsFile());
    juce::StringArray lines;
    info.readLines (lines);
    EXPECT_EQ (lines[0], "[Trash Info]");
    // Spaces are replaced first, then the percent sign before the dot; the other way round would
    // give the same, as "%20" holds no "%.". "Sub Folder/My Preset%.veskpr" ends up as
    // "Sub%20Folder/My%20Preset%25.veskpr", with the slash left alone.
    EXPECT_EQ (lines[1], "Path=" + victim.getFullPathName().replace (" ", "%20").replace ("%.", "%25."));
    EXPECT_TRUE (lines[2].startsWith ("DeletionDate="));
    // The time differs from run to run, so only the length is compared: 13 characters of key and
    // 19 of date and time.
    EXPECT_EQ (lines[2].length(), juce::String ("DeletionDate=2026-01-01T00:00:00").length());

    // A second file of the same name gets a name of its own, with its own record.
    victim = makeVictim();
    ASSERT_TRUE (PresetFiles::moveToTrash (victim));
    // The number goes before the extension, so the trashed file keeps its type, and the record
    // follows the new name.
    EXPECT_TRUE (trash.getChildFile ("files/My Preset% 2.veskpr").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/My Preset% 2.veskpr.trashinfo").existsAsFile());
}

// A trash on another file system: the file is copied, and the original goes only once
// the copy is whole on the disk. Any failing step of the copy keeps the original.
TEST_F (PresetFilesTest, ACopyToTheTrashIsCheckedBeforeTheOriginalGoes)
{
    // Makes moveToTrash take the copying route even when the temporary trash lies on the same file
    // system as the preset.
    PresetFiles::setTrashOnAnotherFileSystemForTesting (true);

    // Bigger than one write of the copy, so a failure can come in the middle.
    std::string content = "<Lumar><METADATA author=\"Ana\"/>";
    while (content.size() < 200 * 1024)
        content += "<PARAM id=\"paramMix\" value=\"0.5\"/>";
    content += "</Lumar>";

    struct Case
    {
        const char* what;
        SafeFileWrite::Fault fault;
    };
    // A limit of 0 fails the first write. The midway limit of 100 KiB is about half of the
    // content, so part of the copy already exists when the failure comes.
    SafeFileWrite::Fault atOnce, midway, sync, close;
    atOnce.bytesBeforeWriteFailure = 0;
    midway.bytesBeforeWriteFailure = 100 * 1024;
    sync.failSync = true;
    close.failClose = true;
    const Case cases[] = { { "first write", atOnce }, { "a write midway", midway }, { "flush", sync }, { "close", close } };

    const auto victim = home.userRoot().getChildFile ("Lead.veskpr");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Written anew for each case, so that one starts with a whole file even if the case before
        // lost it.
        presettest::writeText (victim, content);

        SafeFileWrite::setFaultForTesting (c.fault);
        const auto result = PresetFiles::moveToTrash (victim);
        SafeFileWrite::setFaultForTesting ({});

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("No space left on device")) << result.getErrorMessage();
        EXPECT_EQ (victim.loadFileAsString().toStdString(), content);
        // Neither a partial copy nor a record without a file may stay behind, hence both folders
        // are counted.
        EXPECT_EQ (home.trash().getChildFile ("files").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (home.trash().getChildFile ("info").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    // Nothing failing: the copy holds every byte and the original is gone.
    ASSERT_TRUE (PresetFiles::moveToTrash (victim).wasOk());
    EXPECT_FALSE (victim.exists());
    EXPECT_EQ (home.trash().getChildFile ("files/Lead.veskpr").loadFileAsString().toStdString(), content);
    EXPECT_TRUE (home.trash().getChildFile ("info/Lead.veskpr.trashinfo").existsAsFile());
    // This setting is not part of the fixture and would carry over to the tests that follow.
    PresetFiles::setTrashOnAnotherFileSystemForTesting (false);
}

TEST_F (PresetFilesTest, NoUsableTrashKeepsTheFile)
{
    // A plain file stands where the data folder should be, so no trash folder can be created below
    // it. The 1 in setenv replaces a value that is already set.
    const auto blocker = home.base.getChildFile ("not-a-folder");
    blocker.replaceWithText ("x");
    setenv ("XDG_DATA_HOME", blocker.getFullPathName().toRawUTF8(), 1);

    const auto victim = home.userRoot().getChildFile ("Keep.veskpr");
    presettest::writeText (victim, "<Lumar/>");
    EXPECT_FALSE (PresetFiles::moveToTrash (victim));
    EXPECT_TRUE (victim.existsAsFile());
}

TEST_F (PresetFilesTest, NameRules)
{
    // The literal is split after \xaf because a hex escape takes in every hex digit that follows,
    // and the c of "code" is one.
    for (const char* good : { "Lead", "Lead 2", "\xc3\x9c" "n\xc3\xaf" "code Vox", "a.b", "-x", "(x) [y] {z} & 'q'" })
        EXPECT_TRUE (PresetManager::isValidPresetName (juce::String::fromUTF8 (good))) << good;

    // A dot alone is refused though "a.b" passes above. The others hold a path separator, a
    // control character or punctuation that is not allowed in names.
    for (const char* bad : { "", ".", "..", "a/b", "a\\b", "x\ty", "line\nbreak", "a\"b", "#", "@", "a,b", "a;b", "a:b",
                             "<", ">", "*", "^", "|", "?" })
        EXPECT_FALSE (PresetManager::isValidPresetName (bad)) << bad;
}
