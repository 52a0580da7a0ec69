// PNG decoding from memory through libspng, then the fit and both
// conversions; the road that opens a PNG row by row to fit it must give
// what decoding it whole, fitting and stretching give.

#include "fuzz_encoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pipeline::Fit fit = fitFor(size);
    const pipeline::Stretch stretch = stretchFor(size);
    auto open = [&](kgraph::GSBitmap& picture) { pipeline::openPng(data, size, fit, stretch, picture); };
    // A picture announcing many pixels is opened only row by row: decoding
    // it whole as well would take most of the time the fuzzer has.
    if (size >= 24) {
        const auto field = [&](std::size_t at) {
            return (std::uint64_t{data[at]} << 24) | (std::uint64_t{data[at + 1]} << 16) | (std::uint64_t{data[at + 2]} << 8)
                | data[at + 3];
        };
        if (field(16) * field(20) > (std::uint64_t{1} << 22)) {
            kgraph::GSBitmap picture;
            try {
                open(picture);
            } catch (const std::runtime_error&) {
            }
            return 0;
        }
    }
    pipeline::DecodedPicture decoded;
    try {
        pipeline::decodePng(data, size, decoded);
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
