// The area stretch in integers, so it is exact and the same everywhere.
//
// Lengths are counted in units that make both grids whole: a source column
// is `width` units wide and a result column `sourceWidth` units, so result
// column k covers units [k x sourceWidth, (k+1) x sourceWidth) and source
// column c the units [c x width, (c+1) x width); the overlap of the two is
// the weight of c in k. Rows likewise with the heights. A result pixel is
// the sum of its source pixels times both overlaps, divided by the total
// weight sourceWidth x sourceHeight and rounded to nearest (halves up).
//
// Source rows lying wholly inside a result row, nearly all of them when
// shrinking, are added plainly into 16-bit column sums, which the compiler
// turns into wide vector adds. Only the two rows on the edges of a result
// row are multiplied by their overlap, in the one pass that makes the
// row's column sums; the columns are then folded into result pixels. A
// column's weighted sum is at most 255 x sourceHeight, so 32 bits hold it
// for up to 2^24 source rows (maximumAreaSourceSide).

#include "kgraph/areastretch.h"

#include "kgraph/errors.h"
#include "kgraph/limits.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kgraph {

namespace {

// 16-bit sums of bytes hold 257 rows (255 x 257 = 65,535).
constexpr std::size_t wholeRowsBeforeFold = 257;

// Elementwise loops in blocks of a fixed length with unaliased pointers,
// which -O2 vectorises; the rest one by one.
constexpr std::size_t block = 32;

// Rows added together save loads and stores of the sums.
void addBytes(std::uint16_t* __restrict sums, const unsigned char* __restrict a, std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] = static_cast<std::uint16_t>(sums[i + j] + a[i + j]);
    for (; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + a[i]);
}

void addBytes(std::uint16_t* __restrict sums, const unsigned char* __restrict a, const unsigned char* __restrict b,
              std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] = static_cast<std::uint16_t>(sums[i + j] + a[i + j] + b[i + j]);
    for (; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + a[i] + b[i]);
}

void addBytes(std::uint16_t* __restrict sums, const unsigned char* __restrict a, const unsigned char* __restrict b,
              const unsigned char* __restrict c, std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] = static_cast<std::uint16_t>(sums[i + j] + a[i + j] + b[i + j] + c[i + j]);
    for (; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + a[i] + b[i] + c[i]);
}

void addBytes(std::uint16_t* __restrict sums, const unsigned char* __restrict a, const unsigned char* __restrict b,
              const unsigned char* __restrict c, const unsigned char* __restrict d, std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] = static_cast<std::uint16_t>(sums[i + j] + a[i + j] + b[i + j] + c[i + j] + d[i + j]);
    for (; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + a[i] + b[i] + c[i] + d[i]);
}

void addWeighted(std::uint32_t* __restrict sums, const std::uint16_t* __restrict values, std::uint32_t weight,
                 std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] += values[i + j] * weight;
    for (; i < count; ++i)
        sums[i] += values[i] * weight;
}

// A result row's column sums: `whole` (the rows inside) times the height,
// plus the edge rows times their overlaps, plus what was folded before
// when `folded` is not null. The sums stay within 32 bits (see above).
void makeColumnSums(std::uint32_t* __restrict sums, const std::uint16_t* __restrict whole, std::uint32_t wholeWeight,
                    const unsigned char* __restrict top, std::uint32_t topWeight,
                    const unsigned char* __restrict bottom, std::uint32_t bottomWeight,
                    const std::uint32_t* __restrict folded, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        sums[i] = (folded ? folded[i] : 0) + whole[i] * wholeWeight + top[i] * topWeight + bottom[i] * bottomWeight;
}

