// Every conversion option read by both routes, the converter's command line
// and a settings file: the same value, or the same refusal in the same words.

#include "converter.h"
#include "pipeline/formats.h"
#include "pipeline/settingsfile.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>

namespace {

// What a route made of a value: the settings, or the reason it refused.
struct Verdict {
    // Starts false, so a caught refusal needs to set only the reason. The settings carry meaning
    // only when this is true; after a refusal they are still as constructed.
    bool accepted = false;
    pipeline::ConversionSettings settings;
    std::string reason;
};

// Cuts the route's own lead-in off a message so that the bare reasons of both routes can be
// compared. EXPECT_EQ does not stop the test, so the cut still runs on a message that lacks the
// prefix; the std::min keeps substr from throwing when that message is also shorter than the
// prefix.
std::string withoutPrefix(const std::string& message, const std::string& prefix)
{
    EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    return message.substr(std::min(prefix.size(), message.size()));
}

// Runs the option as a user would type it, for example "shadeport-convert --fit crop photo.bmp",
// and turns a UsageError into a refusal. Any other exception passes through and fails the test.
// For an option without a placeholder the value is ignored, so the caller must choose a value the
// bare flag stands for.
Verdict byCommandLine(const pipeline::ConversionOption& option, const std::string& value)
{
    std::vector<std::string> words{"shadeport-convert", "--" + option.flag};
    if (!option.placeholder.empty())
        words.push_back(value);
    words.emplace_back("photo.bmp");
    // The pointers lead into the strings of words, so words must be complete before this loop and
    // stay unchanged until parsing is done. Adding a word later could move the strings and leave
    // the pointers dangling.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // main's argv ends with a null pointer that argc does not count; the call below therefore
    // passes words.size(), not argv.size().
    argv.push_back(nullptr);
    Verdict verdict;
    try {
        verdict.settings = converter::parseArguments(static_cast<int>(words.size()), argv.data()).conversion;
        verdict.accepted = true;
    } catch (const converter::UsageError& error) {
        // A value that disagrees with another's is told for both flags
        // ("--black, --white: ...").
        const std::string message = error.what();
        // The flags are what stands before the first ": ". If there is none, the whole message is
        // taken as flags and the prefix check in withoutPrefix fails, so a message of another
        // shape is noticed.
        const std::string flags = message.substr(0, message.find(": "));
        // Commas are put round both sides so that only a whole flag matches: "--black, --white"
        // becomes ", --black, --white, ", in which ", --white, " is found but ", --whi, " would
        // not be.
        EXPECT_NE((", " + flags + ", ").find(", --" + option.flag + ", "), std::string::npos) << message;
        verdict.reason = withoutPrefix(message, flags + ": ");
    }
    return verdict;
}

Verdict bySettingsFile(const pipeline::ConversionOption& option, const std::string& value)
{
    Verdict verdict;
    try {
        verdict.settings = pipeline::settingsFromText(option.key + "=" + value + "\n");
        verdict.accepted = true;
    } catch (const pipeline::SettingsError& error) {
        verdict.reason = withoutPrefix(error.what(), "Settings file, line 1: " + option.key + ": ");
    }
    return verdict;
}

// Good and bad values of each key, edge cases first.
const std::map<std::string, std::vector<std::string>> valuesOfKey = {
    {"contrast",
     {"0", "1000", "100", "-1", "1001", "abc", "12a", "", " 12 ", "+5", "+-5", "--5", "0x10", "1.5",
      "99999999999999999999"}},
    {"brightness", {"-100", "100", "0", "-101", "101", "-", "5 5"}},
    {"dithering", {"on", "off", "yes", "ON", ""}},
    {"factors", {"0.11,0.59,0.3", "1,1,1",       "0.5, 0.25 ,0.25",  "-1,2,0",
                 "1000,-999,0",   "1e-50,1,1",   "-1e-50,1,1",       "1000,-1000,1e-44",
                 "1000.0001,0,0", "1001,0,0",    "1e40,1,1",         "inf,1,1",
                 "nan,1,1",       "1,1",         "1,1,1,1",          "0,0,0",
                 "0.5,-0.5,0",    "3e38,3e38,0", "1000,-1000,1e-45", "1,,1",
                 "0x1p3,1,1",     "1,1,1e"}},
    {"grays",
     {"0,36,73,109,146,182,219,255", "255,0,0,0,0,0,0,0", " 0, 1, 2, 3, 4, 5, 6, 7 ", "0,36,73,109,146,182,219",
      "0,36,73,109,146,182,219,255,255", "0,36,73,109,146,182,219,256", "-1,36,73,109,146,182,219,255",
      "a,36,73,109,146,182,219,255", ""}},
    // "chosen" alone lacks its square, which both routes say.
    {"fit", {"square", "crop", "pad", "chosen", "stretch", "Square", ""}},
    {"method", {"fs", "atkinson", "bluenoise", "sierra-lite", "floyd", "none", ""}},
    {"serpentine", {"on", "off", "1"}},
    {"strength", {"0", "100", "60", "101", "-1", "abc"}},
    {"linear", {"on", "off", "true"}},
    {"stretch", {"bilinear", "area", "nearest", ""}},
    // The other point stays at its default: black 0, white 255.
    {"black", {"0", "254", "120", "255", "256", "-1", "1.5", "", "abc"}},
    {"white", {"255", "1", "200", "0", "256", "-1", "x"}},
    {"gamma", {"1", "0.2", "5", "1.4", "2.50", "0.19", "5.01", "1.234", "abc", "", "-1", "1e0"}},
    {"spread", {"on", "off", "yes"}},
    // A square chooses the fit "chosen" by either route.
    {"square",
     {"0,0,1", "40,10,100", " 1 , 2 , 3 ", "0,0,2147483647", "0,0,0", "-1,0,5", "0,-1,5", "1,2", "1,2,3,4", "a,b,c",
      "", "0,0,2147483648", "1.5,2,3"}},
};

} // namespace

