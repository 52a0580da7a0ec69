#include "pipeline/settingsfile.h"

#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "platform/replacefile.h"
#include "platform/runtime.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace pipeline {

namespace {

// A value from the file as a message shows it: control characters escaped,
// and cut when it runs on past what anyone reads.
constexpr std::size_t longestValueShown = 60;
std::string quoted(const std::string& text)
{
    return "'" + printable(text, longestValueShown) + "'";
}

constexpr std::size_t maximumFileLength = 64 * 1024;

// Why a value is refused; the reader adds the line and the key.
struct BadValue {
    std::string reason;
};

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

long integerIn(const std::string& text, long low, long high)
{
    long value = 0;
    const char* end = text.data() + text.size();
    const char* start = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const auto [stop, error] = std::from_chars(start, end, value);
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high)
        throw BadValue{quoted(text) + " is not a whole number from " + std::to_string(low) + " to "
                       + std::to_string(high)};
    return value;
}

// A weight of -1000 to 1000.
float factor(const std::string& text)
{
    float value = 0;
    const char* end = text.data() + text.size();
    const char* start = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    if (text.empty() || !platform::readNumber(start, end, value) || !(value >= -kgraph::maximumGrayfactor)
        || !(value <= kgraph::maximumGrayfactor))
        throw BadValue{quoted(text) + " is not a number from -1000 to 1000"};
    return value;
}

// The shortest text that reads back as the same float.
std::string floatText(float value)
{
    return platform::shortestText(value);
}

bool onOff(const std::string& text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    throw BadValue{quoted(text) + " is neither on nor off"};
}

const char* fitNames[] = {"square", "crop", "pad"};
const Fit fits[] = {Fit::Square, Fit::Crop, Fit::Pad};

// The methods a file may name: every one but None, which is the switch's "off".
std::string methodNames()
{
    std::string names;
    for (const kgraph::DitherMethod method : kgraph::ditherMethods)
        if (method != kgraph::DitherMethod::None)
            names += std::string(names.empty() ? "" : ", ") + kgraph::ditherMethodName(method);
    return names;
}

// A point of the tone step, 0..255, on the right side of the other point
// as the file has given it so far (a key left out keeps its default).
std::int32_t tonePoint(const std::string& value, const kgraph::tones_t& tones, bool black)
{
    kgraph::tones_t changed = tones;
    (black ? changed.black : changed.white)
        = static_cast<std::int32_t>(integerIn(value, kgraph::minimumBlackPoint, kgraph::maximumWhitePoint));
    const std::string problem = kgraph::tonesProblem(changed);
    if (!problem.empty())
        throw BadValue{problem};
    return black ? changed.black : changed.white;
}

// One key of the file: how it is read into the settings and written from
// them. The table's order is the order of the written file.
struct Key {
    const char* name;
    void (*read)(const std::string& value, ConversionSettings& settings);
    std::string (*write)(const ConversionSettings& settings);
};

