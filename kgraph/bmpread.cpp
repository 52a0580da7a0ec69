// Reading Windows bitmap files into the colour form.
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
// file holds before anything is allocated, and the picture changes only once
// the whole source has been decoded.

#include "kgraph/gsbitmap.h"
#include "kgraph/limits.h"
#include "platform/bytes.h"
#include "platform/fileread.h"
#include "ucl/win/windowshandle.h"

#include <cstring>
#include <stdexcept>

namespace kgraph {

namespace {

constexpr std::size_t fileHeaderLength = 14;
constexpr std::size_t infoHeaderLength = sizeof(BITMAPINFOHEADER);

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

// What a validated source looks like.
struct SourceLayout {
    std::size_t width = 0;
    std::size_t height = 0;
    unsigned bitCount = 0;
    std::size_t sourceStride = 0;
    std::size_t sourceBytes = 0;
    std::size_t pictureStride = 0;
    std::size_t pictureBytes = 0;
    const unsigned char* palette = nullptr;
    unsigned paletteEntries = 0;
};

// Every check that needs only the header block, in the order the messages
// are promised: compression, the caller's check, then the rest.
SourceLayout examine(const BITMAPINFOHEADER& header, const platform::ByteView& headerBlock, sizecheck_t check,
                     int userValue)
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

    SourceLayout layout;
    layout.width = static_cast<std::size_t>(header.biWidth);
    layout.height = static_cast<std::size_t>(header.biHeight);
    layout.bitCount = bitCount;
    // Width and height are below 2^31, so these products fit in 64 bits.
    layout.pictureStride = rowStride(layout.width, 24);
    if (layout.pictureStride > maximumPictureBytes / layout.height)
        refuse("GSBitmap: Picture is too large!");
    layout.pictureBytes = layout.pictureStride * layout.height;
    layout.sourceStride = rowStride(layout.width, bitCount);
    layout.sourceBytes = layout.sourceStride * layout.height;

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
        if (!headerBlock.has(header.biSize, 0))
            refuse("GSBitmap: Bitmap header is incomplete!");
        std::size_t present = (headerBlock.size - header.biSize) / 4;
        if (present > possible)
            present = possible;
        if (header.biClrUsed != 0 && present > header.biClrUsed)
            present = header.biClrUsed;
        layout.palette = headerBlock.data + header.biSize;
        layout.paletteEntries = static_cast<unsigned>(present);
    }
    return layout;
}

// Decodes the source rows into a new colour-form picture held in `info` and
// `picture`; throws, leaving both untouched, on a pixel beyond the palette.
void decode(const SourceLayout& layout, const unsigned char* source, ucl::stl::ArrayPtr<tagBITMAPINFO>& info,
            ucl::stl::ArrayPtr<unsigned char>& picture)
{
    ucl::stl::ArrayPtr<unsigned char> rows;
    rows.allocate(static_cast<int>(layout.pictureBytes + 4));
    unsigned char* out = rows.get();

    if (layout.bitCount == 24) {
        std::memcpy(out, source, layout.pictureBytes);
    } else if (layout.bitCount == 32) {
        for (std::size_t y = 0; y < layout.height; ++y) {
            const unsigned char* in = source + y * layout.sourceStride;
            unsigned char* target = out + y * layout.pictureStride;
            for (std::size_t x = 0; x < layout.width; ++x) {
                target[0] = in[0];
                target[1] = in[1];
                target[2] = in[2];
                in += 4;
                target += 3;
            }
            std::memset(target, 0, out + (y + 1) * layout.pictureStride - target);
        }
    } else {
        const unsigned bits = layout.bitCount;
        const unsigned mask = (1u << bits) - 1;
        const unsigned perByte = 8 / bits;
        for (std::size_t y = 0; y < layout.height; ++y) {
            const unsigned char* in = source + y * layout.sourceStride;
            unsigned char* target = out + y * layout.pictureStride;
            for (std::size_t x = 0; x < layout.width; ++x) {
                const unsigned shift = 8 - bits - static_cast<unsigned>(x % perByte) * bits;
                const unsigned index = (in[x / perByte] >> shift) & mask;
                if (index >= layout.paletteEntries)
                    refuse("GSBitmap: Pixel value beyond the palette!");
                const unsigned char* entry = layout.palette + 4 * index;
                target[0] = entry[0];
                target[1] = entry[1];
                target[2] = entry[2];
                target += 3;
            }
            std::memset(target, 0, out + (y + 1) * layout.pictureStride - target);
        }
    }
    std::memset(out + layout.pictureBytes, 0, 4);

    ucl::stl::ArrayPtr<tagBITMAPINFO> header;
    header.allocate(1);
    std::memset(header.get(), 0, sizeof(tagBITMAPINFO));
    header.get()->bmiHeader = infoHeader(static_cast<LONG>(layout.width), static_cast<LONG>(layout.height), 24);

    info = header;
    picture = rows;
}

} // namespace

