// The dithering methods beside the classic Floyd-Steinberg pass: the
// kernel tables, the one diffusion routine they drive, serpentine
// scanning, strength, linear light and the threshold tiles.

#include "kgraph/dither.h"
#include "kgraph/testhooks.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>

using namespace testsupport;
using kgraph::DitherMethod;

namespace kgraph {
// Names failing cases by their method.
void PrintTo(DitherMethod method, std::ostream* out)
{
    *out << ditherMethodName(method);
}
} // namespace kgraph

namespace {

// rampValue and mixedValue divide by these sizes less one, so their ramps reach their full range
// only in pictures of this size.
constexpr int deviceWidth = 160;
constexpr int deviceHeight = 146;

// GoogleTest accepts no hyphens in the names of parameterized cases, so "sierra-lite" becomes
// "sierralite". The names must still differ after that.
std::string methodCase(const ::testing::TestParamInfo<DitherMethod>& info)
{
    std::string name = kgraph::ditherMethodName(info.param);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

// Picks from the full list of methods by a property, in list order, so that a new method joins the
// suites that fit it without being added by hand.
std::vector<DitherMethod> methodsWhere(bool (*keep)(DitherMethod))
{
    std::vector<DitherMethod> methods;
    for (DitherMethod method : kgraph::ditherMethods)
        if (keep(method))
            methods.push_back(method);
    return methods;
}

// The presence of a kernel table decides, not a list kept here; tests built on this filter may
// dereference the kernel.
bool diffuses(DitherMethod method)
{
    return kgraph::diffusionKernel(method) != nullptr;
}
bool dithers(DitherMethod method)
{
    return method != DitherMethod::None;
}
// For a method without a threshold tile the ranks pointer is null.
bool isOrdered(DitherMethod method)
{
    return kgraph::thresholdTile(method).ranks != nullptr;
}

// Strength, serpentine and linear stay at their defaults, so a test changes only what it is about.
kgraph::ditheroptions_t optionsFor(DitherMethod method)
{
    kgraph::ditheroptions_t options;
    options.method = method;
    return options;
}

// Level indices row by row in storage order, without row padding.
std::vector<unsigned char> levelsOf(const kgraph::GSBitmap& picture)
{
    const int width = picture.header()->biWidth;
    // The rows are copied without their padding, so the level at a row and column is found at row
    // * width + column. The tests below index the result that way.
    const std::size_t rowBytes = stride(static_cast<std::size_t>(width), 8);
    std::vector<unsigned char> result;
    for (int row = 0; row < picture.header()->biHeight; ++row)
        result.insert(result.end(), picture.pixels.get() + row * rowBytes,
                      picture.pixels.get() + row * rowBytes + width);
    return result;
}

// The fixed seed makes a full run repeatable. The tests share this one generator, so the pictures
// a test gets depend on how many numbers were drawn before it: run alone, it sees other pictures
// than in a full run.
std::mt19937 generator(15);

unsigned char randomByte(int, int, int)
{
    // The cast keeps the lowest eight bits of each number drawn; position and channel play no
    // part.
    return static_cast<unsigned char>(generator());
}

unsigned char rampValue(int x, int, int)
{
    // Runs from 0 at column 0 to 255 at column 159, the same in each row; column 80 gives 80 * 255
    // / 159 = 128.
    return static_cast<unsigned char>(x * 255 / (deviceWidth - 1));
}

// A picture with fine detail, smooth parts and both ends of the scale.
unsigned char mixedValue(int x, int row, int channel)
{
    // Three rows in each 17 carry the fine detail: values that jump by 37 from column to column,
    // wrap at 256 and differ between the channels.
    if (row % 17 < 3)
        return static_cast<unsigned char>((x * 37 + row * 11 + channel * 50) % 256);
    // Half the range comes from the column and half from the row. The largest sum is 127 + 127 =
    // 254, so the cast cuts nothing off.
    return static_cast<unsigned char>(x * 255 / (deviceWidth - 1) / 2 + row * 127 / (deviceHeight - 1));
}

// Gives each test its own table of eight grays. GoogleTest builds a new fixture for each test, so
// a test may overwrite the table's entries without changing the results of another.
class DitherTest : public ::testing::Test {
protected:
    DitherTest() : table(kgraph::resetColortable(kgraph::createColortable(8))) {}

    // The conversion works in place and turns the 24-bit picture into level indices. It therefore
    // runs on a copy, and a test can convert the same original many times with different options.
    std::vector<unsigned char> convert(const kgraph::GSBitmap& original, const kgraph::ditheroptions_t& options,
                                       const kgraph::grayfactors_t& factors = {},
                                       const kgraph::adjustment_t& adjustment = {})
    {
        kgraph::GSBitmap copy;
        copy.assign(original);
        kgraph::convertToGrayscale(copy, *table.get(), factors, adjustment, options);
        return levelsOf(copy);
    }

    // Share of each level in per cent.
    std::vector<double> shares(const std::vector<unsigned char>& levels) const
    {
        // One slot for each of the eight levels. A level is used directly as the index, so it must
        // be below 8.
        std::vector<double> result(8, 0.0);
        for (unsigned char level : levels)
            result[level] += 100.0 / static_cast<double>(levels.size());
        return result;
    }

    ucl::stl::ArrayPtr<kgraph::colortable_t> table;
};

} // namespace

// Kernel tables.

class KernelTable : public ::testing::TestWithParam<DitherMethod> {};

// A divisor that did not match the weights would make the picture drift lighter or darker, and a
// share pointing backwards would reach a pixel already decided.
TEST_P(KernelTable, WeightsAddUpToTheDivisorAndPointForwardInTheScan)
{
    // The suite is instantiated only with methods that have a kernel, so the pointer is not null
    // here.
    const kgraph::diffusionkernel_t& kernel = *kgraph::diffusionKernel(GetParam());
    EXPECT_EQ(kernel.method, GetParam());
    // Asserted and not just expected, because the loop below reads that many shares.
    ASSERT_GE(kernel.count, 1);
    ASSERT_LE(kernel.count, 12);
    int sum = 0;
    std::set<std::pair<int, int>> offsets;
    for (int i = 0; i < kernel.count; ++i) {
        const kgraph::kernelshare_t& share = kernel.shares[i];
        EXPECT_GT(share.weight, 0);
        sum += share.weight;
        EXPECT_TRUE(offsets.insert({share.dx, share.dy}).second) << "offset repeated";
        // Left to right: to the right in this row, or any later row.
        EXPECT_TRUE(share.dy > 0 || (share.dy == 0 && share.dx > 0)) << share.dx << "," << share.dy;
        // Mirrored for a right-to-left row: to the left in this row, or later.
        const int mirrored = -share.dx;
        EXPECT_TRUE(share.dy > 0 || (share.dy == 0 && mirrored < 0)) << share.dx << "," << share.dy;
        EXPECT_LE(std::abs(share.dx), 2);
        EXPECT_LE(share.dy, 2);
    }
    // Atkinson passes on exactly 6/8 and drops the rest; the others all.
    if (GetParam() == DitherMethod::Atkinson) {
        EXPECT_EQ(kernel.divisor, 8);
        EXPECT_EQ(sum, 6);
    } else {
        EXPECT_EQ(sum, kernel.divisor);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTable, ::testing::ValuesIn(methodsWhere(diffuses)), methodCase);

TEST(KernelTable, FloydSteinbergIsTheClassicSplit)
{
    const kgraph::diffusionkernel_t& kernel = *kgraph::diffusionKernel(DitherMethod::FloydSteinberg);
    ASSERT_EQ(kernel.count, 4);
    EXPECT_EQ(kernel.divisor, 16);
    // Each line is dx, dy and weight, in the order the table must list them. The weights 7 + 1 + 5
    // + 3 make up the divisor 16.
    const int expected[4][3] = {{1, 0, 7}, {1, 1, 1}, {0, 1, 5}, {-1, 1, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kernel.shares[i].dx, expected[i][0]);
        EXPECT_EQ(kernel.shares[i].dy, expected[i][1]);
        EXPECT_EQ(kernel.shares[i].weight, expected[i][2]);
    }
    EXPECT_EQ(kgraph::diffusionKernel(DitherMethod::Bayer8), nullptr);
    EXPECT_EQ(kgraph::diffusionKernel(DitherMethod::None), nullptr);
}

// The kernel-table routine with the Floyd-Steinberg table is the classic
// pass, bit for bit: it is what every other kernel runs through.
TEST_F(DitherTest, KernelRoutineWithTheFloydSteinbergTableIsTheClassicPass)
{
    // Widths run from 1 to 50 and heights from 1 to 12, so single columns and single rows come up
    // too, where shares fall outside the picture.
    for (int trial = 0; trial < 200; ++trial) {
        kgraph::GSBitmap picture;
        const int width = 1 + static_cast<int>(generator() % 50);
        const int height = 1 + static_cast<int>(generator() % 12);
        makeColourPicture(picture, width, height, randomByte);
        // Trials 1, 4, 7 and so on fill the table with random grays, neither sorted nor distinct.
        // Nothing resets it, so the two trials after each use the same grays again.
        if (trial % 3 == 1) {
            RGBQUAD* entries = kgraph::colortableEntries(*table.get());
            for (int i = 0; i < 8; ++i) {
                const auto gray = static_cast<BYTE>(generator());
                entries[i] = RGBQUAD{gray, gray, gray, 0};
            }
        }
        // The fixed 0.5 keeps the sum above 0 even when both random factors are 0; factors adding
        // up to 0 are refused with an exception.
        const kgraph::grayfactors_t factors{static_cast<float>(generator() % 1000) / 997.0f, 0.5f,
                                            static_cast<float>(generator() % 1000) / 1000.0f};
        // The second value runs from -100 to 99. The cast comes before the subtraction, since the
        // generator's numbers are unsigned and would wrap below 0.
        const kgraph::adjustment_t adjustment{static_cast<int>(generator() % 1000),
                                              static_cast<int>(generator() % 200) - 100};
        kgraph::GSBitmap classic;
        classic.assign(picture);
        std::vector<float> classicTrace, kernelTrace;
        kgraph::testhooks::traceDiffusion(&classicTrace);
        classic.convertToGrayscale(*table.get(), factors, adjustment, true);
        // The trace now goes to the second vector, so each conversion leaves its own record.
        kgraph::testhooks::traceDiffusion(&kernelTrace);
        kgraph::testhooks::diffuseByKernelTable(true);
        const auto levels = convert(picture, {}, factors, adjustment);
        // Both hooks are put back before the first ASSERT. A failing ASSERT leaves the test at
        // once, and the trace would then still point at vectors that are gone.
        kgraph::testhooks::diffuseByKernelTable(false);
        kgraph::testhooks::traceDiffusion(nullptr);
        ASSERT_EQ(levels, levelsOf(classic)) << "trial " << trial;
        ASSERT_EQ(kernelTrace.size(), classicTrace.size());
        // Compares the bits of the floats, which is stricter than ==: 0.0 and -0.0 would count as
        // different. The sizes were asserted equal first, so the comparison stays inside both
        // vectors.
        ASSERT_EQ(std::memcmp(kernelTrace.data(), classicTrace.data(), kernelTrace.size() * sizeof(float)), 0)
            << "trial " << trial;
    }
}

// The last argument of the member function chooses between the two classic conversions: true must
// match the default options, false the method None.
TEST_F(DitherTest, DefaultOptionsAreTheClassicConversion)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, deviceWidth, deviceHeight, mixedValue);
    kgraph::GSBitmap classic;
    classic.assign(picture);
    classic.convertToGrayscale(*table.get(), {}, {}, true);
    EXPECT_EQ(convert(picture, {}), levelsOf(classic));
    // The conversion above replaced the colours by level indices, so the picture is copied afresh
    // for the second one.
    classic.assign(picture);
    classic.convertToGrayscale(*table.get(), {}, {}, false);
    EXPECT_EQ(convert(picture, optionsFor(DitherMethod::None)), levelsOf(classic));
    EXPECT_TRUE(kgraph::isClassicConversion({}));
    EXPECT_TRUE(kgraph::isClassicConversion(optionsFor(DitherMethod::None)));
    EXPECT_FALSE(kgraph::isClassicConversion(optionsFor(DitherMethod::Atkinson)));
}

