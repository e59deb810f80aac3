#pragma once

#include "core/ResourceTable.h"
#include "ui/kit/PngDecoder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

class DecodeJob;
class DecodePool;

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
    - Drawing (`drawCell`, `drawImage`) is a plain copy of pixels at every size. Where
      the display's pixels are not the variant's (an editor at 150 %, 50 % or a free
      size), the asset is drawn from cells already resampled to that scale: every cell
      of the asset is resampled once per variant and scale, exactly as the framework's
      renderer would resample it while drawing, and the variant itself is then not kept.
    - Users (open editors) tell the cache which variant they draw and at which scale
      (`VariantUser`). When a claim goes or moves, the decoded images, sheets and
      resampled cells that no claim needs any more are released: decoded images of a
      variant that no user draws at its own resolution, resampled cells of a scale that
      no user draws at. Drawing makes them again. A sheet pointer is therefore good only
      until the next such release: use it at once, never keep it. Images handed out stay
      valid for as long as they are held. Pixels are mappings of their own
      (`MappedImageType`): released artwork goes straight back to the system.
    - Decoding and resampling happen on worker threads ahead of the first draw where a
      user names what it is about to draw (`prefetch`); a draw takes the worker's result,
      waits for the worker that is making it, or makes it at once when no worker has
      started on it.
    - An unknown or empty key is an empty asset: empty image, zero bounds, no sheet.
    - An asset without a grid row counts as one cell (1 x 1).
    - An asset without a "@2x" file uses its normal image for both variants.

    Message thread only, apart from the workers, which touch only their own jobs (the
    cache's assets are never locked). `getInstance` returns null when it is called again
    while the cache is being created: callers must cope with that. */
class GraphicsResource : public juce::DeletedAtShutdown
{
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

        /** Decodes the variant in bands of `bandRows` rows, one band held at a time (see
            `pngdecoder::decodeInBands`); false when the loader cannot (the caller then
            decodes the whole image). The same threads as `loadImage`. */
        virtual bool decodeInBands (int /*variant*/, int /*bandRows*/, const pngdecoder::BandCallback&) { return false; }

        /** True when the variant has data. */
        virtual bool hasVariant (int variant) const = 0;
    };

    /** The loader of assets that live in a compiled-in resource table: the bytes must
        stay valid and unchanged for the life of the loader. Each `loadImage` decodes
        afresh (the cache above holds the result for as long as it is used). A damaged
        PNG (see `pngfile::checkIntact`) decodes to an empty image. Safe on any thread. */
    class BinaryResourceLoader : public ResourceLoader
    {
    public:
        BinaryResourceLoader (const char* normalData, int normalSize,
                              const char* doubleData, int doubleSize) noexcept;

        size_t readBytes (int variant, juce::MemoryBlock& block) override;
        juce::Image loadImage (int variant) override;
        bool decodeInBands (int variant, int bandRows, const pngdecoder::BandCallback& onBand) override;
        bool hasVariant (int variant) const override;

        /** Registers every ".png" entry of `table` with `cache`, keyed behind `prefix`
            ("NAME.png" is variant 0 of "NAME", "NAME@2x.png" variant 1 of "NAME",
            "NAME@2x-1.png" variant 1 of "NAME-1"), replacing assets registered before
            under the same key; then gives the assets that `grid` names their grid.
            Names in `grid` may carry the prefix or not. `grid` may be null. */
        static void loadAll (GraphicsResource& cache, const ResourceTable& table,
                             const GridEntry* grid, const juce::String& prefix);

    private:
        /** The variant's bytes when they are a PNG that may be decoded; nothing (and
            logged) when it is damaged. */
        std::optional<pngfile::Layout> checkedPng (int variant) const;

        std::array<const char*, 2> data {};
        std::array<int, 2> size {};
    };

    /** How one asset is drawn at a scale that is not its variant's: the cells' size
        and position within a device pixel (in 1/256), the resampling and whether the
        whole image or its grid's cells are drawn. */
    struct ScaledKey
    {
        int scaleX = 0, scaleY = 0; // the cell's size on the device, in 1/2^20 of its own
        int phaseX = 0, phaseY = 0; // 0..255
        int quality = 0;
        bool whole = false;

        auto tied() const noexcept { return std::tie (scaleX, scaleY, phaseX, phaseY, quality, whole); }
        bool operator< (const ScaledKey& other) const noexcept { return tied() < other.tied(); }
    };

    /** An asset's cells resampled for one `ScaledKey`, kept while a user draws at
        `physicalScale`. */
    struct ScaledCells
    {
        std::vector<juce::Image> cells; // row by row
        int columns = 1, rows = 1;
        bool made = false;
        std::shared_ptr<DecodeJob> pending; // being made on a worker, not yet collected
        float physicalScale = 1.0f;
    };

    struct ImageVariant
    {
        juce::Image image;
        bool decoded = false;
        std::shared_ptr<DecodeJob> pending; // decoding on a worker, not yet collected
        std::unique_ptr<SpriteSheet> sheet;
        juce::Rectangle<int> bounds;
        std::map<ScaledKey, ScaledCells> scaled;
    };

    struct Asset
    {
        std::array<ImageVariant, 2> variants;
        int columns = 0;
        int rows = 0;
        std::shared_ptr<ResourceLoader> loader; // shared with the jobs of the workers
        int drawnInOpening = -1;                // the last opening in which it was drawn (-1: never)
    };

    /** One user's claim on the variant it draws and the scale it draws it at (physical
        pixels per pixel of the normal artwork); an open editor holds one. Tells the
        shared cache, if there is one, of every change; a claim that is dropped or moved
        releases what no claim needs any more before the new claim starts its decoding.
        Message thread only. */
    class VariantUser
    {
    public:
        VariantUser() = default;
        ~VariantUser();

        /** Claims `variant` (0 or 1) drawn at `physicalScale`, letting go of the claim
            before; -1 claims none. */
        void use (int variant, float physicalScale);

        /** Claims `variant` at its own resolution (1 for the normal variant, 2 for the
            double-resolution one). */
        void use (int variant) { use (variant, variant == 1 ? 2.0f : 1.0f); }

        /** The claimed variant, or -1. */
        int getVariant() const noexcept { return variant; }
        float getPhysicalScale() const noexcept { return physicalScale; }

    private:
        int variant = -1;
        float physicalScale = 1.0f;

        JUCE_DECLARE_NON_COPYABLE (VariantUser)
    };

    /** One asset that a user is about to draw: its key, the cell it draws (whole image or
        grid cells), the area it draws into and that area's mapping to device pixels. */
    struct PlannedDraw
    {
        juce::String key;
        bool whole = false;
        juce::Rectangle<int> area;
        juce::AffineTransform toDevice;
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

    /** Starts decoding `variant` on worker threads for every asset drawn in the current
        or the previous opening (an opening starts when a user claims a variant while no
        variant is claimed) that is neither decoded nor being decoded; the largest first.
        Called when a user claims a variant at its own resolution. */
    void prefetch (int variant);

    /** Starts decoding `variant` of the assets named by `keys` on worker threads, as the
        other form does (an editor names what it is about to draw). Unknown keys are
        skipped. */
    void prefetch (int variant, const juce::StringArray& keys);

    /** Starts resampling, on worker threads, the cells of the assets that a user is about
        to draw at a scale not its variant's (`physicalScale` physical pixels per pixel,
        the variant by `chooseVariant`), so that its first paint does not make them one
        after the other. Draws at a scale no user claims, or that are plain copies, are
        skipped. */
    void prefetch (const std::vector<PlannedDraw>& draws, float physicalScale, juce::Graphics::ResamplingQuality quality);

    /** Draws the cell (column, row) of asset `key` stretched into `area`, in the variant
        that the context's scale calls for. Out-of-range cells draw the fallback cell;
        an unknown key draws nothing. */
    void drawCell (juce::Graphics& g, const juce::String& key, int column, int row, juce::Rectangle<int> area);

    /** Draws the whole image of asset `key` stretched into `area`, in the variant that
        the context's scale calls for; an unknown key draws nothing. */
    void drawImage (juce::Graphics& g, const juce::String& key, juce::Rectangle<int> area);

    /** The whole transform from the context's coordinates to its device pixels, when the
        context is the framework's software renderer (the only one on this platform). */
    static std::optional<juce::AffineTransform> getDeviceTransform (juce::Graphics& g);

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

private:
    friend struct GraphicsResourceTestAccess;

    /** Replaces what a newly created shared cache registers (null restores the product
        and common tables); takes effect at the next creation. */
    static void setTableRegistration (std::function<void (GraphicsResource&)> registration);

    /** How many `VariantUser`s claim the variant (0 or 1). */
    int getVariantUsers (int variant) const noexcept;

    /** Forgets what no claim needs (see the class): called when a claim goes or moves. */
    void releaseUnused();

    /** True when the asset's variant is decoded and held. */
    bool isDecoded (int variant, const juce::String& key) const;

    /** True when a worker has been asked to decode the asset's variant and drawing has not
        yet collected the result. */
    bool isDecodePending (int variant, const juce::String& key) const;

    /** How many resampled cell sets the asset's variant holds, made or being made. */
    int getScaledCount (int variant, const juce::String& key) const;

    /** True when `physicalScale` is a scale that some user draws `variant` at. */
    bool isClaimed (int variant, float physicalScale) const noexcept;
    bool isScaleClaimed (float physicalScale) const noexcept;
    bool isNativelyClaimed (int variant) const noexcept;

    /** The resampled cells (made or not) to draw the asset from into `area`, whose
        mapping to device pixels is `toDevice`; fills in their key and the mapping of one
        cell to device pixels. Null where the draw is a plain copy already, is rotated or
        mirrored, or no user draws at this scale. */
    ScaledCells* findScaled (Asset& asset, int variant, bool whole, juce::Rectangle<int> area,
                             const juce::AffineTransform& toDevice, float physicalScale,
                             juce::Graphics::ResamplingQuality quality, ScaledKey& key, juce::AffineTransform& cellToDevice);

    /** Draws one resampled cell as a plain copy at its device position. */
    static void drawScaled (juce::Graphics& g, const juce::Image& cell, const ScaledKey& key,
                            const juce::AffineTransform& cellToDevice, const juce::AffineTransform& device);
    void draw (juce::Graphics& g, const juce::String& key, bool whole, int column, int row, juce::Rectangle<int> area);

    Asset* findAsset (const juce::String& key) const;
    static int usableVariant (const Asset& asset, int variant);
    static Grid gridOf (const Asset& asset);
    static void decode (Asset& asset, int variant);
    static void make (ScaledCells& cells, const Asset& asset, int variant, const ScaledKey& key);
    static void dropPendingJobs (Asset& asset);
    void startDecodes (int variant, const std::vector<Asset*>& candidates);
    void markDrawn (Asset& asset) noexcept;
    static juce::Rectangle<int> ensureBounds (Asset& asset, int variant);
    DecodePool& pool();

    struct KeyHash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hashCode64(); }
    };

    struct Claim
    {
        int variant;
        float physicalScale;
    };

    int variantMode = -1;
    std::vector<Claim> claims;
    int opening = 0;
    std::unique_ptr<DecodePool> decodePool; // created on the first prefetch
    std::unordered_map<juce::String, std::unique_ptr<Asset>, KeyHash> assets;

    JUCE_DECLARE_NON_COPYABLE (GraphicsResource)
};

/** The grid of every sprite asset of the product table (ended by a null name). */
extern const GraphicsResource::GridEntry productSpriteGrid[];

/** The grid of every sprite asset of the common table (names carry the common prefix). */
extern const GraphicsResource::GridEntry commonSpriteGrid[];
