// The KGS picture payload: three subfiles of packed 3-bit pixels.
//
// Subfile 0 (w16 = 16-bit little-endian, N = length of the stored name):
//
//   0       N + 1   stored name, NUL-terminated ("name.kgs" in device text)
//   N + 1   2       format version (101)
//   N + 3   2       width (160)
//   N + 5   2       height (146)
//   N + 7   8       gray value of colour entries 0..7
//   N + 15  2       constant (3)
//   N + 17  2       group count, signed
//   N + 19  3 each  pixel groups
//
// Subfiles 1 and 2: the stored name followed by "~1" or "~2" and NUL, a
// signed w16 group count, then the groups.
//
// A group holds 8 horizontally adjacent pixels p0 (left) .. p7 stored as
// s = 7 - p, as G = s0<<21 | s1<<18 | ... | s6<<3 | s7, low byte first:
//
//   byte 0:  s5[1:0] s6[2:0] s7[2:0]     (bits 7..0)
//   byte 1:  s2[0] s3[2:0] s4[2:0] s5[2]
//   byte 2:  s0[2:0] s1[2:0] s2[2:1]
//
// The groups form one stream over the subfiles: top row of the picture
// first, 20 groups a row, 2,920 in all.

#include "kpv/kgsfile.h"
#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "kpv/payload.h"
#include "platform/bytes.h"

#include <cstring>
#include <stdexcept>

namespace kpv {

namespace {

constexpr int groupsPerRow = pictureWidth / 8;
constexpr int totalGroups = groupsPerRow * pictureHeight;
constexpr std::size_t pixelBytes = picturePixels;
constexpr std::size_t subfileCapacity = 3072;
constexpr std::size_t groupBudget = 3008;
constexpr std::uint16_t formatVersion = 101;
constexpr std::uint16_t constantField = 3;

// Sequential writer into one subfile buffer.
class PayloadWriter {
public:
    explicit PayloadWriter(unsigned char* buffer) : out(buffer) {}
    void putString(const char* text)
    {
        const std::size_t length = std::strlen(text) + 1;
        std::memcpy(out + position, text, length);
        position += length;
    }
    void putW16(std::uint16_t value)
    {
        platform::put16(out, position, value);
        position += 2;
    }
    void putByte(unsigned char value) { out[position++] = value; }
    std::size_t written() const { return position; }

private:
    unsigned char* out;
    std::size_t position = 0;
};

// Sequential reader over one subfile that never leaves its bytes.
class PayloadReader {
public:
    PayloadReader(const unsigned char* data, std::size_t size) : view{data, size} {}
    bool skipString()
    {
        if (!view.data)
            return false;
        const void* end = std::memchr(view.data + position, 0, view.size - position);
        if (!end)
            return false;
        position = static_cast<const unsigned char*>(end) - view.data + 1;
        return true;
    }
    bool readW16(std::uint16_t& value)
    {
        if (!view.has(position, 2))
            return false;
        value = view.u16(position);
        position += 2;
        return true;
    }
    bool readByte(unsigned char& value)
    {
        if (!view.has(position, 1))
            return false;
        value = view.u8(position++);
        return true;
    }
    const unsigned char* take(std::size_t length)
    {
        if (!view.has(position, length))
            return nullptr;
        const unsigned char* start = view.data + position;
        position += length;
        return start;
    }

private:
    platform::ByteView view;
    std::size_t position = 0;
};

void packGroup(const unsigned char* pixels, unsigned char* out)
{
    std::uint32_t packed = 0;
    for (int i = 0; i < 8; ++i)
        packed = (packed << 3) | static_cast<std::uint32_t>(7 - pixels[i]);
    out[0] = static_cast<unsigned char>(packed);
    out[1] = static_cast<unsigned char>(packed >> 8);
    out[2] = static_cast<unsigned char>(packed >> 16);
}

void unpackGroup(const unsigned char* in, unsigned char* pixels)
{
    const std::uint32_t packed = in[0] | (in[1] << 8) | (static_cast<std::uint32_t>(in[2]) << 16);
    for (int i = 0; i < 8; ++i)
        pixels[i] = static_cast<unsigned char>(7 - ((packed >> (21 - 3 * i)) & 7));
}

} // namespace

// Walks the payload of three subfiles. With `grays` and `pixels` given it
// decodes into them; pixels no group covers stay as they are. Returns false
// when a subfile is shorter than its fields or its groups, or the groups
// add up to more than the picture holds.
bool walkPayload(const ucl::stl::ArrayPtr<unsigned char> (&subfiles)[KGSFile::subfileCount],
                 const std::int32_t (&sizes)[KGSFile::subfileCount], unsigned char* grays, unsigned char* pixels)
{
    int groupsDone = 0;
    for (int i = 0; i < KGSFile::subfileCount; ++i) {
        if (sizes[i] < 0 || (sizes[i] > 0 && subfiles[i].empty()))
            return false;
        PayloadReader reader(subfiles[i].get(), static_cast<std::size_t>(sizes[i]));
        if (!reader.skipString())
            return false;
        std::uint16_t field;
        if (i == 0) {
            for (int skipped = 0; skipped < 3; ++skipped)
                if (!reader.readW16(field))
                    return false;
            for (int k = 0; k < pictureLevels; ++k) {
                unsigned char gray;
                if (!reader.readByte(gray))
                    return false;
                if (grays)
                    grays[k] = gray;
            }
            if (!reader.readW16(field))
                return false;
        }
        std::uint16_t rawCount;
        if (!reader.readW16(rawCount))
            return false;
        const int count = static_cast<std::int16_t>(rawCount);
        if (count <= 0)
            continue;
        if (count > totalGroups - groupsDone)
            return false;
        const unsigned char* groups = reader.take(3 * static_cast<std::size_t>(count));
        if (!groups)
            return false;
        if (pixels) {
            for (int g = 0; g < count; ++g) {
                const int stream = groupsDone + g;
                // The stream starts at the top row, the last one in memory.
                const int row = pictureHeight - 1 - stream / groupsPerRow;
                const int column = (stream % groupsPerRow) * 8;
                unpackGroup(groups + 3 * g, pixels + row * pictureWidth + column);
            }
        }
        groupsDone += count;
    }
    return true;
}

void KGSFile::setPicture(const BITMAPINFOHEADER* info, const unsigned char* pixels, const char* name)
{
    if (!info || !pixels || !name)
        return;
    if (info->biWidth != pictureWidth || info->biHeight != pictureHeight)
        throw std::runtime_error("Wrong size (required: " + std::to_string(pictureWidth) + "x"
                                 + std::to_string(pictureHeight) + ")");
    if (info->biBitCount != 8 || (info->biClrUsed != 0 && info->biClrUsed < pictureLevels))
        throw std::runtime_error("Bitmap has wrong format");
    const std::size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength > maximumNameLength)
        throw std::runtime_error("The PV file name must have 1 to 39 characters");
    for (std::size_t i = 0; i < pixelBytes; ++i)
        if (pixels[i] >= pictureLevels)
            throw std::runtime_error("Bitmap has wrong format");

