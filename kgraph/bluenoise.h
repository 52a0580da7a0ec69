#ifndef KGRAPH_BLUENOISE_H
#define KGRAPH_BLUENOISE_H

#include <cstdint>

namespace kgraph {

constexpr int blueNoiseSide = 64;
// Rank 0 .. 4095 of each pixel of the tile, row by row (kgraph/bluenoise.cpp).
extern const std::uint16_t blueNoiseRanks[blueNoiseSide * blueNoiseSide];

} // namespace kgraph

#endif
