/*
 * Loads, saves and trashes preset files on a POSIX system, and translates between preset groups,
 * which are slash-separated names, and the folders behind them. A save builds XML from the
 * processor's state, puts fresh metadata in front and hands the text over for a replacing write; a
 * load parses the file completely before it touches the processor. Trashing reserves a name with a
 * record first and moves the file second, taking the record back on failure. The two preset roots
 * can be overridden for the whole process under one lock. Paths are compared as text, ignoring
 * letter case, so links are not resolved.
 */
#include "core/PresetFiles.h"
#include "core/LumarAudioProcessor.h"
#include "core/PresetManager.h"
#include "core/PresetNames.h"
#include "core/SafeFileWrite.h"
#include "processing/SafeXml.h"
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace
{
// Guards both root overrides. A juce::File holds a string, so reading one while another thread
// assigns it would be a data race. As a function-local static it is built on first use, whatever
// the order of static initialisation.
juce::CriticalSection& rootOverrideLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// Hands out a reference, so the caller must hold rootOverrideLock() while reading or assigning it.
// A default File means that no override is set.
juce::File& commonRootOverride()
{
    static juce::File folder;
    return folder;
}

juce::File& userRootOverride()
{
    static juce::File folder;
    return folder;
}

void writeLine (const juce::String& text)
{
    std::cout << text << std::endl;
}

// Looks at direct children only; a nested element of the same name stays.
void removeChildrenNamed (juce::XmlElement& xml, juce::StringRef tag)
{
    for (auto* child = xml.getFirstChildElement(); child != nullptr;)
    {
        // Fetched before the removal, which deletes the child together with its link to the next
        // one.
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (tag))
            xml.removeChildElement (child, true);
        child = next;
    }
}

// Percent-encodes byte by byte over the UTF-8 form: "/a b/é" becomes "/a%20b/%C3%A9". A line break
// in a name becomes %0A and so cannot start a new line in the trash record, and a literal percent
// sign becomes %25.
juce::String escapeTrashPath (const juce::String& path)
{
    juce::String out;
    for (auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        // Without the cast a byte such as 0xC3 would be negative where char is signed, and would
        // print as ffffffc3 instead of C3.
        const auto c = (unsigned char) *p;
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 128)
            out << (char) c;
        else if (c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out << (char) c;
        else
            out << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}
} // namespace

//==============================================================================
bool PresetFiles::isReadableSmallFile (const juce::File& file)
{
    return qolt::SafeXml::isRegularSmallFile (file) && access (file.getFullPathName().toRawUTF8(), R_OK) == 0;
}

std::unique_ptr<juce::XmlElement> PresetFiles::parseSmallXmlFile (const juce::File& file)
{
    return qolt::SafeXml::parseFile (file);
}

juce::Result PresetFiles::replaceFileWithText (const juce::File& target, const juce::String& text)
{
    const auto failure = juce::Result::fail ("Couldn't write to file '" + target.getFullPathName() + "'");

    // A default File has no path to write to, and a folder cannot be replaced by a file.
    if (target == juce::File() || target.isDirectory())
        return failure;

    // Hidden, and ending in ".tmp": no preset scan takes it for a preset.
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + "."
                                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                  + ".tmp");

    // The byte count leaves out the terminating zero, so the file ends with the last character of
    // the text.
    const auto written = SafeFileWrite::replaceFile (target, temporary, text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (written.wasOk())
        return written;

    // The detailed reason goes to the log, while the caller gets the short message with the path.
    juce::Logger::writeToLog ("Corvan: " + written.getErrorMessage());
    return failure;
}

juce::File PresetFiles::getTrashFolder()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // An unset variable arrives as an empty string, which is not an absolute path, so it falls
    // through to the home folder.
    if (juce::File::isAbsolutePath (dataHome))
        return juce::File (dataHome).getChildFile ("Trash");

    return juce::File ("~/.local/share/Trash");
}

namespace
{
// Atomic because a test may set it on one thread while a move to the trash reads it on another.
std::atomic<bool> trashOnAnotherFileSystem { false };

juce::String describeError (int error)
{
    return std::strerror (error);
}
} // namespace

void PresetFiles::setTrashOnAnotherFileSystemForTesting (bool crossing)
{
    trashOnAnotherFileSystem = crossing;
}

