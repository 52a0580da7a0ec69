// The conversion's fast forms (double where it is exact, a level table,
// two rows diffused side by side) against a plain transcription of the
// conversion in extended precision, over many pictures and settings.

#include "kgraph/gsbitmap.h"
#include "kgraph/testhooks.h"
#include "ucl/math/extended.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace testsupport;

namespace {

using ucl::math::extended;

extended magnitude(extended value)
{
    return value < 0 ? -value : value;
}

// Scans from the last entry down and stops at the first gray that x exceeds by more than 1, then
// picks the nearer of that entry and the one above it. On equal distance the upper one wins: with
// neighbours 0 and 36, x = 18 gives the upper level. The scan follows table order, so unsorted
// tables have a defined answer too. The table needs at least one entry, since n - 1 is unsigned.
unsigned referenceLevel(const kgraph::colortable_t& table, float x)
{
    const RGBQUAD* v = kgraph::colortableEntries(table);
    const unsigned n = table.count;
    const extended value = x;
    if (value > static_cast<extended>(v[n - 1].rgbBlue) + 1)
        return n - 1;
    // The test comes before the decrement, so i runs from n - 2 to 0 without wrapping. At this
    // point x is at most 1 above entry i + 1 but may still exceed it, hence the magnitude on that
    // side of the comparison.
    for (unsigned i = n - 1; i-- > 0;)
        if (value > static_cast<extended>(v[i].rgbBlue) + 1)
            return magnitude(static_cast<extended>(v[i + 1].rgbBlue) - value) > value - v[i].rgbBlue ? i : i + 1;
    // Reached when x is no more than 1 above any entry, and also for NaN, for which every
    // comparison above is false.
    return 0;
}

// Returns one level index per pixel in rows padded to the 8-bit stride, with the padding left 0.
// When dithering, trace receives the value each level was chosen from, row by row and left to
// right; without dithering it stays untouched. The factors come by value, so normalising them
// leaves the caller's set as it was.
std::vector<unsigned char> referenceConversion(const kgraph::GSBitmap& picture, const kgraph::colortable_t& table,
                                               kgraph::grayfactors_t f, kgraph::adjustment_t a, bool dithering,
                                               std::vector<float>* trace = nullptr)
{
    const int contrast = std::min(1000, std::max(0, a.contrast));
    const int brightness = std::min(100, std::max(-100, a.brightness));
    // The product is formed in extended precision and narrowed to float once; a contrast of 100
    // gives a gain of 1.
    const float gain = static_cast<float>(static_cast<extended>(contrast) * 0.01);
    const float offset = static_cast<float>(brightness);
    kgraph::normalizeGrayfactors(f);
    const int w = picture.header()->biWidth, h = picture.header()->biHeight;
    const std::size_t in = stride(static_cast<std::size_t>(w), 24), out = stride(static_cast<std::size_t>(w), 8);
    std::vector<unsigned char> result(out * static_cast<std::size_t>(h), 0);
    // One cell more than the width lets the last pixel add its rightward shares without a bounds
    // test. What collects there is not read for any pixel.
    std::vector<float> cur(static_cast<std::size_t>(w) + 1, 0.0f), next(cur);
    const RGBQUAD* v = kgraph::colortableEntries(table);
    for (int r = 0; r < h; ++r) {
        if (r > 0) {
            // The errors gathered for the row below become the current ones, and the other buffer
            // is cleared before it collects again. Without the clearing, old errors would be
            // counted twice.
            std::swap(cur, next);
            std::fill(next.begin(), next.end(), 0.0f);
        }
        for (int k = 0; k < w; ++k) {
            const unsigned char* p = picture.pixels.get() + r * in + 3 * k;
            // Blue and green are added first, then red, and the sum is rounded to float once.
            // Another order or an earlier rounding could change the last bit and with it the
            // level.
            const float I = static_cast<float>(
                (static_cast<extended>(p[0]) * f.blue + static_cast<extended>(p[1]) * f.green)
                + static_cast<extended>(p[2]) * f.red);
            if (!dithering) {
                result[r * out + k] = static_cast<unsigned char>(
                    referenceLevel(table, static_cast<float>(static_cast<extended>(I) * gain + offset)));
                continue;
            }
            // The carried error joins before the single rounding to float. The result is not
            // clamped, so it may lie below 0 or above 255.
            const float t = static_cast<float>((static_cast<extended>(I) * gain + offset) + cur[k]);
            if (trace)
                trace->push_back(t);
            const unsigned j = referenceLevel(table, t);
            result[r * out + k] = static_cast<unsigned char>(j);
            // With grays 0 and 36, t = 20 takes level 1 and leaves an error of -16: -7 goes to the
            // right, -1 below right, -5 below and -3 below left.
            const float err = static_cast<float>(static_cast<extended>(t) - v[j].rgbBlue);
            const extended e = err;
            // Every store rounds to float, so the order in which a cell receives its shares
            // affects its bits. A cell of the next row gets 1/16 from the pixel above left, then
            // 5/16 from above, then 3/16 from above right.
            cur[k + 1] = static_cast<float>(cur[k + 1] + e * 7 / 16);
            next[k + 1] = static_cast<float>(next[k + 1] + e * 1 / 16);
            next[k] = static_cast<float>(next[k] + e * 5 / 16);
            // The first pixel has no cell below left, so its 3/16 share is dropped rather than
            // moved elsewhere.
            if (k > 0)
                next[k - 1] = static_cast<float>(next[k - 1] + e * 3 / 16);
        }
    }
    return result;
}

// The seed is fixed but the state is shared by the tests here, so the pictures a test draws depend
// on which tests ran before it in the same process.
std::mt19937 generator(20261215);

// Mixes ordinary weights with negative, tiny and zero ones, and with values scaled down by up to
// 2^-59, so that a sum can span more bits than a double holds.
float randomFactor()
{
    switch (generator() % 6) {
    case 0:
        return std::ldexp(static_cast<float>(generator() % 1000), -static_cast<int>(generator() % 60));
    case 1:
        return -static_cast<float>(generator() % 1000) / 997.0f;
    case 2:
        return static_cast<float>(generator() % 100000) * 1e-7f;
    case 3:
        return 0.0f;
    default:
        return static_cast<float>(generator() % 1000) / 1000.0f;
    }
}

} // namespace

