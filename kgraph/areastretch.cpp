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
// turns into wide vector adds; only the rows on the edges of a result row
// are multiplied by their overlap. The columns are folded into result
// pixels once per result row. A column's weighted sum is at most 255 x
// sourceHeight, so 32 bits hold it for up to 2^24 source rows.

#include "kgraph/areastretch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kgraph {

namespace {

// 16-bit sums of bytes hold 257 rows (255 x 257 = 65,535).
constexpr std::size_t wholeRowsBeforeFold = 257;
constexpr std::size_t maximumSourceRows = std::size_t{1} << 24;
constexpr std::size_t maximumSourceColumns = std::size_t{1} << 24;

// Elementwise loops in blocks of a fixed length with unaliased pointers,
// which -O2 vectorises; the rest one by one.
constexpr std::size_t block = 32;

void addBytes(std::uint16_t* __restrict sums, const unsigned char* __restrict row, std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] = static_cast<std::uint16_t>(sums[i + j] + row[i + j]);
    for (; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + row[i]);
}

// Four rows at once save three loads and stores of the sums.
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

template <typename Value>
void addWeighted(std::uint32_t* __restrict sums, const Value* __restrict values, std::uint32_t weight,
                 std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] += values[i + j] * weight;
    for (; i < count; ++i)
        sums[i] += values[i] * weight;
}

// The same for a row of bytes with a weight below 257, whose products fit
// 16 bits: 16-bit multiplies are what the vector units do fast.
void addSmallWeighted(std::uint32_t* __restrict sums, const unsigned char* __restrict row, std::uint16_t weight,
                      std::size_t count)
{
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j)
            sums[i + j] += static_cast<std::uint16_t>(row[i + j] * weight);
    for (; i < count; ++i)
        sums[i] += static_cast<std::uint16_t>(row[i] * weight);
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
    if (targetStride > (std::size_t{1} << 30) / height || sourceHeight > maximumSourceRows
        || sourceWidth > maximumSourceColumns)
        throw std::runtime_error("GSBitmap: Picture is too large!");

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
    wholeRows.assign(sourceWidth * channels, 0);
    weighted.assign(sourceWidth * channels, 0);
    result.allocate(static_cast<int>(targetStride * height + 4));
    std::memset(result.get(), 0, targetStride * height + 4);
}

void AreaStretch::weigh(const unsigned char* row, std::uint32_t weight)
{
    if (weight == height) {
        addBytes(wholeRows.data(), row, wholeRows.size());
        if (++wholeRowCount == wholeRowsBeforeFold)
            foldWholeRows();
    } else if (weight <= 257) {
        addSmallWeighted(weighted.data(), row, static_cast<std::uint16_t>(weight), weighted.size());
    } else {
        addWeighted(weighted.data(), row, weight, weighted.size());
    }
}

void AreaStretch::foldWholeRows()
{
    addWeighted(weighted.data(), wholeRows.data(), static_cast<std::uint32_t>(height), weighted.size());
    std::fill(wholeRows.begin(), wholeRows.end(), 0);
    wholeRowCount = 0;
}

namespace {

// The result row from column sums: each result pixel the sum over its
// source columns times their overlaps (inside columns count `width`).
template <unsigned channels, typename Sum>
void reduceColumns(const Sum* sums, const std::vector<AreaStretch::Span>& columns, std::uint64_t width,
                   std::uint64_t* out)
{
    for (const AreaStretch::Span& span : columns) {
        const Sum* first = sums + span.first * channels;
        if (span.first == span.last) {
            for (unsigned channel = 0; channel < channels; ++channel)
                out[channel] = static_cast<std::uint64_t>(first[channel]) * span.firstWeight;
            out += channels;
            continue;
        }
        std::uint64_t inside[channels] = {};
        for (const Sum* column = first + channels; column < sums + span.last * channels; column += channels)
            for (unsigned channel = 0; channel < channels; ++channel)
                inside[channel] += column[channel];
        const Sum* last = sums + span.last * channels;
        for (unsigned channel = 0; channel < channels; ++channel)
            out[channel] = static_cast<std::uint64_t>(first[channel]) * span.firstWeight + inside[channel] * width
                + static_cast<std::uint64_t>(last[channel]) * span.lastWeight;
        out += channels;
    }
}

template <typename Sum>
void reduceColumns(const Sum* sums, const std::vector<AreaStretch::Span>& columns, std::uint64_t width,
                   unsigned channels, std::uint64_t* out)
{
    if (channels == 3)
        reduceColumns<3>(sums, columns, width, out);
    else
        reduceColumns<1>(sums, columns, width, out);
}

} // namespace

void AreaStretch::finishRow()
{
    if (wholeRowCount > 0)
        foldWholeRows();
    const std::size_t values = width * channels;
    reduced.resize(values);
    reduceColumns(weighted.data(), columns, width, channels, reduced.data());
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
    std::fill(weighted.begin(), weighted.end(), 0);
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
        weigh(row, static_cast<std::uint32_t>(std::min(end, rowEnd) - std::max(start, rowStart)));
        if (rowEnd > end)
            return;
        finishRow();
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
        // The rows from here on that lie wholly inside the open result row.
        const std::uint64_t rowEnd = static_cast<std::uint64_t>(done + 1) * sourceHeight;
        const std::uint64_t inside = (rowEnd - static_cast<std::uint64_t>(fed) * height) / height;
        if (inside >= together && count >= together && wholeRowCount + together <= wholeRowsBeforeFold) {
            addBytes(wholeRows.data(), rows[0], rows[1], rows[2], rows[3], wholeRows.size());
            wholeRowCount += together;
            if (wholeRowCount == wholeRowsBeforeFold)
                foldWholeRows();
            fed += together;
            if (static_cast<std::uint64_t>(fed) * height == rowEnd)
                finishRow();
            rows += together;
            count -= together;
            continue;
        }
        addRow(*rows);
        ++rows;
        --count;
    }
}

ucl::stl::ArrayPtr<unsigned char> stretchWindowByArea(const AreaRowSource& rows, std::size_t sourceWidth,
                                                      std::size_t sourceHeight, unsigned channels,
                                                      const PictureWindow& window, unsigned width,
                                                      unsigned height)
{
    const auto windowWidth = static_cast<std::size_t>(window.width);
    const auto windowHeight = static_cast<std::size_t>(window.height);
    AreaStretch stretch(windowWidth, windowHeight, width, height, channels);
    // The window's columns inside the picture, and where they go in a window row.
    const long long firstColumn = std::max(0LL, window.left);
    const long long endColumn = std::min(static_cast<long long>(sourceWidth), window.left + window.width);
    const bool wholeRowsInside = window.left >= 0 && window.left + window.width <= static_cast<long long>(sourceWidth);
    const std::size_t rowBytes = windowWidth * channels;
    const std::vector<unsigned char> white(rowBytes, 0xFF);
    // Four rows fed together, each with its own scratch and, when the
    // window reaches beyond the picture's sides, its own white-edged row.
    constexpr std::size_t group = 4;
    std::vector<unsigned char> scratch(group * sourceWidth * channels);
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
                rows(static_cast<std::size_t>(row), scratch.data() + pending * sourceWidth * channels);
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
    if (sourceStride * sourceHeight > static_cast<std::size_t>(picture.pixels.size()))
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
