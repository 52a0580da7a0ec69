// Direct binary search over the levels.
//
// The search works on values 0..1 (linear light, or gray / 255) and on the
// error e = value - reference of every pixel. What it lowers is the squared
// error of the view, summed over the picture:
//
//     E = sum over x of w(x) (sum over y of h(x - y) e(y))^2
//
// with h a blur of quality.h (a row weight times a column weight) and
// w(x) = 1 / (the blur's weight inside the picture at x)^2, the
// normalisation at the edges squared; so E / pixels is the mean squared
// difference of the two blurred pictures the viewed error compares, before
// their encoding. The search lowers the sum of E over the Gaussians of its
// eye, near to far (searchEye), each with its own h, w and A below; every
// sum over them is taken in their order. A change of pixel p by a changes
// E by
//
//     dE = 2 a c(p) + a^2 A(p, p),   c(p) = sum over q of A(p, q) e(q),
//     A(p, q) = sum over x of w(x) h(x - p) h(x - q),
//
// and A, like h and w, splits into a row part and a column part, each a
// table of one line's positions by offsets of up to twice the blur's
// reach. Every trial is a few multiplications; an accepted change adds
// a A(p, q) to c(q) around p.
//
// The moves: a pixel takes the other of the two levels around its own
// target value, or trades levels with one of its eight neighbours; the best
// of them is taken when it lowers E. A pixel only ever takes one of the two
// levels around its target (the one level, where the target is a level): so a flat tone is made of the
// two levels around it, with no dot of a level further off, a stroke keeps
// the levels of the stroke, and an edge gets no light or dark fringe. The
// start may hold others (error diffusion carries error across an edge);
// they stay until a move takes them back into range. Pixels are
// visited row by row, pass after pass, until a pass changes nothing or the
// pass limit is reached.
//
// All arithmetic is double in a fixed order, without library functions,
// so the result is the same on every build (see quality.h).

#include "kgraph/directsearch.h"

#include "kgraph/quality.h"

#include <algorithm>
#include <vector>

namespace kgraph {

namespace {

// Enough for the search to settle on pictures of the device size; each pass
// after the first few changes only a handful of pixels.
constexpr int maximumPasses = 24;
// A move must lower E by more than rounding could account for.
constexpr double leastGain = 1e-12;

// One Gaussian of the search's eye: its weights, how far it reaches, and
// its share of E.
struct EyePart {
    const double* weights;
    int radius;
    double share;

    double weightAt(int k) const { return k < -radius || k > radius ? 0.0 : weights[k < 0 ? -k : k]; }
};

// One line's part of A for one Gaussian: for position i and offset d, the
// sum over the line's positions x of w(x) h(x - i) h(x - i - d).
struct LinePart {
    LinePart(std::size_t count, const EyePart& eye)
        : count(count), reach(2 * eye.radius), offsets(2 * reach + 1), table(count * offsets, 0.0)
    {
        const auto n = static_cast<std::ptrdiff_t>(count);
        std::vector<double> normaliser(count);
        for (std::ptrdiff_t x = 0; x < n; ++x) {
            double weight = 0.0;
            for (int k = -eye.radius; k <= eye.radius; ++k)
                if (x + k >= 0 && x + k < n)
                    weight += eye.weightAt(k);
            normaliser[static_cast<std::size_t>(x)] = 1.0 / (weight * weight);
        }
        for (std::ptrdiff_t i = 0; i < n; ++i)
            for (int d = -reach; d <= reach; ++d) {
                double sum = 0.0;
                for (std::ptrdiff_t x = i - eye.radius; x <= i + eye.radius; ++x)
                    if (x >= 0 && x < n)
                        sum += normaliser[static_cast<std::size_t>(x)]
                            * (eye.weightAt(static_cast<int>(x - i)) * eye.weightAt(static_cast<int>(x - i - d)));
                table[static_cast<std::size_t>(i) * offsets + static_cast<std::size_t>(d + reach)] = sum;
            }
        edgeWeights = std::move(normaliser);
    }

    // The row of offsets -reach..reach of position i.
    const double* at(std::size_t i) const { return table.data() + i * offsets + reach; }

