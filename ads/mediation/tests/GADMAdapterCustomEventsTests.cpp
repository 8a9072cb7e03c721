// Custom events: the waterfall asks publisher classes by name, makes only a registered class of
// the needed kind, hands each the parameter, label and a snapshot of the request with its
// label's extras, and listens only to the custom event it holds.
#include <gtest/gtest.h>

#include "MediationTestSupport.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/util/GADMacros.h"
#include "ads/mediation/GADCustomEvent.h"
#include "ads/mediation/GADMAdManager.h"
#include "ads/mediation/GADMAdapterCustomEvents.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using mediation_testing::configFromJSON;
using mediation_testing::RecordingBridge;
using mediation_testing::RecordingConnector;

// What a test custom event saw of its request.
struct Asked {
  // The parameter the event was asked with; it is nullopt when the credentials had none or had a
  // non-string value, as the credentials test expects.
  std::optional<std::string> parameter;
  std::optional<std::string> label;
  // Kept as a shared_ptr so a test can inspect the request after the call returns; the extras test
  // then changes the source extras to show this is a snapshot.
  std::shared_ptr<const GADCustomEventRequest> request;
  // Left value-initialised by the interstitial event, whose request carries no size.
  GADAdSize size{};
};

// A publisher banner class. Its parameter says how it answers: "deliver" (a view, inside the
// request), "empty" (a "received" without a view), "fail", anything else nothing.
class TestBannerEvent final : public GADCustomEventBanner {
 public:
  static constexpr const char* kClassName = "KWTestBannerEvent";
  // The registered factory appends every instance it makes here, in creation order. Function-local
  // statics outlive each test, so SetUp and TearDown clear the list.
  static std::vector<std::shared_ptr<TestBannerEvent>>& made() {
    static std::vector<std::shared_ptr<TestBannerEvent>> list;
    return list;
  }
  // The event answers synchronously, inside the request call, so the adapter gets a delegate
  // callback before requestBannerAd returns. The call is recorded before the delegate check, so a
  // request counts even when no delegate is set.
  void requestBannerAd(const GADAdSize& size, const std::optional<std::string>& parameter,
                       const std::optional<std::string>& label,
                       const std::shared_ptr<const GADCustomEventRequest>& request) override {
    asked.push_back({parameter, label, request, size});
    auto delegate = this->delegate();
    // With no live delegate (never set, cleared, or its owner destroyed), the call is recorded but
    // answered with nothing.
    if (!delegate) return;
    // The three ifs are independent; a parameter such as "x" matches none of them, so the adapter
    // hears nothing from the event.
    if (parameter == "deliver") delegate->customEventBannerDidReceiveAd(*this, view);
    if (parameter == "empty") delegate->customEventBannerDidReceiveAd(*this, nullptr);
    if (parameter == "fail")
      delegate->customEventBannerDidFailAd(*this, kw::Error::make("com.publisher", 7, "none"));
  }
  // Locks the weak reference, so this returns null once the adapter has cleared it or been
  // destroyed; tests use that to check the event was let go.
  std::shared_ptr<GADCustomEventBannerDelegate> delegate() const override {
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<GADCustomEventBannerDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }

  std::vector<Asked> asked;
  // A fresh view for each event; "deliver" hands exactly this view to the delegate.
  std::shared_ptr<kw::UIView> view = std::make_shared<kw::UIView>();

 private:
  // Weak, so the event never keeps its delegate alive; the last interstitial test relies on this
  // when it drops the adapter.
  std::weak_ptr<GADCustomEventBannerDelegate> delegate_;
};

