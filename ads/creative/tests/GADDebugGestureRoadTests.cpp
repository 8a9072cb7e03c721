// The debug gesture on a live banner in a window: a zig-zag drawn on the ad (through the text
// front end's drag, or as raw touch sequences) opens the debug dialog; "Report" posts the
// creative's information to the https report server; "Publisher Toolbar" opens the toolbar
// with the banner's ad unit and page.
#include <sstream>

#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/creative/GADPublisherToolbarController.h"
#include "platform/foundation/Json.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

using kw::CGPoint;

// Stands in for the toolbar's script: each call to the initializer pushes its config onto
// window.calls, so the toolbar test can count the calls and read the first config's adUnitID.
constexpr const char* kToolbarScript =
    "window.calls = [];"
    "function DEZE_initializeToolbar(config) { calls.push(config); }";

// Each test gets a key, visible 320x480 window whose root controller, root_, hosts the banner,
// with reports and the toolbar script pointed at the test server.
class DebugGestureRoadTest : public AdRoadTest {
 protected:
  void SetUp() override {
    AdRoadTest::SetUp();
    // Reset here and again near the end of TearDown, so each test starts and ends with fresh
    // application state.
    kw::UIApplication::resetForTesting();
    // Reports and the toolbar's script come from the same https server as the ads.
    GADEndpoints endpoints = GADEndpoints::current();
    // The current endpoints are copied and only the report server is changed before they are
    // installed, so every other endpoint keeps its value.
    endpoints.adReportServer = server_->baseUrl();
    GADEndpoints::setForTesting(endpoints);
    // The script host is read from the bundle's application info; the ScopedBundle stays installed
    // until TearDown resets bundle_.
    kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
    info["DadozaScriptHost"] = server_->baseUrl();
    bundle_ = std::make_unique<kw::testing::ScopedBundle>(info);
    // Reports get an empty 204 reply; tests read what was posted back through requestsFor.
    server_->server().on("POST", "/s/reportAd", kw::testing::Reply{204, "", "text/plain", {}});
    server_->server().on("GET", "/toolbar/sdk-publisher-toolbar.js",
                         kw::testing::Reply{200, kToolbarScript, "application/javascript", {}});
    // showBanner adds the banner to root_'s view, so touches sent to this window land on the ad.
    window_ = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }
  // Order matters: alerts are cleared and the banner released before the window goes, and the main
  // run loop is pumped until idle while the bundle is still installed; the base fixture tears down
  // last.
  void TearDown() override {
    kw::UIAlertView::resetForTesting();
    banner_.view.reset();
    window_->setHidden(true);
    window_.reset();
    waitFor([] { return kw::RunLoop::main().pump() == 0; });
    bundle_.reset();
    kw::UIApplication::resetForTesting();
    AdRoadTest::TearDown();
  }

  // A banner at (0, 64) in the window showing an HTML ad with `debugDialog`.
  void showBanner(std::optional<std::string> debugDialog) {
    // The banner joins root_'s view before it loads, so it sits in the window when the ad is
    // shown.
    banner_ = makeBanner();
    root_->view()->addSubview(banner_.view);
    banner_.view->loadRequest(GADRequest::request());
    ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
    auto ad = std::make_shared<GADAd>();
    ad->setAdHTML("<html><body><p id='ad'>ad 7</p></body></html>");
    ad->setAdBaseURL(server_->server().url("/creative/"));
    ad->setResponseType(kGADAdResponseTypeHTML);
    // A nullopt dialog means the ad carries no debug text, which changes the dialog's buttons in
    // the Report test.
    ad->setDebugDialog(std::move(debugDialog));
    banner_.view->slot()->adFetcherDidFetchAd(ad);
    ASSERT_TRUE(waitFor([&] { return !banner_.delegate->events.empty(); }));
    ASSERT_EQ(banner_.delegate->events, std::vector<std::string>{"received"});
  }
  // The zig-zag across the banner (y = 89 in the window) through these x positions.
  static std::vector<CGPoint> across(const std::vector<double>& xs, double jitter = 0) {
    std::vector<CGPoint> points;
    // Even points sit at y = 89 and odd ones at 89 + jitter; for example, across({100, 120}, 5)
    // gives (100, 89) and (120, 94).
    for (size_t i = 0; i < xs.size(); ++i) points.push_back({xs[i], 89 + (i % 2 ? jitter : 0)});
    return points;
  }
  static std::shared_ptr<kw::UIAlertView> dialog() {
    auto alerts = kw::UIAlertView::visibleAlerts();
    // The newest visible alert, or null when none is shown.
    return alerts.empty() ? nullptr : alerts.back();
  }
  std::vector<kw::testing::RecordedRequest> reports() const {
    return server_->requestsFor("/s/reportAd");
  }

  Banner banner_;
  std::unique_ptr<kw::testing::ScopedBundle> bundle_;
  std::shared_ptr<kw::UIWindow> window_;
};

