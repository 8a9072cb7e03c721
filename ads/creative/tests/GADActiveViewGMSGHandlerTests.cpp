// The creative's own Vodira Dira messages: only "isVisible" "1" makes its web view visible,
// the observer hears of every change, and the unload ping is remembered.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/web/GADWebView.h"
#include "ads/creative/GADCreativeGMSGHandlers.h"
#include "platform/web/WebRequest.h"

namespace {

class VisibilityObserver : public GADWebViewActiveViewMonitoring {
 public:
  void webViewDidChangeActiveViewVisibility(GADWebView& webView) override {
    seen.push_back(webView.activeViewVisibility());
  }
  std::vector<bool> seen;
};

TEST(ActiveViewGMSGHandlerTest, VisibilityAndUnloadMessagesOfTheCreative) {
  auto view = std::make_shared<GADWebView>();
  auto observer = std::make_shared<VisibilityObserver>();
  view->setActiveViewObserver(observer);
  GADActiveViewGMSGHandler handler;
  struct Case {
    const char* url;
    bool visible;
  };
  const Case cases[] = {
      {"gmsg://ads/visibilityChanged?isVisible=1", true},
      {"gmsg://ads/visibilityChanged?isVisible=true", false},
      {"gmsg://ads/visibilityChanged?isVisible=1", true},
      {"gmsg://ads/visibilityChanged", false},
      {"gmsg://ads/visibilityChanged?isVisible=0;isVisible=1", true},
      {"gmsg://ads/visibilityChanged?isvisible=1", false},
  };
  std::vector<bool> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_TRUE(handler.handleRequest(kw::web::requestWithURL(c.url), view));
    EXPECT_EQ(view->activeViewVisibility(), c.visible);
    expected.push_back(c.visible);
  }
  EXPECT_EQ(observer->seen, expected);

  EXPECT_FALSE(view->activeViewUnloadPingReceived());
  EXPECT_TRUE(
      handler.handleRequest(kw::web::requestWithURL("gmsg://ads/untrackActiveViewUnit"), view));
  EXPECT_TRUE(view->activeViewUnloadPingReceived());
  // A message without its web view changes nothing and does not crash.
  EXPECT_TRUE(handler.handleRequest(
      kw::web::requestWithURL("gmsg://ads/visibilityChanged?isVisible=1"), nullptr));
}

}  // namespace
