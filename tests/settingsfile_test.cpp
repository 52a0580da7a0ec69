/*
 * Checks the text form of ConversionSettings in both directions, together with its neighbours: the
 * colour table that takes the grays and the converter's command line options. settingsText writes
 * the settings and settingsFromText reads them back, while saveSettings and loadSettings do the
 * same through a file. Much of the work is in refusals, where the exact message, line number and
 * key are compared and the caller's settings must stay as they were. Keys that depend on each
 * other are tried in both orders.
 */
#include "pipeline/settingsfile.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace testsupport;

namespace {

// Gives settings that differ from the defaults in contrast, brightness, the dithering switch,
// factors, grays, fit, stretch and each dither option. A value lost in writing or reading
// therefore shows up as a difference instead of being hidden by an equal default. Square, black
// and white point, gamma and spread keep their defaults.
pipeline::ConversionSettings changedSettings()
{
    pipeline::ConversionSettings settings;
    settings.adjustment = {245, -80};
    settings.dithering = false;
    // The order is blue, green, red, as in the file.
    settings.factors = {0.2f, 0.7f, 0.1f};
    const unsigned char grays[8] = {5, 30, 61, 99, 140, 170, 222, 250};
    std::copy(std::begin(grays), std::end(grays), settings.grays);
    settings.fit = pipeline::Fit::Pad;
    settings.dither = {kgraph::DitherMethod::Atkinson, true, 60, true};
    settings.stretch = pipeline::Stretch::Area;
    return settings;
}

// Copies the text byte for byte, including NUL characters, which the binary case further down
// depends on.
void writeText(const std::string& path, const std::string& text)
{
    writeFile(path, Bytes(text.begin(), text.end()));
}

} // namespace

TEST(SettingsFile, DefaultsAreWrittenAsDocumented)
{
    // Compares the whole text, so the order of the keys and the form of the numbers are fixed too:
    // 0.3f has to appear as 0.3 and not with the extra digits of its binary value. No square line
    // is written, because the defaults hold no chosen square; fit=square is a different setting.
    EXPECT_EQ(pipeline::settingsText({}), "# Shadeport for PV conversion settings\n"
                                          "contrast=100\n"
                                          "brightness=0\n"
                                          "dithering=on\n"
                                          "factors=0.11,0.59,0.3\n"
                                          "grays=0,36,73,109,146,182,219,255\n"
                                          "fit=square\n"
                                          "method=fs\n"
                                          "serpentine=off\n"
                                          "strength=100\n"
                                          "linear=off\n"
                                          "stretch=bilinear\n"
                                          "black=0\n"
                                          "white=255\n"
                                          "gamma=1\n"
                                          "spread=off\n");
}

TEST(SettingsFile, AFileWithoutTheDitheringKeysGivesTheClassicConversion)
{
    // The keys from method to spread are absent here. Each must fall back to its default, so that
    // the result equals a default object and dithers in the classic way.
    const auto settings = pipeline::settingsFromText("contrast=100\nbrightness=0\ndithering=on\n"
                                                     "factors=0.11,0.59,0.3\ngrays=0,36,73,109,146,182,219,255\n"
                                                     "fit=square\n");
    EXPECT_EQ(settings, pipeline::ConversionSettings{});
    EXPECT_TRUE(kgraph::isClassicConversion(pipeline::conversionDithering(settings)));
    EXPECT_EQ(settings.stretch, pipeline::Stretch::Bilinear);
}

TEST(SettingsFile, EveryMethodIsWrittenAndReadBack)
{
    for (const kgraph::DitherMethod method : kgraph::ditherMethods) {
        // None has no spelling in the file: method=none is refused, and dithering=off says it
        // instead. Writing it out and reading it back could not work.
        if (method == kgraph::DitherMethod::None)
            continue;
        pipeline::ConversionSettings settings;
        settings.dither.method = method;
        EXPECT_EQ(pipeline::settingsFromText(pipeline::settingsText(settings)), settings)
            << kgraph::ditherMethodName(method);
    }
}

