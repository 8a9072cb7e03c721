// The slot's side of the SDK core's exchange: the parameters it adds for its owner and its
// settings, and what the core's answer counts in the application's statistics.
#include <gtest/gtest.h>

#include "ads/core/device/GADApplication.h"
#include "ads/core/slot/GADSlot.h"
#include "platform/device/UserDefaults.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

// The owner hands back whatever sizes holds and a fixed frame of x 10, y 20, width 320, height 50,
// and the first case expects ad_frame to carry exactly these four numbers as reals.
class SizedOwner : public GADSlotDelegate {
 public:
  std::optional<std::vector<GADAdSize>> validAdSizes() override { return sizes; }
  std::optional<kw::CGRect> slotFrame() override { return kw::CGRectMake(10, 20, 320, 50); }
  std::optional<std::vector<GADAdSize>> sizes;
};

class GADSlotRequestParametersTest : public kw::testing::DeviceRootTest {
 protected:
  // The fetch starter is set on GADSlot itself rather than on one slot, so the no-op starter the
  // later tests install would outlast them unless it is cleared here, before the base class tears
  // down.
  void TearDown() override {
    GADSlot::setAdFetchStarter(nullptr);
    DeviceRootTest::TearDown();
  }
  // One owner serves every row of the table test, and each row overwrites sizes before it makes
  // its slot.
  std::shared_ptr<SizedOwner> owner_ = std::make_shared<SizedOwner>();
};

