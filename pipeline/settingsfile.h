#ifndef PIPELINE_SETTINGSFILE_H
#define PIPELINE_SETTINGSFILE_H

// Conversion settings in a small text file, written by the desktop program
// and read by it and by the batch converter (--settings), so a picture
// tuned on screen converts the same way in a batch. One "key=value" per
// line after a "# Shadeport for PV conversion settings" line; the keys,
// their values and their order are those of the option table
// (pipeline/options.h), every key written.
//
// The dithering switch turns dithering off whatever the method says;
// "none" is no method here, so there is one way to say "no dithering".
//
// Blanks around keys and values, empty lines and lines starting with "#"
// or ";" are ignored; a key left out takes its default. A key that is
// unknown, given twice or out of range, a line without "=", or a file
// without any key is refused.

#include "kgraph/gsbitmap.h"
#include "pipeline/options.h"
#include "pipeline/pipeline.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pipeline {

// A settings file that cannot be taken; the message names the line and the
// key. The key, its value as written and the line come with it as values
// too, so that a caller marks the setting without reading the message
// (all empty, and line 0, when the file as a whole is refused).
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const std::string& message, std::string key = {}, std::string value = {},
                           std::size_t line = 0, std::string reason = {})
        : std::runtime_error(message), key(std::move(key)), value(std::move(value)), line(line),
          reason(reason.empty() ? message : std::move(reason))
    {
    }
    std::string key;
    std::string value;
    std::size_t line;
    // The reason alone, without the line and the key ("'2000' is not ...").
    std::string reason;
};

// The file's text, every key written.
std::string settingsText(const ConversionSettings& settings);
// Reads a file's text; throws SettingsError on anything refused.
ConversionSettings settingsFromText(const std::string& text);
// Reads a file's text onto `base`: the keys it holds change, every other
// setting stays as `base` has it (a key left out is no choice). The keys
// read go to `given`, in the file's order, when it is not null.
ConversionSettings settingsFromText(const std::string& text, const ConversionSettings& base,
                                    std::vector<std::string>* given = nullptr);

// Writes the file under a temporary name and renames it over the target, so
// a failed save leaves the old file as it was.
void saveSettings(const ConversionSettings& settings, const std::string& fileName);
// Reads a file of at most 64 KiB; throws SettingsError, or std::runtime_error
// when the file cannot be read.
ConversionSettings loadSettings(const std::string& fileName);

// The grays of the settings into a table of 8 entries, and back.
void setColortableGrays(kgraph::colortable_t& table, const unsigned char (&grays)[8]);
void getColortableGrays(const kgraph::colortable_t& table, unsigned char (&grays)[8]);

} // namespace pipeline

#endif