// Guards the next test, which looks values up with at() and would end in an exception for a key
// missing from the table. A new key therefore needs an entry there.
TEST(ConversionOptions, EveryKeyHasItsValuesHere)
{
    for (const pipeline::ConversionOption& option : pipeline::conversionOptions()) {
        if (!option.key.empty()) {
            EXPECT_TRUE(valuesOfKey.count(option.key)) << option.key << " has no values in the table of this test";
        }
        // An option may lack a flag or a key, but with neither no route could reach it.
        EXPECT_FALSE(option.flag.empty() && option.key.empty());
    }
}

TEST(ConversionOptions, TheCommandLineAndTheSettingsFileGiveOneVerdictInOneWording)
{
    for (const pipeline::ConversionOption& option : pipeline::conversionOptions()) {
        // Only an option that both routes know can be compared.
        if (option.key.empty() || option.flag.empty())
            continue;
        for (const std::string& value : valuesOfKey.at(option.key)) {
            // Adds key=value to each failure reported in this pass, also to those from inside the
            // two helpers.
            SCOPED_TRACE(option.key + "=" + value);
            // The file route runs for every value, even where a switch gives nothing to compare
            // with, so the wording of its prefix is still checked for a refused "yes" or "ON".
            const Verdict file = bySettingsFile(option, value);
            if (option.placeholder.empty()) {
                // A flag without a value stands for one value of its key.
                if (value == option.switchValue) {
                    const Verdict flag = byCommandLine(option, value);
                    // These two stop the test at a refusal, since comparing the settings would
                    // then say nothing.
                    ASSERT_TRUE(flag.accepted) << flag.reason;
                    ASSERT_TRUE(file.accepted) << file.reason;
                    EXPECT_EQ(flag.settings, file.settings);
                }
                // The other values of a switch cannot be said by the bare flag, so there is no
                // second verdict.
                continue;
            }
            const Verdict flag = byCommandLine(option, value);
            if (option.key == "method" && value == "none") {
                // The file says "no dithering" by dithering=off alone.
                EXPECT_TRUE(flag.accepted);
                // On the command line "none" is taken as a method name but shows as the dithering
                // switch turned off, not as a method.
                EXPECT_FALSE(flag.settings.dithering);
                EXPECT_FALSE(file.accepted);
                continue;
            }
            // When only one route accepts, the branches below also compare the reasons; one of
            // them is empty then, so a second failure follows the first.
            EXPECT_EQ(flag.accepted, file.accepted) << "command line: " << flag.reason << "; file: " << file.reason;
            if (flag.accepted && file.accepted) {
                EXPECT_EQ(flag.settings, file.settings);
            } else if (option.key == "method") {
                // --dither names "none" too.
                EXPECT_EQ(flag.reason, file.reason + ", none");
            } else {
                EXPECT_EQ(flag.reason, file.reason);
            }
        }
    }
}

