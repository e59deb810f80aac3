#pragma once

#include <juce_core/juce_core.h>

namespace qolt
{
/** The one way documents from outside (files on disk, host state blobs) become XML.

    The framework's XML parser is recursive: a document nested a few thousand levels
    deep overflows the stack. Every reader here first runs a linear scan over the text
    that measures how deep the elements nest (comments, CDATA, processing instructions
    and quoted attribute values are skipped; self-closing tags do not nest) and
    refuses the document before the parser sees it when it is deeper than
    maximumDepth, when it declares a document type or entities (entity expansion is
    recursive too, and a document type may name other files to read; only markup counts,
    not the same words inside a comment, CDATA, an attribute value or text), or
    when the parser would not finish with it (it reads past the end of a character
    reference cut off by the end of the text, and goes round for ever on a processing
    instruction followed by text).

    Files are read only when they are regular files (a symbolic link to one is
    followed) no larger than maximumFileBytes: FIFOs, devices and sockets are never
    opened for reading, so no read blocks or runs forever.

    A refusal writes one line naming the document to the framework's logger (once per
    document and version of it) and returns null; nothing on disk is touched.
    Any thread; no locks are held while parsing. */
namespace SafeXml
{
/** The formats need fewer than ten levels. */
constexpr int maximumDepth = 64;

/** Presets, indexes and states are a few kilobytes. */
constexpr juce::int64 maximumFileBytes = 4 * 1024 * 1024;

/** Why a document was refused (ok: it may be parsed). */
enum class Verdict
{
    ok,
    tooDeep,
    declaresEntities,
    malformed,
    tooLarge,
    notRegularFile,
    unreadable
};

juce::String describe (Verdict verdict);

/** The scan alone: ok when the text may be handed to the framework's parser. Stops at
    the end of the document element, as the parser does. Linear time. */
Verdict checkText (const juce::String& text, int depthLimit = maximumDepth);

/** Parses text, refusing it as checkText does; sourceName names it in the log. Null on
    refusal or parse error. */
std::unique_ptr<juce::XmlElement> parseText (const juce::String& text, const juce::String& sourceName);

/** What stat() alone tells of the path: ok for a regular file (after following links)
    of at most maximumBytes, unreadable when there is nothing to stat. Nothing is opened. */
Verdict checkFile (const juce::File& file, juce::int64 maximumBytes = maximumFileBytes);

/** True when checkFile accepts the path. Nothing is opened. */
bool isRegularSmallFile (const juce::File& file);

/** What tells one version of a file from another: its modification time to the
    nanosecond (the framework's has whole seconds, too coarse for two writes within one
    second), size and identity (a writer that replaces the file gives it a new one). All
    zero when the path is no regular file. */
struct FileSignature
{
    juce::int64 seconds = 0, nanoseconds = 0, size = 0, inode = 0;

    static FileSignature of (const juce::File& file);

    bool operator== (const FileSignature& o) const noexcept
    {
        return seconds == o.seconds && nanoseconds == o.nanoseconds && size == o.size && inode == o.inode;
    }
    bool operator!= (const FileSignature& o) const noexcept { return ! operator== (o); }
};

/** The path and its `FileSignature` as text: the key of one version of a file in the
    once-only log. */
juce::String fileSignature (const juce::File& file);

/** Reads a regular file of at most maximumBytes whole, without blocking on special
    files (they are refused by stat() before any open; a file swapped for one between
    the check and the open is refused by fstat() on the open handle). */
Verdict readRegularFile (const juce::File& file, juce::MemoryBlock& contents, juce::int64 maximumBytes = maximumFileBytes);

/** The text of a document's bytes (UTF-8, or UTF-16 with a byte-order mark), decoded
    without reading past them even where a multi-byte sequence is cut off by the end. */
juce::String textFromBytes (const void* data, size_t numBytes);

/** Parses the bytes of a document (UTF-8, or UTF-16 with a byte-order mark), refusing
    it as checkText does; sourceName names it in the log, logKey tells one version of
    it from another for the once-only log. */
std::unique_ptr<juce::XmlElement> parseDocumentBytes (const void* data, size_t numBytes,
                                                      const juce::String& sourceName, const juce::String& logKey);

/** Reads and parses a document file (text encoding detected as the framework does:
    UTF-8, or UTF-16 with a byte-order mark). Null when refused, missing or malformed;
    refusals are logged. */
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

/** The framework's binary XML container of plug-in states ("VC2!", 32-bit little-endian
    text length, UTF-8 text, zero byte), read as juce::AudioProcessor::getXmlFromBinary
    reads it, but through the guarded parser. Null for anything that is not a container,
    that is refused or that does not parse. With `whyNot`, nothing is logged and the
    reason is written there instead (empty when the container was read). */
std::unique_ptr<juce::XmlElement> parseBinaryContainer (const void* data, int sizeInBytes, juce::String* whyNot = nullptr);

/** Writes "<what> refused: <reason>" to the log unless the same key was logged before. */
void logRefusalOnce (const juce::String& what, Verdict verdict, const juce::String& key);

/** Writes the line to the log unless a line with the same key was written before (the
    memory of keys is bounded). Any thread. */
void logOnce (const juce::String& line, const juce::String& key);
} // namespace SafeXml
} // namespace qolt
