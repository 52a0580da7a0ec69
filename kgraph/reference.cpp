// The reduction in linear light (reference.h). Positions are counted in
// units of 1 / (window side x result side) so that every overlap of a
// source pixel and a result pixel is a whole number: source column c of
// the window spans [c W, (c + 1) W), result column x spans [x w, (x + 1) w)
// for a window w wide reduced to W columns. The rows are the same.
//
// A pixel's quantity is a whole number of 2^-64 below 2^64 + 1, kept as two
// 32-bit halves. Along one line each cell adds weight x half, at most
// 2^24 (the window's side) x 2^32, so a line's sums fit 64 bits; folded into
// the result pixel's sum by the line's weight across, the total is below
// 2^24 x 2^24 x 2^65, within 128 bits.

#include "kgraph/reference.h"

#include "kgraph/errors.h"
#include "kgraph/limits.h"
#include "kgraph/quality.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kgraph {

namespace {

// The length shared by two half-open spans. The comparison comes first because the subtraction is
// unsigned and would wrap for spans that lie apart. With a window of 5 reduced to 3, source 1
// spans [3, 6) and shares 2 units with cell 0, [0, 5), and 1 unit with cell 1, [5, 10).
std::uint64_t overlap(std::uint64_t start, std::uint64_t end, std::uint64_t cellStart, std::uint64_t cellEnd)
{
    const std::uint64_t from = std::max(start, cellStart);
    const std::uint64_t to = std::min(end, cellEnd);
    return to > from ? to - from : 0;
}

unsigned char encodedByte(double light)
{
    return static_cast<unsigned char>(viewing::encodedFromLinear(light) + 0.5);
}

AveragedQuantity linearLight()
{
    // The constructor of ReferenceSums demands whole multiples of 2^-64, and this table meets
    // that. Its smallest value above 0, 1 / (255 x 12.92) = 0.000304, lies between 2^-12 and
    // 2^-11, where neighbouring doubles are 2^-64 apart; larger values have coarser steps.
    AveragedQuantity quantity{};
    for (int value = 0; value < 256; ++value)
        quantity.of[value] = viewing::linearFromEncoded(value);
    quantity.byteOf = encodedByte;
    return quantity;
}

} // namespace

// Built on the first call and kept until the program ends, so the returned reference may be held.
const AveragedQuantity& referenceQuantity()
{
    static const AveragedQuantity quantity = linearLight();
    return quantity;
}

// Describes one side of the window: where it lies on the picture, which source positions are
// inside both (insideFrom up to but not including insideTo), and how many units of each cell the
// picture covers. A window of 10 from offset -2, reduced to 5 cells, has its inside at positions 0
// to 7, or units [10, 50): cell 0 gets weight 0 and the other four get the full 10.
ReferenceSums::Axis ReferenceSums::makeAxis(long long offset, long long length, std::size_t pictureLength,
                                            unsigned cells)
{
    Axis axis;
    axis.offset = offset;
    axis.length = static_cast<std::uint64_t>(length);
    axis.cells = cells;
    axis.insideFrom = std::max(0LL, offset);
    axis.insideTo = std::min(static_cast<long long>(pictureLength), offset + length);
    // A window wholly beside the picture gets an empty range in place of a reversed one. Its
    // weights stay 0, and finish then makes every pixel white.
    if (axis.insideFrom >= axis.insideTo)
        axis.insideFrom = axis.insideTo = 0;
    axis.insideWeight.assign(cells, 0);
    if (axis.insideFrom < axis.insideTo)
        for (std::uint64_t c = 0; c < cells; ++c)
            axis.insideWeight[c] = overlap(static_cast<std::uint64_t>(axis.insideFrom - offset) * cells,
                                           static_cast<std::uint64_t>(axis.insideTo - offset) * cells,
                                           c * axis.length, (c + 1) * axis.length);
    return axis;
}

