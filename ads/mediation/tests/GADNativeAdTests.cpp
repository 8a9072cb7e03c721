// Native ads from their JSON: the class table, what each kind accepts, read-marking and the
// click and impression guards, and how an ad reports its assets (once, after every load
// started, on a later main-queue turn). Image loads go to a local server.
#include <functional>

#include <gtest/gtest.h>

#include "NativeAdTestSupport.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/util/GADMacros.h"
#include "ads/mediation/GADAdLoader.h"
#include "ads/mediation/GADNativeAd.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using native_testing::appInstallAdObject;
using native_testing::contentAdObject;
using native_testing::nativeJSON;

// Records each load report as "finished" or "failed" in the order it arrives, so a test can check
// both which report came and that no second one followed.
class RecordingLoad : public GADNativeAdLoadDelegate {
 public:
  void nativeAdDidFinishLoadingAssets(const std::shared_ptr<GADNativeAd>&) override {
    events.push_back("finished");
  }
  void nativeAdDidFailToLoadRequiredAssets(const std::shared_ptr<GADNativeAd>&) override {
    events.push_back("failed");
  }
  std::vector<std::string> events;
};

// Keeps every message handed to the GADMacros log checker, so tests can compare the exact log text
// and its order.
class LogLines : public GADLogChecker {
 public:
  void message(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// The log checker is installed for the whole test; TearDown detaches it before draining the main
// run loop, so work still queued by the test runs with no checker attached.
class GADNativeAdTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    GADMacros::setLogChecker(log_);
  }
  void TearDown() override {
    GADMacros::setLogChecker(nullptr);
    drain();
    DeviceRootTest::TearDown();
  }
  // Runs queued main-loop work until a pump returns 0, which also runs work that earlier pumps
  // queued.
  static void drain() {
    while (kw::RunLoop::main().pump() != 0) {
    }
  }
  // Starts the ad's loads and turns the run loop until it reported.
  void loadAndWait(const std::shared_ptr<GADNativeAd>& ad) {
    // The delegate is set before loads start, so a report has a receiver whenever it is delivered.
    ad->setLoadingDelegate(load_);
    ad->loadAssets();
    // The report must come on a later main-queue turn and never inside loadAssets itself.
    EXPECT_TRUE(load_->events.empty()) << "never inside loadAssets";
    // Until it reported and every load it started has ended, so that a second report shows.
    auto settled = [&] {
      for (const std::string& name : ad->requestedAssets()) {
        if (!ad->completedAssets().contains(name)) return false;
      }
      return !load_->events.empty();
    };
    // The wait gives up 60 seconds after the current clock time; the caller's comparison of events
    // then shows what was missing.
    kw::RunLoop::main().spinUntil(
        settled, kw::Clock::later(kw::Clock::current().now(), std::chrono::seconds(60)));
    // This last drain runs anything queued after the wait ended, such as a second report, so it
    // lands in events before the caller checks them.
    drain();
  }

  // Tests that loop over cases replace load_ for each ad, and loadAndWait always reads the current
  // one.
  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  std::shared_ptr<RecordingLoad> load_ = std::make_shared<RecordingLoad>();
  // Routes are registered with on() before an ad asks for server_.url(path); a path with no route,
  // such as /nothing.png, gets the 404 that one case relies on.
  kw::testing::LocalHttpServer server_;
};

