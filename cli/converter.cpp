#include "converter.h"

#include "kpv/kgsfile.h"
#include "platform/runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <getopt.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace converter {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void usage(const std::string& message)
{
    throw UsageError(message);
}

int integerOption(const char* option, const char* text)
{
    try {
        return platform::StrToInt(text);
    } catch (const platform::EConvertError& error) {
        usage(std::string(option) + ": " + error.message());
    }
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

} // namespace

std::string helpText()
{
    return R"(NAME
    shadeport-convert - convert pictures for the PV in 8 gray levels

SYNOPSIS
    shadeport-convert [OPTIONS] INPUT...

DESCRIPTION
    Converts each INPUT as the Shadeport for PV desktop program does: the
    picture is opened, fitted to 160 x 146 pixels, converted to 8 gray levels
    and saved as a device picture file (.kgs) or a 4-bit Windows bitmap
    (.bmp). The files are byte for byte those the desktop program saves with
    the same settings.

    INPUT may be a Windows bitmap (.bmp, .dib), a device picture (.kgs), a
    PNG or a JPEG (told by their first bytes, whatever the name). A JPEG is
    turned upright as its EXIF orientation says; a large one is decoded at
    1/2, 1/4 or 1/8 of its size when its fitted square stays at least 320
    pixels on a side.

OPTIONS
    -o, --output PATH
        Output file (one input only), or an existing directory (any number
        of inputs). Without it, each result is written beside its input with
        the new extension. An output that would overwrite its own input is
        refused.
    -t, --to kgs|bmp
        Output kind when --output is a directory or absent (default kgs).
        With an output file, its extension decides as in the save commands:
        .kgs, .bmp and .dib are kept, any other name gets the kind's
        extension appended.
    -n, --name NAME
        Device file name, 1 to 39 characters (one input only). Default: the
        input's name without directory and extension; for a .kgs input its
        stored name without extension.
    -c, --contrast N
        Contrast in per cent, default 100 (limited to 0..1000).
    -b, --brightness N
        Brightness, default 0 (limited to -100..100).
    --no-dither
        Map pixel by pixel instead of Floyd-Steinberg error diffusion.
    --factors B,G,R
        Colour weights, default 0.11,0.59,0.30; normalised to a sum of 1 as
        the factors dialog does.
    --grays V0,...,V7
        Gray value 0..255 of each level, default 0,36,73,109,146,182,219,255.
    --fit square|crop|pad
        square (default): refuse pictures that are not 1:1, as the desktop
        program does; crop: keep the largest centred square; pad: centre the
        picture on a white square of its longer side. Then stretch to
        160 x 146.
    -j, --jobs N
        Pictures converted at once (default: the number of cores).
    -q, --quiet
        No progress line.
    -h, --help
        This text.
    --version
        The version.

EXIT STATUS
    0 every input was converted; 1 an input failed (each failure is reported
    as "INPUT: message" and the others are still converted); 2 usage error.

EXAMPLES
    shadeport-convert photo.bmp
        writes photo.kgs under the device file name "photo"
    shadeport-convert -t bmp --no-dither -c 120 *.png -o out/
        writes a 4-bit bitmap for every PNG into the folder out
    shadeport-convert --fit crop -n Holiday wide.jpg -o holiday.kgs
)";
}

