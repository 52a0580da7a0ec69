// The viewed error (kgraph/quality.h) of every dithering method on the test
// pictures, as a Markdown table: one row per method or variant, one column
// per picture and the mean. Lower is better.
//
//     build/bench/quality [--start]
//
// --start adds, for the search, the error of the picture it started from
// (Floyd-Steinberg in the same light), which it must never exceed.

#include "quality_set.h"

#include "kgraph/intensity.h"
#include "kgraph/quality.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const bool showStart = argc > 1 && std::strcmp(argv[1], "--start") == 0;
    try {
        const auto pictures = qualityset::pictures();
        auto table = kgraph::resetColortable(kgraph::createColortable(8));
        std::printf("| method |");
        for (const auto& picture : pictures)
            std::printf(" %s |", picture.name.c_str());
        std::printf(" mean |\n|---|");
        for (std::size_t i = 0; i <= pictures.size(); ++i)
            std::printf("---:|");
        std::printf("\n");

        std::vector<qualityset::Variant> rows = qualityset::variants();
        if (showStart) {
            std::vector<qualityset::Variant> withStarts;
            for (const auto& row : rows) {
                if (row.options.method == kgraph::DitherMethod::DirectBinarySearch) {
                    qualityset::Variant start = row;
                    start.options.method = kgraph::DitherMethod::FloydSteinberg;
                    start.name = "(start of) " + row.name;
                    withStarts.push_back(start);
                }
                withStarts.push_back(row);
            }
            rows = withStarts;
        }
        for (const auto& row : rows) {
            std::printf("| `%s` |", row.name.c_str());
            double sum = 0.0;
            for (const auto& picture : pictures) {
                kgraph::GSBitmap fitted;
                qualityset::open(picture, SHADEPORT_TESTDATA, row.stretch, fitted);
                const auto reference = kgraph::adjustedIntensities(fitted, {}, {});
                kgraph::GSBitmap result;
                pipeline::convertCopy(fitted, result, *table.get(), {}, {}, row.options);
                const double error = kgraph::viewedError(result, reference);
                sum += error;
                std::printf(" %.2f |", error);
            }
            std::printf(" **%.3f** |\n", sum / static_cast<double>(pictures.size()));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quality: %s\n", error.what());
        return 1;
    }
    return 0;
}
