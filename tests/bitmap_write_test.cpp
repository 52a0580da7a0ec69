#include "kgraph/gsbitmap.h"
#include "platform/bytes.h"
#include "platform/testhooks.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace testsupport;

namespace {

// A converted picture of the given size, palette of n grays, every pixel
// from `level(x, row)`.
void makeConverted(kgraph::GSBitmap& picture, int width, int height, unsigned entries, unsigned (*level)(int, int))
{
    const std::size_t rowBytes = stride(static_cast<std::size_t>(width), 8);
    const std::size_t infoBytes = 40 + 4 * entries;
    const int elements = static_cast<int>((infoBytes + 43) / 44);
    picture.bitmapInfo.allocate(elements);
    std::memset(picture.bitmapInfo.get(), 0, static_cast<std::size_t>(elements) * 44);
    BITMAPINFOHEADER& h = picture.bitmapInfo.get()->bmiHeader;
    h = kgraph::infoHeader(width, height, 8, entries);
    RGBQUAD* palette = picture.bitmapInfo.get()->bmiColors;
    for (unsigned i = 0; i < entries; ++i) {
        const auto gray = static_cast<BYTE>(i * 255 / (entries > 1 ? entries - 1 : 1));
        palette[i] = RGBQUAD{gray, gray, gray, 0};
    }
    picture.pixels.allocate(static_cast<int>(rowBytes * height));
    std::memset(picture.pixels.get(), 0, rowBytes * height);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            picture.pixels.get()[row * rowBytes + x] = static_cast<unsigned char>(level(x, row));
}

std::string saveError(const kgraph::GSBitmap& picture, const std::string& path)
{
    try {
        picture.saveToFile(path.c_str());
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

class BitmapWriting : public ::testing::Test {
protected:
    TempDir dir;
};

} // namespace

TEST_F(BitmapWriting, DevicePictureGivesTheFourBitFile)
{
    kgraph::GSBitmap picture;
    makeConverted(picture, 160, 146, 8, [](int x, int) -> unsigned {
        static const unsigned start[] = {7, 0, 3, 5};
        return x < 4 ? start[x] : static_cast<unsigned>(x % 8);
    });
    const std::string path = dir.path("device.bmp");
    ASSERT_EQ(saveError(picture, path), "");
    const Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 11766u);
    const platform::ByteView v{file.data(), file.size()};
    EXPECT_EQ(v.u16(0), 0x4D42);
    EXPECT_EQ(v.u32(2), 11766u);
    EXPECT_EQ(v.u32(6), 0u);
    EXPECT_EQ(v.u32(10), 86u);
    EXPECT_EQ(v.u32(14), 40u);
    EXPECT_EQ(v.i32(18), 160);
    EXPECT_EQ(v.i32(22), 146);
    EXPECT_EQ(v.u16(26), 1);
    EXPECT_EQ(v.u16(28), 4);
    EXPECT_EQ(v.u32(30), 0u);
    EXPECT_EQ(v.u32(34), 11680u);
    EXPECT_EQ(v.u32(38), 0u);
    EXPECT_EQ(v.u32(42), 0u);
    EXPECT_EQ(v.u32(46), 8u);
    EXPECT_EQ(v.u32(50), 8u);
    EXPECT_EQ(std::memcmp(file.data() + 54, picture.palette(), 32), 0);
    EXPECT_EQ(file[86], 0x70);
    EXPECT_EQ(file[87], 0x35);
}

TEST_F(BitmapWriting, OddWidthPacksTheLastNibbleAndZeroPadding)
{
    kgraph::GSBitmap picture;
    makeConverted(picture, 161, 1, 8, [](int, int) -> unsigned { return 7; });
    const std::string path = dir.path("odd.bmp");
    ASSERT_EQ(saveError(picture, path), "");
    const Bytes file = readFile(path);
    const std::size_t rows = 14 + 40 + 32;
    ASSERT_EQ(file.size(), rows + 84);
    EXPECT_EQ(file[rows + 79], 0x77);
    EXPECT_EQ(file[rows + 80], 0x70);
    EXPECT_EQ(file[rows + 81], 0);
    EXPECT_EQ(file[rows + 83], 0);
}

TEST_F(BitmapWriting, TwoEntriesGiveOneBit)
{
    kgraph::GSBitmap picture;
    makeConverted(picture, 8, 2, 2, [](int x, int) -> unsigned {
        static const unsigned levels[] = {1, 0, 1, 0, 0, 1, 0, 1};
        return levels[x];
    });
    const std::string path = dir.path("one.bmp");
    ASSERT_EQ(saveError(picture, path), "");
    const Bytes file = readFile(path);
    const platform::ByteView v{file.data(), file.size()};
    EXPECT_EQ(v.u16(28), 1);
    EXPECT_EQ(v.u32(10), 62u);
    EXPECT_EQ(v.u32(34), 8u);
    EXPECT_EQ(file.size(), 70u);
    EXPECT_EQ(file[62], 0xA5);
    EXPECT_EQ(file[63], 0);
}

TEST_F(BitmapWriting, SeventeenEntriesAreWrittenAsStored)
{
    kgraph::GSBitmap picture;
    makeConverted(picture, 3, 2, 17, [](int x, int row) -> unsigned { return static_cast<unsigned>(x + 5 * row); });
    const std::string path = dir.path("eight.bmp");
    ASSERT_EQ(saveError(picture, path), "");
    const Bytes file = readFile(path);
    const platform::ByteView v{file.data(), file.size()};
    EXPECT_EQ(v.u16(28), 8);
    EXPECT_EQ(v.u32(10), 54u + 68u);
    ASSERT_EQ(file.size(), 54u + 68u + 8u);
    EXPECT_EQ(std::memcmp(file.data() + 14, picture.header(), 40), 0);
    EXPECT_EQ(std::memcmp(file.data() + 122, picture.pixels.get(), 8), 0);
}

TEST_F(BitmapWriting, ColourFormRoundTripsAtTwentyFourBits)
{
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 5, 3, [](int x, int row, int channel) -> unsigned char {
        return static_cast<unsigned char>(x * 40 + row * 7 + channel);
    });
    const std::string path = dir.path("colour.bmp");
    ASSERT_EQ(saveError(picture, path), "");
    const Bytes file = readFile(path);
    const platform::ByteView v{file.data(), file.size()};
    EXPECT_EQ(v.u32(10), 54u);
    EXPECT_EQ(v.u32(2), 54u + picture.header()->biSizeImage);
    EXPECT_EQ(file.size(), 54u + 48u);
    kgraph::GSBitmap reread;
    reread.loadFromFile(path.c_str(), nullptr, 0);
    EXPECT_EQ(std::memcmp(reread.pixels.get(), picture.pixels.get(), 48), 0);
}

