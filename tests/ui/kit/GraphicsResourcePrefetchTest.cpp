// Decoding on worker threads when a variant is claimed: the pixels equal those of a decode
// on the message thread (and of the framework's own PNG reader), and letting go of a
// variant, replacing an asset or destroying the cache while workers decode is safe.

#include "ui/kit/SpriteTestSupport.h"
#include "ui/kit/GraphicsResourceTestAccess.h"
#include "ui/kit/MappedImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

using namespace spritetest;

namespace
{
/** Same format, size and bytes of every pixel. */
::testing::AssertionResult samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.isValid() != b.isValid() || a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return ::testing::AssertionFailure() << "format or size differ";

    if (! a.isValid())
        return ::testing::AssertionSuccess();

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return ::testing::AssertionFailure() << "pixels differ in row " << y;

    return ::testing::AssertionSuccess();
}

/** A sheet of seeded noise with partly transparent pixels: slow enough to decode that
    workers are still busy when the test lets go, and premultiplied alpha shows. */
juce::Image noiseSheet (int seed, int width, int height, bool alpha = true)
{
    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    juce::Random random (seed);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const juce::Colour colour ((juce::uint32) random.nextInt() | (alpha ? 0u : 0xff000000u));
            pixels.setPixelColour (x, y, colour);
        }
    }

    return image;
}

/** Wraps the compiled-in loader and counts the decodes made off the message thread. */
struct ThreadCountingLoader : GraphicsResource::ResourceLoader
{
    ThreadCountingLoader (std::unique_ptr<GraphicsResource::BinaryResourceLoader> inner, std::atomic<int>& workerCount)
        : wrapped (std::move (inner)), workerDecodes (workerCount) {}

    size_t readBytes (int variant, juce::MemoryBlock& block) override { return wrapped->readBytes (variant, block); }
    juce::Image loadImage (int variant) override
    {
        countThread();
        return wrapped->loadImage (variant);
    }
    bool decodeInBands (int variant, int bandRows, const pngdecoder::BandCallback& onBand) override
    {
        countThread();
        return wrapped->decodeInBands (variant, bandRows, onBand);
    }
    void countThread()
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++workerDecodes;
    }
    bool hasVariant (int variant) const override { return wrapped->hasVariant (variant); }

    std::unique_ptr<GraphicsResource::BinaryResourceLoader> wrapped;
    std::atomic<int>& workerDecodes;
};

/** Bytes that stay valid for the whole run: assets added to the shared cache outlive the
    test, and a later opening may prefetch them. */
const juce::MemoryBlock& keepForTheRun (juce::MemoryBlock bytes)
{
    static std::deque<juce::MemoryBlock> kept;
    return kept.emplace_back (std::move (bytes));
}

struct NoiseAssets
{
    static constexpr int count = 6;

    NoiseAssets (const juce::String& prefix, int seed)
    {
        for (int i = 0; i < count; ++i)
        {
            keys.add (prefix + juce::String (i));
            normal.push_back (&keepForTheRun (pngBytes (noiseSheet (seed + i, 32, 32 * 24))));
            twice.push_back (&keepForTheRun (pngBytes (noiseSheet (seed + 100 + i, 64, 64 * 24, i % 2 == 0))));
        }
    }

    /** Registers (or replaces) every asset in `cache`, as 1 x 24 sheets. */
    void addTo (GraphicsResource& cache, std::atomic<int>& workerDecodes) const
    {
        for (int i = 0; i < count; ++i)
        {
            auto loader = std::make_unique<GraphicsResource::BinaryResourceLoader> (
                static_cast<const char*> (normal[(size_t) i]->getData()), (int) normal[(size_t) i]->getSize(),
                static_cast<const char*> (twice[(size_t) i]->getData()), (int) twice[(size_t) i]->getSize());
            cache.addAsset (keys[i], std::make_unique<ThreadCountingLoader> (std::move (loader), workerDecodes));
            cache.setGrid (keys[i], 1, 24);
        }
    }

