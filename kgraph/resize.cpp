// Bilinear resampling, reproducible to the last bit: every intermediate is
// formed in extended precision (a 64-bit significand, ucl/math/extended.h)
// and rounded to double exactly where a value is held as one;
// fractions become integers by truncation. Positions are accumulated by
// repeated addition, which differs from k x scale in the last bits.
//
// Every result row starts again at x = 0 and adds the same steps, so the
// column positions and weights are the same for every row: they are formed
// once. Rows are asked of the source as the result needs them, the last two
// kept, and only the columns some result column reads.

#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "kgraph/limits.h"
#include "kgraph/stretch.h"
#include "ucl/math/extended.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kgraph {

namespace {

using ucl::math::extended;

// The truncation of a channel's sum, which lies in [0, 256). Through double,
// whose conversion to an integer is one instruction where an extended
// one changes the rounding mode twice: rounding to double can only carry
// the sum up to the next integer, never below its own, and the comparison
// takes that back, so the result is trunc(sum) exactly.
inline std::uint8_t truncateChannel(extended sum)
{
    auto value = static_cast<int>(static_cast<double>(sum));
    if (static_cast<extended>(value) > sum)
        --value;
    return static_cast<std::uint8_t>(value);
}

inline std::uint8_t mixChannel(unsigned a, unsigned b, unsigned c, unsigned d, double wa, double wb, double wc,
                               double wd)
{
    extended sum = static_cast<extended>(a) * wa + static_cast<extended>(b) * wb;
    sum = sum + static_cast<extended>(c) * wc;
    sum = sum + static_cast<extended>(d) * wd;
    return truncateChannel(sum);
}

// Where one result column reads: the shares of its two neighbours and their
// places in a gathered row.
// A window's columns and rows are counted in 64 bits: a window may reach
// far beyond a picture (maximumWindowReach), past what a std::size_t of
// 32 bits (WebAssembly) holds.
struct ColumnStep {
    double fx, gx;
    std::uint64_t left, right; // window columns, then their places in a gathered row
};

// The two window rows a result row reads, gathered; the last two are kept,
// since neighbouring result rows often share one.
class RowPair {
public:
    RowPair(RowGatherer& source, std::size_t pixelsPerRow, unsigned bytesPerPixel, long long rowShift,
            std::size_t sourceHeight)
        : source(source), bytes(pixelsPerRow * bytesPerPixel), rowShift(rowShift), sourceHeight(sourceHeight)
    {
        // The last pixel of every gathered row is the white beyond the picture.
        for (Slot& slot : slots)
            slot.pixels.assign(bytes, 0xFF);
    }

    const unsigned char* row(long long windowRow, const unsigned char* keep)
    {
        for (Slot& slot : slots)
            if (slot.row == windowRow)
                return slot.pixels.data();
        Slot& slot = slots[0].pixels.data() == keep ? slots[1] : slots[0];
        slot.row = windowRow;
        const long long sourceRow = windowRow + rowShift;
        if (sourceRow < 0 || sourceRow >= static_cast<long long>(sourceHeight))
            std::fill(slot.pixels.begin(), slot.pixels.end(), 0xFF);
        else
            source.gather(static_cast<std::size_t>(sourceRow), slot.pixels.data());
        return slot.pixels.data();
    }

private:
    struct Slot {
        long long row = -1;
        std::vector<unsigned char> pixels;
    };
    RowGatherer& source;
    std::size_t bytes;
    long long rowShift;
    std::size_t sourceHeight;
    Slot slots[2];
};

} // namespace

pixel24_t mixPixels(const pixel24_t& pa, const pixel24_t& pb, const pixel24_t& pc, const pixel24_t& pd, double wa,
                    double wb, double wc, double wd)
{
    return pixel24_t{mixChannel(pa.blue, pb.blue, pc.blue, pd.blue, wa, wb, wc, wd),
                     mixChannel(pa.green, pb.green, pc.green, pd.green, wa, wb, wc, wd),
                     mixChannel(pa.red, pb.red, pc.red, pd.red, wa, wb, wc, wd)};
}

void checkWindow(const PictureWindow& window)
{
    const auto within = [](long long value) { return value >= -maximumWindowReach && value <= maximumWindowReach; };
    if (window.width < 1 || window.height < 1 || !within(window.left) || !within(window.top)
        || !within(window.width) || !within(window.height))
        throw std::runtime_error("GSBitmap: Window is out of range!");
}

void MemoryRows::gather(std::size_t row, unsigned char* out)
{
    const unsigned char* in = rows + row * stride;
    for (const std::size_t column : *columns) {
        std::memcpy(out, in + column * bytesPerPixel, bytesPerPixel);
        out += bytesPerPixel;
    }
}

