#ifndef KGRAPH_LIMITS_H
#define KGRAPH_LIMITS_H

// What the readers accept at most, each with the reason for its number.
// Every reader and the stretch take their bounds from here.

#include <cstddef>

namespace kgraph {

// A source picture in the 24-bit colour form may take at most 1 GiB. The
// result is always 160 x 146 pixels; a larger source only costs memory and
// time, and 1 GiB already holds an 18,000 x 18,000 picture.
constexpr std::size_t maximumPictureBytes = std::size_t{1} << 30;

// A header block and palette take a few kilobytes; a gap before the rows
// larger than this is damage, not data.
constexpr std::size_t maximumHeaderBlockLength = std::size_t{64} << 20;

// Pixels more than this many times wider than high (or the reverse) are not
// a real density but a damaged header.
constexpr long long maximumDensityRatio = 100;

} // namespace kgraph

#endif
