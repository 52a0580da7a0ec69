/*
 * Fits a window of a picture to the result size while its stored rows arrive one by one. The
 * constructor turns the orientation into two flips and a swap of axes, then works out which stored
 * rows and columns matter; wantsRow, firstColumn and endColumn tell the caller, which feeds those
 * rows to take before calling finish. With the bilinear stretch, take files pixels into a small
 * grid that finish stretches; with the area stretch it adds weighted colours into 64-bit sums that
 * finish divides. A reference beside a bilinear fit is a second object of the same class, fed from
 * within take.
 */
#include "pipeline/streamedfit.h"

#include "kgraph/errors.h"
#include "kgraph/limits.h"
#include "kpv/kgsfile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pipeline {

namespace {

// Notes the rows and columns the bilinear stretch asks for; gives white.
class NotingRows final : public kgraph::RowGatherer {
public:
    // gather sizes its row by this list, so the columns have to be named before the first row is
    // asked for.
    void useColumns(const std::vector<std::size_t>& wanted) override { columns = wanted; }
    void gather(std::size_t row, unsigned char* out) override
    {
        // Rows are noted as they are asked for, repeats included; prepareStretch sorts them and
        // drops the repeats.
        rows.push_back(row);
        std::memset(out, 0xFF, columns.size() * 3);
    }
    std::vector<std::size_t> columns;
    std::vector<std::size_t> rows;
};

// Hands the stretch the pixels kept for it.
class KeptRows final : public kgraph::RowGatherer {
public:
    // Both vectors are held by reference and have to outlive this object. `rows` must be
    // ascending, because gather searches it by halving.
    KeptRows(const std::vector<std::size_t>& rows, const std::vector<unsigned char>& pixels, std::size_t columns,
             std::size_t shownHeight)
        : rows(rows), pixels(pixels), columns(columns), shownHeight(shownHeight)
    {
    }
    // Nothing to note: the kept pixels already lie in the column order of the noting run, and the
    // second run is made with the same sizes and window.
    void useColumns(const std::vector<std::size_t>&) override {}
    void gather(std::size_t row, unsigned char* out) override
    {
        // The stretch counts rows from the bottom, the kept list from the top: of 300 rows, row 0
        // here is shown row 299.
        const std::size_t shown = shownHeight - 1 - row;
        const auto at = std::lower_bound(rows.begin(), rows.end(), shown);
        if (at == rows.end() || *at != shown)
            throw std::logic_error("StreamedFit: a row the stretch did not ask for before");
        const auto index = static_cast<std::size_t>(at - rows.begin());
        std::memcpy(out, pixels.data() + index * columns * 3, columns * 3);
    }

private:
    const std::vector<std::size_t>& rows;
    const std::vector<unsigned char>& pixels;
    std::size_t columns;
    std::size_t shownHeight;
};

// Length of the part two half-open ranges share. Ranges that only touch or lie apart give 0,
// tested before subtracting since the values are unsigned.
std::uint64_t overlap(std::uint64_t start, std::uint64_t end, std::uint64_t cellStart, std::uint64_t cellEnd)
{
    const std::uint64_t from = std::max(start, cellStart);
    const std::uint64_t to = std::min(end, cellEnd);
    return to > from ? to - from : 0;
}

// The result cells place i of a side of `length` places covers when the
// side becomes `cells` cells: in units that make both grids whole, place i
// is [i x cells, (i + 1) x cells) and cell c is [c x length, (c + 1) x length).
template <typename Add>
void sharesOf(std::size_t i, std::size_t length, std::size_t cells, Add add)
{
    // With 3 places becoming 2 cells, place 1 is [2, 4) and the cells are [0, 3) and [3, 6), so it
    // gives weight 1 to each. The weights of one place add up to `cells`, and those one cell
    // receives from all places add up to `length`.
    const std::uint64_t start = static_cast<std::uint64_t>(i) * cells;
    const std::uint64_t end = start + cells;
    const std::uint64_t first = start / length;
    // The end is exclusive, so the last unit covered is end - 1; without the subtraction a place
    // ending on a cell border would also yield a share of weight 0 in the next cell.
    const std::uint64_t last = (end - 1) / length;
    for (std::uint64_t c = first; c <= last; ++c)
        add(static_cast<std::uint32_t>(c),
            static_cast<std::uint32_t>(overlap(start, end, c * length, (c + 1) * length)));
}

ucl::stl::ArrayPtr<tagBITMAPINFO> resultHeader(unsigned resultWidth, unsigned resultHeight)
{
    ucl::stl::ArrayPtr<tagBITMAPINFO> header;
    header.allocate(1);
    std::memset(header.get(), 0, sizeof(tagBITMAPINFO));
    header.get()->bmiHeader = kgraph::infoHeader(static_cast<LONG>(resultWidth), static_cast<LONG>(resultHeight), 24);
    return header;
}

} // namespace

