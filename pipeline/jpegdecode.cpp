// JPEG through libjpeg-turbo's scanline interface, upright as the EXIF
// orientation (read by libexif) says. The library parses, checks and
// decodes, scaled in the DCT when asked, and skips or crops the rows and
// columns no one reads; this file chooses the scale, bounds what a file may
// make the library hold or do, refuses damage the library reads past, turns
// the rows upright and CMYK into RGB.

#include "pipeline/codecs.h"
#include "pipeline/codecsupport.h"
#include "pipeline/streamedfit.h"

#include <libexif/exif-data.h>

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// After jpeglib.h: the inverse DCT's module, whose routines are chosen below.
#include <jpegint.h>
#include <jerror.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <new>
#include <string>
#include <vector>

namespace pipeline {

namespace {

// How much of a file is read at a time: the library's input and the walks
// over the markers below.
constexpr std::size_t readBlock = std::size_t{64} << 10;

// The zero bytes a scan of arithmetic-coded data may take after its data.
// The decoder reads two bytes ahead of its decisions and an encoder leaves
// out the zero bytes its code ends with: the code of the last blocks, where
// their decisions kept to the bottom of the coding interval, as those of
// blocks of one flat colour do. Such a block costs the decoder one or two
// decisions of their more probable symbol, each under 2 bits, so the zeros
// a valid scan takes grow with the blocks decoded on them: at most 4 (1 to
// 3 in valid files of photos, drawings and noise) and 2 bits for each block
// decoded on them (a photo whose last 64 rows are one grey takes about half
// a bit a block). Data cut short makes the decoder take its decisions on
// zeros where the code held other bytes, which costs it far more: tens of
// them in the last blocks of a photo cut by a few bytes, hundreds in a row
// of blocks cut in the middle. A cut whose zeros stay within that (of one
// of the last bytes of a photo, say) is a valid code of another end of the
// picture, which no decoder can tell from the real one.
constexpr unsigned maximumZerosAfterData = 4;
constexpr unsigned zeroBitsPerBlock = 2;

// The bytes of a file one block at a time, for walking its markers.
class Cursor {
public:
    explicit Cursor(platform::ByteSource& bytes) : bytes(bytes), scratch(readBlock) {}

    std::uint64_t size() const { return bytes.size(); }

    // The byte at `offset`, which must lie in the file.
    unsigned char at(std::uint64_t offset)
    {
        if (offset < from || offset - from >= held) {
            held = static_cast<std::size_t>(std::min<std::uint64_t>(readBlock, bytes.size() - offset));
            from = offset;
            block = bytes.view(from, held, scratch.data());
            if (!block)
                throw std::runtime_error("Unable to read file!");
        }
        return block[offset - from];
    }

