/*
 * Exercises the artwork cache from file names down to single pixels. Most tests fill an in-memory
 * file table with generated sheets, pass it to loadAll with an optional grid and key prefix, then
 * ask a local cache for sizes, images, sheets and cells. Each generated cell has a colour derived
 * from its variant, column and row, so one pixel tells which cell of which image was delivered.
 * The PNG tests work on raw bytes instead, damaging a header or body at chosen offsets. The
 * release test is the one that uses the shared cache, because variant users make their claims
 * there, and it needs that cache to start without users.
 */
#include "ui/kit/SpriteTestSupport.h"
#include "ui/kit/GraphicsResourceTestAccess.h"

#include <gtest/gtest.h>
#include <set>

using namespace spritetest;

namespace
{
/** Wraps a loader and counts the decodes, so a test can tell sizing without decoding. */
struct CountingLoader : GraphicsResource::ResourceLoader
{
    // The counter is held by reference, so it must stay alive for as long as loadImage can be
    // called.
    explicit CountingLoader (std::unique_ptr<ResourceLoader> inner, int& decodeCount)
        : wrapped (std::move (inner)), decodes (decodeCount) {}

    // Reading raw bytes is deliberately not counted: sizing an image from its header leaves the
    // counter at zero.
    size_t readBytes (int variant, juce::MemoryBlock& block) override { return wrapped->readBytes (variant, block); }
    juce::Image loadImage (int variant) override
    {
        // Counted before forwarding, so an attempt that ends in a null image still counts as one
        // decode.
        ++decodes;
        return wrapped->loadImage (variant);
    }
    bool hasVariant (int variant) const override { return wrapped->hasVariant (variant); }

    std::unique_ptr<ResourceLoader> wrapped;
    int& decodes;
};

/** Bytes that stay valid for the whole run (the image cache keys by data pointer). */
const juce::MemoryBlock& keep (const juce::MemoryBlock& bytes)
{
    // Appending to a deque leaves references to its existing elements valid, so blocks handed out
    // earlier survive later calls. Nothing is ever removed.
    static std::deque<juce::MemoryBlock> kept;
    return kept.emplace_back (bytes);
}

std::unique_ptr<GraphicsResource::ResourceLoader> loaderFor (const juce::MemoryBlock& normal, int& decodes)
{
    // The loader is given a bare pointer and a size, so it must point at the kept copy and not at
    // the caller's block, which may be a temporary or a loop variable.
    const auto& bytes = keep (normal);
    return std::make_unique<CountingLoader> (
        std::make_unique<GraphicsResource::BinaryResourceLoader> (static_cast<const char*> (bytes.getData()), (int) bytes.getSize(), nullptr, 0),
        decodes);
}

// Builds just the first 24 bytes of a PNG: signature (0-7), chunk length (8-11), chunk name
// (12-15), width (16-19) and height (20-23). There is no checksum or image data, so the result
// suits size reading but can't be decoded.
juce::MemoryBlock pngHeader (juce::uint32 width, juce::uint32 height, const char* chunk = "IHDR")
{
    juce::MemoryBlock block (24, true);
    auto* b = static_cast<juce::uint8*> (block.getData());
    const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    std::memcpy (b, signature, 8);
    // The chunk length is big-endian and the block starts zeroed, so setting its last byte gives
    // 13, the length of an IHDR chunk's data.
    b[11] = 13;
    std::memcpy (b + 12, chunk, 4);
    for (int i = 0; i < 4; ++i)
    {
        // Most significant byte first: a height of 7680 (0x1E00) is stored as 00 00 1E 00.
        b[16 + i] = (juce::uint8) (width >> (24 - 8 * i));
        b[20 + i] = (juce::uint8) (height >> (24 - 8 * i));
    }
    return block;
}
} // namespace