void stretch(RowGatherer& source, std::size_t sourceWidth, std::size_t sourceHeight, unsigned bytesPerPixel,
             const PictureWindow& window, unsigned width, unsigned height, unsigned char* out, std::size_t outStride)
{
    const auto windowWidth = static_cast<std::uint64_t>(window.width);
    const auto windowHeight = static_cast<std::uint64_t>(window.height);
    const double scaleX = static_cast<double>(static_cast<extended>(windowWidth) / width);
    const double scaleY = static_cast<double>(static_cast<extended>(windowHeight) / height);
    const std::uint64_t lastColumn = windowWidth - 1;
    const std::uint64_t lastRow = windowHeight - 1;

    // A neighbour beyond the last column or row (enlarging) repeats it.
    std::vector<ColumnStep> steps(width);
    std::vector<std::size_t> columns;
    double x = 0.0;
    for (unsigned k = 0; k < width; ++k) {
        const auto x0 = static_cast<std::uint64_t>(x);
        const std::uint64_t x1 = x0 + 1;
        steps[k].fx = static_cast<double>(static_cast<extended>(x) - static_cast<extended>(x0));
        steps[k].gx = static_cast<double>(static_cast<extended>(x1) - static_cast<extended>(x));
        steps[k].left = std::min(x0, lastColumn);
        steps[k].right = std::min(x1, lastColumn);
        x = static_cast<double>(static_cast<extended>(x) + scaleX);
    }
    // Window columns become source columns; those outside read white, the
    // last place of a gathered row.
    const auto toSource = [&](std::uint64_t column) { return window.left + static_cast<long long>(column); };
    const auto inside = [&](long long column) { return column >= 0 && column < static_cast<long long>(sourceWidth); };
    for (const ColumnStep& step : steps)
        for (const std::uint64_t column : {step.left, step.right})
            if (inside(toSource(column)))
                columns.push_back(static_cast<std::size_t>(toSource(column)));
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    const std::size_t white = columns.size();
    const auto placeOf = [&](std::uint64_t column) -> std::uint64_t {
        const long long at = toSource(column);
        if (!inside(at))
            return white;
        return static_cast<std::size_t>(std::lower_bound(columns.begin(), columns.end(), static_cast<std::size_t>(at))
                                        - columns.begin());
    };
    for (ColumnStep& step : steps) {
        step.left = placeOf(step.left) * bytesPerPixel;
        step.right = placeOf(step.right) * bytesPerPixel;
    }
    source.useColumns(columns);

    // Window storage row j is source storage row j + shift (rows are stored
    // bottom-up, the window's top counts from the picture's top).
    const long long shift = static_cast<long long>(sourceHeight) - window.top - window.height;
    RowPair rows(source, columns.size() + 1, bytesPerPixel, shift, sourceHeight);
    double y = 0.0;
    for (unsigned r = 0; r < height; ++r) {
        const auto y0 = static_cast<std::uint64_t>(y);
        const std::uint64_t y1 = y0 + 1;
        const double fy = static_cast<double>(static_cast<extended>(y) - static_cast<extended>(y0));
        const double gy = static_cast<double>(static_cast<extended>(y1) - static_cast<extended>(y));
        const unsigned char* row0 = rows.row(static_cast<long long>(std::min(y0, lastRow)), nullptr);
        const unsigned char* row1 = rows.row(static_cast<long long>(std::min(y1, lastRow)), row0);
        unsigned char* target = out + static_cast<std::size_t>(r) * outStride;
        for (const ColumnStep& step : steps) {
            const double wa = static_cast<double>(static_cast<extended>(step.gx) * gy);
            const double wb = static_cast<double>(static_cast<extended>(step.fx) * gy);
            const double wc = static_cast<double>(static_cast<extended>(step.gx) * fy);
            const double wd = static_cast<double>(static_cast<extended>(step.fx) * fy);
            for (unsigned channel = 0; channel < bytesPerPixel; ++channel)
                target[channel] = mixChannel(row0[step.left + channel], row0[step.right + channel],
                                             row1[step.left + channel], row1[step.right + channel], wa, wb, wc, wd);
            target += bytesPerPixel;
        }
        y = static_cast<double>(static_cast<extended>(y) + scaleY);
    }
}

void GSBitmap::resize(unsigned width, unsigned height)
{
    const BITMAPINFOHEADER* info = header();
    if (!info || pixels.empty())
        return;
    resizeWindow(PictureWindow{0, 0, info->biWidth, info->biHeight}, width, height);
}

void GSBitmap::resizeWindow(const PictureWindow& window, unsigned width, unsigned height)
{
    if (pixels.empty() || bitmapInfo.empty())
        return;
    BITMAPINFOHEADER& info = bitmapInfo.get()->bmiHeader;
    if (width == 0 || height == 0)
        throw std::runtime_error("GSBitmap: Cannot resize to a width or height of 0!");
    if (info.biWidth <= 0 || info.biHeight <= 0)
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    checkWindow(window);
    const unsigned bitCount = info.biBitCount;
    const unsigned bytesPerPixel = bitCount == 8 ? 1 : 3;
    const auto sourceWidth = static_cast<std::size_t>(info.biWidth);
    const auto sourceHeight = static_cast<std::size_t>(info.biHeight);
    const std::size_t sourceStride = rowStride(sourceWidth, bitCount);
    const std::size_t targetStride = rowStride(width, bitCount);
    if (std::uint64_t{sourceStride} * sourceHeight > static_cast<std::uint64_t>(pixels.size()))
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    if (targetStride > maximumPictureBytes / height)
        throw PictureTooLarge();

    ucl::stl::ArrayPtr<unsigned char> target;
    const std::size_t targetBytes = targetStride * height;
    target.allocate(allocationCount(targetBytes + 4));
    std::memset(target.get(), 0, targetBytes + 4);
    MemoryRows rows(pixels.get(), sourceStride, bytesPerPixel);
    stretch(rows, sourceWidth, sourceHeight, bytesPerPixel, window, width, height, target.get(), targetStride);

    pixels = target;
    info.biWidth = static_cast<LONG>(width);
    info.biHeight = static_cast<LONG>(height);
    info.biSizeImage = static_cast<DWORD>(targetBytes);
}

} // namespace kgraph
