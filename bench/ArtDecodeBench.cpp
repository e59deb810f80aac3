// Decoding the artwork, as an editor's first paint after opening does:
//  - largestStrip/framework: the tallest strip ("formant-display@2x") by the framework's
//    PNG reader; largestStrip/direct: the same by the cache's loader (no scratch copy).
//    Workers decode strips side by side, so the largest one bounds an opening's wait.
//  - wholeVariant/N: every image of variant N (0 normal, 1 double) one after the other.
//  - largestStrip/resampled150: the same strip decoded a band at a time and every one of
//    its cells resampled for an editor at 150 %, as a worker does when the size changes.
//  - everyAsset/resampled150: every asset of the product table decoded and resampled so,
//    one after the other: the work of an editor's first paint at 150 % (which the workers
//    share).

#include "ui/kit/GraphicsResource.h"
#include <benchmark/benchmark.h>

namespace
{
struct File
{
    juce::String name;
    const char* data;
    int size;
};

std::vector<File> pngFiles()
{
    std::vector<File> files;
    const auto& table = getProductResourceTable();

    for (int i = 0; i < table.namedResourceListSize; ++i)
    {
        int size = 0;
        const auto* data = table.getNamedResource (table.namedResourceList[i], size);
        const juce::String name (table.originalFilenames[i]);

        if (data != nullptr && name.endsWithIgnoreCase (".png"))
            files.push_back ({ name, data, size });
    }

    return files;
}

File largestStrip()
{
    for (const auto& f : pngFiles())
        if (f.name == "formant-display@2x.png")
            return f;

    return {};
}

void largestStripFramework (benchmark::State& state)
{
    const auto f = largestStrip();

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::ImageFileFormat::loadFrom (f.data, (size_t) f.size));
}

void largestStripDirect (benchmark::State& state)
{
    const auto f = largestStrip();
    GraphicsResource::BinaryResourceLoader loader (f.data, f.size, nullptr, 0);

    for (auto _ : state)
        benchmark::DoNotOptimize (loader.loadImage (0));
}

void largestStripResampled (benchmark::State& state)
{
    const auto f = largestStrip();
    auto* cache = GraphicsResource::getInstance();
    cache->addAsset ("bench-strip", std::make_unique<GraphicsResource::BinaryResourceLoader> (nullptr, 0, f.data, f.size));
    cache->setGrid ("bench-strip", 2, 128);
    cache->setVariantMode (1);
    GraphicsResource::VariantUser editor;
    editor.use (1, 1.5f);

    for (auto _ : state)
    {
        juce::Image window (juce::Image::ARGB, 200, 200, true);
        juce::Graphics g (window);
        g.addTransform (juce::AffineTransform::scale (1.5f));
        cache->drawCell (g, "bench-strip", 0, 0, { 0, 0, 80, 110 });

        state.PauseTiming();
        cache->setGrid ("bench-strip", 2, 128); // lets the resampled cells go
        state.ResumeTiming();
    }
}

void everyAssetResampled (benchmark::State& state)
{
    auto* cache = GraphicsResource::getInstance();
    cache->setVariantMode (-1);
    GraphicsResource::VariantUser editor;
    editor.use (1, 1.5f);
    juce::StringArray keys;

    for (const auto& f : pngFiles())
        if (! f.name.contains ("@2x"))
            keys.add (f.name.dropLastCharacters (4));

    for (auto _ : state)
    {
        juce::Image window (juce::Image::ARGB, 64, 64, true);
        juce::Graphics g (window);
        g.addTransform (juce::AffineTransform::scale (1.5f));

        for (const auto& key : keys)
            cache->drawCell (g, key, 0, 0, cache->getFrameSize (key));

        state.PauseTiming();
        for (const auto& key : keys)
        {
            const auto grid = cache->getGrid (key);
            cache->setGrid (key, grid.columns, grid.rows); // lets the resampled cells go
        }
        state.ResumeTiming();
    }
}

void wholeVariant (benchmark::State& state)
{
    const bool twice = state.range (0) == 1;
    std::vector<File> files;

    for (const auto& f : pngFiles())
        if (f.name.contains ("@2x") == twice)
            files.push_back (f);

    for (auto _ : state)
    {
        for (const auto& f : files)
        {
            GraphicsResource::BinaryResourceLoader loader (f.data, f.size, nullptr, 0);
            benchmark::DoNotOptimize (loader.loadImage (0));
        }
    }
}
} // namespace

BENCHMARK (largestStripFramework)->Name ("largestStrip/framework")->Unit (benchmark::kMillisecond);
BENCHMARK (largestStripDirect)->Name ("largestStrip/direct")->Unit (benchmark::kMillisecond);
BENCHMARK (largestStripResampled)->Name ("largestStrip/resampled150")->Unit (benchmark::kMillisecond);
BENCHMARK (everyAssetResampled)->Name ("everyAsset/resampled150")->Unit (benchmark::kMillisecond);
BENCHMARK (wholeVariant)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