juce::Result PresetFiles::moveToTrash (const juce::File& file)
{
    // False for a folder too, so folders are refused here.
    if (! file.existsAsFile())
        return juce::Result::fail ("it does not exist");

    const auto trash = getTrashFolder();
    const auto filesFolder = trash.getChildFile ("files");
    const auto infoFolder = trash.getChildFile ("info");

    // Creating a folder that exists already succeeds, so this passes on every later use as well.
    if (! filesFolder.createDirectory().wasOk() || ! infoFolder.createDirectory().wasOk()
        || ! filesFolder.isDirectory() || ! infoFolder.isDirectory())
        return juce::Result::fail ("there is no usable trash folder at '" + trash.getFullPathName() + "'");

    const auto base = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    const auto deletionDate = juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S");

    // Tries "Lead.veskpr", then "Lead 2.veskpr", "Lead 3.veskpr" and so on up to 9999, until both
    // the record and the file name are free.
    for (int attempt = 1; attempt < 10000; ++attempt)
    {
        const auto name = attempt == 1 ? file.getFileName() : base + " " + juce::String (attempt) + extension;
        const auto info = infoFolder.getChildFile (name + ".trashinfo");
        const auto destination = filesFolder.getChildFile (name);

        // The info file is created exclusively: it reserves the name against other
        // programs trashing at the same time.
        const int fd = open (info.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            // The name is taken by an earlier record, so the next number is tried. Other errors,
            // such as a missing permission, would come back for the next name too and end the
            // move.
            if (errno == EEXIST)
                continue;
            return juce::Result::fail ("the trash record '" + info.getFullPathName() + "' cannot be made: " + describeError (errno));
        }

        // A file can lie here without a record. Renaming onto it would destroy it, so the
        // reservation is given up and the next name tried.
        if (destination.exists())
        {
            close (fd);
            info.deleteFile();
            continue;
        }

        // Held as UTF-8 bytes, so size() below is the number of bytes to write.
        const auto record = ("[Trash Info]\nPath=" + escapeTrashPath (file.getFullPathName())
                             + "\nDeletionDate=" + deletionDate + "\n").toStdString();
        auto recorded = SafeFileWrite::writeAll (fd, record.data(), record.size());
        // The flush and the close run even when the write failed, so the descriptor does not leak;
        // the first error is the one kept and reported.
        if (fsync (fd) != 0 && recorded.wasOk())
            recorded = juce::Result::fail (describeError (errno));
        if (close (fd) != 0 && recorded.wasOk())
            recorded = juce::Result::fail (describeError (errno));

        if (recorded.failed())
        {
            info.deleteFile();
            return juce::Result::fail ("the trash record '" + info.getFullPathName() + "' cannot be written: "
                                       + recorded.getErrorMessage());
        }

        const auto source = file.getFullPathName().toStdString();
        const auto target = destination.getFullPathName().toStdString();

        // Within one file system the rename moves the file in a single step: it is either still at
        // its old place or in the trash.
        if (! trashOnAnotherFileSystem.load() && std::rename (source.c_str(), target.c_str()) == 0)
            return juce::Result::ok();

        // Read at once, because a later call may overwrite errno. With the test flag set no rename
        // was tried, so the error is supplied by hand.
        const int renameError = trashOnAnotherFileSystem.load() ? EXDEV : errno;
        if (renameError != EXDEV)
        {
            info.deleteFile();
            return juce::Result::fail (describeError (renameError));
        }

        // Another file system: the original goes only once its copy is known to be whole.
        auto copied = SafeFileWrite::copyFile (file, destination);
        // If the original cannot be removed, the copy is taken out of the trash again, so the
        // preset does not end up in both places.
        if (copied.wasOk() && unlink (source.c_str()) != 0)
        {
            copied = juce::Result::fail ("'" + file.getFullPathName() + "' cannot be removed: " + describeError (errno));
            unlink (target.c_str());
        }

        if (copied.failed())
        {
            info.deleteFile();
            return copied;
        }

        return juce::Result::ok();
    }

    return juce::Result::fail ("the trash holds too many files of that name");
}

//==============================================================================
void PresetManager::setPresetRootsForTesting (const juce::File& commonRoot, const juce::File& userRoot)
{
    // Passing a default File for a root takes its override off again.
    const juce::ScopedLock sl (rootOverrideLock());
    commonRootOverride() = commonRoot;
    userRootOverride() = userRoot;
}

