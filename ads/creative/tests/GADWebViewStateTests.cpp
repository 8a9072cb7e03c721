// The ad web view's own state: SDK events only after the page's load event, the place saved
// while expanded and put back once, the debug dialog and what its buttons do, and the in-app
// browser's web view that takes no other controller.
#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/core/public/GADRequest.h"
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADBadAdUtil.h"
#include "ads/creative/GADBrowserWebView.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIPasteboard.h"

namespace {

using ad_road::waitFor;

// Records each publisher-toolbar call as "unit|content", so the toolbar test can check that
// exactly one call was made and that it names the creative.
class RecordingOpener : public GADOpener {
 public:
  void openPublisherToolbar(const std::string& unit, const std::string& content) override {
    toolbars.push_back(unit + "|" + content);
  }
  std::vector<std::string> toolbars;
};

// Records each bad-ad report's text, or "(none)" when no text was given, so the report test can
// compare the exact list.
class RecordingReporter : public GADBadAdUtil {
 public:
  void reportBadAd(const std::optional<std::string>& text) override {
    reports.push_back(text.value_or("(none)"));
  }
  std::vector<std::string> reports;
};

class WebViewStateTest : public kw::testing::DeviceRootTest {
 protected:
  // The view gets the fixture's delegate, which holds opener_, and reporter_ becomes the shared
  // GADBadAdUtil. This way every button press lands in one of the two recorders.
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    view_->setDelegate(delegate_);
    GADBadAdUtil::setShared(reporter_);
  }
  // The shared reporter, alerts and pasteboard are reset so that no test sees another test's
  // reports, alerts or copied text.
  void TearDown() override {
    GADBadAdUtil::setShared(nullptr);
    kw::UIAlertView::resetForTesting();
    kw::UIPasteboard::resetForTesting();
    DeviceRootTest::TearDown();
  }
  // DEZE_ReceiveMessage appends "name json" to window.events. The helper then waits for the view's
  // own load event, not just for the HTML to load.
  void loadListeningPage() {
    view_->loadHTMLString(
        "<script>window.events = [];function DEZE_ReceiveMessage(name, info) {"
        "window.events.push(name + ' ' + JSON.stringify(info));}</script><body>creative</body>",
        "http://ads.localhost/creative/");
    ASSERT_TRUE(waitFor([&] { return view_->didReceiveLoadEvent(); }));
  }
  std::string events() {
    // The run loop is pumped first so queued event deliveries run. An empty result means no event
    // arrived.
    kw::RunLoop::main().pump();
    return view_->stringByEvaluatingJavaScriptFromString("window.events.join('|')");
  }

  // Declaration order matters: opener_ is initialized before delegate_, which is built from it.
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<GADAdWebViewDelegate> delegate_ = std::make_shared<GADAdWebViewDelegate>(opener_);
  std::shared_ptr<RecordingReporter> reporter_ = std::make_shared<RecordingReporter>();
  // This 320x50 frame is the one the restore test expects back.
  std::shared_ptr<GADRenderedWebView> view_ =
      GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
};

TEST_F(WebViewStateTest, SDKEventsReachTheCreativeOnlyAfterItsLoadEvent) {
  // Sent before any page is loaded, "onshow" must never show up. Only "expanding", sent after the
  // load event, arrives.
  view_->notifyOfSdkEvent("onshow");
  loadListeningPage();
  EXPECT_EQ(events(), "");
  view_->notifyOfSdkEvent("expanding");
  ASSERT_TRUE(waitFor([&] { return !events().empty(); }));
  const std::string told = events();
  // The "name {json}" shape comes from the page's push of name, a space and JSON.stringify(info).
  EXPECT_TRUE(told.starts_with("expanding {")) << told;
  EXPECT_NE(told.find("\"version\":\"" + GADRequest::sdkVersion() + "\""), std::string::npos)
      << told;
}