void GSBitmap::loadFromMemory(const BITMAPINFOHEADER* header, std::size_t headerBlockLength,
                              const unsigned char* source, std::size_t pixelLength, sizecheck_t check, int userValue)
{
    if (!header || !source)
        return;
    if (headerBlockLength < infoHeaderLength)
        refuse("GSBitmap: Bitmap header is incomplete!");
    const platform::ByteView block{reinterpret_cast<const unsigned char*>(header), headerBlockLength};
    const BITMAPINFOHEADER parsed = parseInfoHeader(block);
    if (parsed.biSize > headerBlockLength)
        refuse("GSBitmap: Bitmap header is incomplete!");
    const SourceLayout layout = examine(parsed, block, check, userValue);
    if (pixelLength < layout.sourceBytes)
        refuse("GSBitmap: Pixel data is incomplete!");
    decode(layout, source, bitmapInfo, pixels);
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
    std::size_t pixelLength = 0;
    if (header->biWidth > 0 && header->biHeight > 0 && header->biBitCount > 0)
        pixelLength = rowStride(static_cast<std::size_t>(header->biWidth), header->biBitCount)
            * static_cast<std::size_t>(header->biHeight);
    loadFromMemory(header, headerBlockLength, source, pixelLength, check, userValue);
}

void GSBitmap::loadFromFile(const char* fileName, sizecheck_t check, int userValue)
{
    ucl::win::FileHandle file;
    file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file.get() == INVALID_HANDLE_VALUE)
        refuse("GSBitmap: Unable to open file!");

    unsigned long long fileSize = 0;
    if (!platform::fileLength(file.get(), fileSize))
        refuse("GSBitmap: Unable to open file!");

    unsigned char fileHeader[fileHeaderLength];
    DWORD got = 0;
    if (!ReadFile(file.get(), fileHeader, fileHeaderLength, &got, nullptr) || got < fileHeaderLength)
        refuse("GSBitmap: File is not a valid bitmap file!");
    const platform::ByteView head{fileHeader, fileHeaderLength};
    if (head.u16(0) != 0x4D42)
        refuse("GSBitmap: File is not a valid bitmap file!");
    const std::uint32_t declaredSize = head.u32(2);
    const std::uint32_t pixelOffset = head.u32(10);
    if (declaredSize > fileSize || pixelOffset > fileSize)
        refuse("GSBitmap: File is shorter than its header announces!");
    if (pixelOffset < fileHeaderLength + infoHeaderLength)
        refuse("GSBitmap: Bitmap header is incomplete!");

    const std::size_t headerBlockLength = pixelOffset - fileHeaderLength;
    if (headerBlockLength > maximumHeaderBlockLength)
        refuse("GSBitmap: Bitmap header is damaged!");
    ucl::stl::ArrayPtr<char> headerBlock;
    headerBlock.allocate(static_cast<int>(headerBlockLength));
    if (!ReadFile(file.get(), headerBlock.get(), static_cast<DWORD>(headerBlockLength), &got, nullptr)
        || got != headerBlockLength)
        refuse("GSBitmap: File is shorter than its header announces!");

    const platform::ByteView block{reinterpret_cast<const unsigned char*>(headerBlock.get()), headerBlockLength};
    const BITMAPINFOHEADER header = parseInfoHeader(block);
    if (header.biSize > headerBlockLength || header.biSize < infoHeaderLength)
        refuse("GSBitmap: Bitmap header is incomplete!");
    const SourceLayout layout = examine(header, block, check, userValue);

    // biSizeImage may be 0 for uncompressed rows; then the rows are stride x height.
    if (header.biSizeImage != 0 && header.biSizeImage < layout.sourceBytes)
        refuse("GSBitmap: Image size is smaller than the picture needs!");
    const unsigned long long available = fileSize - pixelOffset;
    if (header.biSizeImage > available || layout.sourceBytes > available)
        refuse("GSBitmap: File is shorter than its header announces!");

    ucl::stl::ArrayPtr<unsigned char> rows;
    rows.allocate(static_cast<int>(layout.sourceBytes));
    if (!ReadFile(file.get(), rows.get(), static_cast<DWORD>(layout.sourceBytes), &got, nullptr)
        || got != layout.sourceBytes)
        refuse("GSBitmap: File is shorter than its header announces!");

    decode(layout, rows.get(), bitmapInfo, pixels);
}

} // namespace kgraph
