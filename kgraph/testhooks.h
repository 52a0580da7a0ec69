#ifndef KGRAPH_TESTHOOKS_H
#define KGRAPH_TESTHOOKS_H

#include <vector>

namespace kgraph {
namespace testhooks {

// While set, each conversion with error diffusion stores in `sink` the
// adjusted value (with its pending error, held as a float) of every pixel,
// row by row in storage order: the values the levels are chosen from,
// compared bit for bit by the tests. Null stops it.
void traceDiffusion(std::vector<float>* sink);

// While set, the default Floyd-Steinberg diffusion of the dithering
// options runs through the kernel-table routine instead of the classic
// pass, so that tests can hold the two against each other.
void diffuseByKernelTable(bool on);

} // namespace testhooks
} // namespace kgraph

#endif
