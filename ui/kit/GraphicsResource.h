#pragma once

#include "core/ResourceTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>

/** One variant of an asset cut into a grid of equal cells.

    Cell width and height are the source size divided by the columns and rows
    (remainders dropped). Cells are cut once, when the sheet is built; each cell shares
    the source's pixels (a clipped image of it), so a cell must never be drawn into. A
    source smaller than its grid gives cells of zero size: those cells are empty images
    and draw nothing. Message thread only. */
class SpriteSheet
{
public:
    /** Cuts `source` into columns x rows cells; counts below 1 are taken as 1. */
    SpriteSheet (const juce::Image& source, int columns, int rows);

    /** The cell at (column, row), or the fallback cell (opaque magenta, one cell
        large, created on first use and the same image every time) when the cell
        lies outside the grid. */
    juce::Image getCell (int column, int row);

    int getColumns() const noexcept { return columns; }
    int getRows() const noexcept { return rows; }
    int getCellWidth() const noexcept { return cellWidth; }
    int getCellHeight() const noexcept { return cellHeight; }
    const juce::Image& getSourceImage() const noexcept { return source; }

    static constexpr juce::uint32 fallbackColour = 0xffff00ff;

private:
    juce::Image source;
    int columns = 1, rows = 1;
    int cellWidth = 0, cellHeight = 0;
    std::vector<juce::Image> cells;
    juce::Image fallbackCell;

    JUCE_DECLARE_NON_COPYABLE (SpriteSheet)
};

//==============================================================================
/** The process-wide cache of sprite assets.

    An asset is a PNG image known by a key (its file name without ".png", behind
    the prefix of the table it came from), with a normal variant (0) and a
    double-resolution variant (1, from the file whose name ends in "@2x"), cut on
    demand into the grid that the sprite-grid table gives it.

    - Sizes are read from the PNG header when it is a well-formed PNG header of a
      sane size, so laying out decodes nothing; otherwise the image is decoded.
    - Images are decoded when first drawn; sheets are cut once per variant and kept
      while the variant is in use.
    - When a user claims a variant, the assets that were drawn since the previous
      opening (any variant) start decoding in that variant on worker threads; drawing
      one of them takes the worker's image, waits for the worker that is decoding it, or
      decodes it at once when no worker has started on it.
    - Users (open editors) tell the cache which variant they draw (`VariantUser`). When
      the last user of a variant lets go of it, the images and sheets of every variant
      that no user draws are released; drawing decodes them again. A sheet pointer is
      therefore good only until the next such release: use it at once, never keep it.
      Images handed out stay valid for as long as they are held.
    - An unknown or empty key is an empty asset: empty image, zero bounds, no sheet.
    - An asset without a grid row counts as one cell (1 x 1).
    - An asset without a "@2x" file uses its normal image for both variants.

    Message thread only, apart from the workers, which touch only their own decode jobs
    (the cache's assets are never locked). `getInstance` returns null when it is
    called again while the cache is being created: callers must cope with that. */
class GraphicsResource : public juce::DeletedAtShutdown
{
    class DecodeJob;
    class DecodePool;

public:
    /** One row of a sprite-grid table; a table ends with a row whose name is null. */
    struct GridEntry
    {
        const char* name;
        int columns;
        int rows;
    };

    struct Grid
    {
        int columns = 1;
        int rows = 1;
    };

    /** Reads one asset's bytes and decodes its variants (0 normal, 1 double resolution). */
    class ResourceLoader
    {
    public:
        virtual ~ResourceLoader() = default;

        /** Copies the first bytes of the variant's file into `block`, at most its
            size; returns how many were copied (0 when the variant is absent). */
        virtual size_t readBytes (int variant, juce::MemoryBlock& block) = 0;

        /** The decoded image of the variant, or an empty image when it is absent
            or does not decode. Called on the message thread or on one of the cache's
            worker threads, possibly at the same time as another call (a worker may still
            finish a decode that the cache no longer wants), so it must not touch
            anything of the message thread or keep state between calls. */
        virtual juce::Image loadImage (int variant) = 0;

        /** An image of the variant's size and format for `loadImageInto` to fill, made by
            the calling thread (the message thread), or an empty image when the loader
            makes its own. */
        virtual juce::Image makeBlankImage (int /*variant*/) { return {}; }

