/*
 * Builds, in memory, image files that are small or cheap to make but announce or unpack to far
 * more, and writes them out for the tests. The table of cases holds a generator for each photo,
 * which runs only when the photo is written, so listing the cases costs almost nothing. Some
 * generators encode a real picture row by row; others take a small valid file and patch its size
 * fields, repeat a part of it or cut it short. Each case also carries the start of the expected
 * refusal, empty where the photo must open. The GIF, TIFF and WebP builders at the end take a
 * specification or pixels and serve the table as well.
 */
#include "hostilephotos.h"

#include "pngwrite.h"

#include <cstdio>
#include <cstdlib>
#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace {

// Raw deflate of `count` zero bytes, byte-aligned at its end and not final:
// copies of it one after the other inflate to copies of the zeros.
Bytes deflatedZeros(std::size_t count)
{
    z_stream stream{};
    // The negative window size asks for raw deflate without the zlib header and checksum, which
    // may appear only once around all the joined copies.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib");
    const Bytes zeros(count, 0);
    // The bound is reckoned for a finished stream, so the extra 64 bytes leave room for what the
    // flush adds.
    Bytes out(deflateBound(&stream, static_cast<uLong>(count)) + 64);
    stream.next_in = const_cast<unsigned char*>(zeros.data());
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // A full flush ends on a whole byte and forgets the earlier data, so a copy never refers back
    // past its own start. Finishing the stream instead would mark the last block, and a reader
    // would stop after the first copy.
    deflate(&stream, Z_FULL_FLUSH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Counts the bytes the pixel data must inflate to: for each row a filter byte and the pixels
// rounded up to whole bytes. At 65535 x 4096 and 1 bit that is 4096 * (1 + 8192) = 33,558,528.
// zeroPng relies on the exact count for both the stream's length and its checksum.
std::size_t rawPngBytes(std::size_t width, std::size_t height, std::size_t bitsPerPixel, bool interlaced)
{
    // A pass without columns or rows has no filter bytes either, so it must count as 0.
    const auto rows = [&](std::size_t w, std::size_t h) { return w && h ? h * (1 + (w * bitsPerPixel + 7) / 8) : 0; };
    if (!interlaced)
        return rows(width, height);
    // The first column and the column step of each of the seven Adam7 passes; the next line has
    // the same for rows.
    static const std::size_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const std::size_t y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::size_t total = 0;
    // The division rounds up: of 32 columns, the second pass takes (32 - 4 + 7) / 8 = 4. The
    // comparison comes first because the sizes are unsigned, and a picture narrower than a pass's
    // first column would wrap to a huge number.
    for (int p = 0; p < 7; ++p)
        total += rows(width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0,
                      height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0);
    return total;
}

void putBigEndian(Bytes& out, std::uint32_t value)
{
    // The shift is signed so that the loop can end below 0. 16384 comes out as 00 00 40 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Makes the 64 x 64 base for the progressive cases: withScans repeats its last scan, and
// announceJpegSize overwrites its size.
Bytes smallProgressiveGrayJpeg()
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself and enlarges it as
    // needed.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = 64;
    info.image_height = 64;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // Has to follow the defaults, which set up the components that the scan script is made for,
    // and precede the start of compression.
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(64);
    while (info.next_scanline < info.image_height) {
        for (std::size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<unsigned char>(x * 4 + info.next_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The address and size are final only after compression has finished. The buffer came from the
    // library's malloc and belongs to the caller, so it is copied and then freed.
    Bytes bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&info);
    return bytes;
}

// A JPEG encoded a row at a time from pixels(x, y, channel), so a huge one
// costs no more than a row.
Bytes encodeJpegRows(unsigned width, unsigned height, int components, J_COLOR_SPACE space, int quality,
                     unsigned char (*pixel)(unsigned x, unsigned y, int channel))
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    // The defaults are derived from the input colour space, so that must be set before this call,
    // and the quality after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(components));
    while (info.next_scanline < info.image_height) {
        // The row is filled before it is written, because writing advances next_scanline, which
        // serves as y here. Channels lie side by side, so a CMYK row of 65500 pixels takes 262,000
        // bytes.
        for (unsigned x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[x * static_cast<unsigned>(components) + static_cast<unsigned>(c)] = pixel(x, info.next_scanline, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&info);
    return bytes;
}

// Smooth colours with a little texture, as a photo has.
unsigned char photoPixel(unsigned x, unsigned y, int channel)
{
    // The products wrap at 32 bits and the shift keeps the top 5, giving a texture of 0 to 31 that
    // is the same on every run.
    const unsigned texture = (x * 2654435761u ^ y * 40503u) >> 27;
    // The base rises by one every 24 columns and 16 rows, with channels 80 apart: x 48, y 32 and
    // channel 1 give 2 + 2 + 80 = 84 plus the texture.
    return static_cast<unsigned char>((x / 24 + y / 16 + static_cast<unsigned>(channel) * 80 + texture) & 0xFF);
}

// The position of the last scan's start (FF DA) and of the end marker.
std::pair<std::size_t, std::size_t> lastScan(const Bytes& jpeg)
{
    std::size_t sos = 0;
    // Within a scan's coded data an FF byte is followed by a stuffed 00 or a restart marker, so FF
    // DA there cannot be mistaken for a start. The search begins after the two bytes of the start
    // marker.
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            sos = i;
    return {sos, jpeg.size() - 2};
}

// Brings the base JPEG to the wanted number of scans by repeating its last one. The Huffman tables
// set before that scan stay in force, so the copies need none of their own. A base that already
// has enough scans gains no copies.
Bytes withScans(std::size_t scans)
{
    Bytes jpeg = smallProgressiveGrayJpeg();
    std::size_t have = 0;
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            ++have;
    const auto [sos, end] = lastScan(jpeg);
    const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(sos), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    // Everything but the end marker is kept, so the copies join the last scan directly and the
    // marker is added once after them.
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    for (; have < scans; ++have)
        out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// Keeps the beginning of an arithmetic-coded test picture and closes it with an end marker, so the
// reader meets a proper end of image with data missing before it. A length beyond the file's takes
// the whole file.
Bytes arithmeticCut(std::size_t length)
{
    const Bytes whole = readFile(testdata("jpeg/testimgari.jpg"));
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(length, whole.size())));
    cut.insert(cut.end(), {0xFF, 0xD9});
    return cut;
}

// Puts the given chunks between the header and the rest of a valid 16 x 16 gray PNG, so a reader
// has to get past them before it reaches the pixels.
Bytes pngWithChunks(const std::vector<Bytes>& chunks)
{
    PngSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.colorType = 0;
    for (std::uint32_t i = 0; i < 256; ++i)
        spec.samples.push_back(static_cast<std::uint16_t>(i));
    const Bytes plain = buildPng(spec);
    // After the signature (8) and the header chunk (25).
    Bytes out(plain.begin(), plain.begin() + 33);
    for (const Bytes& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), plain.begin() + 33, plain.end());
    return out;
}

Bytes pngWithInflatingText()
{
    const Bytes text(20u << 20, 'x');
    // The length goes into compress2 as the room available and comes back as the bytes used, hence
    // the resize afterwards.
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, text.data(), static_cast<uLong>(text.size()), 9);
    packed.resize(length);
    // The keyword and its closing 0, then 1 for compressed text, 0 for the zlib method, and two
    // zeros that end an empty language tag and an empty translated keyword.
    Bytes data{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 1, 0, 0, 0};
    data.insert(data.end(), packed.begin(), packed.end());
    return pngWithChunks({pngChunk("iTXt", data)});
}

Bytes pngWithManyTexts()
{
    // Each chunk is 10 bytes of data and 12 of length, type and checksum, so all of them come to
    // 220,000 bytes; their number is the burden, not their size.
    std::vector<Bytes> chunks(10000, pngChunk("tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}));
    return pngWithChunks(chunks);
}

// A width x height bitmap of 1 bit per pixel, all pixels 0, with a black
// and white palette.
// A bitmap of 1 bit (black and white) or 24 bits, all its pixels 0. With
// `rowsLeftOut` its rows are not made (they are zeros after it).
Bytes zeroBitmap(std::uint32_t width, std::uint32_t height, unsigned bits, bool rowsLeftOut = false)
{
    // Rows are rounded up to 32 bits: 18900 pixels of 1 bit take 591 * 4 = 2364 bytes. The 64-bit
    // type keeps the product with the height from wrapping.
    const std::uint64_t stride = (std::uint64_t{width} * bits + 31) / 32 * 4;
    const std::uint64_t offset = 14 + 40 + (bits == 1 ? 8 : 0);
    // Without its rows the file is just headers, and the case must supply exactly stride * height
    // zeros through zerosAfter. For 8192 x 8192 at 24 bits that is 24576 * 8192 = 201,326,592, the
    // 8192 * 8192 * 3 in the table.
    Bytes file(static_cast<std::size_t>(offset + (rowsLeftOut ? 0 : stride * height)), 0);
    const auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    // The sizes written here and at 34 count the rows even when they are left out, since the
    // finished file has them.
    put(2, offset + stride * height, 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, bits, 2);
    put(34, stride * height, 4);
    // Two colours are declared, and the palette starts at 54. Its first entry stays black, which
    // is the colour of every pixel.
    if (bits == 1) {
        put(46, 2, 4);
        put(58, 0xFFFFFF, 3); // the second colour white
    }
    return file;
}

} // namespace

void writeHostilePhoto(const std::string& path, const HostilePhoto& photo)
{
    // The generator runs here, and its bytes are released as soon as they are written.
    writeFile(path, photo.make());
    // Growing the file makes the new part read as zeros, so even 1 GiB is added without being
    // built in memory.
    if (photo.zerosAfter)
        std::filesystem::resize_file(path, std::filesystem::file_size(path) + photo.zerosAfter);
}

// Builds a valid all-zero PNG without ever holding its raw pixels. A nonzero cutAfter limits the
// compressed stream, not the file: the chunks keep correct lengths and checksums and the end chunk
// still follows, so only pixel data is missing.
Bytes zeroPng(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, std::uint8_t bitDepth,
              bool interlaced, std::size_t cutAfter)
{
    const std::size_t raw = rawPngBytes(width, height, pngChannels(colorType) * bitDepth, interlaced);
    constexpr std::size_t piece = std::size_t{1} << 20;
    Bytes stream{0x78, 0xDA};
    // One MiB of zeros is compressed once and its result repeated. A gray 16384 x 16384 picture
    // has 268,451,840 raw bytes: 256 copies and a rest of 16,384.
    const Bytes whole = deflatedZeros(piece);
    for (std::size_t i = 0; i < raw / piece; ++i)
        stream.insert(stream.end(), whole.begin(), whole.end());
    if (raw % piece) {
        const Bytes rest = deflatedZeros(raw % piece);
        stream.insert(stream.end(), rest.begin(), rest.end());
    }
    // An empty last block (fixed codes), then the Adler-32 of the zeros.
    stream.insert(stream.end(), {0x03, 0x00});
    // Over zeros the low sum of Adler-32 stays at its starting 1 while the high sum grows by 1 a
    // byte, so it equals the byte count modulo 65521. A 6000 x 4000 RGB picture has 72,004,000 raw
    // bytes, which leaves 61,942.
    putBigEndian(stream, static_cast<std::uint32_t>((raw % 65521) << 16 | 1));
    if (cutAfter)
        stream.resize(std::min(cutAfter, stream.size()));

    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    // After depth and colour type come compression method 0, filter method 0 and the interlace
    // flag, where 1 stands for Adam7.
    header.insert(header.end(), {bitDepth, colorType, 0, 0, static_cast<unsigned char>(interlaced ? 1 : 0)});
    const Bytes ihdr = pngChunk("IHDR", header);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    // The stream may be split at any byte, even inside a deflate block, because PNG readers join
    // the data chunks before inflating.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const Bytes idat = pngChunk(
            "IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece))));
        png.insert(png.end(), idat.begin(), idat.end());
    }
    const Bytes iend = pngChunk("IEND", {});
    png.insert(png.end(), iend.begin(), iend.end());
    return png;
}

// Overwrites the size in the first frame header and leaves the coded data alone, so the picture
// claims more than it holds. Both sizes must fit 16 bits, as higher bits are dropped.
void announceJpegSize(Bytes& jpeg, unsigned width, unsigned height)
{
    // Frame headers are C0 to CF apart from C4, C8 and CC, which mark other things. Marker, length
    // and precision fill the first 5 bytes, so height is at 5 and width at 7, each high byte
    // first: 60000 becomes EA 60. The loop's bound keeps the last write inside the data.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const unsigned char marker = jpeg[i + 1];
        if (jpeg[i] == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC) {
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width);
            return;
        }
    }
    throw std::runtime_error("no frame header");
}

