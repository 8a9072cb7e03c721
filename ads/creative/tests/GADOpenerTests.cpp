// The opener of click actions, driven by the creative's gmsg messages in a rendered banner:
// each sub-action with and without a touch, auto-click guard on and off, recording what left
// the application, what was presented, the click pings at the ad server and "navigationBlocked"
// at the SDK core page. And the parsing of mail and text URLs, and the built-in pictures.
#include "AdRoadTestSupport.h"

#include <algorithm>
#include <array>

#include "ads/core/device/GADDevice.h"
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADBrowserViewController.h"
#include "ads/creative/GADBrowserWebView.h"
#include "ads/creative/GADIntrinsicImages.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADOpenerGMSGHandler.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/creative/GADWebAppViewController.h"
#include "platform/device/DeviceProfile.h"
#include "platform/eventkit/EKEventEditViewController.h"
#include "platform/storekitui/SKStoreProductViewController.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "platform/web/WebRequest.h"

namespace ad_road {
namespace {

// Fixture that shows a banner in a 320×480 key window whose root view controller presents any
// screen the opener brings up; the banner, the window and the application's test state are reset
// around each test.
class OpenerTest : public AdRoadTest {
 protected:
  void SetUp() override {
    AdRoadTest::SetUp();
    kw::UIApplication::resetForTesting();
    // Every URL handed to the application counts as opened, so openedURLs records what left the
    // app.
    kw::UIApplication::sharedApplication()->setURLOpener([](const std::string&) { return true; });
    window_ = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }
  void TearDown() override {
    // A screen still presented by a failed check is dismissed first; then the banner is dropped
    // before its window is hidden and released.
    if (auto shown = root_->presentedViewController()) root_->dismissViewControllerAnimated(false);
    banner_ = {};
    window_->setHidden(true);
    window_.reset();
    kw::UIApplication::resetForTesting();
    AdRoadTest::TearDown();
  }

  // A banner showing a rendered ad of `html` whose click URL is the server's "/ping/click".
  void renderBanner(const std::string& html = "<html><body>ad</body></html>") {
    banner_ = makeBanner();
    root_->view()->addSubview(banner_.view);
    banner_.view->loadRequest(GADRequest::request());
    // Waits for the banner's own ad request to reach the fake server, then hands the slot an ad
    // built here instead.
    ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
    auto ad = std::make_shared<GADAd>();
    ad->setAdHTML(html);
    ad->setAdBaseURL(server_->server().url("/creative/"));
    ad->setResponseType(kGADAdResponseTypeHTML);
    ad->addClickURLsFromArray(std::vector<std::string>{server_->server().url("/ping/click")});
    banner_.view->slot()->adFetcherDidFetchAd(ad);
    // The first banner delegate event marks the ad as shown; clearing the fetch record afterwards
    // lets later checks count from zero.
    ASSERT_TRUE(waitFor([&] { return !banner_.delegate->events.empty(); }));
    fetches_->clear();
  }

  std::shared_ptr<GADAdWebViewDelegate> delegate() const {
    // The slot's web view delegate as an ad web view delegate, or null if it is some other type.
    return std::dynamic_pointer_cast<GADAdWebViewDelegate>(banner_.view->slot()->webViewDelegate());
  }

  // Sends `message` as the creative would, and lets the main queue handle it.
  void send(const std::string& message) {
    auto webView = banner_.view->slot()->webView();
    // The message goes to the banner's delegate as a navigation request, the way the page would
    // start it.
    delegate()->webViewShouldStartLoadWithRequest(*webView, kw::web::requestWithURL(message), 5);
    // Pumping twice lets work that the first turn queues also run before the caller checks
    // anything.
    kw::RunLoop::main().pump();
    kw::RunLoop::main().pump();
  }

  // Hands `message` to whatever delegate the ad's web view has now (an expanded ad's screen
  // has its own), as its page would, without letting the main queue turn.
  void handToCurrentDelegate(const std::string& message) {
    auto webView = banner_.view->slot()->webView();
    webView->delegate()->webViewShouldStartLoadWithRequest(*webView,
                                                           kw::web::requestWithURL(message), 5);
  }
  // The same, then the main queue handles it.
  void post(const std::string& message) {
    handToCurrentDelegate(message);
    kw::RunLoop::main().pump();
    kw::RunLoop::main().pump();
  }
  // Expands the ad by its message (after a touch) and waits for the expanded screen to appear;
  // null when no expanded screen came.
  std::shared_ptr<GADWebAppViewController> expandByMessage() {
    // The touch is set before the message, since an expansion without a touch is blocked under the
    // guard.
    banner_.view->slot()->webView()->setTouched(true);
    post("gmsg://ad/open?a=expand");
    auto expanded =
        std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
    // Null if the presented screen is not a web app screen or never finished appearing within
    // waitFor's limit.
    if (!expanded || !waitFor([&] { return expanded->hasViewAppeared(); })) return nullptr;
    return expanded;
  }

