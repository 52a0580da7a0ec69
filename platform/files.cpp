// The Windows file calls over POSIX file descriptors. A HANDLE carries the
// descriptor; INVALID_HANDLE_VALUE (-1) marks a failed open.

#include "platform/windows.h"
#include "platform/testhooks.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes that WriteFile may still write before it reports a full disk; a negative value means no
// limit. The budget is shared by all handles.
std::atomic<long long> writeBudget{-1};

int toDescriptor(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

HANDLE toHandle(int descriptor)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor));
}

bool isValid(HANDLE handle)
{
    // The sign is tested as well because the descriptor is the handle cut down to an int.
    return handle != INVALID_HANDLE_VALUE && toDescriptor(handle) >= 0;
}

} // namespace

namespace platform {
namespace testhooks {

void limitWrites(long long bytes)
{
    writeBudget.store(bytes);
}

} // namespace testhooks
} // namespace platform

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD /*shareMode*/, void* /*securityAttributes*/,
                   DWORD creationDisposition, DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/)
{
    if (!fileName || !*fileName)
        return INVALID_HANDLE_VALUE;
    int flags = O_CLOEXEC;
    if ((desiredAccess & GENERIC_READ) && (desiredAccess & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (desiredAccess & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (creationDisposition) {
    case CREATE_NEW:
        // O_EXCL makes the open fail with EEXIST when the name is taken; ReplacingFile depends on
        // that to move on to its next serial.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    default:
        // Other dispositions are refused before open is called, so no file is created or changed.
        return INVALID_HANDLE_VALUE;
    }
    // Opened without waiting, so that a FIFO or a device never blocks the
    // open; only regular files are files here (errno tells why not).
    int descriptor;
    do {
        descriptor = ::open(fileName, flags | O_NONBLOCK, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return INVALID_HANDLE_VALUE;
    struct stat info;
    const bool known = ::fstat(descriptor, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        // Taken before close, which may overwrite errno. A failed fstat keeps its own error, a
        // directory gives EISDIR, and anything else that is not a regular file gives EINVAL.
        const int error = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        errno = error;
        return INVALID_HANDLE_VALUE;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return toHandle(descriptor);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* /*overlapped*/)
{
    if (bytesWritten)
        *bytesWritten = 0;
    // A null buffer is accepted only for a write of zero bytes.
    if (!isValid(file) || (!buffer && bytesToWrite))
        return 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    DWORD allowed = bytesToWrite;
    bool injectedFailure = false;
    long long budget = writeBudget.load();
    if (budget >= 0) {
        // With a budget of 10, a write of 4 succeeds and leaves 6. A following write of 16 puts
        // out 6 bytes, leaves 0 and fails with ENOSPC.
        if (budget < static_cast<long long>(bytesToWrite)) {
            allowed = static_cast<DWORD>(budget);
            injectedFailure = true;
        }
        writeBudget.store(budget - allowed);
    }
    DWORD done = 0;
    while (done < allowed) {
        std::size_t chunk = allowed - done;
        if (chunk > (1u << 30))
            chunk = 1u << 30;
        ssize_t put = ::write(toDescriptor(file), in + done, chunk);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // Leaving the loop keeps the errno of write for the caller, and done still holds the
            // bytes written before the error.
            break;
        }
        done += static_cast<DWORD>(put);
    }
    // Set on failure too, so the caller can see how much of a partial write reached the file.
    if (bytesWritten)
        *bytesWritten = done;
    if (injectedFailure)
        errno = ENOSPC;
    // A partial write is a failure: success needs the whole request written with no limit hit.
    return (!injectedFailure && done == bytesToWrite) ? 1 : 0;
}

BOOL CloseHandle(HANDLE object)
{
    if (!isValid(object))
        return 0;
    return ::close(toDescriptor(object)) == 0 ? 1 : 0;
}