// The order matters: getPresetFile gives new files the first extension, while both are accepted
// when listing.
juce::StringArray PresetManager::getPresetFileExtensions()
{
    return { ".veskpr", ".Lumarpr" };
}

bool PresetManager::hasPresetFileExtension (const juce::String& path)
{
    const int dot = path.lastIndexOfChar ('.');
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    // A dot in front of the last separator belongs to a folder: in "/a.b/Lead" the dot is at 2 and
    // the separator at 4, so the file has no extension.
    if (dot < 0 || dot < separator)
        return false;

    return getPresetFileExtensions().contains (path.substring (dot), true);
}

// Creates the folder when it is missing, so a mere query can write to the disk. The path is
// returned even if that fails.
juce::File PresetManager::getUserPresetsFolder()
{
    juce::File folder;
    {
        // The override is copied out, so the lock is not held during the disk access below.
        const juce::ScopedLock sl (rootOverrideLock());
        folder = userRootOverride();
    }

    if (folder == juce::File())
        folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                     .getChildFile ("Vesk Audio/Corvan/User Presets");

    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}

juce::File PresetManager::getCommonPresetsFolder()
{
    {
        const juce::ScopedLock sl (rootOverrideLock());
        if (commonRootOverride() != juce::File())
            return commonRootOverride();
    }

    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("Vesk Audio/Corvan");
}

// The name becomes a file name, so the two special folder names, control characters and the
// punctuation listed below are refused. A name is to be trimmed before it comes here, as
// savePreset does.
bool PresetManager::isValidPresetName (const juce::String& name)
{
    if (PresetNames::isBlank (name) || name == "." || name == "..")
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // These are code points, not bytes: "é" is 0xE9 and passes, while the control range from
        // 0x80 to 0x9f does not.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            return false;
        if (juce::String ("\"#@,;:<>*^|?\\/").containsChar (c))
            return false;
    }

    return true;
}

// "User Presets/Bass" gives the folder Bass in the user root, and plain "Bass" the one in the
// common root. A default File means that the group has no folder, as for the built-in presets or a
// malformed name like "Bass//Deep".
juce::File PresetManager::getFolderForGroup (const juce::String& group)
{
    if (group == "Factory Presets")
        return {};

    if (group == "User Presets")
        return getUserPresetsFolder();

    const bool isUserGroup = group.startsWith ("User Presets/");
    // 13 is the length of "User Presets/".
    const auto relative = isUserGroup ? group.substring (13) : group;

    // Every part of the group becomes a folder name: none may climb out of the root.
    auto parts = juce::StringArray::fromTokens (relative, "/", {});
    if (relative.isEmpty())
        return {};
    for (const auto& part : parts)
        if (part.isEmpty() || part == "." || part == ".." || part.containsChar ('\\'))
            return {};

    const auto root = isUserGroup ? getUserPresetsFolder() : getCommonPresetsFolder();
    return root.getChildFile (relative);
}

// The separator is appended before comparing, so that "/p/Bass2" does not count as below
// "/p/Bass".
bool PresetManager::isSameOrBelow (const juce::String& path, const juce::String& folder)
{
    return path.equalsIgnoreCase (folder) || path.startsWithIgnoreCase (folder + juce::File::getSeparatorString());
}

// Strict: the folder itself is not below itself.
bool PresetManager::isBelow (const juce::String& path, const juce::File& folder)
{
    return path.startsWithIgnoreCase (folder.getFullPathName() + juce::File::getSeparatorString());
}

juce::String PresetManager::getGroupForFolder (const juce::File& folder)
{
    return getGroupForFolder (folder.getFullPathName(), getUserPresetsFolder().getFullPathName(),
                              getCommonPresetsFolder().getFullPathName());
}

// Works on text alone, for callers that look up the roots once and then convert many paths. With
// the user root "/u", the path "/u/Bass/Deep" gives "User Presets/Bass/Deep".
juce::String PresetManager::getGroupForFolder (const juce::String& path, const juce::String& userRoot, const juce::String& commonRoot)
{
    if (path.equalsIgnoreCase (userRoot))
        return "User Presets";

    const auto separator = juce::File::getSeparatorString();

    if (path.startsWithIgnoreCase (userRoot + separator))
        return "User Presets/" + path.substring (userRoot.length() + 1).replaceCharacter ('\\', '/');

    if (path.startsWithIgnoreCase (commonRoot + separator))
        return path.substring (commonRoot.length() + 1).replaceCharacter ('\\', '/');

    // Reached for paths outside both roots and for the common root itself, which has no group
    // name.
    return "???";
}

