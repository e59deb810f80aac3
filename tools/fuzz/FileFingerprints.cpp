/*
 * Takes a picture of a folder tree as one descriptive string per path, compares two such pictures,
 * and replaces or removes single entries on disk. A caller takes one fingerprint before and one
 * after the activity it watches, then passes both to the comparison. Links are examined as links
 * throughout, so neither the walk nor a removal passes through one into its target.
 */
#include "tools/fuzz/FileFingerprints.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fuzz
{
namespace
{
// Mixes each byte in by xor and then multiplies, so the order of bytes counts; empty content gives
// the starting value.
juce::uint64 hashBytes (const void* data, size_t size)
{
    juce::uint64 h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<const unsigned char*> (data)[i]) * 1099511628211ull;
    return h;
}
} // namespace

// Walks with an explicit stack of folders instead of recursion. The root itself gets no entry.
Fingerprint fingerprint (const std::string& root)
{
    Fingerprint prints;
    std::vector<std::string> folders { root };
    while (! folders.empty())
    {
        const auto folder = folders.back();
        folders.pop_back();
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), false, "*",
                                                                  juce::File::findFilesAndDirectories))
        {
            const auto path = entry.getFile().getFullPathName().toStdString();
            // lstat describes a link itself, so a link to a folder is not pushed and cannot make
            // the walk loop.
            struct stat st {};
            if (lstat (path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR (st.st_mode))
            {
                // Caches of the desktop libraries are nobody's user files.
                if (entry.getFile().getFileName() == ".cache")
                    continue;
                folders.push_back (path);
                prints[path] = "folder";
            }
            else if (S_ISREG (st.st_mode))
            {
                juce::MemoryBlock content;
                juce::File (path).loadFileAsData (content);
                prints[path] = "file " + std::to_string (hashBytes (content.getData(), content.getSize())) + " "
                               + std::to_string (content.getSize());
            }
            else if (S_ISLNK (st.st_mode))
            {
                char target[4096] {};
                // readlink adds no terminator, so its return value sets the length; a failure (-1)
                // gives an empty target.
                const auto n = readlink (path.c_str(), target, sizeof (target) - 1);
                prints[path] = "link " + std::string (target, n > 0 ? (size_t) n : 0);
            }
            else
                prints[path] = "special " + std::to_string (st.st_mode & S_IFMT);
        }
    }
    return prints;
}

// Looks up each earlier path in the later picture, so paths found only in the later one are not
// reported.
juce::StringArray changedEntries (const Fingerprint& before, const Fingerprint& after)
{
    juce::StringArray changed;
    for (const auto& [path, print] : before)
    {
        const auto it = after.find (path);
        if (it == after.end())
            changed.add (juce::String (path) + " removed");
        else if (it->second != print)
            changed.add (juce::String (path) + " changed");
    }
    return changed;
}

void replaceFile (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    // A sibling shares the target's folder, which lets rename swap it in as one step.
    const auto temporary = file.getSiblingFile (".fuzz-" + file.getFileName() + ".tmp");
    temporary.replaceWithData (bytes.data(), bytes.size());
    std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
}

void removeEntry (const juce::File& file)
{
    struct stat st {};
    if (lstat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return;
    // A link to a folder fails this test and is unlinked, leaving the folder it points to alone.
    if (S_ISDIR (st.st_mode))
        file.deleteRecursively();
    else
        ::unlink (file.getFullPathName().toRawUTF8());
}
} // namespace fuzz
