// What both writers do to the file they replace: links, read-only and
// special files, long names and the reason of a failure.

#include "kgraph/gsbitmap.h"
#include "kgs_support.h"
#include "kpv/kgsfile.h"
#include "pipeline/pipeline.h"
#include "platform/replacefile.h"
#include "platform/testhooks.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// One way of saving under test. The name becomes the test's suffix, so it may hold letters and
// digits but no blanks, and message is the what() text expected from a failed save.
struct Writer {
    const char* name;
    void (*save)(const std::string& path, platform::ReadOnly readOnly);
    const char* message;
};
void PrintTo(const Writer& value, std::ostream* out)
{
    *out << value.name;
}

void saveBitmap(const std::string& path, platform::ReadOnly readOnly)
{
    kgraph::GSBitmap picture;
    makeUniformPicture(picture, 4, 4, 10, 20, 30);
    picture.saveToFile(path.c_str(), readOnly);
}

void saveDevicePicture(const std::string& path, platform::ReadOnly readOnly)
{
    // The picture is declared before the file and so outlives it, whatever setPicture keeps of the
    // pointers it is given.
    DevicePicture picture;
    kpv::KGSFile file;
    file.setPicture(picture.header(), picture.pixels.data(), "test");
    file.saveToFile(path.c_str(), readOnly);
}

void savePngPicture(const std::string& path, platform::ReadOnly readOnly)
{
    kgraph::GSBitmap original;
    makeUniformPicture(original, 4, 4, 10, 20, 30);
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    kgraph::GSBitmap working;
    // The PNG is written from the converted copy, so this has to fill working first.
    pipeline::convertCopy(original, working, *table.get(), kgraph::grayfactors_t{}, kgraph::adjustment_t{}, true);
    pipeline::savePng(working, path, readOnly);
}

// The writer's failure: its message and its reason, or two empty texts.
std::pair<std::string, std::string> failure(const Writer& writer, const std::string& path,
                                            platform::ReadOnly readOnly = platform::ReadOnly::Refuse)
{
    // Other exception types are not caught and fail the test. Callers compare with an empty text
    // to ask for success.
    try {
        writer.save(path, readOnly);
    } catch (const platform::FileError& error) {
        // The error has to name the path the caller gave, not that of a temporary file.
        EXPECT_EQ(error.fileName(), path);
        return {error.what(), error.reason()};
    }
    return {};
}

// A set compares equal whatever order the directory is listed in. The tests use it to show that no
// temporary file is left behind.
std::set<std::string> namesIn(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

class Saving : public ::testing::TestWithParam<Writer> {
protected:
    TempDir dir;
    // Three bytes are fewer than any of the writers produces, so a larger file afterwards proves
    // that it was replaced.
    const Bytes old{1, 2, 3};
};

} // namespace

TEST_P(Saving, WritesThroughSymbolicLinksBesideTheirTarget)
{
    fs::create_directory(dir.path("real"));
    fs::create_directory(dir.path("links"));
    writeFile(dir.path("real/picture"), old);
    // A relative link to a link to the file.
    fs::create_symlink("../real/picture", dir.path("links/first"));
    // Relative targets are resolved from the directory holding the link, so this one names
    // links/first, and that one leads on to real/picture.
    fs::create_symlink("first", dir.path("links/second"));
    ASSERT_EQ(failure(GetParam(), dir.path("links/second")).first, "");
    // Renaming a new file over the given path would put a regular file in place of the link. The
    // writer has to follow the whole chain and replace what stands at its end.
    EXPECT_TRUE(fs::is_symlink(dir.path("links/second")));
    EXPECT_TRUE(fs::is_symlink(dir.path("links/first")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path("real/picture"))));
    EXPECT_GT(readFile(dir.path("real/picture")).size(), old.size());
    EXPECT_EQ(namesIn(dir.path("links")), (std::set<std::string>{"first", "second"}));
    EXPECT_EQ(namesIn(dir.path("real")), (std::set<std::string>{"picture"}));

    // A link to a file not there yet makes the file.
    fs::create_symlink("../real/new", dir.path("links/dangling"));
    ASSERT_EQ(failure(GetParam(), dir.path("links/dangling")).first, "");
    EXPECT_TRUE(fs::is_symlink(dir.path("links/dangling")));
    // Both files come from the same writer and the same picture, so equal bytes show that the
    // output does not depend on the path or on an earlier file.
    EXPECT_EQ(readFile(dir.path("real/new")), readFile(dir.path("real/picture")));
}