// Every method.

class EveryMethod : public DitherTest, public ::testing::WithParamInterface<DitherMethod> {};

TEST_P(EveryMethod, RampUsesAllEightLevels)
{
    kgraph::GSBitmap ramp;
    makeColourPicture(ramp, deviceWidth, deviceHeight, rampValue);
    const auto levels = convert(ramp, optionsFor(GetParam()));
    // Comparing whole sets checks both sides: no level is left out, and no index above 7 turns up.
    EXPECT_EQ(std::set<unsigned char>(levels.begin(), levels.end()),
              (std::set<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// With strength 0 the scan direction and the light scale must make no difference either, so all
// four combinations are held against the same plain result.
TEST_P(EveryMethod, StrengthZeroIsNoDithering)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, deviceWidth, deviceHeight, mixedValue);
    const kgraph::grayfactors_t factors{0.2f, 0.5f, 0.3f};
    // The second adjustment moves the tones, so the match is also tested away from the neutral
    // setting.
    for (const kgraph::adjustment_t adjustment : {kgraph::adjustment_t{}, kgraph::adjustment_t{137, -9}}) {
        const auto plain = convert(picture, optionsFor(DitherMethod::None), factors, adjustment);
        for (bool serpentine : {false, true})
            for (bool linear : {false, true}) {
                kgraph::ditheroptions_t options = optionsFor(GetParam());
                options.strength = 0;
                options.serpentine = serpentine;
                options.linear = linear;
                EXPECT_EQ(convert(picture, options, factors, adjustment), plain)
                    << "serpentine " << serpentine << " linear " << linear;
            }
    }
}

TEST_P(EveryMethod, KeepsTheHeaderAndFailuresOfTheConversion)
{
    kgraph::GSBitmap picture;
    // With a width of 7 the rows need padding both before and after the conversion: 21 bytes grow
    // to 24, and 7 to 8.
    makeUniformPicture(picture, 7, 3, 90, 90, 90);
    kgraph::GSBitmap classic;
    classic.assign(picture);
    classic.convertToGrayscale(*table.get(), {}, {}, true);
    kgraph::GSBitmap copy;
    copy.assign(picture);
    kgraph::convertToGrayscale(copy, *table.get(), {}, {}, optionsFor(GetParam()));
    ASSERT_EQ(copy.pixels.size(), classic.pixels.size());
    // Compares 72 bytes: the 40 of the header and 8 palette entries of 4 bytes each.
    EXPECT_EQ(std::memcmp(copy.bitmapInfo.get(), classic.bitmapInfo.get(), 40 + 4 * 8), 0);

    // Factors adding up to 0 are refused and leave the picture as it was.
    const unsigned char* before = picture.pixels.get();
    EXPECT_THROW(kgraph::convertToGrayscale(picture, *table.get(), {0, 0, 0}, {}, optionsFor(GetParam())),
                 std::runtime_error);
    // The same pointer shows that the pixel buffer was not replaced, and the bit count below that
    // the header still describes a colour picture.
    EXPECT_EQ(picture.pixels.get(), before);
    EXPECT_EQ(picture.header()->biBitCount, 24);
    // A converted picture is not converted again.
    kgraph::convertToGrayscale(copy, *table.get(), {}, {}, optionsFor(GetParam()));
    EXPECT_EQ(copy.header()->biBitCount, 8);
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, ::testing::ValuesIn(kgraph::ditherMethods), methodCase);

// Every method that dithers.

class DitheringMethod : public DitherTest, public ::testing::WithParamInterface<DitherMethod> {};

TEST_P(DitheringMethod, FlatMidGrayGivesTheSharesItsGrayImplies)
{
    // Gray 128 lies 19/37 of the way from level 3 (109) to level 4 (146).
    kgraph::GSBitmap field;
    makeUniformPicture(field, deviceWidth, deviceHeight, 128, 128, 128);
    const auto share = shares(convert(field, optionsFor(GetParam())));
    // Bayer's 4 x 4 tile has 16 thresholds, so it can only make shares in
    // steps of 1/16: it is allowed half a step. Every other within 1 %.
    const kgraph::thresholdtile_t tile = kgraph::thresholdTile(GetParam());
    // The 4 x 4 tile gets 3.125 per cent. Its nearest share is 8/16 = 50 per cent, 1.35 away from
    // the ideal 51.35, which the 1 per cent of the others would refuse.
    const double tolerance = tile.side == 4 ? 100.0 / 32 : 1.0;
    RecordProperty("level4_percent", std::to_string(share[4]));
    EXPECT_NEAR(share[4], 100.0 * 19 / 37, tolerance);
    EXPECT_NEAR(share[3], 100.0 * 18 / 37, tolerance);
    // The two shares must make up the whole, so a single pixel on a third level fails the test;
    // 1e-9 only allows for rounding in the sums.
    EXPECT_NEAR(share[3] + share[4], 100.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Methods, DitheringMethod, ::testing::ValuesIn(methodsWhere(dithers)), methodCase);

// Serpentine scanning.

class Serpentine : public DitherTest, public ::testing::WithParamInterface<DitherMethod> {};

TEST_P(Serpentine, DiffersFromRasterAndIsDeterministic)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, deviceWidth, deviceHeight, mixedValue);
    kgraph::ditheroptions_t options = optionsFor(GetParam());
    const auto raster = convert(picture, options);
    options.serpentine = true;
    const auto serpentine = convert(picture, options);
    EXPECT_NE(serpentine, raster);
    // A repeated run must give the same levels, so nothing may carry over from one conversion to
    // the next.
    EXPECT_EQ(convert(picture, options), serpentine);
    // The first row is scanned left to right either way.
    EXPECT_TRUE(std::equal(raster.begin(), raster.begin() + deviceWidth, serpentine.begin()));
}

