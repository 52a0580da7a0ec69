// The page's calls into the engine. Everything the page shows or saves
// comes from here: pictures are opened from the in-memory file system by
// pipeline::openPicture (the converter's road), converted by
// pipeline::convertCopy, drawn by the engine's own drawing into RGBA rows
// the page puts on a canvas as they are, and saved by the engine's writers
// into files the page reads back. Settings travel as settings-file text, so
// the page, the desktop program and the converter read one format through
// one reader.
//
// Every call answers with JSON text (valid until the next call); a refusal
// is {"error": "the engine's message"} and changes nothing.

#include "kgraph/dither.h"
#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"
#include "pipeline/convertfile.h"
#include "pipeline/formats.h"
#include "pipeline/levels.h"
#include "pipeline/options.h"
#include "pipeline/pipeline.h"
#include "pipeline/presets.h"
#include "pipeline/settingsfile.h"
#include "pipeline/version.h"
#include "platform/runtime.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A small JSON object written field by field.
class Json {
public:
    Json& field(const char* name, const std::string& value)
    {
        key(name);
        quoted(value);
        return *this;
    }
    Json& field(const char* name, const char* value) { return field(name, std::string(value)); }
    Json& field(const char* name, long long value)
    {
        key(name);
        text += std::to_string(value);
        return *this;
    }
    Json& field(const char* name, int value) { return field(name, static_cast<long long>(value)); }
    Json& field(const char* name, unsigned value) { return field(name, static_cast<long long>(value)); }
    Json& field(const char* name, std::size_t value) { return field(name, static_cast<long long>(value)); }
    Json& field(const char* name, double value)
    {
        key(name);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
        text += buffer;
        return *this;
    }
    Json& field(const char* name, bool value)
    {
        key(name);
        text += value ? "true" : "false";
        return *this;
    }
    // A value already written as JSON (an array or an object).
    Json& raw(const char* name, const std::string& json)
    {
        key(name);
        text += json;
        return *this;
    }
    std::string done() const { return text + "}"; }

