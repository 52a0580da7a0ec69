#ifndef FUZZ_ENCODED_H
#define FUZZ_ENCODED_H

// What the PNG and JPEG targets share: a decoded picture must have the size
// it claims, and it goes on through the fit, the stretch and both
// conversions, as the converter takes it.

#include "kgraph/gsbitmap.h"
#include "pipeline/codecs.h"
#include "pipeline/pipeline.h"

#include <algorithm>
#include <stdexcept>
#include <string>

inline pipeline::Fit fitFor(std::size_t size)
{
    static const pipeline::Fit fits[] = {pipeline::Fit::Pad, pipeline::Fit::Crop, pipeline::Fit::Square};
    return fits[size % 3];
}

inline pipeline::Stretch stretchFor(std::size_t size)
{
    return (size / 3) % 2 ? pipeline::Stretch::Area : pipeline::Stretch::Bilinear;
}

// The road that opens a picture to fit it (decoding row by row, keeping only
// what the stretch reads) must give what decoding it whole and then fitting
// and stretching it give, refusal for refusal; `open` is that road and
// `whole` the decoded picture or the whole decode's refusal.
template <typename Open>
void checkStreamedRoad(Open open, const pipeline::DecodedPicture* whole, const std::string& wholeRefusal,
                       pipeline::Fit fit, pipeline::Stretch stretch)
{
    kgraph::GSBitmap expected;
    std::string expectedRefusal = wholeRefusal;
    if (whole) {
        const BITMAPINFOHEADER header =
            kgraph::infoHeader(static_cast<LONG>(whole->width), static_cast<LONG>(whole->height), 24);
        try {
            pipeline::openFromMemory(&header, sizeof header, whole->rows.data(), whole->rows.size(), expected, fit,
                                     stretch);
        } catch (const std::runtime_error& error) {
            expectedRefusal = error.what();
        }
    }
    kgraph::GSBitmap streamed;
    std::string refusal;
    try {
        open(streamed);
    } catch (const std::runtime_error& error) {
        refusal = error.what();
    }
    if (refusal.empty() != expectedRefusal.empty())
        __builtin_trap(); // one road refused what the other opened
    if (refusal.empty()
        && (streamed.pixels.size() != expected.pixels.size()
            || !std::equal(streamed.pixels.get(), streamed.pixels.get() + streamed.pixels.size(), expected.pixels.get())))
        __builtin_trap(); // the roads differ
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

// A decoder of whole rows (WebP, TIFF, GIF): decoded whole from memory,
// then fitted both ways and converted.
template <typename Decode, typename Open>
int fuzzRowDecoder(Decode decode, Open openStreamed, const std::uint8_t* data, std::size_t size)
{
    const pipeline::Fit fit = fitFor(size);
    const pipeline::Stretch stretch = stretchFor(size);
    auto open = [&](kgraph::GSBitmap& picture) {
        platform::MemoryBytes bytes(data, size);
        openStreamed(bytes, fit, stretch, picture, nullptr, nullptr, nullptr);
    };
    pipeline::DecodedPicture decoded;
    try {
        platform::MemoryBytes bytes(data, size);
        decode(bytes, decoded);
    } catch (const std::runtime_error& error) {
        if (!decoded.rows.empty())
            __builtin_trap(); // a refusal leaves the picture as it was
        checkStreamedRoad(open, nullptr, error.what(), fit, stretch);
        return 0;
    }
    checkStreamedRoad(open, &decoded, "", fit, stretch);
    convertDecoded(decoded, fit);
    return 0;
}

#endif