  // Counts requests the fake ad server received for the click URL that renderBanner sets.
  size_t clickPings() const { return server_->requestsFor("/ping/click").size(); }

  // Counts "navigationBlocked" among every event the SDK core page has received so far; the count
  // is not reset between banners, so tests compare it before and after.
  size_t blockedAtCore() const {
    kw::Value events = AdServerFixture::eventsReceivedByCorePage();
    size_t count = 0;
    for (size_t i = 0; i < events.count(); ++i)
      if (events[i]["name"].stringValue() == "navigationBlocked") ++count;
    return count;
  }

  std::shared_ptr<kw::UIWindow> window_;
  Banner banner_;
};

// Runs each row on a fresh banner and checks four outcomes: the URL that left the app, the screen
// presented, the click pings and a block reported to the core page.
TEST_F(OpenerTest, EachSubActionWithAndWithoutATouchUnderBothGuards) {
  struct Case {
    const char* name;
    std::string message;
    bool touched;
    bool guarded;
    // What should happen: the URL that left the application ("" none), the class of the
    // presented screen ("" none), the click pings and whether the core page heard of a block.
    std::string opened;
    std::string presented;
    size_t pings;
    bool blocked;
  };
  const std::string app = "gmsg://ad/open?a=app&u=" + std::string("otherapp%3A%2F%2Fx");
  // With a touch, every row opens something and pings once. Without a touch, app and mail are
  // blocked even with the guard off, call and expand are blocked with it on, and browser opens and
  // pings with the guard off but is blocked with it on.
  const Case cases[] = {
      {"app without a touch, guard off", app, false, false, "", "", 0, true},
      {"app with a touch, guard off", app, true, false, "otherapp://x", "", 1, false},
      {"app with a touch, guard on", app, true, true, "otherapp://x", "", 1, false},
      {"call without a touch, guard on", "gmsg://ad/open?a=call&u=tel%3A555", false, true, "", "",
       0, true},
      {"unknown sub-action opens an app", "gmsg://ad/open?a=teleport&u=otherapp%3A%2F%2Fy", true,
       false, "otherapp://y", "", 1, false},
      {"no sub-action opens an app", "gmsg://ad/open?u=otherapp%3A%2F%2Fz", true, true,
       "otherapp://z", "", 1, false},
      {"browser without a touch, guard off",
       "gmsg://ad/open?a=browser&u=" + server_->server().url("/creative/landing"), false, false, "",
       "GADBrowserViewController", 1, false},
      {"browser without a touch, guard on",
       "gmsg://ad/open?a=browser&u=" + server_->server().url("/creative/landing"), false, true, "",
       "", 0, true},
      {"web app with a touch, guard on", "gmsg://ad/open?a=webapp&html=%3Cb%3Eapp%3C%2Fb%3E", true,
       true, "", "GADWebAppViewController", 1, false},
      {"expand without a touch, guard on", "gmsg://ad/open?a=expand", false, true, "", "", 0, true},
      {"expand with a touch, guard on", "gmsg://ad/open?a=expand", true, true, "",
       "GADWebAppViewController", 1, false},
      {"mail without a touch, guard off", "mailto:a@x.localhost", false, false, "", "", 0, true},
      {"mail with a touch", "mailto:a@x.localhost?subject=Hi", true, false, "",
       "MFMailComposeViewController", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new banner, so a touch or a presented screen from the previous row does not
    // carry over.
    renderBanner();
    auto slot = banner_.view->slot();
    // The guard is set on the delegate after the ad is shown; setTouched marks the web view as
    // touched the way a finger would.
    slot->webViewDelegate()->setAutoClickProtected(c.guarded);
    if (c.touched) slot->webView()->setTouched(true);
    // Taken before the message, since pings and blocks from earlier rows stay on the server and
    // the core page.
    const size_t blockedBefore = blockedAtCore();
    const size_t pingsBefore = clickPings();
    auto application = kw::UIApplication::sharedApplication();
    const size_t openedBefore = application->openedURLs().size();

    send(c.message);
    if (!c.opened.empty()) {
      // Opening another app is asynchronous, so it is waited for before its URL is compared.
      ASSERT_TRUE(waitFor([&] { return application->openedURLs().size() > openedBefore; }));
      EXPECT_EQ(application->openedURLs().back(), c.opened);
    }
    auto shown = root_->presentedViewController();
    // The presented screen is compared by class name, with "" when nothing is presented.
    EXPECT_EQ(shown ? shown->className() : "", c.presented);
    if (c.pings > 0) {
      ASSERT_TRUE(waitFor([&] { return clickPings() >= pingsBefore + c.pings; }));
    }
    if (c.blocked) {
      ASSERT_TRUE(waitFor([&] { return blockedAtCore() > blockedBefore; }));
    }
    // One more turn, so that a late extra ping or block would show in the exact counts below.
    kw::RunLoop::main().pump();
    EXPECT_EQ(clickPings() - pingsBefore, c.pings);
    EXPECT_EQ(blockedAtCore() > blockedBefore, c.blocked);
    if (c.opened.empty()) {
      EXPECT_EQ(application->openedURLs().size(), openedBefore);
    }

    // Screens the SDK presents give up the screen themselves; anything else, such as the mail
    // composer, is dismissed by the root.
    if (auto screen = std::dynamic_pointer_cast<GADViewController>(shown)) {
      screen->relinquishScreen();
      ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
    } else if (shown) {
      root_->dismissViewControllerAnimated(false);
    }
  }
}

TEST_F(OpenerTest, OneTouchCountsOneClickHoweverManyOpensFollow) {
  renderBanner();
  auto slot = banner_.view->slot();
  slot->webView()->setTouched(true);
  // Two opens and two click-tracker messages follow a single touch.
  send("gmsg://ad/open?a=app&u=otherapp%3A%2F%2Fone");
  send("gmsg://ad/open?a=app&u=otherapp%3A%2F%2Ftwo");
  send("gmsg://ad/click?u=" + server_->server().url("/ping/tracker"));
  send("gmsg://ad/click?u=" + server_->server().url("/ping/tracker"));
  // Both apps open, yet the tracker is pinged once and the ad's click URL once: one touch is one
  // click.
  ASSERT_TRUE(waitFor([&] {
    return kw::UIApplication::sharedApplication()->openedURLs().size() == 2 &&
           server_->requestsFor("/ping/tracker").size() == 1 && clickPings() == 1;
  }));
  // The ad's "pcc" statistic is 1 after the first touch and becomes 2 after the second.
  EXPECT_EQ(slot->ad()->statistics()->objectForKey("pcc").value_or(kw::Value()).integerValue(), 1);

  // The next touch is the next click.
  slot->webView()->setTouched(true);
  send("gmsg://ad/open?a=app&u=otherapp%3A%2F%2Fthree");
  ASSERT_TRUE(waitFor([&] { return clickPings() == 2; }));
  EXPECT_EQ(slot->ad()->statistics()->objectForKey("pcc").value_or(kw::Value()).integerValue(), 2);
}

TEST_F(OpenerTest, ExpansionShowsTheBannersWebViewFullScreenAndPutsItBack) {
  renderBanner();
  auto slot = banner_.view->slot();
  auto webView = slot->webView();
  auto bannerDelegate = slot->webViewDelegate();
  const kw::CGRect bannerFrame = webView->frame();
  // A listener that records the names of the events the page receives, so their order can be
  // checked after close.
  webView->stringByEvaluatingJavaScriptFromString(
      "var received = []; function DEZE_ReceiveMessage(n) { received.push(n); }");
  webView->setTouched(true);
  // custom_close=1 asks for the creative's own close on an ad that is not MRAID.
  send("gmsg://ad/open?a=expand&custom_close=1");
  auto controller =
      std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(waitFor([&] { return controller->hasViewAppeared(); }));
  // The expanded screen shows the very web view the banner had, moved out of it, while a rendered
  // picture takes its place in the banner view.
  EXPECT_EQ(controller->webView(), webView);
  EXPECT_TRUE(webView->isDescendantOfView(controller->view().get()));
  ASSERT_NE(controller->renderedBanner(), nullptr);
  EXPECT_EQ(controller->renderedBanner()->superview(), banner_.view);
  // Custom close on an ad that is not MRAID keeps the close button as a tap area.
  EXPECT_TRUE(controller->useCustomClose());
  EXPECT_EQ(controller->closeButton()->superview(), controller->view());

  // Taps close, then drops the test's reference and waits until no other reference keeps the
  // controller alive.
  controller->closeButton()->sendActionsForControlEvents(kw::UIControlEventTouchUpInside);
  std::weak_ptr<GADWebAppViewController> weak = controller;
  controller.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
  kw::RunLoop::main().pump();
  // The page heard expanding then onshow on the way in, and onhide then collapsed on the way out.
  EXPECT_EQ(webView->stringByEvaluatingJavaScriptFromString("received.join(',')"),
            "expanding,onshow,onhide,collapsed");
  // After collapse the web view is back in the banner with its old frame, delegate and view
  // controller, and no image view snapshot remains among the banner's subviews.
  EXPECT_EQ(webView->superview(), banner_.view);
  EXPECT_EQ(webView->frame(), bannerFrame);
  EXPECT_EQ(webView->delegate(), bannerDelegate);
  EXPECT_EQ(webView->viewController(), root_);
  for (const auto& view : banner_.view->subviews())
    EXPECT_EQ(std::dynamic_pointer_cast<kw::UIImageView>(view), nullptr) << "snapshot left";
}

TEST_F(OpenerTest, AnExpandedBannerLeavesAPictureOfItselfInItsPlace) {
  // A red page with a 100×50 blue block at its top-left corner, so the snapshot's pixels show
  // where each colour lands.
  renderBanner(
      "<html><body style='margin:0;background:#ff0000'>"
      "<div style='width:100px;height:50px;background:#0000ff'></div></body></html>");
  banner_.view->slot()->webView()->setTouched(true);
  send("gmsg://ad/open?a=expand");
  auto controller =
      std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(waitFor([&] { return controller->hasViewAppeared(); }));
  ASSERT_NE(controller->renderedBanner(), nullptr);
  auto picture = controller->renderedBanner()->image();
  ASSERT_NE(picture, nullptr);
  // The snapshot matches the 320×50 banner at one pixel per point.
  EXPECT_EQ(picture->size(), kw::CGSizeMake(320, 50));
  ASSERT_EQ(picture->pixelWidth(), 320u);
  ASSERT_EQ(picture->pixelHeight(), 50u);
  auto pixel = [&](uint32_t x, uint32_t y) {
    // RGBA bytes in a row-major buffer, four per pixel; for (50, 25) the offset is (25 × 320 + 50)
    // × 4 = 32200.
    const uint8_t* p = &picture->pixels()[(size_t{y} * picture->pixelWidth() + x) * 4];
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  // (50, 25) lies inside the blue block and (200, 25) to the right of it, on the red page.
  EXPECT_EQ(pixel(50, 25), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(200, 25), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  controller->relinquishScreen();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
}

TEST_F(OpenerTest, TheBrowserCountsLinksKeepsItsToolbarAndKeepsLandingPagesFromTheBridge) {
  kw::testing::LocalHttpServer landing;
  // The landing page holds a plain link, a gmsg link and a publisherToolbar link; only the plain
  // link should load anything.
  landing.on(
      "GET", "/page",
      kw::testing::Reply{200,
                         "<html><body><a id='next' href='/next'>next</a>"
                         "<a id='gmsg' href='gmsg://ad/open?a=app&u=otherapp%3A%2F%2Fg'>g</a>"
                         "<a id='sentinel' href='publisherToolbar://toolbar'>t</a>"
                         "</body></html>",
                         "text/html",
                         {}});
  landing.on("GET", "/next",
             kw::testing::Reply{200, "<html><body>next</body></html>", "text/html", {}});
  renderBanner();
  auto slot = banner_.view->slot();
  slot->webView()->setTouched(true);
  // Only this URL's host later reaches the landing server as Referer.
  delegate()->opener()->setReferringURL("https://ref.localhost:8443/some/path?q=1");
  send("gmsg://ad/open?a=browser&u=" + landing.url("/page"));
  auto browser =
      std::dynamic_pointer_cast<GADBrowserViewController>(root_->presentedViewController());
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(waitFor([&] { return browser->toolbar() != nullptr; }));
  auto items = [&] { return browser->toolbar()->items(); };
  // Nine toolbar items; the fifth (index 4) is a spinner while the page loads and becomes the
  // reload button once it has loaded.
  ASSERT_EQ(items().size(), 9u);
  EXPECT_EQ(items()[4], browser->spinnerContainingButton());
  EXPECT_TRUE(browser->spinner()->isAnimating());
  // The safari button stays disabled until the first page has loaded.
  EXPECT_FALSE(browser->safariButton()->isEnabled());

  ASSERT_TRUE(waitFor([&] { return items()[4] == browser->reloadButton(); }));
  EXPECT_FALSE(browser->spinner()->isAnimating());
  EXPECT_TRUE(browser->safariButton()->isEnabled());
  EXPECT_FALSE(browser->backButton()->isEnabled());
  auto pages = landing.requests();
  ASSERT_EQ(pages.size(), 1u);
  // Only the host of the referring URL is sent: its scheme, port, path and query are dropped.
  EXPECT_EQ(pages[0].header("Referer"), "ref.localhost");
  const auto statistics = slot->ad()->statistics();
  EXPECT_TRUE(statistics->objectForKey("tlanding_page_load_start").has_value());

  // The browser's web view is a rendered web view wrapping the page view, which can be tapped by
  // element id.
  auto* page = dynamic_cast<GADRenderedWebView*>(browser->webView().get())->webView().get();
  const size_t pingsBefore = clickPings();
  const size_t blockedBefore = blockedAtCore();
  auto application = kw::UIApplication::sharedApplication();
  // The gmsg and publisherToolbar links are tapped before the plain one: neither may open an app
  // or report a block, and only "/next" gets fetched.
  ASSERT_TRUE(page->tapElementWithId("gmsg"));
  ASSERT_TRUE(page->tapElementWithId("sentinel"));
  ASSERT_TRUE(page->tapElementWithId("next"));
  auto fetched = [&](const std::string& path) {
    size_t count = 0;
    for (const auto& request : landing.requests()) count += request.path == path;
    return count;
  };
  ASSERT_TRUE(waitFor([&] { return fetched("/next") == 1; }));
  ASSERT_TRUE(waitFor(
      [&] { return items()[4] == browser->reloadButton() && browser->backButton()->isEnabled(); }));
  // One landing-page navigation is counted under "plpnc", and "plpsnc" stays unset.
  EXPECT_EQ(statistics->objectForKey("plpnc").value_or(kw::Value()).integerValue(), 1);
  EXPECT_FALSE(statistics->objectForKey("plpsnc").has_value());
  EXPECT_TRUE(application->openedURLs().empty());
  EXPECT_EQ(blockedAtCore(), blockedBefore);

  // The toolbar's buttons answer a tap at their place, as a person's finger gives it.
  // Answers whether the toolbar took the tap: a tap that lands elsewhere changes nothing to
  // wait for.
  auto tap = [&](const std::shared_ptr<kw::UIBarButtonItem>& item) {
    const auto& all = browser->toolbar()->items();
    // The item's index in the toolbar; its frame is in toolbar coordinates, and the midpoint is
    // converted to window coordinates for the tap.
    const auto at = static_cast<size_t>(std::find(all.begin(), all.end(), item) - all.begin());
    const kw::CGRect frame = browser->toolbar()->frameOfItemAtIndex(at);
    // window_->tap returns the view that was hit; the tap counts only when that view is the
    // toolbar.
    return window_->tap(browser->toolbar()->convertPointToView(
               {kw::CGRectGetMidX(frame), kw::CGRectGetMidY(frame)}, nullptr)) ==
           browser->toolbar();
  };
  // The browser takes no touch while it slides in; its pages may load sooner than that.
  ASSERT_TRUE(waitFor([&] { return browser->hasViewAppeared(); }));
  // Back from "/next" to "/page": forward becomes enabled, and back is disabled because "/page"
  // was the first page.
  ASSERT_TRUE(tap(browser->backButton()));
  ASSERT_TRUE(waitFor([&] {
    return browser->forwardButton()->isEnabled() && browser->safariButton()->isEnabled();
  })) << browser->toolbar()->textDescription();
  EXPECT_FALSE(browser->backButton()->isEnabled());

  // "View in Safari" leaves with the page shown and does not ping the click again.
  browser->safariButton()->press(browser->safariButton());
  ASSERT_TRUE(waitFor([&] { return application->openedURLs().size() == 1; }));
  // The URL opened is the page shown after going back, "/page", not "/next".
  EXPECT_EQ(application->openedURLs()[0], landing.url("/page"));
  // Leaving this way sets "pcbo" to true; the extra turn below lets a late click ping show if one
  // were sent.
  EXPECT_EQ(statistics->objectForKey("pcbo").value_or(kw::Value()).boolValue(), true);
  kw::RunLoop::main().pump();
  EXPECT_EQ(clickPings(), pingsBefore);

  // Done is tapped like the other buttons, and the browser is gone once the root presents nothing.
  ASSERT_TRUE(tap(browser->doneButton()));
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
}

TEST_F(OpenerTest, ALandingPagesScriptedJumpToAnotherApplicationLeavesOncePerTouch) {
  kw::testing::LocalHttpServer landing;
  // The page jumps to another app once by itself as it loads ('unasked') and again from its div's
  // onclick ('tapped').
  landing.on("GET", "/page",
             kw::testing::Reply{200,
                                "<html><body style='margin:0'>"
                                "<div id='go' style='width:200px;height:100px'"
                                " onclick=\"jump('tapped')\">go</div>"
                                "<script>function jump(n) { location.href = 'otherapp://' + n; }"
                                "jump('unasked');</script></body></html>",
                                "text/html",
                                {}});
  renderBanner();
  banner_.view->slot()->webView()->setTouched(true);
  const size_t blockedBefore = blockedAtCore();
  send("gmsg://ad/open?a=browser&u=" + landing.url("/page"));
  auto browser =
      std::dynamic_pointer_cast<GADBrowserViewController>(root_->presentedViewController());
  ASSERT_NE(browser, nullptr);
  // Opening the browser after the touch pings the click once.
  ASSERT_TRUE(waitFor([&] { return clickPings() == 1; }));
  auto view = std::dynamic_pointer_cast<GADBrowserWebView>(browser->webView());
  ASSERT_NE(view, nullptr);
  // The debug display is off on a landing-page browser.
  EXPECT_FALSE(view->showDebug());

  // The jump the page makes as it loads has no touch behind it.
  ASSERT_TRUE(waitFor([&] { return blockedAtCore() == blockedBefore + 1; }));
  auto application = kw::UIApplication::sharedApplication();
  EXPECT_TRUE(application->openedURLs().empty());

  // A tap lets the page leave once; the same touch does not let it leave again. The browser
  // takes no touch while it slides in, and the page may jump sooner than that.
  ASSERT_TRUE(waitFor([&] { return browser->hasViewAppeared(); }));
  // (100, 50) is the middle of the 200×100 div in page coordinates, converted to window
  // coordinates.
  const kw::CGPoint button = view->convertPointToView({100, 50}, nullptr);
  ASSERT_EQ(window_->tap(button), view->webView());
  ASSERT_TRUE(waitFor([&] { return application->openedURLs().size() == 1; }));
  EXPECT_EQ(application->openedURLs()[0], "otherapp://tapped");
  // A second scripted jump with no new tap is blocked: the core count reaches two and no app
  // opens.
  view->stringByEvaluatingJavaScriptFromString("jump('again')");
  ASSERT_TRUE(waitFor([&] { return blockedAtCore() == blockedBefore + 2; }));
  kw::RunLoop::main().pump();
  EXPECT_EQ(application->openedURLs().size(), 1u);
  // A new tap allows one more jump to the same URL.
  ASSERT_EQ(window_->tap(button), view->webView());
  ASSERT_TRUE(waitFor([&] { return application->openedURLs().size() == 2; }));
  EXPECT_EQ(application->openedURLs()[1], "otherapp://tapped");
  // The click was counted when the browser opened; the page's leaves count none.
  EXPECT_EQ(clickPings(), 1u);

  // The debug gesture opens nothing on a landing page.
  kw::UIAlertView::resetForTesting();
  std::vector<kw::CGPoint> zigzag;
  // A zigzag of points at y = 300 in page coordinates, with x going back and forth between 100 and
  // 120; no alert may appear after it.
  for (double x : {100.0, 120.0, 100.0, 120.0, 119.0})
    zigzag.push_back(view->convertPointToView({x, 300}, nullptr));
  window_->sendTouchSequence(zigzag);
  EXPECT_TRUE(kw::UIAlertView::visibleAlerts().empty());
  kw::UIAlertView::resetForTesting();

  browser->relinquishScreen();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
}

TEST_F(OpenerTest, StorePagesComeFromTheApplicationsCacheAndGoBackToItWithTheAd) {
  GADApplication& application = GADApplication::sharedApplication();
  // The application's store-page cache holds at most two pages; one for product "42" is put in
  // before the ad exists.
  application.setDiscardableStoreProductViewControllerAppCacheMaxSize(2);
  auto kept = std::make_shared<kw::SKStoreProductViewController>();
  application.finishedUsingStoreProductViewController(kept, "42");

  renderBanner();
  banner_.view->slot()->webView()->setTouched(true);
  // Only a weak reference, so the test can see the opener freed once the banner is gone.
  std::weak_ptr<GADOpener> opener = delegate()->opener();
  // "42" is taken from the application's cache; "7" is not there, so a new page is made; the
  // opener keeps both, keyed by product id.
  send("gmsg://ad/fetchAppStore?product_id=42");
  send("gmsg://ad/fetchAppStore?product_id=7");
  std::shared_ptr<kw::SKStoreProductViewController> made;
  {
    const auto& fetched = opener.lock()->cachedStoreProductViewController();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched.at("42"), kept);
    made = fetched.at("7");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, kept);
  }
  // Each page is handed out once: the application's cache holds neither now.
  EXPECT_EQ(application.cachedStoreProductViewControllerForProductID("42"), nullptr);

  // The page fetched ahead is the one shown when the creative opens the store at once.
  send("gmsg://ad/open?a=in_app_store&product_id=42&wait_for_fetch=no&u=otherapp%3A%2F%2Fstore");
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == kept; }));
  root_->dismissViewControllerAnimated(false);

