#include <memory>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "platform/foundation/Error.h"

namespace {

using kw::Error;
using kw::Result;
using kw::Status;

// A failure must never read as success: Status has no bool conversion to get wrong.
static_assert(!std::is_constructible_v<bool, Status>);
static_assert(!std::is_convertible_v<Result<int>, bool>);

Status failIf(bool fail, int* steps) {
  ++*steps;
  if (fail) return Error::make("Test", 7, "step failed");
  return Status();
}

Result<int> numberOr(bool fail) {
  if (fail) return Error::make("Test", 8, "no number");
  return 42;
}

// Passes up the first failure and stops there; a move-only value is not copied on the way.
Result<std::string> chain(bool failFirst, bool failNumber, int* steps) {
  KW_RETURN_IF_ERROR(failIf(failFirst, steps));
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(1);
  KW_RETURN_IF_ERROR(owned);
  Result<int> number = numberOr(failNumber);
  KW_RETURN_IF_ERROR(number);
  KW_RETURN_IF_ERROR(failIf(false, steps));
  return std::to_string(number.value() + *owned.value());
}

int evaluations = 0;
Result<std::unique_ptr<int>> ownedOr(bool fail) {
  ++evaluations;
  if (fail) return Error::make("Test", 9, "nothing owned");
  return std::make_unique<int>(5);
}

// Takes a move-only value out of each Result, or stops at the first failure.
Result<int> sumOfOwned(bool failFirst, bool failSecond) {
  KW_ASSIGN_OR_RETURN(auto first, ownedOr(failFirst));
  std::unique_ptr<int> second;
  KW_ASSIGN_OR_RETURN(second, ownedOr(failSecond));
  return *first + *second;
}

Status statusOfOwned(bool fail) {
  KW_ASSIGN_OR_RETURN(auto owned, ownedOr(fail));
  return *owned == 5 ? Status() : Error::make("Test", 10, "wrong value");
}

TEST(StatusTest, AssignOrReturnTakesTheValueOrPassesTheFailureUp) {
  evaluations = 0;
  Result<int> both = sumOfOwned(false, false);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both.value(), 10);
  EXPECT_EQ(evaluations, 2) << "each expression is evaluated once";

  evaluations = 0;
  Result<int> firstFailed = sumOfOwned(true, false);
  ASSERT_FALSE(firstFailed.ok());
  EXPECT_EQ(firstFailed.error().code, 9);
  EXPECT_EQ(evaluations, 1) << "nothing after a failure runs";

  EXPECT_FALSE(sumOfOwned(false, true).ok());
  EXPECT_TRUE(statusOfOwned(false).ok());
  ASSERT_FALSE(statusOfOwned(true).ok());
  EXPECT_EQ(statusOfOwned(true).error().code, 9);
}

TEST(StatusTest, CarriesSuccessOrOneError) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.errorOrNull(), nullptr);
  EXPECT_TRUE(Status::success().ok());

  Status failed = Error::make("Test", 3, "broken");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 3);
  ASSERT_NE(failed.errorOrNull(), nullptr);
  EXPECT_EQ(failed.errorOrNull()->localizedDescription(), "broken");

  Result<int> result = numberOr(true);
  EXPECT_FALSE(result.status().ok());
  EXPECT_EQ(result.status().error().code, 8);
  EXPECT_TRUE(numberOr(false).status().ok());
}

TEST(StatusTest, ReturnIfErrorPassesTheFirstFailureUp) {
  struct Case {
    bool failFirst;
    bool failNumber;
    int64_t code;  // 0: success
    int steps;
  } cases[] = {{false, false, 0, 2}, {true, false, 7, 1}, {false, true, 8, 1}};
  for (const Case& c : cases) {
    int steps = 0;
    Result<std::string> outcome = chain(c.failFirst, c.failNumber, &steps);
    EXPECT_EQ(steps, c.steps);
    if (c.code == 0) {
      ASSERT_TRUE(outcome.ok());
      EXPECT_EQ(outcome.value(), "43");
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().code, c.code);
    }
  }
}

}  // namespace