    platform::ByteSource& bytes;

private:
    std::vector<unsigned char> scratch;
    const unsigned char* block = nullptr;
    std::uint64_t from = 0;
    std::size_t held = 0;
};

struct ExifDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// The EXIF orientation, 1 to 8; 1 (upright as stored) when the file has
// none or an unusable one. The EXIF block is found as libexif finds it in
// a whole file, which the library once was given: past the start marker,
// fill bytes and application segments, up to the first APP1 segment that
// starts with the EXIF header; anything else first means there is none.
// Only that segment is read and handed to the library.
//
//   FF D8 | FF En length (2, big-endian) data ... | FF E1 length "Exif\0\0" block
int orientationOf(Cursor& file)
{
    static const unsigned char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    // The library takes at most 4 GiB - 1 and counts against that.
    std::uint64_t left = std::min<std::uint64_t>(file.size(), 0xFFFFFFFFu);
    std::uint64_t at = 0;
    const auto startsExif = [&](std::uint64_t offset) {
        for (std::size_t i = 0; i < sizeof exifHeader; ++i)
            if (file.at(offset + i) != exifHeader[i])
                return false;
        return true;
    };
    // A JPEG starts with its start marker, never with the EXIF header.
    if (left < 6 || startsExif(0))
        return 1;
    bool found = false;
    while (left >= 3) {
        while (left && file.at(at) == 0xFF) {
            ++at;
            --left;
        }
        if (left && file.at(at) == 0xD8) {
            ++at;
            --left;
            continue;
        }
        if (left >= 9 && file.at(at) == 0xE1 && startsExif(at + 3)) {
            found = true;
            break;
        }
        if (left >= 3 && file.at(at) >= 0xE0 && file.at(at) <= 0xEF) {
            ++at;
            --left;
            const std::uint64_t length = (std::uint64_t{file.at(at)} << 8) | file.at(at + 1);
            if (length > left)
                return 1;
            at += length;
            left -= length;
            continue;
        }
        return 1;
    }
    if (!found)
        return 1;
    ++at;
    --left;
    const std::uint64_t length = (std::uint64_t{file.at(at)} << 8) | file.at(at + 1);
    if (length > left || length < 2)
        return 1;
    std::vector<unsigned char> block(static_cast<std::size_t>(length - 2));
    if (!file.bytes.copy(at + 2, block.size(), block.data()))
        throw std::runtime_error("Unable to read file!");

    std::unique_ptr<ExifData, ExifDeleter> exif(exif_data_new());
    if (!exif)
        return 1;
    // Only the tag is wanted: no repairs of the block.
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), block.data(), static_cast<unsigned int>(block.size()));
    ExifEntry* entry = exif_data_get_entry(exif.get(), EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
    return value >= 1 && value <= 8 ? value : 1;
}

// The scans of a JPEG, counted from its markers without decoding:
//
//   FF D8 | FF xx length (2, big-endian) segment ... | FF DA length header, entropy-coded data ... | FF D9
//
// Entropy-coded data runs to the next marker that is not a stuffed byte
// (FF 00) or a restart (FF D0 to FF D7). Counting stops at the end marker
// or at the end of the bytes (the decoder refuses what is cut).
std::size_t scansOf(Cursor& file)
{
    const std::uint64_t size = file.size();
    std::size_t scans = 0;
    std::uint64_t at = 2;
    while (at + 1 < size) {
        if (file.at(at) != 0xFF) {
            ++at;
            continue;
        }
        const unsigned char marker = file.at(at + 1);
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            ++at;
            continue;
        }
        if (marker == 0xD9)
            break;
        if (at + 4 > size)
            break;
        const std::uint64_t length = (std::uint64_t{file.at(at + 2)} << 8) | file.at(at + 3);
        at += 2 + length;
        if (marker == 0xDA)
            ++scans;
        if (scans > kgraph::maximumJpegScans)
            break;
    }
    return scans;
}

// The library's input: the file a block at a time, as the library asks
// for it; skipped segments are not read. At the end of the file the
// library is told so and given an end marker, as libjpeg's own memory
// source does, so a cut file is refused alike whatever it is read from.
//
// Arithmetic-coded data that ends early is not reported by the library:
// at the marker after it the decoder goes on with zero bytes, as the
// coding allows for the last bytes of a scan (an encoder leaves out the
// zero bytes its code ends with), and would invent the rest of the
// picture. So the decoder of arithmetic-coded data is never shown the
// marker: it is handed the zero bytes itself, one at a time, and counted
// against the blocks it decodes on them. A scan that needs more of
// them than a valid end does is refused as damaged at once, wherever in
// the picture; a scan with no data at all is judged alike (an encoder may
// write none for a scan of a few blocks, as libjpeg's does for the last
// but one scan of a progressive 8 x 8 gray picture). The marker is handed
// on only to the marker reader after the scan.
struct Source {
    jpeg_source_mgr manager; // first: the library sees it as the whole
    platform::ByteSource* bytes = nullptr;
    std::uint64_t next = 0; // the first byte not yet handed to the library
    std::vector<unsigned char> scratch;
    // The zero bytes handed to the scan's decoder in place of the marker,
    // and its MCUs decoded since it took the first (through the library's
    // routine, kept here while countingDecodeMcu stands in for it).
    unsigned zeros = 0;
    std::uint64_t mcusOnZeros = 0;
    boolean (*decodeMcu)(j_decompress_ptr, JBLOCKROW*) = nullptr;

