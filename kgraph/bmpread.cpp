// Reading Windows bitmaps into the colour form, from a file or from memory,
// through one reader (kgraph/bitmapreader.h).
//
// File layout (little-endian):
//
//   offset  size            field
//   0       2               bfType      "BM" (0x4D42)
//   2       4               bfSize      whole file length as written
//   6       4               reserved
//   10      4               bfOffBits   offset of the pixel rows
//   14      bfOffBits - 14  header block: BITMAPINFOHEADER, palette at biSize
//   bfOffBits               pixel rows, bottom row first, each padded to 4 bytes
//
// Header block (offsets inside the block):
//
//   0  biSize (40, 52, 56, 108 or 124)   16  biCompression (0 only)
//   4  biWidth  (> 0)                    20  biSizeImage (0 or >= stride x height)
//   8  biHeight (> 0, bottom-up only)    24  biXPelsPerMeter, 28 biYPelsPerMeter
//   12 biPlanes (1)                      32  biClrUsed (<= 2^bits for a palette)
//   14 biBitCount (1, 2, 4, 8, 24, 32)   36  biClrImportant
//   biSize: palette, 4 bytes an entry: blue, green, red, reserved
//
// Inside a row of b <= 8 bits, the leftmost pixel of a byte is in its
// highest bits. Every size taken from the file is checked against what the
// file holds before anything is allocated, every read is checked for its
// length (the file may shrink meanwhile), and the picture changes only once
// everything it needs has been read.

#include "kgraph/areastretch.h"
#include "kgraph/bitmapreader.h"
#include "kgraph/errors.h"
#include "kgraph/limits.h"
#include "platform/bytes.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kgraph {

namespace {

constexpr std::size_t fileHeaderLength = 14;
constexpr std::size_t infoHeaderLength = sizeof(BITMAPINFOHEADER);
// The longest header version and a full palette: all of a header block a
// reader uses; the rest up to the rows is a gap.
constexpr std::size_t usedHeaderBlockLength = 124 + 4 * 256;
// Rows are read in pieces of about this many bytes.
constexpr std::size_t readPiece = std::size_t{256} << 10;
// The area stretch reads every row, into two blocks of about this many
// bytes: small enough to stay in the cache between the read and the sums,
// and to come from the heap rather than be mapped afresh for every
// picture.
constexpr std::size_t areaReadPiece = std::size_t{64} << 10;
// Columns a stretch reads that lie closer than this are read in one piece,
// as long as the piece stays within readPiece.
constexpr std::size_t columnGap = 4096;

[[noreturn]] void refuse(const char* message)
{
    throw std::runtime_error(message);
}

bool isKnownHeaderSize(std::uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

BITMAPINFOHEADER parseInfoHeader(const platform::ByteView& block)
{
    BITMAPINFOHEADER header;
    header.biSize = block.u32(0);
    header.biWidth = block.i32(4);
    header.biHeight = block.i32(8);
    header.biPlanes = block.u16(12);
    header.biBitCount = block.u16(14);
    header.biCompression = block.u32(16);
    header.biSizeImage = block.u32(20);
    header.biXPelsPerMeter = block.i32(24);
    header.biYPelsPerMeter = block.i32(28);
    header.biClrUsed = block.u32(32);
    header.biClrImportant = block.u32(36);
    return header;
}

// The colour-form pixel (blue, green, red) of source pixel x, whose first
// byte is `at` (the byte holding it, below 8 bits).
inline void expandPixel(const BitmapReader::Layout& layout, const unsigned char* palette, const unsigned char* at,
                        std::size_t x, unsigned char* out)
{
    const unsigned bits = layout.bitCount;
    if (bits >= 24) {
        std::memcpy(out, at, 3);
        return;
    }
    const unsigned shift = 8 - bits - static_cast<unsigned>(x % (8 / bits)) * bits;
    const unsigned index = (*at >> shift) & ((1u << bits) - 1);
    if (index >= layout.paletteEntries)
        refuse("GSBitmap: Pixel value beyond the palette!");
    std::memcpy(out, palette + 4 * index, 3);
}

// The byte of a row where pixel x begins.
inline std::size_t firstByteOf(std::size_t x, unsigned bitCount)
{
    // Below the row's stride, a size; x times the bits may pass 32 bits.
    return static_cast<std::size_t>(std::uint64_t{x} * bitCount / 8);
}

ucl::stl::ArrayPtr<tagBITMAPINFO> colourFormHeader(std::size_t width, std::size_t height)
{
    ucl::stl::ArrayPtr<tagBITMAPINFO> header;
    header.allocate(1);
    std::memset(header.get(), 0, sizeof(tagBITMAPINFO));
    header.get()->bmiHeader = infoHeader(static_cast<LONG>(width), static_cast<LONG>(height), 24);
    return header;
}

} // namespace

// The source's rows as a stretch asks for them: only the bytes of the
// columns it reads, in pieces that join columns lying close together. A
// stretch mostly asks for a row and then the next; when a row's columns
// make one piece, both rows are read at once, which halves the reads.
class BitmapReader::Rows final : public RowGatherer {
public:
    explicit Rows(BitmapReader& reader) : reader(reader) {}

