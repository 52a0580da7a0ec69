// The viewed error and the direct binary search that lowers it.

#include "kgraph/dither.h"
#include "kgraph/intensity.h"
#include "kgraph/quality.h"
#include "pipeline/pipeline.h"
#include "pipeline/presets.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;
using kgraph::DitherMethod;

namespace {

constexpr int deviceWidth = 160;
constexpr int deviceHeight = 146;
// Evenly spaced over the scale, i * 255 / 7 rounded: entry 2 is 72.86, so 73.
constexpr unsigned char defaultGrays[8] = {0, 36, 73, 109, 146, 182, 219, 255};

// The sRGB curve as published, by the library's pow.
double linearOf(double gray)
{
    // Worked out apart from the library's own curve, so that the tests have something to compare
    // it with. The straight part ends at 0.04045 * 255, about gray 10.3.
    const double c = gray / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The inverse of linearOf, from linear light in 0..1 back to the 0..255 scale. It does not clamp,
// so callers keep to that range.
double encodedOf(double linear)
{
    return 255.0 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

// The blur's weight of the pixel dx, dy away, normalised over the whole kernel.
double kernelWeight(int dx, int dy)
{
    using kgraph::viewing::blurRadius;
    using kgraph::viewing::blurWeights;
    // The weights are stored for one side only and read by distance. The kernel is the product of
    // a row and a column, so its total is this sum squared.
    double sum = 0.0;
    for (int k = -blurRadius; k <= blurRadius; ++k)
        sum += blurWeights[std::abs(k)];
    // Must come before the weights are read, as a distance beyond the radius would index past
    // their end.
    if (std::abs(dx) > blurRadius || std::abs(dy) > blurRadius)
        return 0.0;
    return blurWeights[std::abs(dx)] * blurWeights[std::abs(dy)] / (sum * sum);
}

// A reference picture of one gray, one float for each pixel.
std::vector<float> flat(float value, int width = deviceWidth, int height = deviceHeight)
{
    return std::vector<float>(static_cast<std::size_t>(width * height), value);
}

// The palette indices of an 8-bit picture in stored row order, without the padding bytes at the
// ends of rows, whose values should not take part in a comparison or fingerprint.
std::vector<unsigned char> levelsOf(const kgraph::GSBitmap& picture)
{
    const int width = picture.header()->biWidth;
    const std::size_t rowBytes = stride(static_cast<std::size_t>(width), 8);
    std::vector<unsigned char> result;
    for (int row = 0; row < picture.header()->biHeight; ++row)
        result.insert(result.end(), picture.pixels.get() + row * rowBytes,
                      picture.pixels.get() + row * rowBytes + width);
    return result;
}

} // namespace

// The measure.

TEST(ViewedError, SrgbCurveIsThePublishedOne)
{
    // Steps of 0.25 are exact in binary, so the sum does not drift and the last value tested is
    // exactly 255.
    for (double gray = 0; gray <= 255; gray += 0.25) {
        EXPECT_NEAR(kgraph::viewing::linearFromEncoded(gray), linearOf(gray), 1e-15) << gray;
        EXPECT_NEAR(kgraph::viewing::encodedFromLinear(linearOf(gray)), gray, 1e-11) << gray;
    }
    // Beyond the range a screen shows, the ends.
    EXPECT_EQ(kgraph::viewing::linearFromEncoded(-20), 0.0);
    EXPECT_EQ(kgraph::viewing::linearFromEncoded(300), 1.0);
    // Clamped on the encoding side as well: light beyond full white is still 255.
    EXPECT_EQ(kgraph::viewing::encodedFromLinear(1.5), 255.0);
}

TEST(ViewedError, FlatGrayOfALevelIsSeenExactly)
{
    // The meter is built from the reference and then called with the shown grays, which are values
    // of 0..255 and not palette indices. The temporary vector lives until the whole expression
    // ends, so its data stays valid through the call. The result must be exactly 0, with no
    // tolerance.
    for (unsigned char gray : defaultGrays) {
        const std::vector<unsigned char> shown(deviceWidth * deviceHeight, gray);
        EXPECT_EQ(kgraph::ViewedErrorMeter(deviceWidth, deviceHeight, flat(gray).data())(shown.data()), 0.0)
            << int(gray);
    }
    // Beyond 0..255 the reference is what a screen can show of it.
    const std::vector<unsigned char> white(deviceWidth * deviceHeight, 255);
    // 280.5 counts as 255, so a white picture has no error against it.
    EXPECT_EQ(kgraph::ViewedErrorMeter(deviceWidth, deviceHeight, flat(280.5f).data())(white.data()), 0.0);
}

// One changed pixel on a flat field: both grays, and the place counted in columns and rows of the
// buffer handed to the meter.
struct OnePixel {
    unsigned char background;
    unsigned char changed;
    int x;
    int row;
};

class ViewedErrorOfOnePixel : public ::testing::TestWithParam<OnePixel> {};

// One pixel of a flat field of a level set to another level: the viewed
// result is the field plus the change in linear light times the kernel's
// weight around it (pixels far enough from the edges for the whole kernel).
TEST_P(ViewedErrorOfOnePixel, IsTheChangeSpreadByTheKernel)
{
    const OnePixel& c = GetParam();
    std::vector<unsigned char> shown(deviceWidth * deviceHeight, c.background);
    shown[static_cast<std::size_t>(c.row * deviceWidth + c.x)] = c.changed;
    // The blur works on linear light, so the change is taken there and may be negative, as from
    // 255 to 219.
    const double change = linearOf(c.changed) - linearOf(c.background);
    double sum = 0.0;
    for (int row = 0; row < deviceHeight; ++row)
        for (int x = 0; x < deviceWidth; ++x) {
            // Blurring a flat field leaves it as it was, so each pixel sees the background plus
            // its share of the change. From 0 to 255 the change is 1, and the pixel itself is seen
            // as the encoded centre weight.
            const double seen = encodedOf(linearOf(c.background) + change * kernelWeight(x - c.x, row - c.row));
            sum += (seen - c.background) * (seen - c.background);
        }
    // The root of the mean square over all 160 * 146 = 23360 pixels, including the many the change
    // does not reach.
    const double expected = std::sqrt(sum / (deviceWidth * deviceHeight));
    const double measured = kgraph::ViewedErrorMeter(deviceWidth, deviceHeight, flat(c.background).data())(shown.data());
    // The tolerance below is relative, so if both values were 0 it would pass without having
    // measured anything.
    EXPECT_GT(measured, 0.0);
    EXPECT_NEAR(measured, expected, expected * 1e-9);
}

// The outer places are 8 pixels from the nearest edges: 8 from the start, and 159 - 151 and 145 -
// 137 from the end. The change reaches 4 pixels, and the kernels of the pixels it reaches go 4
// further, so none of them is cut off. A place nearer the edge would need the normalisation of the
// next test.
INSTANTIATE_TEST_SUITE_P(Cases, ViewedErrorOfOnePixel,
                         ::testing::Values(OnePixel{0, 255, 80, 70}, OnePixel{109, 146, 40, 100},
                                           OnePixel{255, 219, 8, 8}, OnePixel{182, 0, 151, 137}));

TEST(ViewedError, AtTheEdgeOnlyThePictureIsSeen)
{
    // A corner pixel: the blur there is normalised over the part of the
    // kernel inside the picture, so the change weighs more than inside.
    std::vector<unsigned char> shown(deviceWidth * deviceHeight, 0);
    shown[0] = 255;
    double sum = 0.0;
    for (int row = 0; row < deviceHeight; ++row)
        for (int x = 0; x < deviceWidth; ++x) {
            // The sums of the weights that fall inside the picture, by column and by row. At x = 0
            // only k from 0 to 4 counts; from x = 4 on, the left edge no longer cuts anything.
            double across = 0.0;
            double down = 0.0;
            for (int k = -4; k <= 4; ++k) {
                if (x + k >= 0 && x + k < deviceWidth)
                    across += kgraph::viewing::blurWeights[std::abs(k)];
                if (row + k >= 0 && row + k < deviceHeight)
                    down += kgraph::viewing::blurWeights[std::abs(k)];
            }
            // The changed pixel is at 0, 0, so x and row are themselves the distances to it.
            // Beyond 4 the weight is 0 and the array is not read.
            const double weight = x > 4 || row > 4 ? 0.0
                                                   : kgraph::viewing::blurWeights[x] * kgraph::viewing::blurWeights[row]
                    / (across * down);
            // Black changed to white is a change of 1 on a background of 0, so the weight is
            // already the light seen, and the gray seen is already the error.
            const double seen = encodedOf(weight);
            sum += seen * seen;
        }
    const double expected = std::sqrt(sum / (deviceWidth * deviceHeight));
    const double measured = kgraph::ViewedErrorMeter(deviceWidth, deviceHeight, flat(0).data())(shown.data());
    EXPECT_NEAR(measured, expected, expected * 1e-9);
}

TEST(ViewedError, OfAConvertedPictureAndItsRefusals)
{
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 20, 10, 109, 109, 109);
    // Taken while the picture still holds its colours, as the conversion below replaces them in
    // place.
    const auto reference = kgraph::adjustedIntensities(picture, {}, {});
    // A picture that has not been converted yet is refused.
    EXPECT_THROW(kgraph::viewedError(picture, reference), std::invalid_argument);
    picture.convertToGrayscale(*table.get(), {}, {}, true);
    EXPECT_EQ(kgraph::viewedError(picture, reference), 0.0);
    // 10 x 21 makes 210 reference values for a picture of 200 pixels, which is refused.
    EXPECT_THROW(kgraph::viewedError(picture, flat(109, 10, 20 + 1)), std::invalid_argument);
    // Against a brighter picture the same levels are off.
    EXPECT_NEAR(kgraph::viewedError(picture, flat(120, 20, 10)), 11.0, 1e-9);
}

// The search.

namespace {

// One conversion to search: the picture's name for openTestPicture, whether dithering works in
// linear light, the adjustment, and the table's grays. Empty grays keep the table as it was
// created.
struct SearchCase {
    const char* picture;
    bool linear;
    kgraph::adjustment_t adjustment;
    std::vector<unsigned char> grays;
};

// Seeded with a constant but shared by all the cases, so the noise a case gets depends on what was
// drawn before it in the same run. The tests may therefore compare only conversions of one opened
// picture, and must not pin the bytes of the noise.
std::mt19937 generator(23);

unsigned char noise(int, int, int)
{
    return static_cast<unsigned char>(generator());
}

// Fine lines, smooth ramps and both ends of the scale.
unsigned char drawing(int x, int row, int channel)
{
    // Three rows in every 17 are lines, whose values wrap round at 256 and differ in each channel.
    if (row % 17 < 3)
        return static_cast<unsigned char>((x * 37 + row * 11 + channel * 50) % 256);
    // Each ramp adds at most 127, so the sum ends at 254 and the cast does not wrap.
    return static_cast<unsigned char>(x * 255 / (deviceWidth - 1) / 2 + row * 127 / (deviceHeight - 1));
}

// Any name other than the two tested here gives the drawing, a misspelt one included.
void openTestPicture(const std::string& name, kgraph::GSBitmap& picture)
{
    if (name == "photo")
        pipeline::openPicture(testdata("photo/testorig-square.bmp"), picture, pipeline::Fit::Square);
    else if (name == "noise")
        makeColourPicture(picture, deviceWidth, deviceHeight, noise);
    else
        makeColourPicture(picture, deviceWidth, deviceHeight, drawing);
}

// Holds the table and the opened picture for one case. gtest builds a new fixture for each test,
// so changes to the table's entries do not reach the next case.
class DirectSearch : public ::testing::TestWithParam<SearchCase> {
protected:
    DirectSearch() : table(kgraph::resetColortable(kgraph::createColortable(8)))
    {
        RGBQUAD* entries = kgraph::colortableEntries(*table.get());
        // Writes as many entries as the case lists, so a case may give at most the 8 the table was
        // created with.
        for (std::size_t i = 0; i < GetParam().grays.size(); ++i)
            entries[i].rgbBlue = entries[i].rgbGreen = entries[i].rgbRed = GetParam().grays[i];
        openTestPicture(GetParam().picture, original);
    }