  // The pages go back to the application's cache when the ad goes.
  banner_.view->removeFromSuperview();
  banner_ = {};
  ASSERT_TRUE(waitFor([&] {
    kw::RunLoop::main().pump();
    return opener.expired();
  }));
  EXPECT_EQ(application.cachedStoreProductViewControllerForProductID("42"), kept);
  EXPECT_EQ(application.cachedStoreProductViewControllerForProductID("7"), made);
}

TEST_F(OpenerTest, ACalendarEventNeedsATouchAccessAndValidDatesElseThePageHearsItWasCanceled) {
  // Percent-encoded dates with "+00:00" offsets; in badDate only the start, "tomorrow", does not
  // parse.
  const std::string good =
      "gmsg://ad/mraid?a=createCalendarEvent&start=2026-12-24T10%3A00%3A00%2B00%3A00"
      "&end=2026-12-24T11%3A00%3A00%2B00%3A00&summary=s&description=Party&location=Hall";
  const std::string badDate =
      "gmsg://ad/mraid?a=createCalendarEvent&start=tomorrow"
      "&end=2026-12-24T11%3A00%3A00%2B00%3A00&summary=s&description=d&location=l";
  struct Case {
    const char* name;
    std::string message;
    bool touched;
    bool access;
    bool editor;
    bool canceledAtPage;
    bool blocked;
  };
  // With a touch: granted access presents the editor, while denied access or an unreadable date
  // tell the page onCalendarEventCanceled and present nothing. Without a touch the message is
  // blocked and the page hears nothing.
  const Case cases[] = {
      {"granted", good, true, true, true, false, false},
      {"denied", good, true, false, false, true, false},
      {"date that does not parse", badDate, true, true, false, true, false},
      {"without a touch", good, false, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calendar access is set per row through the device profile, which stays changed until the
    // reset at the end.
    kw::DeviceProfile::setCurrent(kw::DeviceProfile::current().applying(
        kw::Dictionary{{"CalendarAccess", kw::Value(c.access)}}));
    renderBanner();
    auto webView = banner_.view->slot()->webView();
    // Installs a listener that records the names of the events the page hears.
    webView->stringByEvaluatingJavaScriptFromString(
        "var received = []; function DEZE_ReceiveMessage(n) { received.push(n); }");
    if (c.touched) webView->setTouched(true);
    const size_t blockedBefore = blockedAtCore();
    send(c.message);
    auto heard = [&] {
      return webView->stringByEvaluatingJavaScriptFromString("received.join(',')");
    };
    if (c.editor) {
      ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() != nullptr; }));
      auto editor = std::dynamic_pointer_cast<kw::EKEventEditViewController>(
          root_->presentedViewController());
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(editor->event()->title, "Party");
      EXPECT_EQ(editor->event()->location, "Hall");
      // The user cancels: the page hears of it and the editor goes.
      editor->cancel();
      ASSERT_TRUE(waitFor([&] { return heard() == "onCalendarEventCanceled"; })) << heard();
      ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
    } else if (c.canceledAtPage) {
      ASSERT_TRUE(waitFor([&] { return heard() == "onCalendarEventCanceled"; })) << heard();
      EXPECT_EQ(root_->presentedViewController(), nullptr);
    } else {
      ASSERT_TRUE(waitFor([&] { return blockedAtCore() > blockedBefore; }));
      EXPECT_EQ(root_->presentedViewController(), nullptr);
      EXPECT_EQ(heard(), "");
    }
  }
  // Puts the default device profile back for later tests.
  kw::DeviceProfile::setCurrent(std::nullopt);
}

