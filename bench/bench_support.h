#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

// What the benchmark programs share: a scratch directory for the pictures
// they generate and the header of those pictures' files.

#include "kgraph/gsbitmap.h"
#include "platform/bytes.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace benchsupport {

// A directory of the system's temporary directory, removed with everything
// in it when the program ends. One per program.
inline const std::filesystem::path& scratchDirectory(const std::string& prefix)
{
    static const std::filesystem::path directory = [&prefix] {
        std::filesystem::path root = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        return root;
    }();
    static const struct Cleanup {
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    } cleanup;
    return directory;
}

// The 54 bytes before the rows of a bottom-up 24-bit bitmap file.
inline std::vector<unsigned char> bitmapFileHeader(int width, int height)
{
    const std::size_t imageSize = kgraph::rowStride(static_cast<std::size_t>(width), 24) * static_cast<std::size_t>(height);
    std::vector<unsigned char> head(54, 0);
    head[0] = 'B';
    head[1] = 'M';
    platform::put32(head.data(), 2, static_cast<std::uint32_t>(54 + imageSize));
    platform::put32(head.data(), 10, 54);
    platform::put32(head.data(), 14, 40);
    platform::put32(head.data(), 18, static_cast<std::uint32_t>(width));
    platform::put32(head.data(), 22, static_cast<std::uint32_t>(height));
    platform::put16(head.data(), 26, 1);
    platform::put16(head.data(), 28, 24);
    platform::put32(head.data(), 34, static_cast<std::uint32_t>(imageSize));
    return head;
}

} // namespace benchsupport

#endif
