#include "ui/kit/GraphicsResource.h"

#include <png.h>

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

//==============================================================================
SpriteSheet::SpriteSheet (const juce::Image& sourceImage, int numColumns, int numRows)
    : source (sourceImage),
      columns (juce::jmax (1, numColumns)),
      rows (juce::jmax (1, numRows))
{
    cellWidth = source.isValid() ? source.getWidth() / columns : 0;
    cellHeight = source.isValid() ? source.getHeight() / rows : 0;

    cells.reserve ((size_t) (columns * rows));

    // Each cell is a window onto the source's pixels, not a copy: the strips of 128
    // frames would otherwise be held twice.
    for (int row = 0; row < rows; ++row)
    {
        for (int column = 0; column < columns; ++column)
        {
            if (cellWidth < 1 || cellHeight < 1)
                cells.emplace_back();
            else
                cells.push_back (source.getClippedImage ({ column * cellWidth, row * cellHeight, cellWidth, cellHeight }));
        }
    }
}

juce::Image SpriteSheet::getCell (int column, int row)
{
    if (column >= 0 && column < columns && row >= 0 && row < rows)
        return cells[(size_t) (column + row * columns)];

    if (fallbackCell.isNull() && cellWidth > 0 && cellHeight > 0)
    {
        fallbackCell = juce::Image (juce::Image::RGB, cellWidth, cellHeight, false, juce::NativeImageType());
        fallbackCell.clear (fallbackCell.getBounds(), juce::Colour (fallbackColour));
    }

    return fallbackCell;
}

//==============================================================================
namespace
{
/** Decodes 8-bit RGB and RGBA PNGs without interlacing (all of the artwork) straight into
    the image, one row at a time, with the same libpng transforms and pixel conversion as
    the framework's PNG reader, so the pixels are the same; the framework's reader needs a
    scratch copy as large as the image. Any other PNG goes to the framework's reader. Safe
    on any thread. */
namespace directpng
{
struct Source
{
    const juce::uint8* bytes;
    size_t size;
    size_t position;
};

void JUCE_CDECL readFromSource (png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*> (png_get_io_ptr (png));

    if (length > source->size - source->position)
        png_error (png, "read past the end");

    std::memcpy (out, source->bytes + source->position, length);
    source->position += length;
}

void JUCE_CDECL onError (png_structp png, png_const_charp)
{
    std::longjmp (*static_cast<std::jmp_buf*> (png_get_error_ptr (png)), 1);
}

void JUCE_CDECL onWarning (png_structp, png_const_charp) {}

struct Header
{
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    int transparentEntries = 0;
};

/** True for the PNGs that are read here: 8-bit RGB or RGBA, not interlaced, of a sane
    size (the transparency chunk is checked apart). */
bool isReadHere (png_uint_32 width, png_uint_32 height, int bitDepth, int colourType, int interlace)
{
    return width > 0 && height > 0
        && width <= (png_uint_32) GraphicsResource::maxPngSide && height <= (png_uint_32) GraphicsResource::maxPngSide
        && bitDepth == 8 && (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA)
        && interlace == PNG_INTERLACE_NONE;
}

/** An image that the rows of a PNG read here are written into, marked as the
    framework's reader marks its own. */
juce::Image makeImage (png_uint_32 width, png_uint_32 height, bool hasAlpha)
{
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) width, (int) height, hasAlpha);
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());
    return image;
}

// The two functions below hold no objects with destructors: libpng leaves them by longjmp.
bool readHeader (png_structp png, png_infop info, std::jmp_buf& onFailure, Header& h) noexcept
{
    if (setjmp (onFailure) != 0)
        return false;

    png_read_info (png, info);
    png_get_IHDR (png, info, &h.width, &h.height, &h.bitDepth, &h.colourType, &h.interlace, nullptr, nullptr);

    png_bytep transparentAlpha = nullptr;
    png_color_16p transparentColour = nullptr;
    png_get_tRNS (png, info, &transparentAlpha, &h.transparentEntries, &transparentColour);
    return true;
}

