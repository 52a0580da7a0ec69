// TIFF through libtiff: the first page (directory) of a file, in any of the
// photometric kinds, bit depths and layouts (strips, tiles, planes) the
// library's RGBA reader takes, compressed by one of the schemes every build
// holds. The library reads the file through calls on the bytes here, with
// its allocations bounded, and decodes the whole page to RGBA into room
// allocated here after its size has been checked; the rows are then laid
// on white and handed on.

#include "pipeline/codecs.h"
#include "pipeline/codecsupport.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pipeline {

namespace {

// What libtiff may allocate at once, beyond the page's RGBA that is
// allocated here: a strip or tile and its decoding buffers. A page of
// maximumWholeDecodePixels in one strip of 8-bit RGBA fits.
constexpr tmsize_t maximumTiffAllocation = tmsize_t{256} << 20;

// The compression schemes read, in every build alike (the WebAssembly
// build's libtiff holds these and no others); the others are refused by
// name rather than read in one build and not in another.
bool readableCompression(std::uint16_t scheme)
{
    switch (scheme) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return true;
    default:
        return false;
    }
}

// The file as libtiff reads it: positioned reads of the bytes, nothing
// written or mapped.
struct TiffStream {
    platform::ByteSource& bytes;
    std::uint64_t at = 0;
    bool readFailed = false;
    std::string firstError;

    static tmsize_t read(thandle_t handle, void* out, tmsize_t length)
    {
        auto& stream = *static_cast<TiffStream*>(handle);
        const std::uint64_t size = stream.bytes.size();
        if (length <= 0 || stream.at >= size)
            return 0;
        const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), size - stream.at));
        if (!stream.bytes.copy(stream.at, now, static_cast<unsigned char*>(out))) {
            stream.readFailed = true;
            return -1;
        }
        stream.at += now;
        return static_cast<tmsize_t>(now);
    }
    static tmsize_t write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        auto& stream = *static_cast<TiffStream*>(handle);
        std::uint64_t base = 0;
        if (whence == SEEK_CUR)
            base = stream.at;
        else if (whence == SEEK_END)
            base = stream.bytes.size();
        if (offset > UINT64_MAX - base)
            return static_cast<toff_t>(-1);
        stream.at = base + offset;
        return stream.at;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return static_cast<TiffStream*>(handle)->bytes.size(); }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}

    static int error(TIFF*, void* user, const char*, const char* format, va_list arguments)
    {
        auto& stream = *static_cast<TiffStream*>(user);
        if (stream.firstError.empty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, arguments);
            stream.firstError = text;
        }
        return 1;
    }
    static int warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

class TiffRows {
public:
    explicit TiffRows(platform::ByteSource& bytes) : stream{bytes, 0, false, {}}
    {
        std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
        if (!options)
            throw std::bad_alloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maximumTiffAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TiffStream::error, &stream);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &TiffStream::warning, &stream);
        tiff.reset(TIFFClientOpenExt("picture", "rm", &stream, &TiffStream::read, &TiffStream::write,
                                     &TiffStream::seek, &TiffStream::close, &TiffStream::size, &TiffStream::map,
                                     &TiffStream::unmap, options.get()));
        if (!tiff)
            refuse();
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h))
            refuse();
        codecs::checkWholeDecodeSize("TIFF", w, h);
        pictureWidth = w;
        pictureHeight = h;
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
        if (!readableCompression(compression))
            throw std::runtime_error("TIFF cannot be read: its compression (scheme " + std::to_string(compression)
                                     + ") is not one of none, CCITT, LZW, JPEG, PackBits or Deflate");
        // The RGBA reader premultiplies unassociated alpha, except on 8-bit
        // gray, which it hands on as it is stored.
        std::uint16_t photometric = 0;
        std::uint16_t samples = 1;
        std::uint16_t bits = 1;
        std::uint16_t extraCount = 0;
        std::uint16_t* extra = nullptr;
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        straightAlpha = TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)
            && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples == 2
            && bits == 8 && extraCount >= 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
        char why[1024] = "";
        if (!TIFFRGBAImageOK(tiff.get(), why))
            throw std::runtime_error(std::string("TIFF cannot be read: ") + why);
    }

    std::size_t width() const { return pictureWidth; }
    std::size_t height() const { return pictureHeight; }

    template <typename Take>
    void decode(Take take)
    {
        // Not cleared: the reader writes every pixel, and room a damaged
        // file leaves unwritten is never touched.
        const std::size_t pixels = static_cast<std::size_t>(kgraph::allocationCount(pictureWidth * pictureHeight * 4)) / 4;
        const std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[pixels]);
        if (!TIFFReadRGBAImageOriented(tiff.get(), static_cast<std::uint32_t>(pictureWidth),
                                       static_cast<std::uint32_t>(pictureHeight), raster.get(),
                                       ORIENTATION_TOPLEFT, 1)
            || !stream.firstError.empty())
            refuse();
        // A premultiplied colour c under alpha a lies on white as
        // c + 255 - a, a straight one as every format lays it.
        std::vector<unsigned char> row(3 * pictureWidth);
        for (std::size_t y = 0; y < pictureHeight; ++y) {
            const std::uint32_t* in = raster.get() + y * pictureWidth;
            for (std::size_t x = 0; x < pictureWidth; ++x) {
                const unsigned alpha = TIFFGetA(in[x]);
                const unsigned colour[3] = {TIFFGetB(in[x]), TIFFGetG(in[x]), TIFFGetR(in[x])};
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = straightAlpha ? codecs::onWhite(colour[c], alpha)
                                                   : static_cast<unsigned char>(std::min(255u, colour[c] + 255u - alpha));
            }
            take(y, row.data());
        }
    }

private:
    [[noreturn]] void refuse() const
    {
        if (stream.readFailed)
            throw std::runtime_error("Unable to read file!");
        throw std::runtime_error("TIFF is damaged: "
                                 + (stream.firstError.empty() ? std::string("it cannot be read") : stream.firstError));
    }

    TiffStream stream;
    std::unique_ptr<TIFF, TiffCloser> tiff;
    std::size_t pictureWidth = 0;
    std::size_t pictureHeight = 0;
    bool straightAlpha = false;
};

} // namespace

void decodeTiff(platform::ByteSource& bytes, DecodedPicture& picture)
{
    TiffRows tiff(bytes);
    codecs::decodeRows(tiff, picture);
}

ShownSize openTiff(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                   const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference)
{
    TiffRows tiff(bytes);
    return codecs::openRows(tiff, fit, stretch, picture, square, area, reference);
}

bool previewTiff(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size)
{
    TiffRows tiff(bytes);
    return codecs::previewRows(tiff, longestSide, picture, size);
}

} // namespace pipeline
