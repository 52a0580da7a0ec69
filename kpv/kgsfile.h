#ifndef KPV_KGSFILE_H
#define KPV_KGSFILE_H

// A device picture file in memory: the KGS picture of 160 x 146 pixels in
// 8 gray levels as three subfiles of packed 3-bit pixels, the device file
// name, and the KPV container that stores them on disk.

#include "kpv/chartables.h"
#include "platform/replacefile.h"
#include "platform/windows.h"
#include "ucl/stl/arrayptr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class ByteSource;
}

namespace kpv {

// The first 36 bytes of a container file, then its directory entries.
struct kpvfileheader_t {
    char magic[8];
    std::int32_t headerVersion;
    std::int32_t directoryOffset;
    char fileType[4];
    std::int32_t fileTypeVersion;
    std::int32_t subfileCount;
    std::int32_t spare1;
    std::int32_t spare2;

    struct fileinfo_t {
        std::int32_t offset;
        std::int32_t length;
    };
};
static_assert(sizeof(kpvfileheader_t) == 36, "container header is 36 bytes");
static_assert(sizeof(kpvfileheader_t::fileinfo_t) == 8, "directory entry is 8 bytes");

constexpr int pictureWidth = 160;
constexpr int pictureHeight = 146;
constexpr int pictureLevels = 8;
constexpr std::size_t picturePixels = static_cast<std::size_t>(pictureWidth) * pictureHeight;
// The device shows names of at most this many characters.
constexpr std::size_t maximumNameLength = 39;

class KGSFile {
public:
    static constexpr int subfileCount = 3;

    // Encodes a bottom-up 160 x 146 picture of 8 bits per pixel (level
    // indices 0..7, at least 8 palette entries) under `name` (1 to 39
    // characters). Null arguments are ignored. Throws std::runtime_error,
    // changing nothing, on a picture or name it cannot encode.
    void setPicture(const BITMAPINFOHEADER* info, const unsigned char* pixels, const char* name);
    // Decodes the picture into a new 72-byte header-and-palette block and
    // 23,360 pixel bytes. Does nothing while the object holds no picture.
    void getPicture(ucl::stl::ArrayPtr<tagBITMAPINFOHEADER>& info, ucl::stl::ArrayPtr<unsigned char>& pixels) const;
    std::string getName() const { return pvFileName; }

    void loadFromFile(const char* fileName);
    // The same from the bytes of a file in memory; null is ignored.
    void loadFromMemory(const unsigned char* data, std::size_t size);
    // Throws platform::FileError ("Unable to write file!") when the file
    // cannot be written; the previous file stays.
    void saveToFile(const char* fileName, platform::ReadOnly readOnly = platform::ReadOnly::Refuse) const;
    // The bytes saveToFile writes; none while the object holds no picture.
    std::vector<unsigned char> saveToMemory() const;

    bool holdsPicture() const { return subfileSizes[0] != 0; }
    std::int32_t subfileSize(int index) const { return subfileSizes[index]; }
    const unsigned char* subfile(int index) const { return subfiles[index].get(); }

private:
    void load(platform::ByteSource& bytes);

    ucl::stl::ArrayPtr<unsigned char> subfiles[subfileCount];
    std::int32_t subfileSizes[subfileCount] = {0, 0, 0};
    std::string pvFileName;
};

} // namespace kpv

#endif
