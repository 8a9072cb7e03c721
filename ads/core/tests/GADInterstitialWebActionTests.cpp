// The interstitial's watch on its web view's actions: an ordinary navigation or an "open"
// message cancels what the slot has under way; any other message, or an action of another web
// view, leaves it running.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ads/core/public/GADInterstitial.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

class GADInterstitialWebActionTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // An empty set of creative classes is installed, and the real fetch is replaced by a counter.
    // loadRequest then only records that a fetch began and leaves the slot in FetchingAd.
    GADCreativeClasses::install({});
    // The lambda captures its own copy of the shared pointer, so the counter stays alive as long
    // as the starter does.
    auto fetches = fetches_;
    GADSlot::setAdFetchStarter([fetches](const std::shared_ptr<GADSlot>&,
                                         const std::shared_ptr<GADAd>&, const kw::Value&,
                                         const std::shared_ptr<GADRequest>&) { ++*fetches; });
  }
  void TearDown() override {
    // Cleared here so later tests start real fetches again.
    GADSlot::setAdFetchStarter(nullptr);
    DeviceRootTest::TearDown();
  }

  std::shared_ptr<int> fetches_ = std::make_shared<int>(0);
};

TEST_F(GADInterstitialWebActionTest, AnOrdinaryNavigationOrAnOpenCancelsTheFetchUnderWay) {
  struct Case {
    const char* what;
    std::optional<std::string> action;  // the message name "a"; nullopt: an ordinary navigation
    bool ofOtherView;
    bool cancels;
  };
  // "Open" in capitals does not cancel, so the action name is matched case-sensitively.
  const Case cases[] = {
      {"ordinary navigation", std::nullopt, false, true},
      {"open", "open", false, true},
      {"another message", "log", false, false},
      {"a message named like open but in capitals", "Open", false, false},
      {"ordinary navigation of another web view", std::nullopt, true, false},
  };
  // A second web view whose notifications must be ignored, since the interstitial only watches its
  // own slot's view.
  auto other = GADWebView::make(kw::CGRectMake(0, 0, 10, 10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new interstitial per case, because a cancelling case leaves its slot Idle.
    auto interstitial = GADInterstitial::make();
    const int fetchesBefore = *fetches_;
    auto request = GADRequest::request();
    request->setAdditionalParameters(
        GADExtras{{"_ad", kw::Dictionary{{"ad_url", "https://ads.localhost/interstitial"}}}});
    interstitial->loadRequest(request);
    ASSERT_EQ(*fetches_, fetchesBefore + 1);
    ASSERT_EQ(interstitial->slot()->state(), GADSlotState::FetchingAd);

    kw::Dictionary info{{"u", "https://landing.localhost/page"}};
    // A missing "a" key makes the action an ordinary navigation.
    if (c.action) info["a"] = *c.action;
    const GADWebView* view = c.ofOtherView ? other.get() : interstitial->slot()->webView().get();
    // The web view is the notification's sender, and that is what tells the slot's own view from
    // the other one.
    kw::NotificationCenter::defaultCenter().post("didReceiveWebAction", view, info);
    EXPECT_EQ(interstitial->slot()->state(),
              c.cancels ? GADSlotState::Idle : GADSlotState::FetchingAd);
    // A cancel also drops the loading ad, so the slot holds no ad afterwards.
    EXPECT_EQ(interstitial->slot()->loadingAd() == nullptr, c.cancels);
  }
}

}  // namespace
