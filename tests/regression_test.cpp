// Every input that once made a reader fail is kept in tests/regressions and
// must be refused with a message or read, never crash.

#include "kpv/kgsfile.h"
#include "pipeline/pipeline.h"
#include "platform/runtime.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>

using namespace testsupport;

TEST(Regressions, EveryKeptInputIsRefusedOrRead)
{
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    // The folders that must hold something start at 0, so one that is missing still has an entry
    // and fails the count at the end. Folders not named here join the map when their first file is
    // met.
    std::map<std::string, int> keptPerFolder{{"bmp", 0}, {"kgs", 0}, {"png", 0}, {"jpeg", 0}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(regressions(""))) {
        // Notes kept beside the inputs are not inputs themselves.
        if (!entry.is_regular_file() || entry.path().extension() == ".md")
            continue;
        // Counted under the name of the folder directly around the file, so files in a deeper
        // folder would not count for the one above it.
        ++keptPerFolder[entry.path().parent_path().filename().string()];
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        // Each file goes to every reader, whatever its kind, so a PNG also tests how the bitmap
        // reader refuses foreign bytes. Only runtime_error counts as a refusal; another exception
        // leaves the loop and fails the test.
        try {
            kgraph::GSBitmap picture;
            picture.loadFromFile(path.c_str(), nullptr, 0);
            // A picture that could be read is taken through resizing and conversion too, since a
            // wrong size or pixel let through by the reader would do its harm only there.
            picture.resize(kpv::pictureWidth, kpv::pictureHeight);
            kgraph::GSBitmap working;
            pipeline::convertCopy(picture, working, *table.get(), {}, {}, true);
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()), "");
        }
        // A block of its own, so that a refusal by the bitmap reader does not keep the file from
        // the device reader.
        try {
            kpv::KGSFile file;
            kgraph::GSBitmap picture;
            pipeline::openDevicePicture(path, file, picture);
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()), "");
        }
        // Every kind through the one open, each fit.
        for (auto fit : {pipeline::Fit::Square, pipeline::Fit::Crop, pipeline::Fit::Pad}) {
            // Inside the loop, so a refusal with one fit still lets the others run.
            try {
                kgraph::GSBitmap picture;
                pipeline::openPicture(path, picture, fit);
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()), "");
            }
        }
    }
    // A folder that is empty or not found would pass without reading a file.
    for (const auto& [folder, kept] : keptPerFolder)
        EXPECT_GT(kept, 0) << "no input kept in tests/regressions/" << folder;
}

// A kept input and the exact message it must be refused with. The comparison is of the whole text,
// so rewording a message means changing its rows here.
struct KeptFile {
    const char* file;
    const char* message; // empty: the file is read
};
// gtest calls this to show a parameter in its output; without it the struct would appear as raw
// bytes. It is found through the type's namespace, so it has to stay in the same one as KeptFile.
void PrintTo(const KeptFile& value, std::ostream* out)
{
    *out << value.file;
}

class HandMadeDeviceFile : public ::testing::TestWithParam<KeptFile> {};

