#include "converter.h"

#include "kpv/kgsfile.h"
#include "pipeline/convertfile.h"
#include "pipeline/document.h"
#include "pipeline/formats.h"
#include "pipeline/levels.h"
#include "pipeline/settingsfile.h"
#include "platform/runtime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <getopt.h>
#include <map>
#include <new>
#include <optional>
#include <tuple>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#include <emscripten/heap.h>
#endif
#include <unistd.h>
#include <utf8proc.h>

namespace converter {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void usage(const std::string& message)
{
    throw UsageError(message);
}

// The bounds of --jobs: at least one picture at a time, and no more
// threads than a batch could sensibly use.
constexpr long fewestJobs = 1;
constexpr long mostJobs = 256;

} // namespace

// The settings file's keys, from the table of options, in its order.
std::string settingsKeys()
{
    std::string keys;
    for (const pipeline::ConversionOption& option : pipeline::conversionOptions())
        if (!option.key.empty())
            keys += (keys.empty() ? "" : ", ") + option.key;
    return keys;
}

std::string helpText()
{
    return std::string(R"(NAME
    shadeport-convert - convert pictures for the PV in 8 gray levels

SYNOPSIS
    shadeport-convert [OPTIONS] INPUT...

DESCRIPTION
    Converts each INPUT as the Shadeport for PV desktop program does: the
    picture is opened, fitted to 160 x 146 pixels, converted to 8 gray levels
    and saved as a device picture file (.kgs) or a 4-bit Windows bitmap
    (.bmp). The files are byte for byte those the desktop program saves with
    the same settings.

)") + pipeline::wrapped("INPUT may be " + pipeline::formatsInWords()
                           + ". A JPEG is turned upright as its EXIF orientation says; a large one is decoded at "
                             "1/2, 1/4 or 1/8 of its size when its fitted square stays at least 320 pixels on a side.",
                           4, 75)
        + "\nOPTIONS\n    --settings FILE\n"
        + pipeline::wrapped("Every conversion setting from a settings file saved by the desktop program (Save "
                            "settings...), its keys " + settingsKeys()
                                + "; a key left out keeps its default, and options after it change single values.",
                            8, 75)
        + R"(    -o, --output PATH
        Output file (one input only), or an existing directory (any number
        of inputs). Without it, each result is written beside its input with
        the new extension. An output is written through a temporary file
        beside it and replaces an existing file only once complete. These
        are never written: a file that is an input of the run (the output
        of that input is refused, naming both), a second output of the same
        name, an existing output that is not a regular file, and one that is
        read-only unless --force is given. Names that may be one where case
        does not count are one file when the output's file system, asked
        with a probe file, takes them for one; where it cannot say (it
        tells every spelling apart), when Unicode's full case folding makes
        them one, as on a memory card, macOS or a Windows share.
        An output that is a symbolic link is written through the link, which
        stays.
    -t, --to kgs|bmp|png
        Output kind when --output is a directory or absent (default kgs);
        png is the 160 x 146 result in its levels' grays, for sharing and
        previews. With an output file, its extension decides as in the save
        commands: .kgs, .bmp and .dib are kept (and .png with png), any
        other name gets the kind's extension appended.
    -n, --name NAME
        Device file name, 1 to 39 characters the PV can show (one input
        only). NAME is UTF-8 text and is stored in the Windows-1252 code
        page the device's character table starts from; a control character
        or one the PV cannot show is refused. Default: the input's name
        without directory and extension; for a .kgs input its stored name
        without extension (the file name when that is empty). In a default
        name every character the PV cannot show becomes "_" and a name over
        39 characters is cut to 39, each with a warning line.
)" + pipeline::conversionOptionsHelp() + R"(    --calibration-picture FILE
        Write the calibration picture of the panel to FILE (.kgs to show on
        the device, .bmp or .dib for a look on screen) and convert nothing.
        Shown on the PV, it has a band for each level 1 to 6: a patch of the
        level beside 12 numbered mixes of black and white. The number of the
        mix that looks as bright as the patch, for each level, goes to
        --panel.
    --thumbnail SIZE
        With two INPUTs, a device picture file and a PNG to write: write its
        thumbnail as file managers ask for one (the package's thumbnailer
        does), the picture as the PV shows it in its levels' grays, at most
        SIZE pixels (1 to 2048) on its longer side, each device pixel a
        square of whole pixels (below 160, the device pixel at each pixel's
        place), and convert nothing.
    -j, --jobs N
        Pictures converted at once (default: the number of cores).
    -f, --force
        Replace read-only outputs too.
    -q, --quiet
        No progress line.
    -v, --verbose
        Say on standard output where each input was written and, with
        --spread, the black and white points chosen for it; control
        characters in names are shown escaped, as in messages.
    -h, --help
        This text.
    --version
        The version.

EXIT STATUS
    0 every input was converted (warnings may have been shown); 1 an input
    failed or was refused (reported as "INPUT: message", or "OUTPUT: reason"
    when its output cannot be written; the others are still converted);
    2 usage error, nothing converted; 3 standard output could not be
    written (-v, --help or --version into a full disk or /dev/full): the run
    stops there, as on SIGINT, and says why on standard error; 130 / 143
    interrupted by SIGINT / SIGTERM: the program ends by that signal after
    removing the temporary files of the pictures being written; finished
    outputs stay complete.

EXAMPLES
    shadeport-convert photo.bmp
        writes photo.kgs under the device file name "photo"
    shadeport-convert -t bmp --no-dither -c 120 *.png -o out/
        writes a 4-bit bitmap for every PNG into the folder out
    shadeport-convert --fit crop -n Holiday wide.jpg -o holiday.kgs
    shadeport-convert --fit crop --dither atkinson --serpentine --stretch area photo.jpg
        a large photo averaged down, diffused with Atkinson's kernel
)";
}

