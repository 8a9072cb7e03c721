// The ad loader on its whole app-event road: the ad server (a local HTTPS server) answers the
// hidden banner with a creative whose script sends "native_ad_content" (or something else);
// the native ad's images come from the same server; time-outs run on a ManualClock.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "MediationRoadTest.h"
#include "NativeAdTestSupport.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/testing/AdServerFixture.h"
#include "ads/core/util/GADMacros.h"
#include "ads/mediation/GADAdLoader.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::spinMainUntilOnHostTime;

using native_testing::RecordingLoaderDelegate;

// Keeps every message given to the log checker, in arrival order, so a test can compare the exact
// lines; tests clear `lines` right before the step they check.
class LogLines : public GADLogChecker {
 public:
  void message(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// A creative that keeps every click the native-ads script is asked to handle and, once
// loaded, sends the app event `name` with `info` (none when `info` is empty).
std::string creative(const std::string& name, const std::string& info) {
  std::string html = R"(<html><head><title>native</title></head><body><script>
var clicks = [];
window.dadoza = {deze: {nativeAds: {handleClick: function (a) {
  clicks.push(JSON.stringify(a)); return 'ok'; }}}};
function gmsg(name, query) {
  var frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = 'gmsg://ads/' + name + '?' + query;
  document.body.appendChild(frame);
}
)";
  // With an empty name no onload handler is written, so the creative loads and never sends an app
  // event, which is how the time-out row and the two-loads test get their silence.
  if (!name.empty()) {
    // The name goes through jsonText of a kw::Value, so it lands in the script as a quoted string
    // literal and is URL-encoded in the page; for "native_ad_content" the page sends
    // name=native_ad_content.
    html += "window.onload = function () { gmsg('appEvent', 'name=' + encodeURIComponent(" +
            native_testing::jsonText(kw::Value(name)) + ")";
    // Info is added only when non-empty, so the "no info at all" row sends an event that has a
    // name and no info.
    if (!info.empty()) {
      html += " + '&info=' + encodeURIComponent(" + native_testing::jsonText(kw::Value(info)) + ")";
    }
    html += "); };\n";
  }
  html += "</script></body></html>";
  return html;
}

class GADAdLoaderRoadTest : public mediation_testing::MediationRoadTest {
 protected:
  void SetUp() override {
    MediationRoadTest::SetUp();
    GADMacros::setLogChecker(log_);
  }
  // The log checker is removed first and the loader is released before the base fixture tears
  // down, so the loader's work ends while the ad server and run loop of the base fixture still
  // exist.
  void TearDown() override {
    GADMacros::setLogChecker(nullptr);
    loader_.reset();
    MediationRoadTest::TearDown();
  }

  std::string url(const std::string& path) { return server_->server().url(path); }
  void serve(const std::string& path, int status, const std::string& body,
             const std::string& type) {
    server_->server().on("GET", path, kw::testing::Reply{status, body, type, {}});
  }
  // This is the answer the loader's hidden banner gets from the ad server; the creative's app
  // event then carries `info` as its payload.
  void serveCreative(const std::string& name, const std::string& info) {
    server_->setAdReply(kw::testing::Reply{200, creative(name, info), "text/html", {}});
  }
  // These sizes (icon 40x30, image 64x48, attribution 12x12) are the ones the first test reads
  // back from the decoded images.
  void serveImages() {
    serve("/img/icon.png", 200, native_testing::pngBytes(40, 30), "image/png");
    serve("/img/image.jpg", 200, native_testing::jpegBytes(64, 48), "image/jpeg");
    serve("/img/attribution.png", 200, native_testing::pngBytes(12, 12), "image/png");
  }
  // The delegate is set before any load, so the first callback of a load is always recorded.
  std::shared_ptr<GADAdLoader> makeLoader(const std::vector<std::string>& types) {
    auto loader = GADAdLoader::make("unit/native", root_, types);
    loader->setDelegate(delegate_);
    return loader;
  }
  // Loads one request and turns the run loop until the delegate heard something.
  void loadAndWait(const std::shared_ptr<GADRequest>& request = GADRequest::request()) {
    loader_->loadRequest(request);
    // Waits on host time, not on the manual clock, until the delegate records its first event; the
    // extra pump then runs whatever that same turn queued, so follow-up calls are visible to the
    // checks.
    ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !delegate_->events.empty(); }));
    kw::RunLoop::main().pump();
  }
  // After a load has answered, the loader must hold no app-event loader, no preprocessor and no
  // native ad.
  void expectLoaderIdle() {
    EXPECT_TRUE(loader_->appEventAdLoaders().empty());
    EXPECT_TRUE(loader_->adPreprocessors().empty());
    EXPECT_TRUE(loader_->nativeAds().empty());
  }

  // Time-outs follow only this manual clock, which moves only when a test calls advanceSeconds;
  // the spins below use host time, so waiting for the network never trips a time-out.
  kw::ScopedManualClock clock_;
  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<RecordingLoaderDelegate> delegate_ = std::make_shared<RecordingLoaderDelegate>();
  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  std::shared_ptr<GADAdLoader> loader_;
};

