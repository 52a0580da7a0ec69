/*
 * Exercises the platform layer: Windows-style file calls and drawing on a POSIX system, the
 * Delphi-like text conversions, bounded byte sources and the replacement of files through
 * temporary ones. File tests work in a TempDir and look at the directory afterwards, since a
 * leftover file is as much a failure as wrong content. Code that could hang, or that changes the
 * process for good, runs in a child whose exit code carries the result. The numeric tests sit on
 * the edges, where one more unit overflows or rounds the other way.
 */
#include "platform/bytes.h"
#include "platform/fileread.h"
#include "platform/replacefile.h"
#include "platform/runtime.h"
#include "platform/testhooks.h"
#include "platform/windows.h"
#include "ucl/win/windowshandle.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

TEST(FileCalls, WriteAndPositionedReadReportHowManyBytesMoved)
{
    TempDir dir;
    const std::string name = dir.path("data.bin");
    // The writing handle is closed before the file is opened again for reading, so the two halves
    // of the test depend only on what reached the file.
    HANDLE out = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD moved = 0;
    EXPECT_TRUE(WriteFile(out, "abcdef", 6, &moved, nullptr));
    EXPECT_EQ(moved, 6u);
    CloseHandle(out);

    HANDLE in = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    {
        // Files are read by positioned reads of the parts asked for.
        platform::FileBytes bytes(in);
        ASSERT_TRUE(bytes.isOpen());
        EXPECT_EQ(bytes.size(), 6u);
        unsigned char scratch[8] = {};
        // The arguments are offset, length and a buffer for the source to use. The bytes are read
        // through the returned pointer, which callers should not assume to be the buffer. Here 2 +
        // 4 = 6 ends exactly at the end of the file.
        const unsigned char* part = bytes.view(2, 4, scratch);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(part), 4), "cdef");
        EXPECT_EQ(bytes.view(2, 5, scratch), nullptr); // beyond the end
        EXPECT_EQ(bytes.view(6, 1, scratch), nullptr);
    }
    CloseHandle(in);

    EXPECT_EQ(CreateFileA(dir.path("missing").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    // A directory is refused in the same way as a missing file, with INVALID_HANDLE_VALUE and not
    // null.
    EXPECT_EQ(CreateFileA(dir.dir().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(ReplacingFile, ReplacesOnlyWhenEveryByteIsWritten)
{
    TempDir dir;
    const std::string name = dir.path("keep.bin");
    writeFile(name, {1, 2, 3});
    {
        platform::ReplacingFile file(name.c_str());
        ASSERT_TRUE(file.isOpen());
        // Makes the write of four bytes fall short, as on a full disk.
        platform::testhooks::limitWrites(2);
        EXPECT_FALSE(file.write("abcd", 4));
        // The limit is lifted before commit, so commit fails because the object remembers the
        // failed write. It also outlives this block, and the second half needs unrestricted
        // writes.
        platform::testhooks::limitWrites(-1);
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(readFile(name), (Bytes{1, 2, 3}));
    {
        platform::ReplacingFile file(name.c_str());
        EXPECT_TRUE(file.write("abcd", 4));
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(readFile(name), (Bytes{'a', 'b', 'c', 'd'}));
    // No temporary file is left behind either way.
    int entries = 0;
    // Counts every entry whatever its name, so a temporary file would be noticed without knowing
    // how it is called.
    for (auto& entry : std::filesystem::directory_iterator(dir.dir())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(DrawSurface, CopiesBottomUpPicturesClippedToTheSurface)
{
    // A 2 x 2 paletted picture: bottom row indices 0 1, top row 2 3.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[4];
    } info{};
    info.header = BITMAPINFOHEADER{40, 2, 2, 1, 8, 0, 8, 0, 0, 4, 4};
    info.colors[0] = {0x10, 0, 0, 0};
    info.colors[1] = {0x20, 0, 0, 0};
    info.colors[2] = {0x30, 0, 0, 0};
    info.colors[3] = {0x40, 0, 0, 0};
    // Each row of two indices is padded to four bytes, and the bottom row comes first, so 2 and 3
    // are the top of the picture.
    const unsigned char rows[8] = {0, 1, 0, 0, 2, 3, 0, 0};
    std::uint32_t pixels[3 * 3] = {};
    DrawSurface surface{pixels, 3, 3, 3 * 4};
    // The picture would cover columns 2 and 3 and rows 1 and 2 of a 3 x 3 surface, so its right
    // column is cut off.
    SetDIBitsToDevice(&surface, 2, 1, 2, 2, 0, 0, 0, 2, rows, reinterpret_cast<const BITMAPINFO*>(&info),
                      DIB_RGB_COLORS);
    EXPECT_EQ(pixels[1 * 3 + 2], 0xFF000030u); // top-left lands at (2, 1)
    // The row below shows index 0 of the bottom row, with blue 0x10. The surface pixel has its top
    // byte set to 0xFF, though the palette entry holds 0 there.
    EXPECT_EQ(pixels[2 * 3 + 2], 0xFF000010u);
    EXPECT_EQ(pixels[0], 0u); // outside the picture
    for (std::uint32_t p : {pixels[0], pixels[1], pixels[3], pixels[4]})
        EXPECT_EQ(p, 0u);
}

TEST(Runtime, IntegerConversionAcceptsBlanksSignAndDigitsOnly)
{
    EXPECT_EQ(platform::StrToInt("100"), 100);
    EXPECT_EQ(platform::StrToInt("  -42"), -42);
    EXPECT_EQ(platform::StrToInt("+7"), 7);
    EXPECT_EQ(platform::StrToInt("-2147483648"), INT32_MIN);
    // Blanks are allowed in front but not behind, hence "7 " is refused while "  -42" is read.
    // 2147483648 is one above the largest 32-bit value, although the same digits with a minus sign
    // are valid.
    for (const char* bad : {"", " ", "-", "1 000", "1.000", "12a", "2147483648", "0x10", "7 "}) {
        try {
            platform::StrToInt(bad);
            ADD_FAILURE() << bad;
        } catch (const platform::EConvertError& error) {
            EXPECT_EQ(error.message(), std::string("'") + bad + "' is not a valid integer value");
        }
    }
    // The default replaces only text that cannot be read; a valid -1 is returned as it is.
    EXPECT_EQ(platform::StrToIntDef("abc", 0), 0);
    EXPECT_EQ(platform::StrToIntDef("-1", 0), -1);
}

// A number read into extended is one rounding of the text's exact value to
// 64 bits, whatever the platform's long double: the texts lie on, just
// above and just below the point halfway between 1 and the next extended
// value (1 + 2^-64, written out exactly), where a reading first rounded to a
// wider type and then to 64 bits would land on the tie and choose 1.
TEST(Runtime, NumberIsReadWithOneRoundingTo64Bits)
{
    using ucl::math::extended;
    const std::string halfway = "1.0000000000000000000542101086242752217003726400434970855712890625";
    const extended one = 1;
    // 1 + 2^-63: significand 2^63 + 1 scaled by 2^-63, both exact.
    const extended next = extended(0x8000000000000001ull) / extended(0x8000000000000000ull);
    // (2^64 - 1) / 2^64, that is 1 - 2^-64, the largest value below 1 with a 64-bit significand.
    // Dividing by 2^63 and then by 2 keeps each step exact.
    const extended before = extended(0xFFFFFFFFFFFFFFFFull) / extended(0x8000000000000000ull) / extended(2);
    // The expected values are built from integers and powers of two, not from decimal literals,
    // which the compiler would round itself. For 0.1 the significand is divided by 2^63 and 16, so
    // by 2^67 in all.
    const struct {
        std::string text;
        extended expected;
    } cases[] = {
        {halfway, one},                                    // a tie goes to the even significand
        {halfway + "00000000000000000000000000000001", next}, // just above: up
        {"1.00000000000000000005421010862427522170037264004349708557128906249999999999999", one},
        {"-" + halfway + "00000000000000000000000000000001", -next},
        {"0.99999999999999999997289494568786238914981367997825145721435546875", one}, // 1 - 2^-65: tie, even is 1
        {"0.999999999999999999972894945687862389149813679978251457214355468749999", before},
        {"3.75", extended(15) / extended(4)},
        {"0.1", extended(0xCCCCCCCCCCCCCCCDull) / extended(0x8000000000000000ull) / extended(16)},
    };
    for (const auto& c : cases) {
        ucl::math::extended value = 0;
        ASSERT_TRUE(platform::readNumber(c.text.data(), c.text.data() + c.text.size(), value)) << c.text;
        // The comparison is made in extended. The double in the message is only a hint: 1 and the
        // value after it both print as 1.
        EXPECT_TRUE(value == c.expected) << c.text << " read as " << static_cast<double>(value);
    }
}

TEST(Runtime, FloatConversionAcceptsPointAndComma)
{
    EXPECT_EQ(static_cast<float>(platform::StrToFloat("0.110")), 0.11f);
    EXPECT_EQ(static_cast<float>(platform::StrToFloat("0,590")), 0.59f);
    // Unlike StrToInt, a blank after the number is accepted here.
    EXPECT_TRUE(platform::StrToFloat(" 2 ") == ucl::math::extended(2));
    EXPECT_TRUE(platform::StrToFloat("-1e2") == ucl::math::extended(-100));
    // Point and comma both serve as the decimal mark, but only one may occur, so "1,2.3" is
    // refused. "1e" lacks the digits of its exponent, and the words for infinity and not-a-number
    // are not numbers here.
    for (const char* bad : {"", "abc", "1.2.3", "1,2.3", "inf", "nan", "1e"}) {
        try {
            platform::StrToFloat(bad);
            ADD_FAILURE() << bad;
        } catch (const platform::EConvertError& error) {
            EXPECT_EQ(error.message(), std::string("'") + bad + "' is not a valid floating point value");
        }
    }
}

TEST(Runtime, FileNameParts)
{
    EXPECT_EQ(platform::ExtractFileExt("/pics/photo.tar.dib"), ".dib");
    // Only a dot in the last path component starts an extension; the one in the folder "pics.d"
    // does not count.
    EXPECT_EQ(platform::ExtractFileExt("/pics.d/photo"), "");
    EXPECT_EQ(platform::ExtractFileName("/pics/photo.BMP"), "photo.BMP");
    EXPECT_EQ(platform::NameWithoutExtension("/pics/photo.tar.dib"), "photo.tar");
    EXPECT_EQ(platform::NameWithoutExtension("/pics.d/photo"), "photo");
    EXPECT_EQ(platform::UpperCase(".bMp"), ".BMP");
    EXPECT_EQ(platform::Format("%3.3f", 0.11f), "0.110");
}

TEST(ByteSource, FileAndMemoryGiveTheSameBytesAndRefuseWhatIsNotThere)
{
    TempDir dir;
    const std::string name = dir.path("bytes.bin");
    const Bytes content{1, 2, 3, 4, 5, 6, 7, 8};
    writeFile(name, content);
    ucl::win::FileHandle file;
    file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    platform::FileBytes fromFile(file.get());
    platform::MemoryBytes fromMemory(content.data(), content.size());
    // Both sources run through the base class and the same checks, so callers can exchange one for
    // the other.
    for (platform::ByteSource* bytes : {static_cast<platform::ByteSource*>(&fromFile),
                                        static_cast<platform::ByteSource*>(&fromMemory)}) {
        EXPECT_EQ(bytes->size(), 8u);
        unsigned char scratch[8] = {};
        const unsigned char* view = bytes->view(2, 5, scratch);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(Bytes(view, view + 5), (Bytes{3, 4, 5, 6, 7}));
        EXPECT_EQ(bytes->view(4, 5, scratch), nullptr);
        // Even a length of zero is refused when the offset lies past the end, here 9 in 8 bytes.
        EXPECT_EQ(bytes->view(9, 0, scratch), nullptr);
        // The offset plus 2 would wrap round to 1 and look valid, so the range has to be checked
        // without relying on that sum.
        EXPECT_EQ(bytes->view(~0ull, 2, scratch), nullptr);
        EXPECT_TRUE(bytes->copy(7, 1, scratch));
        EXPECT_EQ(scratch[0], 8);
    }
    // A file that shrinks after it was opened gives short reads, no fault.
    std::filesystem::resize_file(name, 3);
    unsigned char scratch[8] = {};
    // The range fitted the eight bytes present at opening, but only one byte is left from offset
    // 2, so null is returned in place of a partly filled view.
    EXPECT_EQ(fromFile.view(2, 5, scratch), nullptr);
    EXPECT_NE(fromFile.view(0, 3, scratch), nullptr);
    // Only regular files have a length to read within.
    ucl::win::FileHandle device;
    device = CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_FALSE(platform::FileBytes(device.get()).isOpen());
}

TEST(Bytes, MultiplyAddRefusesWhatDoesNotFit)
{
    std::size_t result = 7;
    EXPECT_TRUE(platform::multiplyAdd(1000, 1000, 24, result));
    EXPECT_EQ(result, 1000024u);
    const std::size_t most = ~std::size_t{0};
    EXPECT_FALSE(platform::multiplyAdd(most / 2 + 1, 2, 0, result));
    // most / 2 * 2 is most - 1, so the product fits and adding 2 is what overflows; adding 1 below
    // gives exactly most. The previous refusal fails in the multiplication already. Both leave the
    // result untouched.
    EXPECT_FALSE(platform::multiplyAdd(most / 2, 2, 2, result));
    EXPECT_EQ(result, 1000024u);
    EXPECT_TRUE(platform::multiplyAdd(most / 2, 2, 1, result));
    EXPECT_EQ(result, most);
}

// Opening a fifo for reading normally blocks until a writer comes. If that happened, SIGALRM would
// end the child by a signal, which ExitedWithCode(0) does not accept.
TEST(FileCalls, OpeningAFifoNeitherWaitsNorSucceeds)
{
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // In a child that the alarm ends if the open waits for a writer.
    EXPECT_EXIT(
        {
            ::alarm(5);
            const HANDLE file = CreateFileA(fifo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            std::exit(file == INVALID_HANDLE_VALUE ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TemporaryFiles, NamesStayWithin255BytesAndKeepTheirPattern)
{
    EXPECT_EQ(platform::temporaryFileName("photo.kgs", 4321, 7), "photo.kgs.~4321.7.tmp");
    for (std::size_t length : {1u, 200u, 208u, 209u, 240u, 255u}) {
        const std::string name = platform::temporaryFileName(std::string(length, 'x'), 2147483647, 18446744073709551615u);
        EXPECT_LE(name.size(), 255u) << length;
        // The longest suffix is 2 + 10 + 1 + 20 + 4 = 37 bytes. Finding it exactly 37 from the end
        // shows that shortening takes bytes from the target's name and not from the numbers. A
        // name of 255 can keep at most 218.
        EXPECT_EQ(name.find(".~2147483647.18446744073709551615.tmp"), name.size() - 37) << length;
    }
}

namespace {

// The id of a process that has ended.
pid_t endedProcess()
{
    // The child leaves through _exit so that it runs none of the parent's exit handlers. waitpid
    // is needed because a child not yet waited for still keeps its process id.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

} // namespace

TEST(TemporaryFiles, StaleOnesOfTheTargetsAreRemoved)
{
    TempDir dir;
    // At 250 bytes the name leaves no room for the suffix, so the cleanup also has to recognise
    // temporary files with a shortened name.
    const std::string longName(250, 'l');
    const long ended = endedProcess();
    const long running = ::getpid();
    const std::vector<std::string> stale = {platform::temporaryFileName("photo.kgs", ended, 0),
                                            platform::temporaryFileName("photo.kgs", ended, 12),
                                            platform::temporaryFileName(longName, ended, 3)};
    // A file survives if one part fails to match: a living process, another target, a counter that
    // is not a number, a process id with a leading zero, or text after ".tmp". The targets
    // themselves are kept too.
    const std::vector<std::string> kept = {
        "photo.kgs", longName,
        platform::temporaryFileName("photo.kgs", running, 1),   // its process runs
        platform::temporaryFileName("photo.kgs", 1, 1),         // so does this one
        platform::temporaryFileName("other.kgs", ended, 0),     // not a target
        "photo.kgs.~" + std::to_string(ended) + ".x.tmp",      // not the pattern
        "photo.kgs.~0" + std::to_string(ended) + ".0.tmp",
        "photo.kgs.~" + std::to_string(ended) + ".0.tmp.bak"};
    for (const auto& name : stale)
        writeFile(dir.path(name), {1});
    for (const auto& name : kept)
        writeFile(dir.path(name), {1});
    // One target reached through a link into its folder.
    std::filesystem::create_symlink(dir.path(longName), dir.path("link"));
    // The second target is given as "link", yet the stale file carries the long name, so the link
    // must be resolved before names are compared. The return value counts the files removed.
    EXPECT_EQ(platform::removeStaleTemporaryFiles({dir.path("photo.kgs"), dir.path("link")}), stale.size());
    for (const auto& name : stale)
        EXPECT_FALSE(fileExists(dir.path(name))) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fileExists(dir.path(name))) << name;
}

// After abandoning, the open temporary file is gone, its commit fails, and a new ReplacingFile
// does not open. The directory is counted inside the child, before std::exit, and must hold the
// target alone.
TEST(TemporaryFiles, AnEndingProgramLeavesNone)
{
    TempDir dir;
    const std::string target = dir.path("picture.kgs");
    writeFile(target, {1, 2, 3});
    // In a child: abandoning is for good.
    EXPECT_EXIT(
        {
            platform::ReplacingFile file(target.c_str());
            file.write("abc", 3);
            platform::abandonTemporaryFiles();
            platform::ReplacingFile later(target.c_str());
            const bool none = std::distance(std::filesystem::directory_iterator(dir.dir()),
                                            std::filesystem::directory_iterator{})
                == 1;
            std::exit(none && !later.isOpen() && !file.commit() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Checked in the parent, which sees the same directory: the child's unfinished write never
    // reached the target.
    EXPECT_EQ(readFile(target), (Bytes{1, 2, 3}));
}
