// The area stretch: a box filter with fractional edge weights, fed row by
// row.

#include "kgraph/areastretch.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

using namespace testsupport;

namespace {

std::vector<unsigned char> rowValues;

// A picture of `height` rows that all hold `values` (one channel shown,
// all three equal).
void makeRows(kgraph::GSBitmap& picture, const std::vector<unsigned char>& values, int height)
{
    rowValues = values;
    makeColourPicture(picture, static_cast<int>(values.size()), height,
                      [](int x, int, int) { return rowValues[static_cast<std::size_t>(x)]; });
}

std::vector<unsigned> firstRow(const kgraph::GSBitmap& picture)
{
    std::vector<unsigned> values;
    for (int x = 0; x < picture.header()->biWidth; ++x)
        values.push_back(pixelAt(picture, x, 0)[0]);
    return values;
}

struct RowCase {
    const char* name;
    std::vector<unsigned char> row;
    unsigned width;
    std::vector<unsigned> expected;
};

class AreaRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(AreaRow, AveragesWhatEachResultPixelCovers)
{
    kgraph::GSBitmap picture;
    makeRows(picture, GetParam().row, 3);
    kgraph::resizeArea(picture, GetParam().width, 3);
    EXPECT_EQ(firstRow(picture), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AreaRow,
    ::testing::Values(
        // The bilinear stretch samples 10, 30 here; the area one averages.
        RowCase{"WholeFactor", {10, 20, 30, 40}, 2, {15, 35}},
        // Each result pixel covers one and a half: (10 + 20 / 2) / 1.5 and (20 / 2 + 30) / 1.5.
        RowCase{"FractionalEdges", {10, 20, 30}, 2, {13, 27}},
        RowCase{"HalvesRoundUp", {0, 1}, 1, {1}},
        RowCase{"SameSize", {7, 200, 13}, 3, {7, 200, 13}},
        // Enlarging repeats each source pixel over the part it covers.
        RowCase{"Enlarging", {10, 20}, 4, {10, 10, 20, 20}},
        RowCase{"EnlargingByAFraction", {0, 90}, 3, {0, 45, 90}}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// Every result pixel against a count over the common fine grid: the
// source x result grid in which each cell lies in exactly one source and
// one result pixel.
TEST(AreaStretch, MatchesTheAverageOverTheFineGrid)
{
    std::mt19937 generator(2048);
    for (int trial = 0; trial < 300; ++trial) {
        std::size_t sourceWidth = 1 + generator() % 13, sourceHeight = 1 + generator() % 11;
        std::size_t width = 1 + generator() % 13, height = 1 + generator() % 11;
        if (trial % 50 == 0) {
            // Row overlaps beyond 257, which take the wide multiplication.
            sourceWidth = 1 + generator() % 3;
            width = 1 + generator() % 2;
            sourceHeight = 300 + generator() % 100;
            height = 258 + generator() % 40;
        }
        const unsigned channels = trial % 2 ? 3 : 1;
        std::vector<std::vector<unsigned char>> rows(sourceHeight);
        for (auto& row : rows) {
            row.resize(sourceWidth * channels);
            for (auto& byte : row)
                byte = static_cast<unsigned char>(generator());
        }
        kgraph::AreaStretch stretch(sourceWidth, sourceHeight, width, height, channels);
        for (const auto& row : rows)
            stretch.addRow(row.data());
        ASSERT_TRUE(stretch.complete());
        for (std::size_t r = 0; r < height; ++r)
            for (std::size_t k = 0; k < width; ++k)
                for (unsigned channel = 0; channel < channels; ++channel) {
                    std::uint64_t sum = 0;
                    for (std::size_t y = r * sourceHeight; y < (r + 1) * sourceHeight; ++y)
                        for (std::size_t x = k * sourceWidth; x < (k + 1) * sourceWidth; ++x)
                            sum += rows[y / height][x / width * channels + channel];
                    const std::uint64_t cells = sourceWidth * sourceHeight;
                    ASSERT_EQ(stretch.resultRow(r)[k * channels + channel], (2 * sum + cells) / (2 * cells))
                        << sourceWidth << "x" << sourceHeight << " to " << width << "x" << height << " at " << k
                        << "," << r;
                }
    }
}

// Past 2^16 result rows the row overlaps no longer fit 16-bit multiplies.
// A column of 70,001 rows into 65,537 to 66,000: each result row is the
// sum of the source rows it meets, times the length they share.
TEST(AreaStretch, OverlapsBeyondSixteenBitsAreWeighedWhole)
{
    std::mt19937 generator(65537);
    const std::uint64_t sourceHeight = 70001;
    const std::uint64_t height = 65537 + generator() % 464;
    std::vector<unsigned char> column(sourceHeight);
    for (auto& value : column)
        value = static_cast<unsigned char>(generator());
    kgraph::AreaStretch stretch(1, sourceHeight, 1, height, 1);
    for (const auto& value : column)
        stretch.addRow(&value);
    ASSERT_TRUE(stretch.complete());
    for (std::uint64_t r = 0; r < height; ++r) {
        // Result row r covers [r x sourceHeight, (r + 1) x sourceHeight),
        // source row y covers [y x height, (y + 1) x height).
        const std::uint64_t start = r * sourceHeight, end = start + sourceHeight;
        std::uint64_t sum = 0;
        for (std::uint64_t y = start / height; y * height < end; ++y)
            sum += column[y] * (std::min(end, (y + 1) * height) - std::max(start, y * height));
        ASSERT_EQ(stretch.resultRow(r)[0], (2 * sum + sourceHeight) / (2 * sourceHeight)) << "row " << r;
    }
}

TEST(AreaStretch, RowsFedTogetherGiveWhatRowsFedOneByOneGive)
{
    std::mt19937 generator(146);
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t sourceWidth = 1 + generator() % 40, width = 1 + generator() % 12;
        // Up to a few thousand rows into one or two, so whole rows pile up.
        const std::size_t sourceHeight = 1 + generator() % (trial % 3 ? 60 : 3000), height = 1 + generator() % 5;
        const std::size_t stride = sourceWidth * 3 + generator() % 5;
        std::vector<unsigned char> rows(stride * sourceHeight);
        for (auto& byte : rows)
            byte = static_cast<unsigned char>(generator());
        kgraph::AreaStretch oneByOne(sourceWidth, sourceHeight, width, height, 3);
        kgraph::AreaStretch together(sourceWidth, sourceHeight, width, height, 3);
        for (std::size_t y = 0; y < sourceHeight; ++y)
            oneByOne.addRow(rows.data() + y * stride);
        // In blocks of varying length, as a reader hands them on.
        for (std::size_t y = 0; y < sourceHeight;) {
            const std::size_t count = std::min<std::size_t>(1 + generator() % 9, sourceHeight - y);
            together.addRows(rows.data() + y * stride, count, stride);
            y += count;
        }
        ASSERT_TRUE(together.complete());
        for (std::size_t r = 0; r < height; ++r)
            ASSERT_EQ(std::memcmp(together.resultRow(r), oneByOne.resultRow(r), width * 3), 0) << "trial " << trial;
    }
}

TEST(AreaStretch, SumsOfManyWhiteRowsDoNotOverflow)
{
    // 70,000 rows of 255 into one: far beyond what 16 or 17 bits hold.
    const std::vector<unsigned char> rows(3 * 70000, 255);
    kgraph::AreaStretch together(1, 70000, 1, 1, 3);
    together.addRows(rows.data(), 70000, 3);
    kgraph::AreaStretch oneByOne(1, 70000, 1, 1, 3);
    for (std::size_t y = 0; y < 70000; ++y)
        oneByOne.addRow(rows.data() + 3 * y);
    for (const kgraph::AreaStretch* stretch : {&together, &oneByOne}) {
        ASSERT_TRUE(stretch->complete());
        EXPECT_EQ(stretch->resultRow(0)[0], 255);
        EXPECT_EQ(stretch->resultRow(0)[2], 255);
    }
}

TEST(AreaStretch, ResultRowsAreReadyWhenTheirLastSourceRowIsFed)
{
    // 10 source rows to 4: result row r ends at source row 2.5 (r + 1).
    kgraph::AreaStretch stretch(3, 10, 2, 4, 1);
    const std::size_t readyAfter[] = {0, 0, 1, 1, 2, 2, 2, 3, 3, 4};
    for (std::size_t y = 0; y < 10; ++y) {
        const auto value = static_cast<unsigned char>(y * 20);
        const unsigned char row[3] = {value, value, value};
        stretch.addRow(row);
        EXPECT_EQ(stretch.rowsDone(), readyAfter[y]) << "after row " << y;
    }
    EXPECT_TRUE(stretch.complete());
    // Rows 0 and 1 and half of row 2: (0 + 20 + 40 / 2) / 2.5 = 16.
    EXPECT_EQ(stretch.resultRow(0)[0], 16);
    const unsigned char extra[3] = {};
    EXPECT_THROW(stretch.addRow(extra), std::logic_error);
}

TEST(AreaStretch, UniformWhiteStaysWhite)
{
    // The bilinear stretch gives 6,572 pixels of 254 here.
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 512, 512, 255, 255, 255);
    kgraph::resizeArea(picture, 160, 146);
    const BITMAPINFOHEADER* header = picture.header();
    ASSERT_EQ(header->biWidth, 160);
    ASSERT_EQ(header->biHeight, 146);
    EXPECT_EQ(header->biSizeImage, 480u * 146);
    EXPECT_EQ(picture.pixels.size(), 480 * 146 + 4);
    for (int row = 0; row < 146; ++row)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ(pixelAt(picture, x, row), (std::vector<unsigned>{255, 255, 255})) << x << "," << row;
}

TEST(AreaStretch, RefusesLikeTheBilinearStretchAndLeavesThePicture)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 4, 4, 1, 2, 3);
    const unsigned char* before = picture.pixels.get();
    try {
        kgraph::resizeArea(picture, 0, 146);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "GSBitmap: Cannot resize to a width or height of 0!");
    }
    try {
        kgraph::resizeArea(picture, 1u << 20, 1u << 12);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "GSBitmap: Picture is too large!");
    }
    EXPECT_EQ(picture.pixels.get(), before);
    EXPECT_EQ(picture.header()->biWidth, 4);
    kgraph::GSBitmap empty;
    kgraph::resizeArea(empty, 160, 146);
    EXPECT_TRUE(empty.pixels.empty());
}

