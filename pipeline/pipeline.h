#ifndef PIPELINE_PIPELINE_H
#define PIPELINE_PIPELINE_H

// The road from a picture file to a device picture, shared by the desktop
// program and the batch converter so that both write the same bytes: open
// (by extension), fit to 160 x 146, copy and convert, save.

#include "kgraph/dither.h"
#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace pipeline {

// What a result is saved as: a 4-bit bitmap, a device file, or a PNG of the
// levels' grays for sharing and previews.
enum class SaveKind { Bitmap, DevicePicture, Png };
// How a picture that is not square reaches the device size: refused
// (square), cut to its largest centred square (crop), or centred on a
// white square of its longer side (pad).
enum class Fit { Square, Crop, Pad };
// How the square reaches 160 x 146: the bilinear stretch (four source
// pixels per result pixel), or the area average of everything a result
// pixel covers, which keeps fine detail from folding into moire.
enum class Stretch { Bilinear, Area };


// The square of a picture that is stretched to the device size, in pixels
// from the picture's top-left corner. It may reach beyond the picture (a
// negative corner or a side past the edge); what lies beyond is white.
struct SquareWindow {
    long long left = 0;
    long long top = 0;
    long long side = 0;
};

// The part of the 160 x 146 result that shows the picture: result pixels
// from column `left` to before `right` and from row `top` to before
// `bottom`, counted from the top-left corner as on screen. Outside it lie
// the white bands a fit adds (pad, or a chosen square reaching beyond the
// picture) and the pixels that mix band with picture. What the picture's
// tones are measured on: the level counts, the crush warning and the spread.
struct PictureArea {
    int left = 0;
    int top = 0;
    int right = kpv::pictureWidth;
    int bottom = kpv::pictureHeight;