// Pins the exact words, which the comparison of the two routes cannot do: both could change
// together and still agree.
TEST(ConversionOptions, RefusalsNameTheValueAndWhatIsTaken)
{
    // Each pair is a settings line and the reason after its key. The quoted value is without outer
    // spaces (" 12a " gives '12a'), and in a list only the bad part is quoted ('256'), but with a
    // wrong count of parts the whole list is ('1,2').
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"contrast= 12a ", "'12a' is not a whole number from 0 to 1000"},
        {"factors=1e40,1,1", "'1e40' is not a number from -1000 to 1000"},
        {"factors=1000.0001,0,0", "'1000.0001' is not a number from -1000 to 1000"},
        {"grays=0,1,2,3,4,5,6,256", "'256' is not a whole number from 0 to 255"},
        {"fit=x", "'x' is none of square, crop, pad, chosen"},
        {"fit=chosen", "the chosen fit needs a square X,Y,SIDE"},
        {"square=1,2", "'1,2' is not three whole numbers X,Y,SIDE"},
        {"square=0,0,0", "'0' is not a whole number from 1 to 2147483647"},
        {"stretch=x", "'x' is neither bilinear nor area"},
        {"black=255", "the black point 255 is not below the white point 255"},
        {"gamma=0.1", "'0.1' is not a number from 0.2 to 5 with at most two decimals"},
    };
    for (const auto& [line, reason] : cases) {
        // Takes the key from the line itself: "contrast= 12a " gives "contrast".
        const std::string key = line.substr(0, line.find('='));
        try {
            pipeline::settingsFromText(line + "\n");
            // Without this line an accepted value would throw nothing and the case would pass
            // unseen.
            ADD_FAILURE() << line << " accepted";
        } catch (const pipeline::SettingsError& error) {
            // One side is a std::string, so the texts are compared and not the pointers.
            EXPECT_EQ(error.what(), "Settings file, line 1: " + key + ": " + reason);
        }
    }
}

