// Writing pictures as uncompressed Windows bitmap files. A converted picture
// (8 bits, n palette entries) is written with the fewest bits that index
// its palette: 1 bit for n <= 2, 4 bits for n <= 16, otherwise 8; the colour
// form is written with 24. The file layout is the one the reader describes;
// 1 and 4-bit rows are packed leftmost pixel in the highest bits, unused bits
// and padding 0.

#include "kgraph/gsbitmap.h"
#include "platform/bytes.h"
#include "platform/replacefile.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace kgraph {

namespace {

// Turns the picture's header block and pixel store into a file in one pass. It derives row and
// palette sizes from the header, checks them against the blocks held, and only then opens the
// output, so a rejected picture never reaches the file. Pixels that are 8 or 24 bits on output go
// out as stored, while smaller palettes get a fresh header and a repacked buffer. The result
// counts only once commit succeeds.
constexpr std::size_t fileHeaderLength = 14;
constexpr std::size_t infoHeaderLength = 40;

// The eleven fields fill bytes 0 to 39 without a gap, so callers may pass an uninitialised buffer
// of infoHeaderLength bytes. Fixed offsets keep the layout independent of how the compiler lays
// out the struct.
void putInfoHeader(unsigned char* out, const BITMAPINFOHEADER& h)
{
    platform::put32(out, 0, h.biSize);
    platform::put32(out, 4, static_cast<std::uint32_t>(h.biWidth));
    platform::put32(out, 8, static_cast<std::uint32_t>(h.biHeight));
    platform::put16(out, 12, h.biPlanes);
    platform::put16(out, 14, h.biBitCount);
    platform::put32(out, 16, h.biCompression);
    platform::put32(out, 20, h.biSizeImage);
    platform::put32(out, 24, static_cast<std::uint32_t>(h.biXPelsPerMeter));
    platform::put32(out, 28, static_cast<std::uint32_t>(h.biYPelsPerMeter));
    platform::put32(out, 32, h.biClrUsed);
    platform::put32(out, 36, h.biClrImportant);
}

[[noreturn]] void writeFailed(const char* fileName, const platform::ReplacingFile& file)
{
    throw platform::FileError("GSBitmap: Unable to write file!", fileName ? fileName : "", file.failure());
}

} // namespace

void GSBitmap::saveToFile(const char* fileName, platform::ReadOnly readOnly) const
{
    if (pixels.empty() || bitmapInfo.empty())
        return;
    const BITMAPINFOHEADER& info = bitmapInfo.get()->bmiHeader;
    // Negative dimensions become 0 here, since casting them directly to size_t would give huge
    // sizes.
    const auto width = static_cast<std::size_t>(info.biWidth > 0 ? info.biWidth : 0);
    const auto height = static_cast<std::size_t>(info.biHeight > 0 ? info.biHeight : 0);
    const bool converted = info.biBitCount == 8;
    const std::uint32_t entries = converted ? info.biClrUsed : 0;
    if (converted && entries > 256)
        throw std::runtime_error("GSBitmap: Palette too large to write!");
    const unsigned outputBits = !converted ? 24 : entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
    const std::size_t outputStride = rowStride(width, outputBits);
    const std::size_t sourceStride = rowStride(width, converted ? 8 : 24);
    const std::size_t paletteBytes = 4 * static_cast<std::size_t>(entries);
    const std::size_t rowBytes = outputStride * height;
    // The block's size counts whole tagBITMAPINFO elements of 44 bytes (header plus one colour).
    // 16 colours need 40 + 64 = 104 bytes, so three elements suffice and two do not. With a
    // negative size the length is taken as exactly what is needed, and the palette check below
    // passes.
    const std::size_t infoBytes = bitmapInfo.size() < 0 ? infoHeaderLength + paletteBytes
                                                         : static_cast<std::size_t>(bitmapInfo.size()) * sizeof(tagBITMAPINFO);
    // The product is formed in 64 bits so that it cannot wrap where size_t has 32.
    if (std::uint64_t{sourceStride} * height > static_cast<std::uint64_t>(pixels.size())
        || infoBytes < infoHeaderLength + paletteBytes)
        throw std::runtime_error("GSBitmap: Picture is damaged!");

    platform::ReplacingFile file(fileName, readOnly);
    if (!file.isOpen())
        writeFailed(fileName, file);

    unsigned char fileHeader[fileHeaderLength];
    // Stored low byte first, this gives the letters BM that open every bitmap file.
    platform::put16(fileHeader, 0, 0x4D42);
    platform::put32(fileHeader, 2, static_cast<std::uint32_t>(fileHeaderLength + infoHeaderLength + paletteBytes + rowBytes));
    platform::put32(fileHeader, 6, 0);
    // Offset of the first pixel row: with 16 colours, 14 + 40 + 64 = 118.
    platform::put32(fileHeader, 10, static_cast<std::uint32_t>(fileHeaderLength + infoHeaderLength + paletteBytes));
    file.write(fileHeader, sizeof fileHeader);

    unsigned char header[infoHeaderLength];
    if (outputBits == 8 || outputBits == 24) {
        putInfoHeader(header, info);
        file.write(header, sizeof header);
        file.write(bitmapInfo.get()->bmiColors, paletteBytes);
        // Output and source strides are equal in this branch, so the size check above also covers
        // rowBytes.
        file.write(pixels.get(), rowBytes);
    } else {
        BITMAPINFOHEADER packedInfo{};
        packedInfo.biSize = infoHeaderLength;
        packedInfo.biWidth = info.biWidth;
        packedInfo.biHeight = info.biHeight;
        packedInfo.biPlanes = 1;
        packedInfo.biBitCount = static_cast<WORD>(outputBits);
        packedInfo.biCompression = BI_RGB;
        packedInfo.biSizeImage = static_cast<DWORD>(rowBytes);
        packedInfo.biClrUsed = entries;
        packedInfo.biClrImportant = entries;
        putInfoHeader(header, packedInfo);

        // Must start zeroed, because the loop only ORs bits in.
        std::vector<unsigned char> packed(rowBytes, 0);
        const unsigned perByte = 8 / outputBits;
        // Cuts off index bits that would spill into neighbouring pixels.
        const unsigned mask = (1u << outputBits) - 1;
        for (std::size_t y = 0; y < height; ++y) {
            const unsigned char* in = pixels.get() + y * sourceStride;
            unsigned char* out = packed.data() + y * outputStride;
            for (std::size_t x = 0; x < width; ++x) {
                // At 1 bit, x = 10 lands in byte 1 with shift 8 - 1 - 2 = 5; at 4 bits, even x
                // shifts by 4 and odd x by 0.
                const unsigned shift = 8 - outputBits - static_cast<unsigned>(x % perByte) * outputBits;
                out[x / perByte] |= static_cast<unsigned char>((in[x] & mask) << shift);
            }
        }
        file.write(header, sizeof header);
        file.write(bitmapInfo.get()->bmiColors, paletteBytes);
        file.write(packed.data(), packed.size());
    }
    if (!file.commit())
        writeFailed(fileName, file);
}

} // namespace kgraph