// The same for a height of at most 257, the common case, in the
// multiplies the vector units have: an overlap is below the height, so a
// byte times it fits 16 bits, and the sums of whole rows times the height
// are 16 x 16 -> 32-bit products.
void makeColumnSumsOfLowRows(std::uint32_t* __restrict sums, const std::uint16_t* __restrict whole,
                             std::uint16_t wholeWeight, const unsigned char* __restrict top, std::uint16_t topWeight,
                             const unsigned char* __restrict bottom, std::uint16_t bottomWeight, std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] = std::uint32_t{whole[i + j]} * std::uint32_t{wholeWeight}
                + static_cast<std::uint16_t>(top[i + j] * topWeight)
                + static_cast<std::uint16_t>(bottom[i + j] * bottomWeight);
    for (; i < count; ++i)
        sums[i] = std::uint32_t{whole[i]} * std::uint32_t{wholeWeight}
            + static_cast<std::uint16_t>(top[i] * topWeight) + static_cast<std::uint16_t>(bottom[i] * bottomWeight);
}

} // namespace

AreaStretch::AreaStretch(std::size_t sourceWidth, std::size_t sourceHeight, std::size_t width, std::size_t height,
                         unsigned channels)
    : sourceWidth(sourceWidth), sourceHeight(sourceHeight), width(width), height(height), channels(channels)
{
    if (width == 0 || height == 0)
        throw std::runtime_error("GSBitmap: Cannot resize to a width or height of 0!");
    if (sourceWidth == 0 || sourceHeight == 0 || (channels != 1 && channels != 3))
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    targetStride = rowStride(width, 8 * channels);
    if (targetStride > maximumPictureBytes / height || sourceHeight > maximumAreaSourceSide
        || sourceWidth > maximumAreaSourceSide)
        throw PictureTooLarge();

    columns.reserve(width);
    for (std::size_t k = 0; k < width; ++k) {
        const std::uint64_t start = static_cast<std::uint64_t>(k) * sourceWidth;
        const std::uint64_t end = start + sourceWidth;
        Span span;
        span.first = static_cast<std::size_t>(start / width);
        span.last = static_cast<std::size_t>((end - 1) / width);
        span.firstWeight = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((span.first + 1) * static_cast<std::uint64_t>(width), end) - start);
        span.lastWeight = static_cast<std::uint32_t>(
            end - std::max<std::uint64_t>(span.last * static_cast<std::uint64_t>(width), start));
        columns.push_back(span);
    }
    const std::size_t values = sourceWidth * channels;
    wholeRows.assign(values, 0);
    topRow.resize(values);
    columnSums.resize(values);
    // Each row is written whole, its padding included, as it is finished;
    // only the spare bytes after the last one are cleared here.
    result.allocate(allocationCount(targetStride * height + 4));
    std::memset(result.get() + targetStride * height, 0, 4);
}

void AreaStretch::addWhole(const unsigned char* row)
{
    addBytes(wholeRows.data(), row, wholeRows.size());
    if (++wholeRowCount == wholeRowsBeforeFold)
        foldWholeRows();
}

void AreaStretch::foldWholeRows()
{
    if (!anyFolded)
        folded.assign(wholeRows.size(), 0);
    anyFolded = true;
    addWeighted(folded.data(), wholeRows.data(), static_cast<std::uint32_t>(height), folded.size());
    std::fill(wholeRows.begin(), wholeRows.end(), 0);
    wholeRowCount = 0;
}