TEST_F(WebViewStateTest, AnExpandedViewGoesBackToItsPlaceOnce) {
  auto banner = std::make_shared<kw::UIView>(kw::CGRectMake(0, 400, 320, 50));
  auto screen = std::make_shared<kw::UIView>(kw::CGRectMake(0, 0, 320, 480));
  auto controller = std::make_shared<kw::UIViewController>();
  banner->addSubview(view_);
  view_->setViewController(controller);

  // With no saved state, a restore leaves the view in the banner.
  view_->restoreState();  // nothing saved: nothing changes
  EXPECT_EQ(view_->superview(), banner);

  // saveState captures the superview, frame, delegate and view controller. The lines after it
  // change all four, as an expansion would.
  view_->saveState();
  auto expandedDelegate = std::make_shared<GADAdWebViewDelegate>();
  view_->removeFromSuperview();
  screen->addSubview(view_);
  view_->setFrame(screen->bounds());
  view_->setDelegate(expandedDelegate);
  view_->setViewController({});

  // One restore puts all four back, clears the saved state and takes the view out of the screen
  // view.
  view_->restoreState();
  EXPECT_EQ(view_->superview(), banner);
  EXPECT_EQ(view_->frame(), kw::CGRectMake(0, 0, 320, 50));
  EXPECT_EQ(view_->delegate(), delegate_);
  EXPECT_EQ(view_->viewController(), controller);
  EXPECT_FALSE(view_->savedState());
  EXPECT_TRUE(screen->subviews().empty());

  // A second restore has nothing left to put back.
  screen->addSubview(view_);
  // The saved state was cleared by the first restore, so the view stays in the screen view.
  view_->restoreState();
  EXPECT_EQ(view_->superview(), screen);
}

TEST_F(WebViewStateTest, TheDebugDialogsButtonsDependOnTheCreativesInformation) {
  struct Case {
    const char* name;
    std::string information;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {"without information", "", {"OK", "Publisher Toolbar"}},
      {"with information", "creative 42", {"OK", "Publisher Toolbar", "Copy", "Report"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copy and Report appear only when the information is non-empty. Without it, the message is
    // the "not available" text.
    view_->setAdDebugDialog(c.information);
    view_->handleGesture();
    auto alert = view_->alertView();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Debug Creative Info");
    EXPECT_EQ(alert->message(),
              c.information.empty() ? "Creative information is not available" : c.information);
    std::vector<std::string> buttons;
    for (int64_t i = 0; i < alert->numberOfButtons(); ++i)
      buttons.push_back(alert->buttonTitleAtIndex(i));
    EXPECT_EQ(buttons, c.buttons);
    // Button 0 is OK. Pressing it ends this case's dialog before the next case opens one.
    ASSERT_TRUE(alert->pressButtonAtIndex(0));
  }
  // With debug turned off, the gesture shows no dialog, neither on the view nor among visible
  // alerts.
  view_->setShowDebug(false);
  view_->handleGesture();
  EXPECT_FALSE(view_->alertView());
  EXPECT_TRUE(kw::UIAlertView::visibleAlerts().empty());
}

TEST_F(WebViewStateTest, CopyReportAndThePublisherToolbarDoWhatTheySay) {
  loadListeningPage();
  view_->setAdDebugDialog("creative 42");
  // The indexes follow the button order checked in the previous test: 1 is the toolbar, 2 Copy and
  // 3 Report. A fresh gesture opens the dialog for each press.
  const std::pair<int64_t, const char*> presses[] = {{2, "copy"}, {3, "report"}, {1, "toolbar"}};
  for (const auto& [index, name] : presses) {
    SCOPED_TRACE(name);
    view_->handleGesture();
    ASSERT_TRUE(view_->alertView()->pressButtonAtIndex(index));
  }
  EXPECT_EQ(kw::UIPasteboard::generalPasteboard()->string(), "creative 42");
  EXPECT_EQ(reporter_->reports, std::vector<std::string>{"creative 42"});
  ASSERT_EQ(opener_->toolbars.size(), 1u);
  EXPECT_NE(opener_->toolbars[0].find("creative"), std::string::npos);
  // The page stays where it was.
  EXPECT_EQ(view_->webView()->request()->url, "http://ads.localhost/creative/");
}

TEST_F(WebViewStateTest, TheBrowsersWebViewTakesOnlyTheBrowsersController) {
  // Overriding only className to "GADBrowserViewController" is enough for the browser's web view
  // to accept this controller.
  struct BrowserViewController : kw::UIViewController {
    std::string className() const override { return "GADBrowserViewController"; }
  };
  auto browser = GADBrowserWebView::make(kw::CGRectMake(0, 0, 320, 480));
  auto other = std::make_shared<kw::UIViewController>();
  auto own = std::make_shared<BrowserViewController>();
  // Any other controller is ignored, both before and after the browser's own controller is set.
  browser->setViewController(other);
  EXPECT_EQ(browser->viewController(), nullptr);
  EXPECT_EQ(browser->browserViewController(), nullptr);
  browser->setViewController(own);
  EXPECT_EQ(browser->browserViewController(), own);
  browser->setViewController(other);
  EXPECT_EQ(browser->viewController(), own);
}

}  // namespace
