#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "services/result.h"

namespace marloven {
namespace {

// An error number is never taken for a value: "return kOutOfMemory;" from a function that
// gives a Result<int> must not compile as a success with the value 7; and a result holds a
// value or a failure, never both.
static_assert(!std::is_convertible_v<ErrorNumber, Result<int>>);
static_assert(!std::is_constructible_v<Result<int>, ErrorNumber>);
static_assert(!std::is_convertible_v<ErrorNumber, Result<long>>);
static_assert(std::is_convertible_v<int, Result<int>>);
static_assert(std::is_convertible_v<Failure, Result<int>>);
static_assert(std::is_convertible_v<Failure, Result<>>);
static_assert(!std::is_constructible_v<Result<int>, int, ErrorNumber>);
static_assert(!std::is_constructible_v<Result<int>, int, Failure>);

TEST(Result, HoldsAValueOrAFailureThatSaysWhatWasBeingDone) {
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made.ok());
    EXPECT_FALSE(made.interrupted());
    std::unique_ptr<int> taken = std::move(made).value();
    EXPECT_EQ(*taken, 7);

    Result<int> failed = Failure::error(kPathNotFound, 2, "/srv/out/x");
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.interrupted());
    EXPECT_EQ(failed.failure().number, kPathNotFound);
    EXPECT_EQ(failed.failure().system_error, 2);
    EXPECT_EQ(failed.failure().doing, "/srv/out/x");

    Result<> done;
    EXPECT_TRUE(done.ok());
    Result<> cut = Failure::interruption();
    EXPECT_FALSE(cut.ok());
    EXPECT_TRUE(cut.interrupted());
    EXPECT_EQ(cut.failure().number, kNoError); // an interruption is no error of the table
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST(ResultDeathTest, ReadingItTheWrongWayRoundStopsTheProgram) {
    Result<int> failed = Failure::error(kDiskNotReady);
    EXPECT_DEATH((void)failed.value(), "");
    Result<int> fine = 3;
    EXPECT_DEATH((void)fine.failure(), "");
    Result<> done;
    EXPECT_DEATH((void)done.failure(), "");
}
#endif

} // namespace
} // namespace marloven
