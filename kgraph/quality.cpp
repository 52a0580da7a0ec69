// The viewed error (quality.h). The blur is separable: a row pass and a
// column pass, each dividing by the sum of the weights that fall inside
// the picture, which for a rectangle is the product of the two passes'
// sums.

#include "kgraph/quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace kgraph {

namespace viewing {

// The index is the distance from the middle, so one half of the bell serves both sides: the entry
// at 1 is exp(-1 / 2.88) = 0.7066. The entries do not add up to 1; blurNormalised divides by their
// sum.
const double blurWeights[blurRadius + 1] = {1.0, 0.7066482778577162, 0.24935220877729622, 0.04393693362340742,
                                            0.0038659201394728076};
namespace {
const double nearWeights[] = {1.0, 0.36044778859782095, 0.016879884148789895, 0.00010270256461965522};
const double farWeights[] = {1.0, 0.8824969025845955, 0.6065306597126334, 0.32465246735834974,
                             0.1353352832366127, 0.04393693362340742, 0.011108996538242306,
                             0.002187491118182885};
} // namespace
// The radius must fit its table, because blurNormalised reads weights[0] to weights[radius]:
// radius 3 needs the four entries of nearWeights, radius 7 the eight of farWeights.
const Eye nearEye{0.7, 3, nearWeights};
const Eye readingEye{blurSigma, blurRadius, blurWeights};
const Eye farEye{2.0, 7, farWeights};
const Eye* const eyes[eyeCount] = {&nearEye, &readingEye, &farEye};
const double similarityWeights[similarityRadius + 1] = {1.0, 0.8007374029168081, 0.41111229050718745,
                                                        0.1353352832366127, 0.028565500784550377,
                                                        0.0038659201394728076};

namespace {

// x^(1/n) for 0 < x <= 1 by Newton steps from `start` (at least the root):
// they fall monotonically towards the root and stop where rounding no
// longer lets them fall.
template <int n>
double rootFrom(double x, double start)
{
    double y = start;
    for (int step = 0; step < 200; ++step) {
        double power = 1.0;
        for (int i = 0; i < n - 1; ++i)
            power *= y;
        // Newton's step for y^n = x. From above, it approaches the root without passing it, apart
        // from rounding: for n = 5 and x = 0.5 the first step goes from 1 to (4 + 0.5) / 5 = 0.9,
        // with the root at 0.8706.
        const double next = ((n - 1) * y + x / power) / n;
        // A start below the root would come back unchanged, because its first step goes up; hence
        // the demand on `start`. Written as a negation, the test also stops on a NaN.
        if (!(next < y))
            break;
        y = next;
    }
    return y;
}

// The same, started from 2^(e/n) for x below 2^e (frexp's exponent), which
// lies within a factor 2^(1/n) of the root: a few steps instead of dozens.
template <int n>
double rootOfUnitInterval(double x)
{
    constexpr int powers = 64;
    // Entry m is 2^(-m/n). The table is built once for each n, on the first call.
    static const auto starts = [] {
        std::array<double, powers> table{};
        for (int m = 0; m < powers; ++m)
            table[static_cast<std::size_t>(m)] = rootFrom<n>(std::ldexp(1.0, -m), 1.0);
        return table;
    }();
    int exponent = 0;
    // frexp splits x into f x 2^e with 0.5 <= f < 1. For x = 0.3 that is 0.6 x 2^-1, so with n = 5
    // the start is entry 1, 2^(-1/5) = 0.8706, a little above the root 0.7860.
    std::frexp(x, &exponent);
    // x = 1 has exponent 1 and goes this way, where the first step from 1.0 already ends the
    // search. The arguments of both callers below lie above 2^-9, well inside the table.
    if (exponent > 0 || -exponent >= powers)
        return rootFrom<n>(x, 1.0);
    return rootFrom<n>(x, starts[static_cast<std::size_t>(-exponent)]);
}

} // namespace

double linearFromEncoded(double value)
{
    const double c = std::min(255.0, std::max(0.0, value)) / 255.0;
    if (c <= 0.04045)
        return c / 12.92;
    // For 128, c is 0.50196 and the base 0.52793, which gives a light of 0.2159.
    const double base = (c + 0.055) / 1.055;
    // base^2.4 = base^2 x (base^(1/5))^2
    const double fifth = rootOfUnitInterval<5>(base);
    return (base * base) * (fifth * fifth);
}

double encodedFromLinear(double linear)
{
    const double l = std::min(1.0, std::max(0.0, linear));
    if (l <= 0.0031308)
        return 255.0 * (12.92 * l);
    // Answered directly so that white is exactly 255, whatever 1.055 - 0.055 rounds to.
    if (l == 1.0)
        return 255.0;
    // l^(1/2.4) = (l^(1/12))^5
    const double twelfth = rootOfUnitInterval<12>(l);
    const double square = twelfth * twelfth;
    return 255.0 * (1.055 * ((square * square) * twelfth) - 0.055);
}

} // namespace viewing

