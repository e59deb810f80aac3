#pragma once

#include "processing/SafeXml.h"
#include <juce_core/juce_core.h>

/** File helpers of the preset system. */
namespace PresetFiles
{
/** True for an existing regular file (a link to one counts) that this process may
    read and that is no larger than qolt::SafeXml::maximumFileBytes. Nothing is opened. */
bool isReadableSmallFile (const juce::File& file);

/** Parses a file through the guarded reader (qolt::SafeXml::parseFile): FIFOs,
    devices, oversize and too deeply nested documents are refused, logged once, and
    give null, as does a parse error. */
std::unique_ptr<juce::XmlElement> parseSmallXmlFile (const juce::File& file);

/** Writes the text to a hidden sibling with a name no preset scan accepts, flushes it
    and renames it over the target, so the target is either the old or the new file. */
juce::Result replaceFileWithText (const juce::File& target, const juce::String& text);

/** The user's trash folder of the freedesktop layout: $XDG_DATA_HOME/Trash, or
    ~/.local/share/Trash when XDG_DATA_HOME is unset or not absolute. */
juce::File getTrashFolder();

/** Moves the file into the trash (files/ plus an info/NAME.trashinfo record of where
    it came from and when), so the desktop can restore it. When the trash lies on another
    file system, the file is copied (every write checked, flushed to the disk, then read
    back and compared) and removed only after that. On any failure the file stays where
    it was, nothing is left in the trash, and the result says why. */
juce::Result moveToTrash (const juce::File& file);

/** Test hook: moves to the trash take the path for another file system even when the
    trash lies on the same one. */
void setTrashOnAnotherFileSystemForTesting (bool);
} // namespace PresetFiles
