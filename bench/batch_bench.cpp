// The batch converter on 50 pictures of 1024 x 1024 with one and with two
// jobs, timed by the wall clock, with the page faults of each run (from the
// resource use of the finished converter).

#include "bench_support.h"
#include "kgraph/gsbitmap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int pictures = 50;
constexpr int side = 1024;

// The folder is a static built by the first call, so the pictures are generated once and reused by
// later runs of either benchmark argument. That first call comes before the timing loop, which
// keeps the drawing out of the measured time.
const fs::path& batchDirectory()
{
    static const fs::path directory = [] {
        const fs::path& root = benchsupport::scratchDirectory("shadeport-batch-");
        fs::create_directories(root / "in");
        // A row takes 1024 * 3 = 3072 bytes, already a multiple of 4, so each file is 54 + 3072 *
        // 1024 = 3145782 bytes. The buffer is reused for all pictures; only the pixel bytes are
        // rewritten.
        const std::size_t stride = kgraph::rowStride(side, 24);
        std::vector<unsigned char> file = benchsupport::bitmapFileHeader(side, side);
        file.resize(54 + stride * side, 0);
        for (int n = 0; n < pictures; ++n) {
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    unsigned char* p = file.data() + 54 + y * stride + 3 * x;
                    // The casts wrap modulo 256: x = 300 with n = 5 gives 305, stored as 49.
                    // Adding n makes every picture differ from the others.
                    p[0] = static_cast<unsigned char>(x + n);
                    p[1] = static_cast<unsigned char>(y ^ x);
                    p[2] = static_cast<unsigned char>(y + 3 * n);
                }
            std::ofstream out(root / "in" / ("picture" + std::to_string(n) + ".bmp"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        }
        return root;
    }();
    return directory;
}

void ConvertBatch(benchmark::State& state)
{
    const fs::path& root = batchDirectory();
    const fs::path out = root / ("out" + std::to_string(state.range(0)));
    fs::create_directories(out);
    std::vector<std::string> arguments{SHADEPORT_CONVERT, "-q", "-j", std::to_string(state.range(0)), "-o",
                                       out.string()};
    for (int n = 0; n < pictures; ++n)
        arguments.push_back((root / "in" / ("picture" + std::to_string(n) + ".bmp")).string());
    // These pointers refer into the strings of arguments, so that vector must not change from here
    // on. posix_spawn needs the null pointer at the end to find where the list stops.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    double faults = 0;
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, SHADEPORT_CONVERT, nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the converter");
            return;
        }
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, so faults of earlier runs are not counted
        // again.
        wait4(pid, &status, 0, &usage);
        // The exit code means something only after a normal exit, so that is tested first; a
        // converter ended by a signal counts as failed.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the converter failed");
            return;
        }
        faults += static_cast<double>(usage.ru_minflt + usage.ru_majflt);
    }
    // The rate divides by the measured time: 10 iterations in 4 s give 50 * 10 / 4 = 125
    // pictures/s.
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    state.counters["faults/run"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}
// The work is done in another process, so the CPU time of this one would say little; real time
// covers the wait for the child.
BENCHMARK(ConvertBatch)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