// Type "native" with template 2 maps to the app-install class and with 1 to the content class;
// anything else gives null. The template may be an integer, a real with no fraction, or text made
// only of digits.
TEST_F(GADNativeAdTest, TheClassTableByTypeAndTemplate) {
  struct Case {
    const char* name;
    kw::Value type;
    kw::Value templateID;
    const GADNativeAdClass* expected;
  };
  // The results are compared as pointers, so each class's adClassInfo() must return the same
  // object on every call.
  const GADNativeAdClass* appInstall = &GADNativeAppInstallAd::adClassInfo();
  const GADNativeAdClass* content = &GADNativeContentAd::adClassInfo();
  // The not-a-number case multiplies infinity by zero. The long digit string and 1e300 show that
  // values out of the integer range give null and do not wrap around to 2.
  const Case cases[] = {
      {"number 2", "native", 2, appInstall},
      {"text 2", "native", "2", appInstall},
      {"real 2.0", "native", 2.0, appInstall},
      {"number 1", "native", 1, content},
      {"text 01 reads as 1", "native", "01", content},
      {"template 3", "native", 3, nullptr},
      {"text with a tail", "native", "2x", nullptr},
      {"empty text", "native", "", nullptr},
      {"a digit string beyond the integer range", "native", "92233720368547758070", nullptr},
      {"a huge number", "native", 1e300, nullptr},
      {"not a number", "native", 1.0 / 0.0 * 0.0, nullptr},
      {"a fraction", "native", 2.5, nullptr},
      {"another family", "video", 2, nullptr},
      {"a type that is no text", 7, 2, nullptr},
      {"a template that is an object", "native", kw::Dictionary{}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is an ad object holding only type and template_id, passed through nativeJSON
    // before the lookup.
    kw::Dictionary ad{{"type", c.type}, {"template_id", c.templateID}};
    EXPECT_EQ(GADNativeAd::classFromAdConfigurationDictionary(nativeJSON(ad)), c.expected);
  }

  // Only the first element of "ads", and only when it is an object.
  const kw::Dictionary notFirst{
      {"ads", kw::Array{"text", kw::Dictionary{{"type", "native"}, {"template_id", 2}}}}};
  // The first element of "ads" is text, so no ad object is found even though the second element
  // would match, and the class lookup gives null too.
  EXPECT_FALSE(GADNativeAd::firstAdObjectInAdConfigurationDictionary(notFirst));
  EXPECT_EQ(GADNativeAd::classFromAdConfigurationDictionary(notFirst), nullptr);
  // If "ads" is not a list, or is an empty list, there is no first ad object.
  EXPECT_FALSE(GADNativeAd::firstAdObjectInAdConfigurationDictionary({{"ads", "no list"}}));
  EXPECT_FALSE(GADNativeAd::firstAdObjectInAdConfigurationDictionary({{"ads", kw::Array{}}}));

  // classForType reports an unknown template as an error result rather than as null. The
  // description quotes the type but not the template, and the template text "9" appears as 9.
  const kw::Result<const GADNativeAdClass*> unknown = GADNativeAd::classForType("native", "9");
  ASSERT_FALSE(unknown.ok());
  const kw::Error& error = unknown.error();
  EXPECT_EQ(error.domain, "com.dadoza.ads.private");
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.localizedDescription(), "Invalid ad format requested: \"native\", 9.");
}

