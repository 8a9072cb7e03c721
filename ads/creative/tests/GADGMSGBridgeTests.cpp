// The gmsg bridge on real pages: the chain every ad web view's delegate builds, in order;
// messages a page sends reach the chain in the order sent; messages nobody handles reach only
// the message centre, never the process-wide one; navigations routed by scheme to the opener;
// and the default handler's messages.
#include <typeinfo>

#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/web/GADNotification.h"
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADBannerWebViewDelegate.h"
#include "ads/creative/GADCreativeGMSGHandlers.h"
#include "ads/creative/GADDefaultGMSGHandler.h"
#include "ads/creative/GADMRAIDGMSGHandler.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/creative/GADViewController.h"
#include "platform/audiosession/AudioServices.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"

namespace {

using ad_road::waitFor;

// Records every action the routing hands the opener, as "action url".
class RecordingOpener : public GADOpener {
 public:
  // Only the unit is recorded; a delegate built without a slot passes an empty unit, so the
  // routing case expects just "toolbar ".
  void openPublisherToolbar(const std::string& unit, const std::string&) override {
    calls.push_back("toolbar " + unit);
  }
  // The second argument is dropped; only the URL matters to these tests.
  void openBrowserToURL(const std::string& url, int64_t) override {
    calls.push_back("browser " + url);
  }
  void openEmailComposer(const std::string& url) override { calls.push_back("mail " + url); }
  void openSmsComposer(const std::string& url) override { calls.push_back("sms " + url); }
  void openApp(const std::string& url) override { calls.push_back("app " + url); }
  std::vector<std::string> calls;
};

// A handler of one message name that records its "n" parameters.
class RecordingHandler : public GADGMSGHandler {
 public:
  // The handler registers a single name; its callback records each message's n parameter, or "?"
  // when n is missing.
  explicit RecordingHandler(std::string name)
      : GADGMSGHandler({{std::move(name), [this](const GADGMSGArguments& a) {
                           seen.push_back(a.note->parameter("n").value_or("?"));
                         }}}) {}
  std::vector<std::string> seen;
};

// Each test gets one 320x50 rendered web view whose plain ad delegate shares opener_; creative
// classes are registered before the view is made.
class GMSGBridgeTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    view_ = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
    delegate_ = std::make_shared<GADAdWebViewDelegate>(opener_);
    view_->setDelegate(delegate_);
  }
  // Serves the body, wrapped in html and body tags, at /creative and starts loading it; this
  // returns before the load finishes, so callers wait on hasLoadedAtLeastOnce or on the messages
  // they expect.
  void loadPage(const std::string& body) {
    server_.on("GET", "/creative",
               kw::testing::Reply{200, "<html><body>" + body + "</body></html>", "text/html", {}});
    view_->loadRequest(kw::web::requestWithURL(server_.url("/creative")));
  }

  kw::testing::LocalHttpServer server_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<GADRenderedWebView> view_;
  std::shared_ptr<GADAdWebViewDelegate> delegate_;
};

// Names are taken from the object, not the shared_ptr, so each entry is the handler's dynamic type
// and the list keeps the chain's order.
std::vector<std::string> typesOf(const std::vector<std::shared_ptr<GADGMSGHandler>>& chain) {
  std::vector<std::string> names;
  for (const auto& handler : chain) {
    const GADGMSGHandler& object = *handler;
    names.push_back(typeid(object).name());
  }
  return names;
}