StreamedFit::StreamedFit(std::size_t storedWidth, std::size_t storedHeight, int orientation,
                         const kgraph::PictureWindow& window, Stretch stretch, bool withReference,
                         unsigned resultWidth, unsigned resultHeight)
    : storedWidth(storedWidth), storedHeight(storedHeight), window(window), stretch(stretch),
      resultWidth(resultWidth), resultHeight(resultHeight)
{
    // Tested before anything is prepared, as the share arithmetic needs at least one cell on each
    // side.
    if (resultWidth == 0 || resultHeight == 0)
        throw std::invalid_argument("StreamedFit: the result has no pixels");
    prepareStretch(orientation);
    readFrom = columnsFrom;
    readTo = columnsTo;
    // The reference is the area stretch of the same window: the fit itself
    // with the area stretch, else an area stretch fed the same rows.
    if (!withReference || stretch == Stretch::Area)
        return;
    // Built without a reference of its own, so the nesting stops here, and at the default result
    // size whatever size this fit has.
    areaReference = std::make_unique<StreamedFit>(storedWidth, storedHeight, orientation, window, Stretch::Area);
    const std::size_t from = areaReference->firstColumn();
    const std::size_t to = areaReference->endColumn();
    // An empty range is 0 to 0 and must not pull the union down to column 0. Otherwise the two
    // ranges merge into one that spans both, gaps included.
    if (from < to) {
        readFrom = readFrom < readTo ? std::min(readFrom, from) : from;
        readTo = std::max(readTo, to);
    }
}

void StreamedFit::prepareStretch(int orientation)
{
    kgraph::checkWindow(window);
    // EXIF orientations: 2 to 4 mirror the stored picture, 5 to 8 store it
    // on its side (a stored row is a column of the picture as shown).
    transposed = orientation >= 5 && orientation <= 8;
    // Orientation 6, for example, swaps the axes and flips the rows: a picture stored 400 x 300 is
    // shown 300 x 400, and stored row 0 becomes shown column 299.
    rowsFlipped = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    columnsFlipped = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    shownWidth = transposed ? storedHeight : storedWidth;
    shownHeight = transposed ? storedWidth : storedHeight;

    // The limit also keeps the sums within 64 bits: a sum reaches at most 255 x window width x
    // window height, below 2^56 for sides of 2^24.
    if (stretch == Stretch::Area) {
        // Refused as stretching the whole picture refuses it.
        if (window.width > static_cast<long long>(kgraph::maximumAreaSourceSide)
            || window.height > static_cast<long long>(kgraph::maximumAreaSourceSide))
            throw kgraph::PictureTooLarge();
        prepareArea();
        return;
    }
    NotingRows noted;
    // The noting run needs somewhere to write its result, which is thrown away.
    std::vector<unsigned char> ignored(kgraph::rowStride(resultWidth, 24) * resultHeight);
    kgraph::stretch(noted, shownWidth, shownHeight, 3, window, resultWidth, resultHeight, ignored.data(),
                    kgraph::rowStride(resultWidth, 24));
    keptColumns = noted.columns;
    for (const std::size_t row : noted.rows)
        keptRows.push_back(shownHeight - 1 - row);
    std::sort(keptRows.begin(), keptRows.end());
    keptRows.erase(std::unique(keptRows.begin(), keptRows.end()), keptRows.end());
    // Laid out as shown rows by shown columns, three bytes each, whichever way the picture is
    // stored. A pixel that never arrives stays white.
    kept.assign(keptRows.size() * keptColumns.size() * 3, 0xFF);
    const std::vector<std::size_t>& along = transposed ? keptRows : keptColumns;
    if (!along.empty()) {
        // A flip reverses the order, so the first place along the row may be the higher stored
        // column. Taking front and back as the extremes relies on both lists being ascending.
        const std::size_t a = storedColumnOf(static_cast<long long>(along.front()));
        const std::size_t b = storedColumnOf(static_cast<long long>(along.back()));
        columnsFrom = std::min(a, b);
        columnsTo = std::max(a, b) + 1;
    }
}

