// The waterfall: networks asked one at a time under their time-out on a ManualClock, exit codes
// and durations, the shown network's refreshes beside a running waterfall, cancels, and
// adapters that answer inside their own request.
#include <gtest/gtest.h>

#include "MediationTestSupport.h"
#include "ads/mediation/GADMAdManager.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Spin.h"

namespace {

using mediation_testing::configFromJSON;
using mediation_testing::RecordingBridge;
using mediation_testing::ScriptedAdapter;
using mediation_testing::scriptedNetwork;

class GADMAdManagerTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdMediationClasses();
    ScriptedAdapter::registerClasses();
    ScriptedAdapter::live().clear();
    manager_->setDelegate(bridge_);
  }
  void TearDown() override {
    // Cancelling before the live list is cleared ends any waterfall, queued ask or time-out a test
    // left running, so nothing from one test can reach the next test's bridge.
    manager_->cancel();
    ScriptedAdapter::live().clear();
    DeviceRootTest::TearDown();
  }

  // Starts a banner waterfall over `networks` (JSON objects) with `settings`.
  void mediate(const std::vector<std::string>& networks, const std::string& settings = "{}",
               std::shared_ptr<GADAdType> type = GADAdType::bannerAdTypeForSize(kGADAdSizeBanner)) {
    std::string list;
    // Joins the objects with commas, so {"x", "y"} gives "x,y" and an empty vector gives "", which
    // makes ad_networks an empty array.
    for (const auto& n : networks) list += (list.empty() ? "" : ",") + n;
    // With the defaults this builds {"ad_type": "banner", "settings": {}, "ad_networks": [...]};
    // the settings text is spliced in raw, so it must itself be a JSON object.
    auto config = configFromJSON(R"({"ad_type": "banner", "settings": )" + settings +
                                 R"(, "ad_networks": [)" + list + "]}");
    manager_->mediateForAdType(std::move(type), config);
  }
  std::shared_ptr<ScriptedAdapter> adapter(size_t index) {
    auto& live = ScriptedAdapter::live();
    // Gives null instead of indexing past the end, so ASSERT_TRUE(adapter(n)) checks that the nth
    // adapter was created.
    return index < live.size() ? live[index] : nullptr;
  }
  void advance(double seconds) {
    // The manual clock only moves here, and timers that come due run only when the main loop is
    // drained afterwards.
    clock_.advanceSeconds(seconds);
    kw::testing::drainMain();
  }
  // The lists as recorded now.
  std::string exitCodes() { return bridge_->stats.adapterExitCodesParameter().value_or(""); }
  // The lists the last ping took.
  std::string pingedExitCodes() {
    // "(none)" tells a test that no ping has read the lists yet, as distinct from a ping that took
    // an empty list.
    return bridge_->exitCodeReads.empty() ? "(none)" : bridge_->exitCodeReads.back();
  }
  std::string pingedDurations() {
    return bridge_->durationReads.empty() ? "(none)" : bridge_->durationReads.back();
  }

  // Time stands still unless advance() moves it, so time-outs fire only at the exact moments a
  // test chooses.
  kw::ScopedManualClock clock_;
  std::shared_ptr<RecordingBridge> bridge_ = std::make_shared<RecordingBridge>();
  std::shared_ptr<GADMAdManager> manager_ = GADMAdManager::make();
};

// The missing adapter class records 4 with duration 0, the silent network times out at 2500 ms
// with 3, and the delivering one records 0.
TEST_F(GADMAdManagerTest, MissingClassTimeOutAndDeliveryRecordFourThreeZero) {
  mediate({R"({"id": "a", "adapters": ["KWNoSuchAdapter"]})", scriptedNetwork("b", "never"),
           scriptedNetwork("c", "deliver")},
          R"({"ad_network_timeout_millis": 2500})");
  EXPECT_TRUE(bridge_->events.empty()) << "the first network is asked on a later turn";
  kw::testing::drainMain();
  ASSERT_TRUE(adapter(0));
  EXPECT_EQ(adapter(0)->requests, 1);
  // At 2499 ms the time-out has not fired, so only the missing class's 4 is recorded; the next
  // millisecond reaches 2500 exactly.
  advance(2.499);
  EXPECT_EQ(exitCodes(), "4");
  advance(0.001);
  EXPECT_TRUE(adapter(0)->stopped);
  // The third network is asked on a later turn, so one more drain is needed before its ad arrives.
  kw::testing::drainMain();
  EXPECT_EQ(bridge_->events, std::vector<std::string>{"ad"});
  EXPECT_EQ(pingedExitCodes(), "4,3,0");
  EXPECT_EQ(pingedDurations(), "0,2500,0");
  EXPECT_EQ(exitCodes(), "") << "the impression took the lists";
  EXPECT_EQ(manager_->receivedConnector()->networkConfig()->networkID(), "c");
  EXPECT_FALSE(manager_->requestInProgress());
  EXPECT_FALSE(manager_->hasTimeoutTimer());
}