Settings parseArguments(int argc, char** argv)
{
    // The converter's own options; the conversion options come from their
    // table, a flag with a letter by that letter, the others by their place.
    enum { versionOption = 900, settingsOption, calibrationOption, thumbnailOption, firstConversionOption = 1000 };
    std::vector<option> options = {{"output", required_argument, nullptr, 'o'},
                                   {"to", required_argument, nullptr, 't'},
                                   {"name", required_argument, nullptr, 'n'},
                                   {"jobs", required_argument, nullptr, 'j'},
                                   {"force", no_argument, nullptr, 'f'},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, versionOption},
                                   {"settings", required_argument, nullptr, settingsOption},
                                   {"calibration-picture", required_argument, nullptr, calibrationOption},
                                   {"thumbnail", required_argument, nullptr, thumbnailOption},
                                   {"verbose", no_argument, nullptr, 'v'}};
    std::string shortOptions = ":o:t:n:j:fqvh";
    const std::vector<pipeline::ConversionOption>& conversionOptions = pipeline::conversionOptions();
    for (std::size_t i = 0; i < conversionOptions.size(); ++i) {
        const pipeline::ConversionOption& conversion = conversionOptions[i];
        if (conversion.flag.empty())
            continue;
        const int argument = conversion.placeholder.empty() ? no_argument : required_argument;
        const int code = conversion.shortFlag ? conversion.shortFlag : firstConversionOption + static_cast<int>(i);
        options.push_back({conversion.flag.c_str(), argument, nullptr, code});
        if (conversion.shortFlag)
            shortOptions += std::string(1, conversion.shortFlag) + (argument == required_argument ? ":" : "");
    }
    options.push_back({nullptr, 0, nullptr, 0});
    auto conversionOption = [&](int code) -> const pipeline::ConversionOption* {
        for (std::size_t i = 0; i < conversionOptions.size(); ++i) {
            const pipeline::ConversionOption& conversion = conversionOptions[i];
            if (!conversion.flag.empty()
                && code == (conversion.shortFlag ? conversion.shortFlag : firstConversionOption + static_cast<int>(i)))
                return &conversion;
        }
        return nullptr;
    };

    Settings settings;
    optind = 0;
    opterr = 0;
    for (;;) {
        const int code = getopt_long(argc, argv, shortOptions.c_str(), options.data(), nullptr);
        if (code == -1)
            break;
        if (const pipeline::ConversionOption* conversion = conversionOption(code)) {
            try {
                pipeline::parseFlag(*conversion, optarg ? optarg : "", settings.conversion);
            } catch (const pipeline::OptionError& error) {
                usage("--" + conversion->flag + ": " + error.what());
            }
            continue;
        }
        switch (code) {
        case 'o':
            // An empty name would be taken for no --output at all, and the
            // outputs written beside the inputs.
            if (!*optarg)
                usage("--output: an empty name");
            settings.output = optarg;
            break;
        case 't':
            if (std::string(optarg) == "kgs")
                settings.kind = pipeline::SaveKind::DevicePicture;
            else if (std::string(optarg) == "bmp")
                settings.kind = pipeline::SaveKind::Bitmap;
            else if (std::string(optarg) == "png")
                settings.kind = pipeline::SaveKind::Png;
            else
                usage(std::string("--to: '") + optarg + "' is none of kgs, bmp and png");
            break;
        case 'n': {
            const std::string given = optarg;
            const std::string problem = pipeline::deviceNameProblem(given);
            if (!problem.empty())
                usage("--name: " + problem);
            settings.name = pipeline::deviceNameFromUtf8(given).text;
            break;
        }
        case settingsOption:
            try {
                settings.conversion = pipeline::loadSettings(optarg);
            } catch (const std::runtime_error& error) {
                usage(std::string("--settings: ") + optarg + ": " + error.what());
            }
            break;
        case thumbnailOption: {
            const std::string given = optarg;
            char* end = nullptr;
            const unsigned long size = given.empty() || given[0] == '-' ? 0 : std::strtoul(given.c_str(), &end, 10);
            if (size < 1 || size > pipeline::maximumThumbnailSize || !end || *end)
                usage("--thumbnail: '" + pipeline::printable(given, 20) + "' is not a size of 1 to "
                      + std::to_string(pipeline::maximumThumbnailSize) + " pixels");
            settings.thumbnailSize = static_cast<unsigned>(size);
            break;
        }
        case calibrationOption: {
            settings.calibrationPicture = optarg;
            const pipeline::PictureFormat* format = pipeline::formatOfName(settings.calibrationPicture);
            if (!format
                || (format->format != pipeline::Format::DevicePicture && format->format != pipeline::Format::Bitmap))
                usage("--calibration-picture: '" + pipeline::printable(settings.calibrationPicture, 60)
                      + "' is neither a .kgs nor a .bmp file");
            break;
        }
        case 'v':
            settings.verbose = true;
            break;
        case 'j':
            try {
                settings.jobs = static_cast<unsigned>(pipeline::wholeNumber(optarg, fewestJobs, mostJobs));
            } catch (const pipeline::OptionError& error) {
                usage(std::string("--jobs: ") + error.what());
            }
            break;
        case 'f':
            settings.force = true;
            break;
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
    // Values that must agree with others (the black point below the white
    // point) are checked together once all are read, so that either may
    // be given first.
    if (const auto problem = pipeline::settingsProblem(settings.conversion))
        usage(problem->first + ": " + problem->second);
    for (int i = optind; i < argc; ++i) {
        if (!*argv[i])
            usage("an INPUT is an empty name");
        settings.inputs.emplace_back(argv[i]);
    }
    if (settings.help || settings.version)
        return settings;
    if (!settings.calibrationPicture.empty()) {
        if (!settings.inputs.empty())
            usage("--calibration-picture: no INPUT is converted with it");
        return settings;
    }
    if (settings.thumbnailSize) {
        if (settings.inputs.size() != 2)
            usage("--thumbnail: SIZE is followed by the device file and the PNG to write");
        return settings;
    }
    if (settings.inputs.empty())
        usage("no INPUT given");
    std::error_code ignored;
    settings.outputIsDirectory = !settings.output.empty() && fs::is_directory(settings.output, ignored);
    if (!settings.output.empty() && !settings.outputIsDirectory) {
        // An existing output must be a file to replace: a device such as
        // /dev/null or a FIFO would get a file beside it or block.
        struct stat info;
        if (::stat(settings.output.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            usage("--output: '" + settings.output + "' is neither a regular file nor a folder");
        if (settings.inputs.size() > 1)
            usage("--output: '" + settings.output + "' is not a directory, and there are several inputs");
        // The output file's extension decides the kind when it names one.
        if (const pipeline::PictureFormat* format = pipeline::formatOfName(settings.output)) {
            if (format->format == pipeline::Format::DevicePicture)
                settings.kind = pipeline::SaveKind::DevicePicture;
            else if (format->format == pipeline::Format::Bitmap)
                settings.kind = pipeline::SaveKind::Bitmap;
        }
    }
    if (settings.name && settings.inputs.size() > 1)
        usage("--name: a name is for one input only");
    return settings;
}

std::string outputFileFor(const Settings& settings, const std::string& input)
{
    const char* extension = settings.kind == pipeline::SaveKind::Bitmap ? ".bmp"
        : settings.kind == pipeline::SaveKind::Png                      ? ".png"
                                                                        : ".kgs";
    if (!settings.output.empty() && !settings.outputIsDirectory)
        return pipeline::withSaveExtension(settings.output, settings.kind);
    const std::string stem = platform::NameWithoutExtension(input) + extension;
    if (settings.outputIsDirectory)
        return (fs::path(settings.output) / stem).string();
    return (fs::path(input).parent_path() / stem).string();
}

std::vector<std::string> convertOne(const Settings& settings, const std::string& input, const std::string& output,
                                    std::string* report)
{
    const platform::ReadOnly readOnly = settings.force ? platform::ReadOnly::Replace : platform::ReadOnly::Refuse;
    const pipeline::FileConversion done =
        pipeline::convertFile(settings.conversion, input, output, settings.kind, settings.name, readOnly);
    if (report) {
        *report = input + " -> " + output;
        if (settings.conversion.spread)
            *report += platform::Format(": black point %d, white point %d", done.tones.black, done.tones.white);
    }
    return done.warnings;
}

namespace {

// Why `input` cannot be converted before it is read, or "" when it is a
// readable regular file, whose status goes to `info`. Anything else (a
// FIFO, a device) is not even opened, so that it never blocks the batch.
std::string checkInput(const std::string& input, struct stat& info)
{
    if (::stat(input.c_str(), &info) != 0)
        return "cannot read: " + platform::SysErrorMessage(errno);
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    const int descriptor = ::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return "cannot read: " + platform::SysErrorMessage(errno);
    ::close(descriptor);
    return "";
}

} // namespace

std::string foldedName(const std::string& name)
{
    // Full folding ("STRASSE" and "straße" meet) and one composition (an
    // accent typed apart or as part of its letter), so that every spelling
    // any of those file systems takes for one name gives one text.
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()), static_cast<utf8proc_ssize_t>(name.size()),
                     &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    if (length >= 0) {
        std::string folded(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
        std::free(mapped);
        return folded;
    }
    // A name that is no UTF-8 (an older system's code page) is no name
    // such a file system takes; its ASCII letters still fold.
    std::string folded = name;
    for (char& byte : folded)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
    return folded;
}

namespace {

// Each letter as its simple capital, one code point for one, without
// composing: how FAT, exFAT and NTFS compare names, by a table of
// capitals. Bytes that are no UTF-8 stay, but ASCII letters.
std::string capitalName(const std::string& name)
{
    std::string capitals;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    const auto size = static_cast<utf8proc_ssize_t>(name.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t character = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &character);
        if (length <= 0) {
            const char byte = name[static_cast<std::size_t>(at)];
            capitals += byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
            ++at;
            continue;
        }
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_toupper(character), encoded);
        capitals.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        at += length;
    }
    return capitals;
}

// What tells two files apart, before either is written. The file that
// exists under the name, whatever name or link leads to it, is certain.
// Names that may be one file where case does not count are found by their
// folder (as the system knows it) and name, and by their whole path, each
// folded twice: by Unicode's full case folding with accents composed, and
// by simple capitals as FAT and exFAT compare. A file system that ignores
// case may give one file another inode under each spelling of its name or
// its folder's (exFAT through FUSE does), so the inode alone cannot tell.
struct Identity {
    std::string path;  // links followed
    std::string file;  // "dev:ino" of the file that exists, else ""
    std::vector<std::string> folded;   // by full case folding
    std::vector<std::string> capitals; // by simple capitals
};

Identity identityOf(const std::string& target, const struct stat* existing)
{
    Identity identity;
    identity.path = target;
    if (existing)
        identity.file = platform::Format("%llu:%llu", static_cast<unsigned long long>(existing->st_dev),
                                         static_cast<unsigned long long>(existing->st_ino));
    const fs::path path(target);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    struct stat info;
    std::string folderFile;
    if (::stat(folder.c_str(), &info) == 0)
        folderFile = platform::Format("%llu:%llu/", static_cast<unsigned long long>(info.st_dev),
                                      static_cast<unsigned long long>(info.st_ino));
    // The folder with its links followed, so that a link to a folder and
    // the folder give one path.
    std::error_code failed;
    fs::path whole = fs::canonical(folder, failed);
    if (failed)
        whole = fs::absolute(folder, failed).lexically_normal();
    for (auto [keys, fold, kind] : {std::tuple{&identity.folded, &foldedName, "folded "},
                                    std::tuple{&identity.capitals, &capitalName, "capitals "}}) {
        if (!folderFile.empty())
            keys->push_back(kind + folderFile + fold(name));
        keys->push_back(std::string(kind) + "path " + fold(whole.string()) + "/" + fold(name));
    }
    return identity;
}

// Whether two names are one file by a rule, and which.
enum class OneFile { No, ByInode, ByFileSystem, ByFolding };

// Asks the file system whether it takes two paths for one file, the first
// to be written: a probe file made beside the first under its name with a
// prefix of its own, looked for beside the second under its name with the
// same prefix. A file system that compares names letter by letter finds
// it exactly when it would take the two names for one.
class FileSystemAnswers {
public:
    // std::nullopt when it cannot be asked (a folder that cannot be
    // written, a name too long for the prefix).
    std::optional<bool> sameName(const std::string& first, const std::string& second)
    {
        const fs::path one(first), other(second);
        const fs::path oneFolder = one.has_parent_path() ? one.parent_path() : fs::path(".");
        const fs::path otherFolder = other.has_parent_path() ? other.parent_path() : fs::path(".");
        return probe(oneFolder, one.filename().string(), otherFolder, other.filename().string());
    }

    // Whether the file system of `folder` ignores case at all: when it
    // does not, it cannot say how a memory card would take two names.
    std::optional<bool> ignoresCase(const std::string& path)
    {
        const fs::path file(path);
        const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
        const auto known = ignoring_.find(folder.string());
        if (known != ignoring_.end())
            return known->second;
        const std::optional<bool> answer = probe(folder, "case", folder, "CASE");
        if (answer)
            ignoring_[folder.string()] = *answer;
        return answer;
    }

private:
    std::optional<bool> probe(const fs::path& folder, const std::string& name, const fs::path& otherFolder,
                              const std::string& otherName)
    {
        const std::string prefix = platform::Format(".~probe.%ld.%u.", static_cast<long>(::getpid()), ++count_);
        const std::string made = (folder / (prefix + name)).string();
        const int descriptor = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0)
            return std::nullopt;
        ::close(descriptor);
        struct stat info;
        const bool found = ::stat((otherFolder / (prefix + otherName)).c_str(), &info) == 0;
        ::unlink(made.c_str());
        return found;
    }

    std::map<std::string, bool> ignoring_;
    unsigned count_ = 0;
};

bool shareAKey(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return std::any_of(a.begin(), a.end(), [&](const std::string& key) {
        return std::find(b.begin(), b.end(), key) != b.end();
    });
}

// Whether the output `target` and `other` (an input or an earlier output)
// are one file, and by which rule: the same inode; else, where their names
// may be one where case does not count, as the file system of the output
// answers when asked; else, where it cannot say (it does not ignore case,
// or cannot be asked), as Unicode's full case folding says, since the
// files may be copied onto a memory card later.
OneFile oneFile(const Identity& target, const Identity& other, FileSystemAnswers& answers)
{
    if (!target.file.empty() && target.file == other.file)
        return OneFile::ByInode;
    const bool folded = shareAKey(target.folded, other.folded);
    if (!folded && !shareAKey(target.capitals, other.capitals))
        return OneFile::No;
    if (target.path == other.path)
        return OneFile::ByFileSystem;
    const std::optional<bool> same = answers.sameName(target.path, other.path);
    if (same && *same)
        return OneFile::ByFileSystem;
    if (same && answers.ignoresCase(target.path).value_or(false))
        return OneFile::No;
    return folded ? OneFile::ByFolding : OneFile::No;
}

const char* const foldingRule =
    "one file where case does not count: the names are one under Unicode's full case folding, as a memory card may "
    "take them";

// The most memory the converter may take, and the words that name that
// limit, or 0 when none is known.
std::pair<unsigned long long, std::string> memoryLimit()
{
#ifdef __EMSCRIPTEN__
    return {emscripten_get_heap_max(), "WebAssembly memory"};
#else
    std::pair<unsigned long long, std::string> limit{0, ""};
    for (const auto& [resource, words] : {std::pair<int, const char*>{RLIMIT_AS, "address space (ulimit -v)"},
                                          std::pair<int, const char*>{RLIMIT_DATA, "data (ulimit -d)"}}) {
        struct rlimit current;
        if (::getrlimit(resource, &current) == 0 && current.rlim_cur != RLIM_INFINITY
            && (limit.first == 0 || current.rlim_cur < limit.first))
            limit = {static_cast<unsigned long long>(current.rlim_cur), words};
    }
    return limit;
#endif
}

// The line that reports a failed input; `jobs` is how many pictures the
// run converted at once.
std::string failureLine(const std::string& input, const std::exception& error, unsigned jobs)
{
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        // The limit that was reached tells the user what to raise, where
        // the exception's name would tell nothing. Beside other jobs the
        // picture is tried again alone, but the jobs' threads keep part of
        // the limit for the rest of the run, so what failed then is not
        // the picture alone.
        const auto [bytes, what] = memoryLimit();
        const std::string together = platform::Format(
            "; with %u jobs at once that was not enough for this picture, also tried again alone (-j 1 leaves it more)",
            jobs);
        if (bytes == 0)
            return input + ": out of memory: the system has no more memory for this picture"
                + (jobs > 1 ? together : "");
        return input + platform::Format(": out of memory: the converter may use %llu MiB of ", bytes >> 20) + what
            + (jobs > 1 ? together : ", and this picture needs more");
    }
    if (const auto* file = dynamic_cast<const platform::FileError*>(&error)) {
        if (!file->reason().empty())
            return file->fileName() + ": " + file->reason()
                + (file->reason() == "is read-only" ? " (--force replaces it)" : "");
    }
    return input + ": " + error.what();
}

} // namespace