    void useColumns(const std::vector<std::size_t>& wanted) override
    {
        columns = &wanted;
        const std::size_t pixelBytes = reader.layout.bitCount >= 8 ? reader.layout.bitCount / 8 : 1;
        places.clear();
        pieces.clear();
        std::size_t scratchBytes = 0;
        for (const std::size_t column : wanted) {
            const std::size_t first = firstByteOf(column, reader.layout.bitCount);
            if (pieces.empty() || first > pieces.back().end + columnGap
                || first + pixelBytes - pieces.back().start > readPiece) {
                pieces.push_back(Piece{first, first, scratchBytes});
            }
            Piece& piece = pieces.back();
            const std::size_t end = first + pixelBytes;
            scratchBytes += end > piece.end ? end - piece.end : 0;
            piece.end = std::max(piece.end, end);
            places.push_back(Place{pieces.size() - 1, first - piece.start});
        }
        const std::size_t stride = reader.layout.sourceStride;
        paired = pieces.size() == 1 && stride + scratchBytes <= readPiece;
        scratch.resize(paired ? stride + scratchBytes : scratchBytes);
        starts.resize(pieces.size());
        nextRow = reader.layout.height;
    }

    void gather(std::size_t row, unsigned char* out) override
    {
        const std::size_t stride = reader.layout.sourceStride;
        const std::uint64_t rowStart = reader.rowsAt + static_cast<std::uint64_t>(row) * stride;
        if (paired && row == nextRow) {
            starts[0] = next;
        } else if (paired && row + 1 < reader.layout.height) {
            const Piece& piece = pieces[0];
            starts[0] = reader.rowSource->view(rowStart + piece.start, stride + piece.end - piece.start, scratch.data());
            if (!starts[0])
                reader.refuseShortRead();
            nextRow = row + 1;
            next = starts[0] + stride;
        } else {
            gatherPieces(rowStart);
        }
        for (std::size_t i = 0; i < places.size(); ++i)
            expandPixel(reader.layout, reader.palette, starts[places[i].piece] + places[i].offset, (*columns)[i],
                        out + 3 * i);
    }

private:
    void gatherPieces(std::uint64_t rowStart)
    {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            starts[i] = reader.rowSource->view(rowStart + piece.start, piece.end - piece.start,
                                               scratch.data() + piece.scratchAt);
            if (!starts[i])
                reader.refuseShortRead();
        }
    }