// The name is joined on as it is, so it must have passed isValidPresetName.
juce::File PresetManager::getPresetFile (const juce::String& group, const juce::String& name)
{
    const auto folder = getFolderForGroup (group);
    if (folder == juce::File())
        return {};

    return folder.getChildFile (name + getPresetFileExtensions()[0]);
}

//==============================================================================
juce::Result PresetManager::writePresetFile (const juce::File& file, const PresetMetadata& metadata)
{
    writeLine ("Saving " + file.getFullPathName());

    auto xml = processor.saveState (1);
    if (xml == nullptr)
        return juce::Result::fail ("Couldn't write to file '" + file.getFullPathName() + "'");

    // The saved state may bring such elements along. Since the reader takes the first METADATA it
    // finds, old ones must not stay beside the new one.
    removeChildrenNamed (*xml, "PRESET");
    removeChildrenNamed (*xml, "METADATA");

    auto* element = new juce::XmlElement ("METADATA");
    element->setAttribute ("author", metadata.author);
    for (const auto& tag : metadata.tags)
        element->createNewChildElement ("tag")->setAttribute ("name", tag);
    // The XML tree takes ownership of the element here, so it is not deleted by hand.
    xml->insertChildElement (element, 0);

    return PresetFiles::replaceFileWithText (file, xml->toString());
}

// Drops blank tags and keeps the first spelling of a repeated one: "Pad", "pad", "" becomes "Pad".
// The natural sort puts "Tag 2" before "Tag 10".
juce::StringArray PresetManager::normaliseTags (const juce::StringArray& tags)
{
    juce::StringArray result;
    for (const auto& tag : tags)
        if (tag.trim().isNotEmpty() && ! result.contains (tag, true))
            result.add (tag);

    result.sortNatural();
    return result;
}

PresetMetadata PresetManager::readPresetMetadata (const juce::File& file)
{
    PresetMetadata metadata;

    auto xml = PresetFiles::parseSmallXmlFile (file);
    // A file that cannot be parsed looks the same to the caller as one without metadata.
    if (xml == nullptr)
        return metadata;

    const juce::XmlElement* element = nullptr;
    for (auto* child : xml->getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("METADATA"))
        {
            element = child;
            break;
        }

    if (element == nullptr)
        return metadata;

    metadata.author = element->getStringAttribute ("author");

    juce::StringArray tags;
    for (auto* child : element->getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("tag"))
            tags.add (child->getStringAttribute ("name"));

    metadata.tags = normaliseTags (tags);
    return metadata;
}

// Takes the manager as an argument so that a queued load can call it later. On failure the
// processor and the manager's state are untouched, because the parse comes first.
juce::Result PresetManager::loadPresetFile (PresetManager& manager, const Preset& preset)
{
    if (! preset.isFactory)
    {
        writeLine ("Loading " + preset.path);

        const juce::File file (juce::File::isAbsolutePath (preset.path) ? juce::File (preset.path) : juce::File());
        auto xml = file != juce::File() ? PresetFiles::parseSmallXmlFile (file) : nullptr;

        if (xml == nullptr)
        {
            // The disk is asked only after the failure, to pick the most fitting reason: missing,
            // then unreadable, then not valid XML.
            const auto why = ! file.exists()                        ? "its file '" + preset.path + "' no longer exists"
                             : ! PresetFiles::isReadableSmallFile (file) ? "its file '" + preset.path + "' cannot be read"
                                                                         : "its file '" + preset.path + "' is not a preset";
            return juce::Result::fail ("Couldn't load the preset '" + preset.name + "': " + why);
        }

        // While this flag is set, audioProcessorParameterChanged ignores the changes the load
        // itself makes. The new reference values are stored before it is cleared; otherwise the
        // next change would be measured against the previous preset.
        manager.loadingPreset = true;
        manager.processor.loadState (*xml, 1);
        manager.storeParameterValues (false);
        manager.loadingPreset = false;
    }
    else if (preset.name == "Default")
    {
        manager.loadingPreset = true;
        manager.processor.resetParametersToDefaults();
        // Takes over defaults just for the parameters a preset resets; the others keep their
        // reference value.
        manager.storeParameterValues (true);
        manager.loadingPreset = false;
    }

    return juce::Result::ok();
}
