#include "platform/replacefile.h"

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
std::atomic<unsigned> temporaryCounter{0};
}

ReplacingFile::ReplacingFile(const char* target) : targetName(target ? target : "")
{
    if (targetName.empty()) {
        failed = true;
        return;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string candidate = targetName + ".~" + std::to_string(::getpid()) + "."
            + std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
        file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file.get() != INVALID_HANDLE_VALUE) {
            temporaryName = candidate;
            return;
        }
    }
    failed = true;
}

ReplacingFile::~ReplacingFile()
{
    if (!committed && !temporaryName.empty()) {
        file = INVALID_HANDLE_VALUE;
        std::remove(temporaryName.c_str());
    }
}

bool ReplacingFile::isOpen() const
{
    return !failed && file.get() != INVALID_HANDLE_VALUE;
}

bool ReplacingFile::write(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (!failed && length > 0) {
        DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes, chunk, &written, nullptr) || written != chunk)
            failed = true;
        bytes += chunk;
        length -= chunk;
    }
    return !failed;
}

bool ReplacingFile::commit()
{
    if (!isOpen())
        return false;
    int descriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(file.get()));
    if (::fsync(descriptor) != 0)
        failed = true;
    // Keep the permissions of the file being replaced.
    struct stat previous;
    if (::stat(targetName.c_str(), &previous) == 0 && S_ISREG(previous.st_mode))
        ::fchmod(descriptor, previous.st_mode & 07777);
    // Closing through the guard; the data is already on disk after fsync.
    file = INVALID_HANDLE_VALUE;
    if (failed)
        return false;
    if (std::rename(temporaryName.c_str(), targetName.c_str()) != 0)
        return false;
    committed = true;
    return true;
}

} // namespace platform
