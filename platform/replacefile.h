#ifndef PLATFORM_REPLACEFILE_H
#define PLATFORM_REPLACEFILE_H

#include "ucl/win/windowshandle.h"

#include <cstddef>
#include <string>

namespace platform {

// Writes a file under a temporary name beside the target and renames it over
// the target only when every byte has been written, so a failed or short
// write never destroys the user's previous file. The temporary file is
// removed on every way out that does not commit.
class ReplacingFile {
public:
    explicit ReplacingFile(const char* target);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    bool isOpen() const;
    // Writes all bytes or fails; once a write has failed, every later call fails.
    bool write(const void* data, std::size_t length);
    // Flushes, closes and renames over the target. False when anything failed.
    bool commit();

private:
    std::string targetName;
    std::string temporaryName;
    ucl::win::FileHandle file;
    bool failed = false;
    bool committed = false;
};

} // namespace platform

#endif