    /** What a decode on this thread gives, by the framework's own reader. */
    juce::Image serial (int variant, int i) const
    {
        const auto& bytes = variant == 0 ? *normal[(size_t) i] : *twice[(size_t) i];
        return juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
    }

    juce::StringArray keys;
    std::vector<const juce::MemoryBlock*> normal, twice;
};

void drawAll (GraphicsResource& cache, const NoiseAssets& assets, int variant)
{
    for (const auto& key : assets.keys)
        ASSERT_NE (cache.getSpriteSheet (variant, key), nullptr);
}

/** One opening of an editor in `variant` that draws every asset, then closes. */
void drawInAnOpening (GraphicsResource& cache, const NoiseAssets& assets, int variant)
{
    GraphicsResource::VariantUser editor;
    editor.use (variant);
    drawAll (cache, assets, variant);
}

bool waitFor (const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && ! done(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return done();
}
} // namespace

//==============================================================================
TEST (GraphicsResourcePrefetchTest, DirectDecodingGivesTheFrameworkReadersPixels)
{
    // Drawn test images (with and without alpha) and the compiled-in artwork: the strips
    // of one knob, both variants, and every small asset.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> files;
    files.emplace_back ("noise with alpha", pngBytes (noiseSheet (7, 37, 53)));
    files.emplace_back ("noise without alpha", pngBytes (noiseSheet (8, 41, 29, false)));
    files.emplace_back ("one pixel", pngBytes (noiseSheet (9, 1, 1)));

    const auto& table = getProductResourceTable();

    for (int i = 0; i < table.namedResourceListSize; ++i)
    {
        const juce::String name (table.originalFilenames[i]);
        int size = 0;
        const auto* data = table.getNamedResource (table.namedResourceList[i], size);

        if (name.endsWithIgnoreCase (".png") && data != nullptr
            && (size < 20000 || name.startsWith ("knob-sm") || name.startsWith ("background")))
            files.emplace_back (name, juce::MemoryBlock (data, (size_t) size));
    }

    ASSERT_GT (files.size(), 100u);

    for (const auto& [name, bytes] : files)
    {
        GraphicsResource::BinaryResourceLoader loader (static_cast<const char*> (bytes.getData()), (int) bytes.getSize(), nullptr, 0);
        const auto expected = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (expected.isValid()) << name;

        const auto decoded = loader.loadImage (0);
        EXPECT_TRUE (samePixels (decoded, expected)) << name;
        EXPECT_TRUE (MappedImageType::isMapped (decoded)) << name << ": pixels of a mapping of their own";

        // In bands of rows, one held at a time: every row arrives once, in order, equal
        // to the whole decode's.
        const int bandRows = juce::jmax (1, expected.getHeight() / 3);
        int nextRow = 0;
        bool sameRows = true;
        const bool banded = loader.decodeInBands (0, bandRows, [&] (const juce::Image& band, int firstRow, int rows)
        {
            sameRows = sameRows && firstRow == nextRow && rows <= bandRows
                       && samePixels (band.getClippedImage ({ 0, 0, band.getWidth(), rows }),
                                      expected.getClippedImage ({ 0, firstRow, expected.getWidth(), rows }).createCopy());
            nextRow = firstRow + rows;
            return true;
        });
        EXPECT_TRUE (banded) << name << ": artwork is 8-bit RGB or RGBA and decodes without a scratch copy";
        EXPECT_TRUE (sameRows) << name;
        EXPECT_EQ (nextRow, expected.getHeight()) << name;
    }
}