bool readRows (png_structp png, png_infop info, std::jmp_buf& onFailure, png_bytep row,
               const juce::Image::BitmapData& dest, bool hasAlpha) noexcept
{
    if (setjmp (onFailure) != 0)
        return false;

    // As the framework's reader: the source is 8-bit RGB or RGBA, so of its transforms
    // only the alpha filler applies.
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    png_start_read_image (png);

    for (int y = 0; y < dest.height; ++y)
    {
        png_read_row (png, row, nullptr);
        const auto* src = row;
        auto* out = dest.getLinePointer (y);

        if (hasAlpha)
        {
            for (int i = dest.width; --i >= 0;)
            {
                reinterpret_cast<juce::PixelARGB*> (out)->setARGB (src[3], src[0], src[1], src[2]);
                reinterpret_cast<juce::PixelARGB*> (out)->premultiply();
                out += dest.pixelStride;
                src += 4;
            }
        }
        else
        {
            for (int i = dest.width; --i >= 0;)
            {
                reinterpret_cast<juce::PixelRGB*> (out)->setARGB (0, src[0], src[1], src[2]);
                out += dest.pixelStride;
                src += 4;
            }
        }
    }

    png_read_end (png, info);
    return true;
}

/** The image that `decode` fills for these bytes, allocated by the calling thread: memory
    that worker threads allocate stays with their own heaps after it is freed, so images
    that outlive their worker are made by the message thread. Empty when the PNG is not one
    that is read here (the framework's reader then makes its own). */
juce::Image makeBlank (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (data == nullptr || size < 33 || std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8) != 0
        || std::memcmp (bytes + 12, "IHDR", 4) != 0)
        return {};

    const auto width = juce::ByteOrder::bigEndianInt (bytes + 16);
    const auto height = juce::ByteOrder::bigEndianInt (bytes + 20);
    const int bitDepth = bytes[24], colourType = bytes[25], interlace = bytes[28];

    if (! isReadHere (width, height, bitDepth, colourType, interlace)
        || (juce::int64) width * height > GraphicsResource::maxPngPixels)
        return {};

    // A transparency chunk (before the image data) would make an RGB image one with alpha.
    for (size_t pos = 8; pos + 8 <= size;)
    {
        const auto length = (size_t) juce::ByteOrder::bigEndianInt (bytes + pos);

        if (std::memcmp (bytes + pos + 4, "tRNS", 4) == 0)
            return {};

        if (std::memcmp (bytes + pos + 4, "IDAT", 4) == 0 || length > size - pos - 8)
            break;

        pos += 12 + length;
    }

    return makeImage (width, height, colourType == PNG_COLOR_TYPE_RGB_ALPHA);
}

/** Decodes the PNG into `blank` when it fits (see `makeBlank`), else into an image of its
    own. */
juce::Image decode (const void* data, size_t size, juce::Image blank)
{
    auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);

    if (png == nullptr)
        return juce::ImageFileFormat::loadFrom (data, size);

    auto* info = png_create_info_struct (png);

    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return juce::ImageFileFormat::loadFrom (data, size);
    }

    std::jmp_buf onFailure;
    png_set_error_fn (png, &onFailure, onError, onWarning);
    Source source { static_cast<const juce::uint8*> (data), size, 0 };
    png_set_read_fn (png, &source, readFromSource);

    // The loader has checked every chunk's CRC, which covers the compressed data: the
    // zlib stream's own checksum over the (much larger) decoded data adds nothing.
   #ifdef PNG_IGNORE_ADLER32
    png_set_option (png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
   #endif

    Header h;

    if (! readHeader (png, info, onFailure, h))
    {
        png_destroy_read_struct (&png, &info, nullptr);
        return {};
    }

    const bool readHere = isReadHere (h.width, h.height, h.bitDepth, h.colourType, h.interlace)
                       && h.transparentEntries == 0;

    juce::Image image;

    if (readHere)
    {
        const bool hasAlpha = h.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
        const bool blankFits = blank.isValid() && blank.getWidth() == (int) h.width && blank.getHeight() == (int) h.height
                               && blank.getFormat() == (hasAlpha ? juce::Image::ARGB : juce::Image::RGB);

        image = blankFits ? std::move (blank) : makeImage (h.width, h.height, hasAlpha);

        std::vector<png_byte> row ((size_t) h.width * 4);
        const juce::Image::BitmapData dest (image, juce::Image::BitmapData::writeOnly);

        if (! readRows (png, info, onFailure, row.data(), dest, image.hasAlphaChannel()))
            image = {};
    }

    png_destroy_read_struct (&png, &info, nullptr);
    return readHere ? image : juce::ImageFileFormat::loadFrom (data, size);
}
} // namespace directpng
} // namespace

