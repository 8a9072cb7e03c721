// The network-type monitor: injected reachability flags become types, texts and changes;
// switching on and off; a monitor that only keeps itself alive goes when switched off.
#include <memory>

#include <gtest/gtest.h>

#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/fetching/GADNetwork.h"
#include "platform/net/NetworkReachability.h"
#include "platform/testing/Spin.h"

namespace {

using kw::NetworkReachability;

constexpr kw::ReachabilityFlags kLocal = kw::kReachabilityFlagsReachable;
constexpr kw::ReachabilityFlags kCellular =
    kw::kReachabilityFlagsReachable | kw::kReachabilityFlagsIsWWAN;

class GADNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { NetworkReachability::setFlagsForTesting(kLocal); }
  void TearDown() override { NetworkReachability::setFlagsForTesting(std::nullopt); }

  static bool typeBecomes(const GADNetwork& monitor, uint64_t type) {
    return kw::testing::spinMainUntil([&] { return monitor.networkType() == type; });
  }
};

TEST_F(GADNetworkTest, FlagsBecomeTypesTextsAndChanges) {
  auto monitor = GADNetwork::make("127.0.0.1");
  EXPECT_EQ(monitor->networkType(), 0u);
  EXPECT_EQ(monitor->networkTypeString(), std::nullopt);
  monitor->enableNetworkChecking();
  monitor->enableNetworkChecking();  // once is enough
  ASSERT_TRUE(typeBecomes(*monitor, 2));
  EXPECT_EQ(monitor->networkTypeString(), "wi");

  NetworkReachability::setFlagsForTesting(kCellular);
  ASSERT_TRUE(typeBecomes(*monitor, 3));
  NetworkReachability::setFlagsForTesting(0);
  ASSERT_TRUE(typeBecomes(*monitor, 1));
  EXPECT_EQ(monitor->changeCount(), 3u);
  EXPECT_EQ(monitor->lastKnownNetworkType(), 3u);
  EXPECT_EQ(monitor->lastKnownNetworkTypeString(), "ed");
  EXPECT_EQ(monitor->networkTypeString(), std::nullopt);

  // Switching off clears the type without counting a change; the last type stays.
  monitor->disableNetworkChecking();
  EXPECT_EQ(monitor->networkType(), 0u);
  EXPECT_EQ(monitor->changeCount(), 3u);
  EXPECT_EQ(monitor->lastKnownNetworkTypeString(), "ed");
  EXPECT_FALSE(monitor->isCheckingForTesting());
  monitor->disableNetworkChecking();

  // Set by hand: the same type again changes nothing.
  monitor->setNetworkType(2);
  monitor->setNetworkType(2);
  EXPECT_EQ(monitor->changeCount(), 4u);
  EXPECT_EQ(monitor->lastKnownNetworkType(), 2u);
}

TEST_F(GADNetworkTest, ACheckingMonitorOutlivesItsOwnerUntilSwitchedOff) {
  auto monitor = GADNetwork::make("127.0.0.1");
  std::weak_ptr<GADNetwork> watched = monitor;
  GADNetwork* raw = monitor.get();
  monitor->enableNetworkChecking();
  ASSERT_TRUE(typeBecomes(*monitor, 2));
  monitor.reset();
  ASSERT_FALSE(watched.expired());
  // The monitor's own reference is the last: switching off lets it go, after leaving its queue.
  raw->disableNetworkChecking();
  EXPECT_TRUE(watched.expired());

  // A monitor dropped while checking is off goes at once.
  auto idle = GADNetwork::make("127.0.0.1");
  std::weak_ptr<GADNetwork> idleWatched = idle;
  idle.reset();
  EXPECT_TRUE(idleWatched.expired());
}

TEST_F(GADNetworkTest, TheProbeHostIsConfigured) {
  GADEndpoints::setForTesting(GADEndpoints{"https://ads.example.localhost", "", ""});
  EXPECT_EQ(GADEndpoints::current().probeHost(), "ads.example.localhost");
  GADEndpoints::setForTesting(
      GADEndpoints{"https://ads.example.localhost", "", "probe.example.localhost"});
  EXPECT_EQ(GADEndpoints::current().probeHost(), "probe.example.localhost");
  // An empty host cannot be watched: checking stays off.
  auto monitor = GADNetwork::make("");
  monitor->enableNetworkChecking();
  EXPECT_FALSE(monitor->isCheckingForTesting());
}

}  // namespace