TEST_F(BitmapWriting, EmptyPictureCreatesNoFile)
{
    kgraph::GSBitmap picture;
    const std::string path = dir.path("none.bmp");
    EXPECT_EQ(saveError(picture, path), "");
    EXPECT_FALSE(fileExists(path));
}

TEST_F(BitmapWriting, FailedWritesReportAndKeepTheExistingFile)
{
    kgraph::GSBitmap picture;
    makeConverted(picture, 160, 146, 8, [](int, int) -> unsigned { return 3; });
    EXPECT_EQ(saveError(picture, dir.path("no/such/dir/out.bmp")), "GSBitmap: Unable to write file!");
    EXPECT_EQ(saveError(picture, dir.dir()), "GSBitmap: Unable to write file!");

    const std::string path = dir.path("existing.bmp");
    writeFile(path, {1, 2, 3, 4});
    for (long long budget : {0LL, 10LL, 100LL, 11765LL}) {
        platform::testhooks::limitWrites(budget);
        EXPECT_EQ(saveError(picture, path), "GSBitmap: Unable to write file!") << budget;
        platform::testhooks::limitWrites(-1);
        EXPECT_EQ(readFile(path), (Bytes{1, 2, 3, 4}));
    }
    EXPECT_EQ(saveError(picture, path), "");
    EXPECT_EQ(readFile(path).size(), 11766u);
}
