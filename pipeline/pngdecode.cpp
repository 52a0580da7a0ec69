// PNG through libspng. The library parses and checks the file (signature,
// chunk CRCs, the zlib stream, filters, Adam7) and converts every colour
// type and bit depth to RGBA of 8 or 16 bits per channel, a row at a time;
// this file only reduces, lays the pixels on white and hands the rows on,
// to a whole picture or to the fit, which keeps only what it stretches.

#include "pipeline/codecs.h"
#include "pipeline/codecsupport.h"
#include "pipeline/streamedfit.h"

#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace pipeline {

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// One 16-bit sample as 8 bits, round(v / 257), as the bitmap-side readers
// of 16-bit pictures reduce them.
inline unsigned reduce16(std::uint16_t value)
{
    return (value + 128u - (value >> 8)) >> 8;
}

// Pixels first, first + step, ... below `end` of one RGBA row, of 8 or 16
// bits per channel in host order, as blue, green, red on white at their
// places from `first` on.
void storeRow(const unsigned char* rgba, bool sixteen, std::size_t first, std::size_t end, std::size_t step,
              unsigned char* out)
{
    for (std::size_t x = first; x < end; x += step) {
        unsigned r, g, b, a;
        if (sixteen) {
            std::uint16_t s[4];
            std::memcpy(s, rgba + 8 * x, sizeof s);
            r = reduce16(s[0]);
            g = reduce16(s[1]);
            b = reduce16(s[2]);
            a = reduce16(s[3]);
        } else {
            const unsigned char* p = rgba + 4 * x;
            r = p[0];
            g = p[1];
            b = p[2];
            a = p[3];
        }
        unsigned char* pixel = out + 3 * (x - first);
        pixel[0] = codecs::onWhite(b, a);
        pixel[1] = codecs::onWhite(g, a);
        pixel[2] = codecs::onWhite(r, a);
    }
}

bool isChunk(const unsigned char* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

// The file as libspng reads it, without the chunks of metadata the
// picture does not use: text (tEXt, zTXt, iTXt), colour profiles, EXIF and
// suggested palettes. Whatever their size or number they are passed over
// unread, so neither their inflated text nor their count can cost memory
// or refuse the file. A chunk that does not lie whole in the file is
// handed on for the library to refuse. The bytes are read where they lie,
// as the library asks for them; nothing after the end chunk is read.
//
//   signature (8) | length (4, big-endian) | type (4) | data (length) | CRC (4) | ...
class ChunkFilter {
public:
    explicit ChunkFilter(platform::ByteSource& bytes) : bytes(bytes), size(bytes.size()) {}

    static int read(spng_ctx*, void* user, void* destination, std::size_t length)
    {
        return static_cast<ChunkFilter*>(user)->fill(static_cast<unsigned char*>(destination), length);
    }

    // Whether a read came short: the file shrank while it was read.
    bool failed() const { return readFailed; }

private:
    int fill(unsigned char* out, std::size_t length)
    {
        while (length > 0) {
            if (at == nextChunk && !passOverMetadata())
                return SPNG_IO_ERROR;
            if (at >= size)
                return SPNG_IO_EOF;
            const std::uint64_t now = std::min<std::uint64_t>({length, size - at, nextChunk > at ? nextChunk - at : length});
            if (!bytes.copy(at, static_cast<std::size_t>(now), out)) {
                readFailed = true;
                return SPNG_IO_ERROR;
            }
            out += now;
            at += now;
            length -= static_cast<std::size_t>(now);
        }
        return 0;
    }

    // At a chunk's start: passes over the metadata chunks from here and
    // notes where the next chunk starts. False when the file cannot be read.
    bool passOverMetadata()
    {
        for (;;) {
            if (size - at < 8) {
                nextChunk = size;
                return true;
            }
            unsigned char chunk[8];
            if (!bytes.copy(at, sizeof chunk, chunk)) {
                readFailed = true;
                return false;
            }
            const std::uint64_t length = (std::uint64_t{chunk[0]} << 24) | (std::uint64_t{chunk[1]} << 16)
                | (std::uint64_t{chunk[2]} << 8) | chunk[3];
            const std::uint64_t whole = 12 + length;
            const bool inFile = length <= 0x7FFFFFFFu && whole <= size - at;
            const unsigned char* type = chunk + 4;
            const bool metadata = isChunk(type, "tEXt") || isChunk(type, "zTXt") || isChunk(type, "iTXt")
                || isChunk(type, "iCCP") || isChunk(type, "eXIf") || isChunk(type, "sPLT");
            if (!inFile) {
                nextChunk = size;
                return true;
            }
            if (!metadata || firstChunk) {
                firstChunk = false;
                nextChunk = at + whole;
                return true;
            }
            at += whole;
        }
    }

    platform::ByteSource& bytes;
    std::uint64_t size;
    std::uint64_t at = 0;
    std::uint64_t nextChunk = 8;
    bool firstChunk = true;
    bool readFailed = false;
};

// Adam7: the first column of each pass and the step between its columns.
constexpr std::size_t passFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::size_t passColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

// A PNG opened and checked up to its picture, whose rows are then decoded
// one by one.
class PngRows {
public:
    explicit PngRows(platform::ByteSource& bytes) : filter(bytes), context(spng_ctx_new(0))
    {
        if (!context)
            throw std::bad_alloc();
        spng_ctx* ctx = context.get();
        int code = spng_set_png_stream(ctx, &ChunkFilter::read, &filter);
        if (!code)
            code = spng_set_chunk_limits(ctx, kgraph::maximumPngChunkBytes, kgraph::maximumPngChunkCacheBytes);
        if (!code)
            code = spng_get_ihdr(ctx, &ihdr);
        if (code)
            refuse(code);
        codecs::checkAnnouncedSize("PNG", ihdr.width, ihdr.height);
        if (ihdr.width > kgraph::maximumCodecRowPixels)
            throw std::runtime_error("PNG of " + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height)
                                     + " pixels is over the limit of 2^20 pixels in a row");
    }

    std::size_t width() const { return ihdr.width; }
    std::size_t height() const { return ihdr.height; }
    bool interlaced() const { return ihdr.interlace_method != SPNG_INTERLACE_NONE; }

    // Decodes every row, top row first (pass by pass when interlaced), and
    // hands each to take(row, rgba, sixteen, first column, column step):
    // the pixels of the row's pass lie at their places in a whole row of
    // RGBA. Then checks the chunks after the picture.
    template <typename Take>
    void decode(Take take)
    {
        spng_ctx* ctx = context.get();
        const bool sixteen = ihdr.bit_depth == 16;
        const int format = sixteen ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        const std::size_t rowBytes = width() * (sixteen ? 8 : 4);
        std::unique_ptr<unsigned char[]> row(new unsigned char[rowBytes]);
        int code = spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        while (!code) {
            spng_row_info info{};
            code = spng_get_row_info(ctx, &info);
            if (code || info.row_num >= height() || info.pass < 0 || info.pass > 6)
                break;
            code = spng_decode_row(ctx, row.get(), rowBytes);
            if (code == 0 || code == SPNG_EOI) {
                const int pass = interlaced() ? info.pass : 6;
                take(static_cast<std::size_t>(info.row_num), row.get(), sixteen, passFirstColumn[pass],
                     passColumnStep[pass]);
            }
        }
        if (code != SPNG_EOI)
            refuse(code ? code : SPNG_EINTERNAL);
        // The chunks after the picture, up to the end marker, must be whole too.
        code = spng_decode_chunks(ctx);
        if (code)
            refuse(code);
    }

private:
    [[noreturn]] void refuse(int code) const
    {
        if (filter.failed())
            throw std::runtime_error("Unable to read file!");
        codecs::refusePng(code);
    }

    ChunkFilter filter;
    Context context;
    spng_ihdr ihdr{};
};

} // namespace

