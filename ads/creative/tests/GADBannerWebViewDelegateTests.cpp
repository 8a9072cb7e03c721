// The slot's web-view delegate: which loads it lets through, and which failed loads fail the
// slot (only the page being rendered, and never one replaced by a newer load).
#include "AdRoadTestSupport.h"

#include "ads/creative/GADBannerWebViewDelegate.h"
#include "platform/net/URLConnection.h"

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

}  // namespace
}  // namespace ad_road
