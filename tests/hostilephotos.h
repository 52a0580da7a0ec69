#ifndef TESTS_HOSTILEPHOTOS_H
#define TESTS_HOSTILEPHOTOS_H

// Photos that cost a careless reader gigabytes, minutes or a wrong picture,
// made by small generators: a PNG of zeros is a zlib stream of one
// compressed block repeated; a JPEG announcing a huge picture is a small one
// with its frame header changed. The tests and the memory script
// (bench/photo-memory.sh, through make_hostile_photos) use the same files.

#include "pipeline/pipeline.h"
#include "support.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct HostilePhoto {
    std::string name;     // a file name, its extension the format's
    std::string what;     // what the file is, for a table
    pipeline::Fit fit;
    std::function<Bytes()> make;
    // "" when the photo converts; otherwise the start of its refusal.
    std::string refusal;
    // A square chosen on the picture, as --square X,Y,SIDE gives it, which
    // is then opened instead of `fit`; a side of 0 when none is.
    pipeline::SquareWindow square{};
    // Zero bytes after what `make` gives, written as a hole, so a gigabyte
    // of them costs no disk: after a picture's end, which a reader must not
    // read, or a bitmap's rows.
    std::uint64_t zerosAfter = 0;
};

// Writes the photo's file, with its zeros after it.
void writeHostilePhoto(const std::string& path, const HostilePhoto& photo);

// Every photo of the table, not yet made.
std::vector<HostilePhoto> hostilePhotos();

// A PNG of width x height all of whose samples are 0, every row filter 0;
// `cutAfter` keeps only that many bytes of its picture data (0: all).
Bytes zeroPng(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, std::uint8_t bitDepth,
              bool interlaced, std::size_t cutAfter = 0);
// A JPEG's frame header (SOF0, SOF2, SOF9, ...) made to announce width x height.
void announceJpegSize(Bytes& jpeg, unsigned width, unsigned height);

// A GIF made by giflib's encoder: a canvas, and its first frame of
// `indices` (frame width x frame height, top row first) at left, top,
// coloured by `palette` (red, green, blue each; 2, 4, ... 256 entries),
// with `transparent` its transparent index or -1; `secondFrame` adds a
// second frame, the whole canvas in colour 0.
struct GifSpec {
    unsigned canvasWidth = 1;
    unsigned canvasHeight = 1;
    unsigned left = 0;
    unsigned top = 0;
    unsigned width = 1;
    unsigned height = 1;
    bool interlaced = false;
    int transparent = -1;
    std::vector<unsigned char> palette{0, 0, 0, 255, 255, 255};
    std::vector<unsigned char> indices{0};
    bool secondFrame = false;
};
Bytes buildGif(const GifSpec& spec);

// A little-endian TIFF of one strip, written field by field: `samples`
// channels of `bits` each, the photometric kind and compression scheme
// given, and `data` as the strip (not checked against the rest).
struct TiffSpec {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t photometric = 2;
    std::uint16_t compression = 1;
    Bytes data;
};
Bytes buildTiff(const TiffSpec& spec);

// A lossless WebP of width x height RGBA pixels (top row first), by libwebp.
Bytes buildWebp(unsigned width, unsigned height, const Bytes& rgba);
// The header of a lossless WebP announcing width x height and no more.
Bytes webpAnnouncing(unsigned width, unsigned height);

} // namespace testsupport

#endif
