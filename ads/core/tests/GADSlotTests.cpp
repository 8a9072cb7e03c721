// The slot without a page: its states and the interceptor count they hold, cancels and
// failures on every road, the reload timer and the intervals servers send, resizes that
// reload, and responses of each type (an ad given in the request's test keys skips the SDK
// core).
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "AdsTestSupport.h"

#include "ads/core/public/GADBannerView.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/seams/GADMToGADGlue.h"
#include "ads/core/slot/GADSlot.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

// The count goes up on each enable and down on each disable. The tests expect 1 while a request is
// under way and 0 after it ends, so a missed or doubled call on either side shows up as another
// number.
class CountingInterceptor : public GADMRAIDInterceptorSwitches {
 public:
  void enableCanInitWithRequest() override { ++count; }
  void disableCanInitWithRequest() override { --count; }
  int64_t count = 0;
};

// Each event is kept as text, with failures carrying their code, so the tests can compare whole
// sequences such as failed 11.
class RecordingEvents : public GADSlotAdEventDelegate {
 public:
  void slotFinishedLoadingAdContent(GADSlot&) override { events.push_back("received"); }
  void slotDidFailToLoadAdContentWithError(GADSlot&, const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code));
  }
  std::vector<std::string> events;
};

// reload is the answer the slot gets before a timed reload. When mediation is true,
// ABannerMadeByAMediationAdapterNeverGetsAReloadTimer expects no reload timer.
class Owner : public GADSlotDelegate {
 public:
  std::optional<bool> slotShouldReloadCurrentRequest(GADSlot&) override { return reload; }
  std::optional<bool> createdOnMediationRequest() override { return mediation; }
  bool reload = true;
  bool mediation = false;
};

// Records what a fetch was asked for, and answers it when told to.
struct Fetches {
  // Every ad the slot hands to the fetch starter is appended, so the size counts the fetches
  // started and each entry shows the URL asked for.
  std::vector<std::shared_ptr<GADAd>> ads;
};

class GADSlotTest : public kw::testing::DeviceRootTest {
 protected:
  // The creative classes are installed with interceptor_, so every slot made in the test counts
  // its raises there.
  void SetUp() override {
    DeviceRootTest::SetUp();
    interceptor_ = std::make_shared<CountingInterceptor>();
    GADCreativeClasses classes;
    classes.interceptor = interceptor_;
    GADCreativeClasses::install(classes);
    // The starter captures the shared Fetches by value rather than capturing this, so the store
    // stays alive for as long as the starter itself is set.
    auto fetches = fetches_;
    GADSlot::setAdFetchStarter(
        [fetches](const std::shared_ptr<GADSlot>&, const std::shared_ptr<GADAd>& ad,
                  const kw::Value&,
                  const std::shared_ptr<GADRequest>&) { fetches->ads.push_back(ad); });
  }
  // All three class-level settings are cleared, so a later test starts without this fixture's
  // interceptor, starter or mediation classes. The first block of
  // AMediationResponseGoesToTheRegisteredGlueOrFailsWithCode8 relies on having no mediation
  // classes.
  void TearDown() override {
    GADSlot::setAdFetchStarter(nullptr);
    GADCreativeClasses::install({});
    GADMediationClasses::install({});
    DeviceRootTest::TearDown();
  }

  // A banner slot of 320 x 50 with an owner and an event recorder, its states recorded.
  std::shared_ptr<GADSlot> makeSlot() {
    auto slot = GADSlot::make(kw::CGRectMake(0, 0, 320, 50));
    slot->setAdTypeAndReloadRequest(GADAdType::bannerAdTypeForSize(kGADAdSizeBanner), false);
    slot->setSlotDelegate(owner_);
    slot->setAdEventDelegate(events_);
    // The observer gets the old and the new state, and only the new one is kept. The observer is
    // set after the ad type, so states_ lists the transitions that follow, in order.
    slot->setStateObserver([this](GADSlotState, GADSlotState state) { states_.push_back(state); });
    return slot;
  }

