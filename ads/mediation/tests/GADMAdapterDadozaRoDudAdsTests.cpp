// The built-in network adapter: the inner request it builds from its connector, its class
// side, and an inner load that stops when the waterfall gives the network up.
#include <gtest/gtest.h>

#include "MediationTestSupport.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/mediation/GADMAdManager.h"
#include "ads/mediation/GADMAdNetworkConnectorBase.h"
#include "ads/mediation/GADMAdapterDadozaRoDudAds.h"
#include "ads/mediation/GADMAdapterRegistry.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

using mediation_testing::configFromJSON;
using mediation_testing::RecordingBridge;

class GADMAdapterDadozaRoDudAdsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdMediationClasses();
    manager_->setDelegate(bridge_);
    // Replaces the real fetch with a recorder, so slots that would start loading are captured
    // instead; TearDown removes it.
    GADSlot::setAdFetchStarter([this](const std::shared_ptr<GADSlot>& slot,
                                      const std::shared_ptr<GADAd>&, const kw::Value&,
                                      const std::shared_ptr<GADRequest>& request) {
      fetchedSlots_.push_back(slot);
      fetchedRequests_.push_back(request);
    });
  }
  void TearDown() override {
    GADSlot::setAdFetchStarter(nullptr);
    DeviceRootTest::TearDown();
  }

  // Builds a config whose first network is the given JSON, followed by two fixed networks, and
  // connects a banner connector to that first network. The two extra networks feed the "man" list
  // checked below.
  std::shared_ptr<GADMAdNetworkConnectorBanner> connect(const std::string& network) {
    config_ = configFromJSON(R"({"ad_networks": [)" + network +
                             R"(, {"id": "x"}, {"id": "y", "adapters": ["A", "B"]}]})");
    auto connector = GADMAdNetworkConnectorBanner::make();
    connector->setGadmDelegate(bridge_);
    connector->setAdManager(manager_);
    connector->initWithConfig(config_, config_->adNetworkConfigs()[0]);
    return connector;
  }
  // Throws std::bad_cast if the connector's adapter is of another class.
  static GADMAdapterDadozaRoDudAds& adapterOf(GADMAdNetworkConnectorBase& connector) {
    return dynamic_cast<GADMAdapterDadozaRoDudAds&>(*connector.adapter());
  }
  // Flattens the request's extras registered under "GADRoDudExtras" into plain values. Returns an
  // empty dictionary when there are no such extras or they have no parameters.
  static kw::Dictionary parametersOf(const GADRequest& request) {
    auto extras =
        std::dynamic_pointer_cast<GADRoDudExtras>(request.adNetworkExtrasFor("GADRoDudExtras"));
    kw::Dictionary out;
    const std::optional<GADExtras> parameters =
        extras ? extras->additionalParameters() : std::nullopt;
    if (!parameters) return out;
    for (const auto& [key, value] : *parameters) out[key] = value.toValue();
    return out;
  }

  std::shared_ptr<RecordingBridge> bridge_ = std::make_shared<RecordingBridge>();
  std::shared_ptr<GADMAdManager> manager_ = GADMAdManager::make();
  std::shared_ptr<GADMediationConfig> config_;
  std::vector<std::shared_ptr<GADSlot>> fetchedSlots_;
  std::vector<std::shared_ptr<GADRequest>> fetchedRequests_;
};

TEST_F(GADMAdapterDadozaRoDudAdsTest, TheInnerRequestCarriesTheMediationData) {
  auto publisher = std::make_shared<GADRoDudExtras>();
  // e1 is set by the network below as well, to show which source wins.
  publisher->setAdditionalParameters(GADExtras{{"keep", "mine"}, {"e1", "publisher's"}});
  bridge_->extras = publisher;
  // With test mode on, the simulator and this device are added as test devices.
  bridge_->testMode = true;
  auto connector = connect(
      R"({"id": "dz", "adapters": ["GADMAdapterDadozaRoDudAds"],
          "data": {"pubid": "unit/inner", "mad_hac": "h1"},
          "extras": {"e1": "network's", "number": 3}, "ad": {"k": "v"}})");
  auto request = adapterOf(*connector).request();
  const kw::Dictionary parameters = parametersOf(*request);
  // Keys that only the publisher set survive, a clash takes the network's string, and the
  // non-string network extra "number" is dropped.
  EXPECT_EQ(parameters.at("keep"), kw::Value("mine"));
  EXPECT_EQ(parameters.at("e1"), kw::Value("network's"));
  EXPECT_FALSE(parameters.contains("number"));
  // gw is "1" on every request, with or without network data.
  EXPECT_EQ(parameters.at("gw"), kw::Value("1"));
  EXPECT_EQ(parameters.at("mad_hac"), kw::Value("h1"));
  // The network's "ad" object travels under "_ad".
  EXPECT_EQ(parameters.at("_ad"), kw::Value(kw::Dictionary{{"k", "v"}}));
  EXPECT_EQ(request->testDevices(),
            (kw::Array{"Simulator", GADDevice::currentDevice().deviceIdentifier()}));
  const kw::Dictionary mediation = request->privateMediationExtras().value_or(kw::Dictionary{});
  EXPECT_EQ(mediation.at("mcan"), kw::Value("GADMAdapterDadozaRoDudAds"));
  // One entry per network, in config order: the adapter list of each network that has one, and a
  // null value for "x", which lists none.
  EXPECT_EQ(mediation.at("man"), kw::Value(kw::Array{kw::Array{"GADMAdapterDadozaRoDudAds"},
                                                     kw::Value(), kw::Array{"A", "B"}}));

  bridge_->testMode = false;
  auto plain = connect(R"({"id": "dz", "adapters": ["GADMAdapterDadozaRoDudAds"]})");
  auto plainRequest = adapterOf(*plain).request();
  // Without data there is no mad_hac; with test mode off, the test devices list is empty.
  EXPECT_FALSE(parametersOf(*plainRequest).contains("mad_hac"));
  EXPECT_EQ(parametersOf(*plainRequest).at("gw"), kw::Value("1"));
  EXPECT_TRUE(plainRequest->testDevices().empty());
}

TEST_F(GADMAdapterDadozaRoDudAdsTest, ClassSideAnswersVersionAndExtrasClass) {
  const kw::Class* cls = kw::ClassRegistry::classNamed("GADMAdapterDadozaRoDudAds");
  ASSERT_TRUE(cls);
  // The class side answers without an instance of the adapter.
  auto side = GADMAdapterRegistry::classSide(cls);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->adapterVersion(), GADRequest::sdkVersion());
  EXPECT_EQ(side->networkExtrasClass(), "GADRoDudExtras");
}

TEST_F(GADMAdapterDadozaRoDudAdsTest, AGivenUpInnerBannerOrInterstitialStopsItsLoad) {
  struct Case {
    const char* name;
    std::shared_ptr<GADAdType> type;
  };
  const Case cases[] = {{"banner", GADAdType::bannerAdTypeForSize(kGADAdSizeBanner)},
                        {"interstitial", GADAdType::interstitialAdType()}};
  // Set before the loop so the interstitial case has a controller from the bridge.
  bridge_->rootViewController = std::make_shared<kw::UIViewController>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetchedSlots_.clear();
    // The network's ad carries an ad_url, so the inner slot goes straight to the fetch and no
    // separate ad request is made.
    auto connector = connect(
        R"({"id": "dz", "adapters": ["GADMAdapterDadozaRoDudAds"], "data": {"pubid": "unit/inner",
            "mad_hac": "h"}, "ad": {"ad_url": "https://ads.localhost/inner"}})");
    connector->getAdFromAdapterWithType(c.type);
    auto& adapter = adapterOf(*connector);
    const std::shared_ptr<GADSlot> inner =
        c.type->isInterstitial() ? adapter.interstitial()->slot() : adapter.banner()->slot();
    EXPECT_EQ(inner->adUnitID(), "unit/inner");
    ASSERT_EQ(fetchedSlots_.size(), 1u) << "the network's ad went straight to the fetch";
    EXPECT_EQ(fetchedSlots_[0], inner);
    EXPECT_EQ(inner->state(), GADSlotState::FetchingAd);
    // Giving the network up invalidates the inner slot and clears the inner ad's delegate.
    connector->askAdapterToStopBeingDelegate();
    EXPECT_EQ(inner->state(), GADSlotState::Invalidated);
    if (c.type->isInterstitial()) {
      EXPECT_FALSE(adapter.interstitial()->delegate());
    } else {
      EXPECT_FALSE(adapter.banner()->delegate());
    }
  }
}

}  // namespace
