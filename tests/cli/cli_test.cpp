// The batch converter, run as a program.

#include "converter.h"
#include "kpv/kgsfile.h"
#include "pipeline/levels.h"
#include "pipeline/settingsfile.h"
#include "pipeline/pipeline.h"
#include "platform/replacefile.h"
#include "platform/runtime.h"
#include "pngwrite.h"
#include "hostilephotos.h"
#include "jpegrecipe.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The converter under test: the native build's, or the command in the
// environment variable SHADEPORT_CONVERT_COMMAND, its words split at blanks
// ("node build-web/shadeport-convert.js" runs the WebAssembly build). Every
// test then runs against that command; the few that need what only a native
// process has (signals, file modes, links) are skipped for another command.
const std::vector<std::string>& converterCommand()
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> result;
        const char* command = std::getenv("SHADEPORT_CONVERT_COMMAND");
        std::istringstream split(command ? command : "");
        for (std::string word; split >> word;)
            result.push_back(word);
        if (result.empty())
            result.push_back(SHADEPORT_CONVERT);
        return result;
    }();
    return words;
}

bool underAnotherCommand()
{
    return converterCommand() != std::vector<std::string>{SHADEPORT_CONVERT};
}

// The program /proc shows for a running converter: the converter, or the
// emulator running it in a build for another architecture.
#ifndef SHADEPORT_CONVERT_PROCESS
#define SHADEPORT_CONVERT_PROCESS SHADEPORT_CONVERT
#endif

#define SKIP_UNDER_ANOTHER_COMMAND(what)                                                                               \
    if (underAnotherCommand())                                                                                         \
    GTEST_SKIP() << "needs " what ", which only the native converter has"

// The converter's command words quoted for a shell.
std::string converterForShell()
{
    std::string text;
    for (const std::string& word : converterCommand())
        text += (text.empty() ? "" : " ") + ("'" + word + "'");
    return text;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Starts the converter with its output and errors going to files in `dir`,
// in the folder `workingFolder` when one is given.
pid_t start(const TempDir& dir, std::vector<std::string> arguments, const std::string& workingFolder = "")
{
    const std::string outFile = dir.path(".stdout"), errFile = dir.path(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    if (arguments.empty() || arguments.front() != "/bin/sh")
        arguments.insert(arguments.begin(), converterCommand().begin(), converterCommand().end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The converter keeps a signal its starter ignores (nohup, a script's
    // background job); it is started as a terminal would start it, whatever
    // started the tests.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the converter; one that is still running after a minute is
// killed and counts as hung (status -2).
Outcome finish(const TempDir& dir, pid_t pid)
{
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; (ended = waitpid(pid, &status, WNOHANG)) == 0 && waited < 60000; waited += 10)
        usleep(10000);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const Bytes out = readFile(dir.path(".stdout")), err = readFile(dir.path(".stderr"));
    return {ended == 0 ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
}

Outcome convert(const TempDir& dir, std::vector<std::string> arguments, const std::string& workingFolder = "")
{
    return finish(dir, start(dir, std::move(arguments), workingFolder));
}

// Converts `inputs` with `options` by the converter under test and by the
// native converter, one batch each into its own new folder, and expects the
// same status, the same messages and the same files; the number of files
// compared.
std::size_t expectTheNativeConvertersAnswer(const TempDir& dir, const std::vector<std::string>& options,
                                            const std::vector<std::string>& inputs)
{
    std::vector<std::string> tested = options, native = options;
    for (auto* arguments : {&tested, &native})
        arguments->insert(arguments->end(), {"-q", "-j", "1", "-o"});
    for (const char* folder : {"tested", "native"}) {
        std::filesystem::remove_all(dir.path(folder));
        std::filesystem::create_directory(dir.path(folder));
    }
    tested.push_back(dir.path("tested"));
    native.push_back(dir.path("native"));
    tested.insert(tested.end(), inputs.begin(), inputs.end());
    native.insert(native.end(), inputs.begin(), inputs.end());
    native.insert(native.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\"", SHADEPORT_CONVERT});
    const Outcome fromTested = convert(dir, tested);
    const Outcome fromNative = convert(dir, native);
    EXPECT_EQ(fromTested.status, fromNative.status);
    EXPECT_EQ(fromTested.err, fromNative.err);
    std::size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("native"))) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(readFile(dir.path("tested/" + name)), readFile(entry.path().string())) << name;
        ++compared;
    }
    std::size_t written = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path("tested")))
        ++written;
    EXPECT_EQ(written, compared);
    return compared;
}

struct EngineSettings {
    kgraph::adjustment_t adjustment;
    bool dithering = true;
    kgraph::grayfactors_t factors;
    std::vector<unsigned char> grays{0, 36, 73, 109, 146, 182, 219, 255};
    std::string name;
    pipeline::Fit fit = pipeline::Fit::Square;
    // The dithering beyond the switch above and the stretch.
    kgraph::ditheroptions_t dither;
    pipeline::Stretch stretch = pipeline::Stretch::Bilinear;
    kgraph::tones_t tones;
};

// What the engine's save path writes for a bitmap with these settings.
Bytes engineOutput(const TempDir& dir, const std::string& input, const EngineSettings& s, bool bitmap)
{
    kgraph::GSBitmap original, working;
    pipeline::openBitmap(input, original, s.fit, s.stretch);
    auto table = kgraph::createColortable(8);
    for (int i = 0; i < 8; ++i)
        kgraph::colortableEntries(*table.get())[i] = RGBQUAD{s.grays[i], s.grays[i], s.grays[i], 0};
    kgraph::grayfactors_t factors = s.factors;
    kgraph::normalizeGrayfactors(factors);
    kgraph::ditheroptions_t dither = s.dither;
    if (!s.dithering)
        dither.method = kgraph::DitherMethod::None;
    // The search measures against the picture's reference.
    kgraph::GSBitmap reference;
    if (dither.method == kgraph::DitherMethod::DirectBinarySearch) {
        pipeline::ConversionSettings opened;
        opened.fit = s.fit;
        pipeline::openReference(input, opened, reference);
    }
    pipeline::convertCopy(original, working, *table.get(), factors, s.adjustment, dither, s.tones,
                          reference.header() ? &reference : nullptr);
    const std::string out = dir.path(bitmap ? "engine.bmp" : "engine.kgs");
    if (bitmap) {
        pipeline::saveBitmap(working, out);
    } else {
        kpv::KGSFile device;
        pipeline::saveDevicePicture(working, s.name, device, out);
    }
    return readFile(out);
}

class Converter : public ::testing::Test {
protected:
    void SetUp() override { writeGradientBitmap(dir.path("photo.bmp"), 90, 90); }
    TempDir dir;
};

} // namespace

