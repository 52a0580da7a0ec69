// Photos that cost a careless reader gigabytes, minutes or a wrong picture,
// each made by a small generator (tests/hostilephotos.cpp): what each must
// give now, and that opening it takes a bounded amount of memory, whatever
// the picture's size.

#include "hostilephotos.h"
#include "pipeline/options.h"
#include "pipeline/pipeline.h"
#include "pipeline/presets.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

struct Outcome {
    long long grownKb = -1;
    std::string refusal;
};

// How a photo is opened: as the classic conversion opens it, as Best
// quality does (the area stretch and the reference from the same reading),
// or as the preview a square is chosen on.
enum class Road { Classic, Best, Preview };

// Opens the file in a child process, whose peak memory counts from the
// open alone.
Outcome openInChild(const std::string& path, const HostilePhoto& photo, Road road = Road::Classic)
{
    int report[2];
    if (pipe(report) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5";
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long before = usage.ru_maxrss;
        char message[256] = {};
        try {
            kgraph::GSBitmap picture;
            if (road == Road::Preview) {
                pipeline::WholeSize size;
                pipeline::openPreview(path, 640, picture, &size);
            } else if (road == Road::Best) {
                const pipeline::DitheringPreset& preset = *pipeline::ditheringPreset("best");
                pipeline::ConversionSettings settings;
                settings.dither = preset.dither;
                settings.stretch = preset.stretch;
                settings.fit = photo.fit;
                settings.fitChosen = photo.square.side != 0;
                settings.square = photo.square;
                kgraph::GSBitmap reference;
                pipeline::openPicture(path, picture, settings, nullptr, &reference);
                if (!reference.header() || reference.header()->biWidth != 160 || reference.header()->biHeight != 146)
                    std::snprintf(message, sizeof message, "no reference made");
            } else if (photo.square.side) {
                pipeline::openPicture(path, picture, photo.square, pipeline::Stretch::Bilinear);
            } else {
                pipeline::openPicture(path, picture, photo.fit);
            }
        } catch (const std::exception& error) {
            std::snprintf(message, sizeof message, "%s", error.what());
        }
        getrusage(RUSAGE_SELF, &usage);
        const long long grown = usage.ru_maxrss - before;
        (void)!write(report[1], &grown, sizeof grown);
        (void)!write(report[1], message, sizeof message);
        _exit(0);
    }
    close(report[1]);
    Outcome outcome;
    char message[256] = {};
    if (read(report[0], &outcome.grownKb, sizeof outcome.grownKb) != static_cast<ssize_t>(sizeof outcome.grownKb)
        || read(report[0], message, sizeof message) != static_cast<ssize_t>(sizeof message))
        outcome.grownKb = -1;
    close(report[0]);
    waitpid(child, nullptr, 0);
    outcome.refusal = message;
    return outcome;
}

class HostilePhotos : public ::testing::TestWithParam<HostilePhoto> {};

bool decodedWithoutTheSanitizerOnly(const HostilePhoto& photo)
{
    return (photo.name.find("16384") != std::string::npos && photo.name.find(".png") != std::string::npos)
        || photo.name.find("65535") != std::string::npos || photo.name.find("18900") != std::string::npos
        || photo.name.find("8192") != std::string::npos;
}

void expectBoundedOpen(const HostilePhoto& photo, Road road)
{
#ifdef __SANITIZE_ADDRESS__
    // Under the sanitizer memory says nothing of the program's, and the
    // photos of a quarter of a billion pixels take minutes; the other
    // builds open them.
    if (decodedWithoutTheSanitizerOnly(photo))
        GTEST_SKIP() << "decoded in the builds without the sanitizer";
#endif
    TempDir dir;
    const std::string path = dir.path(photo.name);
    writeHostilePhoto(path, photo);
    const Outcome outcome = openInChild(path, photo, road);
    ASSERT_GE(outcome.grownKb, 0) << "the child did not report";
    // A preview takes no fit, so it is not refused for one.
    if (road == Road::Preview)
        ;
    else if (photo.refusal.empty())
        EXPECT_EQ(outcome.refusal, "");
    else
        EXPECT_EQ(outcome.refusal.rfind(photo.refusal, 0), 0u) << outcome.refusal;
    // Before, the largest of these took up to 2.9 GB (1.6 GB with their
    // reference, read whole). Now a picture of any size takes what its
    // result and a row need, beside the file itself.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(outcome.grownKb, 64 * 1024) << "kB grown";
#endif
}

} // namespace

// The reference Best quality measures against is made from the rows the
// fit reads, as they are read: the same bound.
TEST_P(HostilePhotos, OpenWithTheirReferenceWithinBoundedMemory)
{
    expectBoundedOpen(GetParam(), Road::Best);
}

// The chooser's preview of the whole picture is read as the fits read it.
TEST_P(HostilePhotos, OpenAsThePreviewASquareIsChosenOnWithinBoundedMemory)
{
    expectBoundedOpen(GetParam(), Road::Preview);
}

TEST_P(HostilePhotos, OpenWithinBoundedMemoryOrAreRefusedForTheirCause)
{
    expectBoundedOpen(GetParam(), Road::Classic);
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePhotos, ::testing::ValuesIn(hostilePhotos()),
                         [](const ::testing::TestParamInfo<HostilePhoto>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
