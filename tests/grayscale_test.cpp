/*
 * Checks how 24-bit pictures become eight-level gray: the weighting of the channels, the choice of
 * a level, error diffusion, the limits on the settings, and the header and palette of the result.
 * The fixture holds a table, factors and an adjustment made anew for each test, so a test may
 * change them without touching the next. Its helpers build a picture, convert it with those
 * settings and hand back level numbers, not grays. The last two tests call the factor and index
 * functions directly, without a picture.
 */
#include "kgraph/gsbitmap.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace testsupport;

namespace {

class Conversion : public ::testing::Test {
protected:
    Conversion() : table(kgraph::resetColortable(kgraph::createColortable(8))) {}

    // Converts a 1 x 1 picture and returns its level.
    unsigned levelOf(unsigned char blue, unsigned char green, unsigned char red, bool dithering = false)
    {
        // A new picture for each call, because converting one that is already gray leaves it as it
        // is.
        kgraph::GSBitmap picture;
        makeUniformPicture(picture, 1, 1, blue, green, red);
        picture.convertToGrayscale(*table.get(), factors, adjustment, dithering);
        return picture.pixels.get()[0];
    }

    std::vector<unsigned> levels(kgraph::GSBitmap& picture)
    {
        std::vector<unsigned> result;
        const int width = picture.header()->biWidth;
        // Rows are padded to a multiple of four bytes: 5 pixels take 8 bytes, and the 3 after them
        // must not be reported as levels.
        const std::size_t rowBytes = stride(static_cast<std::size_t>(width), 8);
        for (int row = 0; row < picture.header()->biHeight; ++row)
            for (int x = 0; x < width; ++x)
                result.push_back(picture.pixels.get()[row * rowBytes + x]);
        return result;
    }

    std::vector<unsigned> convertGradient(bool dithering)
    {
        kgraph::GSBitmap picture;
        // The sums reach 15 * 16 + 8 * 5 + 2 * 40 = 360 and wrap at 256, so the picture has sharp
        // edges as well as slopes.
        makeColourPicture(picture, 16, 9, [](int x, int row, int channel) -> unsigned char {
            return static_cast<unsigned char>(x * 16 + row * 5 + channel * 40);
        });
        picture.convertToGrayscale(*table.get(), factors, adjustment, dithering);
        return levels(picture);
    }

    ucl::stl::ArrayPtr<kgraph::colortable_t> table;
    kgraph::grayfactors_t factors;
    kgraph::adjustment_t adjustment;
};

} // namespace

// The table's grays are 0, 36, 73, 109, 146, 182, 219 and 255. Full red weighs 0.30 * 255 = 76.5,
// nearest to 73, so level 2; green gives 150.45, level 4; blue 28.05, level 1. Three different
// results also show up channels taken in the wrong order.
TEST_F(Conversion, DefaultSettingsMapGraysAndPrimaries)
{
    EXPECT_EQ(levelOf(255, 255, 255), 7u);
    EXPECT_EQ(levelOf(0, 0, 0), 0u);
    EXPECT_EQ(levelOf(128, 128, 128), 4u);
    EXPECT_EQ(levelOf(112, 112, 112), 3u);
    EXPECT_EQ(levelOf(2, 2, 2), 0u);
    EXPECT_EQ(levelOf(38, 38, 38), 1u);
    EXPECT_EQ(levelOf(0, 0, 255), 2u);
    EXPECT_EQ(levelOf(0, 255, 0), 4u);
    EXPECT_EQ(levelOf(255, 0, 0), 1u);
}

