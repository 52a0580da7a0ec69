// The gray conversion: a weighted intensity per pixel, scaled by the
// contrast, shifted by the brightness and mapped to the nearest gray level,
// pixel by pixel or with Floyd-Steinberg error diffusion. Intermediates are
// formed in extended precision (ucl::math::extended) and rounded to float exactly
// where a value is held as one, so results are reproducible to the bit.
//
// The live preview runs this on every keystroke, so the inner loops work in
// double wherever double gives the same bits: a sum or product whose exact
// value fits a double's 53-bit significand is the same exact value in
// extended precision, and rounding that value to float gives the same float.
// Products of a byte or a float with a float always fit; each sum is checked
// (TwoSum) and redone in extended precision when it does not fit.

#include "kgraph/conversion.h"
#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "kgraph/intensity.h"
#include "kgraph/tones.h"
#include "kgraph/testhooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kgraph {

namespace {

std::vector<float>* traceSink = nullptr;
bool kernelTableForFloydSteinberg = false;

using namespace conversion;

std::int32_t limit(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

// Contrast and brightness as the conversion applies them: limited, then
// gain = contrast x 0.01 and offset = brightness, both held as floats.
struct Scale {
    float gain;
    float offset;
};
Scale scaleOf(const adjustment_t& adjustment)
{
    const std::int32_t contrast = limit(adjustment.contrast, minimumContrast, maximumContrast);
    const std::int32_t brightness = limit(adjustment.brightness, minimumBrightness, maximumBrightness);
    return {static_cast<float>(static_cast<extended>(contrast) * 0.01), static_cast<float>(brightness)};
}

// Exponent of the lowest set bit of a finite non-zero float.
int lowestBit(float value)
{
    int exponent;
    const float fraction = std::frexp(std::fabs(value), &exponent);
    auto significand = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
    int lowest = exponent - 24;
    while ((significand & 1u) == 0) {
        significand >>= 1;
        ++lowest;
    }
    return lowest;
}

// One Floyd-Steinberg step: the level of pixel k of a row from its
// adjusted intensity and the error pending for it, and the error's shares
// to the right neighbour and to the three neighbours in the next row.
struct Diffusion {
    const Intensity& intensity;
    float gain;
    float offset;
    const LevelLookup& lookup;
    // When tests ask for it: every pixel's adjusted value with its error.
    float* trace;
    std::size_t width;

    void step(const unsigned char* pixel, float* cur, float* next, std::size_t k, unsigned char* out,
              std::size_t row) const
    {
        const float pixelIntensity = intensity(pixel);
        const float t = adjustedWithError(pixelIntensity, gain, offset, adjust(pixelIntensity, gain, offset), cur[k]);
        // The slot is consumed; it is free for the shares of a later row.
        cur[k] = 0.0f;
        if (__builtin_expect(trace != nullptr, 0))
            trace[row * width + k] = t;
        double gray;
        out[k] = lookup.levelOf(t, gray);
        const float err = addHeld(t, -gray);
        // Each share is exact: a float times 7, 1, 5 or 3 sixteenths. The
        // four sums are checked together and redone one by one only when
        // one of them is not exact.
        const double e = err;
        const double right = cur[k + 1] + e * 0.4375;
        const double belowRight = next[k + 1] + e * 0.0625;
        const double belowHere = next[k] + e * 0.3125;
        // Summed rather than joined with &&, so that no check waits on a branch.
        const bool exact = static_cast<int>(sumIsExact(cur[k + 1], e * 0.4375, right))
                + static_cast<int>(sumIsExact(next[k + 1], e * 0.0625, belowRight))
                + static_cast<int>(sumIsExact(next[k], e * 0.3125, belowHere))
            == 3;
        if (__builtin_expect(exact, 1)) {
            cur[k + 1] = static_cast<float>(right);
            next[k + 1] = static_cast<float>(belowRight);
            next[k] = static_cast<float>(belowHere);
        } else {
            cur[k + 1] = addHeld(cur[k + 1], e * 0.4375);
            next[k + 1] = addHeld(next[k + 1], e * 0.0625);
            next[k] = addHeld(next[k], e * 0.3125);
        }
        if (k > 0)
            next[k - 1] = addHeld(next[k - 1], e * 0.1875);
    }
};

} // namespace

namespace testhooks {

void traceDiffusion(std::vector<float>* sink)
{
    traceSink = sink;
}

void diffuseByKernelTable(bool on)
{
    kernelTableForFloydSteinberg = on;
}

} // namespace testhooks

namespace conversion {

Intensity::Intensity(const grayfactors_t& factors) : factors(factors)
{
    // Every partial sum is a multiple of 2^lowest below 2^highest; when
    // that span fits 53 bits, double carries every sum exactly.
    const float weights[3] = {factors.blue, factors.green, factors.red};
    int lowest = 0;
    bool any = false;
    double bound = 0;
    for (float weight : weights) {
        if (!std::isfinite(weight))
            return;
        if (weight == 0.0f)
            continue;
        const int bit = lowestBit(weight);
        lowest = any ? std::min(lowest, bit) : bit;
        any = true;
        bound += std::fabs(static_cast<double>(weight)) * 255.0;
    }
    int highest = 0;
    std::frexp(bound * (1.0 + 0x1p-30), &highest);
    exactInDouble = !any || highest - lowest <= 53;
    // A byte times a float is exact in double.
    for (int value = 0; value < 256; ++value) {
        blueProducts[value] = value * static_cast<double>(factors.blue);
        greenProducts[value] = value * static_cast<double>(factors.green);
        redProducts[value] = value * static_cast<double>(factors.red);
    }
}

bool begin(const GSBitmap& picture, const colortable_t& table, const grayfactors_t& factors,
           const adjustment_t& adjustment, Frame& frame)
{
    const Scale scale = scaleOf(adjustment);
    frame.gain = scale.gain;
    frame.offset = scale.offset;

    if (picture.pixels.empty() || picture.bitmapInfo.empty())
        return false;
    const BITMAPINFOHEADER& info = picture.bitmapInfo.get()->bmiHeader;
    if (info.biBitCount != 24)
        return false;
    if (info.biWidth <= 0 || info.biHeight <= 0)
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    const std::uint32_t levels = table.count;
    if (levels < 1 || levels > 256)
        throw std::runtime_error("GSBitmap: Colour table must have 1 to 256 entries!");
    frame.width = static_cast<std::size_t>(info.biWidth);
    frame.height = static_cast<std::size_t>(info.biHeight);
    frame.sourceStride = rowStride(frame.width, 24);
    frame.targetStride = rowStride(frame.width, 8);
    if (std::uint64_t{frame.sourceStride} * frame.height > static_cast<std::uint64_t>(picture.pixels.size()))
        throw std::runtime_error("GSBitmap: Picture is damaged!");

    frame.weights = factors;
    normalizeGrayfactors(frame.weights);

    // The header and palette, recorded in whole BITMAPINFO elements so that
    // a converted picture can be copied too.
    const std::size_t infoBytes = sizeof(BITMAPINFOHEADER) + 4 * static_cast<std::size_t>(levels);
    const std::size_t infoElements = (infoBytes + sizeof(tagBITMAPINFO) - 1) / sizeof(tagBITMAPINFO);
    frame.info.allocate(allocationCount(infoElements));
    std::memset(frame.info.get(), 0, infoElements * sizeof(tagBITMAPINFO));
    frame.info.get()->bmiHeader = infoHeader(info.biWidth, info.biHeight, 8, levels);
    std::memcpy(frame.info.get()->bmiColors, colortableEntries(table), 4 * static_cast<std::size_t>(levels));

    frame.pixels.allocate(allocationCount(frame.targetStride * frame.height));
    std::memset(frame.pixels.get(), 0, frame.targetStride * frame.height);
    return true;
}

void finish(GSBitmap& picture, Frame& frame)
{
    picture.bitmapInfo = frame.info;
    picture.pixels = frame.pixels;
}

float addHeldExtended(float value, double share)
{
    return static_cast<float>(static_cast<extended>(value) + share);
}

float adjustedHeldExtended(float intensity, float gain, float offset)
{
    return static_cast<float>(static_cast<extended>(intensity) * gain + offset);
}

float adjustedWithErrorExtended(float intensity, float gain, float offset, float pending)
{
    return static_cast<float>((static_cast<extended>(intensity) * gain + offset) + pending);
}

float intensityExtended(const grayfactors_t& factors, const unsigned char* pixel)
{
    const extended weighted
        = static_cast<extended>(pixel[0]) * factors.blue + static_cast<extended>(pixel[1]) * factors.green;
    return static_cast<float>(weighted + static_cast<extended>(pixel[2]) * factors.red);
}

std::vector<float>* diffusionTrace()
{
    return traceSink;
}

bool kernelTableForDefault()
{
    return kernelTableForFloydSteinberg;
}

} // namespace conversion

LevelLookup::LevelLookup(const colortable_t& table) : lastLevel(table.count ? table.count - 1 : 0)
{
    const RGBQUAD* entries = colortableEntries(table);
    const auto entryAt = [&](float x) {
        const auto level = static_cast<unsigned char>(findColorIndex(table, x));
        return Entry{table.count ? static_cast<double>(entries[level].rgbBlue) : 0.0, level};
    };
    for (int k = 0; k < halfSteps; ++k) {
        const float point = static_cast<float>(k) / 2;
        atPoint[k] = entryAt(point);
        between[k] = entryAt(point + 0.25f);
    }
    if (table.count) {
        firstGray = entries[0].rgbBlue;
        lastGray = entries[lastLevel].rgbBlue;
    }
}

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
    // Every comparison here is exact in double: x is compared with small
    // integers, and the distances are taken only for x above 1, where a
    // float minus a level value up to 255 fits a double.
    const std::uint32_t count = table.count;
    if (count == 0)
        return 0;
    const RGBQUAD* entries = colortableEntries(table);
    const double value = x;
    if (value > entries[count - 1].rgbBlue + 1.0)
        return count - 1;
    for (std::uint32_t i = count - 1; i-- > 0;) {
        const double lower = entries[i].rgbBlue;
        if (value > lower + 1) {
            const double upper = entries[i + 1].rgbBlue;
            return std::fabs(upper - value) > value - lower ? i : i + 1;
        }
    }
    return 0;
}

