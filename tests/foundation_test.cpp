/*
 * Checks the low-level helpers the program builds on: a shared array pointer, a closing handle
 * guard, and integer gcd and fraction reduction. Ownership is observed through file-level state, a
 * count of live objects for the arrays and a log of closed values for the handles, so a test must
 * leave the count at zero or clear the log before relying on it. The arithmetic tests are tables
 * of inputs and expected results.
 */
#include "ucl/math/fraction.h"
#include "ucl/stl/arrayptr.h"
#include "ucl/win/windowshandle.h"
#include "support.h"

#include <gtest/gtest.h>

#include <vector>

using ucl::stl::ArrayPtr;

namespace {

// Tests that use Counted expect this to start at zero, so an array leaked by one would also fail
// later ones in the same run.
int liveCounters = 0;
struct Counted {
    Counted() { ++liveCounters; }
    ~Counted() { --liveCounters; }
};

} // namespace

// Emptiness follows the pointer, not the count: a null pointer given with count 5 is empty yet
// still reports size 5.
TEST(ArrayPtr, EmptyPointerHasNoRecordAndCountMinusOne)
{
    ArrayPtr<int> empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(empty.size(), -1);
    ArrayPtr<int> copy(empty);
    EXPECT_TRUE(copy.empty());
    ArrayPtr<int> fromNull(nullptr, 5);
    EXPECT_TRUE(fromNull.empty());
    EXPECT_EQ(fromNull.size(), 5);
}

TEST(ArrayPtr, SharersKeepTheArrayUntilTheLastGoes)
{
    {
        ArrayPtr<Counted> first(new Counted[3], 3);
        EXPECT_EQ(liveCounters, 3);
        {
            ArrayPtr<Counted> second(first);
            EXPECT_EQ(first.shareCount(), 2);
            EXPECT_EQ(second.get(), first.get());
            EXPECT_EQ(second.size(), 3);
        }
        EXPECT_EQ(liveCounters, 3);
        EXPECT_EQ(first.shareCount(), 1);
    }
    EXPECT_EQ(liveCounters, 0);
}

TEST(ArrayPtr, AssignmentToSelfOrSharerChangesNothing)
{
    ArrayPtr<Counted> first(new Counted[2], 2);
    ArrayPtr<Counted> second(first);
    // Both sides already own the same array here, while the next line assigns an object to itself;
    // releasing before acquiring could destroy the elements in either case.
    first = second;
    first = *&first;
    EXPECT_EQ(liveCounters, 2);
    EXPECT_EQ(first.shareCount(), 2);
    ArrayPtr<Counted> other(new Counted[1], 1);
    second = other;
    EXPECT_EQ(first.shareCount(), 1);
    EXPECT_EQ(other.shareCount(), 2);
    EXPECT_EQ(second.size(), 1);
    // `first` is by now the sole owner of the two-element array, so this destroys both and leaves
    // only the one element shared by `other` and `second`.
    first = ArrayPtr<Counted>();
    EXPECT_EQ(liveCounters, 1);
}

TEST(ArrayPtr, AllocateCountsElementsAndLeavesOtherSharersTheOldArray)
{
    ArrayPtr<int> first;
    // A zero-length allocation is not empty and has size 0, unlike the -1 of a pointer that never
    // had an array.
    first.allocate(0);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first.size(), 0);

    first.allocate(4);
    first.get()[3] = 42;
    ArrayPtr<int> keeper(first);
    first.allocate(8);
    EXPECT_EQ(first.size(), 8);
    EXPECT_EQ(keeper.size(), 4);
    EXPECT_EQ(keeper.get()[3], 42);
    EXPECT_EQ(keeper.shareCount(), 1);
}

TEST(ArrayPtr, ElementsThatAreArrayPtrsStartEmptyAndAreReleased)
{
    ArrayPtr<ArrayPtr<Counted> > rows;
    rows.allocate(2);
    EXPECT_TRUE(rows.get()[0].empty());
    rows.get()[0] = ArrayPtr<Counted>(new Counted[4], 4);
    // Both rows share one array of four, so the count stays at 4, and dropping the outer array
    // must release both shares to reach 0.
    rows.get()[1] = rows.get()[0];
    EXPECT_EQ(liveCounters, 4);
    rows = ArrayPtr<ArrayPtr<Counted> >();
    EXPECT_EQ(liveCounters, 0);
}

