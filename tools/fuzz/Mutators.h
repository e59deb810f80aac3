#pragma once

// The damage the fuzz driver does to its inputs: byte-level mutations, XML-aware ones,
// document types the framework's parser acts on, special files in place of user files,
// and mutations of a component state (the plug-in's XML and the framework wrapper's
// private section). Every draw comes from the juce::Random given, so a case depends only
// on its seed.

#include <juce_core/juce_core.h>
#include <string>

namespace fuzz
{
using Bytes = std::string;

/** A 64-bit seed for one case of one class. */
juce::int64 caseSeed (juce::int64 seed, int cls, int index);

void flipBits (Bytes& b, juce::Random& r);
void truncate (Bytes& b, juce::Random& r);
void insertBytes (Bytes& b, juce::Random& r);
void deleteBytes (Bytes& b, juce::Random& r);

/** Mutates a text document (an XML file); returns what was done. */
juce::String mutateText (Bytes& text, juce::Random& r);

/** A document type the framework's parser acts on: an external one (a device, a FIFO
    at `fifoPath` when it is given) or internal entities that expand a lot or refer to
    themselves, and an entity reference that makes the parser read it. */
void addDocumentType (Bytes& xml, juce::Random& r, const juce::String& fifoPath, juce::String& what);

/** A special file in place of a preset, an index or the settings: what it is. */
juce::String makeSpecialFile (const juce::File& file, juce::Random& r);

/** Content of another shape for the wrapper's private section (with a size that fits):
    deep trees, nested arrays, huge counts, values of other types, damaged flags. */
Bytes privateSectionContent (juce::Random& r, juce::String& what);

/** A mutated copy of a component state: bytes, the wrapper's private section (its size
    field or its content) or the plug-in's XML. `extra` is a random source of its own for
    additions that leave the other draws of a case as they were. */
Bytes mutateComponentState (Bytes component, juce::Random& r, juce::Random& extra, juce::String& what);
} // namespace fuzz
