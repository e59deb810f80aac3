// The artwork's memory goes back to the system by itself: no trimming of the heap that
// the plug-in shares with its host, and image pixels in mappings of their own.

#include "ui/kit/GraphicsResourceTestAccess.h"
#include "ui/kit/MappedImage.h"
#include "ui/kit/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <unistd.h>

namespace
{
std::atomic<int> heapTrims { 0 };

/** Resident memory of this process in bytes. */
juce::int64 residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    juce::int64 pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (juce::int64) ::sysconf (_SC_PAGESIZE);
}
} // namespace

// Trimming walks and locks every heap arena of the host process: counted here, never done.
extern "C" int malloc_trim (size_t)
{
    ++heapTrims;
    return 0;
}

TEST (HeapAndPixelMemory, ReleasingArtworkNeverTrimsTheHostsHeap)
{
    using namespace spritetest;
    InMemoryTable files;
    files.add ("hpm-knob.png", makeSheet (0, 1, 8, 64, 64)).add ("hpm-knob@2x.png", makeSheet (1, 1, 8, 128, 128));
    const GraphicsResource::GridEntry grid[] = { { "hpm-knob", 1, 8 }, { nullptr, 0, 0 } };

    auto* shared = GraphicsResource::getInstance();
    ASSERT_NE (shared, nullptr);
    auto& cache = *shared;
    GraphicsResource::BinaryResourceLoader::loadAll (cache, files.table(), grid, {});
    ASSERT_EQ (GraphicsResourceTestAccess::variantUsers (cache, 0) + GraphicsResourceTestAccess::variantUsers (cache, 1), 0) << "an editor of another test is still open";

    heapTrims = 0;
    {
        // Opened at one size, drawn, switched to another, drawn, closed.
        GraphicsResource::VariantUser editor;
        editor.use (0);
        ASSERT_NE (cache.getSpriteSheet (0, "hpm-knob"), nullptr);
        EXPECT_TRUE (GraphicsResourceTestAccess::isDecoded (cache, 0, "hpm-knob"));

        editor.use (1);
        ASSERT_NE (cache.getSpriteSheet (1, "hpm-knob"), nullptr);
        EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (cache, 0, "hpm-knob"));
    }

    EXPECT_FALSE (GraphicsResourceTestAccess::isDecoded (cache, 1, "hpm-knob"));
    EXPECT_EQ (heapTrims.load(), 0);
}

TEST (HeapAndPixelMemory, MappedPixelsLeaveResidentMemoryWhenReleased)
{
    constexpr int count = 8, side = 1024; // 32 MB of pixels
    const auto before = residentBytes();
    {
        std::vector<juce::Image> images;

        for (int i = 0; i < count; ++i)
        {
            images.push_back (MappedImageType::make (juce::Image::ARGB, side, side));
            EXPECT_TRUE (MappedImageType::isMapped (images.back()));
            EXPECT_EQ (images.back().getPixelAt (side - 1, side - 1).getARGB(), 0u) << "clear when made";
            images.back().clear (images.back().getBounds(), juce::Colours::red);
        }

        // Drawn, copied and cut like any image.
        const auto copy = images.front().createCopy();
        EXPECT_TRUE (MappedImageType::isMapped (copy));
        EXPECT_EQ (copy.getClippedImage ({ 10, 10, 4, 4 }).getPixelAt (1, 1), juce::Colours::red);

        EXPECT_GT (residentBytes() - before, (juce::int64) (count - 1) * side * side * 4);
    }

    EXPECT_LT (residentBytes() - before, (juce::int64) 4 * 1024 * 1024);
}
