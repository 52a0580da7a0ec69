// The dithering methods around the classic conversion. They share its
// intensity, adjustment, header and store (conversion.h) and differ only in
// how each pixel's level is chosen:
//
// - error diffusion by a kernel table: each pixel takes the level nearest
//   its adjusted value plus the error pending for it, and the kernel hands
//   the new error on to pixels further along the scan, as weight / divisor
//   shares. The arithmetic is that of the classic Floyd-Steinberg pass
//   (values and errors held as floats, each share added in extended
//   precision), so the Floyd-Steinberg table at full strength gives its
//   bytes exactly; the tests hold the two against each other.
// - ordered dithering by a threshold tile: the adjusted value is moved by
//   (threshold - 1/2) x the gap between the two levels around it, kept
//   between them, and then looked up as usual, so a value a fraction f of
//   the way up its gap takes the upper level at about a share f of pixels.

#include "kgraph/dither.h"

#include "kgraph/bluenoise.h"
#include "kgraph/conversion.h"
#include "kgraph/directsearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kgraph {

namespace {

using namespace conversion;

struct methodnames_t {
    DitherMethod method;
    const char* name;
    const char* title;
};

constexpr methodnames_t methodNames[] = {
    {DitherMethod::None, "none", "None"},
    {DitherMethod::FloydSteinberg, "fs", "Floyd-Steinberg"},
    {DitherMethod::Atkinson, "atkinson", "Atkinson"},
    {DitherMethod::JarvisJudiceNinke, "jjn", "Jarvis-Judice-Ninke"},
    {DitherMethod::Stucki, "stucki", "Stucki"},
    {DitherMethod::Burkes, "burkes", "Burkes"},
    {DitherMethod::Sierra, "sierra", "Sierra"},
    {DitherMethod::TwoRowSierra, "sierra2", "Two-row Sierra"},
    {DitherMethod::SierraLite, "sierra-lite", "Sierra Lite"},
    {DitherMethod::Bayer4, "bayer4", "Bayer 4 x 4"},
    {DitherMethod::Bayer8, "bayer8", "Bayer 8 x 8"},
    {DitherMethod::BlueNoise, "bluenoise", "Blue noise"},
    {DitherMethod::DirectBinarySearch, "dbs", "Direct binary search"},
};

const methodnames_t& namesOf(DitherMethod method)
{
    for (const methodnames_t& names : methodNames)
        if (names.method == method)
            return names;
    return methodNames[0];
}

// Offsets as seen scanning left to right: dx columns to the right, dy rows
// on. The Floyd-Steinberg shares come in the order the classic pass adds
// them.
constexpr diffusionkernel_t kernels[] = {
    {DitherMethod::FloydSteinberg, 16, 4, {{1, 0, 7}, {1, 1, 1}, {0, 1, 5}, {-1, 1, 3}}},
    // Passes on 6/8 of the error and drops the rest.
    {DitherMethod::Atkinson, 8, 6, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}},
    {DitherMethod::JarvisJudiceNinke,
     48,
     12,
     {{1, 0, 7},
      {2, 0, 5},
      {-2, 1, 3},
      {-1, 1, 5},
      {0, 1, 7},
      {1, 1, 5},
      {2, 1, 3},
      {-2, 2, 1},
      {-1, 2, 3},
      {0, 2, 5},
      {1, 2, 3},
      {2, 2, 1}}},
    {DitherMethod::Stucki,
     42,
     12,
     {{1, 0, 8},
      {2, 0, 4},
      {-2, 1, 2},
      {-1, 1, 4},
      {0, 1, 8},
      {1, 1, 4},
      {2, 1, 2},
      {-2, 2, 1},
      {-1, 2, 2},
      {0, 2, 4},
      {1, 2, 2},
      {2, 2, 1}}},
    {DitherMethod::Burkes, 32, 7, {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}},
    {DitherMethod::Sierra,
     32,
     10,
     {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2}, {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}}},
    {DitherMethod::TwoRowSierra, 16, 7, {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}},
    {DitherMethod::SierraLite, 4, 3, {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}},
};

// The widest reach of any kernel sideways and downwards.
constexpr int kernelMargin = 2;
constexpr int kernelDepth = 2;