void GSBitmap::convertToGrayscale(const colortable_t& table, const grayfactors_t& factors,
                                  const adjustment_t& adjustment, bool dithering)
{
    Frame frame;
    if (!begin(*this, table, factors, adjustment, frame))
        return;
    const std::size_t width = frame.width;
    const std::size_t height = frame.height;
    const std::size_t sourceStride = frame.sourceStride;
    const std::size_t targetStride = frame.targetStride;
    const float gain = frame.gain;
    const float offset = frame.offset;
    ucl::stl::ArrayPtr<unsigned char>& newPixels = frame.pixels;

    const LevelLookup lookup(table);
    const Intensity intensity(frame.weights);
    if (!dithering) {
        for (std::size_t r = 0; r < height; ++r) {
            const unsigned char* in = pixels.get() + r * sourceStride;
            unsigned char* out = newPixels.get() + r * targetStride;
            for (std::size_t k = 0; k < width; ++k, in += 3) {
                out[k] = lookup.levelOf(adjustedHeld(intensity(in), gain, offset));
            }
        }
    } else {
        // Two error rows of W + 1 floats; slot W takes the shares pushed
        // beyond the right edge and is never read. Two picture rows are
        // diffused side by side, the lower one two columns behind the upper
        // one, so that their chains of dependent arithmetic overlap. A slot
        // of the current row is dead once its pixel has been read, so it is
        // cleared and takes the lower row's shares for the row after it:
        // every slot still receives its shares in the order of a row-by-row
        // pass, and two rows serve as the current and the next row.
        ucl::stl::ArrayPtr<ucl::stl::ArrayPtr<float> > errorRows;
        errorRows.allocate(2);
        for (int i = 0; i < 2; ++i) {
            errorRows.get()[i].allocate(allocationCount(width + 1));
            std::memset(errorRows.get()[i].get(), 0, (width + 1) * sizeof(float));
        }
        float* upper = errorRows.get()[0].get();
        float* lower = errorRows.get()[1].get();
        float* trace = nullptr;
        if (traceSink) {
            traceSink->assign(width * height, 0.0f);
            trace = traceSink->data();
        }
        const Diffusion diffusion{intensity, gain, offset, lookup, trace, width};
        std::size_t r = 0;
        for (; r + 1 < height; r += 2) {
            const unsigned char* inUpper = pixels.get() + r * sourceStride;
            const unsigned char* inLower = inUpper + sourceStride;
            unsigned char* outUpper = newPixels.get() + r * targetStride;
            unsigned char* outLower = outUpper + targetStride;
            for (std::size_t c = 0; c < width + 2; ++c) {
                if (c < width)
                    diffusion.step(inUpper + 3 * c, upper, lower, c, outUpper, r);
                if (c >= 2)
                    diffusion.step(inLower + 3 * (c - 2), lower, upper, c - 2, outLower, r + 1);
            }
            // `upper` now holds the shares for the next pair's upper row;
            // `lower` is consumed but for its never-read last slot.
            upper[width] = 0.0f;
            lower[width] = 0.0f;
        }
        if (r < height) {
            const unsigned char* in = pixels.get() + r * sourceStride;
            unsigned char* out = newPixels.get() + r * targetStride;
            for (std::size_t c = 0; c < width; ++c)
                diffusion.step(in + 3 * c, upper, lower, c, out, r);
        }
    }

    finish(*this, frame);
}