  // A request whose test keys hold `ad` (loaded without the SDK core).
  static std::shared_ptr<GADRequest> requestWithAd(kw::Dictionary ad) {
    // A slot given such a request goes straight to FetchingAd and hands the starter an ad whose
    // adURL is the dictionary's ad_url.
    auto request = GADRequest::request();
    request->setAdditionalParameters({{"_ad", kw::Value(std::move(ad))}});
    return request;
  }

  static std::shared_ptr<GADAd> htmlAd(const std::string& html) {
    auto ad = std::make_shared<GADAd>(
        kw::Dictionary{{"ad_html", html}, {"ad_base_url", "https://ads.localhost/"}});
    // Response type 1 is the one these tests render as HTML, while 2 is used for mediation and 0
    // and 3 are expected to fail.
    ad->setResponseType(1);
    return ad;
  }

  std::shared_ptr<CountingInterceptor> interceptor_;
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<Fetches> fetches_ = std::make_shared<Fetches>();
  std::vector<GADSlotState> states_;
};

// A question under way on the SDK core's queue holds the slot: when the owner has let it go
// meanwhile, the slot ends there, and its view must still end on the main thread.
TEST_F(GADSlotTest, ASlotLetGoOnAnotherThreadLetsGoOfItsWebViewOnTheMainThread) {
  EXPECT_EQ(ads_testing::whereTheViewEndsWhenDroppedOnAnotherThread([this] { return makeSlot(); }),
            ads_testing::ThreadNotingWebView::LetGo::OnTheMainThread);
}

