/*
 * Turns plain samples into the bytes of a PNG file held in memory. buildPng writes the header
 * fields, lets appendRows flatten the samples into scanlines, once for a plain picture or once for
 * each interlace pass, deflates them together and wraps each part through pngChunk. The parts of
 * the spec are not checked against each other: a palette or transparency is written whenever it is
 * given, whatever the colour type. An unknown colour type or too few samples ends in an exception.
 */
#include "pngwrite.h"

#include <stdexcept>

#include <zlib.h>

namespace testsupport {

namespace {

void putBig32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// The rows of the sub-picture of every `stepX`-th pixel from `startX` of
// every `stepY`-th row from `startY`, each led by filter type 0.
void appendRows(const PngSpec& spec, std::uint32_t startX, std::uint32_t startY, std::uint32_t stepX,
                std::uint32_t stepY, Bytes& out)
{
    const std::size_t channels = pngChannels(spec.colorType);
    for (std::uint32_t y = startY; y < spec.height; y += stepY) {
        // A pass without columns adds nothing, not even filter bytes: in a picture 4 pixels wide,
        // the second pass starts at column 4 and is empty.
        if (startX >= spec.width)
            return;
        out.push_back(0);
        // Starts again with each row, as every scanline begins on a new byte.
        unsigned bitsUsed = 0;
        for (std::uint32_t x = startX; x < spec.width; x += stepX)
            for (std::size_t c = 0; c < channels; ++c) {
                // The index is widened before multiplying, and at() throws when the spec holds too
                // few samples.
                const std::uint16_t sample = spec.samples.at((std::size_t{y} * spec.width + x) * channels + c);
                if (spec.bitDepth == 16) {
                    out.push_back(static_cast<unsigned char>(sample >> 8));
                    out.push_back(static_cast<unsigned char>(sample));
                } else if (spec.bitDepth == 8) {
                    out.push_back(static_cast<unsigned char>(sample));
                } else {
                    // Samples packed from the high bits of each byte down.
                    if (bitsUsed == 0)
                        out.push_back(0);
                    bitsUsed += spec.bitDepth;
                    // With 4 bits, samples 5 and 9 become 0x50 and then 0x59. A sample of
                    // 2^bitDepth or more would spill into its neighbour's bits.
                    out.back() = static_cast<unsigned char>(out.back() | (sample << (8 - bitsUsed)));
                    // Depths of 1, 2 and 4 divide 8, so the count lands exactly on 8 and the next
                    // sample opens a new byte.
                    bitsUsed %= 8;
                }
            }
    }
}

} // namespace

std::size_t pngChannels(std::uint8_t colorType)
{
    switch (colorType) {
    case 0: case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    case 6: return 4;
    default: throw std::invalid_argument("no such PNG colour type");
    }
}

Bytes pngChunk(const std::string& type, const Bytes& data)
{
    Bytes chunk;
    putBig32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, hence the 4 bytes skipped.
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    putBig32(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

Bytes buildPng(const PngSpec& spec)
{
    Bytes header;
    putBig32(header, spec.width);
    putBig32(header, spec.height);
    // The two zeros are the compression and filter methods; interlaced becomes 1, which means
    // Adam7.
    header.insert(header.end(), {spec.bitDepth, spec.colorType, 0, 0, static_cast<unsigned char>(spec.interlaced)});

    Bytes raw;
    if (!spec.interlaced) {
        appendRows(spec, 0, 0, 1, 1, raw);
    } else {
        // Start column, start row, column step and row step of each pass, in the order the file
        // must hold them.
        static const std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& pass : passes)
            appendRows(spec, pass[0], pass[1], pass[2], pass[3], raw);
    }
    // Goes into compress as the room available and comes back as the bytes used, to which the
    // buffer is then cut.
    uLongf packedLength = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedLength);
    if (compress(packed.data(), &packedLength, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("zlib refused the rows");
    packed.resize(packedLength);

    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto append = [&file](const Bytes& chunk) { file.insert(file.end(), chunk.begin(), chunk.end()); };
    append(pngChunk("IHDR", header));
    // PLTE has to come before tRNS, and both before IDAT.
    if (!spec.palette.empty())
        append(pngChunk("PLTE", spec.palette));
    if (!spec.transparency.empty())
        append(pngChunk("tRNS", spec.transparency));
    append(pngChunk("IDAT", packed));
    append(pngChunk("IEND", {}));
    return file;
}

} // namespace testsupport
