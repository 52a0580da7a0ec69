// The reduction in linear light (reference.h). Positions are counted in
// units of 1 / (window side x result side) so that every overlap of a
// source pixel and a result pixel is a whole number: source column c of
// the window spans [c W, (c + 1) W), result column x spans [x w, (x + 1) w)
// for a window w wide reduced to W columns. The rows are the same.

#include "kgraph/reference.h"

#include "kgraph/quality.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kgraph {

namespace {

// The source positions (0 .. side - 1 of the window) each result position
// covers, with their overlaps.
struct Cover {
    std::size_t target;
    double weight;
};

std::vector<std::vector<Cover>> coversOf(unsigned long long side, unsigned targets)
{
    std::vector<std::vector<Cover>> covers(static_cast<std::size_t>(side));
    for (unsigned long long c = 0; c < side; ++c) {
        const unsigned long long start = c * targets;
        const unsigned long long end = start + targets;
        for (unsigned long long x = start / side; x < targets && x * side < end; ++x) {
            const unsigned long long overlap = std::min(end, (x + 1) * side) - std::max(start, x * side);
            if (overlap)
                covers[static_cast<std::size_t>(c)].push_back(
                    {static_cast<std::size_t>(x), static_cast<double>(overlap)});
        }
    }
    return covers;
}

} // namespace

void reduceInLinearLight(const GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height,
                         GSBitmap& reduced)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty() || info->biBitCount != 24 || info->biWidth <= 0 || info->biHeight <= 0)
        throw std::invalid_argument("reduceInLinearLight: the picture is not in the colour form");
    if (width == 0 || height == 0)
        throw std::invalid_argument("reduceInLinearLight: the result has no pixels");
    checkWindow(window);
    const auto sourceWidth = static_cast<long long>(info->biWidth);
    const auto sourceHeight = static_cast<long long>(info->biHeight);
    const std::size_t sourceStride = rowStride(static_cast<std::size_t>(sourceWidth), 24);
    if (std::uint64_t{sourceStride} * static_cast<std::uint64_t>(sourceHeight)
        > static_cast<std::uint64_t>(picture.pixels.size()))
        throw std::invalid_argument("reduceInLinearLight: the picture's rows are missing");

    double light[256];
    for (int value = 0; value < 256; ++value)
        light[value] = viewing::linearFromEncoded(value);

    const auto columns = coversOf(static_cast<unsigned long long>(window.width), width);
    const auto rows = coversOf(static_cast<unsigned long long>(window.height), height);
    std::vector<double> sums(static_cast<std::size_t>(width) * height * 3, 0.0);
    std::vector<double> across(static_cast<std::size_t>(width) * 3);
    for (long long j = 0; j < window.height; ++j) {
        std::fill(across.begin(), across.end(), 0.0);
        const long long sourceRow = window.top + j;
        const bool rowInside = sourceRow >= 0 && sourceRow < sourceHeight;
        // Rows are stored bottom-up.
        const unsigned char* row = rowInside
            ? picture.pixels.get() + static_cast<std::size_t>(sourceHeight - 1 - sourceRow) * sourceStride
            : nullptr;
        for (long long c = 0; c < window.width; ++c) {
            const long long sourceColumn = window.left + c;
            const bool inside = rowInside && sourceColumn >= 0 && sourceColumn < sourceWidth;
            const unsigned char* pixel = inside ? row + 3 * static_cast<std::size_t>(sourceColumn) : nullptr;
            for (const Cover& cover : columns[static_cast<std::size_t>(c)])
                for (std::size_t channel = 0; channel < 3; ++channel)
                    across[3 * cover.target + channel] += cover.weight * (inside ? light[pixel[channel]] : 1.0);
        }
        for (const Cover& cover : rows[static_cast<std::size_t>(j)]) {
            double* sum = sums.data() + cover.target * width * 3;
            for (std::size_t i = 0; i < across.size(); ++i)
                sum[i] += cover.weight * across[i];
        }
    }

    const double area = static_cast<double>(window.width) * static_cast<double>(window.height);
    const std::size_t stride = rowStride(width, 24);
    std::vector<unsigned char> pixels(stride * height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        unsigned char* out = pixels.data() + (height - 1 - y) * stride;
        const double* sum = sums.data() + y * width * 3;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i)
            out[i] = static_cast<unsigned char>(viewing::encodedFromLinear(sum[i] / area) + 0.5);
    }
    const BITMAPINFOHEADER header = infoHeader(static_cast<LONG>(width), static_cast<LONG>(height), 24);
    reduced.loadFromMemory(&header, sizeof header, pixels.data(), pixels.size(), nullptr, 0);
}

} // namespace kgraph
