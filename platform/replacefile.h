#ifndef PLATFORM_REPLACEFILE_H
#define PLATFORM_REPLACEFILE_H

#include "ucl/win/windowshandle.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// Whether an existing file the user may not write (its permissions have no
// write bit for them) is replaced all the same.
enum class ReadOnly { Refuse, Replace };

// Writes a file under a temporary name beside the target and renames it over
// the target only when every byte has been written, so a failed or short
// write never destroys the user's previous file. The temporary file is
// removed on every way out that does not commit.
//
// A target that is a symbolic link is written through: the file the link
// leads to is replaced, beside itself, and the link stays. An existing target
// that is not a regular file, or is read-only (unless ReadOnly::Replace), is
// not touched.
class ReplacingFile {
public:
    explicit ReplacingFile(const char* target, ReadOnly readOnly = ReadOnly::Refuse);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    bool isOpen() const;
    // Writes all bytes or fails; once a write has failed, every later call fails.
    bool write(const void* data, std::size_t length);
    // Flushes, closes and renames over the target. False when anything failed.
    bool commit();

    // Why the file was not written, as a phrase that follows its name:
    // "cannot write: No space left on device" (the system's reason), "is
    // read-only", "is not a regular file". Empty while nothing failed.
    const std::string& failure() const { return reason; }

private:
    void fail(const std::string& why);
    void failWithSystemError(int error);

    std::string targetName;
    std::string temporaryName;
    ucl::win::FileHandle file;
    std::string reason;
    bool failed = false;
    bool committed = false;
    bool existed = false;
    unsigned previousMode = 0;
    unsigned previousOwner = 0;
    unsigned previousGroup = 0;
};

// A writer's failure: what() is the message the program shows; the file
// and the reason say what went wrong in the words of the system.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, std::string fileName, std::string reason)
        : std::runtime_error(message), file(std::move(fileName)), why(std::move(reason))
    {
    }
    const std::string& fileName() const { return file; }
    // A phrase to follow the file name, as ReplacingFile::failure() gives it.
    const std::string& reason() const { return why; }

private:
    std::string file;
    std::string why;
};

// The file a path leads to when every symbolic link at its end is followed;
// the path itself when it is no link. A link to a file that does not exist
// yet leads to that file's name.
std::string followLinks(const std::string& path);

// The temporary file a ReplacingFile of process `process` writes for the
// target file name `baseName` (no directory), `serial` telling the files of
// one process apart: "baseName.~process.serial.tmp", with the base name cut
// short enough for the whole name to stay within 255 bytes.
std::string temporaryFileName(const std::string& baseName, long process, unsigned long long serial);

// Removes, beside each target (followed through links), the temporary
// files of that target left by processes that no longer run, as a killed
// program leaves them. Returns how many were removed.
std::size_t removeStaleTemporaryFiles(const std::vector<std::string>& targets);

// For a program ending on a signal: removes every temporary file still
// being written and makes every later ReplacingFile fail, so that none is
// left behind. Called from an ordinary thread, not from a signal handler.
void abandonTemporaryFiles();

} // namespace platform

#endif
