#include "pipeline/settingsfile.h"

#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "platform/replacefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pipeline {

namespace {

constexpr std::size_t maximumFileLength = 64 * 1024;

[[noreturn]] void refuse(std::size_t line, const std::string& what, const std::string& key = {},
                         const std::string& value = {}, const std::string& reason = {})
{
    throw SettingsError("Settings file, line " + std::to_string(line) + ": " + what, key, value, line,
                        reason.empty() ? what : reason);
}

} // namespace

std::string settingsText(const ConversionSettings& settings)
{
    std::string text = "# Shadeport for PV conversion settings\n";
    // A key whose value is empty has nothing to say (no square is chosen).
    for (const ConversionOption& option : conversionOptions()) {
        const std::string value = option.key.empty() ? std::string() : option.format(settings);
        if (!value.empty())
            text += option.key + "=" + value + "\n";
    }
    return text;
}

ConversionSettings settingsFromText(const std::string& text)
{
    return settingsFromText(text, ConversionSettings{});
}

ConversionSettings settingsFromText(const std::string& text, const ConversionSettings& base,
                                    std::vector<std::string>* given)
{
    if (text.find('\0') != std::string::npos)
        throw SettingsError("Settings file is not a text file");
    ConversionSettings settings = base;
    std::map<const ConversionOption*, std::string> valueOf;
    bool fitFromFile = false;
    std::map<const ConversionOption*, std::size_t> lineOf;
    std::vector<std::pair<const ConversionOption*, std::string>> read;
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
        const ConversionOption* option = optionOfKey(name);
        if (!option)
            refuse(lineNumber, "unknown key " + quoted(name));
        if (!seen.insert(name).second)
            refuse(lineNumber, "key " + printable(name) + " is given twice");
        // The fit and the square say together how a picture is made
        // square: a file that gives either replaces what the base had.
        if ((name == "fit" || name == "square") && !fitFromFile) {
            fitFromFile = true;
            forgetFit(settings);
        }
        lineOf[option] = lineNumber;
        valueOf[option] = value;
        read.emplace_back(option, value);
        if (given)
            given->push_back(name);
        try {
            option->parse(*option, value, settings);
        } catch (const OptionError& bad) {
            refuse(lineNumber, printable(name) + ": " + bad.what(), name, value, bad.what());
        }
    }
    if (seen.empty())
        throw SettingsError("Settings file holds no settings");
    // A key may also set what another says (a square chooses its fit), so
    // the keys are taken in the reverse order too: a file means one thing
    // whatever the order of its lines, and one whose keys contradict each
    // other (fit=crop beside a square) is refused in either order.
    ConversionSettings reversed = base;
    if (fitFromFile)
        forgetFit(reversed);
    for (auto key = read.rbegin(); key != read.rend(); ++key)
        key->first->parse(*key->first, key->second, reversed);
    // Values that must agree with others (the black point below the white
    // point) are checked once the file is read, and a disagreement is told
    // at the last line that took part in it.
    for (const ConversionOption& option : conversionOptions()) {
        std::string problem = option.problem ? option.problem(settings) : std::string();
        if (problem.empty() && option.problem)
            problem = option.problem(reversed);
        if (problem.empty())
            continue;
        const ConversionOption* last = &option;
        std::size_t line = 0;
        for (const ConversionOption& other : conversionOptions()) {
            const auto given = lineOf.find(&other);
            if (other.problem == option.problem && given != lineOf.end() && given->second > line) {
                last = &other;
                line = given->second;
            }
        }
        refuse(line, last->key + ": " + problem, last->key, valueOf[last], problem);
    }
    if (reversed != settings) {
        std::size_t last = 0;
        for (const auto& [option, line] : lineOf)
            last = std::max(last, line);
        refuse(last, "the keys mean another thing in another order");
    }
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
    return settingsFromText(readSettingsText(fileName));
}

std::string readSettingsText(const std::string& fileName)
{
    // Read only when it is a regular file: a FIFO or a device would block
    // or never end. Told by name first, since not every system honours the
    // opening without waiting (node's, under WebAssembly, waits for a
    // FIFO's writer), and again once open, for a file replaced meanwhile.
    struct stat info;
    if (::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw SettingsError("Settings file is not a regular file");
    const int descriptor = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw platform::CannotOpenFile("Unable to open file!");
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
    return text;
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
