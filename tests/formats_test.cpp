// The table of picture formats: every format opens by each of its
// extensions and, when it has one, by its signature whatever the name; the
// manual's list (docs/formats.md) is the table's.

#include "kpv/kgsfile.h"
#include "pipeline/formats.h"
#include "pipeline/pipeline.h"
#include "platform/runtime.h"
#include "pngwrite.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

using namespace testsupport;

namespace {

// A small file of each format.
Bytes sampleOf(pipeline::Format format, const TempDir& dir)
{
    // There is no default case, so a format without a sample here falls through to the empty
    // return at the end, and the test that uses the sample stops on it.
    switch (format) {
    case pipeline::Format::Bitmap:
        writeGradientBitmap(dir.path("sample-source.bmp"), 24, 24);
        return readFile(dir.path("sample-source.bmp"));
    case pipeline::Format::DevicePicture: {
        // The device file is made by the pipeline itself: a bitmap is written, opened with the
        // square fit, converted into a working picture with an 8-entry request for the colour
        // table, saved, and read back as bytes.
        writeGradientBitmap(dir.path("device-source.bmp"), 24, 24);
        kgraph::GSBitmap original;
        pipeline::openPicture(dir.path("device-source.bmp"), original, pipeline::Fit::Square);
        auto table = kgraph::resetColortable(kgraph::createColortable(8));
        kgraph::GSBitmap working;
        pipeline::convertCopy(original, working, *table.get(), kgraph::grayfactors_t{}, kgraph::adjustment_t{}, true);
        kpv::KGSFile file;
        pipeline::saveDevicePicture(working, "sample", file, dir.path("sample-source.kgs"));
        return readFile(dir.path("sample-source.kgs"));
    }
    case pipeline::Format::Png: {
        PngSpec spec;
        spec.width = 20;
        spec.height = 12;
        // Three samples for each of the 20 x 12 pixels make 720 values. The remainder keeps each
        // within a byte: i = 36 gives 252, i = 37 gives 259 % 256 = 3.
        for (std::uint32_t i = 0; i < spec.width * spec.height * 3; ++i)
            spec.samples.push_back(static_cast<std::uint16_t>(i * 7 % 256));
        return buildPng(spec);
    }
    case pipeline::Format::Jpeg:
        return readFile(testdata("jpeg/testorig.jpg"));
    case pipeline::Format::Webp:
        return readFile(testdata("webp/test.webp"));
    case pipeline::Format::Tiff:
        return readFile(testdata("tiff/rgb-3c-8b.tiff"));
    case pipeline::Format::Gif:
        return readFile(testdata("gif/photo.gif"));
    }
    return {};
}

std::string upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char may hold. The dot of an extension passes through unchanged.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The message of a refused open; "" when it opened at the device size.
std::string openMessage(const std::string& fileName)
{
    try {
        kgraph::GSBitmap picture;
        pipeline::openPicture(fileName, picture, pipeline::Fit::Pad);
        // The samples differ in size, 24 x 24 or 20 x 12 for instance, so this one size shows that
        // the fit was applied. The null test comes first because the other two dereference the
        // header.
        if (!picture.header() || picture.header()->biWidth != 160 || picture.header()->biHeight != 146)
            return "not 160 x 146";
        // A second, fresh bitmap is used so that pixels left from the padded open can't pass for a
        // successful whole read.
        kgraph::GSBitmap whole;
        pipeline::openWhole(fileName, whole);
        if (!whole.header() || whole.pixels.empty())
            return "openWhole read nothing";
        return "";
    } catch (const std::exception& error) {
        // The exception's text is handed back so that callers can compare the exact words of a
        // refusal as well as success.
        return error.what();
    }
}

} // namespace

TEST(Formats, TheLastExtensionDecidesTheFormatInAnyCase)
{
    // A null result becomes -1, and formats become ints, so that one comparison covers both known
    // and unknown names.
    auto formatOf = [](const std::string& name) {
        const pipeline::PictureFormat* format = pipeline::formatOfName(name);
        return format ? static_cast<int>(format->format) : -1;
    };
    EXPECT_EQ(formatOf("/pics/photo.BMP"), static_cast<int>(pipeline::Format::Bitmap));
    EXPECT_EQ(formatOf("photo.tar.dib"), static_cast<int>(pipeline::Format::Bitmap));
    EXPECT_EQ(formatOf("pic.Kgs"), static_cast<int>(pipeline::Format::DevicePicture));
    EXPECT_EQ(formatOf("photo.png"), static_cast<int>(pipeline::Format::Png));
    EXPECT_EQ(formatOf("photo.JFIF"), static_cast<int>(pipeline::Format::Jpeg));
    EXPECT_EQ(formatOf("photo.WebP"), static_cast<int>(pipeline::Format::Webp));
    EXPECT_EQ(formatOf("scan.tif"), static_cast<int>(pipeline::Format::Tiff));
    EXPECT_EQ(formatOf("scan.TIFF"), static_cast<int>(pipeline::Format::Tiff));
    EXPECT_EQ(formatOf("anim.gif"), static_cast<int>(pipeline::Format::Gif));
    EXPECT_EQ(formatOf("photo"), -1);
    EXPECT_EQ(formatOf("photo.bmp.txt"), -1);
    // The last dot of this path lies in the folder's name, so the search for an extension has to
    // stop at the slash.
    EXPECT_EQ(formatOf("dir.bmp/photo"), -1);
}