    struct Piece {
        std::size_t start, end; // bytes of the row
        std::size_t scratchAt;
    };
    struct Place {
        std::size_t piece;
        std::size_t offset;
    };
    BitmapReader& reader;
    const std::vector<std::size_t>* columns = nullptr;
    std::vector<Piece> pieces;
    std::vector<Place> places;
    std::vector<const unsigned char*> starts;
    std::vector<unsigned char> scratch;
    // Whether rows are read two at a time, and the second of the last two.
    bool paired = false;
    std::size_t nextRow = 0;
    const unsigned char* next = nullptr;
};

BitmapReader::BitmapReader(const char* fileName, sizecheck_t check, int userValue)
{
    file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file.get() == INVALID_HANDLE_VALUE)
        throw platform::CannotOpenFile("GSBitmap: Unable to open file!");
    auto bytes = std::make_unique<platform::FileBytes>(file.get());
    if (!bytes->isOpen())
        throw platform::CannotOpenFile("GSBitmap: Unable to open file!");
    headerSource = std::move(bytes);
    readFile(check, userValue);
}

BitmapReader::BitmapReader(const unsigned char* data, std::size_t size, sizecheck_t check, int userValue)
{
    headerSource = std::make_unique<platform::MemoryBytes>(data, size);
    readFile(check, userValue);
}

BitmapReader::BitmapReader(const BITMAPINFOHEADER* header, std::size_t headerBlockLength, const unsigned char* rows,
                           std::size_t rowLength, sizecheck_t check, int userValue)
{
    if (headerBlockLength < infoHeaderLength)
        refuse("GSBitmap: Bitmap header is incomplete!");
    const auto* block = reinterpret_cast<const unsigned char*>(header);
    const BITMAPINFOHEADER parsed = parseInfoHeader(platform::ByteView{block, headerBlockLength});
    // A header shorter than the info header (the 12-byte core header) is
    // incomplete here as in a file.
    if (parsed.biSize > headerBlockLength || parsed.biSize < infoHeaderLength)
        refuse("GSBitmap: Bitmap header is incomplete!");
    examine(parsed, block, headerBlockLength, check, userValue);
    if (rowLength < layout.sourceBytes)
        refuse("GSBitmap: Pixel data is incomplete!");
    rowBlock = std::make_unique<platform::MemoryBytes>(rows, rowLength);
    rowSource = rowBlock.get();
}

BitmapReader::~BitmapReader() = default;

void BitmapReader::refuseShortRead() const
{
    refuse("GSBitmap: File is shorter than its header announces!");
}

void BitmapReader::readFile(sizecheck_t check, int userValue)
{
    const std::uint64_t fileSize = headerSource->size();
    unsigned char fileHeader[fileHeaderLength];
    const platform::ByteView head{headerSource->view(0, fileHeaderLength, fileHeader), fileHeaderLength};
    if (!head.data || head.u16(0) != 0x4D42)
        refuse("GSBitmap: File is not a valid bitmap file!");
    const std::uint32_t declaredSize = head.u32(2);
    const std::uint32_t pixelOffset = head.u32(10);
    if (declaredSize > fileSize || pixelOffset > fileSize)
        refuseShortRead();
    if (pixelOffset < fileHeaderLength + infoHeaderLength)
        refuse("GSBitmap: Bitmap header is incomplete!");

    const std::size_t headerBlockLength = pixelOffset - fileHeaderLength;
    if (headerBlockLength > maximumHeaderBlockLength)
        refuse("GSBitmap: Bitmap header is damaged!");
    std::vector<unsigned char> scratch(std::min(headerBlockLength, usedHeaderBlockLength));
    const unsigned char* block = headerSource->view(fileHeaderLength, scratch.size(), scratch.data());
    if (!block)
        refuseShortRead();

    const BITMAPINFOHEADER header = parseInfoHeader(platform::ByteView{block, scratch.size()});
    if (header.biSize > headerBlockLength || header.biSize < infoHeaderLength)
        refuse("GSBitmap: Bitmap header is incomplete!");
    examine(header, block, headerBlockLength, check, userValue);

    // biSizeImage may be 0 for uncompressed rows; then the rows are stride x height.
    if (header.biSizeImage != 0 && header.biSizeImage < layout.sourceBytes)
        refuse("GSBitmap: Image size is smaller than the picture needs!");
    const std::uint64_t available = fileSize - pixelOffset;
    if (header.biSizeImage > available || layout.sourceBytes > available)
        refuseShortRead();
    rowSource = headerSource.get();
    rowsAt = pixelOffset;
}

