// Pages ask for things only a person could answer: printing, dialogs, files and colours,
// permissions, credentials, new windows. Nobody here answers them, and none may hold the
// program: for each, a creative that asks on load and on a tap, and the landing page that tap
// opens in the in-app browser, which asks likewise; meanwhile the program keeps drawing its
// screen, and "quit" ends it at once.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/tests/KernwellOnAdServerTest.h"
#include "platform/text/PercentEncoding.h"

namespace {

// Where the text front end taps: the banner (y 91 to 141 on the default device), and the
// in-app browser's page, which fills the screen above its toolbar.
constexpr const char* kTapBanner = "point 160 116";
constexpr const char* kTapLandingPage = "point 160 300";
constexpr const char* kRule = "============================================================";

struct PageRequest {
  const char* name;
  const char* script;  // asks; runs on load and on a tap, which some requests need
};

// A page that asks `request` on load and on a tap; just before each it fetches
// /made/<place>-load or /made/<place>-tap, where <place> is "creative" or "landing". A tap on
// the creative then opens `landing` (when given) in the in-app browser.
std::string askingPage(const PageRequest& request, const std::string& place,
                       const std::string& landing) {
  std::string page = "<!DOCTYPE html><html><head><title>Asking " + place +
                     "</title></head>"
                     "<body style='margin:0'><div style='width:320px;height:600px'>asks</div>"
                     "<input id=file type=file><input id=colour type=color>"
                     "<script>"
                     "function ask() { try { " +
                     request.script +
                     " } catch (e) {} }"
                     // Told before asking, and whole before it: a request that holds the
                     // program would hold the telling otherwise.
                     "function made(when) { var r = new XMLHttpRequest();"
                     "  r.open('GET', '/made/" +
                     place +
                     "-' + when + '?t=' + Date.now(), false); r.send(); }"
                     "addEventListener('load', function () { setTimeout(function () {"
                     "  made('load'); ask(); }, 0); });"
                     "document.addEventListener('click', function () { made('tap'); ask();";
  if (!landing.empty()) {
    page += " location.href = 'gmsg://ad/open?a=browser&u=" +
            kw::percentEncode(landing, kw::PercentEncodeSet::Unreserved) + "';";
  }
  return page + " });</script></body></html>";
}

class PageRequestTest : public KernwellOnAdServerTest,
                        public ::testing::WithParamInterface<PageRequest> {
 protected:
  void SetUp() override {
    KernwellOnAdServerTest::SetUp();
    for (const char* made :
         {"/made/creative-load", "/made/creative-tap", "/made/landing-load", "/made/landing-tap"}) {
      adServer_.server().on("GET", made, kw::testing::Reply{204, "", "image/gif", {}});
    }
    // A frame that asks for credentials (the "frame with Basic authentication" row).
    adServer_.server().on(
        "GET", "/secret",
        kw::testing::Reply{401,
                           "<p>no entry</p>",
                           "text/html",
                           {{"WWW-Authenticate", "Basic realm=\"Kernwell test\""}}});
  }

  // Whether the page told that it asks (or is about to) at `place`.
  bool asked(const std::string& place) const { return waitForRequests("/made/" + place, 0); }
  // Types "draw" and waits until the program has drawn its screen for it.
  bool draws(KernwellChild& app) {
    app.send("draw");
    ++draws_;
    const auto deadline = std::chrono::steady_clock::now() + kAdPatience;
    for (;;) {
      if (drewFor(said(), draws_)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Whether a whole screen follows the echo of the `count`th "draw".
  static bool drewFor(const std::string& output, int count) {
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
      at = output.find("> draw\n", at);
      if (at == std::string::npos) return false;
      at += 1;
    }
    const size_t opened = output.find(kRule, at);
    return opened != std::string::npos &&
           output.find(kRule, opened + std::string_view(kRule).size()) != std::string::npos;
  }

  int draws_ = 0;
};

TEST_P(PageRequestTest, NoPagesRequestHoldsTheProgram) {
  const PageRequest& request = GetParam();
  const std::string landing = adServer_.server().url("/landing");
  adServer_.server().on(
      "GET", "/landing",
      kw::testing::Reply{200, askingPage(request, "landing", ""), "text/html", {}});
  adServer_.setAdReply(
      kw::testing::Reply{200, askingPage(request, "creative", landing), "text/html", {}});
  std::unique_ptr<KernwellChild> app = launchKernwell();
  ASSERT_GT(app->pid(), 0);

  ASSERT_TRUE(asked("creative-load")) << "the creative never asked; the program said:\n" << said();
  EXPECT_TRUE(draws(*app)) << "no screen after the creative asked; the program said:\n" << said();
  app->send(kTapBanner);
  ASSERT_TRUE(asked("creative-tap")) << said();
  ASSERT_TRUE(asked("landing-load")) << "the landing page never asked:\n" << said();
  EXPECT_TRUE(draws(*app)) << "no screen after the landing page asked:\n" << said();
  app->send(kTapLandingPage);
  ASSERT_TRUE(asked("landing-tap")) << said();
  EXPECT_TRUE(draws(*app)) << "no screen after the tap on the landing page:\n" << said();

  quit(*app);
}

const PageRequest kRequests[] = {
    {"Print", "window.print();"},
    {"Alert", "alert('hello');"},
    {"Confirm", "confirm('sure?');"},
    {"Prompt", "prompt('name?');"},
    {"FileInput", "document.getElementById('file').click();"},
    {"ColourInput", "document.getElementById('colour').click();"},
    {"Geolocation", "navigator.geolocation.getCurrentPosition(function () {}, function () {});"},
    {"Notification", "Notification.requestPermission();"},
    {"Camera", "navigator.mediaDevices.getUserMedia({video: true}).catch(function () {});"},
    {"FrameWithBasicAuthentication",
     "var f = document.createElement('iframe'); f.src = '/secret';"
     " document.body.appendChild(f);"},
    // A place in the page itself, so that the page that opens it stays.
    {"WindowOpen", "window.open(location.href.split('#')[0] + '#opened', 'other');"},
};

INSTANTIATE_TEST_SUITE_P(Requests, PageRequestTest, ::testing::ValuesIn(kRequests),
                         [](const ::testing::TestParamInfo<PageRequest>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
