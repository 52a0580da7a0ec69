#include "pipeline/settingsfile.h"

#include "platform/errors.h"
#include "platform/replacefile.h"

#include <cstring>
#include <fstream>
#include <set>

namespace pipeline {

namespace {

constexpr std::size_t maximumFileLength = 64 * 1024;

[[noreturn]] void refuse(std::size_t line, const std::string& what)
{
    throw SettingsError("Settings file, line " + std::to_string(line) + ": " + what);
}

} // namespace

std::string settingsText(const ConversionSettings& settings)
{
    std::string text = "# Shadeport for PV conversion settings\n";
    for (const ConversionOption& option : conversionOptions())
        if (!option.key.empty())
            text += option.key + "=" + option.format(settings) + "\n";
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
            refuse(lineNumber, "'" + line + "' is not key=value");
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        const ConversionOption* option = optionOfKey(name);
        if (!option)
            refuse(lineNumber, "unknown key '" + name + "'");
        if (!seen.insert(name).second)
            refuse(lineNumber, "key " + name + " is given twice");
        try {
            option->parse(*option, value, settings);
        } catch (const OptionError& bad) {
            refuse(lineNumber, name + ": " + bad.what());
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
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw platform::CannotOpenFile("Unable to open file!");
    std::string text(maximumFileLength + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        throw std::runtime_error("Unable to read file!");
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > maximumFileLength)
        throw SettingsError("Settings file is larger than 64 KiB");
    return settingsFromText(text);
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