TEST_F(GMSGBridgeTest, TheChainRunsOpenerDefaultActiveViewMRAIDThenTheBannersOwn) {
  const std::vector<std::string> base = {
      typeid(GADOpenerGMSGHandler).name(), typeid(GADDefaultGMSGHandler).name(),
      typeid(GADActiveViewGMSGHandler).name(), typeid(GADMRAIDGMSGHandler).name()};
  // A plain ad delegate builds exactly these four handlers, in this order.
  EXPECT_EQ(typesOf(delegate_->gmsgHandlers()), base);

  auto banner = GADBannerView::initWithAdSize(kGADAdSizeBanner);
  // Building a banner delegate with opener_ also ties the opener to the banner's slot, which the
  // last check confirms.
  auto bannerDelegate = std::make_shared<GADBannerWebViewDelegate>(banner->slot(), opener_);
  auto expected = base;
  expected.push_back(typeid(GADAppEventGMSGHandler).name());
  expected.push_back(typeid(GADWebAppGMSGHandler).name());
  expected.push_back(typeid(GADSwipeToViewControllerGMSGHandler).name());
  EXPECT_EQ(typesOf(bannerDelegate->gmsgHandlers()), expected);
  EXPECT_EQ(opener_->slot(), banner->slot());
}

TEST_F(GMSGBridgeTest, TwoHundredMessagesFromOnePageArriveInTheOrderSent) {
  auto recorder = std::make_shared<RecordingHandler>("count");
  delegate_->addGMSGHandler(recorder);
  std::vector<std::string> unhandled;
  // Unhandled messages are posted to the ad notification centre under their own name, with their
  // parameters in userInfo.
  auto token = GADNotificationCenter::defaultCenter().addObserver(
      "count-unknown", nullptr,
      [&](const kw::Notification& n) { unhandled.push_back(n.userInfo.at("n").stringValue()); });
  // Each message in its own frame, so none collapses into a later one.
  loadPage(
      "<script>for (var i = 0; i < 200; i++) {"
      "var f = document.createElement('iframe');"
      "f.src = 'gmsg://ad/' + (i % 2 ? 'count-unknown' : 'count') + '?n=' + i;"
      "document.body.appendChild(f);}</script>");
  ASSERT_TRUE(waitFor([&] { return recorder->seen.size() + unhandled.size() == 200; }));
  std::vector<std::string> even, odd;
  for (int i = 0; i < 200; ++i) (i % 2 ? odd : even).push_back(std::to_string(i));
  EXPECT_EQ(recorder->seen, even);
  EXPECT_EQ(unhandled, odd);
  // The observer captures locals by reference and the centre outlives the test, so it must be
  // removed here.
  GADNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(GMSGBridgeTest, AMessageNobodyHandlesNeverReachesTheProcessWideCentre) {
  int spoofed = 0;
  int spoofedLoads = 0;
  int ownLoads = 0;
  std::vector<std::string> messages;
  auto& process = kw::NotificationCenter::defaultCenter();
  // These are real process-wide names; a page sending them must never reach observers on the
  // process centre.
  auto t1 = process.addObserver("UIApplicationDidReceiveMemoryWarningNotification", nullptr,
                                [&](const kw::Notification&) { ++spoofed; });
  auto t2 = process.addObserver("kAdModalViewControllerWillPresentFullScreen", nullptr,
                                [&](const kw::Notification&) { ++spoofed; });
  auto t3 = process.addObserver("webViewDidFinishLoad", nullptr,
                                [&](const kw::Notification&) { ++spoofedLoads; });
  auto& own = GADNotificationCenter::defaultCenter();
  // A nullopt name observes every notification on the ad centre; load notifications are counted
  // apart from message names.
  auto t4 = own.addObserver(std::nullopt, nullptr, [&](const kw::Notification& n) {
    if (n.name == "webViewDidFinishLoad" || n.name == "webViewDidFailLoad") {
      ++ownLoads;
    } else {
      messages.push_back(n.name);
    }
  });
  loadPage(
      "<iframe src='gmsg://x/UIApplicationDidReceiveMemoryWarningNotification'></iframe>"
      "<iframe src='gmsg://x/kAdModalViewControllerWillPresentFullScreen'></iframe>"
      "<iframe src='gmsg://x/webViewDidFinishLoad'></iframe>"
      "<iframe src='gmsg://x/webViewDidFailLoad'></iframe>"
      "<iframe src='gmsg://x/done'></iframe>");
  // "done" is sent last, so once it arrives every earlier message has been delivered.
  ASSERT_TRUE(waitFor([&] { return !messages.empty() && messages.back() == "done"; }));
  ASSERT_TRUE(waitFor([&] { return delegate_->hasLoadedAtLeastOnce(); }));
  // A final pump lets any late posting land before the counts are checked.
  kw::RunLoop::main().pump();
  EXPECT_EQ(spoofed, 0);
  EXPECT_EQ(spoofedLoads, 0);
  EXPECT_EQ(ownLoads, 1);  // the page's own load, not the creative's word for it
  // The page's webViewDidFinishLoad and webViewDidFailLoad messages are absent; only the other
  // names pass through as messages.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"UIApplicationDidReceiveMemoryWarningNotification",
                                      "kAdModalViewControllerWillPresentFullScreen", "done"}));
  // Every observer is removed, because each lambda captures counters local to this test.
  for (auto token : {t1, t2, t3}) process.removeObserver(token);
  own.removeObserver(t4);
}

