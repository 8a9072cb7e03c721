/*
 * Tests for TAGAsyncUtil::invokeAsync. The work block runs off the main thread, and its result
 * reaches the result block on the main thread only once the main loop is spun. A work block that
 * throws gives one log line and no result. Each test starts from a fresh default logger, and
 * spinMainUntil pumps the main loop until its condition holds or it gives up.
 */
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/Spin.h"
#include "tagmanager/support/TAGAsyncUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

using kw::testing::LogCapture;
using kw::testing::spinMainUntil;

class TAGAsyncUtilTest : public ::testing::Test {
 protected:
  // Without this, a logger set by an earlier test would carry over into this one.
  void SetUp() override { TAGLog::resetForTesting(); }
};

// Waits until every block queued on the global queue so far has run, then lets the main queue
// handle what they queued.
void settleBackgroundWork() {
  // The empty block goes onto the same global queue as the work under test, and the group waits
  // for it. Draining main afterwards runs anything that work queued there, such as a result block.
  auto group = kw::DispatchGroup::make();
  group->async(kw::DispatchQueue::global(), [] {});
  group->wait();
  kw::testing::drainMain();
}

TEST_F(TAGAsyncUtilTest, WorkRunsInTheBackgroundAndResultArrivesOnTheMainThread) {
  ASSERT_TRUE(kw::RunLoop::isMainThread());
  // This starts true, so the check below fails if the work never runs.
  std::atomic<bool> workOnMain{true};
  std::optional<std::string> result;
  bool resultOnMain = false;
  TAGAsyncUtil::invokeAsync(
      [&] {
        workOnMain = kw::RunLoop::isMainThread();
        return std::string("loaded");
      },
      [&](std::string value) {
        resultOnMain = kw::RunLoop::isMainThread();
        result = std::move(value);
      });
  // Nothing is delivered before the main loop runs.
  EXPECT_FALSE(result.has_value());
  // If the condition never holds, spinMainUntil gives false and the ASSERT stops the test before
  // *result is read.
  ASSERT_TRUE(spinMainUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, "loaded");
  EXPECT_FALSE(workOnMain);
  EXPECT_TRUE(resultOnMain);
}

TEST_F(TAGAsyncUtilTest, NilResultIsDelivered) {
  bool called = false;
  // This starts as 1, so a delivered nullopt visibly changes it.
  std::optional<int> delivered = 1;
  TAGAsyncUtil::invokeAsync([] { return std::optional<int>(); },
                            [&](std::optional<int> value) {
                              called = true;
                              delivered = value;
                            });
  ASSERT_TRUE(spinMainUntil([&] { return called; }));
  EXPECT_FALSE(delivered.has_value());
}

// A throwing work block, named exception or other, gives one "Caught exception: " line with
// its description and no result.
TEST_F(TAGAsyncUtilTest, ThrowingWorkLogsOnceAndDeliversNothing) {
  struct Case {
    std::function<int()> work;
    std::string line;
  };
  const Case cases[] = {
      {[]() -> int { kw::raise("IllegalStateException", "no container"); },
       "DidaziVovEdureva error: Caught exception: no container"},
      {[]() -> int { throw std::runtime_error("disk gone"); },
       "DidaziVovEdureva error: Caught exception: disk gone"},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    bool called = false;
    TAGAsyncUtil::invokeAsync(c.work, [&](int) { called = true; });
    // The log line can arrive before a result block would be queued. Settling the background work
    // afterwards means a stray result block has run before `called` is checked.
    ASSERT_TRUE(spinMainUntil([&] { return !capture.lines().empty(); }));
    settleBackgroundWork();
    EXPECT_FALSE(called);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.line});
  }
}

TEST_F(TAGAsyncUtilTest, WorkWithoutResultBlockRuns) {
  std::atomic<bool> ran{false};
  TAGAsyncUtil::invokeAsync([&] {
    ran = true;
    return 0;
  });
  // This is the overload without a result block, and the returned 0 is dropped. The test can only
  // wait on the flag that the work itself sets.
  ASSERT_TRUE(spinMainUntil([&] { return ran.load(); }));
}

}  // namespace
