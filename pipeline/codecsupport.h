#ifndef PIPELINE_CODECSUPPORT_H
#define PIPELINE_CODECSUPPORT_H

// What the PNG and JPEG decoders share: their refusals, whose texts live in
// codecs.cpp, and the check of an announced size.

#include "kgraph/stretch.h"
#include "pipeline/pipeline.h"

#include <cstddef>

namespace pipeline {
namespace codecs {

// Refuses a picture announcing no pixels (a file cut before its size) or
// more than kgraph::maximumCodecPixels ("PNG of W x H pixels is over the
// limit of 2^28 pixels").
void checkAnnouncedSize(const char* format, std::size_t width, std::size_t height);
// Refuses a width x height picture (as shown) that `fit` does not take:
// with Fit::Square one that is not 1:1, from its header, before decoding.
void checkFit(std::size_t width, std::size_t height, Fit fit);
// What the stretch reads of a width x height picture for `fit`: the whole
// picture for the square fit (which has refused other relations, or is
// asked to stretch them), otherwise the fit's square.
kgraph::PictureWindow windowOf(std::size_t width, std::size_t height, Fit fit);
// The window `square` (in the picture's own pixels, `whole`) makes on the
// picture as decoded, readWidth x readHeight (windowOnWhole), and into
// `area` its picture area; false, leaving both, when the square does not
// lie inside the picture.
bool chosenWindow(const SquareWindow& square, const WholeSize& whole, std::size_t readWidth,
                  std::size_t readHeight, kgraph::PictureWindow& window, PictureArea* area);

// A PNG libspng refused with `code`.
[[noreturn]] void refusePng(int code);
// A JPEG the library refused with `cause`; `damaged` when it could read on
// past the damage (a warning), otherwise it could not read the file at all.
[[noreturn]] void refuseJpeg(const char* cause, bool damaged);

} // namespace codecs
} // namespace pipeline

#endif
