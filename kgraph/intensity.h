#ifndef KGRAPH_INTENSITY_H
#define KGRAPH_INTENSITY_H

// The value the gray conversion chooses a pixel's level from, for callers
// that show or measure it rather than convert: I x gain + offset, held as a
// float, with the factors normalised and contrast and brightness limited as
// the conversion does. Without error diffusion the level of a pixel is
// findColorIndex of this value; with it, this value plus the error pending
// for the pixel.

#include "kgraph/gsbitmap.h"
#include "kgraph/tones.h"

#include <vector>

namespace kgraph {

float adjustedIntensity(const grayfactors_t& factors, const adjustment_t& adjustment, unsigned char blue,
                        unsigned char green, unsigned char red);
// The same with the tone step after it: the value the level is chosen from
// when tones are set (the tones as the conversion takes them).
float adjustedIntensity(const grayfactors_t& factors, const adjustment_t& adjustment, const tones_t& tones,
                        unsigned char blue, unsigned char green, unsigned char red);

// The adjusted intensity of every pixel of a colour-form picture, in
// storage order (bottom row first), width x height values. Empty for an
// empty picture or one in the converted form. Throws, like the conversion,
// when the factors add up to 0.
std::vector<float> adjustedIntensities(const GSBitmap& picture, const grayfactors_t& factors,
                                       const adjustment_t& adjustment);

} // namespace kgraph

#endif
