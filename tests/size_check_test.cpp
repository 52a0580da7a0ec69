/*
 * Checks which width and height pairs the size check accepts for a required relation of 1:1, and
 * the exact message it throws for the others.
 */
#include "kgraph/gsbitmap.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Turns the outcome into a string: the message of a refusal, or an empty string when nothing is
// thrown. Any exception not derived from std::runtime_error escapes and fails the test.
std::string refusal(int width, int height)
{
    BITMAPINFOHEADER header{};
    header.biWidth = width;
    header.biHeight = height;
    try {
        kgraph::checkSizeRelation(&header, 1, 1);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(SizeCheck, SquarePicturesPass)
{
    EXPECT_EQ(refusal(160, 160), "");
    EXPECT_EQ(refusal(1, 1), "");
    EXPECT_EQ(refusal(1000, 1000), "");
}

TEST(SizeCheck, OtherRelationsAreReportedReduced)
{
    EXPECT_EQ(refusal(160, 146), "Wrong size relation (required: 1:1, given: 80:73)");
    EXPECT_EQ(refusal(640, 480), "Wrong size relation (required: 1:1, given: 4:3)");
    // A zero side still reduces: 0:146 is divided by 146.
    EXPECT_EQ(refusal(0, 146), "Wrong size relation (required: 1:1, given: 0:1)");
    // The sign ends up on the first number: 100:-100 is divided by -100, giving -1:1.
    EXPECT_EQ(refusal(100, -100), "Wrong size relation (required: 1:1, given: -1:1)");
    EXPECT_EQ(refusal(100, 0), "Wrong size relation (required: 1:1, given: 1:0)");
    EXPECT_EQ(refusal(0, 0), "Wrong size relation (required: 1:1, given: 0:0)");
}