    // name, then ".kgs" at the first NUL the translation produced.
    char storedName[maximumNameLength + 8] = {};
    for (std::size_t i = 0; i < nameLength; ++i)
        storedName[i] = static_cast<char>(windowsToDevice(static_cast<unsigned char>(name[i])));
    std::strcat(storedName, ".kgs");
    const std::size_t storedLength = std::strlen(storedName);

    const auto* palette = reinterpret_cast<const unsigned char*>(info) + info->biSize;
    const std::size_t stride = ((pictureWidth * 8 + 31) / 32) * 4;
    // Reading starts at the top row of the picture, the last one in memory.
    const unsigned char* position = pixels + stride * (pictureHeight - 1);
    int column = 0;
    int groupsLeft = totalGroups;

    ucl::stl::ArrayPtr<unsigned char> newSubfiles[subfileCount];
    std::int32_t newSizes[subfileCount] = {0, 0, 0};
    for (int i = 0; i < subfileCount; ++i) {
        newSubfiles[i].allocate(kgraph::allocationCount(subfileCapacity));
        std::memset(newSubfiles[i].get(), 0, subfileCapacity);
        PayloadWriter writer(newSubfiles[i].get());
        if (i == 0) {
            writer.putString(storedName);
            writer.putW16(formatVersion);
            writer.putW16(pictureWidth);
            writer.putW16(pictureHeight);
            for (int k = 0; k < pictureLevels; ++k)
                writer.putByte(palette[4 * k]);
            writer.putW16(constantField);
        } else {
            storedName[storedLength] = '~';
            storedName[storedLength + 1] = static_cast<char>('0' + i);
            storedName[storedLength + 2] = '\0';
            writer.putString(storedName);
        }
        const int capacity = static_cast<int>((groupBudget - writer.written()) / 3);
        const int count = capacity < groupsLeft ? capacity : groupsLeft;
        writer.putW16(static_cast<std::uint16_t>(count));
        unsigned char group[3];
        for (int g = 0; g < count; ++g) {
            packGroup(position, group);
            writer.putByte(group[0]);
            writer.putByte(group[1]);
            writer.putByte(group[2]);
            position += 8;
            column += 8;
            if (column == pictureWidth) {
                column = 0;
                // Down the picture: one stride lower in memory, from the row start.
                position -= stride + pictureWidth;
            }
        }
        groupsLeft -= count;
        newSizes[i] = static_cast<std::int32_t>(writer.written());
    }

    for (int i = 0; i < subfileCount; ++i) {
        subfiles[i] = newSubfiles[i];
        subfileSizes[i] = newSizes[i];
    }
    pvFileName = name;
}

void KGSFile::getPicture(ucl::stl::ArrayPtr<tagBITMAPINFOHEADER>& info,
                         ucl::stl::ArrayPtr<unsigned char>& pixels) const
{
    if (subfileSizes[0] == 0)
        return;
    unsigned char grays[pictureLevels] = {};
    ucl::stl::ArrayPtr<unsigned char> newPixels;
    newPixels.allocate(kgraph::allocationCount(pixelBytes));
    // Pixels that no group covers stay at level 0.
    std::memset(newPixels.get(), 0, pixelBytes);
    if (!walkPayload(subfiles, subfileSizes, grays, newPixels.get()))
        throw std::runtime_error("File is damaged!");

    // One 40-byte header and 8 palette entries: 72 bytes in two header-sized elements.
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> newInfo;
    newInfo.allocate(2);
    std::memset(newInfo.get(), 0, 2 * sizeof(tagBITMAPINFOHEADER));
    *newInfo.get() = kgraph::infoHeader(pictureWidth, pictureHeight, 8, pictureLevels);
    auto* palette = reinterpret_cast<RGBQUAD*>(newInfo.get() + 1);
    for (int k = 0; k < pictureLevels; ++k)
        palette[k] = RGBQUAD{grays[k], grays[k], grays[k], 0};

    info = newInfo;
    pixels = newPixels;
}

} // namespace kpv
