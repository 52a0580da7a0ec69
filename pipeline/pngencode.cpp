// The 8-level result as a PNG through libspng's encoder: an indexed picture
// of 4 bits a pixel whose palette is the result's colour table, so that a
// viewer shows the levels' grays and reading it back gives the bitmap's
// pixels.

#include "pipeline/pipeline.h"

#include "kpv/kgsfile.h"

#include "platform/replacefile.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pipeline {

namespace {

// Frees the encoder on every way out of encodeIndexed, the throws included.
struct EncoderDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// An indexed PNG of 4 bits a pixel of width x height pixels of at most 16
// colours, from rows of one byte a pixel, bottom row first.
std::vector<unsigned char> encodeIndexed(std::size_t width, std::size_t height, const RGBQUAD* colours,
                                         std::uint32_t colourCount, const unsigned char* pixels,
                                         std::size_t sourceStride)
{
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
    palette.n_entries = colourCount;
    for (std::uint32_t i = 0; i < palette.n_entries; ++i)
        palette.entries[i] = spng_plte_entry{colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue, 255};

    // Rows top row first, two pixels a byte, the first in the high bits.
    const std::size_t rowBytes = (width + 1) / 2;
    // Zero-filled because the loop below ORs each pixel into its half byte. With an odd width the
    // last low half stays 0: 5 pixels take 3 bytes.
    std::vector<unsigned char> rows(rowBytes * height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        // The source is bottom row first, so y = 0 reads its last row, height - 1.
        const unsigned char* in = pixels + (height - 1 - y) * sourceStride;
        unsigned char* out = rows.data() + y * rowBytes;
        // An even x goes to the high half and an odd x to the low one: indices 3 and 5 become
        // 0x35. The mask keeps an index above 15 from spilling into its neighbour.
        for (std::size_t x = 0; x < width; ++x)
            out[x / 2] |= static_cast<unsigned char>((in[x] & 0x0F) << (x % 2 ? 0 : 4));
    }

    // Each step runs only while code is 0, so the first failure is the one reported. The buffer
    // option comes before encoding, as the output goes to memory that the library allocates.
    int code = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (!code)
        code = spng_set_ihdr(ctx, &ihdr);
    if (!code)
        code = spng_set_plte(ctx, &palette);
    // SPNG_FMT_PNG takes the rows exactly as the header describes them, so their total must be
    // rowBytes * height. Finalizing also writes the end chunk.
    if (!code)
        code = spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t length = 0;
    // From here the buffer belongs to the caller, who releases it with free() once it is copied.
    void* encoded = code ? nullptr : spng_get_png_buffer(ctx, &length, &code);
    if (!encoded)
        throw std::runtime_error(std::string("PNG cannot be written: ") + spng_strerror(code));
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(encoded), static_cast<unsigned char*>(encoded) + length);
    std::free(encoded);
    return bytes;
}

} // namespace

std::vector<unsigned char> encodePng(const kgraph::GSBitmap& working)
{
    const BITMAPINFOHEADER* info = working.header();
    // A palette of 4-bit indices holds at most 16 colours. Heights of 0 or less are refused, which
    // also keeps out top-down bitmaps, since encodeIndexed expects the bottom row first.
    if (!info || working.pixels.empty() || info->biBitCount != 8 || info->biClrUsed == 0 || info->biClrUsed > 16
        || info->biWidth <= 0 || info->biHeight <= 0)
        throw std::logic_error("a PNG is written of a converted picture");
    const auto width = static_cast<std::size_t>(info->biWidth);
    const auto height = static_cast<std::size_t>(info->biHeight);
    const std::size_t sourceStride = kgraph::rowStride(width, 8);
    // Checked before encoding, which reads height rows of sourceStride bytes without looking at
    // the buffer's size.
    if (sourceStride * height > static_cast<std::size_t>(working.pixels.size()))
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    return encodeIndexed(width, height, working.bitmapInfo.get()->bmiColors, info->biClrUsed, working.pixels.get(),
                         sourceStride);
}

