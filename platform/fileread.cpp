/*
 * Gives readers checked access to byte ranges held in memory or in an open file. ByteSource::copy
 * goes through the virtual view, which either points into the block or fills the caller's buffer
 * by way of readAt. Both views check the range against the length recorded at construction.
 */
#include "platform/fileread.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A HANDLE carries the file descriptor (platform/files.cpp).
int descriptorOf(HANDLE file)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(file));
}

} // namespace

bool ByteSource::copy(std::uint64_t offset, std::size_t count, unsigned char* out)
{
    const unsigned char* bytes = view(offset, count, out);
    if (!bytes)
        return false;
    // A view that filled out itself returns that same pointer, so there is nothing left to copy.
    if (bytes != out && count)
        std::memcpy(out, bytes, count);
    return true;
}

MemoryBytes::MemoryBytes(const unsigned char* bytes, std::size_t size) : data(bytes)
{
    // A null block counts as empty, whatever size was passed.
    length = bytes ? size : 0;
}

const unsigned char* MemoryBytes::view(std::uint64_t offset, std::size_t count, unsigned char* /*scratch*/)
{
    // The offset is tested first so that the subtraction cannot wrap, as offset + count could.
    if (offset > length || count > length - offset)
        return nullptr;
    return data + offset;
}

FileBytes::FileBytes(HANDLE handle) : file(handle)
{
    unsigned long long known = 0;
    open = fileLength(file, known);
    length = open ? known : 0;
}

const unsigned char* FileBytes::view(std::uint64_t offset, std::size_t count, unsigned char* scratch)
{
    if (!open || offset > length || count > length - offset)
        return nullptr;
    return readAt(file, offset, scratch, count) ? scratch : nullptr;
}

bool fileLength(HANDLE file, unsigned long long& length)
{
    if (file == INVALID_HANDLE_VALUE)
        return false;
    struct stat info;
    if (::fstat(descriptorOf(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return false;
    length = static_cast<unsigned long long>(info.st_size);
    return true;
}

bool readAt(HANDLE file, unsigned long long offset, void* buffer, std::size_t length)
{
    if (file == INVALID_HANDLE_VALUE)
        return false;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so reading goes on from where it stopped.
    while (done < length) {
        std::size_t chunk = length - done;
        if (chunk > (std::size_t{1} << 30))
            chunk = std::size_t{1} << 30;
        const ssize_t got = ::pread(descriptorOf(file), out + done, chunk, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before length bytes were read, which counts as failure.
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace platform
