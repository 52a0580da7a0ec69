/*
 * Keeps the conversion settings' options in one table, where a row holds its names, bounds, help
 * and the functions that read and write its part of ConversionSettings. A key or a flag is looked
 * up in the table, its text parsed into the settings, and a text that does not fit is refused with
 * an OptionError. Rules between two options can only be judged once both are in, so
 * settingsProblem belongs after the last parse. The same rows then write the settings back as keys
 * or arguments and build the help. Further functions turn finished settings into calls for opening
 * a picture and into dithering options.
 */
#include "pipeline/options.h"

#include "kgraph/panel.h"
#include "pipeline/formats.h"
#include "pipeline/presets.h"
#include "platform/runtime.h"
#include "ucl/math/extended.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace pipeline {

namespace {

// The separator goes in front of a name once the text holds something, so {"a", "b"} with "|"
// gives "a|b" and a single name stands alone.
std::string join(const std::vector<std::string>& names, const char* separator)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : separator) + name;
    return text;
}

// The text of a number without a leading "+", which from_chars does not
// take; null when the sign is followed by another.
const char* numberStart(const std::string& text)
{
    // The result points into the caller's string, which must outlive it. An empty text comes back
    // as an empty range, and so does a lone "+", which leaves the number reader nothing to take.
    if (text.empty() || text[0] != '+')
        return text.data();
    // Without this "+-5" would lose its plus and be read as -5.
    if (text.size() > 1 && (text[1] == '+' || text[1] == '-'))
        return nullptr;
    return text.data() + 1;
}

// The call names the namespace because this function's own name hides the three-argument one from
// an unqualified call.
long wholeNumber(const ConversionOption& option, const std::string& text)
{
    return pipeline::wholeNumber(text, option.low, option.high);
}

// A number within the option's bounds, held as the nearest float. The
// bounds are checked on the number as written; one too small for a float
// is its nearest, zero.
float weight(const ConversionOption& option, const std::string& text)
{
    // Blanks are not removed here; the parts come from splitList, which trims them.
    const char* start = numberStart(text);
    const char* end = text.data() + text.size();
    if (start && !text.empty()) {
        ucl::math::extended written = 0;
        if (platform::readNumber(start, end, written) && written >= ucl::math::extended(option.low)
            && written <= ucl::math::extended(option.high)) {
            float value = 0;
            // The number has already been read in the wider type and lies within the bounds, so a
            // failure here means it is too small for a float. The sign is kept: -1e-60 becomes -0,
            // which sameBits tells from 0.
            if (!platform::readNumber(start, end, value))
                value = written < ucl::math::extended(0) ? -0.0f : 0.0f;
            return value;
        }
    }
    throw OptionError(quoted(text) + " is not a number from " + std::to_string(option.low) + " to "
                      + std::to_string(option.high));
}

// The shortest text that reads back as the same float.
std::string floatText(float value)
{
    return platform::shortestText(value);
}

// The black point below the white point, checked once both are known.
std::string tonePointsProblem(const ConversionSettings& settings)
{
    // The black and the white row both hold this very function; settingsProblem finds the flags
    // that belong together by comparing these pointers.
    return kgraph::tonesProblem(settings.tones);
}

// Only the exact lower-case words are taken. A flag without a value also comes through here, as
// parseFlag hands over the row's switch value in place of typed text.
bool onOff(const std::string& text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    throw OptionError(quoted(text) + " is neither on nor off");
}

// These must stay the words onOff reads, and the words used as switch values: converterOptions
// compares this text with the switch value to decide whether to name the flag.
std::string onOffText(bool on)
{
    return on ? "on" : "off";
}

// The index of `text` among `names`; refuses any other text naming them all.
std::size_t oneOf(const std::string& text, const std::vector<std::string>& names)
{
    // The index is what callers use to pick from an array laid out in the same order as the names.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (text == names[i])
            return i;
    if (names.size() == 2)
        throw OptionError(quoted(text) + " is neither " + names[0] + " nor " + names[1]);
    throw OptionError(quoted(text) + " is none of " + join(names, ", "));
}