// Each row makes a fresh slot in WaitingForAdURL holding one raise, ends the request in its own
// way, and expects the listed transitions, a count back at 0 and no raise held. An invalidation
// passes through Idle first, a failure with cancel passes through Failed and then Idle, and
// resetState after invalidateState adds no state.
TEST_F(GADSlotTest, EveryRoadOutOfARequestGivesTheInterceptorRaiseBackOnce) {
  struct Case {
    const char* name;
    std::function<void(GADSlot&)> drive;
    std::vector<GADSlotState> states;
  };
  using enum GADSlotState;
  const std::vector<Case> cases = {
      {"cancel in 2", [](GADSlot& s) { s.cancelPendingActions(); }, {WaitingForAdURL, Idle}},
      {"cancel in 3",
       [](GADSlot& s) {
         s.didReceiveAdURL();
         s.cancelPendingActions();
       },
       {WaitingForAdURL, ReceivedAdURL, Idle}},
      {"cancel in 4",
       [](GADSlot& s) {
         s.didReceiveAdURL();
         s.willFetchAdContent();
         s.cancelPendingActions();
       },
       {WaitingForAdURL, ReceivedAdURL, FetchingAd, Idle}},
      {"cancel in 5",
       [](GADSlot& s) {
         s.willFetchAdContent();
         s.willStartAdRendering();
         s.cancelPendingActions();
       },
       {WaitingForAdURL, FetchingAd, RenderingAd, Idle}},
      {"failure after a valid ad",
       [](GADSlot& s) {
         s.willFetchAdContent();
         s.willStartAdRendering();
         s.didReceiveValidAd();
         s.didFailToReceiveAdWithError(std::nullopt, false, false);
       },
       {WaitingForAdURL, FetchingAd, RenderingAd, ValidAd, Failed}},
      {"invalidation",
       [](GADSlot& s) { s.cancelPendingAndFutureActions(); },
       {WaitingForAdURL, Idle, Invalidated}},
      {"invalidation in 4",
       [](GADSlot& s) {
         s.willFetchAdContent();
         s.invalidateState();
         s.resetState();
       },
       {WaitingForAdURL, FetchingAd, Invalidated}},
      {"failure with cancel",
       [](GADSlot& s) { s.didFailToReceiveAdWithError(std::nullopt, false, true); },
       {WaitingForAdURL, Failed, Idle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // states_ belongs to the fixture, so it is cleared before each row's slot is made.
    states_.clear();
    auto slot = makeSlot();
    slot->willRequestAdURL();
    EXPECT_EQ(interceptor_->count, 1);
    c.drive(*slot);
    EXPECT_EQ(states_, c.states);
    EXPECT_EQ(interceptor_->count, 0);
    EXPECT_FALSE(slot->holdsInterceptorRaise());
  }
}

// One slot runs all four requests, so a raise left over from the previous ending would show as a
// count of 2 at the next start.
TEST_F(GADSlotTest, EachRequestOfOneSlotRaisesTheInterceptorAgainWhateverEndedTheLastOne) {
  // A refresh starts from a valid ad (6), a retry from a failure (7) or a core page that could
  // not load (1): each request's creative may ask for "mraid.js" as the first one did.
  struct Request {
    const char* name;
    std::function<void(GADSlot&)> end;
    GADSlotState endState;
  };
  using enum GADSlotState;
  const Request requests[] = {
      {"first, rendered",
       [](GADSlot& s) {
         s.willFetchAdContent();
         s.willStartAdRendering();
         s.didReceiveValidAd();
       },
       ValidAd},
      {"refresh, failed",
       [](GADSlot& s) { s.didFailToReceiveAdWithError(std::nullopt, false, false); }, Failed},
      {"retry, core page failed",
       [](GADSlot& s) {
         s.didFailToRetrieveSDKCoreWithError(GADRequestError::errorWithCode(kGADErrorNetworkError));
       },
       SDKCoreNotLoaded},
      {"after the core page, rendered",
       [](GADSlot& s) {
         s.willFetchAdContent();
         s.willStartAdRendering();
         s.didReceiveValidAd();
       },
       ValidAd},
  };
  auto slot = makeSlot();
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    slot->willRequestAdURL();
    EXPECT_EQ(slot->state(), GADSlotState::WaitingForAdURL);
    EXPECT_EQ(interceptor_->count, 1);
    EXPECT_TRUE(slot->holdsInterceptorRaise());
    request.end(*slot);
    EXPECT_EQ(slot->state(), request.endState);
    EXPECT_EQ(interceptor_->count, 0);
    EXPECT_FALSE(slot->holdsInterceptorRaise());
  }
}

// Dropping the last reference during FetchingAd is expected to give the raise back with no other
// call.
TEST_F(GADSlotTest, ASlotFreedMidRequestGivesItsRaiseBack) {
  auto slot = makeSlot();
  slot->willRequestAdURL();
  slot->willFetchAdContent();
  EXPECT_EQ(interceptor_->count, 1);
  slot.reset();
  EXPECT_EQ(interceptor_->count, 0);
}

// resetRequestState moves ReceivedAdURL to Idle without giving the raise back. The count stays 1
// through fetching and rendering and falls to 0 only at ValidAd.
TEST_F(GADSlotTest, TheNormalFetchTouchesTheInterceptorOnlyAtItsEnds) {
  auto slot = makeSlot();
  slot->willRequestAdURL();
  slot->didReceiveAdURL();
  slot->resetRequestState();
  slot->willFetchAdContent();
  slot->willStartAdRendering();
  EXPECT_EQ(interceptor_->count, 1);
  slot->willStartAdRendering();  // the same state again sends nothing
  slot->didReceiveValidAd();
  EXPECT_EQ(interceptor_->count, 0);
  EXPECT_EQ(states_,
            (std::vector<GADSlotState>{GADSlotState::WaitingForAdURL, GADSlotState::ReceivedAdURL,
                                       GADSlotState::Idle, GADSlotState::FetchingAd,
                                       GADSlotState::RenderingAd, GADSlotState::ValidAd}));
}

TEST_F(GADSlotTest, AfterInvalidationEveryStateOperationLeavesState8) {
  auto slot = makeSlot();
  slot->invalidateState();
  // Each state operation is called through a member pointer on the invalidated slot and must leave
  // it Invalidated. loadRequest then returns false, and the interceptor is never raised.
  for (auto operation :
       {&GADSlot::resetState, &GADSlot::willRequestAdURL, &GADSlot::didReceiveAdURL,
        &GADSlot::willFetchAdContent, &GADSlot::didReceiveValidAd}) {
    (slot.get()->*operation)();
    EXPECT_EQ(slot->state(), GADSlotState::Invalidated);
  }
  EXPECT_FALSE(slot->loadRequest(GADRequest::request()));
  EXPECT_EQ(interceptor_->count, 0);
}

TEST_F(GADSlotTest, AFailureWithoutErrorReachesTheOwnerAsAnInternalError) {
  auto slot = makeSlot();
  // With no error given, the owner is still told of a failure, with code 11.
  slot->didFailToReceiveAdWithError(std::nullopt, false, false);
  EXPECT_EQ(events_->events, std::vector<std::string>{"failed 11"});
}

TEST_F(GADSlotTest, ARequestWhileBusyIsDroppedWithoutACallback) {
  auto slot = makeSlot();
  EXPECT_TRUE(slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}})));
  EXPECT_EQ(slot->state(), GADSlotState::FetchingAd);
  // The second request arrives while the first is in FetchingAd, so loadRequest returns false, no
  // second fetch starts and the owner hears nothing.
  EXPECT_FALSE(slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/other"}})));
  ASSERT_EQ(fetches_->ads.size(), 1u);
  EXPECT_EQ(fetches_->ads[0]->adURL(), "https://ads.localhost/ad");
  EXPECT_TRUE(events_->events.empty());
}