namespace {

// The result row from column sums: each result pixel the sum over its
// source columns times their overlaps (inside columns count `width`). The
// running sums are plain locals, one per channel, so that they stay in
// registers: kept in an array, they go through memory on every column.
void reduceColumns3(const std::uint32_t* sums, const std::vector<AreaStretch::Span>& columns, std::uint64_t width,
                    std::uint64_t* out)
{
    for (const AreaStretch::Span& span : columns) {
        const std::uint32_t* first = sums + span.first * 3;
        const std::uint32_t* last = sums + span.last * 3;
        if (span.first == span.last) {
            out[0] = static_cast<std::uint64_t>(first[0]) * span.firstWeight;
            out[1] = static_cast<std::uint64_t>(first[1]) * span.firstWeight;
            out[2] = static_cast<std::uint64_t>(first[2]) * span.firstWeight;
            out += 3;
            continue;
        }
        std::uint64_t blue = 0, green = 0, red = 0;
        for (const std::uint32_t* column = first + 3; column < last; column += 3) {
            blue += column[0];
            green += column[1];
            red += column[2];
        }
        out[0] = static_cast<std::uint64_t>(first[0]) * span.firstWeight + blue * width
            + static_cast<std::uint64_t>(last[0]) * span.lastWeight;
        out[1] = static_cast<std::uint64_t>(first[1]) * span.firstWeight + green * width
            + static_cast<std::uint64_t>(last[1]) * span.lastWeight;
        out[2] = static_cast<std::uint64_t>(first[2]) * span.firstWeight + red * width
            + static_cast<std::uint64_t>(last[2]) * span.lastWeight;
        out += 3;
    }
}

void reduceColumns1(const std::uint32_t* sums, const std::vector<AreaStretch::Span>& columns, std::uint64_t width,
                    std::uint64_t* out)
{
    for (const AreaStretch::Span& span : columns) {
        const std::uint32_t* first = sums + span.first;
        const std::uint32_t* last = sums + span.last;
        if (span.first == span.last) {
            *out++ = static_cast<std::uint64_t>(*first) * span.firstWeight;
            continue;
        }
        std::uint64_t inside = 0;
        for (const std::uint32_t* column = first + 1; column < last; ++column)
            inside += *column;
        *out++ = static_cast<std::uint64_t>(*first) * span.firstWeight + inside * width
            + static_cast<std::uint64_t>(*last) * span.lastWeight;
    }
}

} // namespace

void AreaStretch::finishRow(const unsigned char* bottom, std::uint32_t bottomWeight)
{
    const std::size_t count = columnSums.size();
    // A missing edge counts nothing; any row will do as its pixels.
    const unsigned char* top = topRow.data();
    if (!bottom)
        bottom = top;
    if (height <= wholeRowsBeforeFold && !anyFolded) {
        makeColumnSumsOfLowRows(columnSums.data(), wholeRows.data(), static_cast<std::uint16_t>(height), top,
                                static_cast<std::uint16_t>(topWeight), bottom, static_cast<std::uint16_t>(bottomWeight),
                                count);
    } else {
        makeColumnSums(columnSums.data(), wholeRows.data(), static_cast<std::uint32_t>(height), top, topWeight, bottom,
                       bottomWeight, anyFolded ? folded.data() : nullptr, count);
    }
    if (wholeRowCount > 0)
        std::fill(wholeRows.begin(), wholeRows.end(), 0);
    wholeRowCount = 0;
    anyFolded = false;
    topWeight = 0;

    const std::size_t values = width * channels;
    reduced.resize(values);
    if (channels == 3)
        reduceColumns3(columnSums.data(), columns, width, reduced.data());
    else
        reduceColumns1(columnSums.data(), columns, width, reduced.data());
    const std::uint64_t total = static_cast<std::uint64_t>(sourceWidth) * sourceHeight;
    // (sum + total / 2) / total, by a reciprocal and then made exact: a
    // division per value would take as long as the rest of the row.
    const double reciprocal = 1.0 / static_cast<double>(total);
    unsigned char* out = result.get() + done * targetStride;
    for (std::size_t i = 0; i < values; ++i) {
        const std::uint64_t rounded = reduced[i] + total / 2;
        auto quotient = static_cast<std::uint64_t>(static_cast<double>(rounded) * reciprocal);
        if (quotient * total > rounded)
            --quotient;
        else if ((quotient + 1) * total <= rounded)
            ++quotient;
        out[i] = static_cast<unsigned char>(quotient);
    }
    std::memset(out + values, 0, targetStride - values);
    ++done;
}

