// The bridge on a real slot: a mediation response's waterfall ends in the slot, the slot's
// statistics carry the exit codes and durations, and a local server is the ad event host.
#include <gtest/gtest.h>

#include "MediationTestSupport.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "ads/mediation/GADMediationGlue.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using mediation_testing::ScriptedAdapter;
using mediation_testing::scriptedNetwork;

// Records, in order, each slot outcome as "received" or "failed <code>", and keeps the last error
// so tests can check its message.
class RecordingEvents : public GADSlotAdEventDelegate {
 public:
  void slotFinishedLoadingAdContent(GADSlot&) override { events.push_back("received"); }
  void slotDidFailToLoadAdContentWithError(GADSlot&, const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code));
    lastError = error;
  }
  std::vector<std::string> events;
  GADRequestError lastError;
};

// Slot owner that keeps every view the slot hands over and accepts it by returning true.
class Owner : public GADSlotDelegate {
 public:
  bool slotDidReceiveAdView(GADSlot&, const std::shared_ptr<kw::UIView>& view) override {
    views.push_back(view);
    return true;
  }
  std::vector<std::shared_ptr<kw::UIView>> views;
};

// The fixture puts the slot's whole environment under the test's control: the manual clock moves
// only when a test advances it, the local server answers the event paths, and the endpoints point
// at that server so every ping is recorded there.
class GADMediationGlueTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdMediationClasses();
    ScriptedAdapter::registerClasses();
    // `live()` lists the scripted adapters as they are made, so it is cleared first to make
    // indices count only this test's adapters.
    ScriptedAdapter::live().clear();
    // The no-op starter keeps `loadRequest` from fetching anything; `respond` feeds the mediation
    // response in by hand instead.
    GADSlot::setAdFetchStarter([](const std::shared_ptr<GADSlot>&, const std::shared_ptr<GADAd>&,
                                  const kw::Value&, const std::shared_ptr<GADRequest>&) {});
    for (const char* path : {"/imp", "/nofill", "/clk", "/own"})
      server_.on("GET", path, kw::testing::Reply{200, "", "text/plain", {}});
    GADEndpoints endpoints = GADEndpoints::current();
    endpoints.adEventServer = server_.baseUrl();
    GADEndpoints::setForTesting(endpoints);
  }
  // Undoes each piece of shared state set in SetUp, so the fetch starter, endpoints and live
  // adapters do not leak into other tests.
  void TearDown() override {
    GADSlot::setAdFetchStarter(nullptr);
    GADEndpoints::setForTesting(std::nullopt);
    ScriptedAdapter::live().clear();
    DeviceRootTest::TearDown();
  }

  // The unit ID "unit/mediated" is what the no-fill ping later reports as `ad_loc`. Both delegates
  // are set before any response so that no event is missed.
  std::shared_ptr<GADSlot> makeSlot() {
    auto slot = GADSlot::make(kw::CGRectMake(0, 0, 320, 50));
    slot->setAdTypeAndReloadRequest(GADAdType::bannerAdTypeForSize(kGADAdSizeBanner), false);
    slot->setAdUnitID("unit/mediated");
    slot->setSlotDelegate(owner_);
    slot->setAdEventDelegate(events_);
    return slot;
  }

  // The slot loads a request and receives the mediation response `json`.
  static void respond(const std::shared_ptr<GADSlot>& slot, const std::string& json) {
    auto request = GADRequest::request();
    request->setAdditionalParameters(
        {{"_ad", kw::Value(kw::Dictionary{{"ad_url", "https://ads.localhost/ad"}})}});
    // A failed fatal assertion here returns only from this helper; the calling test keeps running
    // and will fail on its own later checks.
    ASSERT_TRUE(slot->loadRequest(request));
    auto ad = std::make_shared<GADAd>(
        kw::Dictionary{{"ad_html", json}, {"ad_base_url", "https://ads.localhost/"}});
    ad->setResponseType(2);
    slot->adFetcherDidFetchAd(ad);
  }

  // Keeps the server's requests for one path in their arrival order.
  std::vector<kw::testing::RecordedRequest> requestsFor(const std::string& path) {
    std::vector<kw::testing::RecordedRequest> out;
    for (auto& r : server_.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  static std::string fiveNetworks(const std::string& settings) {
    // The waterfall has five entries: an unknown adapter, one that stays silent, two that fail
    // with codes 1 and 2, and a winner. The qdata holds a keyword and a blank to check that the
    // server's data is passed through unfilled and escaped.
    return R"({"ad_type": "banner", "qdata": "q@gw_aec@ 1", "settings": )" + settings +
           R"(, "ad_networks": [{"id": "missing", "adapters": ["KWNoSuchAdapter"]},)" +
           scriptedNetwork("slow", "stubborn") + "," +
           scriptedNetwork("noad", "fail", R"("domain": "com.dadoza.ads", "code": 1)") + "," +
           scriptedNetwork("broken", "fail", R"("domain": "com.dadoza.ads", "code": 2)") + "," +
           scriptedNetwork("winner", "deliver") + "]}";
  }

  // Time-outs fire only through `advanceSeconds`, so the slow network's timing is exact.
  kw::ScopedManualClock clock_;
  kw::testing::LocalHttpServer server_;
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
};

TEST_F(GADMediationGlueTest, FiveNetworksEndInOneImpressionWithEveryExitCode) {
  struct Case {
    const char* settings;
    const char* path;
  };
  // The first case routes the impression to "/own" through its own `imp_urls` template, and the
  // second falls back to the default "/imp". `before` carries the server's request count across
  // cases, since the server is shared.
  const std::string own = server_.url("/own") +
                          "?aec=@gw_aec@&adt=@gw_adt@&nr=@gw_adnetrefresh@&ad_network_id="
                          "@gw_adnetid@&qdata=@gw_qdata@";
  const std::string withOwn =
      R"({"ad_network_timeout_millis": 2500, "imp_urls": [")" + own + "\"]}";
  const Case cases[] = {{withOwn.c_str(), "/own"},
                        {R"({"ad_network_timeout_millis": 2500})", "/imp"}};
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScriptedAdapter::live().clear();
    events_->events.clear();
    owner_->views.clear();
    auto slot = makeSlot();
    respond(slot, fiveNetworks(c.settings));
    kw::testing::drainMain();
    // After one turn only the slow adapter exists: the waterfall waits on it and has not made the
    // later ones yet.
    ASSERT_EQ(ScriptedAdapter::live().size(), 1u);
    auto slow = ScriptedAdapter::live()[0];
    // 2.5 s matches the 2500 ms network time-out, so the slow network times out and the waterfall
    // moves on.
    clock_.advanceSeconds(2.5);
    kw::testing::drainMain();
    slow->answer();  // after its time-out: reaches no one, pings nothing
    for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();

    EXPECT_EQ(events_->events, std::vector<std::string>{"received"});
    ASSERT_EQ(owner_->views.size(), 1u);
    EXPECT_EQ(owner_->views[0], ScriptedAdapter::live().back()->view);
    EXPECT_EQ(slot->state(), GADSlotState::ValidAd);
    EXPECT_EQ(slot->adNetworkClassName(), "KWScriptedAdapter");

    // Pings travel over HTTP, so the test spins until one arrives and then drains further turns,
    // so that a stray second ping would be counted too.
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return server_.requestCount() > before; }));
    for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
    auto pings = requestsFor(c.path);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(server_.requestCount(), before + 1);
    before = server_.requestCount();
    // One exit code per network, in waterfall order. Only the slow network records a duration: its
    // 2500 ms time-out.
    EXPECT_EQ(pings[0].queryParameter("aec"), "4,3,1,2,0");
    EXPECT_EQ(pings[0].queryParameter("adt"), "0,2500,0,0,0");
    EXPECT_EQ(pings[0].queryParameter("nr"), "0");
    EXPECT_EQ(pings[0].queryParameter("ad_network_id"), "winner");
    // The server's data went in as it was: its keyword was not filled, its blank escaped.
    EXPECT_EQ(pings[0].queryParameter("qdata"), "q@gw_aec@ 1");
    EXPECT_NE(pings[0].query.find("q@gw_aec@%201"), std::string::npos) << pings[0].query;
  }
}

