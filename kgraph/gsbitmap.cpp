/*
 * Makes and fills colour tables, and copies and draws pictures. A table takes two steps:
 * createColortable allocates it and sets its count, then resetColortable writes as many grays as
 * that count says. A picture lives in two blocks, the header with its palette and the pixel rows;
 * copying duplicates each block, and drawing needs both.
 */
#include "kgraph/gsbitmap.h"

#include <cstring>

namespace kgraph {

ucl::stl::ArrayPtr<colortable_t> createColortable(std::uint8_t n)
{
    // 4 + 4 x n bytes, made of whole records so that array delete matches.
    const std::size_t bytes = 4 + 4 * static_cast<std::size_t>(n);
    // Rounds up to whole records: with 8-byte records, n = 4 needs 20 bytes and gets 3 records,
    // and n = 0 still gets one to hold the count.
    const std::size_t records = (bytes + sizeof(colortable_t) - 1) / sizeof(colortable_t);
    ucl::stl::ArrayPtr<colortable_t> table(new colortable_t[records]);
    table.get()->count = n;
    return table;
}

colortable_t& resetColortable(colortable_t& table)
{
    RGBQUAD* entries = colortableEntries(table);
    if (table.count < 2) {
        // One level has no step; it is black.
        for (std::uint32_t i = 0; i < table.count; ++i)
            entries[i] = RGBQUAD{0, 0, 0, 0};
        return table;
    }
    const float step = static_cast<float>(ucl::math::extended(255) / static_cast<ucl::math::extended>(table.count - 1u));
    // Starting at a half makes the truncating cast round: three levels give a step of 127.5 and
    // values 0.5, 128 and 255.5, stored as 0, 128 and 255.
    float value = 0.5f;
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const auto gray = static_cast<BYTE>(static_cast<long long>(value));
        entries[i] = RGBQUAD{gray, gray, gray, 0};
        value = static_cast<float>(static_cast<ucl::math::extended>(value) + step);
    }
    return table;
}

ucl::stl::ArrayPtr<colortable_t> resetColortable(ucl::stl::ArrayPtr<colortable_t> table)
{
    if (!table.empty())
        resetColortable(*table.get());
    return table;
}

GSBitmap::~GSBitmap() = default;

void GSBitmap::assign(const GSBitmap& source)
{
    if (this == &source)
        return;
    if (!source.pixels.empty() && source.pixels.size() >= 0) {
        ucl::stl::ArrayPtr<unsigned char> copy;
        copy.allocate(source.pixels.size());
        std::memcpy(copy.get(), source.pixels.get(), static_cast<std::size_t>(source.pixels.size()));
        pixels = copy;
    }
    if (!source.bitmapInfo.empty() && source.bitmapInfo.size() >= 0) {
        ucl::stl::ArrayPtr<tagBITMAPINFO> copy;
        copy.allocate(source.bitmapInfo.size());
        // The size counts BITMAPINFO elements, not bytes; the palette lies within them and is
        // copied along.
        std::memcpy(copy.get(), source.bitmapInfo.get(),
                    static_cast<std::size_t>(source.bitmapInfo.size()) * sizeof(tagBITMAPINFO));
        bitmapInfo = copy;
    }
}

void GSBitmap::draw(HDC dc, int x, int y) const
{
    if (pixels.empty() || bitmapInfo.empty())
        return;
    const BITMAPINFOHEADER& info = bitmapInfo.get()->bmiHeader;
    SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(info.biWidth), static_cast<DWORD>(info.biHeight), 0, 0, 0,
                      static_cast<unsigned>(info.biHeight), pixels.get(), bitmapInfo.get(), DIB_RGB_COLORS);
}

} // namespace kgraph