// Where a stored row lies on the shown picture: a row from the top, or a column from the left when
// the axes are swapped.
long long StreamedFit::fixedOf(std::size_t row) const
{
    return static_cast<long long>(rowsFlipped ? storedHeight - 1 - row : row);
}

long long StreamedFit::alongOf(std::size_t column) const
{
    return static_cast<long long>(columnsFlipped ? storedWidth - 1 - column : column);
}

// The inverse of alongOf; a flip undoes itself, so the formula is the same.
std::size_t StreamedFit::storedColumnOf(long long along) const
{
    const auto a = static_cast<std::size_t>(along);
    return columnsFlipped ? storedWidth - 1 - a : a;
}

StreamedFit::Axis StreamedFit::makeAxis(std::size_t length, std::size_t cells, long long offset,
                                        std::size_t pictureLength)
{
    // The places inside the picture make one run; the weight a cell takes
    // from them is the overlap of the run with the cell.
    Axis axis;
    // A negative offset means the window starts before the picture. With length 10, 5 cells,
    // offset -3 and a picture of 20, places 3 to 9 are inside, the run is [15, 50), and the cells
    // weigh 0, 5, 10, 10, 10.
    const long long insideFrom = std::max(0LL, -offset);
    const long long insideTo = std::min(static_cast<long long>(length), static_cast<long long>(pictureLength) - offset);
    axis.insideWeight.assign(cells, 0);
    if (insideFrom < insideTo)
        for (std::size_t c = 0; c < cells; ++c)
            axis.insideWeight[c] = overlap(static_cast<std::uint64_t>(insideFrom) * cells,
                                           static_cast<std::uint64_t>(insideTo) * cells,
                                           static_cast<std::uint64_t>(c) * length,
                                           static_cast<std::uint64_t>(c + 1) * length);
    return axis;
}

void StreamedFit::prepareArea()
{
    rowAxis = makeAxis(static_cast<std::size_t>(window.height), resultHeight, window.top, shownHeight);
    columnAxis = makeAxis(static_cast<std::size_t>(window.width), resultWidth, window.left, shownWidth);
    // The shares of the stored columns along a row, made once.
    const long long alongOffset = transposed ? window.top : window.left;
    const auto alongLength = static_cast<std::size_t>(transposed ? window.height : window.width);
    const std::size_t alongCells = transposed ? resultHeight : resultWidth;
    const long long alongPicture = static_cast<long long>(storedWidth);
    const long long from = std::max(0LL, alongOffset);
    const long long to = std::min(alongPicture, alongOffset + static_cast<long long>(alongLength));
    if (from < to) {
        const std::size_t a = storedColumnOf(from);
        const std::size_t b = storedColumnOf(to - 1);
        columnsFrom = std::min(a, b);
        columnsTo = std::max(a, b) + 1;
    }
    Axis& along = transposed ? rowAxis : columnAxis;
    along.firstShare.reserve(columnsTo - columnsFrom + 1);
    for (std::size_t column = columnsFrom; column < columnsTo; ++column) {
        // Indexed by column - columnsFrom. The entry added after the loop closes the last column,
        // so its shares end like those of the others.
        along.firstShare.push_back(along.shares.size());
        sharesOf(static_cast<std::size_t>(alongOf(column) - alongOffset), alongLength, alongCells,
                 [&](std::uint32_t cell, std::uint32_t weight) { along.shares.push_back(Share{cell, weight}); });
    }
    along.firstShare.push_back(along.shares.size());
    sums.assign(std::size_t{resultWidth} * resultHeight * 3, 0);
    // Has to be all zero whenever take begins a row; take clears what it used before it returns.
    lineSums.assign(alongCells * 3, 0);
}

