#ifndef KGRAPH_AREASTRETCH_H
#define KGRAPH_AREASTRETCH_H

// The area stretch: every result pixel is the average of the source area
// it covers (a box filter), edge pixels counted by the part of them that
// lies inside. Unlike the bilinear stretch, which reads four source pixels
// per result pixel, it sees every source pixel, so fine detail averages
// out instead of folding into moire.
//
// The stretch is a row-streaming accumulator: source rows are fed one at a
// time in storage order, and each result row is ready as soon as the last
// source row it covers has been fed. A reader that walks the rows of a file
// can feed it directly; nothing of the source is kept beyond one row's
// column sums.

#include "kgraph/gsbitmap.h"
#include "kgraph/stretch.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kgraph {

class AreaStretch {
public:
    // A stretch of sourceWidth x sourceHeight pixels of `channels` bytes
    // (3: blue, green, red; 1: one byte) to width x height. Throws
    // std::runtime_error for a size of 0, and PictureTooLarge for a result
    // beyond maximumPictureBytes or a source side beyond
    // maximumAreaSourceSide (kgraph/limits.h).
    AreaStretch(std::size_t sourceWidth, std::size_t sourceHeight, std::size_t width, std::size_t height,
                unsigned channels);

    // Feeds the next source row: sourceWidth pixels, `channels` bytes each.
    // Throws std::logic_error past the last row.
    void addRow(const unsigned char* row);
    // Feeds the next `count` source rows, `stride` bytes apart; the same as
    // feeding them one by one, but rows wholly inside a result row are
    // added several at a time.
    void addRows(const unsigned char* rows, std::size_t count, std::size_t stride);
    // The same for rows anywhere.
    void addRows(const unsigned char* const* rows, std::size_t count);

    // Result rows complete so far; row r of the result is ready when r < rowsDone().
    std::size_t rowsDone() const { return done; }
    bool complete() const { return done == height; }
    // Row r of the result, `width` pixels at stride rowStride(width, 8 x channels).
    const unsigned char* resultRow(std::size_t r) const { return result.get() + r * targetStride; }
    // The whole result: stride x height bytes and the four spare bytes
    // after them that the colour form keeps.
    const ucl::stl::ArrayPtr<unsigned char>& resultRows() const { return result; }

    // The source columns of one result column and the weights of its two
    // edge columns; a column inside counts `width` (all of it).
    struct Span {
        std::size_t first;
        std::size_t last;
        std::uint32_t firstWeight;
        std::uint32_t lastWeight;
    };

private:
    void addWhole(const unsigned char* row);
    void foldWholeRows();
    void finishRow(const unsigned char* bottom, std::uint32_t bottomWeight);

    std::size_t sourceWidth;
    std::size_t sourceHeight;
    std::size_t width;
    std::size_t height;
    unsigned channels;
    std::size_t targetStride;
    std::vector<Span> columns;
    // The open result row is at most one source row on its top edge, rows
    // wholly inside it, and one source row on its bottom edge. Rows inside
    // are added plainly into 16-bit column sums, folded into `folded` only
    // when more than 16 bits would hold; the top edge row is kept with its
    // overlap until the bottom edge row, handed on last, closes the row.
    std::vector<std::uint16_t> wholeRows;
    std::size_t wholeRowCount = 0;
    std::vector<std::uint32_t> folded;
    bool anyFolded = false;
    std::vector<unsigned char> topRow;
    std::uint32_t topWeight = 0;
    // One result row's column sums and reductions, kept to save an
    // allocation per row.
    std::vector<std::uint32_t> columnSums;
    std::vector<std::uint64_t> reduced;
    std::size_t fed = 0;
    std::size_t done = 0;
    ucl::stl::ArrayPtr<unsigned char> result;
};

// Where the area stretch of a window gets the source's rows: row `row`
// (storage order, bottom first) of the whole picture, its pixels of the
// stretch's size one after the other; `scratch` has room for one such row
// when the source has to make it. The row must stay valid until the next
// call with another scratch or four calls later, whichever is first.
using AreaRowSource = std::function<const unsigned char*(std::size_t row, unsigned char* scratch)>;

// Stretches `window` of a sourceWidth x sourceHeight picture of `channels`
// bytes per pixel to width x height by area, asking `rows` for each source
// row the window covers once, in storage order; what lies beyond the
// picture is white. Returns the result rows (stride rowStride(width, 8 x
// channels), 4 spare bytes). The window must pass checkWindow.
ucl::stl::ArrayPtr<unsigned char> stretchWindowByArea(const AreaRowSource& rows, std::size_t sourceWidth,
                                                      std::size_t sourceHeight, unsigned channels,
                                                      const PictureWindow& window, unsigned width,
                                                      unsigned height);

// Stretches a picture (colour form, or one byte per pixel) to width x
// height by the area average, reading each of its rows once. Refuses what
// GSBitmap::resize refuses, with the same messages; a failure leaves the
// picture unchanged.
void resizeArea(GSBitmap& picture, unsigned width, unsigned height);
// The same for a window of the picture (white beyond it), as
// GSBitmap::resizeWindow does with the bilinear stretch.
void resizeWindowByArea(GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height);

} // namespace kgraph

#endif