Settings parseArguments(int argc, char** argv)
{
    enum { noDither = 1000, factorsOption, graysOption, fitOption, versionOption };
    static const option options[] = {{"output", required_argument, nullptr, 'o'},
                                     {"to", required_argument, nullptr, 't'},
                                     {"name", required_argument, nullptr, 'n'},
                                     {"contrast", required_argument, nullptr, 'c'},
                                     {"brightness", required_argument, nullptr, 'b'},
                                     {"no-dither", no_argument, nullptr, noDither},
                                     {"factors", required_argument, nullptr, factorsOption},
                                     {"grays", required_argument, nullptr, graysOption},
                                     {"fit", required_argument, nullptr, fitOption},
                                     {"jobs", required_argument, nullptr, 'j'},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, versionOption},
                                     {nullptr, 0, nullptr, 0}};
    Settings settings;
    optind = 0;
    opterr = 0;
    for (;;) {
        const int code = getopt_long(argc, argv, ":o:t:n:c:b:j:qh", options, nullptr);
        if (code == -1)
            break;
        switch (code) {
        case 'o':
            settings.output = optarg;
            break;
        case 't':
            if (std::string(optarg) == "kgs")
                settings.kind = pipeline::SaveKind::DevicePicture;
            else if (std::string(optarg) == "bmp")
                settings.kind = pipeline::SaveKind::Bitmap;
            else
                usage(std::string("--to: '") + optarg + "' is neither kgs nor bmp");
            break;
        case 'n': {
            const std::string given = optarg;
            const std::string name = pipeline::latin1FromUtf8(given);
            if (name.empty() || name.size() > kpv::maximumNameLength)
                usage("--name: '" + given + "' must have 1 to 39 characters");
            if (std::count(name.begin(), name.end(), '?') != std::count(given.begin(), given.end(), '?'))
                usage("--name: '" + given + "' has characters beyond those the PV can show");
            settings.name = name;
            break;
        }
        case 'c':
            settings.adjustment.contrast = integerOption("--contrast", optarg);
            break;
        case 'b':
            settings.adjustment.brightness = integerOption("--brightness", optarg);
            break;
        case noDither:
            settings.dithering = false;
            break;
        case factorsOption: {
            const auto parts = splitList(optarg);
            if (parts.size() != 3)
                usage(std::string("--factors: '") + optarg + "' is not three numbers B,G,R");
            float values[3];
            for (int i = 0; i < 3; ++i) {
                try {
                    values[i] = static_cast<float>(platform::StrToFloat(parts[static_cast<std::size_t>(i)]));
                } catch (const platform::EConvertError& error) {
                    usage("--factors: " + error.message());
                }
            }
            settings.factors = {values[0], values[1], values[2]};
            try {
                kgraph::normalizeGrayfactors(settings.factors);
            } catch (const std::runtime_error&) {
                usage(std::string("--factors: '") + optarg + "' add up to 0");
            }
            break;
        }
        case graysOption: {
            const auto parts = splitList(optarg);
            if (parts.size() != 8)
                usage(std::string("--grays: '") + optarg + "' is not eight gray values");
            for (int i = 0; i < 8; ++i) {
                const int value = integerOption("--grays", parts[static_cast<std::size_t>(i)].c_str());
                if (value < 0 || value > 255)
                    usage("--grays: " + std::to_string(value) + " is not a gray value 0..255");
                settings.grays[i] = static_cast<unsigned char>(value);
            }
            break;
        }
        case fitOption:
            if (std::string(optarg) == "square")
                settings.fit = pipeline::Fit::Square;
            else if (std::string(optarg) == "crop")
                settings.fit = pipeline::Fit::Crop;
            else if (std::string(optarg) == "pad")
                settings.fit = pipeline::Fit::Pad;
            else
                usage(std::string("--fit: '") + optarg + "' is none of square, crop, pad");
            break;
        case 'j': {
            const int jobs = integerOption("--jobs", optarg);
            if (jobs < 1 || jobs > 256)
                usage("--jobs: " + std::to_string(jobs) + " is not 1 to 256");
            settings.jobs = static_cast<unsigned>(jobs);
            break;
        }
        case 'q':
            settings.quiet = true;
            break;
        case 'h':
            settings.help = true;
            break;
        case versionOption:
            settings.version = true;
            break;
        case ':':
        default: {
            // An unknown short option names itself; a long one is the argument just read.
            std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            if (given.rfind("--", 0) != 0 && optopt)
                given = std::string("-") + static_cast<char>(optopt);
            const std::size_t equals = given.find('=');
            if (equals != std::string::npos)
                given.erase(equals);
            usage("option " + given + (code == ':' ? " needs a value" : " is unknown"));
        }
        }
    }
    for (int i = optind; i < argc; ++i)
        settings.inputs.emplace_back(argv[i]);
    if (settings.help || settings.version)
        return settings;
    if (settings.inputs.empty())
        usage("no INPUT given");
    std::error_code ignored;
    settings.outputIsDirectory = !settings.output.empty() && fs::is_directory(settings.output, ignored);
    if (!settings.output.empty() && !settings.outputIsDirectory) {
        if (settings.inputs.size() > 1)
            usage("--output: '" + settings.output + "' is not a directory, and there are several inputs");
        // The output file's extension decides the kind when it names one.
        const pipeline::FileKind kind = pipeline::kindOfFile(settings.output);
        if (kind == pipeline::FileKind::DevicePicture)
            settings.kind = pipeline::SaveKind::DevicePicture;
        else if (kind == pipeline::FileKind::Bitmap)
            settings.kind = pipeline::SaveKind::Bitmap;
    }
    if (settings.name && settings.inputs.size() > 1)
        usage("--name: a name is for one input only");
    return settings;
}