TEST_F(GADMediationGlueTest, AllFailingPingsNoFillWithTheFullListsUnlessTheListIsEmpty) {
  // The first entry lists no adapters, so no class is found; "a" then fails. The slot reports code
  // 9, and the no-fill ping carries the two exit codes with zero durations.
  const std::string networks = R"("ad_networks": [{"id": "missing", "adapters": []},)" +
                               scriptedNetwork("a", "fail", R"("domain": "x", "code": 1)") + "]}";
  auto slot = makeSlot();
  respond(slot, R"({"ad_type": "banner", "qdata": "qd", )" + networks);
  for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
  EXPECT_EQ(events_->events, std::vector<std::string>{"failed 9"});
  EXPECT_EQ(events_->lastError.localizedDescription(),
            "Request Error: No ad to show from all configured ad networks.");
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return server_.requestCount() >= 1; }));
  auto pings = requestsFor("/nofill");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].queryParameter("aec"), "4,2");
  EXPECT_EQ(pings[0].queryParameter("adt"), "0,0");
  EXPECT_EQ(pings[0].queryParameter("qdata"), "qd");
  EXPECT_EQ(pings[0].queryParameter("ad_loc"), "unit/mediated");

  // An empty list pings nothing; a later ping through the same tracker shows it went by.
  events_->events.clear();
  auto quiet = makeSlot();
  // With an empty no-fill list nothing is pinged. The third slot's empty waterfall uses the
  // default template, and its ping arrives second with an empty `aec`. Had the quiet slot pinged,
  // that second ping would have carried "4,2" instead.
  respond(quiet, R"({"ad_type": "banner", "settings": {"nofill_urls": []}, )" + networks);
  for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
  EXPECT_EQ(events_->events, std::vector<std::string>{"failed 9"});
  auto last = makeSlot();
  respond(last, R"({"ad_type": "banner", "ad_networks": []})");
  for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return server_.requestCount() >= 2; }));
  for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
  pings = requestsFor("/nofill");
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[1].queryParameter("aec"), "");
}