constexpr std::int32_t maximumStrength = 100;

// Bayer's recursive matrix: bit b of x ^ y and of y give the two bits of
// the rank at significance side / 2^(b+1), so neighbouring thresholds lie
// as far apart as the side allows.
template <int side>
const std::array<std::uint16_t, side * side>& bayerRanks()
{
    static const std::array<std::uint16_t, side * side> ranks = [] {
        std::array<std::uint16_t, side * side> table{};
        int bits = 0;
        while ((1 << bits) < side)
            ++bits;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                unsigned rank = 0;
                for (int b = 0; b < bits; ++b) {
                    const unsigned pair = ((((x ^ y) >> b) & 1u) << 1) | ((static_cast<unsigned>(y) >> b) & 1u);
                    rank |= pair << (2 * (bits - 1 - b));
                }
                table[static_cast<std::size_t>(y * side + x)] = static_cast<std::uint16_t>(rank);
            }
        return table;
    }();
    return ranks;
}

// sRGB decoding and encoding on the 0..255 scale, continued beyond it
// (values after contrast and brightness and with pending errors may lie
// outside): below the knee the straight part, above it the power curve.
double linearFromEncoded(double value)
{
    const double c = value / 255.0;
    return 255.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

double encodedFromLinear(double value)
{
    const double c = value / 255.0;
    return 255.0 * (c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055);
}

// The level values of a table: per entry (gamma-encoded and in linear
// light) and sorted, each value once, for finding the two around a value.
struct Levels {
    explicit Levels(const colortable_t& table)
    {
        const RGBQUAD* entries = colortableEntries(table);
        for (std::uint32_t i = 0; i < table.count; ++i) {
            value.push_back(entries[i].rgbBlue);
            linear.push_back(linearFromEncoded(entries[i].rgbBlue));
        }
        sorted = value;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }

    std::vector<double> value;
    std::vector<double> linear;
    std::vector<double> sorted;
};

void diffuseByKernel(const GSBitmap& picture, const colortable_t& table, const Frame& frame,
                     const diffusionkernel_t& kernel, std::int32_t strength, bool serpentine, bool linear)
{
    const std::size_t width = frame.width;
    const std::size_t rowLength = width + 2 * kernelMargin;
    constexpr std::size_t ringRows = kernelDepth + 1;
    // Error rows for the current row and the two after it, used in turn;
    // the margins take the shares beyond either edge and are never read.
    std::vector<float> errors(ringRows * rowLength, 0.0f);
    auto slot = [&](std::size_t row, std::size_t column) {
        return &errors[(row % ringRows) * rowLength + kernelMargin + column];
    };

    // Each share's part of the error, strength included; for the
    // Floyd-Steinberg table at full strength exactly 7, 1, 5 and 3 sixteenths.
    std::vector<extended> parts;
    for (std::int32_t i = 0; i < kernel.count; ++i)
        parts.push_back(static_cast<extended>(strength * kernel.shares[i].weight)
                        / (static_cast<extended>(maximumStrength) * kernel.divisor));

    const Intensity intensity(frame.weights);
    const LevelLookup lookup(table);
    const Levels levels(table);
    float* trace = nullptr;
    if (std::vector<float>* sink = diffusionTrace()) {
        sink->assign(width * frame.height, 0.0f);
        trace = sink->data();
    }

    for (std::size_t r = 0; r < frame.height; ++r) {
        const unsigned char* in = frame.sourceRow(picture, r);
        unsigned char* out = frame.targetRow(r);
        const bool backwards = serpentine && r % 2 == 1;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t k = backwards ? width - 1 - i : i;
            const float pixelIntensity = intensity(in + 3 * k);
            const float pending = *slot(r, k);
            float t;
            float err;
            if (!linear) {
                t = frame.valueWithError(pixelIntensity, pending);
                const unsigned j = lookup.levelOf(t);
                out[k] = static_cast<unsigned char>(j);
                err = addHeld(t, -levels.value[j]);
            } else {
                // The level is still chosen on the encoded scale; only the
                // error is measured, and passed on, in linear light.
                const float adjusted = frame.valueOf(pixelIntensity);
                const double wanted = linearFromEncoded(adjusted) + pending;
                t = pending == 0.0f ? adjusted : static_cast<float>(encodedFromLinear(wanted));
                const unsigned j = lookup.levelOf(t);
                out[k] = static_cast<unsigned char>(j);
                err = static_cast<float>(wanted - levels.linear[j]);
            }
            if (trace)
                trace[r * width + k] = t;
            for (std::int32_t s = 0; s < kernel.count; ++s) {
                const kernelshare_t& share = kernel.shares[s];
                const std::ptrdiff_t dx = backwards ? -share.dx : share.dx;
                float* target = slot(r + static_cast<std::size_t>(share.dy),
                                     static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + dx));
                *target = static_cast<float>(*target + err * parts[static_cast<std::size_t>(s)]);
            }
        }
        // This row's errors are spent; the row takes those of three rows on.
        std::fill_n(&errors[(r % ringRows) * rowLength], rowLength, 0.0f);
    }
}