bool StreamedFit::wantsRow(std::size_t row) const
{
    return stretchWantsRow(row) || (areaReference && areaReference->wantsRow(row));
}

bool StreamedFit::stretchWantsRow(std::size_t row) const
{
    const long long fixed = fixedOf(row);
    if (stretch == Stretch::Area) {
        const long long offset = transposed ? window.left : window.top;
        const long long length = transposed ? window.width : window.height;
        // A window wholly beside the picture leaves the column range empty, and then no row is
        // wanted either.
        return columnsFrom < columnsTo && fixed >= offset && fixed < offset + length;
    }
    const std::vector<std::size_t>& list = transposed ? keptColumns : keptRows;
    return std::binary_search(list.begin(), list.end(), static_cast<std::size_t>(fixed));
}

// For the area stretch each wanted pixel must come exactly once over all calls, since it is added
// to the sums; a repeat counts double and a missing one counts as black. The bilinear stretch
// merely overwrites.
void StreamedFit::take(std::size_t row, const unsigned char* pixels, std::size_t heldFrom, std::size_t start,
                       std::size_t step)
{
    // Comes before the early return, because the reference needs rows the bilinear stretch skips.
    if (areaReference)
        areaReference->take(row, pixels, heldFrom, start, step);
    if (!stretchWantsRow(row))
        return;
    const auto fixed = static_cast<std::size_t>(fixedOf(row));
    const auto inPass = [&](std::size_t column) { return column >= start && (column - start) % step == 0; };
    if (stretch == Stretch::Bilinear) {
        const std::size_t columns = keptColumns.size();
        const std::vector<std::size_t>& fixedList = transposed ? keptColumns : keptRows;
        const std::vector<std::size_t>& alongList = transposed ? keptRows : keptColumns;
        // The row is known to be in the list, as stretchWantsRow has just found it there.
        const auto f = static_cast<std::size_t>(std::lower_bound(fixedList.begin(), fixedList.end(), fixed)
                                                - fixedList.begin());
        for (std::size_t j = 0; j < alongList.size(); ++j) {
            const std::size_t column = storedColumnOf(static_cast<long long>(alongList[j]));
            if (!inPass(column))
                continue;
            // With swapped axes a stored row fills column f of the kept grid, otherwise row f.
            const std::size_t at = transposed ? j * columns + f : f * columns + j;
            std::memcpy(&kept[at * 3], pixels + (column - heldFrom) * 3, 3);
        }
        return;
    }

    const Axis& along = transposed ? rowAxis : columnAxis;
    // Starts one past the last cell, so if this pass holds no column of the range, lowest stays
    // above highest and the row adds nothing.
    std::size_t lowest = lineSums.size() / 3;
    std::size_t highest = 0;
    std::size_t column = columnsFrom;
    // Moves to the first column of the pass inside the range: from column 10 with start 3 and step
    // 4, 7 % 4 is 3, so one more gives 11.
    if (column < start)
        column = start;
    else if ((column - start) % step)
        column += step - (column - start) % step;
    for (; column < columnsTo; column += step) {
        const unsigned char* pixel = pixels + (column - heldFrom) * 3;
        const std::size_t place = column - columnsFrom;
        const std::size_t first = along.firstShare[place];
        const std::size_t last = along.firstShare[place + 1];
        // sharesOf hands out cells in rising order, so a column's first and last shares bound the
        // cells it touches.
        lowest = std::min<std::size_t>(lowest, along.shares[first].cell);
        highest = std::max<std::size_t>(highest, along.shares[last - 1].cell);
        for (std::size_t s = first; s < last; ++s) {
            std::uint64_t* cell = &lineSums[along.shares[s].cell * 3];
            const std::uint64_t weight = along.shares[s].weight;
            cell[0] += pixel[0] * weight;
            cell[1] += pixel[1] * weight;
            cell[2] += pixel[2] * weight;
        }
    }
    if (lowest > highest)
        return;
    const long long fixedOffset = transposed ? window.left : window.top;
    const auto fixedLength = static_cast<std::size_t>(transposed ? window.width : window.height);
    const std::size_t fixedCells = transposed ? resultWidth : resultHeight;
    // Second half of the weighing: the row's sums are multiplied by its share of each cell across.
    // The product of both weights is the area a pixel covers in that result pixel.
    sharesOf(static_cast<std::size_t>(static_cast<long long>(fixed) - fixedOffset), fixedLength, fixedCells,
             [&](std::uint32_t cell, std::uint32_t weight) {
                 for (std::size_t a = lowest; a <= highest; ++a) {
                     const std::size_t r = transposed ? a : cell;
                     const std::size_t k = transposed ? cell : a;
                     std::uint64_t* sum = &sums[(r * resultWidth + k) * 3];
                     sum[0] += lineSums[a * 3] * weight;
                     sum[1] += lineSums[a * 3 + 1] * weight;
                     sum[2] += lineSums[a * 3 + 2] * weight;
                 }
             });
    // Only the touched cells are cleared, which is enough to leave the whole line at zero for the
    // next row.
    std::fill(lineSums.begin() + static_cast<std::ptrdiff_t>(lowest * 3),
              lineSums.begin() + static_cast<std::ptrdiff_t>(highest * 3 + 3), 0);
}

