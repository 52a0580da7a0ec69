#include "converter.h"
#include "pipeline/version.h"

#include <cstdio>
#include <malloc.h>

int main(int argc, char** argv)
{
    converter::Settings settings;
    try {
        settings = converter::parseArguments(argc, argv);
    } catch (const converter::UsageError& error) {
        std::fprintf(stderr, "shadeport-convert: %s\nTry 'shadeport-convert --help' for more information.\n",
                     error.what());
        return 2;
    }
    if (settings.help) {
        std::fputs(converter::helpText().c_str(), stdout);
        return 0;
    }
    if (settings.version) {
        std::printf("shadeport-convert %s\n", pipeline::programVersion);
        return 0;
    }
    converter::endCleanlyOnSignals();
    // Every picture allocates and frees the same few blocks of megabytes.
    // By default glibc maps such a block afresh for each allocation, or
    // gives the free top of the main arena back to the system, so the next
    // picture faults every page in again; one job then spends more time in
    // page faults than in converting. Blocks up to 32 MiB (glibc's largest
    // threshold; a 3000 x 3000 picture) stay in the heap and free memory is
    // kept for the next picture. The peak is unchanged.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return converter::runBatch(settings);
}