TEST_P(HandMadeDeviceFile, IsRefusedWithItsMessage)
{
    kpv::KGSFile file;
    kgraph::GSBitmap picture;
    // Stays empty when nothing is thrown, which is how a file that is read matches an empty
    // expected message.
    std::string message;
    try {
        pipeline::openDevicePicture(regressions(std::string("kgs/") + GetParam().file), file, picture);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_EQ(message, GetParam().message);
    // A refused file must leave no pixels behind, and a file that is read must give some.
    EXPECT_EQ(picture.pixels.empty(), !message.empty());
}

// The last row is the one that is read: its negative count must not lead to a refusal.
INSTANTIATE_TEST_SUITE_P(Kept, HandMadeDeviceFile,
                         ::testing::Values(KeptFile{"directory-past-the-end.kgs", "File is damaged!"},
                                           KeptFile{"subfile-without-nul.kgs", "File is damaged!"},
                                           KeptFile{"group-counts-over-2920.kgs", "File is damaged!"},
                                           KeptFile{"sizes-of-2gib-in-a-tiny-file.kgs", "File is damaged!"},
                                           KeptFile{"negative-offset.kgs", "File is damaged!"},
                                           KeptFile{"empty-first-subfile.kgs", "File holds no picture!"},
                                           KeptFile{"negative-group-count.kgs", ""}));

class HandMadeBitmap : public ::testing::TestWithParam<KeptFile> {};

// Calls the bitmap loader directly and not through openPicture, so the messages expected are the
// loader's own, with its prefix.
TEST_P(HandMadeBitmap, IsRefusedWithItsMessage)
{
    kgraph::GSBitmap picture;
    std::string message;
    try {
        picture.loadFromFile(regressions(std::string("bmp/") + GetParam().file).c_str(), nullptr, 0);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_EQ(message, GetParam().message);
}

// Every row here expects a refusal. Several kinds of damage share a message, so the file's name
// tells which check a row is about.
INSTANTIATE_TEST_SUITE_P(
    Kept, HandMadeBitmap,
    ::testing::Values(KeptFile{"offset-inside-header.bmp", "GSBitmap: Bitmap header is incomplete!"},
                      KeptFile{"image-size-beyond-file.bmp", "GSBitmap: File is shorter than its header announces!"},
                      KeptFile{"dimensions-of-2-gigapixels.bmp", "GSBitmap: Picture is too large!"},
                      KeptFile{"index-beyond-palette.bmp", "GSBitmap: Pixel value beyond the palette!"},
                      KeptFile{"width-overflowing-the-stride.bmp", "GSBitmap: Picture is too large!"},
                      KeptFile{"zero-height.bmp", "GSBitmap: Picture height must not be 0!"},
                      KeptFile{"rows-cut-short.bmp", "GSBitmap: File is shorter than its header announces!"},
                      KeptFile{"palette-count-beyond-header.bmp", "GSBitmap: Pixel value beyond the palette!"}));

// Takes paths that include the folder, as its cases come from both png and jpeg.
class HandMadeEncoded : public ::testing::TestWithParam<KeptFile> {};

// Padded, every row is read; cropped, the rows outside the square are
// skipped, and damage among them or after them must be refused alike.
TEST_P(HandMadeEncoded, IsRefusedWithItsMessage)
{
    for (auto fit : {pipeline::Fit::Pad, pipeline::Fit::Crop}) {
        SCOPED_TRACE(fit == pipeline::Fit::Pad ? "padded" : "cropped");
        // New for each fit, so pixels from the padded round cannot pass for a result of the
        // cropped one.
        kgraph::GSBitmap picture;
        std::string message;
        try {
            pipeline::openPicture(regressions(GetParam().file), picture, fit);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, GetParam().message);
        // Rows may already have been decoded when the damage is met, and the picture must still
        // come back empty.
        EXPECT_EQ(picture.pixels.empty(), !message.empty());
    }
}

// The limit of 2^28 is 268435456 pixels: 30000 squared is 900 million and 20000 squared 400
// million, so both are refused for their announced size. The PNG at the limit gets past that check
// and is refused for its missing rows. After the prefix, the texts on damaged JPEGs are the JPEG
// library's own wording, so a library that words them differently would fail these rows.
INSTANTIATE_TEST_SUITE_P(
    Kept, HandMadeEncoded,
    ::testing::Values(
        KeptFile{"png/announces-30000-squared.png", "PNG of 30000 x 30000 pixels is over the limit of 2^28 pixels"},
        KeptFile{"png/at-the-limit-with-one-row.png", "PNG is cut short"},
        KeptFile{"png/rows-cut-short.png", "PNG is cut short"},
        KeptFile{"png/unknown-row-filter.png", "PNG is damaged: invalid scanline filter"},
        KeptFile{"png/palette-missing.png", "PNG is damaged: missing PLTE for indexed image"},
        KeptFile{"jpeg/announces-20000-squared.jpg", "JPEG of 20000 x 20000 pixels is over the limit of 2^28 pixels"},
        KeptFile{"jpeg/cut-in-the-scan.jpg", "JPEG is damaged: Premature end of JPEG file"},
        KeptFile{"jpeg/junk-after-the-last-row.jpg",
                 "JPEG is damaged: Corrupt JPEG data: 700 extraneous bytes before marker 0x5f"},
        KeptFile{"jpeg/header-only.jpg", "JPEG is damaged: Invalid JPEG file structure: missing SOS marker"},
        KeptFile{"jpeg/zero-width.jpg", "JPEG cannot be read: Empty JPEG image (DNL not supported)"},
        KeptFile{"jpeg/extreme-coefficients.jpg", ""},
        // Arithmetic-coded data ending early at a marker, which the library
        // would read past with zero bytes, inventing the rest.
        KeptFile{"jpeg/arithmetic-cut-with-an-end-marker.jpg",
                 "JPEG is damaged: Corrupt JPEG data: premature end of data segment"},
        KeptFile{"jpeg/arithmetic-without-scan-data.jpg",
                 "JPEG is damaged: Corrupt JPEG data: premature end of data segment"},
        KeptFile{"jpeg/arithmetic-one-row-of-blocks-cut.jpg",
                 "JPEG is damaged: Corrupt JPEG data: premature end of data segment"},
        KeptFile{"jpeg/arithmetic-progressive-cut-in-its-last-scan.jpg",
                 "JPEG is damaged: Corrupt JPEG data: premature end of data segment"},
        // Their whole files, whose decoder reads a few zero bytes after
        // the data at the end, as every arithmetic-coded scan does.
        KeptFile{"jpeg/arithmetic-one-row-of-blocks.jpg", ""}, KeptFile{"jpeg/arithmetic-one-block.jpg", ""}));