ReferenceSums::ReferenceSums(const PictureWindow& window, std::size_t pictureWidth, std::size_t pictureHeight,
                             unsigned width, unsigned height, const AveragedQuantity& quantity)
    : byteOf(quantity.byteOf)
{
    if (width == 0 || height == 0)
        throw std::invalid_argument("ReferenceSums: the result has no pixels");
    checkWindow(window);
    // The bounds that keep the sums within 64 and 128 bits rest on this limit, so raising it means
    // working them out again.
    if (window.width > static_cast<long long>(maximumAreaSourceSide)
        || window.height > static_cast<long long>(maximumAreaSourceSide))
        throw PictureTooLarge();
    for (int value = 0; value < 256; ++value) {
        const double q = quantity.of[value];
        // Written so that a NaN is refused as well.
        if (!(q >= 0.0 && q <= 1.0))
            throw std::invalid_argument("ReferenceSums: a quantity outside 0 to 1");
        // Splits q into its whole multiples of 2^-32 and the remainder in units of 2^-64; scaling
        // by a power of two loses nothing. 0.75 becomes 3221225472 and 0. 1.0 becomes 2^32 and 0,
        // one more than 32 bits hold, which is why the halves are kept in 64-bit numbers.
        const double above = std::ldexp(q, 32);
        const double whole = std::floor(above);
        const double below = std::ldexp(above - whole, 32);
        // A fraction left over here would be cut off by the cast, and the sums would no longer be
        // exact.
        if (below != std::floor(below))
            throw std::invalid_argument("ReferenceSums: a quantity not a whole number of 2^-64");
        upper[value] = static_cast<std::uint64_t>(whole);
        lower[value] = static_cast<std::uint64_t>(below);
    }
    rows = makeAxis(window.top, window.height, pictureHeight, height);
    columns = makeAxis(window.left, window.width, pictureWidth, width);
    sums.assign(std::size_t{width} * height * 3, Wide{});
    // The line buffers serve rows and columns alike, so they are sized for the longer side.
    // Between calls of addLine they hold only zeros, and addLine relies on that.
    const std::size_t longer = std::max(width, height);
    lineUpper.assign(longer * 3, 0);
    lineLower.assign(longer * 3, 0);
    lineWholeUpper.assign(longer * 3, 0);
    lineWholeLower.assign(longer * 3, 0);
}

// True if the line crosses the part of the window that lies on the picture. Other lines need not
// be added, because finish counts everything outside the picture as white.
bool ReferenceSums::wantsLine(bool alongRow, long long place) const
{
    const Axis& fixed = alongRow ? rows : columns;
    const Axis& along = alongRow ? columns : rows;
    return along.insideFrom < along.insideTo && place >= fixed.insideFrom && place < fixed.insideTo;
}

void ReferenceSums::add(Wide& sum, std::uint64_t value, std::uint64_t factor, unsigned shift)
{
    // value x factor in 128 bits from 32-bit pieces, shifted left by 0 or 32.
    const std::uint64_t a0 = value & 0xFFFFFFFFu;
    const std::uint64_t a1 = value >> 32;
    const std::uint64_t b0 = factor & 0xFFFFFFFFu;
    const std::uint64_t b1 = factor >> 32;
    const std::uint64_t p00 = a0 * b0;
    const std::uint64_t p01 = a0 * b1;
    const std::uint64_t p10 = a1 * b0;
    const std::uint64_t p11 = a1 * b1;
    // Three numbers below 2^32 cannot overflow 64 bits. What exceeds 32 bits here is the carry
    // into the high half.
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    std::uint64_t low = (p00 & 0xFFFFFFFFu) | (middle << 32);
    std::uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    if (shift) {
        // The high half must take its bits from `low` before `low` is shifted. The top 32 bits of
        // `high` are dropped, so a shifted product has to fit 128 bits.
        high = (high << 32) | (low >> 32);
        low <<= 32;
    }
    sum.low += low;
    // An unsigned sum that wrapped is smaller than either number added, which shows the carry. The
    // low halves must therefore be added first.
    sum.high += high + (sum.low < low ? 1 : 0);
}