TEST(OpenerParsing, MailAndTextURLsSplitIntoAddressAndLowerCasedParameters) {
  struct Case {
    std::string url;
    size_t scheme;
    std::string address;
    std::map<std::string, std::string> parameters;
  };
  // The second field is where the address begins, the length of "mailto:" (7) or "sms:" (4);
  // "mailto" without its colon gives an empty address. Names are lower-cased and values unescaped
  // ("Hi%20there" becomes "Hi there"); "sms:%zz?body=%zz" keeps the malformed address as written
  // but drops the parameter whose value cannot be unescaped.
  const Case cases[] = {
      {"mailto:a@x.localhost", 7, "a@x.localhost", {}},
      {"mailto:a@x.localhost?Subject=Hi%20there&BODY=b&cc=c@x,d@x",
       7,
       "a@x.localhost",
       {{"subject", "Hi there"}, {"body", "b"}, {"cc", "c@x,d@x"}}},
      {"mailto:?subject=x", 7, "", {{"subject", "x"}}},
      {"mailto:", 7, "", {}},
      {"mailto", 7, "", {}},
      {"sms:555,556?body=hello", 4, "555,556", {{"body", "hello"}}},
      {"sms:%zz?body=%zz", 4, "%zz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = GADOpener::parseComposerURL(c.url, c.scheme);
    EXPECT_EQ(parts.address, c.address);
    EXPECT_EQ(parts.parameters, c.parameters);
  }
  // Empty pieces between separators and after the last one are dropped.
  EXPECT_EQ(GADOpener::splitList("a,,b,", ','), (std::vector<std::string>{"a", "b"}));
  // Formats are split on whitespace, and the spaces, tabs and line breaks around them are removed.
  EXPECT_EQ(GADOpenerGMSGHandler::reportingFormatsFrom(" http://a/%@ \n\t http://b/%@\n"),
            (std::vector<std::string>{"http://a/%@", "http://b/%@"}));
}

TEST(IntrinsicImages, PicturesDecodeToTheirPixelSizesAtEachDensity) {
  struct Case {
    GADIntrinsicImages::Picture picture;
    int single;
  };
  // Each picture's side in pixels at density 1: 27 for back and forward, 25 for close.
  const Case pictures[] = {{GADIntrinsicImages::Picture::Back, 27},
                           {GADIntrinsicImages::Picture::Forward, 27},
                           {GADIntrinsicImages::Picture::Close, 25}};
  // Each density goes through the device profile, and GADDevice is reset so it reads the new
  // screen scale.
  for (double density : {1.0, 2.0, 3.0}) {
    kw::DeviceProfile profile = kw::DeviceProfile::current();
    profile.screenScale = density;
    kw::DeviceProfile::setCurrent(profile);
    GADDevice::resetForTesting();
    for (const Case& c : pictures) {
      SCOPED_TRACE(testing::Message() << "density " << density << " side " << c.single);
      auto image = GADIntrinsicImages::decodePicture(c.picture);
      ASSERT_NE(image, nullptr);
      // Density 1 gives the single side; 2 and 3 both give twice that, so close at density 3 is 50
      // pixels square with scale 3.
      const uint32_t pixels = density == 1.0 ? c.single : 2 * c.single;
      EXPECT_EQ(image->pixelWidth(), pixels);
      EXPECT_EQ(image->pixelHeight(), pixels);
      EXPECT_EQ(image->scale(), density);
      EXPECT_FALSE(image->pixels().empty());
    }
  }
  kw::DeviceProfile::setCurrent(std::nullopt);
  GADDevice::resetForTesting();
  // A string that is not base64 gives null, and a well-formed base64 string that yields no image
  // gives null too.
  EXPECT_EQ(GADIntrinsicImages::imageWithBase64EncodedString("not base64!"), nullptr);
  EXPECT_EQ(GADIntrinsicImages::imageWithBase64EncodedString("aGVsbG8="), nullptr);
}

// A creative that sends its messages in an order nobody planned for: a browser opened on top of
// an expanded ad that then closes itself, expansions asked twice at once, and a close that
// comes before the expansion it ends has appeared.
TEST_F(OpenerTest, AnExpandedAdThatClosesUnderItsOwnBrowserTakesTheBrowserAlong) {
  kw::testing::LocalHttpServer landing;
  landing.on("GET", "/page",
             kw::testing::Reply{200, "<html><body>l</body></html>", "text/html", {}});
  renderBanner();
  auto webView = banner_.view->slot()->webView();
  // Expands first; the browser is then opened through the expanded screen's own delegate, which
  // the web view has while expanded.
  auto expanded = expandByMessage();
  ASSERT_NE(expanded, nullptr);
  webView->setTouched(true);
  post("gmsg://ad/open?a=browser&u=" + landing.url("/page"));
  auto browser =
      std::dynamic_pointer_cast<GADBrowserViewController>(expanded->presentedViewController());
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(waitFor([&] { return browser->hasViewAppeared(); }));

  // The ad closes itself while its browser is still on top: the root must end up presenting
  // nothing and both screens must be freed.
  post("gmsg://ad/close");
  std::weak_ptr<GADWebAppViewController> weakExpanded = expanded;
  std::weak_ptr<GADBrowserViewController> weakBrowser = browser;
  expanded.reset();
  browser.reset();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
  EXPECT_TRUE(waitFor([&] { return weakExpanded.expired(); }));
  EXPECT_TRUE(waitFor([&] { return weakBrowser.expired(); })) << "the browser outlived its ad";
  // The web view goes back into the banner.
  EXPECT_EQ(webView->superview(), banner_.view);
}

TEST_F(OpenerTest, TwoExpansionsAtOnceShowOneScreen) {
  renderBanner();
  auto webView = banner_.view->slot()->webView();
  webView->setTouched(true);
  // The first expand is handed over without a turn of the main queue and the second is posted
  // right after, so both arrive before either screen shows.
  handToCurrentDelegate("gmsg://ad/open?a=expand");
  post("gmsg://ad/open?a=expand");
  auto expanded =
      std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
  ASSERT_NE(expanded, nullptr);
  ASSERT_TRUE(waitFor([&] { return expanded->hasViewAppeared(); }));
  // Only one screen appears, and it is the web view's view controller.
  EXPECT_EQ(webView->viewController(), expanded);
  EXPECT_TRUE(webView->isDescendantOfView(expanded->view().get()));
  post("gmsg://ad/close");
  std::weak_ptr<GADWebAppViewController> weak = expanded;
  expanded.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
  EXPECT_EQ(webView->superview(), banner_.view);
  EXPECT_EQ(webView->viewController(), root_);
}

TEST_F(OpenerTest, ACloseBeforeTheExpansionAppearedPutsTheAdBack) {
  renderBanner();
  auto webView = banner_.view->slot()->webView();
  auto bannerDelegate = webView->delegate();
  webView->setTouched(true);
  // The close arrives before the main queue has shown the expansion.
  handToCurrentDelegate("gmsg://ad/open?a=expand");
  post("gmsg://ad/close");
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
  kw::RunLoop::main().pump();
  // The web view returns to the banner with its old view controller and delegate.
  EXPECT_EQ(webView->superview(), banner_.view);
  EXPECT_EQ(webView->viewController(), root_);
  EXPECT_EQ(webView->delegate(), bannerDelegate);
  // And it expands again.
  auto expanded = expandByMessage();
  ASSERT_NE(expanded, nullptr);
  // Gives up the screen and waits until the expanded controller has been freed.
  expanded->relinquishScreen();
  std::weak_ptr<GADWebAppViewController> weak = expanded;
  expanded.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace ad_road
