// PNG through libspng. The library parses and checks the file (signature,
// chunk CRCs, the zlib stream, filters, Adam7) and converts every colour
// type and bit depth to RGBA of 8 or 16 bits per channel; this file only
// reduces, lays the pixels on white and stores the rows bottom-up.

#include "pipeline/codecs.h"
#include "pipeline/codecsupport.h"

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

// Channel c under alpha a on white.
inline unsigned char onWhite(unsigned c, unsigned a)
{
    return static_cast<unsigned char>((c * a + 255u * (255u - a)) / 255u);
}

// One RGBA row, of 8 or 16 bits per channel in host order, as blue, green, red on white.
void storeRow(const unsigned char* rgba, bool sixteen, std::size_t width, unsigned char* out)
{
    for (std::size_t x = 0; x < width; ++x, out += 3) {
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
        out[0] = onWhite(b, a);
        out[1] = onWhite(g, a);
        out[2] = onWhite(r, a);
    }
}

} // namespace

void pngSize(const unsigned char* data, std::size_t size, std::size_t& width, std::size_t& height)
{
    Context context(spng_ctx_new(0));
    if (!context)
        throw std::bad_alloc();
    spng_ctx* ctx = context.get();
    int code = spng_set_png_buffer(ctx, const_cast<unsigned char*>(data), size);
    spng_ihdr ihdr{};
    if (!code)
        code = spng_get_ihdr(ctx, &ihdr);
    if (code)
        codecs::refusePng(code);
    codecs::checkAnnouncedSize("PNG", ihdr.width, ihdr.height);
    width = ihdr.width;
    height = ihdr.height;
}

void decodePng(const unsigned char* data, std::size_t size, DecodedPicture& picture)
{
    Context context(spng_ctx_new(0));
    if (!context)
        throw std::bad_alloc();
    spng_ctx* ctx = context.get();
    // The library reads the buffer only; its interface is not const.
    int code = spng_set_png_buffer(ctx, const_cast<unsigned char*>(data), size);
    if (!code)
        code = spng_set_chunk_limits(ctx, kgraph::maximumPngChunkBytes, kgraph::maximumPngChunkCacheBytes);
    spng_ihdr ihdr{};
    if (!code)
        code = spng_get_ihdr(ctx, &ihdr);
    if (code)
        codecs::refusePng(code);
    codecs::checkAnnouncedSize("PNG", ihdr.width, ihdr.height);

    const std::size_t width = ihdr.width;
    const std::size_t height = ihdr.height;
    const bool sixteen = ihdr.bit_depth == 16;
    const int format = sixteen ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    std::size_t decodedSize = 0;
    code = spng_decoded_image_size(ctx, format, &decodedSize);
    if (code)
        codecs::refusePng(code);
    const std::size_t decodedRow = decodedSize / height;
    const std::size_t stride = kgraph::rowStride(width, 24);

    // Rows are stored as they arrive, top row first, in room reserved but
    // not touched: a file that announces many rows and holds few costs only
    // the rows it holds. An interlaced picture fills every row over several
    // passes, so it is decoded whole before it is stored.
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    std::unique_ptr<unsigned char[]> decoded(new unsigned char[interlaced ? decodedSize : decodedRow]);
    std::vector<unsigned char> rows;
    rows.reserve(stride * height);
    auto store = [&](const unsigned char* row) {
        rows.resize(rows.size() + stride);
        storeRow(row, sixteen, width, &rows[rows.size() - stride]);
    };
    code = spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    while (!code) {
        spng_row_info info{};
        code = spng_get_row_info(ctx, &info);
        if (code || info.row_num >= height)
            break;
        unsigned char* row = decoded.get() + (interlaced ? decodedRow * info.row_num : 0);
        code = spng_decode_row(ctx, row, decodedRow);
        if (!interlaced && (code == 0 || code == SPNG_EOI))
            store(row);
    }
    if (code != SPNG_EOI)
        codecs::refusePng(code ? code : SPNG_EINTERNAL);
    // The chunks after the picture, up to the end marker, must be whole too.
    code = spng_decode_chunks(ctx);
    if (code)
        codecs::refusePng(code);
    if (interlaced)
        for (std::size_t y = 0; y < height; ++y)
            store(decoded.get() + decodedRow * y);
    if (rows.size() != stride * height)
        codecs::refusePng(SPNG_EINTERNAL);
    // Bottom row first.
    for (std::size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(rows.begin() + static_cast<std::ptrdiff_t>(top * stride),
                         rows.begin() + static_cast<std::ptrdiff_t>((top + 1) * stride),
                         rows.begin() + static_cast<std::ptrdiff_t>(bottom * stride));

    picture.width = width;
    picture.height = height;
    picture.rows.swap(rows);
}

} // namespace pipeline
