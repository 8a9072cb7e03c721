// The ad loader on its whole app-event road: the ad server (a local HTTPS server) answers the
// hidden banner with a creative whose script sends "native_ad_content" (or something else);
// the native ad's images come from the same server; time-outs run on a ManualClock.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "NativeAdTestSupport.h"
#include "ads/core/GADClickTracker.h"
#include "ads/core/GADCreativeClasses.h"
#include "ads/core/GADMacros.h"
#include "ads/core/GADSDKCoreController.h"
#include "ads/core/testing/AdServerFixture.h"
#include "ads/creative/GADCreativeRuntime.h"
#include "ads/creative/GADMRAIDInterceptorSwitches.h"
#include "ads/mediation/GADAdLoader.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

using native_testing::RecordingLoaderDelegate;

// Turns the main run loop until `done()` holds; false when it did not within 90 seconds of
// host time (a hung test, not a timing: pages answer on their own schedule).
bool waitFor(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  kw::RunLoop::main().spinUntil(
      [&] { return done() || std::chrono::steady_clock::now() > guard; },
      kw::Clock::later(kw::Clock::current().now(), std::chrono::hours(24 * 365)));
  return done();
}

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
  if (!name.empty()) {
    html += "window.onload = function () { gmsg('appEvent', 'name=' + encodeURIComponent(" +
            native_testing::jsonText(kw::Value(name)) + ")";
    if (!info.empty()) {
      html += " + '&info=' + encodeURIComponent(" + native_testing::jsonText(kw::Value(info)) + ")";
    }
    html += "); };\n";
  }
  html += "</script></body></html>";
  return html;
}

class GADAdLoaderRoadTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    registerAdMediationClasses();
    GADSDKCoreController::resetForTesting();
    GADClickTrackerCollection::resetForTesting();
    auto& interceptor = static_cast<GADCountedMRAIDInterceptorSwitches&>(
        *GADCreativeClasses::current().interceptor);
    interceptor.resetCanInitWithRequestCounter();
    interceptor.allow();
    server_ = std::make_unique<AdServerFixture>();
    GADMacros::setLogChecker(log_);
  }
  void TearDown() override {
    GADMacros::setLogChecker(nullptr);
    loader_.reset();
    GADSDKCoreController::resetForTesting();
    waitFor([] { return kw::RunLoop::main().pump() == 0; });
    GADClickTrackerCollection::resetForTesting();
    server_.reset();
    DeviceRootTest::TearDown();
  }

  std::string url(const std::string& path) { return server_->server().url(path); }
  void serve(const std::string& path, int status, const std::string& body,
             const std::string& type) {
    server_->server().on("GET", path, kw::testing::Reply{status, body, type, {}});
  }
  void serveCreative(const std::string& name, const std::string& info) {
    server_->setAdReply(kw::testing::Reply{200, creative(name, info), "text/html", {}});
  }
  void serveImages() {
    serve("/img/icon.png", 200, native_testing::pngBytes(40, 30), "image/png");
    serve("/img/image.jpg", 200, native_testing::jpegBytes(64, 48), "image/jpeg");
    serve("/img/attribution.png", 200, native_testing::pngBytes(12, 12), "image/png");
  }
  std::shared_ptr<GADAdLoader> makeLoader(const std::vector<std::string>& types) {
    auto loader = GADAdLoader::make("unit/native", root_, types);
    loader->setDelegate(delegate_);
    return loader;
  }
  // Loads one request and turns the run loop until the delegate heard something.
  void loadAndWait(const std::shared_ptr<GADRequest>& request = GADRequest::request()) {
    loader_->loadRequest(request);
    ASSERT_TRUE(waitFor([&] { return !delegate_->events.empty(); }));
    kw::RunLoop::main().pump();
  }
  void expectLoaderIdle() {
    EXPECT_TRUE(loader_->appEventAdLoaders().empty());
    EXPECT_TRUE(loader_->adPreprocessors().empty());
    EXPECT_TRUE(loader_->nativeAds().empty());
  }

  kw::ScopedManualClock clock_;
  std::unique_ptr<AdServerFixture> server_;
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
  kw::Dictionary tracking = *adObject["tracking_urls_and_actions"].asDictionary();
  tracking["impression_tracking_urls"] = kw::Array{url("/ping/imp1"), url("/ping/imp2")};
  adObject["tracking_urls_and_actions"] = tracking;
  serveCreative("native_ad_content",
                native_testing::jsonText(native_testing::nativeJSON(adObject)));

  loader_ = makeLoader({GADNativeAdTypeAppInstall, GADNativeAdTypeContent});
  auto request = GADRequest::request();
  loadAndWait(request);

  ASSERT_EQ(delegate_->events, std::vector<std::string>{"app install"});
  expectLoaderIdle();
  EXPECT_FALSE(request->formatParameters()) << "the publisher's request is not changed";
  EXPECT_EQ(request->responseType(), 0);

  // The hidden banner asked for both formats.
  kw::Value received = AdServerFixture::receivedByCorePage();
  kw::Value question;
  for (size_t i = 0; i < received.count(); ++i) {
    if (received[i]["call"].stringValue() == "DEZE_buildAdURL") question = received[i]["argument"];
  }
  ASSERT_TRUE(question.isDictionary()) << received.description();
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
  ad->performClickOnAsset("headline");
  EXPECT_EQ(log_->lines,
            std::vector<std::string>{"All required assets must be displayed before performing clicks."});
  auto page = ad->slot()->webView();
  EXPECT_EQ(page->stringByEvaluatingJavaScriptFromString("JSON.stringify(clicks)"), "[]");

  EXPECT_EQ(ad->headline(), "Harbour Pilot");
  EXPECT_EQ(ad->callToAction(), "Install");
  ASSERT_TRUE(ad->icon());
  EXPECT_EQ(ad->icon()->size().width, 40);
  EXPECT_EQ(ad->icon()->size().height, 30);
  ad->performClickOnAsset("headline");
  EXPECT_EQ(log_->lines.size(), 2u) << "still refused: the attribution icon is required too";
  ASSERT_TRUE(ad->attributionIcon());
  EXPECT_EQ(ad->attributionIcon()->size().width, 12);
  ad->performClickOnAsset("callToAction");
  kw::Value clicks =
      kw::parseJson(page->stringByEvaluatingJavaScriptFromString("JSON.stringify(clicks)"))
          .value();
  ASSERT_EQ(clicks.count(), 1u) << clicks.description();
  EXPECT_EQ(kw::parseJson(clicks[0].stringValue()).value(),
            kw::Value(kw::Dictionary{
                {"ad", adObject},
                {"click", kw::Dictionary{{"template", "2"}, {"asset", "callToAction"}}}}));

  // One impression, one ping per URL.
  ad->recordImpression();
  ad->recordImpression();
  EXPECT_EQ(GADClickTrackerCollection::sharedInstance()->trackers().size() +
                GADClickTrackerCollection::sharedInstance()->queuedCount(),
            2u);
  ASSERT_TRUE(waitFor([&] {
    return server_->requestsFor("/ping/imp1").size() == 1 &&
           server_->requestsFor("/ping/imp2").size() == 1;
  }));
  ad->recordImpression();
  kw::RunLoop::main().pump();
  EXPECT_EQ(server_->requestsFor("/ping/imp1").size(), 1u);
  EXPECT_EQ(server_->requestsFor("/ping/imp2").size(), 1u);
}

}  // namespace