TEST (GraphicsResourcePrefetchTest, AReopenedVariantIsDecodedByWorkersWithTheSamePixels)
{
    auto* shared = GraphicsResource::getInstance();
    ASSERT_NE (shared, nullptr);
    auto& cache = *shared;
    ASSERT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0) + GraphicsResourceTestAccess::variantUsers (cache, 1), 0) << "an editor of another test is still open";

    const NoiseAssets assets ("gpf-reopen-", 1000);
    static std::atomic<int> workerDecodes { 0 }; // the shared cache keeps the loaders after the test
    assets.addTo (cache, workerDecodes);

    // The first opening draws them: nothing was known to prefetch, all is decoded here.
    drawInAnOpening (cache, assets, 0);

    EXPECT_EQ (workerDecodes.load(), 0);

    for (int variant : { 0, 1 })
    {
        // Opened again: workers decode what the last opening drew, in the claimed variant.
        GraphicsResource::VariantUser editor;
        editor.use (variant);

        for (const auto& key : assets.keys)
            EXPECT_TRUE (GraphicsResourceTestAccess::isDecodePending (cache, variant, key)) << key;

        ASSERT_TRUE (waitFor ([&] { return workerDecodes.load() == (variant + 1) * NoiseAssets::count; }));

        for (int i = 0; i < NoiseAssets::count; ++i)
        {
            auto* sheet = cache.getSpriteSheet (variant, assets.keys[i]);
            ASSERT_NE (sheet, nullptr);
            EXPECT_TRUE (samePixels (sheet->getSourceImage(), assets.serial (variant, i))) << assets.keys[i];
            EXPECT_FALSE (GraphicsResourceTestAccess::isDecodePending (cache, variant, assets.keys[i]));
            EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (cache, variant, assets.keys[i]));
        }
    }

    // Drawn at once after the claim: each asset is taken from a worker, waited for or
    // decoded here, whichever comes first; the pixels are the same every way.
    for (int round = 0; round < 5; ++round)
    {
        GraphicsResource::VariantUser editor;
        editor.use (round % 2);

        for (int i = NoiseAssets::count; --i >= 0;)
            EXPECT_TRUE (samePixels (cache.getSpriteSheet (round % 2, assets.keys[i])->getSourceImage(), assets.serial (round % 2, i)))
                << assets.keys[i] << " round " << round;
    }
}

TEST (GraphicsResourcePrefetchTest, LettingGoWhileWorkersDecodeIsSafe)
{
    auto* shared = GraphicsResource::getInstance();
    ASSERT_NE (shared, nullptr);
    auto& cache = *shared;
    ASSERT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0) + GraphicsResourceTestAccess::variantUsers (cache, 1), 0) << "an editor of another test is still open";

    const NoiseAssets assets ("gpf-release-", 2000);
    static std::atomic<int> workerDecodes { 0 }; // the shared cache keeps the loaders after the test
    assets.addTo (cache, workerDecodes);

    drawInAnOpening (cache, assets, 1);

    // Odd rounds draw everything, so that the next opening prefetches it; even rounds let
    // go while the workers decode.
    for (int round = 0; round < 24; ++round)
    {
        const int variant = (round / 2) % 2;
        GraphicsResource::VariantUser editor;
        editor.use (variant);

        if (round % 2 == 1)
        {
            drawAll (cache, assets, variant);
            continue;
        }

        switch ((round / 2) % 3)
        {
            case 0: std::this_thread::sleep_for (std::chrono::milliseconds (round % 5)); break; // closed soon
            case 1: editor.use (1 - variant); break;                                             // the size changes
            default: assets.addTo (cache, workerDecodes); break;                                 // the assets are replaced
        }
    }

    // Nothing is held or pending once every user has gone.
    for (int variant : { 0, 1 })
    {
        for (const auto& key : assets.keys)
        {
            EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (cache, variant, key)) << key;
            EXPECT_FALSE (GraphicsResourceTestAccess::isDecodePending (cache, variant, key)) << key;
        }
    }

    // Opened once more: right pixels.
    GraphicsResource::VariantUser editor;
    editor.use (1);

    for (int i = 0; i < NoiseAssets::count; ++i)
        EXPECT_TRUE (samePixels (cache.getSpriteSheet (1, assets.keys[i])->getSourceImage(), assets.serial (1, i))) << assets.keys[i];
}

