// The document of the picture being prepared: driven through seeded random
// sequences of what a user does (open, change, refused change, load
// settings, fit and square, name, save), every save must write the bytes the
// converter writes with the document's own settings text, and with its own
// command line run for real; a refused change leaves everything as it was.

#include "pipeline/convertfile.h"
#include "pipeline/document.h"
#include "pipeline/settingsfile.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using pipeline::Document;
using pipeline::FitChoice;
using pipeline::PictureState;
using pipeline::SaveKind;
using testsupport::Bytes;
using testsupport::TempDir;

unsigned char wave(int x, int row, int channel)
{
    return static_cast<unsigned char>((x * 7 + row * 3 + channel * 50 + (x * row) % 31) & 0xFF);
}

// Pictures of every road: square and not, a PNG-free bitmap pair, a JPEG
// and a device file.
struct Pictures {
    TempDir folder;
    std::vector<std::string> files;
    Pictures()
    {
        testsupport::writeBitmap(folder.path("square.bmp"), 48, 48, wave);
        testsupport::writeBitmap(folder.path("wide.bmp"), 90, 40, wave);
        testsupport::writeGradientBitmap(folder.path("tall.bmp"), 30, 70);
        files = {folder.path("square.bmp"), folder.path("wide.bmp"), folder.path("tall.bmp"),
                 testsupport::testdata("jpeg/testorig.jpg")};
        Document maker;
        maker.open(folder.path("square.bmp"));
        maker.setDeviceName("Made here");
        maker.save(SaveKind::DevicePicture, folder.path("device.kgs"));
        files.push_back(folder.path("device.kgs"));
    }
};

// Values a user may give each key: good ones, and ones the option refuses.
const std::map<std::string, std::vector<std::string>> goodValues = {
    {"contrast", {"100", "0", "150", "1000", "37"}},
    {"brightness", {"0", "-100", "40", "100"}},
    {"dithering", {"on", "off"}},
    {"factors", {"0.114,0.587,0.299", "1,1,1", "-0.5,1,0.5", "3,0,0"}},
    {"grays", {"0,36,73,109,146,182,219,255", "0,30,60,100,140,180,220,255", "10,20,30,40,50,60,70,80"}},
    {"fit", {"square", "crop", "pad"}},
    {"method", {"floyd-steinberg", "atkinson", "bayer", "dbs"}},
    {"serpentine", {"on", "off"}},
    {"strength", {"100", "50", "0"}},
    {"linear", {"on", "off"}},
    {"stretch", {"bilinear", "area"}},
    {"black", {"0", "20", "60"}},
    {"white", {"255", "200", "120"}},
    {"gamma", {"1.00", "0.50", "2.20"}},
    {"spread", {"on", "off"}},
    {"square", {"0,0,40", "10,5,30", "100,20,120", "0,0,1000"}},
};
const std::map<std::string, std::vector<std::string>> badValues = {
    {"contrast", {"1001", "-1", "x", ""}},
    {"brightness", {"101", "1.5"}},
    {"dithering", {"maybe"}},
    {"factors", {"0.5,-0.5,0", "0.2,x,0.5", "1,1"}},
    {"grays", {"0,1,2", "0,36,73,109,146,182,219,256"}},
    {"fit", {"stretch"}},
    {"method", {"none", "best"}},
    {"strength", {"101"}},
    {"stretch", {"nearest"}},
    {"black", {"256"}},
    {"gamma", {"0.1", "1.234"}},
    {"square", {"1,2", "0,0,0"}},
};

template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& items)
{
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
}

