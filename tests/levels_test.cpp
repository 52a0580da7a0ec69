/*
 * Checks the grayscale arithmetic bit for bit, and the level tools on pictures whose pixels follow
 * a known formula. Pictures are filled from `varied` or a ramp, converted through an 8-entry
 * table, and their stored level bytes compared with what the intensities predict.
 * expectedIntensity states the formula a second time, for the parameterised cases and the pixel
 * inspection. The spread tests work backwards: they take the proposed adjustment and apply it by
 * hand to percentiles sorted here. Stored rows run bottom-up with padding, so stored bytes are
 * indexed by stride but measured values by width.
 */
#include "kgraph/intensity.h"
#include "pipeline/levels.h"
#include "ucl/math/extended.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

using namespace testsupport;
using ucl::math::extended;

namespace {

// The adjusted intensity as the conversion's description forms it, in
// extended precision with the two values held as floats.
float expectedIntensity(kgraph::grayfactors_t f, int contrast, int brightness, unsigned b, unsigned g, unsigned r)
{
    // The order of the additions matters, since the results are compared for exact equality and
    // another grouping could round differently.
    const extended sum = (static_cast<extended>(f.blue) + f.green) + static_cast<extended>(f.red);
    const auto held = static_cast<float>(sum);
    // Factors whose sum is within 0.0001 of 1 are used as they are. Otherwise they are scaled:
    // 0.5, 0.25 and 0.5 add up to 1.25 and become 0.4, 0.2 and 0.4.
    if (held < 0.9999 || held > 1.0001) {
        f.blue = static_cast<float>(static_cast<extended>(f.blue) / held);
        f.green = static_cast<float>(static_cast<extended>(f.green) / held);
        f.red = static_cast<float>(static_cast<extended>(f.red) / held);
    }
    // Out-of-range settings are pulled to the nearest limit, not refused: 2000 and -500 act as
    // 1000 and -100.
    contrast = std::clamp(contrast, 0, 1000);
    brightness = std::clamp(brightness, -100, 100);
    // The weighted sum is rounded to float here, before the gain is applied. Carrying the extended
    // value on could change the last bit of the result.
    const auto intensity = static_cast<float>((static_cast<extended>(b) * f.blue + static_cast<extended>(g) * f.green)
                                              + static_cast<extended>(r) * f.red);
    // A contrast of 137 means a gain of 1.37. It is multiplied by a hundredth, not divided by 100,
    // because a hundredth is itself rounded and the two can differ.
    const auto gain = static_cast<float>(static_cast<extended>(contrast) * (extended(1) / extended(100)));
    return static_cast<float>(static_cast<extended>(intensity) * gain + static_cast<extended>(brightness));
}

// One colour with its settings. A nonzero `expected` pins the result to a literal, so an error
// common to both formulas would still show.
struct IntensityCase {
    const char* name;
    kgraph::grayfactors_t factors;
    int contrast;
    int brightness;
    unsigned blue, green, red;
    float expected; // 0 when only the independent formula decides
};
// GoogleTest finds this by argument lookup and prints the case's name in failures, in place of the
// raw bytes of the struct.
void PrintTo(const IntensityCase& value, std::ostream* out)
{
    *out << value.name;
}

class AdjustedIntensity : public ::testing::TestWithParam<IntensityCase> {};

TEST_P(AdjustedIntensity, IsTheConversionsValue)
{
    const IntensityCase& c = GetParam();
    const float value = kgraph::adjustedIntensity(c.factors, {c.contrast, c.brightness}, static_cast<unsigned char>(c.blue),
                                                  static_cast<unsigned char>(c.green), static_cast<unsigned char>(c.red));
    // Exact equality is meant: a value one bit off could fall on the other side of a boundary
    // between two levels.
    EXPECT_EQ(value, expectedIntensity(c.factors, c.contrast, c.brightness, c.blue, c.green, c.red));
    if (c.expected != 0) {
        EXPECT_EQ(value, c.expected);
    }
}

// Empty braces take the default factors; the pure colours show them to be 0.3, 0.59 and 0.11 for
// red, green and blue, as in 76.5 / 255 = 0.3. The limitsApplied case has an intensity of about
// 41.9, so gain 10 and brightness -100 give about 319: the formula does not cut values off at 255.
// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustedIntensity,
    ::testing::Values(IntensityCase{"white", {}, 100, 0, 255, 255, 255, 255.0f},
                      IntensityCase{"gray128", {}, 100, 0, 128, 128, 128, 128.0f},
                      IntensityCase{"pureRed", {}, 100, 0, 0, 0, 255, 76.5f},
                      IntensityCase{"pureGreen", {}, 100, 0, 0, 255, 0, 150.4499969482421875f},
                      IntensityCase{"pureBlue", {}, 100, 0, 255, 0, 0, 28.049999237060546875f},
                      IntensityCase{"contrastZeroLeavesBrightness", {}, 0, 100, 200, 10, 30, 100.0f},
                      IntensityCase{"limitsApplied", {}, 2000, -500, 30, 40, 50, 0},
                      IntensityCase{"oddContrast", {}, 137, -42, 17, 201, 99, 0},
                      IntensityCase{"equalFactorsNormalised", {1, 1, 1}, 100, 0, 10, 20, 31, 0},
                      IntensityCase{"unnormalisedSum", {0.5f, 0.25f, 0.5f}, 250, 7, 3, 250, 128, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A 7 x 5 picture of varied colours: odd width, so rows carry padding.
unsigned char varied(int x, int row, int channel)
{
    // The product term makes neighbouring rows differ by more than a constant, so a mix-up of rows
    // or columns shows. For x = 2, row = 3, channel = 1 the sum is 400, which gives 144.
    return static_cast<unsigned char>((x * 37 + row * 59 + channel * 83 + x * row * 11) % 256);
}

} // namespace

TEST(AdjustedIntensities, ChooseEveryLevelOfTheConversionWithoutDiffusion)
{
    kgraph::GSBitmap original;
    makeColourPicture(original, 7, 5, varied);
    const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    // Three different weights, so that swapping two channels would change the result.
    const kgraph::grayfactors_t factors{0.2f, 0.5f, 0.3f};
    const kgraph::adjustment_t adjustment{160, -30};
    const std::vector<float> values = kgraph::adjustedIntensities(original, factors, adjustment);
    ASSERT_EQ(values.size(), 35u);

    kgraph::GSBitmap converted;
    converted.assign(original);
    // With diffusion off, a pixel's level depends on its own intensity alone. That is what lets
    // the loop below predict each stored byte from one value.
    converted.convertToGrayscale(*table.get(), factors, adjustment, false);
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x < 7; ++x) {
            const auto pixel = pixelAt(original, x, row);
            // The values are packed, seven to a row, in the stored row order; the converted bytes
            // beside them are eight to a row.
            const float value = values[static_cast<std::size_t>(row * 7 + x)];
            EXPECT_EQ(value, kgraph::adjustedIntensity(factors, adjustment, static_cast<unsigned char>(pixel[0]),
                                                       static_cast<unsigned char>(pixel[1]),
                                                       static_cast<unsigned char>(pixel[2])));
            EXPECT_EQ(kgraph::findColorIndex(*table.get(), value),
                      converted.pixels.get()[static_cast<std::size_t>(row) * stride(7, 8) + static_cast<std::size_t>(x)]);
        }
    // Nothing to measure in a converted or an empty picture.
    EXPECT_TRUE(kgraph::adjustedIntensities(converted, factors, adjustment).empty());
    EXPECT_TRUE(kgraph::adjustedIntensities(kgraph::GSBitmap(), factors, adjustment).empty());
    // Factors that add up to 0 cannot be scaled to a sum of 1, so this is an error and not an
    // empty result.
    EXPECT_THROW(kgraph::adjustedIntensities(original, {0, 0, 0}, adjustment), std::runtime_error);
}

TEST(LevelCounts, CountEveryPixelOnceAndNoPadding)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 7, 5, varied);
    picture.convertToGrayscale(*kgraph::resetColortable(kgraph::createColortable(8)).get(), {}, {}, true);
    // Padding bytes that would be counted if read.
    for (int row = 0; row < 5; ++row)
        picture.pixels.get()[row * 8 + 7] = 7;
    // The padding was set to 7, a valid level, so reading it would add five to the last count.
    // These expected counts stop at the seventh pixel of each row.
    std::vector<std::size_t> expected(8, 0);
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x < 7; ++x)
            ++expected[picture.pixels.get()[row * 8 + x]];
    EXPECT_EQ(pipeline::levelCounts(picture), expected);

    kgraph::GSBitmap colour;
    makeColourPicture(colour, 7, 5, varied);
    // A picture that has not been converted has no levels; the answer is an empty list, not eight
    // zeros.
    EXPECT_TRUE(pipeline::levelCounts(colour).empty());
    EXPECT_TRUE(pipeline::levelCounts(kgraph::GSBitmap()).empty());
}

