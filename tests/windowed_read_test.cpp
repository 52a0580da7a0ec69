// The open-and-fit road reads a bitmap's rows as the stretch needs them and
// stretches a window of the source directly. It must give, bit for bit and
// refusal for refusal, what decoding the whole picture, cutting the window
// out onto white and resizing it give.

#include "kgraph/bitmapreader.h"
#include "kgraph/stretch.h"
#include "pipeline/pipeline.h"
#include "support.h"
#include "ucl/math/extended.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

using ucl::math::extended;

// The whole part of a channel's sum, which is not negative.
unsigned char wholePart(extended sum)
{
    auto whole = static_cast<long long>(static_cast<double>(sum));
    while (static_cast<extended>(whole) > sum)
        --whole;
    return static_cast<unsigned char>(whole);
}

struct Window {
    long long left, top, side;
};

// The stretch as first written, one pixel at a time over a picture given
// pixel by pixel (x from the left, row in storage order).
template <typename Pixel>
Bytes referenceStretch(std::size_t w, std::size_t h, Pixel pixel, unsigned width, unsigned height)
{
    const std::size_t t = stride(width, 24);
    Bytes out(t * height + 4, 0);
    const double scaleX = static_cast<double>(static_cast<extended>(w) / width);
    const double scaleY = static_cast<double>(static_cast<extended>(h) / height);
    double y = 0.0;
    for (unsigned r = 0; r < height; ++r) {
        const auto y0 = static_cast<std::size_t>(y);
        const std::size_t y1 = y0 + 1;
        const double fy = static_cast<double>(static_cast<extended>(y) - y0);
        const double gy = static_cast<double>(static_cast<extended>(y1) - y);
        double x = 0.0;
        for (unsigned k = 0; k < width; ++k) {
            const auto x0 = static_cast<std::size_t>(x);
            const std::size_t x1 = x0 + 1;
            const double fx = static_cast<double>(static_cast<extended>(x) - x0);
            const double gx = static_cast<double>(static_cast<extended>(x1) - x);
            const double wa = static_cast<double>(static_cast<extended>(gx) * gy);
            const double wb = static_cast<double>(static_cast<extended>(fx) * gy);
            const double wc = static_cast<double>(static_cast<extended>(gx) * fy);
            const double wd = static_cast<double>(static_cast<extended>(fx) * fy);
            const std::size_t c0 = std::min(x0, w - 1), c1 = std::min(x1, w - 1);
            const std::size_t r0 = std::min(y0, h - 1), r1 = std::min(y1, h - 1);
            for (int channel = 0; channel < 3; ++channel) {
                extended sum = static_cast<extended>(pixel(c0, r0)[channel]) * wa
                    + static_cast<extended>(pixel(c1, r0)[channel]) * wb;
                sum = sum + static_cast<extended>(pixel(c0, r1)[channel]) * wc;
                sum = sum + static_cast<extended>(pixel(c1, r1)[channel]) * wd;
                out[r * t + 3 * k + channel] = wholePart(sum);
            }
            x = static_cast<double>(static_cast<extended>(x) + scaleX);
        }
        y = static_cast<double>(static_cast<extended>(y) + scaleY);
    }
    return out;
}

// The device-size result of a window of a decoded picture: white beyond it.
Bytes referenceFit(const kgraph::GSBitmap& picture, const Window& window)
{
    static const unsigned char white[3] = {255, 255, 255};
    const long long w = picture.header()->biWidth, h = picture.header()->biHeight;
    const std::size_t s = stride(static_cast<std::size_t>(w), 24);
    const auto pixel = [&](std::size_t x, std::size_t row) -> const unsigned char* {
        const long long sx = window.left + static_cast<long long>(x);
        const long long top = window.top + (window.side - 1 - static_cast<long long>(row));
        if (sx < 0 || sx >= w || top < 0 || top >= h)
            return white;
        return picture.pixels.get() + static_cast<std::size_t>(h - 1 - top) * s + 3 * static_cast<std::size_t>(sx);
    };
    return referenceStretch(static_cast<std::size_t>(window.side), static_cast<std::size_t>(window.side), pixel, 160,
                            146);
}

Bytes pixelsOf(const kgraph::GSBitmap& picture)
{
    return Bytes(picture.pixels.get(), picture.pixels.get() + picture.pixels.size());
}