// A row scanned right to left with the mirrored kernel is the mirror of
// that row scanned left to right: a picture mirrored and moved down by a
// black row (which passes on no error) gives the mirrored result.
TEST_P(Serpentine, BackwardRowsMirrorTheKernel)
{
    // The lambda below captures nothing and reaches the picture through this static pointer. It is
    // set again in each run and is valid only until the test returns.
    static kgraph::GSBitmap* source;
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 23, 9, randomByte);
    source = &picture;
    kgraph::GSBitmap mirrored;
    // Column x takes its colour from column 22 - x, and the extra row swaps odd and even rows. A
    // row scanned left to right in one picture is thus scanned right to left in the other.
    makeColourPicture(mirrored, 23, 10, [](int x, int row, int channel) -> unsigned char {
        if (row == 0)
            return 0;
        return static_cast<unsigned char>(pixelAt(*source, 22 - x, row - 1)[static_cast<std::size_t>(channel)]);
    });
    kgraph::ditheroptions_t options = optionsFor(GetParam());
    options.serpentine = true;
    const auto levels = convert(picture, options);
    const auto mirroredLevels = convert(mirrored, options);
    // Row r, column x of the picture belongs to row r + 1, column 22 - x of the mirrored one: the
    // first pixel is compared with index 1 * 23 + 22 = 45.
    for (int row = 0; row < 9; ++row)
        for (int x = 0; x < 23; ++x)
            ASSERT_EQ(mirroredLevels[static_cast<std::size_t>((row + 1) * 23 + 22 - x)],
                      levels[static_cast<std::size_t>(row * 23 + x)])
                << "row " << row << " column " << x;
}

