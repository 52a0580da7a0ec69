// The software extended type against the x87 hardware: every operation the
// engine uses, on millions of random and edge operands, must give the very
// bits long double gives on x86-64.

#include "ucl/math/extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#if defined(__x86_64__) && LDBL_MANT_DIG == 64

namespace {

using ucl::math::SoftExtended;
using Kind = SoftExtended::Kind;

// x87 keeps the 64-bit significand (its top bit explicit) in bytes 0..7 and
// the sign and the exponent biased by 16383 in bytes 8..9.
long double native(const SoftExtended& value)
{
    std::uint64_t significand = value.significand();
    unsigned top = value.isNegative() ? 0x8000u : 0u;
    switch (value.kind()) {
    case Kind::Zero:
        significand = 0;
        break;
    case Kind::Finite:
        // The value is significand / 2^63 times 2^exponent, so 1.0 has exponent 0, significand
        // 2^63 and a top field of 0x3fff. The exponent must stay within -16382 to 16383, or the
        // field would read as a subnormal or a special, or spill into the sign.
        top |= static_cast<unsigned>(value.exponent() + 16383);
        break;
    case Kind::Infinite:
        top |= 0x7fffu;
        // The special kinds get their significand here instead of from the value. x87 wants the
        // explicit top bit set for infinity, and a quiet NaN has the next bit set as well.
        significand = std::uint64_t{1} << 63;
        break;
    case Kind::NaN:
        top |= 0x7fffu;
        significand = std::uint64_t{3} << 62;
        break;
    }
    // A long double takes 16 bytes on x86-64 but its value fills ten; the rest are zeroed so that
    // no indeterminate bytes are copied.
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &significand, 8);
    bytes[8] = static_cast<unsigned char>(top);
    bytes[9] = static_cast<unsigned char>(top >> 8);
    long double result;
    std::memcpy(&result, bytes, sizeof result);
    return result;
}

// The inverse of native: takes the hardware's bits apart so that both sides can be compared field
// by field.
SoftExtended partsOf(long double value)
{
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &value, sizeof bytes);
    std::uint64_t significand;
    std::memcpy(&significand, bytes, 8);
    const unsigned top = bytes[8] | (bytes[9] << 8);
    const bool negative = (top & 0x8000u) != 0;
    const int field = static_cast<int>(top & 0x7fffu);
    // Shifting out the explicit top bit leaves the fraction: zero means infinity, anything else
    // NaN.
    if (field == 0x7fff)
        return SoftExtended::ofParts(significand << 1 ? Kind::NaN : Kind::Infinite, negative, 0, 0);
    if (field == 0 && significand == 0)
        return SoftExtended::ofParts(Kind::Zero, negative, 0, 0);
    // No operand or result here is an x87 subnormal; say so if one appears.
    EXPECT_NE(field, 0) << "an x87 subnormal result";
    return SoftExtended::ofParts(Kind::Finite, negative, field - 16383, significand);
}

std::string describe(const SoftExtended& value)
{
    char text[80];
    std::snprintf(text, sizeof text, "%s%d:%s 2^%d x %016llx", value.isNegative() ? "-" : "+",
                  static_cast<int>(value.kind()), value.kind() == Kind::Finite ? "" : " (special)", value.exponent(),
                  static_cast<unsigned long long>(value.significand()));
    return text;
}

// Stricter than ==, which treats +0 and -0 as equal, and looser for NaN, where any NaN matches any
// other whatever its sign or payload. Zeros and infinities must agree in exponent and significand
// too.
bool sameValue(const SoftExtended& a, const SoftExtended& b)
{
    if (a.kind() == Kind::NaN || b.kind() == Kind::NaN)
        return a.kind() == b.kind();
    return a.kind() == b.kind() && a.isNegative() == b.isNegative() && a.exponent() == b.exponent()
        && a.significand() == b.significand();
}