    static void start(j_decompress_ptr) {}
    static void end(j_decompress_ptr) {}

    // Whether the entropy decoder of an arithmetic-coded scan is reading:
    // after the scan's header, before its last row of blocks is decoded.
    static bool arithmeticScanReading(j_decompress_ptr info)
    {
        return info->arith_code && info->global_state >= DSTATE_PRELOAD
            && info->input_iMCU_row < info->total_iMCU_rows;
    }

    static boolean countingDecodeMcu(j_decompress_ptr info, JBLOCKROW* blocks)
    {
        auto* source = reinterpret_cast<Source*>(info->src);
        ++source->mcusOnZeros;
        return source->decodeMcu(info, blocks);
    }

    // Another zero byte for the scan's decoder, or the scan refused when
    // it needs more than the blocks decoded on them allow (the MCU being
    // decoded counted whole). From the first on, the scan's MCUs are
    // counted as the library's entropy decoder decodes them.
    static void takeZero(j_decompress_ptr info, Source& source)
    {
        if (source.zeros == 0) {
            if (info->entropy->decode_mcu != countingDecodeMcu) {
                source.decodeMcu = info->entropy->decode_mcu;
                info->entropy->decode_mcu = countingDecodeMcu;
            }
            source.mcusOnZeros = 0;
        }
        const std::uint64_t blocks = (source.mcusOnZeros + 1) * static_cast<unsigned>(info->blocks_in_MCU);
        if (++source.zeros > maximumZerosAfterData + blocks * zeroBitsPerBlock / 8)
            codecs::refuseJpeg("Corrupt JPEG data: premature end of data segment", true);
    }

    // Blocks end where a marker starts, so that a block's first bytes show
    // who reads the marker: the decoder of an arithmetic-coded scan is
    // handed a zero byte instead, the marker reader the block from the
    // marker on.
    static boolean fill(j_decompress_ptr info)
    {
        auto* source = reinterpret_cast<Source*>(info->src);
        const std::uint64_t size = source->bytes->size();
        if (source->next >= size) {
            static const JOCTET endMarker[2] = {0xFF, JPEG_EOI};
            WARNMS(info, JWRN_JPEG_EOF);
            source->manager.next_input_byte = endMarker;
            source->manager.bytes_in_buffer = sizeof endMarker;
            return TRUE;
        }
        auto count = static_cast<std::size_t>(std::min<std::uint64_t>(readBlock, size - source->next));
        const unsigned char* block = source->bytes->view(source->next, count, source->scratch.data());
        if (!block)
            throw std::runtime_error("Unable to read file!");
        std::size_t from = 0;
        const std::size_t marker = markerAt(block, count, 0);
        if (marker > 0) {
            if (arithmeticScanReading(info)) {
                static const JOCTET zero = 0;
                takeZero(info, *source);
                source->manager.next_input_byte = &zero;
                source->manager.bytes_in_buffer = 1;
                return TRUE;
            }
            source->zeros = 0;
            from = marker;
        }
        count = std::min(count, markerStartIn(block, count, from));
        source->next += count;
        source->manager.next_input_byte = block;
        source->manager.bytes_in_buffer = count;
        return TRUE;
    }

    // A marker at `at`: 0xFF bytes followed by a byte that is neither 0 (a
    // stuffed 0xFF) nor a restart (0xD0 to 0xD7, which the decoder reads
    // within its scan). The place after its code; 0 when there is no
    // marker at `at` or the block ends before it shows which.
    static std::size_t markerAt(const unsigned char* block, std::size_t count, std::size_t at)
    {
        if (at >= count || block[at] != 0xFF)
            return 0;
        std::size_t code = at + 1;
        while (code < count && block[code] == 0xFF)
            ++code;
        if (code == count || block[code] == 0 || (block[code] >= 0xD0 && block[code] <= 0xD7))
            return 0;
        return code + 1;
    }