TEST_F(GADMediationGlueTest, TheShownNetworksOwnRefreshRecordsZeroAndItsImpressionCarriesIt) {
  auto slot = makeSlot();
  respond(slot, R"({"ad_type": "banner", "ad_networks": [)" + scriptedNetwork("winner", "deliver") +
                    "]}");
  for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
  ASSERT_EQ(ScriptedAdapter::live().size(), 1u);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return requestsFor("/imp").size() == 1; }));

  // The network refreshes its own banner twice, some time after it was asked.
  clock_.advanceSeconds(30);
  // Refreshes are numbered 2 and 3 so that the expected count of "/imp" pings equals the loop
  // variable.
  for (int refresh = 2; refresh <= 3; ++refresh) {
    SCOPED_TRACE(refresh);
    ScriptedAdapter::live()[0]->answer();
    ASSERT_TRUE(kw::testing::spinMainUntil(
        [&] { return requestsFor("/imp").size() == static_cast<size_t>(refresh); }));
    const auto ping = requestsFor("/imp").back();
    EXPECT_EQ(ping.queryParameter("aec"), "0");
    EXPECT_EQ(ping.queryParameter("adt"), "0") << "nobody waited for a refresh";
    EXPECT_EQ(ping.queryParameter("nr"), "1");
    EXPECT_EQ(ping.queryParameter("ad_network_id"), "winner");
    EXPECT_EQ(slot->slotStats().adapterExitCodesParameter(), std::nullopt)
        << "the impression took the lists";
  }
  EXPECT_EQ(events_->events, (std::vector<std::string>{"received", "received", "received"}));
}

TEST_F(GADMediationGlueTest, ACancelledSlotMediatesItsNextResponse) {
  auto slot = makeSlot();
  respond(slot, R"({"ad_type": "banner", "ad_networks": [)" + scriptedNetwork("a", "never") + "]}");
  kw::testing::drainMain();
  ASSERT_EQ(ScriptedAdapter::live().size(), 1u);
  // Cancelling stops the pending adapter; the same slot must then run a fresh waterfall for the
  // next response rather than stay stuck on the old one.
  slot->cancelPendingActions();
  EXPECT_TRUE(ScriptedAdapter::live()[0]->stopped);
  respond(slot, R"({"ad_type": "banner", "ad_networks": [)" + scriptedNetwork("b", "later") + "]}");
  for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
  EXPECT_EQ(events_->events, std::vector<std::string>{"received"});
  EXPECT_EQ(slot->state(), GADSlotState::ValidAd);
}

