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

namespace {

struct Tap {
    long long source;
    double weight;
};

// The triangle filter's taps of every result position along one side.
std::vector<std::vector<Tap>> trianglesOf(long long side, unsigned targets)
{
    const double scale = static_cast<double>(side) / targets;
    const double reach = std::max(scale, 1.0);
    std::vector<std::vector<Tap>> taps(targets);
    for (unsigned x = 0; x < targets; ++x) {
        const double centre = (x + 0.5) * scale;
        const auto first = std::max(0LL, static_cast<long long>(centre - reach - 1.0));
        const auto last = std::min(side - 1, static_cast<long long>(centre + reach + 1.0));
        double total = 0.0;
        for (long long c = first; c <= last; ++c) {
            const double distance = (c + 0.5 - centre) / reach;
            const double weight = 1.0 - (distance < 0 ? -distance : distance);
            if (weight > 0.0) {
                taps[x].push_back({c, weight});
                total += weight;
            }
        }
        for (Tap& tap : taps[x])
            tap.weight /= total;
    }
    return taps;
}

} // namespace

void reduceAsViewersShow(const GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height,
                         GSBitmap& reduced)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty() || info->biBitCount != 24 || info->biWidth <= 0 || info->biHeight <= 0)
        throw std::invalid_argument("reduceAsViewersShow: the picture is not in the colour form");
    if (width == 0 || height == 0)
        throw std::invalid_argument("reduceAsViewersShow: the result has no pixels");
    checkWindow(window);
    const auto sourceWidth = static_cast<long long>(info->biWidth);
    const auto sourceHeight = static_cast<long long>(info->biHeight);
    const std::size_t sourceStride = rowStride(static_cast<std::size_t>(sourceWidth), 24);
    if (sourceStride * static_cast<std::size_t>(sourceHeight) > static_cast<std::size_t>(picture.pixels.size()))
        throw std::invalid_argument("reduceAsViewersShow: the picture's rows are missing");

    const auto columns = trianglesOf(window.width, width);
    const auto rows = trianglesOf(window.height, height);
    auto sourceValue = [&](long long c, long long j, std::size_t channel) -> double {
        const long long row = window.top + j;
        const long long column = window.left + c;
        if (row < 0 || row >= sourceHeight || column < 0 || column >= sourceWidth)
            return 255.0;
        // Rows are stored bottom-up.
        return picture.pixels.get()[static_cast<std::size_t>(sourceHeight - 1 - row) * sourceStride
                                    + 3 * static_cast<std::size_t>(column) + channel];
    };
    const std::size_t stride = rowStride(width, 24);
    std::vector<unsigned char> pixels(stride * height, 0);
    std::vector<double> across(static_cast<std::size_t>(window.height) * width * 3);
    for (long long j = 0; j < window.height; ++j)
        for (unsigned x = 0; x < width; ++x)
            for (std::size_t channel = 0; channel < 3; ++channel) {
                double sum = 0.0;
                for (const Tap& tap : columns[x])
                    sum += tap.weight * sourceValue(tap.source, j, channel);
                across[(static_cast<std::size_t>(j) * width + x) * 3 + channel] = sum;
            }
    for (unsigned y = 0; y < height; ++y) {
        unsigned char* out = pixels.data() + (height - 1 - y) * stride;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
            double sum = 0.0;
            for (const Tap& tap : rows[y])
                sum += tap.weight * across[static_cast<std::size_t>(tap.source) * width * 3 + i];
            out[i] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, sum)) + 0.5);
        }
    }
    const BITMAPINFOHEADER header = infoHeader(static_cast<LONG>(width), static_cast<LONG>(height), 24);
    reduced.loadFromMemory(&header, sizeof header, pixels.data(), pixels.size(), nullptr, 0);
}

} // namespace kgraph
