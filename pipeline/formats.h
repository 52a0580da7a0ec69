#ifndef PIPELINE_FORMATS_H
#define PIPELINE_FORMATS_H

// The picture formats the programs open, each described once: its name,
// its extensions, the first bytes that tell it, how it is read, and its
// entry in the open dialog. Opening (pipeline/pipeline.h), the desktop
// program's open dialog and preview, both programs' --help and the manual's
// list of formats are made from this table.
//
// To add a format: write its decoder (into DecodedPicture, like
// pipeline/pngdecode.cpp), add its row to pictureFormats() in formats.cpp,
// a fuzz target in fuzz/ and its tests; the manual's list (docs/formats.md) is checked
// against the table by tests/formats_test.cpp, which prints the lines to
// paste.

#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"
#include "platform/fileread.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pipeline {

struct DecodedPicture;

enum class Format { Bitmap, DevicePicture, Png, Jpeg, Webp, Tiff, Gif };

// Bytes a format's files hold at a place from their start.
struct SignaturePart {
    std::size_t at;
    std::string bytes;
};
// One way such a file begins: every part in place.
using Signature = std::vector<SignaturePart>;

struct PictureFormat {
    Format format;
    // How --help names it ("a Windows bitmap").
    std::string inWords;
    // Lower-case extensions with their dot, the first the usual one.
    std::vector<std::string> extensions;
    // The ways every such file begins (one of them), or none for a format
    // told by its extension alone: a file of another name is told by its
    // first bytes.
    std::vector<Signature> signatures;
    // The open dialog's entry ("Bitmap files"), and where it comes among
    // the entries of the single formats, in ascending order.
    std::string dialogTitle;
    int dialogPlace;
    // Whether the original program's "All supported picture files" names it.
    bool classic;
    // A format read from the file where it lies: opened and fitted (giving
    // a device file's stored name and the picture area of the result, and
    // the reference when one is asked for), and read whole at its own size.
    std::string (*openFitted)(const std::string& fileName, kgraph::GSBitmap& picture, Fit fit, Stretch stretch,
                              PictureArea& area, kgraph::GSBitmap* reference);
    void (*openWhole)(const std::string& fileName, kgraph::GSBitmap& picture);
    // A format decoded from its bytes as the decoder reads them (a file
    // where it lies, or a block in memory): whole (a JPEG at the DCT scale
    // `fit` allows), and opened and fitted as its rows are decoded, without
    // the whole picture, to `fit` or to a square chosen on it (giving the
    // size the fit was made of, for the picture area; a chosen square's
    // area into `area`; the reference from the same rows when asked for).
    void (*decode)(platform::ByteSource& bytes, Fit fit, DecodedPicture& picture);
    ShownSize (*openStreamed)(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                              const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference);
    // The same decoded to a preview of the whole picture (openPreview);
    // false, having decoded nothing, when the picture is no larger.
    bool (*preview)(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size);
};

// Every format, in the order lists name them.
const std::vector<PictureFormat>& pictureFormats();
const PictureFormat& pictureFormat(Format format);

// The format whose extension the name's last extension is, in any case;
// null for any other name.
const PictureFormat* formatOfName(const std::string& fileName);
// Whether the bytes begin as one of the format's signatures say.
bool beginsAsFormat(const PictureFormat& format, const unsigned char* data, std::size_t size);
// The format whose signature the bytes begin with; null for any other.
const PictureFormat* formatOfSignature(const unsigned char* data, std::size_t size);
// The most first bytes a signature looks at.
constexpr std::size_t signatureBytes = 16;

// "*.bmp;*.dib;..." of every format.
std::string allPicturePatterns(const char* separator);
// Extensions of every format without their dot ("bmp", "dib", ...).
std::vector<std::string> allPictureSuffixes();
// The open dialog's filter: "Title (*.a;*.b)|*.a;*.b|..." with all
// pictures first, then the original program's entries, each format, and
// all files.
std::string openDialogFilter();
// The media types of a format that desktops and browsers name ("image/png";
// the device picture's is the one app/shadeport-mime.xml declares).
std::vector<std::string> mediaTypes(Format format);
// What a browser's file picker is told to offer: every extension, then
// every media type, parted by commas.
std::string acceptList();
// The media types of every format, each followed by ";", as a desktop
// entry's MimeType= lists them.
std::string desktopMediaTypes();

// "a Windows bitmap (.bmp, .dib), a device picture (.kgs), a PNG (.png) or
// a JPEG (.jpg, ...), ...; a PNG, a JPEG, ... or a GIF is told by its first
// bytes, whatever its name": the help of the program and of the converter.
std::string formatsInWords();
// `text` broken into lines of at most `width` characters, each after
// `indent`.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width);

} // namespace pipeline

#endif
