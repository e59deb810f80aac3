#pragma once

// The user's files as the fuzz driver watches them: a fingerprint of every entry below a
// folder, taken before and after a case, and the changes between two; and the writing
// and removal of the files a case puts in place.

#include <juce_core/juce_core.h>
#include <map>
#include <string>

namespace fuzz
{
using Fingerprint = std::map<std::string, std::string>;

/** Every entry below `root` without following links: regular files by content hash,
    other entries by kind (and a link by its target). Never opens anything else. */
Fingerprint fingerprint (const std::string& root);

/** Changed or removed entries; new entries are the plug-in's own files (settings, folders). */
juce::StringArray changedEntries (const Fingerprint& before, const Fingerprint& after);

/** Writes `bytes` to `file` by a rename over it, as another program saving would. */
void replaceFile (const juce::File& file, const std::string& bytes);

/** Removes a file, a link (not what it names) or a folder with its content. */
void removeEntry (const juce::File& file);
} // namespace fuzz
