#include "kgraph/gsbitmap.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace testsupport;

TEST(Colortable, DefaultsAreTheEightGraysWithZeroReserved)
{
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    ASSERT_EQ(table.get()->count, 8u);
    const unsigned expected[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    const RGBQUAD* entries = kgraph::colortableEntries(*table.get());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(entries[i].rgbBlue, expected[i]);
        EXPECT_EQ(entries[i].rgbGreen, expected[i]);
        EXPECT_EQ(entries[i].rgbRed, expected[i]);
        EXPECT_EQ(entries[i].rgbReserved, 0);
    }
}

TEST(Colortable, LevelIsRoundedShareOfWhiteForOtherCounts)
{
    for (unsigned n : {2u, 3u, 16u, 255u}) {
        auto table = kgraph::resetColortable(kgraph::createColortable(static_cast<std::uint8_t>(n)));
        const RGBQUAD* entries = kgraph::colortableEntries(*table.get());
        for (unsigned i = 0; i < n; ++i)
            EXPECT_NEAR(entries[i].rgbBlue, i * 255.0 / (n - 1), 0.5 + 1e-9) << n << " " << i;
        EXPECT_EQ(entries[n - 1].rgbBlue, 255);
    }
}

TEST(GSBitmap, NewPictureDrawsNothing)
{
    kgraph::GSBitmap picture;
    std::uint32_t pixels[4] = {1, 2, 3, 4};
    DrawSurface surface{pixels, 2, 2, 8};
    picture.draw(&surface, 0, 0);
    EXPECT_EQ(pixels[0], 1u);
    EXPECT_EQ(pixels[3], 4u);
}

TEST(GSBitmap, DeviceSizeFormsHaveTheirBlockLengths)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 160, 146, 1, 2, 3);
    EXPECT_EQ(picture.header()->biSizeImage, 70080u);
    EXPECT_EQ(picture.pixels.size(), 70084);
    EXPECT_EQ(picture.header()->biSize, 40u);
    EXPECT_EQ(picture.header()->biClrUsed, 0u);

    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    picture.convertToGrayscale(*table.get(), kgraph::grayfactors_t{}, kgraph::adjustment_t{}, true);
    EXPECT_EQ(picture.header()->biBitCount, 8);
    EXPECT_EQ(picture.header()->biSizeImage, 23360u);
    EXPECT_EQ(picture.pixels.size(), 23360);
    EXPECT_EQ(picture.header()->biClrUsed, 8u);
    EXPECT_EQ(picture.header()->biClrImportant, 8u);
}

TEST(GSBitmap, OnePixelWideRowsArePaddedToFourBytes)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 1, 3, 9, 9, 9);
    EXPECT_EQ(picture.header()->biSizeImage, 12u);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    picture.convertToGrayscale(*table.get(), kgraph::grayfactors_t{}, kgraph::adjustment_t{}, false);
    EXPECT_EQ(picture.header()->biSizeImage, 12u);
}

TEST(GSBitmap, AssignCopiesBothFormsWithoutSharing)
{
    kgraph::GSBitmap source;
    makeUniformPicture(source, 4, 4, 200, 100, 50);
    kgraph::GSBitmap copy;
    copy.assign(source);
    EXPECT_NE(copy.pixels.get(), source.pixels.get());
    EXPECT_NE(copy.bitmapInfo.get(), source.bitmapInfo.get());

    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    copy.convertToGrayscale(*table.get(), kgraph::grayfactors_t{}, kgraph::adjustment_t{}, false);
    EXPECT_EQ(source.header()->biBitCount, 24);
    EXPECT_EQ(pixelAt(source, 3, 3), (std::vector<unsigned>{200, 100, 50}));

    // A converted picture copies with its palette.
    kgraph::GSBitmap second;
    second.assign(copy);
    EXPECT_EQ(second.header()->biBitCount, 8);
    EXPECT_EQ(std::memcmp(second.palette(), copy.palette(), 32), 0);
    EXPECT_EQ(std::memcmp(second.pixels.get(), copy.pixels.get(), 16), 0);
}

TEST(GSBitmap, DrawPutsTheTopRowAtTheTop)
{
    kgraph::GSBitmap picture;
    // Storage row 0 is the bottom line: red there, blue above.
    makeColourPicture(picture, 2, 2, [](int, int row, int channel) -> unsigned char {
        return row == 0 ? (channel == 2 ? 255 : 0) : (channel == 0 ? 255 : 0);
    });
    std::uint32_t pixels[2 * 2] = {};
    DrawSurface surface{pixels, 2, 2, 8};
    picture.draw(&surface, 0, 0);
    EXPECT_EQ(pixels[0], 0xFF0000FFu);
    EXPECT_EQ(pixels[2], 0xFFFF0000u);
}