TEST(SettingsFile, TheSwitchOffMeansNoDitheringWhateverTheMethod)
{
    // The switch is off here while the method is Atkinson. The stored method survives the switch,
    // so turning dithering on again brings it back with its strength of 60 and both flags.
    pipeline::ConversionSettings settings = changedSettings();
    EXPECT_EQ(pipeline::conversionDithering(settings).method, kgraph::DitherMethod::None);
    settings.dithering = true;
    const kgraph::ditheroptions_t options = pipeline::conversionDithering(settings);
    EXPECT_EQ(options.method, kgraph::DitherMethod::Atkinson);
    EXPECT_TRUE(options.serpentine);
    EXPECT_EQ(options.strength, 60);
    EXPECT_TRUE(options.linear);
}

TEST(SettingsFile, SaveAndLoadGiveTheSameSettings)
{
    TempDir dir;
    const pipeline::ConversionSettings settings = changedSettings();
    pipeline::saveSettings(settings, dir.path("photo.ini"));
    EXPECT_EQ(pipeline::loadSettings(dir.path("photo.ini")), settings);

    // Factors of every bit pattern come back exactly.
    pipeline::ConversionSettings odd;
    // A third and 0.1234567f need more than six significant digits to return as the same float,
    // and the last factor needs an exponent and a sign. Settings are compared exactly, so one
    // wrong bit fails. The sum is about 0.457, well away from the zero that would be refused.
    odd.factors = {1.0f / 3, 0.1234567f, -2.5e-7f};
    EXPECT_EQ(pipeline::settingsFromText(pipeline::settingsText(odd)), odd);
}

TEST(SettingsFile, AcceptsCommentsBlanksCarriageReturnsAndLeftOutKeys)
{
    // The text opens with a UTF-8 byte order mark directly before a comment, mixes both line
    // endings, puts blanks around keys, equals signs and list items, and ends without a newline.
    // Both ; and # start a comment.
    const auto settings = pipeline::settingsFromText("\xEF\xBB\xBF; hand-written\r\n\r\n  contrast = 150 \r\n"
                                                     "# factors left out\nfit=crop\ngrays = 0, 1, 2, 3, 4, 5, 6, 255\n"
                                                     "dithering=off");
    // Starts from the defaults, so brightness, the factors and the other keys left out of the text
    // must come back with their default values.
    pipeline::ConversionSettings expected;
    expected.adjustment.contrast = 150;
    expected.fit = pipeline::Fit::Crop;
    expected.dithering = false;
    const unsigned char grays[8] = {0, 1, 2, 3, 4, 5, 6, 255};
    std::copy(std::begin(grays), std::end(grays), expected.grays);
    EXPECT_EQ(settings, expected);
}

// A text to refuse and the full message expected for it. The text is a std::string and not a C
// string because one case holds a NUL.
struct RefusedCase {
    const char* name;
    std::string text;
    std::string message;
};
void PrintTo(const RefusedCase& value, std::ostream* out)
{
    *out << value.name;
}

