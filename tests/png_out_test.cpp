// The result as a PNG: an indexed picture of 4 bits a pixel whose palette
// is the levels' grays, which read back gives the pixels of the bitmap the
// same conversion saves, and whose name follows the save commands' rule.

#include "pipeline/codecs.h"
#include "pipeline/convertfile.h"
#include "pipeline/options.h"
#include "pipeline/pipeline.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace testsupport;

namespace {

// PNG stores its integers with the most significant byte first. Each of the three high bytes is
// widened to 32 unsigned bits before its shift, as a byte of 0x80 or more moved up by 24 would not
// fit a signed int. The caller makes sure that four bytes exist from `at`: 00 00 00 A0 gives 160.
std::uint32_t bigEndian(const Bytes& bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8)
        | bytes[at + 3];
}

// The picture's pixels in the colour form, as opening it whole gives them.
Bytes wholeOf(const std::string& path)
{
    kgraph::GSBitmap picture;
    pipeline::openWhole(path, picture);
    // EXPECT and not ASSERT, because a fatal check returns without a value and cannot stand in a
    // function that returns Bytes.
    EXPECT_EQ(picture.header()->biWidth, 160);
    EXPECT_EQ(picture.header()->biHeight, 146);
    return Bytes(picture.pixels.get(), picture.pixels.get() + picture.pixels.size());
}

} // namespace

TEST(PngOut, ReadBackGivesTheBitmapsPixelsInTheLevelsGrays)
{
    TempDir dir;
    struct Case {
        const char* input;
        // Empty leaves the settings' own grays in place; otherwise exactly eight are read.
        std::vector<unsigned> grays;
    };
    // The last row has neighbours one step apart, 40 and 41, 200 and 201, so a palette that
    // rounded or merged close grays would show.
    for (const Case& row : {Case{"photo/testorig-square.bmp", {}},
                            Case{"jpeg/testorig.jpg", {0, 30, 60, 100, 140, 180, 220, 255}},
                            Case{"webp/test.webp", {12, 40, 41, 90, 128, 200, 201, 250}}}) {
        SCOPED_TRACE(row.input);
        pipeline::ConversionSettings settings;
        settings.fit = pipeline::Fit::Pad;
        if (!row.grays.empty())
            for (std::size_t i = 0; i < 8; ++i)
                settings.grays[i] = static_cast<unsigned char>(row.grays[i]);
        const std::string bmp = dir.path("result.bmp");
        const std::string png = dir.path("result.png");
        // The same settings and input are converted twice, so the two files may differ only in how
        // each kind is saved.
        pipeline::convertFile(settings, testdata(row.input), bmp, pipeline::SaveKind::Bitmap, std::nullopt,
                              platform::ReadOnly::Refuse);
        pipeline::convertFile(settings, testdata(row.input), png, pipeline::SaveKind::Png, std::nullopt,
                              platform::ReadOnly::Refuse);

        const Bytes file = readFile(png);
        // 8 bytes of signature and 25 of IHDR (length 4, type 4, data 13, CRC 4) make 33, so the
        // header offsets read below exist. The width is at 8 + 4 + 4 = 16.
        ASSERT_GT(file.size(), 33u);
        // IHDR: 160 x 146, 4 bits, indexed; PLTE: the 8 grays.
        EXPECT_EQ(bigEndian(file, 16), 160u);
        EXPECT_EQ(bigEndian(file, 20), 146u);
        EXPECT_EQ(file[24], 4);
        EXPECT_EQ(file[25], 3);
        // The palette must be the very next chunk after IHDR; another chunk put between them would
        // fail the type check.
        const std::size_t plte = 33;
        ASSERT_EQ(std::string(file.begin() + plte + 4, file.begin() + plte + 8), "PLTE");
        // 8 entries of 3 bytes: a palette filled up to the 16 entries that 4 bits can address
        // would give 48.
        ASSERT_EQ(bigEndian(file, plte), 24u);
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_EQ(file[plte + 8 + 3 * i + c], settings.grays[i]) << i;

        // The bitmap is read through the same opening as the PNG, so both arrive in one pixel
        // layout and compare byte for byte.
        const Bytes fromBmp = wholeOf(bmp);
        EXPECT_EQ(wholeOf(png), fromBmp);
        // Every level is there: the comparison is not of a blank picture.
        EXPECT_NE(std::count(fromBmp.begin(), fromBmp.end(), fromBmp.front()), static_cast<std::ptrdiff_t>(fromBmp.size()));
    }
}

TEST(PngOut, TheNameKeepsAPngExtensionAndGetsOneOtherwise)
{
    EXPECT_EQ(pipeline::withSaveExtension("share.png", pipeline::SaveKind::Png), "share.png");
    // The extension is recognised whatever its case, and the name keeps the case it was given.
    EXPECT_EQ(pipeline::withSaveExtension("share.PNG", pipeline::SaveKind::Png), "share.PNG");
    // An extension of another kind is kept and the right one added after it, not put in its place.
    EXPECT_EQ(pipeline::withSaveExtension("share.kgs", pipeline::SaveKind::Png), "share.kgs.png");
    EXPECT_EQ(pipeline::withSaveExtension("share.png", pipeline::SaveKind::DevicePicture), "share.png.kgs");
}

