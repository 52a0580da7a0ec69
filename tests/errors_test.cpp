// The refusals a caller tells apart are types, each a std::exception with
// the words users read; a file's bytes and its header and rows in memory
// give the same verdicts.

#include "kgraph/areastretch.h"
#include "kgraph/bitmapreader.h"
#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "kgs_support.h"
#include "kpv/kgsfile.h"
#include "pipeline/pipeline.h"
#include "pipeline/settingsfile.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/runtime.h"
#include "pngwrite.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Most tests here provoke a refusal inside a lambda, and caught() turns what was thrown, if
// anything, into a type name and a message. These plain strings are then compared with a table of
// expected words, or with what a second route to the same data gave. The allocation tests add a
// limit that is set just before the work and lifted right after it, so the setup around it runs
// unlimited. The last test checks the arithmetic of strides and sizes directly.
struct Caught {
    std::string type; // the name the test gives the type caught
    std::string message;
};

// Runs `work` and names what it threw; every refusal must be a
// std::exception.
Caught caught(const std::function<void()>& work)
{
    // Handlers are tried from top to bottom, so the named types have to stand before
    // std::exception; moved above them, it would take them all and every refusal would get the
    // same name.
    try {
        work();
    } catch (const platform::UnknownFileType& error) {
        return {"UnknownFileType", error.what()};
    } catch (const platform::CannotOpenFile& error) {
        return {"CannotOpenFile", error.what()};
    } catch (const kgraph::SizeRelationError& error) {
        // One type covers two demands, so squareRequired() goes into the name: the table can then
        // tell a picture that had to be square from one that had to match another ratio.
        return {error.squareRequired() ? "SizeRelationError(square)" : "SizeRelationError", error.what()};
    } catch (const kgraph::PictureTooLarge& error) {
        return {"PictureTooLarge", error.what()};
    } catch (const std::exception& error) {
        return {"std::exception", error.what()};
    } catch (...) {
        // Catches what does not derive from std::exception, so that it shows up as a mismatch with
        // the table instead of escaping from the test body.
        return {"not a std::exception", ""};
    }
    // Reached only when the work returned normally. A refusal that fails to come is thus reported
    // as "nothing" against the expected type and does not pass silently.
    return {"nothing", ""};
}

} // namespace