class RefusedSettings : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettings, NameTheLineAndTheKeyAndChangeNothing)
{
    TempDir dir;
    const std::string file = dir.path("bad.ini");
    writeText(file, GetParam().text);
    // Begins with settings that are not the defaults, so that a reset would be noticed as well as
    // a partly applied file.
    pipeline::ConversionSettings settings = changedSettings();
    try {
        settings = pipeline::loadSettings(file);
        // FAIL records the failure and returns from the test, so the comparison after the handler
        // is then skipped.
        FAIL() << "accepted";
    } catch (const pipeline::SettingsError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
    EXPECT_EQ(settings, changedSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSettings,
    ::testing::Values(
        RefusedCase{"contrastTooHigh", "contrast=1001\n",
                    "Settings file, line 1: contrast: '1001' is not a whole number from 0 to 1000"},
        RefusedCase{"brightnessBelowTheConversionsLimit", "contrast=100\nbrightness=-101\n",
                    "Settings file, line 2: brightness: '-101' is not a whole number from -100 to 100"},
        RefusedCase{"contrastNotANumber", "contrast=12a\n",
                    "Settings file, line 1: contrast: '12a' is not a whole number from 0 to 1000"},
        RefusedCase{"contrastEmpty", "contrast=\n",
                    "Settings file, line 1: contrast: '' is not a whole number from 0 to 1000"},
        RefusedCase{"hugeNumber", "brightness=99999999999999999999\n",
                    "Settings file, line 1: brightness: '99999999999999999999' is not a whole number from -100 to 100"},
        RefusedCase{"ditheringWord", "dithering=yes\n", "Settings file, line 1: dithering: 'yes' is neither on nor off"},
        RefusedCase{"twoFactors", "factors=0.5,0.5\n",
                    "Settings file, line 1: factors: '0.5,0.5' is not three numbers blue,green,red"},
        RefusedCase{"factorsAddUpToZero", "factors=0.5,-0.5,0\n", "Settings file, line 1: factors: '0.5,-0.5,0' add up to 0"},
        RefusedCase{"factorNotFinite", "factors=inf,0.5,0.5\n",
                    "Settings file, line 1: factors: 'inf' is not a number from -1000 to 1000"},
        RefusedCase{"factorTooLarge", "factors=0.5,1001,0.5\n",
                    "Settings file, line 1: factors: '1001' is not a number from -1000 to 1000"},
        RefusedCase{"factorsBeyondNormalising", "factors=1000,-1000,1e-44\n",
                    "Settings file, line 1: factors: '1000,-1000,1e-44' add up to so nearly 0 that they cannot be normalised"},
        RefusedCase{"grayTooLarge", "grays=0,36,73,109,146,182,219,256\n",
                    "Settings file, line 1: grays: '256' is not a whole number from 0 to 255"},
        RefusedCase{"sevenGrays", "grays=0,36,73,109,146,182,219\n",
                    "Settings file, line 1: grays: '0,36,73,109,146,182,219' is not eight gray values"},
        RefusedCase{"fitName", "fit=stretch\n", "Settings file, line 1: fit: 'stretch' is none of square, crop, pad, chosen"},
        RefusedCase{"methodName", "method=floyd\n",
                    "Settings file, line 1: method: 'floyd' is none of fs, atkinson, jjn, stucki, burkes, sierra, "
                    "sierra2, sierra-lite, bayer4, bayer8, bluenoise, dbs"},
        RefusedCase{"methodNoneIsTheSwitchsOff", "method=none\n",
                    "Settings file, line 1: method: 'none' is none of fs, atkinson, jjn, stucki, burkes, sierra, "
                    "sierra2, sierra-lite, bayer4, bayer8, bluenoise, dbs"},
        RefusedCase{"serpentineWord", "serpentine=1\n", "Settings file, line 1: serpentine: '1' is neither on nor off"},
        RefusedCase{"strengthTooHigh", "strength=101\n",
                    "Settings file, line 1: strength: '101' is not a whole number from 0 to 100"},
        RefusedCase{"strengthNegative", "strength=-1\n",
                    "Settings file, line 1: strength: '-1' is not a whole number from 0 to 100"},
        RefusedCase{"linearWord", "linear=true\n", "Settings file, line 1: linear: 'true' is neither on nor off"},
        RefusedCase{"stretchName", "stretch=nearest\n",
                    "Settings file, line 1: stretch: 'nearest' is neither bilinear nor area"},
        RefusedCase{"unknownKey", "contrast=100\nsharpen=2.2\n", "Settings file, line 2: unknown key 'sharpen'"},
        RefusedCase{"twice", "contrast=100\n\ncontrast=120\n", "Settings file, line 3: key contrast is given twice"},
        RefusedCase{"noEquals", "contrast 100\n", "Settings file, line 1: 'contrast 100' is not key=value"},
        RefusedCase{"lateDamageRefusesTheWholeFile", "contrast=300\nbrightness=20\ngrays=1,2\n",
                    "Settings file, line 3: grays: '1,2' is not eight gray values"},
        RefusedCase{"onlyComments", "# nothing\n\n", "Settings file holds no settings"},
        RefusedCase{"binary", std::string("contrast=1\0\x01\x02", 13), "Settings file is not a text file"},
        RefusedCase{"tooLarge", "contrast=100\n" + std::string(70000, '#'), "Settings file is larger than 64 KiB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, MissingFileAndFailedSaveLeaveEverythingAsItWas)
{
    TempDir dir;
    EXPECT_THROW(pipeline::loadSettings(dir.path("missing.ini")), std::runtime_error);
    // A valid file that shares the directory with the failing saves. Its contrast of 5 must still
    // be readable afterwards.
    writeText(dir.path("old.ini"), "contrast=5\n");
    // A directory cannot be written over, a missing folder not written into.
    EXPECT_THROW(pipeline::saveSettings({}, dir.dir()), std::runtime_error);
    // The missing folders are not created on the way; the save throws instead.
    EXPECT_THROW(pipeline::saveSettings({}, dir.path("no/such/dir.ini")), std::runtime_error);
    EXPECT_EQ(pipeline::loadSettings(dir.path("old.ini")).adjustment.contrast, 5);
}

TEST(SettingsFile, GraysGoIntoTheColourTableAndBack)
{
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    // The values differ from each other and run downwards, unlike the default grays, so entries
    // that were swapped, sorted or never set would be noticed.
    const unsigned char grays[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    pipeline::setColortableGrays(*table.get(), grays);
    const RGBQUAD* entries = kgraph::colortableEntries(*table.get());
    // One gray goes into blue, green and red alike, which keeps the entry neutral, and the
    // reserved byte stays 0.
    EXPECT_EQ(entries[0].rgbBlue, 9);
    EXPECT_EQ(entries[0].rgbGreen, 9);
    EXPECT_EQ(entries[0].rgbRed, 9);
    EXPECT_EQ(entries[0].rgbReserved, 0);
    EXPECT_EQ(entries[7].rgbRed, 2);
    // Zeroed first, and no gray above is 0, so an entry that getColortableGrays leaves out fails
    // the comparison.
    unsigned char back[8] = {};
    pipeline::getColortableGrays(*table.get(), back);
    EXPECT_TRUE(std::equal(std::begin(back), std::end(back), std::begin(grays)));
}

TEST(SettingsFile, ConverterOptionsNameEveryChangedSetting)
{
    // Options are given for differences from the defaults, so default settings need none.
    EXPECT_TRUE(pipeline::converterOptions({}).empty());
    // With the switch off the method is left out: --dither would turn it on.
    EXPECT_EQ(pipeline::converterOptions(changedSettings()),
              (std::vector<std::string>{"--contrast", "245", "--brightness", "-80", "--no-dither", "--factors",
                                        "0.2,0.7,0.1", "--grays", "5,30,61,99,140,170,222,250", "--fit", "pad",
                                        "--serpentine", "--strength", "60", "--linear", "--stretch", "area"}));
    pipeline::ConversionSettings method;
    // The dithering switch is on by default, so here the method can be named. No other option may
    // come with it.
    method.dither.method = kgraph::DitherMethod::Bayer8;
    EXPECT_EQ(pipeline::converterOptions(method), (std::vector<std::string>{"--dither", "bayer8"}));
    pipeline::ConversionSettings one;
    one.adjustment.brightness = 7;
    EXPECT_EQ(pipeline::converterOptions(one), (std::vector<std::string>{"--brightness", "7"}));
}

namespace {

// Two lines of a settings file, which must mean the same in either order:
// the settings they give, or the reason both orders are refused for.
struct OrderCase {
    const char* name;
    std::string first;
    std::string second;
    // The reason without the line number and key, since those depend on which of the two lines
    // comes second.
    std::string refusal; // "" when taken
    // This and fitChosen are compared when the pair is accepted. In refused cases they are
    // placeholders.
    pipeline::SquareWindow square;
    bool fitChosen;
};
// Prints the case by its name in failure messages, in place of the bytes of its strings.
void PrintTo(const OrderCase& value, std::ostream* out)
{
    *out << value.name;
}

class SettingsInEitherOrder : public ::testing::TestWithParam<OrderCase> {};

} // namespace

TEST_P(SettingsInEitherOrder, MeanTheSameOrAreRefusedAtTheLaterLine)
{
    const OrderCase& c = GetParam();
    for (const bool swapped : {false, true}) {
        const std::string& first = swapped ? c.second : c.first;
        const std::string& second = swapped ? c.first : c.second;
        // Adds the order being tried to any failure in this round, as both rounds share the same
        // checks.
        SCOPED_TRACE(first + " then " + second);
        if (c.refusal.empty()) {
            const pipeline::ConversionSettings settings = pipeline::settingsFromText(first + "\n" + second + "\n");
            EXPECT_EQ(settings.fitChosen, c.fitChosen);
            EXPECT_EQ(settings.square, c.square);
            continue;
        }
        try {
            pipeline::settingsFromText(first + "\n" + second + "\n");
            // Unlike FAIL this does not return, so the other order is still tried.
            ADD_FAILURE() << "accepted";
        } catch (const pipeline::SettingsError& error) {
            // Told at the later line, under its key.
            EXPECT_EQ(std::string(error.what()),
                      "Settings file, line 2: " + second.substr(0, second.find('=')) + ": " + c.refusal);
        }
    }
}

// Each line is valid by itself, and the conflict arises with the second. Black 200 is below the
// default white of 255, and white 100 is above the default black of 0, so either may come first,
// but together they are refused. A square without a fit line makes the fit chosen, while an
// explicit crop, pad or square fit rules it out, whichever is read first.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsInEitherOrder,
    ::testing::Values(
        OrderCase{"ChosenFitWithItsSquare", "fit=chosen", "square=40,10,100", "", {40, 10, 100}, true},
        OrderCase{"ASquareAloneChoosesIt", "contrast=120", "square=40,10,100", "", {40, 10, 100}, true},
        OrderCase{"CropFitBesideASquare", "fit=crop", "square=0,0,10", "a square X,Y,SIDE is for the chosen fit only",
                  {0, 0, 0}, false},
        OrderCase{"PadFitBesideASquare", "fit=pad", "square=0,0,10", "a square X,Y,SIDE is for the chosen fit only",
                  {0, 0, 0}, false},
        OrderCase{"SquareFitBesideASquare", "fit=square", "square=5,5,20",
                  "a square X,Y,SIDE is for the chosen fit only", {0, 0, 0}, false},
        OrderCase{"BlackAndWhitePointsThatDisagree", "black=200", "white=100",
                  "the black point 200 is not below the white point 100", {0, 0, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The manual shows the file as the program writes it with the defaults.
TEST(SettingsFile, TheManualShowsTheDefaultFile)
{
    // SHADEPORT_SOURCE_DIR has to be defined as a string literal by the build, because it is
    // joined to the path by literal concatenation.
    const testsupport::Bytes readme = testsupport::readFile(SHADEPORT_SOURCE_DIR "/docs/settings.md");
    const std::string text(readme.begin(), readme.end());
    // The fences are part of the search, so the block in the manual must hold exactly this text
    // with nothing before or after it. settingsText ends in a newline, which puts the closing
    // fence on its own line. A new key or a changed default therefore has to be entered in the
    // manual too.
    const std::string expected = "```ini\n" + pipeline::settingsText({}) + "```\n";
    EXPECT_NE(text.find(expected), std::string::npos) << "docs/settings.md should show the defaults as\n" << expected;
}