//==============================================================================
TEST (GraphicsResourceTest, FileNamesGiveKeysAndVariants)
{
    struct Case
    {
        const char* fileName;
        const char* key;
        int variant;
    };
    // The @2x mark is cut out wherever it stands and selects variant 1, while a numeric suffix
    // after it stays in the key: "grk-strip@2x-1.png" becomes "grk-strip-1". The extension matches
    // in either letter case.
    const Case cases[] = {
        { "grk-knob.png", "grk-knob", 0 },
        { "grk-knob@2x.png", "grk-knob", 1 },
        { "grk-strip-1.png", "grk-strip-1", 0 },
        { "grk-strip@2x-1.png", "grk-strip-1", 1 },
        { "grk-tip-low latency.png", "grk-tip-low latency", 0 },
        { "grk-upper.PNG", "grk-upper", 0 },
        { "grk-upper@2x.Png", "grk-upper", 1 },
    };

    // Every file gets its own width, so the image found under a key tells which file it came from.
    InMemoryTable files;
    int width = 3;
    std::map<std::string, int> widthOf;
    for (const auto& c : cases)
    {
        // The width must be recorded before the next statement increments it. The seven files get
        // widths 3 to 9.
        widthOf[c.fileName] = width;
        files.add (c.fileName, makeSheet (c.variant, 1, 1, width++, 4));
    }
    // Entries that aren't images must be passed over without creating a key; the second loop below
    // checks both.
    files.add ("grk-font.ttf", juce::MemoryBlock ("font", 4));
    files.add ("grk-preset.xml", juce::MemoryBlock ("<x/>", 4));

    GraphicsResource cache;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), nullptr, {});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        ASSERT_TRUE (cache.contains (c.key));
        // Two files share the key "grk-knob", so the width also proves that each landed in its own
        // variant: 3 for the normal image, 4 for the double one.
        EXPECT_EQ (cache.getImage (c.variant, c.key).getWidth(), widthOf[c.fileName]);
    }

    // Neither a name still carrying its @2x mark or extension, nor a strip's name without its
    // number, nor the empty string may be found.
    for (const char* notAKey : { "grk-knob@2x", "grk-strip@2x-1", "grk-strip", "grk-font", "grk-preset", "grk-knob.png", "" })
        EXPECT_FALSE (cache.contains (notAKey)) << notAKey;
}

TEST (GraphicsResourceTest, PrefixedTableIsFoundOnlyUnderPrefixedKeysAndTakesItsGrid)
{
    InMemoryTable files;
    files.add ("grp-ok-button.png", makeSheet (0, 1, 3, 8, 5))
        .add ("grp-close-button.png", makeSheet (0, 1, 3, 8, 5));

    // The row with a null name ends the table. The row for an asset that no file provides must not
    // bring that asset into being.
    const GraphicsResource::GridEntry grid[] = {
        { "lumarcoreCommonBinaryData/grp-ok-button", 1, 3 }, // names may carry the prefix...
        { "grp-close-button", 1, 3 },                        // ...or not
        { "grp-not-registered", 4, 4 },
        { nullptr, 0, 0 },
    };

    GraphicsResource cache;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), grid, commonResourcePrefix);

    EXPECT_FALSE (cache.contains ("grp-ok-button"));
    EXPECT_TRUE (cache.contains ("lumarcoreCommonBinaryData/grp-ok-button"));
    EXPECT_FALSE (cache.contains ("lumarcoreCommonBinaryData/grp-not-registered"));

    for (const char* key : { "lumarcoreCommonBinaryData/grp-ok-button", "lumarcoreCommonBinaryData/grp-close-button" })
    {
        EXPECT_EQ (cache.getGrid (key).rows, 3) << key;
        // Each image is 8 x 15 pixels, so a frame height of 5 shows that the three grid rows were
        // applied, whichever way the grid entry spelled the name.
        EXPECT_EQ (cache.getFrameSize (key), juce::Rectangle<int> (0, 0, 8, 5)) << key;
    }
}

TEST (GraphicsResourceTest, AssetWithoutGridRowIsOneCell)
{
    InMemoryTable files;
    files.add ("grg-whole.png", makeSheet (0, 1, 1, 30, 20));

    GraphicsResource cache;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), nullptr, {});

    EXPECT_EQ (cache.getGrid ("grg-whole").columns, 1);
    EXPECT_EQ (cache.getGrid ("grg-whole").rows, 1);
    EXPECT_EQ (cache.getFrameSize ("grg-whole"), juce::Rectangle<int> (0, 0, 30, 20));

    auto* sheet = cache.getSpriteSheet (0, "grg-whole");
    ASSERT_NE (sheet, nullptr);
    const auto cell = sheet->getCell (0, 0);
    EXPECT_EQ (cell.getBounds(), juce::Rectangle<int> (0, 0, 30, 20));
    // The centre pixel carries the colour of cell (0, 0), so the single cell really holds the
    // image and not a blank of the right size.
    EXPECT_EQ (cell.getPixelAt (15, 10), cellColour (0, 0, 0));
}