const Key keys[] = {
    {"contrast",
     [](const std::string& value, ConversionSettings& s) {
         s.adjustment.contrast
             = static_cast<std::int32_t>(integerIn(value, kgraph::minimumContrast, kgraph::maximumContrast));
     },
     [](const ConversionSettings& s) { return std::to_string(s.adjustment.contrast); }},
    {"brightness",
     [](const std::string& value, ConversionSettings& s) {
         s.adjustment.brightness
             = static_cast<std::int32_t>(integerIn(value, kgraph::minimumBrightness, kgraph::maximumBrightness));
     },
     [](const ConversionSettings& s) { return std::to_string(s.adjustment.brightness); }},
    {"dithering", [](const std::string& value, ConversionSettings& s) { s.dithering = onOff(value); },
     [](const ConversionSettings& s) { return std::string(s.dithering ? "on" : "off"); }},
    {"factors",
     [](const std::string& value, ConversionSettings& s) {
         const auto parts = splitList(value);
         if (parts.size() != 3)
             throw BadValue{quoted(value) + " is not three numbers blue,green,red"};
         const kgraph::grayfactors_t factors{factor(parts[0]), factor(parts[1]), factor(parts[2])};
         kgraph::grayfactors_t normalised = factors;
         try {
             kgraph::normalizeGrayfactors(normalised);
         } catch (const std::runtime_error&) {
             throw BadValue{quoted(value) + " add up to 0"};
         }
         if (!std::isfinite(normalised.blue) || !std::isfinite(normalised.green) || !std::isfinite(normalised.red))
             throw BadValue{quoted(value) + " add up to so nearly 0 that they cannot be normalised"};
         s.factors = factors;
     },
     [](const ConversionSettings& s) {
         return floatText(s.factors.blue) + "," + floatText(s.factors.green) + "," + floatText(s.factors.red);
     }},
    {"grays",
     [](const std::string& value, ConversionSettings& s) {
         const auto parts = splitList(value);
         if (parts.size() != 8)
             throw BadValue{quoted(value) + " is not eight gray values"};
         unsigned char grays[8];
         for (std::size_t i = 0; i < 8; ++i)
             grays[i] = static_cast<unsigned char>(integerIn(parts[i], 0, 255));
         std::memcpy(s.grays, grays, sizeof grays);
     },
     [](const ConversionSettings& s) {
         std::string text;
         for (int i = 0; i < 8; ++i)
             text += (i ? "," : "") + std::to_string(s.grays[i]);
         return text;
     }},
    {"fit",
     [](const std::string& value, ConversionSettings& s) {
         for (std::size_t i = 0; i < std::size(fitNames); ++i)
             if (value == fitNames[i]) {
                 s.fit = fits[i];
                 return;
             }
         throw BadValue{quoted(value) + " is none of square, crop, pad"};
     },
     [](const ConversionSettings& s) {
         for (std::size_t i = 0; i < std::size(fits); ++i)
             if (s.fit == fits[i])
                 return std::string(fitNames[i]);
         return std::string(fitNames[0]);
     }},
    {"method",
     [](const std::string& value, ConversionSettings& s) {
         kgraph::DitherMethod method = kgraph::DitherMethod::None;
         if (!kgraph::ditherMethodFromName(value, method) || method == kgraph::DitherMethod::None)
             throw BadValue{quoted(value) + " is none of " + methodNames()};
         s.dither.method = method;
     },
     [](const ConversionSettings& s) { return std::string(kgraph::ditherMethodName(s.dither.method)); }},
    {"serpentine", [](const std::string& value, ConversionSettings& s) { s.dither.serpentine = onOff(value); },
     [](const ConversionSettings& s) { return std::string(s.dither.serpentine ? "on" : "off"); }},
    {"strength",
     [](const std::string& value, ConversionSettings& s) {
         s.dither.strength = static_cast<std::int32_t>(integerIn(value, 0, 100));
     },
     [](const ConversionSettings& s) { return std::to_string(s.dither.strength); }},
    {"linear", [](const std::string& value, ConversionSettings& s) { s.dither.linear = onOff(value); },
     [](const ConversionSettings& s) { return std::string(s.dither.linear ? "on" : "off"); }},
    {"stretch",
     [](const std::string& value, ConversionSettings& s) {
         if (value == "bilinear")
             s.stretch = Stretch::Bilinear;
         else if (value == "area")
             s.stretch = Stretch::Area;
         else
             throw BadValue{quoted(value) + " is neither bilinear nor area"};
     },
     [](const ConversionSettings& s) { return std::string(s.stretch == Stretch::Area ? "area" : "bilinear"); }},
    {"black", [](const std::string& value, ConversionSettings& s) { s.tones.black = tonePoint(value, s.tones, true); },
     [](const ConversionSettings& s) { return std::to_string(s.tones.black); }},
    {"white", [](const std::string& value, ConversionSettings& s) { s.tones.white = tonePoint(value, s.tones, false); },
     [](const ConversionSettings& s) { return std::to_string(s.tones.white); }},
    {"gamma",
     [](const std::string& value, ConversionSettings& s) {
         std::int32_t gamma = 0;
         if (!kgraph::gammaFromText(value, gamma) || gamma < kgraph::minimumGamma || gamma > kgraph::maximumGamma)
             throw BadValue{"'" + value + "' is not a number from 0.2 to 5 with at most two decimals"};
         s.tones.gamma = gamma;
     },
     [](const ConversionSettings& s) { return kgraph::gammaText(s.tones.gamma); }},
    {"spread", [](const std::string& value, ConversionSettings& s) { s.spread = onOff(value); },
     [](const ConversionSettings& s) { return std::string(s.spread ? "on" : "off"); }},
};

[[noreturn]] void refuse(std::size_t line, const std::string& what)
{
    throw SettingsError("Settings file, line " + std::to_string(line) + ": " + what);
}

} // namespace