void ditherOrdered(const GSBitmap& picture, const colortable_t& table, const Frame& frame,
                   const thresholdtile_t& tile, std::int32_t strength, bool linear)
{
    const Intensity intensity(frame.weights);
    const LevelLookup lookup(table);
    const Levels levels(table);
    const auto side = static_cast<std::size_t>(tile.side);
    const double cells = static_cast<double>(side * side);
    const double swing = static_cast<double>(strength) / maximumStrength;
    for (std::size_t r = 0; r < frame.height; ++r) {
        const unsigned char* in = frame.sourceRow(picture, r);
        unsigned char* out = frame.targetRow(r);
        const std::uint16_t* ranks = tile.ranks + (r % side) * side;
        for (std::size_t k = 0; k < frame.width; ++k) {
            const float adjusted = frame.valueOf(intensity(in + 3 * k));
            const double value = adjusted;
            // Beyond the outermost levels (and at strength 0) there is
            // nothing to dither between.
            if (strength == 0 || !(value > levels.sorted.front() && value < levels.sorted.back())) {
                out[k] = lookup.levelOf(adjusted);
                continue;
            }
            std::size_t upper = 1;
            while (levels.sorted[upper] <= value)
                ++upper;
            const double low = levels.sorted[upper - 1];
            const double high = levels.sorted[upper];
            const double gap = high - low;
            const double threshold = (ranks[k % side] + 0.5) / cells;
            double shift = (threshold - 0.5) * gap;
            if (linear) {
                // The place within the gap measured in linear light, so that
                // the share of upper levels keeps the linear brightness.
                const double lowLinear = linearFromEncoded(low);
                const double place = (linearFromEncoded(value) - lowLinear) / (linearFromEncoded(high) - lowLinear);
                shift += low + place * gap - value;
            }
            const double moved = std::min(high, std::max(low, value + swing * shift));
            out[k] = lookup.levelOf(static_cast<float>(moved));
        }
    }
}

// Each pixel to the level nearest its value.
void mapToNearest(const GSBitmap& picture, const colortable_t& table, const Frame& frame)
{
    const Intensity intensity(frame.weights);
    const LevelLookup lookup(table);
    for (std::size_t r = 0; r < frame.height; ++r) {
        const unsigned char* in = frame.sourceRow(picture, r);
        unsigned char* out = frame.targetRow(r);
        for (std::size_t k = 0; k < frame.width; ++k)
            out[k] = lookup.levelOf(frame.valueOf(intensity(in + 3 * k)));
    }
}

// The search starts from Floyd-Steinberg diffusion, left to right at full
// strength, in the light the search measures in; serpentine scanning and
// the strength are not the search's choices. The values it measures
// against are those the levels are chosen from, toned when tones are set,
// of the target when there is one.
void searchLevels(const GSBitmap& picture, const colortable_t& table, const Frame& frame, bool linear,
                  const GSBitmap* target)
{
    diffuseByKernel(picture, table, frame, *diffusionKernel(DitherMethod::FloydSteinberg), maximumStrength, false,
                    linear);
    const Intensity intensity(frame.weights);
    std::vector<float> reference(frame.width * frame.height);
    for (std::size_t r = 0; r < frame.height; ++r) {
        const unsigned char* in = frame.sourceRow(target ? *target : picture, r);
        for (std::size_t k = 0; k < frame.width; ++k)
            reference[r * frame.width + k] = frame.valueOf(intensity(in + 3 * k));
    }
    refineByDirectSearch(frame.pixels.get(), frame.targetStride, frame.width, frame.height, reference.data(), table,
                         linear);
}

} // namespace