TEST(TypedErrors, EachRefusalACallerTellsApartIsItsOwnType)
{
    TempDir dir;
    writeFile(dir.path("notes.txt"), {'h', 'e', 'l', 'l', 'o'});
    writeFile(dir.path("empty.dat"), {});
    BmpSpec wide;
    wide.width = 8;
    wide.height = 4;
    // Eight pixels of 3 bytes make 24 bytes, already a multiple of 4, so 4 rows take 96 bytes. The
    // file is sound, which leaves its 2:1 shape as the reason for the refusal.
    wide.rows.assign(stride(8, 24) * 4, 0);
    writeFile(dir.path("wide.bmp"), buildBmp(wide));
    PngSpec widePng;
    widePng.width = 3;
    widePng.height = 2;
    widePng.samples.assign(3 * 2 * 3, 0);
    writeFile(dir.path("wide.png"), buildPng(widePng));
    // No rows are set for this one: the header alone claims 3000000 x 2000000 pixels, 6 million
    // million, so the refusal has to come from the header's numbers.
    BmpSpec huge;
    huge.width = 3000000;
    huge.height = 2000000;
    huge.sizeImage = 0x7EEEEEEE;
    writeFile(dir.path("huge.bmp"), buildBmp(huge));

    using pipeline::Fit;
    kgraph::GSBitmap picture;
    // The lambdas capture dir and picture by reference and run only in the loop below, so both
    // must be declared before the table and outlive it.
    struct Case {
        const char* what;
        std::function<void()> work;
        const char* type;
        const char* message;
    } cases[] = {
        {"text file", [&] { pipeline::openPicture(dir.path("notes.txt"), picture, Fit::Pad); }, "UnknownFileType",
         "Unknown file type!"},
        {"empty file", [&] { pipeline::openPicture(dir.path("empty.dat"), picture, Fit::Pad); }, "UnknownFileType",
         "Unknown file type!"},
        {"whole text file", [&] { pipeline::openWhole(dir.path("notes.txt"), picture); }, "UnknownFileType",
         "Unknown file type!"},
        {"missing bitmap", [&] { pipeline::openPicture(dir.path("missing.bmp"), picture, Fit::Pad); },
         "CannotOpenFile", "GSBitmap: Unable to open file!"},
        {"missing device file", [&] { pipeline::openPicture(dir.path("missing.kgs"), picture, Fit::Pad); },
         "CannotOpenFile", "Unable to open file!"},
        {"missing PNG", [&] { pipeline::openPicture(dir.path("missing.png"), picture, Fit::Pad); },
         "CannotOpenFile", "Unable to open file!"},
        {"missing settings file", [&] { pipeline::loadSettings(dir.path("missing.ini")); }, "CannotOpenFile",
         "Unable to open file!"},
        {"wide bitmap", [&] { pipeline::openPicture(dir.path("wide.bmp"), picture, Fit::Square); },
         "SizeRelationError(square)", "Wrong size relation (required: 1:1, given: 2:1)"},
        {"wide PNG", [&] { pipeline::openPicture(dir.path("wide.png"), picture, Fit::Square); },
         "SizeRelationError(square)", "Wrong size relation (required: 1:1, given: 3:2)"},
        {"not 4:3",
         [&] {
             const BITMAPINFOHEADER header = kgraph::infoHeader(10, 10, 24);
             // The required ratio is given as 8 to 6 and reported in lowest terms as 4:3, just as
             // the 10 x 10 header is reported as 1:1.
             kgraph::checkSizeRelation(&header, 8, 6);
         },
         "SizeRelationError", "Wrong size relation (required: 4:3, given: 1:1)"},
        {"huge bitmap", [&] { pipeline::openPicture(dir.path("huge.bmp"), picture, Fit::Pad); }, "PictureTooLarge",
         "GSBitmap: Picture is too large!"},
        {"huge resize",
         [&] {
             kgraph::GSBitmap small;
             makeUniformPicture(small, 2, 2, 1, 2, 3);
             // The sides multiply to 2^40 pixels. In 32 bits that product would wrap to 0 and look
             // like a tiny picture, so this case also guards the width of the arithmetic.
             small.resize(1u << 20, 1u << 20);
         },
         "PictureTooLarge", "GSBitmap: Picture is too large!"},
    };
    for (const Case& test : cases) {
        const Caught got = caught(test.work);
        EXPECT_EQ(got.type, test.type) << test.what;
        EXPECT_EQ(got.message, test.message) << test.what;
    }
}

TEST(TypedErrors, TheFormLibrarysExceptionIsAStdException)
{
    // caught() has no handler for EConvertError, so the name "std::exception" proves the
    // inheritance; without it the result would be "not a std::exception".
    const Caught got = caught([] { throw platform::EConvertError("'x' is not a valid integer value"); });
    EXPECT_EQ(got.type, "std::exception");
    EXPECT_EQ(got.message, "'x' is not a valid integer value");
}

