#ifndef KGRAPH_LIMITS_H
#define KGRAPH_LIMITS_H

// What the picture readers and the stretches accept at most, each with the
// reason for its number. They take their bounds from here; a device file's
// bounds are those of its fixed format (kpv/), and a settings file's its
// own (pipeline/settingsfile.cpp).

#include <cstddef>

namespace kgraph {

// A source picture in the 24-bit colour form may take at most 1 GiB. The
// result is always 160 x 146 pixels; a larger source only costs memory and
// time, and 1 GiB already holds an 18,000 x 18,000 picture. Decoding a
// whole picture (GSBitmap::loadFromFile) holds that much; the open-and-fit
// road, which reads only what the stretch reads, refuses the same pictures
// so that both roads accept the same files.
constexpr std::size_t maximumPictureBytes = std::size_t{1} << 30;

// The area stretch adds a source's rows into 32-bit column sums: a column's
// weighted sum is at most 255 times the rows added, so 32 bits hold the sums
// of this many rows. Columns are bounded alike, so that a result pixel's sum
// in 64 bits, at most 255 times columns times rows, stays far from overflow
// (and a picture on its side is taken as it is upright).
constexpr std::size_t maximumAreaSourceSide = std::size_t{1} << 24;

// A window to stretch (a crop, a pad, a square the user chose) may reach
// beyond the picture, but not by more than this many pixels, nor be wider
// or higher: far beyond any picture and still far from where its
// coordinates, summed in 64 bits, could overflow.
constexpr long long maximumWindowReach = 1LL << 40;

// A header block and palette take a few kilobytes; a gap before the rows
// larger than this is damage, not data.
constexpr std::size_t maximumHeaderBlockLength = std::size_t{64} << 20;

// Pixels more than this many times wider than high (or the reverse) are not
// a real density but a damaged header.
constexpr long long maximumDensityRatio = 100;

// The most pixels a PNG or JPEG may announce. A few header bytes can claim
// 4 billion pixels; this many take 768 MiB in the colour form (1 GiB with
// the row padding of a picture one pixel wide), within maximumPictureBytes,
// and more are refused from the header alone, before the library allocates
// or decodes anything.
constexpr std::size_t maximumCodecPixels = std::size_t{1} << 28;

// WebP and TIFF pictures are decoded whole by their libraries (into 4
// bytes a pixel) before the fit reads them, where a PNG or JPEG is fitted
// row by row. This many pixels take 256 MiB so, a 64-megapixel photo, and
// keep the page's engine within its memory with the picture's colour form
// beside it; a larger picture is refused from its header.
constexpr std::size_t maximumWholeDecodePixels = std::size_t{1} << 26;

// The most pixels a PNG's row may hold. The PNG library decodes a row
// whole, in up to 8 bytes a pixel, beside the raw rows it filters; this
// many keep that within a few tens of megabytes, and a picture this wide
// is no photo.
constexpr std::size_t maximumCodecRowPixels = std::size_t{1} << 20;

// A large JPEG is decoded at the DCT scale (1/2, 1/4, 1/8) that leaves its
// fitted square at least this many pixels on a side: twice the result's
// width, so at least two decoded pixels still fall on each result pixel and
// the stretch loses no detail the 160 x 146 result could show.
constexpr std::size_t minimumScaledSide = 320;

// A JPEG coded in several scans (progressive, or one scan per colour) is
// decoded from all its coefficients, which the library holds until the
// last scan: 2 bytes for each pixel of each colour at full size, before
// any DCT scaling (72 MB for a photo of 24 megapixels, 4:2:0). This many
// take a 50-megapixel photo in any sampling (300 MB at 4:4:4); a larger
// picture in several scans is refused from its header. Pictures in one
// scan are decoded a band of rows at a time and need no such allowance.
constexpr std::size_t maximumJpegCoefficientBytes = std::size_t{320} << 20;

// A progressive JPEG may have this many scans: real ones have about ten,
// and each scan walks the whole coefficient buffer, so more make a small
// file cost minutes. The scans are counted from the markers before any is
// decoded.
constexpr std::size_t maximumJpegScans = 500;

// A PNG's metadata chunks (text, colour profiles) are kept by the PNG library
// while it decodes. None is needed for the picture; a real one takes
// kilobytes, so a chunk may hold at most this much ...
constexpr std::size_t maximumPngChunkBytes = std::size_t{16} << 20;
// ... and all kept together this much, so a file cannot make the library
// hold more memory than its picture needs.
constexpr std::size_t maximumPngChunkCacheBytes = std::size_t{64} << 20;

} // namespace kgraph

#endif
