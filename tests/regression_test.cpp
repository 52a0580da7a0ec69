// Every input that once made a reader fail is kept in tests/regressions and
// must be refused with a message or read, never crash.

#include "kpv/kgsfile.h"
#include "pipeline/pipeline.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using namespace testsupport;

TEST(Regressions, EveryKeptInputIsRefusedOrRead)
{
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    int inputs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(regressions(""))) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md")
            continue;
        ++inputs;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        try {
            kgraph::GSBitmap picture;
            picture.loadFromFile(path.c_str(), nullptr, 0);
            picture.resize(160, 146);
            kgraph::GSBitmap working;
            pipeline::convertCopy(picture, working, *table.get(), {}, {}, true);
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()), "");
        }
        try {
            kpv::KGSFile file;
            kgraph::GSBitmap picture;
            pipeline::openDevicePicture(path, file, picture);
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()), "");
        }
    }
    EXPECT_GE(inputs, 0);
}
