#ifndef KGRAPH_GSBITMAP_H
#define KGRAPH_GSBITMAP_H

// The picture engine: the picture model, the colour table, bitmap reading
// and writing, the size relation check, resampling and the gray conversion.

#include "kgraph/errors.h"
#include "platform/replacefile.h"
#include "platform/windows.h"
#include "ucl/math/extended.h"
#include "ucl/stl/arrayptr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kgraph {

// A variable-length record of 4 + 4 x count bytes: the count, then one
// gray per output level as blue, green, red (all equal) and 0.
struct colortable_t {
    std::uint32_t count;
    RGBQUAD colors[1];
};

// Entry i of a table; entries live past the declared array of one.
inline RGBQUAD* colortableEntries(colortable_t& table)
{
    return table.colors;
}
inline const RGBQUAD* colortableEntries(const colortable_t& table)
{
    return table.colors;
}

// A new table of n entries, entries unset; fill it with resetColortable.
ucl::stl::ArrayPtr<colortable_t> createColortable(std::uint8_t n);
// Sets every entry to the default grays (level i = i x 255 / (n - 1),
// rounded) and returns the same table.
ucl::stl::ArrayPtr<colortable_t> resetColortable(ucl::stl::ArrayPtr<colortable_t> table);
colortable_t& resetColortable(colortable_t& table);

// The weights of blue, green and red in the gray intensity.
struct grayfactors_t {
    float blue = 0.11f;
    float green = 0.59f;
    float red = 0.30f;
};
// The largest weight, either way, that the converter's options and the
// settings files take.
constexpr ucl::math::extended maximumGrayfactor = 1000;

// Contrast in per cent (limited to 0..1000 by the conversion) and a
// brightness offset in gray values (limited to -100..100).
constexpr std::int32_t minimumContrast = 0;
constexpr std::int32_t maximumContrast = 1000;
constexpr std::int32_t minimumBrightness = -100;
constexpr std::int32_t maximumBrightness = 100;
struct adjustment_t {
    std::int32_t contrast = 100;
    std::int32_t brightness = 0;
};

void resetGrayfactors(grayfactors_t& factors);
// Divides the factors by their sum when it lies outside 0.9999..1.0001.
// Throws std::runtime_error, changing nothing, when the sum is 0.
void normalizeGrayfactors(grayfactors_t& factors);
// The level index for the adjusted intensity x (nearest level, ties upward,
// thresholds one above each level value).
unsigned findColorIndex(const colortable_t& table, float x);

// findColorIndex for one table, answered from two small tables. Every
// boundary of the lookup lies at a multiple of one half (a level value plus
// one, or the middle of two level values), so the level is constant between
// two neighbouring halves: it is taken once at each half and once between
// it and the next, and x is placed by floor(2x), which is exact.
//
// The error diffusion waits on this lookup for every pixel, so floor(2x) is
// read from the bits of x (a float-to-integer conversion is slow where it
// must check its range, as in WebAssembly), and each entry keeps its
// level's gray beside the level, saving the diffusion a second lookup.
class LevelLookup {
public:
    explicit LevelLookup(const colortable_t& table);
    unsigned char levelOf(float x) const
    {
        double gray;
        return levelOf(x, gray);
    }
    // The level of x, and its gray in `gray`.
    unsigned char levelOf(float x, double& gray) const
    {
        // Nothing is above a threshold at or below 1; everything is beyond 256.
        if (!(x > 1.0f)) {
            gray = firstGray;
            return 0;
        }
        if (x > 256.0f) {
            gray = lastGray;
            return static_cast<unsigned char>(lastLevel);
        }
        const HalfStep step = halfStepOf(x);
        // Exact halves are rare; a predicted branch keeps them off the
        // path the error diffusion waits on.
        const Entry& entry = __builtin_expect(step.exact, 0) ? atPoint[step.index] : between[step.index];
        gray = entry.gray;
        return entry.level;
    }

    // floor(2x) for 1 < x <= 256, and whether 2x is that whole number.
    struct HalfStep {
        unsigned index;
        bool exact;
    };
    static HalfStep halfStepOf(float x)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        // x = 1.m x 2^e with 0 <= e <= 8: 2x = (1m) >> (22 - e), the 24-bit
        // significand shifted.
        const std::uint32_t significand = (bits & 0x7FFFFFu) | 0x800000u;
        const unsigned shift = 22u - ((bits >> 23) - 127u);
        return {significand >> shift, (significand & ((1u << shift) - 1u)) == 0};
    }

private:
    struct Entry {
        double gray;
        unsigned char level;
    };
    static constexpr int halfSteps = 2 * 256 + 1;
    unsigned lastLevel;
    double firstGray = 0;
    double lastGray = 0;
    Entry atPoint[halfSteps];
    Entry between[halfSteps];
};

