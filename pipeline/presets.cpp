/*
 * Keeps a fixed table of dithering choices and gives out either the whole of it with its length or
 * one entry by exact, case-sensitive name. The returned pointers refer to the table itself, so
 * callers free nothing.
 */
#include "pipeline/presets.h"

#include <iterator>

namespace pipeline {

namespace {

kgraph::ditheroptions_t searchInLinearLight()
{
    kgraph::ditheroptions_t options;
    options.method = kgraph::DitherMethod::DirectBinarySearch;
    options.linear = true;
    return options;
}

const DitheringPreset presets[] = {
    {"classic", "Classic", kgraph::ditheroptions_t{}, Stretch::Bilinear},
    {"best", "Best quality", searchInLinearLight(), Stretch::Area},
};

} // namespace

const DitheringPreset* ditheringPresets(std::size_t& count)
{
    count = std::size(presets);
    return presets;
}

const DitheringPreset* ditheringPreset(const std::string& name)
{
    for (const DitheringPreset& preset : presets)
        if (name == preset.name)
            return &preset;
    return nullptr;
}

} // namespace pipeline
