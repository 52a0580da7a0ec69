#ifndef FUZZ_ENCODED_H
#define FUZZ_ENCODED_H

// What the PNG and JPEG targets share: a decoded picture must have the size
// it claims, and it goes on through the fit, the stretch and both
// conversions, as the converter takes it.

#include "kgraph/gsbitmap.h"
#include "pipeline/codecs.h"
#include "pipeline/pipeline.h"

#include <stdexcept>

inline pipeline::Fit fitFor(std::size_t size)
{
    static const pipeline::Fit fits[] = {pipeline::Fit::Pad, pipeline::Fit::Crop, pipeline::Fit::Square};
    return fits[size % 3];
}

inline void convertDecoded(const pipeline::DecodedPicture& decoded, pipeline::Fit fit)
{
    if (decoded.width == 0 || decoded.height == 0
        || decoded.rows.size() != kgraph::rowStride(decoded.width, 24) * decoded.height)
        __builtin_trap(); // the rows must be what the size says
    static const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    const BITMAPINFOHEADER header =
        kgraph::infoHeader(static_cast<LONG>(decoded.width), static_cast<LONG>(decoded.height), 24);
    kgraph::GSBitmap fitted;
    try {
        pipeline::openFromMemory(&header, sizeof header, decoded.rows.data(), decoded.rows.size(), fitted, fit);
    } catch (const std::runtime_error&) {
        return;
    }
    for (bool dithering : {false, true}) {
        kgraph::GSBitmap working;
        pipeline::convertCopy(fitted, working, *table.get(), {}, {130, -7}, dithering);
    }
}

#endif
