#ifndef KGRAPH_DIRECTSEARCH_H
#define KGRAPH_DIRECTSEARCH_H

// Direct binary search: refines a picture of levels, pixel by pixel, so
// that its blurred view comes closer to the blurred reference (the viewed
// error of quality.h), starting from an error-diffused picture.

#include "kgraph/gsbitmap.h"

#include <cstddef>

namespace kgraph {

// `levels`: height rows of `stride` bytes, each pixel the index of its
// table entry, changed in place; `reference`: width x height adjusted
// intensities in the same order. The search compares blurred values in
// linear light when `linear` is set, otherwise on the gamma-encoded scale
// (value / 255). The result never measures worse (viewedError at reading
// distance) than the levels it was given: when it would, they are kept.
void refineByDirectSearch(unsigned char* levels, std::size_t stride, std::size_t width, std::size_t height,
                          const float* reference, const colortable_t& table, bool linear);

} // namespace kgraph

#endif
