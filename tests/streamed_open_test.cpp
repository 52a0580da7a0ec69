// Opening a PNG or a JPEG to fit it decodes it row by row and keeps only
// what the stretch reads. It must give, bit for bit and refusal for
// refusal, what decoding the whole picture and then fitting and stretching
// it give; and the whole JPEG decode must give TurboJPEG's pixels. The
// reference made from the same rows must be, bit for bit, the reduction of
// the whole picture, and asking for it must not change the fit.

#include "kgraph/limits.h"
#include "pipeline/codecs.h"
#include "pipeline/pipeline.h"
#include "pngwrite.h"
#include "support.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <filesystem>
#include <random>
#include <stdexcept>

using namespace testsupport;
using pipeline::Fit;
using pipeline::Stretch;

namespace {

const Fit fits[] = {Fit::Square, Fit::Crop, Fit::Pad};
const Stretch stretches[] = {Stretch::Bilinear, Stretch::Area};

struct Opened {
    std::string refusal;
    Bytes pixels;
    // The size the fit was made of.
    std::size_t width = 0;
    std::size_t height = 0;
};

template <typename Open>
Opened attempt(Open open)
{
    Opened result;
    kgraph::GSBitmap picture;
    try {
        open(picture);
        result.pixels.assign(picture.pixels.get(), picture.pixels.get() + picture.pixels.size());
    } catch (const std::exception& error) {
        result.refusal = error.what();
    }
    return result;
}

// Decoding whole, then fitting and stretching the decoded picture.
template <typename Decode>
Opened throughTheWholePicture(Decode decode, Fit fit, Stretch stretch)
{
    std::size_t width = 0, height = 0;
    Opened opened = attempt([&](kgraph::GSBitmap& picture) {
        pipeline::DecodedPicture decoded;
        decode(decoded);
        width = decoded.width;
        height = decoded.height;
        const BITMAPINFOHEADER header =
            kgraph::infoHeader(static_cast<LONG>(decoded.width), static_cast<LONG>(decoded.height), 24);
        pipeline::openFromMemory(&header, sizeof header, decoded.rows.data(), decoded.rows.size(), picture, fit,
                                 stretch);
    });
    opened.width = width;
    opened.height = height;
    return opened;
}

// The reference as the whole picture gives it: the window the fit takes of
// `whole` reduced to the device size.
Bytes referenceOfWhole(const kgraph::GSBitmap& whole, Fit fit)
{
    const auto width = static_cast<std::size_t>(whole.header()->biWidth);
    const auto height = static_cast<std::size_t>(whole.header()->biHeight);
    kgraph::GSBitmap reference;
    pipeline::reduceToDevice(whole, pipeline::windowFor(width, height, fit == Fit::Pad ? Fit::Pad : Fit::Crop),
                             reference);
    return Bytes(reference.pixels.get(), reference.pixels.get() + reference.pixels.size());
}

Bytes pixelsOf(const kgraph::GSBitmap& picture)
{
    return Bytes(picture.pixels.get(), picture.pixels.get() + picture.pixels.size());
}

// The fit opened with its reference gives the fit opened without it, and
// the reference `expected`.
template <typename Open>
void expectReference(Open open, const Opened& fitted, const Bytes& expected)
{
    kgraph::GSBitmap reference;
    const Opened opened = attempt([&](kgraph::GSBitmap& picture) { open(picture, reference); });
    EXPECT_EQ(opened.refusal, fitted.refusal);
    EXPECT_TRUE(opened.pixels == fitted.pixels);
    if (opened.refusal.empty())
        EXPECT_TRUE(pixelsOf(reference) == expected) << "the reference differs";
}

// `withReference`: the reference too, which costs more than the fit.
void expectSameRoads(const Bytes& file, bool png, bool withReference = true)
{
    for (Fit fit : fits)
        for (Stretch stretch : stretches) {
            SCOPED_TRACE(::testing::Message() << "fit " << static_cast<int>(fit) << ", stretch "
                                              << static_cast<int>(stretch));
            const Opened whole = throughTheWholePicture(
                [&](pipeline::DecodedPicture& decoded) {
                    if (png)
                        pipeline::decodePng(file.data(), file.size(), decoded);
                    else
                        pipeline::decodeJpeg(file.data(), file.size(), fit, decoded);
                },
                fit, stretch);
            pipeline::ShownSize shown;
            const Opened streamed = attempt([&](kgraph::GSBitmap& picture) {
                if (png)
                    shown = pipeline::openPng(file.data(), file.size(), fit, stretch, picture);
                else
                    shown = pipeline::openJpeg(file.data(), file.size(), fit, stretch, picture);
            });
            EXPECT_EQ(streamed.refusal, whole.refusal);
            EXPECT_TRUE(streamed.pixels == whole.pixels);
            // The picture area (the bands left out) is reckoned from this size.
            if (streamed.refusal.empty()) {
                EXPECT_EQ(shown.width, whole.width);
                EXPECT_EQ(shown.height, whole.height);
            }
            if (!streamed.refusal.empty() || !withReference)
                continue;
            pipeline::DecodedPicture decoded;
            if (png)
                pipeline::decodePng(file.data(), file.size(), decoded);
            else
                pipeline::decodeJpeg(file.data(), file.size(), fit, decoded);
            const BITMAPINFOHEADER header =
                kgraph::infoHeader(static_cast<LONG>(decoded.width), static_cast<LONG>(decoded.height), 24);
            kgraph::GSBitmap wholePicture;
            wholePicture.loadFromMemory(&header, sizeof header, decoded.rows.data(), decoded.rows.size(), nullptr, 0);
            expectReference(
                [&](kgraph::GSBitmap& picture, kgraph::GSBitmap& reference) {
                    platform::MemoryBytes bytes(file.data(), file.size());
                    if (png)
                        pipeline::openPng(bytes, fit, stretch, picture, nullptr, nullptr, &reference);
                    else
                        pipeline::openJpeg(bytes, fit, stretch, picture, nullptr, nullptr, &reference);
                },
                streamed, referenceOfWhole(wholePicture, fit));
        }
}

// A picture of noise over smooth gradients, so that every row and column differs.
std::vector<std::uint16_t> samplesFor(std::uint32_t width, std::uint32_t height, std::size_t channels, unsigned depth)
{
    std::mt19937 random(width * 7919u + height);
    std::vector<std::uint16_t> samples;
    const unsigned top = (1u << depth) - 1;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < channels; ++c) {
                const unsigned smooth = (x * 37 + y * 11 + static_cast<unsigned>(c) * 50) % (top + 1);
                samples.push_back(static_cast<std::uint16_t>(random() % 4 == 0 ? random() % (top + 1) : smooth));
            }
    return samples;
}