namespace {

// Ends the run as SIGINT does (the temporary files of the pictures being
// written removed) when standard error can no longer be written: by
// SIGPIPE when its reader went away (`... 2>&1 | head -1`), otherwise with
// status 1.
[[noreturn]] void endForLostOutput(int error)
{
    platform::abandonTemporaryFiles();
    if (error == EPIPE) {
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(SIGPIPE);
    }
    ::_exit(1);
}

} // namespace

void say(const std::string& line, bool wholeLine)
{
    const std::string text = wholeLine ? pipeline::printable(line) + "\n" : line;
    if (std::fputs(text.c_str(), stderr) < 0 || std::fflush(stderr) != 0)
        endForLostOutput(errno);
}

void tell(const std::string& text, bool wholeLine)
{
    const std::string shown = wholeLine ? pipeline::printable(text) + "\n" : text;
    if (std::fputs(shown.c_str(), stdout) >= 0 && std::fflush(stdout) == 0)
        return;
    const int error = errno;
    // A reader that went away ends the run as on stderr; any other
    // failure (a full disk, /dev/full) would lose what the caller reads
    // from us, so the run stops and says why on standard error. Under
    // node no signal reaches the process, so a lost reader is said too.
#ifndef __EMSCRIPTEN__
    if (error == EPIPE)
        endForLostOutput(error);
#endif
    platform::abandonTemporaryFiles();
    say("shadeport-convert: standard output: cannot write: " + platform::SysErrorMessage(error));
    ::_exit(lostStandardOutput);
}