TEST_F(GADSlotTest, ServerIntervalsThatNoTimerCanHoldKeepThePreviousOne) {
  auto slot = makeSlot();
  slot->scheduleReloadTimer(30);
  EXPECT_EQ(slot->reloadInterval(), 30);
  // The values 1e300, infinity, NaN and 86400.5 are each refused: the interval stays 30 and the
  // timer stays scheduled. The 45 given later is accepted.
  for (double bad : {1e300, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 86400.5}) {
    SCOPED_TRACE(bad);
    slot->scheduleReloadTimer(bad);
    EXPECT_EQ(slot->reloadInterval(), 30);
    EXPECT_TRUE(slot->hasReloadTimer());
  }
  // An ad whose "refresh_rate" is 1e300 leaves the interval as it was.
  slot->cancelPendingActions();
  slot->loadRequest(
      requestWithAd({{"ad_url", "https://ads.localhost/ad"}, {"refresh_rate", 1e300}}));
  EXPECT_EQ(slot->reloadInterval(), 30);
  // The first load leaves the slot in FetchingAd, and a busy slot drops a new request, so the slot
  // is cancelled before the second load.
  slot->cancelPendingActions();
  slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}, {"refresh_rate", 45}}));
  EXPECT_EQ(slot->reloadInterval(), 45);
}

TEST_F(GADSlotTest, TheReloadTimerReloadsOnlyWhenTheOwnerAgreesAndHoldsTheSlotWeakly) {
  kw::ScopedManualClock clock;
  auto slot = makeSlot();
  // After the no-fill failure the slot is no longer fetching, so a later reload is free to start a
  // second fetch.
  slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}}));
  slot->adFetcherDidFailToFetchAdWithError(GADRequestError::errorWithCode(kGADErrorNoFill));
  slot->scheduleReloadTimer(30);
  owner_->reload = false;
  // With the owner refusing, the 30 s fire starts no fetch and leaves no timer behind, since
  // nothing schedules another.
  clock.advanceSeconds(30);
  kw::testing::drainMain();
  EXPECT_EQ(fetches_->ads.size(), 1u);
  EXPECT_FALSE(slot->hasReloadTimer());

  owner_->reload = true;
  // scheduleAdReloadTimer reuses the stored 30: at 29 s nothing has fired, and at 30 s the second
  // fetch starts.
  slot->scheduleAdReloadTimer();
  clock.advanceSeconds(29);
  kw::testing::drainMain();
  EXPECT_EQ(fetches_->ads.size(), 1u);
  clock.advanceSeconds(1);
  kw::testing::drainMain();
  EXPECT_EQ(fetches_->ads.size(), 2u);
  EXPECT_TRUE(slot->hasAutoRefreshed());

  // A slot that went away leaves a timer that fires into nothing.
  slot->cancelPendingActions();
  slot->scheduleAdReloadTimer();
  // Freeing the slot here leaves a scheduled fire that starts no fetch, which is what shows the
  // timer does not keep the slot alive.
  slot.reset();
  clock.advanceSeconds(30);
  kw::testing::drainMain();
  EXPECT_EQ(fetches_->ads.size(), 2u);
}

