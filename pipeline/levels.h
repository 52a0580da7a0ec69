#ifndef PIPELINE_LEVELS_H
#define PIPELINE_LEVELS_H

// Looking at a conversion the way the device shows it: what one pixel is
// made of, how many pixels each gray level got, whether the darkest or the
// brightest level swallows too much of the picture, the contrast and
// brightness that spread a picture over all levels, and the result drawn
// large. The desktop program's large view only draws what these give.

#include "kgraph/gsbitmap.h"
#include "kgraph/tones.h"
#include "pipeline/pipeline.h"

#include <cstddef>
#include <vector>

namespace pipeline {

// One pixel of the device picture and how it was converted.
struct PixelReport {
    unsigned blue = 0, green = 0, red = 0; // the stretched original's bytes
    float intensity = 0;                   // adjusted intensity (kgraph/intensity.h), toned
    unsigned level = 0;                    // level index in the converted picture
    unsigned gray = 0;                     // that level's gray (its palette entry)
};

// The pixel at column x and row y counted from the top (as on screen) of
// `original` (colour form) and `converted` (its conversion with `factors`
// and `adjustment`). False, leaving `report` alone, when either picture is
// not in its form or lacks the pixel.
// The intensity reported is the value the level was chosen from, after
// the tone step of `tones`.
bool inspectPixel(const kgraph::GSBitmap& original, const kgraph::GSBitmap& converted,
                  const kgraph::grayfactors_t& factors, const kgraph::adjustment_t& adjustment, int x, int y,
                  PixelReport& report, const kgraph::tones_t& tones = {});

// How many pixels of a converted picture sit at each level: one count per
// palette entry, the padding at the end of each row left out. Empty for a
// picture that is not in the converted form.
std::vector<std::size_t> levelCounts(const kgraph::GSBitmap& converted);
// The same counting only the pixels of the picture area: the bands a fit
// added are no part of the picture.
std::vector<std::size_t> levelCounts(const kgraph::GSBitmap& converted, const PictureArea& area);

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

// The tones that spread a picture over all levels: `tones` with the black
// point at the 1st and the white point at the 99th percentile of the
// adjusted intensity (contrast and brightness as they are) of the pixels of
// `area` of `original` (colour form), so that at least 1 % of the picture
// becomes 0 and at least 1 % 255 before the level is chosen. The points are
// whole numbers rounded inwards (the black point up, the white point down)
// and kept within 0..255, the black point below the white point. The gamma
// stays. `tones` unchanged for an empty picture or area, and for a picture
// whose 1st and 99th percentiles lie less than 1 apart, which has no range
// to spread. Throws when the factors add up to 0.
kgraph::tones_t spreadTones(const kgraph::GSBitmap& original, const kgraph::grayfactors_t& factors,
                            const kgraph::adjustment_t& adjustment, const PictureArea& area,
                            const kgraph::tones_t& tones);

// Draws a picture of either form `zoom` times as large, each pixel a
// zoom x zoom square of its colour (nearest neighbour, never smoothed),
// with its top-left corner at the surface's, clipped to the surface.
void drawZoomed(const kgraph::GSBitmap& picture, int zoom, HDC surface);

} // namespace pipeline

#endif