namespace {

// Commit comes last and only after a complete write; a failure at any of the three steps throws
// with the file's own reason.
void writeBytes(const std::vector<unsigned char>& bytes, const std::string& fileName, platform::ReadOnly readOnly)
{
    platform::ReplacingFile file(fileName.c_str(), readOnly);
    if (!file.isOpen() || !file.write(bytes.data(), bytes.size()) || !file.commit())
        throw platform::FileError("Unable to write file!", fileName, file.failure());
}

} // namespace

void savePng(const kgraph::GSBitmap& working, const std::string& fileName, platform::ReadOnly readOnly)
{
    // An empty picture leaves the target file alone. Otherwise the encoding is finished before
    // writeBytes opens the target, so a picture that is refused does not touch it either.
    if (working.bitmapInfo.empty() || working.pixels.empty())
        return;
    writeBytes(encodePng(working), fileName, readOnly);
}

void saveThumbnail(const std::string& deviceFile, unsigned size, const std::string& pngFile)
{
    if (size < 1 || size > maximumThumbnailSize)
        throw std::runtime_error("A thumbnail is 1 to " + std::to_string(maximumThumbnailSize) + " pixels");
    // The device file's own form: 8 bits a pixel indexing its grays.
    kpv::KGSFile file;
    file.loadFromFile(deviceFile.c_str());
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> deviceInfo;
    ucl::stl::ArrayPtr<unsigned char> devicePixels;
    file.getPicture(deviceInfo, devicePixels);
    const BITMAPINFOHEADER* info = deviceInfo.empty() ? nullptr : deviceInfo.get();
    // The header must be followed by room for its colours, 4 bytes each, and the pixels must fill
    // every row, because the code below reads both directly.
    if (!info || devicePixels.empty() || info->biBitCount != 8 || info->biClrUsed == 0 || info->biClrUsed > 16
        || info->biWidth <= 0 || info->biHeight <= 0
        || static_cast<std::size_t>(deviceInfo.size()) * sizeof(tagBITMAPINFOHEADER)
            < info->biSize + 4 * std::size_t{info->biClrUsed}
        || static_cast<std::size_t>(devicePixels.size())
            < kgraph::rowStride(static_cast<std::size_t>(info->biWidth), 8) * static_cast<std::size_t>(info->biHeight))
        throw std::runtime_error("File holds no picture!");
    const auto width = static_cast<std::size_t>(info->biWidth);
    const auto height = static_cast<std::size_t>(info->biHeight);
    const std::size_t longer = std::max(width, height);
    // A picture that fits is enlarged by a whole factor: 30 x 20 at size 100 gives 3, so 90 x 60.
    // A larger one has factor 0 and is scaled down: at size 10 it becomes 10 x 6. The floor of 1
    // keeps a very thin picture from losing a side.
    const std::size_t whole = size / longer;
    const std::size_t thumbWidth = std::max<std::size_t>(1, whole ? width * whole : size * width / longer);
    const std::size_t thumbHeight = std::max<std::size_t>(1, whole ? height * whole : size * height / longer);

    // The thumbnail in the device picture's form: its grays, rows
    // bottom-up, each pixel the device pixel under its centre.
    const auto* colours = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const unsigned char*>(info) + info->biSize);
    const std::size_t stride = kgraph::rowStride(thumbWidth, 8);
    const std::size_t sourceStride = kgraph::rowStride(width, 8);
    std::vector<unsigned char> pixels(stride * thumbHeight, 0);
    for (std::size_t y = 0; y < thumbHeight; ++y) {
        // Integer form of (y + 0.5) * height / thumbHeight, always below height. From 20 rows to
        // 6, y = 0 reads row 1 and y = 5 row 18; enlarged 3 times, each row is read three times.
        const std::size_t sourceRow = (2 * y + 1) * height / (2 * thumbHeight);
        for (std::size_t x = 0; x < thumbWidth; ++x)
            pixels[y * stride + x] = devicePixels.get()[sourceRow * sourceStride + (2 * x + 1) * width / (2 * thumbWidth)];
    }
    writeBytes(encodeIndexed(thumbWidth, thumbHeight, colours, info->biClrUsed, pixels.data(), stride), pngFile,
               platform::ReadOnly::Replace);
}

} // namespace pipeline
