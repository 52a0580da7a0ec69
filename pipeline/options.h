#ifndef PIPELINE_OPTIONS_H
#define PIPELINE_OPTIONS_H

// The conversion options, each described once: its converter flag, its
// settings file key, its range, how its text is read and written, and its
// --help lines. The converter's command line, the settings file, the
// desktop program's "Copy command line" and the converter's --help are all
// made from the table in options.cpp, so one value gets one verdict and
// one message by every route.
//
// To add an option:
//  1. give ConversionSettings a field with its default, and compare it in
//     operator== in options.cpp (settings compare by value, not by the
//     text the rows write);
//  2. add one row to conversionOptions() in options.cpp: the flag and key
//     (either may be empty), the placeholder and help lines, the range,
//     and a parse and a format function (and a problem function when the
//     value must agree with another's). A parse function throws
//     OptionError with the reason alone ("'x' is not ..."); the route
//     adds the flag or the key in front. Use the helpers beside the table
//     (wholeNumber, weight, splitList, onOff, oneOf) so messages match the
//     other options';
//  3. add its good and bad values to the table of tests/cli/options_test.cpp;
//  4. add its key to the settings file table in docs/settings.md.
// New rows go at the end: their order is the order of the settings file
// and of the copied command line. `helpPlace` orders the --help lines.

#include "kgraph/dither.h"
#include "kgraph/gsbitmap.h"
#include "kgraph/tones.h"
#include "pipeline/pipeline.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pipeline {

// The gray of each of the 8 levels when nothing else is chosen: 0 to 255
// in equal steps, rounded down.
constexpr unsigned char defaultGrays[8] = {0, 36, 73, 109, 146, 182, 219, 255};

// Everything a conversion is made with, as the desktop program, the
// settings file and the converter share it.
struct ConversionSettings {
    kgraph::adjustment_t adjustment;
    bool dithering = true;
    // Weights of -1000 to 1000 that can be normalised.
    kgraph::grayfactors_t factors;
    unsigned char grays[8] = {defaultGrays[0], defaultGrays[1], defaultGrays[2], defaultGrays[3],
                              defaultGrays[4], defaultGrays[5], defaultGrays[6], defaultGrays[7]};
    Fit fit = Fit::Square;
    // fit=chosen: the picture cut to `square` instead, a square chosen on
    // it in its own pixels as it is seen (a JPEG turned upright); side 0
    // while none is given.
    bool fitChosen = false;
    SquareWindow square{0, 0, 0};
    // How the switch above dithers when on; its method is never None.
    // Files without these keys keep the defaults, the classic conversion.
    kgraph::ditheroptions_t dither;
    Stretch stretch = Stretch::Bilinear;
    // The tone step (kgraph/tones.h); the black point below the white point.
    kgraph::tones_t tones;
    // Each picture spread over the levels on its own before it is
    // converted: its black and white points from its own tones.
    bool spread = false;
};

// Opens a picture as the settings fit it: by their fit, or cut to their
// chosen square (pipeline::openPicture); with its reference from the same
// reading when `reference` is given.
std::string openPicture(const std::string& fileName, kgraph::GSBitmap& picture, const ConversionSettings& settings,
                        PictureArea* area = nullptr, kgraph::GSBitmap* reference = nullptr);

// The reference of a picture as the settings open it (reduceToDevice): the
// window of their fit or chosen square reduced in linear light, made as the
// picture is read (openPicture), never holding it whole; a device file is
// its own reference. Call it for a picture openPicture opened with the same
// settings, when the reference was not asked for then.
void openReference(const std::string& fileName, const ConversionSettings& settings, kgraph::GSBitmap& reference);

// The options the conversion runs with: the method None when the switch is off.
kgraph::ditheroptions_t conversionDithering(const ConversionSettings& settings);

// The fit as though none had been given: the default fit, no square.
void forgetFit(ConversionSettings& settings);

bool operator==(const ConversionSettings& a, const ConversionSettings& b);
inline bool operator!=(const ConversionSettings& a, const ConversionSettings& b)
{
    return !(a == b);
}

// A value an option refuses. The message is the reason alone ("'2000' is
// not a whole number from 0 to 1000"); the converter puts the flag in
// front, the settings file the line and the key.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConversionOption {
    // The converter's flags: a one-letter one ('c' for -c) or 0, and the
    // long one without "--" ("contrast"), or "" when the converter has none.
    char shortFlag;
    std::string flag;
    // The settings file key, or "" when the file has none.
    std::string key;
    // The value in --help ("N", "B,G,R"); "" for a flag that takes no value,
    // which then stands for `switchValue` ("--no-dither" is dithering=off).
    std::string placeholder;
    std::string switchValue;
    // The description in --help, lines parted by "\n"; "{range}" becomes
    // "LOW to HIGH".
    std::string help;
    // Where the flag comes in --help, in ascending order.
    int helpPlace;
    // The bounds of a number, or of each number of a list.
    long low;
    long high;
    // Reads a value into the settings, changing nothing else; throws
    // OptionError. The flag route uses `parseFlag` instead when it is set
    // (--dither also takes "none", which the file says by dithering=off).
    void (*parse)(const ConversionOption& option, const std::string& text, ConversionSettings& settings);
    // The value as the settings file and the copied command line write it.
    std::string (*format)(const ConversionSettings& settings);
    void (*parseFlag)(const ConversionOption& option, const std::string& text, ConversionSettings& settings);
    // Whether the copied command line names it; when not set, whether its
    // text differs from the default's.
    bool (*differs)(const ConversionSettings& settings);
    // What is wrong with the settings as a whole that this option takes part
    // in (the black point not below the white point), or "". The settings
    // file checks it after the key's line, the command line once every
    // option is read, so that either point may be given first.
    std::string (*problem)(const ConversionSettings& settings);
};

// Every option, in the order of the settings file.
const std::vector<ConversionOption>& conversionOptions();

// The option of a settings key or a long flag; null for any other name.
const ConversionOption* optionOfKey(const std::string& key);
const ConversionOption* optionOfFlag(const std::string& flag);

// The first problem of the settings as a whole (ConversionOption::problem):
// the flags of the options it concerns ("--black, --white") and the reason.
std::optional<std::pair<std::string, std::string>> settingsProblem(const ConversionSettings& settings);

// The flag route: reads an option given on the command line (`text` is
// ignored for a flag without a value). Throws OptionError.
void parseFlag(const ConversionOption& option, const std::string& text, ConversionSettings& settings);

// Whether the command line names the option for these settings.
bool differsFromDefault(const ConversionOption& option, const ConversionSettings& settings);

// The options of shadeport-convert that give these settings: each setting
// that differs from its default, as "--contrast", "150", ...
std::vector<std::string> converterOptions(const ConversionSettings& settings);

// The --help lines of every option that has a flag, in help order, each
// flag line indented by 4 and its description by 8.
std::string conversionOptionsHelp();

// The dithering methods by their short names, parted by `separator`; with
// or without "none".
std::string ditherMethodNames(const char* separator, bool withNone);

// A whole number from `low` to `high`, blanks around it and a "+" taken;
// throws OptionError naming the bounds.
long wholeNumber(const std::string& text, long low, long high);

// A value as a message shows it, in quotes: control characters escaped,
// and cut when it runs on past what anyone reads (pipeline::printable).
std::string quoted(const std::string& text);

// Text without blanks (spaces, tabs, carriage returns) at either end.
std::string trimmed(const std::string& text);
// The parts of a comma-separated list, each trimmed; "" is one empty part.
std::vector<std::string> splitList(const std::string& text);

} // namespace pipeline

#endif