// The fits by name, and "chosen" for a chosen square, which is no Fit.
const std::vector<std::string> fitNames = {"square", "crop", "pad", "chosen"};
// In the order of the first three fitNames, since an index into one is used for the other.
constexpr Fit fits[] = {Fit::Square, Fit::Crop, Fit::Pad};
// The place of "chosen" in fitNames. It is one past the end of fits, so it has to be tested before
// fits is indexed.
constexpr std::size_t chosenFit = 3;

// The largest corner coordinate and side of a chosen square: any a
// picture's header can announce.
constexpr long largestSquareNumber = 2147483647;

// Choosing a square leaves the old fit in place, where openPicture and the comparison ignore it.
// The square itself is not touched here either, so that chosenSquareProblem can still see a square
// that does not go with the fit.
void parseFit(const std::string& text, ConversionSettings& s)
{
    const std::size_t index = oneOf(text, fitNames);
    s.fitChosen = index == chosenFit;
    if (!s.fitChosen)
        s.fit = fits[index];
}

// fit=chosen and its square come together.
std::string chosenSquareProblem(const ConversionSettings& settings)
{
    // A side of 0 is the mark for no square; the square option takes sides from 1 up, so no given
    // square can be mistaken for it.
    if (settings.fitChosen && settings.square.side == 0)
        return "the chosen fit needs a square X,Y,SIDE";
    if (!settings.fitChosen && settings.square.side != 0)
        return "a square X,Y,SIDE is for the chosen fit only";
    return {};
}
// The names and the values below must keep the same order: "area" is found at index 1 and picks
// stretches[1].
const std::vector<std::string> stretchNames = {"bilinear", "area"};
constexpr Stretch stretches[] = {Stretch::Bilinear, Stretch::Area};

// None is skipped in the walk and added at the end, so it comes last wherever it stands in
// ditherMethods.
std::vector<std::string> methodNameList(bool withNone)
{
    std::vector<std::string> names;
    for (const kgraph::DitherMethod method : kgraph::ditherMethods)
        if (method != kgraph::DitherMethod::None)
            names.emplace_back(kgraph::ditherMethodName(method));
    if (withNone)
        names.emplace_back(kgraph::ditherMethodName(kgraph::DitherMethod::None));
    return names;
}

kgraph::DitherMethod methodNamed(const std::string& text, bool withNone)
{
    kgraph::DitherMethod method = kgraph::DitherMethod::None;
    // oneOf is called for its exception, not its index: the text is an unknown name, or "none"
    // where that is not allowed, and so is missing from the list it searches. The refusal then
    // names just the methods allowed here.
    if (!kgraph::ditherMethodFromName(text, method) || (method == kgraph::DitherMethod::None && !withNone))
        oneOf(text, methodNameList(withNone));
    return method;
}

