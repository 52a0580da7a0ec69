#include "kgraph/errors.h"

#include <atomic>
#include <climits>

namespace kgraph {

namespace {

// INT_MAX unless a test lowers it.
std::atomic<std::size_t> largestCount{INT_MAX};

} // namespace

int allocationCount(std::size_t count)
{
    if (count > largestCount.load(std::memory_order_relaxed))
        throw PictureTooLarge();
    return static_cast<int>(count);
}

namespace testhooks {

void limitAllocationCount(std::size_t largest)
{
    largestCount.store(largest != 0 && largest < INT_MAX ? largest : INT_MAX, std::memory_order_relaxed);
}

} // namespace testhooks

} // namespace kgraph