TEST_F(Converter, DefaultsWriteTheDesktopProgramsDeviceFileBesideTheInput)
{
    const Outcome run = convert(dir, {dir.path("photo.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EngineSettings settings;
    settings.name = "photo";
    EXPECT_EQ(readFile(dir.path("photo.kgs")), engineOutput(dir, dir.path("photo.bmp"), settings, false));
}

TEST_F(Converter, BitmapOutputIsTheFourBitFile)
{
    const Outcome run = convert(dir, {"-t", "bmp", "-o", dir.path("result"), dir.path("photo.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.path("result.bmp")), engineOutput(dir, dir.path("photo.bmp"), {}, true));
    EXPECT_EQ(readFile(dir.path("result.bmp")).size(), 11766u);
}

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    void (*settings)(EngineSettings&);
};
void PrintTo(const OptionCase& value, std::ostream* out)
{
    *out << value.name;
}

class ConverterOption : public Converter, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ConverterOption, ChangesTheOutputAsTheConversionSays)
{
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"-o", dir.path("out.kgs"), dir.path("photo.bmp")});
    const Outcome run = convert(dir, arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EngineSettings settings;
    settings.name = "photo";
    GetParam().settings(settings);
    const Bytes expected = engineOutput(dir, dir.path("photo.bmp"), settings, false);
    EXPECT_EQ(readFile(dir.path("out.kgs")), expected);
    EngineSettings defaults;
    defaults.name = "photo";
    EXPECT_NE(expected, engineOutput(dir, dir.path("photo.bmp"), defaults, false));
}

INSTANTIATE_TEST_SUITE_P(
    Options, ConverterOption,
    ::testing::Values(
        OptionCase{"Contrast", {"-c", "150"}, [](EngineSettings& s) { s.adjustment.contrast = 150; }},
        OptionCase{"ContrastAtItsLimit", {"--contrast", "1000"}, [](EngineSettings& s) { s.adjustment.contrast = 1000; }},
        OptionCase{"Brightness", {"-b", "-40"}, [](EngineSettings& s) { s.adjustment.brightness = -40; }},
        OptionCase{"NoDither", {"--no-dither"}, [](EngineSettings& s) { s.dithering = false; }},
        OptionCase{"Factors", {"--factors", "1,1,2"}, [](EngineSettings& s) { s.factors = {0.25f, 0.25f, 0.5f}; }},
        OptionCase{"NegativeFactor", {"--factors", "-0.5,0.5,1"}, [](EngineSettings& s) { s.factors = {-0.5f, 0.5f, 1}; }},
        OptionCase{"FactorsAtTheirLimits", {"--factors", "-1000,1000,1000"},
                   [](EngineSettings& s) { s.factors = {-1000, 1000, 1000}; }},
        OptionCase{"Grays", {"--grays", "0,20,40,60,80,100,120,140"},
                   [](EngineSettings& s) { s.grays = {0, 20, 40, 60, 80, 100, 120, 140}; }},
        OptionCase{"Name", {"-n", "Holiday"}, [](EngineSettings& s) { s.name = "Holiday"; }},
        OptionCase{"DitherNone", {"--dither", "none"}, [](EngineSettings& s) { s.dithering = false; }},
        OptionCase{"DitherAtkinson", {"--dither", "atkinson"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::Atkinson; }},
        OptionCase{"DitherJarvisJudiceNinke", {"--dither", "jjn"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::JarvisJudiceNinke; }},
        OptionCase{"DitherStucki", {"--dither", "stucki"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::Stucki; }},
        OptionCase{"DitherBurkes", {"--dither", "burkes"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::Burkes; }},
        OptionCase{"DitherSierra", {"--dither", "sierra"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::Sierra; }},
        OptionCase{"DitherTwoRowSierra", {"--dither", "sierra2"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::TwoRowSierra; }},
        OptionCase{"DitherSierraLite", {"--dither", "sierra-lite"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::SierraLite; }},
        OptionCase{"DitherBayer4", {"--dither", "bayer4"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::Bayer4; }},
        OptionCase{"DitherBayer8", {"--dither", "bayer8"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::Bayer8; }},
        OptionCase{"DitherBlueNoise", {"--dither", "bluenoise"},
                   [](EngineSettings& s) { s.dither.method = kgraph::DitherMethod::BlueNoise; }},
        OptionCase{"Serpentine", {"--serpentine"}, [](EngineSettings& s) { s.dither.serpentine = true; }},
        OptionCase{"Strength", {"--strength", "60"}, [](EngineSettings& s) { s.dither.strength = 60; }},
        OptionCase{"Linear", {"--linear"}, [](EngineSettings& s) { s.dither.linear = true; }},
        OptionCase{"EverythingTogether",
                   {"--dither", "stucki", "--serpentine", "--strength", "80", "--linear", "--stretch", "area"},
                   [](EngineSettings& s) {
                       s.dither = {kgraph::DitherMethod::Stucki, true, 80, true};
                       s.stretch = pipeline::Stretch::Area;
                   }},
        // The last of the two dithering options counts.
        OptionCase{"NoDitherAfterAMethod", {"--dither", "bayer8", "--no-dither"},
                   [](EngineSettings& s) { s.dithering = false; }},
        OptionCase{"StretchArea", {"--stretch", "area"}, [](EngineSettings& s) { s.stretch = pipeline::Stretch::Area; }},
        OptionCase{"Tones", {"--black", "30", "--white", "200", "--gamma", "1.8"},
                   [](EngineSettings& s) { s.tones = {30, 200, 180}; }},
        OptionCase{"NarrowestTones", {"--black", "254"}, [](EngineSettings& s) { s.tones = {254, 255, 100}; }},
        OptionCase{"GammaAtItsEnds", {"--gamma", "0.2", "--no-dither"},
                   [](EngineSettings& s) {
                       s.tones.gamma = 20;
                       s.dithering = false;
                   }},
        OptionCase{"SearchInLinearLight", {"--dither", "dbs", "--linear"},
                   [](EngineSettings& s) { s.dither = {kgraph::DitherMethod::DirectBinarySearch, false, 100, true}; }},
        // A preset sets the dithering and the stretch; options after it change them.
        OptionCase{"PresetBest", {"--no-dither", "--stretch", "bilinear", "--preset", "best"},
                   [](EngineSettings& s) {
                       s.dither = {kgraph::DitherMethod::DirectBinarySearch, false, 100, true};
                       s.stretch = pipeline::Stretch::Area;
                   }},
        OptionCase{"PresetBestThenBilinearStretch", {"--preset", "best", "--stretch", "bilinear"},
                   [](EngineSettings& s) { s.dither = {kgraph::DitherMethod::DirectBinarySearch, false, 100, true}; }},
        OptionCase{"PresetBestThenAreaStretch", {"--preset", "best", "--stretch", "area"},
                   [](EngineSettings& s) {
                       s.dither = {kgraph::DitherMethod::DirectBinarySearch, false, 100, true};
                       s.stretch = pipeline::Stretch::Area;
                   }},
        OptionCase{"PresetClassicUndoesChoices", {"--dither", "atkinson", "--linear", "--preset", "classic", "-c", "150"},
                   [](EngineSettings& s) { s.adjustment.contrast = 150; }},
        // The grays of the calibration: 0, the light of each level's mix, 255.
        OptionCase{"Panel", {"--panel", "2,2,3,3,3,4"},
                   [](EngineSettings& s) { s.grays = {0, 49, 86, 120, 158, 188, 220, 255}; }},
        OptionCase{"GraysAfterPanel", {"--panel", "2,2,3,3,3,4", "--grays", "0,20,40,60,80,100,120,140"},
                   [](EngineSettings& s) { s.grays = {0, 20, 40, 60, 80, 100, 120, 140}; }},
        // Windows-1252, the code page of the device's character table.
        OptionCase{"NameWithEuroAndFlorin", {"-n", "\xE2\x82\xAC \xC6\x92"}, [](EngineSettings& s) { s.name = "\x80 \x83"; }}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// Choices the method leaves unused are said once, and the run goes on.
TEST_F(Converter, DitheringChoicesTheMethodLeavesUnusedAreSaid)
{
    const struct {
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {{"--dither", "bayer4", "--serpentine"},
         "shadeport-convert: warning: serpentine scanning has no effect on bayer4, which scans no rows\n"},
        {{"--no-dither", "--strength", "50", "--linear"},
         "shadeport-convert: warning: a strength has no effect without dithering\n"
         "shadeport-convert: warning: linear light has no effect without dithering\n"},
        {{"--dither", "atkinson", "--serpentine", "--strength", "50", "--linear"}, ""},
        {{"--dither", "dbs", "--serpentine", "--strength", "50", "--linear"},
         "shadeport-convert: warning: serpentine scanning has no effect on dbs, which searches the whole picture\n"
         "shadeport-convert: warning: a strength other than 0 or 100 has no effect on dbs\n"},
        {{"--dither", "dbs", "--strength", "0", "--linear"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-q", "-o", dir.path("out.kgs"), dir.path("photo.bmp")});
        const Outcome run = convert(dir, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, c.said);
        EXPECT_TRUE(fileExists(dir.path("out.kgs")));
    }
}

TEST_F(Converter, CropAndPadFitPicturesThatAreNotSquare)
{
    writeGradientBitmap(dir.path("wide.bmp"), 120, 80);
    const Outcome refused = convert(dir, {dir.path("wide.bmp")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, dir.path("wide.bmp") + ": Wrong size relation (required: 1:1, given: 3:2)\n");
    for (auto fit : {pipeline::Fit::Crop, pipeline::Fit::Pad}) {
        const char* option = fit == pipeline::Fit::Crop ? "crop" : "pad";
        const Outcome run = convert(dir, {"--fit", option, "-o", dir.path("fitted.bmp"), dir.path("wide.bmp")});
        ASSERT_EQ(run.status, 0) << run.err;
        EngineSettings settings;
        settings.fit = fit;
        EXPECT_EQ(readFile(dir.path("fitted.bmp")), engineOutput(dir, dir.path("wide.bmp"), settings, true))
            << option;
    }
}

// --square cuts each picture to a square chosen on it, as the desktop
// program's chooser does; a picture it does not lie inside is refused and
// the others are converted.
TEST_F(Converter, ASquareChosenOnThePictureIsCutOutOrTheInputRefused)
{
    writeGradientBitmap(dir.path("wide.bmp"), 120, 80);
    writeGradientBitmap(dir.path("small.bmp"), 60, 40);
    std::filesystem::create_directory(dir.path("out"));
    const Outcome run = convert(dir, {"--square", "50,6,70", "-t", "bmp", "-j", "1", "-o", dir.path("out"),
                                      dir.path("wide.bmp"), dir.path("small.bmp")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, dir.path("small.bmp")
                           + ": The square 50,6,70 does not lie inside the picture of 60 x 40 pixels\n");
    EXPECT_FALSE(fileExists(dir.path("out/small.bmp")));
    kgraph::GSBitmap original, working;
    pipeline::openWhole(dir.path("wide.bmp"), original);
    pipeline::fitToDevice(original, pipeline::SquareWindow{50, 6, 70});
    auto table = kgraph::createColortable(8);
    pipeline::setColortableGrays(*table.get(), pipeline::defaultGrays);
    kgraph::grayfactors_t factors;
    kgraph::normalizeGrayfactors(factors);
    pipeline::convertCopy(original, working, *table.get(), factors, kgraph::adjustment_t{}, kgraph::ditheroptions_t{});
    pipeline::saveBitmap(working, dir.path("engine.bmp"));
    EXPECT_EQ(readFile(dir.path("out/wide.bmp")), readFile(dir.path("engine.bmp")));

    // --fit chosen needs its square: a usage error, nothing converted.
    const Outcome alone = convert(dir, {"--fit", "chosen", dir.path("wide.bmp")});
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("--fit, --square: the chosen fit needs a square X,Y,SIDE"), std::string::npos)
        << alone.err;
}

TEST_F(Converter, OtherPictureFormatsGiveTheSamePictureAsABitmap)
{
    kgraph::GSBitmap picture;
    picture.loadFromFile(dir.path("photo.bmp").c_str(), nullptr, 0);
    PngSpec spec;
    spec.width = spec.height = 90;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x) {
            const auto p = pixelAt(picture, x, 89 - y);
            spec.samples.insert(spec.samples.end(), {static_cast<std::uint16_t>(p[2]), static_cast<std::uint16_t>(p[1]),
                                                     static_cast<std::uint16_t>(p[0])});
        }
    writeFile(dir.path("photo.png"), buildPng(spec));
    const Outcome png = convert(dir, {"-o", dir.path("png.kgs"), "-n", "photo", dir.path("photo.png")});
    ASSERT_EQ(png.status, 0) << png.err;
    const Outcome bmp = convert(dir, {"-o", dir.path("bmp.kgs"), dir.path("photo.bmp")});
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    EXPECT_EQ(readFile(dir.path("png.kgs")), readFile(dir.path("bmp.kgs")));
}

TEST_F(Converter, DamagedPngAndJpegAreRefusedNamingTheFileAndTheCause)
{
    PngSpec spec;
    spec.width = spec.height = 40;
    spec.samples.assign(40 * 40 * 3, 200);
    const Bytes png = buildPng(spec);
    writeFile(dir.path("cut.png"), Bytes(png.begin(), png.end() - 20));
    const Bytes jpeg = readFile(testdata("jpeg/testorig.jpg"));
    writeFile(dir.path("cut-photo.jpg"),
              Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
    writeFile(dir.path("whole.jpg"), jpeg);
    std::filesystem::create_directory(dir.path("out"));
    const Outcome run = convert(dir, {"-q", "-j", "1", "--fit", "pad", "-o", dir.path("out"), dir.path("cut.png"),
                                      dir.path("cut-photo.jpg"), dir.path("whole.jpg")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, dir.path("cut.png") + ": PNG is cut short\n" + dir.path("cut-photo.jpg")
                           + ": JPEG is damaged: Premature end of JPEG file\n");
    EXPECT_TRUE(fileExists(dir.path("out/whole.kgs")));
    EXPECT_FALSE(fileExists(dir.path("out/cut.kgs")));
}

// A valid JPEG whose luminance table has one entry of 127 where 3 was: its
// coefficients reach far beyond those of a photo. Native and WebAssembly
// builds, with or without SIMD, write the one file pinned here by its
// FNV-1a hash (3,384 of its 8,882 bytes once differed between builds).
TEST_F(Converter, ExtremeCoefficientsGiveOneSetOfBytesInEveryBuild)
{
    const Outcome run = convert(dir, {"-q", "-n", "Extreme", "--fit", "crop", "-o", dir.path("extreme.kgs"),
                                      regressions("jpeg/extreme-coefficients.jpg")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes written = readFile(dir.path("extreme.kgs"));
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const unsigned char byte : written)
        hash = (hash ^ byte) * 0x100000001B3u;
    EXPECT_EQ(written.size(), 8882u);
    EXPECT_EQ(hash, 0xEE7618D428F58E94u);
}

// JPEGs whose coefficients times their steps reach far beyond a photo's:
// coded with steps of 1 and written with 8-bit steps up to 255 or 16-bit
// ones up to 65535 (above 32767 too, which a decoder holding steps in 16
// bits takes as negative), gray and colour, in each coding, each at a size
// the crop fit decodes at 1/1, 1/2, 1/4 and 1/8. 67 of 246 such files once
// gave other bytes under node than natively: the library's C code reckoned
// with other integer widths there.
TEST_F(Converter, ExtremeQuantisationStepsGiveTheNativeConvertersBytesAtEveryScale)
{
    struct Steps {
        const char* name;
        bool sixteenBits;
        unsigned (*step)(int table, int entry);
    };
    const Steps tables[] = {
        {"255", false, [](int, int) { return 255u; }},
        {"varied8", false, [](int table, int entry) { return static_cast<unsigned>(entry * 37 + table * 11) % 255 + 1; }},
        {"moderate16", true, [](int table, int entry) { return 256u + static_cast<unsigned>(entry * 300 + table); }},
        {"aroundthesign16", true, [](int table, int entry) { return 32736u + static_cast<unsigned>(entry + table); }},
        {"high16", true, [](int table, int entry) { return 65535u - static_cast<unsigned>(entry * 97 + table); }},
    };
    // The crop fit's side decides the scale: below 640 pixels 1/1, then
    // 1/2 up to 1279, 1/4 up to 2559, 1/8 beyond.
    const unsigned sides[][2] = {{300, 200}, {700, 660}, {1300, 1290}, {2600, 2570}};
    std::filesystem::create_directory(dir.path("in"));
    std::vector<std::string> inputs;
    int made = 0;
    for (const Steps& steps : tables)
        for (const auto& side : sides) {
            JpegRecipe recipe;
            recipe.width = side[0];
            recipe.height = side[1];
            recipe.colour = made % 3 != 0;
            recipe.subsampled = made % 3 == 1;
            recipe.progressive = made % 4 == 1;
            recipe.arithmetic = made % 4 == 2;
            recipe.sixteenBitTables = steps.sixteenBits;
            recipe.writtenStep = steps.step;
            // A flat gradient with a block of noise here and there: the
            // noise gives the large coefficients, the rest costs no bytes.
            recipe.pixel = [](unsigned x, unsigned y, int channel) {
                const unsigned block = (x / 8) * 7 + (y / 8) * 13;
                if (block % 23 == 0)
                    return static_cast<unsigned char>((x * 2654435761u ^ y * 40503u ^ static_cast<unsigned>(channel) * 977u) >> 13);
                return static_cast<unsigned char>(60 + (x + y) / 64 + static_cast<unsigned>(channel) * 30);
            };
            const std::string name = dir.path("in/" + std::string(steps.name) + "-" + std::to_string(side[0]) + ".jpg");
            writeFile(name, makeJpeg(recipe));
            inputs.push_back(name);
            ++made;
        }
    EXPECT_EQ(expectTheNativeConvertersAnswer(dir, {"--fit", "crop"}, inputs), inputs.size());
}

// Bitmap headers claiming widths and heights near the powers of two where
// a size of 32 bits (WebAssembly's) wraps, at every bit count: a header,
// its palette and, where they take at most 16 KB, its rows. Each fit and
// stretch gives the native converter's answer, file for file. Before, 27
// of 240 such headers stopped node ("RuntimeError: divide by zero", the
// batch's next inputs never converted) and others were converted that the
// native converter refuses as too large.
TEST_F(Converter, CraftedBitmapHeadersGiveTheNativeConvertersAnswerInEveryStretch)
{
    const std::uint32_t widths[] = {1,        (1u << 15) - 1, 1u << 15, (1u << 16) + 1, 1u << 24,
                                    1u << 28, (1u << 29) + 1, 1u << 30, 0x55555556u,    0x7FFFFFFFu};
    const std::uint32_t heights[] = {1, 1u << 15, 1u << 30, 0x7FFFFFFFu};
    const unsigned bitCounts[] = {1, 2, 4, 8, 24, 32};
    std::filesystem::create_directory(dir.path("in"));
    std::vector<std::string> inputs;
    std::size_t withRows = 0;
    for (const std::uint32_t width : widths)
        for (const std::uint32_t height : heights)
            for (const unsigned bits : bitCounts) {
                BmpSpec spec;
                spec.width = static_cast<std::int32_t>(width);
                spec.height = static_cast<std::int32_t>(height);
                spec.bitCount = static_cast<std::uint16_t>(bits);
                for (unsigned i = 0; bits <= 8 && i < (1u << bits); ++i)
                    spec.palette.push_back(i * 0x010101u * (255u / ((1u << bits) - 1)));
                const std::uint64_t rowBytes = (std::uint64_t{width} * bits + 31) / 32 * 4 * height;
                if (rowBytes <= (std::uint64_t{16} << 10)) {
                    spec.rows.assign(static_cast<std::size_t>(rowBytes), 0x5A);
                    ++withRows;
                }
                const std::string name = dir.path("in/" + std::to_string(width) + "x" + std::to_string(height) + "-"
                                                  + std::to_string(bits) + ".bmp");
                writeFile(name, buildBmp(spec));
                inputs.push_back(name);
            }
    ASSERT_EQ(inputs.size(), 240u);
    EXPECT_EQ(withRows, 13u);
    // The issue's file: 118 bytes claiming 2^30 x 2^30 at 4 bits.
    EXPECT_EQ(readFile(dir.path("in/1073741824x1073741824-4.bmp")).size(), 118u);
    // Best quality stretches by area, as the rows with the area stretch do.
    const std::vector<std::vector<std::string>> runs = {{"--fit", "pad"},
                                                        {"--fit", "pad", "--stretch", "area"},
                                                        {"--fit", "crop", "--stretch", "area"},
                                                        {"--stretch", "area"},
                                                        {"--fit", "chosen", "--square", "0,0,1"},
                                                        {"--fit", "chosen", "--square", "0,0,1", "--stretch", "area"}};
    for (const auto& options : runs) {
        std::string trace;
        for (const std::string& option : options)
            trace += " " + option;
        SCOPED_TRACE(trace);
        expectTheNativeConvertersAnswer(dir, options, inputs);
    }
    // What the native converter says of them: the issue's file is too
    // large; a row of 32,767 pixels, 1 pixel high, converts (the last run
    // wrote it).
    const Outcome issue = convert(dir,
                                  {"-q", "--stretch", "area", "--fit", "pad", "-o", dir.path("issue.kgs"),
                                   dir.path("in/1073741824x1073741824-4.bmp")});
    EXPECT_EQ(issue.status, 1);
    EXPECT_EQ(issue.err, dir.path("in/1073741824x1073741824-4.bmp") + ": GSBitmap: Picture is too large!\n");
    EXPECT_TRUE(fileExists(dir.path("tested/32767x1-1.kgs")));
}

// Arithmetic-coded JPEGs ending in rows of one grey, which the encoder
// codes in zero bytes it leaves out, each whole and cut by 6 bytes before
// its end marker: every whole one converts and every cut one is refused,
// under node as natively.
TEST_F(Converter, ArithmeticCodedJpegsEndingFlatConvertAndCutOnesAreRefused)
{
    std::filesystem::create_directory(dir.path("in"));
    std::vector<std::string> inputs;
    int made = 0;
    for (const unsigned flatRows : {16u, 64u})
        for (const bool progressive : {false, true})
            for (const unsigned width : {200u, 640u}) {
                JpegRecipe recipe;
                recipe.width = width;
                recipe.height = width * 3 / 4 + flatRows;
                recipe.colour = made++ % 2 == 0;
                recipe.arithmetic = true;
                recipe.progressive = progressive;
                recipe.codingStep = 8;
                const unsigned height = recipe.height;
                recipe.pixel = [height, flatRows](unsigned x, unsigned y, int channel) {
                    if (y >= height - flatRows)
                        return static_cast<unsigned char>(128);
                    const unsigned texture = (x * 2654435761u ^ y * 40503u ^ static_cast<unsigned>(channel) * 977u) >> 13;
                    return static_cast<unsigned char>((texture & 0x3F) + x + y + static_cast<unsigned>(channel) * 40);
                };
                const Bytes jpeg = makeJpeg(recipe);
                const std::string name = dir.path("in/" + std::to_string(made) + (progressive ? "-progressive" : "")
                                                  + "-flat" + std::to_string(flatRows));
                writeFile(name + ".jpg", jpeg);
                Bytes cut(jpeg.begin(), jpeg.end() - 8);
                cut.insert(cut.end(), {0xFF, 0xD9});
                writeFile(name + "-cut.jpg", cut);
                inputs.push_back(name + ".jpg");
                inputs.push_back(name + "-cut.jpg");
            }
    EXPECT_EQ(expectTheNativeConvertersAnswer(dir, {"--fit", "crop"}, inputs), 8u);
    for (const std::string& input : inputs) {
        const bool cut = input.size() > 8 && input.compare(input.size() - 8, 8, "-cut.jpg") == 0;
        const std::string stem = std::filesystem::path(input).stem().string();
        EXPECT_EQ(fileExists(dir.path("tested/" + stem + ".kgs")), !cut) << input;
    }
}

TEST_F(Converter, DeviceFileInputKeepsItsStoredName)
{
    ASSERT_EQ(convert(dir, {"-n", "Stored", "-o", dir.path("first.kgs"), dir.path("photo.bmp")}).status, 0);
    const Outcome run = convert(dir, {"-o", dir.path("second.kgs"), dir.path("first.kgs")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes second = readFile(dir.path("second.kgs"));
    EXPECT_STREQ(reinterpret_cast<const char*>(second.data() + 60), "Stored.kgs");
}

TEST_F(Converter, BatchIntoADirectoryGoesOnPastABadFile)
{
    std::filesystem::create_directory(dir.path("out"));
    writeGradientBitmap(dir.path("second.bmp"), 50, 50);
    writeFile(dir.path("bad.bmp"), {'B', 'M', 1, 2});
    const Outcome run = convert(dir, {"-q", "-j", "2", "-o", dir.path("out"), dir.path("photo.bmp"), dir.path("bad.bmp"),
                                  dir.path("second.bmp")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, dir.path("bad.bmp") + ": GSBitmap: File is not a valid bitmap file!\n");
    EXPECT_TRUE(fileExists(dir.path("out/photo.kgs")));
    EXPECT_TRUE(fileExists(dir.path("out/second.kgs")));
    EXPECT_FALSE(fileExists(dir.path("out/bad.kgs")));
}

TEST_F(Converter, OutputOverItsOwnInputIsRefused)
{
    const Bytes before = readFile(dir.path("photo.bmp"));
    const Outcome run = convert(dir, {"-t", "bmp", dir.path("photo.bmp")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("overwrite the input"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(dir.path("photo.bmp")), before);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* names;
};
void PrintTo(const UsageCase& value, std::ostream* out)
{
    *out << value.name;
}

class ConverterUsage : public Converter, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ConverterUsage, IsRefusedWithExitTwoAndAHint)
{
    std::vector<std::string> arguments = GetParam().arguments;
    if (std::string(GetParam().name) != "NoInput")
        arguments.push_back(dir.path("photo.bmp"));
    const Outcome run = convert(dir, arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().names), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'shadeport-convert --help'"), std::string::npos);
    EXPECT_FALSE(fileExists(dir.path("photo.kgs")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterUsage,
    ::testing::Values(UsageCase{"UnknownPreset", {"--preset", "fast"}, "--preset: 'fast' is neither classic nor best"},
                      UsageCase{"ContrastAbc", {"-c", "abc"}, "--contrast: 'abc' is not a whole number from 0 to 1000"},
                      UsageCase{"NineGrays", {"--grays", "1,2,3,4,5,6,7,8,9"}, "--grays"},
                      UsageCase{"GrayOf300", {"--grays", "0,1,2,3,4,5,6,300"}, "--grays: '300' is not a whole number from 0 to 255"},
                      UsageCase{"EmptyName", {"--name", ""}, "--name"},
                      UsageCase{"NameOf40", {"-n", std::string(40, 'x')}, "--name"},
                      UsageCase{"FactorsOfZero", {"--factors", "0,0,0"}, "--factors"},
                      UsageCase{"TwoFactors", {"--factors", "1,2"}, "--factors"},
                      UsageCase{"UnknownKind", {"-t", "gif"}, "--to"},
                      UsageCase{"UnknownFit", {"--fit", "stretch"}, "--fit"},
                      UsageCase{"UnknownDither", {"--dither", "floyd"}, "--dither: 'floyd'"},
                      UsageCase{"StrengthOver100", {"--strength", "101"}, "--strength: '101' is not a whole number from 0 to 100"},
                      UsageCase{"NegativeStrength", {"--strength", "-1"}, "--strength: '-1' is not a whole number from 0 to 100"},
                      UsageCase{"StrengthAbc", {"--strength", "abc"}, "--strength"},
                      UsageCase{"UnknownStretch", {"--stretch", "nearest"}, "--stretch: 'nearest'"},
                      UsageCase{"NoJobs", {"-j", "0"}, "--jobs"},
                      UsageCase{"UnknownOption", {"--sharpen"}, "--sharpen"},
                      UsageCase{"ContrastBelowZero", {"-c", "-1"}, "--contrast: '-1' is not a whole number from 0 to 1000"},
                      UsageCase{"ContrastOf5000", {"--contrast", "5000"}, "--contrast: '5000' is not a whole number from 0 to 1000"},
                      UsageCase{"BrightnessOf5000", {"-b", "5000"}, "--brightness: '5000' is not a whole number from -100 to 100"},
                      UsageCase{"BrightnessBelow", {"-b", "-101"}, "--brightness: '-101' is not a whole number from -100 to 100"},
                      UsageCase{"FactorBeyondAFloat", {"--factors", "1e40,1,1"}, "--factors: '1e40' is not a number from -1000 to 1000"},
                      UsageCase{"FactorsOverflowingTheirSum", {"--factors", "3e38,3e38,0"}, "--factors: '3e38'"},
                      UsageCase{"FactorOf1001", {"--factors", "0,1001,0"}, "--factors: '1001' is not a number from -1000 to 1000"},
                      UsageCase{"FactorsAddingUpToNearlyZero", {"--factors", "1000,-1000,1e-45"}, "cannot be normalised"},
                      UsageCase{"NameWithTab", {"-n", "a\tb"}, "--name: the PV cannot show U+0009 (a control character)"},
                      UsageCase{"NameWithLineEnd", {"-n", "a\nb"}, "--name: the PV cannot show U+000A"},
                      UsageCase{"NameWithDelete", {"-n", "a\x7F"}, "--name: the PV cannot show U+007F"},
                      UsageCase{"NameWithNoBreakSpace", {"-n", "a\xC2\xA0"}, "--name: the PV cannot show U+00A0"},
                      UsageCase{"NameBeyondTheCodePage", {"-n", "a\xE4\xB8\xAD"}, "--name: the PV cannot show U+4E2D"},
                      UsageCase{"NameOf40Euros", {"-n", [] {
                                     std::string euros;
                                     for (int i = 0; i < 40; ++i)
                                         euros += "\xE2\x82\xAC";
                                     return euros;
                                 }()}, "must have 1 to 39 characters"},
                      UsageCase{"EmptyInputName", {""}, "an INPUT is an empty name"},
                      UsageCase{"NoInput", {"-q"}, "no INPUT"},
                      UsageCase{"FileForTwoInputs", {"-o", "/tmp/x.kgs", "second.bmp"}, "--output"},
                      // Before: taken for no -o, and the output written beside the input.
                      UsageCase{"EmptyOutputName", {"-o", ""}, "--output: an empty name"},
                      UsageCase{"BlankName", {"-n", "   "}, "--name: '   ' is only blanks"},
                      UsageCase{"PanelOfFive", {"--panel", "1,2,3,4,5"},
                                "--panel: '1,2,3,4,5' is not six numbers, one for each level 1 to 6"},
                      UsageCase{"PanelOfSeven", {"--panel", "1,2,3,4,5,6,7"}, "--panel: '1,2,3,4,5,6,7' is not six numbers"},
                      UsageCase{"PanelOf13", {"--panel", "1,1,1,1,1,13"}, "--panel: '13' is not a whole number from 1 to 12"},
                      UsageCase{"PanelOfZero", {"--panel", "0,1,1,1,1,1"}, "--panel: '0' is not a whole number from 1 to 12"},
                      UsageCase{"PanelAbc", {"--panel", "a,b,c,d,e,f"}, "--panel: 'a' is not a whole number from 1 to 12"},
                      UsageCase{"PanelEmpty", {"--panel", ""}, "--panel"},
                      UsageCase{"CalibrationPictureAsPng", {"--calibration-picture", "panel.png"},
                                "--calibration-picture: 'panel.png' is neither a .kgs nor a .bmp file"},
                      UsageCase{"CalibrationPictureWithAnInput", {"--calibration-picture", "panel.kgs"},
                                "--calibration-picture: no INPUT is converted with it"},
                      UsageCase{"OutputADevice", {"-o", "/dev/null"},
                                "--output: '/dev/null' is neither a regular file nor a folder"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(Converter, HelpDescribesEachDitheringOptionInALine)
{
    const Outcome help = convert(dir, {"--help"});
    ASSERT_EQ(help.status, 0);
    // The methods from the engine's list, so a method left out of --help fails here.
    std::string methods;
    for (const kgraph::DitherMethod method : kgraph::ditherMethods)
        if (method != kgraph::DitherMethod::None)
            methods += std::string(kgraph::ditherMethodName(method)) + "|";
    const std::string dither = "    --dither " + methods + "none\n";
    for (const std::string& option : {dither, std::string("    --no-dither\n"), std::string("    --serpentine\n"),
                                      std::string("    --strength PERCENT\n"), std::string("    --linear\n"),
                                      std::string("    --stretch bilinear|area\n"),
                                      std::string("    --preset classic|best\n")}) {
        const std::size_t at = help.out.find(option);
        ASSERT_NE(at, std::string::npos) << option;
        // One line of description, indented below the option.
        const std::size_t line = at + option.size();
        EXPECT_EQ(help.out.compare(line, 8, "        "), 0) << option;
        const std::size_t next = help.out.find('\n', line) + 1;
        EXPECT_NE(help.out.compare(next, 8, "        "), 0) << option;
    }
}

TEST_F(Converter, CalibrationPictureIsWrittenAloneAsTheEngineDrawsIt)
{
    for (const char* name : {"panel.kgs", "panel.bmp"}) {
        const Outcome run = convert(dir, {"--calibration-picture", dir.path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const bool bitmap = std::string(name).find(".bmp") != std::string::npos;
        pipeline::saveCalibrationPicture(dir.path("engine"), bitmap ? pipeline::SaveKind::Bitmap
                                                                    : pipeline::SaveKind::DevicePicture);
        EXPECT_EQ(readFile(dir.path(name)), readFile(dir.path("engine"))) << name;
        std::filesystem::remove(dir.path("engine"));
    }
    // An existing file is replaced; a read-only one only with --force.
    std::filesystem::permissions(dir.path("panel.kgs"), std::filesystem::perms::owner_read);
    if (access(dir.path("panel.kgs").c_str(), W_OK) != 0) {
        EXPECT_EQ(convert(dir, {"--calibration-picture", dir.path("panel.kgs")}).status, 1);
        EXPECT_EQ(convert(dir, {"-f", "--calibration-picture", dir.path("panel.kgs")}).status, 0);
    }
}

TEST_F(Converter, HelpAndVersion)
{
    const Outcome help = convert(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("SYNOPSIS"), std::string::npos);
    EXPECT_NE(help.out.find("--fit square|crop|pad"), std::string::npos);
    const Outcome version = convert(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "shadeport-convert 1.05\n");
}

TEST_F(Converter, ProgressLineOnlyOnATerminal)
{
    if (access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "no script(1) to give the converter a terminal";
    writeGradientBitmap(dir.path("second.bmp"), 40, 40);
    std::filesystem::create_directory(dir.path("out"));
    const std::string command = converterForShell() + " -o " + dir.path("out") + " " + dir.path("photo.bmp")
        + " " + dir.path("second.bmp");
    auto throughTerminal = [&](const std::string& options) {
        const std::string shell = "/usr/bin/script -q -e -c '" + command + options + "' /dev/null < /dev/null > "
            + dir.path("terminal.txt");
        EXPECT_EQ(std::system(shell.c_str()), 0) << shell;
        const Bytes shown = readFile(dir.path("terminal.txt"));
        return std::string(shown.begin(), shown.end());
    };
    const std::string shown = throughTerminal("");
    EXPECT_NE(shown.find("[2/2] "), std::string::npos) << shown;
    EXPECT_EQ(throughTerminal(" -q").find("[1/2]"), std::string::npos);
    // Not a terminal: nothing but errors on stderr.
    const Outcome piped = convert(dir, {"-o", dir.path("out"), dir.path("photo.bmp"), dir.path("second.bmp")});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

namespace {

// The stored name at the start of subfile 0 of a device file.
std::string storedName(const Bytes& file)
{
    if (file.size() < 61)
        return "";
    return reinterpret_cast<const char*>(file.data() + 60);
}

std::vector<std::string> temporaryFilesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".~") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

struct ClashCase {
    const char* name;
    void (*setUp)(const TempDir& dir);
    std::vector<std::string> arguments; // run in the test's folder
    std::vector<std::string> refusals;  // lines of the error output
};
void PrintTo(const ClashCase& value, std::ostream* out)
{
    *out << value.name;
}

class ConverterClash : public Converter, public ::testing::WithParamInterface<ClashCase> {};

} // namespace

TEST_P(ConverterClash, NoInputIsEverWritten)
{
    // e.kgs holds another picture than e.bmp would give.
    writeGradientBitmap(dir.path("e.bmp"), 64, 64);
    ASSERT_EQ(convert(dir, {"-n", "older", "-o", "e.kgs", "photo.bmp"}, dir.dir()).status, 0);
    GetParam().setUp(dir);
    std::map<std::string, Bytes> inputs;
    for (const std::string& argument : GetParam().arguments)
        if (std::filesystem::is_regular_file(dir.path(argument)))
            inputs[argument] = readFile(dir.path(argument));

    const Outcome run = convert(dir, GetParam().arguments, dir.dir());
    EXPECT_EQ(run.status, 1);
    for (const std::string& line : GetParam().refusals)
        EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << line << "\n" << run.err;
    for (const auto& [input, bytes] : inputs)
        EXPECT_EQ(readFile(dir.path(input)), bytes) << input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterClash,
    ::testing::Values(
        ClashCase{"RunOverAFolderAgain",
                  [](const TempDir&) {},
                  {"-q", "e.bmp", "e.kgs"},
                  {"e.bmp: the output e.kgs would overwrite the input e.kgs",
                   "e.kgs: the output e.kgs would overwrite the input itself (name another output with -o, or another "
                   "kind with -t)"}},
        ClashCase{"InputsOrderedTheOtherWay",
                  [](const TempDir&) {},
                  {"e.kgs", "e.bmp"},
                  {"e.bmp: the output e.kgs would overwrite the input e.kgs"}},
        ClashCase{"BitmapOfADeviceFileBesideABitmap",
                  [](const TempDir&) {},
                  {"-t", "bmp", "e.kgs", "e.bmp"},
                  {"e.kgs: the output e.bmp would overwrite the input e.bmp"}},
        ClashCase{"OutputLinkedToAnInput",
                  [](const TempDir& dir) {
                      writeGradientBitmap(dir.path("other.bmp"), 30, 30);
                      std::filesystem::create_symlink("e.bmp", dir.path("other.kgs"));
                  },
                  {"e.bmp", "other.bmp", "-t", "kgs"},
                  {"other.bmp: the output other.kgs would overwrite the input e.bmp"}},
        ClashCase{"OutputHardLinkedToAnInput",
                  [](const TempDir& dir) {
                      writeGradientBitmap(dir.path("other.bmp"), 30, 30);
                      std::filesystem::create_hard_link(dir.path("photo.bmp"), dir.path("other.kgs"));
                  },
                  {"other.bmp", "photo.bmp"},
                  {"other.bmp: the output other.kgs would overwrite the input photo.bmp"}},
        ClashCase{"TwoInputsOfOneOutput",
                  [](const TempDir& dir) {
                      std::filesystem::create_directory(dir.path("out"));
                      std::filesystem::create_directory(dir.path("sub"));
                      writeGradientBitmap(dir.path("sub/photo.bmp"), 30, 30);
                  },
                  {"-o", "out", "photo.bmp", "sub/photo.bmp", "e.kgs"},
                  {"sub/photo.bmp: the output out/photo.kgs is already written for the earlier input photo.bmp"}},
        // On a memory card (FAT, exFAT), macOS or a Windows share both
        // would write one file, and the first picture would be lost.
        ClashCase{"NamesThatDifferOnlyInCase",
                  [](const TempDir& dir) {
                      writeGradientBitmap(dir.path("x.bmp"), 30, 30);
                      writeGradientBitmap(dir.path("X.dib"), 20, 20);
                  },
                  {"x.bmp", "X.dib"},
                  {"X.dib: the output X.kgs is already written for the earlier input x.bmp (as x.kgs, one file "
                   "where case does not count: the names are one under Unicode's full case folding, as a memory card may "
                   "take them)"}},
        ClashCase{"FoldersThatDifferOnlyInTheNamesCase",
                  [](const TempDir& dir) {
                      std::filesystem::create_directory(dir.path("out"));
                      std::filesystem::create_directory(dir.path("a"));
                      std::filesystem::create_directory(dir.path("b"));
                      writeGradientBitmap(dir.path("a/pic.bmp"), 30, 30);
                      writeGradientBitmap(dir.path("b/PIC.bmp"), 20, 20);
                  },
                  {"-o", "out/", "a/pic.bmp", "b/PIC.bmp"},
                  {"b/PIC.bmp: the output out/PIC.kgs is already written for the earlier input a/pic.bmp (as "
                   "out/pic.kgs, one file where case does not count: the names are one under Unicode's full "
                   "case folding, as a memory card may take them)"}},
        // Here, where the file system tells every spelling apart, the
        // rule of a card that folds fully decides.
        ClashCase{"SharpSAndDoubleSWhereTheFileSystemCannotSay",
                  [](const TempDir& dir) {
                      writeGradientBitmap(dir.path("stra\xC3\x9F" "e.bmp"), 30, 30);
                      writeGradientBitmap(dir.path("STRASSE.bmp"), 20, 20);
                  },
                  {"stra\xC3\x9F" "e.bmp", "STRASSE.bmp"},
                  {"STRASSE.bmp: the output STRASSE.kgs is already written for the earlier input stra\xC3\x9F" "e.bmp "
                   "(as stra\xC3\x9F" "e.kgs, one file where case does not count: the names are one under Unicode's "
                   "full case folding, as a memory card may take them)"}},
        ClashCase{"DeviceFileInCapitalsBesideItselfWhereTheFileSystemCannotSay",
                  [](const TempDir& dir) {
                      ASSERT_EQ(convert(dir, {"-n", "older", "-o", "PHOTO.KGS", "photo.bmp"}, dir.dir()).status, 0);
                  },
                  {"-c", "300", "PHOTO.KGS"},
                  {"PHOTO.KGS: the output PHOTO.kgs would be one file with the input itself where case does not count "
                   "(the names are one under Unicode's full case folding, as a memory card may take them; name another "
                   "output with -o, or another kind with -t)"}},
        ClashCase{"LatinCapitalsFoldToo",
                  [](const TempDir& dir) {
                      writeGradientBitmap(dir.path("\xC3\xA9t\xC3\xA9.bmp"), 30, 30);
                      writeGradientBitmap(dir.path("\xC3\x89T\xC3\x89.bmp"), 20, 20);
                  },
                  {"\xC3\xA9t\xC3\xA9.bmp", "\xC3\x89T\xC3\x89.bmp"},
                  {"\xC3\x89T\xC3\x89.bmp: the output \xC3\x89T\xC3\x89.kgs is already written for the earlier "
                   "input \xC3\xA9t\xC3\xA9.bmp (as \xC3\xA9t\xC3\xA9.kgs, one file where case does not count: "
                   "the names are one under Unicode's full case folding, as a memory card may take them)"}}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

TEST_F(Converter, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo(dir.path("pipe.bmp").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.path("pipe").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.path("folder.bmp"));
    const Outcome run = convert(dir, {"-q", "pipe.bmp", "pipe", "folder.bmp", "photo.bmp"}, dir.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pipe.bmp: not a regular file\npipe: not a regular file\nfolder.bmp: not a regular file\n");
    EXPECT_TRUE(fileExists(dir.path("photo.kgs")));
}

struct NameCase {
    const char* name;
    std::string fileName;
    std::string stored; // in the device's character set
    std::string warning;
};
void PrintTo(const NameCase& value, std::ostream* out)
{
    *out << value.name;
}

class ConverterDefaultName : public Converter, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ConverterDefaultName, FollowsTheNameRuleAndSaysWhatChanged)
{
    if (GetParam().fileName.find('\xFF') != std::string::npos)
        SKIP_UNDER_ANOTHER_COMMAND("a file name that is not UTF-8");
    const std::string input = GetParam().fileName + ".bmp";
    std::filesystem::copy_file(dir.path("photo.bmp"), dir.path(input));
    const Outcome run = convert(dir, {input}, dir.dir());
    ASSERT_EQ(run.status, 0) << run.err;
    // The file name as messages show it: its control characters escaped.
    EXPECT_EQ(run.err,
              GetParam().warning.empty() ? "" : pipeline::printable(input) + ": warning: " + GetParam().warning + "\n");
    EXPECT_EQ(storedName(readFile(dir.path(GetParam().fileName + ".kgs"))), GetParam().stored + ".kgs");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterDefaultName,
    ::testing::Values(
        NameCase{"Plain", "holiday", "holiday", ""},
        NameCase{"Accents", "\xC3\x89t\xC3\xA9", "\x81t\x91", ""},
        NameCase{"Euro", "5\xE2\x82\xAC", "5\xE7", ""},
        NameCase{"ControlCharacter", "ctl\x01x", "ctl_x",
                 "device file name \"ctl_x\": \"_\" stands for U+0001 (a control character), which the PV cannot show"},
        NameCase{"TabAndDelete", "a\tb\x7F", "a_b_",
                 "device file name \"a_b_\": \"_\" stands for U+0009 (a control character), U+007F (a control "
                 "character), which the PV cannot show"},
        NameCase{"NoBreakSpace", "a\xC2\xA0z", "a_z",
                 "device file name \"a_z\": \"_\" stands for U+00A0 '\xC2\xA0', which the PV cannot show"},
        NameCase{"NotUtf8", "x\xFF", "x_",
                 "device file name \"x_\": \"_\" stands for the byte 0xFF, which is not UTF-8, which the PV cannot "
                 "show"},
        NameCase{"Exactly39", std::string(39, 'n'), std::string(39, 'n'), ""},
        NameCase{"TooLong", "my_very_long_holiday_photo_from_summer_2023", "my_very_long_holiday_photo_from_summer_",
                 "device file name cut to 39 characters: \"my_very_long_holiday_photo_from_summer_\""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(Converter, DeviceFileWithoutAStoredNameGetsItsFileName)
{
    // A name whose one character the device tables turn into 0x00 is stored empty.
    kgraph::GSBitmap original, working;
    pipeline::openBitmap(dir.path("photo.bmp"), original);
    auto table = kgraph::createColortable(8);
    kgraph::resetColortable(*table.get());
    pipeline::convertCopy(original, working, *table.get(), kgraph::grayfactors_t{}, {}, true);
    kpv::KGSFile device;
    pipeline::saveDevicePicture(working, "\x01", device, dir.path("unnamed.kgs"));
    ASSERT_EQ(storedName(readFile(dir.path("unnamed.kgs"))), ".kgs");

    const Outcome run = convert(dir, {"-o", dir.path("named.kgs"), dir.path("unnamed.kgs")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(storedName(readFile(dir.path("named.kgs"))), "unnamed.kgs");
}

TEST_F(Converter, ReadOnlyOutputIsReplacedOnlyWithForce)
{
    SKIP_UNDER_ANOTHER_COMMAND("file modes");
    writeFile(dir.path("photo.kgs"), {1, 2, 3});
    chmod(dir.path("photo.kgs").c_str(), 0444);
    const Outcome refused = convert(dir, {"photo.bmp"}, dir.dir());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "photo.kgs: is read-only (--force replaces it)\n");
    EXPECT_EQ(readFile(dir.path("photo.kgs")), (Bytes{1, 2, 3}));

    const Outcome forced = convert(dir, {"--force", "photo.bmp"}, dir.dir());
    EXPECT_EQ(forced.status, 0) << forced.err;
    EngineSettings settings;
    settings.name = "photo";
    EXPECT_EQ(readFile(dir.path("photo.kgs")), engineOutput(dir, dir.path("photo.bmp"), settings, false));
}

TEST_F(Converter, OutputNamesUpTo255BytesAreWritten)
{
    for (std::size_t length : {242u, 250u, 255u}) {
        const std::string output = std::string(length - 4, 'o') + ".bmp";
        const Outcome run = convert(dir, {"-o", output, "photo.bmp"}, dir.dir());
        EXPECT_EQ(run.status, 0) << length << run.err;
        EXPECT_EQ(readFile(dir.path(output)).size(), 11766u) << length;
    }
    EXPECT_EQ(temporaryFilesIn(dir.dir()), std::vector<std::string>{});
}

TEST_F(Converter, MessagesNameTheFileAndTheCause)
{
    // A file size limit makes every write past 2 KiB fail as a full disk would.
    writeFile(dir.path("photo.kgs"), {1, 2, 3});
    const Outcome full = convert(
        dir, {"/bin/sh", "-c", "ulimit -f 4 && trap '' XFSZ && exec " + converterForShell() + " \"$@\"", "sh", "photo.bmp"},
        dir.dir());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "photo.kgs: cannot write: File too large\n");
    EXPECT_EQ(readFile(dir.path("photo.kgs")), (Bytes{1, 2, 3}));
    EXPECT_EQ(temporaryFilesIn(dir.dir()), std::vector<std::string>{});

    const Outcome missing = convert(dir, {"missing.bmp", "missing.png"}, dir.dir());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "missing.bmp: cannot read: No such file or directory\nmissing.png: cannot read: No such file or directory\n");

    // A PNG whose header claims 30000 x 30000 pixels.
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& chunk : {pngChunk("IHDR", {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0}), pngChunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    writeFile(dir.path("huge.png"), png);
    const Outcome huge = convert(dir, {"huge.png"}, dir.dir());
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, "huge.png: PNG of 30000 x 30000 pixels is over the limit of 2^28 pixels\n");
}

TEST_F(Converter, EmptyInputNameIsAUsageErrorWithoutToolkitLines)
{
    const Outcome run = convert(dir, {"", "photo.bmp"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "shadeport-convert: an INPUT is an empty name\nTry 'shadeport-convert --help' for more "
                       "information.\n");
}

namespace {

// A batch of 100 pictures into the folder out.
class ConverterInterrupted : public Converter {
protected:
    void SetUp() override
    {
        Converter::SetUp();
        writeGradientBitmap(dir.path("p.bmp"), 200, 200);
        // One job: the batch then lasts long enough for a signal to land in it
        // even when the machine is busy.
        arguments = {"-q", "-j", "1", "-o", "out"};
        for (int i = 0; i < 100; ++i) {
            const std::string name = platform::Format("p%03d.bmp", i);
            std::filesystem::copy_file(dir.path("p.bmp"), dir.path(name));
            arguments.push_back(name);
        }
        std::filesystem::create_directory(dir.path("out"));
    }

    // Starts the batch, sends `signal` once `written` outputs are there
    // and returns the signal that ended it.
    int interrupt(int signal, std::size_t written)
    {
        const pid_t pid = start(dir, arguments, dir.dir());
        for (int waited = 0; waited < 20000; ++waited) {
            std::size_t entries = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path("out"))) {
                (void)entry;
                ++entries;
            }
            if (entries >= written)
                break;
            usleep(500);
        }
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
    }

    // Every output is a whole device file of its input.
    std::size_t checkOutputs()
    {
        std::size_t whole = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path("out"))) {
            const std::string name = entry.path().filename().string();
            if (name.find(".~") != std::string::npos)
                continue;
            kpv::KGSFile file;
            EXPECT_NO_THROW(file.loadFromFile(entry.path().c_str())) << name;
            EXPECT_EQ(file.getName(), name) << name;
            ++whole;
        }
        return whole;
    }

    std::vector<std::string> arguments;
};

} // namespace

TEST_F(ConverterInterrupted, SigintAndSigtermLeaveNoTemporaryFile)
{
    SKIP_UNDER_ANOTHER_COMMAND("signals");
    for (int signal : {SIGINT, SIGTERM}) {
        for (std::size_t written : {1u, 10u, 25u, 40u}) {
            std::filesystem::remove_all(dir.path("out"));
            std::filesystem::create_directory(dir.path("out"));
            EXPECT_EQ(interrupt(signal, written), signal) << "after " << written;
            EXPECT_EQ(temporaryFilesIn(dir.path("out")), std::vector<std::string>{}) << "after " << written;
            EXPECT_LT(checkOutputs(), 100u) << "the batch ended before the signal";
        }
    }
    // What a shell running the batch reports for each.
    for (auto [signal, status] : {std::pair{SIGINT, "130"}, std::pair{SIGTERM, "143"}}) {
        std::vector<std::string> shell = {"/bin/sh", "-c", "\"$0\" \"$@\"; echo $? >&2", SHADEPORT_CONVERT};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        std::filesystem::remove_all(dir.path("out"));
        std::filesystem::create_directory(dir.path("out"));
        const pid_t pid = start(dir, shell, dir.dir());
        // The signal goes to the converter once it runs and has written its
        // first output: sent to the shell's child before it has become the
        // converter, it would reach the shell's own handler and be lost.
        std::string converter;
        bool converting = false;
        for (int waited = 0; !converting && waited < 20000; ++waited, usleep(500)) {
            std::ifstream children(platform::Format("/proc/%d/task/%d/children", pid, pid));
            converter.clear();
            children >> converter;
            std::error_code ignored;
            converting = !converter.empty()
                && std::filesystem::equivalent(platform::Format("/proc/%s/exe", converter.c_str()),
                                               SHADEPORT_CONVERT_PROCESS, ignored)
                && !std::filesystem::is_empty(dir.path("out"), ignored);
        }
        ASSERT_TRUE(converting) << "no converter started by the shell";
        kill(static_cast<pid_t>(std::stol(converter)), signal);
        // After any line of the shell's own about the signal.
        const std::string said = finish(dir, pid).err;
        EXPECT_EQ(said.substr(said.size() < 4 ? 0 : said.size() - 4), std::string(status) + "\n") << said;
    }
}

TEST_F(ConverterInterrupted, AfterSigkillTheNextRunLeavesNoTemporaryFile)
{
    SKIP_UNDER_ANOTHER_COMMAND("signals and process ids");
    std::size_t left = 0;
    for (int round = 0; round < 20 && left == 0; ++round) {
        EXPECT_EQ(interrupt(SIGKILL, 5 + static_cast<std::size_t>(round) * 4), SIGKILL);
        left = temporaryFilesIn(dir.path("out")).size();
    }
    // One left by hand too, in case no kill landed while a file was written.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    writeFile(dir.path("out/" + platform::temporaryFileName("p007.kgs", child, 3)), {1});
    // Not of this run's outputs, or of a process that still runs: kept.
    const std::vector<std::string> kept = {platform::temporaryFileName("q.kgs", child, 1),
                                           platform::temporaryFileName("p008.kgs", getpid(), 1)};
    for (const std::string& name : kept)
        writeFile(dir.path("out/" + name), {1});

    const Outcome run = convert(dir, arguments, dir.dir());
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> remaining = temporaryFilesIn(dir.path("out"));
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, (std::vector<std::string>{kept[1], kept[0]}));
    EXPECT_EQ(checkOutputs(), 100u);
    std::cout << "[ figures  ] temporary files left by the SIGKILL rounds: " << left << "\n";
}

TEST_F(Converter, SettingsFileAppliesAndLaterOptionsOverrideSingleValues)
{
    writeGradientBitmap(dir.path("wide.bmp"), 120, 80);
    const std::string text = "contrast=150\nbrightness=-20\ndithering=off\nfactors=1,1,2\n"
                             "grays=0,20,40,60,80,100,120,140\nfit=pad\n";
    writeFile(dir.path("tuned.ini"), Bytes(text.begin(), text.end()));
    EngineSettings settings;
    settings.adjustment = {150, -20};
    settings.dithering = false;
    settings.factors = {1, 1, 2};
    settings.grays = {0, 20, 40, 60, 80, 100, 120, 140};
    settings.fit = pipeline::Fit::Pad;

    const Outcome run = convert(dir, {"--settings", dir.path("tuned.ini"), "-o", dir.path("file.bmp"), dir.path("wide.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.path("file.bmp")), engineOutput(dir, dir.path("wide.bmp"), settings, true));

    // An option before the file is replaced by it, one after it wins.
    const Outcome overridden = convert(dir, {"-c", "300", "--settings", dir.path("tuned.ini"), "-b", "10", "-o",
                                             dir.path("over.bmp"), dir.path("wide.bmp")});
    ASSERT_EQ(overridden.status, 0) << overridden.err;
    settings.adjustment = {150, 10};
    EXPECT_EQ(readFile(dir.path("over.bmp")), engineOutput(dir, dir.path("wide.bmp"), settings, true));
}

TEST_F(Converter, SettingsFileWithAMethodGivesTheBytesOfTheSameOptions)
{
    const std::string text = "method=atkinson\nserpentine=on\nstrength=70\nlinear=on\nstretch=area\n";
    writeFile(dir.path("dither.ini"), Bytes(text.begin(), text.end()));
    const Outcome byFile = convert(dir, {"--settings", dir.path("dither.ini"), "-o", dir.path("file.bmp"), dir.path("photo.bmp")});
    ASSERT_EQ(byFile.status, 0) << byFile.err;
    const Outcome byOptions = convert(dir, {"--dither", "atkinson", "--serpentine", "--strength", "70", "--linear",
                                            "--stretch", "area", "-o", dir.path("options.bmp"), dir.path("photo.bmp")});
    ASSERT_EQ(byOptions.status, 0) << byOptions.err;
    EXPECT_EQ(readFile(dir.path("file.bmp")), readFile(dir.path("options.bmp")));
    EXPECT_NE(readFile(dir.path("file.bmp")), engineOutput(dir, dir.path("photo.bmp"), {}, true));

    // Options after the file override its dithering; the switch's off wins over its method.
    const Outcome overridden = convert(dir, {"--settings", dir.path("dither.ini"), "--dither", "bayer4", "--stretch",
                                             "bilinear", "-o", dir.path("over.bmp"), dir.path("photo.bmp")});
    ASSERT_EQ(overridden.status, 0) << overridden.err;
    EngineSettings settings;
    settings.dither = {kgraph::DitherMethod::Bayer4, true, 70, true};
    EXPECT_EQ(readFile(dir.path("over.bmp")), engineOutput(dir, dir.path("photo.bmp"), settings, true));
    const std::string off = text + "dithering=off\n";
    writeFile(dir.path("off.ini"), Bytes(off.begin(), off.end()));
    const Outcome switchedOff = convert(dir, {"--settings", dir.path("off.ini"), "-o", dir.path("off.bmp"), dir.path("photo.bmp")});
    ASSERT_EQ(switchedOff.status, 0) << switchedOff.err;
    settings.dithering = false;
    settings.stretch = pipeline::Stretch::Area;
    EXPECT_EQ(readFile(dir.path("off.bmp")), engineOutput(dir, dir.path("photo.bmp"), settings, true));
}

TEST_F(Converter, DamagedSettingsFileIsAUsageErrorNamingTheKey)
{
    const std::string text = "contrast=150\ngrays=0,20,40\n";
    writeFile(dir.path("bad.ini"), Bytes(text.begin(), text.end()));
    const Outcome run = convert(dir, {"--settings", dir.path("bad.ini"), dir.path("photo.bmp")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--settings: " + dir.path("bad.ini")
                           + ": Settings file, line 2: grays: '0,20,40' is not eight gray values"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fileExists(dir.path("photo.kgs")));
    const Outcome missing = convert(dir, {"--settings", dir.path("none.ini"), dir.path("photo.bmp")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("none.ini"), std::string::npos) << missing.err;
}

namespace {

// How many pixels of a 4-bit 160 x 146 result bitmap sit at each level.
std::vector<std::size_t> levelsOfBitmap(const Bytes& file)
{
    std::vector<std::size_t> counts(16, 0);
    const std::size_t rows = file[10] | file[11] << 8 | file[12] << 16;
    for (std::size_t row = 0; row < 146; ++row)
        for (std::size_t x = 0; x < 160; ++x) {
            const unsigned char pair = file.at(rows + row * 80 + x / 2);
            ++counts[x % 2 ? pair & 0x0F : pair >> 4];
        }
    counts.resize(8);
    return counts;
}

} // namespace

TEST_F(Converter, SpreadUsesEveryLevelOfADullPhotoAndSaysItsPoints)
{
    writeDullPhoto(dir.path("dull.bmp"));
    const Outcome plain = convert(dir, {"-t", "bmp", "-o", dir.path("plain.bmp"), dir.path("dull.bmp")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto before = levelsOfBitmap(readFile(dir.path("plain.bmp")));
    EXPECT_EQ(before[0], 0u);
    EXPECT_EQ(before[7], 0u);

    const Outcome spread = convert(dir, {"--spread", "-v", "-t", "bmp", "-o", dir.path("spread.bmp"), dir.path("dull.bmp")});
    ASSERT_EQ(spread.status, 0) << spread.err;
    const auto after = levelsOfBitmap(readFile(dir.path("spread.bmp")));
    EXPECT_EQ(levelsUsed(after).size(), 8u);
    EXPECT_GE(after[0] * 100, 160u * 146);
    EXPECT_GE(after[7] * 100, 160u * 146);

    // -v names the points, which are those of the engine's spread.
    kgraph::GSBitmap original;
    pipeline::PictureArea area;
    pipeline::openPicture(dir.path("dull.bmp"), original, pipeline::Fit::Square, pipeline::Stretch::Bilinear, &area);
    const kgraph::tones_t points = pipeline::spreadTones(original, {}, {}, area, {});
    EXPECT_NE(spread.out.find(dir.path("dull.bmp") + " -> " + dir.path("spread.bmp") + ": black point "
                              + std::to_string(points.black)
                              + ", white point " + std::to_string(points.white)),
              std::string::npos)
        << spread.out;
    EngineSettings settings;
    settings.tones = points;
    EXPECT_EQ(readFile(dir.path("spread.bmp")), engineOutput(dir, dir.path("dull.bmp"), settings, true));

    // spread=on in a settings file is the same, and the file's gamma stays.
    const std::string text = "spread=on\ngamma=1.5\n";
    writeFile(dir.path("spread.ini"), Bytes(text.begin(), text.end()));
    const Outcome byFile
        = convert(dir, {"--settings", dir.path("spread.ini"), "-t", "bmp", "-o", dir.path("file.bmp"), dir.path("dull.bmp")});
    ASSERT_EQ(byFile.status, 0) << byFile.err;
    EXPECT_EQ(byFile.out, "");
    settings.tones.gamma = 150;
    EXPECT_EQ(readFile(dir.path("file.bmp")), engineOutput(dir, dir.path("dull.bmp"), settings, true));
}

TEST_F(Converter, SpreadTakesEachPictureOnItsOwnAndLeavesPadBandsOut)
{
    // A dark and a light ramp, and the light one padded from a wide picture.
    writeBitmap(dir.path("dark.bmp"), 64, 64, [](int x, int, int) { return static_cast<unsigned char>(20 + x / 2); });
    writeBitmap(dir.path("light.bmp"), 64, 64, [](int x, int, int) { return static_cast<unsigned char>(180 + x / 2); });
    writeBitmap(dir.path("wide.bmp"), 128, 64, [](int x, int, int) { return static_cast<unsigned char>(180 + x / 4); });
    const Outcome run = convert(dir, {"--spread", "-v", "--fit", "pad", "-j", "1", "-o", dir.path(""), dir.path("dark.bmp"),
                                      dir.path("light.bmp"), dir.path("wide.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"dark", "light", "wide"}) {
        kgraph::GSBitmap original;
        pipeline::PictureArea area;
        pipeline::openPicture(dir.path(std::string(name) + ".bmp"), original, pipeline::Fit::Pad,
                              pipeline::Stretch::Bilinear, &area);
        const kgraph::tones_t points = pipeline::spreadTones(original, {}, {}, area, {});
        EXPECT_NE(run.out.find(dir.path(std::string(name) + ".bmp") + " -> " + dir.path(std::string(name) + ".kgs")
                               + ": black point " + std::to_string(points.black)
                               + ", white point " + std::to_string(points.white)),
                  std::string::npos)
            << run.out;
        if (std::string(name) == "dark") {
            EXPECT_LE(points.white, 52);
        } else if (std::string(name) == "light") {
            EXPECT_GE(points.black, 180);
        } else {
            // The white bands of the padded picture do not count.
            EXPECT_LE(points.white, 212);
        }
    }
}

TEST_F(Converter, TonesOutOfRangeAreRefusedNamingTheOptionOrTheLine)
{
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } refused[] = {
        {{"--black", "256"}, "--black: "},
        {{"--black", "-1"}, "--black: "},
        {{"--white", "256"}, "--white: "},
        {{"--gamma", "0.19"}, "--gamma: '0.19' is not a number from 0.2 to 5"},
        {{"--gamma", "5.01"}, "--gamma: '5.01' is not a number from 0.2 to 5"},
        {{"--gamma", "1.234"}, "--gamma: '1.234'"},
        {{"--gamma", "abc"}, "--gamma: 'abc'"},
        {{"--black", "200", "--white", "200"}, "the black point 200 is not below the white point 200"},
        {{"--white", "10", "--black", "11"}, "the black point 11 is not below the white point 10"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> arguments = r.arguments;
        arguments.push_back(dir.path("photo.bmp"));
        const Outcome run = convert(dir, arguments);
        EXPECT_EQ(run.status, 2) << r.message;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_FALSE(fileExists(dir.path("photo.kgs")));
    }
    // Neither limited nor taken from a settings file: the line is named.
    const struct {
        const char* text;
        const char* message;
    } lines[] = {
        {"black=10\nwhite=300\n", "line 2: white: "},
        {"white=100\nblack=100\n", "line 2: black: "},
        {"gamma=0.1\n", "line 1: gamma: '0.1' is not a number from 0.2 to 5"},
        {"contrast=100\n\nblack=255\n", "line 3: black: "},
    };
    for (const auto& line : lines) {
        const std::string text = line.text;
        writeFile(dir.path("tones.ini"), Bytes(text.begin(), text.end()));
        const Outcome run = convert(dir, {"--settings", dir.path("tones.ini"), dir.path("photo.bmp")});
        EXPECT_EQ(run.status, 2) << line.text;
        EXPECT_NE(run.err.find(line.message), std::string::npos) << run.err;
        EXPECT_FALSE(fileExists(dir.path("photo.kgs")));
    }
}

namespace {

// Every kind of input the converter reads, and ones it refuses: the files
// of a batch for each row of the exactness table below.
std::vector<std::string> everyKindOfInput(const TempDir& dir)
{
    const char* pictures[] = {
        "photo/testorig-square.bmp", "bmpsuite/g/pal1.bmp",   "bmpsuite/g/pal4.bmp",     "bmpsuite/g/pal8.bmp",
        "bmpsuite/g/pal8os2.bmp",    "bmpsuite/g/rgb24.bmp",  "bmpsuite/g/rgb32.bmp",    "bmpsuite/g/pal8topdown.bmp",
        "bmpsuite/g/rgb16.bmp",      "pngsuite/basn0g01.png", "pngsuite/basn0g16.png",   "pngsuite/basn2c16.png",
        "pngsuite/basn3p04.png",     "pngsuite/basi6a08.png", "pngsuite/basn4a16.png",   "pngsuite/basi0g04.png",
        "jpeg/testorig.jpg",         "jpeg/testprog.jpg",     "jpeg/testimgari.jpg",     "jpeg/testcmyk.jpg",
        "jpeg/monkey12.jpg",         "jpeg/testimgint.jpg",   "webp/test.webp",          "webp/photo-lossy.webp",
        "webp/photo-lossless-alpha.webp", "tiff/rgb-3c-8b.tiff", "tiff/rgb-3c-16b.tiff", "tiff/palette-1c-4b.tiff",
        "tiff/minisblack-2c-8b-alpha.tiff", "tiff/miniswhite-1c-1b.tiff", "tiff/quad-tile.jpg.tiff",
        "tiff/photo-deflate.tif",    "tiff/photo-two-pages.tif", "gif/photo.gif",      "gif/photo-interlaced.gif",
        "gif/frame-on-canvas.gif",
    };
    const char* refused[] = {
        "bmp/index-beyond-palette.bmp", "bmp/rows-cut-short.bmp",   "bmp/dimensions-of-2-gigapixels.bmp",
        "jpeg/cut-in-the-scan.jpg",     "png/announces-30000-squared.png", "kgs/group-counts-over-2920.kgs",
        "kgs/negative-offset.kgs",
    };
    std::vector<std::string> inputs;
    auto take = [&](const std::string& from, const std::string& relative) {
        std::string name = relative;
        std::replace(name.begin(), name.end(), '/', '-');
        std::filesystem::copy_file(from, dir.path("in/" + name));
        inputs.push_back(dir.path("in/" + name));
    };
    std::filesystem::create_directories(dir.path("in"));
    for (const char* picture : pictures)
        take(testdata(picture), picture);
    for (const char* file : refused)
        take(regressions(file), file);
    // A device file, a wide bitmap and a PNG without its extension.
    const Outcome device = convert(dir, {"-q", "-n", "Stored", "-o", dir.path("in/device.kgs"), dir.path("photo.bmp")});
    EXPECT_EQ(device.status, 0) << device.err;
    inputs.push_back(dir.path("in/device.kgs"));
    writeGradientBitmap(dir.path("in/wide.bmp"), 150, 90);
    inputs.push_back(dir.path("in/wide.bmp"));
    take(testdata("pngsuite/basn2c08.png"), "unnamed-png");
    // A WebP, a TIFF and a GIF cut in the middle of their picture.
    for (const char* picture : {"webp/photo-lossy.webp", "tiff/photo-deflate.tif", "gif/photo.gif"}) {
        const Bytes whole = readFile(testdata(picture));
        std::string name = std::string("cut-") + picture;
        std::replace(name.begin(), name.end(), '/', '-');
        writeFile(dir.path("in/" + name), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
        inputs.push_back(dir.path("in/" + name));
    }
    return inputs;
}

struct ExactnessCase {
    const char* name;
    std::vector<std::string> options;
};
void PrintTo(const ExactnessCase& value, std::ostream* out)
{
    *out << value.name;
}

class ConverterExactness : public Converter, public ::testing::WithParamInterface<ExactnessCase> {};

} // namespace

// The converter under test writes the bytes, messages and status of the
// native converter for every option and every kind of input: under another
// command (the WebAssembly build) the proof that it is the same program.
TEST_P(ConverterExactness, GivesTheNativeConvertersBytes)
{
    const std::vector<std::string> inputs = everyKindOfInput(dir);
    std::vector<std::string> options = GetParam().options;
    const std::string settingsText = "contrast=130\nbrightness=-12\nfactors=0.2,0.5,0.3\nmethod=sierra\nstrength=85\n"
                                     "grays=0,30,60,100,140,180,220,255\nfit=pad\nstretch=area\n";
    writeFile(dir.path("tuned.ini"), Bytes(settingsText.begin(), settingsText.end()));
    for (std::string& option : options)
        if (option == "SETTINGS")
            option = dir.path("tuned.ini");
    // Rows with the square fit refuse most of the inputs, which are not 1:1.
    EXPECT_GE(expectTheNativeConvertersAnswer(dir, options, inputs), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConverterExactness,
    ::testing::Values(
        ExactnessCase{"Defaults", {}}, ExactnessCase{"Bitmaps", {"-t", "bmp"}}, ExactnessCase{"Pngs", {"--fit", "pad", "-t", "png"}},
        ExactnessCase{"Crop", {"--fit", "crop"}}, ExactnessCase{"PadToBitmaps", {"--fit", "pad", "-t", "bmp"}},
        ExactnessCase{"ContrastAndBrightness", {"--fit", "crop", "-c", "150", "-b", "-40"}},
        ExactnessCase{"ContrastAndBrightnessAtTheirLimits", {"--fit", "pad", "-c", "1000", "-b", "100"}},
        ExactnessCase{"NoContrast", {"-c", "0", "-b", "-100"}},
        ExactnessCase{"NoDither", {"--fit", "crop", "--no-dither"}},
        ExactnessCase{"Factors", {"--fit", "crop", "--factors", "1,1,2"}},
        ExactnessCase{"NegativeAndOddFactors", {"--fit", "crop", "--factors", "-0.5,0.3333,1.17"}},
        ExactnessCase{"FactorsWithExponents", {"--fit", "pad", "--factors", "1e-1,2.5E0,.5"}},
        ExactnessCase{"FactorsAtTheirLimits", {"--fit", "crop", "--factors", "-1000,1000,999.99"}},
        ExactnessCase{"Grays", {"--fit", "crop", "--grays", "0,20,40,60,80,100,120,140"}},
        ExactnessCase{"Atkinson", {"--fit", "crop", "--dither", "atkinson"}},
        ExactnessCase{"JarvisJudiceNinke", {"--fit", "crop", "--dither", "jjn"}},
        ExactnessCase{"Stucki", {"--fit", "crop", "--dither", "stucki"}},
        ExactnessCase{"Burkes", {"--fit", "crop", "--dither", "burkes"}},
        ExactnessCase{"Sierra", {"--fit", "crop", "--dither", "sierra"}},
        ExactnessCase{"TwoRowSierra", {"--fit", "crop", "--dither", "sierra2"}},
        ExactnessCase{"SierraLite", {"--fit", "crop", "--dither", "sierra-lite"}},
        ExactnessCase{"Bayer4", {"--fit", "crop", "--dither", "bayer4"}},
        ExactnessCase{"Bayer8", {"--fit", "crop", "--dither", "bayer8"}},
        ExactnessCase{"BlueNoise", {"--fit", "crop", "--dither", "bluenoise"}},
        ExactnessCase{"Serpentine", {"--fit", "crop", "--serpentine"}},
        ExactnessCase{"Strength", {"--fit", "crop", "--strength", "60"}},
        ExactnessCase{"Linear", {"--fit", "crop", "--linear"}},
        ExactnessCase{"AreaStretch", {"--fit", "crop", "--stretch", "area"}},
        ExactnessCase{"AreaStretchPadded", {"--fit", "pad", "--stretch", "area", "-t", "bmp"}},
        ExactnessCase{"EverythingTogether",
                      {"--fit", "pad", "--dither", "stucki", "--serpentine", "--strength", "80", "--linear", "--stretch",
                       "area", "-c", "120", "-b", "7", "--factors", "0.2,0.7,0.1"}},
        ExactnessCase{"Tones", {"--fit", "crop", "--black", "20", "--white", "230", "--gamma", "1.4"}},
        ExactnessCase{"SpreadEachPicture", {"--fit", "pad", "--spread"}},
        ExactnessCase{"DirectBinarySearch", {"--fit", "crop", "--dither", "dbs", "--linear"}},
        // Pictures smaller than the square are refused by both.
        ExactnessCase{"ChosenSquare", {"--square", "5,3,40", "--stretch", "area"}},
        ExactnessCase{"SettingsFile", {"--settings", "SETTINGS"}},
        ExactnessCase{"SettingsFileThenOptions", {"--settings", "SETTINGS", "-c", "90", "--dither", "bayer8"}}),
    [](const ::testing::TestParamInfo<ExactnessCase>& info) { return std::string(info.param.name); });

// The faults a hostile user found, each with what it does now.
struct FaultCase {
    const char* name;
    void (*setUp)(const TempDir& dir);
    std::vector<std::string> arguments; // run in the test's folder
    int status;
    std::string said; // a part of the error output
};
void PrintTo(const FaultCase& value, std::ostream* out)
{
    *out << value.name;
}

class ConverterFault : public Converter, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConverterFault, IsRefusedOrShownSafely)
{
    GetParam().setUp(dir);
    const Outcome run = convert(dir, GetParam().arguments, dir.dir());
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    // No control character reaches the terminal but the line ends, and no
    // value fills it.
    for (char c : run.err)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    EXPECT_LT(run.err.size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterFault,
    ::testing::Values(
        // Before: converted with exit 0, 102 of its 149 rows invented.
        FaultCase{"DamagedArithmeticJpeg",
                  [](const TempDir& dir) {
                      Bytes cut = readFile(testdata("jpeg/testimgari.jpg"));
                      cut.resize(2000);
                      cut.insert(cut.end(), {0xFF, 0xD9});
                      writeFile(dir.path("ari.jpg"), cut);
                  },
                  {"--fit", "pad", "ari.jpg"}, 1, "ari.jpg: JPEG is damaged: "},
        // Before: waited for ever for a writer.
        FaultCase{"SettingsFromAFifo",
                  [](const TempDir& dir) { ASSERT_EQ(mkfifo(dir.path("settings.ini").c_str(), 0644), 0); },
                  {"--settings", "settings.ini", "photo.bmp"}, 2,
                  "--settings: settings.ini: Settings file is not a regular file"},
        // Before: escape sequences, CR and line ends went to the terminal as they were.
        FaultCase{"ControlCharactersInAFileName",
                  [](const TempDir& dir) { writeFile(dir.path("bad\x1B[2J\r\nname.bmp"), {'B', 'M', 1}); },
                  {"bad\x1B[2J\r\nname.bmp"}, 1, "bad\\x1B[2J\\r\\nname.bmp: "},
        FaultCase{"ControlCharactersInASettingsValue",
                  [](const TempDir& dir) {
                      const std::string text = "fit=\x1B]0;title\x07\n";
                      writeFile(dir.path("s.ini"), Bytes(text.begin(), text.end()));
                  },
                  {"--settings", "s.ini", "photo.bmp"}, 2, "fit: '\\x1B]0;title\\x07' is none of square, crop, pad"},
        // Before: the whole key was echoed.
        FaultCase{"AKeyOf60000Characters",
                  [](const TempDir& dir) {
                      const std::string text = std::string(60000, 'k') + "=1\n";
                      writeFile(dir.path("s.ini"), Bytes(text.begin(), text.end()));
                  },
                  {"--settings", "s.ini", "photo.bmp"}, 2, "unknown key '" + std::string(60, 'k') + "...'"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Before: the temporary files of the pictures being written stayed in 3 of
// 10 rounds when the reader of the messages went away.
TEST_F(Converter, ALostReaderOfTheMessagesLeavesNoTemporaryFile)
{
    std::filesystem::create_directory(dir.path("in"));
    std::filesystem::create_directory(dir.path("out"));
    for (int i = 0; i < 60; ++i) {
        writeGradientBitmap(dir.path(platform::Format("in/p%02d.bmp", i)), 300, 300);
        writeFile(dir.path(platform::Format("in/q%02d.bmp", i)), {'B', 'M', 1});
    }
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove_all(dir.path("out"));
        std::filesystem::create_directory(dir.path("out"));
        const Outcome run = convert(
            dir, {"/bin/sh", "-c", "\"$0\" -j2 -o out/ in/* 2>&1 | head -c 1 >/dev/null", SHADEPORT_CONVERT}, dir.dir());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(temporaryFilesIn(dir.path("out")), std::vector<std::string>{}) << "round " << round;
    }
}

// Before: -v wrote file names to standard output as they were, so a name
// could set the terminal's title or split the line.
TEST_F(Converter, VerboseLinesShowControlCharactersEscaped)
{
    writeGradientBitmap(dir.path("v\x1B]0;pwned\x07.bmp"), 30, 30);
    writeGradientBitmap(dir.path("two\nlines.bmp"), 30, 30);
    const Outcome run = convert(dir, {"-v", "-j1", "v\x1B]0;pwned\x07.bmp", "two\nlines.bmp"}, dir.dir());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "v\\x1B]0;pwned\\x07.bmp -> v\\x1B]0;pwned\\x07.kgs\n"
                       "two\\nlines.bmp -> two\\nlines.kgs\n");
    EXPECT_TRUE(fileExists(dir.path("two\nlines.kgs")));
}

// Before: a standard output that could not be written was not noticed, and
// the run said it had succeeded.
TEST_F(Converter, AStandardOutputThatCannotBeWrittenEndsTheRunWithItsOwnStatus)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full to write to";
    const std::vector<std::vector<std::string>> runs = {{"-v", "photo.bmp"}, {"--help"}, {"--version"}};
    for (const std::vector<std::string>& arguments : runs) {
        std::string command = converterForShell();
        for (const std::string& argument : arguments)
            command += " " + argument;
        SCOPED_TRACE(command);
        const Outcome run = convert(dir, {"/bin/sh", "-c", command + " >/dev/full"}, dir.dir());
        EXPECT_EQ(run.status, converter::lostStandardOutput);
        EXPECT_EQ(run.err, "shadeport-convert: standard output: cannot write: No space left on device\n");
    }
    // The picture was written before its line was lost, and is complete.
    EngineSettings settings;
    settings.name = "photo";
    EXPECT_EQ(readFile(dir.path("photo.kgs")), engineOutput(dir, dir.path("photo.bmp"), settings, false));
    EXPECT_EQ(temporaryFilesIn(dir.dir()), std::vector<std::string>{});
}

// What the copied command line gives: after "--" every word is an input,
// however it starts.
TEST_F(Converter, AfterTwoDashesEveryWordIsAnInput)
{
    std::filesystem::copy_file(dir.path("photo.bmp"), dir.path("-rf.bmp"));
    std::filesystem::copy_file(dir.path("photo.bmp"), dir.path("--calibration-picture=victim.bmp"));
    writeGradientBitmap(dir.path("victim.bmp"), 20, 20);
    const Bytes victim = readFile(dir.path("victim.bmp"));
    const Outcome run = convert(dir, {"-q", "--", "-rf.bmp", "--calibration-picture=victim.bmp", "--"}, dir.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "--: cannot read: No such file or directory\n");
    EngineSettings settings;
    settings.name = "-rf";
    EXPECT_EQ(readFile(dir.path("-rf.kgs")), engineOutput(dir, dir.path("-rf.bmp"), settings, false));
    settings.name = "--calibration-picture=victim";
    EXPECT_EQ(readFile(dir.path("--calibration-picture=victim.kgs")),
              engineOutput(dir, dir.path("--calibration-picture=victim.bmp"), settings, false));
    EXPECT_EQ(readFile(dir.path("victim.bmp")), victim);
    // And an option's value that starts with "-" goes in one word with it.
    const Outcome joined = convert(dir, {"--brightness=-20", "--name=-x", "--output=-out.kgs", "--", "-rf.bmp"}, dir.dir());
    EXPECT_EQ(joined.status, 0) << joined.err;
    settings.name = "-x";
    settings.adjustment.brightness = -20;
    EXPECT_EQ(readFile(dir.path("-out.kgs")), engineOutput(dir, dir.path("-rf.bmp"), settings, false));
}

// Before: the converter under node ended with status 1 and said nothing.
TEST_F(Converter, AStandardOutputWhoseReaderIsGoneEndsTheRun)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // No reader at all: the first line written finds the pipe broken.
    close(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, dir.path(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.dir().c_str());
    std::vector<std::string> arguments = converterCommand();
    for (const char* argument : {"-v", "photo.bmp"})
        arguments.emplace_back(argument);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const Bytes err = readFile(dir.path(".stderr"));
    if (underAnotherCommand() && !WIFSIGNALED(status)) {
        // Node lets no SIGPIPE end it: the converter says why it stopped.
        // (An emulator, as qemu-user runs another architecture's converter,
        // passes the signal on: that converter ends by it as this one does.)
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), converter::lostStandardOutput);
        EXPECT_EQ(std::string(err.begin(), err.end()), "shadeport-convert: standard output: cannot write: Broken pipe\n");
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGPIPE);
        EXPECT_EQ(err.size(), 0u);
    }
    // The picture was written before its line was lost, and is complete.
    EngineSettings settings;
    settings.name = "photo";
    EXPECT_EQ(readFile(dir.path("photo.kgs")), engineOutput(dir, dir.path("photo.bmp"), settings, false));
    EXPECT_EQ(temporaryFilesIn(dir.dir()), std::vector<std::string>{});
}

// Before: "photo.png: std::bad_alloc".
TEST_F(Converter, RunningOutOfMemoryIsSaidWithTheLimitAndTheOthersGoOn)
{
#ifdef SHADEPORT_CONVERT_EMULATED
    GTEST_SKIP() << "an address-space limit (ulimit -v) bounds the emulator, which maps the converter's whole address space";
#endif
    SKIP_UNDER_ANOTHER_COMMAND("a limit on its own process's memory");
    // A progressive JPEG announcing 10000 x 10000 pixels: its decoder holds
    // the coefficients of the whole picture, more than the limit below.
    Bytes huge = readFile(testdata("jpeg/testprog.jpg"));
    testsupport::announceJpegSize(huge, 10000, 10000);
    writeFile(dir.path("huge.jpg"), huge);
    const Outcome run = convert(dir,
                                {"/bin/sh", "-c", "ulimit -v 250000 && exec \"$0\" -j1 huge.jpg photo.bmp",
                                 SHADEPORT_CONVERT},
                                dir.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "huge.jpg: out of memory: the converter may use 244 MiB of address space (ulimit -v), and "
                       "this picture needs more\n");
    EXPECT_TRUE(fileExists(dir.path("photo.kgs")));
    EXPECT_FALSE(fileExists(dir.path("huge.kgs")));
}

// Before: under -j a picture was said to need more than the limit when the
// jobs together had run out. One that runs out beside others is tried again
// alone once they are done, and the message says the jobs shared the limit.
TEST_F(Converter, RunningOutOfMemoryBesideOtherJobsIsTriedAgainAlone)
{
#ifdef SHADEPORT_CONVERT_EMULATED
    GTEST_SKIP() << "an address-space limit (ulimit -v) bounds the emulator, which maps the converter's whole address space";
#endif
    SKIP_UNDER_ANOTHER_COMMAND("a limit on its own process's memory");
    Bytes huge = readFile(testdata("jpeg/testprog.jpg"));
    testsupport::announceJpegSize(huge, 10000, 10000);
    writeFile(dir.path("huge.jpg"), huge);
    std::filesystem::copy_file(dir.path("photo.bmp"), dir.path("second.bmp"));
    const Outcome run = convert(dir,
                                {"/bin/sh", "-c", "ulimit -v 250000 && exec \"$0\" -j3 huge.jpg photo.bmp second.bmp",
                                 SHADEPORT_CONVERT},
                                dir.dir());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "huge.jpg: out of memory: the converter may use 244 MiB of address space (ulimit -v); with 3 "
                       "jobs at once that was not enough for this picture, also tried again alone (-j 1 leaves it "
                       "more)\n");
    EXPECT_TRUE(fileExists(dir.path("photo.kgs")));
    EXPECT_TRUE(fileExists(dir.path("second.kgs")));
    EXPECT_FALSE(fileExists(dir.path("huge.kgs")));
}

// Best quality measures against a reference of the picture; made from the
// rows the fit reads, it needs no more memory than the classic conversion.
// Before, the whole picture was read a second time for it: 1.58 GB for the
// PNG below, 198 MB for the bitmap.
TEST_F(Converter, BestQualityConvertsLargePicturesWithinAFewMegabytes)
{
#ifdef SHADEPORT_CONVERT_EMULATED
    GTEST_SKIP() << "an address-space limit (ulimit -v) bounds the emulator, which maps the converter's whole address space";
#endif
    SKIP_UNDER_ANOTHER_COMMAND("a limit on its own process's memory");
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
    for (const testsupport::HostilePhoto& photo : testsupport::hostilePhotos())
        if (photo.name == "gray8-16384.png" || photo.name == "rgb24-8192.bmp")
            testsupport::writeHostilePhoto(dir.path(photo.name), photo);
    const Outcome run = convert(dir,
                                {"/bin/sh", "-c",
                                 "ulimit -v 250000 && exec \"$0\" -j1 --preset best --fit pad gray8-16384.png "
                                 "rgb24-8192.bmp",
                                 SHADEPORT_CONVERT},
                                dir.dir());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fileExists(dir.path("gray8-16384.kgs")));
    EXPECT_TRUE(fileExists(dir.path("rgb24-8192.kgs")));
}

namespace {

// Names as a file system that ignores case compares them, each row two
// spellings of one name there, or of two names.
struct FoldCase {
    const char* name;
    std::string one;
    std::string other;
    bool same;
};

} // namespace

TEST(FoldedName, FoldsEveryLetterAsThoseFileSystemsDo)
{
    const FoldCase cases[] = {
        {"Ascii", "PHOTO.KGS", "photo.kgs", true},
        {"LatinOne", "\xC3\x89T\xC3\x89.bmp", "\xC3\xA9t\xC3\xA9.bmp", true},
        {"CaronOutsideLatinOne", "\xC5\xA0" "arka.png", "\xC5\xA1" "arka.png", true},
        {"YWithDiaeresisWhoseCapitalIsOutsideLatinOne", "\xC3\xBF.png", "\xC5\xB8.png", true},
        {"Greek", "\xCE\xA3.png", "\xCF\x83.png", true},
        {"GreekFinalSigma", "\xCF\x82.png", "\xCF\x83.png", true},
        {"Cyrillic", "\xD0\x96.png", "\xD0\xB6.png", true},
        {"Stroke", "\xC5\x81.png", "\xC5\x82.png", true},
        {"DoubleAcute", "\xC5\x90.png", "\xC5\x91.png", true},
        {"FullFoldingOfSharpS", "STRASSE", "stra\xC3\x9F" "e", true},
        {"AccentComposedOrApart", "e\xCC\x81.png", "\xC3\xA9.png", true},
        {"WholePaths", "/media/CARD/Pics/X.kgs", "/media/card/pics/x.kgs", true},
        {"DifferentLetters", "\xC5\xA0" "arka.png", "sarka.png", false},
        {"MultiplicationSignIsNoLetter", "\xC3\x97.png", "\xC3\xB7.png", false},
        {"NoUtf8FoldsItsAsciiOnly", "X\xC9.png", "x\xC9.png", true},
        {"NoUtf8KeepsItsOtherBytes", "x\xC9.png", "x\xE9.png", false},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converter::foldedName(c.one) == converter::foldedName(c.other), c.same)
            << converter::foldedName(c.one) << " " << converter::foldedName(c.other);
    }
    EXPECT_EQ(converter::foldedName("Pics/\xC5\xA0" "ARKA.PNG"), "pics/\xC5\xA1" "arka.png");
}

namespace {

// A command's status, its output and errors in `log`.
int shell(const std::string& command, const std::string& log)
{
    return std::system((command + " >" + log + " 2>&1").c_str());
}

std::string textOf(const std::string& path)
{
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A test folder with an exFAT memory card mounted in it as "card", made
// from a file of the folder through a loop device and the FUSE driver, as a
// card reader's card is mounted. That driver gives one file another inode
// under each spelling of its name.
class ConverterOnExfat : public Converter {
protected:
    void SetUp() override
    {
        Converter::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting an exFAT card image needs root";
        for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"})
            if (access(tool, X_OK) != 0)
                GTEST_SKIP() << tool << " is missing: install the Debian packages exfatprogs and exfat-fuse";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse: this machine cannot mount with FUSE";
        const std::string log = dir.path("mount.log");
        if (shell("truncate -s 8M " + dir.path("card.img") + " && /usr/sbin/mkfs.exfat " + dir.path("card.img"), log)
            != 0)
            GTEST_SKIP() << "mkfs.exfat failed: " << textOf(log);
        if (shell("/usr/sbin/losetup --find --show " + dir.path("card.img"), log) != 0)
            GTEST_SKIP() << "no loop device for the card image: " << textOf(log);
        loopDevice = textOf(log);
        loopDevice.erase(loopDevice.find_last_not_of("\n") + 1);
        std::filesystem::create_directory(dir.path("card"));
        if (shell("/usr/sbin/mount.exfat-fuse " + loopDevice + " " + dir.path("card"), log) != 0)
            GTEST_SKIP() << "the card image cannot be mounted: " << textOf(log);
        mounted = true;
        // The card ignores case, and tells the spellings apart by inode.
        writeFile(dir.path("card/Probe"), {1});
        struct stat upper, lower;
        ASSERT_EQ(stat(dir.path("card/Probe").c_str(), &upper), 0);
        ASSERT_EQ(stat(dir.path("card/probe").c_str(), &lower), 0) << "the card does not ignore case";
        std::filesystem::remove(dir.path("card/Probe"));
    }
    void TearDown() override
    {
        if (mounted) {
            EXPECT_EQ(shell("umount " + dir.path("card"), dir.path("umount.log")), 0) << textOf(dir.path("umount.log"));
        }
        if (!loopDevice.empty())
            shell("/usr/sbin/losetup -d " + loopDevice, dir.path("umount.log"));
    }
    std::string loopDevice;
    bool mounted = false;
};

// Every regular file below `folder`, by its path from there, with its bytes.
std::map<std::string, Bytes> filesBelow(const std::string& folder)
{
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = readFile(entry.path().string());
    return files;
}

// Names one under Unicode's full case folding that an exFAT card keeps
// apart: its table of capitals maps one letter to one, and it composes
// nothing. The sharp s, its capital and SS; the Kelvin sign and k; e with
// its accent composed or apart; the ligature fi and fi; the angstrom sign
// and a with ring; the ohm sign and omega; n preceded by apostrophe and its
// one letter; the title-case and small dz with caron.
const std::vector<std::string> cardKeepsApart = {
    "\xC3\x9F", "\xE1\xBA\x9E", "SS", "\xE2\x84\xAA", "k", "\xC3\xA9", "e\xCC\x81", "\xEF\xAC\x81", "fi",
    "\xE2\x84\xAB", "\xC3\xA5", "\xE2\x84\xA6", "\xCF\x89", "\xC5\x89", "\xCA\xBCn", "\xC7\x85", "\xC7\x86"};

struct CardCase {
    const char* name;
    void (*setUp)(const TempDir& dir);
    std::vector<std::string> arguments; // run in the test's folder, the card as "card"
    std::vector<std::string> refusals;  // lines of the error output
    std::vector<std::string> written;   // the files the run adds to the card
};
void PrintTo(const CardCase& value, std::ostream* out)
{
    *out << value.name;
}

class ConverterOnExfatCard : public ConverterOnExfat, public ::testing::WithParamInterface<CardCase> {};

// A device file on the card, under the name given.
void deviceFileOnCard(const TempDir& dir, const std::string& name)
{
    ASSERT_EQ(convert(dir, {"-n", "older", "-o", "older.kgs", "photo.bmp"}, dir.dir()).status, 0);
    std::filesystem::copy_file(dir.path("older.kgs"), dir.path("card/" + name));
}

} // namespace

TEST_P(ConverterOnExfatCard, NoInputIsWrittenAndNoTwoOutputsMerge)
{
    GetParam().setUp(dir);
    const std::map<std::string, Bytes> before = filesBelow(dir.path("card"));
    std::map<std::string, Bytes> local;
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir()))
        if (entry.is_regular_file())
            local[entry.path().filename().string()] = readFile(entry.path().string());

    const Outcome run = convert(dir, GetParam().arguments, dir.dir());
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& line : GetParam().refusals)
        EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << line << "\n" << run.err;
    // What was on the card is as it was, and only the outputs were added.
    std::map<std::string, Bytes> after = filesBelow(dir.path("card"));
    std::vector<std::string> added;
    for (const auto& [name, bytes] : after) {
        const auto old = before.find(name);
        if (old == before.end())
            added.push_back(name);
        else
            EXPECT_EQ(bytes, old->second) << name << " was changed";
    }
    EXPECT_EQ(after.size(), before.size() + added.size()) << "a file of the card was removed";
    std::vector<std::string> expected = GetParam().written;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(added, expected);
    for (const auto& [name, bytes] : local) {
        if (name[0] != '.' && name.find(".log") == std::string::npos && name != "card.img") {
            EXPECT_EQ(readFile(dir.path(name)), bytes) << name << " was changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterOnExfatCard,
    ::testing::Values(
        // Before: PHOTO.KGS was replaced by its conversion, exit 0.
        CardCase{"UpperCaseDeviceFileConvertedBesideItself",
                 [](const TempDir& dir) { deviceFileOnCard(dir, "PHOTO.KGS"); },
                 {"-c", "300", "--no-dither", "card/PHOTO.KGS"},
                 {"card/PHOTO.KGS: the output card/PHOTO.kgs would overwrite the input itself (name another output "
                  "with -o, or another kind with -t)"},
                 {}},
        // Before: x.KGS was replaced by X.bmp's picture.
        CardCase{"AnOutputThatIsAnotherInputInAnotherCase",
                 [](const TempDir& dir) {
                     writeGradientBitmap(dir.path("card/X.bmp"), 40, 40);
                     deviceFileOnCard(dir, "x.KGS");
                 },
                 {"card/X.bmp", "card/x.KGS"},
                 {"card/X.bmp: the output card/X.kgs would overwrite the input card/x.KGS",
                  "card/x.KGS: the output card/x.kgs would overwrite the input itself (name another output with -o, "
                  "or another kind with -t)"},
                 {}},
        // Before: both were written into one file.
        CardCase{"OneFolderUnderTwoSpellings",
                 [](const TempDir& dir) {
                     std::filesystem::create_directory(dir.path("card/Pics"));
                     PngSpec gray;
                     gray.width = gray.height = 30;
                     gray.colorType = 0;
                     gray.samples.assign(900, 128);
                     writeFile(dir.path("card/Pics/x.png"), buildPng(gray));
                     writeGradientBitmap(dir.path("card/pics/X.bmp"), 40, 40);
                 },
                 {"card/Pics/x.png", "card/pics/X.bmp"},
                 {"card/pics/X.bmp: the output card/pics/X.kgs is already written for the earlier input "
                  "card/Pics/x.png (as card/Pics/x.kgs, one file on this file system, which does not tell the two names apart)"},
                 {"Pics/x.kgs"}},
        // Before: each pair gave one file, the later picture's.
        CardCase{"LettersBeyondLatinOneIntoTheCard",
                 [](const TempDir& dir) {
                     int side = 20;
                     for (const char* name : {"\xC5\xA0" "arka.bmp", "\xC5\xA1" "arka.bmp", "\xCE\xA3.bmp",
                                              "\xCF\x83.bmp", "\xD0\x96uk.bmp", "\xD0\xB6uk.bmp", "\xC3\xBF.bmp",
                                              "\xC5\xB8.bmp"})
                     {
                         writeGradientBitmap(dir.path(name), side, side);
                         ++side;
                     }
                 },
                 {"-o", "card/", "\xC5\xA0" "arka.bmp", "\xC5\xA1" "arka.bmp", "\xCE\xA3.bmp", "\xCF\x83.bmp",
                  "\xD0\x96uk.bmp", "\xD0\xB6uk.bmp", "\xC3\xBF.bmp", "\xC5\xB8.bmp"},
                 {"\xC5\xA1" "arka.bmp: the output card/\xC5\xA1" "arka.kgs is already written for the earlier input "
                  "\xC5\xA0" "arka.bmp (as card/\xC5\xA0" "arka.kgs, one file on this file system, which does not tell the two names apart)",
                  "\xCF\x83.bmp: the output card/\xCF\x83.kgs is already written for the earlier input \xCE\xA3.bmp "
                  "(as card/\xCE\xA3.kgs, one file on this file system, which does not tell the two names apart)",
                  "\xD0\xB6uk.bmp: the output card/\xD0\xB6uk.kgs is already written for the earlier input "
                  "\xD0\x96uk.bmp (as card/\xD0\x96uk.kgs, one file on this file system, which does not tell the two names apart)",
                  "\xC5\xB8.bmp: the output card/\xC5\xB8.kgs is already written for the earlier input \xC3\xBF.bmp "
                  "(as card/\xC3\xBF.kgs, one file on this file system, which does not tell the two names apart)"},
                 {"\xC5\xA0" "arka.kgs", "\xCE\xA3.kgs", "\xD0\x96uk.kgs", "\xC3\xBF.kgs"}},
        // Before: each pair was refused as one file where the card keeps
        // them apart, and the message said so untruly. The card still
        // merges x and X, and that one is refused by its own answer.
        CardCase{"PairsTheCardKeepsApartAreWrittenApart",
                 [](const TempDir& dir) {
                     int side = 20;
                     for (const std::string& name : cardKeepsApart) {
                         writeGradientBitmap(dir.path(name + ".bmp"), side, side);
                         ++side;
                     }
                     writeGradientBitmap(dir.path("x.bmp"), 30, 30);
                     writeGradientBitmap(dir.path("X.bmp"), 31, 31);
                 },
                 [] {
                     std::vector<std::string> arguments{"-o", "card/"};
                     for (const std::string& name : cardKeepsApart)
                         arguments.push_back(name + ".bmp");
                     arguments.insert(arguments.end(), {"x.bmp", "X.bmp"});
                     return arguments;
                 }(),
                 {"X.bmp: the output card/X.kgs is already written for the earlier input x.bmp (as card/x.kgs, one "
                  "file on this file system, which does not tell the two names apart)"},
                 [] {
                     std::vector<std::string> written{"x.kgs"};
                     for (const std::string& name : cardKeepsApart)
                         written.push_back(name + ".kgs");
                     return written;
                 }()}),
    [](const ::testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });
