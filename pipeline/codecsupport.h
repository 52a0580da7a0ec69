#ifndef PIPELINE_CODECSUPPORT_H
#define PIPELINE_CODECSUPPORT_H

// What the PNG and JPEG decoders share: their refusals, whose texts live in
// codecs.cpp, and the check of an announced size.

#include <cstddef>

namespace pipeline {
namespace codecs {

// Refuses a picture announcing no pixels (a file cut before its size) or
// more than kgraph::maximumCodecPixels ("PNG of W x H pixels is over the
// limit of 2^28 pixels").
void checkAnnouncedSize(const char* format, std::size_t width, std::size_t height);
// A PNG libspng refused with `code`.
[[noreturn]] void refusePng(int code);
// A JPEG the library refused with `cause`; `damaged` when it could read on
// past the damage (a warning), otherwise it could not read the file at all.
[[noreturn]] void refuseJpeg(const char* cause, bool damaged);

} // namespace codecs
} // namespace pipeline

#endif
