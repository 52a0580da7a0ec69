#ifndef PIPELINE_STREAMEDFIT_H
#define PIPELINE_STREAMEDFIT_H

// The fit of a picture whose rows arrive as a decoder makes them, top row
// first, in one pass or in several (an interlaced PNG), and which may be
// stored turned (a JPEG's EXIF orientation). Nothing of the picture is held
// but what the stretch reads:
// - the bilinear stretch: the rows and columns it reads are found first by
//   running it once over a picture that only notes what is asked for (at
//   most two rows and two columns per result row and column); the decoder
//   then keeps those pixels as they arrive, and the stretch runs again over
//   them. The result is bit for bit that of the whole picture;
// - the area stretch: every pixel of the window is added, weighed by the
//   part of each result pixel it covers, into that result pixel's sum as
//   it arrives. The sums are exact integers, so the order of arrival does
//   not matter and the result is bit for bit the area stretch of the whole
//   picture (white beyond it).
// Either way the memory taken is that of the result and one row, whatever
// the size of the picture. Asked for it, the fit makes the picture's
// reference (pipeline::reduceToDevice: the area stretch of the window) from
// the same rows as they arrive, and then reads every row and column of the
// window whichever the stretch.

#include "kgraph/gsbitmap.h"
#include "kgraph/stretch.h"
#include "kpv/kgsfile.h"
#include "pipeline/pipeline.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pipeline {

class StreamedFit {
public:
    // A picture stored storedWidth x storedHeight, shown turned as the EXIF
    // `orientation` (1 to 8) says; `window` lies on the picture as shown
    // (from its top-left corner) and is stretched to the device size.
    // Refuses a window checkWindow refuses, and for the area stretch one of
    // more than 2^24 pixels on a side, as stretching the decoded picture
    // would.
    // The result is resultWidth x resultHeight (the device size unless said).
    StreamedFit(std::size_t storedWidth, std::size_t storedHeight, int orientation,
                const kgraph::PictureWindow& window, Stretch stretch, bool withReference = false,
                unsigned resultWidth = kpv::pictureWidth, unsigned resultHeight = kpv::pictureHeight);

    // Whether the stretch reads anything of stored row `row` (from the top).
    bool wantsRow(std::size_t row) const;
    // The stored columns it reads of such a row: [firstColumn, endColumn).
    std::size_t firstColumn() const { return readFrom; }
    std::size_t endColumn() const { return readTo; }

    // Takes stored row `row`: `pixels` holds blue, green and red of stored
    // columns from `heldFrom` on, at least up to endColumn(); only the
    // columns start, start + step, ... of it are taken (the pixels of one
    // pass of an interlaced picture).
    void take(std::size_t row, const unsigned char* pixels, std::size_t heldFrom, std::size_t start = 0,
              std::size_t step = 1);

    // The stretched window, in the colour form, once every pixel the stretch
    // reads has been taken.
    void finish(kgraph::GSBitmap& picture);
    // The reference of the window, when it was asked for, at the device
    // size in the colour form; at the same point.
    void finishReference(kgraph::GSBitmap& reference);

private:
    // One result row or column a source row or column covers, and by how much.
    struct Share {
        std::uint32_t cell;
        std::uint32_t weight;
    };
    struct Axis {
        std::vector<std::size_t> firstShare; // per window place, into `shares`, and one past the last
        std::vector<Share> shares;
        std::vector<std::uint64_t> insideWeight; // per result cell: the weight of places inside the picture
    };
    void prepareStretch(int orientation);
    void prepareArea();
    static Axis makeAxis(std::size_t length, std::size_t cells, long long offset, std::size_t pictureLength);

    // Stored place to the shown picture: the row's place on the fixed axis,
    // a column's on the other.
    long long fixedOf(std::size_t row) const;
    long long alongOf(std::size_t column) const;
    std::size_t storedColumnOf(long long along) const;
    bool stretchWantsRow(std::size_t row) const;

    std::size_t storedWidth;
    std::size_t storedHeight;
    bool transposed = false;
    bool rowsFlipped = false;
    bool columnsFlipped = false;
    std::size_t shownWidth;
    std::size_t shownHeight;
    kgraph::PictureWindow window;
    Stretch stretch;
    unsigned resultWidth;
    unsigned resultHeight;
    // The stored columns the stretch reads, and those read for it and the
    // reference.
    std::size_t columnsFrom = 0;
    std::size_t columnsTo = 0;
    std::size_t readFrom = 0;
    std::size_t readTo = 0;

    // Bilinear: the shown rows (from the top) and columns it reads, and their pixels.
    std::vector<std::size_t> keptRows;
    std::vector<std::size_t> keptColumns;
    std::vector<unsigned char> kept;

    // Area: shares along the shown rows and columns, the sums of each
    // result pixel, and one stored row's sums along it.
    Axis rowAxis;
    Axis columnAxis;
    std::vector<std::uint64_t> sums;
    std::vector<std::uint64_t> lineSums;

    // The area stretch of the window the reference is, beside a bilinear fit.
    std::unique_ptr<StreamedFit> areaReference;
};

} // namespace pipeline

#endif