TEST(Exactness, FastConversionMatchesTheExtendedPrecisionTranscription)
{
    for (int trial = 0; trial < 2000; ++trial) {
        // Small sizes bring in single columns, single rows, odd row counts and different amounts
        // of row padding.
        const int width = 1 + static_cast<int>(generator() % 40);
        const int height = 1 + static_cast<int>(generator() % 9);
        kgraph::GSBitmap picture;
        // The callback captures nothing; it reaches the generator and the style through statics,
        // which need no capture.
        static std::mt19937* source;
        source = &generator;
        const int style = trial % 3;
        static int currentStyle;
        currentStyle = style;
        makeColourPicture(picture, width, height, [](int x, int row, int channel) -> unsigned char {
            if (currentStyle == 0)
                return static_cast<unsigned char>((*source)());
            if (currentStyle == 1)
                return static_cast<unsigned char>(x * 7 + row * 3 + channel);
            return static_cast<unsigned char>((*source)() % 4);
        });

        auto table = kgraph::resetColortable(kgraph::createColortable(8));
        // Every fourth trial fills the table with random grays that may be unsorted or repeated.
        if (trial % 4 == 1) {
            RGBQUAD* entries = kgraph::colortableEntries(*table.get());
            for (int i = 0; i < 8; ++i) {
                const auto gray = static_cast<BYTE>(generator());
                entries[i] = RGBQUAD{gray, gray, gray, 0};
            }
        }
        kgraph::grayfactors_t factors;
        if (trial % 2 == 1)
            factors = {randomFactor(), randomFactor(), randomFactor()};
        // Factors that cancel, or are all 0, get a red of 1, so that the trial compares pictures
        // rather than refusals.
        if (factors.blue + factors.green + factors.red == 0.0f)
            factors.red = 1.0f;
        // Contrast runs from -50 to 1149 and brightness from -120 to 119, past both ends of the
        // clamps in the reference.
        const kgraph::adjustment_t adjustment{static_cast<int>(generator() % 1200) - 50,
                                              static_cast<int>(generator() % 240) - 120};
        for (bool dithering : {false, true}) {
            // The conversion overwrites the bitmap it is called on, so each pass works on a copy
            // and the source stays in colour for the reference.
            kgraph::GSBitmap copy;
            copy.assign(picture);
            std::vector<float> expectedTrace, trace;
            std::vector<unsigned char> expected;
            bool referenceRefused = false;
            try {
                expected = referenceConversion(picture, *table.get(), factors, adjustment, dithering, &expectedTrace);
            } catch (const std::runtime_error&) {
                referenceRefused = true;
            }
            kgraph::testhooks::traceDiffusion(&trace);
            bool refused = false;
            try {
                copy.convertToGrayscale(*table.get(), factors, adjustment, dithering);
            } catch (const std::runtime_error&) {
                refused = true;
            }
            // Detached before any assertion, because a failing ASSERT returns from the test and
            // would leave the hook pointing at a destroyed vector.
            kgraph::testhooks::traceDiffusion(nullptr);
            // Factors whose float sum is 0 are refused, by both or by neither.
            ASSERT_EQ(refused, referenceRefused) << "trial " << trial;
            if (refused)
                continue;
            ASSERT_EQ(trace.size(), expectedTrace.size());
            // An empty vector may have a null data pointer, which memcmp must not be given.
            // Comparing bytes also tells -0 from +0, and catches a rounding difference that
            // happens to pick the same level.
            if (!trace.empty()) {
                ASSERT_EQ(std::memcmp(trace.data(), expectedTrace.data(), trace.size() * sizeof(float)), 0)
                    << "trial " << trial;
            }
            ASSERT_EQ(std::memcmp(copy.pixels.get(), expected.data(), expected.size()), 0)
                << "trial " << trial << " dithering " << dithering << " factors " << factors.blue << ","
                << factors.green << "," << factors.red << " contrast " << adjustment.contrast << " brightness "
                << adjustment.brightness;
        }
    }
}

