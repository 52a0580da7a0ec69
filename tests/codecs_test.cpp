// PNG and JPEG decoding in the pipeline: pixels against references the tests
// build themselves, PngSuite and the JPEG samples, refusals with their
// causes, the DCT scale, the EXIF orientation and the open by signature.

#include "pipeline/codecs.h"
#include "pipeline/pipeline.h"
#include "platform/runtime.h"
#include "jpegrecipe.h"
#include "pngwrite.h"
#include "support.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>

using namespace testsupport;

namespace {

struct Rgb {
    unsigned red, green, blue;
    bool operator==(const Rgb& other) const
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
};
std::ostream& operator<<(std::ostream& out, const Rgb& value)
{
    return out << "(" << value.red << ", " << value.green << ", " << value.blue << ")";
}

// The pixel at column x, row y from the top of a decoded picture.
Rgb decodedAt(const pipeline::DecodedPicture& picture, std::size_t x, std::size_t y)
{
    const unsigned char* p =
        picture.rows.data() + (picture.height - 1 - y) * kgraph::rowStride(picture.width, 24) + 3 * x;
    return {p[2], p[1], p[0]};
}

pipeline::DecodedPicture decodePngBytes(const Bytes& bytes)
{
    pipeline::DecodedPicture picture;
    pipeline::decodePng(bytes.data(), bytes.size(), picture);
    return picture;
}

pipeline::DecodedPicture decodeJpegBytes(const Bytes& bytes, pipeline::Fit fit = pipeline::Fit::Pad)
{
    pipeline::DecodedPicture picture;
    pipeline::decodeJpeg(bytes.data(), bytes.size(), fit, picture);
    return picture;
}

template <typename Decode>
std::string refusal(Decode decode)
{
    try {
        decode();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// 8-bit value and alpha laid on white, as the converter has always done it.
unsigned onWhite(unsigned c, unsigned a)
{
    return (c * a + 255 * (255 - a)) / 255;
}

// A sample of `depth` bits as 8 bits: scaled to 0..255, rounded.
unsigned eightBits(unsigned sample, unsigned depth)
{
    const long double maximum = static_cast<long double>((1u << depth) - 1);
    return static_cast<unsigned>(std::lround(static_cast<long double>(sample) * 255.0L / maximum));
}

// What a decoder must make of pixel (x, y) of a PNG built from `spec`.
Rgb expectedPixel(const PngSpec& spec, std::size_t x, std::size_t y)
{
    const std::size_t channels = pngChannels(spec.colorType);
    const std::uint16_t* s = spec.samples.data() + (y * spec.width + x) * channels;
    const unsigned depth = spec.bitDepth;
    unsigned r, g, b, a = 255;
    switch (spec.colorType) {
    case 3: {
        r = spec.palette[3 * s[0]];
        g = spec.palette[3 * s[0] + 1];
        b = spec.palette[3 * s[0] + 2];
        if (s[0] < spec.transparency.size())
            a = spec.transparency[s[0]];
        break;
    }
    case 0:
    case 4:
        r = g = b = eightBits(s[0], depth);
        if (spec.colorType == 4)
            a = eightBits(s[1], depth);
        break;
    default:
        r = eightBits(s[0], depth);
        g = eightBits(s[1], depth);
        b = eightBits(s[2], depth);
        if (spec.colorType == 6)
            a = eightBits(s[3], depth);
        break;
    }
    if (spec.colorType == 0 || spec.colorType == 2) {
        // tRNS names the one transparent colour by its samples, 16 bits each.
        bool transparent = spec.transparency.size() == 2 * channels;
        for (std::size_t c = 0; c < channels && transparent; ++c)
            transparent = s[c] == (spec.transparency[2 * c] << 8 | spec.transparency[2 * c + 1]);
        if (transparent)
            a = 0;
    }
    return {onWhite(r, a), onWhite(g, a), onWhite(b, a)};
}

struct PngCase {
    const char* name;
    std::uint8_t colorType;
    std::uint8_t bitDepth;
    bool interlaced;
    bool transparency;
    std::uint32_t width;
    std::uint32_t height;
};
void PrintTo(const PngCase& value, std::ostream* out)
{
    *out << value.name;
}

PngSpec specFor(const PngCase& test)
{
    PngSpec spec;
    spec.width = test.width;
    spec.height = test.height;
    spec.bitDepth = test.bitDepth;
    spec.colorType = test.colorType;
    spec.interlaced = test.interlaced;
    const std::size_t channels = pngChannels(test.colorType);
    const unsigned levels = test.colorType == 3 ? std::min(1u << test.bitDepth, 7u) : 1u << test.bitDepth;
    // Samples that visit the whole range, the extremes included.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < std::size_t{test.width} * test.height * channels; ++i) {
        state = state * 1103515245u + 12345u;
        const unsigned pick = (state >> 8) % (levels + 2);
        spec.samples.push_back(static_cast<std::uint16_t>(pick >= levels ? (pick - levels) * (levels - 1) : pick));
    }
    if (test.colorType == 3) {
        for (unsigned i = 0; i < levels; ++i)
            spec.palette.insert(spec.palette.end(), {static_cast<unsigned char>(37 * i),
                                                     static_cast<unsigned char>(255 - 29 * i),
                                                     static_cast<unsigned char>(i * i * 5)});
        if (test.transparency)
            spec.transparency = {0, 128, 255, 7};
    } else if (test.transparency) {
        // The colour of the first pixel becomes the transparent one.
        for (std::size_t c = 0; c < channels; ++c)
            spec.transparency.insert(spec.transparency.end(), {static_cast<unsigned char>(spec.samples[c] >> 8),
                                                               static_cast<unsigned char>(spec.samples[c])});
    }
    return spec;
}

class PngPixels : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngPixels, AreTheSamplesReducedAndLaidOnWhite)
{
    const PngSpec spec = specFor(GetParam());
    const pipeline::DecodedPicture picture = decodePngBytes(buildPng(spec));
    ASSERT_EQ(picture.width, spec.width);
    ASSERT_EQ(picture.height, spec.height);
    ASSERT_EQ(picture.rows.size(), kgraph::rowStride(spec.width, 24) * spec.height);
    for (std::size_t y = 0; y < spec.height; ++y)
        for (std::size_t x = 0; x < spec.width; ++x)
            ASSERT_EQ(decodedAt(picture, x, y), expectedPixel(spec, x, y)) << "at " << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PngPixels,
    ::testing::Values(PngCase{"Gray1", 0, 1, false, false, 13, 5},
                      PngCase{"Gray2", 0, 2, false, false, 7, 3},
                      PngCase{"Gray4", 0, 4, false, false, 5, 4},
                      PngCase{"Gray8", 0, 8, false, false, 9, 9},
                      PngCase{"Gray16", 0, 16, false, false, 6, 5},
                      PngCase{"Gray8Transparent", 0, 8, false, true, 6, 6},
                      PngCase{"Gray16Transparent", 0, 16, false, true, 4, 7},
                      PngCase{"Rgb8", 2, 8, false, false, 11, 3},
                      PngCase{"Rgb16", 2, 16, false, false, 5, 5},
                      PngCase{"Rgb8Transparent", 2, 8, false, true, 5, 5},
                      PngCase{"Rgb16Transparent", 2, 16, false, true, 3, 4},
                      PngCase{"Palette1", 3, 1, false, false, 17, 2},
                      PngCase{"Palette2", 3, 2, false, true, 9, 3},
                      PngCase{"Palette4", 3, 4, false, true, 3, 8},
                      PngCase{"Palette8", 3, 8, false, true, 10, 10},
                      PngCase{"GrayAlpha8", 4, 8, false, false, 6, 4},
                      PngCase{"GrayAlpha16", 4, 16, false, false, 4, 6},
                      PngCase{"Rgba8", 6, 8, false, false, 7, 7},
                      PngCase{"Rgba16", 6, 16, false, false, 5, 3},
                      PngCase{"InterlacedRgb8", 2, 8, true, false, 13, 11},
                      PngCase{"InterlacedPalette4", 3, 4, true, true, 9, 9},
                      PngCase{"InterlacedRgba16", 6, 16, true, false, 10, 7},
                      PngCase{"InterlacedOnePixel", 0, 8, true, false, 1, 1},
                      PngCase{"InterlacedThinColumn", 2, 8, true, false, 1, 17}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

std::vector<std::string> suiteFiles(bool corrupt)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(testdata("pngsuite")))
        if (entry.path().extension() == ".png" && (entry.path().filename().string()[0] == 'x') == corrupt)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::uint32_t big32(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | bytes[offset + 1] << 16 | bytes[offset + 2] << 8
        | bytes[offset + 3];
}

} // namespace

TEST(PngSuite, EveryValidFileDecodesAtTheSizeItsHeaderGives)
{
    const auto names = suiteFiles(false);
    ASSERT_GE(names.size(), 150u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Bytes bytes = readFile(testdata("pngsuite/" + name));
        pipeline::DecodedPicture picture;
        ASSERT_NO_THROW(pipeline::decodePng(bytes.data(), bytes.size(), picture));
        EXPECT_EQ(picture.width, big32(bytes, 16));
        EXPECT_EQ(picture.height, big32(bytes, 20));
    }
}

TEST(PngSuite, InterlacedFilesGiveTheirPlainTwins)
{
    int pairs = 0;
    for (const std::string& name : suiteFiles(false)) {
        if (name.size() < 4 || name[3] != 'i')
            continue;
        std::string twin = name;
        twin[3] = 'n';
        if (!std::filesystem::exists(testdata("pngsuite/" + twin)))
            continue;
        SCOPED_TRACE(name);
        ++pairs;
        const auto interlaced = decodePngBytes(readFile(testdata("pngsuite/" + name)));
        const auto plain = decodePngBytes(readFile(testdata("pngsuite/" + twin)));
        EXPECT_EQ(interlaced.width, plain.width);
        EXPECT_TRUE(interlaced.rows == plain.rows);
    }
    EXPECT_GE(pairs, 15);
}

namespace {

// Pixels of PngSuite files as an independent decoder gives them, 16 bits
// per channel (8-bit samples times 257).
struct KnownPixel {
    const char* file;
    std::size_t x, y;
    unsigned red, green, blue, alpha;
};
void PrintTo(const KnownPixel& value, std::ostream* out)
{
    *out << value.file << " at " << value.x << ", " << value.y;
}

class PngSuitePixel : public ::testing::TestWithParam<KnownPixel> {};

TEST_P(PngSuitePixel, IsTheKnownValue)
{
    const KnownPixel& known = GetParam();
    const auto picture = decodePngBytes(readFile(testdata(std::string("pngsuite/") + known.file)));
    const unsigned alpha = eightBits(known.alpha, 16);
    EXPECT_EQ(decodedAt(picture, known.x, known.y),
              (Rgb{onWhite(eightBits(known.red, 16), alpha), onWhite(eightBits(known.green, 16), alpha),
                   onWhite(eightBits(known.blue, 16), alpha)}));
}

INSTANTIATE_TEST_SUITE_P(Files, PngSuitePixel,
                         ::testing::Values(KnownPixel{"basn0g16.png", 5, 3, 13056, 13056, 13056, 65535},
                                           KnownPixel{"basn0g16.png", 31, 31, 255, 255, 255, 65535},
                                           KnownPixel{"basn0g16.png", 20, 25, 58880, 58880, 58880, 65535},
                                           KnownPixel{"basn6a16.png", 5, 3, 60292, 65535, 0, 12685},
                                           KnownPixel{"basn6a16.png", 17, 9, 25205, 65535, 0, 38053},
                                           KnownPixel{"basn6a16.png", 20, 25, 17246, 0, 48288, 25369},
                                           KnownPixel{"basn3p02.png", 5, 3, 65535, 0, 0, 65535},
                                           KnownPixel{"basn3p02.png", 17, 9, 65535, 65535, 0, 65535},
                                           KnownPixel{"tbrn2c08.png", 5, 3, 65535, 65535, 65535, 0},
                                           KnownPixel{"tbrn2c08.png", 20, 25, 3341, 3341, 17219, 65535},
                                           KnownPixel{"basi6a08.png", 5, 3, 65535, 24415, 2056, 10537},
                                           KnownPixel{"basi6a08.png", 20, 25, 257, 57568, 65535, 42148}));

struct Refused {
    const char* file;
    const char* message;
};
void PrintTo(const Refused& value, std::ostream* out)
{
    *out << value.file;
}

class CorruptPng : public ::testing::TestWithParam<Refused> {};

TEST_P(CorruptPng, IsRefusedForItsCause)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 4, 4, 1, 2, 3);
    const std::string path = testdata(std::string("pngsuite/") + GetParam().file);
    EXPECT_EQ(refusal([&] { pipeline::openPicture(path, picture, pipeline::Fit::Pad); }), GetParam().message);
    EXPECT_EQ(picture.header()->biWidth, 4);
}