namespace {

// Dithering choices the chosen method leaves unused, from options or a
// settings file: said once, since the result would not show them.
std::vector<std::string> unusedDitheringChoices(const kgraph::ditheroptions_t& dithering)
{
    std::vector<std::string> unused;
    if (dithering.method == kgraph::DitherMethod::None) {
        if (dithering.serpentine)
            unused.emplace_back("serpentine scanning has no effect without dithering");
        if (dithering.strength != kgraph::ditheroptions_t{}.strength)
            unused.emplace_back("a strength has no effect without dithering");
        if (dithering.linear)
            unused.emplace_back("linear light has no effect without dithering");
    } else if (dithering.method == kgraph::DitherMethod::DirectBinarySearch) {
        if (dithering.serpentine)
            unused.emplace_back("serpentine scanning has no effect on dbs, which searches the whole picture");
        if (dithering.strength > 0 && dithering.strength < kgraph::ditheroptions_t{}.strength)
            unused.emplace_back("a strength other than 0 or 100 has no effect on dbs");
    } else if (dithering.serpentine && !kgraph::diffusionKernel(dithering.method)) {
        unused.push_back(std::string("serpentine scanning has no effect on ")
                         + kgraph::ditherMethodName(dithering.method) + ", which scans no rows");
    }
    return unused;
}

} // namespace

