/*
 * Keeps artwork by key in up to two resolutions and decodes it when it is drawn, or ahead of time
 * in a decode pool. Tables are registered first, which sets up loaders but decodes nothing. A draw
 * then resolves the key and variant, takes over a pending decode or loads at once, and may cut the
 * image into cells. What stays in memory follows the claims held by VariantUser objects: a changed
 * claim releases what no claim needs and can start decoding for the new one.
 */
#include "ui/kit/GraphicsResource.h"

#include "ui/kit/DecodePool.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

//==============================================================================
SpriteSheet::SpriteSheet (const juce::Image& sourceImage, int numColumns, int numRows)
    : source (sourceImage),
      columns (juce::jmax (1, numColumns)),
      rows (juce::jmax (1, numRows))
{
    // Whole pixels only: an image 100 wide in 3 columns gives cells of 33, and the last pixel
    // column belongs to no cell.
    cellWidth = source.isValid() ? source.getWidth() / columns : 0;
    cellHeight = source.isValid() ? source.getHeight() / rows : 0;

    cells.reserve ((size_t) (columns * rows));

    // Each cell is a window onto the source's pixels, not a copy: the strips of 128
    // frames would otherwise be held twice.
    for (int row = 0; row < rows; ++row)
    {
        for (int column = 0; column < columns; ++column)
        {
            // A null cell is still added for an invalid or too small source, so the list has an
            // entry for each grid position and getCell() can index it.
            if (cellWidth < 1 || cellHeight < 1)
                cells.emplace_back();
            else
                cells.push_back (source.getClippedImage ({ column * cellWidth, row * cellHeight, cellWidth, cellHeight }));
        }
    }
}

juce::Image SpriteSheet::getCell (int column, int row)
{
    // Cells are stored row by row: with 4 columns, column 1 of row 2 is 1 + 2 * 4 = 9.
    if (column >= 0 && column < columns && row >= 0 && row < rows)
        return cells[(size_t) (column + row * columns)];

    // A position outside the grid gets a plain cell of the usual size, made once and then reused.
    // Without a cell size, a null image is returned.
    if (fallbackCell.isNull() && cellWidth > 0 && cellHeight > 0)
    {
        fallbackCell = juce::Image (juce::Image::RGB, cellWidth, cellHeight, false, juce::NativeImageType());
        fallbackCell.clear (fallbackCell.getBounds(), juce::Colour (fallbackColour));
    }

    return fallbackCell;
}

//==============================================================================
GraphicsResource::BinaryResourceLoader::BinaryResourceLoader (const char* normalData, int normalSize,
                                                              const char* doubleData, int doubleSize) noexcept
{
    // A variant exists only with both a pointer and a positive size; if either is missing, it is
    // stored as null and 0, which hasVariant() relies on.
    data = { normalSize > 0 ? normalData : nullptr, doubleSize > 0 ? doubleData : nullptr };
    size = { data[0] != nullptr ? normalSize : 0, data[1] != nullptr ? doubleSize : 0 };
}

size_t GraphicsResource::BinaryResourceLoader::readBytes (int variant, juce::MemoryBlock& block)
{
    if (! hasVariant (variant))
        return 0;

    // Never copies more than the block or the resource holds. Callers compare the returned count
    // with the size they asked for to notice a resource that is too short.
    const auto count = juce::jmin (block.getSize(), (size_t) size[(size_t) variant]);
    block.copyFrom (data[(size_t) variant], 0, count);
    return count;
}

std::optional<pngfile::Layout> GraphicsResource::BinaryResourceLoader::checkedPng (int variant) const
{
    const auto* bytes = data[(size_t) variant];
    const auto length = (size_t) size[(size_t) variant];
    // Both PNG paths come through here, so pixels are decoded only after this check has given a
    // layout. Without one, loadImage() returns a null image and decodeInBands() returns false.
    auto layout = pngfile::checkIntact (bytes, length);

    if (! layout.has_value())
    {
        DBG ("Refusing a damaged PNG resource");
    }

    return layout;
}

