// JPEG decoding from memory through TurboJPEG with the EXIF orientation
// through libexif, at the DCT scale each fit asks for, then the fit and
// both conversions.

#include "fuzz_encoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pipeline::Fit fit = fitFor(size);
    pipeline::DecodedPicture decoded;
    try {
        pipeline::decodeJpeg(data, size, fit, decoded);
    } catch (const std::runtime_error&) {
        if (!decoded.rows.empty())
            __builtin_trap(); // a refusal leaves the picture as it was
        return 0;
    }
    convertDecoded(decoded, fit);
    return 0;
}
