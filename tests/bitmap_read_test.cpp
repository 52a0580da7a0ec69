#include "kgraph/bitmapreader.h"
#include "kgraph/gsbitmap.h"
#include "platform/bytes.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

using namespace testsupport;

namespace {

std::string loadError(kgraph::GSBitmap& picture, const std::string& path, kgraph::sizecheck_t check = nullptr)
{
    try {
        picture.loadFromFile(path.c_str(), check, 0);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

void squareCheck(int, const BITMAPINFOHEADER* header)
{
    kgraph::checkSizeRelation(header, 1, 1);
}

class BitmapReading : public ::testing::Test {
protected:
    std::string save(const Bytes& bytes, const std::string& name = "picture.bmp")
    {
        const std::string path = dir.path(name);
        writeFile(path, bytes);
        return path;
    }
    // Loads a one-row picture and returns its pixels as blue, green, red.
    std::vector<unsigned> loadRow(const BmpSpec& spec)
    {
        kgraph::GSBitmap picture;
        const std::string error = loadError(picture, save(buildBmp(spec)));
        EXPECT_EQ(error, "");
        std::vector<unsigned> values;
        if (!error.empty())
            return values;
        for (int x = 0; x < spec.width; ++x)
            for (unsigned v : pixelAt(picture, x, 0))
                values.push_back(v);
        return values;
    }
    TempDir dir;
};

std::vector<unsigned> grays(std::initializer_list<unsigned> levels)
{
    std::vector<unsigned> values;
    for (unsigned level : levels)
        values.insert(values.end(), {level, level, level});
    return values;
}

} // namespace

TEST_F(BitmapReading, OneBitPixelsTakeTheHighestBitsFirst)
{
    BmpSpec spec;
    spec.width = 8;
    spec.bitCount = 1;
    spec.palette = {0x000000, 0xFFFFFF};
    spec.rows = {0xA5, 0, 0, 0};
    EXPECT_EQ(loadRow(spec), grays({255, 0, 255, 0, 0, 255, 0, 255}));
}

TEST_F(BitmapReading, TwoAndFourBitPixels)
{
    BmpSpec two;
    two.width = 4;
    two.bitCount = 2;
    two.palette = {0x000000, 0x111111, 0x222222, 0x333333};
    two.rows = {0xE4, 0, 0, 0};
    EXPECT_EQ(loadRow(two), grays({0x33, 0x22, 0x11, 0x00}));

    BmpSpec four;
    four.width = 2;
    four.bitCount = 4;
    for (unsigned i = 0; i < 16; ++i)
        four.palette.push_back(i * 0x111111u);
    four.rows = {0x1F, 0, 0, 0};
    EXPECT_EQ(loadRow(four), grays({0x11, 0xFF}));
}

TEST_F(BitmapReading, EightBitPaletteAndColourChannels)
{
    BmpSpec spec;
    spec.width = 3;
    spec.bitCount = 8;
    spec.palette = {0x102030, 0x405060, 0x708090};
    spec.rows = {2, 0, 1, 0};
    EXPECT_EQ(loadRow(spec), (std::vector<unsigned>{0x90, 0x80, 0x70, 0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));
}

TEST_F(BitmapReading, ThirtyTwoBitDropsTheFourthByte)
{
    BmpSpec spec;
    spec.width = 2;
    spec.bitCount = 32;
    spec.rows = {10, 20, 30, 255, 1, 2, 3, 4};
    EXPECT_EQ(loadRow(spec), (std::vector<unsigned>{10, 20, 30, 1, 2, 3}));
}

TEST_F(BitmapReading, TwentyFourBitRowsArriveUnchangedWithANewHeader)
{
    BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.xDensity = 5000;
    spec.yDensity = 5000;
    for (int i = 0; i < 24; ++i)
        spec.rows.push_back(static_cast<unsigned char>(i * 7));
    kgraph::GSBitmap picture;
    ASSERT_EQ(loadError(picture, save(buildBmp(spec))), "");
    EXPECT_EQ(std::memcmp(picture.pixels.get(), spec.rows.data(), 24), 0);
    const BITMAPINFOHEADER* h = picture.header();
    EXPECT_EQ(h->biSize, 40u);
    EXPECT_EQ(h->biWidth, 3);
    EXPECT_EQ(h->biHeight, 2);
    EXPECT_EQ(h->biBitCount, 24);
    EXPECT_EQ(h->biSizeImage, 24u);
    EXPECT_EQ(h->biXPelsPerMeter, 0);
    EXPECT_EQ(picture.pixels.size(), 28);
}

TEST_F(BitmapReading, LongerHeadersPutThePaletteAfterThem)
{
    BmpSpec spec;
    spec.width = 2;
    spec.bitCount = 8;
    spec.headerSize = 124;
    spec.palette = {0x0000FF, 0x00FF00};
    spec.rows = {1, 0, 0, 0};
    EXPECT_EQ(loadRow(spec), (std::vector<unsigned>{0, 255, 0, 255, 0, 0}));
}

TEST_F(BitmapReading, ZeroImageSizeMeansStrideTimesHeight)
{
    BmpSpec spec;
    spec.width = 2;
    spec.bitCount = 24;
    spec.rows = {1, 2, 3, 4, 5, 6, 0, 0};
    spec.sizeImage = 0;
    EXPECT_EQ(loadRow(spec), (std::vector<unsigned>{1, 2, 3, 4, 5, 6}));
}

struct Refusal {
    const char* name;
    void (*damage)(BmpSpec&);
    const char* message;
};

void PrintTo(const Refusal& value, std::ostream* out)
{
    *out << value.name;
}

class BitmapRefusals : public BitmapReading, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BitmapRefusals, LeaveThePreviousPictureUnchanged)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 2, 2, 1, 2, 3);
    const tagBITMAPINFO* infoBefore = picture.bitmapInfo.get();
    const unsigned char* pixelsBefore = picture.pixels.get();

    BmpSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.bitCount = 8;
    spec.palette = {0, 0x808080, 0xFFFFFF};
    spec.rows.assign(16, 1);
    GetParam().damage(spec);
    EXPECT_EQ(loadError(picture, save(buildBmp(spec)), squareCheck), GetParam().message);
    EXPECT_EQ(picture.bitmapInfo.get(), infoBefore);
    EXPECT_EQ(picture.pixels.get(), pixelsBefore);
    EXPECT_EQ(picture.header()->biWidth, 2);
    EXPECT_EQ(pixelAt(picture, 1, 1), (std::vector<unsigned>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapRefusals,
    ::testing::Values(
        Refusal{"Rle8", [](BmpSpec& s) { s.compression = 1; }, "GSBitmap: RLE compression not yet supported."},
        Refusal{"BitFields", [](BmpSpec& s) { s.compression = 3; }, "GSBitmap: RLE compression not yet supported."},
        Refusal{"SixteenBits", [](BmpSpec& s) { s.bitCount = 16; }, "GSBitmap: Bit width not supported!"},
        Refusal{"ZeroBits", [](BmpSpec& s) { s.bitCount = 0; }, "GSBitmap: Bit width not supported!"},
        Refusal{"NotSquare", [](BmpSpec& s) { s.width = 8; s.rows.assign(32, 0); },
                "Wrong size relation (required: 1:1, given: 2:1)"},
        Refusal{"TopDown", [](BmpSpec& s) { s.height = -4; }, "Wrong size relation (required: 1:1, given: -1:1)"},
        Refusal{"ZeroHeight", [](BmpSpec& s) { s.height = 0; }, "Wrong size relation (required: 1:1, given: 1:0)"},
        Refusal{"BothNegative", [](BmpSpec& s) { s.width = -4; s.height = -4; },
                "GSBitmap: Picture width must be positive!"},
        Refusal{"CoreHeader", [](BmpSpec& s) { s.headerSize = 12; }, "GSBitmap: Bitmap header is incomplete!"},
        Refusal{"UnknownHeader", [](BmpSpec& s) { s.headerSize = 66; }, "GSBitmap: Unknown bitmap header version!"},
        Refusal{"Planes", [](BmpSpec& s) { s.planes = 2; }, "GSBitmap: Number of colour planes is not 1!"},
        Refusal{"IndexBeyondPalette", [](BmpSpec& s) { s.rows[5] = 3; }, "GSBitmap: Pixel value beyond the palette!"},
        Refusal{"IndexBeyondColoursUsed", [](BmpSpec& s) { s.clrUsed = 1; },
                "GSBitmap: Pixel value beyond the palette!"},
        Refusal{"PaletteTooLarge", [](BmpSpec& s) { s.clrUsed = 257; }, "GSBitmap: Palette size is invalid!"},
        Refusal{"ImageSizeTooSmall", [](BmpSpec& s) { s.sizeImage = 8; },
                "GSBitmap: Image size is smaller than the picture needs!"},
        Refusal{"ImageSizeBeyondFile", [](BmpSpec& s) { s.sizeImage = 0x7EEEEEEE; },
                "GSBitmap: File is shorter than its header announces!"},
        Refusal{"RowsCutShort", [](BmpSpec& s) { s.rows.resize(10); s.sizeImage = 16; },
                "GSBitmap: File is shorter than its header announces!"},
        Refusal{"FileSizeBeyondFile", [](BmpSpec& s) { s.fileSize = 100000; },
                "GSBitmap: File is shorter than its header announces!"},
        Refusal{"OffsetPastEnd", [](BmpSpec& s) { s.offBits = 5000; s.sizeImage = 16; s.rows.clear(); },
                "GSBitmap: File is shorter than its header announces!"},
        Refusal{"OffsetInsideHeader", [](BmpSpec& s) { s.offBits = 30; },
                "GSBitmap: Bitmap header is incomplete!"},
        Refusal{"PaletteCutByOffset", [](BmpSpec& s) { s.offBits = 14 + 40 + 4; },
                "GSBitmap: Pixel value beyond the palette!"},
        Refusal{"AbsurdDensity", [](BmpSpec& s) { s.xDensity = 30000000; s.yDensity = 3; },
                "GSBitmap: Pixel density is not plausible!"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// With the square check: these tests load through it.
TEST_F(BitmapReading, CheckIsConsultedAfterCompressionAndBeforeAnythingChanges)
{
    kgraph::GSBitmap picture;
    BmpSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.compression = 1;
    EXPECT_EQ(loadError(picture, save(buildBmp(spec)), squareCheck), "GSBitmap: RLE compression not yet supported.");
    EXPECT_TRUE(picture.pixels.empty());
}

TEST_F(BitmapReading, FileLevelRefusals)
{
    kgraph::GSBitmap picture;
    EXPECT_EQ(loadError(picture, dir.path("missing.bmp")), "GSBitmap: Unable to open file!");
    EXPECT_EQ(loadError(picture, save(Bytes{'B', 'M', 0, 0})), "GSBitmap: File is not a valid bitmap file!");
    Bytes notBm = buildBmp(BmpSpec{});
    notBm[1] = 'X';
    EXPECT_EQ(loadError(picture, save(notBm)), "GSBitmap: File is not a valid bitmap file!");
    EXPECT_EQ(loadError(picture, save(Bytes{})), "GSBitmap: File is not a valid bitmap file!");
    EXPECT_TRUE(picture.pixels.empty());
}

TEST_F(BitmapReading, HugeDimensionsAreRefusedBeforeAllocating)
{
    kgraph::GSBitmap picture;
    BmpSpec spec;
    spec.width = 3000000;
    spec.height = 2000000;
    spec.sizeImage = 0x7EEEEEEE;
    EXPECT_EQ(loadError(picture, save(buildBmp(spec))), "GSBitmap: Picture is too large!");
    spec.width = 20000;
    spec.height = 20000;
    spec.bitCount = 1;
    spec.palette = {0, 0xFFFFFF};
    spec.sizeImage = 0;
    EXPECT_EQ(loadError(picture, save(buildBmp(spec))), "GSBitmap: Picture is too large!");
}

TEST(BitmapFromMemory, NullPointersDoNothing)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 1, 1, 5, 5, 5);
    BITMAPINFOHEADER header{40, 1, 1, 1, 24, 0, 4, 0, 0, 0, 0};
    const unsigned char rows[4] = {};
    picture.loadFromMemory(nullptr, rows, nullptr, 0);
    picture.loadFromMemory(&header, nullptr, nullptr, 0);
    EXPECT_EQ(pixelAt(picture, 0, 0), (std::vector<unsigned>{5, 5, 5}));
}

namespace {

// An independent reading of one pixel straight from the file bytes.
std::vector<unsigned> referencePixel(const Bytes& file, int x, int row)
{
    const platform::ByteView view{file.data(), file.size()};
    const std::uint32_t offBits = view.u32(10);
    const std::uint32_t headerSize = view.u32(14);
    const int width = view.i32(18);
    const unsigned bits = view.u16(28);
    const unsigned char* rowStart = file.data() + offBits + row * stride(static_cast<std::size_t>(width), bits);
    if (bits >= 24) {
        const unsigned char* p = rowStart + x * (bits / 8);
        return {p[0], p[1], p[2]};
    }
    const unsigned bitOffset = static_cast<unsigned>(x) * bits;
    const unsigned index = (rowStart[bitOffset / 8] >> (8 - bits - bitOffset % 8)) & ((1u << bits) - 1);
    const unsigned char* entry = file.data() + 14 + headerSize + 4 * index;
    return {entry[0], entry[1], entry[2]};
}

} // namespace

class GoodSuiteFile : public ::testing::TestWithParam<const char*> {};

TEST_P(GoodSuiteFile, LoadsEveryPixel)
{
    const std::string path = testdata(std::string("bmpsuite/g/") + GetParam());
    const Bytes file = readFile(path);
    kgraph::GSBitmap picture;
    ASSERT_EQ(loadError(picture, path), "");
    const BITMAPINFOHEADER* h = picture.header();
    for (int row = 0; row < h->biHeight; ++row)
        for (int x = 0; x < h->biWidth; ++x)
            ASSERT_EQ(pixelAt(picture, x, row), referencePixel(file, x, row)) << x << "," << row;
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, GoodSuiteFile,
                         ::testing::Values("pal1.bmp", "pal1bg.bmp", "pal1wb.bmp", "pal4.bmp", "pal4gs.bmp",
                                           "pal8-0.bmp", "pal8.bmp", "pal8gs.bmp", "pal8nonsquare.bmp",
                                           "pal8v4.bmp", "pal8v5.bmp", "pal8w124.bmp", "pal8w125.bmp",
                                           "pal8w126.bmp", "rgb24.bmp", "rgb24pal.bmp", "rgb32.bmp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(BmpSuite, TwentyFourAndThirtyTwoBitsGiveTheSamePicture)
{
    kgraph::GSBitmap rgb24, rgb32;
    rgb24.loadFromFile(testdata("bmpsuite/g/rgb24.bmp").c_str(), nullptr, 0);
    rgb32.loadFromFile(testdata("bmpsuite/g/rgb32.bmp").c_str(), nullptr, 0);
    ASSERT_EQ(rgb24.header()->biSizeImage, rgb32.header()->biSizeImage);
    const std::size_t rowBytes = 127 * 3;
    for (int row = 0; row < 64; ++row)
        EXPECT_EQ(std::memcmp(rgb24.pixels.get() + row * 384, rgb32.pixels.get() + row * 384, rowBytes), 0);
}

TEST(BmpSuite, GoodFilesWeDoNotReadAreRefusedWithAMessage)
{
    for (const char* name : {"pal4rle.bmp", "pal8rle.bmp", "pal8os2.bmp", "pal8topdown.bmp", "rgb16.bmp",
                             "rgb16-565.bmp", "rgb16-565pal.bmp", "rgb16bfdef.bmp", "rgb32bf.bmp",
                             "rgb32bfdef.bmp"}) {
        kgraph::GSBitmap picture;
        EXPECT_NE(loadError(picture, testdata(std::string("bmpsuite/g/") + name)), "") << name;
        EXPECT_TRUE(picture.pixels.empty());
    }
}

TEST(BmpSuite, EveryBadFileIsRefusedAndThePictureKept)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testdata("bmpsuite/b"))) {
        ++files;
        kgraph::GSBitmap picture;
        makeUniformPicture(picture, 3, 3, 7, 8, 9);
        const std::string message = loadError(picture, entry.path().string());
        EXPECT_EQ(message.rfind("GSBitmap: ", 0), 0u) << entry.path() << ": " << message;
        EXPECT_EQ(picture.header()->biWidth, 3);
        EXPECT_EQ(pixelAt(picture, 2, 2), (std::vector<unsigned>{7, 8, 9}));
    }
    EXPECT_GT(files, 0);
}

TEST(BmpSuite, QuestionableFilesAreReadOrRefusedWithAMessage)
{
    for (const auto& entry : std::filesystem::directory_iterator(testdata("bmpsuite/q"))) {
        kgraph::GSBitmap picture;
        const std::string message = loadError(picture, entry.path().string());
        if (!message.empty())
            EXPECT_EQ(message.rfind("GSBitmap: ", 0), 0u) << entry.path() << ": " << message;
        else
            EXPECT_EQ(picture.header()->biBitCount, 24) << entry.path();
    }
}

// A file and its bytes in memory are read by the same code: the same
// picture or the same refusal, for every suite file and kept input.
TEST(BmpSuite, FileAndItsBytesInMemoryReadAlike)
{
    int files = 0;
    for (const std::string& folder : {testdata("bmpsuite/g"), testdata("bmpsuite/q"), testdata("bmpsuite/b"),
                                      regressions("bmp")}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            ++files;
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            const Bytes bytes = readFile(path);
            kgraph::GSBitmap fromFile, fromMemory;
            const std::string message = loadError(fromFile, path);
            std::string memoryMessage;
            try {
                kgraph::BitmapReader(bytes.data(), bytes.size(), nullptr, 0).decode(fromMemory);
            } catch (const std::runtime_error& error) {
                memoryMessage = error.what();
            }
            EXPECT_EQ(memoryMessage, message);
            ASSERT_EQ(fromMemory.pixels.size(), fromFile.pixels.size());
            if (!message.empty())
                continue;
            EXPECT_EQ(std::memcmp(fromMemory.pixels.get(), fromFile.pixels.get(),
                                  static_cast<std::size_t>(fromFile.pixels.size())),
                      0);
            EXPECT_EQ(std::memcmp(fromMemory.header(), fromFile.header(), sizeof(BITMAPINFOHEADER)), 0);
        }
    }
    EXPECT_GT(files, 50);
}