// The rows, in the order of ConversionOption's fields: short flag, long
// flag, key, placeholder, switch value, help, help place, low, high,
// parse, format, parseFlag, differs, problem.
std::vector<ConversionOption> makeOptions()
{
    // A row's bounds are whole numbers, so a fraction in the limit would be cut off.
    const long grayfactorBound = static_cast<long>(static_cast<double>(kgraph::maximumGrayfactor));
    // A null function at the end of a row has a meaning: without parseFlag the flag is read like
    // the key, without differs the written text is compared with the default's, and without
    // problem the option has no rule tying it to another.
    return {
        {'c', "contrast", "contrast", "N", "", "Contrast in per cent, {range}, default 100.", 1,
         kgraph::minimumContrast, kgraph::maximumContrast,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             // The cast loses nothing that matters, as wholeNumber has already refused a number
             // outside the row's bounds.
             s.adjustment.contrast = static_cast<std::int32_t>(wholeNumber(o, text));
         },
         [](const ConversionSettings& s) { return std::to_string(s.adjustment.contrast); }, nullptr, nullptr, nullptr},
        {'b', "brightness", "brightness", "N", "", "Brightness, {range}, default 0.", 2, kgraph::minimumBrightness,
         kgraph::maximumBrightness,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             s.adjustment.brightness = static_cast<std::int32_t>(wholeNumber(o, text));
         },
         [](const ConversionSettings& s) { return std::to_string(s.adjustment.brightness); }, nullptr, nullptr, nullptr},
        {0, "no-dither", "dithering", "", "off", "Map pixel by pixel instead of Floyd-Steinberg error diffusion.", 4, 0,
         0, [](const ConversionOption&, const std::string& text, ConversionSettings& s) { s.dithering = onOff(text); },
         [](const ConversionSettings& s) { return onOffText(s.dithering); }, nullptr, nullptr, nullptr},
        // A flag alone: the dithering and the stretch of a preset at once;
        // options after it change them, and a settings file says them one by one.
        {0, "preset", "", "classic|best", "",
         "classic: the defaults; best: the best end to end (dbs, linear, area).", 13, 0, 0,
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) {
             const DitheringPreset* preset = ditheringPreset(text);
             if (!preset)
                 throw OptionError(quoted(text) + " is neither classic nor best");
             // The dither options are replaced as a whole, strength and serpentine included. So
             // "--strength 50 --preset best" ends with the preset's strength, while the other
             // order keeps the 50.
             s.dithering = true;
             s.dither = preset->dither;
             s.stretch = preset->stretch;
         },
         [](const ConversionSettings&) { return std::string(); }, nullptr,
         [](const ConversionSettings&) { return false; },
         nullptr},
        {0, "factors", "factors", "B,G,R", "",
         "Colour weights, each {range}, default 0.11,0.59,0.30;\n"
         "normalised to a sum of 1 as the factors dialog does. A negative\n"
         "weight takes that colour away, as in the desktop program; weights\n"
         "adding up to 0 (or so nearly 0 that normalising overflows) are\n"
         "refused.",
         14, -grayfactorBound, grayfactorBound,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             const auto parts = splitList(text);
             if (parts.size() != 3)
                 throw OptionError(quoted(text) + " is not three numbers blue,green,red");
             // All three weights are read before the settings change, so a bad third one leaves
             // the old factors as they were.
             const kgraph::grayfactors_t factors{weight(o, parts[0]), weight(o, parts[1]), weight(o, parts[2])};
             // Normalised only as a trial, on a copy, to refuse weights the conversion could not
             // use.
             kgraph::grayfactors_t normalised = factors;
             try {
                 kgraph::normalizeGrayfactors(normalised);
             } catch (const std::runtime_error&) {
                 throw OptionError(quoted(text) + " add up to 0");
             }
             // With 1, -1 and 1e-40 the sum is not 0, yet 1 divided by it is 1e40, beyond the
             // largest float of about 3.4e38.
             if (!std::isfinite(normalised.blue) || !std::isfinite(normalised.green) || !std::isfinite(normalised.red))
                 throw OptionError(quoted(text) + " add up to so nearly 0 that they cannot be normalised");
             // Stored as given and not normalised, so the format below writes back the user's own
             // numbers.
             s.factors = factors;
         },
         [](const ConversionSettings& s) {
             // The shortest text that reads back as the same float, so writing and reading the
             // weights again keeps them equal under operator==.
             return floatText(s.factors.blue) + "," + floatText(s.factors.green) + "," + floatText(s.factors.red);
         },
         nullptr, nullptr, nullptr},
        {0, "grays", "grays", "V0,...,V7", "", "Gray value 0..255 of each level, default 0,36,73,109,146,182,219,255.",
         15, 0, 255,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             const auto parts = splitList(text);
             // This check also keeps the loop below inside the array, which has one place per
             // gray.
             if (parts.size() != std::size(s.grays))
                 throw OptionError(quoted(text) + " is not eight gray values");
             // The values are gathered here first: in "0,36,300" and so on, the 300 throws at the
             // third part, and the settings still hold their former eight grays.
             unsigned char grays[std::size(s.grays)];
             for (std::size_t i = 0; i < parts.size(); ++i)
                 grays[i] = static_cast<unsigned char>(wholeNumber(o, parts[i]));
             std::memcpy(s.grays, grays, sizeof grays);
         },
         [](const ConversionSettings& s) {
             std::string text;
             for (std::size_t i = 0; i < std::size(s.grays); ++i)
                 text += (i ? "," : "") + std::to_string(s.grays[i]);
             return text;
         },
         nullptr, nullptr, nullptr},
        // On the command line a later fit replaces a square given before it.
        {0, "fit", "fit", join(fitNames, "|"), "",
         "square (default): refuse pictures that are not 1:1, as the desktop\n"
         "program does; crop: keep the largest centred square; pad: centre the\n"
         "picture on a white square of its longer side; chosen: the square of\n"
         "--square. Then stretch to 160 x 146.",
         16, 0, 0,
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) { parseFit(text, s); },
         [](const ConversionSettings& s) {
             if (s.fitChosen)
                 return fitNames[chosenFit];
             // The position in fits is also the index of the name: Fit::Crop is found at 1, and
             // fitNames[1] is "crop".
             return fitNames[static_cast<std::size_t>(std::find(std::begin(fits), std::end(fits), s.fit) - fits)];
         },
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) {
             // After "--square 0,0,50 --fit crop" the side is back to 0 and chosenSquareProblem
             // has nothing to object to. The key's parse has no such step, so a fit=crop read
             // after a square leaves both in place and is reported.
             parseFit(text, s);
             if (!s.fitChosen)
                 s.square = SquareWindow{0, 0, 0};
         },
         nullptr, chosenSquareProblem},
        // The file's method is how dithering=on dithers; --dither also
        // takes "none", and any other method turns dithering on.
        {0, "dither", "method", ditherMethodNames("|", true), "",
         "Kernel, pattern, dbs (a slower search for the closest look) or none (default fs).", 3, 0, 0,
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) {
             // "none" is refused for the key, because there the dithering key alone says whether
             // to dither.
             s.dither.method = methodNamed(text, false);
         },
         [](const ConversionSettings& s) { return std::string(kgraph::ditherMethodName(s.dither.method)); },
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) {
             const kgraph::DitherMethod method = methodNamed(text, true);
             // With "none" only the switch goes off. The method stays, ready for when dithering is
             // turned on again.
             s.dithering = method != kgraph::DitherMethod::None;
             if (s.dithering)
                 s.dither.method = method;
         },
         // Left out when the switch is off, as --dither would turn it on.
         [](const ConversionSettings& s) {
             return s.dithering && s.dither.method != kgraph::ditheroptions_t{}.method;
         },
         nullptr},
        {0, "serpentine", "serpentine", "", "on",
         "Diffuse every other row right to left, against diagonal worm patterns.", 5, 0, 0,
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) {
             s.dither.serpentine = onOff(text);
         },
         [](const ConversionSettings& s) { return onOffText(s.dither.serpentine); }, nullptr, nullptr, nullptr},
        {0, "strength", "strength", "PERCENT", "",
         "Per cent of the error (ordered: of the pattern) passed on; default 100.", 6, 0, 100,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             s.dither.strength = static_cast<std::int32_t>(wholeNumber(o, text));
         },
         [](const ConversionSettings& s) { return std::to_string(s.dither.strength); }, nullptr, nullptr, nullptr},
        {0, "linear", "linear", "", "on", "Diffuse the error in linear light: mid-grays keep their brightness.", 7, 0,
         0,
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) { s.dither.linear = onOff(text); },
         [](const ConversionSettings& s) { return onOffText(s.dither.linear); }, nullptr, nullptr, nullptr},
        {0, "stretch", "stretch", join(stretchNames, "|"), "",
         "bilinear (default): 4 pixels mixed per result pixel; area: all averaged.", 8, 0, 0,
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) {
             s.stretch = stretches[oneOf(text, stretchNames)];
         },
         [](const ConversionSettings& s) {
             return stretchNames[static_cast<std::size_t>(
                 std::find(std::begin(stretches), std::end(stretches), s.stretch) - stretches)];
         },
         nullptr, nullptr, nullptr},
        {0, "black", "black", "N", "",
         "Black point on the intensity scale (after contrast and brightness),\n"
         "{range}, below the white point: at or below it is black. Default 0.",
         9, kgraph::minimumBlackPoint, kgraph::maximumWhitePoint,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             // Black is not held against white here, as white may still change: going from 0 and
             // 50 to 100 and 200, the new black is above the old white until the second option is
             // read. The pair is judged by tonePointsProblem afterwards.
             s.tones.black = static_cast<std::int32_t>(wholeNumber(o, text));
         },
         [](const ConversionSettings& s) { return std::to_string(s.tones.black); }, nullptr, nullptr,
         tonePointsProblem},
        {0, "white", "white", "N", "",
         "White point, {range}, above the black point: at or above it is\n"
         "white. Default 255.",
         10, kgraph::minimumBlackPoint, kgraph::maximumWhitePoint,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             s.tones.white = static_cast<std::int32_t>(wholeNumber(o, text));
         },
         [](const ConversionSettings& s) { return std::to_string(s.tones.white); }, nullptr, nullptr,
         tonePointsProblem},
        {0, "gamma", "gamma", "G", "",
         "Gamma between the two points, 0.2 to 5 with at most two decimals:\n"
         "above 1 lightens the middle tones, below 1 darkens them. Default 1.",
         11, 0, 0,
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) {
             // Gamma is written with decimals, so the whole-number bounds of the row stay 0 and
             // the limits are tested here; the help and the message spell them out and must change
             // with them. The local variable keeps a refused text from reaching the settings.
             std::int32_t gamma = 0;
             if (!kgraph::gammaFromText(text, gamma) || gamma < kgraph::minimumGamma || gamma > kgraph::maximumGamma)
                 throw OptionError(quoted(text) + " is not a number from 0.2 to 5 with at most two decimals");
             s.tones.gamma = gamma;
         },
         [](const ConversionSettings& s) { return kgraph::gammaText(s.tones.gamma); }, nullptr, nullptr, nullptr},
        {0, "spread", "spread", "", "on",
         "Spread each picture over the 8 levels on its own: its black and white\n"
         "points at its darkest and brightest 1 % (white bands a fit adds do\n"
         "not count); the gamma stays.",
         12, 0, 0,
         [](const ConversionOption&, const std::string& text, ConversionSettings& s) { s.spread = onOff(text); },
         [](const ConversionSettings& s) { return onOffText(s.spread); }, nullptr, nullptr, nullptr},
        // Written only when a square is chosen; giving one chooses it.
        {0, "square", "square", "X,Y,SIDE", "",
         "A square chosen on the picture (--fit chosen): its left and top\n"
         "column and row and its side, in the picture's pixels as it is seen\n"
         "(a JPEG turned upright). A picture it does not lie inside is refused.",
         17, 0, largestSquareNumber,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             const auto parts = splitList(text);
             if (parts.size() != 3)
                 throw OptionError(quoted(text) + " is not three whole numbers X,Y,SIDE");
             // The corner may be 0 but the side starts at 1, since a side of 0 would mean no
             // square. Whether the square lies inside a picture cannot be known yet.
             const SquareWindow square{wholeNumber(o, parts[0]), wholeNumber(o, parts[1]),
                                       pipeline::wholeNumber(parts[2], 1, o.high)};
             s.square = square;
             // This makes "--square 10,20,300" enough on its own, without "--fit chosen" before
             // it.
             s.fitChosen = true;
         },
         [](const ConversionSettings& s) {
             // An empty text stands for no square, whatever the corner holds.
             if (s.square.side == 0)
                 return std::string();
             return std::to_string(s.square.left) + "," + std::to_string(s.square.top) + ","
                 + std::to_string(s.square.side);
         },
         nullptr, nullptr, chosenSquareProblem},
        // A flag alone: sets the grays, which the settings file and the
        // copied command line say.
        {0, "panel", "", "N1,...,N6", "",
         "The grays of the levels from the calibration picture (see\n"
         "--calibration-picture): for each level 1 to 6, the number {range} of the\n"
         "mix that looks as bright as it on the device. Sets --grays.",
         15, 1, kgraph::panelMixCount,
         [](const ConversionOption& o, const std::string& text, ConversionSettings& s) {
             const auto parts = splitList(text);
             if (parts.size() != kgraph::panelLevels)
                 throw OptionError(quoted(text) + " is not six numbers, one for each level 1 to 6");
             // All six numbers are read before panelGrays is given the settings' grays, so a wrong
             // one leaves them unchanged.
             int numbers[kgraph::panelLevels];
             for (std::size_t i = 0; i < parts.size(); ++i)
                 numbers[i] = static_cast<int>(wholeNumber(o, parts[i]));
             kgraph::panelGrays(numbers, s.grays);
         },
         [](const ConversionSettings&) { return std::string(); }, nullptr,
         [](const ConversionSettings&) { return false; }, nullptr},
    };
}

} // namespace