TEST_F(GMSGBridgeTest, NavigationsAreRoutedByScheme) {
  struct Case {
    const char* url;
    int64_t type;
    bool allowed;
    const char* opened;  // "" when the opener hears nothing
  };
  // Mail and sms open their composers, tel and app-store links go to openApp, file URLs and empty
  // URLs are refused silently, and http, https (in any letter case) and about:blank load.
  const Case cases[] = {
      {"mailto:a@b.localhost", 5, false, "mail mailto:a@b.localhost"},
      {"sms:123", 0, false, "sms sms:123"},
      {"tel:123", 5, false, "app tel:123"},
      {"itms-apps://x/app", 0, false, "app itms-apps://x/app"},
      {"file:///etc/passwd", 5, false, ""},
      {"about:blank", 5, true, ""},
      {"http://ad.localhost/page", 5, true, ""},
      {"HTTPS://ad.localhost/page", 1, true, ""},
      {"", 5, false, ""},
      {kGADPublisherToolbarURL, 5, false, "toolbar "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Calls are cleared per case, so each case expects at most one call.
    opener_->calls.clear();
    EXPECT_EQ(delegate_->webViewShouldStartLoadWithRequest(*view_, kw::web::requestWithURL(c.url),
                                                           c.type),
              c.allowed);
    EXPECT_EQ(opener_->calls, std::string(c.opened).empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{c.opened});
  }
  // Once file access is allowed, a file URL is let through.
  delegate_->setFileAccessAllowed(true);
  EXPECT_TRUE(delegate_->webViewShouldStartLoadWithRequest(
      *view_, kw::web::requestWithURL("file:///index.html"), 5));
  // The page's own http navigation becomes the ad URL; a frame's does not.
  auto frame = kw::web::requestWithURL("http://frame.localhost/f");
  // The request's own URL differs from its main document, which marks it as a frame's load.
  frame.mainDocumentURL = "http://ad.localhost/page";
  EXPECT_TRUE(delegate_->webViewShouldStartLoadWithRequest(*view_, frame, 5));
  EXPECT_EQ(view_->URL(), "HTTPS://ad.localhost/page");  // the last page's own load
}

TEST_F(GMSGBridgeTest, AnAnchorOfTheShownPageLoadsNothing) {
  loadPage("<a id='a' href='#top'>top</a>");
  ASSERT_TRUE(waitFor([&] { return delegate_->hasLoadedAtLeastOnce(); }));
  // Once the page has loaded, a link to a fragment of the same URL is refused; the same fragment
  // on another path still loads.
  EXPECT_FALSE(delegate_->webViewShouldStartLoadWithRequest(
      *view_, kw::web::requestWithURL(server_.url("/creative#top")), 0));
  EXPECT_TRUE(delegate_->webViewShouldStartLoadWithRequest(
      *view_, kw::web::requestWithURL(server_.url("/other#top")), 0));
}

// The default handler, message by message, through the whole chain.
class DefaultHandlerTest : public GMSGBridgeTest {
 protected:
  // Hands the message straight to the delegate's chain with view_, without a page sending it.
  void send(const std::string& url) {
    delegate_->handleGMSGRequest(kw::web::requestWithURL(url), view_);
  }
};

TEST_F(DefaultHandlerTest, VibrateIgnoresParametersAndPlaysTheVibrationSound) {
  // The ms parameter has no effect; exactly one vibration sound is played.
  send("gmsg://x/vibrate?ms=500");
  EXPECT_EQ(kw::AudioServicesPlayedSystemSounds(),
            std::vector<kw::SystemSoundID>{kw::kSystemSoundID_Vibrate});
}

TEST_F(DefaultHandlerTest, TouchParametersReadAsIntegersWithMinusOneForMissing) {
  const std::map<std::string, std::string> given = {{"tx", "12px"}, {"ty", "abc"}};
  // Leading digits are read ("12px" gives 12), text with no digits gives 0, and a missing key
  // gives the default.
  EXPECT_EQ(GADDefaultGMSGHandler::integerForKey("tx", given, -1), 12);
  EXPECT_EQ(GADDefaultGMSGHandler::integerForKey("ty", given, -1), 0);
  EXPECT_EQ(GADDefaultGMSGHandler::integerForKey("td", given, -1), -1);
  // There is no assertion; the case passes as long as the message is handled without a crash.
  send("gmsg://x/touch?tx=3");  // reaches the collector without a crash
}

TEST_F(DefaultHandlerTest, CanOpenURLsAnswersTheAskingPageWithOneEntryPerURL) {
  // The page collects every answer the handler sends back through DEZE_ReceiveMessage.
  loadPage(
      "<script>var answers = [];"
      "function DEZE_ReceiveMessage(name, info) { answers.push(name + ' ' + "
      "JSON.stringify(info)); }</script>");
  ASSERT_TRUE(waitFor([&] { return delegate_->hasLoadedAtLeastOnce(); }));
  // The urls parameter is a comma-separated list, and its first entry is percent-encoded.
  send("gmsg://x/canOpenURLs?urls=http%3A%2F%2Fa.localhost%2F,nonsense");
  std::string answers;
  ASSERT_TRUE(waitFor([&] {
    answers = view_->stringByEvaluatingJavaScriptFromString("answers.join('|')");
    return !answers.empty();
  }));
  // The expected answers come from the device's own canOpenURLs, so the test does not depend on
  // which URLs this device can open.
  auto expected = GADDevice::currentDevice().canOpenURLs({"http://a.localhost/", "nonsense"});
  EXPECT_EQ(expected.size(), 2u);
  EXPECT_EQ(answers, "openableURLs {\"http://a.localhost/\":" +
                         std::string(expected["http://a.localhost/"] ? "true" : "false") +
                         ",\"nonsense\":" + (expected["nonsense"] ? "true" : "false") + "}");
}

// Counts relinquishScreen calls, so the test can see whether close reached it.
class RecordingFullScreen : public GADViewController {
 public:
  void relinquishScreen() override { ++relinquished; }
  int relinquished = 0;
};

TEST_F(DefaultHandlerTest, CloseReachesOnlyAFullScreenController) {
  auto plain = std::make_shared<kw::UIViewController>();
  view_->setViewController(plain);
  // Close sent to a plain controller must pass without effect; only the full-screen controller's
  // count is checked afterwards.
  send("gmsg://x/close");
  auto fullScreen = std::make_shared<RecordingFullScreen>();
  view_->setViewController(fullScreen);
  send("gmsg://x/close");
  EXPECT_EQ(fullScreen->relinquished, 1);
}

}  // namespace
