// The tone step (tones.h). Every operation on the extended type here is one
// of + - * / or a conversion, each operand converted explicitly, so that a
// software extended type gives the bits the x87 one gives; what is
// compared is compared as a whole number or a float.

#include "kgraph/tones.h"

#include "kgraph/conversion.h"

#include <stdexcept>

namespace kgraph {

namespace {

using conversion::extended;

// ln((1 + s) / (1 - s)) = 2 x (s + s^3/3 + s^5/5 + ...), by Horner's rule
// over the first 24 terms. For |s| <= 1/3 the first term left out,
// 2 x s^49 / 49, is below 2^-80 of the sum: past the last bit of the type.
extended twiceArtanh(extended s)
{
    const extended one = static_cast<extended>(1);
    const extended square = s * s;
    extended sum = one / static_cast<extended>(47);
    for (int odd = 45; odd >= 1; odd -= 2)
        sum = sum * square + one / static_cast<extended>(odd);
    return sum * s * static_cast<extended>(2);
}

// ln 2 = 2 artanh(1/3).
extended logTwo()
{
    return twiceArtanh(static_cast<extended>(1) / static_cast<extended>(3));
}

// ln(i / toneCurveSegments) for 0 < i <= toneCurveSegments: i is doubled
// into [segments / 2, segments], so that x = i 2^d / segments (exact) lies
// in [1/2, 1] and s = (x - 1) / (x + 1) within [-1/3, 0].
extended logarithmOfPoint(int i)
{
    int doublings = 0;
    long long scaled = i;
    while (2 * scaled < toneCurveSegments) {
        scaled *= 2;
        ++doublings;
    }
    const extended one = static_cast<extended>(1);
    const extended x = static_cast<extended>(scaled) / static_cast<extended>(toneCurveSegments);
    return twiceArtanh((x - one) / (x + one)) - logTwo() * static_cast<extended>(doublings);
}

// A non-negative value truncated to a whole number, the same for the
// machine's long double and the software type (which converts only to double
// and float): the double may round up onto the next whole number, which the
// comparison takes back.
int truncated(extended value)
{
    int whole = static_cast<int>(static_cast<double>(value));
    if (static_cast<extended>(whole) > value)
        --whole;
    return whole;
}

// e^z for z <= 0: z = r - n ln 2 with r in about (-ln 2, 0], e^r by the
// first 25 terms of its series (Horner's rule; the first term left out is
// below 2^-90), then halved n times, which is exact.
extended exponential(extended z)
{
    const extended ln2 = logTwo();
    const extended one = static_cast<extended>(1);
    const int halvings = truncated((static_cast<extended>(0) - z) / ln2);
    const extended r = z + ln2 * static_cast<extended>(halvings);
    extended sum = one;
    for (int k = 24; k >= 1; --k)
        sum = sum * r / static_cast<extended>(k) + one;
    for (int i = 0; i < halvings; ++i)
        sum = sum / static_cast<extended>(2);
    return sum;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::string tonesProblem(const tones_t& tones)
{
    if (tones.black < minimumBlackPoint || tones.black > maximumWhitePoint)
        return "the black point " + std::to_string(tones.black) + " is not 0 to 255";
    if (tones.white < minimumBlackPoint || tones.white > maximumWhitePoint)
        return "the white point " + std::to_string(tones.white) + " is not 0 to 255";
    if (tones.black >= tones.white)
        return "the black point " + std::to_string(tones.black) + " is not below the white point "
            + std::to_string(tones.white);
    if (tones.gamma < minimumGamma || tones.gamma > maximumGamma)
        return "the gamma " + gammaText(tones.gamma) + " is not 0.2 to 5";
    return {};
}

std::string gammaText(std::int32_t hundredths)
{
    const bool negative = hundredths < 0;
    const long long magnitude = negative ? -static_cast<long long>(hundredths) : hundredths;
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 100);
    const long long fraction = magnitude % 100;
    if (fraction != 0) {
        text += '.';
        text += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0)
            text += static_cast<char>('0' + fraction % 10);
    }
    return text;
}

bool gammaFromText(const std::string& text, std::int32_t& hundredths)
{
    std::size_t i = 0;
    long long whole = 0;
    std::size_t wholeDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++wholeDigits) {
        if (wholeDigits >= 6)
            return false;
        whole = whole * 10 + (text[i] - '0');
    }
    long long fraction = 0;
    std::size_t fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && isDigit(text[i]); ++i, ++fractionDigits) {
            if (fractionDigits >= 2)
                return false;
            fraction = fraction * 10 + (text[i] - '0');
        }
    }
    if (i != text.size() || (wholeDigits == 0 && fractionDigits == 0))
        return false;
    if (fractionDigits == 1)
        fraction *= 10;
    hundredths = static_cast<std::int32_t>(whole * 100 + fraction);
    return true;
}

float toneCurvePoint(int i, std::int32_t gamma)
{
    if (i <= 0)
        return 0.0f;
    if (i >= toneCurveSegments)
        return 255.0f;
    const extended power = exponential(logarithmOfPoint(i) * static_cast<extended>(100) / static_cast<extended>(gamma));
    return static_cast<float>(power * static_cast<extended>(255));
}

ToneCurve::ToneCurve(const tones_t& tones) : black(tones.black), white(tones.white)
{
    const std::string problem = tonesProblem(tones);
    if (!problem.empty())
        throw std::invalid_argument("Tones: " + problem);
    if (tones.gamma == neutralGamma)
        return;
    points.resize(toneCurveSegments + 1);
    for (int i = 0; i <= toneCurveSegments; ++i)
        points[static_cast<std::size_t>(i)] = toneCurvePoint(i, tones.gamma);
}

float ToneCurve::operator()(float value) const
{
    // Compared as floats, which is exact (NaN gives 0).
    if (!(value > static_cast<float>(black)))
        return 0.0f;
    if (!(value < static_cast<float>(white)))
        return 255.0f;
    // A float less a whole number below 256, and that times 255 or 1024,
    // are exact; only the quotient is rounded before the final float.
    const extended above = static_cast<extended>(value) - static_cast<extended>(black);
    const extended span = static_cast<extended>(white - black);
    if (points.empty())
        return static_cast<float>(above * static_cast<extended>(255) / span);
    const extended place = above * static_cast<extended>(toneCurveSegments) / span;
    int i = truncated(place);
    if (i > toneCurveSegments - 1)
        i = toneCurveSegments - 1;
    const extended within = place - static_cast<extended>(i);
    const extended low = points[static_cast<std::size_t>(i)];
    const extended high = points[static_cast<std::size_t>(i) + 1];
    return static_cast<float>(low + (high - low) * within);
}

} // namespace kgraph