TEST(LevelCounts, OfADevicePictureAddUpToItsPixels)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 160, 146, varied);
    picture.convertToGrayscale(*kgraph::resetColortable(kgraph::createColortable(8)).get(), {}, {}, true);
    const auto counts = pipeline::levelCounts(picture);
    ASSERT_EQ(counts.size(), 8u);
    std::size_t total = 0;
    for (std::size_t count : counts)
        total += count;
    // 160 x 146 pixels. Diffusion moves pixels between levels but must not change their number.
    EXPECT_EQ(total, 23360u);
}

TEST(Crushing, IsMoreThanAQuarterAtTheFirstOrLastLevel)
{
    // The counts add up to 100, so 25 is exactly a quarter and does not yet count as crushed; 26
    // does. The two ends are judged separately.
    EXPECT_FALSE(pipeline::crushing({25, 10, 10, 10, 10, 10, 0, 25}).shadows);
    EXPECT_FALSE(pipeline::crushing({25, 10, 10, 10, 10, 10, 0, 25}).highlights);
    EXPECT_TRUE(pipeline::crushing({26, 10, 10, 10, 10, 10, 0, 24}).shadows);
    EXPECT_FALSE(pipeline::crushing({26, 10, 10, 10, 10, 10, 0, 24}).highlights);
    EXPECT_TRUE(pipeline::crushing({0, 0, 0, 0, 0, 0, 0, 5}).highlights);
    // No counts, or counts that are all zero, have no share to measure and report nothing crushed.
    EXPECT_FALSE(pipeline::crushing({}).shadows);
    EXPECT_FALSE(pipeline::crushing({0, 0}).highlights);
}

