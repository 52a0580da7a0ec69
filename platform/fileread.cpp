#include "platform/fileread.h"

namespace platform {

bool fileLength(HANDLE file, unsigned long long& length)
{
    LONG high = 0;
    const DWORD low = SetFilePointer(file, 0, &high, FILE_END);
    // A low part of all ones is also a valid length when the high part says so.
    if (low == INVALID_SET_FILE_POINTER && high == 0)
        return false;
    length = (static_cast<unsigned long long>(static_cast<DWORD>(high)) << 32) | low;
    LONG zero = 0;
    return SetFilePointer(file, 0, &zero, FILE_BEGIN) == 0;
}

bool readAt(HANDLE file, unsigned long long offset, void* buffer, std::size_t length)
{
    LONG high = static_cast<LONG>(offset >> 32);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low != (offset & 0xFFFFFFFFu) || static_cast<DWORD>(high) != (offset >> 32))
        return false;
    DWORD got = 0;
    return ReadFile(file, buffer, static_cast<DWORD>(length), &got, nullptr) && got == length;
}

} // namespace platform
