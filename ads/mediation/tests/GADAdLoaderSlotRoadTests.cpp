// The ad loader's slot road: a request loaded on the loader's own slot gets a native response
// from the ad server; the support page (served by a local server and named by the user default
// "native_ad_support_url") preprocesses it and answers by gmsg. Time-outs run on a ManualClock.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "MediationRoadTest.h"
#include "NativeAdTestSupport.h"
#include "ads/core/testing/AdServerFixture.h"
#include "ads/mediation/GADAdLoader.h"
#include "ads/mediation/GADAdPreprocessor.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/RefusingPort.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::spinMainUntilOnHostTime;

using native_testing::RecordingLoaderDelegate;

// The support page. It keeps what it is given in `received`; `answer(json)` sends it back
// as the processed ad. With "answer" it does so at once, with "never" only when told.
std::string supportPage(const std::string& mode) {
  // `mode` is spliced into a JavaScript string literal, so "answer" makes preProcessJsonGmsg
  // answer with the JSON it was given, and any other mode, such as "never", keeps it in `received`
  // until a test calls answer().
  return R"(<html><head><title>native support</title></head><body><script>
var received = null;
function gmsg(name, query) {
  var frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = 'gmsg://ads/' + name + '?' + query;
  document.body.appendChild(frame);
}
function answer(json) {
  gmsg('nativeAdPreProcess', 'success=' + encodeURIComponent(JSON.stringify(json)));
}
window.dadoza = {deze: {nativeAds: {preProcessJsonGmsg: function (json) {
  received = json;
  if (')" +
         mode +
         R"(' === 'answer') answer(json);
}}}};
</script></body></html>)";
}

class GADAdLoaderSlotRoadTest : public mediation_testing::MediationRoadTest {
 protected:
  void SetUp() override {
    MediationRoadTest::SetUp();
    // The support page has a server of its own; SetUp serves only the icon, and the page itself
    // only after serveSupportPage, so tests that never reach the page need not serve it.
    support_ = std::make_unique<kw::testing::LocalHttpServer>();
    support_->on("GET", "/icon.png",
                 kw::testing::Reply{200, native_testing::pngBytes(16, 16), "image/png", {}});
    // The preprocessor loads the support page from this user default, which points at
    // /native_ads.html on the support server.
    kw::UserDefaults::standard().setObject(kw::Value(support_->url("/native_ads.html")),
                                           "native_ad_support_url");
  }
  // Loader first, then the base fixture, then the support server, so the server stays up while the
  // loader's pages are torn down.
  void TearDown() override {
    loader_.reset();
    MediationRoadTest::TearDown();
    support_.reset();
  }

  void serveSupportPage(const std::string& mode) {
    support_->on("GET", "/native_ads.html",
                 kw::testing::Reply{200, supportPage(mode), "text/html", {}});
  }
  // The ad server answers the loader's slot with a native response of `adObject`.
  void serveNativeResponse(const kw::Dictionary& adObject) {
    // A JSON body with X-Deze-Native: 1 is the native answer the slot road turns into
    // preprocessing; a plain HTML answer fails that road.
    server_->setAdReply(
        kw::testing::Reply{200,
                           native_testing::jsonText(native_testing::nativeJSON(adObject)),
                           "application/json",
                           {{"X-Deze-Native", "1"}}});
  }
  void loadOnSlot() {
    loader_ = GADAdLoader::make("unit/native", root_,
                                {GADNativeAdTypeAppInstall, GADNativeAdTypeContent});
    loader_->setDelegate(delegate_);
    // The request is loaded on the loader's slot, not through loader_->loadRequest, so it takes
    // the slot road with the preprocessor rather than the app-event road.
    loader_->slot()->loadRequest(GADRequest::request());
  }
  // The preprocessor's page has loaded (its time-out is running).
  bool waitForSupportPage() {
    // Returns once the first preprocessor's page has loaded (slot state ValidAd), the point from
    // which its answer time-out runs.
    return spinMainUntilOnHostTime([&] {
      return !loader_->adPreprocessors().empty() &&
             loader_->adPreprocessors()[0]->slot()->state() == GADSlotState::ValidAd;
    });
  }
  void expectLoaderIdle() {
    EXPECT_TRUE(loader_->appEventAdLoaders().empty());
    EXPECT_TRUE(loader_->adPreprocessors().empty());
    EXPECT_TRUE(loader_->nativeAds().empty());
  }

  kw::ScopedManualClock clock_;
  std::unique_ptr<kw::testing::LocalHttpServer> support_;
  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<RecordingLoaderDelegate> delegate_ = std::make_shared<RecordingLoaderDelegate>();
  std::shared_ptr<GADAdLoader> loader_;
};

// In "answer" mode the page gives back exactly the JSON it received, so the ad is built from the
// server's content ad and its logo comes from the support server.
TEST_F(GADAdLoaderSlotRoadTest, ThePreprocessedResponseBecomesAnAdWhoseClicksGoToTheSupportPage) {
  serveSupportPage("answer");
  kw::Dictionary adObject = native_testing::contentAdObject("", support_->url("/icon.png"));
  serveNativeResponse(adObject);
  loadOnSlot();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !delegate_->events.empty(); }));
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  ASSERT_EQ(delegate_->events, std::vector<std::string>{"content"});
  expectLoaderIdle();
  auto ad = delegate_->contentAd;
  ASSERT_TRUE(ad->logo());
  EXPECT_EQ(ad->logo()->size().width, 16);
  EXPECT_EQ(ad->advertiser(), "Harbour Office");
  // The ad's clicks run in the support page the preprocessor loaded.
  auto page = ad->slot()->webView();
  // The page received nativeJSON(adObject) unchanged, and the ad's clicks run in that same page,
  // the one the preprocessor loaded.
  EXPECT_EQ(kw::parseJson(page->stringByEvaluatingJavaScriptFromString("JSON.stringify(received)"))
                .value(),
            kw::Value(native_testing::nativeJSON(adObject)));
  EXPECT_EQ(support_->requests().front().path, "/native_ads.html");
}

