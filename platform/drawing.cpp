/*
 * Copies a 24-bit or 8-bit palette picture from memory into the 32-bit pixels of a device context.
 * Input it does not handle is turned away with 0, then the picture is clipped to the target, and
 * what is left is converted pixel by pixel. Nothing is scaled.
 */
#include "platform/windows.h"

#include <algorithm>

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      unsigned startScan, unsigned scanLines, const void* bits, const BITMAPINFO* info,
                      unsigned /*colorUse*/)
{
    if (!dc || !dc->pixels || !bits || !info)
        return 0;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const int bitCount = header.biBitCount;
    // A top-down picture has a negative biHeight and is refused here, since the row arithmetic
    // below counts back from the last stored row.
    if ((bitCount != 24 && bitCount != 8) || header.biWidth <= 0 || header.biHeight <= 0)
        return 0;
    if (xSrc != 0 || ySrc != 0 || startScan != 0)
        return 0;
    const long long pictureWidth = header.biWidth;
    const long long pictureHeight = header.biHeight;
    const long long drawWidth = std::min<long long>(width, pictureWidth);
    const long long drawHeight = std::min<long long>({static_cast<long long>(height), pictureHeight,
                                                      static_cast<long long>(scanLines)});
    // Stored rows are padded to whole 4-byte units: 5 pixels of 24 bits make 120 bits, rounded up
    // to 128, so the stride is 16 bytes, not 15.
    const long long stride = ((pictureWidth * bitCount + 31) & ~31LL) / 8;
    const auto* rows = static_cast<const unsigned char*>(bits);
    const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const unsigned char*>(info) + header.biSize);
    const DWORD paletteCount = header.biClrUsed ? header.biClrUsed : (bitCount == 8 ? 256u : 0u);

    // Visible part of the picture, in picture coordinates (top row 0).
    const long long firstColumn = std::max<long long>(0, -static_cast<long long>(xDest));
    // With xDest -10, a picture 100 wide and a target 50 wide, columns 10 to 59 are drawn at 0 to
    // 49. A picture wholly outside leaves an empty range.
    const long long lastColumn = std::min<long long>(drawWidth, static_cast<long long>(dc->width) - xDest);
    const long long firstRow = std::max<long long>(0, -static_cast<long long>(yDest));
    const long long lastRow = std::min<long long>(drawHeight, static_cast<long long>(dc->height) - yDest);
    for (long long row = firstRow; row < lastRow; ++row) {
        // Rows are stored bottom-up: the top row on screen is the last stored.
        const unsigned char* source = rows + (pictureHeight - 1 - row) * stride;
        auto* target = reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(dc->pixels)
                                                        + (yDest + row) * static_cast<long long>(dc->stride));
        for (long long column = firstColumn; column < lastColumn; ++column) {
            std::uint32_t blue, green, red;
            if (bitCount == 24) {
                const unsigned char* pixel = source + column * 3;
                blue = pixel[0];
                green = pixel[1];
                red = pixel[2];
            } else {
                const unsigned index = source[column];
                // An index past the colour table gives black instead of a read beyond the table.
                if (index < paletteCount) {
                    blue = palette[index].rgbBlue;
                    green = palette[index].rgbGreen;
                    red = palette[index].rgbRed;
                } else {
                    blue = green = red = 0;
                }
            }
            target[xDest + column] = 0xFF000000u | (red << 16) | (green << 8) | blue;
        }
    }
    // Counts rows before clipping to the target, so hidden rows are included.
    return static_cast<int>(drawHeight);
}
