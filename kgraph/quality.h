#ifndef KGRAPH_QUALITY_H
#define KGRAPH_QUALITY_H

// How far an 8-level result looks from the picture it was made of: the
// viewed error. Both are seen as the eye sees them at reading distance,
// blurred, and compared:
//
// - the reference is the adjusted intensity of every pixel (the value the
//   level is chosen from, before any level is chosen), limited to 0..255,
//   the range a screen shows; the result is the gray of each pixel's level;
// - both are taken as sRGB values and turned into linear light, blurred by
//   a Gaussian of sigma 1.2 pixels (cut at 4 pixels, weights normalised
//   over the part inside the picture, so the edges are not darkened),
//   encoded back to sRGB, and the difference of every pixel is taken;
// - the viewed error is the root mean square of those differences, in
//   8-bit sRGB units (0..255). Lower is better; 0 is a result that looks
//   exactly like the reference.
//
// The second opinion, the viewed similarity, compares the same two blurred
// views by their structure rather than by their differences: the mean
// structural similarity (SSIM) of the two, with local statistics under a
// Gaussian window of sigma 1.5 pixels (cut at 5, normalised at the edges as
// above) and the constants (0.01 x 255)^2 and (0.03 x 255)^2. Higher is
// better; 1 is a result that looks exactly like the reference. An error
// measure built on a blur favours a search that lowers that very measure;
// SSIM does not reward it for that, so a method is better than another
// only where both agree.
//
// The arithmetic is plain double with a fixed order of operations and no
// library power or exponential function (the sRGB curve is worked out by
// Newton steps from fixed starts), so the same inputs give the same bits on
// every build that keeps to IEEE double without contraction.

#include "kgraph/gsbitmap.h"

#include <cstddef>
#include <vector>

namespace kgraph {

namespace viewing {

// Sigma of the blur in pixels, and how far it reaches (the weights beyond
// are left out).
constexpr double blurSigma = 1.2;
constexpr int blurRadius = 4;
// exp(-k^2 / (2 sigma^2)) for k = 0..blurRadius, not normalised; the 2-D
// kernel is the product of a row and a column weight.
extern const double blurWeights[blurRadius + 1];

// The eye at three distances: a Gaussian of sigma 0.7 pixels (close up,
// cut at 3), 1.2 (reading distance, the blur above) and 2.0 (arm's length,
// cut at 7). A result is judged at each; the 1.2 pixel one is the default.
struct Eye {
    double sigma;
    int radius;
    // exp(-k^2 / (2 sigma^2)) for k = 0..radius.
    const double* weights;
};
extern const Eye nearEye;
extern const Eye readingEye;
extern const Eye farEye;
constexpr int eyeCount = 3;
extern const Eye* const eyes[eyeCount];

// The window of the similarity's local statistics, the same way.
constexpr int similarityRadius = 5;
extern const double similarityWeights[similarityRadius + 1];

// sRGB decoding of a value 0..255 (limited to that range) to linear light
// 0..1, and encoding of linear light 0..1 (limited) to 0..255.
double linearFromEncoded(double value);
double encodedFromLinear(double linear);

} // namespace viewing

// The blurred reference of one picture, kept to measure results against it.
class ViewedErrorMeter {
public:
    // `reference`: width x height adjusted intensities in storage order,
    // seen by `eye`.
    ViewedErrorMeter(std::size_t width, std::size_t height, const float* reference,
                     const viewing::Eye& eye = viewing::readingEye);

    // The viewed error of a result given as the gray (0..255) of each
    // pixel, width x height in storage order.
    double operator()(const unsigned char* shownGrays) const;
    // The viewed similarity of the same.
    double similarity(const unsigned char* shownGrays) const;

private:
    std::size_t width;
    std::size_t height;
    const viewing::Eye* eye;
    std::vector<double> viewedReference;
};

// The viewed error of a converted picture (the 8-bit form the conversion
// makes) against the adjusted intensities of the picture it was converted
// from (adjustedIntensities, storage order). Throws std::invalid_argument
// when the picture is not in the converted form or the sizes differ.
double viewedError(const GSBitmap& converted, const std::vector<float>& reference,
                   const viewing::Eye& eye = viewing::readingEye);
// The viewed similarity of the same, with the same refusals.
double viewedSimilarity(const GSBitmap& converted, const std::vector<float>& reference,
                        const viewing::Eye& eye = viewing::readingEye);

} // namespace kgraph

#endif
