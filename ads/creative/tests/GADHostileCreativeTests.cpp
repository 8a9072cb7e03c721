// A creative that sends its messages in an order nobody planned for: a browser opened on top of
// an expanded ad that then closes itself, expansions asked twice at once, and a close that
// comes before the expansion it ends has appeared.
#include "AdRoadTestSupport.h"

#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADBrowserViewController.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/creative/GADWebAppViewController.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "platform/web/UIWebView.h"
#include "platform/web/WebRequest.h"

namespace ad_road {
namespace {

// Each test gets a 320x480 key window whose root is the fixture's root_, and a URL opener that
// reports success for any URL, so browser opens never leave the application.
class HostileCreativeTest : public AdRoadTest {
 protected:
  // The application is reset before the opener is set, so an opener or state from an earlier test
  // cannot leak into this one.
  void SetUp() override {
    AdRoadTest::SetUp();
    kw::UIApplication::resetForTesting();
    kw::UIApplication::sharedApplication()->setURLOpener([](const std::string&) { return true; });
    window_ = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }
  // The banner is dropped first so its views are released before the window that holds them is
  // hidden and freed, and the application is reset only after the window is gone.
  void TearDown() override {
    banner_ = {};
    window_->setHidden(true);
    window_.reset();
    kw::UIApplication::resetForTesting();
    AdRoadTest::TearDown();
  }

  // The fetch is only awaited, never answered by the server: once exactly one fetch is recorded, a
  // hand-built HTML ad based under the server's "/creative/" path goes straight to the slot, and
  // the helper waits for the banner delegate's first event.
  void renderBanner() {
    banner_ = makeBanner();
    root_->view()->addSubview(banner_.view);
    banner_.view->loadRequest(GADRequest::request());
    ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
    auto ad = std::make_shared<GADAd>();
    ad->setAdHTML("<html><body>ad</body></html>");
    ad->setAdBaseURL(server_->server().url("/creative/"));
    ad->setResponseType(kGADAdResponseTypeHTML);
    banner_.view->slot()->adFetcherDidFetchAd(ad);
    ASSERT_TRUE(waitFor([&] { return !banner_.delegate->events.empty(); }));
  }

  // Hands `message` to whatever delegate the ad's web view has now, as its page would.
  void post(const std::string& message) {
    // The web view is looked up on every call, and its delegate is read at the moment of posting.
    // The delegate's return value is ignored; tests observe only what the message changed.
    auto webView = banner_.view->slot()->webView();
    webView->delegate()->webViewShouldStartLoadWithRequest(*webView,
                                                           kw::web::requestWithURL(message), 5);
  }
  // Two pumps of the main loop let the handling of the message and the work that handling queues
  // both run before the caller checks anything.
  void send(const std::string& message) {
    post(message);
    kw::RunLoop::main().pump();
    kw::RunLoop::main().pump();
  }

  std::shared_ptr<kw::UIWindow> window_;
  Banner banner_;
};

// The close is sent to a web view whose expanded screen has a browser presented on top of it. Both
// screens must be released and the web view returned to the banner.
TEST_F(HostileCreativeTest, AnExpandedAdThatClosesUnderItsOwnBrowserTakesTheBrowserAlong) {
  kw::testing::LocalHttpServer landing;
  landing.on("GET", "/page",
             kw::testing::Reply{200, "<html><body>l</body></html>", "text/html", {}});
  renderBanner();
  auto webView = banner_.view->slot()->webView();
  webView->setTouched(true);
  send("gmsg://ad/open?a=expand");
  auto expanded =
      std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
  ASSERT_NE(expanded, nullptr);
  ASSERT_TRUE(waitFor([&] { return expanded->hasViewAppeared(); }));
  webView->setTouched(true);
  send("gmsg://ad/open?a=browser&u=" + landing.url("/page"));
  auto browser =
      std::dynamic_pointer_cast<GADBrowserViewController>(expanded->presentedViewController());
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(waitFor([&] { return browser->hasViewAppeared(); }));

  // Nothing was pumped between the browser appearing and this close, so the browser is still
  // presented above the expanded screen.
  send("gmsg://ad/close");
  std::weak_ptr<GADWebAppViewController> weakExpanded = expanded;
  std::weak_ptr<GADBrowserViewController> weakBrowser = browser;
  // The test's own strong references are dropped here, so the expiry checks below depend only on
  // what the SDK still holds.
  expanded.reset();
  browser.reset();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
  EXPECT_TRUE(waitFor([&] { return weakExpanded.expired(); }));
  EXPECT_TRUE(waitFor([&] { return weakBrowser.expired(); })) << "the browser outlived its ad";
  EXPECT_EQ(webView->superview(), banner_.view);
}

// Both expand messages are posted before any pump, so the second arrives while the first expansion
// has not been presented yet. Only one screen may result, and it must host the web view.
TEST_F(HostileCreativeTest, TwoExpansionsAtOnceShowOneScreen) {
  renderBanner();
  auto webView = banner_.view->slot()->webView();
  webView->setTouched(true);
  post("gmsg://ad/open?a=expand");
  post("gmsg://ad/open?a=expand");
  kw::RunLoop::main().pump();
  kw::RunLoop::main().pump();
  auto expanded =
      std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
  ASSERT_NE(expanded, nullptr);
  ASSERT_TRUE(waitFor([&] { return expanded->hasViewAppeared(); }));
  // The web view's controller and its place in the view tree both point at the one presented
  // screen, so no second screen holds it.
  EXPECT_EQ(webView->viewController(), expanded);
  EXPECT_TRUE(webView->isDescendantOfView(expanded->view().get()));
  send("gmsg://ad/close");
  std::weak_ptr<GADWebAppViewController> weak = expanded;
  expanded.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
  EXPECT_EQ(webView->superview(), banner_.view);
  EXPECT_EQ(webView->viewController(), root_);
}

// The close is posted right after the expand and before any pump, so it arrives before the
// expansion has appeared.
TEST_F(HostileCreativeTest, ACloseBeforeTheExpansionAppearedPutsTheAdBack) {
  renderBanner();
  auto webView = banner_.view->slot()->webView();
  // This is the banner's own delegate, captured before the expansion so the test can check by
  // identity that it is restored.
  auto bannerDelegate = webView->delegate();
  webView->setTouched(true);
  post("gmsg://ad/open?a=expand");
  post("gmsg://ad/close");
  kw::RunLoop::main().pump();
  kw::RunLoop::main().pump();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
  // One more pump after the dismissal lets work queued by the dismissal run before the web view's
  // place is checked.
  kw::RunLoop::main().pump();
  EXPECT_EQ(webView->superview(), banner_.view);
  EXPECT_EQ(webView->viewController(), root_);
  EXPECT_EQ(webView->delegate(), bannerDelegate);
  // And it expands again.
  webView->setTouched(true);
  send("gmsg://ad/open?a=expand");
  auto expanded =
      std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
  ASSERT_NE(expanded, nullptr);
  ASSERT_TRUE(waitFor([&] { return expanded->hasViewAppeared(); }));
  // The second expansion is ended by a direct relinquishScreen rather than a creative message, and
  // the screen must still be released.
  expanded->relinquishScreen();
  std::weak_ptr<GADWebAppViewController> weak = expanded;
  expanded.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace ad_road
