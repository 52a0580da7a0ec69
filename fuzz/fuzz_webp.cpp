// WebP decoding from memory through libwebp (lossy, with alpha, lossless),
// then the fit and both conversions; the road that fits the picture as its
// rows are handed on must give what decoding it whole, fitting and
// stretching give.

#include "fuzz_encoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzRowDecoder(&pipeline::decodeWebp, &pipeline::openWebp, data, size);
}
