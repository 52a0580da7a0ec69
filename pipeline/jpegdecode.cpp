// JPEG through libjpeg-turbo's TurboJPEG interface, upright as the EXIF
// orientation (read by libexif) says. The library parses, checks and
// decodes, scaled in the DCT when asked; this file chooses the scale, turns
// the decoded picture upright and turns CMYK into RGB.

#include "pipeline/codecs.h"
#include "pipeline/codecsupport.h"

#include <libexif/exif-data.h>
#include <turbojpeg.h>

#include <memory>
#include <stdexcept>

namespace pipeline {

namespace {

struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

struct ExifDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// Warnings are refusals too: a file the library reads past damage in
// (a cut-off scan, a corrupt entropy segment) would give a partly gray
// picture, and stopping at the first one keeps a damaged file cheap.
constexpr int decodeFlags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_ACCURATEDCT;

[[noreturn]] void refuse(tjhandle handle)
{
    codecs::refuseJpeg(tjGetErrorStr2(handle), tjGetErrorCode(handle) == TJERR_WARNING);
}

// The EXIF orientation, 1 to 8; 1 (upright as stored) when the file has
// none or an unusable one.
int orientationOf(const unsigned char* data, std::size_t size)
{
    std::unique_ptr<ExifData, ExifDeleter> exif(exif_data_new());
    if (!exif)
        return 1;
    // Only the tag is wanted: no repairs of the block.
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), data, static_cast<unsigned int>(std::min<std::size_t>(size, 0xFFFFFFFFu)));
    ExifEntry* entry = exif_data_get_entry(exif.get(), EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
    return value >= 1 && value <= 8 ? value : 1;
}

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
tjscalingfactor scaleFor(std::size_t width, std::size_t height, Fit fit)
{
    const std::size_t side = fittedSide(width, height, fit);
    for (int denominator : {8, 4, 2}) {
        const tjscalingfactor factor{1, denominator};
        if ((side + denominator - 1) / denominator >= kgraph::minimumScaledSide)
            return factor;
    }
    return tjscalingfactor{1, 1};
}

tjscalingfactor scaleForSide(std::size_t side)
{
    for (int denominator : {8, 4, 2}) {
        const tjscalingfactor factor{1, denominator};
        if ((side + denominator - 1) / denominator >= kgraph::minimumScaledSide)
            return factor;
    }
    return tjscalingfactor{1, 1};
}

// The scale is chosen from the upright size: by the fit, or for a chosen
// square's side when `chosenSide` is not 0.
void decode(const unsigned char* data, std::size_t size, Fit fit, std::size_t chosenSide, DecodedPicture& picture,
            unsigned& denominator);

} // namespace

void decodeJpeg(const unsigned char* data, std::size_t size, Fit fit, DecodedPicture& picture)
{
    unsigned denominator = 1;
    decode(data, size, fit, 0, picture, denominator);
}

void decodeJpegForSide(const unsigned char* data, std::size_t size, std::size_t side, DecodedPicture& picture,
                       unsigned& denominator)
{
    decode(data, size, Fit::Chosen, side, picture, denominator);
}

void jpegUprightSize(const unsigned char* data, std::size_t size, std::size_t& width, std::size_t& height)
{
    Handle handle(tjInitDecompress());
    if (!handle)
        throw std::bad_alloc();
    int stored = 0, storedHeight = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &stored, &storedHeight, &subsampling, &colorspace) != 0)
        refuse(handle.get());
    codecs::checkAnnouncedSize("JPEG", static_cast<std::size_t>(stored), static_cast<std::size_t>(storedHeight));
    width = static_cast<std::size_t>(stored);
    height = static_cast<std::size_t>(storedHeight);
    if (turnedOnItsSide(orientationOf(data, size)))
        std::swap(width, height);
}

namespace {

void decode(const unsigned char* data, std::size_t size, Fit fit, std::size_t chosenSide, DecodedPicture& picture,
            unsigned& denominator)
{
    Handle handle(tjInitDecompress());
    if (!handle)
        throw std::bad_alloc();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        refuse(handle.get());
    codecs::checkAnnouncedSize("JPEG", static_cast<std::size_t>(width), static_cast<std::size_t>(height));

    const int orientation = orientationOf(data, size);
    std::size_t uprightWidth = static_cast<std::size_t>(width), uprightHeight = static_cast<std::size_t>(height);
    if (turnedOnItsSide(orientation))
        std::swap(uprightWidth, uprightHeight);
    if (fit == Fit::Square) {
        BITMAPINFOHEADER announced{};
        announced.biWidth = static_cast<LONG>(uprightWidth);
        announced.biHeight = static_cast<LONG>(uprightHeight);
        checkSquareSize(0, &announced);
    }

    // Both sides scale alike, so the choice made upright holds stored too.
    const tjscalingfactor scale
        = chosenSide ? scaleForSide(chosenSide) : scaleFor(uprightWidth, uprightHeight, fit);
    denominator = static_cast<unsigned>(scale.denom);
    DecodedPicture decoded;
    decoded.width = static_cast<std::size_t>(TJSCALED(width, scale));
    decoded.height = static_cast<std::size_t>(TJSCALED(height, scale));
    const std::size_t stride = kgraph::rowStride(decoded.width, 24);
    decoded.rows.assign(stride * decoded.height, 0);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    if (!cmyk) {
        if (tjDecompress2(handle.get(), data, size, decoded.rows.data(), static_cast<int>(decoded.width),
                          static_cast<int>(stride), static_cast<int>(decoded.height), TJPF_BGR, decodeFlags)
            != 0)
            refuse(handle.get());
    } else {
        // CMYK as the programs that write it store it: inverted, so each
        // channel of RGB is the stored C, M or Y times K.
        std::vector<unsigned char> inks(decoded.width * 4 * decoded.height);
        if (tjDecompress2(handle.get(), data, size, inks.data(), static_cast<int>(decoded.width),
                          static_cast<int>(decoded.width * 4), static_cast<int>(decoded.height), TJPF_CMYK,
                          decodeFlags)
            != 0)
            refuse(handle.get());
        for (std::size_t y = 0; y < decoded.height; ++y) {
            const unsigned char* in = inks.data() + y * decoded.width * 4;
            unsigned char* out = decoded.rows.data() + y * stride;
            for (std::size_t x = 0; x < decoded.width; ++x, in += 4, out += 3) {
                out[0] = static_cast<unsigned char>(in[2] * in[3] / 255);
                out[1] = static_cast<unsigned char>(in[1] * in[3] / 255);
                out[2] = static_cast<unsigned char>(in[0] * in[3] / 255);
            }
        }
    }
    turnUpright(orientation, decoded);
    picture.width = decoded.width;
    picture.height = decoded.height;
    picture.rows.swap(decoded.rows);
}

} // namespace

} // namespace pipeline