// Every check that needs only the header block, in the order the messages
// are promised: compression, the caller's check, then the rest. `block`
// holds the first min(blockLength, usedHeaderBlockLength) bytes of the block.
void BitmapReader::examine(const BITMAPINFOHEADER& header, const unsigned char* block, std::size_t blockLength,
                           sizecheck_t check, int userValue)
{
    if (header.biCompression != BI_RGB)
        refuse("GSBitmap: RLE compression not yet supported.");
    if (check)
        check(userValue, &header);

    const unsigned bitCount = header.biBitCount;
    if (bitCount != 1 && bitCount != 2 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        refuse("GSBitmap: Bit width not supported!");
    if (header.biPlanes != 1)
        refuse("GSBitmap: Number of colour planes is not 1!");
    if (!isKnownHeaderSize(header.biSize))
        refuse("GSBitmap: Unknown bitmap header version!");
    if (header.biWidth <= 0)
        refuse("GSBitmap: Picture width must be positive!");
    if (header.biHeight < 0)
        refuse("GSBitmap: Top-down bitmaps are not supported!");
    if (header.biHeight == 0)
        refuse("GSBitmap: Picture height must not be 0!");

    Layout checked;
    checked.width = static_cast<std::size_t>(header.biWidth);
    checked.height = static_cast<std::size_t>(header.biHeight);
    checked.bitCount = bitCount;
    checked.pictureStride = rowStride(checked.width, 24);
    if (!platform::multiplyAdd(checked.pictureStride, checked.height, 0, checked.pictureBytes)
        || checked.pictureBytes > maximumPictureBytes)
        throw PictureTooLarge();
    // At most 4/3 of the colour form (32 bits against 24).
    checked.sourceStride = rowStride(checked.width, bitCount);
    if (!platform::multiplyAdd(checked.sourceStride, checked.height, 0, checked.sourceBytes))
        throw PictureTooLarge();

    const long long xDensity = header.biXPelsPerMeter;
    const long long yDensity = header.biYPelsPerMeter;
    if (xDensity < 0 || yDensity < 0
        || (xDensity > 0 && yDensity > 0
            && (xDensity > yDensity * maximumDensityRatio || yDensity > xDensity * maximumDensityRatio)))
        refuse("GSBitmap: Pixel density is not plausible!");

    if (bitCount <= 8) {
        const std::uint32_t possible = 1u << bitCount;
        if (header.biClrUsed > possible)
            refuse("GSBitmap: Palette size is invalid!");
        if (header.biSize > blockLength)
            refuse("GSBitmap: Bitmap header is incomplete!");
        std::size_t present = (blockLength - header.biSize) / 4;
        if (present > possible)
            present = possible;
        if (header.biClrUsed != 0 && present > header.biClrUsed)
            present = header.biClrUsed;
        std::memcpy(palette, block + header.biSize, 4 * present);
        checked.paletteEntries = static_cast<unsigned>(present);

        const unsigned mask = possible - 1;
        for (unsigned value = 0; value < 256; ++value)
            for (unsigned shift = 0; shift < 8; shift += bitCount)
                badByte[value] = badByte[value] || ((value >> shift) & mask) >= present;
    }
    layout = checked;
}

// One pass over the rows in pieces of readPiece bytes (a piece may end
// inside a row), checking every pixel value of 1, 2, 4 and 8-bit rows
// against the palette; padding bits are not pixels.
void BitmapReader::checkIndices()
{
    const unsigned bits = layout.bitCount;
    if (bits > 8 || layout.paletteEntries >= (1u << bits))
        return;
    const std::size_t fullBytes = firstByteOf(layout.width, bits);
    const unsigned lastPixels = static_cast<unsigned>(std::uint64_t{layout.width} * bits % 8 / bits);
    std::vector<unsigned char> scratch(std::min(readPiece, layout.sourceBytes));
    for (std::size_t done = 0; done < layout.sourceBytes;) {
        const std::size_t count = std::min(readPiece, layout.sourceBytes - done);
        const unsigned char* bytes = rowSource->view(rowsAt + done, count, scratch.data());
        if (!bytes)
            refuseShortRead();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t inRow = (done + i) % layout.sourceStride;
            if (inRow < fullBytes) {
                if (badByte[bytes[i]])
                    refuse("GSBitmap: Pixel value beyond the palette!");
            } else if (inRow == fullBytes) {
                for (unsigned k = 0; k < lastPixels; ++k)
                    if (((bytes[i] >> (8 - bits - k * bits)) & ((1u << bits) - 1)) >= layout.paletteEntries)
                        refuse("GSBitmap: Pixel value beyond the palette!");
            }
        }
        done += count;
    }
}

