/*
 * Checks the container that kpv::KGSFile writes and reads: a 36-byte header, a directory of three
 * offset and size pairs, and the three subfiles. The fixture saves a picture and returns the
 * file's bytes; the tests compare them with the expected layout, or change some fields and load
 * the result from a file or from memory. A refused load must leave the object as it was, and a
 * failed save the existing file.
 */
#include "kpv/kgsfile.h"
#include "kgs_support.h"
#include "platform/bytes.h"
#include "platform/testhooks.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace testsupport;

namespace {

// Returns the refusal's text, or "" when the load succeeds; an exception of another kind fails the
// test.
std::string loadError(kpv::KGSFile& file, const std::string& path)
{
    try {
        file.loadFromFile(path.c_str());
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// Does the same for bytes in memory. For an empty vector data() may be null, and the load must
// still refuse it with a message.
std::string memoryLoadError(kpv::KGSFile& file, const Bytes& bytes)
{
    try {
        file.loadFromMemory(bytes.data(), bytes.size());
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// With the name "test" savedFile gives 8873 bytes, whose offsets the tests below use as plain
// numbers; a different default name would shift them.
class Container : public ::testing::Test {
protected:
    // The file written for the name test with a picture of all 8 levels.
    Bytes savedFile(const std::string& name = "test")
    {
        DevicePicture picture;
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            picture.pixels[i] = static_cast<unsigned char>(i % 8);
        kpv::KGSFile file;
        file.setPicture(picture.header(), picture.pixels.data(), name.c_str());
        const std::string path = dir.path("saved.kgs");
        file.saveToFile(path.c_str());
        return readFile(path);
    }
    std::string save(const Bytes& bytes, const std::string& name = "file.kgs")
    {
        const std::string path = dir.path(name);
        writeFile(path, bytes);
        return path;
    }
    TempDir dir;
};

} // namespace

TEST_F(Container, NameTestGivesTheKnownLayout)
{
    const Bytes file = savedFile();
    // Header and directory take 36 + 3 * 8 = 60 bytes, where the first subfile starts. The next
    // ones follow without gaps at 60 + 3009 = 3069 and 3069 + 3010 = 6079, and 6079 + 2794 is the
    // end.
    ASSERT_EQ(file.size(), 8873u);
    const platform::ByteView v{file.data(), file.size()};
    EXPECT_EQ(std::memcmp(file.data(), "KPVFILE1", 8), 0);
    EXPECT_EQ(v.i32(8), 101);
    EXPECT_EQ(v.i32(12), 36);
    EXPECT_EQ(std::memcmp(file.data() + 16, ".KGS", 4), 0);
    EXPECT_EQ(v.i32(20), 101);
    EXPECT_EQ(v.i32(24), 3);
    EXPECT_EQ(v.i32(28), 0);
    EXPECT_EQ(v.i32(32), 10);
    EXPECT_EQ(v.i32(36), 60);
    EXPECT_EQ(v.i32(40), 3009);
    EXPECT_EQ(v.i32(44), 3069);
    EXPECT_EQ(v.i32(48), 3010);
    EXPECT_EQ(v.i32(52), 6079);
    EXPECT_EQ(v.i32(56), 2794);
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 60), "test.kgs");
}

TEST_F(Container, SaveThenLoadGivesTheSameSubfilesAndTheStoredName)
{
    DevicePicture picture;
    kpv::KGSFile written;
    written.setPicture(picture.header(), picture.pixels.data(), "\xC9t\xE9");
    const std::string path = dir.path("name.kgs");
    written.saveToFile(path.c_str());
    kpv::KGSFile read;
    read.loadFromFile(path.c_str());
    // After setPicture getName gives the name without ".kgs"; after a load it gives the one stored
    // in the file, extension included.
    EXPECT_EQ(read.getName(), "\xC9t\xE9.kgs");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(read.subfileSize(i), written.subfileSize(i));
        EXPECT_EQ(std::memcmp(read.subfile(i), written.subfile(i), static_cast<std::size_t>(read.subfileSize(i))), 0);
    }
    // In memory: the same bytes, read back the same.
    const std::vector<unsigned char> bytes = written.saveToMemory();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), readFile(path));
    kpv::KGSFile fromMemory;
    fromMemory.loadFromMemory(bytes.data(), bytes.size());
    EXPECT_EQ(fromMemory.getName(), read.getName());
    EXPECT_TRUE(kpv::KGSFile().saveToMemory().empty());
}

