#ifndef TESTS_PNGWRITE_H
#define TESTS_PNGWRITE_H

// PNG files written the plain way for the tests, with no PNG library: the
// signature, IHDR, PLTE and tRNS when given, one IDAT of every row (filter
// type 0, the seven Adam7 passes when interlaced) deflated by zlib, IEND;
// every chunk with its CRC. What a decoder makes of them is known from the
// samples alone.

#include "support.h"

#include <cstdint>
#include <string>

namespace testsupport {

struct PngSpec {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint8_t bitDepth = 8;
    std::uint8_t colorType = 2; // 0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA
    bool interlaced = false;
    // Row by row from the top, channel by channel: pngChannels(colorType)
    // samples per pixel, each below 2^bitDepth.
    std::vector<std::uint16_t> samples;
    Bytes palette;      // red, green, blue of each entry
    Bytes transparency; // the tRNS chunk's data, as stored
};

std::size_t pngChannels(std::uint8_t colorType);
// One chunk: length, type, data, CRC.
Bytes pngChunk(const std::string& type, const Bytes& data);
Bytes buildPng(const PngSpec& spec);

} // namespace testsupport

#endif
