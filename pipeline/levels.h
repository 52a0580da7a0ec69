#ifndef PIPELINE_LEVELS_H
#define PIPELINE_LEVELS_H

// Looking at a conversion the way the device shows it: what one pixel is
// made of, how many pixels each gray level got, whether the darkest or the
// brightest level swallows too much of the picture, the contrast and
// brightness that spread a picture over all levels, and the result drawn
// large. The desktop program's large view only draws what these give.

#include "kgraph/gsbitmap.h"

#include <cstddef>
#include <vector>

namespace pipeline {

// One pixel of the device picture and how it was converted.
struct PixelReport {
    unsigned blue = 0, green = 0, red = 0; // the stretched original's bytes
    float intensity = 0;                   // adjusted intensity (kgraph/intensity.h)
    unsigned level = 0;                    // level index in the converted picture
    unsigned gray = 0;                     // that level's gray (its palette entry)
};

// The pixel at column x and row y counted from the top (as on screen) of
// `original` (colour form) and `converted` (its conversion with `factors`
// and `adjustment`). False, leaving `report` alone, when either picture is
// not in its form or lacks the pixel.
bool inspectPixel(const kgraph::GSBitmap& original, const kgraph::GSBitmap& converted,
                  const kgraph::grayfactors_t& factors, const kgraph::adjustment_t& adjustment, int x, int y,
                  PixelReport& report);

// How many pixels of a converted picture sit at each level: one count per
// palette entry, the padding at the end of each row left out. Empty for a
// picture that is not in the converted form.
std::vector<std::size_t> levelCounts(const kgraph::GSBitmap& converted);

// More than this share of the picture at the first level means crushed
// shadows, at the last level crushed highlights.
constexpr double crushedShare = 0.25;
struct Crushing {
    bool shadows = false;
    bool highlights = false;
};
Crushing crushing(const std::vector<std::size_t>& counts);

// The contrast and brightness under which the 1st and 99th percentiles of
// the intensity of `original` (colour form) land on the first and the last
// level of `table`, within the limits the conversion applies (see the
// formula in levels.cpp). The defaults (100, 0) for an empty picture or a
// table whose last gray is not above its first. Throws when the factors add
// up to 0.
kgraph::adjustment_t spreadOverLevels(const kgraph::GSBitmap& original, const kgraph::colortable_t& table,
                                      const kgraph::grayfactors_t& factors);

// Draws a picture of either form `zoom` times as large, each pixel a
// zoom x zoom square of its colour (nearest neighbour, never smoothed),
// with its top-left corner at the surface's, clipped to the surface.
void drawZoomed(const kgraph::GSBitmap& picture, int zoom, HDC surface);

} // namespace pipeline

#endif
