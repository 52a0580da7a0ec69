/*
 * Pins down the exact values GSBitmap::resize produces, using pictures small enough to work out by
 * hand and larger ones where rounding shows. The expected values follow one rule: target column x
 * samples the source at x * old width / new width, rows likewise, and the neighbours around that
 * point are mixed by distance and truncated, as mixPixels does. The helpers build gray rows and
 * read pixels back through the shared test support, checking on the way that the three channels
 * agree.
 */
#include "kgraph/gsbitmap.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace testsupport;

namespace {

// A one-row gray picture of the given values.
void makeRow(kgraph::GSBitmap& picture, std::vector<unsigned char> values)
{
    // Static storage lets the lambda below read the values without capturing anything. Each call
    // replaces them, so they have to be set before the picture is built.
    static std::vector<unsigned char> current;
    current = std::move(values);
    makeColourPicture(picture, static_cast<int>(current.size()), 1,
                      [](int x, int, int) -> unsigned char { return current[static_cast<std::size_t>(x)]; });
}

std::vector<unsigned> rowValues(const kgraph::GSBitmap& picture)
{
    std::vector<unsigned> values;
    for (int x = 0; x < picture.header()->biWidth; ++x) {
        const auto pixel = pixelAt(picture, x, 0);
        EXPECT_EQ(pixel[0], pixel[1]);
        EXPECT_EQ(pixel[1], pixel[2]);
        values.push_back(pixel[0]);
    }
    return values;
}

// Counts the pixels of a white picture that came out as 254. Anything lower fails at once, since
// truncation may cost one level at most.
int countBelowWhite(const kgraph::GSBitmap& picture)
{
    int count = 0;
    const int width = picture.header()->biWidth;
    for (int row = 0; row < picture.header()->biHeight; ++row)
        for (int x = 0; x < width; ++x) {
            const auto pixel = pixelAt(picture, x, row);
            EXPECT_GE(pixel[0], 254u);
            count += pixel[0] == 254 ? 1 : 0;
        }
    return count;
}

} // namespace

TEST(Resize, OwnSizeIsByteIdentical)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 37, 23, [](int x, int row, int channel) -> unsigned char {
        return static_cast<unsigned char>(x * 31 + row * 17 + channel * 101);
    });
    kgraph::GSBitmap before;
    before.assign(picture);
    picture.resize(37, 23);
    // A row holds 37 * 3 = 111 bytes of colour but takes up 112, because bitmap rows are padded to
    // a multiple of four. The padding byte is left out of the comparison.
    const std::size_t rowBytes = 37 * 3;
    for (int row = 0; row < 23; ++row)
        EXPECT_EQ(std::memcmp(picture.pixels.get() + row * 112, before.pixels.get() + row * 112, rowBytes), 0);
    EXPECT_EQ(picture.pixels.size(), before.pixels.size());
}

struct RowCase {
    std::vector<unsigned char> source;
    unsigned width;
    std::vector<unsigned> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// RowCase. Without it a failing case is printed as raw bytes.
void PrintTo(const RowCase& value, std::ostream* out)
{
    *out << value.source.size() << " to " << value.width;
}

class ResizeRow : public ::testing::TestWithParam<RowCase> {};
TEST_P(ResizeRow, SamplesAndTruncates)
{
    kgraph::GSBitmap picture;
    makeRow(picture, GetParam().source);
    picture.resize(GetParam().width, 1);
    EXPECT_EQ(rowValues(picture), GetParam().expected);
}
// Going from 3 to 2 columns steps by 1.5, so the second target pixel lies halfway between 20 and
// 30 and becomes 25. In the same way 255 and 0 give 127.5, which is cut to 127 and not rounded up.
INSTANTIATE_TEST_SUITE_P(Examples, ResizeRow,
                         ::testing::Values(RowCase{{10, 20, 30, 40}, 2, {10, 30}}, RowCase{{10, 20, 30}, 2, {10, 25}},
                                           RowCase{{0, 255, 0}, 2, {0, 127}},
                                           // Enlarging repeats the last column.
                                           RowCase{{0, 100}, 4, {0, 50, 100, 100}}));

TEST(Resize, ThreeByThreeToTwoByTwoMixesFourNeighbours)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 3, 3, [](int x, int row, int) -> unsigned char {
        if (x == 1 && row == 1)
            return 10;
        if (x == 2 && row == 1)
            return 20;
        if (x == 1 && row == 2)
            return 30;
        if (x == 2 && row == 2)
            return 41;
        return 0;
    });
    // Target pixel (1, 1) samples the source at (1.5, 1.5), so the four set pixels weigh a quarter
    // each: (10 + 20 + 30 + 41) / 4 = 25.25, truncated to 25.
    picture.resize(2, 2);
    EXPECT_EQ(pixelAt(picture, 1, 1), (std::vector<unsigned>{25, 25, 25}));
    EXPECT_EQ(picture.header()->biSizeImage, 16u);
    // Two rows of 6 bytes, padded to 8, make the 16 bytes of biSizeImage. The buffer is four bytes
    // longer than that.
    EXPECT_EQ(picture.pixels.size(), 20);
}