// Gray 128 lies just above 127.5, the middle of 109 and 146, so without diffusion every pixel is
// level 4. With it, a pixel set to 146 leaves an error of -18, which pulls a neighbour under the
// middle and down to level 3.
TEST_F(Conversion, ErrorDiffusionAlternatesOnMidGray)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 4, 2, 128, 128, 128);
    kgraph::GSBitmap copy;
    copy.assign(picture);
    picture.convertToGrayscale(*table.get(), factors, adjustment, false);
    EXPECT_EQ(levels(picture), (std::vector<unsigned>{4, 4, 4, 4, 4, 4, 4, 4}));
    copy.convertToGrayscale(*table.get(), factors, adjustment, true);
    EXPECT_EQ(levels(copy), (std::vector<unsigned>{4, 3, 4, 3, 3, 4, 3, 4}));
}

TEST_F(Conversion, ContrastZeroLeavesOnlyTheBrightness)
{
    adjustment.contrast = 0;
    for (bool dithering : {false, true})
        for (unsigned level : convertGradient(dithering))
            EXPECT_EQ(level, 0u);
    // Level 3 takes grays from 91 to just under 127.5. Only the plain conversion is checked here,
    // since diffusion may mix neighbouring levels on a flat gray.
    adjustment.brightness = 100;
    for (unsigned level : convertGradient(false))
        EXPECT_EQ(level, 3u);
}

// Settings past a limit must give the same levels as settings at or nearer to it, with and without
// dithering: -5 and 900 act as 0 and 100.
TEST_F(Conversion, OutOfRangeSettingsAreLimited)
{
    for (bool dithering : {false, true}) {
        adjustment = {1000, -100};
        const auto limited = convertGradient(dithering);
        adjustment = {2000, -500};
        EXPECT_EQ(convertGradient(dithering), limited);
        adjustment = {-5, 900};
        const auto low = convertGradient(dithering);
        adjustment = {0, 100};
        EXPECT_EQ(convertGradient(dithering), low);
    }
}

// Writing the entries in place must affect the next conversion: gray 2 is level 0 with the
// ascending table and 7 here. Black still gets index 0, whose entry is now white, so the result is
// not simply the entry of the nearest gray.
TEST_F(Conversion, DescendingTableFollowsTheSameSteps)
{
    RGBQUAD* entries = kgraph::colortableEntries(*table.get());
    const unsigned char descending[8] = {255, 219, 182, 146, 109, 73, 36, 0};
    for (int i = 0; i < 8; ++i)
        entries[i] = RGBQUAD{descending[i], descending[i], descending[i], 0};
    EXPECT_EQ(levelOf(0, 0, 0), 0u);
    EXPECT_EQ(levelOf(1, 1, 1), 0u);
    EXPECT_EQ(levelOf(2, 2, 2), 7u);
    EXPECT_EQ(levelOf(255, 255, 255), 7u);
}

TEST_F(Conversion, ResultHeaderAndPaletteComeFromTheTable)
{
    RGBQUAD* entries = kgraph::colortableEntries(*table.get());
    // A mark in the unused byte shows that the palette is copied whole: the comparison covers 8
    // entries of 4 bytes, reserved bytes included.
    entries[7].rgbReserved = 9;
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 5, 3, 10, 20, 30);
    picture.convertToGrayscale(*table.get(), factors, adjustment, true);
    const BITMAPINFOHEADER* h = picture.header();
    EXPECT_EQ(h->biSize, 40u);
    EXPECT_EQ(h->biWidth, 5);
    EXPECT_EQ(h->biHeight, 3);
    EXPECT_EQ(h->biPlanes, 1);
    EXPECT_EQ(h->biBitCount, 8);
    EXPECT_EQ(h->biCompression, 0u);
    EXPECT_EQ(h->biSizeImage, 24u);
    EXPECT_EQ(h->biClrUsed, 8u);
    EXPECT_EQ(h->biClrImportant, 8u);
    EXPECT_EQ(std::memcmp(picture.palette(), entries, 32), 0);
    EXPECT_EQ(picture.pixels.size(), 24);

    // Converting again does nothing.
    const unsigned char* before = picture.pixels.get();
    // An unchanged address shows that no new pixel buffer was made.
    picture.convertToGrayscale(*table.get(), factors, adjustment, true);
    EXPECT_EQ(picture.pixels.get(), before);
}

