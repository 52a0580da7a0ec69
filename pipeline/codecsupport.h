#ifndef PIPELINE_CODECSUPPORT_H
#define PIPELINE_CODECSUPPORT_H

// What the decoders share: their refusals, whose texts live in codecs.cpp,
// the check of an announced size, and the two roads of a decoder that
// hands on whole rows.

#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "kgraph/stretch.h"
#include "pipeline/codecs.h"
#include "pipeline/pipeline.h"
#include "pipeline/streamedfit.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace pipeline {
namespace codecs {

// Channel c under alpha a on white, as every format with transparency lays
// its pixels.
inline unsigned char onWhite(unsigned c, unsigned a)
{
    return static_cast<unsigned char>((c * a + 255u * (255u - a)) / 255u);
}

// Refuses a picture announcing no pixels (a file cut before its size) or
// more than kgraph::maximumCodecPixels ("PNG of W x H pixels is over the
// limit of 2^28 pixels").
void checkAnnouncedSize(const char* format, std::size_t width, std::size_t height);
// Refuses a width x height picture (as shown) that `fit` does not take:
// with Fit::Square one that is not 1:1, from its header, before decoding.
void checkFit(std::size_t width, std::size_t height, Fit fit);
// What the stretch reads of a width x height picture for `fit`: the whole
// picture for the square fit (which has refused other relations, or is
// asked to stretch them), otherwise the fit's square.
kgraph::PictureWindow windowOf(std::size_t width, std::size_t height, Fit fit);
// The window `square` (in the picture's own pixels, `whole`) makes on the
// picture as decoded, readWidth x readHeight (windowOnWhole), and into
// `area` its picture area; false, leaving both, when the square does not
// lie inside the picture.
bool chosenWindow(const SquareWindow& square, const WholeSize& whole, std::size_t readWidth,
                  std::size_t readHeight, kgraph::PictureWindow& window, PictureArea* area);

// width x height made no larger than `longestSide` on the longer side,
// neither side below 1, keeping its proportions (what openPreview makes);
// false when it is no larger already.
bool previewSize(std::size_t width, std::size_t height, unsigned longestSide, unsigned& previewWidth,
                 unsigned& previewHeight);

// Refuses a picture of more than kgraph::maximumWholeDecodePixels, for a
// format whose library decodes the whole picture before anything is fitted.
void checkWholeDecodeSize(const char* format, std::size_t width, std::size_t height);

// Hands a whole picture decoded top row first to `picture`, which keeps its
// rows bottom row first, as a bitmap does.
inline void handOverTopRowFirst(std::vector<unsigned char>& pixels, std::size_t width, std::size_t height,
                                std::size_t stride, DecodedPicture& picture)
{
    for (std::size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(top * stride),
                         pixels.begin() + static_cast<std::ptrdiff_t>((top + 1) * stride),
                         pixels.begin() + static_cast<std::ptrdiff_t>(bottom * stride));
    picture.width = width;
    picture.height = height;
    picture.fullWidth = width;
    picture.fullHeight = height;
    picture.scale = 1;
    picture.rows.swap(pixels);
}

// The two roads of a decoder `rows` that gives width() x height() and, from
// decode(take), every row once as take(row from the top, blue green red of
// the whole row), in any order: the picture whole, bottom row first, or
// fitted as the rows arrive, keeping only what the stretch reads.
template <typename Rows>
void decodeRows(Rows& rows, DecodedPicture& picture)
{
    const std::size_t width = rows.width();
    const std::size_t height = rows.height();
    const std::size_t stride = kgraph::rowStride(width, 24);
    // Rows arriving top row first are stored as they arrive, in room
    // reserved but not touched, so a file that announces many rows and
    // holds few costs only the rows it holds; rows out of order (an
    // interlaced GIF) make every row first.
    std::vector<unsigned char> pixels;
    pixels.reserve(static_cast<std::size_t>(kgraph::allocationCount(stride * height)));
    bool inOrder = true;
    rows.decode([&](std::size_t row, const unsigned char* bgr) {
        if (inOrder && row * stride != pixels.size()) {
            inOrder = false;
            pixels.resize(stride * height);
        }
        if (inOrder)
            pixels.resize(pixels.size() + stride);
        std::copy(bgr, bgr + 3 * width, pixels.begin() + static_cast<std::ptrdiff_t>(row * stride));
    });
    if (pixels.size() != stride * height)
        throw std::logic_error("a decoder left rows out");
    handOverTopRowFirst(pixels, width, height, stride, picture);
}

template <typename Rows>
ShownSize openRows(Rows& rows, Fit fit, Stretch stretch, kgraph::GSBitmap& picture, const SquareWindow* square,
                   PictureArea* area, kgraph::GSBitmap* reference = nullptr)
{
    const std::size_t width = rows.width();
    const std::size_t height = rows.height();
    kgraph::PictureWindow window = windowOf(width, height, square ? Fit::Pad : fit);
    bool outside = false;
    if (square)
        outside = !chosenWindow(*square, WholeSize{width, height, 1}, width, height, window, area);
    else
        checkFit(width, height, fit);
    StreamedFit fitted(width, height, 1, window, stretch, reference != nullptr);
    rows.decode([&](std::size_t row, const unsigned char* bgr) {
        if (fitted.wantsRow(row) && fitted.firstColumn() < fitted.endColumn())
            fitted.take(row, bgr + 3 * fitted.firstColumn(), fitted.firstColumn());
    });
    if (outside)
        checkSquareInside(*square, WholeSize{width, height, 1});
    if (reference)
        fitted.finishReference(*reference);
    fitted.finish(picture);
    return ShownSize{width, height};
}

// The whole picture made no larger than `longestSide` on its longer side by
// the bilinear stretch (openPreview), as the rows arrive, keeping only what
// the stretch reads; false, having decoded nothing, when it is no larger.
template <typename Rows>
bool previewRows(Rows& rows, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size)
{
    const std::size_t width = rows.width();
    const std::size_t height = rows.height();
    unsigned previewWidth = 0;
    unsigned previewHeight = 0;
    if (!previewSize(width, height, longestSide, previewWidth, previewHeight))
        return false;
    StreamedFit fitted(width, height, 1,
                       kgraph::PictureWindow{0, 0, static_cast<long long>(width), static_cast<long long>(height)},
                       Stretch::Bilinear, false, previewWidth, previewHeight);
    rows.decode([&](std::size_t row, const unsigned char* bgr) {
        if (fitted.wantsRow(row) && fitted.firstColumn() < fitted.endColumn())
            fitted.take(row, bgr + 3 * fitted.firstColumn(), fitted.firstColumn());
    });
    fitted.finish(picture);
    size = WholeSize{width, height, 1};
    return true;
}

// A PNG libspng refused with `code`.
[[noreturn]] void refusePng(int code);
// A JPEG the library refused with `cause`; `damaged` when it could read on
// past the damage (a warning), otherwise it could not read the file at all.
[[noreturn]] void refuseJpeg(const char* cause, bool damaged);

} // namespace codecs
} // namespace pipeline

#endif