TEST_F(DebugGestureRoadTest, TouchSequencesOnTheBannerOpenTheDialogOnlyForTheZigZag) {
  showBanner("creative 42");
  struct Case {
    const char* what;
    std::vector<std::vector<CGPoint>> fingers;
    bool opens;
  };
  const std::vector<double> zigzag = {100, 120, 100, 120, 119};
  // The cases bracket the limits: a jitter of 5 still opens where 6 does not, and a first stroke
  // of 20 opens where 10 does not.
  const Case cases[] = {
      {"right 20, left 20, right 20, left 1", {across(zigzag)}, true},
      {"with a vertical jitter of 5", {across(zigzag, 5)}, true},
      {"with a vertical jitter of 6", {across(zigzag, 6)}, false},
      {"a first stroke of 10", {across({100, 110, 90, 110, 109})}, false},
      {"two fingers", {across(zigzag), across({200, 220, 200, 220, 219})}, false},
      {"a tap", {across({100})}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Alerts are reset for each case, so a dialog left by an earlier case cannot count for this
    // one.
    kw::UIAlertView::resetForTesting();
    // All fingers' sequences are sent together as one multi-touch gesture.
    window_->sendMultiTouchSequence(c.fingers);
    auto shown = dialog();
    EXPECT_EQ(shown != nullptr, c.opens);
    if (shown) {
      EXPECT_EQ(shown->title(), "Debug Creative Info");
      EXPECT_EQ(shown->message(), "creative 42");
    }
  }
}

TEST_F(DebugGestureRoadTest, ReportSendsTheCreativesInformationAsItCanBeRead) {
  struct Case {
    const char* what;
    std::optional<std::string> debugDialog;
    std::vector<std::string> buttons;
    kw::Value reported;  // null: nothing is reported
  };
  // With no debug text, Copy and Report are not offered. Invalid bytes reach the report with each
  // bad sequence replaced by U+FFFD, while the valid '(' after it is kept.
  const Case cases[] = {
      {"text",
       "creative 42",
       {"OK", "Publisher Toolbar", "Copy", "Report"},
       kw::Value("creative 42")},
      {"invalid UTF-8",
       std::string("ad \xC3\x28 \xFF"),
       {"OK", "Publisher Toolbar", "Copy", "Report"},
       kw::Value("ad \uFFFD( \uFFFD")},
      {"none", std::nullopt, {"OK", "Publisher Toolbar"}, kw::Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    showBanner(c.debugDialog);
    // Reports pile up on the server across cases, so only the ones posted after this point are
    // counted.
    const size_t before = reports().size();
    // Drawn as a person draws it: the front end's drag through the zig-zag's points.
    std::istringstream in;
    std::ostringstream out;
    // The front end is driven through execute with empty input; its output goes to out, which must
    // name the dialog.
    kw::TextFrontEnd frontEnd(in, out, {});
    EXPECT_EQ(frontEnd.execute("drag 100 89 120 89 100 89 120 89 119 89"),
              kw::TextFrontEnd::Outcome::Done);
    EXPECT_NE(out.str().find("Debug Creative Info"), std::string::npos) << out.str();
    auto shown = dialog();
    ASSERT_TRUE(shown);
    std::vector<std::string> buttons;
    for (int64_t i = 0; i < shown->numberOfButtons(); ++i)
      buttons.push_back(shown->buttonTitleAtIndex(i));
    EXPECT_EQ(buttons, c.buttons);
    if (c.reported.isNull()) {
      // The button picked by index matches the listed order: index 0 is OK here, and index 3 below
      // is Report.
      EXPECT_EQ(frontEnd.execute("alert 0"), kw::TextFrontEnd::Outcome::Done);
      // The run loop is pumped to idle three times, giving any report queued by the press a chance
      // to reach the server before the count is compared.
      for (int i = 0; i < 3; ++i) waitFor([] { return kw::RunLoop::main().pump() == 0; });
      EXPECT_EQ(reports().size(), before);
    } else {
      EXPECT_EQ(frontEnd.execute("alert 3"), kw::TextFrontEnd::Outcome::Done);
      ASSERT_TRUE(waitFor([&] { return reports().size() == before + 1; }));
      // The report is a JSON body whose debugHeader carries the dialog's text.
      auto body = kw::parseJson(reports().back().body, {});
      ASSERT_TRUE(body.ok()) << reports().back().body;
      EXPECT_EQ(body.value()["debugHeader"], c.reported);
      EXPECT_EQ(reports().back().header("Content-Type"), "application/json");
    }
    // The banner is dropped and the recorded fetches cleared, so the next case's showBanner waits
    // for its own first fetch.
    banner_.view->removeFromSuperview();
    banner_.view.reset();
    fetches_->clear();
  }
}

TEST_F(DebugGestureRoadTest, PublisherToolbarOpensTheToolbarWithTheBannersUnitAndPage) {
  showBanner("creative 42");
  window_->sendTouchSequence(across({100, 120, 100, 120, 119}));
  ASSERT_TRUE(dialog());
  // Index 1 is the Publisher Toolbar button.
  ASSERT_TRUE(dialog()->pressButtonAtIndex(1));
  ASSERT_TRUE(waitFor([&] {
    return std::dynamic_pointer_cast<GADPublisherToolbarController>(
               root_->presentedViewController()) != nullptr;
  }));
  auto toolbar =
      std::dynamic_pointer_cast<GADPublisherToolbarController>(root_->presentedViewController());
  EXPECT_EQ(toolbar->adUnitID(), "unit/banner");
  ASSERT_TRUE(toolbar->adContent());
  EXPECT_NE(toolbar->adContent()->find("ad 7"), std::string::npos) << *toolbar->adContent();
  // The toolbar's script web view may not exist yet; until the script has run, the expression
  // yields "undefined" rather than "1".
  ASSERT_TRUE(waitFor([&] {
    return toolbar->jsWebView() && toolbar->jsWebView()->stringByEvaluatingJavaScriptFromString(
                                       "String(window.calls && calls.length)") == "1";
  }));
  EXPECT_EQ(toolbar->jsWebView()->stringByEvaluatingJavaScriptFromString("calls[0].adUnitID"),
            "unit/banner");
  // The presented toolbar gives up the screen before TearDown dismantles the window.
  toolbar->relinquishScreen();
}

}  // namespace
}  // namespace ad_road
