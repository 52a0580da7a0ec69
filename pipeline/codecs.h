#ifndef PIPELINE_CODECS_H
#define PIPELINE_CODECS_H

// PNG, JPEG, WebP, TIFF and GIF pictures decoded by their own libraries
// (libspng, libjpeg-turbo with libexif for the orientation, libwebp,
// libtiff, giflib) into the colour form a bitmap
// load gives, or fitted as their rows arrive. The bytes come from a
// platform::ByteSource: a file is read as the decoder asks for it, never
// copied whole, so bytes the picture does not use (after its end, in
// metadata passed over) cost neither memory nor reading.

#include "kgraph/limits.h"
#include "pipeline/pipeline.h"
#include "platform/fileread.h"

#include <cstddef>
#include <vector>

namespace pipeline {

// 24 bits per pixel as blue, green, red; rows bottom-up, each padded to a
// multiple of 4 bytes (kgraph::rowStride(width, 24)).
struct DecodedPicture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<unsigned char> rows;
    // The picture as it is seen at full size (a JPEG turned upright), and
    // how many of its pixels one decoded pixel stands for on a side (2, 4
    // or 8 for a JPEG decoded smaller).
    std::size_t fullWidth = 0;
    std::size_t fullHeight = 0;
    unsigned scale = 1;
};

// Decodes a PNG of any colour type, bit depth and interlace. Transparent
// pixels lie on white: each channel becomes (c * a + 255 * (255 - a)) / 255
// of its 8-bit value c and alpha a; 16-bit samples become 8-bit ones as
// round(v / 257). Throws std::runtime_error with a one-line cause, leaving
// `picture` unchanged, on a damaged PNG or one of more than
// kgraph::maximumCodecPixels pixels (refused before anything is decoded).
void decodePng(platform::ByteSource& bytes, DecodedPicture& picture);
inline void decodePng(const unsigned char* data, std::size_t size, DecodedPicture& picture)
{
    platform::MemoryBytes bytes(data, size);
    decodePng(bytes, picture);
}

// Decodes an 8-bit JPEG (baseline, progressive, arithmetic; gray, YCbCr,
// RGB, CMYK) upright as its EXIF orientation says. A picture whose fitted
// square (as `fit` makes it) is larger than needed is decoded at the
// smallest DCT scale, 1/2, 1/4 or 1/8, that leaves that square at least
// kgraph::minimumScaledSide pixels on a side. With Fit::Square a picture that is
// not 1:1 is refused before decoding. Throws std::runtime_error as
// decodePng does; a JPEG with any damage the library reports is refused.
void decodeJpeg(platform::ByteSource& bytes, Fit fit, DecodedPicture& picture);
inline void decodeJpeg(const unsigned char* data, std::size_t size, Fit fit, DecodedPicture& picture)
{
    platform::MemoryBytes bytes(data, size);
    decodeJpeg(bytes, fit, picture);
}

// What decodePng and then openFromMemory give, fitted as `fit` and
// `stretch` say, without the whole picture: the rows are decoded one by
// one (pass by pass when interlaced) and only the pixels the stretch reads
// are kept (pipeline/streamedfit.h). With Fit::Square a picture that is not
// 1:1 is refused from its header. `picture` changes only on success.
// Returns the size the fit was made of (the picture's own, for a PNG).
//
// Given a `square` in the picture's own pixels, the fit is that square
// instead, as openWhole and then fitToDevice with windowOnWhole of it give
// (for a JPEG, at the DCT scale Fit::Pad takes; `fit` is then not used),
// and `area` receives its picture area. A square that does not lie inside
// the picture is refused (checkSquareInside) once the picture is decoded to
// its end, so a damaged file is refused for its damage first, as reading it
// whole refuses it.
//
// Given a `reference`, it receives the reference of the window the fit
// takes (kgraph/reference.h), made from the same decoded rows.
ShownSize openPng(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                  const SquareWindow* square = nullptr, PictureArea* area = nullptr,
                  kgraph::GSBitmap* reference = nullptr);
inline ShownSize openPng(const unsigned char* data, std::size_t size, Fit fit, Stretch stretch,
                         kgraph::GSBitmap& picture)
{
    platform::MemoryBytes bytes(data, size);
    return openPng(bytes, fit, stretch, picture);
}

// What decodeJpeg and then openFromMemory give, the same way: decoded by
// scanlines at the same DCT scale, the rows and columns the stretch does
// not read skipped or cropped by the library where it can, and turned
// upright as they arrive. Returns the size the fit was made of: upright,
// at the DCT scale it was decoded at. A `square` and a `reference` as for
// openPng; the reference is of the rows at that scale.
ShownSize openJpeg(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                   const SquareWindow* square = nullptr, PictureArea* area = nullptr,
                   kgraph::GSBitmap* reference = nullptr);
inline ShownSize openJpeg(const unsigned char* data, std::size_t size, Fit fit, Stretch stretch,
                          kgraph::GSBitmap& picture)
{
    platform::MemoryBytes bytes(data, size);
    return openJpeg(bytes, fit, stretch, picture);
}

// The whole picture made no larger than `longestSide` on its longer side by
// the bilinear stretch, as openPreview makes it, decoded row by row keeping
// only the pixels the stretch reads (a JPEG at the DCT scale of the pad
// fit, upright); `size` receives its own size and that scale. False, having
// decoded nothing, when the picture is no larger than that already.
bool previewPng(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size);
bool previewJpeg(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size);

// A WebP still picture (lossy, with or without alpha, or lossless), the
// first page of a TIFF (any kind the library's RGBA reader takes,
// compressed by none, CCITT, LZW, JPEG, PackBits or Deflate; others are
// refused), and the first frame of a GIF on its canvas, each laid on white
// where transparent, decoded whole or fitted as decodePng and openPng do.
// A WebP or TIFF is decoded whole by its library before it is fitted, so
// one of more than kgraph::maximumWholeDecodePixels is refused from its
// header; a GIF is decoded row by row. An animated WebP is refused. A
// `reference` as for openPng; a preview as previewPng makes it.
void decodeWebp(platform::ByteSource& bytes, DecodedPicture& picture);
ShownSize openWebp(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                   const SquareWindow* square = nullptr, PictureArea* area = nullptr,
                   kgraph::GSBitmap* reference = nullptr);
void decodeTiff(platform::ByteSource& bytes, DecodedPicture& picture);
ShownSize openTiff(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                   const SquareWindow* square = nullptr, PictureArea* area = nullptr,
                   kgraph::GSBitmap* reference = nullptr);
void decodeGif(platform::ByteSource& bytes, DecodedPicture& picture);
ShownSize openGif(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                  const SquareWindow* square = nullptr, PictureArea* area = nullptr,
                  kgraph::GSBitmap* reference = nullptr);
bool previewWebp(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size);
bool previewTiff(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size);
bool previewGif(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size);

// The side of the square `fit` makes of a width x height picture.
std::size_t fittedSide(std::size_t width, std::size_t height, Fit fit);

} // namespace pipeline

#endif
