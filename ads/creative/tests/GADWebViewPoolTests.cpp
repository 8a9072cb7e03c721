// The pool of wrapped web views: its capacity from the user defaults, blanking before reuse
// (at most three at a time, only "about:blank" may load, a page that still shows something is
// not kept), no history carried into the next ad, and a memory warning emptying it; and the
// ad web view's own settings, touches and orientation pushes.
#include <signal.h>

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/creative/GADCacheSet.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/device/UserDefaults.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using ad_road::waitFor;

class WebViewPoolTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    server_.on("GET", "/page*",
               kw::testing::Reply{200, "<title>P</title><body>ad</body>", "text/html", {}});
  }
  // An ad web view that has shown two pages, then goes away.
  kw::UIWebView* useAndDropAView() {
    auto view = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
    auto delegate = std::make_shared<LoadCounter>();
    view->setDelegate(delegate);
    for (const char* path : {"/page1", "/page2"}) {
      const int before = delegate->finished;
      view->loadRequest(kw::web::requestWithURL(server_.url(path)));
      EXPECT_TRUE(waitFor([&] { return delegate->finished > before; }));
    }
    EXPECT_TRUE(view->webView()->canGoBack());
    return view->webView().get();
  }
  // Takes views from the pool until the one wrapping `used` comes. Views that an earlier test
  // let go late may reach the pool too; those are kept aside so that they are not pooled again.
  std::shared_ptr<GADRenderedWebView> takeFromThePool(const kw::UIWebView* used, kw::CGRect frame) {
    std::shared_ptr<GADRenderedWebView> taken;
    const bool came = waitFor([&] {
      while (!taken && GADRenderedWebView::webViewCache()->count() > 0) {
        auto next = GADRenderedWebView::make(frame);
        if (next->webView().get() == used)
          taken = std::move(next);
        else
          others_.push_back(std::move(next));
      }
      return taken != nullptr;
    });
    EXPECT_TRUE(came) << "the used web view never reached the pool";
    return taken;
  }
  struct LoadCounter : GADWebViewDelegate {
    void webViewDidFinishLoad(GADWebView&) override { ++finished; }
    int finished = 0;
  };

  kw::testing::LocalHttpServer server_;
  std::vector<std::shared_ptr<GADRenderedWebView>> others_;
};

TEST_F(WebViewPoolTest, CapacityComesFromTheUserDefaultsWithinZeroToNine) {
  struct Case {
    std::optional<kw::Value> stored;
    uint64_t capacity;
  };
  const Case cases[] = {{std::nullopt, 4}, {kw::Value(10), 4}, {kw::Value(-1), 4},
                        {kw::Value(0), 0}, {kw::Value(9), 9},  {kw::Value("2"), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored->description() : "absent");
    auto& defaults = kw::UserDefaults::standard();
    if (c.stored) {
      defaults.setObject(*c.stored, "gad_web_view_cache_max_capacity");
    } else {
      defaults.removeObjectForKey("gad_web_view_cache_max_capacity");
    }
    EXPECT_EQ(GADRenderedWebView::webViewCacheCapacity(), c.capacity);
  }
  // Read once per process: a later change waits for the next start.
  EXPECT_EQ(GADRenderedWebView::webViewCache()->maxCapacity(), 2u);
  kw::UserDefaults::standard().setInteger(7, "gad_web_view_cache_max_capacity");
  EXPECT_EQ(GADRenderedWebView::webViewCache()->maxCapacity(), 2u);
}

TEST_F(WebViewPoolTest, AReusedWebViewIsBlankAndHasNoHistory) {
  kw::UIWebView* used = useAndDropAView();
  auto next = takeFromThePool(used, kw::CGRectMake(0, 0, 300, 250));
  ASSERT_TRUE(next);
  // Taken out, not shared: the pool no longer holds it.
  auto cache = GADRenderedWebView::webViewCache();
  for (auto left = cache->anyObject(); left; left = cache->anyObject()) EXPECT_NE(left.get(), used);
  EXPECT_FALSE(next->webView()->canGoBack());
  EXPECT_FALSE(next->webView()->canGoForward());
  EXPECT_EQ(next->webView()->stringByEvaluatingJavaScriptFromString("document.body.innerHTML"), "");
  EXPECT_EQ(next->webView()->frame().size.width, 300);
  EXPECT_EQ(next->webView()->delegate().get() != nullptr, true);
}

