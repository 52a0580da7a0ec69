#ifndef KGRAPH_REFERENCE_H
#define KGRAPH_REFERENCE_H

// The picture a result is judged against end to end: the picture as it was
// opened (turned upright, its square taken), reduced to the device size by
// the area average in linear light. Unlike either stretch of the
// conversion, nothing of the picture folds into moire or is skipped, so a
// result measured against it (kgraph/quality.h) answers for what the
// stretch loses as well as for what the levels lose.
//
// Every result pixel is the mean of the light of the source area it covers,
// edge pixels counted by the part of them inside; each channel is decoded
// from sRGB, averaged, and encoded back, rounded to the nearest byte. The
// arithmetic is double in a fixed order with the curves of quality.h, so
// the same picture gives the same bytes on every build.

#include "kgraph/gsbitmap.h"
#include "kgraph/stretch.h"

namespace kgraph {

// `window` of a colour-form picture (pixels from its top-left corner; white
// beyond the picture) reduced to width x height, in the colour form.
// Throws std::invalid_argument for a picture not in the colour form, and
// what checkWindow throws for the window.
void reduceInLinearLight(const GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height,
                         GSBitmap& reduced);

// `window` of a colour-form picture reduced to width x height as picture
// viewers show a picture smaller: a triangle filter on the encoded values,
// reaching one result pixel's width to either side of its centre (the
// width of a source pixel where the result is larger), the weights
// normalised over the part of the window they fall on; each channel
// rounded to the nearest byte. What a result is judged against as people
// know the picture. The same refusals as reduceInLinearLight.
void reduceAsViewersShow(const GSBitmap& picture, const PictureWindow& window, unsigned width, unsigned height,
                         GSBitmap& reduced);

} // namespace kgraph

#endif
