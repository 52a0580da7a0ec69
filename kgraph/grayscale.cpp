// The gray conversion: a weighted intensity per pixel, scaled by the
// contrast, shifted by the brightness and mapped to the nearest gray level,
// pixel by pixel or with Floyd-Steinberg error diffusion. Intermediates are
// formed in extended precision (long double) and rounded to float exactly
// where a value is held as one, so results are reproducible to the bit.

#include "kgraph/gsbitmap.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kgraph {

namespace {

using extended = long double;

constexpr std::int32_t minimumContrast = 0;
constexpr std::int32_t maximumContrast = 1000;
constexpr std::int32_t minimumBrightness = -100;
constexpr std::int32_t maximumBrightness = 100;

std::int32_t limit(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

inline float intensity(const unsigned char* pixel, const grayfactors_t& factors)
{
    const extended weighted = static_cast<extended>(pixel[0]) * factors.blue
        + static_cast<extended>(pixel[1]) * factors.green;
    return static_cast<float>(weighted + static_cast<extended>(pixel[2]) * factors.red);
}

} // namespace

void resetGrayfactors(grayfactors_t& factors)
{
    factors = grayfactors_t{};
}

void normalizeGrayfactors(grayfactors_t& factors)
{
    const float sum = static_cast<float>(
        (static_cast<extended>(factors.blue) + factors.green) + static_cast<extended>(factors.red));
    if (sum < 0.9999 || sum > 1.0001) {
        if (sum == 0.0f)
            throw std::runtime_error("Grayscale factors add up to 0 and cannot be normalised");
        factors.blue = static_cast<float>(static_cast<extended>(factors.blue) / sum);
        factors.green = static_cast<float>(static_cast<extended>(factors.green) / sum);
        factors.red = static_cast<float>(static_cast<extended>(factors.red) / sum);
    }
}

unsigned findColorIndex(const colortable_t& table, float x)
{
    const std::uint32_t count = table.count;
    if (count == 0)
        return 0;
    const RGBQUAD* entries = colortableEntries(table);
    const extended value = x;
    if (value > static_cast<extended>(entries[count - 1].rgbBlue) + 1)
        return count - 1;
    for (std::uint32_t i = count - 1; i-- > 0;) {
        const extended lower = entries[i].rgbBlue;
        if (value > lower + 1) {
            const extended upper = entries[i + 1].rgbBlue;
            return std::fabs(upper - value) > value - lower ? i : i + 1;
        }
    }
    return 0;
}

void GSBitmap::convertToGrayscale(const colortable_t& table, const grayfactors_t& factors,
                                  const adjustment_t& adjustment, bool dithering)
{
    const std::int32_t contrast = limit(adjustment.contrast, minimumContrast, maximumContrast);
    const std::int32_t brightness = limit(adjustment.brightness, minimumBrightness, maximumBrightness);
    const float gain = static_cast<float>(static_cast<extended>(contrast) * 0.01);
    const float offset = static_cast<float>(brightness);

    if (pixels.empty() || bitmapInfo.empty())
        return;
    const BITMAPINFOHEADER& info = bitmapInfo.get()->bmiHeader;
    if (info.biBitCount != 24)
        return;
    if (info.biWidth <= 0 || info.biHeight <= 0)
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    const std::uint32_t levels = table.count;
    if (levels < 1 || levels > 256)
        throw std::runtime_error("GSBitmap: Colour table must have 1 to 256 entries!");
    const auto width = static_cast<std::size_t>(info.biWidth);
    const auto height = static_cast<std::size_t>(info.biHeight);
    const std::size_t sourceStride = rowStride(width, 24);
    const std::size_t targetStride = rowStride(width, 8);
    if (sourceStride * height > static_cast<std::size_t>(pixels.size()))
        throw std::runtime_error("GSBitmap: Picture is damaged!");

    grayfactors_t weights = factors;
    normalizeGrayfactors(weights);

    // The header and palette, recorded in whole BITMAPINFO elements so that
    // a converted picture can be copied too.
    const std::size_t infoBytes = 40 + 4 * static_cast<std::size_t>(levels);
    const std::size_t infoElements = (infoBytes + sizeof(tagBITMAPINFO) - 1) / sizeof(tagBITMAPINFO);
    ucl::stl::ArrayPtr<tagBITMAPINFO> newInfo;
    newInfo.allocate(static_cast<int>(infoElements));
    std::memset(newInfo.get(), 0, infoElements * sizeof(tagBITMAPINFO));
    BITMAPINFOHEADER& header = newInfo.get()->bmiHeader;
    header.biSize = 40;
    header.biWidth = info.biWidth;
    header.biHeight = info.biHeight;
    header.biPlanes = 1;
    header.biBitCount = 8;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(targetStride * height);
    header.biClrUsed = levels;
    header.biClrImportant = levels;
    std::memcpy(newInfo.get()->bmiColors, colortableEntries(table), 4 * static_cast<std::size_t>(levels));

    ucl::stl::ArrayPtr<unsigned char> newPixels;
    newPixels.allocate(static_cast<int>(targetStride * height));
    std::memset(newPixels.get(), 0, targetStride * height);

    const RGBQUAD* entries = colortableEntries(table);
    if (!dithering) {
        for (std::size_t r = 0; r < height; ++r) {
            const unsigned char* in = pixels.get() + r * sourceStride;
            unsigned char* out = newPixels.get() + r * targetStride;
            for (std::size_t k = 0; k < width; ++k, in += 3) {
                const float value = static_cast<float>(static_cast<extended>(intensity(in, weights)) * gain + offset);
                out[k] = static_cast<unsigned char>(findColorIndex(table, value));
            }
        }
    } else {
        ucl::stl::ArrayPtr<ucl::stl::ArrayPtr<float> > errorRows;
        errorRows.allocate(2);
        for (int i = 0; i < 2; ++i) {
            errorRows.get()[i].allocate(static_cast<int>(width + 1));
            std::memset(errorRows.get()[i].get(), 0, (width + 1) * sizeof(float));
        }
        // The holders own the rows; the row pointers are swapped after every row.
        float* cur = errorRows.get()[0].get();
        float* next = errorRows.get()[1].get();
        for (std::size_t r = 0; r < height; ++r) {
            if (r > 0) {
                std::swap(cur, next);
                std::memset(next, 0, (width + 1) * sizeof(float));
            }
            const unsigned char* in = pixels.get() + r * sourceStride;
            unsigned char* out = newPixels.get() + r * targetStride;
            for (std::size_t k = 0; k < width; ++k, in += 3) {
                const float t = static_cast<float>(
                    (static_cast<extended>(intensity(in, weights)) * gain + offset) + cur[k]);
                const unsigned j = findColorIndex(table, t);
                out[k] = static_cast<unsigned char>(j);
                const float err = static_cast<float>(static_cast<extended>(t) - entries[j].rgbBlue);
                const extended e = err;
                cur[k + 1] = static_cast<float>(cur[k + 1] + e * 7 / 16);
                next[k + 1] = static_cast<float>(next[k + 1] + e * 1 / 16);
                next[k] = static_cast<float>(next[k] + e * 5 / 16);
                if (k > 0)
                    next[k - 1] = static_cast<float>(next[k - 1] + e * 3 / 16);
            }
        }
    }

    bitmapInfo = newInfo;
    pixels = newPixels;
}

} // namespace kgraph
