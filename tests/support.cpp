/*
 * Supplies the tests with files, temporary directories and bitmaps whose every pixel is known in
 * advance. Pictures come from a callback asked for each channel of each pixel; the rows it fills
 * are either wrapped by buildBmp and written to disk, or loaded straight into a GSBitmap. The
 * callbacks are plain functions and read their parameters from variables of this file, so those
 * are set just before each picture is made, and two threads must not make such pictures at once.
 */
#include "support.h"

#include "platform/bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

// Binary mode keeps the bytes as stored. A file that cannot be opened throws, while an empty one
// gives empty Bytes.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "shadeport-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so afterwards pattern holds the name of the directory
    // it created.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

TempDir::~TempDir()
{
    // The overload taking an error_code reports a failed removal there instead of throwing, which
    // a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// Bytes in a stored row, rounded up to whole 32-bit units as BMP requires: 333 pixels of 24 bits
// are 7992 bits, rounded to 8000, so 1000 bytes.
std::size_t stride(std::size_t width, unsigned bits)
{
    return ((width * bits + 31) & ~std::size_t{31}) / 8;
}

// Negative offBits, sizeImage and fileSize ask for the value that matches the data; others are
// written as given, so a test can build a header that contradicts its file. With a 40-byte header
// and two palette entries the computed offset is 14 + 40 + 8 = 62.
Bytes buildBmp(const BmpSpec& spec)
{
    const std::size_t paletteBytes = spec.palette.size() * 4;
    const std::size_t headerBlock = spec.headerSize + paletteBytes;
    const std::size_t offBits = spec.offBits >= 0 ? static_cast<std::size_t>(spec.offBits) : 14 + headerBlock;
    // The fields below are written up to byte 40 of the header whatever headerSize says, so a
    // smaller header still gets that much room.
    Bytes file(14 + std::max<std::size_t>(headerBlock, 40), 0);
    file[0] = 'B';
    file[1] = 'M';
    platform::put32(file.data(), 10, static_cast<std::uint32_t>(offBits));
    unsigned char* h = file.data() + 14;
    platform::put32(h, 0, spec.headerSize);
    platform::put32(h, 4, static_cast<std::uint32_t>(spec.width));
    platform::put32(h, 8, static_cast<std::uint32_t>(spec.height));
    platform::put16(h, 12, spec.planes);
    platform::put16(h, 14, spec.bitCount);
    platform::put32(h, 16, spec.compression);
    platform::put32(h, 20,
                    static_cast<std::uint32_t>(spec.sizeImage >= 0 ? static_cast<std::size_t>(spec.sizeImage)
                                                                   : spec.rows.size()));
    platform::put32(h, 24, static_cast<std::uint32_t>(spec.xDensity));
    platform::put32(h, 28, static_cast<std::uint32_t>(spec.yDensity));
    platform::put32(h, 32, spec.clrUsed);
    platform::put32(h, 36, spec.clrUsed);
    // Written after the fields, so with a headerSize below 40 the palette overwrites those it
    // overlaps.
    for (std::size_t i = 0; i < spec.palette.size(); ++i)
        platform::put32(h, spec.headerSize + 4 * i, spec.palette[i]);
    // Zeros fill the gap up to an offset beyond the headers. Without rows nothing is added, so the
    // offset may then point past the end of the file.
    if (offBits > file.size() && !spec.rows.empty())
        file.resize(offBits, 0);
    file.insert(file.end(), spec.rows.begin(), spec.rows.end());
    // Comes last because the computed size must include the rows.
    platform::put32(file.data(), 2,
                    static_cast<std::uint32_t>(spec.fileSize >= 0 ? static_cast<std::size_t>(spec.fileSize)
                                                                  : file.size()));
    return file;
}

// Row 0 is the first one stored, which is the bottom of the picture for a positive height, and
// channels run blue, green, red. Height must not be negative, since it sizes the buffer. Padding
// bytes stay zero.
void writeBitmap(const std::string& path, int width, int height, unsigned char (*value)(int x, int row, int channel))
{
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    const std::size_t rowBytes = stride(static_cast<std::size_t>(width), 24);
    spec.rows.assign(rowBytes * static_cast<std::size_t>(height), 0);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            for (int channel = 0; channel < 3; ++channel)
                spec.rows[row * rowBytes + 3 * x + channel] = value(x, row, channel);
    writeFile(path, buildBmp(spec));
}

namespace {
// writeBitmap takes a plain function pointer, which cannot carry captured values, so the size
// reaches gradientValue through these.
int gradientWidth, gradientHeight;
unsigned char gradientValue(int x, int row, int channel)
{
    switch (channel) {
    case 0:
        // Runs from 0 in the first column to 255 in the last; at width 333, column 166 gives 127.
        // The max avoids dividing by zero when the picture is one pixel wide.
        return static_cast<unsigned char>(x * 255 / std::max(1, gradientWidth - 1));
    case 1:
        return static_cast<unsigned char>(row * 255 / std::max(1, gradientHeight - 1));
    default:
        // Wraps round instead of scaling: x 80 and row 10 give 290, stored as 34.
        return static_cast<unsigned char>((x * 3 + row * 5) % 256);
    }
}
} // namespace

void writeGradientBitmap(const std::string& path, int width, int height)
{
    gradientWidth = width;
    gradientHeight = height;
    writeBitmap(path, width, height, gradientValue);
}

// Fills rows as writeBitmap does, but loads them from memory without a file.
void makeColourPicture(kgraph::GSBitmap& picture, int width, int height,
                       unsigned char (*value)(int x, int row, int channel))
{
    const std::size_t rowBytes = stride(static_cast<std::size_t>(width), 24);
    Bytes rows(rowBytes * static_cast<std::size_t>(height), 0);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            for (int channel = 0; channel < 3; ++channel)
                rows[row * rowBytes + 3 * x + channel] = value(x, row, channel);
    const BITMAPINFOHEADER header = kgraph::infoHeader(width, height, 24);
    picture.loadFromMemory(&header, sizeof header, rows.data(), rows.size(), nullptr, 0);
}

namespace {
unsigned char uniformBlue, uniformGreen, uniformRed;
unsigned char uniformValue(int, int, int channel)
{
    return channel == 0 ? uniformBlue : channel == 1 ? uniformGreen : uniformRed;
}
} // namespace

void makeUniformPicture(kgraph::GSBitmap& picture, int width, int height, unsigned char blue, unsigned char green,
                        unsigned char red)
{
    uniformBlue = blue;
    uniformGreen = green;
    uniformRed = red;
    makeColourPicture(picture, width, height, uniformValue);
}

// Gives blue, green, red, with rows counted in stored order. The picture must be 24-bit and the
// position inside it, as neither is checked.
std::vector<unsigned> pixelAt(const kgraph::GSBitmap& picture, int x, int row)
{
    const BITMAPINFOHEADER* h = picture.header();
    const unsigned char* p = picture.pixels.get() + row * stride(static_cast<std::size_t>(h->biWidth), 24) + 3 * x;
    return {p[0], p[1], p[2]};
}

void writeDullPhoto(const std::string& path)
{
    kgraph::GSBitmap photo;
    photo.loadFromFile(testdata("photo/testorig-square.bmp").c_str(), nullptr, 0);
    const BITMAPINFOHEADER* header = photo.header();
    if (!header || header->biBitCount != 24)
        throw std::runtime_error("the test photo is not a 24-bit bitmap");
    BmpSpec spec;
    spec.width = header->biWidth;
    spec.height = header->biHeight;
    const std::size_t rowBytes = stride(static_cast<std::size_t>(spec.width), 24);
    spec.rows.assign(photo.pixels.get(), photo.pixels.get() + rowBytes * static_cast<std::size_t>(spec.height));
    // Stops at three bytes per pixel, so row padding is copied unchanged.
    for (std::size_t row = 0; row < static_cast<std::size_t>(spec.height); ++row)
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(spec.width); ++i) {
            unsigned char& byte = spec.rows[row * rowBytes + i];
            // Squeezes 0..255 into 102..153, leaving a fifth of the contrast: 0 becomes 102, 128
            // becomes 127 and 255 becomes 153.
            byte = static_cast<unsigned char>(102 + byte * 51 / 255);
        }
    writeFile(path, buildBmp(spec));
}

std::string testdata(const std::string& relative)
{
    return std::string(SHADEPORT_TESTDATA) + "/" + relative;
}

std::string regressions(const std::string& relative)
{
    return std::string(SHADEPORT_REGRESSIONS) + "/" + relative;
}

// The index into counts is the level: counts of 0, 5, 0, 2 give the set 1, 3.
std::set<unsigned> levelsUsed(const std::vector<std::size_t>& counts)
{
    std::set<unsigned> used;
    for (unsigned level = 0; level < counts.size(); ++level)
        if (counts[level])
            used.insert(level);
    return used;
}

} // namespace testsupport