// The thumbnail of a device file: whole pixels of the levels' grays, at
// most the size asked for; a damaged file and a bad size are refused.
TEST(Thumbnail, IsTheDevicePictureInWholePixelsOfItsGrays)
{
    TempDir dir;
    pipeline::ConversionSettings settings;
    settings.fit = pipeline::Fit::Pad;
    const unsigned char grays[8] = {5, 30, 60, 100, 140, 180, 220, 250};
    std::copy(grays, grays + 8, settings.grays);
    const std::string device = dir.path("photo.kgs");
    pipeline::convertFile(settings, testdata("jpeg/testorig.jpg"), device, pipeline::SaveKind::DevicePicture,
                          std::string("photo"), platform::ReadOnly::Refuse);
    // The bitmap of the same conversion is the reference: the device file's decoded pixels are
    // checked against it.
    const std::string bmp = dir.path("photo.bmp");
    pipeline::convertFile(settings, testdata("jpeg/testorig.jpg"), bmp, pipeline::SaveKind::Bitmap, std::nullopt,
                          platform::ReadOnly::Refuse);
    kgraph::GSBitmap bitmap;
    pipeline::openWhole(bmp, bitmap);
    // Takes y from the top, while the bitmap stores its bottom row first, so row 0 is found at
    // stored row 145. x must stay below 160 and y below 146.
    const auto devicePixel = [&](std::size_t x, std::size_t y) {
        const unsigned char* p = bitmap.pixels.get() + (145 - y) * kgraph::rowStride(160, 24) + 3 * x;
        return std::array<unsigned, 3>{p[0], p[1], p[2]};
    };
    struct Case {
        unsigned size;
        std::size_t width;
        std::size_t height;
    };
    // Up to the size asked for, the picture grows only by whole factors: 256 stays at 160 x 146,
    // and 1024 gives 6 times, 960 x 876, as 7 times would be 1120 wide. Below 160 it shrinks: 128
    // gives 146 * 128 / 160 = 116.8, cut to 116, and size 1 still keeps one row.
    for (const Case row : {Case{160, 160, 146}, Case{256, 160, 146}, Case{320, 320, 292}, Case{1024, 960, 876},
                           Case{128, 128, 116}, Case{1, 1, 1}}) {
        SCOPED_TRACE(row.size);
        const std::string png = dir.path("thumbnail.png");
        pipeline::saveThumbnail(device, row.size, png);
        kgraph::GSBitmap thumbnail;
        pipeline::openWhole(png, thumbnail);
        ASSERT_EQ(thumbnail.header()->biWidth, static_cast<LONG>(row.width));
        ASSERT_EQ(thumbnail.header()->biHeight, static_cast<LONG>(row.height));
        const std::size_t stride = kgraph::rowStride(row.width, 24);
        for (std::size_t y = 0; y < row.height; ++y)
            for (std::size_t x = 0; x < row.width; ++x) {
                const unsigned char* p = thumbnail.pixels.get() + (row.height - 1 - y) * stride + 3 * x;
                // The device pixel under the centre of the thumbnail's pixel, in whole numbers. At
                // width 320, x of 0 and 1 both give 0, and 2 gives 1. At width 128, x of 0, 1, 2,
                // 3 gives 0, 1, 3, 4, so device column 2 is dropped and nothing is blended.
                const std::array<unsigned, 3> expected =
                    devicePixel((2 * x + 1) * 160 / (2 * row.width), (2 * y + 1) * 146 / (2 * row.height));
                ASSERT_EQ((std::array<unsigned, 3>{p[0], p[1], p[2]}), expected) << x << "," << y;
                ASSERT_NE(std::find(grays, grays + 8, p[0]), grays + 8);
            }
    }

    // Gives the message of the refusal, or an empty string when the thumbnail was saved. An
    // exception not derived from runtime_error passes through and fails the test.
    const auto refusal = [&](const std::string& input, unsigned size) {
        try {
            pipeline::saveThumbnail(input, size, dir.path("refused.png"));
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(refusal(device, 0), "A thumbnail is 1 to 2048 pixels");
    EXPECT_EQ(refusal(device, 2049), "A thumbnail is 1 to 2048 pixels");
    Bytes cut = readFile(device);
    cut.resize(cut.size() / 2);
    writeFile(dir.path("cut.kgs"), cut);
    EXPECT_NE(refusal(dir.path("cut.kgs"), 128), "");
    EXPECT_NE(refusal(bmp, 128), "");
    // The refused calls above all name this one output, so a single check shows that none of them
    // left a file behind.
    EXPECT_FALSE(fileExists(dir.path("refused.png")));
}