void StreamedFit::finishReference(kgraph::GSBitmap& picture)
{
    if (areaReference)
        areaReference->finish(picture);
    else if (stretch == Stretch::Area)
        finish(picture);
    else
        throw std::logic_error("StreamedFit: no reference was asked for");
}

void StreamedFit::finish(kgraph::GSBitmap& picture)
{
    const std::size_t targetStride = kgraph::rowStride(resultWidth, 24);
    ucl::stl::ArrayPtr<unsigned char> rows;
    rows.allocate(kgraph::allocationCount(targetStride * resultHeight + 4));
    // Also sets the padding at the end of each row to zero, which the area branch does not write.
    std::memset(rows.get(), 0, targetStride * resultHeight + 4);
    if (stretch == Stretch::Bilinear) {
        KeptRows source(keptRows, kept, keptColumns.size(), shownHeight);
        kgraph::stretch(source, shownWidth, shownHeight, 3, window, resultWidth, resultHeight, rows.get(),
                        targetStride);
    } else {
        // What lies beyond the picture is white: each result pixel's whole
        // weight less the part inside the picture, times 255.
        const auto windowWidth = static_cast<std::uint64_t>(window.width);
        const auto windowHeight = static_cast<std::uint64_t>(window.height);
        const std::uint64_t total = windowWidth * windowHeight;
        for (std::size_t r = 0; r < resultHeight; ++r) {
            // Sums run from the top row, the bitmap from the bottom one.
            unsigned char* out = rows.get() + (resultHeight - 1 - r) * targetStride;
            for (std::size_t k = 0; k < resultWidth; ++k) {
                // For a 10 x 10 window total is 100. A result pixel with inside weights 5 and 10
                // over black gets 255 x 50 = 12750 of white; adding total / 2 rounds to nearest,
                // and 12800 / 100 gives 128.
                const std::uint64_t white = 255 * (total - rowAxis.insideWeight[r] * columnAxis.insideWeight[k]);
                for (std::size_t c = 0; c < 3; ++c)
                    out[k * 3 + c] = static_cast<unsigned char>((sums[(r * resultWidth + k) * 3 + c] + white + total / 2)
                                                                / total);
            }
        }
    }
    picture.bitmapInfo = resultHeader(resultWidth, resultHeight);
    picture.pixels = rows;
}

} // namespace pipeline