// Runs the converter's words; its exit status.
int run(const std::vector<std::string>& words)
{
    std::vector<char*> arguments;
    for (const std::string& word : words)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The picture open, the settings, the name and the revision: what a refused
// change must leave as it was.
struct Snapshot {
    std::string settings;
    std::string file;
    PictureState state;
    std::string name;
    std::uint64_t revision;
    explicit Snapshot(const Document& document)
        : settings(document.settingsText()), file(document.fileName()), state(document.pictureState()),
          name(document.deviceName()), revision(document.revision())
    {
    }
    bool operator==(const Snapshot& other) const
    {
        return settings == other.settings && file == other.file && state == other.state && name == other.name
            && revision == other.revision;
    }
};

class Model {
public:
    Model(const Pictures& pictures, unsigned seed) : pictures(pictures), random(seed) {}

    void step()
    {
        const int roll = std::uniform_int_distribution<int>(0, 99)(random);
        if (roll < 10)
            open();
        else if (roll < 40)
            change();
        else if (roll < 52)
            refusedChange();
        else if (roll < 60)
            loadSettings();
        else if (roll < 68)
            fitOrSquare();
        else if (roll < 72)
            name();
        else if (roll < 76)
            staleOffer();
        else if (roll < 80 && document.hasPicture())
            document.preview();
        else
            save();
    }

    int saves = 0;
    int commandsRun = 0;

private:
    void open()
    {
        const Snapshot before(document);
        const std::string& file = pick(random, pictures.files);
        try {
            const std::optional<pipeline::Refusal> waiting = document.open(file);
            EXPECT_EQ(document.fileName(), file);
            EXPECT_EQ(document.pictureState(), waiting ? PictureState::WaitingForFit : PictureState::Open);
        } catch (const std::exception& error) {
            ADD_FAILURE() << file << ": " << error.what();
            EXPECT_TRUE(Snapshot(document) == before);
        }
    }

    void change()
    {
        const auto& [key, values] = *std::next(goodValues.begin(),
                                               std::uniform_int_distribution<long>(0, goodValues.size() - 1)(random));
        const Snapshot before(document);
        if (document.change(key, pick(random, values))) {
            // Good values may still disagree with others (black above white,
            // a square outside the picture): then nothing changed.
            EXPECT_TRUE(Snapshot(document) == before) << key;
        }
    }

    void refusedChange()
    {
        const auto& [key, values] = *std::next(badValues.begin(),
                                               std::uniform_int_distribution<long>(0, badValues.size() - 1)(random));
        const Snapshot before(document);
        const std::string& value = pick(random, values);
        const std::optional<pipeline::Refusal> refused = document.change(key, value);
        ASSERT_TRUE(refused) << key << "=" << value;
        EXPECT_EQ(refused->key, key);
        EXPECT_EQ(refused->value, value);
        EXPECT_FALSE(refused->message.empty());
        EXPECT_TRUE(Snapshot(document) == before) << key << "=" << value;
    }

    void loadSettings()
    {
        std::string file;
        std::vector<std::string> keys;
        for (const auto& [key, values] : goodValues)
            if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
                file += key + "=" + pick(random, values) + "\n";
                keys.push_back(key);
            }
        const bool bad = std::uniform_int_distribution<int>(0, 3)(random) == 0;
        if (bad)
            file += "contrast=2000\n";
        if (file.empty())
            file = "spread=off\n";
        const Snapshot before(document);
        const std::string settingsBefore = document.settingsText();
        const std::optional<pipeline::Refusal> refused = document.loadSettings(file);
        if (bad) {
            EXPECT_TRUE(refused);
        }
        if (refused) {
            EXPECT_TRUE(Snapshot(document) == before) << file;
            return;
        }
        // Keys the file does not hold keep their values.
        const pipeline::ConversionSettings loaded = pipeline::settingsFromText(file, pipeline::settingsFromText(settingsBefore));
        EXPECT_EQ(document.settingsText(), pipeline::settingsText(loaded)) << file;
    }

    void fitOrSquare()
    {
        const Snapshot before(document);
        const int choice = std::uniform_int_distribution<int>(0, 4)(random);
        std::optional<pipeline::Refusal> refused;
        if (choice < 3) {
            refused = document.setFitChoice(static_cast<FitChoice>(choice));
            EXPECT_FALSE(refused) << refused->key << "=" << refused->value << ": " << refused->message;
            EXPECT_EQ(document.fitChoice(), static_cast<FitChoice>(choice));
        } else {
            const long long side = std::uniform_int_distribution<long long>(1, 250)(random);
            const pipeline::SquareWindow square{std::uniform_int_distribution<long long>(0, 60)(random),
                                                std::uniform_int_distribution<long long>(0, 40)(random), side};
            refused = document.chooseSquare(square);
            if (refused)
                EXPECT_TRUE(Snapshot(document) == before);
            else
                EXPECT_EQ(document.fitChoice(), FitChoice::Choose);
        }
    }

    void name()
    {
        static const std::vector<std::string> names = {"Holiday", "   ", "", "A name of more than thirty-nine characters",
                                                       "\xCE\xA9mega", "Zo\xC3\xA9", "x"};
        document.setDeviceName(pick(random, names));
    }

    // A conversion started on another thread before a change must not be
    // taken after it.
    void staleOffer()
    {
        if (!document.hasPicture())
            return;
        Document::Job job;
        document.job(job);
        Document::run(job);
        const std::uint64_t before = document.revision();
        document.change("contrast", document.settings().adjustment.contrast == 120 ? "121" : "120");
        if (document.revision() != before) {
            EXPECT_FALSE(document.offer(job));
        }
    }

    void save()
    {
        const SaveKind kind = std::uniform_int_distribution<int>(0, 1)(random) ? SaveKind::Bitmap : SaveKind::DevicePicture;
        const std::string extension = kind == SaveKind::Bitmap ? ".bmp" : ".kgs";
        const std::string saved = pictures.folder.path("saved" + extension);
        const std::string converted = pictures.folder.path("converted" + extension);
        std::remove(saved.c_str());
        std::remove(converted.c_str());
        const std::string problem = document.saveProblem(kind);
        if (!problem.empty()) {
            EXPECT_ANY_THROW(document.save(kind, saved));
            EXPECT_FALSE(testsupport::fileExists(saved));
            return;
        }
        const std::uint64_t revision = document.revision();
        document.save(kind, saved);
        EXPECT_EQ(document.revision(), revision);
        ++saves;
        const Bytes bytes = testsupport::readFile(saved);

        // The converter's road with the settings file the document writes.
        const pipeline::ConversionSettings settings = pipeline::settingsFromText(document.settingsText());
        const std::optional<std::string> deviceName =
            kind == SaveKind::DevicePicture ? std::optional<std::string>(pipeline::deviceNameFromUtf8(document.deviceName()).text)
                                            : std::nullopt;
        pipeline::convertFile(settings, document.fileName(), converted, kind, deviceName, platform::ReadOnly::Replace);
        ASSERT_EQ(text(testsupport::readFile(converted)), text(bytes)) << document.settingsText();

#ifdef SHADEPORT_CONVERT
        // And the copied command, run for real now and then.
        if (saves % 8 == 1) {
            std::remove(converted.c_str());
            std::vector<std::string> words = document.commandLine(kind, converted);
            words[0] = SHADEPORT_CONVERT;
            ASSERT_EQ(run(words), 0) << document.settingsText() << pipeline::shellCommand(words);
            ASSERT_EQ(text(testsupport::readFile(converted)), text(bytes)) << document.settingsText();
            ++commandsRun;
        }
#endif
    }

    const Pictures& pictures;
    std::mt19937 random;
    Document document;
};