// Only code 1 in the com.dadoza.ads domain records 1; another domain or another code records 2.
TEST_F(GADMAdManagerTest, FailuresRecordOneOnlyForNoAdOfTheLibrarysDomain) {
  struct Case {
    const char* data;
    const char* code;
  };
  const Case cases[] = {
      {R"("domain": "com.dadoza.ads", "code": 1)", "1"},
      {R"("domain": "com.other", "code": 1)", "2"},
      {R"("domain": "com.dadoza.ads", "code": 2)", "2"},
  };
  for (const Case& c : cases) {
    // Timing lists and events are reset per case so one case's codes cannot show up in the next.
    bridge_->stats.resetTimingAdapters();
    bridge_->events.clear();
    mediate({scriptedNetwork("a", "fail", c.data)});
    // One drain lets the network be asked and fail; the second lets the empty waterfall report
    // failed 9.
    kw::testing::drainMain();
    kw::testing::drainMain();
    EXPECT_EQ(bridge_->events, std::vector<std::string>{"failed 9"}) << c.data;
    EXPECT_EQ(pingedExitCodes(), c.code) << c.data;
    EXPECT_EQ(exitCodes(), "") << c.data;
  }
}

TEST_F(GADMAdManagerTest, ALateAnswerAfterTheTimeOutReachesNoOne) {
  mediate({scriptedNetwork("a", "stubborn"), scriptedNetwork("b", "never")});
  kw::testing::drainMain();
  // Ten seconds is past the time-out here, so network a has been given up and network b is being
  // asked.
  advance(10);
  kw::testing::drainMain();
  ASSERT_TRUE(adapter(1));
  auto late = adapter(0);
  ASSERT_TRUE(late);
  // The timed-out adapter's answer and failure produce no events and add no codes, and b keeps its
  // time-out.
  late->answer();
  late->fail("com.dadoza.ads", 1);
  EXPECT_TRUE(bridge_->events.empty());
  EXPECT_EQ(exitCodes(), "3");
  EXPECT_EQ(manager_->requestingConnector()->networkConfig()->networkID(), "b");
  EXPECT_TRUE(manager_->hasTimeoutTimer());
}