    std::size_t count;
    int reach;
    std::size_t offsets;
    std::vector<double> table;
    std::vector<double> edgeWeights;
};

// values (width x height, row by row) blurred by one Gaussian, not
// normalised, into `out`.
void blur(const std::vector<double>& values, std::vector<double>& out, std::size_t width, std::size_t height,
          const EyePart& eye)
{
    std::vector<double> across(values.size());
    const auto w = static_cast<std::ptrdiff_t>(width);
    const auto h = static_cast<std::ptrdiff_t>(height);
    for (std::ptrdiff_t r = 0; r < h; ++r)
        for (std::ptrdiff_t k = 0; k < w; ++k) {
            double sum = 0.0;
            for (int d = -eye.radius; d <= eye.radius; ++d)
                if (k + d >= 0 && k + d < w)
                    sum += eye.weightAt(d) * values[static_cast<std::size_t>(r * w + k + d)];
            across[static_cast<std::size_t>(r * w + k)] = sum;
        }
    out.assign(values.size(), 0.0);
    for (std::ptrdiff_t r = 0; r < h; ++r)
        for (std::ptrdiff_t k = 0; k < w; ++k) {
            double sum = 0.0;
            for (int d = -eye.radius; d <= eye.radius; ++d)
                if (r + d >= 0 && r + d < h)
                    sum += eye.weightAt(d) * across[static_cast<std::size_t>((r + d) * w + k)];
            out[static_cast<std::size_t>(r * w + k)] = sum;
        }
}

struct Component {
    Component(std::size_t width, std::size_t height, const EyePart& eye) : eye(eye), across(width, eye), down(height, eye)
    {
    }
    EyePart eye;
    LinePart across;
    LinePart down;
};

// The search's eye: the eye of quality.h close up, at reading distance and
// at arm's length in equal shares, so that what it lowers is the sum of the
// three views' squared errors. The close and far Gaussians are cut shorter
// than the measure cuts them (at 2 and 5 pixels, where their weights are
// 0.017 and 0.044), which changes the results' errors by less than 0.01 and
// saves a third of the time.
const EyePart searchEye[] = {
    {viewing::nearEye.weights, 2, 1.0},
    {viewing::readingEye.weights, viewing::readingEye.radius, 1.0},
    {viewing::farEye.weights, 5, 1.0},
};

class Search {
public:
    Search(std::size_t width, std::size_t height, const colortable_t& table, bool linear)
        : width(width), height(height)
    {
        for (const EyePart& eye : searchEye) {
            components.emplace_back(width, height, eye);
            reach = std::max(reach, 2 * eye.radius);
        }
        const RGBQUAD* entries = colortableEntries(table);
        for (std::uint32_t i = 0; i < table.count; ++i) {
            const unsigned char gray = entries[i].rgbBlue;
            entryValue.push_back(linear ? viewing::linearFromEncoded(gray) : gray / 255.0);
        }
        // Each distinct value once, ascending, with the first entry that has it.
        for (std::uint32_t i = 0; i < table.count; ++i) {
            bool seen = false;
            for (std::uint32_t j = 0; j < i; ++j)
                seen = seen || entries[j].rgbBlue == entries[i].rgbBlue;
            if (!seen)
                levels.push_back({entryValue[i], static_cast<unsigned char>(i)});
        }
        std::sort(levels.begin(), levels.end(),
                  [](const Level& a, const Level& b) { return a.value < b.value; });
    }

