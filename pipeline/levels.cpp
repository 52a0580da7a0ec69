#include "pipeline/levels.h"

#include "kgraph/intensity.h"
#include "ucl/math/extended.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pipeline {

namespace {

using ucl::math::extended;

// Width and height of a picture in the given form; false when it is not.
bool sizeOf(const kgraph::GSBitmap& picture, unsigned bitCount, std::size_t& width, std::size_t& height)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty() || info->biBitCount != bitCount || info->biWidth <= 0 || info->biHeight <= 0)
        return false;
    width = static_cast<std::size_t>(info->biWidth);
    height = static_cast<std::size_t>(info->biHeight);
    return std::uint64_t{kgraph::rowStride(width, bitCount)} * height
        <= static_cast<std::uint64_t>(picture.pixels.size());
}

long roundedToLong(extended value)
{
    return std::lround(static_cast<double>(value));
}

} // namespace

bool inspectPixel(const kgraph::GSBitmap& original, const kgraph::GSBitmap& converted,
                  const kgraph::grayfactors_t& factors, const kgraph::adjustment_t& adjustment, int x, int y,
                  PixelReport& report, const kgraph::tones_t& tones)
{
    std::size_t width, height, convertedWidth, convertedHeight;
    if (!sizeOf(original, 24, width, height) || !sizeOf(converted, 8, convertedWidth, convertedHeight))
        return false;
    if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= std::min(width, convertedWidth)
        || static_cast<std::size_t>(y) >= std::min(height, convertedHeight))
        return false;
    const auto column = static_cast<std::size_t>(x);
    // Rows are stored bottom-up; y counts from the top.
    const std::size_t row = height - 1 - static_cast<std::size_t>(y);
    const std::size_t convertedRow = convertedHeight - 1 - static_cast<std::size_t>(y);
    const unsigned char* pixel = original.pixels.get() + row * kgraph::rowStride(width, 24) + 3 * column;
    const unsigned level = converted.pixels.get()[convertedRow * kgraph::rowStride(convertedWidth, 8) + column];
    PixelReport result;
    result.blue = pixel[0];
    result.green = pixel[1];
    result.red = pixel[2];
    result.intensity = kgraph::adjustedIntensity(factors, adjustment, tones, pixel[0], pixel[1], pixel[2]);
    result.level = level;
    result.gray = level < converted.header()->biClrUsed ? converted.palette()[level].rgbBlue : 0;
    report = result;
    return true;
}

std::vector<std::size_t> levelCounts(const kgraph::GSBitmap& converted, const PictureArea& area)
{
    std::size_t width, height;
    if (!sizeOf(converted, 8, width, height))
        return {};
    const std::size_t levels = converted.header()->biClrUsed;
    std::vector<std::size_t> counts(levels, 0);
    std::size_t byByte[256] = {};
    const std::size_t stride = kgraph::rowStride(width, 8);
    const auto right = std::min(width, static_cast<std::size_t>(std::max(area.right, 0)));
    const auto bottom = std::min(height, static_cast<std::size_t>(std::max(area.bottom, 0)));
    // Rows are stored bottom-up; the area's rows count from the top.
    for (auto y = static_cast<std::size_t>(std::max(area.top, 0)); y < bottom; ++y) {
        const unsigned char* in = converted.pixels.get() + (height - 1 - y) * stride;
        for (auto x = static_cast<std::size_t>(std::max(area.left, 0)); x < right; ++x)
            ++byByte[in[x]];
    }
    for (std::size_t level = 0; level < levels && level < 256; ++level)
        counts[level] = byByte[level];
    return counts;
}

std::vector<std::size_t> levelCounts(const kgraph::GSBitmap& converted)
{
    // Every pixel: an area no picture reaches past.
    return levelCounts(converted, PictureArea{0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()});
}

Crushing crushing(const std::vector<std::size_t>& counts)
{
    Crushing result;
    std::size_t total = 0;
    for (std::size_t count : counts)
        total += count;
    if (counts.empty() || total == 0)
        return result;
    result.shadows = static_cast<double>(counts.front()) > crushedShare * static_cast<double>(total);
    result.highlights = static_cast<double>(counts.back()) > crushedShare * static_cast<double>(total);
    return result;
}