TEST_F(GADSlotTest, ACreativeStillRenderingWhenItsRefreshIsDueIsGivenUpForTheNextRequest) {
  kw::ScopedManualClock clock;
  auto slot = makeSlot();
  slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}}));
  auto hanging = htmlAd("<p>a page that never finishes loading</p>");
  hanging->setReloadInterval(30);
  // The hanging ad's interval of 30 is set before the slot gets it, so the timer runs while the
  // slot sits in RenderingAd.
  slot->adFetcherDidFetchAd(hanging);  // the web view of this test never loads anything
  ASSERT_EQ(slot->state(), GADSlotState::RenderingAd);
  clock.advanceSeconds(30);
  kw::testing::drainMain();
  // When the fire comes with the owner agreeing, the rendering is given up with code 5 and a new
  // fetch starts. The count of 1 is the new request's raise alone, because the old one was given
  // back.
  EXPECT_EQ(events_->events, std::vector<std::string>{"failed 5"});
  ASSERT_EQ(fetches_->ads.size(), 2u);
  EXPECT_EQ(slot->state(), GADSlotState::FetchingAd);
  EXPECT_TRUE(slot->hasAutoRefreshed());
  EXPECT_EQ(interceptor_->count, 1);

  // An owner that refuses the reload keeps the page it is rendering.
  slot->adFetcherDidFetchAd(hanging);
  owner_->reload = false;
  clock.advanceSeconds(30);
  kw::testing::drainMain();
  EXPECT_EQ(slot->state(), GADSlotState::RenderingAd);
  EXPECT_EQ(events_->events.size(), 1u);
}

TEST_F(GADSlotTest, TheOrientationWatchPostsOnlyWhenTheWebViewsWindowRectangleChanged) {
  auto device = kw::UIDevice::currentDevice();
  auto window = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
  auto place = std::make_shared<kw::UIView>(kw::CGRectMake(0, 64, 320, 50));
  window->addSubview(place);
  auto slot = makeSlot();
  place->addSubview(slot->webView());
  int heard = 0;
  int other = 0;
  const char observer = 0;
  const char otherObserver = 0;
  // Observers are keyed by pointer, so the second add under &observer replaces the first, and
  // otherObserver is removed; other must therefore stay 0 to the end.
  slot->addCreativeOrientationChangeObserver(&observer, [&] { ++other; });
  slot->addCreativeOrientationChangeObserver(&observer, [&] { ++heard; });  // replaces
  slot->addCreativeOrientationChangeObserver(&otherObserver, [&] { ++other; });
  slot->removeCreativeOrientationChangeObserver(&otherObserver);

  // Beginning takes the current rectangle, which is news.
  slot->beginListeningToDeviceOrientationChangeEvent();
  // A second beginning tells the observer nothing more, and heard stays 1.
  slot->beginListeningToDeviceOrientationChangeEvent();
  EXPECT_TRUE(slot->isListeningToDeviceOrientationChangeEvent());
  EXPECT_TRUE(device->isGeneratingDeviceOrientationNotifications());
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(slot->creativeViewBounds(), kw::CGRectMake(0, 64, 320, 50));

  // A turn that leaves the rectangle where it was tells nobody.
  device->setOrientation(kw::UIDeviceOrientationLandscapeLeft);
  kw::testing::drainMain();
  EXPECT_EQ(heard, 1);
  // A turn after which the creative stands elsewhere (read once the interface has followed)
  // does.
  device->setOrientation(kw::UIDeviceOrientationPortrait);
  // The turn alone moves nothing. The count changes only after the frame has moved and the main
  // queue has run.
  EXPECT_EQ(heard, 1);
  place->setFrame(kw::CGRectMake(0, 32, 480, 50));
  kw::testing::drainMain();
  EXPECT_EQ(heard, 2);
  // The bounds follow place's new origin of 0 and 32, while width and height stay the web view's
  // 320 by 50 even though place is 480 wide.
  EXPECT_EQ(slot->creativeViewBounds(), kw::CGRectMake(0, 32, 320, 50));

  slot->endListeningToDeviceOrientationChangeEvent();
  EXPECT_FALSE(device->isGeneratingDeviceOrientationNotifications());
  // After the end, neither a move nor a turn reaches the observer.
  place->setFrame(kw::CGRectMake(0, 100, 320, 50));
  device->setOrientation(kw::UIDeviceOrientationLandscapeRight);
  kw::testing::drainMain();
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(other, 0);

  // A slot that goes while listening stops the device's notifications.
  slot->beginListeningToDeviceOrientationChangeEvent();
  EXPECT_EQ(heard, 3) << "a new listening starts from nothing told";
  slot.reset();
  EXPECT_FALSE(device->isGeneratingDeviceOrientationNotifications());
}