void AreaStretch::addRow(const unsigned char* row)
{
    if (fed == sourceHeight)
        throw std::logic_error("AreaStretch: more rows than the source has");
    const std::uint64_t start = static_cast<std::uint64_t>(fed) * height;
    const std::uint64_t end = start + height;
    ++fed;
    // The result rows this source row overlaps, from the open one on.
    for (;;) {
        const std::uint64_t rowStart = static_cast<std::uint64_t>(done) * sourceHeight;
        const std::uint64_t rowEnd = rowStart + sourceHeight;
        const auto overlap = static_cast<std::uint32_t>(std::min(end, rowEnd) - std::max(start, rowStart));
        if (end < rowEnd) {
            // The result row goes on below this source row, which lies
            // inside it or starts above it.
            if (start >= rowStart) {
                addWhole(row);
            } else {
                std::memcpy(topRow.data(), row, topRow.size());
                topWeight = overlap;
            }
            return;
        }
        // This source row closes the result row.
        if (overlap == height) {
            addWhole(row);
            finishRow(nullptr, 0);
        } else {
            finishRow(row, overlap);
        }
        if (rowEnd == end)
            return;
    }
}

void AreaStretch::addRows(const unsigned char* rows, std::size_t count, std::size_t stride)
{
    constexpr std::size_t group = 4;
    const unsigned char* pointers[group];
    while (count > 0) {
        const std::size_t now = std::min(count, group);
        for (std::size_t i = 0; i < now; ++i)
            pointers[i] = rows + i * stride;
        addRows(pointers, now);
        rows += now * stride;
        count -= now;
    }
}

void AreaStretch::addRows(const unsigned char* const* rows, std::size_t count)
{
    constexpr std::size_t together = 4;
    while (count > 0) {
        if (fed == sourceHeight)
            throw std::logic_error("AreaStretch: more rows than the source has");
        // The rows from here on that lie wholly inside the open result row
        // and do not close it; the one that closes it goes through addRow.
        const std::uint64_t rowStart = static_cast<std::uint64_t>(done) * sourceHeight;
        const std::uint64_t rowEnd = rowStart + sourceHeight;
        const std::uint64_t start = static_cast<std::uint64_t>(fed) * height;
        std::size_t inside = 0;
        if (start >= rowStart && start + height < rowEnd)
            inside = static_cast<std::size_t>(std::min<std::uint64_t>((rowEnd - start - 1) / height, together));
        inside = std::min({inside, count, wholeRowsBeforeFold - wholeRowCount});
        const std::size_t values = wholeRows.size();
        switch (inside) {
        case 4:
            addBytes(wholeRows.data(), rows[0], rows[1], rows[2], rows[3], values);
            break;
        case 3:
            addBytes(wholeRows.data(), rows[0], rows[1], rows[2], values);
            break;
        case 2:
            addBytes(wholeRows.data(), rows[0], rows[1], values);
            break;
        default:
            addRow(*rows);
            ++rows;
            --count;
            continue;
        }
        fed += inside;
        wholeRowCount += inside;
        if (wholeRowCount == wholeRowsBeforeFold)
            foldWholeRows();
        rows += inside;
        count -= inside;
    }
}

