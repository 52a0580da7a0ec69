/*
 * Checks how a picture travels from a bitmap or JPEG on disk to a 160 x 146 device picture, and
 * how file and device names are formed. Test pictures carry their own coordinates in their pixels,
 * so a crop, pad or window shows which source pixel landed where. Other tests produce the same
 * picture along two routes, for example straight from the file and through memory, and compare the
 * bytes. The helpers here read rows from the top, while the bitmaps store them from the bottom.
 * Table-driven suites cover the placement rule and the conversion of UTF-8 names to Windows-1252.
 */
#include "kgraph/areastretch.h"
#include "pipeline/pipeline.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

// The extension is matched without regard to case and kept as typed. A foreign extension is not
// replaced but followed by the right one, so "result.png" becomes "result.png.bmp".
TEST(Pipeline, SaveNamesKeepAcceptedExtensionsAndAppendOthers)
{
    using pipeline::SaveKind;
    EXPECT_EQ(pipeline::withSaveExtension("result", SaveKind::Bitmap), "result.bmp");
    EXPECT_EQ(pipeline::withSaveExtension("result.DIB", SaveKind::Bitmap), "result.DIB");
    EXPECT_EQ(pipeline::withSaveExtension("result.png", SaveKind::Bitmap), "result.png.bmp");
    EXPECT_EQ(pipeline::withSaveExtension("pic", SaveKind::DevicePicture), "pic.kgs");
    EXPECT_EQ(pipeline::withSaveExtension("pic.KGS", SaveKind::DevicePicture), "pic.KGS");
    EXPECT_EQ(pipeline::withSaveExtension("pic.bmp", SaveKind::DevicePicture), "pic.bmp.kgs");
}

namespace {

// A w x h 24-bit bitmap file whose pixel at (x, top-down y) encodes its place.
int pictureHeight;
// Channel 0 holds the column, channel 1 the row from the top and channel 2 the constant 7, which
// is what source() expects back. Columns and rows must stay below 256 to remain distinct in a
// byte. The height goes through a global because the lambda captures nothing, so it must be set
// before writeBitmap runs.
std::string writePicture(const TempDir& dir, const std::string& name, int width, int height)
{
    pictureHeight = height;
    const std::string path = dir.path(name);
    writeBitmap(path, width, height, [](int x, int row, int channel) -> unsigned char {
        // The callback's row counts from the bottom: in a picture 4 high, row 0 is top-down row 3.
        const int top = pictureHeight - 1 - row;
        return static_cast<unsigned char>(channel == 0 ? x : channel == 1 ? top : 7);
    });
    return path;
}

} // namespace

// The given relation is reported in lowest terms: 64 x 48 divided by 16 is 4:3. The picture must
// still be empty after the refusal, and the same object then takes a square file, which is
// stretched to the device's 160 x 146.
TEST(Pipeline, SquareFitRefusesOtherRelationsBeforeChanging)
{
    TempDir dir;
    kgraph::GSBitmap picture;
    try {
        pipeline::openBitmap(writePicture(dir, "wide.bmp", 64, 48), picture);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Wrong size relation (required: 1:1, given: 4:3)");
    }
    EXPECT_TRUE(picture.pixels.empty());
    pipeline::openBitmap(writePicture(dir, "square.bmp", 100, 100), picture);
    EXPECT_EQ(picture.header()->biWidth, 160);
    EXPECT_EQ(picture.header()->biHeight, 146);
}

namespace {

// The pixel at column x, row y counted from the top.
std::vector<unsigned> topDown(const kgraph::GSBitmap& picture, int x, int y)
{
    return pixelAt(picture, x, picture.header()->biHeight - 1 - y);
}

// The pixel writePicture stored at column x, top-down row y. It has to change together with the
// lambda there.
std::vector<unsigned> source(int x, int y)
{
    return {static_cast<unsigned>(x), static_cast<unsigned>(y), 7};
}

const std::vector<unsigned> white{255, 255, 255};

} // namespace