INSTANTIATE_TEST_SUITE_P(
    PngSuite, CorruptPng,
    ::testing::Values(Refused{"xc1n0g08.png", "PNG is damaged: invalid color type"},
                      Refused{"xc9n2c08.png", "PNG is damaged: invalid color type"},
                      Refused{"xcrn0g04.png", "PNG is damaged: invalid signature"},
                      Refused{"xcsn0g01.png", "PNG is damaged: invalid chunk checksum"},
                      Refused{"xd0n2c08.png", "PNG is damaged: invalid bit depth"},
                      Refused{"xd3n2c08.png", "PNG is damaged: invalid bit depth"},
                      Refused{"xd9n2c08.png", "PNG is damaged: invalid bit depth"},
                      Refused{"xdtn0g01.png", "PNG is damaged: invalid chunk position"},
                      Refused{"xhdn0g08.png", "PNG is damaged: invalid chunk checksum"},
                      Refused{"xlfn0g04.png", "PNG is damaged: invalid signature"},
                      Refused{"xs1n0g01.png", "PNG is damaged: invalid signature"},
                      Refused{"xs2n0g01.png", "PNG is damaged: invalid signature"},
                      Refused{"xs4n0g01.png", "PNG is damaged: invalid signature"},
                      Refused{"xs7n0g01.png", "PNG is damaged: invalid signature"}));

} // namespace