// The refusal must come before the picture is touched: it keeps its 24 bits and its colours.
TEST_F(Conversion, FactorsAddingUpToZeroAreRefusedAndThePictureKept)
{
    factors = {0.0f, 0.0f, 0.0f};
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 2, 2, 10, 20, 30);
    EXPECT_THROW(picture.convertToGrayscale(*table.get(), factors, adjustment, true), std::runtime_error);
    EXPECT_EQ(picture.header()->biBitCount, 24);
    EXPECT_EQ(pixelAt(picture, 1, 1), (std::vector<unsigned>{10, 20, 30}));

    kgraph::grayfactors_t zero{0.0f, 0.0f, 0.0f};
    EXPECT_THROW(kgraph::normalizeGrayfactors(zero), std::runtime_error);
    // A division by the zero sum would have left NaN here, which compares unequal to 0.
    EXPECT_EQ(zero.blue, 0.0f);
}

// Exact comparisons are meant: the defaults must come back bit for bit, though their float sum may
// miss 1 by a rounding. Factors of 1, 1 and 2 add up to 4 and become 0.25, 0.25 and 0.5.
TEST(GrayFactors, NormalisationDividesOnlyOutsideTheTolerance)
{
    kgraph::grayfactors_t defaults;
    kgraph::normalizeGrayfactors(defaults);
    EXPECT_EQ(defaults.blue, 0.11f);
    EXPECT_EQ(defaults.green, 0.59f);
    EXPECT_EQ(defaults.red, 0.30f);

    kgraph::grayfactors_t ones{1.0f, 1.0f, 1.0f};
    kgraph::normalizeGrayfactors(ones);
    EXPECT_EQ(ones.blue, 0.3333333432674407958984375f);
    EXPECT_EQ(ones.green, 0.3333333432674407958984375f);
    EXPECT_EQ(ones.red, 0.3333333432674407958984375f);

    kgraph::grayfactors_t halves{0.5f, 0.25f, 0.25f};
    kgraph::normalizeGrayfactors(halves);
    EXPECT_EQ(halves.blue, 0.5f);
    EXPECT_EQ(halves.green, 0.25f);

    kgraph::grayfactors_t quarters{1.0f, 1.0f, 2.0f};
    kgraph::normalizeGrayfactors(quarters);
    EXPECT_EQ(quarters.blue, 0.25f);
    EXPECT_EQ(quarters.red, 0.5f);

    kgraph::grayfactors_t changed{0.2f, 0.2f, 0.2f};
    kgraph::resetGrayfactors(changed);
    EXPECT_EQ(changed.blue, 0.11f);
    EXPECT_EQ(changed.red, 0.30f);
}

// Values below 0 or above 255 must still give the first or last index, because diffused errors can
// push a sum outside the range of a byte. The tie at 127.5, between 109 and 146, goes up to 4.
TEST(FindColorIndex, NearestLevelWithTiesUpwardAndThresholdsAboveEachLevel)
{
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    const kgraph::colortable_t& t = *table.get();
    EXPECT_EQ(kgraph::findColorIndex(t, -50.0f), 0u);
    EXPECT_EQ(kgraph::findColorIndex(t, 1.0f), 0u);
    EXPECT_EQ(kgraph::findColorIndex(t, 17.9f), 0u);
    EXPECT_EQ(kgraph::findColorIndex(t, 18.0f), 1u); // tie between 0 and 36 goes up
    EXPECT_EQ(kgraph::findColorIndex(t, 127.5f), 4u);
    EXPECT_EQ(kgraph::findColorIndex(t, 256.0f), 7u);
    EXPECT_EQ(kgraph::findColorIndex(t, 256.5f), 7u);
    EXPECT_EQ(kgraph::findColorIndex(t, 1e9f), 7u);
}