TEST(InspectPixel, ReportsTheTopDownPixelAndItsLevel)
{
    kgraph::GSBitmap original, converted;
    makeColourPicture(original, 7, 5, varied);
    const kgraph::grayfactors_t factors;
    const kgraph::adjustment_t adjustment{130, 5};
    converted.assign(original);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    // An altered gray for level 3, set before the conversion, shows that the report takes its gray
    // from the converted picture's table and does not work it out from the level number.
    kgraph::colortableEntries(*table.get())[3] = RGBQUAD{100, 100, 100, 0};
    converted.convertToGrayscale(*table.get(), factors, adjustment, true);

    // Two top corners, a bottom pixel and the centre. The centre row is the same counted from
    // either end, so the other three are what prove the flip.
    for (const auto& [x, y] : {std::pair{0, 0}, {6, 0}, {3, 4}, {2, 2}}) {
        const int row = 4 - y; // the top row is stored last
        pipeline::PixelReport report;
        ASSERT_TRUE(pipeline::inspectPixel(original, converted, factors, adjustment, x, y, report));
        const auto bgr = pixelAt(original, x, row);
        EXPECT_EQ(report.blue, bgr[0]);
        EXPECT_EQ(report.green, bgr[1]);
        EXPECT_EQ(report.red, bgr[2]);
        EXPECT_EQ(report.intensity, expectedIntensity(factors, 130, 5, bgr[0], bgr[1], bgr[2]));
        const unsigned level = converted.pixels.get()[row * 8 + x];
        EXPECT_EQ(report.level, level);
        EXPECT_EQ(report.gray, level == 3 ? 100u : kgraph::colortableEntries(*table.get())[level].rgbBlue);
    }
    // 99 is no level of an 8-entry table, so finding it afterwards shows that refused calls left
    // the report's level alone.
    pipeline::PixelReport untouched;
    untouched.level = 99;
    // One past the right edge, one past the last row, a negative column, and then the two pictures
    // in each other's place.
    EXPECT_FALSE(pipeline::inspectPixel(original, converted, factors, adjustment, 7, 0, untouched));
    EXPECT_FALSE(pipeline::inspectPixel(original, converted, factors, adjustment, 0, 5, untouched));
    EXPECT_FALSE(pipeline::inspectPixel(original, converted, factors, adjustment, -1, 0, untouched));
    EXPECT_FALSE(pipeline::inspectPixel(converted, original, factors, adjustment, 0, 0, untouched));
    EXPECT_EQ(untouched.level, 99u);
}