//==============================================================================
GraphicsResource::BinaryResourceLoader::BinaryResourceLoader (const char* normalData, int normalSize,
                                                              const char* doubleData, int doubleSize) noexcept
{
    data = { normalSize > 0 ? normalData : nullptr, doubleSize > 0 ? doubleData : nullptr };
    size = { data[0] != nullptr ? normalSize : 0, data[1] != nullptr ? doubleSize : 0 };
}

size_t GraphicsResource::BinaryResourceLoader::readBytes (int variant, juce::MemoryBlock& block)
{
    if (! hasVariant (variant))
        return 0;

    const auto count = juce::jmin (block.getSize(), (size_t) size[(size_t) variant]);
    block.copyFrom (data[(size_t) variant], 0, count);
    return count;
}

juce::Image GraphicsResource::BinaryResourceLoader::loadImageInto (int variant, juce::Image blank)
{
    if (! hasVariant (variant))
        return {};

    const auto* bytes = data[(size_t) variant];
    const auto length = (size_t) size[(size_t) variant];

    if (length >= 8 && std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8) == 0 && ! isIntactPng (bytes, length))
    {
        DBG ("Refusing a damaged PNG resource");
        return {};
    }

    // Decoded here rather than through the framework's image cache: that cache would keep
    // a variant alive for seconds after the cache below has let go of it.
    if (length >= 8 && std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
        return directpng::decode (bytes, length, std::move (blank));

    return juce::ImageFileFormat::loadFrom (bytes, length);
}

juce::Image GraphicsResource::BinaryResourceLoader::loadImage (int variant)
{
    return loadImageInto (variant, {});
}

juce::Image GraphicsResource::BinaryResourceLoader::makeBlankImage (int variant)
{
    return hasVariant (variant) ? directpng::makeBlank (data[(size_t) variant], (size_t) size[(size_t) variant]) : juce::Image();
}

bool GraphicsResource::BinaryResourceLoader::hasVariant (int variant) const
{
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
            name = name.dropLastCharacters (5) + "-1";
            variant = 1;
        }

        auto& ids = identifiers.try_emplace (prefix + name, std::array<const char*, 2> { nullptr, nullptr }).first->second;
        ids[(size_t) variant] = table.namedResourceList[i];
    }

    for (const auto& [key, ids] : identifiers)
    {
        int normalSize = 0, doubleSize = 0;
        const char* normalData = ids[0] != nullptr ? table.getNamedResource (ids[0], normalSize) : nullptr;
        const char* doubleData = ids[1] != nullptr ? table.getNamedResource (ids[1], doubleSize) : nullptr;
        cache.addAsset (key, std::make_unique<BinaryResourceLoader> (normalData, normalSize, doubleData, doubleSize));
    }

    if (grid == nullptr)
        return;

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

/** Returns the heap's free pages to the system after images were let go: glibc keeps freed
    blocks below its adaptive mmap threshold in the heap, so that a released variant would
    otherwise stay in the process's resident size. */
void returnFreedMemoryToSystem()
{
   #if defined(__GLIBC__)
    malloc_trim (0);
   #endif
}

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
} // namespace

//==============================================================================
/** One variant of one asset to decode on a worker. The worker holds its own reference to
    the loader, so the cache may release or replace the asset meanwhile; a job nobody
    wants any more is dropped, and its image, if a worker is decoding it, is thrown away. */
class GraphicsResource::DecodeJob
{
public:
    /** Message thread: `blank` is the loader's blank image (made here, on the thread whose
        heap returns freed memory), or empty. */
    DecodeJob (std::shared_ptr<ResourceLoader> imageLoader, int imageVariant, juce::int64 imagePixels, juce::Image blank)
        : loader (std::move (imageLoader)), variant (imageVariant), pixels (imagePixels), blankImage (std::move (blank)) {}

    /** Worker: decodes unless the job was taken or dropped before it started. The lock is
        never held while decoding. */
    void run()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (state != State::queued)
                return;

