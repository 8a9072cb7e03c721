// Vodira Dira of a rendered banner in the view trees an application builds, on a manual clock:
// what the slot's SDK core page receives for a banner in no window, scrolled out of a scroll
// view, under a hidden container, in an application in the background, and half hidden by a
// clipping container; and the last report, marked "u", when the banner goes.
#include "AdRoadTestSupport.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/web/GADSDKCoreWebView.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

// Edges of a box read from a unit's dictionary; only heights and edge positions are compared,
// never whole boxes.
struct Box {
  double top, bottom, left, right;
};

Box boxOf(const kw::Value& box) {
  return {box["top"].doubleValue(), box["bottom"].doubleValue(), box["left"].doubleValue(),
          box["right"].doubleValue()};
}

TEST_F(AdRoadTest, VodiraDiraReportsWhatEachViewTreeLetsBeSeen) {
  kw::ScopedManualClock clock;
  server_->setConstants({{"active_view_sampling_intervals", "[1]"}});
  const kw::CGRect screen = kw::UIScreen::mainScreen()->bounds();
  // The top of the application frame, a lower bound for the visible box's top in cases where any
  // part is visible.
  const double appTop = GADDevice::currentDevice().standardizedApplicationFrame().origin.y;

  struct Case {
    const char* name;
    // Puts the banner somewhere and says where the window is.
    std::function<void(const std::shared_ptr<kw::UIWindow>&, const std::shared_ptr<kw::UIView>&)>
        place;
    bool inWindow;
    bool foreground;
    // Expected as the "0" or "1" strings the units carry, not as booleans.
    const char* subViewOfVisibleWindow;
    const char* visible;
    double visibleHeight;  // of "globalVisibleBox"
  };
  const Case cases[] = {
      {"no window", [](const auto&, const auto&) {}, false, true, "0", "0", 0},
      {"scrolled out of a scroll view",
       [](const auto& window, const auto& banner) {
         // The scroll view shows content from y 400 to 600 after the offset below, while the
         // banner occupies 64 to 114 of the content, so nothing of it is visible: height 0.
         auto scroll = std::make_shared<kw::UIScrollView>(kw::CGRectMake(0, 100, 320, 200));
         scroll->setClipsToBounds(true);
         window->addSubview(scroll);
         scroll->addSubview(banner);  // at y 64 of the content
         scroll->setContentOffset({0, 400});
       },
       true, true, "1", "0", 0},
      {"hidden container",
       [](const auto& window, const auto& banner) {
         // The container is fully on screen, so the whole 50-point box is expected as visible
         // while isVisible is still expected to be "0".
         auto container = std::make_shared<kw::UIView>(kw::CGRectMake(0, 100, 320, 200));
         container->setHidden(true);
         window->addSubview(container);
         container->addSubview(banner);
       },
       true, true, "1", "0", 50},
      {"application in the background",
       [](const auto& window, const auto& banner) { window->addSubview(banner); }, true, false, "0",
       "0", 50},
      {"half below a clipping container",
       [](const auto& window, const auto& banner) {
         // The banner spans 64 to 114 inside a container 89 tall that clips, so 89 - 64 = 25
         // points of it remain visible.
         auto container = std::make_shared<kw::UIView>(kw::CGRectMake(0, 100, 320, 89));
         container->setClipsToBounds(true);
         window->addSubview(container);
         container->addSubview(banner);  // 64 .. 114 in a container 89 tall
       },
       true, true, "1", "1", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto application = kw::UIApplication::sharedApplication();
    application->becomeActive();
    auto window = std::make_shared<kw::UIWindow>(screen);
    window->makeKeyAndVisible();
    // Every case uses a fresh window with the same root controller, and the fetch record is
    // cleared so each case's wait for one fetch counts only its own.
    window->setRootViewController(root_);
    fetches_->clear();

    Banner banner = makeBanner();
    c.place(window, banner.view);
    // Confirms the placement did what the case claims before any Vodira Dira numbers are checked.
    ASSERT_EQ(banner.view->window() != nullptr, c.inWindow);
    banner.view->loadRequest(GADRequest::request());
    ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
    auto ad = std::make_shared<GADAd>();
    ad->setAdHTML("<html><head><title>Tree ad</title></head><body>ad</body></html>");
    ad->setAdBaseURL(server_->server().url("/creative/"));
    ad->setResponseType(kGADAdResponseTypeHTML);
    ad->setActiveViewConfigurations(kw::Dictionary{{"tos", "1"}});
    std::weak_ptr<GADSlot> slot = banner.view->slot();
    // Going to the background before the ad arrives makes the first sample see the background
    // state.
    if (!c.foreground) application->enterBackground();
    slot.lock()->adFetcherDidFetchAd(ad);
    ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
    std::shared_ptr<GADSDKCoreWebView> page = slot.lock()->SDKCoreWebView();
    ASSERT_TRUE(page);
    // Forcing a sample avoids depending on the clock; the last unit received is then taken, since
    // loading may already have sent others.
    slot.lock()->sampleActiveView();
    ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() >= 1; }));
    const kw::Value unit = unitsReceivedBy(*page).back();
    EXPECT_EQ(unit["isSubViewOfVisibleWindow"].stringValue(), c.subViewOfVisibleWindow);
    EXPECT_EQ(unit["isVisible"].stringValue(), c.visible);
    const Box visible = boxOf(unit["globalVisibleBox"]);
    EXPECT_EQ(visible.bottom - visible.top, c.visibleHeight);
    if (c.visibleHeight > 0) {
      EXPECT_EQ(visible.left, 0);
      EXPECT_EQ(visible.right, 320);
      EXPECT_GE(visible.top, appTop);
    }
    const Box adBox = boxOf(unit["adBox"]);
    // Clipping and scrolling shrink only the visible box; the ad's own box keeps its full 50-point
    // height in every case.
    EXPECT_EQ(adBox.bottom - adBox.top, 50) << "the ad's own box is whole";
    EXPECT_TRUE(unit["doneReasonCode"].isNull());

    // Gone: one last report, marked "u", and nothing keeps the slot.
    const size_t before = unitsReceivedBy(*page).size();
    banner.view->removeFromSuperview();
    // Replacing the whole Banner drops both the view and its delegate.
    banner = {};
    EXPECT_TRUE(slot.expired());
    ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() > before; }));
    EXPECT_EQ(unitsReceivedBy(*page).back()["doneReasonCode"].stringValue(), "u");
    // The first advance lets any due work run before counting; the second must then add no unit at
    // all.
    clock.advanceSeconds(3);
    kw::RunLoop::main().pump();
    const size_t after = unitsReceivedBy(*page).size();
    clock.advanceSeconds(3);
    kw::RunLoop::main().pump();
    EXPECT_EQ(unitsReceivedBy(*page).size(), after) << "no sampling after the banner went";
    // Restores the foreground and hides this window so the next case starts active with only its
    // own window shown.
    if (!c.foreground) application->enterForeground();
    window->setHidden(true);
  }
}

}  // namespace
}  // namespace ad_road