INSTANTIATE_TEST_SUITE_P(Kernels, Serpentine, ::testing::ValuesIn(methodsWhere(diffuses)), methodCase);

// Linear light.

struct LinearCase {
    DitherMethod method;
    // Must lie between 1 and 255: at 0 the mean would be divided by a linear intensity of 0.
    int gray;
};

// Each case converts a flat field of one gray and weighs the light the result gives off. The mean
// is taken over linear intensities and not over gray values, since that is how the eye blends fine
// dots.
class LinearLight : public DitherTest, public ::testing::WithParamInterface<LinearCase> {
protected:
    // The sRGB decoding curve, from a gray of 0 to 255 to an intensity of 0 to 1. Grays up to 10
    // fall on its straight part, as 10 / 255 = 0.039.
    static double linear(double gray)
    {
        const double c = gray / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }

    // Mean linear-light intensity of the converted field over that of the field.
    double relativeMean(const kgraph::ditheroptions_t& options)
    {
        kgraph::GSBitmap field;
        const auto gray = static_cast<unsigned char>(GetParam().gray);
        makeUniformPicture(field, deviceWidth, deviceHeight, gray, gray, gray);
        const RGBQUAD* entries = kgraph::colortableEntries(*table.get());
        double sum = 0;
        const auto levels = convert(field, options);
        for (unsigned char level : levels)
            sum += linear(entries[level].rgbBlue);
        // A result of 1 means the brightness was kept, above 1 that the field came out too light.
        return sum / static_cast<double>(levels.size()) / linear(gray);
    }
};