        /** As `loadImage`, decoding into `blank` (from `makeBlankImage`) when it fits;
            the same threads as `loadImage`. */
        virtual juce::Image loadImageInto (int variant, juce::Image /*blank*/) { return loadImage (variant); }

        /** True when the variant has data. */
        virtual bool hasVariant (int variant) const = 0;
    };

    /** The loader of assets that live in a compiled-in resource table: the bytes must
        stay valid and unchanged for the life of the loader. Each `loadImage` decodes
        afresh (the cache above holds the result for as long as it is used). A damaged
        PNG (see `isIntactPng`) decodes to an empty image. Safe on any thread. */
    class BinaryResourceLoader : public ResourceLoader
    {
    public:
        BinaryResourceLoader (const char* normalData, int normalSize,
                              const char* doubleData, int doubleSize) noexcept;

        size_t readBytes (int variant, juce::MemoryBlock& block) override;
        juce::Image loadImage (int variant) override;
        juce::Image makeBlankImage (int variant) override;
        juce::Image loadImageInto (int variant, juce::Image blank) override;
        bool hasVariant (int variant) const override;

        /** Registers every ".png" entry of `table` with `cache`, keyed behind `prefix`
            ("NAME.png" is variant 0 of "NAME", "NAME@2x.png" variant 1 of "NAME",
            "NAME@2x-1.png" variant 1 of "NAME-1"), replacing assets registered before
            under the same key; then gives the assets that `grid` names their grid.
            Names in `grid` may carry the prefix or not. `grid` may be null. */
        static void loadAll (GraphicsResource& cache, const ResourceTable& table,
                             const GridEntry* grid, const juce::String& prefix);

    private:
        std::array<const char*, 2> data {};
        std::array<int, 2> size {};
    };

    struct ImageVariant
    {
        juce::Image image;
        bool decoded = false;
        std::shared_ptr<DecodeJob> pending; // decoding on a worker, not yet collected
        std::unique_ptr<SpriteSheet> sheet;
        juce::Rectangle<int> bounds;
    };

    struct Asset
    {
        std::array<ImageVariant, 2> variants;
        int columns = 0;
        int rows = 0;
        std::shared_ptr<ResourceLoader> loader; // shared with the decode jobs of the workers
        int drawnInOpening = -1;                // the last opening in which it was drawn (-1: never)
    };

    /** One user's claim on the variant it draws (an open editor holds one). Tells the
        shared cache, if there is one, of every change; a claim that is dropped or moved
        to another variant releases the variants that no user draws any more. Message
        thread only. */
    class VariantUser
    {
    public:
        VariantUser() = default;
        ~VariantUser();

        /** Claims `variant` (0 or 1) and lets go of the one claimed before; -1 claims none. */
        void use (int variant);

        /** The claimed variant, or -1. */
        int getVariant() const noexcept { return variant; }

    private:
        int variant = -1;

        JUCE_DECLARE_NON_COPYABLE (VariantUser)
    };

    /** An empty cache; `getInstance` creates the shared one and registers the tables. */
    GraphicsResource();
    ~GraphicsResource() override;

    /** The shared cache, created on first call with the product table (no prefix)
        and then the common table (prefix "lumarcoreCommonBinaryData/"). Returns null
        when called while the cache is being created. */
    static GraphicsResource* getInstance();

    /** The shared cache if it exists, without creating it. */
    static GraphicsResource* getInstanceWithoutCreating() noexcept;

    /** Replaces what a newly created shared cache registers (null restores the
        product and common tables). Lets tests build the shared cache on tables of
        their own; takes effect at the next creation. */
    static void setTableRegistration (std::function<void (GraphicsResource&)> registration);

    /** Adds an asset under `key` with no grid, replacing any asset under that key. */
    void addAsset (const juce::String& key, std::unique_ptr<ResourceLoader> loader);

    /** Gives a registered asset its grid; does nothing for an unknown key. */
    void setGrid (const juce::String& key, int columns, int rows);

    bool contains (const juce::String& key) const;

    /** -1 (the default): variant by the drawing scale; 0 or 1: always that variant. */
    void setVariantMode (int mode) noexcept;
    int getVariantMode() const noexcept { return variantMode; }