TEST(Document, RandomSequencesSaveWhatTheConverterWrites)
{
    const Pictures pictures;
    int saves = 0;
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        Model model(pictures, seed);
        for (int step = 0; step < 800 && !::testing::Test::HasFatalFailure(); ++step)
            model.step();
        saves += model.saves;
    }
    // The sequences reach saves at all (else the comparison proves nothing).
    EXPECT_GT(saves, 50);
}

TEST(Document, EveryKeyChangedSurvivesTheSettingsFileAndTheCommandLine)
{
    // Each key set to a value other than its default, one by one.
    for (const pipeline::ConversionOption& option : pipeline::conversionOptions()) {
        if (option.key.empty())
            continue;
        const auto values = goodValues.find(option.key);
        ASSERT_NE(values, goodValues.end()) << "no values for " << option.key;
        Document document;
        const std::string defaultText = option.format(document.settings());
        std::string other;
        for (const std::string& value : values->second) {
            Document trial;
            if (!trial.change(option.key, value) && option.format(trial.settings()) != defaultText) {
                other = value;
                break;
            }
        }
        ASSERT_FALSE(other.empty()) << option.key;
        ASSERT_FALSE(document.change(option.key, other)) << option.key;
        const std::string changed = option.format(document.settings());

        Document loaded;
        ASSERT_FALSE(loaded.loadSettings(document.settingsText())) << option.key;
        EXPECT_EQ(option.format(loaded.settings()), changed) << option.key;

        // The command line names it, with its flag, so the converter gets
        // it; a value that starts with "-" in one word with its flag.
        const std::vector<std::string> words = document.commandLine(SaveKind::DevicePicture, "out.kgs");
        pipeline::ConversionSettings fromWords;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i].rfind("--", 0) != 0)
                continue;
            const std::size_t equals = words[i].find('=');
            const pipeline::ConversionOption* flag = pipeline::optionOfFlag(words[i].substr(2, equals - 2));
            if (!flag)
                continue;
            const bool takesValue = !flag->placeholder.empty();
            if (equals != std::string::npos) {
                EXPECT_EQ(words[i][equals + 1], '-') << words[i];
                pipeline::parseFlag(*flag, words[i].substr(equals + 1), fromWords);
            } else {
                if (takesValue) {
                    EXPECT_NE(words[i + 1].rfind('-', 0), 0u) << words[i + 1];
                }
                pipeline::parseFlag(*flag, takesValue ? words[i + 1] : std::string(), fromWords);
            }
        }
        // The picture comes after "--"; no other word but an option starts with "-".
        for (std::size_t i = 1; i + 1 < words.size(); ++i) {
            if (words[i][0] == '-' && words[i] != "--") {
                EXPECT_TRUE(words[i].rfind("--", 0) == 0 || words[i] == "-o" || words[i] == "-n" || words[i] == "-t")
                    << words[i];
            }
        }
        EXPECT_EQ(option.format(fromWords), changed) << option.key;
    }
}

