// Bitmap reading from the bytes of a file and from a header block and rows,
// the bilinear and area stretches to the device size and both conversions.
// The windowed roads (rows read as the stretch needs them) must give what
// decoding the whole picture, cutting its square out and stretching it
// give, bit for bit.

#include "kgraph/areastretch.h"
#include "kgraph/bitmapreader.h"
#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

void convertBoth(const kgraph::GSBitmap& picture)
{
    static const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::GSBitmap fitted;
    fitted.assign(picture);
    fitted.resize(kpv::pictureWidth, kpv::pictureHeight);
    for (bool dithering : {false, true}) {
        kgraph::GSBitmap working;
        pipeline::convertCopy(fitted, working, *table.get(), {}, {130, -7}, dithering);
    }
}

bool samePicture(const kgraph::GSBitmap& a, const kgraph::GSBitmap& b)
{
    return a.pixels.size() == b.pixels.size()
        && std::memcmp(a.pixels.get(), b.pixels.get(), static_cast<std::size_t>(a.pixels.size())) == 0
        && std::memcmp(a.header(), b.header(), sizeof(BITMAPINFOHEADER)) == 0;
}

// Cutting squares of more than this side out in full is too slow to fuzz;
// the roads are compared at a smaller result size, which takes the same
// steps.
constexpr std::size_t largestComparedSide = 256;
constexpr unsigned comparedWidth = 53;
constexpr unsigned comparedHeight = 47;

void compareRoads(const std::uint8_t* data, std::size_t size, const kgraph::GSBitmap& whole)
{
    const BITMAPINFOHEADER* info = whole.header();
    const auto width = static_cast<std::size_t>(info->biWidth);
    const auto height = static_cast<std::size_t>(info->biHeight);
    for (const pipeline::Fit fit : {pipeline::Fit::Crop, pipeline::Fit::Pad}) {
        const pipeline::SquareWindow square = pipeline::windowFor(width, height, fit);
        if (static_cast<std::size_t>(square.side) > largestComparedSide)
            continue;
        kgraph::GSBitmap old;
        old.assign(whole);
        pipeline::fitToSquare(old, fit);
        old.resize(comparedWidth, comparedHeight);
        const kgraph::PictureWindow window{square.left, square.top, square.side, square.side};
        kgraph::GSBitmap windowed;
        kgraph::BitmapReader(data, size, nullptr, 0).stretch(window, comparedWidth, comparedHeight, windowed);
        if (!samePicture(old, windowed))
            __builtin_trap();
        // The area stretch the same way: read from the file as it goes,
        // against the stretch of the decoded picture.
        kgraph::GSBitmap areaOfWhole;
        areaOfWhole.assign(whole);
        kgraph::resizeWindowByArea(areaOfWhole, window, comparedWidth, comparedHeight);
        kgraph::GSBitmap areaRead;
        kgraph::BitmapReader(data, size, nullptr, 0).stretchByArea(window, comparedWidth, comparedHeight, areaRead);
        if (!samePicture(areaOfWhole, areaRead))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        kgraph::GSBitmap picture;
        kgraph::BitmapReader(data, size, nullptr, 0).decode(picture);
        convertBoth(picture);
        compareRoads(data, size, picture);
    } catch (const std::runtime_error&) {
    }
    try {
        kgraph::BitmapReader reader(data, size, pipeline::checkSquareSize, 0);
        const auto side = static_cast<long long>(reader.width());
        kgraph::GSBitmap picture;
        reader.stretch({0, 0, side, side}, kpv::pictureWidth, kpv::pictureHeight, picture);
        reader.stretchByArea({0, 0, side, side}, kpv::pictureWidth, kpv::pictureHeight, picture);
    } catch (const std::runtime_error&) {
    }

    // From memory: the first byte says where the header block ends.
    if (size >= 1) {
        const std::size_t split = std::min<std::size_t>(size - 1, 40 + static_cast<std::size_t>(data[0]) * 4);
        std::vector<unsigned char> header(data + 1, data + 1 + split);
        std::vector<unsigned char> pixels(data + 1 + split, data + size);
        // Aligned copies, as a caller's blocks would be.
        std::vector<BITMAPINFOHEADER> aligned((header.size() + sizeof(BITMAPINFOHEADER) - 1) / sizeof(BITMAPINFOHEADER)
                                              + 1);
        if (!header.empty())
            std::memcpy(aligned.data(), header.data(), header.size());
        try {
            kgraph::GSBitmap picture;
            picture.loadFromMemory(aligned.data(), header.size(), pixels.data(), pixels.size(), nullptr, 0);
            convertBoth(picture);
        } catch (const std::runtime_error&) {
        }
        try {
            kgraph::GSBitmap picture;
            pipeline::openFromMemory(aligned.data(), header.size(), pixels.data(), pixels.size(), picture,
                                     pipeline::Fit::Pad);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
