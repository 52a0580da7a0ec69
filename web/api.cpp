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
#include "pipeline/document.h"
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

// The picture being prepared, as the desktop program holds it, and what
// the page is shown of it.
struct Session {
    pipeline::Document document;
    Drawn originalDrawn, convertedDrawn, wholeDrawn;
    std::uint64_t drawnOriginal = 0; // the revision the original was drawn at
    std::string reply;
};

Session session;

const char* answer(const std::string& json)
{
    session.reply = json;
    return session.reply.c_str();
}

// Runs `work`; an engine refusal becomes {"error": message}.
const char* guarded(const std::function<std::string()>& work)
{
    try {
        return answer(work());
    } catch (const std::bad_alloc&) {
        return answer(Json().field("error", "Not enough memory for this picture").done());
    } catch (const std::exception& error) {
        return answer(Json().field("error", error.what()).done());
    }
}

std::string refusalJson(const pipeline::Refusal& refusal)
{
    return Json()
        .field("key", refusal.key)
        .field("value", refusal.value)
        .field("message", refusal.message)
        .field("line", refusal.line)
        .done();
}

const char* const fitChoiceNames[] = {"square", "crop", "pad", "choose"};

// What the page shows of the document after any call: the settings file's
// text, the fit chosen, the picture's state, the revision, and whether the
// original has been fitted anew (drawn into sp_pixels(0)).
std::string documentReply(const std::optional<pipeline::Refusal>& refused = std::nullopt)
{
    const pipeline::Document& document = session.document;
    const bool redrawn = document.hasPicture() && session.drawnOriginal != document.pictureRevision();
    if (redrawn) {
        drawInto(document.original(), session.originalDrawn);
        session.drawnOriginal = document.pictureRevision();
    } else if (!document.hasPicture()) {
        session.originalDrawn = Drawn{};
        session.drawnOriginal = 0;
    }
    const char* state = document.pictureState() == pipeline::PictureState::Open           ? "open"
                        : document.pictureState() == pipeline::PictureState::WaitingForFit ? "waiting"
                                                                                             : "none";
    Json reply;
    reply.field("ok", !refused)
        .field("settings", document.settingsText())
        .field("fit", fitChoiceNames[static_cast<int>(document.fitChoice())])
        .field("picture", state)
        .field("wantsSquare", document.wantsSquare())
        .field("devicePicture", document.devicePicture())
        .field("name", document.deviceName())
        .field("nameProblem", document.deviceNameProblem())
        .field("revision", static_cast<long long>(document.revision()))
        .field("redrawn", redrawn);
    if (refused)
        reply.raw("refused", refusalJson(*refused));
    if (document.waitingReason())
        reply.raw("waiting", refusalJson(*document.waitingReason()));
    return reply.done();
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
    const pipeline::ConversionOption* option = pipeline::optionOfKey(key);
    return option ? option->format(settings) : std::string();
}

