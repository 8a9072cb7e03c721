// MRAID's commands and notices: the resize and calendar properties read from a creative's
// parameters, a resize handed to the opener, pictures saved only after the person says Save
// (PNG and JPEG land in the camera roll; anything else fails and is no longer pending), and
// orientation changes told to the creative while its MRAID ad is loaded.
#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/core/device/GADDevice.h"
#include "ads/creative/GADMRAIDCalendarProperties.h"
#include "ads/creative/GADMRAIDGMSGHandler.h"
#include "ads/creative/GADMRAIDPicture.h"
#include "ads/creative/GADMRAIDResizeProperties.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADSlotMRAID.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

namespace {

using ad_road::waitFor;
using Parameters = std::map<std::string, std::string>;

// Test double for the opener: each openWebAppWithSize call is kept as {width, height, dx, dy}, so
// a resize can be checked as one vector of four numbers, such as {320, 100, 5, -5}.
class RecordingOpener : public GADOpener {
 public:
  void openWebAppWithSize(kw::CGSize size, GADMRAIDOffset offset) override {
    resizes.push_back({size.width, size.height, offset.dx, offset.dy});
  }
  std::vector<std::vector<double>> resizes;
};

// Builds the request a creative's gmsg call would make; `query` is appended unchanged, so callers
// pass it already in URL form.
kw::URLRequest message(const std::string& query) {
  kw::URLRequest request;
  request.url = "gmsg://mobileads.localhost/mraid?" + query;
  return request;
}

TEST(MRAIDPropertiesTest, ResizePropertiesNeedEveryKeyAndReadTheClosePositionTable) {
  const Parameters full = {{"width", "300"},
                           {"height", "250.5"},
                           {"offsetX", "-10"},
                           {"offsetY", "20"},
                           {"customClosePosition", "bottom-left"},
                           {"allowOffscreen", "true"}};
  auto properties = GADMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(full);
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->size(), (kw::CGSize{300, 250.5}));
  EXPECT_EQ(properties->offset().dx, -10);
  EXPECT_EQ(properties->offset().dy, 20);
  // "bottom-left" is the seventh entry of the position table below, so it reads as 6.
  EXPECT_EQ(properties->customClosePosition(), 6);
  EXPECT_TRUE(properties->allowOffscreen());
  // Removing any one of the six keys, in turn, makes parsing give nothing; the streamed key shows
  // which removal failed.
  for (const auto& [key, value] : full) {
    Parameters missing = full;
    missing.erase(key);
    EXPECT_FALSE(GADMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(missing)) << key;
  }
  // Exact lower-case names map to 0 through 6; an unknown name, a differently cased name and the
  // empty string all fall back to 0, the same code as "top-right".
  const std::pair<const char*, int64_t> positions[] = {{"top-right", 0},    {"top-center", 1},
                                                       {"top-left", 2},     {"center", 3},
                                                       {"bottom-right", 4}, {"bottom-center", 5},
                                                       {"bottom-left", 6},  {"middle", 0},
                                                       {"Top-Left", 0},     {"", 0}};
  for (const auto& [text, code] : positions)
    EXPECT_EQ(GADMRAIDResizeProperties::closePositionForText(text), code) << text;
  // Numbers a creative gets wrong are no size.
  Parameters odd = full;
  odd["width"] = "wide";
  odd["height"] = "1e999";
  // Every key is still present, so parsing succeeds; with "wide" as the width and "1e999" as the
  // height, the resulting size is zero in both dimensions.
  EXPECT_EQ(GADMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(odd)->size(),
            (kw::CGSize{0, 0}));
}

TEST(MRAIDPropertiesTest, CalendarDatesReadWithTheirOffsetAndAnUnreadableDateIsNone) {
  const Parameters full = {{"start", "2026-12-13T10:00:00+01:00"},
                           {"end", "2026-12-13T09:30:00Z"},
                           {"summary", "Launch"},
                           {"description", "Fonts"},
                           {"location", "Online"}};
  auto properties = GADMRAIDCalendarProperties::initWithDictionary(full);
  ASSERT_TRUE(properties);
  ASSERT_TRUE(properties->startTime());
  // The start "10:00+01:00" is 09:00 UTC, and the expected value adds nine hours, so the base
  // constant is that day's UTC midnight; the end "09:30Z" is nine and a half hours after the same
  // base.
  EXPECT_EQ(properties->startTime()->secondsSince1970, 1797120000.0 + 9 * 3600);
  ASSERT_TRUE(properties->endTime());
  EXPECT_EQ(properties->endTime()->secondsSince1970, 1797120000.0 + 9.5 * 3600);
  EXPECT_EQ(properties->summary(), "Launch");
  EXPECT_EQ(properties->eventDescription(), "Fonts");
  EXPECT_EQ(properties->location(), "Online");
  // A date alone, a word, a time with no offset and an empty string all give no date: an offset is
  // required.
  for (const char* text : {"2026-12-13", "tomorrow", "2026-12-13T10:00:00", ""})
    EXPECT_FALSE(GADMRAIDCalendarProperties::dateFromString(text)) << text;
  Parameters missing = full;
  missing.erase("location");
  // As with the resize properties, dropping a single key (here "location") makes the whole parse
  // fail.
  EXPECT_FALSE(GADMRAIDCalendarProperties::initWithDictionary(missing));
}

