#ifndef KGRAPH_BITMAPREADER_H
#define KGRAPH_BITMAPREADER_H

// The one reader of Windows bitmaps. It reads and checks the headers when
// it is made, with GSBitmap::loadFromFile's messages in its order, and reads
// the rows only when they are asked for: all of them to decode the whole
// picture, or just those a stretch reads to fit a window of it to a size.
// A file is read by positioned reads (platform::FileBytes), so a file that
// shrinks while it is read is refused with a message.

#include "kgraph/gsbitmap.h"
#include "kgraph/stretch.h"
#include "platform/fileread.h"
#include "ucl/win/windowshandle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kgraph {

class BitmapReader {
public:
    // A bitmap file.
    BitmapReader(const char* fileName, sizecheck_t check, int userValue);
    // The bytes of a bitmap file in memory; they must outlive the reader.
    BitmapReader(const unsigned char* file, std::size_t size, sizecheck_t check, int userValue);
    // A header block (the header, its palette at biSize) and rows in memory,
    // as GSBitmap::loadFromMemory takes them; they must outlive the reader.
    BitmapReader(const BITMAPINFOHEADER* header, std::size_t headerBlockLength, const unsigned char* rows,
                 std::size_t rowLength, sizecheck_t check, int userValue);
    BitmapReader(const BitmapReader&) = delete;
    BitmapReader& operator=(const BitmapReader&) = delete;
    ~BitmapReader();

    std::size_t width() const { return layout.width; }
    std::size_t height() const { return layout.height; }

    // Makes `picture` the whole picture in the colour form. On a refusal
    // `picture` is unchanged.
    void decode(GSBitmap& picture);
    // Makes `picture` the colour form of `window` stretched to width x
    // height: bit for bit what decode, cutting the window out (white beyond
    // the picture) and GSBitmap::resize give. Every pixel value is checked
    // against the palette in one pass first, as decode does; then only the
    // rows and columns the stretch reads are read and expanded. A window
    // checkWindow refuses and a width or height of 0 are refused. On a
    // refusal `picture` is unchanged.
    void stretch(const PictureWindow& window, unsigned width, unsigned height, GSBitmap& picture);
    // The same with the area stretch (kgraph/areastretch.h): the window's
    // rows are read once each, in order, in pieces, and fed to it.
    void stretchByArea(const PictureWindow& window, unsigned width, unsigned height, GSBitmap& picture);

    // What the header says of the source, once checked.
    struct Layout {
        std::size_t width = 0;
        std::size_t height = 0;
        unsigned bitCount = 0;
        std::size_t sourceStride = 0;
        std::size_t sourceBytes = 0;
        std::size_t pictureStride = 0;
        std::size_t pictureBytes = 0;
        unsigned paletteEntries = 0;
    };

private:
    class Rows;

    void readFile(sizecheck_t check, int userValue);
    void examine(const BITMAPINFOHEADER& header, const unsigned char* block, std::size_t blockLength,
                 sizecheck_t check, int userValue);
    void checkIndices();
    // What both stretches refuse before reading a row: a window checkWindow
    // refuses, a size of 0, a pixel value beyond the palette.
    void checkStretch(const PictureWindow& window, unsigned width, unsigned height);
    [[noreturn]] void refuseShortRead() const;

    ucl::win::FileHandle file;
    std::unique_ptr<platform::ByteSource> headerSource;
    // The rows' own block when they do not follow the header in one file.
    std::unique_ptr<platform::ByteSource> rowBlock;
    platform::ByteSource* rowSource = nullptr;
    std::uint64_t rowsAt = 0;
    Layout layout;
    unsigned char palette[4 * 256] = {};
    // For 1, 2, 4 and 8 bits: whether a byte of full pixels holds a value
    // beyond the palette.
    bool badByte[256] = {};
};

} // namespace kgraph

#endif
