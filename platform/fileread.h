#ifndef PLATFORM_FILEREAD_H
#define PLATFORM_FILEREAD_H

// Where a reader takes its bytes from: a block already in memory, or a file
// read by positioned reads of just the parts a reader asks for. The readers
// decode from a ByteSource and so have one path for files and memory. A
// file is never mapped: a file that shrinks while it is read gives a short
// read, which the reader refuses, where a mapping would fault.

#include "platform/windows.h"

#include <cstddef>
#include <cstdint>

namespace platform {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The length when it was opened.
    std::uint64_t size() const { return length; }

    // `count` bytes from `offset`: a pointer into the bytes held in memory,
    // or `scratch` (room for `count` bytes) filled from the file. Null when
    // fewer bytes are there, which for a file means it has shrunk since.
    virtual const unsigned char* view(std::uint64_t offset, std::size_t count, unsigned char* scratch) = 0;

    // Copies `count` bytes from `offset` to `out`; false on a short read.
    bool copy(std::uint64_t offset, std::size_t count, unsigned char* out);

protected:
    std::uint64_t length = 0;
};

class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const unsigned char* data, std::size_t size);
    const unsigned char* view(std::uint64_t offset, std::size_t count, unsigned char* scratch) override;

private:
    const unsigned char* data;
};

// An open file; the handle stays the caller's.
class FileBytes final : public ByteSource {
public:
    explicit FileBytes(HANDLE file);
    // False when the file's length cannot be told (not a regular file).
    bool isOpen() const { return open; }
    const unsigned char* view(std::uint64_t offset, std::size_t count, unsigned char* scratch) override;

private:
    HANDLE file;
    bool open = false;
};

// The length of an open regular file; false for anything else.
bool fileLength(HANDLE file, unsigned long long& length);

// Reads exactly `length` bytes from `offset` without moving the file
// position; false on a short read.
bool readAt(HANDLE file, unsigned long long offset, void* buffer, std::size_t length);

} // namespace platform

#endif