// A bitmap's header block and rows handed over in memory are judged as the
// file holding them is, message for message.
TEST(TypedErrors, FileBytesAndHeaderWithRowsGiveOneVerdict)
{
    // A damage acts at one of two moments: apply changes the spec before the file is built, while
    // storedHeaderSize is written into the finished bytes. The second way gives a header that lies
    // about its size while everything after it stays where a full header puts it.
    struct Damage {
        const char* name;
        void (*apply)(BmpSpec&);
        std::uint32_t storedHeaderSize = 0; // written over a sound header's when not 0
    } damages[] = {
        {"core header", [](BmpSpec& s) { s.headerSize = 12; }},
        {"core header's size in a whole header", [](BmpSpec&) {}, 12},
        {"header size 39 in a whole header", [](BmpSpec&) {}, 39},
        {"header of 0 bytes", [](BmpSpec& s) { s.headerSize = 0; }},
        {"header of 39 bytes", [](BmpSpec& s) { s.headerSize = 39; }},
        {"unknown version", [](BmpSpec& s) { s.headerSize = 66; }},
        {"16 bits", [](BmpSpec& s) { s.bitCount = 16; }},
        {"planes", [](BmpSpec& s) { s.planes = 2; }},
        {"compressed", [](BmpSpec& s) { s.compression = 1; }},
        {"top-down", [](BmpSpec& s) { s.height = -4; }},
        {"palette too large", [](BmpSpec& s) { s.clrUsed = 257; }},
        {"index beyond palette", [](BmpSpec& s) { s.rows[5] = 3; }},
        {"absurd density", [](BmpSpec& s) { s.xDensity = 30000000; s.yDensity = 3; }},
        {"sound", [](BmpSpec&) {}},
    };
    for (const Damage& damage : damages) {
        BmpSpec spec;
        spec.width = 4;
        spec.height = 4;
        spec.bitCount = 8;
        // Three palette entries allow the indices 0 to 2. The rows are filled with 1, and the
        // "index beyond palette" damage sets one pixel to 3, the first index past the end.
        spec.palette = {0, 0x808080, 0xFFFFFF};
        // Four 8-bit pixels fill 4 bytes, so the rows need no padding and 4 of them take 16 bytes.
        spec.rows.assign(16, 1);
        damage.apply(spec);
        Bytes file = buildBmp(spec);
        // The info header follows the 14-byte file header, and its first field is its own size,
        // hence offset 14.
        if (damage.storedHeaderSize != 0)
            platform::put32(file.data(), 14, damage.storedHeaderSize);
        // Bytes 10 to 13 of a bitmap file hold the offset of the rows, lowest byte first. The last
        // one is widened before the shift, since a value of 128 or more shifted by 24 would not
        // fit in an int.
        const std::size_t rowsAt = file[10] | file[11] << 8 | file[12] << 16 | static_cast<std::size_t>(file[13]) << 24;
        // The pointer file.data() + rowsAt and the unsigned difference file.size() - rowsAt below
        // are only valid when this holds, so the test stops here if it does not.
        ASSERT_LE(rowsAt, file.size()) << damage.name;

        kgraph::GSBitmap fromFile, fromBlocks;
        // Construction and decoding share one lambda because the reader may refuse at either step,
        // and the memory route has just one call to compare with.
        const Caught byFile = caught([&] { kgraph::BitmapReader(file.data(), file.size(), nullptr, 0).decode(fromFile); });
        // The header block copied to memory of its own, so nothing beyond it
        // can be read unnoticed.
        std::vector<BITMAPINFOHEADER> header((rowsAt - 14 + sizeof(BITMAPINFOHEADER) - 1) / sizeof(BITMAPINFOHEADER));
        // The vector's length is rounded up to whole headers, so the copy fits: a block of 52
        // bytes, for instance, gets room for 2 headers, 80 bytes. Using header elements also gives
        // the block the alignment that reading it as a BITMAPINFOHEADER needs.
        std::memcpy(header.data(), file.data() + 14, rowsAt - 14);
        const Caught byBlocks = caught([&] {
            fromBlocks.loadFromMemory(header.data(), rowsAt - 14, file.data() + rowsAt, file.size() - rowsAt, nullptr, 0);
        });
        EXPECT_EQ(byBlocks.message, byFile.message) << damage.name;
        EXPECT_EQ(byBlocks.type, byFile.type) << damage.name;
    }
    // The core header's size is refused by both in the file reader's words.
    BmpSpec sound;
    Bytes file = buildBmp(sound);
    platform::put32(file.data(), 14, 12);
    // The loop only demands that both routes agree, so it would still pass if both changed their
    // words together; here the words themselves are pinned. Constructing the reader is enough to
    // be refused, without decode().
    EXPECT_EQ(caught([&] { kgraph::BitmapReader(file.data(), file.size(), nullptr, 0); }).message,
              "GSBitmap: Bitmap header is incomplete!");
    kgraph::GSBitmap picture;
    BITMAPINFOHEADER header;
    std::memcpy(&header, file.data() + 14, sizeof header);
    EXPECT_EQ(caught([&] {
                  // The offset 54 is the 14 bytes of the file header plus the 40 of the info
                  // header.
                  picture.loadFromMemory(&header, sizeof header, file.data() + 54, file.size() - 54, nullptr, 0);
              }).message,
              "GSBitmap: Bitmap header is incomplete!");
}