// With the owner reporting a mediation request, scheduleReloadTimer(30) sets neither a timer nor
// an interval.
TEST_F(GADSlotTest, ABannerMadeByAMediationAdapterNeverGetsAReloadTimer) {
  owner_->mediation = true;
  auto slot = makeSlot();
  slot->scheduleReloadTimer(30);
  EXPECT_FALSE(slot->hasReloadTimer());
  EXPECT_EQ(slot->reloadInterval(), 0);
}

TEST_F(GADSlotTest, AnHTMLResponseRendersAndABlankOneFailsAfterTheTimerWasSet) {
  auto slot = makeSlot();
  // Blanks and line ends of the platform's set: ASCII ones, no-break, line separator,
  // ideographic space.
  for (const char* blankHTML : {" \n\t ", "\xC2\xA0\xE2\x80\xA8\xE3\x80\x80"}) {
    SCOPED_TRACE(blankHTML);
    events_->events.clear();
    // After a failure the same slot accepts a new request, so the loop reuses it.
    slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}}));
    auto blank = htmlAd(blankHTML);
    blank->setReloadInterval(20);
    // Each blank page fails with code 1, yet the ad's interval of 20 is expected to have been
    // taken and its timer set.
    slot->adFetcherDidFetchAd(blank);
    EXPECT_EQ(events_->events, std::vector<std::string>{"failed 1"});
    EXPECT_TRUE(slot->hasReloadTimer());
    EXPECT_EQ(slot->reloadInterval(), 20);
  }

  // A page with content stays in RenderingAd, the last state the observer saw, since this test's
  // web view never finishes a load.
  slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}}));
  slot->adFetcherDidFetchAd(htmlAd("<p>ad</p>"));
  EXPECT_EQ(slot->state(), GADSlotState::RenderingAd);
  EXPECT_EQ(states_.back(), GADSlotState::RenderingAd);
}

TEST_F(GADSlotTest, UnclassifiedAndNativeResponsesFailAsInternalErrors) {
  // Types 0 and 3 both end in Failed, with code 11 sent to the owner.
  for (uint64_t type : {0u, 3u}) {
    events_->events.clear();
    auto slot = makeSlot();
    slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}}));
    auto ad = std::make_shared<GADAd>();
    ad->setResponseType(type);
    slot->adFetcherDidFetchAd(ad);
    EXPECT_EQ(events_->events, std::vector<std::string>{"failed 11"});
    EXPECT_EQ(slot->state(), GADSlotState::Failed);
  }
}

class RecordingGlue : public GADMToGADGlue {
 public:
  // Each request is written as the type's description followed by the config's interval cut to a
  // whole number.
  void requestAdWithType(const std::shared_ptr<GADAdType>& type,
                         const std::shared_ptr<GADMConfig>& config) override {
    calls.push_back("request " + type->description() + " refresh " +
                    std::to_string(static_cast<int>(config->refreshInterval())));
  }
  void cancel() override { calls.push_back("cancel"); }
  std::vector<std::string> calls;
};

class FixedConfig : public GADMConfig {
 public:
  // The type starts empty, setAdType stores whatever the slot gives it, and refreshInterval is
  // always 60.
  std::shared_ptr<GADAdType> adType() const override { return type_; }
  void setAdType(std::shared_ptr<GADAdType> type) override { type_ = std::move(type); }
  double refreshInterval() const override { return 60; }

 private:
  std::shared_ptr<GADAdType> type_;
};