// NaNs match whatever their payload; everything else is compared by bytes, so a zero of the wrong
// sign counts as a difference.
template <typename Float>
bool sameBits(Float a, Float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Operands of every kind the rounding has an edge at.
class Operands {
public:
    explicit Operands(std::uint64_t seed) : random(seed) {}

    SoftExtended next()
    {
        switch (below(12)) {
        case 0: // full significands, the magnitudes of pictures and weights
            // The product of two such operands stays within 2^±402, far inside the x87 range.
            return finite(full(), range(-200, 200));
        case 1: // huge and tiny, products and quotients still inside x87's range
            // Exponents of at most 8000 either way keep products and quotients near 2^±16001,
            // short of the x87 limits at -16382 and 16383, so no subnormal result arises.
            return finite(full(), range(-8000, 8000));
        case 2: // few bits set: sums and products land on exact ties
            return finite(sparse(), range(-70, 70));
        case 3: // just below and just above a power of two
            return finite(below(2) ? ~std::uint64_t{0} - below(4) : (std::uint64_t{1} << 63) + below(4),
                          range(-70, 70));
        case 4: // around the subnormal and overflow edges of double and float
            return finite(below(2) ? full() : sparse(), edgeExponent());
        case 5: { // halfway and near-halfway to double and to float
            std::uint64_t significand = full();
            // Rounding 64 bits to the 53 of a double drops 11, and to the 24 of a float drops 40.
            const int dropped = below(2) ? 11 : 40;
            const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
            // Clears the dropped bits and sets the highest of them, which is exactly halfway; the
            // next line moves it by -1, 0 or +1 to land just below, on or just above the tie.
            significand = (significand & ~((half << 1) - 1)) | half;
            significand += static_cast<std::uint64_t>(static_cast<std::int64_t>(below(3)) - 1);
            return finite(significand | (std::uint64_t{1} << 63), below(3) ? range(-40, 40) : edgeExponent());
        }
        case 6: { // any double, subnormals, infinities and NaN included
            const std::uint64_t bits = random();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return SoftExtended(value);
        }
        case 7: {
            const auto bits = static_cast<std::uint32_t>(random());
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return SoftExtended(value);
        }
        case 8:
            // The random shift spreads the integers over all bit lengths instead of leaving nearly
            // all of them huge.
            return SoftExtended(static_cast<long long>(random() >> below(64)) * (below(2) ? 1 : -1));
        case 9:
            return SoftExtended(static_cast<int>(static_cast<std::int32_t>(random() >> below(40))));
        case 10: // the engine's values: bytes, floats of weights, contrast steps
            return SoftExtended(static_cast<float>(below(256)) * 0.01f * static_cast<float>(below(1000)));
        default:
            // Three times in four this is a zero of either sign; otherwise it is an infinity or,
            // with exponent 0 and only the top bit set, plus or minus 1.
            return below(4) ? SoftExtended::ofParts(Kind::Zero, below(2), 0, 0)
                            : SoftExtended::ofParts(below(2) ? Kind::Infinite : Kind::Finite, below(2), 0,
                                                    std::uint64_t{1} << 63);
        }
    }

    // A second operand: half the time near the first in magnitude, where
    // sums cancel and ties are most often met.
    SoftExtended partnerOf(const SoftExtended& first)
    {
        SoftExtended second = next();
        if (first.kind() == Kind::Finite && second.kind() == Kind::Finite && below(2)) {
            // A gap of up to 130 goes well past the 64 bits of the significand, so the smaller
            // operand may overlap the larger, touch only its rounding, or vanish.
            const int exponent = first.exponent() + range(-130, 130);
            // Keeps the new exponent inside the limits that next() observes. Three times in four
            // the significand is the first one with its low 8 bits scrambled, so at equal
            // exponents a subtraction cancels at least the top 56 bits.
            if (exponent > -8000 && exponent < 8000)
                second = finite(below(4) ? first.significand() ^ (random() & 0xff) : second.significand(),
                                exponent, second.isNegative());
        }
        return second;
    }

private:
    // A negative argument of -1 draws a random sign; 0 and 1 fix it. The top bit is forced on
    // because a finite value is kept normalised.
    SoftExtended finite(std::uint64_t significand, int exponent, int negative = -1)
    {
        return SoftExtended::ofParts(Kind::Finite, negative < 0 ? below(2) : negative != 0, exponent,
                                     significand | (std::uint64_t{1} << 63));
    }
    std::uint64_t full() { return random() | (std::uint64_t{1} << 63); }
    std::uint64_t sparse()
    {
        // The top bit plus up to three more, fewer if a position is drawn twice.
        std::uint64_t significand = std::uint64_t{1} << 63;
        for (int bits = below(4); bits > 0; --bits)
            significand |= std::uint64_t{1} << below(64);
        return significand;
    }
    int edgeExponent()
    {
        // Exponents of the smallest normal, smallest subnormal and largest finite double, then the
        // same three for float.
        static const int edges[] = {-1022, -1074, 1023, -126, -149, 127};
        return edges[below(6)] + range(-12, 12);
    }
    int below(int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); }
    // Both ends are included: range(-12, 12) draws from 25 values.
    int range(int low, int high) { return low + below(high - low + 1); }

    std::mt19937_64 random;
};