// Every count an allocation is made of goes through allocationCount before
// anything is allocated: a count past INT_MAX is the size error.
TEST(AllocationCount, ACountPastIntIsTheSizeError)
{
    EXPECT_EQ(kgraph::allocationCount(0), 0);
    EXPECT_EQ(kgraph::allocationCount(INT_MAX), INT_MAX);
    // The first count is the smallest one refused. The others would look harmless if narrowed
    // before the check: with a 64-bit std::size_t, UINT_MAX + 5 cut to 32 bits is 4.
    for (std::size_t count : {static_cast<std::size_t>(INT_MAX) + 1, static_cast<std::size_t>(UINT_MAX),
                              static_cast<std::size_t>(UINT_MAX) + 5, SIZE_MAX}) {
        const Caught got = caught([&] { kgraph::allocationCount(count); });
        EXPECT_EQ(got.type, "PictureTooLarge") << count;
        EXPECT_EQ(got.message, "GSBitmap: Picture is too large!") << count;
    }
}

namespace {

// Each allocation site driven past its limit: the test hook lowers the
// limit to just below the count the site asks for, which small pictures
// reach where INT_MAX is only reached by pictures the earlier checks refuse.
class AllocationSites : public ::testing::Test {
protected:
    // The limit is set through a free function and not held by the fixture, so it would outlast
    // the test and refuse allocations in later ones; 0 lifts it.
    ~AllocationSites() override { kgraph::testhooks::limitAllocationCount(0); }
    // Runs `work` with every count above `largest` refused.
    Caught refusedAbove(std::size_t largest, const std::function<void()>& work)
    {
        kgraph::testhooks::limitAllocationCount(largest);
        // caught() swallows whatever the work throws, so the line that lifts the limit is reached
        // after a refusal too.
        const Caught got = caught(work);
        kgraph::testhooks::limitAllocationCount(0);
        return got;
    }
    TempDir dir;
};

} // namespace

TEST_F(AllocationSites, EachSiteRefusesACountBeyondTheLimitAndChangesNothing)
{
    // 160 x 146 in the colour form, rows padded to 4 bytes, and the 4 spare
    // bytes every picture block has.
    const std::size_t stretched = 480 * 146 + 4;
    writeGradientBitmap(dir.path("square.bmp"), 4, 4);
    PngSpec png;
    png.width = 4;
    png.height = 4;
    png.samples.assign(4 * 4 * 3, 100);
    writeFile(dir.path("square.png"), buildPng(png));
    const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    testsupport::DevicePicture device;
    kpv::KGSFile deviceFile;
    deviceFile.setPicture(device.header(), device.pixels.data(), "x");
    // Encoded here, before any limit is set, so the decoding site starts from sound bytes.
    const std::vector<unsigned char> deviceBytes = deviceFile.saveToMemory();

    // The sizes are chosen so that the site's own request is the first to pass the limit. An 8 x 1
    // picture has 8 gray pixels, which a limit of 8 lets through, and the 9 entries of the
    // diffusion row are then refused. At 8 x 4 the 9 entries stay below the limit of 31, and the
    // 32 pixels are refused.
    struct Site {
        const char* name;
        std::size_t count; // what the site asks for
        int width, height; // of the picture the work changes
        std::function<void(kgraph::GSBitmap&)> work;
    } sites[] = {
        {"bitmap decoded whole", 12 * 4 + 4, 1, 1,
         [&](kgraph::GSBitmap& p) { p.loadFromFile(dir.path("square.bmp").c_str(), nullptr, 0); }},
        {"bitmap stretched from the file", stretched, 1, 1,
         [&](kgraph::GSBitmap& p) { pipeline::openPicture(dir.path("square.bmp"), p, pipeline::Fit::Square); }},
        {"PNG stretched as it is decoded", stretched, 1, 1,
         [&](kgraph::GSBitmap& p) { pipeline::openPicture(dir.path("square.png"), p, pipeline::Fit::Square); }},
        {"area stretch", stretched, 1, 1, [](kgraph::GSBitmap&) { kgraph::AreaStretch(4, 4, 160, 146, 3); }},
        {"bilinear resize", stretched, 4, 4, [](kgraph::GSBitmap& p) { p.resize(160, 146); }},
        {"padded onto a square", 12 * 4 + 4, 4, 2,
         [](kgraph::GSBitmap& p) { pipeline::fitToSquare(p, pipeline::Fit::Pad); }},
        {"gray header and palette", 2, 2, 2,
         [&](kgraph::GSBitmap& p) { p.convertToGrayscale(*table.get(), {}, {}, true); }},
        {"gray pixels", 8 * 4, 8, 4, [&](kgraph::GSBitmap& p) { p.convertToGrayscale(*table.get(), {}, {}, true); }},
        {"error diffusion rows", 8 + 1, 8, 1,
         [&](kgraph::GSBitmap& p) { p.convertToGrayscale(*table.get(), {}, {}, true); }},
        {"device file encoded", 3072, 1, 1,
         [&](kgraph::GSBitmap&) {
             kpv::KGSFile file;
             file.setPicture(device.header(), device.pixels.data(), "x");
         }},
        {"device file decoded", kpv::picturePixels, 1, 1,
         [&](kgraph::GSBitmap&) {
             kpv::KGSFile file;
             file.loadFromMemory(deviceBytes.data(), deviceBytes.size());
             ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> info;
             ucl::stl::ArrayPtr<unsigned char> pixels;
             file.getPicture(info, pixels);
         }},
    };
    for (const Site& site : sites) {
        SCOPED_TRACE(site.name);
        kgraph::GSBitmap picture;
        makeUniformPicture(picture, site.width, site.height, 10, 20, 30);
        // Keeping the address shows whether the block was replaced, even by one with equal
        // contents.
        const void* pixelsBefore = picture.pixels.get();
        // One less than the site's count is the highest limit that still refuses it, so smaller
        // requests made on the way go through.
        const Caught refused = refusedAbove(site.count - 1, [&] { site.work(picture); });
        EXPECT_EQ(refused.type, "PictureTooLarge");
        EXPECT_EQ(refused.message, "GSBitmap: Picture is too large!");
        EXPECT_EQ(picture.pixels.get(), pixelsBefore);
        EXPECT_EQ(picture.header()->biWidth, site.width);
        // The count refused is the site's own.
        EXPECT_EQ(kgraph::testhooks::lastRefusedCount(), site.count);
    }
}