TEST (GraphicsResourcePrefetchTest, ACacheDestroyedWhileWorkersDecodeWaitsForThem)
{
    const NoiseAssets assets ("gpf-destroy-", 3000);
    static std::atomic<int> workerDecodes { 0 }; // the shared cache keeps the loaders after the test

    for (int round = 0; round < 5; ++round)
    {
        GraphicsResource cache;
        assets.addTo (cache, workerDecodes);
        drawAll (cache, assets, 0);
        GraphicsResourceTestAccess::releaseUnused (cache);

        cache.prefetch (round % 2);

        for (const auto& key : assets.keys)
            EXPECT_TRUE (GraphicsResourceTestAccess::isDecodePending (cache, round % 2, key)) << key;

        if (round == 4)
            EXPECT_TRUE (samePixels (cache.getSpriteSheet (0, assets.keys[0])->getSourceImage(), assets.serial (0, 0)));
    }
}

//==============================================================================
namespace
{
/** The largest difference of one channel between two images of one size. */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            largest = juce::jmax (largest, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                  std::abs (p.getBlue() - q.getBlue()));
            largest = juce::jmax (largest, std::abs (p.getAlpha() - q.getAlpha()));
        }
    }

    return largest;
}

/** A window's backing image with something already drawn under the artwork. */
juce::Image backdrop (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colours::darkslategrey, 0.0f, 0.0f, juce::Colours::orange, (float) width, (float) height, false));
    g.fillAll();
    return image;
}
} // namespace

TEST (GraphicsResourcePrefetchTest, ResampledCellsDrawTheRenderersOwnResamplingAsPlainCopies)
{
    auto* shared = GraphicsResource::getInstance();
    ASSERT_NE (shared, nullptr);
    auto& cache = *shared;
    ASSERT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0) + GraphicsResourceTestAccess::variantUsers (cache, 1), 0) << "an editor of another test is still open";

    // 1 x 24 strips of noise, with alpha and without, in both variants.
    const NoiseAssets assets ("gpf-scaled-", 4000);
    static std::atomic<int> workerDecodes { 0 }; // the shared cache keeps the loaders after the test
    assets.addTo (cache, workerDecodes);

    // Sizes of an editor and where in it the artwork sits: whole and half device pixels,
    // free sizes with any fraction, reduced and enlarged.
    struct Case
    {
        float scale;
        juce::Rectangle<int> area; // in the editor's own pixels
        int row;
    };
    const Case cases[] = {
        { 1.5f, { 8, 6, 32, 32 }, 0 },   // whole device pixels
        { 1.5f, { 7, 3, 32, 32 }, 5 },   // half pixels
        { 0.5f, { 5, 9, 32, 32 }, 23 },  // the normal variant reduced
        { 0.8f, { 11, 2, 32, 32 }, 7 },
        { 1.23f, { 3, 7, 32, 32 }, 12 }, // a free size
        { 1.87f, { 13, 4, 32, 32 }, 1 },
        { 1.5f, { 9, 5, 48, 20 }, 3 },   // stretched into another shape
    };

    for (const auto& c : cases)
    {
        for (int i : { 0, 1 }) // with alpha in 2x, without
        {
            const auto& key = assets.keys[i];
            SCOPED_TRACE (juce::String (c.scale) + " " + c.area.toString() + " " + key);
            GraphicsResource::VariantUser editor;
            const auto variant = cache.chooseVariant (c.scale);
            editor.use (variant, c.scale);

            const int width = (int) std::ceil ((float) c.area.getRight() * c.scale) + 2;
            const int height = (int) std::ceil ((float) c.area.getBottom() * c.scale) + 2;

            // As an editor at this size draws it now.
            auto drawn = backdrop (width, height);
            {
                juce::Graphics g (drawn);
                g.addTransform (juce::AffineTransform::scale (c.scale));
                cache.drawCell (g, key, 0, c.row, c.area);
            }

            EXPECT_EQ (GraphicsResourceTestAccess::scaledCount (cache, variant, key), 1) << "drawn from resampled cells";
            EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (cache, variant, key)) << "the strip is not kept";

            // As the renderer resamples the cell of the decoded strip while drawing.
            auto resampled = backdrop (width, height);
            {
                const auto cell = juce::ImageFileFormat::loadFrom (variant == 0 ? assets.normal[(size_t) i]->getData() : assets.twice[(size_t) i]->getData(),
                                                                   variant == 0 ? assets.normal[(size_t) i]->getSize() : assets.twice[(size_t) i]->getSize());
                const int side = cell.getWidth();
                const auto source = cell.getClippedImage ({ 0, c.row * side, side, side });
                juce::Graphics g (resampled);
                g.addTransform (juce::AffineTransform::scale (c.scale));
                g.drawImageTransformed (source, juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                                    .getTransformToFit (source.getBounds().toFloat(), c.area.toFloat()));
            }

            EXPECT_LE (largestDifference (drawn, resampled), 2);
        }
    }

    // Every claim gone: nothing resampled is held.
    for (int variant : { 0, 1 })
        for (const auto& key : assets.keys)
            EXPECT_EQ (GraphicsResourceTestAccess::scaledCount (cache, variant, key), 0) << key;
}

