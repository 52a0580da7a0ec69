// Opening a bitmap and fitting it to the device size, against reading the
// whole file as `cat` does, on generated 24-bit pictures of 2048^2 and
// 8192^2 pixels (12 MB and 192 MB, read from the page cache), and the old
// road (decode the whole picture, then stretch it) beside them. Counters:
// bytes read and minor page faults per open. The allocator is set up as
// the converter sets it, since an open after open is what a batch does.
//
// Then what decoding JPEGs with the library's C inverse DCTs costs (every
// build uses them, pipeline/jpegdecode.cpp) against its SIMD ones: a
// 1600 x 1600 photo decoded at each DCT scale the fits use, each way, and
// opened and fitted as the converter does.

#include "bench_support.h"
#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"

#include <benchmark/benchmark.h>

#include "pipeline/codecs.h"

#include <cstdio>
#include <jpeglib.h>
#include <jpegint.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// A side x side 24-bit bitmap of gradients, written once per run.
const std::string& bitmapOfSide(int side)
{
    static std::map<int, std::string> made;
    auto found = made.find(side);
    if (found != made.end())
        return found->second;
    const std::string path =
        (benchsupport::scratchDirectory("shadeport-read-") / ("picture" + std::to_string(side) + ".bmp")).string();
    const std::size_t stride = kgraph::rowStride(static_cast<std::size_t>(side), 24);
    const std::vector<unsigned char> head = benchsupport::bitmapFileHeader(side, side);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::vector<unsigned char> row(stride, 0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            row[3 * x] = static_cast<unsigned char>(x * 255 / side);
            row[3 * x + 1] = static_cast<unsigned char>(y * 255 / side);
            row[3 * x + 2] = static_cast<unsigned char>((x + y) * 127 / side);
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    return made[side] = path;
}

long long bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

long long minorFaultsSoFar()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Runs `open` per iteration and reports bytes read and faults per open.
template <typename Open>
void measure(benchmark::State& state, Open open)
{
    const std::string& path = bitmapOfSide(static_cast<int>(state.range(0)));
    open(path); // into the page cache
    const long long readBefore = bytesReadSoFar();
    const long long faultsBefore = minorFaultsSoFar();
    for (auto _ : state)
        open(path);
    const auto runs = static_cast<double>(state.iterations());
    state.counters["MB_read"] = static_cast<double>(bytesReadSoFar() - readBefore) / runs / 1e6;
    state.counters["faults"] = static_cast<double>(minorFaultsSoFar() - faultsBefore) / runs;
}

void OpenAndFit(benchmark::State& state)
{
    measure(state, [](const std::string& path) {
        kgraph::GSBitmap picture;
        pipeline::openBitmap(path, picture, pipeline::Fit::Square);
        benchmark::DoNotOptimize(picture.pixels.get());
    });
}
BENCHMARK(OpenAndFit)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond);

// The same road with the area stretch, which reads every row of the file once.
void OpenAndFitByArea(benchmark::State& state)
{
    measure(state, [](const std::string& path) {
        kgraph::GSBitmap picture;
        pipeline::openBitmap(path, picture, pipeline::Fit::Square, pipeline::Stretch::Area);
        benchmark::DoNotOptimize(picture.pixels.get());
    });
}
BENCHMARK(OpenAndFitByArea)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond);

void DecodeWholeThenStretch(benchmark::State& state)
{
    measure(state, [](const std::string& path) {
        kgraph::GSBitmap picture;
        picture.loadFromFile(path.c_str(), pipeline::checkSquareSize, 0);
        picture.resize(kpv::pictureWidth, kpv::pictureHeight);
        benchmark::DoNotOptimize(picture.pixels.get());
    });
}
BENCHMARK(DecodeWholeThenStretch)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond);

// What `cat FILE > /dev/null` does: read the whole file in 128 KiB pieces.
void CatWholeFile(benchmark::State& state)
{
    std::vector<char> buffer(128 << 10);
    measure(state, [&](const std::string& path) {
        const int file = ::open(path.c_str(), O_RDONLY);
        while (::read(file, buffer.data(), buffer.size()) > 0) {
        }
        ::close(file);
        benchmark::DoNotOptimize(buffer.data());
    });
}
BENCHMARK(CatWholeFile)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond);

// A photo-like 1600 x 1600 JPEG (gradients and noise, 4:2:0, quality 90).
const std::vector<unsigned char>& photoJpeg()
{
    static const std::vector<unsigned char> jpeg = [] {
        const int side = 1600;
        std::vector<unsigned char> rgb(static_cast<std::size_t>(side) * side * 3);
        unsigned noise = 12345;
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            const std::size_t pixel = i / 3;
            rgb[i] = static_cast<unsigned char>((pixel % side + pixel / side * (i % 3 + 1)) / 8 + (noise >> 28));
        }
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long length = 0;
        tjCompress2(handle, rgb.data(), side, 0, side, TJPF_RGB, &out, &length, TJSAMP_420, 90, 0);
        std::vector<unsigned char> bytes(out, out + length);
        tjFree(out);
        tjDestroy(handle);
        return bytes;
    }();
    return jpeg;
}

extern "C" {
void jpeg_idct_islow(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_4x4(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_2x2(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
}

// Decodes the photo at 1/denominator, with the library's choice of inverse
// DCTs or its C ones, as pipeline/jpegdecode.cpp sets them.
void decodePhoto(unsigned denominator, bool cRoutines)
{
    const std::vector<unsigned char>& jpeg = photoJpeg();
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = denominator;
    info.dct_method = JDCT_ISLOW;
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    if (cRoutines)
        for (int c = 0; c < info.num_components; ++c) {
            const int size = info.comp_info[c].DCT_scaled_size;
            info.idct->inverse_DCT[c] = size == 8 ? jpeg_idct_islow : size == 4 ? jpeg_idct_4x4 : size == 2 ? jpeg_idct_2x2
                                                                                                     : info.idct->inverse_DCT[c];
        }
    std::vector<unsigned char> row(static_cast<std::size_t>(info.output_width) * 3);
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows, 1);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(row.data());
}

void JpegDecodeWithSimdIdct(benchmark::State& state)
{
    for (auto _ : state)
        decodePhoto(static_cast<unsigned>(state.range(0)), false);
}
BENCHMARK(JpegDecodeWithSimdIdct)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void JpegDecodeWithCIdct(benchmark::State& state)
{
    for (auto _ : state)
        decodePhoto(static_cast<unsigned>(state.range(0)), true);
}
BENCHMARK(JpegDecodeWithCIdct)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The converter's open of the photo: --fit pad decodes it at 1/4, a chosen
// square of 600 at 1/4 too; at full size as a picture under 640 would be.
void JpegOpenAndFit(benchmark::State& state)
{
    const std::vector<unsigned char>& jpeg = photoJpeg();
    for (auto _ : state) {
        kgraph::GSBitmap picture;
        pipeline::openJpeg(jpeg.data(), jpeg.size(), pipeline::Fit::Pad, pipeline::Stretch::Bilinear, picture);
        benchmark::DoNotOptimize(picture.pixels.get());
    }
}
BENCHMARK(JpegOpenAndFit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    pipeline::keepFreedMemoryForNextPicture();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
