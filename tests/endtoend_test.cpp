// The end-to-end measures (the reference of a picture, the viewed
// similarity), the search measured against the reference, Best quality on
// pictures the quality table does not hold, and the panel calibration.

#include "kgraph/dither.h"
#include "kgraph/intensity.h"
#include "kgraph/panel.h"
#include "kgraph/quality.h"
#include "kgraph/reference.h"
#include "legibility.h"
#include "pipeline/options.h"
#include "pipeline/pipeline.h"
#include "pipeline/presets.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

double encodedOf(double linear)
{
    return 255.0 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

// A gray colour-form picture from gray(x, y), x and y from the top left.
void makeGray(kgraph::GSBitmap& picture, int width, int height, const std::function<double(int, int)>& gray)
{
    const std::size_t rowBytes = kgraph::rowStride(static_cast<std::size_t>(width), 24);
    std::vector<unsigned char> rows(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double value = std::fmin(255.0, std::fmax(0.0, std::round(gray(x, y))));
            // Rows are stored bottom-up.
            unsigned char* pixel = rows.data() + static_cast<std::size_t>(height - 1 - y) * rowBytes + 3 * x;
            pixel[0] = pixel[1] = pixel[2] = static_cast<unsigned char>(value);
        }
    const BITMAPINFOHEADER header = kgraph::infoHeader(width, height, 24);
    picture.loadFromMemory(&header, sizeof header, rows.data(), rows.size(), nullptr, 0);
}

// The blue byte of the pixel at x, y from the top left of a colour-form picture.
int grayAt(const kgraph::GSBitmap& picture, int x, int y)
{
    const int height = picture.header()->biHeight;
    const std::size_t rowBytes = kgraph::rowStride(static_cast<std::size_t>(picture.header()->biWidth), 24);
    return picture.pixels.get()[static_cast<std::size_t>(height - 1 - y) * rowBytes + 3 * static_cast<std::size_t>(x)];
}

// The level of the pixel at x, y from the top left of a converted picture.
int levelAt(const kgraph::GSBitmap& picture, int x, int y)
{
    const int height = picture.header()->biHeight;
    const std::size_t rowBytes = kgraph::rowStride(static_cast<std::size_t>(picture.header()->biWidth), 8);
    return picture.pixels.get()[static_cast<std::size_t>(height - 1 - y) * rowBytes + static_cast<std::size_t>(x)];
}

} // namespace

// The reduction in linear light.

struct ReductionCase {
    const char* name;
    int width;
    int height;
    std::function<double(int, int)> gray;
    kgraph::PictureWindow window;
    unsigned resultWidth;
    unsigned resultHeight;
    // The gray every result pixel must have.
    int expected;
};

class Reduction : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(Reduction, AveragesTheLightOfWhatEachPixelCovers)
{
    const ReductionCase& c = GetParam();
    kgraph::GSBitmap picture;
    makeGray(picture, c.width, c.height, c.gray);
    kgraph::GSBitmap reduced;
    kgraph::reduceInLinearLight(picture, c.window, c.resultWidth, c.resultHeight, reduced);
    ASSERT_EQ(reduced.header()->biBitCount, 24);
    ASSERT_EQ(reduced.header()->biWidth, static_cast<LONG>(c.resultWidth));
    ASSERT_EQ(reduced.header()->biHeight, static_cast<LONG>(c.resultHeight));
    for (unsigned y = 0; y < c.resultHeight; ++y)
        for (unsigned x = 0; x < c.resultWidth; ++x)
            ASSERT_EQ(grayAt(reduced, static_cast<int>(x), static_cast<int>(y)), c.expected) << x << "," << y;
}