juce::Image GraphicsResource::BinaryResourceLoader::loadImage (int variant)
{
    if (! hasVariant (variant))
        return {};

    const auto* bytes = data[(size_t) variant];
    const auto length = (size_t) size[(size_t) variant];

    // Decoded here rather than through the framework's image cache: that cache would keep
    // a variant alive for seconds after the cache below has let go of it.
    if (! pngfile::hasSignature (bytes, length))
        return juce::ImageFileFormat::loadFrom (bytes, length);

    // Data with a PNG signature stays on this path: if the check fails, it is not tried again with
    // the framework's loader.
    const auto layout = checkedPng (variant);
    return layout.has_value() ? pngdecoder::decode (bytes, length, *layout) : juce::Image();
}

bool GraphicsResource::BinaryResourceLoader::decodeInBands (int variant, int bandRows, const pngdecoder::BandCallback& onBand)
{
    // Data in another format gives false before `onBand` is ever called.
    if (! hasVariant (variant) || ! pngfile::hasSignature (data[(size_t) variant], (size_t) size[(size_t) variant]))
        return false;

    const auto layout = checkedPng (variant);
    return layout.has_value()
        && pngdecoder::decodeInBands (data[(size_t) variant], (size_t) size[(size_t) variant], *layout, bandRows, onBand);
}

bool GraphicsResource::BinaryResourceLoader::hasVariant (int variant) const
{
    // The range test comes first, because the variant is used as an array index.
    return (variant == 0 || variant == 1) && data[(size_t) variant] != nullptr;
}

void GraphicsResource::BinaryResourceLoader::loadAll (GraphicsResource& cache, const ResourceTable& table,
                                                      const GridEntry* grid, const juce::String& prefix)
{
    // Identifiers of each key's two variants, in ascending key order.
    std::map<juce::String, std::array<const char*, 2>> identifiers;

    for (int i = 0; i < table.namedResourceListSize; ++i)
    {
        const juce::String fileName (table.originalFilenames[i]);

        if (! fileName.endsWithIgnoreCase (".png"))
            continue;

        auto name = fileName.dropLastCharacters (4);
        int variant = 0;

        if (name.endsWith ("@2x"))
        {
            name = name.dropLastCharacters (3);
            variant = 1;
        }
        else if (name.endsWith ("@2x-1"))
        {
            // The "-1" belongs to the name and only "@2x" is the suffix, so it is put back after
            // the cut: "knob@2x-1" becomes "knob-1".
            name = name.dropLastCharacters (5) + "-1";
            variant = 1;
        }

        // Finds the entry if the other resolution has already made it, so the files may come in
        // either order. If the same variant turns up twice, the later one stays.
        auto& ids = identifiers.try_emplace (prefix + name, std::array<const char*, 2> { nullptr, nullptr }).first->second;
        ids[(size_t) variant] = table.namedResourceList[i];
    }

    for (const auto& [key, ids] : identifiers)
    {
        int normalSize = 0, doubleSize = 0;
        // A missing identifier leaves the data null and the size 0, which the loader takes as an
        // absent variant.
        const char* normalData = ids[0] != nullptr ? table.getNamedResource (ids[0], normalSize) : nullptr;
        const char* doubleData = ids[1] != nullptr ? table.getNamedResource (ids[1], doubleSize) : nullptr;
        cache.addAsset (key, std::make_unique<BinaryResourceLoader> (normalData, normalSize, doubleData, doubleSize));
    }

    if (grid == nullptr)
        return;

    // A null name ends the table. This runs after the assets were added, since setGrid() ignores a
    // key it does not know.
    for (auto* row = grid; row->name != nullptr; ++row)
    {
        juce::String key (row->name);

        if (! key.startsWith (prefix))
            key = prefix + key;

        cache.setGrid (key, row->columns, row->rows);
    }
}

//==============================================================================
namespace
{
GraphicsResource* sharedInstance = nullptr;
bool creatingInstance = false;

std::function<void (GraphicsResource&)>& tableRegistration()
{
    static std::function<void (GraphicsResource&)> registration;
    return registration;
}

void registerCompiledTables (GraphicsResource& cache)
{
    GraphicsResource::BinaryResourceLoader::loadAll (cache, getProductResourceTable(), productSpriteGrid, {});
    GraphicsResource::BinaryResourceLoader::loadAll (cache, getCommonResourceTable(), commonSpriteGrid, commonResourcePrefix);
}

/** Scales are matched within this share of themselves. */
constexpr float scaleTolerance = 1.0e-3f;

// The tolerance grows with the scale: 1.5 and 1.501 match, as 0.001 is below about 0.0015, while
// 1.5 and 1.51 do not.
bool sameScale (float a, float b) noexcept
{
    return std::abs (a - b) <= scaleTolerance * juce::jmax (std::abs (a), std::abs (b));
}

float nativeScale (int variant) noexcept
{
    return variant == 1 ? 2.0f : 1.0f;
}
} // namespace