namespace {

// A picture whose gray intensities rise evenly from `low` to `high`.
void makeRamp(kgraph::GSBitmap& picture, int low, int high)
{
    // The lambda captures nothing, so the bounds reach it through statics. They are assigned on
    // each call because a static's initialiser would run only the first time.
    static int lowValue, highValue;
    lowValue = low;
    highValue = high;
    makeColourPicture(picture, 160, 146, [](int x, int row, int) {
        const int position = row * 160 + x;
        // Positions run from 0 to 23359 and the division truncates, so in a rising ramp `high`
        // itself is reached only by the very last pixel.
        return static_cast<unsigned char>(lowValue + (highValue - lowValue) * position / (160 * 146 - 1));
    });
}

// The nearest-rank percentile of the unchanged intensities, sorted here.
float percentile(const kgraph::GSBitmap& picture, int percent)
{
    std::vector<float> values = kgraph::adjustedIntensities(picture, {}, {});
    std::sort(values.begin(), values.end());
    // Rounds the rank up: 1 percent of 23360 is 233.6, so the 234th value is taken. `percent` must
    // be at least 1 and the picture not empty, or `rank - 1` would wrap.
    const std::size_t rank = (values.size() * static_cast<std::size_t>(percent) + 99) / 100;
    return values[rank - 1];
}

// Converts a separate bitmap, so one original can be tried with several adjustments. The result is
// the set of levels that occur, not their counts.
std::set<unsigned> levelsAfter(const kgraph::GSBitmap& original, const kgraph::colortable_t& table,
                              const kgraph::adjustment_t& adjustment, bool dithering)
{
    kgraph::GSBitmap converted;
    converted.assign(original);
    converted.convertToGrayscale(table, {}, adjustment, dithering);
    return testsupport::levelsUsed(pipeline::levelCounts(converted));
}

} // namespace

TEST(SpreadOverLevels, PutsTheFirstAndLastPercentOnTheEndLevels)
{
    kgraph::GSBitmap original;
    makeRamp(original, 12, 62); // dark and low in contrast: levels 0 to 2
    const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    EXPECT_EQ(levelsAfter(original, *table.get(), {}, false), (std::set<unsigned>{0, 1, 2}));

    // The 1st and 99th percentiles of this ramp are 12 and 61. Stretching those 49 steps over 255
    // takes a gain near 5.2, so a contrast near 520 and a brightness near -62.
    const kgraph::adjustment_t spread = pipeline::spreadOverLevels(original, *table.get(), {});
    EXPECT_GE(spread.contrast, 0);
    EXPECT_LE(spread.contrast, 1000);
    EXPECT_GE(spread.brightness, -100);
    EXPECT_LE(spread.brightness, 100);
    const float gain = static_cast<float>(spread.contrast) / 100;
    const float low = gain * percentile(original, 1) + static_cast<float>(spread.brightness);
    const float high = gain * percentile(original, 99) + static_cast<float>(spread.brightness);
    // The tolerance is for rounding: contrast and brightness are whole numbers, and one step of
    // contrast alone moves the upper end by 0.61.
    EXPECT_NEAR(low, 0.0f, 2.0f);
    EXPECT_NEAR(high, 255.0f, 2.0f);
    for (bool dithering : {false, true}) {
        const auto used = levelsAfter(original, *table.get(), spread, dithering);
        EXPECT_EQ(used.size(), 8u) << dithering;
    }
}

TEST(SpreadOverLevels, FollowsTheGraysOfTheTable)
{
    kgraph::GSBitmap original;
    makeRamp(original, 12, 62);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    // The end grays lie well inside 0 to 255, so a spread aimed at black and white whatever the
    // table would fail. Here 140 / 49 calls for a contrast near 286 and a brightness near 6.
    const unsigned char grays[8] = {40, 60, 80, 100, 120, 140, 160, 180};
    for (int i = 0; i < 8; ++i)
        kgraph::colortableEntries(*table.get())[i] = RGBQUAD{grays[i], grays[i], grays[i], 0};
    const kgraph::adjustment_t spread = pipeline::spreadOverLevels(original, *table.get(), {});
    const float gain = static_cast<float>(spread.contrast) / 100;
    EXPECT_NEAR(gain * percentile(original, 1) + static_cast<float>(spread.brightness), 40.0f, 2.0f);
    EXPECT_NEAR(gain * percentile(original, 99) + static_cast<float>(spread.brightness), 180.0f, 2.0f);
}

