// Drawing the artwork at the display's scale: from cells resampled once per scale, as
// plain copies of pixels.

#include "ui/kit/GraphicsResource.h"

#include "ui/kit/DecodePool.h"
#include "ui/kit/MappedImage.h"

#include <cmath>

namespace
{
/** Reads the software renderer's current state, which the framework keeps to itself. */
struct RendererState : juce::LowLevelGraphicsSoftwareRenderer
{
    // Naming the protected member through the derived struct passes the access check, yet the
    // pointer has the base class's type, so it can be applied to any software renderer. No
    // `RendererState` is ever created. The result refers to the renderer's own state and is no
    // copy.
    static const juce::RenderingHelpers::SoftwareRendererSavedState& of (juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        auto stackMember = &RendererState::stack;
        return *(renderer.*stackMember);
    }
};

/** True for a transform that the renderer draws as a plain copy anyway. */
bool isCopy (const juce::AffineTransform& t) noexcept
{
    // Only scale and shear are compared, not the translation: a scale of 1.001 passes as a copy,
    // 1.25 does not.
    return std::abs (t.mat00 - 1.0f) < 0.002f && std::abs (t.mat11 - 1.0f) < 0.002f
        && std::abs (t.mat01) < 0.002f && std::abs (t.mat10) < 0.002f;
}

/** A key's scale, as the resampling draws it. */
float scaleOf (int keyScale) noexcept
{
    // Keys hold scales as integers with 20 fractional bits, so 1.5 is stored as 1572864. Size and
    // resampling both read the scale back from the key, so they cannot disagree about it.
    return (float) ((double) keyScale / (double) (1 << 20));
}

/** The size of a cell of `cellSize` resampled for `key`: every device pixel it touches. */
juce::Point<int> scaledSize (juce::Point<int> cellSize, const GraphicsResource::ScaledKey& key) noexcept
{
    // The phase is the start's fraction of a device pixel in 256ths. A cell 10 wide at scale 1.5
    // and phase 128 covers 0.5 + 15 = 15.5 pixels and so gets 16.
    return { (int) std::ceil ((float) key.phaseX / 256.0f + (float) cellSize.x * scaleOf (key.scaleX)),
             (int) std::ceil ((float) key.phaseY / 256.0f + (float) cellSize.y * scaleOf (key.scaleY)) };
}

/** Resamples `cell` into `target` (clear, of `scaledSize`) exactly as the software
    renderer draws it with `key`'s scale and the translation's fraction. */
void resample (const juce::Image& cell, juce::Image& target, const GraphicsResource::ScaledKey& key)
{
    if (! cell.isValid() || ! target.isValid())
        return;

    juce::Graphics g (target);
    g.setImageResamplingQuality ((juce::Graphics::ResamplingQuality) key.quality);
    g.drawImageTransformed (cell, juce::AffineTransform::scale (scaleOf (key.scaleX), scaleOf (key.scaleY))
                                      .translated ((float) key.phaseX / 256.0f, (float) key.phaseY / 256.0f));
}

/** Clear images for every cell of a sheet resampled for `key`, in one mapping. */
std::vector<juce::Image> makeScaledImages (juce::Point<int> cellSize, int count, const GraphicsResource::ScaledKey& key)
{
    const auto size = scaledSize (cellSize, key);

    // A size below one pixel gives null images, but still `count` of them, so that indexing by
    // cell stays valid; `resample` and `drawScaled` skip null images.
    if (cellSize.x < 1 || cellSize.y < 1 || size.x < 1 || size.y < 1)
        return std::vector<juce::Image> ((size_t) count);

    return MappedImageType::makeMany (juce::Image::ARGB, size.x, size.y, count);
}

/** Every cell of the loader's variant resampled for `key`, row by row; decoded a band of
    cells at a time where the loader can, else whole. Each cell is handed to `publish` as
    soon as it is made. Touches nothing but its arguments. */
std::vector<juce::Image> makeScaledCells (GraphicsResource::ResourceLoader& loader, int variant, int columns, int rows,
                                          const GraphicsResource::ScaledKey& key, const DecodeJob::Publish& publish)
{
    const auto count = columns * rows;
    // The header alone gives the cell size, which the band height and the target images depend on,
    // before any pixel is decoded. A short read leaves the size empty, the cell size becomes 0 and
    // the whole-image path takes over.
    juce::MemoryBlock header (pngfile::sizeBytes, true);
    const auto size = loader.readBytes (variant, header) == header.getSize() ? pngfile::readSize (header) : juce::Rectangle<int>();
    const int cellWidth = size.getWidth() / columns, cellHeight = size.getHeight() / rows;

    if (cellWidth >= 1 && cellHeight >= 1)
    {
        auto cells = makeScaledImages ({ cellWidth, cellHeight }, count, key);
        // Set when `publish` returns false. It ends the column loop, stops the decoder and, below,
        // keeps an abandoned decode from being taken for a failed one and started again as a whole
        // image.
        bool unwanted = false;

        if (loader.decodeInBands (variant, cellHeight, [&] (const juce::Image& band, int firstRow, int numRows)
                                  {
                                      const auto row = firstRow / cellHeight;

                                      // Integer division can leave rows over: a sheet 100 high
                                      // with 3 rows has cells 33 high and 1 row left. Such a
                                      // remainder is passed over without stopping the decode.
                                      if (numRows != cellHeight || row >= rows)
                                          return true;

                                      for (int column = 0; column < columns && ! unwanted; ++column)
                                      {
                                          const auto index = (size_t) (column + row * columns);
                                          // The clipped image ends at the cell's edges, so
                                          // interpolation there cannot blend in pixels of the
                                          // neighbouring cell.
                                          resample (band.getClippedImage ({ column * cellWidth, 0, cellWidth, cellHeight }), cells[index], key);
                                          unwanted = ! publish (index, cells[index]);
                                      }

                                      return ! unwanted;
                                  })
            || unwanted)
            return cells;
    }

    // Whole: a loader without bands, or an image whose header could not be trusted.
    const SpriteSheet sheet (loader.loadImage (variant), columns, rows);
    auto cells = makeScaledImages ({ sheet.getCellWidth(), sheet.getCellHeight() }, count, key);

    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            resample (sheet.getSourceImage().getClippedImage ({ column * sheet.getCellWidth(), row * sheet.getCellHeight(),
                                                                sheet.getCellWidth(), sheet.getCellHeight() }),
                      cells[(size_t) (column + row * columns)], key);

    return cells;
}

// The path for draws without resampled cells: the renderer scales the image anew at each draw. The
// checks come first because the fit divides by the image's size, which is zero for a null image.
void drawStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area)
{
    if (! image.isValid() || area.isEmpty() || g.isClipEmpty())
        return;

    const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                               .getTransformToFit (image.getBounds().toFloat(), area.toFloat());
    g.drawImageTransformed (image, transform);
}
} // namespace