// The colour-form header of a 160 x 146 picture, its unused palette entry 0.
void expectDeviceHeader(const kgraph::GSBitmap& picture)
{
    ASSERT_EQ(picture.bitmapInfo.size(), 1);
    tagBITMAPINFO expected{};
    expected.bmiHeader = kgraph::infoHeader(160, 146, 24);
    EXPECT_EQ(std::memcmp(picture.bitmapInfo.get(), &expected, sizeof expected), 0);
}

std::mt19937 generator(11);

// A bitmap of random pixels; below 24 bits with `entries` palette entries
// (fewer than the bits allow makes the reader check every value) and every
// value within them.
BmpSpec randomBitmap(int width, int height, unsigned bits, unsigned entries)
{
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bitCount = static_cast<std::uint16_t>(bits);
    const std::size_t rowBytes = stride(static_cast<std::size_t>(width), bits);
    spec.rows.assign(rowBytes * static_cast<std::size_t>(height), 0);
    for (auto& byte : spec.rows)
        byte = static_cast<unsigned char>(generator());
    if (bits <= 8) {
        for (unsigned i = 0; i < entries; ++i)
            spec.palette.push_back(generator() & 0xFFFFFFu);
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                unsigned char& byte = spec.rows[row * rowBytes + x * bits / 8];
                const unsigned shift = 8 - bits - (x * bits) % 8;
                const unsigned value = (generator() % entries) << shift;
                byte = static_cast<unsigned char>((byte & ~(((1u << bits) - 1) << shift)) | value);
            }
    }
    return spec;
}

struct Shape {
    int width, height;
};
void PrintTo(const Shape& value, std::ostream* out)
{
    *out << value.width << "x" << value.height;
}

struct Depth {
    unsigned bits, entries;
};
void PrintTo(const Depth& value, std::ostream* out)
{
    *out << value.bits << " bits, " << value.entries << " entries";
}

std::string refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

} // namespace

class WindowedRoad : public ::testing::TestWithParam<std::tuple<Shape, Depth>> {};

