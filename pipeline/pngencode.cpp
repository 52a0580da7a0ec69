// The 8-level result as a PNG through libspng's encoder: an indexed picture
// of 4 bits a pixel whose palette is the result's colour table, so that a
// viewer shows the levels' grays and reading it back gives the bitmap's
// pixels.

#include "pipeline/pipeline.h"

#include "platform/replacefile.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pipeline {

namespace {

struct EncoderDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

} // namespace

std::vector<unsigned char> encodePng(const kgraph::GSBitmap& working)
{
    const BITMAPINFOHEADER* info = working.header();
    if (!info || working.pixels.empty() || info->biBitCount != 8 || info->biClrUsed == 0 || info->biClrUsed > 16
        || info->biWidth <= 0 || info->biHeight <= 0)
        throw std::logic_error("a PNG is written of a converted picture");
    const auto width = static_cast<std::size_t>(info->biWidth);
    const auto height = static_cast<std::size_t>(info->biHeight);
    const std::size_t sourceStride = kgraph::rowStride(width, 8);
    if (sourceStride * height > static_cast<std::size_t>(working.pixels.size()))
        throw std::runtime_error("GSBitmap: Picture is damaged!");

    std::unique_ptr<spng_ctx, EncoderDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context)
        throw std::bad_alloc();
    spng_ctx* ctx = context.get();
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(width);
    ihdr.height = static_cast<std::uint32_t>(height);
    ihdr.bit_depth = 4;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_plte palette{};
    palette.n_entries = info->biClrUsed;
    const RGBQUAD* colours = working.bitmapInfo.get()->bmiColors;
    for (std::uint32_t i = 0; i < palette.n_entries; ++i)
        palette.entries[i] = spng_plte_entry{colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue, 255};

    // Rows top row first, two pixels a byte, the first in the high bits.
    const std::size_t rowBytes = (width + 1) / 2;
    std::vector<unsigned char> rows(rowBytes * height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* in = working.pixels.get() + (height - 1 - y) * sourceStride;
        unsigned char* out = rows.data() + y * rowBytes;
        for (std::size_t x = 0; x < width; ++x)
            out[x / 2] |= static_cast<unsigned char>((in[x] & 0x0F) << (x % 2 ? 0 : 4));
    }

    int code = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (!code)
        code = spng_set_ihdr(ctx, &ihdr);
    if (!code)
        code = spng_set_plte(ctx, &palette);
    if (!code)
        code = spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t length = 0;
    void* encoded = code ? nullptr : spng_get_png_buffer(ctx, &length, &code);
    if (!encoded)
        throw std::runtime_error(std::string("PNG cannot be written: ") + spng_strerror(code));
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(encoded), static_cast<unsigned char*>(encoded) + length);
    std::free(encoded);
    return bytes;
}

void savePng(const kgraph::GSBitmap& working, const std::string& fileName, platform::ReadOnly readOnly)
{
    if (working.bitmapInfo.empty() || working.pixels.empty())
        return;
    const std::vector<unsigned char> bytes = encodePng(working);
    platform::ReplacingFile file(fileName.c_str(), readOnly);
    if (!file.isOpen() || !file.write(bytes.data(), bytes.size()) || !file.commit())
        throw platform::FileError("Unable to write file!", fileName, file.failure());
}

} // namespace pipeline
