#include "core/SubPresetManager.h"
#include "core/BoundedMessageManagerLock.h"
#include "core/PresetFiles.h"
#include "core/PresetManager.h"
#include "core/PresetNames.h"
#include <iostream>

namespace
{
/** The category must be one folder name and the extension one of its own: neither may
    lead out of the preset roots, and the extension must not be taken for a preset or
    for the temporary name of a file being written. */
bool isValidSetUp (const juce::String& category, const juce::String& extension)
{
    if (! PresetManager::isValidPresetName (category))
        return false;

    const auto bare = extension.substring (1);
    return extension.startsWithChar ('.') && PresetManager::isValidPresetName (bare) && ! bare.containsChar ('.')
           && ! extension.equalsIgnoreCase (".tmp") && ! PresetManager::hasPresetFileExtension (extension);
}

bool isPresentOnDisk (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && PresetFiles::isReadableSmallFile (juce::File (path));
}
} // namespace

//==============================================================================
SubPresetManager::SubPresetManager (const juce::String& categoryName, const juce::String& fileExtension, Client& c)
    : category (categoryName),
      extension (fileExtension),
      setUpValid (isValidSetUp (categoryName, fileExtension)),
      client (c)
{
    // A category is one folder name; an extension is '.' plus letters of its own.
    jassert (setUpValid);

    entries[defaultId] = { installedGroup, "Default", {}, false };
    current = entries[defaultId];

    // Scan first so that a watcher created just now has a listing to hand over.
    if (auto* watcher = PresetDirectoryWatcher::getInstance())
    {
        watcher->update();
        watcher->addListener (this);
    }
}

SubPresetManager::~SubPresetManager()
{
    // After this no delivery runs and none starts, so nothing sends a change message.
    if (auto* watcher = PresetDirectoryWatcher::getInstanceWithoutCreating())
        watcher->removeListener (this);

    // The message thread may be handing a change message to a broadcaster: off that
    // thread, the broadcasters go while it is held between two messages.
    BoundedMessageManagerLock messageThreadHeld;
    currentChanged.reset();
    listChanged.reset();
    masterReference.clear();
}

//==============================================================================
juce::File SubPresetManager::getCommonCategoryFolder() const
{
    return setUpValid ? PresetManager::getCommonPresetsFolder().getChildFile (category) : juce::File();
}

juce::File SubPresetManager::getUserCategoryFolder() const
{
    return setUpValid ? PresetManager::getUserPresetsFolder().getChildFile (category) : juce::File();
}

bool SubPresetManager::isBelow (const juce::String& path, const juce::File& folder)
{
    return folder != juce::File() && path.startsWithIgnoreCase (folder.getFullPathName() + juce::File::getSeparatorString());
}

bool SubPresetManager::hasExtension (const juce::String& path) const
{
    // A name before the extension is needed: a file called only ".ext" names nothing.
    const auto fileName = juce::File (path).getFileName();
    return fileName.length() > extension.length() && fileName.endsWithIgnoreCase (extension);
}

std::map<SubPresetManager::Id, SubPresetManager::SubPreset> SubPresetManager::getSubPresets() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

SubPresetManager::Id SubPresetManager::findIdByPathLocked (const juce::String& path) const
{
    if (path.isEmpty())
        return -1;

    for (const auto& [id, entry] : entries)
        if (entry.path.equalsIgnoreCase (path))
            return id;

    return -1;
}

SubPresetManager::Id SubPresetManager::findIdByPath (const juce::String& path) const
{
    const juce::ScopedLock sl (lock);
    return findIdByPathLocked (path);
}

SubPresetManager::Id SubPresetManager::findIdByName (const juce::String& name) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& [id, entry] : entries)
        if (entry.name.equalsIgnoreCase (name))
            return id;

    return -1;
}

SubPresetManager::SubPreset SubPresetManager::getSubPresetOrDefault (Id id) const
{
    const juce::ScopedLock sl (lock);
    auto it = entries.find (id);
    if (it == entries.end())
        it = entries.find (defaultId);

    jassert (it != entries.end()); // the default is never erased
    return it->second;
}

SubPresetManager::Id SubPresetManager::getCurrentId() const
{
    const juce::ScopedLock sl (lock);
    return currentId;
}

SubPresetManager::SubPreset SubPresetManager::getCurrent() const
{
    const juce::ScopedLock sl (lock);
    return current;
}

bool SubPresetManager::isCurrentModified() const
{
    const juce::ScopedLock sl (lock);
    return currentModified;
}

//==============================================================================
void SubPresetManager::setCurrent (Id id, bool modified)
{
    {
        const juce::ScopedLock sl (lock);
        // The id stored is the one of the record selected: the default for an unknown id.
        if (entries.find (id) == entries.end())
            id = defaultId;

        currentId = id;
        current = entries[id];
        currentModified = modified;
    }

    currentChanged->sendChangeMessage();
}