namespace {

using viewing::blurRadius;
using viewing::blurWeights;

// Blurs `values` (width x height, row by row) in place by the kernel of
// `weights` (radius + 1 of them, the middle first), normalised at the edges.
void blurNormalised(std::vector<double>& values, std::size_t width, std::size_t height,
                    const double* weights = blurWeights, int radius = blurRadius)
{
    // The blur writes over its input, so each line is copied first; otherwise later pixels would
    // be averaged from neighbours already blurred.
    std::vector<double> line(std::max(width, height));
    // One routine serves both directions: `step` is the distance between neighbours on a line,
    // `lineStep` the distance between the starts of two lines.
    auto pass = [&](std::size_t count, std::size_t lines, std::size_t step, std::size_t lineStep) {
        for (std::size_t l = 0; l < lines; ++l) {
            double* start = values.data() + l * lineStep;
            for (std::size_t i = 0; i < count; ++i)
                line[i] = start[i * step];
            for (std::size_t i = 0; i < count; ++i) {
                double sum = 0.0;
                double weight = 0.0;
                for (int k = -radius; k <= radius; ++k) {
                    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + k;
                    // Neighbours outside the picture add neither value nor weight. With the
                    // default weights an inner pixel divides by 3.0076 and a pixel at the end of a
                    // long line by 2.0038, so a flat area keeps its value right up to the edge.
                    if (j < 0 || j >= static_cast<std::ptrdiff_t>(count))
                        continue;
                    const double w = weights[k < 0 ? -k : k];
                    sum += w * line[static_cast<std::size_t>(j)];
                    weight += w;
                }
                start[i * step] = sum / weight;
            }
        }
    };
    pass(width, height, 1, width);
    pass(height, width, width, 1);
}

} // namespace

// The reference is copied and may go once the constructor returns, but the eye is kept by address
// and must outlive the meter.
ViewedErrorMeter::ViewedErrorMeter(std::size_t width, std::size_t height, const float* reference,
                                   const viewing::Eye& eye)
    : width(width), height(height), eye(&eye), viewedReference(width * height)
{
    for (std::size_t i = 0; i < width * height; ++i)
        viewedReference[i] = viewing::linearFromEncoded(reference[i]);
    blurNormalised(viewedReference, width, height, eye.weights, eye.radius);
    // The blur belongs in linear light, the comparison in sRGB units, so the view is encoded only
    // after blurring. Doing it here spares each measurement that work.
    for (double& value : viewedReference)
        value = viewing::encodedFromLinear(value);
}

namespace {

// The blurred view of grays (width x height), in linear light.
std::vector<double> viewOf(const unsigned char* shownGrays, std::size_t width, std::size_t height,
                           const viewing::Eye& eye)
{
    // Only 256 inputs are possible, so the curve is worked out once per gray instead of once per
    // pixel.
    double linearOfGray[256];
    for (int gray = 0; gray < 256; ++gray)
        linearOfGray[gray] = viewing::linearFromEncoded(gray);
    std::vector<double> viewed(width * height);
    for (std::size_t i = 0; i < viewed.size(); ++i)
        viewed[i] = linearOfGray[shownGrays[i]];
    blurNormalised(viewed, width, height, eye.weights, eye.radius);
    return viewed;
}

} // namespace

double ViewedErrorMeter::operator()(const unsigned char* shownGrays) const
{
    const std::size_t count = width * height;
    // An empty picture has no mean to take and counts as a perfect match, here as in similarity,
    // which returns 1.
    if (count == 0)
        return 0.0;
    const std::vector<double> viewed = viewOf(shownGrays, width, height, *eye);
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double difference = viewing::encodedFromLinear(viewed[i]) - viewedReference[i];
        sum += difference * difference;
    }
    return std::sqrt(sum / static_cast<double>(count));
}