constexpr int pairs = 1'000'000;

TEST(SoftExtended, ArithmeticGivesTheBitsOfTheX87)
{
    Operands operands(20240601);
    int failures = 0;
    auto check = [&](const char* what, const SoftExtended& a, const SoftExtended& b, const SoftExtended& soft,
                     long double hardware) {
        const SoftExtended expected = partsOf(hardware);
        // The count rises only on a mismatch, because && stops early. Messages end at 20, and the
        // loop below stops once that many have been found.
        if (!sameValue(soft, expected) && ++failures <= 20)
            ADD_FAILURE() << describe(a) << " " << what << " " << describe(b) << ": " << describe(soft)
                          << ", the hardware gives " << describe(expected);
    };
    for (int i = 0; i < pairs && failures < 20; ++i) {
        const SoftExtended a = operands.next();
        const SoftExtended b = operands.partnerOf(a);
        const long double x = native(a), y = native(b);
        check("+", a, b, a + b, x + y);
        check("-", a, b, a - b, x - y);
        check("*", a, b, a * b, x * y);
        check("/", a, b, a / b, x / y);
        check("neg", a, b, -a, -x);
        // Both arrays list the operators in the same order, and k in the message is the position:
        // 0 is ==, 1 is !=, then <, <=, > and >=. With a NaN operand only != holds.
        const bool soft[] = {a == b, a != b, a < b, a <= b, a > b, a >= b};
        const bool hardware[] = {x == y, x != y, x < y, x <= y, x > y, x >= y};
        for (int k = 0; k < 6; ++k)
            if (soft[k] != hardware[k] && ++failures <= 20)
                ADD_FAILURE() << "comparison " << k << " of " << describe(a) << " and " << describe(b);
    }
    EXPECT_EQ(failures, 0);
}

