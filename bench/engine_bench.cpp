// What the user waits for: one live-preview step (copy the fitted original,
// convert it with dithering, draw it; with the large view open, also draw
// it large and count its levels) and the stretch of an opened picture
// to the device size; and a whole conversion of a picture file into a
// device file as the converter makes it.

#include "kgraph/dither.h"
#include "kgraph/gsbitmap.h"
#include "pipeline/convertfile.h"
#include "pipeline/levels.h"
#include "pipeline/options.h"
#include "pipeline/pipeline.h"
#include "pipeline/presets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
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

// One result of Best quality, as the live preview makes it: the preset's
// method and stretch measured against the picture's reference. Arg 0 is a
// picture of noise (every pixel its own), 1 a smooth one with edges.
void BestQuality(benchmark::State& state)
{
    kgraph::GSBitmap whole;
    makePicture(whole, 1024, 1024);
    if (state.range(0) == 1) {
        // Soft shading with a few hard edges, on top of little noise.
        const std::size_t stride = kgraph::rowStride(1024, 24);
        for (std::size_t y = 0; y < 1024; ++y)
            for (std::size_t x = 0; x < 1024; ++x) {
                unsigned char* pixel = whole.pixels.get() + y * stride + 3 * x;
                const unsigned shade = static_cast<unsigned>((x + y) / 8) + (((x / 128) + (y / 128)) % 2) * 40;
                for (int c = 0; c < 3; ++c)
                    pixel[c] = static_cast<unsigned char>(std::min(255u, shade + pixel[c] / 16));
            }
    }
    const pipeline::DitheringPreset& best = *pipeline::ditheringPreset("best");
    kgraph::GSBitmap reference;
    pipeline::reduceToDevice(whole, pipeline::SquareWindow{0, 0, 1024}, reference);
    kgraph::GSBitmap original;
    original.assign(whole);
    pipeline::fitToDevice(original, pipeline::Fit::Square, best.stretch);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::GSBitmap working;
    state.SetLabel(state.range(0) ? "shading" : "noise");
    for (auto _ : state) {
        pipeline::convertCopy(original, working, *table.get(), {}, {}, best.dither, {}, &reference);
        benchmark::DoNotOptimize(working.pixels.get());
    }
}
BENCHMARK(BestQuality)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The reference of an opened picture (the area average the search aims at),
// made once per picture opened with Best quality.
void ReduceToDevice(benchmark::State& state)
{
    kgraph::GSBitmap whole;
    const auto side = static_cast<int>(state.range(0));
    makePicture(whole, side, side);
    kgraph::GSBitmap reference;
    for (auto _ : state) {
        pipeline::reduceToDevice(whole, pipeline::SquareWindow{0, 0, side}, reference);
        benchmark::DoNotOptimize(reference.pixels.get());
    }
}
BENCHMARK(ReduceToDevice)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// A picture file opened, fitted, stretched, converted and written as a
// device file: the photo of the tests (a 227 x 149 JPEG, cropped) or its
// square 24-bit bitmap, by the classic settings (0) or the best preset (1).
void WholeConversion(benchmark::State& state)
{
    const char* const inputs[] = {SHADEPORT_TESTDATA "/jpeg/testorig.jpg", SHADEPORT_TESTDATA "/photo/testorig-square.bmp"};
    const std::string input = inputs[state.range(0)];
    pipeline::ConversionSettings settings;
    if (state.range(1) != 0) {
        const pipeline::DitheringPreset* best = pipeline::ditheringPreset("best");
        settings.dither = best->dither;
        settings.stretch = best->stretch;
    }
    settings.fit = pipeline::Fit::Crop;
    const std::string output = "engine_bench-whole-conversion.kgs";
    for (auto _ : state)
        pipeline::convertFile(settings, input, output, pipeline::SaveKind::DevicePicture, std::string("bench"),
                              platform::ReadOnly::Replace);
    std::remove(output.c_str());
}
BENCHMARK(WholeConversion)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