// The conversion maps an intensity I to v = g x I + b, with the gain
// g = contrast / 100 and the brightness b. Let p1 and p99 be the 1st and
// 99th percentiles of I (nearest rank: the values at ranks ceil(n / 100)
// and ceil(99 n / 100) of the n sorted intensities, taken at contrast 100
// and brightness 0, where v = I), and let v0 and vn be the grays of the
// first and the last level. The straight line through (p1, v0) and
// (p99, vn) is
//     g = (vn - v0) / (p99 - p1),   b = v0 - g x p1,
// so the darkest 1 % of the picture lies at or below the first level, the
// brightest 1 % at or above the last, and the rest spreads between them.
// The contrast is g x 100 rounded and kept within 0..1000 (a picture of one
// intensity, p99 = p1, gets 1000); the brightness is then computed from
// that contrast and rounded.
//
// The conversion limits the brightness to -100..100 (the field takes more,
// but it converts the same), and a picture whose range is narrow and far
// from black needs a larger shift: fog at mid-gray would need a
// brightness of several hundred below zero. Then the brightness takes the
// nearer limit and the contrast is chosen so that both ends miss their
// level by the same amount, the middle of the range landing on the middle
// of the grays:
//     g x (p1 + p99) / 2 + b = (v0 + vn) / 2,
//     g = (v0 + vn - 2 b) / (p1 + p99),
// which is the line closest to both ends that the limits allow.
namespace {

struct Percentiles {
    float first;
    float ninetyNinth;
};

// The 1st and 99th percentiles of a non-empty set, by nearest rank (the
// values are reordered).
Percentiles firstAndNinetyNinth(std::vector<float>& values)
{
    const std::size_t n = values.size();
    const std::size_t lowRank = (n + 99) / 100;
    const std::size_t highRank = (99 * n + 99) / 100;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(lowRank - 1), values.end());
    const float first = values[lowRank - 1];
    std::nth_element(values.begin(), values.begin() + static_cast<long>(highRank - 1), values.end());
    return {first, values[highRank - 1]};
}

} // namespace

kgraph::adjustment_t spreadOverLevels(const kgraph::GSBitmap& original, const kgraph::colortable_t& table,
                                      const kgraph::grayfactors_t& factors)
{
    const kgraph::adjustment_t unchanged{100, 0};
    std::vector<float> intensities = kgraph::adjustedIntensities(original, factors, unchanged);
    if (intensities.empty() || table.count < 2)
        return unchanged;
    const RGBQUAD* entries = kgraph::colortableEntries(table);
    const extended first = entries[0].rgbBlue;
    const extended last = entries[table.count - 1].rgbBlue;
    if (!(last > first))
        return unchanged;

    const Percentiles percentiles = firstAndNinetyNinth(intensities);
    const extended p1 = percentiles.first;
    const extended p99 = percentiles.ninetyNinth;

    auto contrastFor = [](extended gain) {
        const extended percent = gain * 100;
        if (!(percent < kgraph::maximumContrast))
            return static_cast<long>(kgraph::maximumContrast);
        return std::clamp(roundedToLong(percent), static_cast<long>(kgraph::minimumContrast),
                          static_cast<long>(kgraph::maximumContrast));
    };
    long contrast = p99 > p1 ? contrastFor((last - first) / (p99 - p1)) : static_cast<long>(kgraph::maximumContrast);
    long brightness = roundedToLong(first - static_cast<extended>(contrast) / 100 * p1);
    if (brightness < kgraph::minimumBrightness || brightness > kgraph::maximumBrightness) {
        brightness = std::clamp(brightness, static_cast<long>(kgraph::minimumBrightness),
                                static_cast<long>(kgraph::maximumBrightness));
        const extended middles = p1 + p99;
        contrast = middles > 0 ? contrastFor((first + last - 2 * static_cast<extended>(brightness)) / middles)
                               : static_cast<long>(kgraph::maximumContrast);
    }
    return kgraph::adjustment_t{static_cast<std::int32_t>(contrast), static_cast<std::int32_t>(brightness)};
}

