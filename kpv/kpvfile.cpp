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
// the whole file has been read and its payload walked. Files and blocks in
// memory are read by the same code (platform::ByteSource).

#include "kpv/kgsfile.h"
#include "kpv/payload.h"
#include "platform/bytes.h"
#include "platform/errors.h"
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
        throw platform::CannotOpenFile("Unable to open file!");
    platform::FileBytes bytes(file.get());
    if (!bytes.isOpen())
        throw platform::CannotOpenFile("Unable to open file!");
    load(bytes);
}

void KGSFile::loadFromMemory(const unsigned char* data, std::size_t size)
{
    if (!data)
        return;
    platform::MemoryBytes bytes(data, size);
    load(bytes);
}

void KGSFile::load(platform::ByteSource& bytes)
{
    const std::uint64_t fileSize = bytes.size();
    unsigned char headerScratch[headerLength];
    const unsigned char* headerBytes = bytes.view(0, headerLength, headerScratch);
    if (!headerBytes)
        refuse("File is not a valid KPV file!");
    const platform::ByteView header{headerBytes, headerLength};
    const std::int32_t headerVersion = header.i32(8);
    if (std::memcmp(headerBytes, magic, 8) != 0 || (headerVersion != 100 && headerVersion != 101))
        refuse("File is not a valid KPV file!");
    if (std::memcmp(headerBytes + 16, fileType, 4) != 0)
        refuse("File is not a KGS file!");
    if (header.i32(20) != fileTypeVersion)
        refuse("Unsupported KGS filetype version!");
    if (header.i32(24) != subfileCount)
        refuse("Invalid number of subfiles!");

    const std::int32_t directoryOffset = header.i32(12);
    unsigned char directoryScratch[directoryLength];
    const unsigned char* directoryBytes = directoryOffset < 0
        ? nullptr
        : bytes.view(static_cast<std::uint64_t>(directoryOffset), directoryLength, directoryScratch);
    if (!directoryBytes)
        refuse("File is damaged!");
    const platform::ByteView directory{directoryBytes, directoryLength};

    ucl::stl::ArrayPtr<unsigned char> newSubfiles[subfileCount];
    std::int32_t newSizes[subfileCount] = {0, 0, 0};
    for (int i = 0; i < subfileCount; ++i) {
        const std::int32_t offset = directory.i32(8 * i);
        const std::int32_t length = directory.i32(8 * i + 4);
        if (offset < 0 || length < 0 || static_cast<std::uint64_t>(offset) > fileSize
            || static_cast<std::uint64_t>(length) > fileSize - static_cast<std::uint64_t>(offset))
            refuse("File is damaged!");
        newSubfiles[i].allocate(length);
        newSizes[i] = length;
        if (length > 0
            && !bytes.copy(static_cast<std::uint64_t>(offset), static_cast<std::size_t>(length),
                           newSubfiles[i].get()))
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

std::vector<unsigned char> KGSFile::saveToMemory() const
{
    std::vector<unsigned char> bytes;
    if (subfileSizes[0] == 0)
        return bytes;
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
    bytes.assign(block, block + sizeof block);
    for (int i = 0; i < subfileCount; ++i)
        bytes.insert(bytes.end(), subfiles[i].get(), subfiles[i].get() + subfileSizes[i]);
    return bytes;
}

void KGSFile::saveToFile(const char* fileName, platform::ReadOnly readOnly) const
{
    if (subfileSizes[0] == 0 || !fileName || !*fileName)
        return;
    platform::ReplacingFile file(fileName, readOnly);
    if (!file.isOpen())
        writeFailed(fileName, file);
    const std::vector<unsigned char> bytes = saveToMemory();
    file.write(bytes.data(), bytes.size());
    if (!file.commit())
        writeFailed(fileName, file);
}

} // namespace kpv
