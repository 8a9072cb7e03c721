/*
 * Tests GAIReachabilityChecker. A static table maps a flags word to one of three statuses. A
 * started checker watches a host and passes each change in status to its delegate. Stop resets the
 * status to unknown, and the reachability API can be swapped only while stopped. Flags are
 * injected through kw::NetworkReachability's testing hook, which the fixture clears in TearDown.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/GAIReachabilityChecker.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Spin.h"

namespace {

TEST(GAIReachabilityCheckerTest, FlagWordsMapToTheThreeStatuses) {
  struct Case {
    uint32_t flags;
    GAIReachabilityStatus status;
  };
  // Each row is a raw flags word and the status it must give; different words can share a status,
  // which the watch test below relies on.
  const Case cases[] = {
      {0x0, kGAIReachabilityNotReachable},         {0x2, kGAIReachabilityReachable},
      {0x40002, kGAIReachabilityReachableViaWWAN}, {0x6, kGAIReachabilityNotReachable},
      {0x26, kGAIReachabilityReachable},           {0x4000e, kGAIReachabilityReachableViaWWAN},
      {0x36, kGAIReachabilityNotReachable},        {0x40000, kGAIReachabilityNotReachable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GAIReachabilityChecker::statusForFlags(c.flags), c.status) << std::hex << c.flags;
  }
}

// Records every status the checker passes on, in order, so a test can wait on the count and
// compare the sequence.
class RecordingDelegate : public GAIReachabilityDelegate {
 public:
  void reachabilityStatusChanged(GAIReachabilityChecker&, GAIReachabilityStatus status) override {
    statuses.push_back(status);
  }
  std::vector<GAIReachabilityStatus> statuses;
};

class GAIReachabilityCheckerWatchTest : public kw::testing::DeviceRootTest {
 protected:
  // Clears the injected flags so later tests get the platform's own answer.
  void TearDown() override {
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
    DeviceRootTest::TearDown();
  }
};

TEST_F(GAIReachabilityCheckerWatchTest, TheDelegateHearsOnlyChangesAndAFreshStartAlwaysReports) {
  auto logger = analytics_test::installRecordingLogger();
  auto delegate = std::make_shared<RecordingDelegate>();
  kw::NetworkReachability::setFlagsForTesting(0x2);
  auto checker = GAIReachabilityChecker::initWithDelegate(delegate, "collect.example");
  ASSERT_TRUE(checker);
  ASSERT_TRUE(checker->start());
  EXPECT_TRUE(checker->start());  // already watching
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return delegate->statuses.size() == 1; }));

  // Other flags with the same verdict are logged but not passed on. (The facade's own
  // dispatcher watches too, so its lines count as well.)
  kw::NetworkReachability::setFlagsForTesting(0x26);
  // 0x26 gives the same status as 0x2, so the wait is on the log line; the delegate must still
  // hold one status, as the comparison below shows.
  ASSERT_TRUE(kw::testing::spinMainUntil(
      [&] { return logger->count(kGAILogLevelInfo, "Reachability flags update: 0X000026") >= 1; }));
  kw::NetworkReachability::setFlagsForTesting(0x6);
  // 0x6 gives not reachable, a real change, so it becomes the second delivered status.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return delegate->statuses.size() == 2; }));
  EXPECT_EQ(delegate->statuses, (std::vector<GAIReachabilityStatus>{kGAIReachabilityReachable,
                                                                    kGAIReachabilityNotReachable}));

  checker->stop();
  EXPECT_EQ(checker->reachabilityStatus(), kGAIReachabilityStatusUnknown);
  // The restart reports not reachable again even though it equals the last status delivered before
  // stop, since stop reset the status to unknown.
  ASSERT_TRUE(checker->start());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return delegate->statuses.size() == 3; }));
  EXPECT_EQ(delegate->statuses.back(), kGAIReachabilityNotReachable);
}

TEST_F(GAIReachabilityCheckerWatchTest, TheHostsRealAnswerAndTheApiTableRules) {
  auto logger = analytics_test::installRecordingLogger();
  // An empty host name gives no checker and exactly one error log.
  EXPECT_EQ(GAIReachabilityChecker::initWithDelegate({}, ""), nullptr);
  EXPECT_EQ(logger->count(kGAILogLevelError, "Invalid host specified."), 1u);

  auto delegate = std::make_shared<RecordingDelegate>();
  auto local = GAIReachabilityChecker::initWithDelegate(delegate, "127.0.0.1");
  // A name with an empty label fails inside the resolver library: no query leaves the machine.
  auto nowhere = GAIReachabilityChecker::initWithDelegate(delegate, "collect..invalid");
  // Both checkers share the delegate, so waiting for two statuses covers one answer from each
  // host.
  ASSERT_TRUE(local->start() && nowhere->start());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return delegate->statuses.size() == 2; }));
  EXPECT_EQ(local->reachabilityStatus(), kGAIReachabilityReachable);
  EXPECT_EQ(nowhere->reachabilityStatus(), kGAIReachabilityNotReachable);

  // An API whose create call returns null, with the default start and cancel, so a start through
  // it has no watcher to run.
  static const GAIReachabilityApi failing = {
      [](std::string, std::weak_ptr<kw::NetworkReachabilityDelegate>,
         kw::Delivery) -> std::shared_ptr<kw::NetworkReachability> { return nullptr; },
      kGAIDefaultReachabilityApi.start, kGAIDefaultReachabilityApi.cancel};
  // Swapping while the checker runs is refused with an error log.
  local->setReachabilityApi(&failing);
  EXPECT_EQ(logger->count(kGAILogLevelError,
                          "Cannot change reachability API while reachability running; call stop "
                          "first."),
            1u);
  local->stop();
  // Once stopped the swap is accepted, so the next start fails and the checker stays inactive.
  local->setReachabilityApi(&failing);
  EXPECT_FALSE(local->start());
  EXPECT_FALSE(local->isActive());
}

}  // namespace
