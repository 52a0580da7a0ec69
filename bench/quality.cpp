// How every dithering method and stretch looks on the test pictures, as
// Markdown tables. Every result is judged against the picture as people
// know it: the square of the picture reduced to 160 x 146 as picture
// viewers show it (a triangle filter on the encoded values,
// kgraph::reduceAsViewersShow), so what the stretch loses counts too:
//
// - the viewed error (kgraph/quality.h) seen close up (0.7 px), at reading
//   distance (1.2 px) and at arm's length (2.0 px); lower is better;
// - SSIM: the viewed similarity at reading distance (higher is better);
// - legibility, on the text pictures: the share of their characters that
//   tesseract reads back from the result shown 4 times larger (1 - the
//   edit distance over the text's length; higher is better). Without
//   tesseract on the path it is left out.
//
//     build/bench/quality [--pictures] [--start]
//
// One table for each set of pictures (the bench's own, the photographs
// from outside it, text), each with the choice first by every figure.
// --pictures adds every picture's error at 1.2 px and SSIM. --start adds,
// for the search, the picture it started from (Floyd-Steinberg in the same
// light and stretch).

#include "legibility.h"
#include "quality_set.h"

#include "kgraph/intensity.h"
#include "kgraph/quality.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Measures {
    double error[kgraph::viewing::eyeCount] = {};
    double similarity = 0.0;
    double legibility = -1.0;
};

const char* setTitle(qualityset::Set set)
{
    switch (set) {
    case qualityset::Set::Bench:
        return "the bench's pictures";
    case qualityset::Set::Outside:
        return "photographs from outside";
    case qualityset::Set::Text:
        return "text";
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    bool showStart = false;
    bool showPictures = false;
    for (int i = 1; i < argc; ++i) {
        showStart = showStart || std::strcmp(argv[i], "--start") == 0;
        showPictures = showPictures || std::strcmp(argv[i], "--pictures") == 0;
    }
    try {
        const auto pictures = qualityset::pictures();
        const bool reading = testsupport::canReadText();
        std::vector<kgraph::GSBitmap> targets(pictures.size());
        std::vector<std::vector<float>> judged;
        std::vector<std::string> words(pictures.size());
        for (std::size_t p = 0; p < pictures.size(); ++p) {
            qualityset::reference(pictures[p], SHADEPORT_TESTDATA, targets[p]);
            kgraph::GSBitmap shown;
            qualityset::viewersReference(pictures[p], SHADEPORT_TESTDATA, shown);
            judged.push_back(kgraph::adjustedIntensities(shown, {}, {}));
            if (pictures[p].set == qualityset::Set::Text)
                words[p] = testsupport::wordsOfFile(SHADEPORT_TESTDATA "/" + pictures[p].file.substr(0, pictures[p].file.rfind('.')) + ".txt");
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

        std::vector<std::vector<Measures>> measured(rows.size(), std::vector<Measures>(pictures.size()));
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t job = next++; job < rows.size() * pictures.size(); job = next++) {
                const std::size_t r = job / pictures.size();
                const std::size_t p = job % pictures.size();
                kgraph::GSBitmap fitted;
                qualityset::open(pictures[p], SHADEPORT_TESTDATA, rows[r].stretch, fitted);
                kgraph::GSBitmap result;
                qualityset::convert(rows[r], fitted, targets[p], result);
                Measures& m = measured[r][p];
                for (int e = 0; e < kgraph::viewing::eyeCount; ++e)
                    m.error[e] = kgraph::viewedError(result, judged[p], *kgraph::viewing::eyes[e]);
                m.similarity = kgraph::viewedSimilarity(result, judged[p]);
                if (reading && pictures[p].set == qualityset::Set::Text)
                    m.legibility = testsupport::legibilityOf(result, words[p]);
            }
        };
        std::vector<std::thread> threads;
        const unsigned threadCount = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        for (unsigned t = 0; t < threadCount; ++t)
            threads.emplace_back(work);
        for (std::thread& thread : threads)
            thread.join();

        for (qualityset::Set set : {qualityset::Set::Bench, qualityset::Set::Outside, qualityset::Set::Text}) {
            std::vector<std::size_t> members;
            std::string names;
            for (std::size_t p = 0; p < pictures.size(); ++p)
                if (pictures[p].set == set) {
                    members.push_back(p);
                    names += (names.empty() ? "" : ", ") + pictures[p].name;
                }
            const bool legible = reading && set == qualityset::Set::Text;
            auto mean = [&](std::size_t r, auto figure) {
                double sum = 0.0;
                for (std::size_t p : members)
                    sum += figure(measured[r][p]);
                return sum / static_cast<double>(members.size());
            };
            struct Figure {
                const char* title;
                double (*of)(const Measures&);
                bool higherIsBetter;
            };
            std::vector<Figure> figures = {
                {"0.7 px", [](const Measures& m) { return m.error[0]; }, false},
                {"1.2 px", [](const Measures& m) { return m.error[1]; }, false},
                {"2.0 px", [](const Measures& m) { return m.error[2]; }, false},
                {"SSIM", [](const Measures& m) { return m.similarity; }, true},
            };
            if (legible)
                figures.push_back({"legible", [](const Measures& m) { return m.legibility; }, true});

            std::printf("\n%s (%s): viewed error at 0.7, 1.2, 2.0 px, SSIM%s, means\n\n| choice |", setTitle(set),
                        names.c_str(), legible ? ", legibility" : "");
            for (const Figure& figure : figures)
                std::printf(" %s |", figure.title);
            std::printf("\n|---|");
            for (std::size_t f = 0; f < figures.size(); ++f)
                std::printf("---:|");
            std::printf("\n");
            std::vector<std::size_t> first(figures.size(), 0);
            for (std::size_t f = 0; f < figures.size(); ++f)
                for (std::size_t r = 1; r < rows.size(); ++r) {
                    const double value = mean(r, figures[f].of);
                    const double best = mean(first[f], figures[f].of);
                    if (figures[f].higherIsBetter ? value > best : value < best)
                        first[f] = r;
                }
            for (std::size_t r = 0; r < rows.size(); ++r) {
                std::printf("| `%s` |", rows[r].name.c_str());
                for (std::size_t f = 0; f < figures.size(); ++f) {
                    const bool top = first[f] == r;
                    std::printf(figures[f].higherIsBetter ? " %s%.4f%s |" : " %s%.3f%s |", top ? "**" : "",
                                mean(r, figures[f].of), top ? "**" : "");
                }
                std::printf("\n");
            }
            std::printf("\nFirst:");
            for (std::size_t f = 0; f < figures.size(); ++f)
                std::printf(" %s `%s`%s", figures[f].title, rows[first[f]].name.c_str(),
                            f + 1 < figures.size() ? ";" : "\n");

            if (!showPictures)
                continue;
            std::vector<std::size_t> shown = {1, 3};
            if (legible)
                shown.push_back(4);
            for (std::size_t f : shown) {
                std::printf("\n| %s |", figures[f].title);
                for (std::size_t p : members)
                    std::printf(" %s |", pictures[p].name.c_str());
                std::printf("\n|---|");
                for (std::size_t i = 0; i < members.size(); ++i)
                    std::printf("---:|");
                std::printf("\n");
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    std::printf("| `%s` |", rows[r].name.c_str());
                    for (std::size_t p : members)
                        std::printf(f >= 3 ? " %.3f |" : " %.2f |", figures[f].of(measured[r][p]));
                    std::printf("\n");
                }
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quality: %s\n", error.what());
        return 1;
    }
    return 0;
}
