// GIF through giflib: the first frame of a file, drawn on its canvas (the
// logical screen) as a viewer shows it before any animation: the canvas
// beyond the frame and the frame's transparent pixels lie on white. The
// file is read as the library asks for its bytes and the frame is decoded
// row by row (the rows of an interlaced frame in its four passes), so a
// picture costs one row of memory beside what is kept of it; what follows
// the first frame is never read.

#include "pipeline/codecs.h"
#include "pipeline/codecsupport.h"

#include <gif_lib.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pipeline {

namespace {

// Feeds giflib from a ByteSource, which must outlive it. `at` is the place of the next byte. The
// callback can only answer with a count, so readFailed keeps apart a source that failed and a file
// that simply ended.
struct GifStream {
    platform::ByteSource& bytes;
    std::uint64_t at = 0;
    bool readFailed = false;

    static int read(GifFileType* gif, GifByteType* out, int length)
    {
        auto& stream = *static_cast<GifStream*>(gif->UserData);
        const std::uint64_t size = stream.bytes.size();
        if (length <= 0 || stream.at >= size)
            return 0;
        // Cut to what is left: at 96 of 100 bytes, a request for 10 gets 4. The test above has
        // made sure that the subtraction cannot wrap. giflib takes a short count as a failed read.
        const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), size - stream.at));
        if (!stream.bytes.copy(stream.at, now, out)) {
            stream.readFailed = true;
            return 0;
        }
        stream.at += now;
        return static_cast<int>(now);
    }
};

// Lets unique_ptr close the file on every way out, including a throw from the GifRows constructor.
// The error is dropped, as nothing more is read.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The four passes of an interlaced frame: the first row of each and the
// step between its rows.
constexpr std::size_t passFirstRow[4] = {0, 4, 2, 1};
constexpr std::size_t passRowStep[4] = {8, 8, 4, 2};

// The constructor reads up to the first frame's descriptor, and decode() then takes the rows from
// the same stream, so decode() can run only once for each object. giflib keeps a pointer to the
// stream member, so the object must stay where it was built.
class GifRows {
public:
    explicit GifRows(platform::ByteSource& bytes) : stream{bytes, 0, false}
    {
        int error = 0;
        // giflib reads the header through the callback during this very call, so the stream has to
        // be ready before it. If opening fails there is no gif->Error to ask, hence the separate
        // error variable.
        gif.reset(DGifOpen(&stream, &GifStream::read, &error));
        if (!gif)
            refuse(error);
        // Negative sizes are raised to 0 before the cast, which would turn them into huge numbers.
        canvasWidth = static_cast<std::size_t>(std::max(0, gif->SWidth));
        canvasHeight = static_cast<std::size_t>(std::max(0, gif->SHeight));
        codecs::checkAnnouncedSize("GIF", canvasWidth, canvasHeight);
        // Up to the first frame, taking the transparent colour its
        // graphic control extension names.
        for (;;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
                refuse(gif->Error);
            if (record == TERMINATE_RECORD_TYPE)
                throw std::runtime_error("GIF holds no picture");
            if (record == IMAGE_DESC_RECORD_TYPE)
                break;
            if (record != EXTENSION_RECORD_TYPE)
                refuse(D_GIF_ERR_WRONG_RECORD);
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                refuse(gif->Error);
            // block[0] is the length and the data follows it: bit 0 of block[1] says whether there
            // is a transparent colour, and block[4] is its index. A later control extension
            // replaces an earlier one, and sets -1 if its bit is clear.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 1) ? block[4] : -1;
            // The remaining sub-blocks have to be read through, to the null that ends them, before
            // the next record type can be read.
            while (block)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    refuse(gif->Error);
        }
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
            refuse(gif->Error);
        const GifImageDesc& frame = gif->Image;
        if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0)
            refuse(D_GIF_ERR_IMAGE_DEFECT);
        frameLeft = static_cast<std::size_t>(frame.Left);
        frameTop = static_cast<std::size_t>(frame.Top);
        frameWidth = static_cast<std::size_t>(frame.Width);
        frameHeight = static_cast<std::size_t>(frame.Height);
        // A frame without width or height is let through; decode() then gives a white canvas.
        if (frameWidth > 0 && frameHeight > 0)
            codecs::checkAnnouncedSize("GIF", frameWidth, frameHeight);
        // The frame's own colour table goes before the one for the whole file. Both belong to gif,
        // so the pointer is good as long as gif is open.
        colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!colours || !colours->Colors || colours->ColorCount <= 0)
            refuse(D_GIF_ERR_NO_COLOR_MAP);
    }

    std::size_t width() const { return canvasWidth; }
    std::size_t height() const { return canvasHeight; }

    // Hands each canvas row to `take` once, but not from top to bottom: first the white rows
    // outside the frame, then the frame's rows in file order. The receiver has to go by y.
    template <typename Take>
    void decode(Take take)
    {
        std::vector<unsigned char> white(3 * canvasWidth, 255);
        // The canvas rows the frame does not cover, then the frame's.
        const std::size_t coveredFrom = std::min(frameTop, canvasHeight);
        // With a canvas of 100 rows and a frame of 20 rows at 90, the end is cut from 110 to 100:
        // rows 0 to 89 are white, the frame's first 10 rows are drawn and its last 10 dropped.
        const std::size_t coveredTo = frameWidth && frameHeight ? std::min(frameTop + frameHeight, canvasHeight) : coveredFrom;
        for (std::size_t y = 0; y < canvasHeight; ++y)
            if (y < coveredFrom || y >= coveredTo)
                take(y, white.data());
        if (!frameWidth || !frameHeight)
            return;
        std::vector<GifPixelType> line(frameWidth);
        // One buffer serves every frame row. Columns beside the frame are never written and so
        // stay white.
        std::vector<unsigned char> row = white;
        const std::size_t passes = gif->Image.Interlace ? 4 : 1;
        for (std::size_t pass = 0; pass < passes; ++pass) {
            const std::size_t first = passes == 1 ? 0 : passFirstRow[pass];
            const std::size_t step = passes == 1 ? 1 : passRowStep[pass];
            // In an interlaced frame of 10 rows the passes give 0 and 8, then 4, then 2 and 6,
            // then 1, 3, 5, 7 and 9.
            for (std::size_t frameRow = first; frameRow < frameHeight; frameRow += step) {
                if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frameWidth)) == GIF_ERROR)
                    refuse(gif->Error);
                const std::size_t y = frameTop + frameRow;
                // The row is decoded before it is dropped because the compressed data can only be
                // read in order. The loop must go on, as a later pass can return to rows on the
                // canvas.
                if (y >= canvasHeight)
                    continue;
                for (std::size_t x = 0; x < frameWidth && frameLeft + x < canvasWidth; ++x) {
                    unsigned char* pixel = &row[3 * (frameLeft + x)];
                    const int index = line[x];
                    if (index == transparent) {
                        // White has to be written, not skipped, since the buffer still holds the
                        // row drawn before.
                        pixel[0] = pixel[1] = pixel[2] = 255;
                        continue;
                    }
                    // Comes after the transparent test, so a transparent index may lie outside the
                    // table. Pixels right of the canvas are not checked at all.
                    if (index >= colours->ColorCount)
                        throw std::runtime_error("GIF is damaged: a pixel's colour is not in its colour table");
                    const GifColorType& colour = colours->Colors[index];
                    // Rows are in blue, green, red order.
                    pixel[0] = colour.Blue;
                    pixel[1] = colour.Green;
                    pixel[2] = colour.Red;
                }
                // The buffer is overwritten by the next row, so `take` must use or copy it before
                // returning.
                take(y, row.data());
            }
        }
    }