// Fixture with a local picture server and a message handler wired to a recording opener; TearDown
// clears visible alerts so one test's permission prompt is not found by the next.
class MRAIDCommandsTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    kw::UIAlertView::resetForTesting();
    DeviceRootTest::TearDown();
  }
  // Sends "storePicture" for `path` on the picture server; the picture's URL.
  std::string storePicture(const std::string& path) {
    const std::string url = pictures_.url(path);
    handler_->handleRequest(message("a=storePicture&iurl=" + url), nullptr);
    return url;
  }
  // The most recently shown alert, or null when none is visible; the tests treat it as the
  // save-permission prompt.
  static std::shared_ptr<kw::UIAlertView> permissionAlert() {
    auto alerts = kw::UIAlertView::visibleAlerts();
    return alerts.empty() ? nullptr : alerts.back();
  }
  // File names in the saved-photos folder; a folder that cannot be read counts as empty, so a test
  // that saved nothing sees an empty list.
  static std::vector<std::string> album() {
    auto names = kw::FileManager::contentsOfDirectory(kw::kSavedPhotosAlbumPath);
    return names.ok() ? names.value() : std::vector<std::string>{};
  }
  // Encodes an 8×8 image of one colour as PNG, or as JPEG at quality 0.9 for any other format
  // string, and returns the bytes as a string for a server reply body.
  static std::string pixelsOf(const std::string& format) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 8 * 8; ++i) rgba.insert(rgba.end(), {200, 40, 90, 255});
    auto image = kw::UIImage::imageWithPixels(8, 8, rgba);
    auto bytes = format == "png" ? kw::UIImagePNGRepresentation(*image)
                                 : kw::UIImageJPEGRepresentation(*image, 0.9);
    return std::string(bytes->begin(), bytes->end());
  }

  kw::testing::LocalHttpServer pictures_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  // The handler is built with the opener, and the fixture keeps its own pointer to that opener to
  // read the recorded resizes.
  std::shared_ptr<GADMRAIDGMSGHandler> handler_ = std::make_shared<GADMRAIDGMSGHandler>(opener_);
};

TEST_F(MRAIDCommandsTest, AResizeHandsItsSizeAndOffsetToTheOpener) {
  // A full resize message reaches the opener with width, height and offsets; the close position
  // and allowOffscreen are not part of what the opener records.
  handler_->handleRequest(message("a=resize&width=320&height=100&offsetX=5&offsetY=-5&"
                                  "customClosePosition=center&allowOffscreen=false"),
                          nullptr);
  // With only a width, the opener is still called with zero size and zero offset, the second
  // recorded entry; the unknown action adds no entry at all.
  handler_->handleRequest(message("a=resize&width=320"), nullptr);
  handler_->handleRequest(message("a=unknown"), nullptr);
  EXPECT_EQ(opener_->resizes, (std::vector<std::vector<double>>{{320, 100, 5, -5}, {0, 0, 0, 0}}));
}

TEST_F(MRAIDCommandsTest, SavedPNGsAndJPEGsLandInTheCameraRoll) {
  pictures_.on("GET", "/a.png", kw::testing::Reply{200, pixelsOf("png"), "image/png", {}});
  pictures_.on("GET", "/b.jpg", kw::testing::Reply{200, pixelsOf("jpeg"), "image/jpeg", {}});
  // Each picture goes through the whole prompt: alert, then Save, then waiting until the handler
  // has no pending download.
  for (const char* path : {"/a.png", "/b.jpg"}) {
    SCOPED_TRACE(path);
    const std::string url = storePicture(path);
    auto alert = permissionAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Permission");
    EXPECT_EQ(alert->message(), "The ad is requesting to save an image in your photo album.");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Save");
    // Before Save nothing has been fetched for this path: the download begins only after consent.
    EXPECT_TRUE(pictures_.requests().empty() || pictures_.requests().back().path != path);
    ASSERT_TRUE(alert->pressButtonAtIndex(1));
    // The pending map empties once the picture is handled, which marks this round as finished
    // before the next path is tried.
    ASSERT_TRUE(waitFor([&] { return handler_->pendingPictureDownloads().empty(); }));
  }
  // Both files get a running number and a .PNG ending, the JPEG one included; reading the second
  // back still decodes to an 8-pixel-wide image.
  EXPECT_EQ(album(), (std::vector<std::string>{"IMG_0001.PNG", "IMG_0002.PNG"}));
  auto jpeg = kw::UIImage::imageWithContentsOfFile(
      kw::DeviceRoot::map(std::string(kw::kSavedPhotosAlbumPath) + "/IMG_0002.PNG").value());
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->pixelWidth(), 8u);
}

