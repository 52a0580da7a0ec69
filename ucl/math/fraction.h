#ifndef UCL_MATH_FRACTION_H
#define UCL_MATH_FRACTION_H

#include <cstdint>

namespace ucl {
namespace math {

// Greatest common divisor by repeated truncating remainder. The sign of the
// result is not normalised: gcd(4, -2) is -2. gcd(a, 0) is a, and gcd(0, 0)
// is 0, so a caller must not divide by it without looking.
std::int32_t gcd(std::int32_t a, std::int32_t b);

// A fraction kept in reduced form, the sign on the numerator. A zero
// denominator has no reduced form: n/0 becomes 1/0 (or 0/0 for 0/0) and is
// unequal to every proper fraction.
class Fraction {
public:
    Fraction(std::int32_t numerator, std::int32_t denominator);

    std::int32_t numerator;
    std::int32_t denominator;

    bool operator!=(const Fraction& other) const
    {
        return numerator != other.numerator || denominator != other.denominator;
    }
    bool operator==(const Fraction& other) const { return !(*this != other); }

private:
    void reduce();
};

} // namespace math
} // namespace ucl

#endif