TEST (GraphicsResourceTest, UnknownOrEmptyKeyIsAnEmptyAsset)
{
    GraphicsResource cache;
    juce::Image target (juce::Image::ARGB, 4, 4, true);
    // A drawing context is needed for the overloads that pick the variant themselves; they must
    // treat a missing key just like those given a variant number.
    juce::Graphics g (target);

    for (const char* key : { "", "gru-no-such-asset" })
    {
        SCOPED_TRACE (key);
        EXPECT_EQ (cache.getSpriteSheet (0, key), nullptr);
        EXPECT_EQ (cache.getSpriteSheet (g, key), nullptr);
        EXPECT_TRUE (cache.getImage (key, g).isNull());
        EXPECT_TRUE (cache.getFrameSize (key).isEmpty());
        EXPECT_TRUE (cache.getImageBounds (key).isEmpty());
    }
}

TEST (GraphicsResourceTest, SheetCutsEqualCellsAndDropsLeftoverPixels)
{
    InMemoryTable files;
    files.add ("grs-knob.png", makeSheet (0, 1, 128, 60, 60))                             // 60 x 7680
        .add ("grs-display.png", makeSheet (0, 2, 128, 7, 3))                             // 14 x 384
        .add ("grs-uneven.png", makeSheet (0, 1, 1, 10, 32));                             // 32 rows into 3 cells of 10

    const GraphicsResource::GridEntry grid[] = { { "grs-knob", 1, 128 }, { "grs-display", 2, 128 }, { "grs-uneven", 1, 3 }, { nullptr, 0, 0 } };
    GraphicsResource cache;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), grid, {});

    auto* knob = cache.getSpriteSheet (0, "grs-knob");
    ASSERT_NE (knob, nullptr);
    EXPECT_EQ (knob->getCellWidth(), 60);
    EXPECT_EQ (knob->getCellHeight(), 60);
    // First, second, middle and last row: an offset error that builds up with the row number would
    // show at 127 even if the first rows were right.
    for (int row : { 0, 1, 64, 127 })
    {
        const auto cell = knob->getCell (0, row);
        ASSERT_EQ (cell.getBounds(), juce::Rectangle<int> (0, 0, 60, 60)) << row;
        EXPECT_EQ (cell.getPixelAt (0, 0), cellColour (0, 0, row)) << row;
        // Together with the pixel at (0, 0) this checks opposite corners, so a cell shifted by one
        // pixel would pick up a neighbour's colour.
        EXPECT_EQ (cell.getPixelAt (59, 59), cellColour (0, 0, row)) << row;
    }

    auto* display = cache.getSpriteSheet (0, "grs-display");
    ASSERT_NE (display, nullptr);
    // Cells are 7 x 3 here, so cell (1, 5) starts at (7, 15) and the pixel read is (10, 16) of the
    // sheet. Two columns make a swap of column and row visible.
    EXPECT_EQ (display->getCell (1, 5).getPixelAt (3, 1), cellColour (0, 1, 5));

    auto* uneven = cache.getSpriteSheet (0, "grs-uneven");
    ASSERT_NE (uneven, nullptr);
    // 32 / 3 rounds down to 10, so the three cells cover rows 0 to 29 and the last two pixel rows
    // belong to no cell.
    EXPECT_EQ (uneven->getCellHeight(), 10);
    EXPECT_EQ (uneven->getCell (0, 2).getHeight(), 10);
    EXPECT_EQ (cache.getFrameSize ("grs-uneven"), juce::Rectangle<int> (0, 0, 10, 10));

    // The same sheet is returned every time.
    EXPECT_EQ (cache.getSpriteSheet (0, "grs-knob"), knob);
}