TEST(Exactness, LevelTableAnswersLikeTheLookupAroundEveryBoundary)
{
    for (int trial = 0; trial < 20; ++trial) {
        auto table = kgraph::resetColortable(kgraph::createColortable(8));
        RGBQUAD* entries = kgraph::colortableEntries(*table.get());
        if (trial > 0)
            for (int i = 0; i < 8; ++i) {
                // Trial 1 builds a descending table, 255 down to 3; later trials use random grays,
                // and trial 0 keeps the table as created.
                const auto gray = static_cast<BYTE>(trial == 1 ? 255 - i * 36 : generator());
                entries[i] = RGBQUAD{gray, gray, gray, 0};
            }
        const kgraph::LevelLookup lookup(*table.get());
        // The answer can change only at a gray plus 1 or midway between two grays, and both are
        // multiples of 0.5. Stepping by halves from -2 to 260 therefore meets every boundary.
        for (int half = -4; half <= 520; ++half) {
            float x = static_cast<float>(half) / 2;
            float below = x, above = x;
            for (int step = 0; step < 4; ++step) {
                for (float probe : {below, above, x + 0.25f}) {
                    // No entry has a gray of -1, so an output that was not written shows up below.
                    double gray = -1;
                    const unsigned level = lookup.levelOf(probe, gray);
                    ASSERT_EQ(level, referenceLevel(*table.get(), probe)) << probe;
                    ASSERT_EQ(gray, entries[level].rgbBlue) << probe;
                    ASSERT_EQ(kgraph::findColorIndex(*table.get(), probe), referenceLevel(*table.get(), probe));
                }
                // The first pass probes x itself, and the next three move one float further out on
                // each side.
                below = std::nextafter(below, -1000.0f);
                above = std::nextafter(above, 1000.0f);
            }
        }
        // For NaN the reference answers level 0, for positive infinity the last level and for
        // negative infinity level 0.
        for (float special : {0.0f, -0.0f, 1e-30f, -1e30f, 1e30f, NAN, INFINITY, -INFINITY}) {
            double gray = -1;
            const unsigned level = lookup.levelOf(special, gray);
            ASSERT_EQ(level, referenceLevel(*table.get(), special)) << special;
            ASSERT_EQ(gray, entries[level].rgbBlue) << special;
        }
        for (int i = 0; i < 200000; ++i) {
            const float probe = std::uniform_real_distribution<float>(-10.0f, 270.0f)(generator);
            ASSERT_EQ(lookup.levelOf(probe), referenceLevel(*table.get(), probe)) << probe;
        }
    }
}