TEST_F(GADSlotRequestParametersTest, TheOwnersGeometryAndTheSlotsSettingsBecomeParameters) {
  // Keys named in neither expected nor absent are not checked, so a row asserts only the keys it
  // is about.
  struct Case {
    const char* name;
    std::shared_ptr<GADAdType> type;
    std::optional<std::vector<GADAdSize>> sizes;
    std::optional<bool> useHTTPS;
    kw::Dictionary expected;          // keys that must hold these values
    std::vector<std::string> absent;  // keys that must be missing
    // What the toolbar's user default holds (nothing when null).
    kw::Value toolbarCredentials = kw::Value();
  };
  // The two sizes join in order, each as width x height, with a bar between them, giving
  // 320x50|300x250. With the https default removed, force_https is still 1, and false removes it.
  // dpt is 1 only when the stored credentials are a dictionary. The size {{0, 0}, 18} yields
  // smart_w full and smart_h auto.
  const Case cases[] = {
      {"banner with two sizes",
       GADAdType::bannerAdTypeForSize(kGADAdSizeBanner),
       std::vector<GADAdSize>{kGADAdSizeBanner, kGADAdSizeMediumRectangle},
       std::nullopt,
       {{"sz", "320x50|300x250"},
        {"ad_frame", kw::Dictionary{{"x", 10.0}, {"y", 20.0}, {"w", 320.0}, {"h", 50.0}}},
        {"force_https", "1"},
        {"slotname", "unit/params"},
        {"request_id", "7"}},
       {"format", "smart_w", "dpt"}},
      {"toolbar credentials stored",
       GADAdType::bannerAdTypeForSize(kGADAdSizeBanner),
       std::nullopt,
       std::nullopt,
       {{"dpt", "1"}},
       {},
       kw::Value(kw::Dictionary{{"token", "t"}})},
      {"toolbar credentials that are no dictionary",
       GADAdType::bannerAdTypeForSize(kGADAdSizeBanner),
       std::nullopt,
       std::nullopt,
       {},
       {"dpt"},
       kw::Value("token")},
      {"https switched off",
       GADAdType::bannerAdTypeForSize(kGADAdSizeBanner),
       std::nullopt,
       false,
       {},
       {"force_https", "sz"}},
      {"https left on",
       GADAdType::bannerAdTypeForSize(kGADAdSizeBanner),
       std::nullopt,
       true,
       {{"force_https", "1"}},
       {}},
      {"interstitial",
       GADAdType::interstitialAdType(),
       std::nullopt,
       std::nullopt,
       {{"format", "interstitial_mb"}},
       {"sz", "ad_frame", "ad_bounds"}},
      {"full width, auto height",
       GADAdType::bannerAdTypeForSize(GADAdSize{{0, 0}, 18}),
       std::nullopt,
       std::nullopt,
       {{"smart_w", "full"}, {"smart_h", "auto"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& defaults = kw::UserDefaults::standard();
    // Both user defaults are written or removed on every row, because the standard store is shared
    // by all rows and a value left by one row would change the next row's parameters.
    if (c.useHTTPS)
      defaults.setObject(kw::Value(*c.useHTTPS), "dadoza_gad_use_https");
    else
      defaults.removeObjectForKey("dadoza_gad_use_https");
    if (c.toolbarCredentials.isNull())
      defaults.removeObjectForKey("DadozaAdsSDKToolbarCredentials");
    else
      defaults.setObject(c.toolbarCredentials, "DadozaAdsSDKToolbarCredentials");
    owner_->sizes = c.sizes;
    auto slot = GADSlot::make();
    slot->setSlotDelegate(owner_);
    slot->setAdUnitID("unit/params");
    slot->setAdTypeAndReloadRequest(c.type, false);
    // The id set here is expected back unchanged under request_id.
    slot->setRequestID("7");
    auto parameters = slot->requestParameters();
    ASSERT_TRUE(parameters.has_value());
    for (const auto& [key, value] : c.expected) {
      auto found = parameters->find(key);
      ASSERT_NE(found, parameters->end()) << key;
      EXPECT_EQ(found->second, value) << key;
    }
    // A count of zero is how absence is checked, while find is used above so that a missing
    // expected key fails before its value is compared.
    for (const std::string& key : c.absent) EXPECT_EQ(parameters->count(key), 0u) << key;
  }
}

// The three counters are written after willRequestAdURL and before the answer, so the checks see
// only what the answer changes: oar goes from 4 to 5, bas_off from 1 to 2 for the offline_buffer
// scenario, and losn takes seq_num's 12.
TEST_F(GADSlotRequestParametersTest, TheRequestScenarioIsCountedInTheApplicationStatistics) {
  auto statistics = GADApplication::sharedApplication().statistics();
  // A starter that does nothing keeps the fetch from running, while the slot still moves to
  // FetchingAd and keeps an ad with the answer's url.
  GADSlot::setAdFetchStarter([](auto&&...) {});
  auto slot = GADSlot::make();
  slot->willRequestAdURL();
  statistics->setObject(kw::Value(int64_t{4}), "oar", false);
  statistics->setObject(kw::Value(int64_t{1}), "bas_off", false);
  statistics->setObject(kw::Value(int64_t{12}), "seq_num", false);
  slot->loadAdURLWithParameters({{"request_scenario", "offline_buffer"},
                                 {"url", "https://ads.localhost/ad"},
                                 {"enable_auto_click_protection", "1"}});
  EXPECT_EQ(statistics->objectForKey("oar"), kw::Value(int64_t{5}));
  EXPECT_EQ(statistics->objectForKey("bas_off"), kw::Value(int64_t{2}));
  EXPECT_EQ(statistics->objectForKey("losn"), kw::Value(int64_t{12}));
  EXPECT_EQ(slot->state(), GADSlotState::FetchingAd);
  ASSERT_TRUE(slot->loadingAd());
  EXPECT_EQ(slot->loadingAd()->adURL(), "https://ads.localhost/ad");
}

// Cancelling after willRequestAdURL is expected to turn the later answer and both failure
// callbacks into no-ops: the slot stays Idle and keeps no loading ad.
TEST_F(GADSlotRequestParametersTest, AnAnswerForARequestCancelledMeanwhileIsIgnored) {
  GADSlot::setAdFetchStarter([](auto&&...) {});
  auto slot = GADSlot::make();
  slot->willRequestAdURL();
  slot->cancelPendingActions();
  slot->loadAdURLWithParameters({{"url", "https://ads.localhost/ad"}});
  slot->invalidJavaScriptRequest();
  slot->failedJavaScriptFile();
  EXPECT_EQ(slot->state(), GADSlotState::Idle);
  EXPECT_EQ(slot->loadingAd(), nullptr);
}

}  // namespace