TEST_F(Container, HeaderVersionHundredAndMovedDirectoryAreRead)
{
    Bytes file = savedFile();
    // Move the directory to the end and swap the order of the subfiles.
    Bytes moved(file.begin(), file.begin() + 36);
    // Version 100 must load just as 101 does, and the value at offset 28 must not matter.
    platform::put32(moved.data(), 8, 100);
    platform::put32(moved.data(), 28, 0xDEADBEEF);
    const std::size_t sizes[3] = {3009, 3010, 2794};
    const std::size_t offsets[3] = {60, 3069, 6079};
    std::size_t newOffsets[3];
    // Going down from 2 puts the subfiles at 5840, 2830 and 36 for 0, 1 and 2, and the directory
    // at 8849. newOffsets stays indexed by subfile, so the directory still lists them in their
    // proper order.
    for (int i = 2; i >= 0; --i) {
        newOffsets[i] = moved.size();
        moved.insert(moved.end(), file.begin() + offsets[i], file.begin() + offsets[i] + sizes[i]);
    }
    platform::put32(moved.data(), 12, static_cast<std::uint32_t>(moved.size()));
    for (int i = 0; i < 3; ++i) {
        Bytes entry(8);
        platform::put32(entry.data(), 0, static_cast<std::uint32_t>(newOffsets[i]));
        platform::put32(entry.data(), 4, static_cast<std::uint32_t>(sizes[i]));
        moved.insert(moved.end(), entry.begin(), entry.end());
    }
    kpv::KGSFile original, relocated;
    original.loadFromFile(save(file, "a.kgs").c_str());
    ASSERT_EQ(loadError(relocated, save(moved, "b.kgs")), "");
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> infoA, infoB;
    ucl::stl::ArrayPtr<unsigned char> pixelsA, pixelsB;
    original.getPicture(infoA, pixelsA);
    relocated.getPicture(infoB, pixelsB);
    EXPECT_EQ(std::memcmp(pixelsA.get(), pixelsB.get(), 23360), 0);
    EXPECT_EQ(relocated.getName(), "test.kgs");
}

struct ContainerDamage {
    const char* name;
    void (*damage)(Bytes&);
    const char* message;
};
void PrintTo(const ContainerDamage& value, std::ostream* out)
{
    *out << value.name;
}

// Container already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ContainerRefusal : public Container, public ::testing::WithParamInterface<ContainerDamage> {};

// The object holds a good picture first, and its name and subfile address must survive both loads,
// so a loader has to finish its checks before it replaces anything.
TEST_P(ContainerRefusal, LeavesTheObjectAsItWas)
{
    Bytes file = savedFile();
    GetParam().damage(file);
    DevicePicture previous;
    kpv::KGSFile object;
    object.setPicture(previous.header(), previous.pixels.data(), "kept");
    const unsigned char* before = object.subfile(0);
    EXPECT_EQ(loadError(object, save(file)), GetParam().message);
    EXPECT_EQ(object.getName(), "kept");
    EXPECT_EQ(object.subfile(0), before);
    // The bytes in memory are read by the same code.
    EXPECT_EQ(memoryLoadError(object, file), GetParam().message);
    EXPECT_EQ(object.getName(), "kept");
    EXPECT_EQ(object.subfile(0), before);
}

// Many numbers sit next to a limit. 35 bytes are one short of the header, a directory at 8870
// needs 24 bytes in a file of 8873, 6079 + 2795 is one past the end, and offset 0x7FFFFFFF plus
// 3010 exceeds a signed 32-bit sum. In the first subfile, 8 bytes hold "test.kgs" without its NUL,
// 20 are fewer than the 27 before the groups, and 1000 groups need 3027 bytes out of 3009.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerRefusal,
    ::testing::Values(
        ContainerDamage{"Empty", [](Bytes& f) { f.clear(); }, "File is not a valid KPV file!"},
        ContainerDamage{"ThirtyFiveBytes", [](Bytes& f) { f.resize(35); }, "File is not a valid KPV file!"},
        ContainerDamage{"Magic", [](Bytes& f) { f[7] = '2'; }, "File is not a valid KPV file!"},
        ContainerDamage{"Version102", [](Bytes& f) { platform::put32(f.data(), 8, 102); },
                        "File is not a valid KPV file!"},
        ContainerDamage{"LowerCaseType", [](Bytes& f) { std::memcpy(f.data() + 16, ".kgs", 4); },
                        "File is not a KGS file!"},
        ContainerDamage{"TypeVersion100", [](Bytes& f) { platform::put32(f.data(), 20, 100); },
                        "Unsupported KGS filetype version!"},
        ContainerDamage{"TwoSubfiles", [](Bytes& f) { platform::put32(f.data(), 24, 2); },
                        "Invalid number of subfiles!"},
        ContainerDamage{"FirstFailureIsReported",
                        [](Bytes& f) {
                            // With two fields wrong, the message shows the order of the checks:
                            // type version before subfile count.
                            platform::put32(f.data(), 20, 100);
                            platform::put32(f.data(), 24, 2);
                        },
                        "Unsupported KGS filetype version!"},
        ContainerDamage{"DirectoryPastTheEnd", [](Bytes& f) { platform::put32(f.data(), 12, 8870); },
                        "File is damaged!"},
        ContainerDamage{"NegativeDirectory", [](Bytes& f) { platform::put32(f.data(), 12, 0xFFFFFFF0u); },
                        "File is damaged!"},
        ContainerDamage{"SubfilePastTheEnd", [](Bytes& f) { platform::put32(f.data(), 56, 2795); },
                        "File is damaged!"},
        ContainerDamage{"TwoGigabyteSubfile", [](Bytes& f) { platform::put32(f.data(), 44, 0x7FFFFFFF); },
                        "File is damaged!"},
        ContainerDamage{"CutShort", [](Bytes& f) { f.resize(8000); }, "File is damaged!"},
        ContainerDamage{"NameWithoutNul", [](Bytes& f) { platform::put32(f.data(), 40, 8); }, "File is damaged!"},
        ContainerDamage{"SubfileShorterThanItsFields", [](Bytes& f) { platform::put32(f.data(), 40, 20); },
                        "File is damaged!"},
        ContainerDamage{"GroupsRunPastTheSubfile", [](Bytes& f) { platform::put16(f.data(), 60 + 25, 1000); },
                        "File is damaged!"},
        ContainerDamage{"GroupsAddUpToMoreThanThePicture",
                        [](Bytes& f) {
                            // The count of subfile 2 follows the 11 bytes of its name and NUL. The
                            // extra group gets its three bytes and the size grows to 2797, so the
                            // subfile is consistent by itself; the refusal must come from the sum,
                            // 994 + 999 + 928 = 2921 against 2920.
                            platform::put16(f.data(), 6079 + 11, 928);
                            f.insert(f.end(), {0, 0, 0});
                            platform::put32(f.data(), 56, 2797);
                        },
                        "File is damaged!"},
        ContainerDamage{"EmptyFirstSubfile", [](Bytes& f) { platform::put32(f.data(), 40, 0); },
                        "File holds no picture!"}),
    [](const ::testing::TestParamInfo<ContainerDamage>& info) { return std::string(info.param.name); });