// Each case starts from a valid object built by a helper, applies one change and checks whether
// initWithDictionary gives an ad (non-null) or refuses the object (null).
TEST_F(GADNativeAdTest, WhatEachKindAccepts) {
  using Change = std::function<void(kw::Dictionary&)>;
  struct Case {
    const char* name;
    bool appInstall;
    Change change;
    bool accepted;
  };
  // without removes a key, set overwrites one, and tracking replaces the whole tracking block with
  // one that holds only the click URL.
  auto without = [](const char* key) { return [key](kw::Dictionary& ad) { ad.erase(key); }; };
  auto set = [](const char* key, kw::Value value) {
    return [key, value](kw::Dictionary& ad) { ad[key] = value; };
  };
  auto tracking = [](kw::Value click) {
    return [click](kw::Dictionary& ad) {
      ad["tracking_urls_and_actions"] = kw::Dictionary{{"dadoza_click_tracking_url", click}};
    };
  };
  // App install needs a text headline, a call to action, an icon object with a real URL, a
  // tracking block with a non-empty text click URL, and attribution with both text and image or
  // neither. Content needs body and headline, but not an image.
  const Case cases[] = {
      {"app install as given", true, [](kw::Dictionary&) {}, true},
      {"app install without headline", true, without("headline"), false},
      {"app install with a numeric headline", true, set("headline", 5), false},
      {"app install without call to action", true, without("call_to_action"), false},
      {"app install without icon", true, without("app_icon"), false},
      {"app install whose icon is no object", true, set("app_icon", "https://x.localhost/i"),
       false},
      {"app install whose icon URL is no URL", true,
       set("app_icon", kw::Dictionary{{"url", "not a url"}}), false},
      {"app install with attribution text only", true,
       set("attribution", kw::Dictionary{{"text", "Ad"}}), false},
      {"app install with attribution image only", true,
       set("attribution",
           kw::Dictionary{{"image", kw::Dictionary{{"url", "https://x.localhost/a.png"}}}}),
       false},
      {"app install without tracking block", true, without("tracking_urls_and_actions"), false},
      {"an empty click URL", true, tracking(""), false},
      {"a click URL that is no text", true, tracking(3), false},
      {"content as given", false, [](kw::Dictionary&) {}, true},
      {"content without body", false, without("body"), false},
      {"content without headline", false, without("headline"), false},
      {"content without any image", false, without("image"), true},
      {"content with half an attribution", false,
       set("attribution", kw::Dictionary{{"text", "Ad"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No loads start in this test, so these image URLs are never fetched.
    kw::Dictionary ad = c.appInstall ? appInstallAdObject("https://x.localhost/icon.png")
                                     : contentAdObject("https://x.localhost/i.png");
    c.change(ad);
    const bool accepted = c.appInstall ? GADNativeAppInstallAd::initWithDictionary(ad) != nullptr
                                       : GADNativeContentAd::initWithDictionary(ad) != nullptr;
    EXPECT_EQ(accepted, c.accepted);
  }

  // The helper object has no attribution, one third-party click URL and one click action, and
  // these accessors report exactly that.
  auto ad = GADNativeAppInstallAd::initWithDictionary(appInstallAdObject("https://x.localhost/i"));
  ASSERT_TRUE(ad);
  EXPECT_FALSE(ad->hasAttributionInformation());
  EXPECT_EQ(ad->dadozaClickTrackingURLString(), "https://click.localhost/c");
  EXPECT_EQ(ad->thirdPartyClickTrackingURLs(), std::set<std::string>{"https://third.localhost/1"});
  EXPECT_EQ(ad->clickActions().size(), 1u);
  // Without "rating" the ad is still accepted, and starRating() is 0.
  kw::Dictionary unrated = appInstallAdObject("https://x.localhost/i");
  unrated.erase("rating");
  EXPECT_EQ(GADNativeAppInstallAd::initWithDictionary(unrated)->starRating(), 0);
}

// Impressions and clicks stay refused until headline, callToAction and icon have all been read.
// Reading body, image and price does not count toward this.
TEST_F(GADNativeAdTest, ClicksAndImpressionsWaitForTheRequiredAssetsToBeRead) {
  // Any request to /click-script gets an empty 200 reply.
  server_.on("GET", "/click-script", kw::testing::Reply{200, "", "text/plain", {}});
  struct Case {
    const char* name;
    std::function<void(GADNativeAppInstallAd&)> read;
    bool allowed;
  };
  const Case cases[] = {
      {"nothing read", [](GADNativeAppInstallAd&) {}, false},
      {"body, image and price",
       [](GADNativeAppInstallAd& ad) {
         (void)ad.body();
         (void)ad.image();
         (void)ad.price();
       },
       false},
      {"headline and call to action",
       [](GADNativeAppInstallAd& ad) {
         (void)ad.headline();
         (void)ad.callToAction();
       },
       false},
      {"headline, call to action and icon",
       [](GADNativeAppInstallAd& ad) {
         (void)ad.headline();
         (void)ad.callToAction();
         (void)ad.icon();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Log lines are cleared for each case, so only this ad's messages are compared.
    log_->lines.clear();
    auto ad =
        GADNativeAppInstallAd::initWithDictionary(appInstallAdObject("https://x.localhost/i"));
    // A getter call is what marks an asset as read; the value it returns is thrown away.
    c.read(*ad);
    // The impression is tried before the click, which is why the impression message comes first in
    // the expected log.
    ad->recordImpression();
    EXPECT_EQ(ad->hasRecordedImpression(), c.allowed);
    // When the required assets have been read, the click goes through and logs nothing.
    ad->performClickOnAsset("icon");
    if (c.allowed) {
      EXPECT_TRUE(log_->lines.empty());
    } else {
      EXPECT_EQ(log_->lines,
                (std::vector<std::string>{
                    "All required assets must be displayed before recording an impression.",
                    "All required assets must be displayed before performing clicks."}));
    }
  }
}

// An ad reports exactly once, and only after every load it started has ended. A required icon that
// fails gives "failed", even when an image loads. A failed optional image, or having no images at
// all, still gives "finished".
TEST_F(GADNativeAdTest, AnAdReportsOnceAfterEveryLoadStarted) {
  // These routes give image bytes with a matching content type; /nothing.png has no route and
  // answers 404.
  server_.on("GET", "/icon.png",
             kw::testing::Reply{200, native_testing::pngBytes(8, 6), "image/png", {}});
  server_.on("GET", "/photo.jpg",
             kw::testing::Reply{200, native_testing::jpegBytes(30, 20), "image/jpeg", {}});
  struct Case {
    const char* name;
    std::function<std::shared_ptr<GADNativeAd>()> make;
    std::string expected;
  };
  const Case cases[] = {
      {"a content ad without images",
       [] { return GADNativeContentAd::initWithDictionary(contentAdObject()); }, "finished"},
      {"a content ad whose only image cannot be requested",
       [] {
         // The ftp URL cannot be requested, so the ad has nothing to wait for and still reports
         // "finished".
         return GADNativeContentAd::initWithDictionary(contentAdObject("ftp://x.localhost/a"));
       },
       "finished"},
      {"an app-install ad whose icon cannot be requested, with an image that loads",
       [&] {
         // The icon fails when its request is made, while the photo load is still running; a
         // single "failed" shows the ad neither reports twice nor reports "finished" once the
         // photo arrives.
         return GADNativeAppInstallAd::initWithDictionary(
             appInstallAdObject("ftp://x.localhost/icon.png", server_.url("/photo.jpg")));
       },
       "failed"},
      {"an app-install ad whose icon is 404 and whose image loads",
       [&] {
         return GADNativeAppInstallAd::initWithDictionary(
             appInstallAdObject(server_.url("/nothing.png"), server_.url("/photo.jpg")));
       },
       "failed"},
      {"an app-install ad whose optional image cannot be requested, before its icon loads",
       [&] {
         // The optional image fails before the icon has loaded; the ad waits for the icon and then
         // reports "finished".
         return GADNativeAppInstallAd::initWithDictionary(
             appInstallAdObject(server_.url("/icon.png"), "ftp://x.localhost/photo.jpg"));
       },
       "finished"},
      {"a content ad with both images",
       [&] {
         return GADNativeContentAd::initWithDictionary(
             contentAdObject(server_.url("/photo.jpg"), server_.url("/icon.png")));
       },
       "finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new recorder, so reports from an earlier ad cannot mix in.
    load_ = std::make_shared<RecordingLoad>();
    auto ad = c.make();
    ASSERT_TRUE(ad);
    loadAndWait(ad);
    // Exactly one element is expected, so a repeated report or a missing one fails the case.
    EXPECT_EQ(load_->events, std::vector<std::string>{c.expected});
  }
}

// A redirect to another host is followed; one to another scheme is not, and its body (a
// picture here) is no icon, no more than an error page's.
TEST_F(GADNativeAdTest, AnIconIsTakenOnlyFromAnAnswerThatCarriesIt) {
  // Most replies carry the same valid PNG body, so a failure comes from the status, the redirect
  // or the content type, and not from the bytes.
  const std::string png = native_testing::pngBytes(8, 6);
  // This names the same server through the host localhost and its port, so /moved-here.png
  // redirects to /icon.png on this server.
  const std::string other = "http://localhost:" + std::to_string(server_.port());
  // This body is a real PNG, but the redirect to ftp is not followed and the body is not used as
  // the icon.
  server_.on("GET", "/moved-away.png",
             kw::testing::Reply{302, png, "image/png", {{"Location", "ftp://x.localhost/i.png"}}});
  server_.on("GET", "/moved-here.png",
             kw::testing::Reply{301, "", "text/plain", {{"Location", other + "/icon.png"}}});
  server_.on("GET", "/icon.png", kw::testing::Reply{200, png, "image/png", {}});
  // A 304 or a 500 fails the icon even though its body is a valid PNG.
  server_.on("GET", "/not-modified.png", kw::testing::Reply{304, png, "image/png", {}});
  server_.on("GET", "/broken.png", kw::testing::Reply{500, png, "image/png", {}});
  // This route redirects to itself again and again; the ad still reports "failed", and only once.
  server_.on("GET", "/loop.png",
             kw::testing::Reply{302, "", "text/plain", {{"Location", server_.url("/loop.png")}}});
  // An empty body sent as image/png, and an HTML page, are both refused as icons.
  server_.on("GET", "/empty.png", kw::testing::Reply{200, "", "image/png", {}});
  server_.on("GET", "/text.png", kw::testing::Reply{200, "<html></html>", "text/html", {}});
  struct Case {
    const char* path;
    std::string expected;
  };
  // Only a direct 200 image, or a redirect that is followed to one, gives "finished".
  const Case cases[] = {
      {"/icon.png", "finished"},     {"/moved-here.png", "finished"},
      {"/moved-away.png", "failed"}, {"/not-modified.png", "failed"},
      {"/broken.png", "failed"},     {"/loop.png", "failed"},
      {"/empty.png", "failed"},      {"/text.png", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    load_ = std::make_shared<RecordingLoad>();
    auto ad = GADNativeAppInstallAd::initWithDictionary(appInstallAdObject(server_.url(c.path)));
    ASSERT_TRUE(ad);
    loadAndWait(ad);
    EXPECT_EQ(load_->events, std::vector<std::string>{c.expected});
  }
}

// The user default "native_ad_support_url" is used only when it holds an absolute URL. Otherwise
// the page is built from the ad server's host with a fixed path, and with http even though this ad
// server is set with https.
TEST_F(GADNativeAdTest, TheSupportPageComesFromTheUserDefaultOrTheAdServer) {
  // The endpoints are overridden for this test and restored at its end with nullopt; EXPECT
  // failures do not skip that restore.
  GADEndpoints endpoints = GADEndpoints::current();
  endpoints.adServer = "https://ads.example.localhost";
  GADEndpoints::setForTesting(endpoints);
  struct Case {
    const char* name;
    kw::Value configured;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing configured", kw::Value(),
       "http://ads.example.localhost/mads/static/mad/sdk/native/native_ads.html"},
      {"a URL", "http://127.0.0.1:9/page.html", "http://127.0.0.1:9/page.html"},
      {"text that is no URL", "not a url",
       "http://ads.example.localhost/mads/static/mad/sdk/native/native_ads.html"},
      {"a relative reference", "native_ads.html",
       "http://ads.example.localhost/mads/static/mad/sdk/native/native_ads.html"},
      {"a number", 5, "http://ads.example.localhost/mads/static/mad/sdk/native/native_ads.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null Value means the key is removed, so the first case sees no stored default.
    if (c.configured.isNull()) {
      kw::UserDefaults::standard().removeObjectForKey("native_ad_support_url");
    } else {
      kw::UserDefaults::standard().setObject(c.configured, "native_ad_support_url");
    }
    EXPECT_EQ(GADNativeAd::supportHTMLURL(), c.expected);
  }
  GADEndpoints::setForTesting(std::nullopt);
}

// This test has no fixture, so it installs its own log checker and removes it at the end. An
// unknown type anywhere in the list makes make() give null and log that type in quotes, while an
// empty list is accepted.
TEST(GADAdLoaderTest, AdTypesAndDelegatesAreCheckedWhenTheyAreGiven) {
  auto log = std::make_shared<LogLines>();
  GADMacros::setLogChecker(log);
  auto root = std::make_shared<kw::UIViewController>();
  EXPECT_FALSE(GADAdLoader::make("unit", root, {GADNativeAdTypeAppInstall, "3"}));
  EXPECT_EQ(log->lines, std::vector<std::string>{"Error: Invalid ad format requested: \"3\"."});
  auto empty = GADAdLoader::make("unit", root, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->adTypes().empty());

  auto loader =
      GADAdLoader::make("unit", root, {GADNativeAdTypeAppInstall, GADNativeAdTypeContent});
  auto both = std::make_shared<native_testing::RecordingLoaderDelegate>();
  auto appInstallOnly = std::make_shared<native_testing::AppInstallOnlyDelegate>();
  // setDelegate checks the delegate against the delegate interface of every ad type the loader was
  // given. A delegate that takes app-install ads only is refused for a loader of both kinds; the
  // previous delegate stays and a message is logged.
  loader->setDelegate(both);
  log->lines.clear();
  loader->setDelegate(appInstallOnly);
  EXPECT_EQ(loader->delegate(), both) << "refused; the old delegate stays";
  EXPECT_EQ(log->lines, std::vector<std::string>{"Delegate does not conform to the required "
                                                 "protocol, GADNativeContentAdLoaderDelegate."});
  // nullptr passes the check and clears the delegate.
  loader->setDelegate(nullptr);
  EXPECT_EQ(loader->delegate(), nullptr);
  GADMacros::setLogChecker(nullptr);
}

// A delegate that cannot take the kind of ad that arrived hears code 0 with the check's error.
TEST(GADAdLoaderTest, AnAdForADelegateThatDoesNotTakeItsKindFailsWithCode0) {
  // The loader has no root view controller. The content ad is handed straight to
  // appEventAdLoaderDidReceiveAd, as if the app-event loader had produced it.
  auto loader = GADAdLoader::make("unit", {}, {GADNativeAdTypeAppInstall});
  auto delegate = std::make_shared<native_testing::AppInstallOnlyDelegate>();
  loader->setDelegate(delegate);
  auto appEventLoader = GADAppEventAdLoader::make("unit", {}, loader->adTypes());
  auto content = GADNativeContentAd::initWithDictionary(contentAdObject());
  loader->appEventAdLoaderDidReceiveAd(appEventLoader, content);
  // The delegate records the failure code and description, and the error keeps the failed check's
  // error under kGADUnderlyingErrorKey.
  ASSERT_EQ(delegate->events,
            std::vector<std::string>{"failed 0 Delegate does not conform to the required "
                                     "protocol, GADNativeContentAdLoaderDelegate."});
  ASSERT_TRUE(delegate->lastError.userInfo.contains(kGADUnderlyingErrorKey))
      << delegate->lastError.description();
}

}  // namespace