TEST (GraphicsResourceTest, OutOfRangeCellIsOneMagentaImage)
{
    InMemoryTable files;
    files.add ("grm-knob.png", makeSheet (0, 1, 128, 6, 4));
    const GraphicsResource::GridEntry grid[] = { { "grm-knob", 1, 128 }, { nullptr, 0, 0 } };
    GraphicsResource cache;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), grid, {});

    auto* sheet = cache.getSpriteSheet (0, "grm-knob");
    ASSERT_NE (sheet, nullptr);

    // Rows run from 0 to 127, so 128 is the first one out of range. The fallback takes the size of
    // a regular cell, 6 x 4.
    const auto fallback = sheet->getCell (0, 128);
    ASSERT_TRUE (fallback.isValid());
    EXPECT_EQ (fallback.getBounds(), juce::Rectangle<int> (0, 0, 6, 4));
    for (auto p : { juce::Point<int> (0, 0), juce::Point<int> (5, 3) })
        EXPECT_EQ (fallback.getPixelAt (p.x, p.y), juce::Colour (0xffff00ff));

    // Comparing two juce::Image objects asks whether they share the same pixel data, not whether
    // they look alike. Bad indices on either axis, negative ones included, must therefore return
    // one shared image.
    for (auto cell : { juce::Point<int> (0, 128), juce::Point<int> (1, 0), juce::Point<int> (-1, 0), juce::Point<int> (0, -1) })
        EXPECT_TRUE (sheet->getCell (cell.x, cell.y) == fallback) << cell.toString();
}

TEST (GraphicsResourceTest, ImageSmallerThanItsGridGivesEmptyCells)
{
    InMemoryTable files;
    files.add ("grt-tiny.png", makeSheet (0, 1, 1, 2, 3));
    const GraphicsResource::GridEntry grid[] = { { "grt-tiny", 1, 5 }, { nullptr, 0, 0 } };
    GraphicsResource cache;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), grid, {});

    // Three pixel rows split over five cells give a height of 3 / 5 = 0, so no cell has any area.
    // The sheet itself still exists, and even the out-of-range index 9 gives a null image, as
    // there is no cell size to make a magenta one from.
    EXPECT_TRUE (cache.getFrameSize ("grt-tiny").isEmpty());
    auto* sheet = cache.getSpriteSheet (0, "grt-tiny");
    ASSERT_NE (sheet, nullptr);
    EXPECT_TRUE (sheet->getCell (0, 0).isNull());
    EXPECT_TRUE (sheet->getCell (0, 4).isNull());
    EXPECT_TRUE (sheet->getCell (0, 9).isNull());
}

