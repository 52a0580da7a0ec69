/*
 * Brings a fraction to lowest terms when it is constructed, dividing both parts by a common
 * divisor worked out in 64 bits.
 */
#include "ucl/math/fraction.h"

#include <cstdlib>

namespace ucl {
namespace math {

namespace {

// Wide arithmetic keeps INT32_MIN and the remainder by -1 defined.
std::int64_t wideGcd(std::int64_t a, std::int64_t b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    std::int64_t divisor, dividend;
    if (std::llabs(a) < std::llabs(b)) {
        divisor = a;
        dividend = b;
    } else {
        divisor = b;
        dividend = a;
    }
    for (;;) {
        // Each remainder is smaller in magnitude than its divisor, so the loop ends; it takes the
        // dividend's sign, so the result may be negative.
        std::int64_t remainder = dividend % divisor;
        if (remainder == 0)
            return divisor;
        dividend = divisor;
        divisor = remainder;
    }
}

} // namespace

std::int32_t gcd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(wideGcd(a, b));
}

Fraction::Fraction(std::int32_t numerator, std::int32_t denominator)
    : numerator(numerator), denominator(denominator)
{
    reduce();
}

void Fraction::reduce()
{
    std::int64_t divisor = wideGcd(numerator, denominator);
    // Only 0/0 gives a zero divisor; -5/0 divides by -5 and becomes 1/0.
    if (divisor == 0)
        return;
    std::int64_t top = numerator / divisor;
    std::int64_t bottom = denominator / divisor;
    // 3/-6 has divisor 3, giving 1/-2, which is flipped to -1/2.
    if (bottom < 0) {
        top = -top;
        bottom = -bottom;
    }
    numerator = static_cast<std::int32_t>(top);
    denominator = static_cast<std::int32_t>(bottom);
}

} // namespace math
} // namespace ucl
