#ifndef UCL_MATH_EXTENDED_H
#define UCL_MATH_EXTENDED_H

// The engine's extended precision: the x87 format of a 64-bit significand,
// rounded to nearest, ties to even. The conversion is defined in it, so
// every intermediate of the engine's arithmetic is an `extended`, rounded
// to double or float exactly where a value is held as one.
//
// Where the compiler's long double is that format (x86-64), `extended` is
// long double itself and costs nothing. Elsewhere (WebAssembly, whose long
// double is a 128-bit quad) it is SoftExtended, the same arithmetic in
// software. SoftExtended is compiled everywhere, so it is proved against the
// hardware on x86-64 (tests/extended_test.cpp).
//
// What SoftExtended covers, which is what the engine uses: construction
// from the integer types, float and double (exact); +, -, *, / and unary -,
// each one correct rounding of the exact result to 64 bits; the six
// comparisons; and the conversions to double and float, each one correct
// rounding from the 64-bit significand (subnormal results and overflow to
// infinity included, as the hardware does). Zeros keep their sign as
// IEEE 754 says, and infinities and NaN arise and propagate as there (a NaN
// has no payload). One difference: the exponent is not bounded, where x87
// overflows beyond 2^16384 and turns to subnormals below 2^-16382. Every
// value the engine forms lies far inside that range (pixel sums, weights,
// picture sizes), and so does every value the test compares.

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace ucl {
namespace math {

namespace detail {

// |value|, negated in unsigned arithmetic so that the most negative value
// has one.
template <typename Signed>
constexpr std::uint64_t magnitude(Signed value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

} // namespace detail

class SoftExtended {
public:
    constexpr SoftExtended() = default;
    constexpr SoftExtended(int value) : SoftExtended(ofInteger(value < 0, detail::magnitude(value))) {}
    constexpr SoftExtended(long value) : SoftExtended(ofInteger(value < 0, detail::magnitude(value))) {}
    constexpr SoftExtended(long long value) : SoftExtended(ofInteger(value < 0, detail::magnitude(value))) {}
    constexpr SoftExtended(unsigned value) : SoftExtended(ofInteger(false, value)) {}
    constexpr SoftExtended(unsigned long value) : SoftExtended(ofInteger(false, value)) {}
    constexpr SoftExtended(unsigned long long value) : SoftExtended(ofInteger(false, value)) {}
    SoftExtended(double value) : SoftExtended(ofDouble(value)) {}
    SoftExtended(float value) : SoftExtended(ofDouble(value)) {}

    // The value of a long double of any format, rounded once to 64 bits
    // (for text read by the library in the platform's long double).
    static SoftExtended ofLongDouble(long double value);

    explicit operator double() const
    {
        std::uint64_t bits = rounded<std::uint64_t, 53, -1022, 1023>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    explicit operator float() const
    {
        std::uint32_t bits = rounded<std::uint32_t, 24, -126, 127>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    friend SoftExtended operator+(const SoftExtended& a, const SoftExtended& b) { return sum(a, b, b.negative); }
    friend SoftExtended operator-(const SoftExtended& a, const SoftExtended& b) { return sum(a, b, !b.negative); }
    friend SoftExtended operator*(const SoftExtended& a, const SoftExtended& b);
    friend SoftExtended operator/(const SoftExtended& a, const SoftExtended& b);
    constexpr SoftExtended operator-() const
    {
        SoftExtended result = *this;
        result.negative = !negative;
        return result;
    }
    SoftExtended& operator+=(const SoftExtended& other) { return *this = *this + other; }
    SoftExtended& operator-=(const SoftExtended& other) { return *this = *this - other; }
    SoftExtended& operator*=(const SoftExtended& other) { return *this = *this * other; }
    SoftExtended& operator/=(const SoftExtended& other) { return *this = *this / other; }

    friend bool operator==(const SoftExtended& a, const SoftExtended& b) { return compare(a, b) == Order::Equal; }
    friend bool operator!=(const SoftExtended& a, const SoftExtended& b) { return compare(a, b) != Order::Equal; }
    friend bool operator<(const SoftExtended& a, const SoftExtended& b) { return compare(a, b) == Order::Less; }
    friend bool operator>(const SoftExtended& a, const SoftExtended& b) { return compare(a, b) == Order::Greater; }
    friend bool operator<=(const SoftExtended& a, const SoftExtended& b)
    {
        const Order order = compare(a, b);
        return order == Order::Less || order == Order::Equal;
    }
    friend bool operator>=(const SoftExtended& a, const SoftExtended& b)
    {
        const Order order = compare(a, b);
        return order == Order::Greater || order == Order::Equal;
    }

    // The parts of the value, laid out as x87 keeps them: a finite non-zero
    // value is significand x 2^(exponent - 63) with the significand's top
    // bit set.
    enum class Kind : std::uint8_t { Zero, Finite, Infinite, NaN };
    Kind kind() const { return kindOf; }
    bool isNegative() const { return negative; }
    std::int32_t exponent() const { return exponentOf; }
    std::uint64_t significand() const { return significandOf; }
    static SoftExtended ofParts(Kind kind, bool negative, std::int32_t exponent, std::uint64_t significand)
    {
        SoftExtended value;
        value.kindOf = kind;
        value.negative = negative;
        value.exponentOf = kind == Kind::Finite ? exponent : 0;
        value.significandOf = kind == Kind::Finite ? significand : 0;
        return value;
    }

private:
    using Wide = unsigned __int128;
    enum class Order { Less, Equal, Greater, Unordered };

    static constexpr SoftExtended ofInteger(bool negative, std::uint64_t magnitude)
    {
        SoftExtended value;
        if (magnitude == 0)
            return value;
        const int zeros = __builtin_clzll(magnitude);
        value.kindOf = Kind::Finite;
        value.negative = negative;
        value.exponentOf = 63 - zeros;
        value.significandOf = magnitude << zeros;
        return value;
    }
    static SoftExtended ofDouble(double value);
    static int highestBit(Wide value)
    {
        const auto high = static_cast<std::uint64_t>(value >> 64);
        return high ? 127 - __builtin_clzll(high) : 63 - __builtin_clzll(static_cast<std::uint64_t>(value));
    }
    // value x 2^scale (value not 0) rounded to 64 bits, ties to even.
    static SoftExtended roundedOf(bool negative, Wide value, std::int64_t scale);
    static SoftExtended sum(const SoftExtended& a, const SoftExtended& b, bool bNegative);
    static Order compare(const SoftExtended& a, const SoftExtended& b);

    // The bits of the nearest binary floating-point value of `Precision`
    // significand bits and normal exponents MinExponent..MaxExponent.
    template <typename Bits, int Precision, int MinExponent, int MaxExponent>
    Bits rounded() const;

    Kind kindOf = Kind::Zero;
    bool negative = false;
    std::int32_t exponentOf = 0;
    std::uint64_t significandOf = 0;
};

inline SoftExtended SoftExtended::ofDouble(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7ff)
        return ofParts(fraction ? Kind::NaN : Kind::Infinite, negative, 0, 0);
    // A subnormal is fraction x 2^-1074; a normal value has the hidden bit.
    const std::uint64_t whole = biased ? fraction | (std::uint64_t{1} << 52) : fraction;
    SoftExtended result = ofInteger(negative, whole);
    if (result.kindOf == Kind::Zero) {
        result.negative = negative;
        return result;
    }
    result.exponentOf += (biased ? biased : 1) - 1075;
    return result;
}

inline SoftExtended SoftExtended::roundedOf(bool negative, Wide value, std::int64_t scale)
{
    const int top = highestBit(value);
    std::int64_t exponent = scale + top;
    std::uint64_t significand;
    if (top <= 63) {
        significand = static_cast<std::uint64_t>(value) << (63 - top);
    } else {
        const int shift = top - 63;
        significand = static_cast<std::uint64_t>(value >> shift);
        const Wide rest = value & ((Wide{1} << shift) - 1);
        const Wide half = Wide{1} << (shift - 1);
        if (rest > half || (rest == half && (significand & 1))) {
            if (++significand == 0) {
                significand = std::uint64_t{1} << 63;
                ++exponent;
            }
        }
    }
    return ofParts(Kind::Finite, negative, static_cast<std::int32_t>(exponent), significand);
}

inline SoftExtended SoftExtended::sum(const SoftExtended& a, const SoftExtended& b, bool bNegative)
{
    if (a.kindOf == Kind::NaN || b.kindOf == Kind::NaN)
        return ofParts(Kind::NaN, false, 0, 0);
    if (a.kindOf == Kind::Infinite || b.kindOf == Kind::Infinite) {
        if (a.kindOf == Kind::Infinite && b.kindOf == Kind::Infinite && a.negative != bNegative)
            return ofParts(Kind::NaN, true, 0, 0);
        return a.kindOf == Kind::Infinite ? a : ofParts(Kind::Infinite, bNegative, 0, 0);
    }
    if (b.kindOf == Kind::Zero) {
        if (a.kindOf == Kind::Zero)
            return ofParts(Kind::Zero, a.negative && bNegative, 0, 0);
        return a;
    }
    if (a.kindOf == Kind::Zero)
        return ofParts(Kind::Finite, bNegative, b.exponentOf, b.significandOf);

    // The larger magnitude first, its significand at bits 125..62 so that a
    // carry fits above and 62 bits below keep what the rounding needs.
    const SoftExtended* large = &a;
    const SoftExtended* small = &b;
    bool largeNegative = a.negative, smallNegative = bNegative;
    if (a.exponentOf < b.exponentOf || (a.exponentOf == b.exponentOf && a.significandOf < b.significandOf)) {
        large = &b;
        small = &a;
        largeNegative = bNegative;
        smallNegative = a.negative;
    }
    const Wide largeBits = Wide{large->significandOf} << 62;
    const std::int64_t distance = static_cast<std::int64_t>(large->exponentOf) - small->exponentOf;
    Wide smallBits;
    if (distance >= 126) {
        // Wholly below the rounding: it only says the exact sum is not the
        // larger value, which a sticky bit says as well.
        smallBits = 1;
    } else {
        smallBits = Wide{small->significandOf} << 62;
        const bool lost = distance > 0 && (smallBits & ((Wide{1} << distance) - 1)) != 0;
        smallBits = (smallBits >> distance) | (lost ? 1 : 0);
    }
    if (largeNegative == smallNegative)
        return roundedOf(largeNegative, largeBits + smallBits, std::int64_t{large->exponentOf} - 125);
    const Wide difference = largeBits - smallBits;
    if (difference == 0)
        return SoftExtended();
    return roundedOf(largeNegative, difference, std::int64_t{large->exponentOf} - 125);
}

inline SoftExtended operator*(const SoftExtended& a, const SoftExtended& b)
{
    using Kind = SoftExtended::Kind;
    const bool negative = a.negative != b.negative;
    if (a.kindOf == Kind::NaN || b.kindOf == Kind::NaN)
        return SoftExtended::ofParts(Kind::NaN, false, 0, 0);
    if (a.kindOf == Kind::Infinite || b.kindOf == Kind::Infinite) {
        if (a.kindOf == Kind::Zero || b.kindOf == Kind::Zero)
            return SoftExtended::ofParts(Kind::NaN, true, 0, 0);
        return SoftExtended::ofParts(Kind::Infinite, negative, 0, 0);
    }
    if (a.kindOf == Kind::Zero || b.kindOf == Kind::Zero)
        return SoftExtended::ofParts(Kind::Zero, negative, 0, 0);
    const SoftExtended::Wide product = SoftExtended::Wide{a.significandOf} * b.significandOf;
    return SoftExtended::roundedOf(negative, product, std::int64_t{a.exponentOf} + b.exponentOf - 126);
}

inline SoftExtended operator/(const SoftExtended& a, const SoftExtended& b)
{
    using Kind = SoftExtended::Kind;
    using Wide = SoftExtended::Wide;
    const bool negative = a.negative != b.negative;
    if (a.kindOf == Kind::NaN || b.kindOf == Kind::NaN)
        return SoftExtended::ofParts(Kind::NaN, false, 0, 0);
    if (a.kindOf == Kind::Infinite)
        return b.kindOf == Kind::Infinite ? SoftExtended::ofParts(Kind::NaN, true, 0, 0)
                                          : SoftExtended::ofParts(Kind::Infinite, negative, 0, 0);
    if (b.kindOf == Kind::Infinite)
        return SoftExtended::ofParts(Kind::Zero, negative, 0, 0);
    if (b.kindOf == Kind::Zero)
        return a.kindOf == Kind::Zero ? SoftExtended::ofParts(Kind::NaN, true, 0, 0)
                                      : SoftExtended::ofParts(Kind::Infinite, negative, 0, 0);
    if (a.kindOf == Kind::Zero)
        return SoftExtended::ofParts(Kind::Zero, negative, 0, 0);
    // 66 or 67 quotient bits in two steps, then the remainder as a sticky
    // bit below them: more than the 64 bits, the rounding bit and the sticky
    // bit the rounding needs.
    const Wide dividend = Wide{a.significandOf} << 64;
    const Wide first = dividend / b.significandOf;
    const Wide remainder = (dividend % b.significandOf) << 2;
    const Wide quotient = (first << 2) | (remainder / b.significandOf);
    const bool inexact = remainder % b.significandOf != 0;
    return SoftExtended::roundedOf(negative, (quotient << 1) | (inexact ? 1 : 0),
                                   std::int64_t{a.exponentOf} - b.exponentOf - 67);
}

inline SoftExtended::Order SoftExtended::compare(const SoftExtended& a, const SoftExtended& b)
{
    if (a.kindOf == Kind::NaN || b.kindOf == Kind::NaN)
        return Order::Unordered;
    if (a.kindOf == Kind::Zero && b.kindOf == Kind::Zero)
        return Order::Equal;
    // Magnitudes as sortable keys: zero, then finite by exponent and
    // significand, then infinity.
    auto rank = [](const SoftExtended& x) { return x.kindOf == Kind::Zero ? 0 : x.kindOf == Kind::Finite ? 1 : 2; };
    auto sign = [](const SoftExtended& x) { return x.kindOf == Kind::Zero ? 0 : x.negative ? -1 : 1; };
    if (sign(a) != sign(b))
        return sign(a) < sign(b) ? Order::Less : Order::Greater;
    Order magnitude = Order::Equal;
    if (rank(a) != rank(b))
        magnitude = rank(a) < rank(b) ? Order::Less : Order::Greater;
    else if (rank(a) == 1 && a.exponentOf != b.exponentOf)
        magnitude = a.exponentOf < b.exponentOf ? Order::Less : Order::Greater;
    else if (rank(a) == 1 && a.significandOf != b.significandOf)
        magnitude = a.significandOf < b.significandOf ? Order::Less : Order::Greater;
    if (magnitude == Order::Equal || sign(a) > 0)
        return magnitude;
    return magnitude == Order::Less ? Order::Greater : Order::Less;
}

template <typename Bits, int Precision, int MinExponent, int MaxExponent>
Bits SoftExtended::rounded() const
{
    constexpr int width = static_cast<int>(sizeof(Bits) * 8);
    constexpr Bits hidden = Bits{1} << (Precision - 1);
    constexpr Bits exponentField = (Bits{1} << (width - Precision)) - 1;
    const Bits sign = negative ? Bits{1} << (width - 1) : 0;
    const Bits infinity = sign | (exponentField << (Precision - 1));
    switch (kindOf) {
    case Kind::Zero:
        return sign;
    case Kind::Infinite:
        return infinity;
    case Kind::NaN:
        return infinity | (hidden >> 1);
    case Kind::Finite:
        break;
    }
    // The weight of the result's last bit: that of a normal value of this
    // exponent, or the subnormals' fixed one below the normal range.
    constexpr std::int64_t subnormalQuantum = std::int64_t{MinExponent} - (Precision - 1);
    std::int64_t quantum = std::int64_t{exponentOf} - (Precision - 1);
    if (quantum < subnormalQuantum)
        quantum = subnormalQuantum;
    const std::int64_t shift = quantum - (std::int64_t{exponentOf} - 63);
    std::uint64_t kept = 0;
    if (shift <= 64) {
        // Below 2^(quantum - 1) (shift 65 and more) the value rounds to 0.
        const Wide value = significandOf;
        kept = static_cast<std::uint64_t>(value >> shift);
        const Wide rest = value & ((Wide{1} << shift) - 1);
        const Wide half = Wide{1} << (shift - 1);
        if (rest > half || (rest == half && (kept & 1)))
            ++kept;
    }
    if (kept == 0)
        return sign;
    if (kept == (std::uint64_t{1} << Precision)) {
        kept >>= 1;
        ++quantum;
    }
    if (kept < hidden) // subnormal; the carry into the hidden bit makes the smallest normal
        return sign | static_cast<Bits>(kept);
    const std::int64_t exponent = quantum + (Precision - 1);
    if (exponent > MaxExponent)
        return infinity;
    const auto biased = static_cast<Bits>(exponent + MaxExponent);
    return sign | (biased << (Precision - 1)) | (static_cast<Bits>(kept) & (hidden - 1));
}

inline SoftExtended SoftExtended::ofLongDouble(long double value)
{
    if (value != value)
        return ofParts(Kind::NaN, false, 0, 0);
    const bool negative = __builtin_signbit(value);
    const long double size = negative ? -value : value;
    if (size == 0)
        return ofParts(Kind::Zero, negative, 0, 0);
    if (size > LDBL_MAX)
        return ofParts(Kind::Infinite, negative, 0, 0);
    int exponent;
    // size = fraction x 2^exponent with fraction in [0.5, 1): its first 64
    // bits as an integer, the rest (exact in the format) below.
    const long double fraction = __builtin_frexpl(size, &exponent);
    const long double scaled = __builtin_ldexpl(fraction, 64);
    auto significand = static_cast<std::uint64_t>(scaled);
    const long double rest = scaled - static_cast<long double>(significand);
    --exponent;
    if (rest > 0.5L || (rest == 0.5L && (significand & 1))) {
        if (++significand == 0) {
            significand = std::uint64_t{1} << 63;
            ++exponent;
        }
    }
    return ofParts(Kind::Finite, negative, exponent, significand);
}

// SHADEPORT_SOFT_EXTENDED (a build option, defined for every file) chooses
// the software type where the hardware has the format too, to measure it.
#if LDBL_MANT_DIG == 64 && !defined(SHADEPORT_SOFT_EXTENDED)
#define UCL_MATH_EXTENDED_IS_LONG_DOUBLE 1
using extended = long double;
#else
#define UCL_MATH_EXTENDED_IS_LONG_DOUBLE 0
using extended = SoftExtended;
#endif

} // namespace math
} // namespace ucl

#endif