TEST_F(GADAdLoaderRoadTest, TheCreativesAppEventBecomesAnAppInstallAdWithItsImages) {
  serveImages();
  serve("/ping/imp1", 200, "", "text/plain");
  serve("/ping/imp2", 200, "", "text/plain");
  kw::Dictionary adObject = native_testing::appInstallAdObject(
      url("/img/icon.png"), url("/img/image.jpg"), url("/img/attribution.png"));
  // Declaring a kw::Dictionary value copies the nested dictionary, so the changed copy has to be
  // written back into adObject two lines down.
  kw::Dictionary tracking = *adObject["tracking_urls_and_actions"].asDictionary();
  tracking["impression_tracking_urls"] = kw::Array{url("/ping/imp1"), url("/ping/imp2")};
  adObject["tracking_urls_and_actions"] = tracking;
  serveCreative("native_ad_content",
                native_testing::jsonText(native_testing::nativeJSON(adObject)));

  // Both formats are requested while the creative answers with an app-install ad, so the single
  // event must be "app install" and no content ad is built.
  loader_ = makeLoader({GADNativeAdTypeAppInstall, GADNativeAdTypeContent});
  auto request = GADRequest::request();
  loadAndWait(request);

  ASSERT_EQ(delegate_->events, std::vector<std::string>{"app install"});
  expectLoaderIdle();
  // The loader asks for its formats without writing them into the publisher's request object: no
  // format parameters, response type still 0.
  EXPECT_FALSE(request->formatParameters()) << "the publisher's request is not changed";
  EXPECT_EQ(request->responseType(), 0);

  // The hidden banner asked for both formats.
  kw::Value received = AdServerFixture::receivedByCorePage();
  // The loop keeps overwriting `question`, so the last DEZE_buildAdURL call the core page received
  // is the one checked.
  kw::Value question;
  for (size_t i = 0; i < received.count(); ++i) {
    if (received[i]["call"].stringValue() == "DEZE_buildAdURL") question = received[i]["argument"];
  }
  ASSERT_TRUE(question.isDictionary()) << received.description();
  // Both requested formats appear in the ad URL; the click record below carries template "2" for
  // this app-install ad.
  EXPECT_EQ(question["native_templates"].stringValue(), "2,1") << question.description();
  EXPECT_EQ(question["native_version"], kw::Value(1)) << question.description();

  auto ad = delegate_->appInstallAd;
  ASSERT_TRUE(ad);
  ASSERT_TRUE(ad->image());
  EXPECT_EQ(ad->image()->size().width, 64);
  EXPECT_EQ(ad->image()->size().height, 48);
  EXPECT_EQ(ad->starRating(), 4.5);
  EXPECT_TRUE(ad->hasAttributionInformation());

  // Clicks wait for every required asset.
  log_->lines.clear();
  // No required asset has been read yet, so the click is refused with one log line and never
  // reaches the page's handleClick, which leaves `clicks` empty.
  ad->performClickOnAsset("headline");
  EXPECT_EQ(log_->lines, std::vector<std::string>{
                             "All required assets must be displayed before performing clicks."});
  auto page = ad->slot()->webView();
  EXPECT_EQ(page->stringByEvaluatingJavaScriptFromString("JSON.stringify(clicks)"), "[]");

  // Reading headline, call to action and icon counts as displaying them; the attribution icon is
  // still unread, so the next click is refused too.
  EXPECT_EQ(ad->headline(), "Harbour Pilot");
  EXPECT_EQ(ad->callToAction(), "Install");
  ASSERT_TRUE(ad->icon());
  EXPECT_EQ(ad->icon()->size().width, 40);
  EXPECT_EQ(ad->icon()->size().height, 30);
  ad->performClickOnAsset("headline");
  EXPECT_EQ(log_->lines.size(), 2u) << "still refused: the attribution icon is required too";
  ASSERT_TRUE(ad->attributionIcon());
  EXPECT_EQ(ad->attributionIcon()->size().width, 12);
  // With the attribution icon read as well, every required asset has been shown and the click
  // reaches handleClick as {"ad": the ad object, "click": {"template": "2", "asset":
  // "callToAction"}}.
  ad->performClickOnAsset("callToAction");
  kw::Value clicks =
      kw::parseJson(page->stringByEvaluatingJavaScriptFromString("JSON.stringify(clicks)")).value();
  ASSERT_EQ(clicks.count(), 1u) << clicks.description();
  EXPECT_EQ(kw::parseJson(clicks[0].stringValue()).value(),
            kw::Value(kw::Dictionary{
                {"ad", adObject},
                {"click", kw::Dictionary{{"template", "2"}, {"asset", "callToAction"}}}}));

  // One impression, one ping per URL.
  ad->recordImpression();
  // Two impressions on two URLs make two trackers, running or queued, not four: the second call
  // adds nothing.
  ad->recordImpression();
  EXPECT_EQ(GADClickTrackerCollection::sharedInstance()->trackers().size() +
                GADClickTrackerCollection::sharedInstance()->queuedCount(),
            2u);
  // Each impression URL must be requested exactly once before the third recordImpression below is
  // tried.
  ASSERT_TRUE(spinMainUntilOnHostTime([&] {
    return server_->requestsFor("/ping/imp1").size() == 1 &&
           server_->requestsFor("/ping/imp2").size() == 1;
  }));
  ad->recordImpression();
  // One pump gives a late ping a chance to start, so the unchanged counts show that a third
  // impression sends nothing.
  kw::RunLoop::main().pump();
  EXPECT_EQ(server_->requestsFor("/ping/imp1").size(), 1u);
  EXPECT_EQ(server_->requestsFor("/ping/imp2").size(), 1u);
}