TEST(PngSuite, EveryCorruptFileIsInTheTable)
{
    for (const std::string& name : suiteFiles(true)) {
        const Bytes bytes = readFile(testdata("pngsuite/" + name));
        EXPECT_NE(refusal([&] { decodePngBytes(bytes); }), "") << name;
    }
}

TEST(Png, CutAnywhereIsRefused)
{
    PngSpec spec = specFor({"", 2, 8, false, false, 40, 30});
    const Bytes whole = buildPng(spec);
    for (std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{20}, std::size_t{40}, whole.size() / 2,
                               whole.size() - 13}) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string message = refusal([&] { decodePngBytes(cut); });
        EXPECT_TRUE(message == "PNG is cut short" || message.rfind("PNG is damaged: ", 0) == 0)
            << length << ": " << message;
    }
    EXPECT_EQ(refusal([&] { decodePngBytes(Bytes(whole.begin(), whole.end() - 12)); }), "PNG is cut short");
}

TEST(Png, AnnouncingTooManyPixelsIsRefusedFromTheHeader)
{
    auto announcing = [](std::uint32_t width, std::uint32_t height) {
        Bytes header;
        for (std::uint32_t value : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8)
                header.push_back(static_cast<unsigned char>(value >> shift));
        header.insert(header.end(), {8, 2, 0, 0, 0});
        Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        const Bytes chunk = pngChunk("IHDR", header);
        file.insert(file.end(), chunk.begin(), chunk.end());
        return file;
    };
    EXPECT_EQ(refusal([&] { decodePngBytes(announcing(30000, 30000)); }),
              "PNG of 30000 x 30000 pixels is over the limit of 2^28 pixels");
    EXPECT_EQ(refusal([&] { decodePngBytes(announcing(16385, 16384)); }),
              "PNG of 16385 x 16384 pixels is over the limit of 2^28 pixels");
    // Exactly at the limit the header passes, and the missing rows are the refusal.
    EXPECT_EQ(refusal([&] { decodePngBytes(announcing(16384, 16384)); }), "PNG is cut short");
}

