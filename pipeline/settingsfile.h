#ifndef PIPELINE_SETTINGSFILE_H
#define PIPELINE_SETTINGSFILE_H

// Conversion settings in a small text file, written by the desktop program
// and read by it and by the batch converter (--settings), so a picture
// tuned on screen converts the same way in a batch. One "key=value" per
// line, in this order when written:
//
//     # Shadeport for PV conversion settings
//     contrast=100                       0..1000 (per cent)
//     brightness=0                       -100..100
//     dithering=on                       on | off
//     factors=0.11,0.59,0.3              blue,green,red weights
//     grays=0,36,73,109,146,182,219,255  gray 0..255 of each of the 8 levels
//     fit=square                         square | crop | pad
//     method=fs                          the converter's --dither names but none
//     serpentine=off                     on | off
//     strength=100                       0..100 (per cent)
//     linear=off                         on | off
//     stretch=bilinear                   bilinear | area
//     black=0                            0..255, below white
//     white=255                          0..255, above black
//     gamma=1                            0.2..5, at most two decimals
//     spread=off                         on | off: each picture spread on its own
//
// The dithering switch turns dithering off whatever the method says;
// "none" is no method here, so there is one way to say "no dithering".
//
// Blanks around keys and values, empty lines and lines starting with "#"
// or ";" are ignored; a key left out takes its default. A key that is
// unknown, given twice or out of range, a line without "=", or a file
// without any key is refused.

#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace pipeline {

struct ConversionSettings {
    kgraph::adjustment_t adjustment;
    bool dithering = true;
    // Weights of -1000 to 1000 that can be normalised.
    kgraph::grayfactors_t factors;
    unsigned char grays[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    Fit fit = Fit::Square;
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

// The options the conversion runs with: the method None when the switch is off.
kgraph::ditheroptions_t conversionDithering(const ConversionSettings& settings);

bool operator==(const ConversionSettings& a, const ConversionSettings& b);
inline bool operator!=(const ConversionSettings& a, const ConversionSettings& b)
{
    return !(a == b);
}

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

// The options of shadeport-convert that give these settings: each setting
// that differs from its default, as "--contrast", "150", ...
std::vector<std::string> converterOptions(const ConversionSettings& settings);

// The grays of the settings into a table of 8 entries, and back.
void setColortableGrays(kgraph::colortable_t& table, const unsigned char (&grays)[8]);
void getColortableGrays(const kgraph::colortable_t& table, unsigned char (&grays)[8]);

} // namespace pipeline

#endif
