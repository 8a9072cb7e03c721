// Connectors: credentials without the location switch, the location they let through, results
// only from their own adapter, the interstitial's dismissal pair and one click ping per ad.
#include <gtest/gtest.h>

#include "MediationTestSupport.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/mediation/GADMAdManager.h"
#include "ads/mediation/GADMAdNetworkConnectorBase.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using mediation_testing::configFromJSON;
using mediation_testing::RecordingBridge;
using mediation_testing::ScriptedAdapter;
using mediation_testing::scriptedNetwork;

// Each test gets a local server answering /clk and /imp with 200, and the ad event server points
// at it so pings can be counted; TearDown restores the endpoints with nullopt.
class GADMAdNetworkConnectorTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdMediationClasses();
    ScriptedAdapter::registerClasses();
    ScriptedAdapter::live().clear();
    manager_->setDelegate(bridge_);
    server_.on("GET", "/clk", kw::testing::Reply{200, "", "text/plain", {}});
    server_.on("GET", "/imp", kw::testing::Reply{200, "", "text/plain", {}});
    GADEndpoints endpoints = GADEndpoints::current();
    endpoints.adEventServer = server_.baseUrl();
    GADEndpoints::setForTesting(endpoints);
  }
  void TearDown() override {
    GADEndpoints::setForTesting(std::nullopt);
    ScriptedAdapter::live().clear();
    DeviceRootTest::TearDown();
  }

  template <typename Connector>
  std::shared_ptr<Connector> connect(const std::string& data) {
    // Builds a configuration with one scripted network "n" whose extra JSON fields are `data`; an
    // empty string adds none.
    auto config =
        configFromJSON(R"({"ad_networks": [)" + scriptedNetwork("n", "never", data) + "]}");
    auto connector = Connector::make();
    // The delegate and the manager are both set before initWithConfig runs.
    connector->setGadmDelegate(bridge_);
    connector->setAdManager(manager_);
    connector->initWithConfig(config, config->adNetworkConfigs()[0]);
    return connector;
  }

  kw::testing::LocalHttpServer server_;
  std::shared_ptr<RecordingBridge> bridge_ = std::make_shared<RecordingBridge>();
  std::shared_ptr<GADMAdManager> manager_ = GADMAdManager::make();
};

TEST_F(GADMAdNetworkConnectorTest, TheLocationSwitchDecidesWhatTheAdapterSees) {
  struct Case {
    const char* data;
    std::optional<GADLocation> location;
    bool hasLocation;
    double latitude;
    std::optional<std::string> description;
  };
  const auto precise = GADLocation::withLatitude(48.5, 9.25, 30);
  const auto described = GADLocation::withLocationDescription("Tübingen");
  // Only the string "1" lets the location through; "0", the number 1, or no switch give no
  // location and no description, and a description-only location gives its description without
  // coordinates.
  const Case cases[] = {
      {R"("pubid": "p", "gwhirl_share_location": "1")", precise, true, 48.5,
       precise->locationDescription()},
      {R"("pubid": "p", "gwhirl_share_location": "1")", described, false, 0.0, "Tübingen"},
      {R"("pubid": "p", "gwhirl_share_location": "0")", precise, false, 0.0, std::nullopt},
      {R"("pubid": "p", "gwhirl_share_location": 1)", precise, false, 0.0, std::nullopt},
      {R"("pubid": "p")", precise, false, 0.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    bridge_->location = c.location;
    auto connector = connect<GADMAdNetworkConnectorBanner>(c.data);
    const kw::Dictionary credentials = connector->credentials();
    // The switch itself is removed from the credentials while other keys such as "script" are
    // kept.
    EXPECT_FALSE(credentials.contains("gwhirl_share_location"));
    EXPECT_TRUE(credentials.contains("script"));
    EXPECT_EQ(connector->publisherId(), "p");
    EXPECT_EQ(connector->userHasLocation(), c.hasLocation);
    EXPECT_EQ(connector->userLatitude(), c.latitude);
    EXPECT_EQ(connector->userLongitude(), c.hasLocation ? 9.25 : 0.0);
    EXPECT_EQ(connector->userLocationDescription(), c.description);
  }
}

TEST_F(GADMAdNetworkConnectorTest, ResultsNamingAnotherAdapterAreIgnored) {
  auto connector = connect<GADMAdNetworkConnectorBanner>("");
  ScriptedAdapter stranger;
  // The stranger is a different adapter from the connector's own, so its ad view and failure are
  // dropped: the network counts as not returned and the bridge hears nothing.
  connector->adapterDidReceiveAdView(stranger, std::make_shared<kw::UIView>());
  connector->adapterDidFailAd(stranger, kw::Error::make("x", 1, "no"));
  EXPECT_FALSE(connector->didNetworkReturn());
  EXPECT_TRUE(bridge_->events.empty());
}

TEST_F(GADMAdNetworkConnectorTest, DidDismissWithoutWillDismissStillGivesBoth) {
  auto connector = connect<GADMAdNetworkConnectorInterstitial>("");
  auto& adapter = *connector->adapter();
  // A did-dismiss with no will-dismiss before it still gives the bridge both events, will-dismiss
  // first.
  connector->adapterDidDismissInterstitial(adapter);
  EXPECT_EQ(bridge_->events,
            (std::vector<std::string>{"will dismiss interstitial", "did dismiss interstitial"}));
  connector->adapterWillLeaveApplication(adapter);
  EXPECT_EQ(bridge_->events.back(), "leave");
}

TEST_F(GADMAdNetworkConnectorTest, AClickThenLeavingTheApplicationPingsOnce) {
  auto connector = connect<GADMAdNetworkConnectorBanner>("");
  auto& adapter = *connector->adapter();
  // The click and the leave-application together give a single "leave" event and a single /clk
  // ping.
  connector->adapterClickDidOccurInBanner(adapter, nullptr);
  connector->adapterWillLeaveApplication(adapter);
  EXPECT_TRUE(connector->isClicked());
  EXPECT_EQ(bridge_->events, std::vector<std::string>{"leave"});
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return server_.requestCount() >= 1; }));
  // A detached connector pings nothing more, even for a new ad's click.
  connector->detach();
  connector->adapterWillPresentFullScreenModal(adapter);
  // Five drains give a stray ping time to arrive, so the count of one below shows the detached
  // connector sent none.
  for (int turn = 0; turn < 5; ++turn) kw::testing::drainMain();
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/clk");
  // The ping names the network "n" as ad_network_id and carries nr set to "0".
  EXPECT_EQ(requests[0].queryParameter("ad_network_id"), "n");
  EXPECT_EQ(requests[0].queryParameter("nr"), "0");
}

}  // namespace