TEST(Formats, EveryFormatOpensByEachExtensionAndBySignature)
{
    TempDir dir;
    for (const pipeline::PictureFormat& format : pipeline::pictureFormats()) {
        SCOPED_TRACE(format.inWords);
        const Bytes sample = sampleOf(format.format, dir);
        // An assertion rather than an expectation: it leaves the test at once, as nothing below
        // means anything without a sample.
        ASSERT_FALSE(sample.empty());
        // A copy, since the first extension is added again in upper case to check that opening
        // ignores case too.
        std::vector<std::string> extensions = format.extensions;
        extensions.push_back(upper(format.extensions.front()));
        for (const std::string& extension : extensions) {
            writeFile(dir.path("by-name" + extension), sample);
            EXPECT_EQ(openMessage(dir.path("by-name" + extension)), "") << extension;
        }
        // With no extension in the name, only the content can tell the format. The file is
        // overwritten on each round.
        writeFile(dir.path("nameless"), sample);
        if (format.signatures.empty()) {
            // Told by its extension alone, as the original program tells it.
            EXPECT_EQ(openMessage(dir.path("nameless")), "Unknown file type!");
            continue;
        }
        EXPECT_TRUE(pipeline::beginsAsFormat(format, sample.data(), sample.size()));
        EXPECT_EQ(openMessage(dir.path("nameless")), "");
        // The first bytes win over the extension of another format read in memory.
        for (const pipeline::PictureFormat& other : pipeline::pictureFormats())
            if (&other != &format && other.decode) {
                // Formats without a decode function are left out as misleading names. The address
                // comparison that skips the format itself relies on both loops walking the same
                // table object.
                writeFile(dir.path("misnamed" + other.extensions.front()), sample);
                EXPECT_EQ(openMessage(dir.path("misnamed" + other.extensions.front())), "") << other.inWords;
            }
    }
}

TEST(Formats, TheOpenDialogAndTheHelpNameEveryFormat)
{
    const std::string filter = pipeline::openDialogFilter();
    const std::string words = pipeline::formatsInWords();
    for (const pipeline::PictureFormat& format : pipeline::pictureFormats()) {
        EXPECT_NE(filter.find(format.dialogTitle), std::string::npos) << format.dialogTitle;
        EXPECT_NE(words.find(format.inWords), std::string::npos) << format.inWords;
        for (const std::string& extension : format.extensions) {
            EXPECT_NE(filter.find("*" + extension), std::string::npos) << extension;
            EXPECT_NE(words.find(extension), std::string::npos) << extension;
            const auto suffixes = pipeline::allPictureSuffixes();
            // The suffix list holds extensions without their dot, hence substr(1): .png is looked
            // up as png.
            EXPECT_NE(std::find(suffixes.begin(), suffixes.end(), extension.substr(1)), suffixes.end()) << extension;
        }
    }
    // The width of 11 includes the indent of 2. "  one two" takes 9 columns and " three" would
    // make 15; "  three four" would take 12, one too many, though the words alone take 10. The
    // last line ends with a newline as well.
    EXPECT_EQ(pipeline::wrapped("one two three four", 2, 11), "  one two\n  three\n  four\n");
}

TEST(Formats, TheManualListsTheTable)
{
    std::string expected = "| format | extensions | told by |\n|---|---|---|\n";
    for (const pipeline::PictureFormat& format : pipeline::pictureFormats()) {
        std::string extensions;
        for (const std::string& extension : format.extensions)
            extensions += (extensions.empty() ? "`" : ", `") + extension + "`";
        // Drops the first word of the phrase, up to the first space. Without a space, npos + 1
        // wraps to 0 and the whole phrase is kept.
        const std::string name = format.inWords.substr(format.inWords.find(' ') + 1);
        expected += "| " + name + " | " + extensions + " | "
            + (format.signatures.empty() ? "the extension" : "its first bytes, else the extension") + " |\n";
    }
    const Bytes readme = readFile(SHADEPORT_SOURCE_DIR "/docs/formats.md");
    const std::string text(readme.begin(), readme.end());
    // The header and rows are sought as one block, so their order, spacing and punctuation must
    // match exactly, while the text around the table is free.
    EXPECT_NE(text.find(expected), std::string::npos) << "docs/formats.md should list the formats as\n" << expected;
}

// The menu entry and the software centres' description offer the programs
// for the table's media types, no more and no fewer.
TEST(Formats, TheDesktopEntryAndTheMetadataNameTheTablesMediaTypes)
{
    const std::string folder = SHADEPORT_SOURCE_DIR;
    const Bytes entryBytes = readFile(folder + "/app/shadeport.desktop");
    const std::string entry(entryBytes.begin(), entryBytes.end());
    // The newlines on both sides make this match a whole line, so an extra type at the end of the
    // entry fails too.
    EXPECT_NE(entry.find("\nMimeType=" + pipeline::desktopMediaTypes() + "\n"), std::string::npos) << entry;

    const Bytes metadataBytes = readFile(folder + "/app/io.github.shadeport.Shadeport.metainfo.xml.in");
    const std::string metadata(metadataBytes.begin(), metadataBytes.end());
    std::string listed;
    // Searching again from at + 1 moves past the tag just found; from the same position it would
    // find that tag forever.
    for (std::size_t at = metadata.find("<mediatype>"); at != std::string::npos; at = metadata.find("<mediatype>", at + 1)) {
        const std::size_t from = at + std::string("<mediatype>").size();
        // The text runs up to the next angle bracket, which opens the closing tag. Each type gets
        // a semicolon, the last included, so image/png adds "image/png;".
        listed += metadata.substr(from, metadata.find('<', from) - from) + ";";
    }
    // Comparing the joined strings also checks order and duplicates, so the metadata must list the
    // types in the table's order.
    EXPECT_EQ(listed, pipeline::desktopMediaTypes());
}
