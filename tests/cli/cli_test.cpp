// The batch converter, run as a program.

#include "pipeline/pipeline.h"
#include "pngwrite.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome convert(const TempDir& dir, std::vector<std::string> arguments)
{
    const std::string outFile = dir.path(".stdout"), errFile = dir.path(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    arguments.insert(arguments.begin(), SHADEPORT_CONVERT);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, SHADEPORT_CONVERT, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const Bytes out = readFile(outFile), err = readFile(errFile);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
}

struct EngineSettings {
    kgraph::adjustment_t adjustment;
    bool dithering = true;
    kgraph::grayfactors_t factors;
    std::vector<unsigned char> grays{0, 36, 73, 109, 146, 182, 219, 255};
    std::string name;
    pipeline::Fit fit = pipeline::Fit::Square;
};

// What the engine's save path writes for a bitmap with these settings.
Bytes engineOutput(const TempDir& dir, const std::string& input, const EngineSettings& s, bool bitmap)
{
    kgraph::GSBitmap original, working;
    pipeline::openBitmap(input, original, s.fit);
    auto table = kgraph::createColortable(8);
    for (int i = 0; i < 8; ++i)
        kgraph::colortableEntries(*table.get())[i] = RGBQUAD{s.grays[i], s.grays[i], s.grays[i], 0};
    kgraph::grayfactors_t factors = s.factors;
    kgraph::normalizeGrayfactors(factors);
    pipeline::convertCopy(original, working, *table.get(), factors, s.adjustment, s.dithering);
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
        OptionCase{"ContrastLimited", {"--contrast", "5000"}, [](EngineSettings& s) { s.adjustment.contrast = 1000; }},
        OptionCase{"Brightness", {"-b", "-40"}, [](EngineSettings& s) { s.adjustment.brightness = -40; }},
        OptionCase{"NoDither", {"--no-dither"}, [](EngineSettings& s) { s.dithering = false; }},
        OptionCase{"Factors", {"--factors", "1,1,2"}, [](EngineSettings& s) { s.factors = {0.25f, 0.25f, 0.5f}; }},
        OptionCase{"Grays", {"--grays", "0,20,40,60,80,100,120,140"},
                   [](EngineSettings& s) { s.grays = {0, 20, 40, 60, 80, 100, 120, 140}; }},
        OptionCase{"Name", {"-n", "Holiday"}, [](EngineSettings& s) { s.name = "Holiday"; }}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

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
    ::testing::Values(UsageCase{"ContrastAbc", {"-c", "abc"}, "--contrast: 'abc' is not a valid integer value"},
                      UsageCase{"NineGrays", {"--grays", "1,2,3,4,5,6,7,8,9"}, "--grays"},
                      UsageCase{"GrayOf300", {"--grays", "0,1,2,3,4,5,6,300"}, "--grays: 300"},
                      UsageCase{"EmptyName", {"--name", ""}, "--name"},
                      UsageCase{"NameOf40", {"-n", std::string(40, 'x')}, "--name"},
                      UsageCase{"FactorsOfZero", {"--factors", "0,0,0"}, "--factors"},
                      UsageCase{"TwoFactors", {"--factors", "1,2"}, "--factors"},
                      UsageCase{"UnknownKind", {"-t", "png"}, "--to"},
                      UsageCase{"UnknownFit", {"--fit", "stretch"}, "--fit"},
                      UsageCase{"NoJobs", {"-j", "0"}, "--jobs"},
                      UsageCase{"UnknownOption", {"--sharpen"}, "--sharpen"},
                      UsageCase{"NoInput", {"-q"}, "no INPUT"},
                      UsageCase{"FileForTwoInputs", {"-o", "/tmp/x.kgs", "second.bmp"}, "--output"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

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
    const std::string command = std::string(SHADEPORT_CONVERT) + " -o " + dir.path("out") + " " + dir.path("photo.bmp")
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