TEST_F(GADAdLoaderSlotRoadTest, APageThatNeverAnswersGivesCode13AndItsLateAnswerIsDropped) {
  serveSupportPage("never");
  serveNativeResponse(native_testing::contentAdObject());
  loadOnSlot();
  ASSERT_TRUE(waitForSupportPage());
  auto page = loader_->adPreprocessors()[0]->slot()->webView();
  // Half a second before kAnswerTimeout nothing may be reported; the final half second fails the
  // load with code 13.
  clock_.advanceSeconds(GADAdPreprocessor::kAnswerTimeout - 0.5);
  kw::RunLoop::main().pump();
  EXPECT_TRUE(delegate_->events.empty()) << "too early";
  clock_.advanceSeconds(0.5);
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !delegate_->events.empty(); }));
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_EQ(delegate_->events,
            std::vector<std::string>{"failed 13 Request Error: Received invalid response."});
  expectLoaderIdle();

  // The page answers after the time-out; the loader has already let go of the preprocessor, so the
  // delegate still has one event.
  page->stringByEvaluatingJavaScriptFromString("answer(received)");
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_EQ(delegate_->events.size(), 1u);
}

TEST_F(GADAdLoaderSlotRoadTest, AnUnreachableSupportPageGivesCode13) {
  // The support URL is moved to a port that refuses connections, overriding the one SetUp wrote;
  // the page load fails and so does the request, with code 13.
  kw::testing::RefusingPort closed;
  ASSERT_FALSE(closed.url().empty());
  kw::UserDefaults::standard().setObject(kw::Value(closed.url() + "/native_ads.html"),
                                         "native_ad_support_url");
  serveNativeResponse(native_testing::contentAdObject());
  loadOnSlot();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !delegate_->events.empty(); }));
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_EQ(delegate_->events,
            std::vector<std::string>{"failed 13 Request Error: Received invalid response."});
  expectLoaderIdle();
}

TEST_F(GADAdLoaderSlotRoadTest, AnAnswerThatIsNoNativeAdGivesCode13) {
  serveSupportPage("never");
  serveNativeResponse(native_testing::contentAdObject());
  loadOnSlot();
  ASSERT_TRUE(waitForSupportPage());
  auto page = loader_->adPreprocessors()[0]->slot()->webView();
  // JSON, but an array: unusable as an ad.
  page->stringByEvaluatingJavaScriptFromString("answer([received])");
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !delegate_->events.empty(); }));
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_EQ(delegate_->events,
            std::vector<std::string>{"failed 13 Request Error: Received invalid response."});
  expectLoaderIdle();
}

TEST_F(GADAdLoaderSlotRoadTest, AResponseThatIsNotNativeFailsTheSlotRoad) {
  server_->setAdReply(kw::testing::Reply{200, "<html><body>plain</body></html>", "text/html", {}});
  loadOnSlot();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !delegate_->events.empty(); }));
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  ASSERT_EQ(delegate_->events.size(), 1u);
  // Only the "failed " prefix is checked; the code and message for a non-native answer are left
  // open.
  EXPECT_TRUE(delegate_->events[0].starts_with("failed ")) << delegate_->events[0];
  expectLoaderIdle();
}

TEST_F(GADAdLoaderSlotRoadTest, APreprocessorGoneBeforeItsWaitEndsCallsNothing) {
  // The page loads and never answers, so the preprocessor's time-out is running when the
  // preprocessor is released.
  serveSupportPage("never");
  int calls = 0;
  auto preprocessor = GADAdPreprocessor::initWithAdUnitID("unit/native");
  preprocessor->preprocessNativeAdJSON(
      native_testing::jsonText(native_testing::nativeJSON(native_testing::contentAdObject())),
      [&calls](const auto&) { ++calls; });
  ASSERT_TRUE(spinMainUntilOnHostTime(
      [&] { return preprocessor->slot()->state() == GADSlotState::ValidAd; }));
  // Once released, the preprocessor calls nothing, not even after twice its answer time-out.
  preprocessor.reset();
  clock_.advanceSeconds(GADAdPreprocessor::kAnswerTimeout * 2);
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_EQ(calls, 0);
}

TEST_F(GADAdLoaderSlotRoadTest, TextThatIsNotJSONCompletesOnceOnALaterTurn) {
  int calls = 0;
  kw::Status error;
  auto preprocessor = GADAdPreprocessor::initWithAdUnitID("unit/native");
  // The input is not JSON, so no support page is loaded: the support server sees no request.
  preprocessor->preprocessNativeAdJSON(
      "{\"ads\": [", [&](const kw::Result<GADAdPreprocessor::Processed>& processed) {
        ++calls;
        // A failure carries no JSON and no slot.
        EXPECT_FALSE(processed.ok());
        error = processed.status();
      });
  // The callback is not run inside preprocessNativeAdJSON; it runs exactly once on a later
  // run-loop turn.
  EXPECT_EQ(calls, 0);
  spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(error.ok());
  EXPECT_TRUE(support_->requests().empty());
}

}  // namespace