    bool whole() const
    {
        return left == 0 && top == 0 && right == kpv::pictureWidth && bottom == kpv::pictureHeight;
    }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
inline bool operator==(const PictureArea& a, const PictureArea& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The size of a picture as its fit sees it: upright, and at the scale it
// was decoded at.
struct ShownSize {
    std::size_t width = 0;
    std::size_t height = 0;
};

// A picture as openWhole read it: its own size as it is seen (a JPEG
// turned upright, at full size), and how many of its pixels one pixel read
// stands for on a side (2, 4 or 8 for a JPEG decoded smaller, else 1).
struct WholeSize {
    std::size_t width = 0;
    std::size_t height = 0;
    unsigned scale = 1;
};

inline bool operator==(const SquareWindow& a, const SquareWindow& b)
{
    return a.left == b.left && a.top == b.top && a.side == b.side;
}
inline bool operator!=(const SquareWindow& a, const SquareWindow& b)
{
    return !(a == b);
}

// The picture area of a width x height picture stretched from `window` to
// 160 x 146. A result pixel counts when every source pixel either stretch
// may read for it (the bilinear stretch's two neighbours on each axis, the
// area stretch's covered span, each widened by one for the bilinear
// stretch's accumulated positions) lies in the picture. A window within
// the picture gives the whole result; an empty area when none is left.
PictureArea pictureAreaOf(std::size_t width, std::size_t height, const SquareWindow& window);

// The window crop or pad takes of a width x height picture: crop the
// largest centred square, pad the centred square of the longer side (for a
// square picture both are the whole picture).
SquareWindow windowFor(std::size_t width, std::size_t height, Fit fit);

// The size check of the open command: width and height must be 1:1.
void checkSquareSize(int userValue, const BITMAPINFOHEADER* header);

// Reads a bitmap file into `picture` in the colour form and fits it to the
// device size. With Fit::Square a picture that is not 1:1 is refused before
// `picture` changes. The whole picture is never held: the rows and columns
// the stretch reads are read from the file where they lie (1, 2, 4 and 8-bit
// rows are first checked against the palette in one pass), and crop and pad
// are windows onto them. The result and every refusal are those of
// GSBitmap::loadFromFile, fitToSquare and GSBitmap::resize. The area
// stretch reads every row of the window once, in order.
// When `area` is given it receives the picture area of the result; a
// `reference`, the reference of the window (reduceToDevice) from the same
// reading: with the area stretch the same rows, with the bilinear one every
// row of the window read once more.
void openBitmap(const std::string& fileName, kgraph::GSBitmap& picture, Fit fit = Fit::Square,
                Stretch stretch = Stretch::Bilinear, PictureArea* area = nullptr,
                kgraph::GSBitmap* reference = nullptr);
// The same for a picture given as a header block and rows in memory (not
// copied). A null block changes nothing.
void openFromMemory(const BITMAPINFOHEADER* header, std::size_t headerLength, const unsigned char* rows,
                    std::size_t rowLength, kgraph::GSBitmap& picture, Fit fit, Stretch stretch = Stretch::Bilinear);
// Crops or pads a colour-form picture to a square as `fit` says: crop keeps
// the s x s square (s = min(w, h)) starting (w - s) / 2 columns from the
// left and (h - s) / 2 rows from the top; pad puts the picture's top-left
// corner at ((L - w) / 2, (L - h) / 2) of a white L x L square, L = max(w, h).
void fitToSquare(kgraph::GSBitmap& picture, Fit fit);
// What fitToSquare and the stretch to 160 x 146 give, stretched straight
// from the picture's window without making the square.
void fitToDevice(kgraph::GSBitmap& picture, Fit fit, Stretch stretch = Stretch::Bilinear);
// Makes a colour-form picture the given window of itself (a square chosen by
// the user, say), stretched to 160 x 146, as cutting the window out and
// resizing it would but without the cut-out picture. A window of side 0 or
// one that misses the picture entirely is refused, changing nothing.
void fitToDevice(kgraph::GSBitmap& picture, const SquareWindow& window, Stretch stretch = Stretch::Bilinear,
                 PictureArea* area = nullptr);

// The reference the search aims at: `window` of a colour-form picture at its
// own size (white beyond it) reduced to 160 x 146 by the area stretch, the
// area average of the encoded values. That is the picture as people know
// it, the way viewers and the area stretch show it smaller; the search
// renders it so that the light of its dot pattern, seen near to far,
// matches it (kgraph/directsearch.h).
void reduceToDevice(const kgraph::GSBitmap& whole, const SquareWindow& window, kgraph::GSBitmap& reference);

// Reads a device file into `file` and decodes its picture into `picture`
// (colour form). Returns the stored name without its extension.
std::string openDevicePicture(const std::string& fileName, kpv::KGSFile& file, kgraph::GSBitmap& picture);

// Opens any picture file the program reads, fitted to the device size as
// `fit` says: the one open both the desktop program and the converter use.
// The formats are those of pipeline/formats.h:
// - a name with the extension of a format read where it lies: that format
//   (".bmp", ".dib": openBitmap; ".kgs": openDevicePicture, no fit);
// - any other name: the format its first bytes announce (by its extension
//   when they announce none, so a damaged one is refused for its damage),
//   decoded in memory and fitted through openFromMemory;
// - anything else: platform::UnknownFileType "Unknown file type!".
// Returns the stored name of a device file without its extension, and ""
// for every other picture. Refusals are std::runtime_error with a one-line
// message that does not name the file; those a caller tells apart are their
// own types (platform/errors.h, kgraph/errors.h: a file that cannot be
// opened, one of no known type, a picture not square with Fit::Square);
// `picture` changes only when the whole open succeeds.
// When `area` is given it receives the picture area of the result
// (pictureAreaOf), the whole result for a device file. When `reference` is
// given it receives the reference of the window the fit takes
// (reduceToDevice), made from the rows the fit reads as they are read, so
// the picture is read and decoded once and never held whole (a device file
// is its own reference); it changes only when the whole open succeeds.
std::string openPicture(const std::string& fileName, kgraph::GSBitmap& picture, Fit fit,
                        Stretch stretch = Stretch::Bilinear, PictureArea* area = nullptr,
                        kgraph::GSBitmap* reference = nullptr);
// Reads any picture file openPicture reads into `picture` in the colour
// form at its own size, not fitted: the picture a square is chosen from
// (then fitToDevice with that window) or a preview drawn. A JPEG is decoded
// at the DCT scale the pad fit takes, so the whole picture keeps at least
// kgraph::minimumScaledSide pixels on its longer side. `picture` changes
// only when the whole read succeeds.
// `size`, when given, is told the picture's own size and the scale it was
// read at (WholeSize).
void openWhole(const std::string& fileName, kgraph::GSBitmap& picture, WholeSize* size = nullptr);
// A square in the picture's own pixels (WholeSize) as a window on the
// picture openWhole read, and back. On a JPEG read smaller the corner is
// taken to the nearest pixel read and the side rounded up, within the
// picture read; a window chosen on what was read and turned into a square
// comes back as that window.
SquareWindow windowOnWhole(const SquareWindow& square, const WholeSize& size, std::size_t readWidth,
                           std::size_t readHeight);
SquareWindow squareOfWindow(const SquareWindow& window, const WholeSize& size);
// A chosen square that does not lie inside the picture it is chosen for,
// with that picture's size.
class SquareOutside : public std::runtime_error {
public:
    SquareOutside(const std::string& message, const WholeSize& picture)
        : std::runtime_error(message), picture_(picture)
    {
    }
    const WholeSize& picture() const { return picture_; }

private:
    WholeSize picture_;
};

// Whether `square` lies inside a width x height picture, with a side of at least 1.
bool squareInside(const SquareWindow& square, std::size_t width, std::size_t height);
// Refuses a square that does not lie inside the picture, naming both
// (SquareOutside).
void checkSquareInside(const SquareWindow& square, const WholeSize& size);
// Opens a picture cut to a square chosen on it, as the desktop program
// does after its square chooser: read by openWhole and fitted by
// fitToDevice with windowOnWhole of the square, which is in the picture's
// own pixels (a JPEG turned upright) and must lie inside it, else it is
// refused ("The square 10,20,300 does not lie inside the picture of 400 x
// 300 pixels"). A device file opens as it is. Returns what openPicture
// returns; a `reference` as there.
std::string openPicture(const std::string& fileName, kgraph::GSBitmap& picture, const SquareWindow& square,
                        Stretch stretch, PictureArea* area = nullptr, kgraph::GSBitmap* reference = nullptr);
// The picture openWhole reads, made no larger than `longestSide` on its
// longer side by the bilinear stretch, keeping its proportions: what a file
// dialog shows beside a name, and what a square is chosen on. Read as the
// fits read it, never whole: a bitmap's rows where they lie, a PNG's or a
// JPEG's (at the DCT scale openWhole takes) decoded one by one keeping only
// the pixels the stretch reads; so it takes the memory of the preview and a
// row, whatever the picture's size. `size`, when given, is told what
// openWhole tells it.
void openPreview(const std::string& fileName, unsigned longestSide, kgraph::GSBitmap& picture,
                 WholeSize* size = nullptr);

// Sets the allocator up for opening picture after picture in one
// process, as a batch does: freed blocks stay in the heap for the next
// picture instead of being given back and faulted in afresh. Call once,
// before any thread starts.
void keepFreedMemoryForNextPicture();

// Makes `working` a fresh copy of `original` and converts it, the level
// chosen as `dithering` says (default: Floyd-Steinberg, left to right).
// The tone step (kgraph/tones.h) comes before the level is chosen; the
// neutral tones skip it.
// `target`, when given, is the picture's reference (reduceToDevice), which
// the direct binary search measures its levels against (kgraph/dither.h).
void convertCopy(const kgraph::GSBitmap& original, kgraph::GSBitmap& working, const kgraph::colortable_t& table,
                 const kgraph::grayfactors_t& factors, const kgraph::adjustment_t& adjustment,
                 const kgraph::ditheroptions_t& dithering, const kgraph::tones_t& tones = {},
                 const kgraph::GSBitmap* target = nullptr);
// The same with the dithering switch: Floyd-Steinberg when on, none when off.
void convertCopy(const kgraph::GSBitmap& original, kgraph::GSBitmap& working, const kgraph::colortable_t& table,
                 const kgraph::grayfactors_t& factors, const kgraph::adjustment_t& adjustment, bool dithering);

// The save commands' file-name rule: the name is kept when its extension is
// one the kind accepts (".bmp"/".dib", ".kgs", ".png", any case); otherwise
// the kind's extension is appended to the whole name.
std::string withSaveExtension(const std::string& fileName, SaveKind kind);

// Whether the PV shows the character of this Windows-1252 code: a blank
// or a letter or sign its character table has (control characters, and
// codes the table turns into blanks, are not shown).
bool deviceCanShow(unsigned char windowsCode);

// Text as a message shows it, on one line and with nothing a terminal
// would act on: control characters as \n, \r, \t or \xHH, bytes that are
// not UTF-8 as \xHH; and past `limit` characters cut,
// with "..." after it.
std::string printable(const std::string& text, std::size_t limit = std::string::npos);

// A device file name made from text: the Windows-1252 bytes the device
// character tables start from (so "€" is 0x80, "ƒ" 0x83), every character
// the PV cannot show replaced by "_", and those characters described for a
// message ("U+0009 (a control character)", "U+03A9 'Ω'", "the byte 0xFF,
// which is not UTF-8").
struct DeviceName {
    std::string text;
    std::vector<std::string> unshowable;
};
// From UTF-8 text: a name typed by the user or taken from a file name.
DeviceName deviceNameFromUtf8(const std::string& text);
// From Windows-1252 text, as a device file's stored name is read.
DeviceName deviceNameFromWindows1252(const std::string& text);
// Windows-1252 text as UTF-8, for showing a stored name.
std::string utf8FromWindows1252(const std::string& text);

// Writes the calibration picture of the panel (kgraph/panel.h) as a bitmap
// or a device file under the name "calibration", as `kind` says.
void saveCalibrationPicture(const std::string& fileName, SaveKind kind,
                            platform::ReadOnly readOnly = platform::ReadOnly::Refuse);

void saveBitmap(const kgraph::GSBitmap& working, const std::string& fileName,
                platform::ReadOnly readOnly = platform::ReadOnly::Refuse);
// The converted picture (8 bits a pixel indexing up to 16 grays) as an
// indexed PNG of 4 bits a pixel with its colour table as the palette, and
// written so.
std::vector<unsigned char> encodePng(const kgraph::GSBitmap& working);
void savePng(const kgraph::GSBitmap& working, const std::string& fileName,
             platform::ReadOnly readOnly = platform::ReadOnly::Refuse);
// The thumbnail of a device picture file as file managers ask for one: the
// picture as the PV shows it, in its levels' grays, as a PNG at most `size`
// pixels on its longer side, each device pixel a square of whole pixels
// (below 160 pixels, the device pixel at each pixel's place). The file is
// read as every device file is, so a damaged or hostile one is refused.
constexpr unsigned maximumThumbnailSize = 2048;
void saveThumbnail(const std::string& deviceFile, unsigned size, const std::string& pngFile);
// Encodes `working` under `pvFileName` into `file` and writes it.
void saveDevicePicture(const kgraph::GSBitmap& working, const std::string& pvFileName, kpv::KGSFile& file,
                       const std::string& fileName, platform::ReadOnly readOnly = platform::ReadOnly::Refuse);

} // namespace pipeline

#endif