ucl::stl::ArrayPtr<unsigned char> stretchWindowByArea(const AreaRowSource& rows, std::size_t sourceWidth,
                                                      std::size_t sourceHeight, unsigned channels,
                                                      const PictureWindow& window, unsigned width,
                                                      unsigned height)
{
    // Refused before the window's sides become sizes, which they could not
    // all be in 32 bits.
    if (window.width > static_cast<long long>(maximumAreaSourceSide)
        || window.height > static_cast<long long>(maximumAreaSourceSide))
        throw PictureTooLarge();
    const auto windowWidth = static_cast<std::size_t>(window.width);
    const auto windowHeight = static_cast<std::size_t>(window.height);
    AreaStretch stretch(windowWidth, windowHeight, width, height, channels);
    // The window's columns inside the picture, and where they go in a window row.
    const long long firstColumn = std::max(0LL, window.left);
    const long long endColumn = std::min(static_cast<long long>(sourceWidth), window.left + window.width);
    const bool wholeRowsInside = window.left >= 0 && window.left + window.width <= static_cast<long long>(sourceWidth);
    const std::size_t rowBytes = windowWidth * channels;
    const bool anyRowOutside = window.top < 0 || window.top + window.height > static_cast<long long>(sourceHeight)
        || firstColumn >= endColumn;
    const std::vector<unsigned char> white(anyRowOutside ? rowBytes : 0, 0xFF);
    // Four rows fed together, each with its own scratch and, when the
    // window reaches beyond the picture's sides, its own white-edged row.
    // The scratch is left as it is: a source writes what it hands on, and
    // most sources hand on their own rows without touching it.
    constexpr std::size_t group = 4;
    std::unique_ptr<unsigned char[]> scratch(new unsigned char[group * sourceWidth * channels]);
    std::vector<unsigned char> edged(wholeRowsInside ? 0 : group * rowBytes, 0xFF);
    const unsigned char* pointers[group];
    std::size_t pending = 0;
    // Window rows in storage order: its bottom row first.
    const long long bottom = static_cast<long long>(sourceHeight) - (window.top + window.height);
    for (std::size_t r = 0; r < windowHeight; ++r) {
        const long long row = bottom + static_cast<long long>(r);
        const unsigned char* pointer = white.data();
        if (row >= 0 && row < static_cast<long long>(sourceHeight) && firstColumn < endColumn) {
            const unsigned char* source =
                rows(static_cast<std::size_t>(row), scratch.get() + pending * sourceWidth * channels);
            if (wholeRowsInside) {
                pointer = source + static_cast<std::size_t>(window.left) * channels;
            } else {
                unsigned char* out = edged.data() + pending * rowBytes;
                std::memcpy(out + static_cast<std::size_t>(firstColumn - window.left) * channels,
                            source + static_cast<std::size_t>(firstColumn) * channels,
                            static_cast<std::size_t>(endColumn - firstColumn) * channels);
                pointer = out;
            }
        }
        pointers[pending++] = pointer;
        if (pending == group || r + 1 == windowHeight) {
            stretch.addRows(pointers, pending);
            pending = 0;
        }
    }
    return stretch.resultRows();
}


void resizeArea(GSBitmap& picture, unsigned width, unsigned height)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty())
        return;
    resizeWindowByArea(picture, PictureWindow{0, 0, info->biWidth, info->biHeight}, width, height);
}

void resizeWindowByArea(GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height)
{
    if (picture.pixels.empty() || picture.bitmapInfo.empty())
        return;
    BITMAPINFOHEADER& info = picture.bitmapInfo.get()->bmiHeader;
    if (width == 0 || height == 0)
        throw std::runtime_error("GSBitmap: Cannot resize to a width or height of 0!");
    if (info.biWidth <= 0 || info.biHeight <= 0 || (info.biBitCount != 8 && info.biBitCount != 24))
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    checkWindow(window);
    const unsigned channels = info.biBitCount / 8u;
    const auto sourceWidth = static_cast<std::size_t>(info.biWidth);
    const auto sourceHeight = static_cast<std::size_t>(info.biHeight);
    const std::size_t sourceStride = rowStride(sourceWidth, info.biBitCount);
    if (std::uint64_t{sourceStride} * sourceHeight > static_cast<std::uint64_t>(picture.pixels.size()))
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    const unsigned char* pixels = picture.pixels.get();
    picture.pixels = stretchWindowByArea(
        [pixels, sourceStride](std::size_t row, unsigned char*) { return pixels + row * sourceStride; }, sourceWidth,
        sourceHeight, channels, window, width, height);
    info.biWidth = static_cast<LONG>(width);
    info.biHeight = static_cast<LONG>(height);
    info.biSizeImage = static_cast<DWORD>(rowStride(width, info.biBitCount) * height);
}

} // namespace kgraph