TEST(Resize, WhiteLosesTheSameLevelsAsExtendedPrecisionDoes)
{
    kgraph::GSBitmap large;
    makeUniformPicture(large, 512, 512, 255, 255, 255);
    // The weights of the four neighbours can add up to a hair under 1, and truncation then turns
    // 255 into 254. The exact count, 6572 of 23360 pixels, therefore changes with the precision or
    // the order of the arithmetic.
    large.resize(160, 146);
    EXPECT_EQ(countBelowWhite(large), 6572);

    kgraph::GSBitmap odd;
    makeUniformPicture(odd, 161, 161, 255, 255, 255);
    odd.resize(160, 146);
    EXPECT_EQ(countBelowWhite(odd), 6576);
}

TEST(Resize, EnlargingReadsOnlyInsideTheSource)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 100, 100, [](int x, int row, int) -> unsigned char {
        return static_cast<unsigned char>(x + row);
    });
    // Column 159 samples at 159 * 100 / 160 = 99.375, whose right neighbour would be column 100,
    // outside the source. Row 145 lands past row 99 in the same way.
    picture.resize(160, 146);
    EXPECT_EQ(picture.header()->biWidth, 160);
    EXPECT_EQ(picture.header()->biHeight, 146);
    EXPECT_EQ(picture.header()->biSizeImage, 70080u);
    EXPECT_EQ(picture.pixels.size(), 70084);
    // The last column and row repeat the source's last ones.
    EXPECT_EQ(pixelAt(picture, 159, 145)[0], 198u);
}

TEST(Resize, OneBytePixelsUseTheSameFormula)
{
    kgraph::GSBitmap picture;
    picture.bitmapInfo.allocate(1);
    std::memset(picture.bitmapInfo.get(), 0, sizeof(tagBITMAPINFO));
    picture.bitmapInfo.get()->bmiHeader = BITMAPINFOHEADER{40, 3, 1, 1, 8, 0, 4, 0, 0, 0, 0};
    picture.pixels.allocate(4);
    const unsigned char row[4] = {0, 255, 0, 0};
    std::memcpy(picture.pixels.get(), row, 4);
    picture.resize(2, 1);
    // The two target columns sample at 0 and 1.5, as in the 24-bit case 0, 255, 0, so the results
    // are 0 and 127. Two bytes of pixels are padded to a row of four.
    EXPECT_EQ(picture.pixels.get()[0], 0);
    EXPECT_EQ(picture.pixels.get()[1], 127);
    EXPECT_EQ(picture.header()->biSizeImage, 4u);
}

TEST(Resize, ZeroSizeIsRefusedAndNothingChanges)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 4, 4, 1, 2, 3);
    // An unchanged address shows that the size is refused before the pixel buffer is replaced.
    const unsigned char* before = picture.pixels.get();
    EXPECT_THROW(picture.resize(0, 146), std::runtime_error);
    EXPECT_THROW(picture.resize(160, 0), std::runtime_error);
    EXPECT_EQ(picture.pixels.get(), before);
    EXPECT_EQ(picture.header()->biWidth, 4);

    // A bitmap without a picture takes a valid size without throwing and stays empty.
    kgraph::GSBitmap empty;
    empty.resize(160, 146);
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(MixPixels, ChannelsAreIndependentTruncatedSums)
{
    const kgraph::pixel24_t a{10, 0, 255}, b{20, 0, 255}, c{30, 0, 255}, d{41, 0, 255};
    // Blue adds up to 25.25 and is truncated. Red stays at 255 because 0.25 is exact in binary, so
    // no level is lost here.
    const kgraph::pixel24_t mixed = kgraph::mixPixels(a, b, c, d, 0.25, 0.25, 0.25, 0.25);
    EXPECT_EQ(mixed.blue, 25);
    EXPECT_EQ(mixed.green, 0);
    EXPECT_EQ(mixed.red, 255);
}