private:
    [[noreturn]] void refuse(int error) const
    {
        // Asked first, because giflib reports a failed source just like a file that ends early,
        // and the message would blame the GIF.
        if (stream.readFailed)
            throw std::runtime_error("Unable to read file!");
        if (error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON)
            throw std::runtime_error("GIF is cut short");
        if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
            throw std::bad_alloc();
        // GifErrorString gives null for a code it does not know, and a std::string must not be
        // made from null.
        const char* cause = GifErrorString(error);
        throw std::runtime_error(std::string("GIF is damaged: ") + (cause ? cause : "it cannot be read"));
    }

    // Declared before gif, so it is destroyed after it and is still there while giflib closes.
    GifStream stream;
    std::unique_ptr<GifFileType, GifCloser> gif;
    std::size_t canvasWidth = 0;
    std::size_t canvasHeight = 0;
    std::size_t frameLeft = 0;
    std::size_t frameTop = 0;
    std::size_t frameWidth = 0;
    std::size_t frameHeight = 0;
    const ColorMapObject* colours = nullptr;
    // -1 stands for no transparent colour; pixel indexes are unsigned bytes, so none can equal it.
    int transparent = -1;
};

} // namespace

void decodeGif(platform::ByteSource& bytes, DecodedPicture& picture)
{
    GifRows gif(bytes);
    codecs::decodeRows(gif, picture);
}

ShownSize openGif(platform::ByteSource& bytes, Fit fit, Stretch stretch, kgraph::GSBitmap& picture,
                  const SquareWindow* square, PictureArea* area, kgraph::GSBitmap* reference)
{
    GifRows gif(bytes);
    return codecs::openRows(gif, fit, stretch, picture, square, area, reference);
}

bool previewGif(platform::ByteSource& bytes, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize& size)
{
    // This has read no pixel row yet, so a picture that needs no preview costs only its headers.
    GifRows gif(bytes);
    return codecs::previewRows(gif, longestSide, picture, size);
}

} // namespace pipeline