            state = State::running;
        }

        auto image = loader->loadImageInto (variant, std::move (blankImage));
        bool wanted = false;

        {
            const std::lock_guard<std::mutex> guard (lock);
            wanted = state == State::running;

            if (wanted)
            {
                result = std::move (image);
                state = State::done;
            }
        }

        finished.notify_all();

        if (! wanted)
        {
            image = {};
            returnFreedMemoryToSystem();
        }
    }

    /** Message thread: the worker's image, waiting while a worker decodes it; when no
        worker has started on it, no worker ever will and it is decoded here. */
    juce::Image take()
    {
        {
            std::unique_lock<std::mutex> guard (lock);
            finished.wait (guard, [this] { return state != State::running; });

            if (std::exchange (state, State::dropped) == State::done)
                return std::move (result);
        }

        return loader->loadImageInto (variant, std::move (blankImage));
    }

    /** Nobody wants the image any more. */
    void drop()
    {
        juce::Image unwantedResult, unwantedBlank;
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (state != State::running)
                unwantedBlank = std::move (blankImage);

            state = State::dropped;
            unwantedResult = std::move (result);
        }
    }

    juce::int64 getPixels() const noexcept { return pixels; }

private:
    enum class State
    {
        queued,
        running,
        done,
        dropped
    };

    const std::shared_ptr<ResourceLoader> loader;
    const int variant;
    const juce::int64 pixels;
    juce::Image blankImage; // used by the thread that moved the job out of `queued` (under the lock)

    std::mutex lock;
    std::condition_variable finished;
    State state = State::queued;
    juce::Image result;
};

/** A few threads that run decode jobs in the order given; joined when destroyed (jobs
    that have not started by then are dropped). */
class GraphicsResource::DecodePool
{
public:
    explicit DecodePool (int numThreads)
    {
        for (int i = 0; i < numThreads; ++i)
            threads.emplace_back ([this] { work(); });
    }

    ~DecodePool()
    {
        std::deque<std::shared_ptr<DecodeJob>> unstarted;
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
            unstarted.swap (queue);
        }

        wake.notify_all();

        for (auto& job : unstarted)
            job->drop();

        for (auto& thread : threads)
            thread.join();
    }

    void add (const std::vector<std::shared_ptr<DecodeJob>>& jobs)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            queue.insert (queue.end(), jobs.begin(), jobs.end());
        }

        wake.notify_all();
    }

    /** Workers to use: one fewer than the cores (the message thread decodes too), at most 8. */
    static int defaultThreads()
    {
        return juce::jlimit (1, 8, (int) std::thread::hardware_concurrency() - 1);
    }