    void run(unsigned char* indices, std::size_t stride, const float* reference, bool linear)
    {
        const std::size_t count = width * height;
        value.resize(count);
        level.resize(count);
        floorOf.resize(count);
        ceilingOf.resize(count);
        std::vector<double> error(count);
        for (std::size_t r = 0; r < height; ++r)
            for (std::size_t k = 0; k < width; ++k) {
                const std::size_t i = r * width + k;
                level[i] = indices[r * stride + k];
                value[i] = entryValue[level[i]];
                const double wanted = std::min(255.0, std::max(0.0, static_cast<double>(reference[i])));
                const double target = linear ? viewing::linearFromEncoded(wanted) : wanted / 255.0;
                error[i] = value[i] - target;
                // levels is ascending: the last at or below the target and
                // the first at or above it (the end ones beyond the range).
                floorOf[i] = 0;
                ceilingOf[i] = static_cast<std::uint32_t>(levels.size() - 1);
                for (std::uint32_t j = 0; j < levels.size(); ++j)
                    if (levels[j].value <= target)
                        floorOf[i] = j;
                for (std::uint32_t j = static_cast<std::uint32_t>(levels.size()); j-- > 0;)
                    if (levels[j].value >= target)
                        ceilingOf[i] = j;
            }
        correlation.assign(count, 0.0);
        for (const Component& part : components) {
            std::vector<double> viewed;
            blur(error, viewed, width, height, part.eye);
            for (std::size_t r = 0; r < height; ++r)
                for (std::size_t k = 0; k < width; ++k)
                    viewed[r * width + k] *= part.down.edgeWeights[r] * part.across.edgeWeights[k];
            std::vector<double> correlated;
            blur(viewed, correlated, width, height, part.eye);
            for (std::size_t i = 0; i < count; ++i)
                correlation[i] += part.eye.share * correlated[i];
        }

        unsettled.assign(count, 1);
        for (int pass = 0; pass < maximumPasses; ++pass) {
            std::size_t changes = 0;
            for (std::size_t r = 0; r < height; ++r)
                for (std::size_t k = 0; k < width; ++k) {
                    unsigned char& mark = unsettled[r * width + k];
                    if (!mark)
                        continue;
                    mark = 0;
                    changes += improve(r, k) ? 1 : 0;
                }
            if (changes == 0)
                break;
        }
        for (std::size_t r = 0; r < height; ++r)
            for (std::size_t k = 0; k < width; ++k)
                indices[r * stride + k] = level[r * width + k];
    }

private:
    struct Level {
        double value;
        unsigned char entry;
    };

    // Tries the moves of the pixel at row r, column k and makes the best
    // one that lowers E; whether one was made.
    bool improve(std::size_t r, std::size_t k)
    {
        const std::size_t p = r * width + k;
        const double self = selfOf(r, k);
        const double current = value[p];
        const double cp = correlation[p];

        double bestGain = -leastGain;
        int bestKind = 0; // 0: none, 1: another level, 2: a trade
        unsigned char bestLevel = 0;
        std::size_t bestPartner = 0;

        // The pixel's own two levels (dE(a) = 2 a c(p) + a^2 A(p, p) for each).
        for (const std::uint32_t candidate : {floorOf[p], ceilingOf[p]}) {
            const double a = levels[candidate].value - current;
            if (a == 0.0)
                continue;
            const double gain = 2.0 * a * cp + a * a * self;
            if (gain < bestGain) {
                bestGain = gain;
                bestKind = 1;
                bestLevel = levels[candidate].entry;
            }
        }

        for (int dr = -1; dr <= 1; ++dr)
            for (int dk = -1; dk <= 1; ++dk) {
                if ((dr == 0 && dk == 0) || (r == 0 && dr < 0) || (r + 1 == height && dr > 0) || (k == 0 && dk < 0)
                    || (k + 1 == width && dk > 0))
                    continue;
                const std::size_t qr = r + static_cast<std::size_t>(dr);
                const std::size_t qk = k + static_cast<std::size_t>(dk);
                const std::size_t q = qr * width + qk;
                const double a = value[q] - current;
                if (a == 0.0)
                    continue;
                if (!allowed(p, value[q]) || !allowed(q, current))
                    continue;
                const double selfQ = selfOf(qr, qk);
                double cross = 0.0;
                for (const Component& part : components)
                    cross += part.eye.share * (part.across.at(k)[dk] * part.down.at(r)[dr]);
                const double gain = 2.0 * a * (cp - correlation[q]) + a * a * (self + selfQ) - 2.0 * a * a * cross;
                if (gain < bestGain) {
                    bestGain = gain;
                    bestKind = 2;
                    bestPartner = q;
                }
            }

        if (bestKind == 1) {
            change(r, k, entryValue[bestLevel] - current);
            value[p] = entryValue[bestLevel];
            level[p] = bestLevel;
        } else if (bestKind == 2) {
            const std::size_t qr = bestPartner / width;
            const std::size_t qk = bestPartner % width;
            const double a = value[bestPartner] - current;
            change(r, k, a);
            change(qr, qk, -a);
            std::swap(value[p], value[bestPartner]);
            std::swap(level[p], level[bestPartner]);
        }
        return bestKind != 0;
    }

    // c(q) += a A(p, q) around the pixel p at row r, column k. Every pixel
    // whose moves this changes (those within the reach and their neighbours)
    // is tried again; the others would find no move again.
    bool allowed(std::size_t p, double candidate) const
    {
        return candidate >= levels[floorOf[p]].value && candidate <= levels[ceilingOf[p]].value;
    }