TEST(SoftExtended, RoundingToDoubleAndFloatGivesTheBitsOfTheX87)
{
    Operands operands(7);
    int failures = 0;
    for (int i = 0; i < pairs && failures < 20; ++i) {
        // Operands and the results of operations on them, whose low bits
        // are those the engine rounds away.
        const SoftExtended a = operands.next();
        const SoftExtended b = operands.partnerOf(a);
        // The product can lie far outside the range of double and float, so overflow to infinity
        // and underflow to zero are exercised as well.
        for (const SoftExtended& value : {a, a * b, a + b}) {
            const long double x = native(value);
            if (!sameBits(static_cast<double>(value), static_cast<double>(x)) && ++failures <= 20)
                ADD_FAILURE() << describe(value) << " to double: " << static_cast<double>(value) << ", the hardware "
                              << static_cast<double>(x);
            // The float must come from the 64 bits in one rounding. Going through double, 1 +
            // 2^-24 + 2^-60 would lose its last term, become a tie and round to 1, where the right
            // answer is 1 + 2^-23.
            if (!sameBits(static_cast<float>(value), static_cast<float>(x)) && ++failures <= 20)
                ADD_FAILURE() << describe(value) << " to float: " << static_cast<float>(value) << ", the hardware "
                              << static_cast<float>(x);
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(SoftExtended, ConversionsFromIntegersAndFloatsAreExact)
{
    std::mt19937_64 random(99);
    // 2^53 + 1 does not fit a double but fits 64 bits, so a conversion that passed through double
    // would show. Taken as unsigned, -1 becomes 2^64 - 1, which needs all 64 bits.
    const long long wideEdges[] = {0, 1, -1, std::numeric_limits<long long>::min(),
                                   std::numeric_limits<long long>::max(), (1LL << 53) + 1, -(1LL << 62) - 1};
    for (long long value : wideEdges) {
        EXPECT_TRUE(sameValue(SoftExtended(value), partsOf(static_cast<long double>(value)))) << value;
        EXPECT_TRUE(sameValue(SoftExtended(static_cast<unsigned long long>(value)),
                              partsOf(static_cast<long double>(static_cast<unsigned long long>(value)))))
            << value;
    }
    for (int i = 0; i < 200'000; ++i) {
        // Shifts of 12 or more clear the sign and exponent of the double made from these bits, so
        // many of the doubles are subnormal; small shifts leave normal numbers, infinities and NaN
        // possible.
        const std::uint64_t bits = random() >> (random() % 64);
        const auto asInt = static_cast<int>(static_cast<std::uint32_t>(bits));
        const auto asUnsigned = static_cast<unsigned>(bits);
        const auto asLong = static_cast<long>(bits);
        double asDouble;
        float asFloat;
        std::memcpy(&asDouble, &bits, sizeof asDouble);
        const auto low = static_cast<std::uint32_t>(bits);
        std::memcpy(&asFloat, &low, sizeof asFloat);
        ASSERT_TRUE(sameValue(SoftExtended(asInt), partsOf(asInt))) << asInt;
        ASSERT_TRUE(sameValue(SoftExtended(asUnsigned), partsOf(asUnsigned))) << asUnsigned;
        ASSERT_TRUE(sameValue(SoftExtended(asLong), partsOf(asLong))) << asLong;
        ASSERT_TRUE(sameValue(SoftExtended(bits), partsOf(bits))) << bits;
        ASSERT_TRUE(sameValue(SoftExtended(asDouble), partsOf(asDouble))) << asDouble;
        ASSERT_TRUE(sameValue(SoftExtended(asFloat), partsOf(asFloat))) << asFloat;
        ASSERT_TRUE(sameValue(SoftExtended::ofLongDouble(asDouble), partsOf(asDouble))) << asDouble;
    }
}

// A few ties by hand, so a fault shows as a readable case too.
TEST(SoftExtended, TiesRoundToEven)
{
    const SoftExtended one(1);
    // This is 2^-64, half the distance from 1 to the next extended value. Adding it to 1 is a tie,
    // and 1 wins because its last bit is 0.
    const SoftExtended halfUlp = SoftExtended::ofParts(Kind::Finite, false, -64, std::uint64_t{1} << 63);
    EXPECT_TRUE(one + halfUlp == one);
    // 1 + 2^-63 has an odd last bit, so the same tie now goes up, to 1 + 2^-62.
    const SoftExtended oddLast = one + halfUlp * SoftExtended(2);
    EXPECT_TRUE(oddLast + halfUlp == one + halfUlp * SoftExtended(4));
    // 2^64 - 1 is exact; to double it is a tie between 2^64 - 2^11 and 2^64
    // and goes to the even 2^64.
    EXPECT_EQ(static_cast<double>(SoftExtended(~0ULL)), 18446744073709551616.0);
    // 0.1 as a double and 0.1L differ in their low bits, but both products round to the same
    // float.
    EXPECT_EQ(static_cast<float>(SoftExtended(0.1) * SoftExtended(3)), static_cast<float>(0.1L * 3));
    EXPECT_EQ(static_cast<double>(SoftExtended(1) / SoftExtended(3)), static_cast<double>(1.0L / 3));
    // 5e-324 stands for 2^-1074, the smallest double. Half of it is still normal in extended
    // precision and becomes a tie on conversion, which goes to the even 0; three quarters of it is
    // past the tie and rounds back up.
    EXPECT_EQ(static_cast<double>(SoftExtended(5e-324) / SoftExtended(2)), 0.0);
    EXPECT_EQ(static_cast<double>(SoftExtended(5e-324) * SoftExtended(0.75)), 5e-324);
}

} // namespace

#endif