TEST_F(WebViewPoolTest, AWebViewOfABannerThatNeverShowedComesBackVisible) {
  kw::UIWebView* used = nullptr;
  {
    // A banner stays hidden until its ad renders; this one goes away before that.
    auto banner = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
    banner->configureAsBannerAdView();
    ASSERT_TRUE(banner->isHidden());
    auto delegate = std::make_shared<LoadCounter>();
    banner->setDelegate(delegate);
    banner->loadRequest(kw::web::requestWithURL(server_.url("/page1")));
    ASSERT_TRUE(waitFor([&] { return delegate->finished > 0; }));
    used = banner->webView().get();
  }
  auto next = takeFromThePool(used, kw::CGRectMake(0, 0, 320, 480));
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->isHidden());
  EXPECT_FALSE(next->webView()->isHidden());
  auto delegate = std::make_shared<LoadCounter>();
  next->setDelegate(delegate);
  next->loadRequest(kw::web::requestWithURL(server_.url("/page2")));
  ASSERT_TRUE(waitFor([&] { return delegate->finished > 0; }));
  // A touch on the page reaches the page, not the view around it.
  const kw::UIEvent touch(kw::UIEventTypeTouches);
  EXPECT_EQ(next->hitTest(kw::CGPointMake(10, 10), &touch).get(), next->webView().get());
}

TEST_F(WebViewPoolTest, APoolOfZeroKeepsNothing) {
  kw::UserDefaults::standard().setInteger(0, "gad_web_view_cache_max_capacity");
  useAndDropAView();
  kw::RunLoop::main().pump();
  auto next = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
  EXPECT_FALSE(next->webView()->canGoBack());  // a fresh one
  EXPECT_EQ(GADRenderedWebView::webViewCache()->count(), 0u);
}

TEST_F(WebViewPoolTest, AWebViewWhoseBlankPageStillShowsSomethingIsNotKept) {
  auto pool = std::make_shared<GADWebViewCacheSet>(4);
  auto webView = std::make_shared<kw::UIWebView>(kw::CGRectMake(0, 0, 10, 10));
  webView->loadRequest(kw::web::requestWithURL(server_.url("/page")));
  ASSERT_TRUE(waitFor([&] { return webView->title() == "P"; }));
  // The blank load is held back, so the page reported as blanked still shows the ad.
  pool->clearWebView(webView);
  webView->stopLoading();
  EXPECT_EQ(pool->clearingCount(), 1u);
  pool->webViewDidFinishLoad(*webView);
  EXPECT_EQ(pool->clearingCount(), 0u);
  EXPECT_EQ(webView->delegate(), nullptr);
  kw::RunLoop::main().pump();
  EXPECT_EQ(pool->count(), 0u);
}

// A page that does not answer when its blanking ends (its web process does not run) is not
// taken for a blank one: its silence says nothing of what it shows.
TEST_F(WebViewPoolTest, AWebViewThatDoesNotAnswerWhenItsBlankingEndsIsNotKept) {
  kw::UIWebView::setTimeoutsForTesting(kw::UIWebView::scriptTimeout(), 3600);
  auto pool = std::make_shared<GADWebViewCacheSet>(4);
  auto webView = std::make_shared<kw::UIWebView>(kw::CGRectMake(0, 0, 10, 10));
  webView->loadHTMLString("", "");
  ASSERT_TRUE(waitFor([&] {
    return webView->webProcessIdentifier() > 0 &&
           webView->stringByEvaluatingJavaScriptFromString("document.body.innerHTML + '|'") == "|";
  }));
  const int process = webView->webProcessIdentifier();
  pool->clearWebView(webView);
  webView->stopLoading();
  ASSERT_EQ(::kill(process, SIGSTOP), 0);
  pool->webViewDidFinishLoad(*webView);
  ASSERT_EQ(::kill(process, SIGCONT), 0);
  kw::RunLoop::main().pump();
  EXPECT_EQ(pool->count(), 0u);
}

TEST_F(WebViewPoolTest, AtMostThreeAreBlankedAtATimeAndOnlyAboutBlankLoads) {
  auto pool = std::make_shared<GADWebViewCacheSet>(9);
  std::vector<std::shared_ptr<kw::UIWebView>> views;
  for (int i = 0; i < 4; ++i) {
    views.push_back(std::make_shared<kw::UIWebView>(kw::CGRectMake(0, 0, 10, 10)));
    pool->clearWebView(views.back());
  }
  EXPECT_EQ(pool->clearingCount(), 3u);  // the fourth is dropped
  EXPECT_EQ(views[3]->delegate(), nullptr);
  EXPECT_FALSE(pool->webViewShouldStartLoadWithRequest(
      *views[0], kw::web::requestWithURL(server_.url("/page")), kw::UIWebViewNavigationTypeOther));
  ASSERT_TRUE(waitFor([&] { return pool->clearingCount() == 0; }));
  EXPECT_EQ(pool->count(), 3u);
  kw::NotificationCenter::defaultCenter().post(
      kw::UIApplicationDidReceiveMemoryWarningNotification);
  EXPECT_EQ(pool->count(), 0u);
}