// Values beyond the palette are refused as the rows are expanded.
void BitmapReader::decode(GSBitmap& picture)
{
    ucl::stl::ArrayPtr<unsigned char> rows;
    rows.allocate(allocationCount(layout.pictureBytes + 4));
    unsigned char* out = rows.get();

    if (layout.bitCount == 24) {
        if (!rowSource->copy(rowsAt, layout.pictureBytes, out))
            refuseShortRead();
    } else {
        const std::size_t rowsAPiece = std::max<std::size_t>(1, readPiece / layout.sourceStride);
        std::vector<unsigned char> scratch(std::min(rowsAPiece, layout.height) * layout.sourceStride);
        for (std::size_t first = 0; first < layout.height; first += rowsAPiece) {
            const std::size_t count = std::min(rowsAPiece, layout.height - first);
            const unsigned char* in = rowSource->view(rowsAt + first * layout.sourceStride,
                                                      count * layout.sourceStride, scratch.data());
            if (!in)
                refuseShortRead();
            for (std::size_t y = first; y < first + count; ++y, in += layout.sourceStride) {
                unsigned char* target = out + y * layout.pictureStride;
                for (std::size_t x = 0; x < layout.width; ++x, target += 3)
                    expandPixel(layout, palette, in + firstByteOf(x, layout.bitCount), x, target);
                std::memset(target, 0, out + (y + 1) * layout.pictureStride - target);
            }
        }
    }
    std::memset(out + layout.pictureBytes, 0, 4);

    picture.bitmapInfo = colourFormHeader(layout.width, layout.height);
    picture.pixels = rows;
}

void BitmapReader::checkStretch(const PictureWindow& window, unsigned width, unsigned height)
{
    checkWindow(window);
    if (width == 0 || height == 0)
        refuse("GSBitmap: Cannot resize to a width or height of 0!");
    checkIndices();
}

void BitmapReader::stretch(const PictureWindow& window, unsigned width, unsigned height, GSBitmap& picture)
{
    checkStretch(window, width, height);
    const std::size_t targetStride = rowStride(width, 24);
    std::size_t targetBytes = 0;
    if (!platform::multiplyAdd(targetStride, height, 0, targetBytes) || targetBytes > maximumPictureBytes)
        throw PictureTooLarge();
    ucl::stl::ArrayPtr<unsigned char> rows;
    rows.allocate(allocationCount(targetBytes + 4));
    std::memset(rows.get(), 0, targetBytes + 4);
    Rows source(*this);
    kgraph::stretch(source, layout.width, layout.height, 3, window, width, height, rows.get(), targetStride);

    picture.bitmapInfo = colourFormHeader(width, height);
    picture.pixels = rows;
}

