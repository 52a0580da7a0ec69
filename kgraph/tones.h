#ifndef KGRAPH_TONES_H
#define KGRAPH_TONES_H

// The tone step: a black point, a white point and a gamma applied to the
// adjusted intensity (I x gain + offset) before its level is chosen, as
// the levels dialogs of picture editors do. A value at or below the black
// point becomes 0, one at or above the white point 255, and one between
// them 255 x x^(1 / gamma), x = (value - black) / (white - black): a gamma
// above 1 lightens the middle tones, one below 1 darkens them.
//
// The defaults (0, 255, 1) are no step at all: the conversion then runs
// exactly as without tones, byte for byte.
//
// The step is reproducible to the bit on every build, WebAssembly
// included, where the extended type is a software type with nothing but
// + - * /, comparisons and conversions. So no library power function is
// called (their last bits differ between C libraries): the curve is a
// table of toneCurveSegments + 1 points, each 255 x (i / N)^(1 / gamma)
// held as a float, made with a logarithm and an exponential written here
// from those operations alone (toneCurvePoint), and a value between two
// points is interpolated linearly in extended precision. With gamma 1 no
// table is used: 255 x (value - black) / (white - black), held as a float.

#include <cstdint>
#include <string>
#include <vector>

namespace kgraph {

// The black and white points on the intensity scale, and the gamma in
// hundredths (100 = 1.00), so that every gamma a user can give is held
// exactly and converts the same everywhere.
constexpr std::int32_t minimumBlackPoint = 0;
constexpr std::int32_t maximumWhitePoint = 255;
constexpr std::int32_t minimumGamma = 20;  // 0.20
constexpr std::int32_t maximumGamma = 500; // 5.00
constexpr std::int32_t neutralGamma = 100;

struct tones_t {
    std::int32_t black = minimumBlackPoint;
    std::int32_t white = maximumWhitePoint;
    std::int32_t gamma = neutralGamma;
};

inline bool operator==(const tones_t& a, const tones_t& b)
{
    return a.black == b.black && a.white == b.white && a.gamma == b.gamma;
}
inline bool operator!=(const tones_t& a, const tones_t& b)
{
    return !(a == b);
}

// Whether the tones change nothing (the defaults).
inline bool isNeutral(const tones_t& tones)
{
    return tones == tones_t{};
}

// Why the tones cannot be used ("" when they can): each point 0..255, the
// black point below the white point, the gamma 0.20..5.00.
std::string tonesProblem(const tones_t& tones);

// A gamma in hundredths as text with two decimals at most ("2.2", "0.45", "1").
std::string gammaText(std::int32_t hundredths);
// Text of a gamma with at most two decimals ("2.2", "0.45", "1", "1.00")
// in hundredths; false for anything else, the range not checked.
bool gammaFromText(const std::string& text, std::int32_t& hundredths);

constexpr int toneCurveSegments = 1024;

// 255 x (i / toneCurveSegments)^(100 / gamma), rounded to the nearest float
// from the extended result of the table's own logarithm and exponential.
float toneCurvePoint(int i, std::int32_t gamma);

class ToneCurve {
public:
    // Throws std::invalid_argument with tonesProblem's words for tones that
    // cannot be used.
    explicit ToneCurve(const tones_t& tones);

    // The toned value of an adjusted intensity, 0..255, held as a float.
    float operator()(float value) const;

private:
    std::int32_t black;
    std::int32_t white;
    // Empty for gamma 1.
    std::vector<float> points;
};

} // namespace kgraph

#endif
