#ifndef TESTS_KGS_SUPPORT_H
#define TESTS_KGS_SUPPORT_H

#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"
#include "platform/windows.h"

#include <vector>

namespace testsupport {

// An 8-bit 160 x 146 picture with an 8-entry palette, as the gray
// conversion makes it.
struct DevicePicture {
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[8];
    } info{};
    std::vector<unsigned char> pixels = std::vector<unsigned char>(kpv::picturePixels, 0);

    DevicePicture()
    {
        info.header = kgraph::infoHeader(kpv::pictureWidth, kpv::pictureHeight, 8, 8);
        const unsigned char grays[8] = {0, 36, 73, 109, 146, 182, 219, 255};
        for (int i = 0; i < 8; ++i)
            info.colors[i] = RGBQUAD{grays[i], grays[i], grays[i], 0};
    }
    const BITMAPINFOHEADER* header() const { return &info.header; }
};

} // namespace testsupport

#endif