void BitmapReader::stretchByArea(const PictureWindow& window, unsigned width, unsigned height, GSBitmap& picture)
{
    checkStretch(window, width, height);
    const std::size_t stride = layout.sourceStride;
    // Rows are read a piece of them at a time into one of two blocks, so a
    // row handed on stays valid while the next piece is read.
    const std::size_t rowsAPiece = std::max<std::size_t>(4, areaReadPiece / stride);
    // Not cleared: each read fills what is used of it.
    std::unique_ptr<unsigned char[]> blocks[2];
    for (auto& block : blocks)
        block.reset(new unsigned char[std::min(rowsAPiece, layout.height) * stride]);
    std::size_t blockFirst[2] = {layout.height, layout.height};
    const unsigned char* blockData[2] = {nullptr, nullptr};
    std::size_t blockCount[2] = {0, 0};
    int latest = 0;
    auto rowAt = [&](std::size_t row, unsigned char* scratch) -> const unsigned char* {
        int b = 0;
        while (b < 2 && !(row >= blockFirst[b] && row < blockFirst[b] + blockCount[b]))
            ++b;
        if (b == 2) {
            b = 1 - latest;
            blockFirst[b] = row;
            blockCount[b] = std::min(rowsAPiece, layout.height - row);
            blockData[b] = rowSource->view(rowsAt + static_cast<std::uint64_t>(row) * stride, blockCount[b] * stride,
                                           blocks[b].get());
            if (!blockData[b])
                refuseShortRead();
            latest = b;
        }
        const unsigned char* in = blockData[b] + (row - blockFirst[b]) * stride;
        if (layout.bitCount == 24)
            return in;
        for (std::size_t x = 0; x < layout.width; ++x)
            expandPixel(layout, palette, in + firstByteOf(x, layout.bitCount), x, scratch + 3 * x);
        return scratch;
    };
    ucl::stl::ArrayPtr<unsigned char> rows =
        stretchWindowByArea(rowAt, layout.width, layout.height, 3, window, width, height);
    picture.bitmapInfo = colourFormHeader(width, height);
    picture.pixels = rows;
}

void GSBitmap::loadFromMemory(const BITMAPINFOHEADER* header, std::size_t headerBlockLength,
                              const unsigned char* source, std::size_t pixelLength, sizecheck_t check, int userValue)
{
    if (!header || !source)
        return;
    BitmapReader(header, headerBlockLength, source, pixelLength, check, userValue).decode(*this);
}

void GSBitmap::loadFromMemory(const BITMAPINFOHEADER* header, const unsigned char* source, sizecheck_t check,
                              int userValue)
{
    if (!header || !source)
        return;
    // The caller vouches for the blocks; their lengths follow from the header.
    std::size_t headerBlockLength = header->biSize;
    if (header->biBitCount <= 8 && header->biBitCount > 0 && header->biSize >= infoHeaderLength) {
        const std::uint32_t possible = 1u << header->biBitCount;
        const std::uint32_t entries = header->biClrUsed && header->biClrUsed < possible ? header->biClrUsed : possible;
        headerBlockLength += 4 * static_cast<std::size_t>(entries);
    }
    // Formed without refusing: the reader refuses the header in its own
    // order, and a length that does not fit is 0, which it refuses then.
    std::size_t pixelLength = 0;
    if (header->biWidth > 0 && header->biHeight > 0 && header->biBitCount > 0) {
        const std::uint64_t stride = (static_cast<std::uint64_t>(header->biWidth) * header->biBitCount + 31) / 32 * 4;
        if (stride > SIZE_MAX
            || !platform::multiplyAdd(static_cast<std::size_t>(stride), static_cast<std::size_t>(header->biHeight), 0,
                                      pixelLength))
            pixelLength = 0;
    }
    loadFromMemory(header, headerBlockLength, source, pixelLength, check, userValue);
}

void GSBitmap::loadFromFile(const char* fileName, sizecheck_t check, int userValue)
{
    BitmapReader(fileName, check, userValue).decode(*this);
}

} // namespace kgraph
