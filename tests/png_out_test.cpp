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

using namespace testsupport;

namespace {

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
        std::vector<unsigned> grays;
    };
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
        pipeline::convertFile(settings, testdata(row.input), bmp, pipeline::SaveKind::Bitmap, std::nullopt,
                              platform::ReadOnly::Refuse);
        pipeline::convertFile(settings, testdata(row.input), png, pipeline::SaveKind::Png, std::nullopt,
                              platform::ReadOnly::Refuse);

        const Bytes file = readFile(png);
        ASSERT_GT(file.size(), 33u);
        // IHDR: 160 x 146, 4 bits, indexed; PLTE: the 8 grays.
        EXPECT_EQ(bigEndian(file, 16), 160u);
        EXPECT_EQ(bigEndian(file, 20), 146u);
        EXPECT_EQ(file[24], 4);
        EXPECT_EQ(file[25], 3);
        const std::size_t plte = 33;
        ASSERT_EQ(std::string(file.begin() + plte + 4, file.begin() + plte + 8), "PLTE");
        ASSERT_EQ(bigEndian(file, plte), 24u);
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_EQ(file[plte + 8 + 3 * i + c], settings.grays[i]) << i;

        const Bytes fromBmp = wholeOf(bmp);
        EXPECT_EQ(wholeOf(png), fromBmp);
        // Every level is there: the comparison is not of a blank picture.
        EXPECT_NE(std::count(fromBmp.begin(), fromBmp.end(), fromBmp.front()), static_cast<std::ptrdiff_t>(fromBmp.size()));
    }
}

TEST(PngOut, TheNameKeepsAPngExtensionAndGetsOneOtherwise)
{
    EXPECT_EQ(pipeline::withSaveExtension("share.png", pipeline::SaveKind::Png), "share.png");
    EXPECT_EQ(pipeline::withSaveExtension("share.PNG", pipeline::SaveKind::Png), "share.PNG");
    EXPECT_EQ(pipeline::withSaveExtension("share.kgs", pipeline::SaveKind::Png), "share.kgs.png");
    EXPECT_EQ(pipeline::withSaveExtension("share.png", pipeline::SaveKind::DevicePicture), "share.png.kgs");
}
