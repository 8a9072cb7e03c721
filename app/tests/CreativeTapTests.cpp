// A person taps an MRAID banner in the running application: the creative's "mraid.js" came
// from the script host through the MRAID interceptor, its ready listener heard the SDK's
// event, and the tap's "storePicture" message reached the MRAID handler of the chain, which
// asks the person with its permission alert.
#include "app/tests/KernwellAppTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIAlertView.h"

namespace {

// A small MRAID implementation: listeners by event name, fed by the SDK's DEZE_ReceiveMessage.
constexpr const char* kMraidScript =
    "window.mraidKind = 'banner';"
    "window.mraid = {listeners: {},"
    "  addEventListener: function (name, f) {"
    "    (this.listeners[name] = this.listeners[name] || []).push(f); },"
    "  storePicture: function (url) {"
    "    location.href = 'gmsg://mobileads.localhost/mraid?a=storePicture&iurl=' +"
    "        encodeURIComponent(url); }};"
    "window.DEZE_ReceiveMessage = function (name, info) {"
    "  var map = {onReadyEventReceived: 'ready'};"
    "  (mraid.listeners[map[name] || name] || []).forEach(function (f) { f(info); }); };";

// The creative: its title tells the front end what it heard; a tap asks to save a picture.
constexpr const char* kCreative =
    "<html><head><title>waiting</title><script src='mraid.js'></script></head>"
    "<body style='margin:0'><div id=ad style='width:320px;height:50px'>ad</div><script>"
    "mraid.addEventListener('ready', function () {"
    "  document.title = 'MRAID ' + window.mraidKind + ' ready'; });"
    "document.getElementById('ad').addEventListener('click', function () {"
    "  mraid.storePicture('http://pictures.localhost/a.png'); });"
    "</script></body></html>";

class CreativeTapTest : public KernwellAppTest {
 protected:
  kw::testing::LocalHttpServer scriptHost_;
};

TEST_F(CreativeTapTest, ATapOnAnMRAIDBannerReachesTheCreativeAndItsMessageTheChain) {
  scriptHost_.on("GET", "/mraid/v1/mraid_app_banner.js",
                 kw::testing::Reply{200, kMraidScript, "application/javascript", {}});
  adServer_->setConstants(
      {{"mraid_banner_path", scriptHost_.url("/mraid/v1/mraid_app_banner.js")}});
  adServer_->setAdReply(kw::testing::Reply{200, kCreative, "text/html", {}});
  launch();
  auto banner = delegate_->anchorBannerView();
  ASSERT_TRUE(banner);
  ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] {
    return banner->textDescription() == "MRAID banner ready";
  })) << banner->textDescription();
  EXPECT_EQ(scriptHost_.requests().size(), 1u);
  EXPECT_TRUE(banner->slot()->isMRAIDEnabled());
  EXPECT_NE(run("draw").find("MRAID banner ready"), std::string::npos);

  const kw::CGRect frame = banner->frame();
  run("point " + std::to_string(frame.origin.x + frame.size.width / 2) + " " +
      std::to_string(frame.origin.y + frame.size.height / 2));
  ASSERT_EQ(lastOutcome_, kw::TextFrontEnd::Outcome::Done);
  ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime(
      [] { return !kw::UIAlertView::visibleAlerts().empty(); }));
  auto alert = kw::UIAlertView::visibleAlerts().back();
  EXPECT_EQ(alert->title(), "Permission");
  EXPECT_NE(run("draw").find("The ad is requesting to save an image in your photo album."),
            std::string::npos);
}

}  // namespace