TEST(Png, MetadataIsPassedOverWhateverItsSize)
{
    const Bytes plain = buildPng(specFor({"", 0, 8, false, false, 4, 4}));
    // The picture with text chunks of these lengths after its header (33 bytes in).
    auto withText = [&plain](std::vector<std::size_t> lengths) {
        Bytes file(plain.begin(), plain.begin() + 33);
        for (std::size_t length : lengths) {
            Bytes text{'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
            text.resize(length, 'x');
            const Bytes chunk = pngChunk("tEXt", text);
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        file.insert(file.end(), plain.begin() + 33, plain.end());
        return file;
    };
    EXPECT_EQ(decodePngBytes(withText({1000, 5000})).rows, decodePngBytes(plain).rows);
    // Text is not read at all: neither a chunk over the library's limit for
    // one nor chunks adding up over its limit for all cost memory or refuse
    // the file.
    EXPECT_EQ(decodePngBytes(withText({kgraph::maximumPngChunkBytes + 1})).rows, decodePngBytes(plain).rows);
    const std::size_t share = kgraph::maximumPngChunkCacheBytes / 5 + 1;
    EXPECT_EQ(decodePngBytes(withText({share, share, share, share, share})).rows, decodePngBytes(plain).rows);
}

namespace {

// A JPEG of `width` x `height` encoded by the library from pixels given top-down.
Bytes encodeJpeg(int width, int height, const std::vector<unsigned char>& rgb, int subsampling = TJSAMP_444)
{
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long length = 0;
    const int result = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &length, subsampling, 100,
                                   TJFLAG_ACCURATEDCT);
    Bytes bytes(out, out + (result == 0 ? length : 0));
    tjFree(out);
    tjDestroy(handle);
    if (result != 0)
        throw std::runtime_error("the test could not encode its JPEG");
    return bytes;
}

Bytes grayJpeg(int width, int height)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>((i / 3 % static_cast<std::size_t>(width)) * 255 / width);
    return encodeJpeg(width, height, rgb, TJSAMP_GRAY);
}

const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

// 32 x 16 pixels in four blocks: red top left, green top right, blue
// bottom left, white bottom right.
Bytes quadrantJpeg()
{
    std::vector<unsigned char> rgb;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const Rgb& c = y < 8 ? (x < 16 ? red : green) : (x < 16 ? blue : white);
            rgb.insert(rgb.end(), {static_cast<unsigned char>(c.red), static_cast<unsigned char>(c.green),
                                   static_cast<unsigned char>(c.blue)});
        }
    return encodeJpeg(32, 16, rgb);
}