// Each way the app-event road can fail, produced by real server answers; each ends in exactly
// one delegate call, and the loader keeps nothing.
TEST_F(GADAdLoaderRoadTest, EveryFailureOfTheAppEventRoadEndsInOneCallWithItsCodeAndMessage) {
  using native_testing::appInstallAdObject;
  using native_testing::jsonText;
  using native_testing::nativeJSON;
  serveImages();
  // The body is served as a PNG but is plain text, so decoding it fails.
  serve("/img/text.png", 200, "these are words, not pixels", "image/png");
  // Only a header announcing 5000x5000 pixels is sent, which is over the pixel limit without
  // needing the whole picture.
  serve("/img/huge.png", 200, native_testing::pngHeaderOnly(5000, 5000), "image/png");
  // A real picture, padded past the byte limit after its end (which a decoder would skip).
  serve("/img/heavy.png", 200,
        native_testing::pngBytes(10, 10) + std::string(kw::UIImage::kMaxDataBytes, '\0'),
        "image/png");
  // Builds the info text of an app-install ad whose only image is the icon at `iconPath`, for the
  // rows that break the icon.
  auto appInstallWithIcon = [&](const std::string& iconPath) {
    return jsonText(nativeJSON(appInstallAdObject(url(iconPath))));
  };
  // Starts from an ad whose icon loads and applies one change to it, so each row breaks exactly
  // one field.
  auto appInstallWhere = [&](const std::function<void(kw::Dictionary&)>& change) {
    kw::Dictionary ad = appInstallAdObject(url("/img/icon.png"));
    change(ad);
    return jsonText(nativeJSON(ad));
  };
  // The delegate records a failure as "failed <code> <message>"; each row's expected text comes
  // from this list or is written in the row.
  const std::string malformed = "failed 11 Received malformed ad data.";
  const std::string invalid = "failed 11 Received invalid ad response.";
  const std::string assets = "failed 2 Couldn't load native ad assets.";
  // `waitOutTheAppEvent` marks the one row that has to move the manual clock past the app-event
  // wait before the loader can fail.
  struct Row {
    std::string name;
    std::function<void()> serveAnswer;
    std::vector<std::string> types;
    bool waitOutTheAppEvent;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"the hidden banner fails",
       [&] {
         // A 500 answer to the hidden banner fails the load before any creative runs, giving code
         // 3 and not one of the native codes.
         server_->setAdReply(kw::testing::Reply{500, "broken", "text/plain", {}});
       },
       {GADNativeAdTypeAppInstall},
       false,
       "failed 3 Request Error: Server error processing the request."},
      {"no app event within 5 seconds",
       [&] { serveCreative("", ""); },
       {GADNativeAdTypeAppInstall},
       true,
       "failed 5 Failed to receive ad configuration."},
      {"another event name",
       [&] { serveCreative("price_update", appInstallWithIcon("/img/icon.png")); },
       {GADNativeAdTypeAppInstall},
       false,
       malformed},
      {"info that is not JSON",
       [&] { serveCreative("native_ad_content", "{\"ads\": ["); },
       {GADNativeAdTypeAppInstall},
       false,
       malformed},
      {"info that is JSON but no object",
       [&] { serveCreative("native_ad_content", "[1, 2]"); },
       {GADNativeAdTypeAppInstall},
       false,
       malformed},
      {"no info at all",
       [&] { serveCreative("native_ad_content", ""); },
       {GADNativeAdTypeAppInstall},
       false,
       malformed},
      {"a type that was not requested",
       [&] { serveCreative("native_ad_content", appInstallWithIcon("/img/icon.png")); },
       {GADNativeAdTypeContent},
       false,
       invalid},
      {"a template beyond the integer range",
       [&] {
         // The template id is a digit string longer than any integer holds, which fails the load
         // as an invalid response (code 11) and not as malformed data.
         serveCreative("native_ad_content", appInstallWhere([](kw::Dictionary& ad) {
                         ad["template_id"] = "99999999999999999999999";
                       }));
       },
       {GADNativeAdTypeAppInstall},
       false,
       invalid},
      {"a missing click URL",
       [&] {
         serveCreative("native_ad_content", appInstallWhere([](kw::Dictionary& ad) {
                         // With an empty tracking dictionary the ad has no click URL and is
                         // rejected as malformed.
                         ad["tracking_urls_and_actions"] = kw::Dictionary{};
                       }));
       },
       {GADNativeAdTypeAppInstall},
       false,
       malformed},
      {"a required image that is 404",
       [&] { serveCreative("native_ad_content", appInstallWithIcon("/img/missing.png")); },
       {GADNativeAdTypeAppInstall},
       false,
       assets},
      {"a required image that is no image",
       [&] { serveCreative("native_ad_content", appInstallWithIcon("/img/text.png")); },
       {GADNativeAdTypeAppInstall},
       false,
       assets},
      {"a required image over the pixel limit",
       [&] { serveCreative("native_ad_content", appInstallWithIcon("/img/huge.png")); },
       {GADNativeAdTypeAppInstall},
       false,
       assets},
      {"a required image over the byte limit",
       [&] { serveCreative("native_ad_content", appInstallWithIcon("/img/heavy.png")); },
       {GADNativeAdTypeAppInstall},
       false,
       assets},
      {"an attribution text without its image",
       [&] {
         serveCreative("native_ad_content", appInstallWhere([](kw::Dictionary& ad) {
                         // An attribution with text but no image is rejected as malformed, not
                         // trimmed to no attribution.
                         ad["attribution"] = kw::Dictionary{{"text", "Ad"}};
                       }));
       },
       {GADNativeAdTypeAppInstall},
       false,
       malformed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new delegate and loader for every row, so no event or held object from an earlier row is
    // counted; the server answer is replaced too.
    delegate_ = std::make_shared<RecordingLoaderDelegate>();
    loader_ = makeLoader(row.types);
    row.serveAnswer();
    loader_->loadRequest(GADRequest::request());
    if (row.waitOutTheAppEvent) {
      ASSERT_EQ(loader_->appEventAdLoaders().size(), 1u);
      // Waits until the banner's creative has loaded (slot state ValidAd), because the app-event
      // wait is measured from then.
      auto banner = loader_->appEventAdLoaders()[0]->loadingBannerView();
      ASSERT_TRUE(spinMainUntilOnHostTime(
          [&] { return banner->slot()->state() == GADSlotState::ValidAd; }));
      // Half a second short of kAppEventTimeout, a pump must not fail the load; the final half
      // second then crosses the limit.
      clock_.advanceSeconds(GADAppEventAdLoader::kAppEventTimeout - 0.5);
      kw::RunLoop::main().pump();
      EXPECT_TRUE(delegate_->events.empty()) << "too early";
      clock_.advanceSeconds(0.5);
    }
    ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !delegate_->events.empty(); }));
    // Pumps until a turn runs nothing, so a second delegate call, if any, would be recorded before
    // the exact one-event check.
    spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
    EXPECT_EQ(delegate_->events, std::vector<std::string>{row.expected});
    expectLoaderIdle();
  }
}

