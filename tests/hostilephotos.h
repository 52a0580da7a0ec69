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
    // Zero bytes after the picture's file, which a reader must not read
    // (written as a hole, so a gigabyte of them costs no disk).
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

} // namespace testsupport

#endif