namespace {

std::vector<int> closedHandles;
// Being a template argument of the guard, this has to be a plain function, so it records its calls
// in a global.
int closeFake(int handle)
{
    closedHandles.push_back(handle);
    return 1;
}
using FakeHandle = ucl::win::WindowsHandle<int, &closeFake, -1>;

} // namespace

TEST(WindowsHandle, ClosesEachValidHandleOnceAndNeverTheInvalidOne)
{
    closedHandles.clear();
    {
        FakeHandle guard;
        EXPECT_EQ(guard.get(), -1);
        guard = -1; // a failed open
        EXPECT_TRUE(closedHandles.empty());
        guard = 7;
        guard = 9; // closes 7
        EXPECT_EQ(closedHandles, std::vector<int>{7});
        EXPECT_EQ(guard.get(), 9);
    }
    EXPECT_EQ(closedHandles, (std::vector<int>{7, 9}));
    {
        FakeHandle unused;
    }
    EXPECT_EQ(closedHandles.size(), 2u);
}

TEST(WindowsHandle, FileGuardClosesTheDescriptor)
{
    testsupport::TempDir dir;
    const std::string name = dir.path("file");
    testsupport::writeFile(name, {1});
    // Declared outside the scope so that the value outlives the guard.
    HANDLE raw;
    {
        ucl::win::FileHandle guard;
        guard = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        raw = guard.get();
        ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    }
    // Nothing may open a handle between the guard's end and this call, since Windows can reuse the
    // value and the close would then succeed.
    EXPECT_FALSE(CloseHandle(raw)); // already closed by the guard
}

struct GcdCase {
    int a, b, expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type.
void PrintTo(const GcdCase& value, std::ostream* out)
{
    *out << value.a << "," << value.b;
}

class Gcd : public ::testing::TestWithParam<GcdCase> {};
TEST_P(Gcd, KeepsTheSignOfTheAlgorithm)
{
    EXPECT_EQ(ucl::math::gcd(GetParam().a, GetParam().b), GetParam().expected);
}
// The sign comes from truncating remainders: 160 % -146 = 14, -146 % 14 = -6, 14 % -6 = 2, -6 % 2
// = 0, giving 2, whereas 4 % -2 = 0 at once gives -2.
INSTANTIATE_TEST_SUITE_P(Examples, Gcd,
                         ::testing::Values(GcdCase{4, -2, -2}, GcdCase{-1, -2, -1}, GcdCase{-4, 2, 2},
                                           GcdCase{160, -146, 2}, GcdCase{0, 146, 146}, GcdCase{640, 480, 160},
                                           GcdCase{5, 0, 5}, GcdCase{0, 0, 0},
                                           GcdCase{INT32_MIN, INT32_MIN, INT32_MIN}));

struct FractionCase {
    int numerator, denominator, reducedNumerator, reducedDenominator;
};
void PrintTo(const FractionCase& value, std::ostream* out)
{
    *out << value.numerator << "/" << value.denominator;
}

class FractionReduce : public ::testing::TestWithParam<FractionCase> {};
TEST_P(FractionReduce, ReducesAndMovesTheSign)
{
    const ucl::math::Fraction f(GetParam().numerator, GetParam().denominator);
    EXPECT_EQ(f.numerator, GetParam().reducedNumerator);
    EXPECT_EQ(f.denominator, GetParam().reducedDenominator);
}
// A negative denominator passes its sign up, as 160/-146 becomes -80/73. With denominator 0 the
// numerator's sign is lost, since -146 divided by a gcd of -146 is 1, and 0/0 stays as it is.
INSTANTIATE_TEST_SUITE_P(Examples, FractionReduce,
                         ::testing::Values(FractionCase{640, 480, 4, 3}, FractionCase{160, 146, 80, 73},
                                           FractionCase{160, -146, -80, 73}, FractionCase{4, -2, -2, 1},
                                           FractionCase{0, 146, 0, 1}, FractionCase{1, 1, 1, 1},
                                           FractionCase{146, 0, 1, 0}, FractionCase{-146, 0, 1, 0},
                                           FractionCase{0, 0, 0, 0}));

TEST(Fraction, ComparesByReducedValue)
{
    using ucl::math::Fraction;
    EXPECT_EQ(Fraction(2, 4), Fraction(1, 2));
    EXPECT_EQ(Fraction(2, 4), Fraction(-1, -2));
    EXPECT_EQ(Fraction(1, -2), Fraction(-1, 2));
    EXPECT_NE(Fraction(1, -2), Fraction(1, 2));
}