//==============================================================================
GraphicsResource::GraphicsResource() = default;

GraphicsResource::~GraphicsResource()
{
    // The order is fixed here rather than left to the member declarations: the pool goes first,
    // then the assets with their pending jobs.
    decodePool.reset();
    assets.clear();

    // An instance that is not the shared one leaves the global pointer alone.
    if (sharedInstance == this)
        sharedInstance = nullptr;
}

GraphicsResource* GraphicsResource::getInstance()
{
    if (sharedInstance != nullptr)
        return sharedInstance;

    // The shared pointer is set only after registration, so a call made from within it lands here
    // and gets null instead of starting a second cache. Callers have to allow for that.
    if (creatingInstance)
        return nullptr;

    creatingInstance = true;
    auto* cache = new GraphicsResource();

    if (auto& registration = tableRegistration())
        registration (*cache);
    else
        registerCompiledTables (*cache);

    sharedInstance = cache;
    creatingInstance = false;
    return sharedInstance;
}

GraphicsResource* GraphicsResource::getInstanceWithoutCreating() noexcept
{
    return sharedInstance;
}

void GraphicsResource::setTableRegistration (std::function<void (GraphicsResource&)> registration)
{
    tableRegistration() = std::move (registration);
}

void GraphicsResource::addAsset (const juce::String& key, std::unique_ptr<ResourceLoader> loader)
{
    auto asset = std::make_unique<Asset>();
    asset->loader = std::move (loader);
    auto& slot = assets[key];

    // Jobs queued for the replaced asset would decode the old loader's artwork, so they are
    // dropped before it goes.
    if (slot != nullptr)
        dropPendingJobs (*slot);

    // The new asset does not take over the old one's grid, so a sprite strip needs setGrid() again
    // after being replaced.
    slot = std::move (asset);
}

void GraphicsResource::setGrid (const juce::String& key, int columns, int rows)
{
    if (auto* asset = findAsset (key))
    {
        asset->columns = columns;
        asset->rows = rows;

        for (auto& iv : asset->variants)
        {
            for (auto& entry : iv.scaled)
                if (auto job = std::move (entry.second.pending))
                    job->drop();

            iv.scaled.clear();
        }
    }
}

bool GraphicsResource::contains (const juce::String& key) const
{
    return findAsset (key) != nullptr;
}

void GraphicsResource::setVariantMode (int mode) noexcept
{
    // Anything but 0 or 1 becomes -1, which leaves the choice to the drawing scale.
    variantMode = (mode == 0 || mode == 1) ? mode : -1;
}

int GraphicsResource::chooseVariant (juce::Graphics& g) const
{
    if (variantMode == 0 || variantMode == 1)
        return variantMode;

    // A scale of 1.25 already picks the double resolution; exactly 1.0 stays with the normal one.
    return g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f ? 1 : 0;
}

int GraphicsResource::chooseVariant (float physicalScale) const noexcept
{
    if (variantMode == 0 || variantMode == 1)
        return variantMode;

    return physicalScale > 1.0f ? 1 : 0;
}

int GraphicsResource::getVariantUsers (int variant) const noexcept
{
    return (int) std::count_if (claims.begin(), claims.end(), [variant] (const Claim& c) { return c.variant == variant; });
}

bool GraphicsResource::isClaimed (int variant, float physicalScale) const noexcept
{
    return std::any_of (claims.begin(), claims.end(),
                        [&] (const Claim& c) { return c.variant == variant && sameScale (c.physicalScale, physicalScale); });
}

bool GraphicsResource::isScaleClaimed (float physicalScale) const noexcept
{
    // Looks at the scale alone, whichever variant the claim names: releaseUnused() decides on
    // resampled cells this way.
    return std::any_of (claims.begin(), claims.end(), [&] (const Claim& c) { return sameScale (c.physicalScale, physicalScale); });
}