    static std::string quote(const std::string& value)
    {
        std::string out = "\"";
        for (const char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (u < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                out += buffer;
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

private:
    void key(const char* name)
    {
        text += text.size() > 1 ? ",\"" : "\"";
        text += name;
        text += "\":";
    }
    void quoted(const std::string& value) { text += quote(value); }
    std::string text = "{";
};

template <typename Sequence, typename Write>
std::string array(const Sequence& items, Write write)
{
    std::string text = "[";
    for (const auto& item : items) {
        if (text.size() > 1)
            text += ",";
        text += write(item);
    }
    return text + "]";
}

// A picture drawn by the engine, as the canvas takes it: R, G, B, A bytes,
// rows top-down.
struct Drawn {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
};

void drawInto(const kgraph::GSBitmap& picture, Drawn& drawn)
{
    const BITMAPINFOHEADER* header = picture.header();
    drawn.width = header ? header->biWidth : 0;
    drawn.height = header ? header->biHeight : 0;
    drawn.pixels.assign(static_cast<std::size_t>(drawn.width) * static_cast<std::size_t>(drawn.height), 0xFFFFFFFFu);
    if (drawn.pixels.empty())
        return;
    DrawSurface surface{drawn.pixels.data(), drawn.width, drawn.height, drawn.width * 4};
    picture.draw(&surface, 0, 0);
    // The surface holds 0xAARRGGBB words; the canvas reads bytes R, G, B, A.
    for (std::uint32_t& word : drawn.pixels)
        word = (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
}

struct Session {
    kgraph::GSBitmap original;  // the open picture stretched to 160 x 146
    pipeline::PictureArea area; // where the picture is in `original` (not the bands a fit added)
    kgraph::GSBitmap whole;     // the picture a square is being chosen from
    pipeline::WholeSize wholeSize; // its own size and the scale it was read at
    // What the search measures against: the picture as opened, reduced in
    // linear light (pipeline::openReference); made while the file is there.
    kgraph::GSBitmap reference;
    kgraph::GSBitmap converted; // the last conversion of `original`
    pipeline::ConversionSettings convertedWith;
    bool hasConversion = false;
    Drawn originalDrawn, convertedDrawn, wholeDrawn;
    std::string reply;
};

Session session;

const char* answer(const std::string& json)
{
    session.reply = json;
    return session.reply.c_str();
}

// Runs `work`; an engine refusal becomes {"error": message}, and that of a
// picture that is not square where a square was asked for also says
// "notSquare": true.
const char* guarded(const std::function<std::string()>& work)
{
    try {
        return answer(work());
    } catch (const kgraph::SizeRelationError& error) {
        return answer(Json().field("error", error.what()).field("notSquare", error.squareRequired()).done());
    } catch (const std::bad_alloc&) {
        return answer(Json().field("error", "Not enough memory for this picture").done());
    } catch (const std::exception& error) {
        return answer(Json().field("error", error.what()).done());
    }
}

// The settings of a settings-file text, refused as the file would be (the
// message names the line, which the page maps back to its field).
pipeline::ConversionSettings settingsOf(const char* text)
{
    return pipeline::settingsFromText(text ? text : "");
}

// The value the settings file writes for `key` under these settings.
std::string valueOf(const pipeline::ConversionSettings& settings, const std::string& key)
{
    const std::string text = pipeline::settingsText(settings);
    const std::string start = "\n" + key + "=";
    const std::size_t at = text.find(start);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + start.size();
    return text.substr(from, text.find('\n', from) - from);
}

bool isDevicePicture(const std::string& fileName)
{
    const pipeline::PictureFormat* format = pipeline::formatOfName(fileName);
    return format && format->format == pipeline::Format::DevicePicture;
}

pipeline::Fit fitNamed(const std::string& name)
{
    return settingsOf(("fit=" + name).c_str()).fit;
}

pipeline::Stretch stretchNamed(const std::string& name)
{
    return settingsOf(("stretch=" + name).c_str()).stretch;
}

std::string pictureReply(const std::string& storedName, bool devicePicture, const std::string& fileName)
{
    // The name field as the desktop program fills it: a device file's
    // stored name, or the file's name without folder and extension.
    const std::string fieldName = devicePicture ? pipeline::utf8FromWindows1252(storedName)
                                                : platform::NameWithoutExtension(fileName);
    return Json()
        .field("ok", true)
        .field("name", fieldName)
        .field("devicePicture", devicePicture)
        .field("width", session.originalDrawn.width)
        .field("height", session.originalDrawn.height)
        .done();
}

// The reference of the picture about to be taken as the original; none
// (the search then measures against the stretched picture) when it cannot
// be made.
void makeReference(const std::function<void(kgraph::GSBitmap&)>& make)
{
    kgraph::GSBitmap reference;
    bool made = true;
    try {
        make(reference);
    } catch (const std::exception&) {
        made = false;
    }
    session.reference.bitmapInfo = made ? reference.bitmapInfo : decltype(reference.bitmapInfo)();
    session.reference.pixels = made ? reference.pixels : decltype(reference.pixels)();
}

void takeAsOriginal(kgraph::GSBitmap& picture, const pipeline::PictureArea& area)
{
    session.original.bitmapInfo = picture.bitmapInfo;
    session.original.pixels = picture.pixels;
    session.area = area;
    session.hasConversion = false;
    drawInto(session.original, session.originalDrawn);
}

std::string levelsReply()
{
    const std::vector<std::size_t> counts = pipeline::levelCounts(session.converted, session.area);
    const pipeline::Crushing crushed = pipeline::crushing(counts);
    std::vector<unsigned> grays;
    for (std::size_t level = 0; level < counts.size(); ++level)
        grays.push_back(session.converted.palette()[level].rgbBlue);
    return Json()
        .field("ok", true)
        .raw("counts", array(counts, [](std::size_t n) { return std::to_string(n); }))
        .raw("grays", array(grays, [](unsigned g) { return std::to_string(g); }))
        .field("shadows", crushed.shadows)
        .field("highlights", crushed.highlights)
        .field("crushedShare", pipeline::crushedShare)
        .done();
}

std::vector<pipeline::DitheringPreset> presetList()
{
    std::size_t count = 0;
    const pipeline::DitheringPreset* presets = pipeline::ditheringPresets(count);
    return {presets, presets + count};
}

// The settings-file lines a preset sets (the dithering keys and the
// stretch), as the settings file writes them.
std::string presetText(const pipeline::DitheringPreset& preset)
{
    pipeline::ConversionSettings settings;
    settings.dithering = preset.dither.method != kgraph::DitherMethod::None;
    if (settings.dithering)
        settings.dither = preset.dither;
    settings.stretch = preset.stretch;
    std::string text;
    for (const char* key : {"dithering", "method", "serpentine", "strength", "linear", "stretch"})
        text += std::string(key) + "=" + valueOf(settings, key) + "\n";
    return text;
}

// A gamma in hundredths as the settings file writes it.
std::string gammaText(std::int32_t hundredths)
{
    pipeline::ConversionSettings settings;
    settings.tones.gamma = hundredths;
    return valueOf(settings, "gamma");
}

kgraph::grayfactors_t normalised(kgraph::grayfactors_t factors)
{
    kgraph::normalizeGrayfactors(factors);
    return factors;
}

} // namespace

extern "C" {

// What the page offers, from the engine's own tables: the dithering
// methods (short name and title), the fits and stretches by their settings
// names, the default settings text and the limits of each number.
EMSCRIPTEN_KEEPALIVE const char* sp_options()
{
    return guarded([] {
        const pipeline::ConversionSettings defaults;
        std::vector<kgraph::DitherMethod> methods;
        for (const kgraph::DitherMethod method : kgraph::ditherMethods)
            if (method != kgraph::DitherMethod::None)
                methods.push_back(method);
        pipeline::ConversionSettings each = defaults;
        std::vector<std::string> fits, stretches;
        for (const pipeline::Fit fit : {pipeline::Fit::Square, pipeline::Fit::Crop, pipeline::Fit::Pad}) {
            each.fit = fit;
            fits.push_back(valueOf(each, "fit"));
        }
        for (const pipeline::Stretch stretch : {pipeline::Stretch::Bilinear, pipeline::Stretch::Area}) {
            each.stretch = stretch;
            stretches.push_back(valueOf(each, "stretch"));
        }
        return Json()
            .field("version", pipeline::programVersion)
            .raw("methods", array(methods,
                                  [](kgraph::DitherMethod method) {
                                      return Json()
                                          .field("name", kgraph::ditherMethodName(method))
                                          .field("title", kgraph::ditherMethodTitle(method))
                                          .done();
                                  }))
            .raw("fits", array(fits, Json::quote))
            .raw("stretches", array(stretches, Json::quote))
            .field("defaults", pipeline::settingsText(defaults))
            .raw("presets", array(presetList(),
                                  [](const pipeline::DitheringPreset& preset) {
                                      return Json()
                                          .field("name", preset.name)
                                          .field("title", preset.title)
                                          .field("settings", presetText(preset))
                                          .done();
                                  }))
            .raw("tones", "{\"lowest\":" + std::to_string(kgraph::minimumBlackPoint) + ",\"highest\":"
                              + std::to_string(kgraph::maximumWhitePoint) + ",\"gamma\":[" + gammaText(kgraph::minimumGamma)
                              + "," + gammaText(kgraph::maximumGamma) + "]}")
            .raw("contrast", "[" + std::to_string(kgraph::minimumContrast) + ","
                                 + std::to_string(kgraph::maximumContrast) + "]")
            .raw("brightness", "[" + std::to_string(kgraph::minimumBrightness) + ","
                                   + std::to_string(kgraph::maximumBrightness) + "]")
            .field("maximumFactor", static_cast<double>(kgraph::maximumGrayfactor))
            .field("maximumNameLength", kpv::maximumNameLength)
            .field("width", kpv::pictureWidth)
            .field("height", kpv::pictureHeight)
            .field("crushedShare", pipeline::crushedShare)
            .done();
    });
}

// Opens a picture file fitted as `fit` says ("square", "crop", "pad") and
// stretched as `stretch` says; the picture open before stays on a refusal.
EMSCRIPTEN_KEEPALIVE const char* sp_open(const char* fileName, const char* fit, const char* stretch)
{
    return guarded([&] {
        kgraph::GSBitmap picture;
        const std::string name = fileName;
        const pipeline::Stretch how = stretchNamed(stretch);
        const bool devicePicture = isDevicePicture(name);
        pipeline::PictureArea area;
        const std::string stored = pipeline::openPicture(name, picture, fitNamed(fit), how, &area);
        makeReference([&](kgraph::GSBitmap& reference) {
            pipeline::ConversionSettings opened;
            opened.fit = fitNamed(fit);
            pipeline::openReference(name, opened, reference);
        });
        takeAsOriginal(picture, area);
        return pictureReply(stored, devicePicture, name);
    });
}

// Reads a picture whole, for a square to be chosen on it: its size, the
// centred square crop would take, and a picture of at most `shownSide`
// pixels on its longer side to choose on (sp_wholePixels). A square
// picture, or a device file, is opened at once as sp_open opens it.
EMSCRIPTEN_KEEPALIVE const char* sp_openToChoose(const char* fileName, const char* stretch, int shownSide)
{
    return guarded([&] {
        const std::string name = fileName;
        if (isDevicePicture(name)) {
            kgraph::GSBitmap picture;
            pipeline::PictureArea area;
            const std::string stored =
                pipeline::openPicture(name, picture, pipeline::Fit::Square, stretchNamed(stretch), &area);
            makeReference([&](kgraph::GSBitmap& reference) { pipeline::openReference(name, {}, reference); });
            takeAsOriginal(picture, area);
            return pictureReply(stored, true, name);
        }
        kgraph::GSBitmap whole;
        pipeline::WholeSize size;
        pipeline::openWhole(name, whole, &size);
        const auto width = static_cast<std::size_t>(whole.header()->biWidth);
        const auto height = static_cast<std::size_t>(whole.header()->biHeight);
        if (width == height) {
            const pipeline::SquareWindow window = pipeline::windowFor(width, height, pipeline::Fit::Crop);
            makeReference([&](kgraph::GSBitmap& reference) { pipeline::reduceToDevice(whole, window, reference); });
            pipeline::fitToDevice(whole, window, stretchNamed(stretch));
            takeAsOriginal(whole, pipeline::pictureAreaOf(width, height, window));
            return pictureReply("", false, name);
        }
        const pipeline::SquareWindow window = pipeline::windowFor(width, height, pipeline::Fit::Crop);
        // The picture to choose on, made by the engine's bilinear stretch.
        kgraph::GSBitmap shown;
        shown.assign(whole);
        const double scale = std::min(1.0, static_cast<double>(shownSide) / static_cast<double>(std::max(width, height)));
        const auto shownWidth = std::max<unsigned>(1, static_cast<unsigned>(static_cast<double>(width) * scale + 0.5));
        const auto shownHeight = std::max<unsigned>(1, static_cast<unsigned>(static_cast<double>(height) * scale + 0.5));
        if (shownWidth != width || shownHeight != height)
            shown.resize(shownWidth, shownHeight);
        drawInto(shown, session.wholeDrawn);
        session.whole.bitmapInfo = whole.bitmapInfo;
        session.whole.pixels = whole.pixels;
        session.wholeSize = size;
        return Json()
            .field("choose", true)
            .field("scale", size.scale)
            .field("width", width)
            .field("height", height)
            .field("left", window.left)
            .field("top", window.top)
            .field("side", window.side)
            .field("shownWidth", session.wholeDrawn.width)
            .field("shownHeight", session.wholeDrawn.height)
            .field("name", platform::NameWithoutExtension(name))
            .done();
    });
}

// The square chosen on the picture sp_openToChoose read (in the pixels read),
// stretched to the device size: the open picture from now on. Answers with
// the square in the picture's own pixels, as settings files and the
// converter's --square give it, fitted exactly as they fit it.
EMSCRIPTEN_KEEPALIVE const char* sp_chooseSquare(double left, double top, double side, const char* stretch)
{
    return guarded([&] {
        if (session.whole.bitmapInfo.empty())
            throw std::runtime_error("No picture to choose a square on");
        const auto width = static_cast<std::size_t>(session.whole.header()->biWidth);
        const auto height = static_cast<std::size_t>(session.whole.header()->biHeight);
        const pipeline::SquareWindow chosen{static_cast<long long>(left), static_cast<long long>(top),
                                            static_cast<long long>(side)};
        const pipeline::SquareWindow square = pipeline::squareOfWindow(chosen, session.wholeSize);
        pipeline::checkSquareInside(square, session.wholeSize);
        const pipeline::SquareWindow window = pipeline::windowOnWhole(square, session.wholeSize, width, height);
        kgraph::GSBitmap picture;
        picture.assign(session.whole);
        pipeline::PictureArea area;
        pipeline::fitToDevice(picture, window, stretchNamed(stretch), &area);
        makeReference([&](kgraph::GSBitmap& reference) { pipeline::reduceToDevice(session.whole, window, reference); });
        takeAsOriginal(picture, area);
        // Choosing again reads the file again: the whole picture need not stay.
        session.whole.bitmapInfo = decltype(session.whole.bitmapInfo)();
        session.whole.pixels = decltype(session.whole.pixels)();
        session.wholeDrawn = Drawn{};
        return Json()
            .field("ok", true)
            .field("left", static_cast<long long>(square.left))
            .field("top", static_cast<long long>(square.top))
            .field("side", static_cast<long long>(square.side))
            .done();
    });
}

// Opens a picture cut to a square given in its own pixels (a settings
// file's square=X,Y,SIDE), as the converter's --square opens it.
EMSCRIPTEN_KEEPALIVE const char* sp_openChosen(const char* fileName, double left, double top, double side,
                                               const char* stretch)
{
    return guarded([&] {
        const std::string name = fileName;
        const pipeline::SquareWindow square{static_cast<long long>(left), static_cast<long long>(top),
                                            static_cast<long long>(side)};
        kgraph::GSBitmap picture;
        pipeline::PictureArea area;
        const std::string stored = pipeline::openPicture(name, picture, square, stretchNamed(stretch), &area);
        makeReference([&](kgraph::GSBitmap& reference) {
            pipeline::ConversionSettings opened;
            opened.fitChosen = true;
            opened.square = square;
            pipeline::openReference(name, opened, reference);
        });
        takeAsOriginal(picture, area);
        return pictureReply(stored, isDevicePicture(name), name);
    });
}

// Converts the open picture with the settings of a settings-file text.
EMSCRIPTEN_KEEPALIVE const char* sp_convert(const char* settingsText)
{
    return guarded([&] {
        if (session.original.bitmapInfo.empty())
            throw std::runtime_error("Open a picture first");
        const pipeline::ConversionSettings settings = settingsOf(settingsText);
        auto table = kgraph::createColortable(8);
        pipeline::setColortableGrays(*table.get(), settings.grays);
        kgraph::GSBitmap result;
        pipeline::convertCopy(session.original, result, *table.get(), settings.factors, settings.adjustment,
                              pipeline::conversionDithering(settings), settings.tones,
                              session.reference.header() ? &session.reference : nullptr);
        session.converted.bitmapInfo = result.bitmapInfo;
        session.converted.pixels = result.pixels;
        session.convertedWith = settings;
        session.hasConversion = true;
        drawInto(session.converted, session.convertedDrawn);
        return levelsReply();
    });
}

// The RGBA rows of the stretched original (0), the conversion (1) or the
// picture a square is chosen on (2); sp_pixelsLength gives their bytes.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* sp_pixels(int which)
{
    const Drawn& drawn = which == 0 ? session.originalDrawn : which == 1 ? session.convertedDrawn : session.wholeDrawn;
    return drawn.pixels.data();
}

EMSCRIPTEN_KEEPALIVE int sp_pixelsLength(int which)
{
    const Drawn& drawn = which == 0 ? session.originalDrawn : which == 1 ? session.convertedDrawn : session.wholeDrawn;
    return static_cast<int>(drawn.pixels.size() * 4);
}

// One pixel of the last conversion, counted from the top-left corner.
EMSCRIPTEN_KEEPALIVE const char* sp_inspect(int x, int y)
{
    return guarded([&] {
        pipeline::PixelReport report;
        if (!session.hasConversion
            || !pipeline::inspectPixel(session.original, session.converted, normalised(session.convertedWith.factors),
                                       session.convertedWith.adjustment, x, y, report, session.convertedWith.tones))
            return Json().field("ok", false).done();
        return Json()
            .field("ok", true)
            .field("x", x)
            .field("y", y)
            .field("blue", report.blue)
            .field("green", report.green)
            .field("red", report.red)
            .field("intensity", static_cast<double>(report.intensity))
            .field("level", report.level)
            .field("gray", report.gray)
            .done();
    });
}

// The black and white points that spread the open picture over the levels
// under these settings: the 1st and 99th percentiles of its intensity, the
// bands a fit added left out, as the desktop program's Spread levels.
EMSCRIPTEN_KEEPALIVE const char* sp_spreadLevels(const char* settingsText)
{
    return guarded([&] {
        if (session.original.bitmapInfo.empty())
            throw std::runtime_error("Open a picture first");
        const pipeline::ConversionSettings settings = settingsOf(settingsText);
        const kgraph::tones_t spread =
            pipeline::spreadTones(session.original, settings.factors, settings.adjustment, session.area, settings.tones);
        pipeline::ConversionSettings spreadSettings = settings;
        spreadSettings.tones = spread;
        return Json()
            .field("black", valueOf(spreadSettings, "black"))
            .field("white", valueOf(spreadSettings, "white"))
            .done();
    });
}

// Settings text as the settings file writes it (every key), refused as a
// file would be; "fileText" is the whole file.
EMSCRIPTEN_KEEPALIVE const char* sp_readSettings(const char* text)
{
    return guarded([&] {
        const pipeline::ConversionSettings settings = settingsOf(text);
        return Json().field("fileText", pipeline::settingsText(settings)).done();
    });
}

// The converter's options that give these settings, one word each.
EMSCRIPTEN_KEEPALIVE const char* sp_converterOptions(const char* text)
{
    return guarded([&] {
        const std::vector<std::string> options = pipeline::converterOptions(settingsOf(text));
        return Json().raw("options", array(options, Json::quote)).done();
    });
}

// The device file name the name field gives: its length in device
// characters and each character the PV cannot show (saved as "_").
EMSCRIPTEN_KEEPALIVE const char* sp_deviceName(const char* text)
{
    return guarded([&] {
        const pipeline::DeviceName name = pipeline::deviceNameFromUtf8(text);
        return Json()
            .field("length", name.text.size())
            .field("shown", pipeline::utf8FromWindows1252(name.text))
            .raw("unshowable", array(name.unshowable, Json::quote))
            .done();
    });
}

// Writes the last conversion as a device file named from the name field.
EMSCRIPTEN_KEEPALIVE const char* sp_saveDevicePicture(const char* nameUtf8, const char* fileName)
{
    return guarded([&] {
        if (!session.hasConversion)
            throw std::runtime_error("The picture could not be converted; nothing was saved!");
        const std::string name = pipeline::deviceNameFromUtf8(nameUtf8).text;
        if (name.empty() || name.size() > kpv::maximumNameLength)
            throw std::runtime_error("The PV file name must have 1 to " + std::to_string(kpv::maximumNameLength)
                                     + " characters");
        kpv::KGSFile device;
        pipeline::saveDevicePicture(session.converted, name, device, fileName, platform::ReadOnly::Replace);
        return Json().field("ok", true).done();
    });
}

// Writes the last conversion as a 4-bit bitmap.
EMSCRIPTEN_KEEPALIVE const char* sp_saveBitmap(const char* fileName)
{
    return guarded([&] {
        if (!session.hasConversion)
            throw std::runtime_error("The picture could not be converted; nothing was saved!");
        pipeline::saveBitmap(session.converted, fileName, platform::ReadOnly::Replace);
        return Json().field("ok", true).done();
    });
}

// One picture of a batch, as the converter converts it
// (pipeline::convertFile): opened with the settings' fit, spread when they
// say so, converted, and written as a device file under the name the
// converter gives it. The open picture is left alone. "warnings" says what
// the name lost.
EMSCRIPTEN_KEEPALIVE const char* sp_convertFile(const char* input, const char* settingsText, const char* output)
{
    return guarded([&] {
        const pipeline::FileConversion done = pipeline::convertFile(settingsOf(settingsText), input, output,
                                                                    pipeline::SaveKind::DevicePicture, std::nullopt,
                                                                    platform::ReadOnly::Replace);
        return Json().field("ok", true).raw("warnings", array(done.warnings, Json::quote)).done();
    });
}

// The grays of the levels from the six numbers read off the calibration
// picture, as the converter's --panel sets them: {"grays": "0,...,255"},
// or the refusal --panel gives.
EMSCRIPTEN_KEEPALIVE const char* sp_panelGrays(const char* numbers)
{
    return guarded([&] {
        pipeline::ConversionSettings settings;
        try {
            pipeline::parseFlag(*pipeline::optionOfFlag("panel"), numbers ? numbers : "", settings);
        } catch (const pipeline::OptionError& error) {
            throw std::runtime_error(std::string("The numbers ") + error.what());
        }
        return Json().field("grays", valueOf(settings, "grays")).done();
    });
}

// Writes the calibration picture, as the converter's --calibration-picture.
EMSCRIPTEN_KEEPALIVE const char* sp_saveCalibrationPicture(const char* fileName, const char* kind)
{
    return guarded([&] {
        pipeline::saveCalibrationPicture(fileName,
                                         std::string(kind) == "bmp" ? pipeline::SaveKind::Bitmap
                                                                    : pipeline::SaveKind::DevicePicture,
                                         platform::ReadOnly::Replace);
        return Json().field("ok", true).done();
    });
}

} // extern "C"