TEST_F(MRAIDCommandsTest, ACancelledPictureStaysPendingAndIsNotAskedForAgain) {
  pictures_.on("GET", "/a.png", kw::testing::Reply{200, pixelsOf("png"), "image/png", {}});
  const std::string url = storePicture("/a.png");
  ASSERT_TRUE(permissionAlert());
  // Index 0 is the Cancel button.
  ASSERT_TRUE(permissionAlert()->pressButtonAtIndex(0));
  kw::RunLoop::main().pump();
  // After Cancel the picture stays in the pending map, keyed by its full URL.
  EXPECT_EQ(handler_->pendingPictureDownloads().count(url), 1u);
  // A second request for a URL that is still pending shows no prompt and fetches nothing, and the
  // earlier entry never started its download.
  storePicture("/a.png");
  EXPECT_FALSE(permissionAlert());
  EXPECT_TRUE(pictures_.requests().empty());
  EXPECT_TRUE(album().empty());
  EXPECT_FALSE(handler_->pendingPictureDownloads().at(url)->downloadStarted());
}

TEST_F(MRAIDCommandsTest, WhatIsNoPictureFailsAndLeavesTheCameraRollAlone) {
  // Counts delegate callbacks so each failing case can be checked for exactly one failure message
  // and no success.
  struct RecordingDelegate : GADMRAIDPictureDelegate {
    void MRAIDPictureDidStorePictureWithURL(GADMRAIDPicture&, const std::string&) override {
      ++stored;
    }
    void MRAIDPictureFailedToStorePictureWithURL(GADMRAIDPicture&, const std::string&,
                                                 const std::string& message) override {
      messages.push_back(message);
    }
    int stored = 0;
    std::vector<std::string> messages;
  };
  // Three replies that are no picture: an HTML body, an empty body, and a 404 whose body is a
  // valid PNG.
  pictures_.on("GET", "/page.png", kw::testing::Reply{200, "<html>no</html>", "image/png", {}});
  pictures_.on("GET", "/empty.png", kw::testing::Reply{200, "", "image/png", {}});
  pictures_.on("GET", "/missing.png", kw::testing::Reply{404, pixelsOf("png"), "image/png", {}});
  std::string closed;
  {
    // A server created and destroyed inside this scope leaves behind a URL on a port that no
    // longer answers.
    kw::testing::LocalHttpServer gone;
    closed = gone.url("/gone.png");
  }
  const std::string cases[] = {pictures_.url("/page.png"), pictures_.url("/empty.png"),
                               pictures_.url("/missing.png"), closed};
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    auto delegate = std::make_shared<RecordingDelegate>();
    // The picture is driven directly, without the handler, so its delegate can be observed.
    auto picture = GADMRAIDPicture::initWithURL(url);
    picture->setDelegate(delegate);
    picture->storeInPhotoAlbum();
    ASSERT_TRUE(permissionAlert());
    ASSERT_TRUE(permissionAlert()->pressButtonAtIndex(1));
    ASSERT_TRUE(waitFor([&] { return delegate->messages.size() == 1; }));
    // Only the prefix is fixed: the URL, then the error text that follows "Error: ".
    EXPECT_TRUE(delegate->messages[0].starts_with("Failed to load " + url + ". Error: "))
        << delegate->messages[0];
    EXPECT_EQ(delegate->stored, 0);
  }
  EXPECT_TRUE(album().empty());
  // Through the handler, a failed picture is no longer pending: it may be asked for again.
  const std::string url = storePicture("/page.png");
  ASSERT_TRUE(permissionAlert()->pressButtonAtIndex(1));
  // The failure removes the entry, so a later request for the same URL prompts again.
  ASSERT_TRUE(waitFor([&] { return handler_->pendingPictureDownloads().empty(); }));
  storePicture("/page.png");
  EXPECT_TRUE(permissionAlert());
}