Bytes pngOf(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, std::uint8_t depth, bool interlaced)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = colorType;
    spec.bitDepth = depth;
    spec.interlaced = interlaced;
    spec.samples = samplesFor(width, height, pngChannels(colorType), depth);
    return buildPng(spec);
}

Bytes jpegOf(int width, int height, int subsampling, int flags = TJFLAG_ACCURATEDCT)
{
    std::vector<unsigned char> rgb;
    std::mt19937 random(static_cast<unsigned>(width * 31 + height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(static_cast<unsigned char>((x * 3 + y * 5 + c * 70 + static_cast<int>(random() % 24)) % 256));
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long length = 0;
    const int result =
        tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &length, subsampling, 90, flags);
    Bytes bytes(out, out + (result == 0 ? length : 0));
    tjFree(out);
    tjDestroy(handle);
    if (result != 0)
        throw std::runtime_error("the test could not encode its JPEG");
    return bytes;
}

// The JPEG with an EXIF block (Intel order) holding only the orientation tag.
Bytes withOrientation(const Bytes& jpeg, int orientation)
{
    const Bytes exif{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                     static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
    const std::size_t length = exif.size() + 2;
    Bytes out{0xFF, 0xD8, 0xFF, 0xE1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace

TEST(StreamedPng, EveryPngSuiteFileOpensAsTheWholePictureDoes)
{
    for (const auto& entry : std::filesystem::directory_iterator(testdata("pngsuite"))) {
        if (entry.path().extension() != ".png")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        // The reference of the basic files, plain and interlaced, of every kind.
        const std::string name = entry.path().filename().string();
        expectSameRoads(readFile(entry.path().string()), true, name.rfind("bas", 0) == 0);
    }
}

TEST(StreamedPng, EverySizeAndKindOpensAsTheWholePictureDoes)
{
    // Sizes below, at and above the result's (160 x 146), long and thin ones
    // whose crop or pad reaches far; every colour type, plain and interlaced.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1, 1}, {3, 2}, {7, 9}, {146, 146}, {160, 146}, {161, 147}, {320, 292}, {333, 97}, {97, 333},
        {1000, 3}, {2, 900}, {641, 480}};
    const std::pair<std::uint8_t, std::uint8_t> kinds[] = {{0, 1}, {0, 8}, {2, 8}, {2, 16}, {4, 8}, {6, 16}};
    for (const auto& size : sizes)
        for (const auto& kind : kinds)
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE(::testing::Message() << size.first << " x " << size.second << ", colour type "
                                                  << int(kind.first) << ", depth " << int(kind.second)
                                                  << (interlaced ? ", interlaced" : ""));
                // The reference takes the rows in the colour form whatever
                // the kind: one kind shows it for every size and interlace.
                expectSameRoads(pngOf(size.first, size.second, kind.first, kind.second, interlaced), true,
                                kind.first == 2 && kind.second == 8);
            }
}

TEST(StreamedJpeg, TheWholeDecodeGivesTurboJpegsPixels)
{
    // Each sample at each DCT scale TurboJPEG offers for the fits.
    for (const char* name : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg", "testprog.jpg", "testcmyk.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes file = readFile(testdata(std::string("jpeg/") + name));
        for (Fit fit : {Fit::Crop, Fit::Pad}) {
            pipeline::DecodedPicture decoded;
            pipeline::decodeJpeg(file.data(), file.size(), fit, decoded);
            tjhandle handle = tjInitDecompress();
            int width = 0, height = 0, subsampling = 0, colorspace = 0;
            ASSERT_EQ(tjDecompressHeader3(handle, file.data(), file.size(), &width, &height, &subsampling,
                                          &colorspace),
                      0);
            const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
            const std::size_t pixelSize = cmyk ? 4 : 3;
            std::vector<unsigned char> out(decoded.width * decoded.height * pixelSize);
            ASSERT_EQ(tjDecompress2(handle, file.data(), file.size(), out.data(), static_cast<int>(decoded.width), 0,
                                    static_cast<int>(decoded.height), cmyk ? TJPF_CMYK : TJPF_BGR,
                                    TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT),
                      0);
            tjDestroy(handle);
            const std::size_t stride = kgraph::rowStride(decoded.width, 24);
            for (std::size_t y = 0; y < decoded.height; ++y)
                for (std::size_t x = 0; x < decoded.width; ++x) {
                    const unsigned char* in = out.data() + (y * decoded.width + x) * pixelSize;
                    const unsigned char* got = decoded.rows.data() + y * stride + 3 * x;
                    const unsigned char expected[3] = {
                        cmyk ? static_cast<unsigned char>(in[2] * in[3] / 255) : in[0],
                        cmyk ? static_cast<unsigned char>(in[1] * in[3] / 255) : in[1],
                        cmyk ? static_cast<unsigned char>(in[0] * in[3] / 255) : in[2]};
                    ASSERT_TRUE(std::equal(expected, expected + 3, got)) << x << ", " << y;
                }
        }
    }
}

TEST(StreamedJpeg, EverySampleOpensAsTheWholePictureDoes)
{
    for (const auto& entry : std::filesystem::directory_iterator(testdata("jpeg"))) {
        if (entry.path().extension() != ".jpg")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        expectSameRoads(readFile(entry.path().string()), false);
    }
}

TEST(StreamedJpeg, EverySizeSamplingScaleAndOrientationOpensAsTheWholePictureDoes)
{
    // Sizes that decode at 1/1, 1/2, 1/4 and 1/8 for one fit or another,
    // and thin ones whose crop is a narrow band of columns.
    const std::pair<int, int> sizes[] = {{5, 3}, {160, 146}, {161, 147}, {700, 500}, {1300, 650},
                                         {2600, 1000}, {3000, 40}, {33, 1500}};
    // The large ones in the commonest sampling only, to keep the test short.
    const int samplings[] = {TJSAMP_444, TJSAMP_422, TJSAMP_420, TJSAMP_440, TJSAMP_GRAY};
#ifdef __SANITIZE_ADDRESS__
    // The large ones take minutes under the sanitizer.
    const long largest = 400000;
#else
    const long largest = 3000000;
#endif
    for (const auto& size : sizes)
        for (int sampling : samplings)
            for (bool progressive : {false, true}) {
                if (static_cast<long>(size.first) * size.second > largest)
                    continue;
                if (size.first * size.second > 400000 && (sampling != TJSAMP_420 || progressive))
                    continue;
                const Bytes plain = jpegOf(size.first, size.second, sampling,
                                           TJFLAG_ACCURATEDCT | (progressive ? TJFLAG_PROGRESSIVE : 0));
                for (int orientation = 1; orientation <= 8; ++orientation) {
                    if (orientation > 1 && (sampling != TJSAMP_420 || progressive || size.first * size.second > 400000)
                        && orientation != 6)
                        continue;
                    SCOPED_TRACE(::testing::Message() << size.first << " x " << size.second << ", sampling "
                                                      << sampling << (progressive ? ", progressive" : "")
                                                      << ", orientation " << orientation);
                    // The reference takes the decoded rows whatever the
                    // sampling: one shows it for every size and orientation.
                    expectSameRoads(orientation == 1 ? plain : withOrientation(plain, orientation), false,
                                    sampling == TJSAMP_420);
                }
            }
}

// A square chosen on a picture is read as the fits read it, without the
// whole picture; it must give what reading the whole picture and cutting
// the square out of it give, picture area and refusals included.
TEST(StreamedSquare, ChosenSquareOpensAsTheWholePictureCutToItDoes)
{
    TempDir dir;
    writeGradientBitmap(dir.path("wide.bmp"), 333, 97);
    writeFile(dir.path("wide.png"), pngOf(333, 97, 2, 8, false));
    writeFile(dir.path("tall-interlaced.png"), pngOf(97, 333, 6, 16, true));
    // Decoded at 1/2 for the pad fit's scale, stored on its side.
    writeFile(dir.path("turned.jpg"), withOrientation(jpegOf(1300, 700, TJSAMP_420), 6));
    writeFile(dir.path("progressive.jpg"), jpegOf(700, 500, TJSAMP_422, TJFLAG_ACCURATEDCT | TJFLAG_PROGRESSIVE));
    // Damage is refused before a square that does not lie inside.
    const Bytes png = pngOf(333, 97, 2, 8, false);
    writeFile(dir.path("cut.png"), Bytes(png.begin(), png.end() - 100));
    const pipeline::SquareWindow squares[] = {
        {0, 0, 1}, {0, 0, 97}, {236, 0, 97}, {10, 20, 60}, {331, 95, 2}, {0, 0, 500}, {200, 50, 60}, {5, -1, 10}};
    for (const char* name : {"wide.bmp", "wide.png", "tall-interlaced.png", "turned.jpg", "progressive.jpg", "cut.png"})
        for (const pipeline::SquareWindow& square : squares)
            for (Stretch stretch : stretches) {
                SCOPED_TRACE(::testing::Message() << name << ", square " << square.left << "," << square.top << ","
                                                  << square.side << ", stretch " << static_cast<int>(stretch));
                const std::string path = dir.path(name);
                pipeline::PictureArea wholeArea, streamedArea;
                const Opened whole = attempt([&](kgraph::GSBitmap& picture) {
                    pipeline::WholeSize size;
                    pipeline::openWhole(path, picture, &size);
                    pipeline::checkSquareInside(square, size);
                    const BITMAPINFOHEADER* header = picture.header();
                    pipeline::fitToDevice(picture,
                                          pipeline::windowOnWhole(square, size,
                                                                  static_cast<std::size_t>(header->biWidth),
                                                                  static_cast<std::size_t>(header->biHeight)),
                                          stretch, &wholeArea);
                });
                const Opened streamed = attempt([&](kgraph::GSBitmap& picture) {
                    pipeline::openPicture(path, picture, square, stretch, &streamedArea);
                });
                EXPECT_EQ(streamed.refusal, whole.refusal);
                EXPECT_TRUE(streamed.pixels == whole.pixels);
                if (whole.refusal.empty())
                    EXPECT_EQ(streamedArea, wholeArea);
                if (!whole.refusal.empty())
                    continue;
                kgraph::GSBitmap wholePicture, expected;
                pipeline::WholeSize size;
                pipeline::openWhole(path, wholePicture, &size);
                pipeline::reduceToDevice(
                    wholePicture,
                    pipeline::windowOnWhole(square, size, static_cast<std::size_t>(wholePicture.header()->biWidth),
                                            static_cast<std::size_t>(wholePicture.header()->biHeight)),
                    expected);
                expectReference(
                    [&](kgraph::GSBitmap& picture, kgraph::GSBitmap& reference) {
                        pipeline::openPicture(path, picture, square, stretch, nullptr, &reference);
                    },
                    streamed, pixelsOf(expected));
            }
}

// A bitmap's reference is made as its fit reads it: with the area stretch
// from the same rows, with the bilinear one in one more pass over them; of
// every bit depth, palette and row order, it is the whole picture's.
TEST(StreamedReference, EveryBitmapGivesTheWholePicturesReference)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(testdata("bmpsuite/g")))
        paths.push_back(entry.path().string());
    writeGradientBitmap(dir.path("wide.bmp"), 333, 97);
    writeGradientBitmap(dir.path("tall.bmp"), 7, 400);
    paths.push_back(dir.path("wide.bmp"));
    paths.push_back(dir.path("tall.bmp"));
    for (const std::string& path : paths)
        for (Fit fit : fits)
            for (Stretch stretch : stretches) {
                SCOPED_TRACE(::testing::Message() << path << ", fit " << static_cast<int>(fit) << ", stretch "
                                                  << static_cast<int>(stretch));
                const Opened fitted =
                    attempt([&](kgraph::GSBitmap& picture) { pipeline::openBitmap(path, picture, fit, stretch); });
                if (!fitted.refusal.empty())
                    continue;
                kgraph::GSBitmap whole;
                whole.loadFromFile(path.c_str(), nullptr, 0);
                expectReference(
                    [&](kgraph::GSBitmap& picture, kgraph::GSBitmap& reference) {
                        pipeline::openBitmap(path, picture, fit, stretch, nullptr, &reference);
                    },
                    fitted, referenceOfWhole(whole, fit));
            }
}