const char* ditherMethodName(DitherMethod method)
{
    return namesOf(method).name;
}

const char* ditherMethodTitle(DitherMethod method)
{
    return namesOf(method).title;
}

bool ditherMethodFromName(const std::string& name, DitherMethod& method)
{
    for (const methodnames_t& names : methodNames)
        if (name == names.name) {
            method = names.method;
            return true;
        }
    return false;
}

bool isClassicConversion(const ditheroptions_t& options)
{
    return options.method == DitherMethod::None
        || (options.method == DitherMethod::FloydSteinberg && !options.serpentine
            && options.strength >= maximumStrength && !options.linear);
}

const diffusionkernel_t* diffusionKernel(DitherMethod method)
{
    for (const diffusionkernel_t& kernel : kernels)
        if (kernel.method == method)
            return &kernel;
    return nullptr;
}

thresholdtile_t thresholdTile(DitherMethod method)
{
    switch (method) {
    case DitherMethod::Bayer4:
        return {4, bayerRanks<4>().data()};
    case DitherMethod::Bayer8:
        return {8, bayerRanks<8>().data()};
    case DitherMethod::BlueNoise:
        return {blueNoiseSide, blueNoiseRanks};
    default:
        return {0, nullptr};
    }
}

void convertToGrayscale(GSBitmap& picture, const colortable_t& table, const grayfactors_t& factors,
                        const adjustment_t& adjustment, const ditheroptions_t& options, const tones_t& tones,
                        const GSBitmap* target)
{
    // Refused before anything is read or made.
    const ToneCurve curve(tones);
    if (target && options.method == DitherMethod::DirectBinarySearch) {
        const BITMAPINFOHEADER* mine = picture.header();
        const BITMAPINFOHEADER* its = target->header();
        if (!mine || !its || its->biBitCount != 24 || its->biWidth != mine->biWidth || its->biHeight != mine->biHeight
            || static_cast<std::uint64_t>(target->pixels.size())
                < std::uint64_t{rowStride(static_cast<std::size_t>(its->biWidth), 24)}
                    * static_cast<std::uint64_t>(its->biHeight))
            throw std::invalid_argument("convertToGrayscale: the target is not a colour picture of the same size");
    } else {
        target = nullptr;
    }
    // Neutral tones are no step: the conversion is the one without them.
    const bool toned = !isNeutral(tones);
    const bool search = options.method == DitherMethod::DirectBinarySearch;
    // Strength 0 is no dithering for every method; any other leaves the
    // search, which passes no share on, as it is.
    const bool nearest = search && options.strength <= 0;
    const diffusionkernel_t* kernel = diffusionKernel(options.method);
    const thresholdtile_t tile = thresholdTile(options.method);
    const bool throughKernelTable = options.method == DitherMethod::FloydSteinberg && kernelTableForDefault();
    if (!toned
        && (nearest
            || (!search && ((isClassicConversion(options) && !throughKernelTable) || (!kernel && !tile.ranks))))) {
        picture.convertToGrayscale(table, factors, adjustment,
                                   !nearest && options.method == DitherMethod::FloydSteinberg);
        return;
    }
    Frame frame;
    if (!begin(picture, table, factors, adjustment, frame))
        return;
    if (toned)
        frame.tones = &curve;
    const std::int32_t strength = std::min(maximumStrength, std::max<std::int32_t>(0, options.strength));
    if (search && !nearest)
        searchLevels(picture, table, frame, options.linear, target);
    else if (nearest || (!kernel && !tile.ranks))
        mapToNearest(picture, table, frame);
    else if (kernel)
        diffuseByKernel(picture, table, frame, *kernel, strength, options.serpentine, options.linear);
    else
        ditherOrdered(picture, table, frame, tile, strength, options.linear);
    finish(picture, frame);
}

} // namespace kgraph
