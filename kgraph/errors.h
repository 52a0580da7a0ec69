#ifndef KGRAPH_ERRORS_H
#define KGRAPH_ERRORS_H

// The picture engine's refusals that a caller tells apart, as types. Each
// keeps the words users have always read; what() is the whole message.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kgraph {

// A picture, or a block made for it, larger than the engine takes.
class PictureTooLarge : public std::runtime_error {
public:
    PictureTooLarge() : std::runtime_error("GSBitmap: Picture is too large!") {}
};

// Width and height not in the relation the caller asked for
// ("Wrong size relation (required: 1:1, given: 4:3)"). The relations are
// held reduced.
class SizeRelationError : public std::runtime_error {
public:
    SizeRelationError(int requiredNumerator, int requiredDenominator, int givenNumerator, int givenDenominator);
    // Whether the relation asked for was 1:1, as every open that wants a
    // square asks.
    bool squareRequired() const { return requiredNumerator == requiredDenominator; }

    const int requiredNumerator, requiredDenominator;
    const int givenNumerator, givenDenominator;
};

// The element count of an allocation of the engine's arrays, which count in
// int (ucl::stl::ArrayPtr::allocate): `count` itself, or PictureTooLarge
// when it does not fit. Every allocation whose count is computed goes
// through it, before anything is allocated.
int allocationCount(std::size_t count);

// A size computed in 64 bits, as the std::size_t it is used as: `size`
// itself, or PictureTooLarge when it does not fit (a std::size_t has 32
// bits in WebAssembly, where a wrapped size would pass the checks made
// after it). Every stride, area and offset formed from a file's numbers
// is computed in 64 bits and reaches std::size_t through here, or is
// bounded before it is formed.
std::size_t sizeFrom(std::uint64_t size);
// a x b + c, in 64 bits, as sizeFrom takes it: PictureTooLarge when it
// overflows 64 bits too.
std::size_t sizeFrom(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0);

namespace testhooks {
// While not 0, allocationCount refuses counts above `largest` instead of
// above INT_MAX, so that tests can drive each allocation past its limit with
// small pictures; 0 lifts it again.
void limitAllocationCount(std::size_t largest);
// The count allocationCount last refused: which allocation refused.
std::size_t lastRefusedCount();
} // namespace testhooks

} // namespace kgraph

#endif