// The creative's page records every event it is told.
constexpr const char* kListeningCreative =
    "<script>window.events = [];"
    "function DEZE_ReceiveMessage(name, info) {"
    "  window.events.push(name + (info ? ' ' + JSON.stringify(info) : ''));"
    "}</script><p>ad</p>";

}  // namespace

namespace ad_road {
namespace {

// Loads an MRAID creative that records each event it receives, then checks what it is told at
// load, on device turns, and after the MRAID ad is unloaded.
TEST_F(AdRoadTest, AnMRAIDCreativeHearsItsScreenWhenATurnMovesItUntilItsAdIsUnloaded) {
  auto window = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
  Banner banner = makeBanner();
  window->addSubview(banner.view);
  banner.view->loadRequest(GADRequest::request());
  // The banner's own fetch is only awaited; the ad is then handed to the slot directly so that the
  // listening page is what gets shown.
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  auto slot = banner.view->slot();
  auto ad = std::make_shared<GADAd>();
  ad->setAdHTML(kListeningCreative);
  ad->setAdBaseURL(server_->server().url("/creative/"));
  ad->setResponseType(kGADAdResponseTypeHTML);
  // MRAID must be enabled for the screen, feature and ready events checked below.
  ad->setMRAIDEnabled(true);
  slot->adFetcherDidFetchAd(ad);
  // The first banner delegate event marks that the ad has been loaded.
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  // Reads the page's recorded events joined by "|", after a turn of the main run loop so that
  // events queued for the page have been delivered.
  auto events = [&] {
    kw::RunLoop::main().pump();
    return slot->webView()->stringByEvaluatingJavaScriptFromString("window.events.join('|')");
  };
  const auto bounds = GADDevice::currentDevice().standardizedScreenBounds();
  // The screen event text: height and width as whole numbers, and isOrientationLandscape as the
  // string "0".
  const std::string screenInfo =
      "onScreenInfoChanged {\"height\":" + std::to_string(static_cast<int>(bounds.size.height)) +
      ",\"isOrientationLandscape\":\"0\",\"width\":" +
      std::to_string(static_cast<int>(bounds.size.width)) + "}";
  // At load: where it stands, what the device can do, then ready.
  ASSERT_TRUE(waitFor([&] { return events().find("onReadyEventReceived") != std::string::npos; }));
  const std::string told = events();
  // The load order is checked at both ends: screen info first, then device features with calendar
  // false and storePicture true inside, and ready last.
  EXPECT_TRUE(told.starts_with(screenInfo + "|onDeviceFeaturesReceived {\"calendar\":false,"))
      << told;
  EXPECT_TRUE(told.find("\"storePicture\":true,") != std::string::npos) << told;
  EXPECT_TRUE(told.ends_with("}|onReadyEventReceived")) << told;

  // The device turns, the interface follows, the banner stays where it was: nothing to tell.
  auto turn = [](kw::UIDeviceOrientation device, int64_t interface) {
    kw::UIDevice::currentDevice()->setOrientation(device);
    kw::UIApplication::sharedApplication()->setStatusBarOrientation(interface);
  };
  // Clears the page's record so that only events caused by the turn below are seen.
  slot->webView()->stringByEvaluatingJavaScriptFromString("window.events = [];");
  turn(kw::UIDeviceOrientationLandscapeLeft, 3);
  EXPECT_EQ(events(), "");
  // Laid out elsewhere, the next turn tells it.
  banner.view->setFrame(kw::CGRectMake(0, 20, 320, 50));
  turn(kw::UIDeviceOrientationPortrait, 1);
  ASSERT_TRUE(waitFor([&] { return !events().empty(); }));
  // After the turn back to portrait, the creative gets the same screen-info text it got at load.
  EXPECT_EQ(events(), screenInfo);

  // Once the MRAID ad is unloaded, the same kind of change (a new frame, then a turn) tells the
  // creative nothing, and device orientation notifications stop being generated.
  GADSlotDidUnloadMRAIDAd(*slot);
  slot->webView()->stringByEvaluatingJavaScriptFromString("window.events = [];");
  banner.view->setFrame(kw::CGRectMake(0, 64, 320, 50));
  turn(kw::UIDeviceOrientationLandscapeLeft, 3);
  kw::RunLoop::main().pump();
  EXPECT_EQ(events(), "");
  EXPECT_FALSE(kw::UIDevice::currentDevice()->isGeneratingDeviceOrientationNotifications());
  slot->cancelPendingActions();
}

}  // namespace
}  // namespace ad_road