bool GraphicsResource::isNativelyClaimed (int variant) const noexcept
{
    // True for variant 0 claimed at scale 1 or variant 1 at scale 2. A claim of variant 1 at 1.5
    // is not native: it keeps resampled cells at that scale, but not the decoded image.
    return isClaimed (variant, nativeScale (variant));
}

void GraphicsResource::releaseUnused()
{
    for (auto& entry : assets)
    {
        auto& asset = *entry.second;

        for (int v = 0; v < 2; ++v)
        {
            auto& iv = asset.variants[(size_t) v];

            // Resampled cells: kept while some user draws at their scale.
            for (auto it = iv.scaled.begin(); it != iv.scaled.end();)
            {
                if (isScaleClaimed (it->second.physicalScale))
                {
                    ++it;
                    continue;
                }

                if (auto job = std::move (it->second.pending))
                    job->drop();

                // erase() gives the next entry, so this path must not advance the iterator as
                // well.
                it = iv.scaled.erase (it);
            }

            // Decoded images: kept while some user draws the variant at its own
            // resolution; a double-resolution claim of an asset without "@2x" file draws
            // the normal image.
            if (isNativelyClaimed (v) || (v == 0 && isNativelyClaimed (1) && usableVariant (asset, 1) == 0))
                continue;

            if (auto job = std::move (iv.pending))
                job->drop();

            // The sheet's cells share the image's pixels, so both have to go before the memory is
            // freed. The bounds are left in place, and sizes can still be answered without
            // decoding again.
            iv.sheet.reset();
            iv.image = {};
            iv.decoded = false;
        }
    }
}

bool GraphicsResource::isDecoded (int variant, const juce::String& key) const
{
    auto* asset = findAsset (key);
    // Looks at the slot of the variant as given, without usableVariant(): for an asset with no
    // double-resolution file, the state is in slot 0.
    return asset != nullptr && (variant == 0 || variant == 1) && asset->variants[(size_t) variant].decoded;
}

bool GraphicsResource::isDecodePending (int variant, const juce::String& key) const
{
    auto* asset = findAsset (key);
    return asset != nullptr && (variant == 0 || variant == 1) && asset->variants[(size_t) variant].pending != nullptr;
}

int GraphicsResource::getScaledCount (int variant, const juce::String& key) const
{
    auto* asset = findAsset (key);
    return asset != nullptr && (variant == 0 || variant == 1) ? (int) asset->variants[(size_t) variant].scaled.size() : 0;
}

void GraphicsResource::prefetch (int variant)
{
    std::vector<Asset*> drawnLately;

    // Picks what was drawn in the current opening or the one before: at opening 5, assets last
    // drawn in 4 or 5 qualify and 3 does not. Negative marks need their own test, because at
    // opening 0 the lower bound is -1.
    for (auto& entry : assets)
        if (entry.second->drawnInOpening >= 0 && entry.second->drawnInOpening >= opening - 1)
            drawnLately.push_back (entry.second.get());

    startDecodes (variant, drawnLately);
}

void GraphicsResource::prefetch (int variant, const juce::StringArray& keys)
{
    std::vector<Asset*> named;

    for (const auto& key : keys)
        if (auto* asset = findAsset (key))
            named.push_back (asset);

    startDecodes (variant, named);
}

void GraphicsResource::startDecodes (int variant, const std::vector<Asset*>& candidates)
{
    if (variant != 0 && variant != 1)
        return;

    std::vector<std::shared_ptr<DecodeJob>> jobs;

    for (auto* asset : candidates)
    {
        if (asset->loader == nullptr)
            continue;

        const auto v = usableVariant (*asset, variant);
        auto& iv = asset->variants[(size_t) v];

        // Skips what is decoded, queued or without data. As `pending` is set within this loop, a
        // key listed twice starts one job.
        if (iv.decoded || iv.pending != nullptr || ! asset->loader->hasVariant (v))
            continue;

        // The size from the PNG header orders the jobs; an unreadable one goes last.
        juce::MemoryBlock header (pngfile::sizeBytes, true);
        juce::int64 pixels = 0;

        if (asset->loader->readBytes (v, header) == header.getSize())
        {
            const auto size = pngfile::readSize (header);
            // Widened before the multiplication: 50000 x 50000 is 2.5 billion, more than a 32-bit
            // int holds.
            pixels = (juce::int64) size.getWidth() * size.getHeight();
        }

        // The job keeps its own share of the loader, which therefore outlives the asset if that is
        // replaced while the job still needs it.
        auto loader = asset->loader;
        iv.pending = std::make_shared<DecodeJob> ([loader, v] (const DecodeJob::Publish&) { return std::vector<juce::Image> { loader->loadImage (v) }; },
                                                  pixels);
        jobs.push_back (iv.pending);
    }

    // An empty batch returns without creating the pool, which is made on first use.
    if (! jobs.empty())
        pool().add (std::move (jobs));
}