TEST(Document, ARefusedPictureWaitsForAFitAndChoosingOneOpensIt)
{
    const Pictures pictures;
    Document document;
    const std::optional<pipeline::Refusal> waiting = document.open(pictures.files[1]); // wide
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->key, "fit");
    EXPECT_EQ(document.pictureState(), PictureState::WaitingForFit);
    EXPECT_NE(document.saveProblem(SaveKind::Bitmap), "");
    EXPECT_FALSE(document.setFitChoice(FitChoice::Crop));
    EXPECT_EQ(document.pictureState(), PictureState::Open);
    EXPECT_EQ(document.saveProblem(SaveKind::Bitmap), "");
    // Back to refusing: the settings say fit=square, and the picture waits
    // again, as the converter refuses it with them.
    EXPECT_FALSE(document.setFitChoice(FitChoice::Refuse));
    EXPECT_EQ(document.pictureState(), PictureState::WaitingForFit);
    EXPECT_NE(document.settingsText().find("fit=square"), std::string::npos);
    EXPECT_ANY_THROW(document.save(SaveKind::Bitmap, pictures.folder.path("never.bmp")));
    EXPECT_FALSE(testsupport::fileExists(pictures.folder.path("never.bmp")));
}

TEST(Document, ASquareLoadedWithoutAPictureCutsTheNextPictureItFits)
{
    const Pictures pictures;
    Document document;
    ASSERT_FALSE(document.loadSettings("fit=chosen\nsquare=40,3,35\n"));
    // It does not lie inside the square picture of 48, which is taken whole
    // where squares are chosen: that one is refused as the converter
    // refuses it (before: it waited for a square no one was asked for), for
    // as long as the square is kept, and nothing changes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            document.open(pictures.files[0]);
            ADD_FAILURE() << "the square picture was opened";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "The square 40,3,35 does not lie inside the picture of 48 x 48 pixels");
        }
        EXPECT_EQ(document.pictureState(), PictureState::None);
        EXPECT_EQ(document.chosenSquare(), (pipeline::SquareWindow{40, 3, 35}));
    }
    ASSERT_FALSE(document.open(pictures.files[1])); // 90 x 40
    EXPECT_EQ(document.chosenSquare(), (pipeline::SquareWindow{40, 3, 35}));
    // A square chosen on one picture is no square of the next.
    EXPECT_TRUE(document.open(pictures.files[2]));
    EXPECT_TRUE(document.wantsSquare());
    EXPECT_FALSE(document.chosenSquare());
}

