// The KPV container on disk (all integers 32-bit little-endian):
//
//   0   8   magic "KPVFILE1", no terminator
//   8   4   header version (100 or 101; written 101)
//   12  4   directory offset (written 36; followed wherever it points)
//   16  4   file type ".KGS", no terminator
//   20  4   file type version (101)
//   24  4   number of subfiles (3)
//   28  4   spare (written 0)
//   32  4   spare (written 10)
//   36  24  directory: offset and length of subfiles 0, 1 and 2
//   60  ... the subfiles back to back (in any order and place on reading)
//
// Reading checks every offset and length against the file before anything
// is allocated, reads into temporaries and replaces the object only when
// the whole file has been read and its payload walked.

#include "kpv/kgsfile.h"
#include "kpv/payload.h"
#include "platform/bytes.h"
#include "platform/fileread.h"
#include "platform/replacefile.h"
#include "ucl/win/windowshandle.h"

#include <cstring>
#include <stdexcept>

namespace kpv {

namespace {

constexpr std::size_t headerLength = 36;
constexpr std::size_t directoryLength = 24;
constexpr char magic[] = "KPVFILE1";
constexpr char fileType[] = ".KGS";
constexpr std::int32_t writtenHeaderVersion = 101;
constexpr std::int32_t fileTypeVersion = 101;

[[noreturn]] void refuse(const char* message)
{
    throw std::runtime_error(message);
}

[[noreturn]] void writeFailed(const char* fileName, const platform::ReplacingFile& file)
{
    throw platform::FileError("Unable to write file!", fileName, file.failure());
}

} // namespace

void KGSFile::loadFromFile(const char* fileName)
{
    if (!fileName || !*fileName)
        return;
    ucl::win::FileHandle file;
    file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file.get() == INVALID_HANDLE_VALUE)
        refuse("Unable to open file!");

    unsigned long long fileSize = 0;
    if (!platform::fileLength(file.get(), fileSize))
        refuse("Unable to open file!");

    unsigned char headerBytes[headerLength] = {};
    DWORD got = 0;
    ReadFile(file.get(), headerBytes, headerLength, &got, nullptr);
    const platform::ByteView header{headerBytes, headerLength};
    const std::int32_t headerVersion = header.i32(8);
    if (std::memcmp(headerBytes, magic, 8) != 0 || got < headerLength
        || (headerVersion != 100 && headerVersion != 101))
        refuse("File is not a valid KPV file!");
    if (std::memcmp(headerBytes + 16, fileType, 4) != 0)
        refuse("File is not a KGS file!");
    if (header.i32(20) != fileTypeVersion)
        refuse("Unsupported KGS filetype version!");
    if (header.i32(24) != subfileCount)
        refuse("Invalid number of subfiles!");

    const std::int32_t directoryOffset = header.i32(12);
    unsigned char directoryBytes[directoryLength];
    if (directoryOffset < 0 || !platform::fits(fileSize, static_cast<std::size_t>(directoryOffset), directoryLength)
        || !platform::readAt(file.get(), static_cast<unsigned long long>(directoryOffset), directoryBytes, directoryLength))
        refuse("File is damaged!");
    const platform::ByteView directory{directoryBytes, directoryLength};

    ucl::stl::ArrayPtr<unsigned char> newSubfiles[subfileCount];
    std::int32_t newSizes[subfileCount] = {0, 0, 0};
    for (int i = 0; i < subfileCount; ++i) {
        const std::int32_t offset = directory.i32(8 * i);
        const std::int32_t length = directory.i32(8 * i + 4);
        if (offset < 0 || length < 0
            || !platform::fits(fileSize, static_cast<std::size_t>(offset), static_cast<std::size_t>(length)))
            refuse("File is damaged!");
        newSubfiles[i].allocate(length);
        newSizes[i] = length;
        if (length > 0 && !platform::readAt(file.get(), static_cast<unsigned long long>(offset), newSubfiles[i].get(),
                                  static_cast<std::size_t>(length)))
            refuse("File is damaged!");
    }
    if (newSizes[0] == 0)
        refuse("File holds no picture!");
    if (!walkPayload(newSubfiles, newSizes, nullptr, nullptr))
        refuse("File is damaged!");

    // The name is the text before the first NUL of subfile 0, which the walk found.
    std::string name(reinterpret_cast<const char*>(newSubfiles[0].get()));
    for (char& code : name)
        code = static_cast<char>(deviceToWindows(static_cast<unsigned char>(code)));

    for (int i = 0; i < subfileCount; ++i) {
        subfiles[i] = newSubfiles[i];
        subfileSizes[i] = newSizes[i];
    }
    pvFileName = name;
}

void KGSFile::saveToFile(const char* fileName, platform::ReadOnly readOnly) const
{
    if (subfileSizes[0] == 0 || !fileName || !*fileName)
        return;
    platform::ReplacingFile file(fileName, readOnly);
    if (!file.isOpen())
        writeFailed(fileName, file);

    unsigned char block[headerLength + directoryLength];
    std::memcpy(block, magic, 8);
    platform::put32(block, 8, writtenHeaderVersion);
    platform::put32(block, 12, headerLength);
    std::memcpy(block + 16, fileType, 4);
    platform::put32(block, 20, fileTypeVersion);
    platform::put32(block, 24, subfileCount);
    platform::put32(block, 28, 0);
    platform::put32(block, 32, 10);
    std::uint32_t offset = sizeof block;
    for (int i = 0; i < subfileCount; ++i) {
        platform::put32(block, headerLength + 8 * i, offset);
        platform::put32(block, headerLength + 8 * i + 4, static_cast<std::uint32_t>(subfileSizes[i]));
        offset += static_cast<std::uint32_t>(subfileSizes[i]);
    }
    file.write(block, sizeof block);
    for (int i = 0; i < subfileCount; ++i)
        file.write(subfiles[i].get(), static_cast<std::size_t>(subfileSizes[i]));
    if (!file.commit())
        writeFailed(fileName, file);
}

} // namespace kpv