private:
    void work()
    {
        for (;;)
        {
            std::shared_ptr<DecodeJob> job;
            {
                std::unique_lock<std::mutex> guard (lock);
                wake.wait (guard, [this] { return stopping || ! queue.empty(); });

                if (stopping)
                    return;

                job = std::move (queue.front());
                queue.pop_front();
            }

            job->run();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<DecodeJob>> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

//==============================================================================
GraphicsResource::GraphicsResource() = default;

GraphicsResource::~GraphicsResource()
{
    decodePool.reset();
    assets.clear();

    if (sharedInstance == this)
        sharedInstance = nullptr;
}

GraphicsResource* GraphicsResource::getInstance()
{
    if (sharedInstance != nullptr)
        return sharedInstance;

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

    if (slot != nullptr)
        dropPendingDecodes (*slot);

    slot = std::move (asset);
}

void GraphicsResource::setGrid (const juce::String& key, int columns, int rows)
{
    if (auto* asset = findAsset (key))
    {
        asset->columns = columns;
        asset->rows = rows;
    }
}

bool GraphicsResource::contains (const juce::String& key) const
{
    return findAsset (key) != nullptr;
}

void GraphicsResource::setVariantMode (int mode) noexcept
{
    variantMode = (mode == 0 || mode == 1) ? mode : -1;
}

int GraphicsResource::chooseVariant (juce::Graphics& g) const
{
    if (variantMode == 0 || variantMode == 1)
        return variantMode;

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
    return variant == 0 || variant == 1 ? variantUsers[(size_t) variant] : 0;
}

void GraphicsResource::releaseUnusedVariants()
{
    bool released = false;

    for (auto& entry : assets)
    {
        auto& asset = *entry.second;

        for (int v = 0; v < 2; ++v)
        {
            if (variantUsers[(size_t) v] > 0)
                continue;

            // A claimed double-resolution variant of an asset without "@2x" file draws the normal image.
            if (v == 0 && variantUsers[1] > 0 && usableVariant (asset, 1) == 0)
                continue;

            auto& iv = asset.variants[(size_t) v];
            released = released || iv.decoded;

            if (auto job = std::move (iv.pending))
                job->drop();

            iv.sheet.reset();
            iv.image = {};
            iv.decoded = false;
        }
    }

    if (released)
        returnFreedMemoryToSystem();
}

bool GraphicsResource::isDecoded (int variant, const juce::String& key) const
{
    auto* asset = findAsset (key);
    return asset != nullptr && (variant == 0 || variant == 1) && asset->variants[(size_t) variant].decoded;
}

bool GraphicsResource::isDecodePending (int variant, const juce::String& key) const
{
    auto* asset = findAsset (key);
    return asset != nullptr && (variant == 0 || variant == 1) && asset->variants[(size_t) variant].pending != nullptr;
}

void GraphicsResource::prefetch (int variant)
{
    std::vector<Asset*> drawnLately;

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

        if (iv.decoded || iv.pending != nullptr || ! asset->loader->hasVariant (v))
            continue;

        // The size from the PNG header orders the jobs; an unreadable one goes last.
        juce::MemoryBlock header (24, true);
        juce::int64 pixels = 0;

        if (asset->loader->readBytes (v, header) == header.getSize())
        {
            const auto size = readPngHeaderSize (header);
            pixels = (juce::int64) size.getWidth() * size.getHeight();
        }

        iv.pending = std::make_shared<DecodeJob> (asset->loader, v, pixels, asset->loader->makeBlankImage (v));
        jobs.push_back (iv.pending);
    }

    if (jobs.empty())
        return;

    // Largest first: the tall strips take longest, so they must not start last.
    std::stable_sort (jobs.begin(), jobs.end(), [] (const auto& a, const auto& b) { return a->getPixels() > b->getPixels(); });

    if (decodePool == nullptr)
        decodePool = std::make_unique<DecodePool> (DecodePool::defaultThreads());

    decodePool->add (jobs);
}

void GraphicsResource::dropPendingDecodes (Asset& asset)
{
    for (auto& iv : asset.variants)
        if (auto job = std::move (iv.pending))
            job->drop();
}

void GraphicsResource::markDrawn (Asset& asset) noexcept
{
    asset.drawnInOpening = opening;
}

//==============================================================================
GraphicsResource::VariantUser::~VariantUser()
{
    use (-1);
}

void GraphicsResource::VariantUser::use (int newVariant)
{
    if (newVariant != 0 && newVariant != 1)
        newVariant = -1;

    if (newVariant == variant)
        return;

    auto* cache = newVariant >= 0 ? getInstance() : getInstanceWithoutCreating();
    const auto previous = std::exchange (variant, newVariant);

    if (cache == nullptr)
        return;

    if (newVariant >= 0)
    {
        // Claimed while nothing is claimed: an editor opens after all were closed.
        if (cache->variantUsers[0] + cache->variantUsers[1] == 0)
            ++cache->opening;

        ++cache->variantUsers[(size_t) newVariant];
        cache->prefetch (newVariant);
    }

    if (previous >= 0)
    {
        auto& users = cache->variantUsers[(size_t) previous];
        users = juce::jmax (0, users - 1);
        cache->releaseUnusedVariants();
    }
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
    return { juce::jmax (1, asset.columns), juce::jmax (1, asset.rows) };
}

void GraphicsResource::decode (Asset& asset, int variant)
{
    auto& v = asset.variants[(size_t) variant];

    if (v.decoded)
        return;

    juce::Image image;

    if (auto job = std::move (v.pending))
        image = job->take();
    else if (asset.loader != nullptr)
        image = asset.loader->loadImage (variant);

    v.image = std::move (image);
    v.decoded = true;


    if (v.bounds.getWidth() < 1 || v.bounds.getHeight() < 1)
        v.bounds = v.image.isValid() ? v.image.getBounds() : juce::Rectangle<int>();
}

juce::Rectangle<int> GraphicsResource::readPngHeaderSize (const juce::MemoryBlock& firstBytes)
{
    static const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    static const juce::uint8 ihdr[] = { 0, 0, 0, 13, 'I', 'H', 'D', 'R' };

    if (firstBytes.getSize() < 24)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (firstBytes.getData());

    if (std::memcmp (bytes, signature, sizeof (signature)) != 0 || std::memcmp (bytes + 8, ihdr, sizeof (ihdr)) != 0)
        return {};

    const auto width = (juce::int64) juce::ByteOrder::bigEndianInt (bytes + 16);
    const auto height = (juce::int64) juce::ByteOrder::bigEndianInt (bytes + 20);

    if (width < 1 || height < 1 || width > maxPngSide || height > maxPngSide || width * height > maxPngPixels)
        return {};

    return { 0, 0, (int) width, (int) height };
}

namespace
{
juce::uint32 crc32 (const juce::uint8* bytes, size_t length) noexcept
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();

    juce::uint32 c = 0xffffffffu;
    for (size_t i = 0; i < length; ++i)
        c = table[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

bool isValidIhdr (const juce::uint8* fields) noexcept
{
    const int bitDepth = fields[8], colourType = fields[9];
    const int compression = fields[10], filter = fields[11], interlace = fields[12];

    bool depthOk = false;
    switch (colourType)
    {
        case 0: depthOk = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16; break;
        case 3: depthOk = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8; break;
        case 2:
        case 4:
        case 6: depthOk = bitDepth == 8 || bitDepth == 16; break;
        default: break;
    }

    return depthOk && compression == 0 && filter == 0 && (interlace == 0 || interlace == 1);
}
} // namespace

bool GraphicsResource::isIntactPng (const void* data, size_t size)
{
    if (data == nullptr || size < 24)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (readPngHeaderSize (juce::MemoryBlock (bytes, 24)).isEmpty() || ! isValidIhdr (bytes + 16))
        return false;

    bool sawImageData = false;

    for (size_t pos = 8; pos + 12 <= size;)
    {
        const auto length = (size_t) juce::ByteOrder::bigEndianInt (bytes + pos);

        if (length > 0x7fffffffu || length > size - pos - 12)
            return false;

        const auto* type = bytes + pos + 4;
        const auto storedCrc = juce::ByteOrder::bigEndianInt (type + 4 + length);

        if (crc32 (type, 4 + length) != storedCrc)
            return false;

        if (std::memcmp (type, "IDAT", 4) == 0)
            sawImageData = true;

        if (std::memcmp (type, "IEND", 4) == 0)
            return sawImageData;

        pos += 12 + length;
    }

    return false; // truncated: no "IEND"
}

void GraphicsResource::ensureNormalBounds (Asset& asset)
{
    auto& normal = asset.variants[0];

    if (normal.bounds.getWidth() >= 1 && normal.bounds.getHeight() >= 1)
        return;

    if (asset.loader != nullptr)
    {
        juce::MemoryBlock header (24, true);

        if (asset.loader->readBytes (0, header) == header.getSize())
            normal.bounds = readPngHeaderSize (header);
    }

    // No trustworthy header: the size comes from the decoded image.
    if (normal.bounds.getWidth() < 1 || normal.bounds.getHeight() < 1)
    {
        decode (asset, 0);
        normal.bounds = normal.image.isValid() ? normal.image.getBounds() : juce::Rectangle<int>();
    }
}

SpriteSheet* GraphicsResource::getSpriteSheet (int variant, const juce::String& key)
{
    auto* asset = findAsset (key);

    if (asset == nullptr)
        return nullptr;

    const auto v = usableVariant (*asset, variant);
    markDrawn (*asset);
    decode (*asset, v);

    auto& iv = asset->variants[(size_t) v];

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

    ensureNormalBounds (*asset);
    const auto grid = gridOf (*asset);
    const auto& bounds = asset->variants[0].bounds;
    return { 0, 0, bounds.getWidth() / grid.columns, bounds.getHeight() / grid.rows };
}

juce::Rectangle<int> GraphicsResource::getImageBounds (const juce::String& key)
{
    auto* asset = findAsset (key);

    if (asset == nullptr)
        return {};

    ensureNormalBounds (*asset);
    return asset->variants[0].bounds;
}

GraphicsResource::Grid GraphicsResource::getGrid (const juce::String& key) const
{
    auto* asset = findAsset (key);
    return asset != nullptr ? gridOf (*asset) : Grid {};
}
