// The slot as the application's activity changes (the refresh timer rests while the application
// is inactive and starts a full interval when it is active again) and the request's test key
// "_orientation", which forces the orientation of an ad given in the request.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/slot/GADSlot.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIApplication.h"

namespace {

class ReloadingOwner : public GADSlotDelegate {
 public:
  std::optional<bool> slotShouldReloadCurrentRequest(GADSlot&) override { return true; }
};

class NoEvents : public GADSlotAdEventDelegate {
 public:
  void slotFinishedLoadingAdContent(GADSlot&) override {}
  void slotDidFailToLoadAdContentWithError(GADSlot&, const GADRequestError&) override {}
};

class GADSlotActivityTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    GADCreativeClasses::install({});
    auto fetched = fetched_;
    GADSlot::setAdFetchStarter(
        [fetched](const std::shared_ptr<GADSlot>&, const std::shared_ptr<GADAd>& ad,
                  const kw::Value&,
                  const std::shared_ptr<GADRequest>&) { fetched->push_back(ad); });
  }
  void TearDown() override {
    GADSlot::setAdFetchStarter(nullptr);
    DeviceRootTest::TearDown();
  }

  // A banner or interstitial slot with an owner that always agrees to reload.
  std::shared_ptr<GADSlot> makeSlot(bool interstitial = false) {
    auto slot = GADSlot::make(kw::CGRectMake(0, 0, 320, 50));
    if (!interstitial)
      slot->setAdTypeAndReloadRequest(GADAdType::bannerAdTypeForSize(kGADAdSizeBanner), false);
    slot->setSlotDelegate(owner_);
    slot->setAdEventDelegate(events_);
    return slot;
  }

  static std::shared_ptr<GADRequest> requestWith(GADExtras extras) {
    auto request = GADRequest::request();
    request->setAdditionalParameters(std::move(extras));
    return request;
  }

  static void post(const char* name) { kw::NotificationCenter::defaultCenter().post(name); }

  std::shared_ptr<ReloadingOwner> owner_ = std::make_shared<ReloadingOwner>();
  std::shared_ptr<NoEvents> events_ = std::make_shared<NoEvents>();
  std::shared_ptr<std::vector<std::shared_ptr<GADAd>>> fetched_ =
      std::make_shared<std::vector<std::shared_ptr<GADAd>>>();
};

TEST_F(GADSlotActivityTest, ResigningActiveStopsTheTimerAndBecomingActiveStartsAFullInterval) {
  kw::ScopedManualClock clock;
  auto slot = makeSlot();
  slot->loadRequest(requestWith({{"_ad", kw::Dictionary{{"ad_url", "https://ads.localhost/ad"}}}}));
  slot->cancelPendingActions();
  ASSERT_EQ(fetched_->size(), 1u);
  slot->scheduleReloadTimer(30);

  clock.advanceSeconds(20);
  post(kw::UIApplicationWillResignActiveNotification);
  EXPECT_FALSE(slot->hasReloadTimer());
  clock.advanceSeconds(60);
  kw::testing::drainMain();
  EXPECT_EQ(fetched_->size(), 1u);

  post(kw::UIApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(slot->hasReloadTimer());
  EXPECT_EQ(slot->reloadInterval(), 30);
  // Not the 10 seconds left when the application resigned: a whole new interval.
  clock.advanceSeconds(29);
  kw::testing::drainMain();
  EXPECT_EQ(fetched_->size(), 1u);
  clock.advanceSeconds(1);
  kw::testing::drainMain();
  EXPECT_EQ(fetched_->size(), 2u);
  EXPECT_TRUE(slot->hasAutoRefreshed());

  // Without an interval from any response, becoming active starts no timer.
  auto fresh = makeSlot();
  post(kw::UIApplicationDidBecomeActiveNotification);
  EXPECT_FALSE(fresh->hasReloadTimer());
  EXPECT_EQ(fresh->reloadInterval(), 0);
}

TEST_F(GADSlotActivityTest, UseOnceExtrasReachTheFirstParameterBuildOfTheLoadAndNoOther) {
  auto slot = makeSlot();
  auto request = requestWith({{"_useOnce", true},
                              {"colour", std::string("blue")},
                              {"_requestUrl", GADExtrasValue::URL("https://ads.localhost/ad")}});
  slot->loadRequest(request);
  ASSERT_EQ(fetched_->size(), 1u);
  // Reading the test keys used them up on the publisher's request, not on the slot's own copy.
  EXPECT_NE(slot->request().get(), request.get());
  EXPECT_FALSE(request->additionalParameters().has_value());

  auto first = slot->requestParameters();
  ASSERT_TRUE(first.has_value());
  auto extras = first->find("extras");
  ASSERT_NE(extras, first->end()) << "the use-once extras never reached a parameter build";
  ASSERT_NE(extras->second.asDictionary(), nullptr);
  EXPECT_EQ(extras->second.asDictionary()->count("colour"), 1u);
  EXPECT_EQ(extras->second.asDictionary()->count("_useOnce"), 1u);

  auto second = slot->requestParameters();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->count("extras"), 0u);
  slot->cancelPendingAndFutureActions();
}

TEST_F(GADSlotActivityTest, TheOrientationTestKeyForcesTheOrientationOfAnAdGivenInTheRequest) {
  struct Case {
    const char* orientation;  // nullptr: the key is absent
    bool interstitial;
    bool byURL;  // the ad comes as "_requestUrl" rather than "_ad"
    int64_t expected;
  };
  // The ad given under "_ad" says "any" (1) itself.
  const Case cases[] = {
      {"p", false, false, 2},    {"l", false, false, 3}, {"p", true, false, 2},
      {"l", true, false, 3},     {"x", true, false, 1},  {"", true, false, 1},
      {nullptr, true, false, 1}, {"P", true, false, 1},  {"l", true, true, 3},
      {"p", false, true, 2},     {"x", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.orientation ? c.orientation : "(none)") << " "
                 << (c.interstitial ? "interstitial" : "banner") << (c.byURL ? " by URL" : ""));
    fetched_->clear();
    auto slot = makeSlot(c.interstitial);
    GADExtras extras;
    if (c.byURL) {
      extras.insert_or_assign("_requestUrl", GADExtrasValue::URL("https://ads.localhost/forced"));
    } else {
      extras.insert_or_assign("_ad", kw::Dictionary{{"ad_url", "https://ads.localhost/forced"},
                                                    {"orientation", "any"}});
    }
    if (c.orientation) extras.insert_or_assign("_orientation", std::string(c.orientation));
    slot->loadRequest(requestWith(std::move(extras)));
    ASSERT_EQ(fetched_->size(), 1u);
    EXPECT_EQ(fetched_->front()->supportedOrientations(), c.expected);
    EXPECT_EQ(fetched_->front()->adURL(), "https://ads.localhost/forced");
    slot->cancelPendingAndFutureActions();
  }
}

}  // namespace
