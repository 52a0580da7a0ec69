// Device files: the container and payload readers, the decoded picture
// through the bitmap loader, then encoding and writing it again.

#include "kpv/kgsfile.h"
#include "pipeline/pipeline.h"

#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kpv::KGSFile file;
    try {
        file.loadFromMemory(data, size);
    } catch (const std::runtime_error&) {
        return 0;
    }
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> info;
    ucl::stl::ArrayPtr<unsigned char> pixels;
    file.getPicture(info, pixels);
    if (info.empty() || pixels.empty())
        __builtin_trap(); // a file that loads always holds a picture
    kgraph::GSBitmap picture;
    picture.loadFromMemory(info.get(), static_cast<std::size_t>(info.size()) * sizeof(tagBITMAPINFOHEADER),
                           pixels.get(), static_cast<std::size_t>(pixels.size()), nullptr, 0);
    // Encoding the decoded levels again gives them back.
    kpv::KGSFile again;
    const std::string storedName = file.getName();
    try {
        again.setPicture(info.get(), pixels.get(), storedName.substr(0, kpv::maximumNameLength).c_str());
    } catch (const std::runtime_error&) {
        return 0; // a name the device cannot store
    }
    const std::vector<unsigned char> bytes = again.saveToMemory();
    kpv::KGSFile reread;
    reread.loadFromMemory(bytes.data(), bytes.size());
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> info2;
    ucl::stl::ArrayPtr<unsigned char> pixels2;
    reread.getPicture(info2, pixels2);
    for (std::size_t i = 0; i < kpv::picturePixels; ++i)
        if (pixels.get()[i] != pixels2.get()[i])
            __builtin_trap();
    return 0;
}