    // Where the first marker from `from` on starts: `count` when there is
    // none, and before a run of 0xFF bytes that reaches the block's end
    // (the next block shows it whole), unless the run starts the block.
    static std::size_t markerStartIn(const unsigned char* block, std::size_t count, std::size_t from)
    {
        std::size_t at = from;
        while (at < count) {
            const void* found = std::memchr(block + at, 0xFF, count - at);
            if (!found)
                return count;
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block);
            std::size_t code = at + 1;
            while (code < count && block[code] == 0xFF)
                ++code;
            if (code == count)
                return at > 0 ? at : count;
            if (block[code] != 0 && (block[code] < 0xD0 || block[code] > 0xD7))
                return at;
            at = code + 1;
        }
        return count;
    }

    static void skip(j_decompress_ptr info, long count)
    {
        if (count <= 0)
            return;
        auto* source = reinterpret_cast<Source*>(info->src);
        auto remaining = static_cast<std::uint64_t>(count);
        if (remaining <= source->manager.bytes_in_buffer) {
            source->manager.next_input_byte += remaining;
            source->manager.bytes_in_buffer -= static_cast<std::size_t>(remaining);
            return;
        }
        remaining -= source->manager.bytes_in_buffer;
        source->manager.bytes_in_buffer = 0;
        const std::uint64_t unread = source->bytes->size() - std::min(source->next, source->bytes->size());
        if (remaining <= unread) {
            source->next += remaining;
            return;
        }
        // Past the end: what the memory source does, one end marker after another.
        source->next += unread;
        remaining -= unread;
        while (remaining > source->manager.bytes_in_buffer) {
            remaining -= source->manager.bytes_in_buffer;
            fill(info);
        }
        source->manager.next_input_byte += remaining;
        source->manager.bytes_in_buffer -= static_cast<std::size_t>(remaining);
    }
};

// What libjpeg reports, as the refusals of the other decoders: an error
// stops reading ("JPEG cannot be read: ..."); a warning is damage the
// library would read past (a cut-off scan, a corrupt entropy segment,
// arithmetic-coded data that cannot be), and it is refused too ("JPEG is
// damaged: ..."), which also keeps a damaged file cheap. While the header is
// read warnings are held: an error after one is damage, and a header read
// with one is refused for it.
struct Errors {
    jpeg_error_mgr manager;
    bool holdWarnings = true;
    std::string heldWarning;
};

std::string messageOf(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    return text;
}

void onError(j_common_ptr info)
{
    // The library's own allocation failing is memory running out, told as
    // every other allocation's.
    if (info->err->msg_code == JERR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    const auto* errors = reinterpret_cast<const Errors*>(info->err);
    codecs::refuseJpeg(messageOf(info).c_str(), !errors->heldWarning.empty());
}

void onMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    auto* errors = reinterpret_cast<Errors*>(info->err);
    if (!errors->holdWarnings)
        codecs::refuseJpeg(messageOf(info).c_str(), true);
    if (errors->heldWarning.empty())
        errors->heldWarning = messageOf(info);
}

// The source keeps the marker after arithmetic-coded data from the decoder
// (Source, above), but not one after a run of fill bytes longer than a
// block it reads; the decoder then sees the marker and goes on with zero
// bytes of its own. Data that ends so with more than the scan's last row
// of blocks still to decode is refused as damaged.
void checkArithmeticEnd(j_decompress_ptr info)
{
    const int marker = info->unread_marker;
    if (!info->arith_code || marker == 0 || (marker >= 0xD0 && marker <= 0xD7))
        return;
    if (info->input_iMCU_row + 1 < info->total_iMCU_rows)
        codecs::refuseJpeg("Corrupt JPEG data: premature end of data segment", true);
}

void onProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > static_cast<int>(kgraph::maximumJpegScans))
        codecs::refuseJpeg("Progressive JPEG image has more than 500 scans", false);
    checkArithmeticEnd(decompress);
}

// The library's own inverse DCTs in C, one per DCT scale: exported by
// libjpeg-turbo, declared in a header it does not install.
extern "C" {
void jpeg_idct_islow(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_4x4(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_2x2(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_1x1(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
}

// Every build decodes with the C inverse DCTs. The library's SIMD ones
// compute in 16 bits and saturate where the C ones do not, so a valid file
// with extreme coefficients gave other pixels on a processor with SIMD than
// in a build without (WebAssembly). The other SIMD routines (colour
// conversion, upsampling) give the C ones' bytes and stay. Called once the
// output pass has started, when the library has chosen its routines.
void useExactInverseDct(j_decompress_ptr info)
{
    jpeg_component_info* component = info->comp_info;
    for (int c = 0; c < info->num_components; ++c, ++component) {
        inverse_DCT_method_ptr exact = nullptr;
        switch (component->DCT_scaled_size) {
        case 1: exact = jpeg_idct_1x1; break;
        case 2: exact = jpeg_idct_2x2; break;
        case 4: exact = jpeg_idct_4x4; break;
        case DCTSIZE: exact = jpeg_idct_islow; break;
        default: break; // the other scales have no SIMD routine
        }
        if (exact)
            info->idct->inverse_DCT[c] = exact;
    }
}

static_assert(kgraph::maximumJpegScans == 500, "the message above names the limit");
static_assert(kgraph::maximumJpegCoefficientBytes == std::size_t{320} << 20, "the message below names the limit");

// Orientations 5 to 8 store the picture on its side.
bool turnedOnItsSide(int orientation)
{
    return orientation >= 5;
}

// The stored pixel that shows at column x, row y (both from the top left)
// of the upright picture, for a stored picture of width x height.
void storedPosition(int orientation, std::size_t width, std::size_t height, std::size_t x, std::size_t y,
                    std::size_t& column, std::size_t& row)
{
    switch (orientation) {
    case 2: column = width - 1 - x; row = y; break;           // mirrored left to right
    case 3: column = width - 1 - x; row = height - 1 - y; break; // turned half round
    case 4: column = x; row = height - 1 - y; break;           // mirrored top to bottom
    case 5: column = y; row = x; break;                        // mirrored along the main diagonal
    case 6: column = y; row = height - 1 - x; break;           // to be turned a quarter clockwise
    case 7: column = width - 1 - y; row = height - 1 - x; break; // mirrored along the other diagonal
    case 8: column = width - 1 - y; row = x; break;            // to be turned a quarter anticlockwise
    default: column = x; row = y; break;
    }
}

// Turns a decoded picture upright.
void turnUpright(int orientation, DecodedPicture& picture)
{
    if (orientation == 1)
        return;
    DecodedPicture upright;
    upright.width = turnedOnItsSide(orientation) ? picture.height : picture.width;
    upright.height = turnedOnItsSide(orientation) ? picture.width : picture.height;
    const std::size_t sourceStride = kgraph::rowStride(picture.width, 24);
    const std::size_t stride = kgraph::rowStride(upright.width, 24);
    upright.rows.assign(stride * upright.height, 0);
    for (std::size_t y = 0; y < upright.height; ++y) {
        unsigned char* out = upright.rows.data() + (upright.height - 1 - y) * stride;
        for (std::size_t x = 0; x < upright.width; ++x, out += 3) {
            std::size_t column, row;
            storedPosition(orientation, picture.width, picture.height, x, y, column, row);
            const unsigned char* in = picture.rows.data() + (picture.height - 1 - row) * sourceStride + 3 * column;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    picture.width = upright.width;
    picture.height = upright.height;
    picture.rows.swap(upright.rows);
}

// The smallest of 1/8, 1/4, 1/2 that leaves the fitted square of the
// upright picture at least kgraph::minimumScaledSide pixels on a side; 1/1 when
// none does.
struct ScalingFactor {
    int denominator;
};

ScalingFactor scaleFor(std::size_t width, std::size_t height, Fit fit)
{
    const std::size_t side = fittedSide(width, height, fit);
    for (int denominator : {8, 4, 2})
        if ((side + static_cast<std::size_t>(denominator) - 1) / static_cast<std::size_t>(denominator)
            >= kgraph::minimumScaledSide)
            return ScalingFactor{denominator};
    return ScalingFactor{1};
}

// A JPEG opened and checked up to its first scan, at the DCT scale its
// fitted square asks for, then decoded row by row.
class JpegRows {
public:
    JpegRows(platform::ByteSource& bytes, Fit fit) : file(bytes)
    {
        static_assert(offsetof(Errors, manager) == 0, "the library sees the manager as the whole");
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = onError;
        errors.manager.emit_message = onMessage;
        jpeg_create_decompress(&info);
        progress.progress_monitor = onProgress;
        info.progress = &progress;
        try {
            open(fit);
        } catch (...) {
            jpeg_destroy_decompress(&info);
            throw;
        }
    }
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;
    ~JpegRows() { jpeg_destroy_decompress(&info); }

    int orientation() const { return turned; }
    // The stored picture at the chosen scale.
    std::size_t width() const { return info.output_width; }
    std::size_t height() const { return info.output_height; }
    // The same as shown, upright.
    std::size_t shownWidth() const { return turnedOnItsSide(turned) ? height() : width(); }
    std::size_t shownHeight() const { return turnedOnItsSide(turned) ? width() : height(); }
    // The whole picture as shown, at full size, and the scale's denominator.
    std::size_t fullWidth() const { return uprightWidth; }
    std::size_t fullHeight() const { return uprightHeight; }
    unsigned scale() const { return info.scale_denom; }

    // Decodes the rows top row first, handing wanted(row) ones to
    // take(row, pixels): blue, green and red of the stored columns from
    // `from` on (at least up to `end`); the library skips the others and
    // crops the columns to about [from, end). Then reads on to the end
    // marker, so damage after the last row wanted is refused too.
    template <typename Wanted, typename Take>
    void decode(std::size_t from, std::size_t end, Wanted wanted, Take take)
    {
        jpeg_start_decompress(&info);
        useExactInverseDct(&info);
        checkArithmeticEnd(&info);
        // The library's edges of a cropped row may be smoothed as edges of
        // the picture; two blocks' rows more on each side keep them out of
        // the columns read.
        const std::size_t block = static_cast<std::size_t>(info.max_h_samp_factor * info.min_DCT_scaled_size);
        JDIMENSION cropFrom = 0;
        JDIMENSION cropWidth = info.output_width;
        if (from < end) {
            const std::size_t left = from > 2 * block ? from - 2 * block : 0;
            const std::size_t right = std::min<std::size_t>(end + 2 * block, info.output_width);
            if (left > 0 || right < info.output_width) {
                cropFrom = static_cast<JDIMENSION>(left);
                cropWidth = static_cast<JDIMENSION>(right - left);
                jpeg_crop_scanline(&info, &cropFrom, &cropWidth);
            }
        }
        const std::size_t channels = static_cast<std::size_t>(info.output_components);
        std::vector<unsigned char> row(static_cast<std::size_t>(cropWidth) * channels);
        std::vector<unsigned char> colours(cmyk ? static_cast<std::size_t>(cropWidth) * 3 : 0);
        const std::size_t rowsABlock = static_cast<std::size_t>(info.max_v_samp_factor * info.min_DCT_scaled_size);
        while (info.output_scanline < info.output_height) {
            const std::size_t y = info.output_scanline;
            if (!wanted(y)) {
                // Rows close to the next wanted one are read, which costs
                // less than the library's skip; longer runs are skipped, a
                // row of blocks at a time for arithmetic-coded data, so its
                // end is checked as often as when reading. The last row is
                // always read: a skip to the end takes the library past the
                // rest of the data unread, and damage there would go unseen.
                std::size_t next = y + 1;
                while (next < info.output_height && !wanted(next))
                    ++next;
                if (next - y >= 2 * rowsABlock) {
                    std::size_t count = info.arith_code ? std::min(next - y, rowsABlock) : next - y;
                    if (y + count == info.output_height)
                        --count;
                    jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(count));
                    checkArithmeticEnd(&info);
                    continue;
                }
            }
            JSAMPROW rows[1] = {row.data()};
            if (jpeg_read_scanlines(&info, rows, 1) != 1)
                codecs::refuseJpeg("Premature end of JPEG file", true);
            checkArithmeticEnd(&info);
            if (!wanted(y))
                continue;
            if (cmyk) {
                // CMYK as the programs that write it store it: inverted, so
                // each channel of RGB is the stored C, M or Y times K.
                for (std::size_t x = 0; x < cropWidth; ++x) {
                    const unsigned char* in = row.data() + 4 * x;
                    unsigned char* out = colours.data() + 3 * x;
                    out[0] = static_cast<unsigned char>(in[2] * in[3] / 255);
                    out[1] = static_cast<unsigned char>(in[1] * in[3] / 255);
                    out[2] = static_cast<unsigned char>(in[0] * in[3] / 255);
                }
                take(y, colours.data(), static_cast<std::size_t>(cropFrom));
            } else {
                take(y, row.data(), static_cast<std::size_t>(cropFrom));
            }
        }
        jpeg_finish_decompress(&info);
    }

private:
    void open(Fit fit)
    {
        source.bytes = &file.bytes;
        source.scratch.resize(readBlock);
        source.manager.init_source = Source::start;
        source.manager.fill_input_buffer = Source::fill;
        source.manager.skip_input_data = Source::skip;
        source.manager.resync_to_restart = jpeg_resync_to_restart;
        source.manager.term_source = Source::end;
        info.src = &source.manager;
        jpeg_read_header(&info, TRUE);
        if (!errors.heldWarning.empty())
            codecs::refuseJpeg(errors.heldWarning.c_str(), true);
        errors.holdWarnings = false;
        codecs::checkAnnouncedSize("JPEG", info.image_width, info.image_height);

        turned = orientationOf(file);
        uprightWidth = info.image_width;
        uprightHeight = info.image_height;
        if (turnedOnItsSide(turned))
            std::swap(uprightWidth, uprightHeight);
        codecs::checkFit(uprightWidth, uprightHeight, fit);

        if (info.progressive_mode || info.comps_in_scan < info.num_components) {
            // All the coefficients of a picture coded in several scans are
            // held until the last scan: refused from the header beyond the
            // limit, and a file with too many scans is refused from its
            // markers before any is decoded.
            std::size_t bytes = 0;
            for (int c = 0; c < info.num_components; ++c) {
                const jpeg_component_info& component = info.comp_info[c];
                const auto roundUp = [](std::size_t value, std::size_t multiple) {
                    return (value + multiple - 1) / multiple * multiple;
                };
                bytes += roundUp(component.width_in_blocks, static_cast<std::size_t>(component.h_samp_factor))
                    * roundUp(component.height_in_blocks, static_cast<std::size_t>(component.v_samp_factor))
                    * sizeof(JBLOCK);
            }
            if (bytes > kgraph::maximumJpegCoefficientBytes)
                throw std::runtime_error("JPEG of " + std::to_string(info.image_width) + " x "
                                         + std::to_string(info.image_height) + " pixels in several scans needs "
                                         + std::to_string(bytes >> 20)
                                         + " MiB to decode, over the limit of 320 MiB");
            if (scansOf(file) > kgraph::maximumJpegScans)
                codecs::refuseJpeg("Progressive JPEG image has more than 500 scans", false);
        }

        // Both sides scale alike, so the choice made upright holds stored too.
        const ScalingFactor scale = scaleFor(uprightWidth, uprightHeight, fit);
        info.scale_num = 1;
        info.scale_denom = static_cast<unsigned>(scale.denominator);
        info.dct_method = JDCT_ISLOW;
        cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
        jpeg_calc_output_dimensions(&info);
    }

    Cursor file;
    Source source{};
    jpeg_decompress_struct info{};
    Errors errors;
    jpeg_progress_mgr progress{};
    int turned = 1;
    bool cmyk = false;
    std::size_t uprightWidth = 0;
    std::size_t uprightHeight = 0;
};

} // namespace

void decodeJpeg(platform::ByteSource& bytes, Fit fit, DecodedPicture& picture)
{
    JpegRows jpeg(bytes, fit);
    DecodedPicture decoded;
    decoded.width = jpeg.width();
    decoded.height = jpeg.height();
    const std::size_t stride = kgraph::rowStride(decoded.width, 24);
    decoded.rows.assign(stride * decoded.height, 0);
    jpeg.decode(
        0, decoded.width, [](std::size_t) { return true; },
        [&](std::size_t y, const unsigned char* pixels, std::size_t) {
            std::memcpy(decoded.rows.data() + (decoded.height - 1 - y) * stride, pixels, decoded.width * 3);
        });
    turnUpright(jpeg.orientation(), decoded);
    picture.width = decoded.width;
    picture.height = decoded.height;
    picture.fullWidth = jpeg.fullWidth();
    picture.fullHeight = jpeg.fullHeight();
    picture.scale = jpeg.scale();
    picture.rows.swap(decoded.rows);
}

bool previewJpeg(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size)
{
    // At the scale openWhole reads it: that of the pad fit.
    JpegRows jpeg(bytes, Fit::Pad);
    const std::size_t width = jpeg.shownWidth();
    const std::size_t height = jpeg.shownHeight();
    unsigned previewWidth = 0;
    unsigned previewHeight = 0;
    if (!codecs::previewSize(width, height, longestSide, previewWidth, previewHeight))
        return false;
    StreamedFit fitted(jpeg.width(), jpeg.height(), jpeg.orientation(),
                       kgraph::PictureWindow{0, 0, static_cast<long long>(width), static_cast<long long>(height)},
                       Stretch::Bilinear, false, previewWidth, previewHeight);
    jpeg.decode(
        fitted.firstColumn(), fitted.endColumn(), [&](std::size_t y) { return fitted.wantsRow(y); },
        [&](std::size_t y, const unsigned char* pixels, std::size_t from) { fitted.take(y, pixels, from); });
    fitted.finish(picture);
    size = WholeSize{jpeg.fullWidth(), jpeg.fullHeight(), jpeg.scale()};
    return true;
}

ShownSize openJpeg(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                   const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference)
{
    // A chosen square is cut from the picture openWhole reads: at the scale
    // of the pad fit, which refuses no relation of the sides.
    JpegRows jpeg(bytes, square ? Fit::Pad : fit);
    // Before decoding, which crops the library's output width.
    const ShownSize shown{jpeg.shownWidth(), jpeg.shownHeight()};
    const WholeSize whole{jpeg.fullWidth(), jpeg.fullHeight(), jpeg.scale()};
    kgraph::PictureWindow window = codecs::windowOf(shown.width, shown.height, square ? Fit::Pad : fit);
    bool outside = false;
    if (square)
        outside = !codecs::chosenWindow(*square, whole, shown.width, shown.height, window, area);
    StreamedFit fitted(jpeg.width(), jpeg.height(), jpeg.orientation(), window, stretch, reference != nullptr);
    jpeg.decode(
        fitted.firstColumn(), fitted.endColumn(), [&](std::size_t y) { return fitted.wantsRow(y); },
        [&](std::size_t y, const unsigned char* pixels, std::size_t from) { fitted.take(y, pixels, from); });
    if (outside)
        checkSquareInside(*square, whole);
    if (reference)
        fitted.finishReference(*reference);
    fitted.finish(picture);
    return shown;
}

} // namespace pipeline
