#ifndef PIPELINE_CONVERTFILE_H
#define PIPELINE_CONVERTFILE_H

// One picture file converted into one output file, as a batch converts it:
// the converter for each of its inputs, the page for each picture of a zip.

#include "kgraph/tones.h"
#include "pipeline/pipeline.h"
#include "pipeline/settingsfile.h"
#include "platform/replacefile.h"

#include <optional>
#include <string>
#include <vector>

namespace pipeline {

// The device file name for `input` when none is given: a device file's
// stored name (Windows-1252), or when there is none the input's file name
// without directory and extension. Characters the PV cannot show become
// "_" and a name over 39 characters is cut; each change adds a line
// ("warning: ...") to `warnings`.
std::string defaultDeviceName(const std::string& input, const std::string& storedName,
                              std::vector<std::string>& warnings);

struct FileConversion {
    // The tones the picture was converted with: its own black and white
    // points when the settings spread each picture.
    kgraph::tones_t tones;
    // What the default device file name lost (defaultDeviceName).
    std::vector<std::string> warnings;
};

// Opens `input` fitted and stretched as `settings` say, spreads it over the
// levels when they say so, converts it and writes `output` as `kind`: a
// device file named `name`, or by defaultDeviceName when there is none.
// Throws as opening, converting and saving do.
FileConversion convertFile(const ConversionSettings& settings, const std::string& input, const std::string& output,
                           SaveKind kind, const std::optional<std::string>& name, platform::ReadOnly readOnly);

} // namespace pipeline

#endif