DecodePool& GraphicsResource::pool()
{
    if (decodePool == nullptr)
        decodePool = std::make_unique<DecodePool> (DecodePool::defaultThreads());

    return *decodePool;
}

void GraphicsResource::dropPendingJobs (Asset& asset)
{
    for (auto& iv : asset.variants)
    {
        // Moving the pointer out leaves `pending` null, so a later decode() loads the image itself
        // instead of taking a dropped job.
        if (auto job = std::move (iv.pending))
            job->drop();

        for (auto& entry : iv.scaled)
            if (auto job = std::move (entry.second.pending))
                job->drop();
    }
}

void GraphicsResource::markDrawn (Asset& asset) noexcept
{
    asset.drawnInOpening = opening;
}

//==============================================================================
GraphicsResource::VariantUser::~VariantUser()
{
    // Gives the claim back, which also releases the artwork only this user needed. The scale has
    // no meaning without a variant.
    use (-1, 1.0f);
}

void GraphicsResource::VariantUser::use (int newVariant, float newScale)
{
    if (newVariant != 0 && newVariant != 1)
        newVariant = -1;

    // A scale within the tolerance keeps the old claim, so tiny differences do not release and
    // decode artwork again. Without a variant before and after, the scales are not compared.
    if (newVariant == variant && (newVariant < 0 || sameScale (newScale, physicalScale)))
        return;

    // Giving up a claim works on an existing cache only: creating one just to release from it
    // would register all the tables for nothing.
    auto* cache = newVariant >= 0 ? getInstance() : getInstanceWithoutCreating();
    const auto previous = std::exchange (variant, newVariant);
    const auto previousScale = std::exchange (physicalScale, newScale);

    if (cache == nullptr)
        return;

    auto& claims = cache->claims;

    // Claimed while nothing is claimed: an editor opens after all were closed.
    if (newVariant >= 0 && claims.empty())
        ++cache->opening;

    // Entered before the old claim is removed, so what both need survives the release. When the
    // last user goes from scale 1 to 2, an asset without a double-resolution file keeps its normal
    // image this way.
    if (newVariant >= 0)
        claims.push_back ({ newVariant, newScale });

    // What only the old claim needed is released before the new claim starts decoding,
    // so that two sizes of the artwork are never held at once.
    if (previous >= 0)
    {
        // Claims do not name their user: one matching entry is removed, and equal claims of other
        // users stay.
        const auto found = std::find_if (claims.begin(), claims.end(), [&] (const Claim& c)
                                         { return c.variant == previous && sameScale (c.physicalScale, previousScale); });

        if (found != claims.end())
            claims.erase (found);

        cache->releaseUnused();
    }

    // Decoding ahead is for native scales: a claim of variant 1 at 1.5 starts nothing here.
    if (newVariant >= 0 && sameScale (newScale, nativeScale (newVariant)))
        cache->prefetch (newVariant);
}

//==============================================================================
GraphicsResource::Asset* GraphicsResource::findAsset (const juce::String& key) const
{
    if (key.isEmpty())
        return nullptr;

    const auto found = assets.find (key);
    return found != assets.end() ? found->second.get() : nullptr;
}

int GraphicsResource::usableVariant (const Asset& asset, int variant)
{
    // An asset without a double-resolution file draws its normal image at every scale.
    return variant == 1 && asset.loader != nullptr && asset.loader->hasVariant (1) ? 1 : 0;
}

GraphicsResource::Grid GraphicsResource::gridOf (const Asset& asset)
{
    // An asset without a grid counts as a single cell, and the lower limit of 1 keeps
    // getFrameSize() from dividing by zero.
    return { juce::jmax (1, asset.columns), juce::jmax (1, asset.rows) };
}

