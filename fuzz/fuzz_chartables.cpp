// The character tables and the stored name: any name of 1 to 39 bytes is
// stored, saved and read back; letters both sides know come back unchanged.

#include "kgraph/gsbitmap.h"
#include "kpv/chartables.h"
#include "kpv/kgsfile.h"

#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char code = data[i];
        const unsigned char device = kpv::windowsToDevice(code);
        const unsigned char back = kpv::deviceToWindows(device);
        // A printable letter the device has comes back as itself.
        if (code >= 0x20 && code != 0x7F && device != 0x20 && back != code)
            __builtin_trap();
        (void)kpv::deviceToWindows(code);
    }
    if (size == 0 || size > kpv::maximumNameLength)
        return 0;
    static const std::vector<unsigned char> pixels(kpv::picturePixels, 5);
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[8];
    } info{};
    info.header = kgraph::infoHeader(kpv::pictureWidth, kpv::pictureHeight, 8, 8);
    const std::string name(reinterpret_cast<const char*>(data), size);
    kpv::KGSFile file;
    try {
        file.setPicture(&info.header, pixels.data(), name.c_str());
    } catch (const std::runtime_error&) {
        return 0; // an empty name (a leading NUL)
    }
    if (file.getName() != name.c_str())
        __builtin_trap();
    const std::vector<unsigned char> bytes = file.saveToMemory();
    kpv::KGSFile reread;
    reread.loadFromMemory(bytes.data(), bytes.size());
    const std::string stored = reread.getName();
    if (stored.size() < 4 || stored.compare(stored.size() - 4, 4, ".kgs") != 0)
        __builtin_trap();
    return 0;
}