    // Converts into a separate bitmap and leaves the original alone, so that several methods can
    // be measured from the same pixels.
    void convert(DitherMethod method, kgraph::GSBitmap& result) const
    {
        kgraph::ditheroptions_t options;
        options.method = method;
        options.linear = GetParam().linear;
        pipeline::convertCopy(original, result, *table.get(), {}, GetParam().adjustment, options);
    }

    ucl::stl::ArrayPtr<kgraph::colortable_t> table;
    kgraph::GSBitmap original;
};

} // namespace

TEST_P(DirectSearch, NeverMeasuresWorseThanItsStartAndKeepsToTheTable)
{
    // Made with the same adjustment as the conversions; otherwise the error would count the
    // adjustment as well as the dithering.
    const auto reference = kgraph::adjustedIntensities(original, {}, GetParam().adjustment);
    kgraph::GSBitmap start;
    kgraph::GSBitmap searched;
    // Floyd-Steinberg with the same options stands for the start of the search, so its error is
    // the bound that the search must not exceed.
    convert(DitherMethod::FloydSteinberg, start);
    convert(DitherMethod::DirectBinarySearch, searched);
    const double before = kgraph::viewedError(start, reference);
    const double after = kgraph::viewedError(searched, reference);
    RecordProperty("start", std::to_string(before));
    RecordProperty("searched", std::to_string(after));
    // Equality is allowed, as a search may find no change that helps.
    EXPECT_LE(after, before);
    // In linear light, on pictures other than noise, the search must take off more than a quarter:
    // a start of 4.0 has to end below 3.0.
    if (GetParam().linear && std::string(GetParam().picture) != "noise") {
        EXPECT_LT(after, 0.75 * before);
    }
    // The header and palette are those of every conversion; every pixel is
    // an entry of the table.
    EXPECT_EQ(std::memcmp(searched.bitmapInfo.get(), start.bitmapInfo.get(), 40 + 4 * 8), 0);
    for (unsigned char level : levelsOf(searched))
        EXPECT_LT(level, 8) << "a level beyond the table";
}

// The cases are named by their position, so a row added in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectSearch,
    ::testing::Values(SearchCase{"photo", true, {}, {}}, SearchCase{"photo", false, {}, {}},
                      SearchCase{"photo", true, {137, -9}, {}}, SearchCase{"drawing", true, {}, {}},
                      SearchCase{"drawing", false, {60, 40}, {}},
                      SearchCase{"drawing", true, {}, {0, 30, 60, 100, 140, 180, 220, 255}},
                      // Entries sharing a gray, out of order, and a table that cannot reach white.
                      SearchCase{"photo", true, {}, {0, 0, 146, 73, 109, 146, 219, 200}},
                      SearchCase{"noise", true, {}, {}}, SearchCase{"noise", false, {250, 0}, {}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::to_string(info.index); });

// FNV-1a of a picture's levels.
std::uint64_t fingerprint(const std::vector<unsigned char>& levels)
{
    // Each byte is mixed in before the multiplication, which is what sets FNV-1a apart from FNV-1.
    // The product is meant to wrap at 64 bits. The order of the levels matters, so the same levels
    // in other places give another value.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char level : levels)
        hash = (hash ^ level) * 1099511628211ull;
    return hash;
}

// One row of the table below: the options of a conversion and the fingerprint its levels must
// have.
struct Pinned {
    DitherMethod method;
    bool serpentine;
    bool linear;
    std::uint64_t fingerprint;
};

// The bytes of every method on the test photo, pinned: a change to one
// method, or a build that computes the search differently, shows here.
TEST(DitherBytes, AreThoseOfEveryEarlierBuild)
{
    kgraph::GSBitmap photo;
    openTestPicture("photo", photo);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    // Rows are method, serpentine, linear, fingerprint. The error-diffusion methods are pinned in
    // all four combinations, the ordered ones and the search only without serpentine. A deliberate
    // change to a method's output needs its rows pinned anew.
    const Pinned pinned[] = {
        {DitherMethod::None, false, false, 0x8cc4c78380fc63a1ull},
        {DitherMethod::FloydSteinberg, false, false, 0x745ea8e88617f9fbull},
        {DitherMethod::FloydSteinberg, true, false, 0x3b5e0e65c833999bull},
        {DitherMethod::FloydSteinberg, false, true, 0xab8ec129ddece391ull},
        {DitherMethod::FloydSteinberg, true, true, 0xb977da672211600bull},
        {DitherMethod::Atkinson, false, false, 0x90b4dcff8e8b0ad4ull},
        {DitherMethod::Atkinson, true, false, 0x8306f3f44f1e8437ull},
        {DitherMethod::Atkinson, false, true, 0xf6c304ecd9554258ull},
        {DitherMethod::Atkinson, true, true, 0x2b9f789bcdc3074full},
        {DitherMethod::JarvisJudiceNinke, false, false, 0xa26b21f736ab8646ull},
        {DitherMethod::JarvisJudiceNinke, true, false, 0xca5f90d2a551a2faull},
        {DitherMethod::JarvisJudiceNinke, false, true, 0xcb44724cc72a6fcdull},
        {DitherMethod::JarvisJudiceNinke, true, true, 0x3cfadccacf6f37e9ull},
        {DitherMethod::Stucki, false, false, 0x053017a411c3bf5aull},
        {DitherMethod::Stucki, true, false, 0xe34a4d63c7ff1caeull},
        {DitherMethod::Stucki, false, true, 0x3eb6fc6fd5724101ull},
        {DitherMethod::Stucki, true, true, 0xd2d93b54664949f0ull},
        {DitherMethod::Burkes, false, false, 0xe433858fcde061baull},
        {DitherMethod::Burkes, true, false, 0xb1f0f9733c12aa18ull},
        {DitherMethod::Burkes, false, true, 0x877d4c847431457cull},
        {DitherMethod::Burkes, true, true, 0x7b0d8c7bcc04f361ull},
        {DitherMethod::Sierra, false, false, 0xa28cd57eb24c63d9ull},
        {DitherMethod::Sierra, true, false, 0x21ae363a37f971b1ull},
        {DitherMethod::Sierra, false, true, 0xd7813a28c173f662ull},
        {DitherMethod::Sierra, true, true, 0xec86e3350386fb29ull},
        {DitherMethod::TwoRowSierra, false, false, 0x76a67ec91f32e58full},
        {DitherMethod::TwoRowSierra, true, false, 0x8173a29b3f52f200ull},
        {DitherMethod::TwoRowSierra, false, true, 0x7c4d6ea1937227a5ull},
        {DitherMethod::TwoRowSierra, true, true, 0x32222623beb8d764ull},
        {DitherMethod::SierraLite, false, false, 0x9345aaefa47bddb0ull},
        {DitherMethod::SierraLite, true, false, 0xa75b48bfcfcc21abull},
        {DitherMethod::SierraLite, false, true, 0x9a0a0e12645f7bd4ull},
        {DitherMethod::SierraLite, true, true, 0x621727398c7790a2ull},
        {DitherMethod::Bayer4, false, false, 0xed52a41af7cfe5fcull},
        {DitherMethod::Bayer4, false, true, 0x074a6a961337f9feull},
        {DitherMethod::Bayer8, false, false, 0x543acf33c9e572f8ull},
        {DitherMethod::Bayer8, false, true, 0x4821b28030a79e6cull},
        {DitherMethod::BlueNoise, false, false, 0xc75f4a1c431fb827ull},
        {DitherMethod::BlueNoise, false, true, 0xe5cac5b7b5b9d4c7ull},
        {DitherMethod::DirectBinarySearch, false, false, 0xb5c6378cc334c6faull},
        {DitherMethod::DirectBinarySearch, false, true, 0xba3191e785a6f6a2ull},
    };
    for (const Pinned& p : pinned) {
        // Fresh options for each row, so nothing set for one method carries over to the next.
        kgraph::ditheroptions_t options;
        options.method = p.method;
        options.serpentine = p.serpentine;
        options.linear = p.linear;
        kgraph::GSBitmap result;
        pipeline::convertCopy(photo, result, *table.get(), {}, {}, options);
        const std::uint64_t print = fingerprint(levelsOf(result));
        // Not fatal, so one run names every method whose bytes have changed.
        EXPECT_EQ(print, p.fingerprint) << kgraph::ditherMethodName(p.method) << " serpentine " << p.serpentine
                                        << " linear " << p.linear;
    }
}

// Two searches over one picture and one table in the same process: anything the first left behind
// that steered the second would show as different levels.
TEST(DirectSearchRuns, GiveTheSameBytesEveryTime)
{
    kgraph::GSBitmap photo;
    openTestPicture("photo", photo);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::ditheroptions_t options;
    options.method = DitherMethod::DirectBinarySearch;
    options.linear = true;
    kgraph::GSBitmap first;
    kgraph::GSBitmap second;
    pipeline::convertCopy(photo, first, *table.get(), {}, {}, options);
    pipeline::convertCopy(photo, second, *table.get(), {}, {}, options);
    EXPECT_EQ(levelsOf(first), levelsOf(second));
}

// The presets: "classic" is the defaults, "best" measures better on the photo.
TEST(DitheringPresets, ClassicIsTheDefaultsAndBestMeasuresBetter)
{
    std::size_t count = 0;
    const pipeline::DitheringPreset* presets = pipeline::ditheringPresets(count);
    // Fatal, because the second preset is used below and the errors have room for two.
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(presets[0].name, "classic");
    EXPECT_TRUE(kgraph::isClassicConversion(presets[0].dither));
    EXPECT_EQ(presets[0].stretch, pipeline::Stretch::Bilinear);
    // Compares addresses: the lookup must give the entry of the same array, not an equal copy.
    EXPECT_EQ(pipeline::ditheringPreset("best"), &presets[1]);
    // Names are matched with their case.
    EXPECT_EQ(pipeline::ditheringPreset("Best"), nullptr);

    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    double error[2];
    for (std::size_t i = 0; i < count; ++i) {
        kgraph::GSBitmap photo;
        // A preset also chooses how the photo is stretched, so each is measured against the photo
        // as it opened it. The errors compare the dithering and not the two stretches.
        pipeline::openPicture(testdata("photo/testorig-square.bmp"), photo, pipeline::Fit::Square, presets[i].stretch);
        kgraph::GSBitmap result;
        pipeline::convertCopy(photo, result, *table.get(), {}, {}, presets[i].dither);
        error[i] = kgraph::viewedError(result, kgraph::adjustedIntensities(photo, {}, {}));
    }
    // The error of "best" must be less than half that of "classic".
    EXPECT_LT(error[1], 0.5 * error[0]);
}
