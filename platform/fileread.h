#ifndef PLATFORM_FILEREAD_H
#define PLATFORM_FILEREAD_H

// Small reading helpers over the file calls, for readers that check every
// size against the file before they allocate.

#include "platform/windows.h"

#include <cstddef>

namespace platform {

// The length of an open file; the file position is back at the start.
// False when the length cannot be told.
bool fileLength(HANDLE file, unsigned long long& length);

// Reads exactly `length` bytes from `offset`; false on a short read.
bool readAt(HANDLE file, unsigned long long offset, void* buffer, std::size_t length);

} // namespace platform

#endif
