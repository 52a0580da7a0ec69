#ifndef PIPELINE_PRESETS_H
#define PIPELINE_PRESETS_H

// Ready-made dithering choices, offered beside the choices one by one:
//
// - "classic": the defaults every run starts with, the conversion the
//   program has always made (Floyd-Steinberg on the gamma-encoded scale,
//   the bilinear stretch);
// - "best": the method, light and stretch with the lowest mean end-to-end
//   viewed error in the quality table (bench/quality), where the viewed
//   similarity agrees: the direct binary search in linear light with the
//   area stretch, measured against the picture's reference.
//
// A preset only sets values; a settings file or command line says them one
// by one, so every file and command stays readable without presets.

#include "kgraph/dither.h"
#include "pipeline/pipeline.h"

#include <string>

namespace pipeline {

struct DitheringPreset {
    const char* name;
    // The name a person reads ("Best quality").
    const char* title;
    kgraph::ditheroptions_t dither;
    Stretch stretch;
};

// Every preset, "classic" first.
const DitheringPreset* ditheringPresets(std::size_t& count);
// The preset of a name; null for any other text.
const DitheringPreset* ditheringPreset(const std::string& name);

} // namespace pipeline

#endif