void decodePng(platform::ByteSource& bytes, DecodedPicture& picture)
{
    PngRows png(bytes);
    const std::size_t width = png.width();
    const std::size_t height = png.height();
    const std::size_t stride = kgraph::rowStride(width, 24);

    // Rows are stored as they arrive, top row first, in room reserved but
    // not touched: a file that announces many rows and holds few costs only
    // the rows it holds. An interlaced picture fills every row over several
    // passes, so its rows are all made first.
    std::vector<unsigned char> rows;
    if (png.interlaced())
        rows.assign(stride * height, 0);
    else
        rows.reserve(stride * height);
    std::size_t rowsStored = 0;
    png.decode([&](std::size_t y, const unsigned char* rgba, bool sixteen, std::size_t first, std::size_t step) {
        if (!png.interlaced()) {
            rows.resize(rows.size() + stride);
            y = rowsStored++;
        }
        storeRow(rgba, sixteen, first, width, step, &rows[y * stride + 3 * first]);
    });
    if (rows.size() != stride * height)
        codecs::refusePng(SPNG_EINTERNAL);
    codecs::handOverTopRowFirst(rows, width, height, stride, picture);
}

namespace {

// Decodes the rows, handing the fit the pixels it reads.
void decodeFor(PngRows& png, StreamedFit& fitted)
{
    const std::size_t from = fitted.firstColumn();
    const std::size_t end = fitted.endColumn();
    std::vector<unsigned char> pixels(3 * (end - from));
    png.decode([&](std::size_t y, const unsigned char* rgba, bool sixteen, std::size_t first, std::size_t step) {
        if (!fitted.wantsRow(y) || from >= end)
            return;
        std::size_t x = std::max(from, first);
        if ((x - first) % step)
            x += step - (x - first) % step;
        if (x >= end)
            return;
        storeRow(rgba, sixteen, x, end, step, pixels.data() + 3 * (x - from));
        fitted.take(y, pixels.data(), from, first, step);
    });
}

} // namespace

bool previewPng(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size)
{
    PngRows png(bytes);
    const std::size_t width = png.width();
    const std::size_t height = png.height();
    unsigned previewWidth = 0;
    unsigned previewHeight = 0;
    if (!codecs::previewSize(width, height, longestSide, previewWidth, previewHeight))
        return false;
    StreamedFit fitted(width, height, 1,
                       kgraph::PictureWindow{0, 0, static_cast<long long>(width), static_cast<long long>(height)},
                       Stretch::Bilinear, false, previewWidth, previewHeight);
    decodeFor(png, fitted);
    fitted.finish(picture);
    size = WholeSize{width, height, 1};
    return true;
}

ShownSize openPng(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                  const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference)
{
    PngRows png(bytes);
    const std::size_t width = png.width();
    const std::size_t height = png.height();
    kgraph::PictureWindow window = codecs::windowOf(width, height, square ? Fit::Pad : fit);
    bool outside = false;
    if (square)
        outside = !codecs::chosenWindow(*square, WholeSize{width, height, 1}, width, height, window, area);
    else
        codecs::checkFit(width, height, fit);
    StreamedFit fitted(width, height, 1, window, stretch, reference != nullptr);
    decodeFor(png, fitted);
    if (outside)
        checkSquareInside(*square, WholeSize{width, height, 1});
    if (reference)
        fitted.finishReference(*reference);
    fitted.finish(picture);
    return ShownSize{width, height};
}

} // namespace pipeline
