#include "AdRoadTestSupport.h"

#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/creative/GADViewController.h"
#include "platform/foundation/Json.h"
#include "platform/web/UIWebView.h"

namespace ad_road {

std::vector<kw::Value> unitsReceivedBy(GADSDKCoreWebView& page) {
  std::vector<kw::Value> units;
  if (!page.webView()) return units;
  auto parsed = kw::parseJson(
      page.webView()->stringByEvaluatingJavaScriptFromString(
          "JSON.stringify(typeof DEZE_received === 'undefined' ? [] : DEZE_received)"),
      {});
  if (!parsed.ok() || !parsed.value().isArray()) return units;
  for (const kw::Value& call : *parsed.value().asArray()) {
    if (call["call"].stringValue() != "DEZE_updateActiveView") continue;
    const kw::Value& list = call["argument"]["units"];
    if (list.isArray() && list.asArray()->size() == 1) units.push_back((*list.asArray())[0]);
  }
  return units;
}

void closeAdScreenLeftOpen(kw::UIViewController& root) {
  auto screen = std::dynamic_pointer_cast<GADViewController>(root.presentedViewController());
  if (!screen) return;
  std::weak_ptr<GADViewController> weak = screen;
  screen->relinquishScreen();
  screen.reset();
  EXPECT_TRUE(waitFor([&] { return weak.expired(); })) << "an ad screen outlived its test";
}

void AdRoadTest::SetUp() {
  // Work an earlier test left on the main queue must not run inside this one, and no web view
  // of an earlier test may live on: it would share web processes with this test's pages.
  const size_t alive = kw::UIWebView::liveCount();
  waitFor([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_EQ(kw::UIWebView::liveCount(), alive)
      << "web views of an earlier test were let go only in this one";
  EXPECT_EQ(kw::UIWebView::liveCount(), 0u) << "web views of an earlier test outlived it";
  DeviceRootTest::SetUp();
  registerAdCreativeClasses();
  GADSDKCoreController::resetForTesting();
  interceptor().resetCanInitWithRequestCounter();
  interceptor().allow();
  server_ = std::make_unique<AdServerFixture>();
  auto fetches = fetches_;
  GADSlot::setAdFetchStarter([fetches](const std::shared_ptr<GADSlot>& slot,
                                       const std::shared_ptr<GADAd>& ad, const kw::Value& headers,
                                       const std::shared_ptr<GADRequest>&) {
    fetches->push_back(Fetch{slot, ad->adURL().value_or(""), headers, slot->state()});
  });
}

void AdRoadTest::TearDown() {
  GADSlot::setAdFetchStarter(nullptr);
  closeAdScreenLeftOpen(*root_);
  // The root controller goes now with what it presents, not with the fixture after this: the
  // views it held hand their web views back on the main queue, which runs below, so that none
  // lives on into the next test.
  root_ = std::make_shared<kw::UIViewController>();
  waitFor([] { return kw::RunLoop::main().pump() == 0; });
  // Only then the core page goes: a banner that goes hands its page to the shared controller,
  // which would otherwise be made again and outlive the test.
  GADSDKCoreController::resetForTesting();
  // Answers already queued for the main queue run now, against nobody.
  waitFor([] { return kw::RunLoop::main().pump() == 0; });
  server_.reset();
  DeviceRootTest::TearDown();
}

GADCountedMRAIDInterceptorSwitches& AdRoadTest::interceptor() {
  return static_cast<GADCountedMRAIDInterceptorSwitches&>(
      *GADCreativeClasses::current().interceptor);
}

int64_t AdRoadTest::interceptorCount() {
  return interceptor().enableCount();
}

AdRoadTest::Banner AdRoadTest::makeBanner(const std::string& adUnitID) {
  Banner banner;
  banner.view = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
  banner.delegate = std::make_shared<RecordingBannerDelegate>();
  banner.states = std::make_shared<std::vector<GADSlotState>>();
  banner.view->setAdUnitID(adUnitID);
  banner.view->setDelegate(banner.delegate);
  banner.view->setRootViewController(root_);
  auto states = banner.states;
  banner.view->slot()->setStateObserver(
      [states](GADSlotState, GADSlotState state) { states->push_back(state); });
  return banner;
}

std::shared_ptr<GADRequest> AdRoadTest::requestWith(GADExtras extras) {
  auto request = GADRequest::request();
  request->setAdditionalParameters(std::move(extras));
  return request;
}

FullScreenStage::FullScreenStage(const std::shared_ptr<kw::UIViewController>& root,
                                 kw::CGRect frame)
    : window(std::make_shared<kw::UIWindow>(frame)) {
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  for (const char* name :
       {kAdModalViewControllerWillPresentFullScreen, kAdModalViewControllerDidDismissFullScreen}) {
    observe(name, [this, name] { notifications.push_back(name); });
  }
}

FullScreenStage::~FullScreenStage() {
  for (const auto& token : tokens_) kw::NotificationCenter::defaultCenter().removeObserver(token);
  window->setHidden(true);
}

void FullScreenStage::observe(const std::string& name, std::function<void()> heard) {
  tokens_.push_back(kw::NotificationCenter::defaultCenter().addObserver(
      name, nullptr, [heard = std::move(heard)](const kw::Notification&) { heard(); }));
}

}  // namespace ad_road
