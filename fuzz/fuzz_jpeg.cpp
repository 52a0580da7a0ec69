// JPEG decoding from memory through libjpeg-turbo with the EXIF orientation
// through libexif, at the DCT scale each fit asks for, then the fit and
// both conversions; the road that opens a JPEG by scanlines to fit it must
// give what decoding it whole, fitting and stretching give.

#include "fuzz_encoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pipeline::Fit fit = fitFor(size);
    const pipeline::Stretch stretch = stretchFor(size);
    auto open = [&](kgraph::GSBitmap& picture) { pipeline::openJpeg(data, size, fit, stretch, picture); };
    pipeline::DecodedPicture decoded;
    try {
        pipeline::decodeJpeg(data, size, fit, decoded);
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
