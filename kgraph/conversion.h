#ifndef KGRAPH_CONVERSION_H
#define KGRAPH_CONVERSION_H

// The steps every way of reaching the gray levels shares with the
// classic conversion: the limits of contrast and brightness, the weighted
// intensity of a pixel, the adjusted value I x gain + offset, and the new
// header block and pixel store. Only the choice of the level differs
// between the ways, so these live here once.
//
// The arithmetic is that of the classic conversion: intermediates in
// extended precision (ucl::math::extended), rounded to float exactly where a value
// is held as one. The inner loops work in double wherever double gives the
// same bits (see grayscale.cpp).

#include "kgraph/gsbitmap.h"
#include "kgraph/tones.h"
#include "ucl/math/extended.h"

#include <cstddef>
#include <vector>

namespace kgraph {
namespace conversion {

using ucl::math::extended;

// Whether a + b == sum exactly (TwoSum: the rounding error of the sum is 0).
inline bool sumIsExact(double a, double b, double sum)
{
    const double bPart = sum - a;
    const double aPart = sum - bPart;
    return (a - aPart) + (b - bPart) == 0.0;
}

// The rare cases a double does not hold exactly, redone in extended
// precision. They live out of line so that the exact paths stay small
// enough to be inlined into the loops; where extended is a software type
// (WebAssembly) its code would otherwise keep every helper a call.
[[gnu::noinline, gnu::cold]] float addHeldExtended(float value, double share);
[[gnu::noinline, gnu::cold]] float adjustedHeldExtended(float intensity, float gain, float offset);
[[gnu::noinline, gnu::cold]] float adjustedWithErrorExtended(float intensity, float gain, float offset,
                                                             float pending);
[[gnu::noinline, gnu::cold]] float intensityExtended(const grayfactors_t& factors, const unsigned char* pixel);

// `value + share`, held as a float; `share` is exact in double.
inline float addHeld(float value, double share)
{
    const double sum = value + share;
    if (__builtin_expect(sumIsExact(value, share, sum), 1))
        return static_cast<float>(sum);
    return addHeldExtended(value, share);
}

// The intensity (B x blue + G x green) + R x red, held as a float.
class Intensity {
public:
    explicit Intensity(const grayfactors_t& factors);

    float operator()(const unsigned char* pixel) const
    {
        if (__builtin_expect(exactInDouble, 1))
            return static_cast<float>((blueProducts[pixel[0]] + greenProducts[pixel[1]]) + redProducts[pixel[2]]);
        return intensityExtended(factors, pixel);
    }

private:
    grayfactors_t factors;
    bool exactInDouble = false;
    double blueProducts[256];
    double greenProducts[256];
    double redProducts[256];
};

// I x gain + offset, kept in double when that is its exact value; the
// product of two floats always is.
struct Adjusted {
    double value;
    bool exact;
};
inline Adjusted adjust(float intensity, float gain, float offset)
{
    const double product = static_cast<double>(intensity) * gain;
    const double sum = product + offset;
    return {sum, sumIsExact(product, offset, sum)};
}

// I x gain + offset, held as a float: the value the level is chosen from
// without error diffusion.
inline float adjustedHeld(float intensity, float gain, float offset)
{
    const Adjusted adjusted = adjust(intensity, gain, offset);
    if (__builtin_expect(adjusted.exact, 1))
        return static_cast<float>(adjusted.value);
    return adjustedHeldExtended(intensity, gain, offset);
}

// (I x gain + offset) + pending error, rounded once to a float.
inline float adjustedWithError(float intensity, float gain, float offset, const Adjusted& adjusted, float pending)
{
    const double sum = adjusted.value + pending;
    if (__builtin_expect(adjusted.exact && sumIsExact(adjusted.value, pending, sum), 1))
        return static_cast<float>(sum);
    return adjustedWithErrorExtended(intensity, gain, offset, pending);
}

// One conversion under way: the picture's geometry, the limited
// adjustment, the normalised factors and the new blocks, held aside until
// the result is complete.
struct Frame {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t sourceStride = 0;
    std::size_t targetStride = 0;
    float gain = 1.0f;
    float offset = 0.0f;
    // The tone step; null for the neutral tones, which skip it.
    const ToneCurve* tones = nullptr;
    grayfactors_t weights;
    ucl::stl::ArrayPtr<tagBITMAPINFO> info;
    ucl::stl::ArrayPtr<unsigned char> pixels;

    const unsigned char* sourceRow(const GSBitmap& picture, std::size_t row) const
    {
        return picture.pixels.get() + row * sourceStride;
    }
    unsigned char* targetRow(std::size_t row) const { return pixels.get() + row * targetStride; }

    // The value a pixel's level is chosen from before any pending error:
    // I x gain + offset held as a float, then toned when tones are set.
    float valueOf(float intensity) const
    {
        const float adjusted = adjustedHeld(intensity, gain, offset);
        return tones ? (*tones)(adjusted) : adjusted;
    }
    // That value plus the error pending for the pixel, held as a float.
    // Without tones the sum I x gain + offset + pending is rounded once,
    // as the classic pass does; with them the toned value is a float first.
    float valueWithError(float intensity, float pending) const
    {
        if (tones)
            return addHeld((*tones)(adjustedHeld(intensity, gain, offset)), pending);
        return adjustedWithError(intensity, gain, offset, adjust(intensity, gain, offset), pending);
    }
};

// Limits the adjustment, checks the picture, builds the new header block
// (the table as palette) and a zeroed pixel store and normalises a copy of
// the factors. False when there is nothing to convert (no pixels, or the
// picture is converted already); throws, changing nothing, on a damaged
// picture, a table of no or too many entries or factors adding up to 0.
bool begin(const GSBitmap& picture, const colortable_t& table, const grayfactors_t& factors,
           const adjustment_t& adjustment, Frame& frame);
// Gives the picture the new blocks.
void finish(GSBitmap& picture, Frame& frame);

// Where the diffusion routines record each pixel's value for the tests
// (testhooks.h); null when no test asks.
std::vector<float>* diffusionTrace();
// Whether a test asked to run the default diffusion through the kernel table.
bool kernelTableForDefault();

} // namespace conversion
} // namespace kgraph

#endif