TEST_F(GADSlotTest, AMediationResponseGoesToTheRegisteredGlueOrFailsWithCode8) {
  auto mediation = [&] {
    auto ad = std::make_shared<GADAd>(kw::Dictionary{{"ad_html", "{\"ad_networks\": []}"},
                                                     {"ad_base_url", "https://a.localhost/"}});
    ad->setResponseType(2);
    return ad;
  };
  {
    // No mediation classes are installed here, so the mediation response is expected to fail with
    // code 8.
    auto slot = makeSlot();
    slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}}));
    slot->adFetcherDidFetchAd(mediation());
    EXPECT_EQ(events_->events, std::vector<std::string>{"failed 8"});
  }

  auto glue = std::make_shared<RecordingGlue>();
  std::vector<std::string> configs;
  GADMediationClasses classes;
  classes.makeGlue = [glue] { return glue; };
  // makeConfig records the unit and the dictionary it was given, and always succeeds with a
  // FixedConfig.
  classes.makeConfig =
      [&configs](const std::string& unit,
                 const kw::Dictionary& dictionary) -> kw::Result<std::shared_ptr<GADMConfig>> {
    configs.push_back(unit + " " + kw::Value(dictionary).description());
    return std::shared_ptr<GADMConfig>(std::make_shared<FixedConfig>());
  };
  GADMediationClasses::install(classes);
  kw::testing::LogCapture log;
  events_->events.clear();
  auto slot = makeSlot();
  slot->setAdUnitID("unit/mediated");
  slot->loadRequest(requestWithAd({{"ad_url", "https://ads.localhost/ad"}}));
  slot->adFetcherDidFetchAd(mediation());
  // Once handed to the glue, the response leaves the slot in FetchingAd and mediating, with no
  // event for the owner.
  EXPECT_TRUE(events_->events.empty());
  EXPECT_EQ(slot->state(), GADSlotState::FetchingAd);
  EXPECT_TRUE(slot->isMediating());
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].rfind("unit/mediated ", 0), 0u);
  ASSERT_FALSE(glue->calls.empty());
  EXPECT_EQ(glue->calls.back(), "request GADAdType banner with size: " +
                                    GADAdSizeToString(kGADAdSizeBanner) + " refresh 60");
  // The config's type is empty, so the slot logs the warning and resets the type. The glue then
  // gets a banner of kGADAdSizeBanner, and the slot's interval takes the config's 60.
  EXPECT_TRUE(log.contains("Warning: mediated ad type is unknown or invalid. Resetting type to"));
  EXPECT_EQ(slot->reloadInterval(), 60);
}

}  // namespace

namespace {

// Each row schedules a 30 s timer and deactivates it before the request starts. After the SDK
// core's failure the owner hears the listed code, and the timer is expected back with the same
// interval of 30.
TEST_F(GADSlotTest, EveryRefusalOfTheSDKCoreKeepsTheRefreshGoing) {
  struct Case {
    const char* name;
    std::function<void(GADSlot&)> fail;
    const char* event;
  };
  const Case cases[] = {
      {"no answer in time",
       [](GADSlot& s) {
         s.failedToBuildAdURLWithError(GADRequestError::errorWithCode(kGADErrorTimeout));
       },
       "failed 5"},
      {"an invalid request", [](GADSlot& s) { s.invalidJavaScriptRequest(); }, "failed 0"},
      {"errors in the answer",
       [](GADSlot& s) {
         // An answer holding an errors key counts as a failure with code 0, the same as an invalid
         // request.
         s.loadAdURLWithParameters({{"errors", "x"}});
       },
       "failed 0"},
      {"the core page failed to load", [](GADSlot& s) { s.failedJavaScriptFile(); }, "failed 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_->events.clear();
    auto slot = makeSlot();
    slot->scheduleReloadTimer(30);
    slot->deactivateReloadTimer();
    slot->willRequestAdURL();
    c.fail(*slot);
    EXPECT_EQ(events_->events, std::vector<std::string>{c.event});
    EXPECT_TRUE(slot->hasReloadTimer());
    EXPECT_EQ(slot->reloadInterval(), 30);
  }
}

}  // namespace