TEST(Document, ASquarePictureTheKeptSquareDoesNotFitLeavesTheOpenPictureOpen)
{
    const Pictures pictures;
    Document document;
    ASSERT_FALSE(document.loadSettings("fit=chosen\nsquare=50,0,60\n"));
    // Too low for it: the wide picture waits for a square of its own, and
    // the loaded one is kept for the next picture.
    const std::optional<pipeline::Refusal> waiting = document.open(pictures.files[1]); // 90 x 40
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->key, "square");
    const std::uint64_t revision = document.revision();
    EXPECT_THROW(document.open(pictures.files[0]), std::runtime_error); // 48 x 48
    EXPECT_EQ(document.pictureState(), PictureState::WaitingForFit);
    EXPECT_EQ(document.fileName(), pictures.files[1]);
    EXPECT_EQ(document.revision(), revision);
    // Another fit opens the square picture.
    ASSERT_FALSE(document.setFitChoice(FitChoice::Crop));
    EXPECT_FALSE(document.open(pictures.files[0]));
    EXPECT_EQ(document.pictureState(), PictureState::Open);
}

TEST(Document, LoadingSettingsChangesOnlyTheKeysTheFileHolds)
{
    const Pictures pictures;
    Document document;
    ASSERT_FALSE(document.setFitChoice(FitChoice::Crop));
    ASSERT_FALSE(document.open(pictures.files[1]));
    ASSERT_FALSE(document.change("contrast", "140"));
    ASSERT_FALSE(document.loadSettings("spread=on\n"));
    EXPECT_EQ(document.fitChoice(), FitChoice::Crop);
    EXPECT_EQ(document.settings().adjustment.contrast, 140);
    // A square the open picture does not hold refuses the whole file.
    const std::uint64_t revision = document.revision();
    const std::optional<pipeline::Refusal> refused = document.loadSettings("contrast=120\nfit=chosen\nsquare=0,0,300\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->key, "square");
    EXPECT_EQ(document.settings().adjustment.contrast, 140);
    EXPECT_EQ(document.revision(), revision);
    // A refused value comes back as a value: key, value and line.
    const std::optional<pipeline::Refusal> bad = document.loadSettings("# mine\ncontrast=120\nbrightness=300\n");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->key, "brightness");
    EXPECT_EQ(bad->value, "300");
    EXPECT_EQ(bad->line, 3u);
}