std::string levelsReply(const pipeline::DocumentResult& result)
{
    const pipeline::Crushing& crushed = result.crushed;
    std::vector<unsigned> grays;
    for (std::size_t level = 0; level < result.counts.size(); ++level)
        grays.push_back(result.picture.palette()[level].rgbBlue);
    return Json()
        .field("ok", true)
        .field("revision", static_cast<long long>(result.revision))
        .raw("counts", array(result.counts, [](std::size_t n) { return std::to_string(n); }))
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

// A save's kind as the page names it: "bmp", "png", or the device file.
pipeline::SaveKind saveKindNamed(const char* kind)
{
    const std::string name = kind;
    return name == "bmp" ? pipeline::SaveKind::Bitmap
        : name == "png"  ? pipeline::SaveKind::Png
                         : pipeline::SaveKind::DevicePicture;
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
            // Every setting the page shows, from the table: its key, its
            // flag, its range and its default value.
            .raw("settings", array(pipeline::conversionOptions(),
                                   [&defaults](const pipeline::ConversionOption& option) {
                                       if (option.key.empty())
                                           return std::string("null");
                                       return Json()
                                           .field("key", option.key)
                                           .field("flag", option.flag)
                                           .field("low", static_cast<long long>(option.low))
                                           .field("high", static_cast<long long>(option.high))
                                           .field("default", option.format(defaults))
                                           .done();
                                   }))
            .field("accept", pipeline::acceptList())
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

// Opens a picture file as the document's fit says. A file that cannot be
// read is refused and the picture open before stays; a picture the fit
// refuses is the open one, waiting for a fit ("waiting").
EMSCRIPTEN_KEEPALIVE const char* sp_open(const char* fileName)
{
    return guarded([&] {
        session.document.open(fileName);
        return documentReply();
    });
}

// One setting by its settings file key, from its text: taken whole or
// refused as a value ({"refused": {key, value, message}}), nothing changed.
EMSCRIPTEN_KEEPALIVE const char* sp_change(const char* key, const char* value)
{
    return guarded([&] { return documentReply(session.document.change(key, value)); });
}

// A settings file's text: only the keys it holds change; its fit and
// square apply to the open picture at once, or the whole text is refused.
EMSCRIPTEN_KEEPALIVE const char* sp_loadSettings(const char* text)
{
    return guarded([&] { return documentReply(session.document.loadSettings(text)); });
}

// The defaults, the fit kept.
EMSCRIPTEN_KEEPALIVE const char* sp_reset()
{
    return guarded([&] {
        session.document.resetSettings();
        return documentReply();
    });
}

// "square", "crop" or "pad": the open picture is fitted again at once;
// "choose": squares are chosen (sp_whole, sp_chooseSquare).
EMSCRIPTEN_KEEPALIVE const char* sp_setFit(const char* choice)
{
    return guarded([&] {
        const std::string name = choice;
        int index = 0;
        while (index < 4 && name != fitChoiceNames[index])
            ++index;
        if (index == 4)
            throw std::runtime_error("no such fit: " + name);
        return documentReply(session.document.setFitChoice(static_cast<pipeline::FitChoice>(index)));
    });
}

// The open picture read whole, for a square to be chosen on it: its own
// size (a JPEG turned upright), the square to start from in its own pixels
// (the one chosen before where it lies inside, else the centred one), and a
// picture of at most `shownSide` pixels on its longer side to choose on
// (sp_pixels(2)). "square": true for a picture that is square already.
EMSCRIPTEN_KEEPALIVE const char* sp_whole(int shownSide)
{
    return guarded([&] {
        const pipeline::Document& document = session.document;
        if (document.pictureState() == pipeline::PictureState::None || document.devicePicture())
            throw std::runtime_error("Open a picture first");
        // The picture to choose on, made by the engine's bilinear stretch as
        // the rows are read, as the fits read them: the engine holds the
        // preview and a row, never the whole picture.
        kgraph::GSBitmap shown;
        pipeline::WholeSize size;
        pipeline::openPreview(document.fileName(), static_cast<unsigned>(std::max(1, shownSide)), shown, &size);
        // It starts at the square crop takes, which is taken on the picture
        // as read (a JPEG at its DCT scale, rounded up as the decoder rounds).
        const std::size_t readWidth = (size.width + size.scale - 1) / size.scale;
        const std::size_t readHeight = (size.height + size.scale - 1) / size.scale;
        pipeline::SquareWindow start =
            pipeline::squareOfWindow(pipeline::windowFor(readWidth, readHeight, pipeline::Fit::Crop), size);
        if (const std::optional<pipeline::SquareWindow> chosen = document.chosenSquare())
            if (pipeline::squareInside(*chosen, size.width, size.height))
                start = *chosen;
        drawInto(shown, session.wholeDrawn);
        return Json()
            .field("square", size.width == size.height)
            .field("width", size.width)
            .field("height", size.height)
            .field("left", start.left)
            .field("top", start.top)
            .field("side", start.side)
            .field("shownWidth", session.wholeDrawn.width)
            .field("shownHeight", session.wholeDrawn.height)
            .done();
    });
}

// A square chosen on the open picture, in its own pixels, as settings files
// and the converter's --square give it: the picture is cut to it at once.
EMSCRIPTEN_KEEPALIVE const char* sp_chooseSquare(double left, double top, double side)
{
    return guarded([&] {
        session.wholeDrawn = Drawn{};
        const pipeline::SquareWindow square{static_cast<long long>(left), static_cast<long long>(top),
                                            static_cast<long long>(side)};
        return documentReply(session.document.chooseSquare(square));
    });
}

// The device file name as typed.
EMSCRIPTEN_KEEPALIVE const char* sp_setName(const char* text)
{
    return guarded([&] {
        session.document.setDeviceName(text);
        return documentReply();
    });
}

// The result of the document as it is now, drawn into sp_pixels(1), with
// the level counts of its picture area.
EMSCRIPTEN_KEEPALIVE const char* sp_convert()
{
    return guarded([&] {
        const pipeline::DocumentResult& result = session.document.result();
        drawInto(result.picture, session.convertedDrawn);
        return levelsReply(result);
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
        pipeline::Document& document = session.document;
        const pipeline::DocumentResult& result = document.lastResult();
        if (!document.hasPicture() || result.picture.bitmapInfo.empty()
            || !pipeline::inspectPixel(document.original(), result.picture, normalised(document.settings().factors),
                                       document.settings().adjustment, x, y, report, result.tones))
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

// The black and white points that spread the open picture over the
// levels, the bands a fit added left out, as the desktop program's Spread
// levels: taken as a change of the settings.
EMSCRIPTEN_KEEPALIVE const char* sp_spreadLevels()
{
    return guarded([&] { return documentReply(session.document.spreadLevels()); });
}

// The converter's command that writes what a save of `kind` ("kgs" or
// "bmp") writes, to `output`: one word each, and as the line to copy
// (pipeline::shellCommand).
EMSCRIPTEN_KEEPALIVE const char* sp_commandLine(const char* kind, const char* output)
{
    return guarded([&] {
        const pipeline::SaveKind saveKind = saveKindNamed(kind);
        const std::string name = output && *output
            ? std::string(output)
            : pipeline::outputNameFor(platform::ExtractFileName(session.document.fileName()), saveKind);
        std::vector<std::string> words = session.document.commandLine(saveKind, name);
        // The page's file has no folder: the command names it as the user has it.
        if (!words.empty() && session.document.pictureState() != pipeline::PictureState::None)
            words.back() = platform::ExtractFileName(words.back());
        return Json()
            .raw("words", array(words, Json::quote))
            .field("text", pipeline::shellCommand(words))
            .field("output", name)
            .done();
    });
}

// The device file name the name field gives: its length in device
// characters and each character the PV cannot show.
EMSCRIPTEN_KEEPALIVE const char* sp_deviceName(const char* text)
{
    return guarded([&] {
        const pipeline::DeviceName name = pipeline::deviceNameFromUtf8(text);
        return Json()
            .field("length", name.text.size())
            .field("shown", pipeline::utf8FromWindows1252(name.text))
            .raw("unshowable", array(name.unshowable, Json::quote))
            .field("problem", pipeline::deviceNameProblem(text))
            .done();
    });
}

// Writes the result of the document as it is now ("kgs", "bmp" or "png"): a
// change taken before is always in it.
EMSCRIPTEN_KEEPALIVE const char* sp_save(const char* kind, const char* fileName)
{
    return guarded([&] {
        const pipeline::SaveKind saveKind = saveKindNamed(kind);
        session.document.save(saveKind, fileName, platform::ReadOnly::Replace);
        return Json()
            .field("ok", true)
            .field("revision", static_cast<long long>(session.document.revision()))
            .field("output", pipeline::outputNameFor(platform::ExtractFileName(session.document.fileName()), saveKind))
            .done();
    });
}

// One picture of a batch, as the converter converts it
// (pipeline::convertFile): opened with the settings' fit, spread when they
// say so, converted, and written as a device file ("kgs", under the name
// the converter gives it) or a bitmap ("bmp"). The open picture is left
// alone. "warnings" says what the name lost.
EMSCRIPTEN_KEEPALIVE const char* sp_convertFile(const char* input, const char* settingsText, const char* output,
                                                const char* kind)
{
    return guarded([&] {
        const pipeline::SaveKind saveKind = saveKindNamed(kind);
        const pipeline::FileConversion done = pipeline::convertFile(settingsOf(settingsText), input, output, saveKind,
                                                                    std::nullopt, platform::ReadOnly::Replace);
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
        pipeline::saveCalibrationPicture(fileName, saveKindNamed(kind), platform::ReadOnly::Replace);
        return Json().field("ok", true).done();
    });
}

} // extern "C"