TEST (GraphicsResourceTest, PngHeaderSizeIsTrustedOnlyWhenWellFormedAndSane)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::Rectangle<int> expected;
    };

    auto badSignature = pngHeader (60, 7680);
    // Byte 1 is the 'P' of the signature.
    static_cast<char*> (badSignature.getData())[1] = 'X';
    auto badLength = pngHeader (60, 7680);
    // Byte 11 is the low byte of the chunk length, which now reads 12 where 13 is required.
    static_cast<char*> (badLength.getData())[11] = 12;

    // The cap on a side is inclusive: maxSide passes and maxSide + 1 doesn't. A width of 1 keeps
    // the area small in the accepted case, while 20000 x 20000 is 400 million pixels. The short
    // block lacks only the last byte of the height. Every rejected header reads as an empty
    // rectangle.
    const Case cases[] = {
        { "well formed", pngHeader (60, 7680), { 0, 0, 60, 7680 } },
        { "largest side", pngHeader (1, pngfile::maxSide), { 0, 0, 1, pngfile::maxSide } },
        { "signature", badSignature, {} },
        { "chunk name", pngHeader (60, 60, "IDAT"), {} },
        { "chunk length", badLength, {} },
        { "zero width", pngHeader (0, 60), {} },
        { "negative as signed", pngHeader (0x80000000u, 60), {} },
        { "side beyond cap", pngHeader (60, pngfile::maxSide + 1), {} },
        { "area beyond cap", pngHeader (20000, 20000), {} },
        { "short", juce::MemoryBlock (pngHeader (60, 60).getData(), 23), {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pngfile::readSize (c.bytes), c.expected) << c.what;
}

TEST (GraphicsResourceTest, SizingReadsTheHeaderAndDecodesOnlyWhenItCannotBeTrusted)
{
    auto png = pngBytes (makeSheet (0, 1, 128, 60, 60));

    // A PNG whose header claims an absurd size: the header is not trusted and decoding fails.
    auto lying = png;
    // Byte 16 is the top byte of the width, so 60 (0x0000003C) becomes 0x7F00003C, over two
    // thousand million pixels.
    static_cast<juce::uint8*> (lying.getData())[16] = 0x7f;

    // Damage that the framework's PNG decoder cannot survive: such data must never reach it.
    auto damagedData = png;
    // The closing IEND chunk takes 12 bytes and the checksum before it 4, so 20 bytes from the end
    // lies inside the preceding chunk's data. The header stays readable.
    static_cast<juce::uint8*> (damagedData.getData())[damagedData.getSize() - 20] ^= 0x55;
    const juce::MemoryBlock truncated (png.getData(), png.getSize() - 30);

    juce::MemoryOutputStream jpeg;
    // Four cells of 12 x 9 make a 12 x 36 image, which the four-row grid set below cuts back into
    // 12 x 9 frames.
    juce::JPEGImageFormat().writeImageToStream (makeSheet (0, 1, 4, 12, 9), jpeg);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::Rectangle<int> frame;
        int decodes;
    };
    // The expected frame is the size after division by the grid. The two refused files still
    // report 60 x 60 with no decode, because sizing looks no further than their intact header.
    const Case cases[] = {
        { "png: header only", png, { 0, 0, 60, 60 }, 0 },
        { "jpeg: decoded", jpeg.getMemoryBlock(), { 0, 0, 12, 9 }, 1 },
        { "absurd header: decoded, nothing", lying, {}, 1 },
        { "garbage: decoded, nothing", juce::MemoryBlock ("no image here at all, not even close", 36), {}, 1 },
        { "too short: decoded, nothing", juce::MemoryBlock (png.getData(), 10), {}, 1 },
        { "damaged image data: refused", damagedData, { 0, 0, 60, 60 }, 0 },
        { "truncated: refused", truncated, { 0, 0, 60, 60 }, 0 },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GraphicsResource cache;
        int decodes = 0;
        const juce::String key ("grh-" + juce::String (n++));
        cache.addAsset (key, loaderFor (c.bytes, decodes));
        // The cases sized from the header are all the 7680-pixel strip, hence 128 rows. Of the
        // others only the JPEG yields a size; for the failing ones the grid makes no difference.
        cache.setGrid (key, 1, c.decodes == 0 ? 128 : 4);

        EXPECT_EQ (cache.getFrameSize (key), c.frame);
        EXPECT_EQ (decodes, c.decodes);

        // Asking again neither decodes again nor changes the answer.
        EXPECT_EQ (cache.getFrameSize (key), c.frame);
        // Holds for failures as well: an image that couldn't be decoded is remembered as such and
        // not tried again on each query.
        EXPECT_EQ (decodes, c.decodes);
    }
}