TEST(Document, NamesTheConverterRefusesAreRefusedWithItsWords)
{
    struct Case {
        const char* name;
        const char* problem;
    } cases[] = {
        {"Holiday", ""},
        {"   ", "'   ' is only blanks, which the PV shows as no name"},
        {"", "'' must have 1 to 39 characters"},
        {"\xCE\xA9", "the PV cannot show U+03A9 '\xCE\xA9'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pipeline::deviceNameProblem(c.name), c.problem) << c.name;
    EXPECT_EQ(pipeline::outputNameFor("PHOTO.KGS", SaveKind::DevicePicture), "PHOTO-2.kgs");
    EXPECT_EQ(pipeline::outputNameFor("photo.png", SaveKind::DevicePicture), "photo.kgs");
    EXPECT_EQ(pipeline::outputNameFor("photo.bmp", SaveKind::Bitmap), "photo-2.bmp");
}

} // namespace

// The steps of undo: each change recorded is taken back and made again
// whole, the fit and the square left to the picture; a step joined to the
// last one is one; a new step forgets what could be redone; the oldest go
// beyond the most kept.
TEST(Document, StepsAreUndoneAndRedoneWholeAndLeaveTheFit)
{
    const Pictures pictures;
    Document document;
    ASSERT_FALSE(document.setFitChoice(FitChoice::Crop));
    ASSERT_FALSE(document.open(pictures.files[1]));
    const std::string start = document.settingsText();
    std::string before = document.conversionText();
    EXPECT_EQ(before.find("fit="), std::string::npos);
    ASSERT_FALSE(document.change("contrast", "1"));
    document.recordStep(before, "contrast", true);
    before = document.conversionText();
    ASSERT_FALSE(document.change("contrast", "14"));
    document.recordStep(before, "contrast", true);
    before = document.conversionText();
    ASSERT_FALSE(document.change(std::vector<std::pair<std::string, std::string>>{{"grays", "0,1,2,3,4,5,6,7"},
                                                                                   {"method", "atkinson"}}));
    document.recordStep(before, "grays");
    const std::string end = document.settingsText();
    // Nothing changed, nothing recorded.
    document.recordStep(document.conversionText(), "brightness");
    ASSERT_EQ(document.undoSteps().size(), 2u);
    EXPECT_EQ(document.undoSteps().back().name, "grays");

    ASSERT_FALSE(document.setFitChoice(FitChoice::Pad));
    EXPECT_FALSE(document.undo());
    EXPECT_FALSE(document.undo());
    EXPECT_EQ(document.fitChoice(), FitChoice::Pad);
    EXPECT_EQ(document.settings().adjustment.contrast, 100);
    EXPECT_EQ(document.settings().dither.method, pipeline::ConversionSettings().dither.method);
    EXPECT_FALSE(document.undo());
    ASSERT_EQ(document.redoSteps().size(), 2u);
    EXPECT_EQ(document.redoSteps().back().name, "contrast");
    ASSERT_FALSE(document.setFitChoice(FitChoice::Crop));
    EXPECT_EQ(document.settingsText(), start);
    EXPECT_FALSE(document.redo());
    EXPECT_FALSE(document.redo());
    EXPECT_EQ(document.settingsText(), end);
    EXPECT_TRUE(document.redoSteps().empty());

    EXPECT_FALSE(document.undo());
    before = document.conversionText();
    ASSERT_FALSE(document.change("brightness", "5"));
    document.recordStep(before, "brightness");
    EXPECT_TRUE(document.redoSteps().empty());

    for (int i = 0; i < 150; ++i) {
        before = document.conversionText();
        ASSERT_FALSE(document.change("contrast", std::to_string(200 + i)));
        document.recordStep(before, "contrast " + std::to_string(i));
    }
    ASSERT_EQ(document.undoSteps().size(), Document::mostSteps);
    EXPECT_EQ(document.undoSteps().front().name, "contrast 50");
}

// A fit step takes the fit and the square back with the rest: the open
// picture is fitted again as it was.
TEST(Document, FitStepsFitThePictureAsItWas)
{
    const Pictures pictures;
    Document document;
    ASSERT_FALSE(document.setFitChoice(FitChoice::Crop));
    ASSERT_FALSE(document.open(pictures.files[1])); // 90 x 40
    const std::string cropped = document.settingsText();
    const std::uint64_t picture = document.pictureRevision();
    ASSERT_FALSE(document.setFitChoice(FitChoice::Pad));
    document.recordFitStep(cropped, "fit");
    const std::string padded = document.settingsText();
    EXPECT_NE(document.pictureRevision(), picture);
    EXPECT_FALSE(document.undo());
    EXPECT_EQ(document.settingsText(), cropped);
    EXPECT_EQ(document.fitChoice(), FitChoice::Crop);
    ASSERT_EQ(document.redoSteps().size(), 1u);
    EXPECT_TRUE(document.redoSteps().back().fit);
    EXPECT_FALSE(document.redo());
    EXPECT_EQ(document.settingsText(), padded);
    // Nothing changed, nothing recorded.
    document.recordFitStep(document.settingsText(), "fit");
    EXPECT_EQ(document.undoSteps().size(), 1u);
}