double ViewedErrorMeter::similarity(const unsigned char* shownGrays) const
{
    const std::size_t count = width * height;
    if (count == 0)
        return 1.0;
    std::vector<double> x = viewOf(shownGrays, width, height, *eye);
    for (double& value : x)
        value = viewing::encodedFromLinear(value);
    // A copy, because the local means are made in place below and the stored view must stay as it
    // is for later calls.
    std::vector<double> y = viewedReference;
    std::vector<double> xx(count), yy(count), xy(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The products must be taken before x and y are blurred; afterwards those two hold local
        // means.
        xx[i] = x[i] * x[i];
        yy[i] = y[i] * y[i];
        xy[i] = x[i] * y[i];
    }
    for (std::vector<double>* moments : {&x, &y, &xx, &yy, &xy})
        blurNormalised(*moments, width, height, viewing::similarityWeights, viewing::similarityRadius);
    // These are 6.5025 and 58.5225. They keep the divisor above zero where both views are flat and
    // black, and the quotient is then 1.
    const double c1 = (0.01 * 255.0) * (0.01 * 255.0);
    const double c2 = (0.03 * 255.0) * (0.03 * 255.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        // The mean of the squares less the square of the mean, both under the same window.
        const double varianceX = xx[i] - x[i] * x[i];
        const double varianceY = yy[i] - y[i] * y[i];
        const double covariance = xy[i] - x[i] * y[i];
        // The first factors compare the local means, the second the variation around them. Flat
        // areas of 100 and 110 give 22006.5 / 22106.5 = 0.9955 from the first pair and 1 from the
        // second.
        sum += ((2.0 * x[i] * y[i] + c1) * (2.0 * covariance + c2))
            / ((x[i] * x[i] + y[i] * y[i] + c1) * (varianceX + varianceY + c2));
    }
    return sum / static_cast<double>(count);
}

namespace {

// The gray of every pixel of a converted picture, after the checks of viewedError.
std::vector<unsigned char> shownGraysOf(const GSBitmap& converted, const std::vector<float>& reference,
                                        std::size_t& width, std::size_t& height)
{
    const BITMAPINFOHEADER* info = converted.header();
    if (!info || converted.pixels.empty() || info->biBitCount != 8 || info->biWidth <= 0 || info->biHeight <= 0)
        throw std::invalid_argument("viewedError: the picture is not converted");
    width = static_cast<std::size_t>(info->biWidth);
    height = static_cast<std::size_t>(info->biHeight);
    const std::size_t stride = rowStride(width, 8);
    // The reference has no padding and is counted in pixels, while the picture's rows are counted
    // by their stride.
    if (reference.size() != width * height
        || std::uint64_t{stride} * height > static_cast<std::uint64_t>(converted.pixels.size()))
        throw std::invalid_argument("viewedError: the reference is not of the picture's size");
    // In a bitmap header of 8 bits per pixel, 0 colours used stands for the full 256.
    const std::uint32_t paletteCount = info->biClrUsed ? info->biClrUsed : 256;
    const RGBQUAD* palette = converted.bitmapInfo.get()->bmiColors;
    std::vector<unsigned char> grays(width * height);
    for (std::size_t r = 0; r < height; ++r) {
        const unsigned char* row = converted.pixels.get() + r * stride;
        for (std::size_t k = 0; k < width; ++k) {
            if (row[k] >= paletteCount)
                throw std::invalid_argument("viewedError: a pixel's level is beyond the palette");
            // One component is enough only because the palette is expected to hold grays. Rows
            // stay in storage order, the order the reference has too.
            grays[r * width + k] = palette[row[k]].rgbBlue;
        }
    }
    return grays;
}

} // namespace

// Each call builds a meter and blurs the reference anew. To measure many results against one
// reference, keep a ViewedErrorMeter instead.
double viewedError(const GSBitmap& converted, const std::vector<float>& reference, const viewing::Eye& eye)
{
    std::size_t width = 0;
    std::size_t height = 0;
    const std::vector<unsigned char> grays = shownGraysOf(converted, reference, width, height);
    return ViewedErrorMeter(width, height, reference.data(), eye)(grays.data());
}

double viewedSimilarity(const GSBitmap& converted, const std::vector<float>& reference, const viewing::Eye& eye)
{
    std::size_t width = 0;
    std::size_t height = 0;
    const std::vector<unsigned char> grays = shownGraysOf(converted, reference, width, height);
    return ViewedErrorMeter(width, height, reference.data(), eye).similarity(grays.data());
}

} // namespace kgraph