double ReferenceSums::toDouble(const Wide& value)
{
    if (value.high == 0)
        return static_cast<double>(value.low);
    // The top 64 bits, with every bit below them folded into the lowest:
    // rounding that to 53 bits rounds the whole number once.
    unsigned shift = 0;
    // Counts the bits in use in the high half, 1 to 64, which is how far the number must move down
    // to fit 64 bits.
    for (std::uint64_t rest = value.high; rest; rest >>= 1)
        ++shift;
    std::uint64_t top;
    bool sticky;
    // Kept apart because shifting a 64-bit number by 64 is undefined.
    if (shift == 64) {
        top = value.high;
        sticky = value.low != 0;
    } else {
        top = (value.high << (64 - shift)) | (value.low >> shift);
        // Notes whether a bit that was shifted out was set. As the top bit of `top` is set, its
        // lowest bit lies well below the 53 that a double keeps, so setting it can only settle a
        // tie. For high = 1 and low = 5, the shift is 1, top is 2^63 + 2 and the lost bit turns it
        // into 2^63 + 3.
        sticky = (value.low & ((std::uint64_t{1} << shift) - 1)) != 0;
    }
    return std::ldexp(static_cast<double>(top | (sticky ? 1 : 0)), static_cast<int>(shift));
}

// Adds `count` pixels of one source row or column: pixel i lies at first + i x step along the
// line, its bytes i x pixelStep from `pixels`. It first gathers the line into cells, then spreads
// these over the result lines it crosses. Each source pixel inside the window must come exactly
// once over all calls, since finish fills in only what lies outside the picture. The sums are
// whole numbers, so the order of the lines does not change the result.
void ReferenceSums::addLine(bool alongRow, long long place, long long first, long long step, std::size_t count,
                            const unsigned char* pixels, std::ptrdiff_t pixelStep)
{
    if (!wantsLine(alongRow, place) || count == 0)
        return;
    const Axis& fixed = alongRow ? rows : columns;
    const Axis& along = alongRow ? columns : rows;
    const std::uint64_t length = along.length;
    const std::uint64_t cells = along.cells;
    // Starts as an empty range, lowest above highest, and stays so if no pixel of the line falls
    // inside.
    std::uint64_t lowest = cells;
    std::uint64_t highest = 0;
    std::uint64_t cell = 0;
    bool started = false;
    for (std::size_t i = 0; i < count; ++i) {
        const long long at = first + static_cast<long long>(i) * step;
        if (at < along.insideFrom || at >= along.insideTo)
            continue;
        // Not negative, because insideFrom is never below the offset.
        const std::uint64_t start = static_cast<std::uint64_t>(at - along.offset) * cells;
        const std::uint64_t end = start + cells;
        // The first cell the pixel covers, found once and then followed.
        if (!started) {
            cell = start / length;
            started = true;
        } else {
            // Both directions are followed, as `step` may be negative. With a window of 5 reduced
            // to 3, source 1 starts at 3 in cell 0; source 2 starts at 6, past that cell's end at
            // 5, and moves on to cell 1.
            while ((cell + 1) * length <= start)
                ++cell;
            while (cell * length > start)
                --cell;
        }
        const unsigned char* pixel = pixels + static_cast<std::ptrdiff_t>(i) * pixelStep;
        lowest = std::min(lowest, cell);
        if (end <= (cell + 1) * length) {
            // Wholly inside one cell, as most pixels of a picture larger
            // than the result are: its weight, `cells`, is applied once a
            // line.
            std::uint64_t* wholeUpper = &lineWholeUpper[cell * 3];
            std::uint64_t* wholeLower = &lineWholeLower[cell * 3];
            for (int channel = 0; channel < 3; ++channel) {
                wholeUpper[channel] += upper[pixel[channel]];
                wholeLower[channel] += lower[pixel[channel]];
            }
            highest = std::max(highest, cell);
            continue;
        }
        // The pixel crosses a cell border and is shared out by overlap. When enlarging, it may
        // cover several cells: with a window of 2 made into 4, pixel 0 spans [0, 4) and fills
        // cells 0 and 1, each 2 units long.
        for (std::uint64_t c = cell; c < cells && c * length < end; ++c) {
            const std::uint64_t weight = overlap(start, end, c * length, (c + 1) * length);
            std::uint64_t* sumUpper = &lineUpper[c * 3];
            std::uint64_t* sumLower = &lineLower[c * 3];
            for (int channel = 0; channel < 3; ++channel) {
                sumUpper[channel] += weight * upper[pixel[channel]];
                sumLower[channel] += weight * lower[pixel[channel]];
            }
            highest = std::max(highest, c);
        }
    }
    if (lowest > highest)
        return;
    const std::uint64_t width = columns.cells;
    // The same units across the line: the source line covers `fixed.cells` of them and may touch
    // more than one result line.
    const std::uint64_t start = static_cast<std::uint64_t>(place - fixed.offset) * fixed.cells;
    const std::uint64_t end = start + fixed.cells;
    for (std::uint64_t f = start / fixed.length; f < fixed.cells && f * fixed.length < end; ++f) {
        const std::uint64_t weight = overlap(start, end, f * fixed.length, (f + 1) * fixed.length);
        if (!weight)
            continue;
        for (std::uint64_t a = lowest; a <= highest; ++a) {
            // The sums lie row by row whichever way the line runs, so the row index is `f` for a
            // source row and `a` for a source column.
            Wide* sum = &sums[((alongRow ? f * width + a : a * width + f)) * 3];
            for (int channel = 0; channel < 3; ++channel) {
                const std::size_t at = a * 3 + static_cast<std::size_t>(channel);
                // Pixels wholly inside a cell get their common weight here. The upper half counts
                // in 2^-32 and the lower in 2^-64, so the upper is shifted by 32 to share one
                // unit.
                add(sum[channel], lineUpper[at] + lineWholeUpper[at] * cells, weight, 32);
                add(sum[channel], lineLower[at] + lineWholeLower[at] * cells, weight, 0);
            }
        }
    }
    // Restores the zeros the next call expects. Only cells from lowest to highest were written, so
    // clearing those is enough, and the early return above leaves nothing to clear.
    std::fill(lineUpper.begin() + static_cast<std::ptrdiff_t>(lowest * 3),
              lineUpper.begin() + static_cast<std::ptrdiff_t>(highest * 3 + 3), 0);
    std::fill(lineLower.begin() + static_cast<std::ptrdiff_t>(lowest * 3),
              lineLower.begin() + static_cast<std::ptrdiff_t>(highest * 3 + 3), 0);
    std::fill(lineWholeUpper.begin() + static_cast<std::ptrdiff_t>(lowest * 3),
              lineWholeUpper.begin() + static_cast<std::ptrdiff_t>(highest * 3 + 3), 0);
    std::fill(lineWholeLower.begin() + static_cast<std::ptrdiff_t>(lowest * 3),
              lineWholeLower.begin() + static_cast<std::ptrdiff_t>(highest * 3 + 3), 0);
}