// The JPEG with an EXIF block right after its start marker holding only
// the orientation tag, in Intel or Motorola byte order.
Bytes withOrientation(const Bytes& jpeg, int orientation, bool intel)
{
    auto u16 = [intel](unsigned value) {
        return intel ? Bytes{static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)}
                     : Bytes{static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    };
    auto u32 = [&u16, intel](unsigned value) {
        Bytes low = u16(value & 0xFFFF), high = u16(value >> 16);
        Bytes out = intel ? low : high;
        const Bytes& second = intel ? high : low;
        out.insert(out.end(), second.begin(), second.end());
        return out;
    };
    Bytes tiff = intel ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    // Header, one directory entry (tag 0x0112, SHORT, 1 value), no next directory.
    for (const Bytes& part : {u16(42), u32(8), u16(1), u16(0x0112), u16(3), u32(1),
                              u16(static_cast<unsigned>(orientation)), u16(0), u32(0)})
        tiff.insert(tiff.end(), part.begin(), part.end());
    Bytes segment{'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const std::size_t length = segment.size() + 2;
    Bytes out{0xFF, 0xD8, 0xFF, 0xE1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The nearest of the four block colours.
Rgb nearest(const Rgb& c)
{
    const Rgb* best = &red;
    long bestDistance = -1;
    for (const Rgb* candidate : {&red, &green, &blue, &white}) {
        const long dr = static_cast<long>(c.red) - candidate->red, dg = static_cast<long>(c.green) - candidate->green,
                   db = static_cast<long>(c.blue) - candidate->blue;
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return *best;
}

struct OrientationCase {
    int orientation;
    Rgb topLeft, topRight, bottomLeft, bottomRight;
};
void PrintTo(const OrientationCase& value, std::ostream* out)
{
    *out << "orientation " << value.orientation;
}

class JpegOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(JpegOrientation, TurnsThePictureUpright)
{
    const OrientationCase& test = GetParam();
    const bool sideways = test.orientation >= 5 && test.orientation <= 8;
    for (bool intel : {true, false}) {
        SCOPED_TRACE(intel ? "Intel order" : "Motorola order");
        const auto picture = decodeJpegBytes(withOrientation(quadrantJpeg(), test.orientation, intel));
        ASSERT_EQ(picture.width, sideways ? 16u : 32u);
        ASSERT_EQ(picture.height, sideways ? 32u : 16u);
        const std::size_t right = picture.width - 1, bottom = picture.height - 1;
        EXPECT_EQ(nearest(decodedAt(picture, 0, 0)), test.topLeft);
        EXPECT_EQ(nearest(decodedAt(picture, right, 0)), test.topRight);
        EXPECT_EQ(nearest(decodedAt(picture, 0, bottom)), test.bottomLeft);
        EXPECT_EQ(nearest(decodedAt(picture, right, bottom)), test.bottomRight);
    }
}

INSTANTIATE_TEST_SUITE_P(Exif, JpegOrientation,
                         ::testing::Values(OrientationCase{1, red, green, blue, white},
                                           OrientationCase{2, green, red, white, blue},
                                           OrientationCase{3, white, blue, green, red},
                                           OrientationCase{4, blue, white, red, green},
                                           OrientationCase{5, red, blue, green, white},
                                           OrientationCase{6, blue, red, white, green},
                                           OrientationCase{7, white, green, blue, red},
                                           OrientationCase{8, green, white, red, blue},
                                           // Out of range: left as stored.
                                           OrientationCase{9, red, green, blue, white}),
                         [](const ::testing::TestParamInfo<OrientationCase>& info) {
                             return "Orientation" + std::to_string(info.param.orientation);
                         });

struct ScaleCase {
    const char* name;
    int width, height;
    int orientation;
    pipeline::Fit fit;
    std::size_t decodedWidth, decodedHeight;
};
void PrintTo(const ScaleCase& value, std::ostream* out)
{
    *out << value.name;
}

class JpegScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(JpegScale, IsTheSmallestThatLeavesTheFittedSquareAt320)
{
    const ScaleCase& test = GetParam();
    Bytes jpeg = grayJpeg(test.width, test.height);
    if (test.orientation != 1)
        jpeg = withOrientation(jpeg, test.orientation, true);
    const auto picture = decodeJpegBytes(jpeg, test.fit);
    EXPECT_EQ(picture.width, test.decodedWidth);
    EXPECT_EQ(picture.height, test.decodedHeight);
}

using pipeline::Fit;
INSTANTIATE_TEST_SUITE_P(
    Sizes, JpegScale,
    ::testing::Values(ScaleCase{"SmallKeptWhole", 300, 300, 1, Fit::Square, 300, 300},
                      ScaleCase{"JustUnderTwiceKeptWhole", 638, 638, 1, Fit::Square, 638, 638},
                      ScaleCase{"OddHalfRoundsUp", 639, 639, 1, Fit::Square, 320, 320},
                      ScaleCase{"TwiceToAHalf", 640, 640, 1, Fit::Square, 320, 320},
                      ScaleCase{"EightTimesToAnEighth", 2560, 2560, 1, Fit::Square, 320, 320},
                      ScaleCase{"JustUnderEightTimesToAQuarter", 2552, 2552, 1, Fit::Square, 638, 638},
                      ScaleCase{"OddSidesRoundUp", 2561, 2561, 1, Fit::Square, 321, 321},
                      ScaleCase{"CropByTheShortSide", 4000, 1000, 1, Fit::Crop, 2000, 500},
                      ScaleCase{"PadByTheLongSide", 4000, 1000, 1, Fit::Pad, 500, 125},
                      ScaleCase{"CropTurnedUpright", 4000, 1000, 6, Fit::Crop, 500, 2000}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

} // namespace

TEST(Jpeg, SquareFitRefusesANonSquarePictureBeforeDecoding)
{
    const Bytes jpeg = withOrientation(grayJpeg(400, 100), 8, false);
    EXPECT_EQ(refusal([&] { decodeJpegBytes(jpeg, Fit::Square); }),
              "Wrong size relation (required: 1:1, given: 1:4)");
}

TEST(Jpeg, SamplesDecodeAlike)
{
    const auto original = decodeJpegBytes(readFile(testdata("jpeg/testorig.jpg")));
    ASSERT_EQ(original.width, 227u);
    ASSERT_EQ(original.height, 149u);
    // The same picture coded otherwise: integer DCT, arithmetic coding,
    // progressive (re-encoded), CMYK (re-encoded).
    for (const auto& [file, tolerance] : std::vector<std::pair<const char*, double>>{
             {"testimgint.jpg", 2.0}, {"testimgari.jpg", 2.0}, {"testprog.jpg", 4.0}, {"testcmyk.jpg", 6.0}}) {
        SCOPED_TRACE(file);
        const auto other = decodeJpegBytes(readFile(testdata(std::string("jpeg/") + file)));
        ASSERT_EQ(other.width, original.width);
        ASSERT_EQ(other.height, original.height);
        double difference = 0;
        for (std::size_t i = 0; i < original.rows.size(); ++i)
            difference += std::abs(static_cast<int>(original.rows[i]) - static_cast<int>(other.rows[i]));
        EXPECT_LT(difference / static_cast<double>(original.rows.size()), tolerance);
    }
}

TEST(Jpeg, TwelveBitSamplesAreRefusedSayingSo)
{
    EXPECT_EQ(refusal([&] { decodeJpegBytes(readFile(testdata("jpeg/monkey12.jpg"))); }),
              "JPEG cannot be read: Unsupported JPEG data precision 12");
}

TEST(Jpeg, CutAnywhereIsRefused)
{
    const Bytes whole = readFile(testdata("jpeg/testorig.jpg"));
    for (std::size_t length : {std::size_t{0}, std::size_t{2}, std::size_t{100}, std::size_t{700}, whole.size() / 2,
                               whole.size() - 2}) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string message = refusal([&] { decodeJpegBytes(cut); });
        EXPECT_TRUE(message.rfind("JPEG is damaged: ", 0) == 0 || message.rfind("JPEG cannot be read: ", 0) == 0)
            << length << ": " << message;
    }
    EXPECT_EQ(refusal([&] { decodeJpegBytes(Bytes(whole.begin(), whole.begin() + whole.size() / 2)); }),
              "JPEG is damaged: Premature end of JPEG file");
}

// Arithmetic-coded files made by libjpeg, sequential and progressive, gray
// and colour, 64 to 640 pixels wide, ending in 0 to 64 rows of one grey:
// the encoder leaves out the zero bytes the code of such rows ends with
// (up to 80 of them), and djpeg reads every file without a warning. Each
// decodes, its last row that grey where the band is a row of colour blocks
// high at least; each cut by 4 to 16 bytes before its last scan ends, an
// end marker after, is refused. (Before, 13 of the 30
// were refused as cut; a cut of the last 1 to 3 bytes may still be a valid
// code of other last blocks, which no decoder can tell from the real one.)
TEST(Jpeg, ArithmeticCodedFilesDecodeWhateverTheirLastRowsAndAreRefusedCut)
{
    int made = 0;
    for (const unsigned flatRows : {0u, 8u, 16u, 32u, 64u})
        for (const bool progressive : {false, true})
            for (const unsigned width : {64u, 200u, 640u}) {
                JpegRecipe recipe;
                recipe.width = width;
                recipe.height = width * 3 / 4 + flatRows;
                recipe.colour = made++ % 2 == 0;
                recipe.arithmetic = true;
                recipe.progressive = progressive;
                recipe.codingStep = 8;
                const unsigned height = recipe.height;
                recipe.pixel = [height, flatRows](unsigned x, unsigned y, int channel) {
                    if (y >= height - flatRows)
                        return static_cast<unsigned char>(128);
                    const unsigned texture = (x * 2654435761u ^ y * 40503u ^ static_cast<unsigned>(channel) * 977u) >> 13;
                    return static_cast<unsigned char>((texture & 0x3F) + x + y + static_cast<unsigned>(channel) * 40);
                };
                const Bytes jpeg = makeJpeg(recipe);
                const std::string name = std::to_string(width) + (progressive ? " progressive" : " sequential")
                    + ", flat rows " + std::to_string(flatRows);
                SCOPED_TRACE(name);
                pipeline::DecodedPicture picture;
                EXPECT_EQ(refusal([&] { picture = decodeJpegBytes(jpeg); }), "");
                if (flatRows >= 16 && picture.height > 0)
                    for (std::size_t x = 0; x < picture.width; ++x) {
                        const Rgb pixel = decodedAt(picture, x, picture.height - 1);
                        for (const unsigned channel : {pixel.red, pixel.green, pixel.blue})
                            ASSERT_LE(std::abs(static_cast<int>(channel) - 128), 2) << x;
                    }
                // The last scan's data ends at the end marker.
                for (const std::size_t cut : {4, 6, 8, 16}) {
                    Bytes cutShort(jpeg.begin(), jpeg.end() - 2 - static_cast<std::ptrdiff_t>(cut));
                    cutShort.insert(cutShort.end(), {0xFF, 0xD9});
                    EXPECT_EQ(refusal([&] { decodeJpegBytes(cutShort); }),
                              "JPEG is damaged: Corrupt JPEG data: premature end of data segment")
                        << "cut by " << cut;
                }
            }
}

// libjpeg writes no data at all for a scan of a few blocks whose decisions
// all keep to the bottom of the coding interval: the last scan but one of
// a progressive 8 x 8 gray picture of noise. Such a scan is no cut.
TEST(Jpeg, AnArithmeticCodedScanWithoutDataCanBeValid)
{
    JpegRecipe recipe;
    recipe.width = recipe.height = 8;
    recipe.colour = false;
    recipe.arithmetic = true;
    recipe.progressive = true;
    recipe.codingStep = 4;
    recipe.pixel = [](unsigned x, unsigned y, int) { return static_cast<unsigned char>((x * 2654435761u ^ y * 40503u) >> 13); };
    const Bytes jpeg = makeJpeg(recipe);
    // The scans' data: from the end of each header (FF DA length ...) to the next marker.
    std::vector<std::size_t> lengths;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at + 1] != 0xD9;) {
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        at += 2 + length;
        if (jpeg[at - 2 - length + 1] != 0xDA)
            continue;
        const std::size_t start = at;
        while (!(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
            ++at;
        lengths.push_back(at - start);
    }
    ASSERT_EQ(lengths.size(), 6u);
    EXPECT_EQ(lengths[4], 0u);
    EXPECT_EQ(refusal([&] { decodeJpegBytes(jpeg); }), "");
}

TEST(Jpeg, AnnouncingTooManyPixelsIsRefusedFromTheHeader)
{
    Bytes jpeg = readFile(testdata("jpeg/testorig.jpg"));
    // The baseline frame header: FF C0, length, precision, height, width.
    std::size_t frame = 2;
    while (frame + 9 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0))
        ++frame;
    ASSERT_LT(frame + 9, jpeg.size());
    auto announce = [&](unsigned width, unsigned height) {
        jpeg[frame + 5] = static_cast<unsigned char>(height >> 8);
        jpeg[frame + 6] = static_cast<unsigned char>(height);
        jpeg[frame + 7] = static_cast<unsigned char>(width >> 8);
        jpeg[frame + 8] = static_cast<unsigned char>(width);
        return refusal([&] { decodeJpegBytes(jpeg); });
    };
    EXPECT_EQ(announce(20000, 20000), "JPEG of 20000 x 20000 pixels is over the limit of 2^28 pixels");
    EXPECT_EQ(announce(65500, 4099), "JPEG of 65500 x 4099 pixels is over the limit of 2^28 pixels");
}

namespace {

class OpenPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        spec = specFor({"", 2, 8, false, false, 24, 24});
        png = buildPng(spec);
        writeFile(dir.path("photo.png"), png);
    }
    TempDir dir;
    PngSpec spec;
    Bytes png;
};

} // namespace

TEST_F(OpenPicture, ThePngGivesThePictureItsPixelsGiveAsABitmap)
{
    std::vector<unsigned char> rows(kgraph::rowStride(24, 24) * 24);
    for (std::size_t y = 0; y < 24; ++y)
        for (std::size_t x = 0; x < 24; ++x) {
            const Rgb c = expectedPixel(spec, x, y);
            unsigned char* p = rows.data() + (23 - y) * kgraph::rowStride(24, 24) + 3 * x;
            p[0] = static_cast<unsigned char>(c.blue);
            p[1] = static_cast<unsigned char>(c.green);
            p[2] = static_cast<unsigned char>(c.red);
        }
    const BITMAPINFOHEADER header = kgraph::infoHeader(24, 24, 24);
    kgraph::GSBitmap expected, opened;
    pipeline::openFromMemory(&header, sizeof header, rows.data(), rows.size(), expected, Fit::Square);
    EXPECT_EQ(pipeline::openPicture(dir.path("photo.png"), opened, Fit::Square), "");
    ASSERT_EQ(opened.header()->biWidth, 160);
    ASSERT_EQ(opened.header()->biHeight, 146);
    EXPECT_EQ(0, std::memcmp(opened.pixels.get(), expected.pixels.get(), kgraph::rowStride(160, 24) * 146));
}

TEST_F(OpenPicture, TheFirstBytesDecideOverTheName)
{
    kgraph::GSBitmap reference, picture;
    pipeline::openPicture(dir.path("photo.png"), reference, Fit::Square);
    for (const char* name : {"photo.jpg", "photo", "photo.tif"}) {
        SCOPED_TRACE(name);
        writeFile(dir.path(name), png);
        pipeline::openPicture(dir.path(name), picture, Fit::Square);
        EXPECT_EQ(0, std::memcmp(picture.pixels.get(), reference.pixels.get(), kgraph::rowStride(160, 24) * 146));
    }
    // Bitmap and device-file names keep their own readers.
    writeFile(dir.path("photo.bmp"), png);
    EXPECT_EQ(refusal([&] { pipeline::openPicture(dir.path("photo.bmp"), picture, Fit::Square); }),
              "GSBitmap: File is not a valid bitmap file!");
}

TEST_F(OpenPicture, RefusalsNameTheirCauseAndChangeNothing)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 4, 4, 1, 2, 3);
    auto open = [&](const std::string& name, Fit fit = Fit::Pad) {
        std::string message;
        try {
            pipeline::openPicture(dir.path(name), picture, fit);
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(picture.header()->biWidth, 4) << name;
        return message;
    };
    writeFile(dir.path("notes.txt"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(open("notes.txt"), "Unknown file type!");
    writeFile(dir.path("empty.dat"), {});
    EXPECT_EQ(open("empty.dat"), "Unknown file type!");
    EXPECT_EQ(open("missing.png"), "Unable to open file!");
    writeFile(dir.path("cut.png"), Bytes(png.begin(), png.begin() + 60));
    EXPECT_EQ(open("cut.png"), "PNG is cut short");
    writeFile(dir.path("text.jpg"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(open("text.jpg").rfind("JPEG cannot be read: ", 0), 0u);
    // A FIFO without a writer is refused at once, not waited on.
    ASSERT_EQ(mkfifo(dir.path("pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(open("pipe.png"), "Unable to open file!");
    writeFile(dir.path("wide.png"), buildPng(specFor({"", 0, 8, false, false, 30, 20})));
    EXPECT_EQ(open("wide.png", Fit::Square), "Wrong size relation (required: 1:1, given: 3:2)");
}

// A square chosen on a JPEG read smaller (as the desktop program's chooser
// shows it) is said in the picture's own pixels, upright, and that square
// opens as the chooser cut it.
TEST(Jpeg, ASquareChosenOnThePictureReadSmallerOpensAsChosen)
{
    TempDir dir;
    const int width = 1201, height = 803; // stored; shown on its side, 803 x 1201
    std::vector<unsigned char> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {static_cast<unsigned char>(x * 255 / width),
                                   static_cast<unsigned char>(y * 255 / height), static_cast<unsigned char>(x ^ y)});
    const std::string path = dir.path("side.jpg");
    writeFile(path, withOrientation(encodeJpeg(width, height, rgb), 6, true));

    kgraph::GSBitmap whole;
    pipeline::WholeSize size;
    pipeline::openWhole(path, whole, &size);
    EXPECT_EQ(size.width, 803u);
    EXPECT_EQ(size.height, 1201u);
    EXPECT_EQ(size.scale, 2u);
    ASSERT_EQ(whole.header()->biWidth, 402);
    ASSERT_EQ(whole.header()->biHeight, 601);

    // Reaching the read picture's right and bottom edges, whose last pixels
    // stand for one pixel of the picture, not two.
    const pipeline::SquareWindow window{10, 209, 392};
    const pipeline::SquareWindow square = pipeline::squareOfWindow(window, size);
    EXPECT_EQ(square, (pipeline::SquareWindow{20, 418, 783}));
    kgraph::GSBitmap opened;
    pipeline::openPicture(path, opened, square, pipeline::Stretch::Bilinear);
    pipeline::fitToDevice(whole, window);
    ASSERT_EQ(opened.pixels.size(), whole.pixels.size());
    EXPECT_EQ(std::memcmp(opened.pixels.get(), whole.pixels.get(), whole.pixels.size()), 0);
    // One pixel more is outside the picture.
    EXPECT_THROW(pipeline::openPicture(path, opened, {20, 418, 784}, pipeline::Stretch::Bilinear), std::runtime_error);
}
