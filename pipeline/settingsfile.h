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

#include <stdexcept>
#include <string>
#include <vector>

namespace pipeline {

// A settings file that cannot be taken; the message names the line and the key.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's text, every key written.
std::string settingsText(const ConversionSettings& settings);
// Reads a file's text; throws SettingsError on anything refused.
ConversionSettings settingsFromText(const std::string& text);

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
