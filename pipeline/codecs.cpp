/*
 * Turns picture sizes, fits and chosen squares into the windows and preview sizes the decoders
 * work with, and refuses pictures whose announced size or damage rules them out. The size checks
 * need nothing but a width and a height, so a decoder can run them on a header before it makes
 * room for rows. A refusal leaves as an exception, while previewSize and chosenWindow answer false
 * and leave their outputs as they were.
 */
#include "pipeline/codecs.h"
#include "pipeline/codecsupport.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace pipeline {

std::size_t fittedSide(std::size_t width, std::size_t height, Fit fit)
{
    return fit == Fit::Crop ? std::min(width, height) : std::max(width, height);
}

namespace codecs {

bool previewSize(std::size_t width, std::size_t height, unsigned longestSide, unsigned& previewWidth,
                 unsigned& previewHeight)
{
    const std::size_t longer = std::max(width, height);
    // An empty picture leaves here too, so `longer` is above 0 in the divisions below.
    if (longer <= longestSide)
        return false;
    // 4000 x 3000 with a longest side of 1000 gives 1000 x 750; 5000 x 2 would give a height of 0,
    // which becomes 1.
    previewWidth = static_cast<unsigned>(std::max<std::size_t>(1, width * longestSide / longer));
    previewHeight = static_cast<unsigned>(std::max<std::size_t>(1, height * longestSide / longer));
    return true;
}

static_assert(kgraph::maximumCodecPixels == std::size_t{1} << 28, "the message below names the limit");

void checkAnnouncedSize(const char* format, std::size_t width, std::size_t height)
{
    if (width == 0 || height == 0)
        throw std::runtime_error(std::string(format) + " is damaged: it ends before its picture size");
    // Dividing the limit avoids a product that could overflow: at a height of 16384 a width of
    // 16384 passes and 16385 is refused.
    if (width > kgraph::maximumCodecPixels / height)
        throw std::runtime_error(std::string(format) + " of " + std::to_string(width) + " x " + std::to_string(height)
                                 + " pixels is over the limit of 2^28 pixels");
}

static_assert(kgraph::maximumWholeDecodePixels == std::size_t{1} << 26, "the message below names the limit");

void checkWholeDecodeSize(const char* format, std::size_t width, std::size_t height)
{
    // Runs first because it refuses a height of 0, by which the next line divides.
    checkAnnouncedSize(format, width, height);
    if (width > kgraph::maximumWholeDecodePixels / height)
        throw std::runtime_error(std::string(format) + " of " + std::to_string(width) + " x " + std::to_string(height)
                                 + " pixels is over the limit of 2^26 pixels");
}

void checkFit(std::size_t width, std::size_t height, Fit fit)
{
    if (fit != Fit::Square)
        return;
    BITMAPINFOHEADER announced{};
    announced.biWidth = static_cast<LONG>(width);
    announced.biHeight = static_cast<LONG>(height);
    checkSquareSize(0, &announced);
}

kgraph::PictureWindow windowOf(std::size_t width, std::size_t height, Fit fit)
{
    if (fit == Fit::Square || width == height)
        return kgraph::PictureWindow{0, 0, static_cast<long long>(width), static_cast<long long>(height)};
    const SquareWindow square = windowFor(width, height, fit);
    return kgraph::PictureWindow{square.left, square.top, square.side, square.side};
}

bool chosenWindow(const SquareWindow& square, const WholeSize& whole, std::size_t readWidth,
                  std::size_t readHeight, kgraph::PictureWindow& window, PictureArea* area)
{
    if (!squareInside(square, whole.width, whole.height))
        return false;
    // The square is tested against the picture's own size but placed on the picture as decoded,
    // which may be smaller.
    const SquareWindow chosen = windowOnWhole(square, whole, readWidth, readHeight);
    window = kgraph::PictureWindow{chosen.left, chosen.top, chosen.side, chosen.side};
    if (area)
        *area = pictureAreaOf(readWidth, readHeight, chosen);
    return true;
}

void refusePng(int code)
{
    if (code == SPNG_IO_EOF || code == SPNG_EOF || code == SPNG_EIDAT_TOO_SHORT)
        throw std::runtime_error("PNG is cut short");
    throw std::runtime_error(std::string("PNG is damaged: ") + spng_strerror(code));
}

void refuseJpeg(const char* cause, bool damaged)
{
    throw std::runtime_error(std::string(damaged ? "JPEG is damaged: " : "JPEG cannot be read: ") + cause);
}

} // namespace codecs

} // namespace pipeline