TEST_P(Saving, ReadOnlyFileIsReplacedOnlyWhenAskedTo)
{
    const std::string path = dir.path("locked");
    writeFile(path, old);
    ::chmod(path.c_str(), 0444);
    // Renaming a file into place needs write permission for the directory, not for the old file,
    // so mode 0444 would not stop it by itself. The refusal has to come from a check of the mode.
    EXPECT_EQ(failure(GetParam(), path), std::make_pair(std::string(GetParam().message), std::string("is read-only")));
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(namesIn(dir.dir()), (std::set<std::string>{"locked"}));

    EXPECT_EQ(failure(GetParam(), path, platform::ReadOnly::Replace).first, "");
    EXPECT_GT(readFile(path).size(), old.size());
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode. The replacement must be read-only again, as
    // the old file was.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_P(Saving, AnotherUsersFileKeepsItsOwnerWhereTheSystemAllows)
{
    const std::string path = dir.path("theirs");
    writeFile(path, old);
    if (::chown(path.c_str(), 4321, 4321) != 0)
        GTEST_SKIP() << "only an administrator can give a file away";
    ::chmod(path.c_str(), 0640);
    ASSERT_EQ(failure(GetParam(), path).first, "");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // A newly created file belongs to the user running the program, so owner, group and mode have
    // to be carried over from the old one.
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4321u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_GT(readFile(path).size(), old.size());
}

TEST_P(Saving, WhatIsNoRegularFileIsLeftAlone)
{
    const std::string fifo = dir.path("fifo");
    // Opening a FIFO for writing normally blocks until a reader appears, and renaming over it
    // would destroy it, so the type has to be checked before either.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(failure(GetParam(), fifo), std::make_pair(std::string(GetParam().message), std::string("is not a regular file")));
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::create_directory(dir.path("folder"));
    EXPECT_EQ(failure(GetParam(), dir.path("folder")).second, "is not a regular file");
    EXPECT_EQ(namesIn(dir.dir()), (std::set<std::string>{"fifo", "folder"}));
}

TEST_P(Saving, NamesUpToTheLimitOf255BytesAreWritten)
{
    // A temporary name made by adding to the file's name would pass 255 bytes for the longest of
    // these, although the final name is still allowed.
    for (std::size_t length : {200u, 241u, 242u, 250u, 255u}) {
        const std::string name(length, 'n');
        EXPECT_EQ(failure(GetParam(), dir.path(name)).second, "") << length;
        EXPECT_TRUE(fileExists(dir.path(name))) << length;
    }
    // Cut inside a long name of two-byte letters, a temporary name still fits.
    std::string letters;
    while (letters.size() < 254)
        letters += "\xC3\xA9";
    EXPECT_EQ(failure(GetParam(), dir.path(letters)).second, "");
    // Five plain names and the one of 127 two-byte letters, 254 bytes in all, make six entries,
    // which leaves no room for a forgotten temporary file.
    EXPECT_EQ(namesIn(dir.dir()).size(), 6u);
}

TEST_P(Saving, FullDiskIsReportedWithTheSystemsReasonAndKeepsTheOldFile)
{
    const std::string path = dir.path("existing");
    writeFile(path, old);
    platform::testhooks::limitWrites(10);
    const auto [message, reason] = failure(GetParam(), path);
    // The limit is state shared by the whole process, so it is lifted before the checks. The last
    // one expects a missing folder as the reason, not a full disk.
    platform::testhooks::limitWrites(-1);
    EXPECT_EQ(message, GetParam().message);
    EXPECT_EQ(reason, "cannot write: No space left on device");
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(failure(GetParam(), dir.path("no/such/folder/file")).second, "cannot write: No such file or directory");
}

// Runs the six tests above once for each writer. GSBitmap puts its own name before the message,
// the other two do not.
INSTANTIATE_TEST_SUITE_P(Writers, Saving,
                         ::testing::Values(Writer{"Bitmap", saveBitmap, "GSBitmap: Unable to write file!"},
                                           Writer{"DevicePicture", saveDevicePicture, "Unable to write file!"},
                                           Writer{"Png", savePngPicture, "Unable to write file!"}),
                         [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });
