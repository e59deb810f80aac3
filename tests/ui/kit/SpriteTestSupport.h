#pragma once

// Small sprite sheets built in code, and in-memory resource tables that feed them to
// the graphics cache through the same registration path as the compiled-in tables.

#include "core/ResourceTable.h"
#include "ui/kit/GraphicsResource.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace spritetest
{
/** A distinct opaque colour for each (variant, column, row), so a snapshot pixel tells
    which cell of which variant was drawn. */
inline juce::Colour cellColour (int variant, int column, int row)
{
    return juce::Colour ((juce::uint8) (2 * row + 1), (juce::uint8) (30 + 60 * column), (juce::uint8) (variant == 0 ? 60 : 200));
}

/** An image of columns x rows cells of cellWidth x cellHeight, each filled with its
    `cellColour`. */
inline juce::Image makeSheet (int variant, int columns, int rows, int cellWidth, int cellHeight)
{
    juce::Image image (juce::Image::ARGB, columns * cellWidth, rows * cellHeight, true);

    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            image.clear ({ column * cellWidth, row * cellHeight, cellWidth, cellHeight }, cellColour (variant, column, row));

    return image;
}

inline juce::MemoryBlock pngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** The identifier that the resource generator derives from a source file name. */
inline std::string identifierOf (const juce::String& fileName)
{
    return fileName.replaceCharacters (" .", "__")
        .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
        .toStdString();
}

/** Every byte block handed out, alive for the whole run (the image cache keys decoded
    images by data pointer, so the bytes must never move or be reused). */
struct ResourceStore
{
    std::deque<juce::MemoryBlock> blocks;
    std::map<std::string, std::pair<const char*, int>> byIdentifier;
    std::deque<std::string> strings;

    static ResourceStore& get()
    {
        static ResourceStore store;
        return store;
    }

    static const char* lookup (const char* name, int& size)
    {
        size = 0;

        if (name == nullptr)
            return nullptr;

        auto& s = get();
        const auto found = s.byIdentifier.find (name);

        if (found == s.byIdentifier.end())
            return nullptr;

        size = found->second.second;
        return found->second.first;
    }

    static const char* originalFilename (const char*) { return nullptr; }
};

/** A resource table of files given by name and content. Identifiers must be unique over
    the whole run: give every test its own asset names. */
class InMemoryTable
{
public:
    InMemoryTable& add (const juce::String& fileName, const juce::MemoryBlock& bytes)
    {
        auto& store = ResourceStore::get();
        const auto& id = store.strings.emplace_back (identifierOf (fileName));
        const auto& name = store.strings.emplace_back (fileName.toStdString());
        auto& block = store.blocks.emplace_back (bytes);
        block.append ("", 1); // a trailing zero that the size does not count, as in the generated tables
        store.byIdentifier[id] = { static_cast<const char*> (block.getData()), (int) bytes.getSize() };
        ids.push_back (id.c_str());
        names.push_back (name.c_str());
        return *this;
    }

    InMemoryTable& add (const juce::String& fileName, const juce::Image& image)
    {
        return add (fileName, pngBytes (image));
    }

    ResourceTable table() const
    {
        return { (int) ids.size(), ids.data(), names.data(), &ResourceStore::lookup, &ResourceStore::originalFilename };
    }

private:
    std::vector<const char*> ids, names;
};
} // namespace spritetest
