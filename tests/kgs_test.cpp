/*
 * Checks how kpv::KGSFile encodes a 160 x 146 picture of eight levels into three subfiles, and the
 * character tables that translate its name. The tests hand a DevicePicture to setPicture, then
 * look at the raw subfiles or read the picture back with getPicture. Eight pixels of three bits
 * make a group of three bytes, so the groups of the three subfiles add up to 2920.
 */
#include "kpv/chartables.h"
#include "kpv/kgsfile.h"
#include "kgs_support.h"
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace testsupport;

namespace {

// Returns the refusal's text, or "" when setPicture returns normally. Another kind of exception
// passes through and fails the test.
std::string setError(kpv::KGSFile& file, const BITMAPINFOHEADER* info, const unsigned char* pixels, const char* name)
{
    try {
        file.setPicture(info, pixels, name);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// The groups of one subfile, after its name and fields.
std::vector<unsigned char> groupsOf(const kpv::KGSFile& file, int index)
{
    const unsigned char* data = file.subfile(index);
    std::size_t position = std::strlen(reinterpret_cast<const char*>(data)) + 1;
    // Subfile 0 has 16 bytes of fields between its name and the group count; in the other two the
    // count follows the name directly.
    if (index == 0)
        position += 16;
    const int count = platform::ByteView{data, static_cast<std::size_t>(file.subfileSize(index))}.i16(position);
    position += 2;
    return std::vector<unsigned char>(data + position, data + position + 3 * count);
}

} // namespace

// A negative entry counts as a code without a rule, so the loop checks that both tables cover the
// 256 codes.
TEST(CharacterTables, AreTotalAndThePairsRoundTrip)
{
    const auto toDevice = kpv::chartables::buildWindowsToDevice();
    const auto toWindows = kpv::chartables::buildDeviceToWindows();
    for (int code = 0; code < 256; ++code) {
        EXPECT_GE(toDevice[code], 0) << "Windows code " << code << " has no rule";
        EXPECT_GE(toWindows[code], 0) << "device code " << code << " has no rule";
    }
    int pairs = 0;
    for (const auto& sign : kpv::chartables::sharedSigns) {
        EXPECT_EQ(kpv::windowsToDevice(sign.windows), sign.device);
        EXPECT_EQ(kpv::deviceToWindows(sign.device), sign.windows);
        ++pairs;
    }
    // A sign dropped from sharedSigns would just make the loop shorter, so the number of pairs is
    // checked too.
    EXPECT_EQ(pairs, 93);
}

TEST(CharacterTables, ControlCodesLineEndsAndBlanks)
{
    EXPECT_EQ(kpv::windowsToDevice(0x00), 0x00);
    EXPECT_EQ(kpv::windowsToDevice(0x09), 0x00);
    EXPECT_EQ(kpv::windowsToDevice(0x0A), 0x0D);
    EXPECT_EQ(kpv::deviceToWindows(0x0D), 0x0A);
    EXPECT_EQ(kpv::windowsToDevice('A'), 'A');
    EXPECT_EQ(kpv::windowsToDevice(0x7F), 0x20);
    EXPECT_EQ(kpv::windowsToDevice(0x84), 0x20);
    EXPECT_EQ(kpv::windowsToDevice(0xB8), 0x20);
    EXPECT_EQ(kpv::deviceToWindows(0xE8), 0x20);
    EXPECT_EQ(kpv::deviceToWindows(0xD0), 0x20);
    // The same code can be a different sign on the two sides: Windows 0x7C becomes 0xCD, while the
    // device's 0x7C becomes 0xA6.
    EXPECT_EQ(kpv::windowsToDevice(0x7C), 0xCD);
    EXPECT_EQ(kpv::deviceToWindows(0x7C), 0xA6);
}

TEST(KgsEncoding, NameTestGivesTheKnownSubfiles)
{
    DevicePicture picture;
    kpv::KGSFile file;
    file.setPicture(picture.header(), picture.pixels.data(), "test");
    // A size is the name with its NUL, the fields, the count and the groups: 9 + 16 + 2 + 994 * 3
    // = 3009, and without fields 11 + 2 + 999 * 3 = 3010.
    EXPECT_EQ(file.subfileSize(0), 3009);
    EXPECT_EQ(file.subfileSize(1), 3010);
    EXPECT_EQ(file.subfileSize(2), 2794);
    EXPECT_EQ(groupsOf(file, 0).size(), 994u * 3);
    EXPECT_EQ(groupsOf(file, 1).size(), 999u * 3);
    EXPECT_EQ(groupsOf(file, 2).size(), 927u * 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(file.subfile(0)), "test.kgs");
    EXPECT_STREQ(reinterpret_cast<const char*>(file.subfile(1)), "test.kgs~1");
    EXPECT_STREQ(reinterpret_cast<const char*>(file.subfile(2)), "test.kgs~2");
    EXPECT_EQ(file.getName(), "test");

    const platform::ByteView fields{file.subfile(0) + 9, 20};
    EXPECT_EQ(fields.u16(0), 101);
    EXPECT_EQ(fields.u16(2), 160);
    EXPECT_EQ(fields.u16(4), 146);
    const unsigned char grays[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    EXPECT_EQ(std::memcmp(file.subfile(0) + 15, grays, 8), 0);
    EXPECT_EQ(fields.u16(14), 3);
    EXPECT_EQ(fields.u16(16), 994);
}

TEST(KgsEncoding, LongestNameStillHoldsEveryGroup)
{
    DevicePicture picture;
    kpv::KGSFile file;
    // This name is 35 characters longer than "test" and costs each subfile 35 bytes. The first two
    // hold 12 groups fewer and the last takes those 24, so the sum stays 2920.
    const std::string name(39, 'n');
    file.setPicture(picture.header(), picture.pixels.data(), name.c_str());
    EXPECT_EQ(groupsOf(file, 0).size(), 982u * 3);
    EXPECT_EQ(groupsOf(file, 1).size(), 987u * 3);
    EXPECT_EQ(groupsOf(file, 2).size(), 951u * 3);
    EXPECT_EQ(file.subfileSize(0), 3008);
    EXPECT_EQ(file.subfileSize(1), 3009);
    EXPECT_EQ(file.subfileSize(2), 2901);
}

TEST(KgsEncoding, StoredValueIsSevenMinusTheIndex)
{
    // Index 7 is stored as 0 and index 0 as 7, three set bits. A uniform picture therefore gives
    // bytes of 0x00 or 0xFF whatever the order of pixels in a group.
    for (unsigned char index : {7, 0}) {
        DevicePicture picture;
        std::fill(picture.pixels.begin(), picture.pixels.end(), index);
        kpv::KGSFile file;
        file.setPicture(picture.header(), picture.pixels.data(), "x");
        for (int i = 0; i < 3; ++i)
            for (unsigned char byte : groupsOf(file, i))
                ASSERT_EQ(byte, index == 7 ? 0x00 : 0xFF);
    }
}

TEST(KgsEncoding, GroupBitsAndTopRowFirst)
{
    DevicePicture picture;
    // The top row of the picture is the last in memory.
    const unsigned char first[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::memcpy(picture.pixels.data() + 145 * 160, first, 8);
    kpv::KGSFile file;
    file.setPicture(picture.header(), picture.pixels.data(), "x");
    // The leftmost pixel takes the top three bits of the 24-bit group, which is stored low byte
    // first, so its 7 ends up in the third byte.
    const auto groups = groupsOf(file, 0);
    // s = 7,6,5,4,3,2,1,0: G = 0b111110101100011010001000 = 0xFAC688
    EXPECT_EQ(groups[0], 0x88);
    EXPECT_EQ(groups[1], 0xC6);
    EXPECT_EQ(groups[2], 0xFA);
}

TEST(KgsEncoding, RoundTripGivesPixelsAndGrayPalette)
{
    DevicePicture picture;
    // 160 is a multiple of 8, so i * 7 alone would give identical rows; i / 160 shifts the levels
    // from one row to the next, and swapped neighbours show.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<unsigned char>((i * 7 + i / 160) % 8);
    // The four bytes differ to show which one is kept: blue, 80, comes back in the three colour
    // channels, and the reserved byte comes back as 0.
    picture.info.colors[2] = RGBQUAD{80, 1, 2, 3};
    kpv::KGSFile file;
    file.setPicture(picture.header(), picture.pixels.data(), "round");

    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> info;
    ucl::stl::ArrayPtr<unsigned char> pixels;
    file.getPicture(info, pixels);
    ASSERT_FALSE(info.empty());
    ASSERT_EQ(pixels.size(), 23360);
    EXPECT_EQ(std::memcmp(pixels.get(), picture.pixels.data(), 23360), 0);
    const BITMAPINFOHEADER& h = *info.get();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 160);
    EXPECT_EQ(h.biHeight, 146);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biSizeImage, 23360u);
    EXPECT_EQ(h.biClrUsed, 8u);
    EXPECT_EQ(h.biClrImportant, 8u);
    const auto* palette = reinterpret_cast<const RGBQUAD*>(info.get() + 1);
    EXPECT_EQ(palette[2].rgbBlue, 80);
    EXPECT_EQ(palette[2].rgbGreen, 80);
    EXPECT_EQ(palette[2].rgbRed, 80);
    EXPECT_EQ(palette[2].rgbReserved, 0);
    EXPECT_EQ(palette[7].rgbBlue, 255);
}

TEST(KgsEncoding, NameIsTranslatedAndEndsAtTheFirstDeviceNul)
{
    DevicePicture picture;
    kpv::KGSFile file;
    file.setPicture(picture.header(), picture.pixels.data(), "\xC9t\xE9");
    EXPECT_STREQ(reinterpret_cast<const char*>(file.subfile(0)), "\x81t\x91.kgs");
    EXPECT_EQ(file.getName(), "\xC9t\xE9");
    // Code 0x01 translates to the device's NUL, which ends the name: the z is lost and ".kgs"
    // follows "ab".
    file.setPicture(picture.header(), picture.pixels.data(), "ab\x01z");
    EXPECT_STREQ(reinterpret_cast<const char*>(file.subfile(0)), "ab.kgs");
}

// One refused input. damage is a plain function pointer, so the lambdas given for it must capture
// nothing.
struct EncodingRefusal {
    const char* name;
    void (*damage)(DevicePicture&, std::string&);
    const char* message;
};
// Without this googletest prints the raw bytes of the struct. It finds the function through the
// argument's type, so both must stay in the same namespace.
void PrintTo(const EncodingRefusal& value, std::ostream* out)
{
    *out << value.name;
}

class KgsRefusal : public ::testing::TestWithParam<EncodingRefusal> {};

TEST_P(KgsRefusal, LeavesThePreviousPictureAndName)
{
    DevicePicture previous;
    kpv::KGSFile file;
    file.setPicture(previous.header(), previous.pixels.data(), "before");
    // The address is compared besides the size, so a refusal that had rebuilt the subfiles
    // elsewhere would fail too.
    const unsigned char* subfileBefore = file.subfile(0);
    const int sizeBefore = file.subfileSize(0);

    DevicePicture picture;
    std::string name = "after";
    GetParam().damage(picture, name);
    EXPECT_EQ(setError(file, picture.header(), picture.pixels.data(), name.c_str()), GetParam().message);
    EXPECT_EQ(file.getName(), "before");
    EXPECT_EQ(file.subfile(0), subfileBefore);
    EXPECT_EQ(file.subfileSize(0), sizeBefore);
}

// Several cases lie one step past a limit: 145 rows, 161 columns, level 8, 40 characters. The
// pixel array stays at 23360 bytes throughout, so the header must be checked before its dimensions
// are used to read pixels.
INSTANTIATE_TEST_SUITE_P(
    Cases, KgsRefusal,
    ::testing::Values(
        EncodingRefusal{"Height145", [](DevicePicture& p, std::string&) { p.info.header.biHeight = 145; },
                        "Wrong size (required: 160x146)"},
        EncodingRefusal{"Width161", [](DevicePicture& p, std::string&) { p.info.header.biWidth = 161; },
                        "Wrong size (required: 160x146)"},
        EncodingRefusal{"TopDown", [](DevicePicture& p, std::string&) { p.info.header.biHeight = -146; },
                        "Wrong size (required: 160x146)"},
        EncodingRefusal{"ColourForm",
                        [](DevicePicture& p, std::string&) {
                            p.info.header.biBitCount = 24;
                            p.info.header.biClrUsed = 0;
                        },
                        "Bitmap has wrong format"},
        EncodingRefusal{"EightColoursButFourBits", [](DevicePicture& p, std::string&) { p.info.header.biBitCount = 4; },
                        "Bitmap has wrong format"},
        EncodingRefusal{"LevelAboveSeven", [](DevicePicture& p, std::string&) { p.pixels[5000] = 8; },
                        "Bitmap has wrong format"},
        EncodingRefusal{"NameOf40", [](DevicePicture&, std::string& n) { n.assign(40, 'x'); },
                        "The PV file name must have 1 to 39 characters"},
        EncodingRefusal{"EmptyName", [](DevicePicture&, std::string& n) { n.clear(); },
                        "The PV file name must have 1 to 39 characters"}),
    [](const ::testing::TestParamInfo<EncodingRefusal>& info) { return std::string(info.param.name); });

TEST(KgsEncoding, NullArgumentsAndEmptyObjectDoNothing)
{
    DevicePicture picture;
    kpv::KGSFile file;
    file.setPicture(nullptr, picture.pixels.data(), "x");
    file.setPicture(picture.header(), nullptr, "x");
    EXPECT_FALSE(file.holdsPicture());

    // The arrays start out filled, so that arguments left alone can be told from arguments
    // cleared.
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> info(new tagBITMAPINFOHEADER[1], 1);
    ucl::stl::ArrayPtr<unsigned char> pixels(new unsigned char[3], 3);
    const auto* infoBefore = info.get();
    const auto* pixelsBefore = pixels.get();
    file.getPicture(info, pixels);
    EXPECT_EQ(info.get(), infoBefore);
    EXPECT_EQ(pixels.get(), pixelsBefore);
}