// Fine stripes of period 3 on a 2048 x 2048 picture (1 dark pixel, 2
// light; mean 170). Each result pixel covers 12.8 x 14.03 source pixels.
class FineStripes : public ::testing::Test {
protected:
    struct Spread {
        double mean;
        double deviation;
        int low;
        int high;
    };

    static Spread spreadOf(const kgraph::GSBitmap& picture)
    {
        double sum = 0, squares = 0;
        Spread spread{0, 0, 255, 0};
        for (int row = 0; row < 146; ++row)
            for (int x = 0; x < 160; ++x) {
                const int value = static_cast<int>(pixelAt(picture, x, row)[1]);
                sum += value;
                squares += static_cast<double>(value) * value;
                spread.low = std::min(spread.low, value);
                spread.high = std::max(spread.high, value);
            }
        spread.mean = sum / (160 * 146);
        spread.deviation = std::sqrt(squares / (160 * 146) - spread.mean * spread.mean);
        return spread;
    }

    // The stripes stretched by area and bilinearly.
    void stretchStripes(unsigned char (*value)(int x, int row, int channel))
    {
        makeColourPicture(area, 2048, 2048, value);
        bilinear.assign(area);
        kgraph::resizeArea(area, 160, 146);
        bilinear.resize(160, 146);
    }

