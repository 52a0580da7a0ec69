/*
 * Takes one picture file through opening, optional spreading of its tones, conversion to the
 * device's levels and saving. The picture area found while opening limits what the spreading
 * measures, and the name stored in a device file is carried along to name a new one. Only a device
 * file needs a name, so name warnings arise on that road alone.
 */
#include "pipeline/convertfile.h"

#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"
#include "pipeline/levels.h"
#include "pipeline/options.h"
#include "platform/runtime.h"

namespace pipeline {

std::string defaultDeviceName(const std::string& input, const std::string& storedName,
                              std::vector<std::string>& warnings)
{
    // A stored name wins over the file name; the two arrive in different encodings, so each has
    // its own conversion.
    const DeviceName made = storedName.empty() ? deviceNameFromUtf8(platform::NameWithoutExtension(input))
                                               : deviceNameFromWindows1252(storedName);
    // The name is cut after conversion to Windows-1252, where a character is one byte, so the cut
    // cannot split one.
    const std::string name = made.text.substr(0, kpv::maximumNameLength);
    const std::string shown = "\"" + utf8FromWindows1252(name) + "\"";
    if (!made.unshowable.empty()) {
        std::string characters;
        for (const std::string& character : made.unshowable)
            characters += (characters.empty() ? "" : ", ") + character;
        warnings.push_back("warning: device file name " + shown + ": \"_\" stands for " + characters
                           + ", which the PV cannot show");
    }
    // Tests the uncut text: a name of 45 characters warns, one of exactly 39 does not.
    if (made.text.size() > kpv::maximumNameLength)
        warnings.push_back("warning: device file name cut to 39 characters: " + shown);
    return name;
}

FileConversion convertFile(const ConversionSettings& settings, const std::string& input, const std::string& output,
                           SaveKind kind, const std::optional<std::string>& name, platform::ReadOnly readOnly)
{
    FileConversion done;
    kgraph::GSBitmap original;
    PictureArea area;
    // The search measures its levels against the picture's reference, made
    // from the same reading; the other methods never look at it.
    const kgraph::ditheroptions_t dithering = conversionDithering(settings);
    kgraph::GSBitmap reference;
    const bool searching = dithering.method == kgraph::DitherMethod::DirectBinarySearch;
    const std::string storedName =
        openPicture(input, original, settings, &area, searching ? &reference : nullptr);
    done.tones = settings.spread
        ? spreadTones(original, settings.factors, settings.adjustment, area, settings.tones)
        : settings.tones;

    auto table = kgraph::createColortable(8);
    setColortableGrays(*table.get(), settings.grays);
    kgraph::GSBitmap working;
    // A reference that was not filled has no header, and null is passed in its place.
    convertCopy(original, working, *table.get(), settings.factors, settings.adjustment, dithering, done.tones,
                reference.header() ? &reference : nullptr);

    if (kind == SaveKind::Bitmap) {
        saveBitmap(working, output, readOnly);
        return done;
    }
    if (kind == SaveKind::Png) {
        savePng(working, output, readOnly);
        return done;
    }
    const std::string deviceName = name ? *name : defaultDeviceName(input, storedName, done.warnings);
    kpv::KGSFile device;
    saveDevicePicture(working, deviceName, device, output, readOnly);
    return done;
}

} // namespace pipeline