TEST_P(LinearLight, KeepsTheMeanLinearIntensityOfAFlatField)
{
    kgraph::ditheroptions_t options = optionsFor(GetParam().method);
    options.linear = true;
    // From here on the name stands for the ratio and hides the fixture's function of the same
    // name.
    const double linear = relativeMean(options);
    // The empty options stand for the default conversion whatever method the case names, so cases
    // with the same gray share this figure.
    const double encoded = relativeMean({});
    // The figures, in per cent off the field's linear intensity (--gtest_output=json shows them).
    RecordProperty("linear_off_percent", std::to_string(100 * (linear - 1)));
    RecordProperty("default_off_percent", std::to_string(100 * (encoded - 1)));
    EXPECT_NEAR(linear, 1.0, 0.01);
    // The default, diffusing on the encoded scale, misses by more.
    EXPECT_GT(std::fabs(encoded - 1.0), 0.01);
}

// Eight methods with six grays each make 48 cases. Atkinson, which passes on only 6/8 of the
// error, is not among them.
std::vector<LinearCase> linearCases()
{
    std::vector<LinearCase> cases;
    for (DitherMethod method : {DitherMethod::FloydSteinberg, DitherMethod::JarvisJudiceNinke, DitherMethod::Stucki,
                                DitherMethod::Burkes, DitherMethod::Sierra, DitherMethod::TwoRowSierra,
                                DitherMethod::SierraLite, DitherMethod::BlueNoise})
        for (int gray : {20, 50, 90, 128, 160, 200})
            cases.push_back({method, gray});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fields, LinearLight, ::testing::ValuesIn(linearCases()),
                         [](const ::testing::TestParamInfo<LinearCase>& info) {
                             std::string name = kgraph::ditherMethodName(info.param.method);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             // The gray is part of the name because each method appears six times
                             // and the names must differ, as in "fsGray20" and "fsGray50".
                             return name + "Gray" + std::to_string(info.param.gray);
                         });