TEST_F(GADMediationGlueTest, AMediatedInterstitialIsKeptAndPresentedThroughItsAdapter) {
  auto slot = GADSlot::make();
  slot->setAdUnitID("unit/interstitial");
  slot->setSlotDelegate(owner_);
  slot->setAdEventDelegate(events_);
  respond(slot,
          R"({"ad_type": "interstitial", "ad_networks": [)" + scriptedNetwork("i", "later") + "]}");
  for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
  EXPECT_EQ(events_->events, std::vector<std::string>{"received"});
  auto glue = std::dynamic_pointer_cast<GADMediationGlue>(slot->adMediationGlue());
  ASSERT_TRUE(glue);
  ASSERT_EQ(ScriptedAdapter::live().size(), 1u);
  auto adapter = ScriptedAdapter::live()[0];
  // The glue keeps the adapter's view as the interstitial, presents it through the adapter, and
  // refuses a switch to a banner type afterwards.
  EXPECT_EQ(glue->mediatedInterstitial(), adapter->view);
  glue->presentInterstitialFromRootViewController(std::make_shared<kw::UIViewController>());
  EXPECT_EQ(adapter->presented, 1);
  EXPECT_FALSE(glue->changeAdTypeTo(GADAdType::bannerAdTypeForSize(kGADAdSizeBanner)));
}

TEST_F(GADMediationGlueTest, ConsistencyOfTheRequestedTypeAndTheConfiguration) {
  struct Case {
    const char* name;
    std::shared_ptr<GADAdType> requested;
    const char* adType;  // nullptr: no configuration type
    std::optional<std::string> failure;
  };
  const auto banner = GADAdType::bannerAdTypeForSize(kGADAdSizeBanner);
  const auto interstitial = GADAdType::interstitialAdType();
  // Worked codes: a missing requested type gives 0, a missing configured type gives 7, and a kind
  // or size mismatch gives 10. A banner of a different size is accepted.
  const Case cases[] = {
      {"no requested type", nullptr, "banner", "failed 0 Invalid requested GADAdType: (null)."},
      {"no configured type", banner, nullptr,
       "failed 7 Invalid mediation configuration GADAdType: (null)."},
      {"interstitial for a banner", interstitial, "mrec",
       "failed 10 Unable to request an interstitial when mediation configuration was for " +
           GADAdSizeToString(kGADAdSizeMediumRectangle) + "."},
      {"banner for an interstitial", banner, "interstitial",
       "failed 10 Unable to request " + GADAdSizeToString(kGADAdSizeBanner) +
           " when mediation configuration was for an interstitial."},
      {"interstitial for an interstitial", interstitial, "interstitial", std::nullopt},
      {"banner of another size", banner, "leaderboard", std::nullopt},
      {"invalid banner size", GADAdType::bannerAdTypeForSize(kGADAdSizeInvalid), "banner",
       "failed 10 Unable to request ad with invalid size: " + GADAdSizeToString(kGADAdSizeInvalid) +
           "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_->events.clear();
    auto slot = makeSlot();
    auto glue = std::dynamic_pointer_cast<GADMediationGlue>(slot->adMediationGlue());
    ASSERT_TRUE(glue);
    auto config = mediation_testing::configFromJSON(R"({"ad_networks": []})");
    // The configuration's type is overridden after parsing; nullptr stands for a configuration
    // with no type.
    config->setAdType(c.adType ? GADMediationConfig::adTypeFromString(c.adType) : nullptr);
    glue->requestAdWithType(c.requested, config);
    // Failures are reported at once, before any drain. Accepted cases report nothing until the
    // next turn, when the empty waterfall ends in code 9.
    if (c.failure) {
      ASSERT_EQ(events_->events.size(), 1u);
      EXPECT_EQ(events_->events[0] + " " + events_->lastError.localizedDescription(), *c.failure);
    } else {
      EXPECT_TRUE(events_->events.empty());
      kw::testing::drainMain();
      EXPECT_EQ(events_->events, std::vector<std::string>{"failed 9"}) << "the waterfall ran";
    }
  }
}

}  // namespace
