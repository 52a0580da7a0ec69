// How every dithering method and stretch looks on the test pictures, as
// Markdown tables. Each result is measured three ways:
//
// - end to end: the viewed error (kgraph/quality.h) against the picture's
//   reference, the square of the picture reduced to 160 x 146 in linear
//   light (kgraph/reference.h), so what the stretch loses counts too;
// - SSIM: the viewed similarity against the same reference, the second
//   opinion (higher is better);
// - dithering only: the viewed error against the stretched picture the
//   levels were chosen from, which sees the levels alone.
//
//     build/bench/quality [--start]
//
// The first table gives the means with the end-to-end error relative to
// the classic conversion's; the others give every picture. --start adds,
// for the search, the picture it started from (Floyd-Steinberg in the same
// light and stretch), which it must never measure worse than against its
// own target.

#include "quality_set.h"

#include "kgraph/intensity.h"
#include "kgraph/quality.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

struct Measures {
    double endToEnd;
    double similarity;
    double ditheringOnly;
};

void printHeader(const char* first, const std::vector<qualityset::Picture>& pictures)
{
    std::printf("| %s |", first);
    for (const auto& picture : pictures)
        std::printf(" %s |", picture.name.c_str());
    std::printf(" mean |\n|---|");
    for (std::size_t i = 0; i <= pictures.size(); ++i)
        std::printf("---:|");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const bool showStart = argc > 1 && std::strcmp(argv[1], "--start") == 0;
    try {
        const auto pictures = qualityset::pictures();
        std::vector<kgraph::GSBitmap> references(pictures.size());
        std::vector<std::vector<float>> referenceValues;
        for (std::size_t p = 0; p < pictures.size(); ++p) {
            qualityset::reference(pictures[p], SHADEPORT_TESTDATA, references[p]);
            referenceValues.push_back(kgraph::adjustedIntensities(references[p], {}, {}));
        }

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

        std::vector<std::vector<Measures>> measured;
        for (const auto& row : rows) {
            measured.emplace_back();
            for (std::size_t p = 0; p < pictures.size(); ++p) {
                kgraph::GSBitmap fitted;
                qualityset::open(pictures[p], SHADEPORT_TESTDATA, row.stretch, fitted);
                kgraph::GSBitmap result;
                qualityset::convert(row, fitted, references[p], result);
                measured.back().push_back({kgraph::viewedError(result, referenceValues[p]),
                                           kgraph::viewedSimilarity(result, referenceValues[p]),
                                           kgraph::viewedError(result, kgraph::adjustedIntensities(fitted, {}, {}))});
            }
        }
        auto mean = [&](std::size_t row, double Measures::*measure) {
            double sum = 0.0;
            for (const Measures& m : measured[row])
                sum += m.*measure;
            return sum / static_cast<double>(pictures.size());
        };
        // The classic conversion is Floyd-Steinberg, the first variant after none.
        std::size_t classic = 0;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].options.method == kgraph::DitherMethod::FloydSteinberg && !rows[r].options.linear
                && rows[r].stretch == pipeline::Stretch::Bilinear) {
                classic = r;
                break;
            }

        std::printf("| method | end to end | vs classic | SSIM | dithering only |\n|---|---:|---:|---:|---:|\n");
        for (std::size_t r = 0; r < rows.size(); ++r)
            std::printf("| `%s` | %.3f | %.2f | %.4f | %.3f |\n", rows[r].name.c_str(), mean(r, &Measures::endToEnd),
                        mean(r, &Measures::endToEnd) / mean(classic, &Measures::endToEnd),
                        mean(r, &Measures::similarity), mean(r, &Measures::ditheringOnly));

        const struct {
            const char* title;
            double Measures::*measure;
            const char* format;
        } tables[] = {{"end to end", &Measures::endToEnd, " %.2f |"},
                      {"SSIM", &Measures::similarity, " %.3f |"},
                      {"dithering only", &Measures::ditheringOnly, " %.2f |"}};
        for (const auto& table : tables) {
            std::printf("\n");
            printHeader(table.title, pictures);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                std::printf("| `%s` |", rows[r].name.c_str());
                for (const Measures& m : measured[r])
                    std::printf(table.format, m.*table.measure);
                std::printf(" **%.3f** |\n", mean(r, table.measure));
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quality: %s\n", error.what());
        return 1;
    }
    return 0;
}
