// The reachability wrapper: the status rules over every flag that matters, the flag log
// line, injected flags read synchronously, and change notifications on the main run loop.
#include <gtest/gtest.h>

#include "app/web/Reachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/LogCapture.h"

namespace {

using namespace kw;

constexpr ReachabilityFlags R = kReachabilityFlagsReachable;
constexpr ReachabilityFlags c = kReachabilityFlagsConnectionRequired;
constexpr ReachabilityFlags C = kReachabilityFlagsConnectionOnTraffic;
constexpr ReachabilityFlags i = kReachabilityFlagsInterventionRequired;
constexpr ReachabilityFlags D = kReachabilityFlagsConnectionOnDemand;
constexpr ReachabilityFlags W = kReachabilityFlagsIsWWAN;
constexpr ReachabilityFlags d = kReachabilityFlagsIsDirect;

class ReachabilityTest : public ::testing::Test {
 protected:
  // Clearing the injected flags keeps them from leaking into later tests, such as the one that
  // expects real answers for the loopback address.
  void TearDown() override { NetworkReachability::setFlagsForTesting(std::nullopt); }
};

TEST_F(ReachabilityTest, StatusRules) {
  struct Case {
    ReachabilityFlags flags;
    ReachabilityStatus network;
    ReachabilityStatus localWiFi;
  };
  // Each row holds flags with the expected internet and local WiFi status. For example, R|c is
  // NotReachable, adding D or C makes it WiFi, and adding i to R|c|D drops it back. With W set,
  // the status stays WWAN even with c|i. Only R|d reaches local WiFi.
  const Case cases[] = {
      {R, ReachableViaWiFi, NotReachable},
      {R | c, NotReachable, NotReachable},
      {R | c | D, ReachableViaWiFi, NotReachable},
      {R | c | C, ReachableViaWiFi, NotReachable},
      {R | c | D | i, NotReachable, NotReachable},
      {R | W, ReachableViaWWAN, NotReachable},
      {R | W | c | i, ReachableViaWWAN, NotReachable},
      {R | d, ReachableViaWiFi, ReachableViaWiFi},
      {d | W | D, NotReachable, NotReachable},
      {0, NotReachable, NotReachable},
  };
  auto internet = Reachability::reachabilityForInternetConnection();
  auto wifi = Reachability::reachabilityForLocalWiFi();
  ASSERT_TRUE(internet && wifi);
  for (const Case& k : cases) {
    // Labels any failure inside this loop with the flag value being checked.
    SCOPED_TRACE(k.flags);
    EXPECT_EQ(internet->networkStatusForFlags(k.flags), k.network);
    EXPECT_EQ(wifi->localWiFiStatusForFlags(k.flags), k.localWiFi);
    // The wrappers pick their rule for the flags they read.
    NetworkReachability::setFlagsForTesting(k.flags);
    // The internet wrapper must apply the network rule to injected flags, and the WiFi wrapper the
    // local WiFi rule.
    EXPECT_EQ(internet->currentReachabilityStatus(), k.network);
    EXPECT_EQ(wifi->currentReachabilityStatus(), k.localWiFi);
    // connectionRequired tracks the c bit alone, whatever else is set.
    EXPECT_EQ(internet->connectionRequired(), (k.flags & c) != 0);
  }
}

TEST_F(ReachabilityTest, EveryStatusQueryLogsTheFlags) {
  auto wifi = Reachability::reachabilityForLocalWiFi();
  NetworkReachability::setFlagsForTesting(R | d);
  // Capture starts after setup, so the single expected message is the status query's own line.
  kw::testing::LogCapture capture;
  EXPECT_EQ(wifi->currentReachabilityStatus(), ReachableViaWiFi);
  // In the log line each unset flag shows as a dash, so R|d gives "-R ------d", followed by the
  // name of the rule applied.
  EXPECT_EQ(
      capture.messages(),
      std::vector<std::string>{"Reachability Flag Status: -R ------d localWiFiStatusForFlags"});
  // flagStatusLine is called statically here, formatting flags without any query.
  EXPECT_EQ(Reachability::flagStatusLine(0x7003F, "networkStatusForFlags"),
            "Reachability Flag Status: WR tcCiDld networkStatusForFlags");
}

TEST_F(ReachabilityTest, RealAnswersWithoutInjectedFlags) {
  // The loopback address always has a route (numeric names resolve without a query).
  auto loopback = Reachability::reachabilityWithHostName("127.0.0.1");
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->currentReachabilityStatus(), ReachableViaWiFi);
  EXPECT_FALSE(loopback->connectionRequired());
  // An empty host name yields no wrapper at all.
  EXPECT_FALSE(Reachability::reachabilityWithHostName(""));
}

TEST_F(ReachabilityTest, TheNotifierPostsChangesUntilStopped) {
  auto reachability = Reachability::reachabilityWithHostName("127.0.0.1");
  ASSERT_TRUE(reachability);
  std::vector<ReachabilityStatus> seen;
  // The observer is filtered to this wrapper, so notifications from other wrappers never reach
  // `seen`.
  auto token = NotificationCenter::defaultCenter().addObserver(
      kReachabilityChangedNotification, reachability.get(), [&](const Notification& note) {
        EXPECT_EQ(note.object, reachability.get());
        seen.push_back(static_cast<const Reachability*>(note.object)->currentReachabilityStatus());
      });
  ASSERT_TRUE(reachability->startNotifier());
  // Starting the notifier posts once with the current (real, loopback) status before any flags
  // change.
  ASSERT_TRUE(RunLoop::current().spinUntil([&] { return seen.size() == 1; }));
  // Injecting flags must reach the running notifier as a second post, which reads WWAN.
  NetworkReachability::setFlagsForTesting(R | W);
  ASSERT_TRUE(RunLoop::current().spinUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<ReachabilityStatus>{ReachableViaWiFi, ReachableViaWWAN}));

  reachability->stopNotifier();
  NetworkReachability::setFlagsForTesting(0);
  // Another wrapper's report shows the change went round; the stopped one stays silent.
  auto witness = Reachability::reachabilityWithHostName("127.0.0.1");
  bool witnessed = false;
  auto witnessToken = NotificationCenter::defaultCenter().addObserver(
      kReachabilityChangedNotification, witness.get(),
      [&](const Notification&) { witnessed = true; });
  ASSERT_TRUE(witness->startNotifier());
  ASSERT_TRUE(RunLoop::current().spinUntil([&] { return witnessed; }));
  // A final pump runs anything already queued, so a late post to the stopped wrapper would show up
  // in `seen`.
  RunLoop::current().pump();
  EXPECT_EQ(seen.size(), 2u);
  // Both observers capture locals by reference, so they are removed before those locals go.
  NotificationCenter::defaultCenter().removeObserver(token);
  NotificationCenter::defaultCenter().removeObserver(witnessToken);
}

}  // namespace