// Half of the light of white is gray 188 in sRGB (187.5 rounded up), not 128:
// a reduction of the encoded values would darken every fine pattern.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reduction,
    ::testing::Values(
        ReductionCase{"flat", 320, 292, [](int, int) { return 90.0; }, {0, 0, 320, 292}, 160, 146, 90},
        ReductionCase{"checks",
                      320,
                      292,
                      [](int x, int y) { return (x + y) % 2 ? 255.0 : 0.0; },
                      {0, 0, 320, 292},
                      160,
                      146,
                      188},
        ReductionCase{
            "lines across", 320, 292, [](int, int y) { return y % 2 ? 255.0 : 0.0; }, {0, 0, 320, 292}, 160, 146, 188},
        // Three source columns over two result columns: every result pixel
        // covers one and a half, so the black middle one is shared: 2/3 of
        // white's light, gray 213.
        ReductionCase{"shared column", 3, 2, [](int x, int) { return x == 1 ? 0.0 : 255.0; }, {0, 0, 3, 2}, 2, 1, 213},
        // A window wholly beyond the picture is white; one reaching half out is half white.
        ReductionCase{"beyond", 4, 4, [](int, int) { return 0.0; }, {8, 8, 4, 4}, 2, 2, 255},
        ReductionCase{"half out", 4, 4, [](int, int) { return 0.0; }, {0, 2, 4, 4}, 1, 1, 188},
        ReductionCase{"enlarged", 2, 2, [](int, int) { return 17.0; }, {0, 0, 2, 2}, 160, 146, 17}),
    [](const ::testing::TestParamInfo<ReductionCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST(ReductionRefuses, WhatIsNotAColourPictureOrAWindow)
{
    kgraph::GSBitmap picture;
    kgraph::GSBitmap reduced;
    EXPECT_THROW(kgraph::reduceInLinearLight(picture, {0, 0, 1, 1}, 160, 146, reduced), std::invalid_argument);
    makeGray(picture, 8, 8, [](int, int) { return 0.0; });
    EXPECT_THROW(kgraph::reduceInLinearLight(picture, {0, 0, 0, 8}, 160, 146, reduced), std::runtime_error);
    EXPECT_THROW(kgraph::reduceInLinearLight(picture, {0, 0, 8, 8}, 0, 146, reduced), std::invalid_argument);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    picture.convertToGrayscale(*table.get(), {}, {}, true);
    EXPECT_THROW(kgraph::reduceInLinearLight(picture, {0, 0, 8, 8}, 160, 146, reduced), std::invalid_argument);
    EXPECT_EQ(reduced.header(), nullptr);
}

// The viewed similarity.

TEST(ViewedSimilarity, IsOneForTheSameViewAndFallsWithStructureLost)
{
    // A picture of flat levels, converted exactly, looks like itself.
    kgraph::GSBitmap picture;
    makeGray(picture, 160, 146, [](int x, int) { return x < 80 ? 73.0 : 182.0; });
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    const std::vector<float> reference = kgraph::adjustedIntensities(picture, {}, {});
    kgraph::GSBitmap exact;
    pipeline::convertCopy(picture, exact, *table.get(), {}, {}, false);
    EXPECT_NEAR(kgraph::viewedSimilarity(exact, reference), 1.0, 1e-9);

    // A ramp dithered is close to it; the same ramp turned around is far.
    makeGray(picture, 160, 146, [](int x, int) { return 40.0 + x; });
    const std::vector<float> ramp = kgraph::adjustedIntensities(picture, {}, {});
    kgraph::GSBitmap dithered;
    pipeline::convertCopy(picture, dithered, *table.get(), {}, {}, true);
    makeGray(picture, 160, 146, [](int x, int) { return 199.0 - x; });
    kgraph::GSBitmap turned;
    pipeline::convertCopy(picture, turned, *table.get(), {}, {}, true);
    const double near = kgraph::viewedSimilarity(dithered, ramp);
    const double far = kgraph::viewedSimilarity(turned, ramp);
    EXPECT_GT(near, 0.95);
    EXPECT_LT(near, 1.0);
    EXPECT_LT(far, near - 0.2);

    kgraph::GSBitmap empty;
    EXPECT_THROW(kgraph::viewedSimilarity(empty, reference), std::invalid_argument);
    EXPECT_THROW(kgraph::viewedSimilarity(exact, std::vector<float>(10, 0.0f)), std::invalid_argument);
}

// The search's target.

TEST(SearchTarget, IsThePictureItselfWhenGivenItAndIsRefusedWhenItDoesNotFit)
{
    kgraph::GSBitmap photo;
    pipeline::openPicture(testdata("photo/testorig-square.bmp"), photo, pipeline::Fit::Square);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::ditheroptions_t search;
    search.method = kgraph::DitherMethod::DirectBinarySearch;
    search.linear = true;
    kgraph::GSBitmap plain;
    kgraph::GSBitmap targeted;
    pipeline::convertCopy(photo, plain, *table.get(), {}, {}, search);
    pipeline::convertCopy(photo, targeted, *table.get(), {}, {}, search, {}, &photo);
    ASSERT_EQ(plain.pixels.size(), targeted.pixels.size());
    EXPECT_TRUE(std::equal(plain.pixels.get(), plain.pixels.get() + plain.pixels.size(), targeted.pixels.get()));

    // The other methods never look at it, whatever it is.
    kgraph::GSBitmap small;
    makeGray(small, 8, 8, [](int, int) { return 0.0; });
    kgraph::GSBitmap classic;
    kgraph::GSBitmap classicWithTarget;
    pipeline::convertCopy(photo, classic, *table.get(), {}, {}, kgraph::ditheroptions_t{});
    pipeline::convertCopy(photo, classicWithTarget, *table.get(), {}, {}, kgraph::ditheroptions_t{}, {}, &small);
    EXPECT_TRUE(
        std::equal(classic.pixels.get(), classic.pixels.get() + classic.pixels.size(), classicWithTarget.pixels.get()));

    kgraph::GSBitmap refused;
    refused.assign(photo);
    EXPECT_THROW(kgraph::convertToGrayscale(refused, *table.get(), {}, {}, search, {}, &small), std::invalid_argument);
    EXPECT_EQ(refused.header()->biBitCount, 24) << "the picture changed";
}

// Best quality end to end, on large pictures drawn here: each is opened as
// the program opens it (stretched by the preset's stretch) and measured
// against its reference. Best must have at most 0.35 of the classic
// conversion's mean end-to-end error, and be no less similar on any.

struct LargePicture {
    const char* name;
    int side;
    std::function<double(int, int)> gray;
};

TEST(BestQualityEndToEnd, BeatsClassicByBothMeasuresOnPicturesItWasNotChosenOn)
{
    const double pi = 3.14159265358979323846;
    const LargePicture pictures[] = {
        // Line art: thin black rings closing in towards the rim, on white.
        {"rings", 1200,
         [](int x, int y) {
             const double dx = x - 600.0;
             const double dy = y - 600.0;
             return std::fmod(std::sqrt(dx * dx + dy * dy), 7.0 + (dx * dx + dy * dy) / 60000.0) < 1.5 ? 0.0 : 255.0;
         }},
        // A sketch: black strokes of a few pixels on white, crossing.
        {"hatching", 1500,
         [](int x, int y) { return ((x + 2 * y) % 23 < 3 || (3 * x - y + 3000) % 41 < 2) ? 20.0 : 240.0; }},
        // A photo-like picture: shading with grain.
        {"shading", 1000,
         [pi](int x, int y) {
             const double grain = ((x * 7919 + y * 104729) % 37) - 18.0;
             return 128.0 + 100.0 * std::sin(x * pi / 500.0) * std::cos(y * pi / 700.0) + grain;
         }},
        // Blocks of text-like bars.
        {"bars", 900,
         [](int x, int y) { return (y / 6) % 3 != 2 && (x / 5) % 4 != 3 && (x / 90) % 2 == 0 ? 0.0 : 255.0; }},
    };
    const pipeline::DitheringPreset& best = *pipeline::ditheringPreset("best");
    const pipeline::DitheringPreset& classic = *pipeline::ditheringPreset("classic");
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    double classicSum = 0.0;
    double bestSum = 0.0;
    for (const LargePicture& p : pictures) {
        kgraph::GSBitmap whole;
        makeGray(whole, p.side, p.side, p.gray);
        kgraph::GSBitmap reference;
        pipeline::reduceToDevice(whole, pipeline::SquareWindow{0, 0, p.side}, reference);
        const std::vector<float> target = kgraph::adjustedIntensities(reference, {}, {});
        double error[2];
        double similarity[2];
        const pipeline::DitheringPreset* presets[2] = {&classic, &best};
        for (int i = 0; i < 2; ++i) {
            kgraph::GSBitmap fitted;
            fitted.assign(whole);
            pipeline::fitToDevice(fitted, pipeline::Fit::Square, presets[i]->stretch);
            kgraph::GSBitmap result;
            pipeline::convertCopy(fitted, result, *table.get(), {}, {}, presets[i]->dither, {}, &reference);
            error[i] = kgraph::viewedError(result, target);
            similarity[i] = kgraph::viewedSimilarity(result, target);
        }
        RecordProperty(std::string(p.name) + " classic", std::to_string(error[0]));
        RecordProperty(std::string(p.name) + " best", std::to_string(error[1]));
        EXPECT_GE(similarity[1], similarity[0]) << p.name;
        classicSum += error[0];
        bestSum += error[1];
    }
    EXPECT_LE(bestSum, 0.35 * classicSum);
}

// Best quality against plain diffusion in linear light by the area stretch
// (`--dither fs --linear --stretch area`), on photos, a drawing and text
// from the test data: opened as the converter opens them (--fit crop), the
// search aiming at the picture's reference, and both judged against the
// picture as viewers show it smaller. Best must be no worse at any
// distance, nor by SSIM, on any of them.

namespace {

struct Judged {
    kgraph::GSBitmap best;
    kgraph::GSBitmap plain;
    std::vector<float> shown;
};

void judge(const std::string& file, Judged& judged)
{
    pipeline::ConversionSettings settings;
    settings.fit = pipeline::Fit::Crop;
    settings.stretch = pipeline::Stretch::Area;
    kgraph::GSBitmap fitted;
    pipeline::openPicture(testdata(file), fitted, pipeline::Fit::Crop, pipeline::Stretch::Area);
    kgraph::GSBitmap target;
    pipeline::openReference(testdata(file), settings, target);
    kgraph::GSBitmap whole;
    pipeline::openWhole(testdata(file), whole);
    const auto window = pipeline::windowFor(static_cast<std::size_t>(whole.header()->biWidth),
                                            static_cast<std::size_t>(whole.header()->biHeight), pipeline::Fit::Crop);
    kgraph::GSBitmap shown;
    kgraph::reduceAsViewersShow(whole, kgraph::PictureWindow{window.left, window.top, window.side, window.side}, 160,
                                146, shown);
    judged.shown = kgraph::adjustedIntensities(shown, {}, {});
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    const pipeline::DitheringPreset& best = *pipeline::ditheringPreset("best");
    EXPECT_EQ(best.stretch, pipeline::Stretch::Area);
    kgraph::ditheroptions_t plain;
    plain.linear = true;
    pipeline::convertCopy(fitted, judged.best, *table.get(), {}, {}, best.dither, {}, &target);
    pipeline::convertCopy(fitted, judged.plain, *table.get(), {}, {}, plain, {}, &target);
}

} // namespace

TEST(BestQuality, IsNoWorseThanPlainDiffusionInLinearLightFromNearToFarNorBySimilarity)
{
    for (const char* file : {"quality/astronaut.jpg", "quality/grass.jpg", "quality/text.png", "outside/camera.jpg",
                             "outside/brick.jpg", "outside/coins.jpg", "outside/retina.jpg", "text/serif.png",
                             "text/gray.png"}) {
        Judged judged;
        judge(file, judged);
        for (const kgraph::viewing::Eye* eye : kgraph::viewing::eyes)
            EXPECT_LE(kgraph::viewedError(judged.best, judged.shown, *eye),
                      kgraph::viewedError(judged.plain, judged.shown, *eye))
                << file << " seen at " << eye->sigma << " px";
        EXPECT_GE(kgraph::viewedSimilarity(judged.best, judged.shown),
                  kgraph::viewedSimilarity(judged.plain, judged.shown))
            << file;
    }
}

// Text stays legible: read back by tesseract where it is installed.
TEST(BestQuality, KeepsTextLegible)
{
    if (!testsupport::canReadText())
        GTEST_SKIP() << "tesseract is not installed";
    for (const char* name : {"sans", "mono", "inverse"}) {
        Judged judged;
        judge(std::string("text/") + name + ".png", judged);
        const std::string words = testsupport::wordsOfFile(testdata(std::string("text/") + name + ".txt"));
        const double best = testsupport::legibilityOf(judged.best, words);
        EXPECT_GE(best, 0.95) << name;
        EXPECT_GE(best, testsupport::legibilityOf(judged.plain, words) - 0.01) << name;
    }
}

// The calibration picture.

TEST(CalibrationPicture, HasEveryLevelBesideItsMixesAtTheirFractions)
{
    kgraph::GSBitmap picture;
    kgraph::drawCalibrationPicture(picture);
    ASSERT_EQ(picture.header()->biBitCount, 8);
    ASSERT_EQ(picture.header()->biWidth, 160);
    ASSERT_EQ(picture.header()->biHeight, 146);
    const unsigned char defaultGrays[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(picture.palette()[i].rgbBlue, defaultGrays[i]);

    for (int band = 0; band < kgraph::panelLevels; ++band) {
        const int top = kgraph::panelTop + band * kgraph::panelBandHeight;
        for (int y = top; y < top + kgraph::panelPatchHeight; ++y)
            for (int x = kgraph::panelSolidLeft; x < kgraph::panelSolidLeft + kgraph::panelSolidWidth; ++x)
                ASSERT_EQ(levelAt(picture, x, y), band + 1) << x << "," << y;
        int previous = 0;
        for (int mix = 0; mix < kgraph::panelMixCount; ++mix) {
            const int left = kgraph::panelMixLeft + mix * kgraph::panelMixPitch;
            int white = 0;
            for (int y = top; y < top + kgraph::panelPatchHeight; ++y)
                for (int x = left; x < left + kgraph::panelMixWidth; ++x) {
                    const int level = levelAt(picture, x, y);
                    ASSERT_TRUE(level == 0 || level == 7) << "a mix of other levels at " << x << "," << y;
                    white += level == 7;
                    // Every 8 x 8 block holds the share, not only the patch.
                    if ((y - top) % 8 == 7 && (x - left) == 7) {
                        int block = 0;
                        for (int by = y - 7; by <= y; ++by)
                            for (int bx = left; bx < left + 8; ++bx)
                                block += levelAt(picture, bx, by) == 7;
                        EXPECT_EQ(block, kgraph::panelMixes[band][mix]);
                    }
                }
            EXPECT_EQ(white * 64, kgraph::panelMixes[band][mix] * kgraph::panelPatchHeight * kgraph::panelMixWidth);
            EXPECT_GT(kgraph::panelMixes[band][mix], previous) << "mixes grow brighter";
            previous = kgraph::panelMixes[band][mix];
            // Its number stands under it, inside its own columns and the band.
            int inked = 0;
            for (int y = top + kgraph::panelPatchHeight; y < top + kgraph::panelBandHeight; ++y)
                for (int x = left - 1; x < left + kgraph::panelMixWidth + 1; ++x)
                    inked += levelAt(picture, x, y) == 0;
            EXPECT_GT(inked, 4) << "no number under mix " << mix + 1 << " of level " << band + 1;
        }
    }
}

// FNV-1a of a file's bytes.
std::uint64_t fileFingerprint(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t hash = 14695981039346656037ull;
    for (char byte : bytes)
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    return hash ^ bytes.size();
}

TEST(CalibrationPicture, FilesAreFixedByteForByte)
{
    TempDir dir;
    const std::string device = dir.path("calibration.kgs");
    const std::string bitmap = dir.path("calibration.bmp");
    pipeline::saveCalibrationPicture(device, pipeline::SaveKind::DevicePicture);
    pipeline::saveCalibrationPicture(bitmap, pipeline::SaveKind::Bitmap);
    RecordProperty("kgs", std::to_string(fileFingerprint(device)));
    RecordProperty("bmp", std::to_string(fileFingerprint(bitmap)));
    EXPECT_EQ(fileFingerprint(device), 11925778075924640998ull);
    EXPECT_EQ(fileFingerprint(bitmap), 2218922982745635245ull);
}

// The grays of six numbers: 0, the light of each level's mix as sRGB, 255.
struct PanelCase {
    int numbers[kgraph::panelLevels];
    unsigned char grays[8];
};

TEST(PanelGrays, AreTheLightOfTheChosenMixes)
{
    const PanelCase cases[] = {
        {{1, 1, 1, 1, 1, 1}, {0, 34, 71, 99, 137, 171, 207, 255}},
        {{12, 12, 12, 12, 12, 12}, {0, 120, 171, 182, 227, 246, 251, 255}},
        {{2, 2, 3, 3, 3, 4}, {0, 49, 86, 120, 158, 188, 220, 255}},
        {{9, 8, 10, 8, 7, 8}, {0, 105, 145, 171, 200, 216, 237, 255}},
    };
    for (const PanelCase& c : cases) {
        unsigned char grays[8] = {};
        kgraph::panelGrays(c.numbers, grays);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(grays[i], c.grays[i]) << "level " << i << " of case " << c.numbers[0];
    }
    // Every mix, against the published sRGB curve.
    for (int level = 0; level < kgraph::panelLevels; ++level)
        for (int n = 1; n <= kgraph::panelMixCount; ++n) {
            int numbers[kgraph::panelLevels] = {1, 1, 1, 1, 1, 1};
            numbers[level] = n;
            unsigned char grays[8] = {};
            kgraph::panelGrays(numbers, grays);
            EXPECT_NEAR(grays[level + 1], encodedOf(kgraph::panelMixes[level][n - 1] / 64.0), 0.5 + 1e-9);
        }
    const int outOfRange[][kgraph::panelLevels] = {{0, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 13}};
    for (const auto& numbers : outOfRange) {
        unsigned char grays[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_THROW(kgraph::panelGrays(numbers, grays), std::invalid_argument);
        EXPECT_EQ(grays[1], 2) << "changed on a refusal";
    }
}