void GraphicsResource::decode (Asset& asset, int variant)
{
    auto& v = asset.variants[(size_t) variant];

    if (v.decoded)
        return;

    juce::Image image;

    // A job already queued is taken over rather than loading the image a second time. If it gives
    // no images, the result is a null image.
    if (auto job = std::move (v.pending))
    {
        auto images = job->take();
        image = images.empty() ? juce::Image() : images.front();
    }
    else if (asset.loader != nullptr)
    {
        image = asset.loader->loadImage (variant);
    }

    v.image = std::move (image);
    // Set for a null image too, so a failed load is not repeated on each draw; releaseUnused()
    // clears the flag.
    v.decoded = true;

    if (v.bounds.getWidth() < 1 || v.bounds.getHeight() < 1)
        v.bounds = v.image.isValid() ? v.image.getBounds() : juce::Rectangle<int>();
}

juce::Rectangle<int> GraphicsResource::ensureBounds (Asset& asset, int variant)
{
    auto& iv = asset.variants[(size_t) variant];

    if (iv.bounds.getWidth() >= 1 && iv.bounds.getHeight() >= 1)
        return iv.bounds;

    if (asset.loader != nullptr)
    {
        juce::MemoryBlock header (pngfile::sizeBytes, true);

        // Reads just the start of the file, so a layout can ask for sizes without decoding
        // artwork. A short read leaves the bounds empty and leads to the full decode below.
        if (asset.loader->readBytes (variant, header) == header.getSize())
            iv.bounds = pngfile::readSize (header);
    }

    // No trustworthy header: the size comes from the decoded image.
    if (iv.bounds.getWidth() < 1 || iv.bounds.getHeight() < 1)
    {
        decode (asset, variant);
        iv.bounds = iv.image.isValid() ? iv.image.getBounds() : juce::Rectangle<int>();
    }

    return iv.bounds;
}

// The sheet belongs to the cache and ends when releaseUnused() frees it or addAsset() replaces the
// asset, so ask for it again at each draw instead of keeping the pointer.
SpriteSheet* GraphicsResource::getSpriteSheet (int variant, const juce::String& key)
{
    auto* asset = findAsset (key);

    if (asset == nullptr)
        return nullptr;

    const auto v = usableVariant (*asset, variant);
    markDrawn (*asset);
    decode (*asset, v);

    auto& iv = asset->variants[(size_t) v];

    // Built once for each decoded image, and only after decode(), whose image it is cut from.
    if (iv.sheet == nullptr)
    {
        const auto grid = gridOf (*asset);
        iv.sheet = std::make_unique<SpriteSheet> (iv.image, grid.columns, grid.rows);
    }

    return iv.sheet.get();
}

SpriteSheet* GraphicsResource::getSpriteSheet (juce::Graphics& g, const juce::String& key)
{
    return getSpriteSheet (chooseVariant (g), key);
}

juce::Image GraphicsResource::getImage (int variant, const juce::String& key)
{
    auto* asset = findAsset (key);

    if (asset == nullptr)
        return {};

    const auto v = usableVariant (*asset, variant);
    markDrawn (*asset);
    decode (*asset, v);
    // The returned image shares its pixels by reference count, so it stays valid for its holder
    // even after the cache lets go of its own.
    return asset->variants[(size_t) v].image;
}

juce::Image GraphicsResource::getImage (const juce::String& key, juce::Graphics& g)
{
    return getImage (chooseVariant (g), key);
}

juce::Rectangle<int> GraphicsResource::getFrameSize (const juce::String& key)
{
    auto* asset = findAsset (key);

    if (asset == nullptr)
        return {};

    // Measured on variant 0, so the size is in normal-resolution pixels whichever variant is
    // drawn. A strip of 64 x 8192 with 1 column and 128 rows gives frames of 64 x 64.
    const auto bounds = ensureBounds (*asset, 0);
    const auto grid = gridOf (*asset);
    return { 0, 0, bounds.getWidth() / grid.columns, bounds.getHeight() / grid.rows };
}

juce::Rectangle<int> GraphicsResource::getImageBounds (const juce::String& key)
{
    auto* asset = findAsset (key);
    return asset != nullptr ? ensureBounds (*asset, 0) : juce::Rectangle<int>();
}

GraphicsResource::Grid GraphicsResource::getGrid (const juce::String& key) const
{
    auto* asset = findAsset (key);
    return asset != nullptr ? gridOf (*asset) : Grid {};
}