//==============================================================================
void GraphicsResource::prefetch (const std::vector<PlannedDraw>& draws, float physicalScale, juce::Graphics::ResamplingQuality quality)
{
    std::vector<std::shared_ptr<DecodeJob>> jobs;
    const auto variant = chooseVariant (physicalScale);

    for (const auto& d : draws)
    {
        auto* asset = findAsset (d.key);

        if (asset == nullptr)
            continue;

        ScaledKey key;
        juce::AffineTransform cellToDevice;
        const auto v = usableVariant (*asset, variant);

        // Uses the same lookup as `draw`, so the prepared cells are found later only if area,
        // transform, scale and quality give the same key. Entries already made or pending are
        // skipped, so two planned draws with one key start one job.
        if (auto* cells = findScaled (*asset, v, d.whole, d.area, d.toDevice, physicalScale, quality, key, cellToDevice);
            cells != nullptr && ! cells->made && cells->pending == nullptr)
        {
            // The job captures copies of the loader, grid and key and nothing of the asset or its
            // cache entry, because it runs apart from the thread that goes on using them. The cast
            // to 64 bits comes before the multiplication, so the pixel count of a large sheet does
            // not overflow an `int`.
            auto loader = asset->loader;
            const auto columns = cells->columns, rows = cells->rows;
            const auto bounds = ensureBounds (*asset, v);
            cells->pending = std::make_shared<DecodeJob> ([loader, v, columns, rows, key] (const DecodeJob::Publish& publish)
                                                          { return makeScaledCells (*loader, v, columns, rows, key, publish); },
                                                          (juce::int64) bounds.getWidth() * bounds.getHeight());
            jobs.push_back (cells->pending);
        }
    }

    if (! jobs.empty())
        pool().add (std::move (jobs));
}