TEST(ConversionOptions, PointsThatDisagreeAreToldAtTheLastLineOrForBothFlags)
{
    // Either point may come first; the disagreement is checked once all are read.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"white=100\nblack=100\n", "Settings file, line 2: black: the black point 100 is not below the white point 100"},
        {"black=100\n\nwhite=50\n", "Settings file, line 3: white: the black point 100 is not below the white point 50"},
    };
    for (const auto& [text, message] : files) {
        try {
            pipeline::settingsFromText(text);
            ADD_FAILURE() << text << " accepted";
        } catch (const pipeline::SettingsError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // The points are taken by key, not by order of lines. The 100 is the untouched gamma of 1.00,
    // kept in hundredths.
    EXPECT_EQ(pipeline::settingsFromText("white=10\nblack=5\n").tones, (kgraph::tones_t{5, 10, 100}));
}

TEST(ConversionOptions, AChosenSquareComesWithItsFitByEveryRoute)
{
    pipeline::ConversionSettings chosen;
    // The flag and the square belong together; the refusals tested below come from giving one
    // without the other.
    chosen.fitChosen = true;
    chosen.square = {40, 10, 100};
    // Written as fit=chosen and its square, read back the same.
    const std::string text = pipeline::settingsText(chosen);
    // The line breaks on both sides make the search match a whole line, not a part of a longer key
    // or value.
    EXPECT_NE(text.find("\nfit=chosen\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nsquare=40,10,100\n"), std::string::npos) << text;
    EXPECT_EQ(pipeline::settingsFromText(text), chosen);
    // Without a square no key says one: the defaults' text is as it was.
    EXPECT_EQ(pipeline::settingsText({}).find("\nsquare="), std::string::npos);
    // The exact list also shows that options still at their defaults are left out of the command.
    EXPECT_EQ(pipeline::converterOptions(chosen),
              (std::vector<std::string>{"--fit", "chosen", "--square", "40,10,100"}));

    // A square the file gives for another fit is refused at the later line.
    try {
        pipeline::settingsFromText("square=1,2,3\nfit=crop\n");
        ADD_FAILURE() << "a square with fit=crop accepted";
    } catch (const pipeline::SettingsError& error) {
        EXPECT_STREQ(error.what(), "Settings file, line 2: fit: a square X,Y,SIDE is for the chosen fit only");
    }
    // On the command line a later fit replaces the square, as options after
    // --settings change single values; --fit chosen alone is refused.
    const auto parsed = [](std::vector<std::string> words) {
        // The words are a copy owned by the lambda, and both insertions come before the pointers
        // are taken, since they may move the strings.
        words.insert(words.begin(), "shadeport-convert");
        words.emplace_back("photo.bmp");
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        return converter::parseArguments(static_cast<int>(words.size()), argv.data()).conversion;
    };
    const pipeline::ConversionSettings replaced = parsed({"--square", "1,2,3", "--fit", "crop"});
    EXPECT_FALSE(replaced.fitChosen);
    EXPECT_EQ(replaced.fit, pipeline::Fit::Crop);
    // A side of 0 stands for no square, as a given side must be at least 1. The later --fit must
    // clear the old square, not just the chosen flag.
    EXPECT_EQ(replaced.square.side, 0);
    // In the other order the square comes last and wins: it replaces the crop fit.
    EXPECT_EQ(parsed({"--fit", "crop", "--square", "40,10,100"}).square, chosen.square);
    try {
        parsed({"--fit", "chosen"});
        ADD_FAILURE() << "--fit chosen without a square accepted";
    } catch (const converter::UsageError& error) {
        // The disagreement is reported for both flags, though only --fit was given.
        EXPECT_STREQ(error.what(), "--fit, --square: the chosen fit needs a square X,Y,SIDE");
    }
}

// 1e-50 lies below the smallest float above zero, about 1.4e-45, so it must become 0 and not be
// refused as out of range.
TEST(ConversionOptions, AWeightTooSmallForAFloatIsZeroByBothRoutes)
{
    pipeline::ConversionSettings expected;
    expected.factors = {0.0f, 1.0f, 1.0f};
    EXPECT_EQ(pipeline::settingsFromText("factors=1e-50,1,1\n"), expected);
    EXPECT_EQ(byCommandLine(*pipeline::optionOfFlag("factors"), "1e-50,1,1").settings, expected);
}

// Takes settings through converterOptions and back through parseArguments. The values are chosen
// to be hard to write: a third has no exact decimal form, -2.5e-7 is very small, and -80 starts
// with a dash like a flag.
TEST(ConversionOptions, TheCopiedCommandLineReadsBackAsTheSettings)
{
    pipeline::ConversionSettings settings;
    settings.adjustment = {245, -80};
    settings.factors = {1.0f / 3, 0.1234567f, -2.5e-7f};
    settings.grays[3] = 1;
    settings.fit = pipeline::Fit::Crop;
    settings.dither = {kgraph::DitherMethod::BlueNoise, true, 7, true};
    settings.stretch = pipeline::Stretch::Area;
    settings.tones = {30, 220, 145};
    settings.spread = true;
    for (const bool dithering : {true, false}) {
        // Both states are needed because with dithering off the command says so in place of the
        // method.
        settings.dithering = dithering;
        std::vector<std::string> words{"shadeport-convert"};
        for (const std::string& word : pipeline::converterOptions(settings))
            words.push_back(word);
        words.emplace_back("photo.bmp");
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pipeline::ConversionSettings read
            = converter::parseArguments(static_cast<int>(words.size()), argv.data()).conversion;
        // With the switch off the method is not named, so it stays at its default.
        if (!dithering)
            read.dither.method = settings.dither.method;
        EXPECT_EQ(read, settings) << dithering;
    }
}

namespace {

// Parses the words between the program name and a picture name and returns the conversion
// settings. A UsageError is not caught here, so a refused command fails the calling test.
pipeline::ConversionSettings fromWords(std::vector<std::string> words)
{
    words.insert(words.begin(), "shadeport-convert");
    words.emplace_back("photo.bmp");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return converter::parseArguments(static_cast<int>(words.size()), argv.data()).conversion;
}

// The options as the copied command gives a value starting with "-": in
// one word with its flag.
std::vector<std::string> joinedWords(const std::vector<std::string>& words)
{
    std::vector<std::string> joined;
    for (const std::string& word : words) {
        // A word is joined when the one before is a flag without "=" and it is no flag itself.
        // {"--fit", "chosen", "--square", "17,23,101"} becomes {"--fit=chosen",
        // "--square=17,23,101"}. A value such as "-80" has one dash and still counts as a value,
        // and a switch followed by another flag stays alone.
        if (!joined.empty() && joined.back().rfind("--", 0) == 0 && word.rfind("--", 0) != 0
            && joined.back().find('=') == std::string::npos)
            joined.back() += "=" + word;
        else
            joined.push_back(word);
    }
    return joined;
}

// Each key's value unlike its default, with more digits than a format
// that rounds would keep.
const std::map<std::string, std::string> valueUnlikeDefault = {
    {"contrast", "101"},
    {"brightness", "-1"},
    {"dithering", "off"},
    {"factors", "0.1234567,0.59,0.3"},
    {"grays", "0,36,73,109,146,182,219,254"},
    {"fit", "crop"},
    {"method", "atkinson"},
    {"serpentine", "on"},
    {"strength", "99"},
    {"linear", "on"},
    {"stretch", "area"},
    {"black", "1"},
    {"white", "254"},
    {"gamma", "1.01"},
    {"spread", "on"},
    {"square", "0,0,1"},
};

} // namespace

// Sends the same settings through text, a saved file, --settings, separate words and joined words.
// Each must return them exactly, for a plain fit and a chosen square, with dithering on and off.
TEST(ConversionOptions, EverySettingComesBackBitForBitByEveryRoute)
{
    pipeline::ConversionSettings settings;
    settings.adjustment = {245, -80};
    settings.factors = {0.1234567f, 0.7654321f, -0.0123457f};
    const unsigned char grays[8] = {3, 37, 71, 109, 147, 181, 220, 252};
    std::copy(std::begin(grays), std::end(grays), settings.grays);
    settings.dither = {kgraph::DitherMethod::BlueNoise, true, 7, true};
    settings.stretch = pipeline::Stretch::Area;
    settings.tones = {30, 220, 123};
    settings.spread = true;
    const testsupport::TempDir dir;
    for (const bool chosen : {false, true}) {
        if (chosen) {
            settings.fitChosen = true;
            settings.square = {17, 23, 101};
        } else {
            settings.fit = pipeline::Fit::Pad;
        }
        for (const bool dithering : {true, false}) {
            settings.dithering = dithering;
            const std::string text = pipeline::settingsText(settings);
            // Compared without any adjustment: the text has separate keys for dithering and
            // method, so the method survives even when dithering is off. Only the flags below lose
            // it.
            EXPECT_EQ(pipeline::settingsFromText(text), settings) << text;
            // The same file name serves every pass, so saving must also replace what the pass
            // before left there.
            pipeline::saveSettings(settings, dir.path("round.ini"));
            EXPECT_EQ(pipeline::loadSettings(dir.path("round.ini")), settings) << text;
            EXPECT_EQ(fromWords({"--settings", dir.path("round.ini")}), settings) << text;
            const std::vector<std::string> words = pipeline::converterOptions(settings);
            pipeline::ConversionSettings flags = fromWords(words);
            pipeline::ConversionSettings joined = fromWords(joinedWords(words));
            // With the switch off the method is not named, so it stays at its default.
            if (!dithering)
                flags.dither.method = joined.dither.method = settings.dither.method;
            EXPECT_EQ(flags, settings) << text;
            EXPECT_EQ(joined, settings) << text;
        }
    }

    // One bit of one weight, or one hundredth of the gamma, makes other settings.
    pipeline::ConversionSettings near = settings;
    // Moves the weight to the very next float, a step of about 0.00000006 here. The text must keep
    // enough digits, nine being enough for any float, or this change would be lost on the way.
    near.factors.green = std::nextafter(near.factors.green, 1.0f);
    EXPECT_NE(near, settings);
    EXPECT_NE(pipeline::settingsFromText(pipeline::settingsText(near)), settings);
    near = settings;
    near.factors.red = 0.0f;
    // 0.0f == -0.0f is true for floats, so this pair is told apart only if the settings compare
    // the bits of the weights. The change is made in settings itself, and the copy below takes it
    // over.
    settings.factors.red = -0.0f;
    EXPECT_NE(near, settings);
    near = settings;
    // The gamma is a whole number of hundredths, so this goes from 1.23 to 1.24.
    ++near.tones.gamma;
    EXPECT_NE(near, settings);
}

// Calls each option's parse directly, so it also covers a key that has no flag.
TEST(ConversionOptions, EachKeyAloneMakesOtherSettingsAndComesBack)
{
    const pipeline::ConversionSettings defaults;
    for (const pipeline::ConversionOption& option : pipeline::conversionOptions()) {
        if (option.key.empty())
            continue;
        const auto value = valueUnlikeDefault.find(option.key);
        // Stops the test before value->second would read past the end of the map.
        ASSERT_NE(value, valueUnlikeDefault.end()) << option.key << " has no value in the table of this test";
        // A fresh copy for each key, so that a field missed by the comparison is not hidden by a
        // change from an earlier key.
        pipeline::ConversionSettings changed = defaults;
        option.parse(option, value->second, changed);
        // A field that operator== leaves out would compare equal here.
        EXPECT_NE(changed, defaults) << option.key;
        // Only settings without a problem are taken through the text and back.
        if (!pipeline::settingsProblem(changed))
            EXPECT_EQ(pipeline::settingsFromText(pipeline::settingsText(changed)), changed) << option.key;
    }
}

// Ties the help text to the tables of options, methods and formats, so that an entry added to one
// of them without its help fails here.
TEST(ConversionOptions, HelpNamesEveryOptionFormatAndMethodOfTheTables)
{
    const std::string help = converter::helpText();
    for (const pipeline::ConversionOption& option : pipeline::conversionOptions()) {
        if (option.flag.empty())
            continue;
        // The line break searched for after this text keeps a flag from being found as the start
        // of a longer one, or without its placeholder.
        const std::string line = "--" + option.flag + (option.placeholder.empty() ? "" : " " + option.placeholder);
        EXPECT_NE(help.find(line + "\n"), std::string::npos) << option.flag;
    }
    for (const kgraph::DitherMethod method : kgraph::ditherMethods)
        EXPECT_NE(help.find(kgraph::ditherMethodName(method)), std::string::npos) << kgraph::ditherMethodName(method);
    // The description is broken into lines: compare with single spaces.
    std::string flowing;
    // Turns each run of white space into one space: "a\n   b" becomes "a b", so a phrase broken
    // over two lines is still found. The cast is needed because isspace is undefined for a
    // negative char.
    for (const char c : help)
        if (!(std::isspace(static_cast<unsigned char>(c)) && !flowing.empty() && flowing.back() == ' '))
            flowing += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    for (const pipeline::PictureFormat& format : pipeline::pictureFormats()) {
        EXPECT_NE(flowing.find(format.inWords), std::string::npos) << format.inWords;
        // A format with no signatures must have its extensions in the help as well; for the others
        // the wording above is enough.
        if (!format.signatures.empty())
            continue;
        for (const std::string& extension : format.extensions)
            EXPECT_NE(flowing.find(extension), std::string::npos) << extension;
    }
}