long wholeNumber(const std::string& given, long low, long high)
{
    const std::string text = trimmed(given);
    long value = 0;
    const char* start = numberStart(text);
    const char* end = text.data() + text.size();
    if (start) {
        // from_chars reports a number too large for a long as an error instead of wrapping it. It
        // also stops quietly at the first character it cannot use: "12px" gives 12 with stop at
        // the "p", which is why stop must have reached the end. "1.5" is refused the same way.
        const auto [stop, error] = std::from_chars(start, end, value);
        if (!text.empty() && error == std::errc() && stop == end && value >= low && value <= high)
            return value;
    }
    throw OptionError(quoted(text) + " is not a whole number from " + std::to_string(low) + " to "
                      + std::to_string(high));
}

// The three fields go back together, because a square left behind without the chosen fit would be
// reported by chosenSquareProblem.
void forgetFit(ConversionSettings& settings)
{
    const ConversionSettings defaults;
    settings.fitChosen = defaults.fitChosen;
    settings.fit = defaults.fit;
    settings.square = defaults.square;
}

namespace {

// Weights are the same when their bits are: -0 is not 0 (the file writes
// them apart), and no weight the options take is a NaN.
bool sameBits(float a, float b)
{
    // The bytes are copied because reading a float through an integer pointer is undefined in C++.
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

} // namespace

bool operator==(const ConversionSettings& a, const ConversionSettings& b)
{
    // Compared as the values the conversion takes, never as the text an
    // option writes, so that a format losing digits cannot hide. Only what
    // no file or flag can say is left out: the fit while a square is chosen,
    // and the corner of a square with no side.
    const bool sameSquare = (a.square.side == 0 && b.square.side == 0)
        || (a.square.left == b.square.left && a.square.top == b.square.top && a.square.side == b.square.side);
    // Fields are listed by hand: one added to ConversionSettings has to be added here too, or
    // settings that differ in it alone compare as equal.
    return a.adjustment.contrast == b.adjustment.contrast && a.adjustment.brightness == b.adjustment.brightness
        && a.dithering == b.dithering && sameBits(a.factors.blue, b.factors.blue)
        && sameBits(a.factors.green, b.factors.green) && sameBits(a.factors.red, b.factors.red)
        && std::equal(std::begin(a.grays), std::end(a.grays), std::begin(b.grays)) && a.fitChosen == b.fitChosen
        && (a.fitChosen || a.fit == b.fit) && sameSquare && a.dither.method == b.dither.method
        && a.dither.serpentine == b.dither.serpentine && a.dither.strength == b.dither.strength
        && a.dither.linear == b.dither.linear && a.stretch == b.stretch && a.tones == b.tones && a.spread == b.spread;
}

// fitChosen alone decides which overload runs, so settings.fit counts for nothing while a square
// is chosen. The text that overload returns is passed on as it is.
std::string openPicture(const std::string& fileName, kgraph::GSBitmap& picture, const ConversionSettings& settings,
                        PictureArea* area, kgraph::GSBitmap* reference)
{
    if (settings.fitChosen)
        return openPicture(fileName, picture, settings.square, settings.stretch, area, reference);
    return openPicture(fileName, picture, settings.fit, settings.stretch, area, reference);
}

void openReference(const std::string& fileName, const ConversionSettings& settings, kgraph::GSBitmap& reference)
{
    // The fit made beside it is dropped. The area stretch reads every row
    // once, as the reference does, so the picture is read once whatever the
    // settings' stretch; the square fit takes the whole of the square
    // picture it opened, as crop does.
    kgraph::GSBitmap fitted;
    ConversionSettings reading = settings;
    reading.stretch = Stretch::Area;
    // With a chosen square this changes nothing, as openPicture then does not look at the fit. The
    // change is made on the copy, so the caller's settings keep their fit and stretch.
    if (reading.fit == Fit::Square)
        reading.fit = Fit::Crop;
    openPicture(fileName, fitted, reading, nullptr, &reference);
}

// Joins the switch and the method, which the settings keep apart, into the single method the
// conversion takes. Working on a copy leaves the chosen method in the settings while dithering is
// off.
kgraph::ditheroptions_t conversionDithering(const ConversionSettings& settings)
{
    kgraph::ditheroptions_t options = settings.dither;
    if (!settings.dithering)
        options.method = kgraph::DitherMethod::None;
    return options;
}

// Call it once all options have been read; halfway through, a pair may look wrong that the next
// option puts right. The first problem in table order is returned and later ones are not looked
// at.
std::optional<std::pair<std::string, std::string>> settingsProblem(const ConversionSettings& settings)
{
    for (const ConversionOption& option : conversionOptions()) {
        if (!option.problem)
            continue;
        const std::string problem = option.problem(settings);
        if (problem.empty())
            continue;
        std::string flags;
        // Rows sharing the same check are the ones the problem is about. With black 200 and white
        // 100 the black row reports it, and this loop collects "--black, --white".
        for (const ConversionOption& other : conversionOptions())
            if (other.problem == option.problem && !other.flag.empty())
                flags += (flags.empty() ? "--" : ", --") + other.flag;
        return std::make_pair(flags, problem);
    }
    return std::nullopt;
}

const std::vector<ConversionOption>& conversionOptions()
{
    // Built at the first call and never changed, so the row pointers handed out by the lookups
    // stay valid until the program ends. Building it reads fitNames and stretchNames, so it must
    // not be called from another file's static initialiser, which may run before those are set.
    static const std::vector<ConversionOption> options = makeOptions();
    return options;
}

const ConversionOption* optionOfKey(const std::string& key)
{
    // Rows such as preset and panel have no key; the empty test keeps an empty key from matching
    // them. An unknown key gives null, which the caller must check.
    for (const ConversionOption& option : conversionOptions())
        if (!option.key.empty() && option.key == key)
            return &option;
    return nullptr;
}

// The flag is compared without its leading dashes, and short flags are not looked up here. Null
// when no row has it.
const ConversionOption* optionOfFlag(const std::string& flag)
{
    for (const ConversionOption& option : conversionOptions())
        if (!option.flag.empty() && option.flag == flag)
            return &option;
    return nullptr;
}

void parseFlag(const ConversionOption& option, const std::string& text, ConversionSettings& settings)
{
    // An option that takes no value ignores the text and reads its switch value instead, so
    // --no-dither goes through the same parse as dithering=off.
    if (option.placeholder.empty())
        option.parse(option, option.switchValue, settings);
    else
        (option.parseFlag ? option.parseFlag : option.parse)(option, trimmed(text), settings);
}

bool differsFromDefault(const ConversionOption& option, const ConversionSettings& settings)
{
    // A row's own test goes first. Preset and panel answer false, because what they set is already
    // told by other rows.
    if (option.differs)
        return option.differs(settings);
    return option.format(settings) != option.format(ConversionSettings{});
}

std::vector<std::string> converterOptions(const ConversionSettings& settings)
{
    // A flag without a value is named only when the settings hold its value
    // (--no-dither for dithering=off); the defaults are never named.
    std::vector<std::string> arguments;
    for (const ConversionOption& option : conversionOptions()) {
        if (option.flag.empty() || !differsFromDefault(option, settings))
            continue;
        const std::string value = option.format(settings);
        if (option.placeholder.empty()) {
            // A switch has a flag for one of its two values only, so the other one adds no
            // argument.
            if (value == option.switchValue)
                arguments.push_back("--" + option.flag);
            continue;
        }
        // Flag and value are separate entries, so no quoting is needed here. A chosen square gives
        // "--fit", "chosen", "--square", "10,20,300", in table order.
        arguments.push_back("--" + option.flag);
        arguments.push_back(value);
    }
    return arguments;
}

std::string conversionOptionsHelp()
{
    std::vector<const ConversionOption*> flagged;
    for (const ConversionOption& option : conversionOptions())
        if (!option.flag.empty())
            flagged.push_back(&option);
    // Stable, because places can repeat: grays and panel are both at 15 and keep their table
    // order, grays first.
    std::stable_sort(flagged.begin(), flagged.end(),
                     [](const ConversionOption* a, const ConversionOption* b) { return a->helpPlace < b->helpPlace; });
    std::string text;
    for (const ConversionOption* option : flagged) {
        text += "    ";
        if (option->shortFlag)
            text += std::string("-") + option->shortFlag + ", ";
        text += "--" + option->flag + (option->placeholder.empty() ? "" : " " + option->placeholder) + "\n";
        std::string help = option->help;
        const std::size_t range = help.find("{range}");
        // Seven is the length of "{range}". Only the first one in a help text is replaced, so for
        // white it becomes "0 to 255".
        if (range != std::string::npos)
            help.replace(range, 7, std::to_string(option->low) + " to " + std::to_string(option->high));
        std::size_t start = 0;
        // For "a\nb", of length 3, the lines are cut at 0 to 1 and 2 to 3; start then becomes 4
        // and the loop ends. When no line break is left, the minimum turns the failed search into
        // the end of the text.
        while (start <= help.size()) {
            const std::size_t end = std::min(help.find('\n', start), help.size());
            text += "        " + help.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    return text;
}

std::string ditherMethodNames(const char* separator, bool withNone)
{
    return join(methodNameList(withNone), separator);
}

std::string quoted(const std::string& text)
{
    constexpr std::size_t longestValueShown = 60;
    // The limit keeps a very long value from filling the error message.
    return "'" + printable(text, longestValueShown) + "'";
}

std::string trimmed(const std::string& text)
{
    // The carriage return is among them so that a line ending in "\r\n" and cut at the "\n" leaves
    // no trace in its value.
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    // A text of blanks only has to leave here, as substr throws when it starts at npos.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// There is always at least one part: an empty text gives one empty part, and "1,2," gives three
// with the last one empty. Empty parts are kept so that the callers' counts are right and the
// number readers refuse them.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return parts;
        // A comma at the very end makes start equal to the length, which substr still accepts and
        // answers with an empty part.
        start = comma + 1;
    }
}

} // namespace pipeline