float adjustedIntensity(const grayfactors_t& factors, const adjustment_t& adjustment, unsigned char blue,
                        unsigned char green, unsigned char red)
{
    grayfactors_t weights = factors;
    normalizeGrayfactors(weights);
    const Scale scale = scaleOf(adjustment);
    const unsigned char pixel[3] = {blue, green, red};
    return adjustedHeld(Intensity(weights)(pixel), scale.gain, scale.offset);
}

float adjustedIntensity(const grayfactors_t& factors, const adjustment_t& adjustment, const tones_t& tones,
                        unsigned char blue, unsigned char green, unsigned char red)
{
    const float adjusted = adjustedIntensity(factors, adjustment, blue, green, red);
    return isNeutral(tones) ? adjusted : ToneCurve(tones)(adjusted);
}

std::vector<float> adjustedIntensities(const GSBitmap& picture, const grayfactors_t& factors,
                                       const adjustment_t& adjustment)
{
    std::vector<float> values;
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty() || info->biBitCount != 24 || info->biWidth <= 0 || info->biHeight <= 0)
        return values;
    const auto width = static_cast<std::size_t>(info->biWidth);
    const auto height = static_cast<std::size_t>(info->biHeight);
    const std::size_t stride = rowStride(width, 24);
    if (std::uint64_t{stride} * height > static_cast<std::uint64_t>(picture.pixels.size()))
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    grayfactors_t weights = factors;
    normalizeGrayfactors(weights);
    const Scale scale = scaleOf(adjustment);
    const Intensity intensity(weights);
    values.resize(width * height);
    float* out = values.data();
    for (std::size_t r = 0; r < height; ++r) {
        const unsigned char* in = picture.pixels.get() + r * stride;
        for (std::size_t k = 0; k < width; ++k, in += 3)
            *out++ = adjustedHeld(intensity(in), scale.gain, scale.offset);
    }
    return values;
}

} // namespace kgraph