struct PictureWindow;

// Lets the caller of a loader refuse a picture, by throwing, after seeing
// its header and before the picture changes.
using sizecheck_t = void (*)(int userValue, const BITMAPINFOHEADER* header);

// Throws SizeRelationError "Wrong size relation (...)" unless the header's
// width and height stand in the relation numerator:denominator.
void checkSizeRelation(const BITMAPINFOHEADER* header, int numerator, int denominator);

// Three blue, green, red bytes mixed with four weights; each channel is the
// truncated weighted sum formed in extended precision.
struct pixel24_t {
    std::uint8_t blue, green, red;
};
pixel24_t mixPixels(const pixel24_t& pa, const pixel24_t& pb, const pixel24_t& pc, const pixel24_t& pd, double wa,
                    double wb, double wc, double wd);

// Row stride in bytes of `width` pixels at `bitCount` bits, padded to 4
// bytes. A header's width times its bit count passes 32 bits, so it is
// computed in 64 (sizeFrom): PictureTooLarge when the stride does not fit
// in a std::size_t (32 bits in WebAssembly), rather than a wrapped one.
inline std::size_t rowStride(std::uint64_t width, unsigned bitCount)
{
    if (bitCount != 0 && width > (UINT64_MAX - 31) / bitCount)
        throw PictureTooLarge();
    return sizeFrom(((width * bitCount + 31) & ~std::uint64_t{31}) / 8);
}

// The 40-byte header of an uncompressed bottom-up picture: one plane, no
// density, the image size stride x height, and `colorsUsed` palette entries
// (used and important) following it.
inline BITMAPINFOHEADER infoHeader(LONG width, LONG height, WORD bitCount, DWORD colorsUsed = 0)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biCompression = BI_RGB;
    if (width > 0 && height > 0)
        header.biSizeImage = static_cast<DWORD>(rowStride(static_cast<std::size_t>(width), bitCount)
                                                * static_cast<std::size_t>(height));
    header.biClrUsed = colorsUsed;
    header.biClrImportant = colorsUsed;
    return header;
}

// A device-independent bitmap in memory: a header-and-palette block and the
// pixel rows, bottom row first. Loads give the colour form (24 bits, blue,
// green, red, 4 spare bytes after the rows); the gray conversion gives the
// converted form (8 bits, one level index per pixel, the colour table as
// palette).
class GSBitmap {
public:
    GSBitmap() = default;
    GSBitmap(const GSBitmap&) = delete;
    GSBitmap& operator=(const GSBitmap&) = delete;
    ~GSBitmap();

    // Makes this picture a copy of `source` with blocks of its own.
    void assign(const GSBitmap& source);
    // Draws the picture 1:1 with its top-left corner at (x, y).
    void draw(HDC dc, int x, int y) const;

    void loadFromFile(const char* fileName, sizecheck_t check, int userValue);
    // `header` is followed in memory by its palette at biSize bytes; the
    // caller vouches that the palette and stride x height pixel bytes exist.
    void loadFromMemory(const BITMAPINFOHEADER* header, const unsigned char* pixels, sizecheck_t check,
                        int userValue);
    // The same with the lengths of both blocks known; nothing outside them
    // is read.
    void loadFromMemory(const BITMAPINFOHEADER* header, std::size_t headerBlockLength, const unsigned char* pixels,
                        std::size_t pixelLength, sizecheck_t check, int userValue);
    // Throws platform::FileError (the message "GSBitmap: Unable to write
    // file!") when the file cannot be written; the previous file stays.
    void saveToFile(const char* fileName, platform::ReadOnly readOnly = platform::ReadOnly::Refuse) const;

    void resize(unsigned width, unsigned height);
    // Resizes `window` of the picture (kgraph/stretch.h) to width x height,
    // bit for bit as cutting the window out, white beyond the picture, and
    // resizing it would, without making the cut-out picture.
    void resizeWindow(const PictureWindow& window, unsigned width, unsigned height);
    void convertToGrayscale(const colortable_t& table, const grayfactors_t& factors, const adjustment_t& adjustment,
                            bool dithering);

    // The header at the start of the header block; null while empty.
    const BITMAPINFOHEADER* header() const
    {
        return bitmapInfo.empty() ? nullptr : &bitmapInfo.get()->bmiHeader;
    }
    const RGBQUAD* palette() const
    {
        return bitmapInfo.empty() ? nullptr : bitmapInfo.get()->bmiColors;
    }

    ucl::stl::ArrayPtr<tagBITMAPINFO> bitmapInfo;
    ucl::stl::ArrayPtr<unsigned char> pixels;
};

} // namespace kgraph

#endif
