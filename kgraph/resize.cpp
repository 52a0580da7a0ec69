// Bilinear resampling, reproducible to the last bit: every intermediate is
// formed in extended precision (long double, a 64-bit significand on
// x86-64) and rounded to double exactly where a value is held as one;
// fractions become integers by truncation. Positions are accumulated by
// repeated addition, which differs from k x scale in the last bits.

#include "kgraph/gsbitmap.h"
#include "kgraph/limits.h"

#include <cstring>
#include <stdexcept>

namespace kgraph {

namespace {

using extended = long double;

inline std::uint8_t mixChannel(unsigned a, unsigned b, unsigned c, unsigned d, double wa, double wb, double wc,
                               double wd)
{
    extended sum = static_cast<extended>(a) * wa + static_cast<extended>(b) * wb;
    sum = sum + static_cast<extended>(c) * wc;
    sum = sum + static_cast<extended>(d) * wd;
    return static_cast<std::uint8_t>(static_cast<long long>(sum));
}

} // namespace

pixel24_t mixPixels(const pixel24_t& pa, const pixel24_t& pb, const pixel24_t& pc, const pixel24_t& pd, double wa,
                    double wb, double wc, double wd)
{
    return pixel24_t{mixChannel(pa.blue, pb.blue, pc.blue, pd.blue, wa, wb, wc, wd),
                     mixChannel(pa.green, pb.green, pc.green, pd.green, wa, wb, wc, wd),
                     mixChannel(pa.red, pb.red, pc.red, pd.red, wa, wb, wc, wd)};
}

void GSBitmap::resize(unsigned width, unsigned height)
{
    if (pixels.empty() || bitmapInfo.empty())
        return;
    BITMAPINFOHEADER& info = bitmapInfo.get()->bmiHeader;
    if (width == 0 || height == 0)
        throw std::runtime_error("GSBitmap: Cannot resize to a width or height of 0!");
    if (info.biWidth <= 0 || info.biHeight <= 0)
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    const unsigned bitCount = info.biBitCount;
    const std::size_t bytesPerPixel = bitCount == 8 ? 1 : 3;
    const auto sourceWidth = static_cast<std::size_t>(info.biWidth);
    const auto sourceHeight = static_cast<std::size_t>(info.biHeight);
    const std::size_t sourceStride = rowStride(sourceWidth, bitCount);
    const std::size_t targetStride = rowStride(width, bitCount);
    if (sourceStride * sourceHeight > static_cast<std::size_t>(pixels.size()))
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    if (targetStride > maximumPictureBytes / height)
        throw std::runtime_error("GSBitmap: Picture is too large!");

    const double scaleX = static_cast<double>(static_cast<extended>(sourceWidth) / width);
    const double scaleY = static_cast<double>(static_cast<extended>(sourceHeight) / height);

    ucl::stl::ArrayPtr<unsigned char> target;
    const std::size_t targetBytes = targetStride * height;
    target.allocate(static_cast<int>(targetBytes + 4));
    std::memset(target.get(), 0, targetBytes + 4);

    const unsigned char* source = pixels.get();
    const std::size_t lastColumn = sourceWidth - 1;
    const std::size_t lastRow = sourceHeight - 1;
    double y = 0.0;
    for (unsigned r = 0; r < height; ++r) {
        const auto y0 = static_cast<std::size_t>(y);
        const std::size_t y1 = y0 + 1;
        const double fy = static_cast<double>(static_cast<extended>(y) - static_cast<extended>(y0));
        const double gy = static_cast<double>(static_cast<extended>(y1) - static_cast<extended>(y));
        // A neighbour beyond the last row (enlarging) repeats the last row.
        const unsigned char* row0 = source + (y0 < lastRow ? y0 : lastRow) * sourceStride;
        const unsigned char* row1 = source + (y1 < lastRow ? y1 : lastRow) * sourceStride;
        unsigned char* out = target.get() + static_cast<std::size_t>(r) * targetStride;
        double x = 0.0;
        for (unsigned k = 0; k < width; ++k) {
            const auto x0 = static_cast<std::size_t>(x);
            const std::size_t x1 = x0 + 1;
            const double fx = static_cast<double>(static_cast<extended>(x) - static_cast<extended>(x0));
            const double gx = static_cast<double>(static_cast<extended>(x1) - static_cast<extended>(x));
            const double wa = static_cast<double>(static_cast<extended>(gx) * gy);
            const double wb = static_cast<double>(static_cast<extended>(fx) * gy);
            const double wc = static_cast<double>(static_cast<extended>(gx) * fy);
            const double wd = static_cast<double>(static_cast<extended>(fx) * fy);
            const std::size_t c0 = (x0 < lastColumn ? x0 : lastColumn) * bytesPerPixel;
            const std::size_t c1 = (x1 < lastColumn ? x1 : lastColumn) * bytesPerPixel;
            for (std::size_t channel = 0; channel < bytesPerPixel; ++channel)
                out[channel] = mixChannel(row0[c0 + channel], row0[c1 + channel], row1[c0 + channel],
                                          row1[c1 + channel], wa, wb, wc, wd);
            out += bytesPerPixel;
            x = static_cast<double>(static_cast<extended>(x) + scaleX);
        }
        y = static_cast<double>(static_cast<extended>(y) + scaleY);
    }

    pixels = target;
    info.biWidth = static_cast<LONG>(width);
    info.biHeight = static_cast<LONG>(height);
    info.biSizeImage = static_cast<DWORD>(targetBytes);
}

} // namespace kgraph
