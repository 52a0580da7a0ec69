#ifndef KGRAPH_STRETCH_H
#define KGRAPH_STRETCH_H

// The bilinear stretch of GSBitmap::resize, for pictures it does not hold
// whole: a window of a picture (the whole picture, a crop, a pad or a
// square the user chose) stretched straight from the source's rows. The
// stretch reads two rows and at most two columns per result row and column,
// so it asks its source only for those.

#include <cstddef>
#include <vector>

namespace kgraph {

// A rectangle of a picture, in pixels from its top-left corner. It may reach
// beyond the picture; what lies beyond is white.
struct PictureWindow {
    long long left = 0;
    long long top = 0;
    long long width = 0;
    long long height = 0;
};

// Throws std::runtime_error unless the window's sides are at least 1 and it
// stays within maximumWindowReach (kgraph/limits.h).
void checkWindow(const PictureWindow& window);

// The pixels of a picture as the stretch asks for them.
class RowGatherer {
public:
    virtual ~RowGatherer() = default;
    // The columns every later gather takes, ascending, distinct and inside
    // the picture; the vector outlives the gathers.
    virtual void useColumns(const std::vector<std::size_t>& columns) = 0;
    // Stores the pixels of those columns of storage row `row` (bottom row
    // first) to `out`, one after the other, in the stretch's pixel size
    // (blue, green, red for three bytes). Throws std::runtime_error when
    // the row cannot be had.
    virtual void gather(std::size_t row, unsigned char* out) = 0;
};

// Rows already in memory, `stride` bytes apart, `bytesPerPixel` each pixel.
class MemoryRows final : public RowGatherer {
public:
    MemoryRows(const unsigned char* rows, std::size_t stride, unsigned bytesPerPixel)
        : rows(rows), stride(stride), bytesPerPixel(bytesPerPixel)
    {
    }
    void useColumns(const std::vector<std::size_t>& wanted) override { columns = &wanted; }
    void gather(std::size_t row, unsigned char* out) override;

private:
    const unsigned char* rows;
    std::size_t stride;
    unsigned bytesPerPixel;
    const std::vector<std::size_t>* columns = nullptr;
};

// Stretches `window` of a sourceWidth x sourceHeight picture to width x
// height pixels of `bytesPerPixel` (1 or 3) bytes into `out`, whose rows
// are `outStride` bytes apart; row padding is not written. The arithmetic is
// GSBitmap::resize's with the window in the place of the picture, so the
// result is bit for bit that of cutting the window out (white beyond the
// picture) and resizing it. The window must pass checkWindow; width and
// height must be at least 1.
void stretch(RowGatherer& source, std::size_t sourceWidth, std::size_t sourceHeight, unsigned bytesPerPixel,
             const PictureWindow& window, unsigned width, unsigned height, unsigned char* out, std::size_t outStride);

} // namespace kgraph

#endif
