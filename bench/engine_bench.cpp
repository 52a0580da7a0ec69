// What the user waits for: one live-preview step (copy the fitted original,
// convert it with dithering, draw it; with the large view open, also draw
// it large and count its levels) and the stretch of an opened picture
// to the device size.

#include "kgraph/dither.h"
#include "kgraph/gsbitmap.h"
#include "pipeline/levels.h"
#include "pipeline/pipeline.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void makePicture(kgraph::GSBitmap& picture, int width, int height)
{
    const std::size_t stride = kgraph::rowStride(static_cast<std::size_t>(width), 24);
    std::vector<unsigned char> rows(stride * static_cast<std::size_t>(height));
    std::uint32_t state = 12345;
    for (auto& byte : rows) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    BITMAPINFOHEADER header = kgraph::infoHeader(width, height, 24);
    picture.loadFromMemory(&header, sizeof header, rows.data(), rows.size(), nullptr, 0);
}

// The fitted original, the colour table and the preview's drawing surface.
struct Preview {
    Preview()
    {
        makePicture(original, 1024, 1024);
        original.resize(kpv::pictureWidth, kpv::pictureHeight);
    }
    // Copy, convert, draw.
    void step(bool dithering)
    {
        pipeline::convertCopy(original, working, *table.get(), factors, adjustment, dithering);
        working.draw(&surface, 0, 0);
    }

    kgraph::GSBitmap original;
    kgraph::GSBitmap working;
    ucl::stl::ArrayPtr<kgraph::colortable_t> table = kgraph::resetColortable(kgraph::createColortable(8));
    const kgraph::grayfactors_t factors;
    const kgraph::adjustment_t adjustment;
    std::vector<std::uint32_t> surfacePixels = std::vector<std::uint32_t>(kpv::picturePixels);
    DrawSurface surface{surfacePixels.data(), kpv::pictureWidth, kpv::pictureHeight, kpv::pictureWidth * 4};
};

void PreviewStep(benchmark::State& state)
{
    Preview preview;
    const bool dithering = state.range(0) != 0;
    for (auto _ : state) {
        preview.step(dithering);
        benchmark::DoNotOptimize(preview.surfacePixels.data());
    }
}
BENCHMARK(PreviewStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A preview step with the large view open: the step above, then what the
// view takes from it: the result drawn at 4x (or 8x) and the level counts.
void PreviewStepWithLargeView(benchmark::State& state)
{
    Preview preview;
    const int zoom = static_cast<int>(state.range(0));
    std::vector<std::uint32_t> largePixels(kpv::picturePixels * static_cast<std::size_t>(zoom * zoom));
    DrawSurface large{largePixels.data(), kpv::pictureWidth * zoom, kpv::pictureHeight * zoom,
                      kpv::pictureWidth * zoom * 4};
    for (auto _ : state) {
        preview.step(true);
        pipeline::drawZoomed(preview.working, zoom, &large);
        benchmark::DoNotOptimize(pipeline::levelCounts(preview.working));
        benchmark::DoNotOptimize(largePixels.data());
    }
}
BENCHMARK(PreviewStepWithLargeView)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// The parts of a preview step on their own.
void PreviewParts(benchmark::State& state)
{
    kgraph::GSBitmap original;
    makePicture(original, 1024, 1024);
    original.resize(kpv::pictureWidth, kpv::pictureHeight);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    std::vector<std::uint32_t> surfacePixels(kpv::picturePixels);
    DrawSurface surface{surfacePixels.data(), kpv::pictureWidth, kpv::pictureHeight, kpv::pictureWidth * 4};
    kgraph::GSBitmap working;
    working.assign(original);
    working.convertToGrayscale(*table.get(), {}, {}, true);
    kgraph::GSBitmap copy;
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            copy.assign(original);
            break;
        case 1:
            working.draw(&surface, 0, 0);
            break;
        case 2:
            copy.assign(original);
            copy.convertToGrayscale(*table.get(), {}, {}, true);
            break;
        }
        benchmark::DoNotOptimize(surfacePixels.data());
    }
}
BENCHMARK(PreviewParts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The stretch of a square picture to the device size: bilinear (0) or by
// area (1).
void ResizeToDevice(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const auto stretch = state.range(1) ? pipeline::Stretch::Area : pipeline::Stretch::Bilinear;
    kgraph::GSBitmap source;
    makePicture(source, side, side);
    kgraph::GSBitmap picture;
    for (auto _ : state) {
        state.PauseTiming();
        picture.assign(source);
        state.ResumeTiming();
        pipeline::fitToDevice(picture, pipeline::Fit::Square, stretch);
        benchmark::DoNotOptimize(picture.pixels.get());
    }
}
BENCHMARK(ResizeToDevice)->ArgsProduct({{1024, 2048, 4096}, {0, 1}})->Unit(benchmark::kMicrosecond);


// Every dithering method on a fitted picture, for the live preview.
void DitherMethods(benchmark::State& state)
{
    kgraph::GSBitmap original;
    makePicture(original, 1024, 1024);
    original.resize(160, 146);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::ditheroptions_t options;
    options.method = kgraph::ditherMethods[state.range(0)];
    options.linear = state.range(1) != 0;
    state.SetLabel(std::string(kgraph::ditherMethodName(options.method)) + (options.linear ? " linear" : ""));
    kgraph::GSBitmap working;
    for (auto _ : state) {
        pipeline::convertCopy(original, working, *table.get(), {}, {}, options);
        benchmark::DoNotOptimize(working.pixels.get());
    }
}
BENCHMARK(DitherMethods)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kgraph::ditherMethods) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