TEST_F(WebViewPoolTest, TheCapacityBoundsWhatIsKept) {
  GADCacheSet<int> pool(2);
  for (int i = 0; i < 3; ++i) pool.addObject(std::make_shared<int>(i));
  EXPECT_EQ(pool.count(), 2u);
  EXPECT_NE(pool.anyObject(), nullptr);
  EXPECT_NE(pool.anyObject(), nullptr);
  EXPECT_EQ(pool.anyObject(), nullptr);
}

// Web views may only be let go on the main thread: nothing the pool drops or keeps dies on its
// queue's thread, neither a view it has no room for nor those it kept when it goes itself.
TEST_F(WebViewPoolTest, WhatThePoolLetsGoIsLetGoOnTheMainThread) {
  struct Deaths {
    std::mutex mutex;
    std::vector<bool> onMainThread;
    size_t count() {
      std::lock_guard lock(mutex);
      return onMainThread.size();
    }
  };
  struct Witness {
    explicit Witness(std::shared_ptr<Deaths> told) : deaths(std::move(told)) {}
    ~Witness() {
      std::lock_guard lock(deaths->mutex);
      deaths->onMainThread.push_back(kw::RunLoop::isMainThread());
    }
    std::shared_ptr<Deaths> deaths;
  };
  struct Case {
    const char* name;
    size_t added;
    bool waitForTheAdds;
  };
  const Case cases[] = {
      {"one more than there is room for", 2, true},
      {"the pool goes while its add is under way", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto deaths = std::make_shared<Deaths>();
    auto pool = std::make_unique<GADCacheSet<Witness>>(1);
    for (size_t i = 0; i < c.added; ++i) pool->addObject(std::make_shared<Witness>(deaths));
    if (c.waitForTheAdds) {
      EXPECT_EQ(pool->count(), 1u);
    }
    pool.reset();
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return deaths->count() == c.added; }));
    std::lock_guard lock(deaths->mutex);
    EXPECT_EQ(deaths->onMainThread, std::vector<bool>(c.added, true));
  }
}

// A delegate that lets the last hold on the view go while it hears of the finished load still
// finds the view whole until it returns; the view goes afterwards.
TEST_F(WebViewPoolTest, AViewLetGoInsideItsLoadCallbackLivesUntilTheCallbackReturns) {
  struct Dropper : GADWebViewDelegate {
    void webViewDidFinishLoad(GADWebView& view) override {
      held.reset();
      view.setDidReceiveLoadEvent(true);
      finished = view.didReceiveLoadEvent();
    }
    std::shared_ptr<GADWebView> held;
    bool finished = false;
  };
  auto dropper = std::make_shared<Dropper>();
  std::weak_ptr<GADRenderedWebView> weak;
  {
    auto view = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
    weak = view;
    view->setDelegate(dropper);
    dropper->held = view;
    view->loadRequest(kw::web::requestWithURL(server_.url("/page1")));
  }
  ASSERT_TRUE(waitFor([&] { return dropper->finished; }));
  EXPECT_TRUE(weak.expired());
}

TEST_F(WebViewPoolTest, TouchesCountOnlyOnTheVisibleView) {
  auto view = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
  kw::UIEvent touch(kw::UIEventTypeTouches);
  view->hitTest(kw::CGPointMake(400, 10), &touch);  // outside
  EXPECT_FALSE(view->touched());
  view->setHidden(true);
  view->hitTest(kw::CGPointMake(10, 10), &touch);
  EXPECT_FALSE(view->touched());
  view->setHidden(false);
  kw::UIEvent motion(kw::UIEventTypeMotion);
  view->hitTest(kw::CGPointMake(10, 10), &motion);
  EXPECT_FALSE(view->touched());
  view->hitTest(kw::CGPointMake(10, 10), &touch);
  EXPECT_TRUE(view->touched());
}

TEST_F(WebViewPoolTest, OrientationsOutsideOneToFourOrUnchangedEvaluateNothing) {
  auto view = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
  auto delegate = std::make_shared<LoadCounter>();
  view->setDelegate(delegate);
  view->loadHTMLString(
      "<script>var changes = 0; window.addEventListener('orientationchange', "
      "function () { changes++; });</script>",
      server_.url("/page"));
  ASSERT_TRUE(waitFor([&] { return delegate->finished == 1; }));
  view->forceRotateToOrientation(3);
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("window.orientation + '/' + changes"),
            "90/1");
  for (int64_t ignored : {0, 5, 3}) view->forceRotateToOrientation(ignored);
  view->didRotateToOrientation(4);
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("window.orientation + '/' + changes"),
            "-90/1");
  EXPECT_EQ(view->orientation(), 4);
}

}  // namespace