// One placement: source pixel (sourceLeft, sourceTop) lands on (targetLeft, targetTop) of a square
// with the given side. Cropping uses only the source offsets and padding only the target offsets.
struct SquareCase {
    int width, height;
    pipeline::Fit fit;
    int side, sourceLeft, sourceTop, targetLeft, targetTop;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SquareCase. It labels a failing case, for instance "7x4 crop".
void PrintTo(const SquareCase& value, std::ostream* out)
{
    *out << value.width << "x" << value.height << (value.fit == pipeline::Fit::Crop ? " crop" : " pad");
}

class FitToSquare : public ::testing::TestWithParam<SquareCase> {};

TEST_P(FitToSquare, PlacesTheSourceWhereTheRuleSays)
{
    const SquareCase& c = GetParam();
    TempDir dir;
    kgraph::GSBitmap picture;
    picture.loadFromFile(writePicture(dir, "p.bmp", c.width, c.height).c_str(), nullptr, 0);
    pipeline::fitToSquare(picture, c.fit);
    ASSERT_EQ(picture.header()->biWidth, c.side);
    ASSERT_EQ(picture.header()->biHeight, c.side);
    // The buffer is four bytes longer than its rows, and code that compares or copies whole
    // buffers has to count them in.
    EXPECT_EQ(picture.pixels.size(), static_cast<int>(stride(c.side, 24) * c.side + 4));
    for (int y = 0; y < c.side; ++y)
        for (int x = 0; x < c.side; ++x) {
            // Walks the target and asks which source pixel belongs there. For 7 x 4 padded to 7,
            // targetTop is 1: y = 0 gives sy = -1, which is white, y = 1 gives source row 0, and y
            // = 5 gives sy = 4, past the last row and white again.
            const int sx = x - c.targetLeft + c.sourceLeft;
            const int sy = y - c.targetTop + c.sourceTop;
            const bool inside = sx >= 0 && sy >= 0 && sx < c.width && sy < c.height;
            EXPECT_EQ(topDown(picture, x, y), inside ? source(sx, sy) : white) << x << "," << y;
        }
}

// The offset is half the difference of the sides, rounded down. Cropping 4 x 9 skips (9 - 4) / 2 =
// 2 rows at the top and 3 at the bottom; padding 7 x 4 puts one white row above and two below. The
// 5 x 5 case has nothing to move.
INSTANTIATE_TEST_SUITE_P(Cases, FitToSquare,
                         ::testing::Values(SquareCase{7, 4, pipeline::Fit::Crop, 4, 1, 0, 0, 0},
                                           SquareCase{3, 6, pipeline::Fit::Crop, 3, 0, 1, 0, 0},
                                           SquareCase{4, 9, pipeline::Fit::Crop, 4, 0, 2, 0, 0},
                                           SquareCase{7, 4, pipeline::Fit::Pad, 7, 0, 0, 0, 1},
                                           SquareCase{3, 6, pipeline::Fit::Pad, 6, 0, 0, 1, 0},
                                           SquareCase{5, 5, pipeline::Fit::Pad, 5, 0, 0, 0, 0}));

TEST(Pipeline, ConvertCopyLeavesTheOriginalAndFollowsTheDitheringChoice)
{
    kgraph::GSBitmap original;
    // The sum reaches 39 * 6 + 29 * 3 + 2 * 20 = 361, so the cast wraps it to 105 and the picture
    // has jumps as well as smooth slopes.
    makeColourPicture(original, 40, 30, [](int x, int row, int channel) -> unsigned char {
        return static_cast<unsigned char>(x * 6 + row * 3 + channel * 20);
    });
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    const kgraph::adjustment_t adjustment{120, 5};
    const std::size_t bytes = static_cast<std::size_t>(original.pixels.size());
    // A copy of the bytes taken before any conversion, since the last check needs to compare the
    // original with what it was.
    const std::vector<unsigned char> before(original.pixels.get(), original.pixels.get() + bytes);
    auto converted = [&](const kgraph::ditheroptions_t& options) {
        kgraph::GSBitmap working;
        pipeline::convertCopy(original, working, *table.get(), {}, adjustment, options);
        return std::vector<unsigned char>(working.pixels.get(), working.pixels.get() + working.pixels.size());
    };
    // Calls the overload that takes a plain switch. True must equal default-made options and false
    // must equal the method None.
    auto switched = [&](bool dithering) {
        kgraph::GSBitmap working;
        pipeline::convertCopy(original, working, *table.get(), {}, adjustment, dithering);
        return std::vector<unsigned char>(working.pixels.get(), working.pixels.get() + working.pixels.size());
    };
    kgraph::ditheroptions_t none;
    none.method = kgraph::DitherMethod::None;
    kgraph::ditheroptions_t stucki;
    stucki.method = kgraph::DitherMethod::Stucki;
    EXPECT_EQ(switched(true), converted({}));
    EXPECT_EQ(switched(false), converted(none));
    // Without this check a conversion that ignored the chosen method could still pass the
    // comparison with the defaults.
    EXPECT_NE(converted(stucki), converted({}));
    EXPECT_EQ(std::vector<unsigned char>(original.pixels.get(), original.pixels.get() + bytes), before);
}

TEST(Pipeline, AreaStretchAveragesWhereTheBilinearOneSamples)
{
    // Columns alternating 0 and 255: the area stretch to 160 averages
    // them all to a middle gray; the bilinear one samples single columns.
    TempDir dir;
    const std::string path = dir.path("columns.bmp");
    // Halving 320 columns makes each target column cover one 0 and one 255, whose mean of 127.5 is
    // rounded up to 128. All rows are alike, so the uneven vertical step from 320 to 146 does not
    // disturb the value.
    writeBitmap(path, 320, 320, [](int x, int, int) -> unsigned char { return x % 2 ? 255 : 0; });
    kgraph::GSBitmap area, bilinear;
    pipeline::openBitmap(path, area, pipeline::Fit::Square, pipeline::Stretch::Area);
    pipeline::openBitmap(path, bilinear);
    ASSERT_EQ(area.header()->biWidth, 160);
    ASSERT_EQ(area.header()->biHeight, 146);
    // A step of 7 visits odd and even target columns alike.
    for (int x = 0; x < 160; x += 7) {
        EXPECT_EQ(pixelAt(area, x, 70), (std::vector<unsigned>{128, 128, 128})) << x;
        EXPECT_EQ(pixelAt(bilinear, x, 70), (std::vector<unsigned>{0, 0, 0})) << x;
    }
    // Default stretch is the bilinear one.
    kgraph::GSBitmap loaded;
    loaded.loadFromFile(path.c_str(), nullptr, 0);
    loaded.resize(160, 146);
    EXPECT_EQ(std::memcmp(loaded.pixels.get(), bilinear.pixels.get(), static_cast<std::size_t>(loaded.pixels.size())), 0);
}

TEST(Pipeline, AChosenWindowReachesTheDeviceAsCropAndPadDo)
{
    TempDir dir;
    const std::string path = writePicture(dir, "wide.bmp", 90, 40);
    // By the centring rule tested above, cropping 90 x 40 keeps 40 columns starting at 25, while
    // padding needs a square of 90 that reaches beyond the picture above and below. Both have to
    // survive the detour through windowFor byte for byte.
    for (const pipeline::Fit fit : {pipeline::Fit::Crop, pipeline::Fit::Pad}) {
        kgraph::GSBitmap byFit;
        kgraph::GSBitmap byWindow;
        byFit.loadFromFile(path.c_str(), nullptr, 0);
        byWindow.loadFromFile(path.c_str(), nullptr, 0);
        pipeline::fitToDevice(byFit, fit);
        pipeline::fitToDevice(byWindow, pipeline::windowFor(90, 40, fit));
        ASSERT_EQ(byWindow.pixels.size(), byFit.pixels.size());
        EXPECT_EQ(std::memcmp(byWindow.pixels.get(), byFit.pixels.get(), byFit.pixels.size()), 0);
    }

    // A square reaching past the right edge is white there.
    kgraph::GSBitmap picture;
    picture.loadFromFile(path.c_str(), nullptr, 0);
    // The window spans columns 80 to 99, but the picture ends at 89, so the right half of the
    // device picture is white. Its rows 0 to 19 lie inside, so the white at (159, 145) comes from
    // the right edge alone.
    pipeline::fitToDevice(picture, pipeline::SquareWindow{80, 0, 20});
    EXPECT_EQ(topDown(picture, 0, 0), source(80, 0));
    EXPECT_EQ(topDown(picture, 159, 145), white);
}

TEST(Pipeline, AWindowOutsideThePictureIsRefusedChangingNothing)
{
    TempDir dir;
    kgraph::GSBitmap picture;
    picture.loadFromFile(writePicture(dir, "p.bmp", 30, 20).c_str(), nullptr, 0);
    // Each window misses the picture completely: the first two begin exactly at its width or
    // height, the next two end where it begins, and the last has no side. A window that overlaps
    // only partly is accepted elsewhere and filled with white.
    const pipeline::SquareWindow outside[] = {{30, 0, 5}, {0, 20, 5}, {-5, 0, 5}, {0, -5, 5}, {0, 0, 0}};
    for (const auto& window : outside) {
        EXPECT_THROW(pipeline::fitToDevice(picture, window), std::runtime_error);
        // The same picture serves every window, so a refusal that altered it would also spoil the
        // following rounds.
        EXPECT_EQ(picture.header()->biWidth, 30);
    }
}

// A square chosen in the picture's own pixels opens as the desktop
// program's chooser cuts it: the whole picture read, then that window.
TEST(Pipeline, AChosenSquareOpensAsTheChooserCutsItOrIsRefused)
{
    TempDir dir;
    const std::string path = writePicture(dir, "wide.bmp", 180, 120);
    for (const pipeline::Stretch stretch : {pipeline::Stretch::Bilinear, pipeline::Stretch::Area}) {
        // Lies wholly inside 180 x 120, as 70 + 96 = 166 and 12 + 96 = 108.
        const pipeline::SquareWindow square{70, 12, 96};
        kgraph::GSBitmap opened;
        pipeline::PictureArea area{1, 1, 1, 1};
        EXPECT_EQ(pipeline::openPicture(path, opened, square, stretch, &area), "");
        EXPECT_TRUE(area.whole());
        kgraph::GSBitmap cut;
        // The reference route: read everything, then cut the window in memory.
        pipeline::openWhole(path, cut);
        pipeline::fitToDevice(cut, square, stretch);
        ASSERT_EQ(opened.pixels.size(), cut.pixels.size());
        EXPECT_EQ(std::memcmp(opened.pixels.get(), cut.pixels.get(), cut.pixels.size()), 0);
    }
    // Opening with a square is stricter than fitToDevice, which accepts a partial overlap. Here
    // 100 + 100 = 200 exceeds the width of 180, and 21 + 100 = 121 exceeds the height of 120 by
    // one row. A negative offset and a side of zero are refused with the same wording.
    const std::vector<std::pair<pipeline::SquareWindow, std::string>> refused = {
        {{100, 10, 100}, "The square 100,10,100 does not lie inside the picture of 180 x 120 pixels"},
        {{0, 21, 100}, "The square 0,21,100 does not lie inside the picture of 180 x 120 pixels"},
        {{-1, 0, 10}, "The square -1,0,10 does not lie inside the picture of 180 x 120 pixels"},
        {{0, 0, 0}, "The square 0,0,0 does not lie inside the picture of 180 x 120 pixels"},
    };
    for (const auto& [square, message] : refused) {
        kgraph::GSBitmap picture;
        try {
            pipeline::openPicture(path, picture, square, pipeline::Stretch::Bilinear);
            ADD_FAILURE() << message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_TRUE(picture.pixels.empty());
    }
    // A JPEG's square is in its pixels as it is seen; its header gives the size.
    kgraph::GSBitmap photo;
    EXPECT_THROW(pipeline::openPicture(testdata("jpeg/testorig.jpg"), photo, {100, 0, 150}, pipeline::Stretch::Bilinear),
                 std::runtime_error);
    // This square needs 78 + 149 = 227 columns and 149 rows, whereas the refused one needed 250
    // columns and 150 rows.
    EXPECT_NO_THROW(pipeline::openPicture(testdata("jpeg/testorig.jpg"), photo, {78, 0, 149}, pipeline::Stretch::Bilinear));
}

// A window chosen on a JPEG read smaller becomes a square in the picture's
// own pixels that lies inside it, and comes back as the same window, also
// at the edges where the last pixel read stands for fewer pixels.
TEST(Pipeline, AWindowOnAPictureReadSmallerTravelsAsASquareAndBack)
{
    for (const unsigned scale : {1u, 2u, 4u, 8u}) {
        const pipeline::WholeSize size{1001, 803, scale};
        // Rounds up, so a partial group at the edge still counts as a pixel. At scale 8, 1001
        // columns become 126, the last standing for one column, and 803 rows become 101, the last
        // standing for three.
        const std::size_t readWidth = (size.width + scale - 1) / scale;
        const std::size_t readHeight = (size.height + scale - 1) / scale;
        const auto w = static_cast<long long>(readWidth);
        const auto h = static_cast<long long>(readHeight);
        // Includes windows touching the right and bottom edges. At scale 8, {w - h, 0, h} is {25,
        // 0, 101}; multiplying by 8 would end at column 1008 and row 808, outside 1001 x 803, so
        // the square has to be made smaller and still lead back to the same window.
        const pipeline::SquareWindow windows[] = {
            {0, 0, 1}, {0, 0, h}, {w - h, 0, h}, {w - 1, h - 1, 1}, {w - 50, h - 30, 30}, {7, 3, 40}};
        for (const pipeline::SquareWindow& window : windows) {
            SCOPED_TRACE(std::to_string(scale) + ": " + std::to_string(window.left) + "," + std::to_string(window.top)
                         + "," + std::to_string(window.side));
            const pipeline::SquareWindow square = pipeline::squareOfWindow(window, size);
            EXPECT_TRUE(pipeline::squareInside(square, size.width, size.height));
            EXPECT_EQ(pipeline::windowOnWhole(square, size, readWidth, readHeight), window);
        }
    }
}

// The area stretch straight from the file's rows gives what decoding the
// whole picture and stretching its window by area gives, for every fit and
// for bitmaps of every depth the reader expands.
TEST(Pipeline, AreaStretchFromTheFileIsTheAreaStretchOfTheDecodedPicture)
{
    for (const char* name : {"bmpsuite/g/pal1.bmp", "bmpsuite/g/pal4.bmp", "bmpsuite/g/pal8.bmp",
                             "bmpsuite/g/rgb24.bmp", "bmpsuite/g/rgb32.bmp"}) {
        for (const pipeline::Fit fit : {pipeline::Fit::Crop, pipeline::Fit::Pad}) {
            kgraph::GSBitmap fromFile, decoded;
            pipeline::openBitmap(testdata(name), fromFile, fit, pipeline::Stretch::Area);
            decoded.loadFromFile(testdata(name).c_str(), nullptr, 0);
            pipeline::fitToDevice(decoded, fit, pipeline::Stretch::Area);
            ASSERT_EQ(fromFile.header()->biWidth, 160);
            ASSERT_EQ(fromFile.pixels.size(), decoded.pixels.size());
            // A row of 160 pixels takes 480 bytes, already a multiple of four, so there is no row
            // padding and 480 * 146 covers exactly the pixels, without the extra bytes at the end
            // of the buffer.
            EXPECT_EQ(std::memcmp(fromFile.pixels.get(), decoded.pixels.get(), 480 * 146), 0) << name;
            // Pad puts white beside the picture; the area stretch keeps it white.
            if (fit == pipeline::Fit::Pad) {
                // pixelAt counts from the bottom, so this is the middle of the lowest row, inside
                // the white band.
                EXPECT_EQ(pixelAt(fromFile, 80, 0), (std::vector<unsigned>{255, 255, 255})) << name;
            }
        }
    }
    // A square picture: the whole of it, as the in-memory stretch of the whole.
    TempDir dir;
    const std::string path = dir.path("square.bmp");
    writeBitmap(path, 300, 300, [](int x, int row, int channel) -> unsigned char {
        return static_cast<unsigned char>((x * 7 + row * 3 + channel * 60) % 256);
    });
    kgraph::GSBitmap fromFile, decoded;
    pipeline::openBitmap(path, fromFile, pipeline::Fit::Square, pipeline::Stretch::Area);
    decoded.loadFromFile(path.c_str(), nullptr, 0);
    // Calls the stretch directly, without the fitting step, because a square source needs no
    // window.
    kgraph::resizeArea(decoded, 160, 146);
    EXPECT_EQ(std::memcmp(fromFile.pixels.get(), decoded.pixels.get(), 480 * 146), 0);
}

// The expected unshowable entries come in the order of the text, one for each underscore put in.
struct NameCase {
    const char* name;
    std::string utf8;
    std::string windows1252;
    std::vector<std::string> unshowable;
};
void PrintTo(const NameCase& value, std::ostream* out)
{
    *out << value.name;
}

class DeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, IsWindows1252WithWhatThePVCannotShowReplaced)
{
    const pipeline::DeviceName name = pipeline::deviceNameFromUtf8(GetParam().utf8);
    EXPECT_EQ(name.text, GetParam().windows1252);
    EXPECT_EQ(name.unshowable, GetParam().unshowable);
}

// A valid character that cannot be shown gives one underscore however many bytes it has: Han is
// three bytes and one "_". Bytes that are not UTF-8 are replaced singly, so the cut-off pair E2 82
// gives two. The names become part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceName,
    ::testing::Values(
        NameCase{"Plain", "Holiday 2023", "Holiday 2023", {}},
        NameCase{"Accents", "\xC3\x89t\xC3\xA9", "\xC9t\xE9", {}},
        NameCase{"EuroAndFlorin", "a\xE2\x82\xAC\xC6\x92", "a\x80\x83", {}},
        NameCase{"Tab", "a\tb", "a_b", {"U+0009 (a control character)"}},
        NameCase{"LineEnds", "a\nb\rc", "a_b_c", {"U+000A (a control character)", "U+000D (a control character)"}},
        NameCase{"Delete", "a\x7F", "a_", {"U+007F (a control character)"}},
        NameCase{"LatinControl", "\xC2\x80", "_", {"U+0080 (a control character)"}},
        NameCase{"NoBreakSpace", "a\xC2\xA0z", "a_z", {"U+00A0 '\xC2\xA0'"}},
        // In the code page, but the device shows a blank for it.
        NameCase{"LowQuote", "\xE2\x80\x9E", "_", {"U+201E '\xE2\x80\x9E'"}},
        NameCase{"Han", "\xE4\xB8\xAD", "_", {"U+4E2D '\xE4\xB8\xAD'"}},
        NameCase{"NotUtf8", "a\xFF", "a_", {"the byte 0xFF, which is not UTF-8"}},
        NameCase{"Overlong", "\xC0\xAF", "__", {"the byte 0xC0, which is not UTF-8", "the byte 0xAF, which is not UTF-8"}},
        NameCase{"CutShort", "a\xE2\x82", "a__", {"the byte 0xE2, which is not UTF-8", "the byte 0x82, which is not UTF-8"}}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The suite is called DeviceNames because GoogleTest does not allow TEST to share a suite name
// with the DeviceName fixture.
TEST(DeviceNames, EveryCharacterThePVShowsComesThroughAndBack)
{
    int shown = 0;
    for (int code = 0; code < 256; ++code) {
        // Built with a length of one so that code 0 is a real character and not an empty text.
        const std::string windows(1, static_cast<char>(code));
        if (!pipeline::deviceCanShow(static_cast<unsigned char>(code))) {
            EXPECT_EQ(pipeline::deviceNameFromWindows1252(windows).text, "_") << code;
            continue;
        }
        ++shown;
        // Going through UTF-8 and back must return the same byte, so no two shown codes may share
        // a character.
        const std::string utf8 = pipeline::utf8FromWindows1252(windows);
        EXPECT_EQ(pipeline::deviceNameFromUtf8(utf8).text, windows) << code;
        EXPECT_EQ(pipeline::deviceNameFromWindows1252(windows).text, windows) << code;
    }
    // Printable ASCII and the 92 letters and signs beyond it that the device has.
    EXPECT_EQ(shown, 95 + 92);
    EXPECT_TRUE(pipeline::deviceCanShow(0x80));
    EXPECT_TRUE(pipeline::deviceCanShow(0x83));
    // 0x84 is the low quote and 0xA0 the no-break space: both exist in Windows-1252, yet count as
    // not shown. Membership of the code page is therefore not enough.
    for (int code : {0x00, 0x09, 0x0A, 0x0D, 0x7F, 0x81, 0x84, 0x9F, 0xA0, 0xA8, 0xB8})
        EXPECT_FALSE(pipeline::deviceCanShow(static_cast<unsigned char>(code))) << code;
    EXPECT_EQ(pipeline::utf8FromWindows1252("\x80\xC9"), "\xE2\x82\xAC\xC3\x89");
}
