#ifndef PIPELINE_CODECS_H
#define PIPELINE_CODECS_H

// PNG and JPEG pictures decoded from memory by their own libraries (libspng,
// libjpeg-turbo's TurboJPEG, libexif for the orientation) into the colour
// form a bitmap load gives, ready for pipeline::openFromMemory.

#include "kgraph/limits.h"
#include "pipeline/pipeline.h"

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
void decodePng(const unsigned char* data, std::size_t size, DecodedPicture& picture);

// Decodes an 8-bit JPEG (baseline, progressive, arithmetic; gray, YCbCr,
// RGB, CMYK) upright as its EXIF orientation says. A picture whose fitted
// square (as `fit` makes it) is larger than needed is decoded at the
// smallest DCT scale, 1/2, 1/4 or 1/8, that leaves that square at least
// kgraph::minimumScaledSide pixels on a side. With Fit::Square a picture that is
// not 1:1 is refused before decoding. Throws std::runtime_error as
// decodePng does; a JPEG with any damage the library reports is refused.
void decodeJpeg(const unsigned char* data, std::size_t size, Fit fit, DecodedPicture& picture);

// What decodePng and then openFromMemory give, fitted as `fit` and
// `stretch` say, without the whole picture: the rows are decoded one by
// one (pass by pass when interlaced) and only the pixels the stretch reads
// are kept (pipeline/streamedfit.h). With Fit::Square a picture that is not
// 1:1 is refused from its header. `picture` changes only on success.
// Returns the size the fit was made of (the picture's own, for a PNG).
ShownSize openPng(const unsigned char* data, std::size_t size, Fit fit, Stretch stretch, kgraph::GSBitmap& picture);

// What decodeJpeg and then openFromMemory give, the same way: decoded by
// scanlines at the same DCT scale, the rows and columns the stretch does
// not read skipped or cropped by the library where it can, and turned
// upright as they arrive. Returns the size the fit was made of: upright,
// at the DCT scale it was decoded at.
ShownSize openJpeg(const unsigned char* data, std::size_t size, Fit fit, Stretch stretch, kgraph::GSBitmap& picture);

// The side of the square `fit` makes of a width x height picture.
std::size_t fittedSide(std::size_t width, std::size_t height, Fit fit);

} // namespace pipeline

#endif
