/*
 * Smoke test: a web view loads an HTML string, and once loading ends, JavaScript reads back the
 * parsed title.
 */
#include <gtest/gtest.h>

#include "platform/testing/Spin.h"
#include "platform/web/UIWebView.h"

namespace kw {
namespace {
TEST(UIWebViewSmoke, Loads) {
  auto view = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 50));
  view->loadHTMLString("<title>T</title><body>hello</body>", "");
  // Loading finishes asynchronously, so the main loop is spun until isLoading turns false; ASSERT
  // ends the test if it never does.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !view->isLoading(); }));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "T");
}
}  // namespace
}  // namespace kw