// A publisher interstitial class: "deliver", "empty" or nothing, as above.
class TestInterstitialEvent final : public GADCustomEventInterstitial {
 public:
  static constexpr const char* kClassName = "KWTestInterstitialEvent";
  // Counts every construction so tests can assert that no interstitial event was built at all when
  // a class of the wrong kind is named. It is reset to zero in SetUp.
  static int& constructed() {
    static int count = 0;
    return count;
  }
  static std::vector<std::shared_ptr<TestInterstitialEvent>>& made() {
    static std::vector<std::shared_ptr<TestInterstitialEvent>> list;
    return list;
  }
  TestInterstitialEvent() { ++constructed(); }
  void requestInterstitialAd(const std::optional<std::string>& parameter,
                             const std::optional<std::string>& label,
                             const std::shared_ptr<const GADCustomEventRequest>& request) override {
    // There is no size for interstitials, so the Asked size stays empty.
    asked.push_back({parameter, label, request, {}});
    auto delegate = this->delegate();
    if (!delegate) return;
    // Unlike the banner event there is no "fail" branch; only "deliver" and "empty" produce an
    // answer.
    if (parameter == "deliver") delegate->customEventInterstitialDidReceiveAd(*this, ad);
    if (parameter == "empty") delegate->customEventInterstitialDidReceiveAd(*this, nullptr);
  }
  void presentFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& controller) override {
    // Recorded so a test can check that the adapter forwarded the controller once and only after
    // an ad was requested.
    presentedFrom.push_back(controller);
  }
  std::shared_ptr<GADCustomEventInterstitialDelegate> delegate() const override {
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<GADCustomEventInterstitialDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }

  std::vector<Asked> asked;
  std::vector<std::shared_ptr<kw::UIViewController>> presentedFrom;
  // An opaque non-null ad object; "deliver" passes it on, while "empty" passes null instead.
  std::shared_ptr<void> ad = std::make_shared<int>(1);

 private:
  std::weak_ptr<GADCustomEventInterstitialDelegate> delegate_;
};

// Puts the two test classes, plus one that has no factory, into the registry, so the adapter finds
// them by class_name as it would publisher classes. SetUp calls this before each test.
void registerTestClasses() {
  using kw::ClassDescription;
  using kw::ClassRegistry;
  // The factory is typed to the banner protocol. The third registration shows that declaring the
  // protocol alone is not enough: without a factory the adapter logs that the class does not
  // conform.
  ClassRegistry::registerClass(ClassDescription(TestBannerEvent::kClassName)
                                   .superclass("NSObject")
                                   .protocols({GADCustomEventBanner::kProtocol})
                                   .factory<GADCustomEventBanner>([] {
                                     auto event = std::make_shared<TestBannerEvent>();
                                     // Recording in the factory, not the constructor, counts only
                                     // the events the adapter actually got through the registry.
                                     TestBannerEvent::made().push_back(event);
                                     return event;
                                   }));
  ClassRegistry::registerClass(ClassDescription(TestInterstitialEvent::kClassName)
                                   .superclass("NSObject")
                                   .protocols({GADCustomEventInterstitial::kProtocol})
                                   .factory<GADCustomEventInterstitial>([] {
                                     auto event = std::make_shared<TestInterstitialEvent>();
                                     TestInterstitialEvent::made().push_back(event);
                                     return event;
                                   }));
  // Says it is a banner event but gives no way to make one.
  ClassRegistry::registerClass(ClassDescription("KWBannerEventWithoutFactory")
                                   .superclass("NSObject")
                                   .protocols({GADCustomEventBanner::kProtocol}));
}

// Collects each message passed through GADMacros, so a test can compare the exact sequence of log
// lines.
class LogLines final : public GADLogChecker {
 public:
  void message(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

class CustomEventsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // Registers the built-in mediation classes, including GADMAdapterCustomEvents, which
    // adapterWith looks up by name.
    registerAdMediationClasses();
    registerTestClasses();
    TestBannerEvent::made().clear();
    TestInterstitialEvent::made().clear();
    // These statics survive from one test to the next, so all three are reset before each test.
    TestInterstitialEvent::constructed() = 0;
    // Installed through a static setter that holds onto log_, so TearDown removes it before the
    // fixture and its log_ go away.
    GADMacros::setLogChecker(log_);
  }
  void TearDown() override {
    GADMacros::setLogChecker(nullptr);
    TestBannerEvent::made().clear();
    TestInterstitialEvent::made().clear();
    DeviceRootTest::TearDown();
  }
  // An adapter made as the waterfall makes it, over `connector_` with `credentials`.
  std::shared_ptr<GADMAdapterCustomEvents> adapterWith(kw::Dictionary credentials) {
    // Stored on the shared connector before the adapter is created and bound to it.
    connector_->credentialsValue = std::move(credentials);
    // Made through the registry by class name and cast back, the way the waterfall obtains
    // adapters.
    auto adapter = std::dynamic_pointer_cast<GADMAdapterCustomEvents>(
        kw::ClassRegistry::classNamed(GADMAdapterCustomEvents::kClassName)
            ->create<GADMAdNetworkAdapter>());
    // Every adapter built in one test shares connector_, so all of them report into the same
    // connector_->events.
    adapter->initWithGADMAdNetworkConnector(connector_);
    return adapter;
  }

  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  // Turns adapter callbacks into strings in events; every assertion below compares those strings.
  std::shared_ptr<RecordingConnector> connector_ = std::make_shared<RecordingConnector>();
};

// Five networks run in order: no class name, an unknown class, an interstitial class asked for a
// banner, a banner class with no factory, and a working banner event. Only the last one should
// reach the bridge.
TEST_F(CustomEventsTest, AWaterfallSkipsWhatItCannotMakeAndPingsTheImpressionOfTheOneThatDelivers) {
  kw::testing::LocalHttpServer server;
  // Any GET answers 200, so impression and no-fill pings land locally.
  server.on("GET", "/*", kw::testing::Reply{200, "", "text/plain", {}});
  GADEndpoints endpoints = GADEndpoints::current();
  endpoints.adEventServer = server.baseUrl();
  // Sends event pings to the local server; the test restores the endpoints with nullopt at its
  // end.
  GADEndpoints::setForTesting(endpoints);
  auto bridge = std::make_shared<RecordingBridge>();
  auto manager = GADMAdManager::make();
  manager->setDelegate(bridge);

  auto config = configFromJSON(R"({"ad_type": "banner", "ad_networks": [
      {"id": "none", "adapters": ["GADMAdapterCustomEvents"], "data": {"parameter": "deliver"}},
      {"id": "unknown", "adapters": ["GADMAdapterCustomEvents"],
       "data": {"class_name": "KWNoSuchEvent", "parameter": "deliver"}},
      {"id": "wrongkind", "adapters": ["GADMAdapterCustomEvents"],
       "data": {"class_name": "KWTestInterstitialEvent", "parameter": "deliver"}},
      {"id": "nofactory", "adapters": ["GADMAdapterCustomEvents"],
       "data": {"class_name": "KWBannerEventWithoutFactory", "parameter": "deliver"}},
      {"id": "mine", "adapters": ["GADMAdapterCustomEvents"],
       "data": {"class_name": "KWTestBannerEvent", "parameter": "deliver", "label": "L"}}]})");
  manager->mediateForAdType(GADAdType::bannerAdTypeForSize(kGADAdSizeBanner), config);
  // Spins the main loop until the bridge records its first event; the assertion fails if that
  // never happens.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !bridge->events.empty(); }));
  // Only "ad" is recorded: the four networks that failed before it never surfaced to the bridge.
  EXPECT_EQ(bridge->events, std::vector<std::string>{"ad"});
  // The wrong-kind class is refused from its description, before any instance is built.
  EXPECT_EQ(TestInterstitialEvent::constructed(), 0) << "a class of the wrong kind is not made";
  ASSERT_EQ(TestBannerEvent::made().size(), 1u);
  // The one banner event that was made was asked exactly once.
  EXPECT_EQ(TestBannerEvent::made()[0]->asked.size(), 1u);

  // Waits for the ping, then drains the main loop so nothing queued is still pending when the
  // request list is read.
  ASSERT_TRUE(server.waitForRequests(1));
  kw::testing::drainMain();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/imp");
  EXPECT_EQ(requests[0].queryParameter("ad_network_id"), "mine");
  // One comma-separated entry per network, in config order. The four refused networks share a
  // value, and the delivering one differs.
  EXPECT_EQ(requests[0].queryParameter("aec"), "2,2,2,2,0");
  // The network with no class name adds no log line; only the three named classes that could not
  // be used are logged, in waterfall order.
  EXPECT_EQ(log_->lines,
            (std::vector<std::string>{
                "Cannot find Custom Event class named KWNoSuchEvent.",
                "Custom Event class KWTestInterstitialEvent does not conform to the "
                "GADCustomEventBanner protocol.",
                "Custom Event class KWBannerEventWithoutFactory does not conform to the "
                "GADCustomEventBanner protocol."}));
  // Stops the manager before the endpoints are restored.
  manager->cancel();
  GADEndpoints::setForTesting(std::nullopt);
}

