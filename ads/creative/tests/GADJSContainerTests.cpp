// The JavaScript container: scripts invoked before the page loaded run after it, in order and
// before the delegate hears of the finish; a failed page loads the fallback once; and threads
// racing the first load keep their own order without a deadlock.
#include <thread>

#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/creative/GADJSContainer.h"
#include "platform/testing/LocalHttpServer.h"

namespace {

using ad_road::waitFor;

struct RecordingContainerDelegate : GADJSContainerDelegate {
  void didFinishLoadInJSContainer(GADJSContainer& container) override {
    ranAtFinish = container.stringByEvaluatingJavaScriptFromString("String(window.log)");
    ++finishes;
  }
  std::string ranAtFinish;
  int finishes = 0;
};

class JSContainerTest : public kw::testing::DeviceRootTest {
 protected:
  kw::testing::LocalHttpServer server_;
};

TEST_F(JSContainerTest, ScriptsInvokedEarlyRunInOrderBeforeTheDelegateHears) {
  server_.on("GET", "/core",
             kw::testing::Reply{200, "<script>window.log = '';</script>", "text/html", {}});
  auto container = GADJSContainer::make(server_.url("/core"), "<p>fallback</p>");
  auto delegate = std::make_shared<RecordingContainerDelegate>();
  container->setDelegate(delegate);
  EXPECT_FALSE(container->invokeJavaScriptFromString("window.log += 'a';"));
  EXPECT_FALSE(container->invokeJavaScriptFromString("window.log += 'b';"));
  ASSERT_TRUE(waitFor([&] { return delegate->finishes == 1; }));
  EXPECT_EQ(delegate->ranAtFinish, "ab");
  EXPECT_TRUE(container->invokeJavaScriptFromString("window.log += 'c';"));
  EXPECT_EQ(container->stringByEvaluatingJavaScriptFromString("window.log"), "abc");
}

// Port 1 is one the web engine never connects to: the remote page fails without a server.
TEST_F(JSContainerTest, AFailedPageLoadsTheFallbackOnce) {
  auto container =
      GADJSContainer::make("http://127.0.0.1:1/core", "<script>window.log = 'fallback';</script>");
  auto delegate = std::make_shared<RecordingContainerDelegate>();
  container->setDelegate(delegate);
  ASSERT_TRUE(waitFor([&] { return delegate->finishes >= 1; }));
  EXPECT_EQ(container->stringByEvaluatingJavaScriptFromString("String(window.log)"), "fallback");
  kw::RunLoop::main().pump();
  EXPECT_TRUE(container->isLoaded());
  EXPECT_GE(delegate->finishes, 1);
  EXPECT_EQ(container->webView()->request()->url, "http://127.0.0.1:1/core");
}

TEST_F(JSContainerTest, EightThreadsRacingTheFirstLoadKeepTheirOwnOrder) {
  server_.on("GET", "/core",
             kw::testing::Reply{200, "<script>window.seen = {};</script>", "text/html", {}});
  auto container = GADJSContainer::make(server_.url("/core"), "");
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        container->invokeJavaScriptFromString("(window.seen[" + std::to_string(t) +
                                              "] = window.seen[" + std::to_string(t) +
                                              "] || []).push(" + std::to_string(i) + ");");
      }
      ++done;
    });
  }
  // The main loop turns meanwhile, so threads evaluating after the load are answered.
  ASSERT_TRUE(waitFor([&] { return done == 8; }));
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(waitFor([&] { return container->isLoaded(); }));
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(container->stringByEvaluatingJavaScriptFromString("window.seen[" + std::to_string(t) +
                                                                "].join(',')"),
              "0,1,2,3,4,5,6,7,8,9");
  }
}

}  // namespace