// Turns the sums into a 24-bit picture. The sums themselves are not changed, because white is
// added to a copy of each.
void ReferenceSums::finish(GSBitmap& reduced) const
{
    const std::size_t width = columns.cells;
    const std::size_t height = rows.cells;
    // What lies beyond the picture is white: each result pixel's whole
    // weight less the part inside the picture, of white's quantity.
    const std::uint64_t total = rows.length * columns.length;
    const double area = static_cast<double>(columns.length) * static_cast<double>(rows.length);
    const std::size_t stride = rowStride(width, 24);
    std::vector<unsigned char> pixels(stride * height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        unsigned char* out = pixels.data() + (height - 1 - y) * stride;
        for (std::size_t x = 0; x < width; ++x) {
            // With 10 x 10 units per pixel and the picture covering 10 of the rows' units but only
            // 4 of the columns', white gets 100 - 40 = 60.
            const std::uint64_t white = total - rows.insideWeight[y] * columns.insideWeight[x];
            for (std::size_t channel = 0; channel < 3; ++channel) {
                Wide sum = sums[(y * width + x) * 3 + channel];
                add(sum, white, upper[255], 32);
                add(sum, white, lower[255], 0);
                // The sum is exact up to this point. Scaling by 2^-64 undoes the whole-number
                // form, and dividing by the area gives the average, 0 to 1, that byteOf expects.
                out[x * 3 + channel] = byteOf(std::ldexp(toDouble(sum), -64) / area);
            }
        }
    }
    const BITMAPINFOHEADER header = infoHeader(static_cast<LONG>(width), static_cast<LONG>(height), 24);
    reduced.loadFromMemory(&header, sizeof header, pixels.data(), pixels.size(), nullptr, 0);
}

