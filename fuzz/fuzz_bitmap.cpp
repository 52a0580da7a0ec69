// Bitmap reading from a file and from memory, then the stretch to the
// device size and both conversions.

#include "fuzz_support.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& name = scratchFile(".bmp");
    writeScratch(name, data, size);
    try {
        kgraph::GSBitmap picture;
        picture.loadFromFile(name.c_str(), nullptr, 0);
        convertBoth(picture);
    } catch (const std::runtime_error&) {
    }
    try {
        kgraph::GSBitmap picture;
        picture.loadFromFile(name.c_str(), pipeline::checkSquareSize, 0);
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
    }
    return 0;
}
