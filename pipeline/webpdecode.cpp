// WebP through libwebp: lossy (VP8, with or without an alpha plane) and
// lossless (VP8L) still pictures. The library checks the RIFF container
// and the coded data and decodes the whole picture to RGBA into room
// allocated here, after its size has been checked; the rows are then laid
// on white and handed on.

#include "pipeline/codecs.h"
#include "pipeline/codecsupport.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pipeline {

namespace {

// RIFF header (12) and the first chunk's header (8) with enough of its
// data for the picture's size: what WebPGetFeatures needs.
constexpr std::size_t headerBytes = 64;

[[noreturn]] void refuseWebp(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
        throw std::runtime_error("WebP is cut short");
    case VP8_STATUS_OUT_OF_MEMORY:
        throw std::bad_alloc();
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        throw std::runtime_error("WebP cannot be read: it uses a feature the library does not support");
    default:
        throw std::runtime_error("WebP is damaged: its data is not valid");
    }
}

class WebpRows {
public:
    explicit WebpRows(platform::ByteSource& bytes)
    {
        const std::uint64_t size = bytes.size();
        unsigned char header[headerBytes] = {};
        const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(size, headerBytes));
        if (first > 0 && !bytes.copy(0, first, header))
            throw std::runtime_error("Unable to read file!");
        WebPBitstreamFeatures features{};
        const VP8StatusCode status = WebPGetFeatures(header, first, &features);
        if (status != VP8_STATUS_OK)
            refuseWebp(status);
        if (features.has_animation)
            throw std::runtime_error("WebP is animated: only still WebP pictures can be read");
        codecs::checkWholeDecodeSize("WebP", static_cast<std::size_t>(features.width),
                                     static_cast<std::size_t>(features.height));
        pictureWidth = static_cast<std::size_t>(features.width);
        pictureHeight = static_cast<std::size_t>(features.height);
        // The RIFF chunk says how long the file is; bytes after it are not
        // the picture's and are not read.
        std::uint64_t length = size;
        if (first >= 12 && header[0] == 'R') {
            const std::uint64_t riff = 8 + (std::uint64_t{header[4]} | (std::uint64_t{header[5]} << 8)
                                            | (std::uint64_t{header[6]} << 16) | (std::uint64_t{header[7]} << 24));
            length = std::min(length, riff);
        }
        if (length > kgraph::maximumPictureBytes)
            throw std::runtime_error("WebP is damaged: its data is not valid");
        data.resize(static_cast<std::size_t>(kgraph::allocationCount(static_cast<std::size_t>(length))));
        if (!bytes.copy(0, data.size(), data.data()))
            throw std::runtime_error("Unable to read file!");
    }

    std::size_t width() const { return pictureWidth; }
    std::size_t height() const { return pictureHeight; }

    template <typename Take>
    void decode(Take take)
    {
        const std::size_t stride = 4 * pictureWidth;
        // Not cleared: the library writes every pixel, and room a damaged
        // file leaves unwritten is never touched.
        const auto bytes = static_cast<std::size_t>(kgraph::allocationCount(stride * pictureHeight));
        const std::unique_ptr<std::uint8_t[]> rgba(new std::uint8_t[bytes]);
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config))
            throw std::logic_error("libwebp of another version");
        config.options.use_threads = 0;
        config.output.colorspace = MODE_RGBA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = rgba.get();
        config.output.u.RGBA.stride = static_cast<int>(stride);
        config.output.u.RGBA.size = bytes;
        const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK)
            refuseWebp(status);
        std::vector<unsigned char>().swap(data);
        std::vector<unsigned char> row(3 * pictureWidth);
        for (std::size_t y = 0; y < pictureHeight; ++y) {
            const std::uint8_t* in = rgba.get() + y * stride;
            for (std::size_t x = 0; x < pictureWidth; ++x, in += 4) {
                row[3 * x] = codecs::onWhite(in[2], in[3]);
                row[3 * x + 1] = codecs::onWhite(in[1], in[3]);
                row[3 * x + 2] = codecs::onWhite(in[0], in[3]);
            }
            take(y, row.data());
        }
    }

private:
    std::size_t pictureWidth = 0;
    std::size_t pictureHeight = 0;
    std::vector<unsigned char> data;
};

} // namespace

void decodeWebp(platform::ByteSource& bytes, DecodedPicture& picture)
{
    WebpRows webp(bytes);
    codecs::decodeRows(webp, picture);
}

ShownSize openWebp(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                   const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference)
{
    WebpRows webp(bytes);
    return codecs::openRows(webp, fit, stretch, picture, square, area, reference);
}

bool previewWebp(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size)
{
    WebpRows webp(bytes);
    return codecs::previewRows(webp, longestSide, picture, size);
}

} // namespace pipeline