TEST_P(WindowedRoad, GivesWhatDecodingCuttingAndResizingGive)
{
    const Shape shape = std::get<0>(GetParam());
    const Depth depth = std::get<1>(GetParam());
    TempDir dir;
    const BmpSpec spec = randomBitmap(shape.width, shape.height, depth.bits, depth.entries);
    const Bytes file = buildBmp(spec);
    const std::string path = dir.path("picture.bmp");
    writeFile(path, file);
    kgraph::GSBitmap whole;
    whole.loadFromFile(path.c_str(), nullptr, 0);
    const auto w = static_cast<std::size_t>(shape.width), h = static_cast<std::size_t>(shape.height);

    for (const pipeline::Fit fit : {pipeline::Fit::Square, pipeline::Fit::Crop, pipeline::Fit::Pad}) {
        SCOPED_TRACE(fit == pipeline::Fit::Square ? "square" : fit == pipeline::Fit::Crop ? "crop" : "pad");
        kgraph::GSBitmap byRoad, fromMemory, inMemory;
        if (fit == pipeline::Fit::Square && w != h) {
            const std::string message = refusal([&] {
                kgraph::GSBitmap old;
                old.loadFromFile(path.c_str(), pipeline::checkSquareSize, 0);
            });
            EXPECT_NE(message, "");
            EXPECT_EQ(refusal([&] { pipeline::openBitmap(path, byRoad, fit); }), message);
            EXPECT_TRUE(byRoad.pixels.empty());
            continue;
        }
        // The old road: the whole picture, its square, the stretch.
        kgraph::GSBitmap old;
        old.assign(whole);
        pipeline::fitToSquare(old, fit);
        old.resize(160, 146);
        const pipeline::SquareWindow square = pipeline::windowFor(w, h, fit);
        const Bytes expected = referenceFit(whole, {square.left, square.top, square.side});
        ASSERT_EQ(pixelsOf(old), expected);

        pipeline::openBitmap(path, byRoad, fit);
        expectDeviceHeader(byRoad);
        EXPECT_EQ(pixelsOf(byRoad), expected);

        const std::size_t headerLength = 40 + 4 * spec.palette.size();
        pipeline::openFromMemory(reinterpret_cast<const BITMAPINFOHEADER*>(file.data() + 14), headerLength,
                                 file.data() + 14 + headerLength, file.size() - 14 - headerLength, fromMemory, fit);
        EXPECT_EQ(pixelsOf(fromMemory), expected);

        inMemory.assign(whole);
        pipeline::fitToDevice(inMemory, fit);
        expectDeviceHeader(inMemory);
        EXPECT_EQ(pixelsOf(inMemory), expected);
    }

    // Squares a user chose: inside, across each edge, around the picture.
    const long long W = shape.width, H = shape.height;
    const Window chosen[] = {{W / 3, H / 4, std::max(1LL, std::min(W, H) / 2)},
                             {-W / 2 - 1, -H / 3 - 1, std::max(W, H) + 2},
                             {W - 1, H - 1, 7},
                             {-3, H / 2, W + H + 5}};
    for (const Window& window : chosen) {
        SCOPED_TRACE(::testing::Message() << "window " << window.left << "," << window.top << " side " << window.side);
        const Bytes expected = referenceFit(whole, window);
        kgraph::GSBitmap inMemory;
        inMemory.assign(whole);
        pipeline::fitToDevice(inMemory, pipeline::SquareWindow{window.left, window.top, window.side});
        EXPECT_EQ(pixelsOf(inMemory), expected);

        kgraph::GSBitmap fromFile;
        kgraph::BitmapReader(path.c_str(), nullptr, 0)
            .stretch({window.left, window.top, window.side, window.side}, 160, 146, fromFile);
        expectDeviceHeader(fromFile);
        EXPECT_EQ(pixelsOf(fromFile), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowedRoad,
    ::testing::Combine(::testing::Values(Shape{1, 1}, Shape{1, 9}, Shape{9, 1}, Shape{1, 400}, Shape{400, 1},
                                         Shape{3, 3}, Shape{5, 7}, Shape{13, 13}, Shape{159, 145}, Shape{160, 146},
                                         Shape{161, 161}, Shape{333, 200}, Shape{321, 322}, Shape{1003, 41}),
                       ::testing::Values(Depth{1, 2}, Depth{1, 1}, Depth{2, 3}, Depth{4, 16}, Depth{4, 11},
                                         Depth{8, 256}, Depth{8, 200}, Depth{24, 0}, Depth{32, 0})),
    [](const ::testing::TestParamInfo<std::tuple<Shape, Depth>>& info) {
        const Shape s = std::get<0>(info.param);
        const Depth d = std::get<1>(info.param);
        return std::to_string(s.width) + "x" + std::to_string(s.height) + "_" + std::to_string(d.bits) + "bits_"
            + std::to_string(d.entries) + "entries";
    });

// A value beyond the palette is refused wherever it lies, also in rows and
// columns the stretch never reads; bits of the row padding are no pixels.
TEST(WindowedRoad, EveryValueIsCheckedButPaddingIsNot)
{
    TempDir dir;
    const std::string path = dir.path("p.bmp");
    for (const unsigned bits : {1u, 2u, 4u, 8u}) {
        for (const int at : {0, 3 * 301 + 7, 200 * 301 + 150, 301 * 301 - 1}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, pixel " << at);
            BmpSpec spec = randomBitmap(301, 301, bits, 1);
            const std::size_t rowBytes = stride(301, bits);
            const int x = at % 301, row = at / 301;
            spec.rows[row * rowBytes + x * bits / 8] |= static_cast<unsigned char>(1u << (8 - bits - (x * bits) % 8));
            writeFile(path, buildBmp(spec));
            kgraph::GSBitmap picture;
            makeUniformPicture(picture, 2, 2, 1, 2, 3);
            for (const auto fit : {pipeline::Fit::Square, pipeline::Fit::Crop, pipeline::Fit::Pad})
                EXPECT_EQ(refusal([&] { pipeline::openBitmap(path, picture, fit); }),
                          "GSBitmap: Pixel value beyond the palette!");
            EXPECT_EQ(picture.header()->biWidth, 2);
        }
        // All padding bits set: the picture of value 0 is read.
        BmpSpec padded = randomBitmap(301, 301, bits, 1);
        const std::size_t rowBytes = stride(301, bits);
        for (std::size_t row = 0; row < 301; ++row)
            for (std::size_t bit = 301 * bits; bit < rowBytes * 8; ++bit)
                padded.rows[row * rowBytes + bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
        writeFile(path, buildBmp(padded));
        kgraph::GSBitmap picture;
        EXPECT_EQ(refusal([&] { pipeline::openBitmap(path, picture, pipeline::Fit::Pad); }), "");
    }
}

// The reader holds the file open from its headers to its rows; a file cut
// meanwhile is refused with a message and the picture kept (the stretch
// only notices a cut through rows it reads).
TEST(WindowedRoad, AFileCutWhileItIsReadIsRefused)
{
    TempDir dir;
    const std::string path = dir.path("cut.bmp");
    for (const Depth depth : {Depth{24, 0}, Depth{32, 0}, Depth{8, 256}, Depth{8, 100}, Depth{1, 2}}) {
        SCOPED_TRACE(::testing::Message() << depth.bits << " bits");
        const Bytes file = buildBmp(randomBitmap(500, 400, depth.bits, depth.entries));
        for (const bool whole : {false, true}) {
            std::vector<std::size_t> cuts{file.size() / 2, 60};
            if (whole)
                cuts.push_back(file.size() - 1);
            for (const std::size_t keep : cuts) {
                writeFile(path, file);
                kgraph::GSBitmap picture;
                makeUniformPicture(picture, 2, 2, 1, 2, 3);
                kgraph::BitmapReader reader(path.c_str(), nullptr, 0);
                std::filesystem::resize_file(path, keep);
                const std::string message = refusal([&] {
                    if (whole)
                        reader.decode(picture);
                    else
                        reader.stretch({-50, 0, 500, 500}, 160, 146, picture);
                });
                EXPECT_EQ(message, "GSBitmap: File is shorter than its header announces!") << keep;
                EXPECT_EQ(picture.header()->biWidth, 2);
            }
        }
    }
}

namespace {

// Bytes this process has read from files so far.
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

} // namespace

// Only the rows the stretch reads are read: 292 of a 2048-row picture.
TEST(WindowedRoad, ReadsOnlyTheRowsTheStretchNeeds)
{
    TempDir dir;
    const std::string path = dir.path("large.bmp");
    writeGradientBitmap(path, 2048, 2048);
    const long long fileSize = static_cast<long long>(std::filesystem::file_size(path));
    const long long before = bytesRead();
    if (before < 0)
        GTEST_SKIP() << "no /proc/self/io";
    kgraph::GSBitmap picture;
    pipeline::openBitmap(path, picture, pipeline::Fit::Square);
    const long long read = bytesRead() - before;
    EXPECT_LE(read, 292 * static_cast<long long>(stride(2048, 24)) + 4096) << "of " << fileSize;
}

// A file dialog's preview of a large bitmap: what decoding and resizing
// give, proportions kept, from the rows the stretch reads (2 x 256 of a
// 3000 x 1500 picture); small pictures and other kinds come whole.
TEST(WindowedRoad, APreviewReadsOnlyWhatItShows)
{
    TempDir dir;
    const std::string path = dir.path("wide.bmp");
    writeGradientBitmap(path, 3000, 1500);
    const long long before = bytesRead();
    kgraph::GSBitmap preview;
    pipeline::openPreview(path, 512, preview);
    const long long read = bytesRead() - before;
    if (before >= 0) {
        EXPECT_LE(read, 512 * static_cast<long long>(stride(3000, 24)) + 4096);
    }

    kgraph::GSBitmap expected;
    expected.loadFromFile(path.c_str(), nullptr, 0);
    expected.resize(512, 256);
    ASSERT_EQ(preview.header()->biWidth, 512);
    ASSERT_EQ(preview.header()->biHeight, 256);
    EXPECT_EQ(std::memcmp(preview.pixels.get(), expected.pixels.get(), stride(512, 24) * 256), 0);

    const std::string small = dir.path("small.bmp");
    writeGradientBitmap(small, 300, 20);
    pipeline::openPreview(small, 512, preview);
    EXPECT_EQ(preview.header()->biWidth, 300);
    EXPECT_EQ(preview.header()->biHeight, 20);
    // A line of a picture keeps a row.
    const std::string line = dir.path("line.bmp");
    writeGradientBitmap(line, 2000, 1);
    pipeline::openPreview(line, 512, preview);
    EXPECT_EQ(preview.header()->biWidth, 512);
    EXPECT_EQ(preview.header()->biHeight, 1);
}

// A tiny file whose padded square would take a gigabyte takes what its
// result needs: an 18918 x 1 bitmap of 1 bit, about 2.4 kB.
TEST(WindowedRoad, ATinyFileTakesWhatItsResultNeeds)
{
    TempDir dir;
    const std::string path = dir.path("line.bmp");
    BmpSpec spec = randomBitmap(18918, 1, 1, 2);
    writeFile(path, buildBmp(spec));
    ASSERT_LT(std::filesystem::file_size(path), 2500u);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The peak so far is the parent's; start counting from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        long long grown = -1;
        try {
            const long before = usage.ru_maxrss;
            kgraph::GSBitmap picture;
            pipeline::openBitmap(path, picture, pipeline::Fit::Pad);
            getrusage(RUSAGE_SELF, &usage);
            grown = usage.ru_maxrss - before;
        } catch (...) {
        }
        (void)!write(report[1], &grown, sizeof grown);
        _exit(0);
    }
    close(report[1]);
    long long grown = -1;
    ASSERT_EQ(read(report[0], &grown, sizeof grown), static_cast<ssize_t>(sizeof grown));
    close(report[0]);
    waitpid(child, nullptr, 0);
    ASSERT_GE(grown, 0) << "the open failed";
    // The padded square alone would be 18918 x 18918 x 3 bytes, 1 GiB; the
    // stretch needs about 100 kB (more under a sanitizer's allocator).
    EXPECT_LT(grown, 16 * 1024) << "kB grown";
}

// Windows the stretch cannot take are refused, the picture kept.
TEST(WindowedRoad, WindowsOutOfRangeAreRefused)
{
    TempDir dir;
    const std::string path = dir.path("p.bmp");
    writeFile(path, buildBmp(randomBitmap(30, 20, 24, 0)));
    const kgraph::PictureWindow refused[] = {{0, 0, 0, 5}, {0, 0, 5, -1}, {1LL << 41, 0, 5, 5},
                                             {0, -(1LL << 41), 5, 5}, {0, 0, 1LL << 50, 1LL << 50},
                                             {-(1LL << 62), -(1LL << 62), 1LL << 62, 1LL << 62}};
    for (const auto& window : refused) {
        kgraph::GSBitmap picture;
        makeUniformPicture(picture, 2, 2, 1, 2, 3);
        EXPECT_EQ(refusal([&] { kgraph::BitmapReader(path.c_str(), nullptr, 0).stretch(window, 160, 146, picture); }),
                  "GSBitmap: Window is out of range!");
        EXPECT_EQ(refusal([&] { picture.resizeWindow(window, 160, 146); }), "GSBitmap: Window is out of range!");
        EXPECT_EQ(picture.header()->biWidth, 2);
    }
    // Far reaching but within range: white around the picture.
    kgraph::GSBitmap picture;
    picture.loadFromFile(path.c_str(), nullptr, 0);
    pipeline::fitToDevice(picture, pipeline::SquareWindow{-(1LL << 39), -(1LL << 39), 1LL << 40});
    EXPECT_EQ(pixelAt(picture, 0, 0), (std::vector<unsigned>{255, 255, 255}));
}

// The padded square of a 40000 x 1 picture would take 4.5 GiB, beyond what a
// decoded picture may; it is never made, so the pad is stretched as any.
TEST(WindowedRoad, APadSquareLargerThanAnyPictureIsStretched)
{
    TempDir dir;
    const std::string path = dir.path("line.bmp");
    const BmpSpec spec = randomBitmap(40000, 1, 24, 0);
    writeFile(path, buildBmp(spec));
    kgraph::GSBitmap picture;
    pipeline::openBitmap(path, picture, pipeline::Fit::Pad);
    expectDeviceHeader(picture);
    // The one source row lies in the middle of the square, 274 of its rows
    // to a result row: one result row reads it, the others are white.
    const auto isWhite = [&](int row) {
        for (int x = 0; x < 160; ++x)
            if (pixelAt(picture, x, row) != std::vector<unsigned>{255, 255, 255})
                return false;
        return true;
    };
    EXPECT_TRUE(isWhite(0));
    EXPECT_TRUE(isWhite(145));
    int coloured = 0;
    for (int row = 0; row < 146; ++row)
        coloured += isWhite(row) ? 0 : 1;
    EXPECT_EQ(coloured, 1);
}