int writeThumbnail(const Settings& settings)
{
    try {
        pipeline::saveThumbnail(settings.inputs[0], settings.thumbnailSize, settings.inputs[1]);
    } catch (const std::exception& error) {
        say("shadeport-convert: " + pipeline::printable(settings.inputs[0]) + ": " + error.what());
        return 1;
    }
    return 0;
}

int writeCalibrationPicture(const Settings& settings)
{
    const pipeline::PictureFormat* format = pipeline::formatOfName(settings.calibrationPicture);
    const pipeline::SaveKind kind = format && format->format == pipeline::Format::Bitmap
        ? pipeline::SaveKind::Bitmap
        : pipeline::SaveKind::DevicePicture;
    try {
        pipeline::saveCalibrationPicture(settings.calibrationPicture, kind,
                                         settings.force ? platform::ReadOnly::Replace : platform::ReadOnly::Refuse);
    } catch (const std::exception& error) {
        say("shadeport-convert: " + pipeline::printable(settings.calibrationPicture) + ": " + error.what());
        return 1;
    }
    return 0;
}

BatchPlan planBatch(const Settings& settings)
{
    const std::size_t count = settings.inputs.size();
    BatchPlan plan;
    std::vector<std::string>& outputs = plan.outputs;
    std::vector<std::string>& refusals = plan.refusals;
    outputs.resize(count);
    refusals.resize(count);

    // Every input is known before anything is written, so that no output
    // of the batch can be one of its inputs.
    std::vector<Identity> inputIdentities(count);
    std::multimap<std::string, std::size_t> inputs;
    for (std::size_t i = 0; i < count; ++i) {
        struct stat info;
        refusals[i] = checkInput(settings.inputs[i], info);
        if (!refusals[i].empty())
            continue;
        inputIdentities[i] = identityOf(platform::followLinks(settings.inputs[i]), &info);
        inputs.emplace("file " + inputIdentities[i].file, i);
        for (const auto* keys : {&inputIdentities[i].folded, &inputIdentities[i].capitals})
            for (const std::string& key : *keys)
                inputs.emplace(key, i);
    }
    FileSystemAnswers answers;
    std::vector<Identity> outputIdentities(count);
    std::multimap<std::string, std::size_t> taken;
    std::vector<std::string> written;
    // The first of `candidates` (found by a key of `identity`) that is one
    // file with it, and by which rule.
    auto firstSame = [&](const Identity& identity, const std::multimap<std::string, std::size_t>& candidates,
                         const std::vector<Identity>& identities, std::size_t self) {
        std::pair<std::size_t, OneFile> first{count, OneFile::No};
        std::vector<std::string> keys;
        if (!identity.file.empty())
            keys.push_back("file " + identity.file);
        keys.insert(keys.end(), identity.folded.begin(), identity.folded.end());
        keys.insert(keys.end(), identity.capitals.begin(), identity.capitals.end());
        std::vector<std::size_t> asked;
        for (const std::string& key : keys) {
            const auto [from, to] = candidates.equal_range(key);
            for (auto found = from; found != to; ++found) {
                const std::size_t j = found->second;
                if (std::find(asked.begin(), asked.end(), j) != asked.end())
                    continue;
                asked.push_back(j);
                const OneFile rule = oneFile(identity, identities[j], answers);
                if (rule == OneFile::No)
                    continue;
                // The input itself first, else the earliest.
                if (j == self)
                    return std::pair{j, rule};
                if (j < first.first)
                    first = {j, rule};
            }
        }
        return first;
    };
    for (std::size_t i = 0; i < count; ++i) {
        outputs[i] = outputFileFor(settings, settings.inputs[i]);
        if (!refusals[i].empty())
            continue;
        const std::string target = platform::followLinks(outputs[i]);
        struct stat info;
        const bool exists = ::stat(target.c_str(), &info) == 0;
        const Identity identity = identityOf(target, exists ? &info : nullptr);
        const auto [input, overwriting] = firstSame(identity, inputs, inputIdentities, i);
        if (input < count) {
            // A device file converted beside itself needs another name
            // or kind, which the message says how to give.
            const std::string how = "name another output with -o, or another kind with -t";
            if (overwriting == OneFile::ByFolding)
                refusals[i] = "the output " + outputs[i] + " would be one file with the input "
                    + (input == i ? std::string("itself") : settings.inputs[input])
                    + " where case does not count (the names are one under Unicode's full case folding, as a "
                      "memory card may take them" + (input == i ? "; " + how : std::string()) + ")";
            else
                refusals[i] = "the output " + outputs[i] + " would overwrite the input "
                    + (input == i ? "itself (" + how + ")" : settings.inputs[input]);
            continue;
        }
        const auto [earlier, rule] = firstSame(identity, taken, outputIdentities, count);
        if (earlier < count) {
            std::string why;
            if (outputs[i] != outputs[earlier])
                why = " (as " + outputs[earlier] + ", "
                    + (rule == OneFile::ByFolding ? std::string(foldingRule)
                                                  : std::string("one file on this file system, which does not tell "
                                                                "the two names apart"))
                    + ")";
            refusals[i] = "the output " + outputs[i] + " is already written for the earlier input "
                + settings.inputs[earlier] + why;
            continue;
        }
        outputIdentities[i] = identity;
        if (!identity.file.empty())
            taken.emplace("file " + identity.file, i);
        for (const auto* keys : {&identity.folded, &identity.capitals})
            for (const std::string& key : *keys)
                taken.emplace(key, i);
        written.push_back(outputs[i]);
    }
    platform::removeStaleTemporaryFiles(written);
    return plan;
}