kgraph::tones_t spreadTones(const kgraph::GSBitmap& original, const kgraph::grayfactors_t& factors,
                            const kgraph::adjustment_t& adjustment, const PictureArea& area,
                            const kgraph::tones_t& tones)
{
    std::size_t width, height;
    if (!sizeOf(original, 24, width, height))
        return tones;
    const std::vector<float> all = kgraph::adjustedIntensities(original, factors, adjustment);
    // Only the picture area's values; `all` is in storage order, bottom row first.
    std::vector<float> values;
    const auto right = std::min(width, static_cast<std::size_t>(std::max(area.right, 0)));
    const auto bottom = std::min(height, static_cast<std::size_t>(std::max(area.bottom, 0)));
    for (auto y = static_cast<std::size_t>(std::max(area.top, 0)); y < bottom; ++y) {
        const float* row = all.data() + (height - 1 - y) * width;
        for (auto x = static_cast<std::size_t>(std::max(area.left, 0)); x < right; ++x)
            values.push_back(row[x]);
    }
    if (values.empty())
        return tones;
    // Nearest rank, as for the contrast and brightness spread above.
    const Percentiles percentiles = firstAndNinetyNinth(values);
    const double p1 = percentiles.first;
    const double p99 = percentiles.ninetyNinth;
    if (!(p99 - p1 >= 1))
        return tones;
    // Rounded inwards, every value at or below p1 stays at or below the
    // black point and every value at or above p99 at or above the white one.
    const double lowest = kgraph::minimumBlackPoint;
    const double highest = kgraph::maximumWhitePoint;
    kgraph::tones_t spread = tones;
    spread.black = static_cast<std::int32_t>(std::clamp(std::ceil(p1), lowest, highest - 1));
    spread.white = static_cast<std::int32_t>(std::clamp(std::floor(p99), lowest + 1, highest));
    if (spread.white <= spread.black) {
        // p1 and p99 lie in neighbouring steps of the scale.
        spread.black = static_cast<std::int32_t>(std::clamp(std::floor(p1), lowest, highest - 1));
        spread.white = spread.black + 1;
    }
    return spread;
}

void drawZoomed(const kgraph::GSBitmap& picture, int zoom, HDC surface)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty() || !surface || !surface->pixels || zoom < 1 || info->biWidth <= 0
        || info->biHeight <= 0)
        return;
    const auto width = static_cast<std::size_t>(info->biWidth);
    const auto height = static_cast<std::size_t>(info->biHeight);
    // The picture 1:1 as the small previews draw it, then every pixel
    // repeated: one row is widened, and copied for the rows below it.
    std::vector<std::uint32_t> plain(width * height, 0xFFFFFFFFu);
    DrawSurface one{plain.data(), static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * 4)};
    picture.draw(&one, 0, 0);
    const auto z = static_cast<std::size_t>(zoom);
    const std::size_t targetWidth = std::min(width * z, static_cast<std::size_t>(std::max(surface->width, 0)));
    const std::size_t targetHeight = std::min(height * z, static_cast<std::size_t>(std::max(surface->height, 0)));
    auto* base = reinterpret_cast<unsigned char*>(surface->pixels);
    for (std::size_t y = 0; y < targetHeight; y += z) {
        auto* target = reinterpret_cast<std::uint32_t*>(base + y * static_cast<std::size_t>(surface->stride));
        const std::uint32_t* source = plain.data() + (y / z) * width;
        for (std::size_t x = 0, k = 0; x < targetWidth; ++k) {
            const std::uint32_t colour = source[k];
            for (const std::size_t end = std::min(x + z, targetWidth); x < end; ++x)
                target[x] = colour;
        }
        for (std::size_t copy = y + 1; copy < std::min(y + z, targetHeight); ++copy)
            std::memcpy(base + copy * static_cast<std::size_t>(surface->stride), target, targetWidth * 4);
    }
}

} // namespace pipeline