    // The figures of both results (--gtest_output=json shows them).
    void record(const Spread& averaged, const Spread& sampled)
    {
        for (const auto& [name, spread] : {std::pair<const char*, Spread>{"area", averaged}, {"bilinear", sampled}}) {
            RecordProperty(std::string(name) + "_mean", std::to_string(spread.mean));
            RecordProperty(std::string(name) + "_deviation", std::to_string(spread.deviation));
            RecordProperty(std::string(name) + "_range", std::to_string(spread.low) + ".." + std::to_string(spread.high));
        }
    }

    kgraph::GSBitmap area;
    kgraph::GSBitmap bilinear;
};

TEST_F(FineStripes, DiagonalStripesAverageToTheirMeanWhereBilinearMakesMoire)
{
    stretchStripes([](int x, int row, int) -> unsigned char { return (x + row) % 3 ? 255 : 0; });
    const Spread averaged = spreadOf(area);
    const Spread sampled = spreadOf(bilinear);
    record(averaged, sampled);
    EXPECT_NEAR(averaged.mean, 170, 1);
    EXPECT_GE(averaged.low, 169);
    EXPECT_LE(averaged.high, 171);
    EXPECT_LT(averaged.deviation, 1);
    // Four samples per pixel fold the stripes into a pattern spanning the scale.
    EXPECT_GT(sampled.deviation, 40);
    EXPECT_LE(sampled.low, 10);
    EXPECT_GE(sampled.high, 245);
}

TEST_F(FineStripes, UprightStripesKeepTheirMeanWithTheBoxRipple)
{
    // A box 12.8 pixels wide holds 4 4/15 periods: the part period left
    // over lets a residue through, a few gray values, where the bilinear
    // result still spans the scale.
    stretchStripes([](int x, int, int) -> unsigned char { return x % 3 ? 255 : 0; });
    const Spread averaged = spreadOf(area);
    const Spread sampled = spreadOf(bilinear);
    record(averaged, sampled);
    EXPECT_NEAR(averaged.mean, 170, 1);
    EXPECT_LT(averaged.deviation, 8);
    EXPECT_GT(sampled.deviation, 10 * averaged.deviation);
}

} // namespace