// Strides and sizes are formed in 64 bits: a header's width times its bit
// count is exact past 32 bits, and what does not fit in a std::size_t (or
// in 64 bits) is too large rather than wrapped.
TEST(SizesFromAFilesNumbers, AreFormedIn64BitsAndRefusedWhenTheyDoNotFit)
{
    // 2^30 pixels of 4 bits are 2^32 bits, which would be 0 in 32-bit arithmetic; exactly, they
    // are 2^29 bytes.
    EXPECT_EQ(std::uint64_t{kgraph::rowStride(std::uint64_t{1} << 30, 4)}, std::uint64_t{1} << 29);
    // A row is rounded up to whole bytes and then to a multiple of 4: 3 bits give 1 byte and so 4,
    // 33 bits give 5 and so 8, and 5 pixels of 24 bits give 15 and so 16.
    EXPECT_EQ(kgraph::rowStride(3, 1), 4u);
    EXPECT_EQ(kgraph::rowStride(33, 1), 8u);
    EXPECT_EQ(kgraph::rowStride(5, 24), 16u);
    EXPECT_THROW(kgraph::rowStride(UINT64_MAX / 8, 32), kgraph::PictureTooLarge);
    // The first two numbers are multiplied and the third is added: 6 * 7 + 8 = 50.
    EXPECT_EQ(kgraph::sizeFrom(6, 7, 8), 50u);
    EXPECT_THROW(kgraph::sizeFrom(std::uint64_t{1} << 32, std::uint64_t{1} << 32), kgraph::PictureTooLarge);
    // The product still fits in 64 bits here and only adding 1 overflows, so this checks the
    // addition apart from the multiplication above.
    EXPECT_THROW(kgraph::sizeFrom(UINT64_MAX, 1, 1), kgraph::PictureTooLarge);
    // The limit of std::size_t can only be tested apart where it is narrower than 64 bits;
    // elsewhere SIZE_MAX + 1 would itself wrap to 0. A row of 2^30 pixels at 32 bits takes 2^32
    // bytes, one more than a 32-bit std::size_t can hold, but an exact result in 64 bits.
    if (SIZE_MAX < UINT64_MAX) {
        EXPECT_THROW(kgraph::sizeFrom(std::uint64_t{SIZE_MAX} + 1), kgraph::PictureTooLarge);
        EXPECT_THROW(kgraph::rowStride(std::uint64_t{1} << 30, 32), kgraph::PictureTooLarge);
    } else {
        EXPECT_EQ(std::uint64_t{kgraph::rowStride(std::uint64_t{1} << 30, 32)}, std::uint64_t{1} << 32);
    }
}