    /** The variant that drawing into `g` uses: the forced one, or 1 when the
        context's physical pixel scale is above 1, else 0. */
    int chooseVariant (juce::Graphics& g) const;

    /** The variant for drawing at `physicalScale` physical pixels per logical pixel:
        the forced one, or 1 above 1, else 0. */
    int chooseVariant (float physicalScale) const noexcept;

    /** How many `VariantUser`s claim the variant (0 or 1). */
    int getVariantUsers (int variant) const noexcept;

    /** Forgets the decoded images and sheets of every variant that no user claims,
        except the normal images that a claimed double-resolution variant draws (assets
        without a "@2x" file). Called when a claim is dropped or moved. */
    void releaseUnusedVariants();

    /** True when the asset's variant is decoded and held (a test of the release). */
    bool isDecoded (int variant, const juce::String& key) const;

    /** Starts decoding `variant` on worker threads for every asset drawn in the current
        or the previous opening (an opening starts when a user claims a variant while no
        variant is claimed) that is neither decoded nor being decoded; the largest first.
        Called when a user claims a variant. */
    void prefetch (int variant);

    /** Starts decoding `variant` of the assets named by `keys` on worker threads, as the
        other form does (an editor names what it is about to draw). Unknown keys are
        skipped. */
    void prefetch (int variant, const juce::StringArray& keys);

    /** True when a worker has been asked to decode the asset's variant and drawing has not
        yet collected the result (a test of the prefetch). */
    bool isDecodePending (int variant, const juce::String& key) const;

    /** The asset's sheet of that variant (the normal one when the asset has no
        double-resolution file); null for an unknown key. Built on first request. */
    SpriteSheet* getSpriteSheet (int variant, const juce::String& key);
    SpriteSheet* getSpriteSheet (juce::Graphics& g, const juce::String& key);

    /** The asset's decoded image for drawing into `g`; empty for an unknown key. */
    juce::Image getImage (const juce::String& key, juce::Graphics& g);
    juce::Image getImage (int variant, const juce::String& key);

    /** One cell at normal resolution: (0, 0, width / columns, height / rows). */
    juce::Rectangle<int> getFrameSize (const juce::String& key);

    /** The whole normal image: (0, 0, width, height). */
    juce::Rectangle<int> getImageBounds (const juce::String& key);

    /** The asset's grid; 1 x 1 for an asset without a grid row or an unknown key. */
    Grid getGrid (const juce::String& key) const;

    /** The size in a PNG header, or an empty rectangle unless the 24 bytes hold the
        PNG signature and an "IHDR" chunk with a size of at most `maxPngSide` per side
        and `maxPngPixels` in all. */
    static juce::Rectangle<int> readPngHeaderSize (const juce::MemoryBlock& firstBytes);

    /** True when `data` is a PNG whose chunks are all complete with correct checksums,
        starting with a valid "IHDR" of a sane size (as `readPngHeaderSize`) and ending
        with "IEND". The framework's PNG decoder must never see a damaged PNG: it
        cannot recover from the decoder's errors. */
    static bool isIntactPng (const void* data, size_t size);

    static constexpr int maxPngSide = 65536;
    static constexpr juce::int64 maxPngPixels = (juce::int64) 1 << 26;

private:
    Asset* findAsset (const juce::String& key) const;
    static int usableVariant (const Asset& asset, int variant);
    static Grid gridOf (const Asset& asset);
    static void decode (Asset& asset, int variant);
    static void dropPendingDecodes (Asset& asset);
    void startDecodes (int variant, const std::vector<Asset*>& candidates);
    void markDrawn (Asset& asset) noexcept;
    static void ensureNormalBounds (Asset& asset);

    struct KeyHash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hashCode64(); }
    };

    int variantMode = -1;
    std::array<int, 2> variantUsers {};
    int opening = 0;
    std::unique_ptr<DecodePool> decodePool; // created on the first prefetch
    std::unordered_map<juce::String, std::unique_ptr<Asset>, KeyHash> assets;

    JUCE_DECLARE_NON_COPYABLE (GraphicsResource)
};

/** The grid of every sprite asset of the product table (ended by a null name). */
extern const GraphicsResource::GridEntry productSpriteGrid[];

/** The grid of every sprite asset of the common table (names carry the common prefix). */
extern const GraphicsResource::GridEntry commonSpriteGrid[];
