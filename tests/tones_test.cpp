// The tone step (black point, white point, gamma), the spread of a picture
// over every level by its black and white points, and the picture area that
// keeps a fit's bands out of what is measured.

#include "kgraph/dither.h"
#include "kgraph/intensity.h"
#include "kgraph/tones.h"
#include "pipeline/levels.h"
#include "pipeline/pipeline.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

using namespace testsupport;

namespace {

// makeColourPicture takes a plain function pointer, which cannot carry a captured value, so the
// gray travels through this variable. Tests that shared it at the same time would overwrite each
// other's gray.
unsigned char grayValue;
unsigned char uniformGray(int, int, int)
{
    return grayValue;
}

// The level of a 4 x 1 picture of one gray, converted pixel by pixel.
unsigned levelOf(unsigned char gray, const kgraph::adjustment_t& adjustment, const kgraph::tones_t& tones)
{
    // The gray has to be stored before makeColourPicture runs, since that call is what reads it
    // through uniformGray.
    grayValue = gray;
    kgraph::GSBitmap picture;
    makeColourPicture(picture, 4, 1, uniformGray);
    // Without dithering no error passes from one pixel to the next, so the level depends on the
    // pixel's own toned value alone.
    kgraph::ditheroptions_t none;
    none.method = kgraph::DitherMethod::None;
    // Eight levels divide 0..255 into seven steps, so the level is the toned value x 7 / 255,
    // rounded to the nearest. For 127.5 that is exactly 3.5, which the cases expect to go up to 4.
    kgraph::convertToGrayscale(picture, *kgraph::resetColortable(kgraph::createColortable(8)).get(), {}, adjustment,
                               none, tones);
    // All four pixels have the same gray, so the first one speaks for the picture.
    return picture.pixels.get()[0];
}

// One row of the table below. For gamma22WithPoints the adjusted gray is 120, (120 - 20) / (220 -
// 20) = 0.5, and 0.5^(1 / 2.2) x 255 = 186.08. Times 7 / 255 that is 5.1, so the level is 5.
struct ToneCase {
    const char* name;
    kgraph::tones_t tones;
    int contrast;
    unsigned char gray;
    // 255 x ((v - black) / (white - black))^(1 / gamma) for v = gray x
    // contrast / 100, worked out by hand, and the level nearest it.
    float toned;
    // Kept apart from the toned value because the rounding is tested too: 17.0 x 7 / 255 = 0.47
    // stays at level 0, while 18.7 x 7 / 255 = 0.51 reaches level 1.
    unsigned level;
};
// GoogleTest finds this overload by the argument's namespace and shows the case's name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const ToneCase& value, std::ostream* out)
{
    *out << value.name;
}

class ToneStep : public ::testing::TestWithParam<ToneCase> {};

// Checks one case at three depths: the curve applied to the adjusted intensity, the overload that
// does both in one call, and the level that a real conversion stores.
TEST_P(ToneStep, TonesTheAdjustedIntensityBeforeTheLevelIsChosen)
{
    const ToneCase& c = GetParam();
    // Contrast is a percentage and brightness stays 0, so only contrast acts before the tones. In
    // contrastBeyondWhite a gray of 90 at 300 % becomes 270, beyond the white point 200, and must
    // end at 255.
    const kgraph::adjustment_t adjustment{c.contrast, 0};
    // The adjusted value must stay a fraction and not be rounded to a whole gray. In
    // narrowestHalfWay 201 at 50 % gives 100.5, halfway between the points 100 and 101, hence
    // 127.5; rounding first would give 0 or 255.
    const float adjusted = kgraph::adjustedIntensity({}, adjustment, c.gray, c.gray, c.gray);
    // The table of the curve is interpolated linearly; a tenth of a step
    // of the 0..255 scale is far below what moves a level.
    EXPECT_NEAR(kgraph::ToneCurve(c.tones)(adjusted), c.toned, 0.1f);
    // Compared exactly, not nearly: the combined overload has to be the same arithmetic as the two
    // separate steps, or a reported value could differ from the one that picks the level.
    EXPECT_EQ(kgraph::adjustedIntensity({}, adjustment, c.tones, c.gray, c.gray, c.gray),
              kgraph::ToneCurve(c.tones)(adjusted));
    EXPECT_EQ(levelOf(c.gray, adjustment, c.tones), c.level);
}

// The cases sit on both sides of each edge: below, at and just above the black point, below and at
// the white point, the narrowest span of one gray, and gamma at its limits 20 and 500. A new case
// needs a name of its own, made of letters and digits, since the name becomes part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneStep,
    ::testing::Values(ToneCase{"neutral", {0, 255, 100}, 100, 128, 128.0f, 4},
                      ToneCase{"belowBlack", {50, 200, 100}, 100, 40, 0.0f, 0},
                      ToneCase{"atBlack", {50, 200, 100}, 100, 50, 0.0f, 0},
                      ToneCase{"justAboveBlackStaysAtZero", {50, 200, 100}, 100, 60, 17.0f, 0},
                      ToneCase{"nextStepReachesLevelOne", {50, 200, 100}, 100, 61, 18.7f, 1},
                      ToneCase{"middleTiesUpward", {50, 200, 100}, 100, 125, 127.5f, 4},
                      ToneCase{"belowWhite", {50, 200, 100}, 100, 199, 253.3f, 7},
                      ToneCase{"atWhite", {50, 200, 100}, 100, 200, 255.0f, 7},
                      ToneCase{"narrowestBelow", {100, 101, 100}, 100, 99, 0.0f, 0},
                      ToneCase{"narrowestAtBlack", {100, 101, 100}, 100, 100, 0.0f, 0},
                      ToneCase{"narrowestAtWhite", {100, 101, 100}, 100, 101, 255.0f, 7},
                      ToneCase{"narrowestHalfWay", {100, 101, 100}, 50, 201, 127.5f, 4},
                      ToneCase{"gamma5Shadow", {0, 255, 500}, 100, 1, 84.18f, 2},
                      ToneCase{"gamma5Dark", {0, 255, 500}, 100, 32, 168.37f, 5},
                      ToneCase{"gamma5Middle", {0, 255, 500}, 100, 128, 222.16f, 6},
                      ToneCase{"gamma02Middle", {0, 255, 20}, 100, 128, 8.13f, 0},
                      ToneCase{"gamma02Light", {0, 255, 20}, 100, 230, 152.22f, 4},
                      ToneCase{"gamma02Highlight", {0, 255, 20}, 100, 250, 230.96f, 6},
                      ToneCase{"gamma22WithPoints", {20, 220, 220}, 100, 120, 186.08f, 5},
                      ToneCase{"gamma045WithPoints", {20, 220, 45}, 100, 120, 54.65f, 2},
                      ToneCase{"gamma22FirstStep", {20, 220, 220}, 100, 21, 22.94f, 1},
                      ToneCase{"whiteBelowTheTop", {0, 254, 100}, 100, 255, 255.0f, 7},
                      ToneCase{"blackAtTheTop", {254, 255, 500}, 100, 254, 0.0f, 0},
                      ToneCase{"contrastBeyondWhite", {0, 200, 100}, 300, 90, 255.0f, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Point i of the curve is 255 x (i / 1024)^(100 / gamma). The indices are chosen so that i / 1024
// is a power of two and the result fits a float exactly, which is why the checks can ask for
// equality.
TEST(ToneCurve, PointsAreThePowerRoundedToFloat)
{
    // Powers whose value is exact: the logarithm and the exponential of
    // the table must be good to the last bit of a float.
    EXPECT_EQ(kgraph::toneCurvePoint(256, 200), 127.5f);    // (1/4)^(1/2)
    // 16 / 1024 is 1/64, its square root 1/8, and 255 / 8 = 31.875.
    EXPECT_EQ(kgraph::toneCurvePoint(16, 200), 31.875f);    // (1/64)^(1/2)
    EXPECT_EQ(kgraph::toneCurvePoint(512, 50), 63.75f);     // (1/2)^2
    EXPECT_EQ(kgraph::toneCurvePoint(512, 25), 15.9375f);   // (1/2)^4
    EXPECT_EQ(kgraph::toneCurvePoint(512, 20), 7.96875f);   // (1/2)^5
    // The smallest point above zero that the gammas can give: (1/1024)^5. Dividing by a power of
    // two loses nothing, so the expected value is exact as well.
    EXPECT_EQ(kgraph::toneCurvePoint(1, 20), 255.0f / 1125899906842624.0f); // 2^-50
    // The two ends must be exact for every gamma, because black has to stay black and white has to
    // stay white. The loop below leaves them out for that reason.
    EXPECT_EQ(kgraph::toneCurvePoint(0, 500), 0.0f);
    EXPECT_EQ(kgraph::toneCurvePoint(kgraph::toneCurveSegments, 20), 255.0f);
    // Every point of the extreme and common gammas within one float step
    // of the power the C library gives.
    for (const std::int32_t gamma : {20, 45, 100, 220, 500})
        for (int i = 1; i < kgraph::toneCurveSegments; ++i) {
            const float point = kgraph::toneCurvePoint(i, gamma);
            const auto library = static_cast<float>(
                255.0 * std::pow(static_cast<double>(i) / kgraph::toneCurveSegments, 100.0 / gamma));
            // The distance from the library's value to the next float above it is one step at that
            // magnitude, so the tolerance shrinks with the point. A fixed tolerance would be too
            // loose near black. ASSERT stops at the first bad point instead of reporting
            // thousands.
            ASSERT_LE(std::fabs(point - library), std::nextafter(library, 1e9f) - library)
                << "gamma " << gamma << ", point " << i;
        }
}

// Pinned bits: the curve is made by + - * / alone, so every build gives
// these tables exactly; a build whose extended arithmetic differs fails here.
TEST(ToneCurve, TablesAreTheSameOnEveryBuild)
{
    // Folds every point of the table, both ends included, into one number. Each round mixes in a
    // point and then multiplies, so the order of the points counts as well as their values. The
    // unsigned product wraps around, which is well defined.
    auto checksum = [](std::int32_t gamma) {
        std::uint64_t hash = 14695981039346656037ull;
        for (int i = 0; i <= kgraph::toneCurveSegments; ++i) {
            const float point = kgraph::toneCurvePoint(i, gamma);
            std::uint32_t bits;
            // Takes the float's bit pattern, so that a difference in the last bit changes the sum.
            // Copying the bytes avoids reading a float through an integer pointer, which the
            // language does not allow.
            std::memcpy(&bits, &point, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
        return hash;
    };
    // These sums hold for one exact curve. A deliberate change to its arithmetic or to the number
    // of segments changes all four, and they then have to be taken anew.
    EXPECT_EQ(checksum(20), 7142281945141993367ull);
    EXPECT_EQ(checksum(45), 13110148323880528944ull);
    EXPECT_EQ(checksum(220), 17747277400547752837ull);
    EXPECT_EQ(checksum(500), 15981984624935331499ull);
}

// Sweeps the curve beyond both ends of the scale and asks that it never falls and never leaves 0
// to 255. A dip between two table points would make a lighter gray come out darker than its
// neighbour.
TEST(ToneCurve, InterpolatesBetweenPointsAndKeepsTheEnds)
{
    const kgraph::ToneCurve curve({0, 255, 220});
    float last = 0;
    // A quarter is exact in binary, so the sum gathers no error and the sweep meets 0, 255 and its
    // last value 265 exactly.
    for (float v = -10; v <= 265; v += 0.25f) {
        const float toned = curve(v);
        ASSERT_GE(toned, last) << v;
        ASSERT_GE(toned, 0.0f);
        ASSERT_LE(toned, 255.0f);
        last = toned;
    }
    EXPECT_EQ(curve(0), 0.0f);
    EXPECT_EQ(curve(255), 255.0f);
    // Gamma 1 is the straight line, not the table.
    EXPECT_EQ(kgraph::ToneCurve({10, 20, 100})(15.0f), 127.5f);
    // With neutral tones the value must come back bit for bit, so a picture without a tone step
    // keeps the levels it would have had.
    EXPECT_EQ(kgraph::ToneCurve({0, 255, 100})(37.25f), 37.25f);
}

struct RefusedTones {
    kgraph::tones_t tones;
    const char* problem;
};

// Each refusal is checked in three places: the message, the constructor of the curve, and the
// conversion, which must throw before it has touched the picture.
TEST(Tones, OutOfRangeAreRefusedNeverLimited)
{
    // Equal points are refused along with crossed ones because the curve divides by white - black,
    // which would be 0. Gamma is held in hundredths, so 19 is reported as 0.19 and 501 as 5.01.
    const RefusedTones refused[] = {
        {{-1, 255, 100}, "the black point -1 is not 0 to 255"},
        {{0, 256, 100}, "the white point 256 is not 0 to 255"},
        {{200, 200, 100}, "the black point 200 is not below the white point 200"},
        {{201, 200, 100}, "the black point 201 is not below the white point 200"},
        {{255, 255, 100}, "the black point 255 is not below the white point 255"},
        {{0, 255, 19}, "the gamma 0.19 is not 0.2 to 5"},
        {{0, 255, 501}, "the gamma 5.01 is not 0.2 to 5"},
    };
    for (const RefusedTones& r : refused) {
        EXPECT_EQ(kgraph::tonesProblem(r.tones), r.problem);
        EXPECT_THROW(kgraph::ToneCurve{r.tones}, std::invalid_argument);
        // The picture is left as it was.
        kgraph::GSBitmap picture;
        makeUniformPicture(picture, 4, 2, 10, 20, 30);
        kgraph::GSBitmap before;
        // The copy is taken before the failing call, so there is something to compare with
        // afterwards.
        before.assign(picture);
        EXPECT_THROW(kgraph::convertToGrayscale(picture, *kgraph::resetColortable(kgraph::createColortable(8)).get(), {},
                                                {}, {}, r.tones),
                     std::invalid_argument);
        EXPECT_EQ(picture.header()->biBitCount, 24);
        // Four pixels of three bytes make rows of 12 bytes, already a multiple of four and so
        // without padding; two such rows are the 24 bytes compared.
        EXPECT_EQ(std::memcmp(picture.pixels.get(), before.pixels.get(), 24), 0);
    }
    // The narrowest span at either end of the scale, together with gamma at its lowest and
    // highest, is still accepted.
    for (const kgraph::tones_t& usable : {kgraph::tones_t{0, 1, 20}, kgraph::tones_t{254, 255, 500}})
        EXPECT_EQ(kgraph::tonesProblem(usable), "");
}

TEST(Tones, GammaTextHasAtMostTwoDecimals)
{
    // Reading only parses; it does not check the range. "007" gives 700 and "0.05" gives 5, both
    // outside the 20 to 500 that tonesProblem allows, so a caller needs both steps.
    const std::pair<const char*, std::int32_t> taken[] = {{"1", 100},   {"2.2", 220}, {"0.45", 45}, {"5", 500},
                                                          {"0.2", 20},  {"1.", 100},  {".5", 50},   {"1.00", 100},
                                                          {"007", 700}, {"0.05", 5}};
    for (const auto& [text, hundredths] : taken) {
        // Starts at a value that no text here yields, so a function that returned true without
        // storing anything would be caught.
        std::int32_t value = -1;
        EXPECT_TRUE(kgraph::gammaFromText(text, value)) << text;
        EXPECT_EQ(value, hundredths) << text;
    }
    // Signs, blanks, exponents, a decimal comma and a third decimal are refused, not skipped or
    // rounded. 99999999 is refused too: in hundredths it would be 9999999900, more than 32 bits
    // hold.
    for (const char* text : {"", ".", "1.234", "-1", "+1", "1e1", " 1", "1 ", "1,5", "one", "99999999"}) {
        std::int32_t value = -1;
        EXPECT_FALSE(kgraph::gammaFromText(text, value)) << text;
    }
    // Trailing zeros are dropped, so the text is the shortest that reads back to the same
    // hundredths.
    EXPECT_EQ(kgraph::gammaText(220), "2.2");
    EXPECT_EQ(kgraph::gammaText(45), "0.45");
    EXPECT_EQ(kgraph::gammaText(100), "1");
    EXPECT_EQ(kgraph::gammaText(5), "0.05");
}

// The points 127 and 128 turn 60 into 0 and 200 into 255. Both are exact levels, so there is no
// error to spread and no pattern to add.
TEST(Tones, EveryMethodTakesTheStep)
{
    // A tone step that sends everything below 128 to black and the rest to
    // white leaves nothing to dither: every method gives the same two levels.
    kgraph::GSBitmap original;
    makeColourPicture(original, 16, 8, [](int x, int, int) { return static_cast<unsigned char>(x < 8 ? 60 : 200); });
    const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    for (const kgraph::DitherMethod method : kgraph::ditherMethods) {
        kgraph::ditheroptions_t options;
        options.method = method;
        // A new target for each method, so no round can pass on the result of the one before.
        kgraph::GSBitmap working;
        pipeline::convertCopy(original, working, *table.get(), {}, {}, options, {127, 128, 100});
        // Converted rows hold one byte per pixel, and 16 is a multiple of four, so row x 16 + x
        // finds the pixel without padding.
        for (int row = 0; row < 8; ++row)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(working.pixels.get()[row * 16 + x], x < 8 ? 0 : 7) << kgraph::ditherMethodName(method);
    }
}

// The dull photo holds only values from 102 to 153, that is 2.8 to 4.2 on the scale of eight
// levels. Dithering between neighbours can reach levels 2 to 5, hence at most four before the
// spread and neither end among them.
TEST(SpreadTones, GivesADullPhotoEveryLevelWithBothEnds)
{
    TempDir dir;
    writeDullPhoto(dir.path("dull.bmp"));
    kgraph::GSBitmap original;
    pipeline::PictureArea area;
    pipeline::openPicture(dir.path("dull.bmp"), original, pipeline::Fit::Square, pipeline::Stretch::Bilinear, &area);
    EXPECT_TRUE(area.whole());
    const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::GSBitmap before;
    pipeline::convertCopy(original, before, *table.get(), {}, {}, kgraph::ditheroptions_t{});
    const auto usedBefore = levelsUsed(pipeline::levelCounts(before));
    EXPECT_LE(usedBefore.size(), 4u);
    EXPECT_FALSE(usedBefore.count(0));
    EXPECT_FALSE(usedBefore.count(7));

    // The points are measured in the photo itself, so they cannot lie outside 102 to 153. The
    // gamma handed in passes through unchanged.
    const kgraph::tones_t spread = pipeline::spreadTones(original, {}, {}, area, {});
    EXPECT_GE(spread.black, 102);
    EXPECT_LE(spread.white, 153);
    EXPECT_EQ(spread.gamma, 100);
    for (const kgraph::DitherMethod method : {kgraph::DitherMethod::FloydSteinberg, kgraph::DitherMethod::None}) {
        kgraph::ditheroptions_t options;
        options.method = method;
        kgraph::GSBitmap after;
        pipeline::convertCopy(original, after, *table.get(), {}, {}, options, spread);
        const auto counts = pipeline::levelCounts(after);
        EXPECT_EQ(levelsUsed(counts).size(), 8u) << kgraph::ditherMethodName(method);
        // The result has 160 x 146 = 23360 pixels, so this asks for at least one pixel in a
        // hundred at each end, in whole numbers.
        EXPECT_GE(counts[0] * 100, 23360u) << kgraph::ditherMethodName(method);
        EXPECT_GE(counts[7] * 100, 23360u) << kgraph::ditherMethodName(method);
    }
    // The gamma is kept, contrast and brightness are taken as they are.
    EXPECT_EQ(pipeline::spreadTones(original, {}, {}, area, {0, 255, 180}).gamma, 180);
    // Brightness -50 lowers every value by 50 and none falls below 0, as the darkest is 102 - 50 =
    // 52. Both points must therefore move by exactly 50, which shows they are measured after the
    // adjustment.
    const kgraph::tones_t darker = pipeline::spreadTones(original, {}, {100, -50}, area, {});
    EXPECT_EQ(darker.black, spread.black - 50);
    EXPECT_EQ(darker.white, spread.white - 50);
}

TEST(SpreadTones, LeavesAPictureWithoutRangeAlone)
{
    kgraph::GSBitmap flat;
    makeUniformPicture(flat, 160, 146, 90, 90, 90);
    // Chosen unlike the defaults, so that returning the tones untouched can be told from returning
    // neutral ones.
    const kgraph::tones_t tones{10, 240, 150};
    EXPECT_EQ(pipeline::spreadTones(flat, {}, {}, {}, tones), tones);
    // No pixels at all, whether the picture or the area is empty, must count as having no range
    // and not lead to a division by zero or a made-up point.
    EXPECT_EQ(pipeline::spreadTones(kgraph::GSBitmap(), {}, {}, {}, tones), tones);
    EXPECT_EQ(pipeline::spreadTones(flat, {}, {}, pipeline::PictureArea{0, 0, 0, 0}, tones), tones);
    // Values beyond the scale give the points at its ends.
    kgraph::GSBitmap ramp;
    makeColourPicture(ramp, 160, 146, [](int x, int, int) { return static_cast<unsigned char>(x); });
    // Column x becomes 10 x + 100, so the first columns give 100, 110, 120 and those from 16 on
    // are cut to 255. The black point is 110, not 100: one column, a 160th of the picture, is too
    // little to set it.
    EXPECT_EQ(pipeline::spreadTones(ramp, {}, {1000, 100}, {}, {}), (kgraph::tones_t{110, 255, 100}));
    // Column x becomes x - 100, so the first hundred columns are cut to 0 and the last gives 59.
    // The white point is 58 because the single last column is passed over here as well.
    EXPECT_EQ(pipeline::spreadTones(ramp, {}, {100, -100}, {}, {}), (kgraph::tones_t{0, 58, 100}));
}

// A wide picture of a dull left-to-right ramp, every row the same.
constexpr int wideWidth = 240;
constexpr int wideHeight = 120;
// All channels are equal, so the result is gray. It runs from 102 at the left to 102 + 239 x 51 /
// 239 = 153 at the right and stays clear of the white of the bands.
unsigned char wideRamp(int x, int, int)
{
    return static_cast<unsigned char>(102 + x * 51 / (wideWidth - 1));
}

TEST(PictureArea, OfAFitLeavesOutTheBandsAndWhatMixesWithThem)
{
    using pipeline::PictureArea;
    const auto whole = PictureArea{};
    EXPECT_EQ(pipeline::pictureAreaOf(100, 100, pipeline::windowFor(100, 100, pipeline::Fit::Pad)), whole);
    EXPECT_EQ(pipeline::pictureAreaOf(240, 120, pipeline::windowFor(240, 120, pipeline::Fit::Crop)), whole);
    // Rows 60 to 179 of the 240-pixel window hold the picture.
    EXPECT_EQ(pipeline::pictureAreaOf(240, 120, pipeline::windowFor(240, 120, pipeline::Fit::Pad)),
              (PictureArea{0, 38, 160, 108}));
    // A 120-wide picture in a 240-pixel window starts at column 60, which is 60 x 160 / 240 = 40
    // in the result, and ends at 120. One more column is given up on each side, since it may blend
    // with the band.
    EXPECT_EQ(pipeline::pictureAreaOf(120, 240, pipeline::windowFor(120, 240, pipeline::Fit::Pad)),
              (PictureArea{41, 0, 119, 146}));
    // A chosen square reaching beyond the left and bottom edges.
    EXPECT_EQ(pipeline::pictureAreaOf(300, 300, pipeline::SquareWindow{-100, 200, 200}), (PictureArea{81, 0, 160, 72}));
    EXPECT_EQ(pipeline::pictureAreaOf(10, 10, pipeline::SquareWindow{0, 0, 0}), (PictureArea{0, 0, 0, 0}));

    // Every pixel of the area is the picture's, for both stretches: the
    // ramp tops at 153, the bands are white.
    kgraph::GSBitmap wide;
    makeColourPicture(wide, wideWidth, wideHeight, wideRamp);
    for (const pipeline::Stretch stretch : {pipeline::Stretch::Bilinear, pipeline::Stretch::Area}) {
        kgraph::GSBitmap padded;
        // fitToDevice works on the picture it is given, so each stretch starts from a fresh copy.
        padded.assign(wide);
        PictureArea area;
        pipeline::fitToDevice(padded, pipeline::windowFor(wideWidth, wideHeight, pipeline::Fit::Pad), stretch, &area);
        EXPECT_EQ(area, (PictureArea{0, 38, 160, 108}));
        // The area counts rows from the top, while pixelAt takes rows in storage order from the
        // bottom; in 146 rows, row y is storage row 145 - y. The bottom edge is exclusive.
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = 0; x < 160; ++x)
                ASSERT_LE(pixelAt(padded, x, 145 - y)[0], 153u) << x << ", " << y;
        // The rows beside the area are banded.
        EXPECT_EQ(pixelAt(padded, 80, 145 - (area.top - 3))[0], 255u);
        EXPECT_EQ(pixelAt(padded, 80, 145 - (area.bottom + 2))[0], 255u);
    }
}

TEST(PictureArea, OfAPaddedFileLeavesOutItsBands)
{
    // 227 x 149 in each kind of file; a photo's is reckoned at the size it
    // was decoded at, upright.
    const std::string jpeg = testdata("jpeg/testorig.jpg");
    const TempDir folder;
    const std::string bitmap = folder.path("wide.bmp");
    kgraph::GSBitmap whole;
    pipeline::openWhole(jpeg, whole);
    // The bitmap is written from the decoded photo, so both files have the same size and must lead
    // to the same area although they are opened differently.
    whole.saveToFile(bitmap.c_str());
    const auto expected = pipeline::pictureAreaOf(227, 149, pipeline::windowFor(227, 149, pipeline::Fit::Pad));
    ASSERT_FALSE(expected.whole());
    for (const std::string& file : {jpeg, bitmap}) {
        SCOPED_TRACE(file);
        kgraph::GSBitmap picture;
        pipeline::PictureArea area;
        pipeline::openPicture(file, picture, pipeline::Fit::Pad, pipeline::Stretch::Bilinear, &area);
        EXPECT_EQ(area, expected);
        // The area still holds the padded result here, so the call has to overwrite it even when
        // there are no bands to leave out.
        pipeline::openPicture(file, picture, pipeline::Fit::Crop, pipeline::Stretch::Bilinear, &area);
        EXPECT_TRUE(area.whole());
    }
}

TEST(PictureArea, KeepsThePadBandsOutOfTheCountsAndTheSpread)
{
    const std::size_t rowBytes = stride(wideWidth, 24);
    Bytes rows(rowBytes * wideHeight);
    for (int row = 0; row < wideHeight; ++row)
        for (int x = 0; x < wideWidth; ++x)
            for (int channel = 0; channel < 3; ++channel)
                rows[static_cast<std::size_t>(row) * rowBytes + 3 * static_cast<std::size_t>(x) + channel]
                    = wideRamp(x, row, channel);
    const BITMAPINFOHEADER header = kgraph::infoHeader(wideWidth, wideHeight, 24);
    kgraph::GSBitmap padded;
    pipeline::PictureArea area;
    pipeline::openFromMemory(&header, sizeof header, rows.data(), rows.size(), padded, pipeline::Fit::Pad);
    // The opening above is not asked for the area, so it is worked out from the same size and the
    // same window. It must match the fit used there, or the bands would be counted.
    area = pipeline::pictureAreaOf(wideWidth, wideHeight, pipeline::windowFor(wideWidth, wideHeight, pipeline::Fit::Pad));
    ASSERT_FALSE(area.whole());

    // The histogram counts the area and nothing of the white bands.
    const auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::GSBitmap converted;
    pipeline::convertCopy(padded, converted, *table.get(), {}, {}, kgraph::ditheroptions_t{});
    const auto counts = pipeline::levelCounts(converted, area);
    std::size_t total = 0;
    for (std::size_t count : counts)
        total += count;
    EXPECT_EQ(total, static_cast<std::size_t>((area.right - area.left) * (area.bottom - area.top)));
    // The ramp tops at 153, or 4.2 on the scale of eight levels, so a pixel at level 7 could only
    // come from a band.
    EXPECT_EQ(counts[7], 0u);
    // Rows 0 to 35 and 110 to 145 are wholly band.
    EXPECT_GE(pipeline::levelCounts(converted)[7], static_cast<std::size_t>(2 * 36 * 160));
    // The bands put at least 11520 of the 23360 pixels at the top level, enough to raise the
    // highlights flag although the picture itself has none that light.
    EXPECT_FALSE(pipeline::crushing(counts).highlights);
    EXPECT_TRUE(pipeline::crushing(pipeline::levelCounts(converted)).highlights);

    // The spread is that of the picture cropped to its content: the same
    // ramp stretched to the whole result, without bands.
    kgraph::GSBitmap content;
    makeColourPicture(content, wideWidth, wideHeight, wideRamp);
    // Every row of the ramp is the same, so stretching it in height changes no proportions: each
    // gray has the same share here as inside the padded area, and the points must be equal.
    pipeline::fitToDevice(content, pipeline::Fit::Square);
    const kgraph::tones_t ofContent = pipeline::spreadTones(content, {}, {}, {}, {});
    EXPECT_EQ(pipeline::spreadTones(padded, {}, {}, area, {}), ofContent);
    EXPECT_GE(ofContent.black, 102);
    EXPECT_LE(ofContent.white, 153);
    // Counting the bands would put the white point at white.
    EXPECT_EQ(pipeline::spreadTones(padded, {}, {}, {}, {}).white, 255);
}

TEST(InspectPixel, ReportsTheTonedValueTheLevelIsChosenFrom)
{
    kgraph::GSBitmap original;
    makeUniformPicture(original, 4, 4, 100, 100, 100);
    // 100 lies halfway between these points, so the toned value is 127.5. The second call leaves
    // the tones out and must report the plain 100 for the same pixel.
    const kgraph::tones_t tones{50, 150, 100};
    kgraph::GSBitmap converted;
    pipeline::convertCopy(original, converted, *kgraph::resetColortable(kgraph::createColortable(8)).get(), {}, {},
                          kgraph::ditheroptions_t{}, tones);
    pipeline::PixelReport report;
    ASSERT_TRUE(pipeline::inspectPixel(original, converted, {}, {}, 1, 1, report, tones));
    EXPECT_EQ(report.intensity, 127.5f);
    ASSERT_TRUE(pipeline::inspectPixel(original, converted, {}, {}, 1, 1, report));
    EXPECT_EQ(report.intensity, 100.0f);
}

} // namespace