// The lookup places x by its bits; every float it is asked to place is
// checked against floor(2x) taken by the conversion to an integer.
TEST(Exactness, HalfStepFromTheBitsIsFloorOfTwiceForEveryFloatPlaced)
{
    for (float x = std::nextafter(1.0f, 2.0f); x <= 256.0f; x = std::nextafter(x, 512.0f)) {
        // Doubling a float in this range is exact, so the reference itself adds no rounding. For
        // example, 18.5 gives index 37 exactly, while 18.6 gives 37 but not exactly.
        const float twice = x * 2.0f;
        const auto floor = static_cast<unsigned>(twice);
        const kgraph::LevelLookup::HalfStep step = kgraph::LevelLookup::halfStepOf(x);
        if (step.index != floor || step.exact != (static_cast<float>(floor) == twice))
            FAIL() << x << " gives " << step.index << (step.exact ? " exactly" : "");
    }
}

TEST(Exactness, IntensityBeyondDoubleIsFormedInExtendedPrecision)
{
    // (1 x -2^-20 + 18 x 1) + 1 x -2^-58 lies just below the midpoint between
    // the floats 18 - 2^-19 and 18: extended precision keeps the 2^-58 and
    // rounds down to level 0; a double would lose it, round the tie to 18
    // and give level 1.
    const kgraph::grayfactors_t factors{-0x1p-20f, 1.0f, -0x1p-58f};
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 1, 1, 1, 18, 1);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    const auto expected = referenceConversion(picture, *table.get(), factors, {}, false);
    // Checks the case itself first: if the reference gave level 1, the picture could not tell
    // extended precision from double.
    ASSERT_EQ(expected[0], 0);
    picture.convertToGrayscale(*table.get(), factors, {}, false);
    EXPECT_EQ(picture.pixels.get()[0], 0);
}

TEST(Exactness, DeviceSizePicturesMatchTheTranscription)
{
    // Full-size pictures with large, finely divided errors, where a share
    // added out of turn would round differently somewhere.
    for (int trial = 0; trial < 40; ++trial) {
        kgraph::GSBitmap picture;
        static std::mt19937* source;
        source = &generator;
        // The height alternates between 146 and 145, so rows taken in pairs come out even in one
        // trial and leave one over in the next.
        makeColourPicture(picture, 160, 146 - trial % 2, [](int, int, int) -> unsigned char {
            return static_cast<unsigned char>((*source)());
        });
        auto table = kgraph::resetColortable(kgraph::createColortable(8));
        kgraph::grayfactors_t factors;
        if (trial % 2)
            factors = {randomFactor(), randomFactor(), 0.7f};
        const kgraph::adjustment_t adjustment{static_cast<int>(generator() % 1000),
                                              static_cast<int>(generator() % 200) - 100};
        std::vector<float> expectedTrace, trace;
        // The reference has to run first, since the conversion below replaces the colour pixels it
        // reads.
        const auto expected = referenceConversion(picture, *table.get(), factors, adjustment, true, &expectedTrace);
        kgraph::testhooks::traceDiffusion(&trace);
        picture.convertToGrayscale(*table.get(), factors, adjustment, true);
        kgraph::testhooks::traceDiffusion(nullptr);
        ASSERT_EQ(std::memcmp(picture.pixels.get(), expected.data(), expected.size()), 0) << "trial " << trial;
        // The values the levels come from, bit for bit.
        ASSERT_EQ(trace.size(), expectedTrace.size());
        ASSERT_EQ(std::memcmp(trace.data(), expectedTrace.data(), trace.size() * sizeof(float)), 0)
            << "trial " << trial;
    }
}