// The preview of a PNG or a JPEG (what a square is chosen on, what a file
// dialog shows) is made as its rows are decoded: bit for bit the picture
// openWhole reads, resized, and of the size openWhole tells.
TEST(StreamedPreview, IsTheWholePictureResized)
{
    TempDir dir;
    writeFile(dir.path("wide.png"), pngOf(1000, 300, 2, 8, false));
    writeFile(dir.path("tall-interlaced.png"), pngOf(97, 700, 6, 16, true));
    writeFile(dir.path("small.png"), pngOf(100, 50, 0, 8, false));
    // Decoded at 1/2 for the pad fit's scale, stored on its side.
    writeFile(dir.path("turned.jpg"), withOrientation(jpegOf(1300, 700, TJSAMP_420), 6));
    writeFile(dir.path("mirrored.jpg"), withOrientation(jpegOf(700, 500, TJSAMP_422), 2));
    for (const char* name : {"wide.png", "tall-interlaced.png", "small.png", "turned.jpg", "mirrored.jpg"})
        for (const unsigned longest : {1u, 64u, 333u, 640u}) {
            SCOPED_TRACE(::testing::Message() << name << ", at most " << longest);
            const std::string path = dir.path(name);
            kgraph::GSBitmap expected;
            pipeline::WholeSize wholeSize;
            pipeline::openWhole(path, expected, &wholeSize);
            const auto width = static_cast<std::size_t>(expected.header()->biWidth);
            const auto height = static_cast<std::size_t>(expected.header()->biHeight);
            const std::size_t longer = std::max(width, height);
            if (longer > longest)
                expected.resize(static_cast<unsigned>(std::max<std::size_t>(1, width * longest / longer)),
                                static_cast<unsigned>(std::max<std::size_t>(1, height * longest / longer)));
            kgraph::GSBitmap preview;
            pipeline::WholeSize size;
            pipeline::openPreview(path, longest, preview, &size);
            EXPECT_EQ(preview.header()->biWidth, expected.header()->biWidth);
            EXPECT_EQ(preview.header()->biHeight, expected.header()->biHeight);
            EXPECT_TRUE(pixelsOf(preview) == pixelsOf(expected));
            EXPECT_EQ(size.width, wholeSize.width);
            EXPECT_EQ(size.height, wholeSize.height);
            EXPECT_EQ(size.scale, wholeSize.scale);
        }
}