juce::Result SubPresetManager::load (Id id)
{
    if (id == defaultId)
    {
        client.loadDefaultSubPreset();
        setCurrent (defaultId, false);
        return juce::Result::ok();
    }

    juce::String path;
    {
        const juce::ScopedLock sl (lock);
        const auto it = entries.find (id);
        if (it != entries.end())
            path = it->second.path;
    }

    if (path.isEmpty())
        return juce::Result::fail ("Preset not found");

    std::cout << "Loading " << path << std::endl;

    // The same size limit as presets: an oversized file is never read.
    auto xml = juce::File::isAbsolutePath (path) ? PresetFiles::parseSmallXmlFile (juce::File (path)) : nullptr;
    if (xml == nullptr)
        return juce::Result::fail ("Failed to parse XML");

    const auto error = client.loadSubPreset (*xml);
    if (error.isNotEmpty())
        return juce::Result::fail (error);

    setCurrent (id, false);
    return juce::Result::ok();
}

juce::Result SubPresetManager::save (const juce::String& typedName)
{
    // As for presets: white space around the name is not part of it.
    const auto name = PresetNames::trimmed (typedName);

    if (! PresetManager::isValidPresetName (name))
        return juce::Result::fail ("Invalid preset name '" + typedName + "'");

    const auto userFolder = getUserCategoryFolder();
    if (userFolder == juce::File())
        return juce::Result::fail ("Invalid sub-preset category '" + category + "'");

    // Only the user's own record is overwritten, in its own folder; an installed record
    // or the default of the same name gets a new user record beside it.
    Id existingId = -1;
    juce::File file;
    {
        const juce::ScopedLock sl (lock);
        for (const auto& [id, entry] : entries)
            if (entry.isUser && entry.name.equalsIgnoreCase (name) && isBelow (entry.path, userFolder))
            {
                existingId = id;
                file = juce::File (entry.path);
                break;
            }
    }

    if (existingId < 0)
        file = userFolder.getChildFile (name + extension);

    if (! isBelow (file.getFullPathName(), userFolder))
        return juce::Result::fail ("Invalid preset name '" + name + "'");

    const auto created = file.getParentDirectory().createDirectory();
    if (created.failed())
        return created;

    const auto content = client.saveSubPreset();
    if (content == nullptr)
        return juce::Result::fail ("saveSubPreset returned nullptr");

    std::cout << "Saving " << file.getFullPathName() << std::endl;

    // A hidden temporary file ending in ".tmp", flushed and renamed over the target.
    if (PresetFiles::replaceFileWithText (file, content->toString()).failed())
        return juce::Result::fail ("Failed to write XML");

    bool added = false;
    Id id = existingId;
    {
        const juce::ScopedLock sl (lock);
        if (id < 0 || entries.find (id) == entries.end())
        {
            // A delivery may already have listed the file: no second record for it.
            id = findIdByPathLocked (file.getFullPathName());
            if (id < 0)
            {
                id = nextId++;
                entries[id] = { userGroup, name, file.getFullPathName(), true };
                added = true;
            }
        }
    }

    if (added)
        listChanged->sendChangeMessage();

    setCurrent (id, false);
    return juce::Result::ok();
}

//==============================================================================
void SubPresetManager::presetFilesChanged (const PresetDirectoryWatcher::FileChanges& changes)
{
    bool changed = false;

    // A delivery posted by the watcher's thread can arrive after a newer direct one:
    // each path is checked against the disk, so an old delivery neither brings back a
    // deleted file nor drops one that exists again.
    for (const auto& path : changes.removedFiles)
    {
        if (isPresentOnDisk (path))
            continue;

        const juce::ScopedLock sl (lock);
        const auto id = findIdByPathLocked (path);
        if (id >= 0 && id != defaultId)
        {
            entries.erase (id);
            changed = true;
        }
    }

    const auto commonFolder = getCommonCategoryFolder();
    const auto userFolder = getUserCategoryFolder();

    // A file reported as changed that has no record is on disk and was skipped while it
    // was briefly away (replaced by delete and rename): it is listed now.
    auto candidates = changes.addedFiles;
    candidates.addArray (changes.modifiedFiles);

    for (const auto& path : candidates)
    {
        if (! hasExtension (path))
            continue;

        const bool isUser = isBelow (path, userFolder);
        if (! isUser && ! isBelow (path, commonFolder))
            continue;

        if (! isPresentOnDisk (path))
            continue;

        const juce::File file (path);
        const auto folderPath = (isUser ? userFolder : commonFolder).getFullPathName();
        const auto parent = file.getParentDirectory().getFullPathName();
        const auto relative = parent.length() > folderPath.length()
                                  ? parent.substring (folderPath.length() + 1).replaceCharacter ('\\', '/')
                                  : juce::String();

        SubPreset entry;
        entry.name = file.getFileName().dropLastCharacters (extension.length());
        entry.path = path;
        entry.isUser = isUser;
        if (isUser)
            entry.group = relative.isEmpty() ? juce::String (userGroup) : juce::String (userGroup) + "/" + relative;
        else
            entry.group = relative.isEmpty() ? juce::String (installedGroup) : relative;

        const juce::ScopedLock sl (lock);
        if (findIdByPathLocked (path) >= 0)
            continue;

        entries[nextId++] = entry;
        changed = true;
    }

    if (changed)
        listChanged->sendChangeMessage();
}
