#ifndef TESTS_SUPPORT_H
#define TESTS_SUPPORT_H

#include "kgraph/gsbitmap.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return root + "/" + name; }
    const std::string& dir() const { return root; }

private:
    std::string root;
};

// Builds a bitmap file: the fields can be overridden after construction.
struct BmpSpec {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint16_t planes = 1;
    std::uint32_t headerSize = 40;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::int32_t xDensity = 2835;
    std::int32_t yDensity = 2835;
    std::vector<std::uint32_t> palette; // 0x00RRGGBB
    Bytes rows;                         // stored rows, padded
    // When set, replaces the computed values.
    long long sizeImage = -1;
    long long offBits = -1;
    long long fileSize = -1;
};
Bytes buildBmp(const BmpSpec& spec);
// Writes a w x h 24-bit bitmap whose channel (0 blue, 1 green, 2 red) of
// the pixel at column x, storage row `row` is value(x, row, channel).
void writeBitmap(const std::string& path, int width, int height, unsigned char (*value)(int x, int row, int channel));
// Writes a w x h 24-bit bitmap of colour gradients.
void writeGradientBitmap(const std::string& path, int width, int height);
std::size_t stride(std::size_t width, unsigned bits);

// A colour-form picture of the given size with every channel taken from
// `value(x, row)` (row in storage order), built through loadFromMemory.
void makeColourPicture(kgraph::GSBitmap& picture, int width, int height,
                       unsigned char (*value)(int x, int row, int channel));
void makeUniformPicture(kgraph::GSBitmap& picture, int width, int height, unsigned char blue, unsigned char green,
                        unsigned char red);
// One pixel of a colour-form picture: blue, green, red.
std::vector<unsigned> pixelAt(const kgraph::GSBitmap& picture, int x, int row);
// The levels that hold any pixel, from a count per level.
std::set<unsigned> levelsUsed(const std::vector<std::size_t>& counts);

// The test photo (tests/data/photo/testorig-square.bmp) made dull: every
// channel squeezed into 40 % to 60 % (102 + v x 51 / 255), as a faded print
// or a hazy scan looks. Written as a 24-bit bitmap.
void writeDullPhoto(const std::string& path);

std::string testdata(const std::string& relative);
std::string regressions(const std::string& relative);

} // namespace testsupport

#endif