// Threshold tiles.

class ThresholdTile : public ::testing::TestWithParam<DitherMethod> {};

TEST_P(ThresholdTile, HoldsEveryRankOnce)
{
    const kgraph::thresholdtile_t tile = kgraph::thresholdTile(GetParam());
    ASSERT_NE(tile.ranks, nullptr);
    const int cells = tile.side * tile.side;
    std::vector<int> seen(static_cast<std::size_t>(cells), 0);
    for (int i = 0; i < cells; ++i) {
        // Asserted before the rank is used as an index into the counters.
        ASSERT_LT(tile.ranks[i], cells);
        ++seen[tile.ranks[i]];
    }
    // There are as many counters as cells, so if each stands at 1, no rank is missing and none is
    // repeated.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), cells);
}

INSTANTIATE_TEST_SUITE_P(Tiles, ThresholdTile, ::testing::ValuesIn(methodsWhere(isOrdered)), methodCase);

TEST(ThresholdTile, BayerFourIsTheClassicMatrix)
{
    const kgraph::thresholdtile_t tile = kgraph::thresholdTile(DitherMethod::Bayer4);
    ASSERT_EQ(tile.side, 4);
    // The tile row by row, four ranks to a row. The side is asserted above, so the comparison
    // reads exactly the 16 ranks there are.
    const std::uint16_t classic[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    EXPECT_TRUE(std::equal(classic, classic + 16, tile.ranks));
    EXPECT_EQ(kgraph::thresholdTile(DitherMethod::Bayer8).side, 8);
    EXPECT_EQ(kgraph::thresholdTile(DitherMethod::Atkinson).ranks, nullptr);
}

// Blue noise has no clumps: at any threshold, every 8 x 8 window of the
// tile holds close to its share of the pixels below it, where white noise
// scatters as a binomial count.
TEST(ThresholdTile, BlueNoiseSpreadsEveryLevelEvenly)
{
    const kgraph::thresholdtile_t tile = kgraph::thresholdTile(DitherMethod::BlueNoise);
    ASSERT_EQ(tile.side, 64);
    for (double share : {0.125, 0.25, 0.5, 0.75}) {
        double sum = 0, squares = 0;
        int windows = 0;
        // Windows start at each fourth row and column, 16 x 16 = 256 of them, so neighbours
        // overlap by half. The remainder by 64 carries a window over the edge, as the tile does
        // when repeated: one starting at row 60 covers rows 60 to 63 and 0 to 3.
        for (int top = 0; top < 64; top += 4)
            for (int left = 0; left < 64; left += 4) {
                int count = 0;
                for (int y = top; y < top + 8; ++y)
                    for (int x = left; x < left + 8; ++x)
                        count += tile.ranks[(y % 64) * 64 + x % 64] < 4096 * share;
                sum += count;
                squares += static_cast<double>(count) * count;
                ++windows;
            }
        const double mean = sum / windows;
        const double variance = squares / windows - mean * mean;
        // Holds exactly for a tile with each rank once, since each cell lies in four windows: for
        // 0.125 that is 4 * 512 / 256 = 8 = 64 * 0.125. Only the spread below tells blue noise
        // from white.
        EXPECT_NEAR(mean, 64 * share, 1e-9);
        // A binomial count would have the variance 64 * share * (1 - share), and a quarter of that
        // is the limit: at a share of 0.5, 4 instead of 16.
        EXPECT_LT(variance, 64 * share * (1 - share) / 4) << "share " << share;
    }
}

// Names.

TEST(DitherMethodNames, RoundTripAndRefuseOthers)
{
    std::set<std::string> names;
    for (DitherMethod method : kgraph::ditherMethods) {
        const std::string name = kgraph::ditherMethodName(method);
        // insert reports false for a name already present, so two methods sharing a name fail
        // here.
        EXPECT_TRUE(names.insert(name).second) << name;
        DitherMethod parsed = DitherMethod::None;
        EXPECT_TRUE(kgraph::ditherMethodFromName(name, parsed)) << name;
        EXPECT_EQ(parsed, method);
        EXPECT_STRNE(kgraph::ditherMethodTitle(method), "");
    }
    // Spells out the complete set, so adding, dropping or renaming a method must be matched here.
    EXPECT_EQ(names, (std::set<std::string>{"none", "fs", "atkinson", "jjn", "stucki", "burkes", "sierra", "sierra2",
                                            "sierra-lite", "bayer4", "bayer8", "bluenoise", "dbs"}));
    // A refused name must leave the output argument alone. The value set here is checked after all
    // the attempts, which cover an empty name, wrong case, an unknown name and one cut short.
    DitherMethod untouched = DitherMethod::Stucki;
    for (const char* other : {"", "FS", "floyd", "sierra3", "bayer"})
        EXPECT_FALSE(kgraph::ditherMethodFromName(other, untouched)) << other;
    EXPECT_EQ(untouched, DitherMethod::Stucki);
}