TEST (GraphicsResourceTest, DamagedPngDecodesToNothing)
{
    const auto png = pngBytes (makeSheet (0, 1, 4, 12, 9));
    // The undamaged file has to pass first, otherwise the failures below would prove nothing.
    ASSERT_TRUE (pngfile::checkIntact (png.getData(), png.getSize()).has_value());

    // Flips the lowest bit of one byte in a copy and leaves the original untouched for the next
    // case.
    auto flipped = [&] (size_t offset)
    {
        auto copy = png;
        static_cast<juce::uint8*> (copy.getData())[offset] ^= 0x01;
        return copy;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    // The signature takes 8 bytes and the IHDR chunk 25, so the second chunk starts at 33 and its
    // name at 37. Byte 17 belongs to the header width: flipping it turns 12 into 65548, which the
    // chunk's checksum gives away. The last byte of the file is part of the final checksum.
    const Case cases[] = {
        { "flipped data byte", flipped (png.getSize() - 20) },
        { "flipped checksum", flipped (png.getSize() - 1) },
        { "flipped chunk name", flipped (37) },
        { "flipped header width", flipped (17) },
        { "truncated", juce::MemoryBlock (png.getData(), png.getSize() - 1) },
        { "signature only", juce::MemoryBlock (png.getData(), 8) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (pngfile::checkIntact (c.bytes.getData(), c.bytes.getSize()).has_value());

        const auto& kept = keep (c.bytes);
        GraphicsResource::BinaryResourceLoader loader (static_cast<const char*> (kept.getData()), (int) kept.getSize(), nullptr, 0);
        EXPECT_TRUE (loader.loadImage (0).isNull());
    }
}

TEST (GraphicsResourceTest, VariantChoiceFollowsTheDrawingScaleAndTheMode)
{
    GraphicsResource cache;

    auto variantAt = [&] (float scale)
    {
        juce::Image target (juce::Image::ARGB, 8, 8, true);
        juce::Graphics g (target);
        // The variant is chosen from the scale the context has in force, so the transform must be
        // added before asking.
        g.addTransform (juce::AffineTransform::scale (scale));
        return cache.chooseVariant (g);
    };

    EXPECT_EQ (variantAt (1.0f), 0);
    // Even a modest enlargement takes the double image, which is then scaled down; the normal one
    // serves at scale 1 and below.
    EXPECT_EQ (variantAt (1.25f), 1);
    EXPECT_EQ (variantAt (2.0f), 1);
    EXPECT_EQ (variantAt (0.5f), 0);

    // Modes 0 and 1 pin that variant whatever the scale, and -1 returns to following the scale.
    cache.setVariantMode (0);
    EXPECT_EQ (variantAt (2.0f), 0);
    cache.setVariantMode (1);
    EXPECT_EQ (variantAt (1.0f), 1);
    cache.setVariantMode (-1);
    EXPECT_EQ (variantAt (2.0f), 1);
}

TEST (GraphicsResourceTest, MissingDoubleResolutionFallsBackToTheNormalImage)
{
    InMemoryTable files;
    files.add ("grd-both.png", makeSheet (0, 1, 3, 10, 10))
        .add ("grd-both@2x.png", makeSheet (1, 1, 3, 20, 20))
        .add ("grd-normal-only.png", makeSheet (0, 1, 3, 10, 10));
    const GraphicsResource::GridEntry grid[] = { { "grd-both", 1, 3 }, { "grd-normal-only", 1, 3 }, { nullptr, 0, 0 } };
    GraphicsResource cache;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), grid, {});

    auto* both = cache.getSpriteSheet (1, "grd-both");
    ASSERT_NE (both, nullptr);
    EXPECT_EQ (both->getCellWidth(), 20);
    // The first argument of the expected colour is the variant, so the pixel must come from the
    // @2x file itself and not from an enlarged normal image.
    EXPECT_EQ (both->getCell (0, 2).getPixelAt (5, 5), cellColour (1, 0, 2));

    auto* fallback = cache.getSpriteSheet (1, "grd-normal-only");
    ASSERT_NE (fallback, nullptr);
    // Pointer equality: the fallback hands out the normal variant's own sheet and doesn't build a
    // second one from the same image.
    EXPECT_EQ (fallback, cache.getSpriteSheet (0, "grd-normal-only"));
    EXPECT_EQ (fallback->getCell (0, 2).getPixelAt (5, 5), cellColour (0, 0, 2));
    EXPECT_EQ (cache.getImage (1, "grd-normal-only").getWidth(), 10);
}

TEST (GraphicsResourceTest, GridTablesNameEachAssetOnceWithAUsableGrid)
{
    struct Table
    {
        const GraphicsResource::GridEntry* rows;
        juce::String prefix;
    };

    for (const auto& table : { Table { productSpriteGrid, {} }, Table { commonSpriteGrid, commonResourcePrefix } })
    {
        std::set<juce::String> names;

        for (auto* row = table.rows; row->name != nullptr; ++row)
        {
            const juce::String name (row->name);
            SCOPED_TRACE (name);
            // insert reports false in its second member when the name is already in the set. Names
            // are compared as written.
            EXPECT_TRUE (names.insert (name).second) << "named twice";
            EXPECT_GE (row->columns, 1);
            EXPECT_GE (row->rows, 1);

            // Names in the common table need the full prefix, and product names may not contain a
            // slash, so a key from one table can't be mistaken for one from the other.
            if (table.prefix.isNotEmpty())
                EXPECT_TRUE (name.startsWith (table.prefix));
            else
                EXPECT_FALSE (name.containsChar ('/'));
        }
    }

    // Rows the widgets rely on.
    auto gridOf = [] (const GraphicsResource::GridEntry* rows, const char* name)
    {
        for (auto* row = rows; row->name != nullptr; ++row)
            if (juce::String (row->name) == name)
                return juce::Point<int> (row->columns, row->rows);
        // A missing row gives (0, 0), which equals none of the expected grids and so fails the
        // comparison.
        return juce::Point<int>();
    };
    EXPECT_EQ (gridOf (productSpriteGrid, "knob-lg"), juce::Point<int> (1, 128));
    EXPECT_EQ (gridOf (productSpriteGrid, "formant-display"), juce::Point<int> (2, 128));
    EXPECT_EQ (gridOf (productSpriteGrid, "white-key-speaker"), juce::Point<int> (1, 9));
    EXPECT_EQ (gridOf (commonSpriteGrid, "lumarcoreCommonBinaryData/preset-ok-button"), juce::Point<int> (1, 3));
}