TEST_F(Container, MissingFileCannotBeOpened)
{
    kpv::KGSFile object;
    EXPECT_EQ(loadError(object, dir.path("missing.kgs")), "Unable to open file!");
    EXPECT_FALSE(object.holdsPicture());
}

TEST_F(Container, FewerGroupsLeaveTheRestAtLevelZero)
{
    Bytes file = savedFile();
    // Subfile 2 declares no groups: its 927 groups are missing.
    platform::put16(file.data(), 6079 + 11, 0);
    kpv::KGSFile object;
    ASSERT_EQ(loadError(object, save(file)), "");
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> info;
    ucl::stl::ArrayPtr<unsigned char> pixels;
    object.getPicture(info, pixels);
    // The last 927 groups cover the bottom 46 rows (the first in memory) and
    // the right 56 pixels of the row above them.
    for (std::size_t i = 0; i < 46 * 160; ++i)
        ASSERT_EQ(pixels.get()[i], 0) << i;
    for (std::size_t i = 46 * 160 + 104; i < 47 * 160; ++i)
        ASSERT_EQ(pixels.get()[i], 0) << i;
    // The pixel just before the gap still has its level, 7, so the gap begins exactly at column
    // 104. Zero bytes in place of the missing groups would decode as level 7, not 0.
    EXPECT_EQ(pixels.get()[46 * 160 + 103], (46 * 160 + 103) % 8);
    EXPECT_EQ(pixels.get()[23359], 23359 % 8);
}

TEST_F(Container, SavingWithoutAPictureCreatesNoFile)
{
    kpv::KGSFile object;
    const std::string path = dir.path("nothing.kgs");
    object.saveToFile(path.c_str());
    EXPECT_FALSE(fileExists(path));
}

TEST_F(Container, FailedWritesReportAndKeepTheExistingFile)
{
    DevicePicture picture;
    kpv::KGSFile object;
    object.setPicture(picture.header(), picture.pixels.data(), "test");
    auto saveError = [&](const std::string& path) -> std::string {
        try {
            object.saveToFile(path.c_str());
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    };
    EXPECT_EQ(saveError(dir.path("no/dir/x.kgs")), "Unable to write file!");
    const std::string path = dir.path("existing.kgs");
    writeFile(path, {9, 9});
    // The budgets cut the write at its start, one byte before the end of the directory, inside the
    // first subfile, and one byte before the end of the file.
    for (long long budget : {0LL, 59LL, 3000LL, 8872LL}) {
        platform::testhooks::limitWrites(budget);
        EXPECT_EQ(saveError(path), "Unable to write file!");
        // Lifts the limit again. EXPECT carries on after a mismatch, so this line is still reached
        // and later writes are not cut.
        platform::testhooks::limitWrites(-1);
        // The two old bytes must survive even a nearly complete write, so new content cannot go
        // straight over the existing file.
        EXPECT_EQ(readFile(path), (Bytes{9, 9}));
    }
    EXPECT_EQ(saveError(path), "");
    EXPECT_EQ(readFile(path).size(), 8873u);
}