// The name becomes the file name and, with other characters turned into underscores, the test's
// name, so names must stay distinct after that change. The sanitizer build also picks the cases it
// skips by the sizes in their names. The refusal is compared as a prefix, so a message may go on
// after it.
std::vector<HostilePhoto> hostilePhotos()
{
    using pipeline::Fit;
    return {
        {"rgba16-interlaced-16384.png", "PNG 16384 x 16384 RGBA 16-bit, interlaced", Fit::Pad,
         [] { return zeroPng(16384, 16384, 6, 16, true); }, ""},
        {"gray8-16384.png", "PNG 16384 x 16384 gray 8-bit", Fit::Pad, [] { return zeroPng(16384, 16384, 0, 8, false); },
         ""},
        {"gray1-65535x4096.png", "PNG 65535 x 4096 gray 1-bit, --fit crop", Fit::Crop,
         [] { return zeroPng(65535, 4096, 0, 1, false); }, ""},
        {"tall-interlaced.png", "PNG 32 x 8,388,384 interlaced 16-bit, cut after its first bytes", Fit::Pad,
         [] { return zeroPng(32, 8388384, 6, 16, true, 200); }, "PNG is cut short"},
        {"progressive-16384.jpg", "progressive JPEG announcing 16384 x 16384", Fit::Pad,
         [] {
             // One gray component at two bytes a coefficient makes 16384 * 16384 * 2 bytes, the
             // 512 MiB of the expected message.
             Bytes jpeg = smallProgressiveGrayJpeg();
             announceJpegSize(jpeg, 16384, 16384);
             return jpeg;
         },
         "JPEG of 16384 x 16384 pixels in several scans needs 512 MiB to decode, over the limit of 320 MiB"},
        {"progressive-501-scans.jpg", "progressive JPEG with 501 scans", Fit::Pad, [] { return withScans(501); },
         "JPEG cannot be read: Progressive JPEG image has more than 500 scans"},
        {"cmyk-65500x600.jpg", "CMYK JPEG 65500 x 600, --fit crop", Fit::Crop,
         [] { return encodeJpegRows(65500, 600, 4, JCS_CMYK, 50, photoPixel); }, ""},
        {"square-6000x4000.png", "6000 x 4000 PNG with --fit square", Fit::Square,
         [] { return zeroPng(6000, 4000, 2, 8, false, 64); }, "Wrong size relation"},
        {"photo-6000x4000-crop.png", "6000 x 4000 PNG, --fit crop", Fit::Crop,
         [] { return zeroPng(6000, 4000, 2, 8, false); }, ""},
        {"photo-6000x4000-pad.png", "6000 x 4000 PNG, --fit pad", Fit::Pad,
         [] { return zeroPng(6000, 4000, 2, 8, false); }, ""},
        {"photo-6000x4000-crop.jpg", "6000 x 4000 baseline JPEG, --fit crop", Fit::Crop,
         [] { return encodeJpegRows(6000, 4000, 3, JCS_RGB, 90, photoPixel); }, ""},
        {"photo-6000x4000-pad.jpg", "6000 x 4000 baseline JPEG, --fit pad", Fit::Pad,
         [] { return encodeJpegRows(6000, 4000, 3, JCS_RGB, 90, photoPixel); }, ""},
        {"arithmetic-cut.jpg", "the first 2,000 bytes of testimgari.jpg and an end marker", Fit::Pad,
         [] { return arithmeticCut(2000); }, "JPEG is damaged: "},
        {"arithmetic-60000x4096.jpg", "5 KB arithmetic-coded JPEG announcing 60000 x 4096", Fit::Pad,
         [] {
             Bytes jpeg = arithmeticCut(5000);
             // The patch comes after the cut, so the frame header must lie within the bytes kept.
             announceJpegSize(jpeg, 60000, 4096);
             return jpeg;
         },
         "JPEG is damaged: "},
        {"inflating-text.png", "20 KB PNG whose iTXt inflates to 20 MiB", Fit::Pad, pngWithInflatingText, ""},
        {"many-texts.png", "PNG with 10,000 tEXt chunks", Fit::Pad, pngWithManyTexts, ""},
        // A chosen square reads what its stretch needs, as the fits do.
        {"gray8-16384-square.png", "PNG 16384 x 16384 gray 8-bit, --square 0,0,100", Fit::Pad,
         [] { return zeroPng(16384, 16384, 0, 8, false); }, "", {0, 0, 100}},
        {"gray1-65535x4096-square.png", "PNG 65535 x 4096 gray 1-bit, --square 0,0,100", Fit::Pad,
         [] { return zeroPng(65535, 4096, 0, 1, false); }, "", {0, 0, 100}},
        {"photo-6000x4000-square.jpg", "6000 x 4000 baseline JPEG, --square 1000,500,3000", Fit::Pad,
         [] { return encodeJpegRows(6000, 4000, 3, JCS_RGB, 90, photoPixel); }, "", {1000, 500, 3000}},
        {"1bit-18900.bmp", "bitmap 18900 x 18900 of 1 bit, --square 0,0,100", Fit::Pad, [] { return zeroBitmap(18900, 18900, 1); }, "",
         {0, 0, 100}},
        // Every row read, whatever the bitmap's size.
        {"rgb24-8192.bmp", "bitmap 8192 x 8192 of 24 bits, --fit pad", Fit::Pad,
         [] { return zeroBitmap(8192, 8192, 24, true); }, "", {}, std::uint64_t{8192} * 8192 * 3},
        {"gray8-16384-outside.png", "PNG 16384 x 16384 gray 8-bit, --square 16300,0,100", Fit::Pad,
         [] { return zeroPng(16384, 16384, 0, 8, false); },
         "The square 16300,0,100 does not lie inside the picture of 16384 x 16384 pixels", {16300, 0, 100}},
        // What follows a picture's end is not read.
        {"gigabyte-after-the-end.png", "6000 x 4000 PNG and 1 GiB after its end, --fit crop", Fit::Crop,
         [] { return zeroPng(6000, 4000, 2, 8, false); }, "", {}, std::uint64_t{1} << 30},
        {"gigabyte-after-the-end.jpg", "6000 x 4000 JPEG and 1 GiB after its end, --fit square", Fit::Square,
         [] { return encodeJpegRows(6000, 4000, 3, JCS_RGB, 90, photoPixel); }, "Wrong size relation", {},
         std::uint64_t{1} << 30},
        // A GIF is decoded row by row; a WebP or TIFF whole, in room that a
        // file holding less than it announces leaves untouched.
        {"one-colour-8192.gif", "GIF 8192 x 8192 of one colour (100 KB)", Fit::Pad,
         [] {
             GifSpec spec;
             spec.canvasWidth = spec.width = 8192;
             spec.canvasHeight = spec.height = 8192;
             return buildGif(spec);
         },
         ""},
        {"frame-65535-on-16384.gif", "GIF canvas 16384 x 16384 with a first frame announcing 65535 x 4096, cut", Fit::Pad,
         [] {
             // A 1 x 1 frame made to announce 65535 x 4096: its size fields
             // follow the header (13), the colour table (6), the image
             // separator and the frame's place (5).
             GifSpec spec;
             spec.canvasWidth = spec.canvasHeight = 16384;
             Bytes file = buildGif(spec);
             // Low byte first: FF FF is 65535, and 00 10 is 0x1000 = 4096. The offset 24 is 13 + 6
             // + 5 and holds only while the palette has two colours and nothing comes before the
             // frame.
             file[24] = 0xFF;
             file[25] = 0xFF;
             file[26] = 0x00;
             file[27] = 0x10;
             return file;
         },
         "GIF is cut short"},
        {"announcing-8192.webp", "lossless WebP header announcing 8192 x 8192, nothing after it", Fit::Pad,
         [] { return webpAnnouncing(8192, 8192); }, "WebP is"},
        {"one-strip-8192.tif", "TIFF announcing 8192 x 8192 RGB in one strip of 3 bytes", Fit::Pad,
         [] {
             TiffSpec spec;
             spec.width = spec.height = 8192;
             // At one byte a sample, this size would need 201,326,592 bytes; the directory
             // truthfully says the strip has 3.
             spec.data = {1, 2, 3};
             return buildTiff(spec);
         },
         "TIFF is damaged"},
    };
}

namespace {

// The write callback for giflib: UserData is the address given to EGifOpen, so that buffer must
// outlive the encoder. Returning the full length reports that everything was taken.
int appendGifBytes(GifFileType* gif, const GifByteType* data, int length)
{
    auto& out = *static_cast<Bytes*>(gif->UserData);
    out.insert(out.end(), data, data + length);
    return length;
}

// Low byte first, as TIFF files marked II and RIFF files store numbers; bits above 16 are dropped.
void put16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

Bytes buildGif(const GifSpec& spec)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &appendGifBytes, &error);
    if (!gif)
        throw std::runtime_error("EGifOpen failed");
    // The palette holds three bytes a colour, and the number of colours must be a power of two, as
    // giflib makes no other maps.
    const int colours = static_cast<int>(spec.palette.size() / 3);
    ColorMapObject* map = GifMakeMapObject(colours, nullptr);
    for (int i = 0; i < colours; ++i)
        map->Colors[i] = GifColorType{spec.palette[3 * i], spec.palette[3 * i + 1], spec.palette[3 * i + 2]};
    // The version is written along with the screen description, so it has to be set before that
    // call.
    EGifSetGifVersion(gif, true);
    // Failures are gathered in ok instead of thrown at once: later writes are skipped, but the map
    // and the encoder are still released.
    bool ok = EGifPutScreenDesc(gif, static_cast<int>(spec.canvasWidth), static_cast<int>(spec.canvasHeight), 8, 0,
                                map) != GIF_ERROR;
    if (spec.transparent >= 0) {
        // The flag 1 turns transparency on, two zeros are the delay, and the last byte is the
        // transparent index. The block applies to the image that follows it.
        const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(spec.transparent)};
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    ok = ok && EGifPutImageDesc(gif, static_cast<int>(spec.left), static_cast<int>(spec.top),
                                static_cast<int>(spec.width), static_cast<int>(spec.height), spec.interlaced,
                                nullptr) != GIF_ERROR;
    std::vector<GifPixelType> line(spec.width);
    auto putRow = [&](std::size_t row) {
        for (std::size_t x = 0; x < spec.width; ++x)
            line[x] = spec.indices.empty() ? 0 : spec.indices[(row * spec.width + x) % spec.indices.size()];
        ok = ok && EGifPutLine(gif, line.data(), static_cast<int>(spec.width)) != GIF_ERROR;
    };
    if (spec.interlaced) {
        // giflib writes lines in the order given, so the caller must do the interlacing. Ten rows
        // go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        for (const auto& [first, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
            for (std::size_t row = first; row < spec.height; row += step)
                putRow(row);
    } else {
        for (std::size_t row = 0; row < spec.height; ++row)
            putRow(row);
    }
    if (spec.secondFrame) {
        // The second frame covers the whole canvas with colour 0, so a reader that painted it over
        // the first would show a different picture wherever the first used other colours.
        ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(spec.canvasWidth), static_cast<int>(spec.canvasHeight),
                                    false, nullptr) != GIF_ERROR;
        std::vector<GifPixelType> zeros(spec.canvasWidth, 0);
        for (unsigned row = 0; row < spec.canvasHeight; ++row)
            ok = ok && EGifPutLine(gif, zeros.data(), static_cast<int>(spec.canvasWidth)) != GIF_ERROR;
    }
    GifFreeMapObject(map);
    // Closing stands before ok in the condition so that it runs even after a failure; it writes
    // the trailer and frees the encoder.
    ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
    if (!ok)
        throw std::runtime_error("giflib could not write the GIF");
    return out;
}

Bytes buildTiff(const TiffSpec& spec)
{
    // Header, then the strip, then the directory and the bits per sample.
    Bytes out{'I', 'I', 42, 0};
    const std::uint32_t stripAt = 8;
    // A directory must start at an even offset, so odd data gets a padding byte: 3 bytes put it at
    // 8 + 3 + 1 = 12.
    const auto directoryAt = static_cast<std::uint32_t>(stripAt + spec.data.size() + (spec.data.size() & 1));
    put32(out, directoryAt);
    out.insert(out.end(), spec.data.begin(), spec.data.end());
    if (spec.data.size() & 1)
        out.push_back(0);
    struct Field {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint16_t fieldCount = 10;
    // The count, ten entries of 12 bytes and the next directory's offset take 126 bytes, so the
    // list of bits follows at 138 in that example. The field count must match the list below,
    // which has to stay in ascending tag order.
    const std::uint32_t bitsAt = directoryAt + 2 + 12 * fieldCount + 4;
    const std::vector<Field> fields{
        {256, 4, 1, spec.width},
        {257, 4, 1, spec.height},
        {258, 3, spec.samples, spec.samples <= 2 ? spec.bits : bitsAt},
        {259, 3, 1, spec.compression},
        {262, 3, 1, spec.photometric},
        {273, 4, 1, stripAt},
        {277, 3, 1, spec.samples},
        {278, 4, 1, spec.height},
        {279, 4, 1, static_cast<std::uint32_t>(spec.data.size())},
        {284, 3, 1, 1},
    };
    put16(out, fieldCount);
    for (const Field& field : fields) {
        put16(out, field.tag);
        put16(out, field.type);
        put32(out, field.count);
        // An entry has 4 bytes for its value, enough for two 16-bit numbers; three or more samples
        // store an offset instead. A single 16-bit value can go out as 32 bits, since its low half
        // comes first.
        if (field.type == 3 && field.count <= 2 && field.tag == 258 && spec.samples == 2) {
            put16(out, spec.bits);
            put16(out, spec.bits);
        } else {
            put32(out, field.value);
        }
    }
    // A zero offset says that no further directory follows.
    put32(out, 0);
    if (spec.samples > 2)
        for (unsigned i = 0; i < spec.samples; ++i)
            put16(out, spec.bits);
    return out;
}

// Expects four bytes a pixel in rows without padding. The encoder's buffer is copied and then
// returned to libwebp; a size of 0 means that encoding failed.
Bytes buildWebp(unsigned width, unsigned height, const Bytes& rgba)
{
    std::uint8_t* coded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                    static_cast<int>(4 * width), &coded);
    if (!size)
        throw std::runtime_error("libwebp could not write the WebP");
    Bytes out(coded, coded + size);
    WebPFree(coded);
    return out;
}

Bytes webpAnnouncing(unsigned width, unsigned height)
{
    // RIFF, the size of what follows, WEBP, the lossless chunk of 5 bytes:
    // its signature byte and 14 bits of width - 1, 14 of height - 1, alpha
    // and version.
    Bytes out{'R', 'I', 'F', 'F'};
    // WEBP takes 4 bytes, the chunk's header 8, and its 5 bytes of data 6 with the padding that
    // makes them even.
    put32(out, 4 + 8 + 6);
    out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    put32(out, 5);
    // Sizes from 1 to 16384 fit; a larger width would spill into the height. For 8192 x 8192 both
    // parts are 8191, which gives 0x07FFDFFF with the alpha and version bits at 0.
    const std::uint32_t bits = (width - 1) | ((height - 1) << 14);
    out.push_back(0x2F);
    put32(out, bits);
    out.push_back(0);
    return out;
}

} // namespace testsupport
