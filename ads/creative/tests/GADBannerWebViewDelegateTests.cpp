// The slot's web-view delegate: which loads it lets through, and which failed loads fail the
// slot (only the page being rendered, and never one replaced by a newer load).
#include "AdRoadTestSupport.h"

#include "ads/core/stats/GADStatisticDictionary.h"
#include "ads/creative/GADBannerWebViewDelegate.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/device/UserDefaults.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"

namespace ad_road {
namespace {

TEST_F(AdRoadTest, TheCreativesOwnLoadsPassAndMessagesAndOtherSchemesDoNot) {
  auto slot = GADSlot::make(kw::CGRectMake(0, 0, 320, 50));
  GADBannerWebViewDelegate delegate(slot);
  const std::pair<const char*, bool> cases[] = {
      {"https://ads.localhost/creative", true},
      {"http://ads.localhost/", true},
      {"about:blank", true},
      {"gmsg://x/close", false},
      {"tel:123", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    kw::URLRequest request;
    request.url = url;
    EXPECT_EQ(delegate.webViewShouldStartLoadWithRequest(*slot->webView(), request, 0), allowed)
        << url;
  }
}

TEST_F(AdRoadTest, OnlyTheRenderedPagesOwnFailureFailsTheSlot) {
  struct Case {
    const char* name;
    int64_t code;
    bool rendering;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"network failure while rendering", -1004, true, {"failed 2"}},
      {"replaced by a newer load", kw::kURLErrorCancelled, true, {}},
      {"failure outside rendering", -1004, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Banner banner = makeBanner();
    GADSlot& slot = *banner.view->slot();
    slot.willRequestAdURL();
    slot.willFetchAdContent();
    if (c.rendering) slot.willStartAdRendering();
    kw::Error error{"NSURLErrorDomain", c.code, {}};
    slot.webViewDelegate()->webViewDidFailLoadWithError(*slot.webView(), error);
    EXPECT_EQ(banner.delegate->events, c.events);
    slot.cancelPendingActions();
    EXPECT_EQ(interceptorCount(), 0);
  }
}

struct RecordingOpener : GADOpener {
  void openApp(const std::string& url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

// A person's tap on a link of a rendered banner is a click: the slot counts it, the ad server's
// click URLs carry the click signal, and the page stays where it is; a tap right after the load
// or without a touch of the ad is routed as a navigation of the creative's own.
TEST_F(AdRoadTest, ATapOnALinkOfTheRenderedAdReachesTheSlotAsAClick) {
  kw::ScopedManualClock clock;
  kw::UserDefaults::standard().setObject(kw::Value(std::string("127.0.0.1")), "as_domains");
  const std::string adServerClick = server_->server().url("/aclk?ai=ticket&adurl=x");
  const std::string thirdParty = "http://shop.localhost/product";
  struct Case {
    const char* name;
    std::string href;
    double secondsAfterLoad;
    bool touched;
    int64_t clicks;
    std::string openedPrefix;  // "" when nothing is opened
    std::string openedSuffix;
  };
  const std::string signed_ = server_->server().url("/aclk?ai=ticket&ms=");
  const Case cases[] = {
      {"ad server click", adServerClick, 1.0, true, 1, signed_, "&adurl=x"},
      {"third-party click", thirdParty, 1.0, true, 1, thirdParty, thirdParty},
      {"too soon after the load", thirdParty, 0.1, true, 0, "", ""},
      {"never touched", thirdParty, 1.0, false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Banner banner = makeBanner();
    banner.view->loadRequest(GADRequest::request());
    ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
    fetches_->clear();
    auto slot = banner.view->slot();
    auto ad = std::make_shared<GADAd>();
    ad->setAdHTML("<a id='link' href='" + c.href + "' style='display:block;height:40px'>go</a>");
    ad->setAdBaseURL(server_->server().url("/creative/"));
    ad->setResponseType(kGADAdResponseTypeHTML);
    slot->adFetcherDidFetchAd(ad);
    ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
    kw::RunLoop::main().pump();

    auto opener = std::make_shared<RecordingOpener>();
    auto delegate = std::make_shared<GADBannerWebViewDelegate>(slot, opener);
    auto view = std::static_pointer_cast<GADRenderedWebView>(slot->webView());
    view->setDelegate(delegate);
    clock.advanceSeconds(c.secondsAfterLoad);
    view->setTouched(c.touched);
    ASSERT_TRUE(view->webView()->tapElementWithId("link"));
    // A click is refused and opened; any other navigation becomes the view's ad URL.
    ASSERT_TRUE(waitFor([&] { return !opener->opened.empty() || view->URL() == c.href; }));
    kw::RunLoop::main().pump();

    auto clicks = slot->ad()->statistics()->objectForKey("pcc");
    EXPECT_EQ(clicks ? clicks->integerValue() : 0, c.clicks);
    if (c.openedPrefix.empty()) {
      EXPECT_TRUE(opener->opened.empty());
    } else {
      ASSERT_EQ(opener->opened.size(), 1u);
      EXPECT_TRUE(opener->opened[0].starts_with(c.openedPrefix)) << opener->opened[0];
      EXPECT_TRUE(opener->opened[0].ends_with(c.openedSuffix)) << opener->opened[0];
      EXPECT_EQ(view->webView()->request()->url, server_->server().url("/creative/"));
    }
    slot->cancelPendingActions();
  }
}

}  // namespace
}  // namespace ad_road
