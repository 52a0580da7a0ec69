// What the user waits for: one live-preview step (copy the fitted original,
// convert it with dithering, draw it) and the stretch of an opened picture
// to the device size.

#include "kgraph/areastretch.h"
#include "kgraph/dither.h"
#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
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

void PreviewStep(benchmark::State& state)
{
    kgraph::GSBitmap original;
    makePicture(original, 1024, 1024);
    original.resize(kpv::pictureWidth, kpv::pictureHeight);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    const kgraph::grayfactors_t factors;
    const kgraph::adjustment_t adjustment;
    std::vector<std::uint32_t> surfacePixels(kpv::picturePixels);
    DrawSurface surface{surfacePixels.data(), kpv::pictureWidth, kpv::pictureHeight, kpv::pictureWidth * 4};
    kgraph::GSBitmap working;
    const bool dithering = state.range(0) != 0;
    for (auto _ : state) {
        pipeline::convertCopy(original, working, *table.get(), factors, adjustment, dithering);
        working.draw(&surface, 0, 0);
        benchmark::DoNotOptimize(surfacePixels.data());
    }
}
BENCHMARK(PreviewStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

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

// The area stretch fed from a 2048 x 2048 bitmap file row by row, as a
// reader walking the file's rows does, against reading the file as `cat`
// does (64 KiB at a time). The file is in the page cache after the first
// pass, as a file just copied or opened again is.
class BitmapFile : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override
    {
        path = (std::filesystem::temp_directory_path() / "shadeport-bench-2048.bmp").string();
        kgraph::GSBitmap picture;
        makePicture(picture, side, side);
        picture.saveToFile(path.c_str());
    }
    void TearDown(const benchmark::State&) override { std::remove(path.c_str()); }

    static constexpr int side = 2048;
    std::string path;
};

BENCHMARK_DEFINE_F(BitmapFile, Cat)(benchmark::State& state)
{
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto _ : state) {
        const int file = ::open(path.c_str(), O_RDONLY);
        std::size_t total = 0;
        for (ssize_t got; (got = ::read(file, buffer.data(), buffer.size())) > 0;)
            total += static_cast<std::size_t>(got);
        ::close(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

BENCHMARK_DEFINE_F(BitmapFile, AreaStretchFromRows)(benchmark::State& state)
{
    const std::size_t stride = kgraph::rowStride(side, 24);
    // Rows are read a block of them at a time, 64 KiB or more.
    const std::size_t rowsPerRead = (64 * 1024 + stride - 1) / stride;
    std::vector<unsigned char> rows(rowsPerRead * stride);
    for (auto _ : state) {
        const int file = ::open(path.c_str(), O_RDONLY);
        unsigned char fileHeader[14];
        if (::read(file, fileHeader, sizeof fileHeader) != sizeof fileHeader) {
            state.SkipWithError("short file");
            break;
        }
        const long offset = fileHeader[10] | fileHeader[11] << 8 | fileHeader[12] << 16 | fileHeader[13] << 24;
        ::lseek(file, offset, SEEK_SET);
        kgraph::AreaStretch stretch(side, side, 160, 146, 3);
        for (std::size_t row = 0; row < side; row += rowsPerRead) {
            const std::size_t count = std::min<std::size_t>(rowsPerRead, side - row);
            if (::read(file, rows.data(), count * stride) != static_cast<ssize_t>(count * stride)) {
                state.SkipWithError("short file");
                break;
            }
            stretch.addRows(rows.data(), count, stride);
        }
        ::close(file);
        benchmark::DoNotOptimize(stretch.resultRows().get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK_REGISTER_F(BitmapFile, Cat)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(BitmapFile, AreaStretchFromRows)->Unit(benchmark::kMillisecond);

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