    double selfOf(std::size_t r, std::size_t k) const
    {
        double self = 0.0;
        for (const Component& part : components)
            self += part.eye.share * (part.across.at(k)[0] * part.down.at(r)[0]);
        return self;
    }

    void change(std::size_t r, std::size_t k, double a)
    {
        unsettle(r, k);
        for (const Component& part : components)
            changeBy(part, r, k, a * part.eye.share);
    }

    void changeBy(const Component& part, std::size_t r, std::size_t k, double a)
    {
        const int reach = part.across.reach;
        const LinePart& down = part.down;
        const LinePart& across = part.across;
        const auto top = static_cast<std::ptrdiff_t>(r) - reach;
        const auto left = static_cast<std::ptrdiff_t>(k) - reach;
        const std::ptrdiff_t firstRow = std::max<std::ptrdiff_t>(0, top);
        const std::ptrdiff_t lastRow = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(height) - 1, top + 2 * reach);
        const std::ptrdiff_t firstColumn = std::max<std::ptrdiff_t>(0, left);
        const std::ptrdiff_t lastColumn
            = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(width) - 1, left + 2 * reach);
        const double* rowPart = down.at(r);
        const double* columnPart = across.at(k);
        for (std::ptrdiff_t qr = firstRow; qr <= lastRow; ++qr) {
            const double scaled = a * rowPart[qr - static_cast<std::ptrdiff_t>(r)];
            double* line = correlation.data() + static_cast<std::size_t>(qr) * width;
            for (std::ptrdiff_t qk = firstColumn; qk <= lastColumn; ++qk)
                line[qk] += scaled * columnPart[qk - static_cast<std::ptrdiff_t>(k)];
        }
    }

    void unsettle(std::size_t r, std::size_t k)
    {
        const std::size_t margin = static_cast<std::size_t>(reach) + 1;
        const std::size_t lastRow = std::min(height - 1, r + margin);
        const std::size_t lastColumn = std::min(width - 1, k + margin);
        for (std::size_t qr = r > margin ? r - margin : 0; qr <= lastRow; ++qr)
            std::fill(unsettled.begin() + static_cast<std::ptrdiff_t>(qr * width + (k > margin ? k - margin : 0)),
                      unsettled.begin() + static_cast<std::ptrdiff_t>(qr * width + lastColumn + 1), 1);
    }

    std::size_t width;
    std::size_t height;
    std::vector<Component> components;
    int reach = 0;
    std::vector<double> entryValue;
    std::vector<Level> levels;
    std::vector<double> value;
    // The levels around each pixel's target value, the only two it may take.
    // (indices into levels)
    std::vector<std::uint32_t> floorOf;
    std::vector<std::uint32_t> ceilingOf;
    std::vector<unsigned char> level;
    std::vector<double> correlation;
    // Pixels to try in the pass under way (when not yet passed) or the next.
    std::vector<unsigned char> unsettled;
};

void shownGrays(const unsigned char* indices, std::size_t stride, std::size_t width, std::size_t height,
                const colortable_t& table, std::vector<unsigned char>& grays)
{
    const RGBQUAD* entries = colortableEntries(table);
    grays.resize(width * height);
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t k = 0; k < width; ++k)
            grays[r * width + k] = entries[indices[r * stride + k]].rgbBlue;
}

} // namespace

void refineByDirectSearch(unsigned char* levels, std::size_t stride, std::size_t width, std::size_t height,
                          const float* reference, const colortable_t& table, bool linear)
{
    if (width == 0 || height == 0 || table.count == 0)
        return;
    std::vector<unsigned char> start(stride * height);
    std::copy(levels, levels + stride * height, start.begin());
    Search(width, height, table, linear).run(levels, stride, reference, linear);

    if (std::equal(start.begin(), start.end(), levels))
        return;
    const ViewedErrorMeter meter(width, height, reference);
    std::vector<unsigned char> grays;
    shownGrays(start.data(), stride, width, height, table, grays);
    const double before = meter(grays.data());
    shownGrays(levels, stride, width, height, table, grays);
    const double after = meter(grays.data());
    if (after > before)
        std::copy(start.begin(), start.end(), levels);
}

} // namespace kgraph