TEST(SpreadOverLevels, StaysWithinTheLimitsWhereTheEndsCannotBeReached)
{
    const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::GSBitmap fog;
    makeRamp(fog, 110, 150); // would need a brightness far below -100
    const auto before = levelsAfter(fog, *table.get(), {}, false);
    const kgraph::adjustment_t spread = pipeline::spreadOverLevels(fog, *table.get(), {});
    // The percentiles are 110 and 149; filling the range would take a gain near 6.5 and a
    // brightness near -719. With brightness held at -100, a gain near 1.76 puts them at about 93
    // and 162, each some 93 short of its end.
    EXPECT_EQ(spread.brightness, -100);
    // Both ends miss their level by the same amount: the middle lands mid-way.
    const float gain = static_cast<float>(spread.contrast) / 100;
    const float middle = gain * (percentile(fog, 1) + percentile(fog, 99)) / 2 - 100;
    EXPECT_NEAR(middle, 127.5f, 2.0f);
    EXPECT_GT(levelsAfter(fog, *table.get(), spread, false).size(), before.size());

    // Both percentiles are 90, so there is no range to divide by. Only the limits are required of
    // the result.
    kgraph::GSBitmap flat;
    makeRamp(flat, 90, 90);
    const kgraph::adjustment_t flatSpread = pipeline::spreadOverLevels(flat, *table.get(), {});
    EXPECT_GE(flatSpread.contrast, 0);
    EXPECT_LE(flatSpread.contrast, 1000);
    EXPECT_GE(flatSpread.brightness, -100);
    EXPECT_LE(flatSpread.brightness, 100);

    kgraph::GSBitmap black;
    makeRamp(black, 0, 0);
    const kgraph::adjustment_t blackSpread = pipeline::spreadOverLevels(black, *table.get(), {});
    // No contrast can lift an intensity of 0, and brightness 0 already puts it on the first gray.
    // The contrast ends at its upper limit.
    EXPECT_EQ(blackSpread.contrast, 1000);
    EXPECT_EQ(blackSpread.brightness, 0);

    // Nothing to spread over: the defaults.
    auto descending = kgraph::resetColortable(kgraph::createColortable(8));
    // Reversed, the table's first gray is above its last, so there is no rising range to spread
    // over.
    for (int i = 0; i < 8; ++i)
        kgraph::colortableEntries(*descending.get())[i] = kgraph::colortableEntries(*table.get())[7 - i];
    const kgraph::adjustment_t unchanged = pipeline::spreadOverLevels(fog, *descending.get(), {});
    EXPECT_EQ(unchanged.contrast, 100);
    EXPECT_EQ(unchanged.brightness, 0);
    const kgraph::adjustment_t empty = pipeline::spreadOverLevels(kgraph::GSBitmap(), *table.get(), {});
    EXPECT_EQ(empty.contrast, 100);
}

TEST(DrawZoomed, RepeatsEveryPixelAsASquareAndClips)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 7, 5, varied);
    // The picture drawn at its own size is the reference for the zoomed drawings. The last field
    // of the surface is the row length in bytes, four to a pixel.
    std::vector<std::uint32_t> plain(35);
    DrawSurface one{plain.data(), 7, 5, 7 * 4};
    picture.draw(&one, 0, 0);

    // Zoom 1 must equal the plain drawing. At zoom 3 the surface pixel (4, 5) shows picture pixel
    // (1, 1), by integer division.
    for (int zoom : {1, 3, 8}) {
        const int width = 7 * zoom, height = 5 * zoom;
        std::vector<std::uint32_t> large(static_cast<std::size_t>(width * height), 0);
        DrawSurface surface{large.data(), width, height, width * 4};
        pipeline::drawZoomed(picture, zoom, &surface);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(large[static_cast<std::size_t>(y * width + x)],
                          plain[static_cast<std::size_t>((y / zoom) * 7 + x / zoom)])
                    << zoom << " " << x << " " << y;
    }

    // A surface smaller than the picture, with a wider stride: nothing is
    // written beyond its width or height.
    std::vector<std::uint32_t> small(10 * 4, 0);
    // At zoom 2 the picture needs 14 x 10 but the surface is 8 x 4, in rows of 10. Columns 8 and 9
    // belong to the buffer but not the surface and must stay 0.
    DrawSurface clipped{small.data(), 8, 4, 10 * 4};
    pipeline::drawZoomed(picture, 2, &clipped);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(small[static_cast<std::size_t>(y * 10 + x)], x < 8 ? plain[static_cast<std::size_t>((y / 2) * 7 + x / 2)] : 0u);
}
