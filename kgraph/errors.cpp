/*
 * Turns sizes that do not fit their type into exceptions instead of letting them wrap. The
 * sizeFrom forms narrow 64-bit values to std::size_t; allocationCount narrows to int under a
 * ceiling held, like the last refused count, in a process-wide atomic that the test hooks share.
 */
#include "kgraph/errors.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace kgraph {

namespace {

std::string sizeRelationMessage(int requiredNumerator, int requiredDenominator, int givenNumerator,
                                int givenDenominator)
{
    // Four ints of at most 11 characters each bring the text to 87, so it is never cut.
    char message[256];
    std::snprintf(message, sizeof message, "Wrong size relation (required: %d:%d, given: %d:%d)", requiredNumerator,
                  requiredDenominator, givenNumerator, givenDenominator);
    return message;
}

// INT_MAX unless a test lowers it.
std::atomic<std::size_t> largestCount{INT_MAX};
std::atomic<std::size_t> lastRefused{0};

} // namespace

SizeRelationError::SizeRelationError(int requiredNumerator, int requiredDenominator, int givenNumerator,
                                     int givenDenominator)
    : std::runtime_error(
        sizeRelationMessage(requiredNumerator, requiredDenominator, givenNumerator, givenDenominator)),
      requiredNumerator(requiredNumerator), requiredDenominator(requiredDenominator),
      givenNumerator(givenNumerator), givenDenominator(givenDenominator)
{
}

int allocationCount(std::size_t count)
{
    if (count > largestCount.load(std::memory_order_relaxed)) {
        lastRefused.store(count, std::memory_order_relaxed);
        throw PictureTooLarge();
    }
    // Cannot overflow, as the ceiling never exceeds INT_MAX.
    return static_cast<int>(count);
}

std::size_t sizeFrom(std::uint64_t size)
{
    if (size > SIZE_MAX)
        throw PictureTooLarge();
    return static_cast<std::size_t>(size);
}

std::size_t sizeFrom(std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    std::uint64_t product = 0;
    std::uint64_t sum = 0;
    // Without the check, a = b = 2^32 would wrap to 0 and pass as a tiny size.
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum))
        throw PictureTooLarge();
    return sizeFrom(sum);
}

namespace testhooks {

void limitAllocationCount(std::size_t largest)
{
    // Values from INT_MAX up also restore the default, so the hook can only tighten the limit.
    largestCount.store(largest != 0 && largest < INT_MAX ? largest : INT_MAX, std::memory_order_relaxed);
}

std::size_t lastRefusedCount()
{
    return lastRefused.load(std::memory_order_relaxed);
}

} // namespace testhooks

} // namespace kgraph