bool operator==(const ConversionSettings& a, const ConversionSettings& b)
{
    return a.adjustment.contrast == b.adjustment.contrast && a.adjustment.brightness == b.adjustment.brightness
        && a.dithering == b.dithering && a.factors.blue == b.factors.blue && a.factors.green == b.factors.green
        && a.factors.red == b.factors.red && std::memcmp(a.grays, b.grays, sizeof a.grays) == 0 && a.fit == b.fit
        && a.dither.method == b.dither.method && a.dither.serpentine == b.dither.serpentine
        && a.dither.strength == b.dither.strength && a.dither.linear == b.dither.linear && a.stretch == b.stretch
        && a.tones == b.tones && a.spread == b.spread;
}

kgraph::ditheroptions_t conversionDithering(const ConversionSettings& settings)
{
    kgraph::ditheroptions_t options = settings.dither;
    if (!settings.dithering)
        options.method = kgraph::DitherMethod::None;
    return options;
}

std::string settingsText(const ConversionSettings& settings)
{
    std::string text = "# Shadeport for PV conversion settings\n";
    for (const Key& key : keys)
        text += std::string(key.name) + "=" + key.write(settings) + "\n";
    return text;
}

ConversionSettings settingsFromText(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        throw SettingsError("Settings file is not a text file");
    ConversionSettings settings;
    std::set<std::string> seen;
    std::size_t lineNumber = 0;
    // A byte-order mark, as some editors put before UTF-8 text, is no key.
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            refuse(lineNumber, quoted(line) + " is not key=value");
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        const Key* key = nullptr;
        for (const Key& candidate : keys)
            if (name == candidate.name)
                key = &candidate;
        if (!key)
            refuse(lineNumber, "unknown key " + quoted(name));
        if (!seen.insert(name).second)
            refuse(lineNumber, "key " + printable(name) + " is given twice");
        try {
            key->read(value, settings);
        } catch (const BadValue& bad) {
            refuse(lineNumber, printable(name) + ": " + bad.reason);
        }
    }
    if (seen.empty())
        throw SettingsError("Settings file holds no settings");
    return settings;
}

void saveSettings(const ConversionSettings& settings, const std::string& fileName)
{
    const std::string text = settingsText(settings);
    platform::ReplacingFile file(fileName.c_str());
    if (!file.isOpen() || !file.write(text.data(), text.size()) || !file.commit())
        throw std::runtime_error("Unable to write file!");
}

ConversionSettings loadSettings(const std::string& fileName)
{
    // Opened without waiting and read only when it is a regular file: a
    // FIFO or a device would block or never end.
    const int descriptor = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw platform::CannotOpenFile("Unable to open file!");
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        throw SettingsError("Settings file is not a regular file");
    }
    std::string text(maximumFileLength + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t got = ::read(descriptor, &text[length], text.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(descriptor);
            throw std::runtime_error("Unable to read file!");
        }
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    text.resize(length);
    if (text.size() > maximumFileLength)
        throw SettingsError("Settings file is larger than 64 KiB");
    return settingsFromText(text);
}

std::vector<std::string> converterOptions(const ConversionSettings& settings)
{
    // The option of each key is its name, but for the method's --dither;
    // the on/off keys differ from their defaults only as "off" for the
    // switch and "on" for the others, so they are plain flags. The method
    // is left out when the switch is off, as --dither would turn it on.
    const ConversionSettings defaults;
    std::vector<std::string> options;
    for (const Key& key : keys) {
        const std::string name = key.name;
        const std::string value = key.write(settings);
        if (value == key.write(defaults))
            continue;
        if (name == "dithering") {
            options.push_back("--no-dither");
            continue;
        }
        if (name == "serpentine" || name == "linear" || name == "spread") {
            options.push_back("--" + name);
            continue;
        }
        if (name == "method") {
            if (settings.dithering) {
                options.push_back("--dither");
                options.push_back(value);
            }
            continue;
        }
        options.push_back(std::string("--") + key.name);
        options.push_back(value);
    }
    return options;
}

void setColortableGrays(kgraph::colortable_t& table, const unsigned char (&grays)[8])
{
    RGBQUAD* entries = kgraph::colortableEntries(table);
    for (std::uint32_t i = 0; i < table.count && i < 8; ++i)
        entries[i] = RGBQUAD{grays[i], grays[i], grays[i], 0};
}

void getColortableGrays(const kgraph::colortable_t& table, unsigned char (&grays)[8])
{
    const RGBQUAD* entries = kgraph::colortableEntries(table);
    for (std::uint32_t i = 0; i < table.count && i < 8; ++i)
        grays[i] = entries[i].rgbBlue;
}

} // namespace pipeline