//==============================================================================
namespace
{
/** A strip of 2 x 3 cells of 23 x 17 pixels whose every pixel differs from its
    neighbours, half of them translucent (or all opaque for an RGB strip), so that any
    resampling that read a pixel of the neighbouring cell would show. */
juce::Image noisyStrip (juce::Image::PixelFormat format)
{
    juce::Image image (format, 2 * 23, 3 * 17, true);
    // The fixed seed keeps the strip the same from run to run, so a failure can be reproduced.
    juce::Random random (2611);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                  (juce::uint8) random.nextInt (256),
                                                  (juce::uint8) (random.nextBool() ? 255 : random.nextInt (256))));
    return image;
}

/** The cell as sheets used to hold it: drawn into an image of its own. */
juce::Image ownedCopy (const juce::Image& source, juce::Rectangle<int> area)
{
    // The copy starts out transparent and has no neighbours, so resampling at its edges can't
    // reach any other cell. That makes it the reference for the shared cells.
    juce::Image cell (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::NativeImageType());
    juce::Graphics g (cell);
    g.drawImageAt (source.getClippedImage (area), 0, 0);
    return cell;
}

juce::Image drawnWith (const juce::Image& cell, const juce::AffineTransform& transform, juce::Graphics::ResamplingQuality quality)
{
    juce::Image target (juce::Image::ARGB, 64, 48, true);
    juce::Graphics g (target);
    // An opaque background makes differences in translucent pixels show up in the blended result.
    g.fillAll (juce::Colour (0xff203040));
    g.setImageResamplingQuality (quality);
    g.drawImageTransformed (cell, transform);
    return target;
}

// Both images must have the same size, since only the bounds of the first are walked.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

} // namespace

TEST (GraphicsResourceTest, CellsShareTheStripsPixelsAndDrawExactlyAsCopiesOfThem)
{
    // Covers no transform, whole-pixel moves, reductions and enlargements, with fractional offsets
    // and unequal axes. The largest result, 2 x 23 by 1.75 x 17 pixels plus its offset, still fits
    // the 64 x 48 target, so no edge is cut off.
    const juce::AffineTransform transforms[] = {
        {},
        juce::AffineTransform::translation (3.0f, 2.0f),
        juce::AffineTransform::scale (0.8f).translated (1.3f, 0.6f),
        juce::AffineTransform::scale (1.5f),
        juce::AffineTransform::scale (0.5f).translated (7.0f, 5.0f),
        juce::AffineTransform::scale (2.0f, 1.75f).translated (0.25f, 0.5f),
        juce::AffineTransform::scale (0.75f, 0.8f),
    };

    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        const auto strip = noisyStrip (format);
        SpriteSheet sheet (strip, 2, 3);
        const juce::Image::BitmapData stripPixels (strip, juce::Image::BitmapData::readOnly);

        for (int row = 0; row < 3; ++row)
        {
            for (int column = 0; column < 2; ++column)
            {
                SCOPED_TRACE ("format " + juce::String ((int) format) + " cell " + juce::String (column) + "," + juce::String (row));
                const auto cell = sheet.getCell (column, row);
                // Cell (1, 2), for example, starts at pixel (23, 34) of the strip.
                const juce::Rectangle<int> area (column * 23, row * 17, 23, 17);
                ASSERT_EQ (cell.getBounds(), juce::Rectangle<int> (0, 0, 23, 17));

                // The cell is a window onto the strip, not a copy.
                const juce::Image::BitmapData cellPixels (cell, juce::Image::BitmapData::readOnly);
                EXPECT_EQ (cellPixels.data, stripPixels.getPixelPointer (area.getX(), area.getY()));

                const auto copy = ownedCopy (strip, area);

                // Seven transforms at three qualities give 21 comparisons per cell. Not one pixel
                // may differ, which also rules out colour bleeding in from the adjoining cell.
                for (const auto& transform : transforms)
                    for (auto quality : { juce::Graphics::lowResamplingQuality, juce::Graphics::mediumResamplingQuality,
                                          juce::Graphics::highResamplingQuality })
                        EXPECT_EQ (differingPixels (drawnWith (cell, transform, quality), drawnWith (copy, transform, quality)), 0)
                            << "scale " << transform.mat00 << " x " << transform.mat11 << ", quality " << (int) quality;
            }
        }
    }
}

