// The legibility measure (legibility.h).

#include "legibility.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

// The result's grays, width x height, top row first.
std::vector<unsigned char> graysOf(const kgraph::GSBitmap& result, std::size_t& width, std::size_t& height)
{
    const BITMAPINFOHEADER* info = result.header();
    width = static_cast<std::size_t>(info->biWidth);
    height = static_cast<std::size_t>(info->biHeight);
    // Stored rows are padded, so the source is indexed by this stride while the returned grays are
    // packed at exactly `width` per row.
    const std::size_t stride = kgraph::rowStride(width, 8);
    // Each pixel byte is an index into this palette. Its entries are taken to be grays, so one
    // channel stands for all three.
    const RGBQUAD* palette = result.bitmapInfo.get()->bmiColors;
    std::vector<unsigned char> grays(width * height);
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t k = 0; k < width; ++k)
            // Rows are stored bottom-up.
            grays[r * width + k] = palette[result.pixels.get()[(height - 1 - r) * stride + k]].rgbBlue;
    return grays;
}

// After pass i, row[j] is the distance from the first i bytes of `a` to the first j of `b`, so one
// row is enough. "cat" against "cut" gives 1.
std::size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The previous pass's row[0] has to be kept before i overwrites it: the first column needs
        // it for a match or substitution.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

// The shell's status is nonzero both when the command is missing and when it fails to run.
bool canReadText()
{
    return std::system("tesseract --version >/dev/null 2>&1") == 0;
}

// What tesseract reads of the result enlarged 4 times by bilinear
// interpolation, as a viewer shows it zoomed, against `words`.
double legibilityOf(const kgraph::GSBitmap& result, const std::string& words)
{
    std::size_t width = 0;
    std::size_t height = 0;
    const std::vector<unsigned char> grays = graysOf(result, width, height);
    constexpr std::size_t zoom = 4;
    const std::size_t bigWidth = width * zoom;
    const std::size_t bigHeight = height * zoom;
    // Binary PGM: a text header, then one byte per pixel from the top row down, the order graysOf
    // returns.
    std::string image = "P5\n" + std::to_string(bigWidth) + " " + std::to_string(bigHeight) + "\n255\n";
    // Finds the two samples around `position` and returns the weight of the higher one. Position
    // 2.375 gives samples 2 and 3 with weight 0.375; at the last sample both are the same.
    auto at = [&](double position, std::size_t count, std::size_t& low, std::size_t& high) {
        const double clamped = std::min(std::max(position, 0.0), static_cast<double>(count - 1));
        low = static_cast<std::size_t>(clamped);
        high = std::min(low + 1, count - 1);
        return clamped - static_cast<double>(low);
    };
    for (std::size_t y = 0; y < bigHeight; ++y) {
        std::size_t top = 0, bottom = 0;
        // Pixel centres are mapped onto each other: y = 5 lies at 5.5 / 4 - 0.5 = 0.875, between
        // rows 0 and 1. For y = 0 the result is -0.375, which is clamped to 0.
        const double fy = at((y + 0.5) / zoom - 0.5, height, top, bottom);
        for (std::size_t x = 0; x < bigWidth; ++x) {
            std::size_t left = 0, right = 0;
            const double fx = at((x + 0.5) / zoom - 0.5, width, left, right);
            const double upper = grays[top * width + left] * (1 - fx) + grays[top * width + right] * fx;
            const double lower = grays[bottom * width + left] * (1 - fx) + grays[bottom * width + right] * fx;
            image += static_cast<char>(static_cast<unsigned char>(upper * (1 - fy) + lower * fy + 0.5));
        }
    }
    // mkstemp writes the final name into this array, so it must be writable.
    char name[] = "/tmp/shadeport-legibility-XXXXXX";
    const int file = mkstemp(name);
    if (file < 0 || write(file, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
        if (file >= 0)
            close(file);
        return 0.0;
    }
    close(file);
    const std::string command = std::string("OMP_THREAD_LIMIT=1 tesseract ") + name + " stdout --psm 6 2>/dev/null";
    std::string read;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            read.append(buffer, got);
        pclose(pipe);
    }
    std::remove(name);
    std::string readWords;
    std::size_t start = 0;
    // Line ends and form feeds count as blanks; the empty words between neighbouring blanks are
    // dropped.
    while (start < read.size()) {
        const std::size_t end = read.find_first_of(" \t\r\n\f", start);
        const std::string word = read.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!word.empty())
            readWords += (readWords.empty() ? "" : " ") + word;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Two wrong characters in a text of ten score 0.8. If nothing was read, the distance is the
    // whole length and the score 0. `words` must not be empty, as its length is the divisor.
    const double distance = static_cast<double>(editDistance(words, readWords));
    return std::max(0.0, 1.0 - distance / static_cast<double>(words.size()));
}

// Blanks and line ends collapse to one space, the form legibilityOf gives to what was read, so
// layout costs nothing.
std::string wordsOfFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::string words;
    std::string word;
    while (in >> word)
        words += (words.empty() ? "" : " ") + word;
    return words;
}

} // namespace testsupport