TEST_F(GADAdLoaderRoadTest, AnOptionalImageThatFailsLeavesTheAdWhole) {
  serveImages();
  serveCreative(
      "native_ad_content",
      native_testing::jsonText(native_testing::nativeJSON(
          native_testing::appInstallAdObject(url("/img/icon.png"), url("/img/gone.jpg")))));
  loader_ = makeLoader({GADNativeAdTypeAppInstall});
  loadAndWait();
  // Drains the run loop so a failure reported after the ad would still show up as a second event.
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  ASSERT_EQ(delegate_->events, std::vector<std::string>{"app install"});
  EXPECT_TRUE(delegate_->appInstallAd->icon());
  // The failed optional image leaves image() empty while the ad stays whole.
  EXPECT_FALSE(delegate_->appInstallAd->image());
  expectLoaderIdle();
}

// An app event after the wait failed the load, and a second load at the same time: each load
// answers once, the late event changes nothing.
TEST_F(GADAdLoaderRoadTest, TwoLoadsAnswerOnceEachAndALateAppEventIsIgnored) {
  serveImages();
  // A creative that never sends an event, so both loads can only end by time-out.
  serveCreative("", "");
  loader_ = makeLoader({GADNativeAdTypeAppInstall, GADNativeAdTypeContent});
  loader_->loadRequest(GADRequest::request());
  // The second load starts while the first is still running; each gets its own app-event loader.
  loader_->loadRequest(GADRequest::request());
  ASSERT_EQ(loader_->appEventAdLoaders().size(), 2u);
  auto first = loader_->appEventAdLoaders()[0]->loadingBannerView();
  auto second = loader_->appEventAdLoaders()[1]->loadingBannerView();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] {
    return first->slot()->state() == GADSlotState::ValidAd &&
           second->slot()->state() == GADSlotState::ValidAd;
  }));
  // One advance of the full timeout fails both loads, each with its own delegate call.
  clock_.advanceSeconds(GADAppEventAdLoader::kAppEventTimeout);
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return delegate_->events.size() == 2; }));
  expectLoaderIdle();
  // The creative speaks up late.
  const std::string info =
      native_testing::jsonText(native_testing::nativeJSON(native_testing::contentAdObject()));
  // The app event is sent from the first banner's page after its load already failed; it carries a
  // valid content ad, and the delegate still gets nothing new.
  first->webView()->stringByEvaluatingJavaScriptFromString(
      "gmsg('appEvent', 'name=native_ad_content&info=' + encodeURIComponent(" +
      native_testing::jsonText(kw::Value(info)) + "))");
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"failed 5 Failed to receive ad configuration.",
                                      "failed 5 Failed to receive ad configuration."}));
}

}  // namespace
