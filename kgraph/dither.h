#ifndef KGRAPH_DITHER_H
#define KGRAPH_DITHER_H

// More ways to reach the gray levels than the one Floyd-Steinberg pass:
// other error-diffusion kernels, serpentine scanning, a dither strength,
// error diffused in linear light, and ordered dithering by threshold
// tiles. The default options are the plain conversion with Floyd-Steinberg
// diffusion, byte for byte (it is what runs for them).

#include "kgraph/gsbitmap.h"
#include "kgraph/tones.h"

#include <cstdint>
#include <string>

namespace kgraph {

enum class DitherMethod {
    None,
    FloydSteinberg,
    Atkinson,
    JarvisJudiceNinke,
    Stucki,
    Burkes,
    Sierra,
    TwoRowSierra,
    SierraLite,
    Bayer4,
    Bayer8,
    BlueNoise,
    // Direct binary search: an error-diffused start refined until its
    // blurred view is as close to the picture's as single changes and
    // trades of neighbours bring it (directsearch.h).
    DirectBinarySearch,
};

// Every method, in the order menus and the contact sheet list them.
constexpr DitherMethod ditherMethods[] = {
    DitherMethod::None,         DitherMethod::FloydSteinberg, DitherMethod::Atkinson, DitherMethod::JarvisJudiceNinke,
    DitherMethod::Stucki,       DitherMethod::Burkes,         DitherMethod::Sierra,   DitherMethod::TwoRowSierra,
    DitherMethod::SierraLite,   DitherMethod::Bayer4,         DitherMethod::Bayer8,   DitherMethod::BlueNoise,
    DitherMethod::DirectBinarySearch,
};

// The short name of the command line ("fs", "sierra-lite", "none", ...).
const char* ditherMethodName(DitherMethod method);
// The name a person reads ("Floyd-Steinberg", "Bayer 8 x 8", ...).
const char* ditherMethodTitle(DitherMethod method);
// The method of a short name; false, leaving `method` alone, for any other text.
bool ditherMethodFromName(const std::string& name, DitherMethod& method);

struct ditheroptions_t {
    DitherMethod method = DitherMethod::FloydSteinberg;
    // Odd rows (in storage order) are diffused right to left, the kernel
    // mirrored, which breaks up the diagonal patterns of a one-way scan.
    bool serpentine = false;
    // Per cent of the error passed on (diffusion) or of the threshold
    // pattern's swing (ordered); limited to 0..100. 0 is no dithering; the
    // search takes no other value into account.
    std::int32_t strength = 100;
    // The error is measured in linear light (the grays taken as sRGB
    // values); the level is still the nearest on the gamma-encoded scale.
    bool linear = false;
};

// Whether the options ask for exactly the classic conversion: no
// dithering, or Floyd-Steinberg left to right at full strength on the
// gamma-encoded scale.
bool isClassicConversion(const ditheroptions_t& options);

// One share of an error-diffusion kernel: `weight` / divisor of the error
// goes to the pixel `dx` columns further along the scan and `dy` rows on.
struct kernelshare_t {
    std::int8_t dx;
    std::int8_t dy;
    std::int8_t weight;
};

struct diffusionkernel_t {
    DitherMethod method;
    std::int32_t divisor;
    std::int32_t count;
    kernelshare_t shares[12];
};

// The kernel of a diffusion method; null for the others.
const diffusionkernel_t* diffusionKernel(DitherMethod method);

// The threshold tile of an ordered method: side x side ranks, each of
// 0 .. side^2 - 1 once, row by row; the pixel at column x, storage row r
// uses rank (x mod side, r mod side) and its threshold (rank + 0.5) / side^2.
struct thresholdtile_t {
    std::int32_t side;
    const std::uint16_t* ranks;
};
// The tile of an ordered method; side 0 and no ranks for the others.
thresholdtile_t thresholdTile(DitherMethod method);

// The gray conversion of GSBitmap::convertToGrayscale (same adjustment,
// same header, same failures) with the level chosen as `options` say, the
// tone step (kgraph/tones.h) applied to each adjusted intensity first.
// Neutral tones skip the step; others that cannot be used throw
// std::invalid_argument before the picture changes.
// `target`, when given, is what the search measures its levels against
// instead of the picture itself: the picture reduced by the area average
// (pipeline::reduceToDevice), a colour-form picture of the same size, adjusted
// and toned as the picture is. The other methods do not look at it; one of
// another size or form is refused (std::invalid_argument) before the
// picture changes.
void convertToGrayscale(GSBitmap& picture, const colortable_t& table, const grayfactors_t& factors,
                        const adjustment_t& adjustment, const ditheroptions_t& options, const tones_t& tones = {},
                        const GSBitmap* target = nullptr);

} // namespace kgraph

#endif
