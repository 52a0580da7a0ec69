// Device files: the container and payload readers, the decoded picture
// through the bitmap loader, then encoding and writing it again.

#include "fuzz_support.h"
#include "kpv/kgsfile.h"
#include "pipeline/pipeline.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& name = scratchFile(".kgs");
    const std::string& copy = scratchFile("-copy.kgs");
    writeScratch(name, data, size);
    kpv::KGSFile file;
    try {
        file.loadFromFile(name.c_str());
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
        again.setPicture(info.get(), pixels.get(), storedName.substr(0, 39).c_str());
    } catch (const std::runtime_error&) {
        return 0; // a name the device cannot store
    }
    again.saveToFile(copy.c_str());
    kpv::KGSFile reread;
    reread.loadFromFile(copy.c_str());
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> info2;
    ucl::stl::ArrayPtr<unsigned char> pixels2;
    reread.getPicture(info2, pixels2);
    for (int i = 0; i < 23360; ++i)
        if (pixels.get()[i] != pixels2.get()[i])
            __builtin_trap();
    return 0;
}