void reduceInLinearLight(const GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height,
                         GSBitmap& reduced)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty() || info->biBitCount != 24 || info->biWidth <= 0 || info->biHeight <= 0)
        throw std::invalid_argument("reduceInLinearLight: the picture is not in the colour form");
    const auto sourceWidth = static_cast<std::size_t>(info->biWidth);
    const auto sourceHeight = static_cast<std::size_t>(info->biHeight);
    const std::size_t sourceStride = rowStride(sourceWidth, 24);
    // Multiplied in 64 bits, so a large picture does not wrap the product where std::size_t has
    // 32.
    if (std::uint64_t{sourceStride} * sourceHeight > static_cast<std::uint64_t>(picture.pixels.size()))
        throw std::invalid_argument("reduceInLinearLight: the picture's rows are missing");
    ReferenceSums sums(window, sourceWidth, sourceHeight, width, height);
    const long long from = sums.firstColumn();
    // Gives each row that the window shares with the picture once, as addLine needs. If they share
    // none, the loop does not run and the result is white.
    for (long long row = sums.firstRow(); row < sums.endRow(); ++row) {
        // Rows are stored bottom-up.
        const unsigned char* pixels =
            picture.pixels.get() + (sourceHeight - 1 - static_cast<std::size_t>(row)) * sourceStride;
        sums.addLine(true, row, from, 1, static_cast<std::size_t>(sums.endColumn() - from),
                     pixels + 3 * static_cast<std::size_t>(from));
    }
    sums.finish(reduced);
}

namespace {

// One source position, counted from the window's edge and not the picture's, with its share in a
// result position. The shares of one result position add up to 1, apart from rounding.
struct Tap {
    long long source;
    double weight;
};

// The triangle filter's taps of every result position along one side.
std::vector<std::vector<Tap>> trianglesOf(long long side, unsigned targets)
{
    const double scale = static_cast<double>(side) / targets;
    // When reducing, the triangle widens with the scale so that no source position is skipped;
    // when enlarging, it stays 1 wide on each side, which is linear interpolation. For 4 positions
    // reduced to 2, the scale and reach are 2 and the first centre is 1: sources 0, 1 and 2 weigh
    // 0.75, 0.75 and 0.25.
    const double reach = std::max(scale, 1.0);
    std::vector<std::vector<Tap>> taps(targets);
    for (unsigned x = 0; x < targets; ++x) {
        const double centre = (x + 0.5) * scale;
        // The range is taken one position too wide on both sides, so the cast's rounding cannot
        // lose a tap; the test for a positive weight drops the surplus.
        const auto first = std::max(0LL, static_cast<long long>(centre - reach - 1.0));
        const auto last = std::min(side - 1, static_cast<long long>(centre + reach + 1.0));
        double total = 0.0;
        for (long long c = first; c <= last; ++c) {
            const double distance = (c + 0.5 - centre) / reach;
            const double weight = 1.0 - (distance < 0 ? -distance : distance);
            if (weight > 0.0) {
                taps[x].push_back({c, weight});
                total += weight;
            }
        }
        // Makes up for taps cut off at the window's edge: 0.75, 0.75 and 0.25 become 3/7, 3/7 and
        // 1/7. The total is never 0, since some source centre lies within half a position of each
        // centre and so weighs at least 0.5.
        for (Tap& tap : taps[x])
            tap.weight /= total;
    }
    return taps;
}

} // namespace