// Fills an entry once, from its prefetch job if there is one, else here in the calling thread.
// `made` is set even when loading gave nothing, so a broken image is not loaded again at every
// draw.
void GraphicsResource::make (ScaledCells& cells, const Asset& asset, int variant, const ScaledKey& key)
{
    if (cells.made)
        return;

    // The move empties `pending`, so a job's result is collected only once.
    if (auto job = std::move (cells.pending))
        cells.cells = job->take();
    else if (asset.loader != nullptr)
        cells.cells = makeScaledCells (*asset.loader, variant, cells.columns, cells.rows, key, [] (size_t, const juce::Image&) { return true; });

    // Guarantees one element per cell whatever the loader returned; `draw` indexes the vector
    // without a further check, and the null images added here are skipped when drawn.
    cells.cells.resize ((size_t) (cells.columns * cells.rows));
    cells.made = true;
}

// Finds or creates the cache entry for one way of drawing an asset and fills in `key` and
// `cellToDevice`. It makes no pixels: a new entry waits for `make` or a prefetch job. A null
// result tells `draw` to use the ordinary stretched path.
GraphicsResource::ScaledCells* GraphicsResource::findScaled (Asset& asset, int variant, bool whole, juce::Rectangle<int> area,
                                                             const juce::AffineTransform& toDevice, float physicalScale,
                                                             juce::Graphics::ResamplingQuality quality, ScaledKey& key,
                                                             juce::AffineTransform& cellToDevice)
{
    if (area.isEmpty() || ! isScaleClaimed (physicalScale) || asset.loader == nullptr)
        return nullptr;

    const auto grid = whole ? Grid {} : gridOf (asset);
    const auto bounds = ensureBounds (asset, variant);
    const auto cell = juce::Rectangle<int> (0, 0, bounds.getWidth() / grid.columns, bounds.getHeight() / grid.rows);

    if (cell.isEmpty())
        return nullptr;

    // Joins both scalings into one step: a cell 200 wide in an area 100 wide, on a display at 1.5,
    // gets 0.5 * 1.5 = 0.75 and is resampled once instead of twice.
    cellToDevice = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                       .getTransformToFit (cell.toFloat(), area.toFloat())
                       .followedBy (toDevice);

    // Rotated or mirrored: drawn as before; a plain copy needs nothing resampled.
    if (cellToDevice.mat01 != 0.0f || cellToDevice.mat10 != 0.0f || cellToDevice.mat00 <= 0.0f
        || cellToDevice.mat11 <= 0.0f || isCopy (cellToDevice))
        return nullptr;

    const auto fixedX = (juce::int64) std::llround ((double) cellToDevice.getTranslationX() * 256.0);
    const auto fixedY = (juce::int64) std::llround ((double) cellToDevice.getTranslationY() * 256.0);

    key.scaleX = (int) std::lround ((double) cellToDevice.mat00 * (double) (1 << 20));
    key.scaleY = (int) std::lround ((double) cellToDevice.mat11 * (double) (1 << 20));
    // Only the fraction of the position enters the key, so draws that are whole pixels apart share
    // their cells. The mask also suits negative positions: -0.25 is -64 in 256ths and gives phase
    // 192, counted from pixel -1.
    key.phaseX = (int) (fixedX & 255);
    key.phaseY = (int) (fixedY & 255);
    key.quality = (int) quality;
    // Keeps the whole image and the cells of a grid in separate entries even when scale and phase
    // agree, since their images differ in number and size.
    key.whole = whole;

    auto& scaled = asset.variants[(size_t) variant].scaled;
    auto found = scaled.find (key);

    if (found == scaled.end())
    {
        ScaledCells cells;
        cells.columns = grid.columns;
        cells.rows = grid.rows;
        cells.physicalScale = physicalScale;
        found = scaled.emplace (key, std::move (cells)).first;
    }

    return &found->second;
}