std::string outputFileFor(const Settings& settings, const std::string& input)
{
    const char* extension = settings.kind == pipeline::SaveKind::Bitmap ? ".bmp" : ".kgs";
    if (!settings.output.empty() && !settings.outputIsDirectory)
        return pipeline::withSaveExtension(settings.output, settings.kind);
    const std::string stem = platform::NameWithoutExtension(input) + extension;
    if (settings.outputIsDirectory)
        return (fs::path(settings.output) / stem).string();
    return (fs::path(input).parent_path() / stem).string();
}

std::string defaultName(const std::string& input)
{
    return pipeline::latin1FromUtf8(platform::NameWithoutExtension(input));
}

void convertOne(const Settings& settings, const std::string& input, const std::string& output)
{
    std::error_code ignored;
    if (fs::exists(output, ignored) && fs::equivalent(input, output, ignored))
        throw std::runtime_error("the output would overwrite the input " + input);

    kgraph::GSBitmap original;
    const std::string deviceName = pipeline::openPicture(input, original, settings.fit);

    auto table = kgraph::createColortable(8);
    RGBQUAD* entries = kgraph::colortableEntries(*table.get());
    for (int i = 0; i < 8; ++i)
        entries[i] = RGBQUAD{settings.grays[i], settings.grays[i], settings.grays[i], 0};
    kgraph::GSBitmap working;
    pipeline::convertCopy(original, working, *table.get(), settings.factors, settings.adjustment,
                          settings.dithering);

    if (settings.kind == pipeline::SaveKind::Bitmap) {
        pipeline::saveBitmap(working, output);
        return;
    }
    const std::string name = settings.name ? *settings.name
        : pipeline::kindOfFile(input) == pipeline::FileKind::DevicePicture ? deviceName
                                                                             : defaultName(input);
    kpv::KGSFile device;
    pipeline::saveDevicePicture(working, name, device, output);
}

int runBatch(const Settings& settings)
{
    const std::size_t count = settings.inputs.size();
    std::vector<std::string> outputs(count);
    std::vector<std::string> refusals(count);
    std::set<std::string> taken;
    for (std::size_t i = 0; i < count; ++i) {
        outputs[i] = outputFileFor(settings, settings.inputs[i]);
        const std::string key = fs::absolute(outputs[i]).lexically_normal().string();
        if (!taken.insert(key).second)
            refusals[i] = "the output " + outputs[i] + " is already written for an earlier input";
    }

    std::mutex output;
    const bool progress = !settings.quiet && count > 1 && ::isatty(STDERR_FILENO);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            const std::string& input = settings.inputs[i];
            std::string message = refusals[i];
            bool converted = false;
            if (message.empty()) {
                try {
                    convertOne(settings, input, outputs[i]);
                    converted = true;
                } catch (const platform::Exception& error) {
                    message = error.message();
                } catch (const std::exception& error) {
                    message = error.what();
                } catch (...) {
                    message = "Unknown exception occured";
                }
            }
            const std::size_t finished = ++done;
            std::lock_guard<std::mutex> lock(output);
            if (progress)
                std::fprintf(stderr, "\r\033[K");
            if (!converted) {
                failed = true;
                std::fprintf(stderr, "%s: %s\n", input.c_str(), message.c_str());
            }
            if (progress) {
                std::fprintf(stderr, "[%zu/%zu] %s", finished, count, input.c_str());
                std::fflush(stderr);
            }
        }
    };
    unsigned jobs = settings.jobs ? settings.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, count));
    std::vector<std::thread> workers;
    for (unsigned j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (auto& worker : workers)
        worker.join();
    if (progress)
        std::fprintf(stderr, "\r\033[K");
    return failed ? 1 : 0;
}

} // namespace converter
