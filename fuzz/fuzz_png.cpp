// PNG decoding from memory through libspng, then the fit and both
// conversions.

#include "fuzz_encoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pipeline::DecodedPicture decoded;
    try {
        pipeline::decodePng(data, size, decoded);
    } catch (const std::runtime_error&) {
        if (!decoded.rows.empty())
            __builtin_trap(); // a refusal leaves the picture as it was
        return 0;
    }
    convertDecoded(decoded, fitFor(size));
    return 0;
}