void convertPlanned(const Settings& settings, const BatchPlan& plan, const BatchReport& finished,
                    const std::atomic<bool>* cancelled)
{
    const std::size_t count = settings.inputs.size();
    std::mutex reporting;
    std::atomic<std::size_t> next{0};
#ifdef __EMSCRIPTEN__
    // WebAssembly here runs without threads: one job, whatever was asked.
    unsigned jobs = 1;
#else
    unsigned jobs = settings.jobs ? settings.jobs : std::max(1u, std::thread::hardware_concurrency());
#endif
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, count));
    // A picture that runs out of memory beside other jobs may have been
    // short of what they held: it is tried again alone once they are
    // done, so that what is said of it is said of the picture itself.
    std::vector<std::size_t> triedBeside;
    auto convertInput = [&](std::size_t i, bool alone) {
        BatchResult result;
        if (cancelled && *cancelled) {
            result.cancelled = true;
        } else {
            const std::string& input = settings.inputs[i];
            try {
                for (const std::string& warning :
                     convertOne(settings, input, plan.outputs[i], settings.verbose ? &result.report : nullptr))
                    result.lines.push_back(input + ": " + warning);
                result.converted = true;
            } catch (const std::bad_alloc& error) {
                if (!alone) {
                    std::lock_guard<std::mutex> lock(reporting);
                    triedBeside.push_back(i);
                    return;
                }
                result.lines.push_back(failureLine(input, error, jobs));
            } catch (const std::exception& error) {
                result.lines.push_back(failureLine(input, error, jobs));
            } catch (...) {
                result.lines.push_back(input + ": Unknown exception occured");
            }
        }
        std::lock_guard<std::mutex> lock(reporting);
        finished(i, result);
    };
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            if (plan.refusals[i].empty())
                convertInput(i, jobs == 1);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (auto& worker : workers)
        worker.join();
    std::sort(triedBeside.begin(), triedBeside.end());
    for (const std::size_t i : triedBeside)
        convertInput(i, true);
}