void GraphicsResource::drawScaled (juce::Graphics& g, const juce::Image& cell, const ScaledKey& key,
                                   const juce::AffineTransform& cellToDevice, const juce::AffineTransform& device)
{
    if (! cell.isValid())
        return;

    // The whole device pixel that the resampled cell starts in; the renderer copies it
    // there when the remaining transform is a translation a hair past that pixel, so that
    // rounding in the inverse never lands it a pixel short.
    const auto fixedX = (juce::int64) std::llround ((double) cellToDevice.getTranslationX() * 256.0);
    const auto fixedY = (juce::int64) std::llround ((double) cellToDevice.getTranslationY() * 256.0);
    // Taking off the phase leaves an exact multiple of 256, so the division loses nothing below
    // zero either: (-64 - 192) / 256 = -1. The rounding above has to match that in `findScaled`,
    // which made the phase.
    const auto pixelX = (double) ((fixedX - key.phaseX) / 256), pixelY = (double) ((fixedY - key.phaseY) / 256);
    constexpr double hair = 1.0 / 64.0;

    // The graphics context applies its own transform after this one; the inverse cancels it, which
    // leaves just the translation in device pixels.
    g.drawImageTransformed (cell, juce::AffineTransform::translation ((float) (pixelX + hair), (float) (pixelY + hair))
                                      .followedBy (device.inverted()));
}

void GraphicsResource::draw (juce::Graphics& g, const juce::String& key, bool whole, int column, int row, juce::Rectangle<int> area)
{
    auto* asset = findAsset (key);

    if (asset == nullptr || area.isEmpty() || g.isClipEmpty())
        return;

    const auto physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto v = usableVariant (*asset, chooseVariant (physicalScale));
    markDrawn (*asset);

    // The device transform can be read from the software renderer only; with another kind of
    // context the draw goes to the stretched path at the end.
    if (auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()))
    {
        const auto& state = RendererState::of (*renderer);
        const auto device = state.transform.getTransform();
        const auto grid = gridOf (*asset);
        // A cell outside the grid must not reach the index below, which would run past the vector
        // or, with a column too large, pick a cell of the next row.
        const bool inGrid = whole || (column >= 0 && column < grid.columns && row >= 0 && row < grid.rows);
        ScaledKey scaledKey;
        juce::AffineTransform cellToDevice;

        if (auto* cells = inGrid ? findScaled (*asset, v, whole, area, device, physicalScale, state.interpolationQuality, scaledKey, cellToDevice)
                                 : nullptr)
        {
            // Row by row, as `makeScaledCells` stores them: column 2 of row 1 in a sheet of 4
            // columns is index 6. A whole image is the only element, at 0.
            const auto index = whole ? 0 : (size_t) (column + row * cells->columns);

            // A worker still at the sheet: its cell as soon as it is made (the rest is
            // collected by a later draw).
            if (! cells->made && cells->pending != nullptr && ! cells->pending->isDone())
            {
                // Without a cell from the job, control falls through to `make`, which takes the
                // complete result.
                if (const auto cell = cells->pending->takeOne (index))
                {
                    drawScaled (g, *cell, scaledKey, cellToDevice, device);
                    return;
                }
            }

            make (*cells, *asset, v, scaledKey);
            drawScaled (g, cells->cells[index], scaledKey, cellToDevice, device);
            return;
        }
    }

    if (whole)
    {
        decode (*asset, v);
        drawStretched (g, asset->variants[(size_t) v].image, area);
    }
    else if (auto* sheet = getSpriteSheet (v, key))
    {
        drawStretched (g, sheet->getCell (column, row), area);
    }
}

void GraphicsResource::drawCell (juce::Graphics& g, const juce::String& key, int column, int row, juce::Rectangle<int> area)
{
    draw (g, key, false, column, row, area);
}

void GraphicsResource::drawImage (juce::Graphics& g, const juce::String& key, juce::Rectangle<int> area)
{
    draw (g, key, true, 0, 0, area);
}

// Gives the transform that `draw` itself passes to `findScaled`, so a planned draw built from it
// can arrive at the same key. Empty for a context other than the software renderer.
std::optional<juce::AffineTransform> GraphicsResource::getDeviceTransform (juce::Graphics& g)
{
    if (auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()))
        return RendererState::of (*renderer).transform.getTransform();

    return std::nullopt;
}