TEST (GraphicsResourcePrefetchTest, LettingGoWhileWorkersResampleIsSafe)
{
    auto* shared = GraphicsResource::getInstance();
    ASSERT_NE (shared, nullptr);
    auto& cache = *shared;
    ASSERT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0) + GraphicsResourceTestAccess::variantUsers (cache, 1), 0) << "an editor of another test is still open";

    const NoiseAssets assets ("gpf-scaled-release-", 5000);
    static std::atomic<int> workerDecodes { 0 }; // the shared cache keeps the loaders after the test
    assets.addTo (cache, workerDecodes);

    const auto planned = [&] (float scale, float offset)
    {
        std::vector<GraphicsResource::PlannedDraw> draws;

        for (int i = 0; i < NoiseAssets::count; ++i)
            draws.push_back ({ assets.keys[i], false, { 40 * i, 0, 32, 32 },
                               juce::AffineTransform::scale (scale).translated (offset, offset) });

        return draws;
    };

    for (int round = 0; round < 24; ++round)
    {
        const float scale = round % 2 == 0 ? 1.5f : 0.75f;
        GraphicsResource::VariantUser editor;
        editor.use (cache.chooseVariant (scale), scale);
        cache.prefetch (planned (scale, 0.5f * (float) (round % 3)), scale, juce::Graphics::mediumResamplingQuality);

        switch (round % 4)
        {
            case 0: std::this_thread::sleep_for (std::chrono::milliseconds (round % 5)); break; // closed soon
            case 1: editor.use (cache.chooseVariant (1.25f), 1.25f); break;                      // the size changes
            case 2: assets.addTo (cache, workerDecodes); break;                                  // the assets are replaced
            default:
            {
                // Drawn while the workers are at it: takes their cells or waits for them.
                juce::Image window (juce::Image::ARGB, 300, 60, true);
                juce::Graphics g (window);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.setOrigin ({ 0, 0 });

                for (int i = 0; i < NoiseAssets::count; ++i)
                    cache.drawCell (g, assets.keys[i], 0, round % 24, { 40 * i, 0, 32, 32 });

                break;
            }
        }
    }

    for (int variant : { 0, 1 })
        for (const auto& key : assets.keys)
            EXPECT_EQ (GraphicsResourceTestAccess::scaledCount (cache, variant, key), 0) << key;
}