// Each refused attempt reaches the connector as a single failure event. The event starts with
// "interstitial" only when an interstitial was asked for.
TEST_F(CustomEventsTest, FailuresNameTheKindOfAttempt) {
  struct Case {
    const char* className;  // nullptr: no "class_name"
    bool interstitial;
    std::string event;
  };
  const Case cases[] = {
      {nullptr, false, "failed ad_mediation 1 No class name for the Custom Event."},
      {nullptr, true, "interstitial failed ad_mediation 1 No class name for the Custom Event."},
      {"KWNoSuchEvent", true,
       "interstitial failed ad_mediation 1 Cannot find Custom Event class named KWNoSuchEvent."},
      {"KWTestBannerEvent", true,
       "interstitial failed ad_mediation 1 Custom Event class KWTestBannerEvent does not conform "
       "to the GADCustomEventInterstitial protocol."},
      {"KWTestInterstitialEvent", false,
       "failed ad_mediation 1 Custom Event class KWTestInterstitialEvent does not conform to the "
       "GADCustomEventBanner protocol."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // All adapters in the loop share connector_, so its events are cleared for each case.
    connector_->events.clear();
    kw::Dictionary credentials{{"parameter", "deliver"}};
    // A null className leaves the key out entirely rather than setting it to an empty value.
    if (c.className) credentials["class_name"] = c.className;
    auto adapter = adapterWith(credentials);
    if (c.interstitial) {
      adapter->getInterstitial();
    } else {
      adapter->getBannerWithSize(kGADAdSizeBanner);
    }
    EXPECT_EQ(connector_->events, std::vector<std::string>{c.event});
  }
  // No case gets as far as making an event: missing, unknown and wrong-kind classes are all
  // refused before construction.
  EXPECT_TRUE(TestBannerEvent::made().empty());
  EXPECT_EQ(TestInterstitialEvent::constructed(), 0);
}

TEST_F(CustomEventsTest, TheCustomEventGetsItsCredentialsAndASnapshotOfTheRequest) {
  auto extras = std::make_shared<GADCustomEventExtras>();
  // Extras are stored per label. Only the set for the label named in the credentials reaches the
  // request.
  extras->setExtras(kw::Dictionary{{"k", "v"}}, std::string("L"));
  extras->setExtras(kw::Dictionary{{"other", "x"}}, std::string("M"));
  // The adapter takes the extras from the connector when it builds the custom event's request.
  connector_->extras = extras;
  struct Case {
    kw::Dictionary credentials;
    std::optional<std::string> parameter;
    std::optional<std::string> label;
    std::optional<kw::Dictionary> additional;
  };
  // Case 1 names label L, so it gets {k: v}. Label Z has no extras, so additional is nullopt, and
  // so does the case with no label. M's extras never appear because no case names M.
  const Case cases[] = {
      {{{"parameter", "p1"}, {"label", "L"}}, "p1", "L", kw::Dictionary{{"k", "v"}}},
      {{{"label", "Z"}}, std::nullopt, "Z", std::nullopt},
      {{{"parameter", "p2"}}, "p2", std::nullopt, std::nullopt},
      // Credentials are strings; anything else is as good as absent.
      {{{"parameter", 5}, {"label", kw::Array{"L"}}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kw::Value(c.credentials).description());
    // Cleared for each case, so index 0 is always this case's event.
    TestBannerEvent::made().clear();
    kw::Dictionary credentials = c.credentials;
    // Added in every case, so the adapter always makes the test banner event.
    credentials["class_name"] = TestBannerEvent::kClassName;
    auto adapter = adapterWith(credentials);
    adapter->getBannerWithSize(kGADAdSizeLeaderboard);
    ASSERT_EQ(TestBannerEvent::made().size(), 1u);
    ASSERT_EQ(TestBannerEvent::made()[0]->asked.size(), 1u);
    const Asked& asked = TestBannerEvent::made()[0]->asked[0];
    EXPECT_EQ(asked.parameter, c.parameter);
    EXPECT_EQ(asked.label, c.label);
    // The requested size passes straight through; here it is the leaderboard width.
    EXPECT_EQ(asked.size.size.width, kGADAdSizeLeaderboard.size.width);
    ASSERT_TRUE(asked.request);
    EXPECT_EQ(asked.request->additionalParameters(), c.additional);
    // Nothing in this test sets these targeting values; they are expected to come from the
    // connector's own fields into the snapshot.
    EXPECT_EQ(asked.request->userGender(), 2);
    EXPECT_EQ(asked.request->userLatitude(), 48.5);
    EXPECT_EQ(asked.request->userLocationDescription(), "Tübingen");
    EXPECT_EQ(asked.request->userKeywords(), kw::Array{"boats"});
    EXPECT_TRUE(asked.request->isTesting());
  }
}

TEST_F(CustomEventsTest, ExtrasAreCopiedIntoTheRequestAndKeptPerLabel) {
  auto extras = std::make_shared<GADCustomEventExtras>();
  connector_->extras = extras;
  extras->setExtras(kw::Dictionary{{"k", "v"}}, std::string("L"));
  auto adapter = adapterWith({{"class_name", TestBannerEvent::kClassName}, {"label", "L"}});
  adapter->getBannerWithSize(kGADAdSizeBanner);
  ASSERT_EQ(TestBannerEvent::made().size(), 1u);
  // at(0) throws if the event recorded no request.
  auto request = TestBannerEvent::made()[0]->asked.at(0).request;
  // Changing the stored dictionary after the request was made does not reach the request, so the
  // request holds its own copy.
  extras->allExtras()["L"].at("k") = "changed";
  EXPECT_EQ(request->additionalParameters(), (kw::Dictionary{{"k", "v"}}));

  // Extras without a label are refused with one log line, and nothing is stored.
  extras->setExtras(kw::Dictionary{{"a", 1}}, std::nullopt);
  EXPECT_EQ(log_->lines, std::vector<std::string>{"Must specify a label for extras."});
  // nullopt for a label removes that label. With L gone and the unlabelled call ignored, nothing
  // is left.
  extras->setExtras(std::nullopt, std::string("L"));
  EXPECT_EQ(extras->extrasForLabel("L"), std::nullopt);
  EXPECT_TRUE(extras->allExtras().empty());
}

TEST_F(CustomEventsTest, OnlyTheHeldCustomEventIsHeardAndAnEmptyAnswerFails) {
  // Parameter "x" makes the event answer nothing, so the test drives the delegate by hand.
  auto adapter = adapterWith({{"class_name", TestBannerEvent::kClassName}, {"parameter", "x"}});
  adapter->getBannerWithSize(kGADAdSizeBanner);
  // A second request makes a new event, which replaces the first as the held one.
  adapter->getBannerWithSize(kGADAdSizeBanner);
  ASSERT_EQ(TestBannerEvent::made().size(), 2u);
  auto first = TestBannerEvent::made()[0];
  auto second = TestBannerEvent::made()[1];
  // When the adapter replaces an event, it clears the old event's delegate.
  EXPECT_EQ(first->delegate(), nullptr) << "the replaced custom event is let go";
  EXPECT_EQ(adapter->customEventBanner(), second);
  // A stale custom event that kept the adapter cannot answer for the held one.
  adapter->customEventBannerDidReceiveAd(*first, first->view);
  adapter->customEventBannerDidFailAd(*first, kw::Error::make("x", 1, "late"));
  // Neither the receive nor the failure from the stale event reaches the connector.
  EXPECT_TRUE(connector_->events.empty());

  // The held event's delegate is the adapter itself; the calls below go through it.
  auto& delegate = *second->delegate();
  delegate.customEventBannerClickDidOccurInAd(*second, second->view);
  delegate.customEventBannerWillPresentModal(*second);
  delegate.customEventBannerWillDismissModal(*second);
  delegate.customEventBannerDidDismissModal(*second);
  delegate.customEventBannerWillLeaveApplication(*second);
  // Modal presentation uses the connector's controller.
  EXPECT_EQ(delegate.viewControllerForPresentingModalView(), connector_->controller);
  // A "received" answer without a view is turned into the adapter's own failure.
  delegate.customEventBannerDidReceiveAd(*second, nullptr);
  EXPECT_EQ(connector_->events,
            (std::vector<std::string>{
                "click", "will present", "will dismiss", "did dismiss", "leave",
                "failed ad_mediation 1 Custom Event reported an ad without a view."}));

  // After this, the held event's delegate is null, so later answers from it cannot reach the
  // adapter.
  adapter->stopBeingDelegate();
  EXPECT_EQ(second->delegate(), nullptr);
  // Any animation value is accepted; both 0 and 7 return true.
  EXPECT_TRUE(adapter->isBannerAnimationOK(0));
  EXPECT_TRUE(adapter->isBannerAnimationOK(7));
}

TEST_F(CustomEventsTest, AnInterstitialCustomEventIsAskedPresentedAndLetGo) {
  auto adapter =
      adapterWith({{"class_name", TestInterstitialEvent::kClassName}, {"parameter", "deliver"}});
  auto controller = std::make_shared<kw::UIViewController>();
  // There is no event yet, so this reaches nothing; presentedFrom later holds only the second
  // call.
  adapter->presentInterstitialFromRootViewController(controller);  // nothing to present yet
  adapter->getInterstitial();
  ASSERT_EQ(TestInterstitialEvent::made().size(), 1u);
  auto event = TestInterstitialEvent::made()[0];
  // The event answered inside requestInterstitialAd, before getInterstitial returned, and the
  // adapter still forwarded the answer.
  EXPECT_EQ(connector_->events, std::vector<std::string>{"interstitial"})
      << "an answer inside the request counts";
  adapter->presentInterstitialFromRootViewController(controller);
  EXPECT_EQ(event->presentedFrom, std::vector<std::shared_ptr<kw::UIViewController>>{controller});
  auto delegate = event->delegate();
  ASSERT_TRUE(delegate);
  delegate->customEventInterstitialWillPresent(*event);
  delegate->customEventInterstitialWillDismiss(*event);
  delegate->customEventInterstitialDidDismiss(*event);
  delegate->customEventInterstitialWillLeaveApplication(*event);
  // A publisher error is forwarded with its own domain, code and message.
  delegate->customEventInterstitialDidFailAd(*event, kw::Error::make("com.publisher", 3, "gone"));
  // A received interstitial with a null ad becomes the adapter's own failure.
  delegate->customEventInterstitialDidReceiveAd(*event, nullptr);
  EXPECT_EQ(connector_->events,
            (std::vector<std::string>{
                "interstitial", "will present interstitial", "will dismiss interstitial",
                "did dismiss interstitial", "leave", "interstitial failed com.publisher 3 gone",
                "interstitial failed ad_mediation 1 Custom Event reported an interstitial "
                "without an ad."}));
  // The local delegate is a strong reference to the adapter too, so both must be dropped for the
  // event's weak pointer to expire.
  delegate.reset();
  adapter.reset();
  EXPECT_EQ(event->delegate(), nullptr) << "destruction lets the custom event go";
}

}  // namespace
