// The refusals a caller tells apart are types, each a std::exception with
// the words users read; a file's bytes and its header and rows in memory
// give the same verdicts.

#include "kgraph/bitmapreader.h"
#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"
#include "pipeline/settingsfile.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/runtime.h"
#include "pngwrite.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

struct Caught {
    std::string type; // the name the test gives the type caught
    std::string message;
};

// Runs `work` and names what it threw; every refusal must be a
// std::exception.
Caught caught(const std::function<void()>& work)
{
    try {
        work();
    } catch (const platform::UnknownFileType& error) {
        return {"UnknownFileType", error.what()};
    } catch (const platform::CannotOpenFile& error) {
        return {"CannotOpenFile", error.what()};
    } catch (const kgraph::SizeRelationError& error) {
        return {error.squareRequired() ? "SizeRelationError(square)" : "SizeRelationError", error.what()};
    } catch (const kgraph::PictureTooLarge& error) {
        return {"PictureTooLarge", error.what()};
    } catch (const std::exception& error) {
        return {"std::exception", error.what()};
    } catch (...) {
        return {"not a std::exception", ""};
    }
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
    wide.rows.assign(stride(8, 24) * 4, 0);
    writeFile(dir.path("wide.bmp"), buildBmp(wide));
    PngSpec widePng;
    widePng.width = 3;
    widePng.height = 2;
    widePng.samples.assign(3 * 2 * 3, 0);
    writeFile(dir.path("wide.png"), buildPng(widePng));
    BmpSpec huge;
    huge.width = 3000000;
    huge.height = 2000000;
    huge.sizeImage = 0x7EEEEEEE;
    writeFile(dir.path("huge.bmp"), buildBmp(huge));

    using pipeline::Fit;
    kgraph::GSBitmap picture;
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
             kgraph::checkSizeRelation(&header, 8, 6);
         },
         "SizeRelationError", "Wrong size relation (required: 4:3, given: 1:1)"},
        {"huge bitmap", [&] { pipeline::openPicture(dir.path("huge.bmp"), picture, Fit::Pad); }, "PictureTooLarge",
         "GSBitmap: Picture is too large!"},
        {"huge resize",
         [&] {
             kgraph::GSBitmap small;
             makeUniformPicture(small, 2, 2, 1, 2, 3);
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
    const Caught got = caught([] { throw platform::EConvertError("'x' is not a valid integer value"); });
    EXPECT_EQ(got.type, "std::exception");
    EXPECT_EQ(got.message, "'x' is not a valid integer value");
}

// A bitmap's header block and rows handed over in memory are judged as the
// file holding them is, message for message.
TEST(TypedErrors, FileBytesAndHeaderWithRowsGiveOneVerdict)
{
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
        spec.palette = {0, 0x808080, 0xFFFFFF};
        spec.rows.assign(16, 1);
        damage.apply(spec);
        Bytes file = buildBmp(spec);
        if (damage.storedHeaderSize != 0)
            platform::put32(file.data(), 14, damage.storedHeaderSize);
        const std::size_t rowsAt = file[10] | file[11] << 8 | file[12] << 16 | static_cast<std::size_t>(file[13]) << 24;
        ASSERT_LE(rowsAt, file.size()) << damage.name;

        kgraph::GSBitmap fromFile, fromBlocks;
        const Caught byFile = caught([&] { kgraph::BitmapReader(file.data(), file.size(), nullptr, 0).decode(fromFile); });
        // The header block copied to memory of its own, so nothing beyond it
        // can be read unnoticed.
        std::vector<BITMAPINFOHEADER> header((rowsAt - 14 + sizeof(BITMAPINFOHEADER) - 1) / sizeof(BITMAPINFOHEADER));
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
    EXPECT_EQ(caught([&] { kgraph::BitmapReader(file.data(), file.size(), nullptr, 0); }).message,
              "GSBitmap: Bitmap header is incomplete!");
    kgraph::GSBitmap picture;
    BITMAPINFOHEADER header;
    std::memcpy(&header, file.data() + 14, sizeof header);
    EXPECT_EQ(caught([&] {
                  picture.loadFromMemory(&header, sizeof header, file.data() + 54, file.size() - 54, nullptr, 0);
              }).message,
              "GSBitmap: Bitmap header is incomplete!");
}
