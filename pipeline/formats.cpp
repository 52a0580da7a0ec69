/*
 * Holds the table of picture formats and answers questions from it: which row a file name or a
 * file's first bytes belong to, and the lists, filters and help text that name the formats. The
 * table is built once, on the first call of pictureFormats(), and is read-only after that, so the
 * pointers and references handed out stay good. Searches take the first row that matches, and
 * lists follow the row order, except the single entries of the dialog filter, which go by
 * dialogPlace. Media types come from a switch on Format beside the table, so a new format needs a
 * case there as well as a row.
 */
#include "pipeline/formats.h"

#include "kpv/kgsfile.h"
#include "pipeline/codecs.h"
#include "platform/runtime.h"

#include <algorithm>
#include <cstring>

namespace pipeline {

namespace {

// The rows, in the order of PictureFormat's fields: format, in words,
// extensions, signature, dialog title, dialog place, classic, openFitted,
// openWhole, decode, openStreamed, preview.
std::vector<PictureFormat> makeFormats()
{
    // Rows are filled by position, so a value left out or swapped lands in another field. The null
    // pointers tell how a format is read: the first two rows have openFitted and openWhole, the
    // others decode, openStreamed and preview. The lambdas capture nothing, which lets them turn
    // into plain function pointers. Signatures that hold a zero byte give their length: without
    // the 4, "II*\0" would end at the zero and be three bytes long.
    return {
        {Format::Bitmap,
         "a Windows bitmap",
         {".bmp", ".dib"},
         {},
         "Bitmap files",
         2,
         true,
         [](const std::string& fileName, kgraph::GSBitmap& picture, Fit fit, Stretch stretch, PictureArea& area,
            kgraph::GSBitmap* reference) {
             openBitmap(fileName, picture, fit, stretch, &area, reference);
             // A bitmap gives no stored name, so the name is empty.
             return std::string();
         },
         [](const std::string& fileName, kgraph::GSBitmap& picture) {
             picture.loadFromFile(fileName.c_str(), nullptr, 0);
         },
         nullptr,
         nullptr,
         nullptr},
        // A device file needs no fit: its picture is 160 x 146 already.
        {Format::DevicePicture,
         "a device picture",
         {".kgs"},
         {},
         "KELVORA GrayScale Picture files",
         1,
         true,
         [](const std::string& fileName, kgraph::GSBitmap& picture, Fit, Stretch, PictureArea& area,
            kgraph::GSBitmap* reference) {
             kpv::KGSFile file;
             // openDevicePicture is not handed the area, so whatever the caller's held is cleared
             // here.
             area = PictureArea{};
             const std::string name = openDevicePicture(fileName, file, picture);
             // Its own reference: nothing of it was lost to a stretch.
             if (reference)
                 reference->assign(picture);
             return name;
         },
         [](const std::string& fileName, kgraph::GSBitmap& picture) {
             kpv::KGSFile file;
             openDevicePicture(fileName, file, picture);
         },
         nullptr,
         nullptr,
         nullptr},
        {Format::Png,
         "a PNG",
         {".png"},
         {{{0, std::string("\x89PNG\r\n\x1A\n", 8)}}},
         "PNG pictures",
         3,
         false,
         nullptr,
         nullptr,
         [](platform::ByteSource& bytes, Fit, DecodedPicture& picture) { decodePng(bytes, picture); },
         [](platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
            const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference) {
             return openPng(bytes, fit, stretch, picture, square, area, reference);
         },
         previewPng},
        {Format::Jpeg,
         "a JPEG",
         {".jpg", ".jpeg", ".jpe", ".jfif"},
         {{{0, "\xFF\xD8\xFF"}}},
         "JPEG pictures",
         4,
         false,
         nullptr,
         nullptr,
         [](platform::ByteSource& bytes, Fit fit, DecodedPicture& picture) { decodeJpeg(bytes, fit, picture); },
         [](platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
            const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference) {
             return openJpeg(bytes, fit, stretch, picture, square, area, reference);
         },
         previewJpeg},
        {Format::Webp,
         "a WebP",
         {".webp"},
         {{{0, "RIFF"}, {8, "WEBP"}}},
         "WebP pictures",
         5,
         false,
         nullptr,
         nullptr,
         [](platform::ByteSource& bytes, Fit, DecodedPicture& picture) { decodeWebp(bytes, picture); },
         [](platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
            const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference) {
             return openWebp(bytes, fit, stretch, picture, square, area, reference);
         },
         previewWebp},
        // Little-endian and big-endian files, each classic or BigTIFF.
        {Format::Tiff,
         "a TIFF",
         {".tif", ".tiff"},
         {{{0, std::string("II*\0", 4)}},
          {{0, std::string("MM\0*", 4)}},
          {{0, std::string("II+\0", 4)}},
          {{0, std::string("MM\0+", 4)}}},
         "TIFF pictures",
         6,
         false,
         nullptr,
         nullptr,
         [](platform::ByteSource& bytes, Fit, DecodedPicture& picture) { decodeTiff(bytes, picture); },
         [](platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
            const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference) {
             return openTiff(bytes, fit, stretch, picture, square, area, reference);
         },
         previewTiff},
        {Format::Gif,
         "a GIF",
         {".gif"},
         {{{0, "GIF87a"}}, {{0, "GIF89a"}}},
         "GIF pictures",
         7,
         false,
         nullptr,
         nullptr,
         [](platform::ByteSource& bytes, Fit, DecodedPicture& picture) { decodeGif(bytes, picture); },
         [](platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
            const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference) {
             return openGif(bytes, fit, stretch, picture, square, area, reference);
         },
         previewGif},
    };
}

// The pattern is put together in its own parentheses so that one side of the outer + is a
// std::string; two plain character pointers cannot be added. With ";" the TIFF row gives
// "*.tif;*.tiff".
std::string patterns(const PictureFormat& format, const char* separator)
{
    std::string text;
    for (const std::string& extension : format.extensions)
        text += (text.empty() ? "" : separator) + ("*" + extension);
    return text;
}

// One pair of the filter: the text shown, a bar, then the patterns applied, as in "GIF pictures
// (*.gif)|*.gif". A title must hold no bar itself, or every pair after it would shift.
std::string filterEntry(const std::string& title, const std::string& patterns)
{
    return title + " (" + patterns + ")|" + patterns;
}

} // namespace

const std::vector<PictureFormat>& pictureFormats()
{
    // A local static is built on first use, even when several threads arrive together, so code
    // that runs before main can call this too.
    static const std::vector<PictureFormat> formats = makeFormats();
    return formats;
}

const PictureFormat& pictureFormat(Format format)
{
    for (const PictureFormat& candidate : pictureFormats())
        if (candidate.format == format)
            return candidate;
    // Reached when a Format value has been added without its row. Throwing lets the function
    // return a reference, so callers have no null to test.
    throw std::logic_error("a format without its row");
}

const PictureFormat* formatOfName(const std::string& fileName)
{
    // The table is in lower case, so the name's extension is lowered before the comparison: ".JPG"
    // finds the JPEG row through ".jpg".
    const std::string extension = platform::LowerCase(platform::ExtractFileExt(fileName));
    for (const PictureFormat& format : pictureFormats())
        if (std::find(format.extensions.begin(), format.extensions.end(), extension) != format.extensions.end())
            return &format;
    return nullptr;
}

// The signatures are alternatives, while the parts of one signature must all match. WebP needs
// "RIFF" at 0 and "WEBP" at 8, so fewer than 12 bytes cannot match it. A format without signatures
// gives false for any bytes.
bool beginsAsFormat(const PictureFormat& format, const unsigned char* data, std::size_t size)
{
    for (const Signature& signature : format.signatures) {
        // Starts true and is only ever cleared, so a signature without parts would match any
        // input; a row must not hold an empty one.
        bool matches = true;
        // The test of part.at against size comes first because the subtraction is unsigned: with 5
        // bytes and a part at 8, 5 - 8 would wrap to a huge number and memcmp would read past the
        // end. memcmp also compares the zero bytes in the TIFF signatures, where a string
        // comparison would stop.
        for (const SignaturePart& part : signature)
            matches = matches && part.at <= size && size - part.at >= part.bytes.size()
                && std::memcmp(data + part.at, part.bytes.data(), part.bytes.size()) == 0;
        if (matches)
            return true;
    }
    return false;
}

// No two rows share a beginning, so the row order does not matter here; a new signature that
// overlaps another would make it matter. The furthest any row looks is 12 bytes, for WebP, and a
// new one must stay within signatureBytes.
const PictureFormat* formatOfSignature(const unsigned char* data, std::size_t size)
{
    for (const PictureFormat& format : pictureFormats())
        if (beginsAsFormat(format, data, size))
            return &format;
    return nullptr;
}

std::string allPicturePatterns(const char* separator)
{
    std::string text;
    for (const PictureFormat& format : pictureFormats())
        text += (text.empty() ? "" : separator) + patterns(format, separator);
    return text;
}

std::vector<std::string> allPictureSuffixes()
{
    std::vector<std::string> suffixes;
    // Dropping the first character relies on every extension starting with its dot; an empty
    // extension would make substr throw.
    for (const PictureFormat& format : pictureFormats())
        for (const std::string& extension : format.extensions)
            suffixes.push_back(extension.substr(1));
    return suffixes;
}

std::string openDialogFilter()
{
    // Gathered in table order, which gives "*.bmp;*.dib;*.kgs".
    std::string classic;
    for (const PictureFormat& format : pictureFormats())
        if (format.classic)
            classic += (classic.empty() ? "" : ";") + patterns(format, ";");
    // Pointers are sorted instead of rows, so the shared table keeps its own order. In the dialog
    // the device picture (place 1) comes before the bitmap (place 2), the other way round from the
    // table.
    std::vector<const PictureFormat*> single;
    for (const PictureFormat& format : pictureFormats())
        single.push_back(&format);
    // Stable, so rows given the same place stay in table order.
    std::stable_sort(single.begin(), single.end(),
                     [](const PictureFormat* a, const PictureFormat* b) { return a->dialogPlace < b->dialogPlace; });
    std::string filter = filterEntry("All pictures", allPicturePatterns(";")) + "|"
        + filterEntry("All supported picture files", classic);
    for (const PictureFormat* format : single)
        filter += "|" + filterEntry(format->dialogTitle, patterns(*format, ";"));
    return filter + "|All files (*.*)|*.*";
}

std::vector<std::string> mediaTypes(Format format)
{
    // There is no default case, so a compiler that warns of unhandled enumerators can point out a
    // new Format. Without a case it would get the empty list below and silently drop out of
    // acceptList() and desktopMediaTypes().
    switch (format) {
    case Format::Bitmap:
        return {"image/bmp"};
    case Format::Png:
        return {"image/png"};
    case Format::Jpeg:
        return {"image/jpeg"};
    case Format::Webp:
        return {"image/webp"};
    case Format::Tiff:
        return {"image/tiff"};
    case Format::Gif:
        return {"image/gif"};
    case Format::DevicePicture:
        // Its own type, declared by app/shadeport-mime.xml.
        return {"image/x-kelvora-kgs"};
    }
    return {};
}

std::string acceptList()
{
    // Two passes over the table, so that all extensions come before the first media type:
    // ".bmp,.dib,.kgs,..." and then "image/bmp,image/x-kelvora-kgs,...".
    std::vector<std::string> parts;
    for (const PictureFormat& format : pictureFormats())
        parts.insert(parts.end(), format.extensions.begin(), format.extensions.end());
    for (const PictureFormat& format : pictureFormats())
        for (const std::string& type : mediaTypes(format.format))
            parts.push_back(type);
    std::string list;
    for (const std::string& part : parts)
        list += (list.empty() ? "" : ",") + part;
    return list;
}

std::string desktopMediaTypes()
{
    std::string list;
    for (const PictureFormat& format : pictureFormats())
        for (const std::string& type : mediaTypes(format.format))
            list += type + ";";
    return list;
}

std::string formatsInWords()
{
    const std::vector<PictureFormat>& formats = pictureFormats();
    // Joins names with commas and puts " or " before the last: "a, b or c". The first place is
    // tested before the last, so a single name, which is both, gets no " or ".
    const auto listed = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
        return text;
    };
    std::vector<std::string> all;
    std::vector<std::string> bySignature;
    for (const PictureFormat& format : formats) {
        std::string extensions;
        for (const std::string& extension : format.extensions)
            extensions += (extensions.empty() ? "" : ", ") + extension;
        all.push_back(format.inWords + " (" + extensions + ")");
        // Bitmaps and device pictures have no signature and are left out of the closing sentence,
        // since only their extension tells them.
        if (!format.signatures.empty())
            bySignature.push_back(format.inWords);
    }
    std::string text = listed(all);
    if (!bySignature.empty())
        text += "; " + listed(bySignature) + " is told by its first bytes, whatever its name";
    return text;
}

// Fills each line with as many words as fit. Only spaces part words: a line break inside the text
// counts as an ordinary character and does not start a new count.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width)
{
    std::string result;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // After the last word this is one past the end of the text, which ends the loop.
        start = end + 1;
        // The width includes the indent: with indent 4, width 20 and 10 characters on the line, a
        // word of 5 still fits (4 + 10 + 1 + 5 = 20) and one of 6 starts a new line. The test for
        // an empty line lets a word wider than the width stand whole on its own line, without an
        // empty line before it.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            result += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop writes a line only when the next word overflows it, so the last one is written
    // here. Empty text gives an empty result.
    if (!line.empty())
        result += std::string(indent, ' ') + line + "\n";
    return result;
}

} // namespace pipeline