TEST (GraphicsResourceTest, AVariantIsReleasedWhenItsLastUserLetsGoAndDecodedAgainWhenDrawn)
{
    InMemoryTable files;
    files.add ("grr-knob.png", makeSheet (0, 1, 4, 10, 10))
        .add ("grr-knob@2x.png", makeSheet (1, 1, 4, 20, 20))
        .add ("grr-normal-only.png", makeSheet (0, 1, 4, 10, 10));
    const GraphicsResource::GridEntry grid[] = { { "grr-knob", 1, 4 }, { "grr-normal-only", 1, 4 }, { nullptr, 0, 0 } };

    // Users claim variants of the shared cache: the assets join it.
    auto* shared = GraphicsResource::getInstance();
    ASSERT_NE (shared, nullptr);
    auto& cache = *shared;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), grid, {});
    // The counts checked below are exact, so a claim left over from elsewhere would upset them and
    // keep variants from being released.
    ASSERT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0) + GraphicsResourceTestAccess::variantUsers (cache, 1), 0) << "an editor of another test is still open";

    // Asking for a sheet is what causes the decode; claiming a variant only keeps it alive.
    auto draw = [&] (int variant)
    {
        for (const char* key : { "grr-knob", "grr-normal-only" })
            ASSERT_NE (cache.getSpriteSheet (variant, key), nullptr);
    };

    // Declared outside the block so that it outlives both users.
    juce::Image heldCell;
    {
        // Leaving the block destroys both users, and with them whatever claims they still hold.
        GraphicsResource::VariantUser first, second;
        first.use (0);
        draw (0);
        heldCell = cache.getSpriteSheet (0, "grr-knob")->getCell (0, 2);
        EXPECT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0), 1);
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (cache, 0, "grr-knob"));

        // The size changes: the normal variant goes, the double one comes when drawn.
        first.use (1);
        // One call to use moves the claim: the old variant loses its user and the new one gains
        // it.
        EXPECT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0), 0);
        EXPECT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 1), 1);
        EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (cache, 0, "grr-knob"));
        // Drawn at double resolution from its normal image, which therefore stays.
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (cache, 0, "grr-normal-only"));
        draw (1);
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (cache, 1, "grr-knob"));

        // A cell somebody still holds stays whole after its variant is gone.
        EXPECT_EQ (heldCell.getPixelAt (5, 5), cellColour (0, 0, 2));

        // Two users of one variant: it stays until the last one goes.
        second.use (1);
        // Passing -1 gives up the claim without taking another. The second user still holds
        // variant 1, so its count doesn't reach zero.
        first.use (-1);
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (cache, 1, "grr-knob"));
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (cache, 0, "grr-normal-only"));

        // A variant drawn without any user (a snapshot at another scale) goes too.
        draw (0);
        // Moves the last claim from variant 1 to 0, so the double image goes while the normal one,
        // just drawn, is kept.
        second.use (0);
        EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (cache, 1, "grr-knob"));
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (cache, 0, "grr-knob"));
    }

    // The last user gone: nothing is held; drawing decodes again, with the right pixels.
    EXPECT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0) + GraphicsResourceTestAccess::variantUsers (cache, 1), 0);
    for (int variant : { 0, 1 })
        for (const char* key : { "grr-knob", "grr-normal-only" })
            EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (cache, variant, key)) << key << " " << variant;

    // Row 3 in the double image's colour shows that the fresh decode restored the right picture.
    EXPECT_EQ (cache.getSpriteSheet (1, "grr-knob")->getCell (0, 3).getPixelAt (15, 15), cellColour (1, 0, 3));
    // Frame sizes are given in pixels of the normal image, 10 x 10, even though the double variant
    // with its 20 x 20 cells was the last one drawn.
    EXPECT_EQ (cache.getFrameSize ("grr-knob"), juce::Rectangle<int> (0, 0, 10, 10));
}