int runBatch(const Settings& settings)
{
    for (const std::string& unused : unusedDitheringChoices(pipeline::conversionDithering(settings.conversion)))
        say("shadeport-convert: warning: " + unused);
    const std::size_t count = settings.inputs.size();
    const BatchPlan plan = planBatch(settings);
    const std::vector<std::string>& refusals = plan.refusals;

    // Inputs refused before the batch are reported first, in their order,
    // whatever the jobs then finish in.
    std::size_t refused = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (refusals[i].empty())
            continue;
        say(settings.inputs[i] + ": " + refusals[i]);
        ++refused;
    }

#ifdef __EMSCRIPTEN__
    // WebAssembly's isatty says yes for every standard stream; node knows.
    const bool terminal = EM_ASM_INT({ return typeof process !== 'undefined' && process.stderr.isTTY ? 1 : 0; });
#else
    const bool terminal = ::isatty(STDERR_FILENO);
#endif
    const bool progress = !settings.quiet && count > 1 && terminal;
    std::size_t done = refused;
    bool failed = refused > 0;
    convertPlanned(settings, plan, [&](std::size_t i, const BatchResult& result) {
        const std::size_t finished = ++done;
        if (progress)
            say("\r\033[K", false);
        if (!result.converted)
            failed = true;
        for (const std::string& line : result.lines)
            say(line);
        if (result.converted && !result.report.empty())
            tell(result.report);
        if (progress)
            say(platform::Format("[%zu/%zu] ", finished, count) + pipeline::printable(settings.inputs[i]), false);
    });
    if (progress)
        say("\r\033[K", false);
    return failed ? 1 : 0;
}

void endCleanlyOnSignals()
{
#ifdef __EMSCRIPTEN__
    // Under node the signals end node itself; nothing reaches the
    // WebAssembly, which has no thread to wait for them either.
    return;
#endif
    sigset_t endings;
    sigemptyset(&endings);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored on entry (nohup, a background job) stays ignored.
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&endings, signal);
    }
    // A reader of standard error that goes away makes writing it fail
    // (EPIPE) instead of killing the program mid-write; say() then ends the
    // run cleanly.
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked here and in every thread started later; one thread waits for them.
    ::pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    std::thread([endings] {
        int signal = 0;
        while (::sigwait(&endings, &signal) != 0) {
        }
        platform::abandonTemporaryFiles();
        // Ends by the same signal, so that a calling script sees it and stops too.
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }).detach();
}

} // namespace converter