TEST_F(GADMAdManagerTest, TheShownBannersRefreshesLeaveTheRunningWaterfallAlone) {
  // A shown network, then a new response whose first network is being asked.
  mediate({scriptedNetwork("shown", "deliver")});
  kw::testing::drainMain();
  auto shown = adapter(0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(bridge_->events, std::vector<std::string>{"ad"});
  // Clears the first waterfall's codes so only the new response's lists are checked below.
  bridge_->stats.resetTimingAdapters();
  mediate({scriptedNetwork("next", "never"), scriptedNetwork("last", "deliver")},
          R"({"ad_network_timeout_millis": 2000})");
  kw::testing::drainMain();
  ASSERT_TRUE(adapter(1));
  // One second into the 2000 ms time-out, so the new response's first network is still being
  // asked.
  advance(1);

  const size_t reads = bridge_->exitCodeReads.size();
  shown->answer();  // a refresh of the shown banner
  EXPECT_EQ(bridge_->events, (std::vector<std::string>{"ad", "ad"}));
  EXPECT_EQ(bridge_->exitCodeReads.size(), reads) << "its impression takes no waterfall's lists";
  EXPECT_TRUE(manager_->hasTimeoutTimer()) << "the asked network keeps its time-out";
  // The failed refresh is reported as its own event and leaves the waterfall running.
  shown->fail("com.other", 5);  // a failed refresh of the shown banner
  EXPECT_EQ(bridge_->events, (std::vector<std::string>{"ad", "ad", "refresh failed 3"}));
  EXPECT_TRUE(manager_->requestInProgress());
  EXPECT_EQ(exitCodes(), "") << "refreshes record nothing";

  // This second reaches 2000 ms: "next" times out with 3 and duration 2000, then "last" delivers
  // with 0 and duration 0.
  advance(1);  // the asked network times out, the last one delivers
  kw::testing::drainMain();
  EXPECT_EQ(bridge_->events, (std::vector<std::string>{"ad", "ad", "refresh failed 3", "ad"}));
  EXPECT_EQ(pingedExitCodes(), "3,0");
  EXPECT_EQ(pingedDurations(), "2000,0");
  EXPECT_EQ(manager_->receivedConnector()->networkConfig()->networkID(), "last");
  EXPECT_TRUE(shown->stopped) << "the replaced network was given up";
}

// A start while a network is being asked creates no new adapter and keeps asking "a"; only the ad
// type and configuration change.
TEST_F(GADMAdManagerTest, ASecondStartWhileAskingOnlyReplacesTypeAndConfiguration) {
  mediate({scriptedNetwork("a", "never")});
  kw::testing::drainMain();
  auto interstitial = GADAdType::interstitialAdType();
  mediate({scriptedNetwork("other", "deliver")}, "{}", interstitial);
  kw::testing::drainMain();
  EXPECT_EQ(ScriptedAdapter::live().size(), 1u);
  EXPECT_EQ(manager_->adType(), interstitial);
  EXPECT_EQ(manager_->requestingConnector()->networkConfig()->networkID(), "a");
}

TEST_F(GADMAdManagerTest, AStartBetweenTwoNetworksAsksOnlyTheNewList) {
  mediate({scriptedNetwork("a", "never"), scriptedNetwork("b", "never")});
  kw::testing::drainMain();
  ASSERT_TRUE(adapter(0));
  // The old list's next ask is queued when the new response arrives.
  adapter(0)->fail("com.dadoza.ads", 1);
  mediate({scriptedNetwork("c", "never")});
  kw::testing::drainMain();
  // Only a and c were ever created, so the queued ask for b never ran.
  ASSERT_EQ(ScriptedAdapter::live().size(), 2u);
  EXPECT_TRUE(bridge_->events.empty());
  ASSERT_TRUE(manager_->requestingConnector());
  EXPECT_EQ(manager_->requestingConnector()->networkConfig()->networkID(), "c");
  EXPECT_TRUE(manager_->hasTimeoutTimer());
  // Ten seconds times c out, which leaves the new list empty, so the result is failed 9 with the
  // single code 3.
  advance(10);
  kw::testing::drainMain();
  EXPECT_EQ(bridge_->events, std::vector<std::string>{"failed 9"});
  EXPECT_EQ(pingedExitCodes(), "3");
}

TEST_F(GADMAdManagerTest, ACancelledManagerMediatesAgain) {
  mediate({scriptedNetwork("a", "never")});
  kw::testing::drainMain();
  manager_->cancel();
  EXPECT_TRUE(adapter(0)->stopped);
  EXPECT_FALSE(manager_->requestInProgress());
  EXPECT_FALSE(manager_->hasTimeoutTimer());
  // Thirty seconds pass with no event, so the cancelled ask's time-out is gone and not merely
  // postponed.
  advance(30);
  EXPECT_TRUE(bridge_->events.empty());

  mediate({scriptedNetwork("b", "later")});
  kw::testing::drainMain();
  // The "later" adapter answers on a turn after its request, so a second drain is needed to see
  // the ad.
  kw::testing::drainMain();
  EXPECT_EQ(bridge_->events, std::vector<std::string>{"ad"});
}

TEST_F(GADMAdManagerTest, ACancelBeforeTheFirstAskAsksNothing) {
  mediate({scriptedNetwork("a", "deliver")});
  // The cancel comes before the turn that would ask the first network, so no adapter is ever
  // created.
  manager_->cancel();
  kw::testing::drainMain();
  EXPECT_TRUE(ScriptedAdapter::live().empty());
  EXPECT_TRUE(bridge_->events.empty());
}

TEST_F(GADMAdManagerTest, TenThousandNetworksFailingInsideTheirRequestDoNotNest) {
  std::vector<std::string> networks(10000, scriptedNetwork("f", "fail"));
  networks.push_back(scriptedNetwork("d", "deliver"));
  mediate(networks);
  size_t turns = 0;
  // The 20000-turn cap ends the loop if the delivering network is never reached.
  while (bridge_->events.empty() && turns < 20000) {
    kw::RunLoop::main().pump();
    ++turns;
  }
  EXPECT_EQ(bridge_->events, std::vector<std::string>{"ad"});
  // More than 1000 turns means each failure hands on to the next network through the run loop
  // rather than by nested calls.
  EXPECT_GT(turns, 1000u) << "each network is asked on a turn of its own";
}

TEST_F(GADMAdManagerTest, InterstitialsAreShownOnceAndClearTheRequestingConnector) {
  mediate({scriptedNetwork("i", "deliver")}, "{}", GADAdType::interstitialAdType());
  kw::testing::drainMain();
  EXPECT_EQ(bridge_->events, std::vector<std::string>{"interstitial"});
  // The interstitial's code is recorded on presentation and not taken by a ping here, so "0"
  // remains in the lists.
  EXPECT_EQ(exitCodes(), "0") << "an interstitial pings its impression when presented";
  EXPECT_FALSE(manager_->requestingConnector());
  // A second answer from the shown interstitial gives another event but no second code.
  adapter(0)->answer();
  EXPECT_EQ(bridge_->events, (std::vector<std::string>{"interstitial", "interstitial"}));
  EXPECT_EQ(exitCodes(), "0") << "a shown interstitial records no second code";
}

TEST_F(GADMAdManagerTest, AnEmptyListFailsWithCodeNine) {
  mediate({});
  kw::testing::drainMain();
  // An empty list fails with 9 after one drain and leaves no request in progress.
  EXPECT_EQ(bridge_->events, std::vector<std::string>{"failed 9"});
  EXPECT_FALSE(manager_->requestInProgress());
}

}  // namespace
