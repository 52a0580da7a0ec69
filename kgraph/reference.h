#ifndef KGRAPH_REFERENCE_H
#define KGRAPH_REFERENCE_H

// The picture a result is judged against end to end: the picture as it was
// opened (turned upright, its square taken), reduced to the device size by
// the area average in linear light. Unlike either stretch of the
// conversion, nothing of the picture folds into moire or is skipped, so a
// result measured against it (kgraph/quality.h) answers for what the
// stretch loses as well as for what the levels lose.
//
// Every result pixel is the mean of the light of the source area it covers,
// edge pixels counted by the part of them inside; each channel is decoded
// from sRGB, averaged, and encoded back, rounded to the nearest byte. The
// sums are exact (ReferenceSums), so the pixels may arrive in any order, a
// row or a column at a time, as a decoder makes them: the same picture gives
// the same bytes however it is read, and on every build.

#include "kgraph/gsbitmap.h"
#include "kgraph/stretch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kgraph {

// What a reference averages: the quantity each byte value stands for, in
// [0, 1] and a whole multiple of 2^-64 (any double from 2^-12 up is), and
// the byte a mean of those quantities is written as.
struct AveragedQuantity {
    double of[256];
    unsigned char (*byteOf)(double mean);
};
// The reference's own: the light of an sRGB value (quality.h's curves).
const AveragedQuantity& referenceQuantity();

// The reduction of a window of a picture (as it is shown, from its top-left
// corner; white beyond it) to width x height, summed as its pixels arrive.
// The sums are whole numbers of 2^-64 held in 128 bits, so they do not
// depend on the order the pixels come in; only what finish writes is
// rounded. The memory taken is that of the result, whatever the window.
class ReferenceSums {
public:
    // Throws what checkWindow throws, std::invalid_argument for a result of
    // no pixels, and PictureTooLarge for a window of more than
    // maximumAreaSourceSide pixels on a side, as the area stretch does.
    ReferenceSums(const PictureWindow& window, std::size_t pictureWidth, std::size_t pictureHeight, unsigned width,
                  unsigned height, const AveragedQuantity& quantity = referenceQuantity());

    // Adds `count` pixels of one line of the picture: row `place` (from the
    // top) when `alongRow`, else column `place` (from the left). Pixel i,
    // blue, green and red at pixels + i x pixelStep bytes, lies at
    // first + i x step along the line (a negative step for a line stored
    // mirrored). Pixels outside the window are passed over; each pixel of
    // the window inside the picture must be added exactly once.
    void addLine(bool alongRow, long long place, long long first, long long step, std::size_t count,
                 const unsigned char* pixels, std::ptrdiff_t pixelStep = 3);
    // Whether any pixel of row or column `place` lies in the window.
    bool wantsLine(bool alongRow, long long place) const;
    // The columns of the picture the window covers: [firstColumn, endColumn).
    long long firstColumn() const { return columns.insideFrom; }
    long long endColumn() const { return columns.insideTo; }
    long long firstRow() const { return rows.insideFrom; }
    long long endRow() const { return rows.insideTo; }

    // The reduction, in the colour form, once every pixel has been added.
    void finish(GSBitmap& reduced) const;

private:
    // A 128-bit whole number, in two halves, for every build.
    struct Wide {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
    };
    struct Axis {
        long long offset = 0; // the window's first place on the picture
        std::uint64_t length = 0; // the window's side
        std::uint64_t cells = 0; // the result's side
        long long insideFrom = 0; // the picture's places inside the window
        long long insideTo = 0;
        std::vector<std::uint64_t> insideWeight; // per cell: the weight of places inside the picture
    };
    static Axis makeAxis(long long offset, long long length, std::size_t pictureLength, unsigned cells);
    static void add(Wide& sum, std::uint64_t value, std::uint64_t factor, unsigned shift);
    static double toDouble(const Wide& value);

    Axis rows;
    Axis columns;
    // Each value's quantity in units of 2^-64, split into its upper and
    // lower 32 bits so that a line's sums fit 64 bits.
    std::uint64_t upper[256];
    std::uint64_t lower[256];
    unsigned char (*byteOf)(double mean);
    std::vector<Wide> sums; // per result pixel and channel, rows from the top
    std::vector<std::uint64_t> lineUpper; // one line's sums, per cell along it and channel
    std::vector<std::uint64_t> lineLower;
    // The same of the pixels wholly inside one cell, not yet weighed.
    std::vector<std::uint64_t> lineWholeUpper;
    std::vector<std::uint64_t> lineWholeLower;
};

// `window` of a colour-form picture (pixels from its top-left corner; white
// beyond the picture) reduced to width x height, in the colour form.
// Throws std::invalid_argument for a picture not in the colour form, and
// what ReferenceSums throws for the window.
void reduceInLinearLight(const GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height,
                         GSBitmap& reduced);

// `window` of a colour-form picture reduced to width x height as picture
// viewers show a picture smaller: a triangle filter on the encoded values,
// reaching one result pixel's width to either side of its centre (the
// width of a source pixel where the result is larger), the weights
// normalised over the part of the window they fall on; each channel
// rounded to the nearest byte. What a result is judged against as people
// know the picture. The same refusals as reduceInLinearLight.
void reduceAsViewersShow(const GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height,
                         GSBitmap& reduced);

} // namespace kgraph

#endif