// Averages the stored bytes as they are, without turning them into light. Equal parts of black and
// white therefore come out near 128, where reduceInLinearLight gives 188.
void reduceAsViewersShow(const GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height,
                         GSBitmap& reduced)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty() || info->biBitCount != 24 || info->biWidth <= 0 || info->biHeight <= 0)
        throw std::invalid_argument("reduceAsViewersShow: the picture is not in the colour form");
    if (width == 0 || height == 0)
        throw std::invalid_argument("reduceAsViewersShow: the result has no pixels");
    checkWindow(window);
    const auto sourceWidth = static_cast<long long>(info->biWidth);
    const auto sourceHeight = static_cast<long long>(info->biHeight);
    const std::size_t sourceStride = rowStride(static_cast<std::size_t>(sourceWidth), 24);
    if (sourceStride * static_cast<std::size_t>(sourceHeight) > static_cast<std::size_t>(picture.pixels.size()))
        throw std::invalid_argument("reduceAsViewersShow: the picture's rows are missing");

    const auto columns = trianglesOf(window.width, width);
    const auto rows = trianglesOf(window.height, height);
    // Takes window positions and moves them onto the picture. Whatever lies beyond it is white, as
    // in ReferenceSums, so the two reductions agree on the margins.
    auto sourceValue = [&](long long c, long long j, std::size_t channel) -> double {
        const long long row = window.top + j;
        const long long column = window.left + c;
        if (row < 0 || row >= sourceHeight || column < 0 || column >= sourceWidth)
            return 255.0;
        // Rows are stored bottom-up.
        return picture.pixels.get()[static_cast<std::size_t>(sourceHeight - 1 - row) * sourceStride
                                    + 3 * static_cast<std::size_t>(column) + channel];
    };
    const std::size_t stride = rowStride(width, 24);
    std::vector<unsigned char> pixels(stride * height, 0);
    // Holds every window row already reduced to the result's width, since the pass down the
    // columns reads several rows for each result row. The values stay unrounded, so rounding
    // happens once, at the end.
    std::vector<double> across(static_cast<std::size_t>(window.height) * width * 3);
    for (long long j = 0; j < window.height; ++j)
        for (unsigned x = 0; x < width; ++x)
            for (std::size_t channel = 0; channel < 3; ++channel) {
                double sum = 0.0;
                for (const Tap& tap : columns[x])
                    sum += tap.weight * sourceValue(tap.source, j, channel);
                across[(static_cast<std::size_t>(j) * width + x) * 3 + channel] = sum;
            }
    for (unsigned y = 0; y < height; ++y) {
        unsigned char* out = pixels.data() + (height - 1 - y) * stride;
        // Channels lie side by side in both buffers, so one index runs over pixels and channels
        // together.
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
            double sum = 0.0;
            for (const Tap& tap : rows[y])
                sum += tap.weight * across[static_cast<std::size_t>(tap.source) * width * 3 + i];
            // The weights add up to 1 only apart from rounding, so the sum is limited before it is
            // rounded and cast to a byte.
            out[i] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, sum)) + 0.5);
        }
    }
    const BITMAPINFOHEADER header = infoHeader(static_cast<LONG>(width), static_cast<LONG>(height), 24);
    reduced.loadFromMemory(&header, sizeof header, pixels.data(), pixels.size(), nullptr, 0);
}

} // namespace kgraph
