#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

// A scratch file in memory-backed storage, one per process, rewritten for
// every input: the readers under test take file names.
inline const std::string& scratchFile(const char* suffix)
{
    static const std::string name = [suffix] {
        std::error_code ignored;
        const std::filesystem::path directory = std::filesystem::is_directory("/dev/shm", ignored)
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
        return (directory / ("shadeport-fuzz-" + std::to_string(::getpid()) + suffix)).string();
    }();
    return name;
}

inline void writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file)
        __builtin_trap();
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

#endif
