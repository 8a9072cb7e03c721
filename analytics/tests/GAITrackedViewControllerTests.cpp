// A tracked screen sends one screen view each time it comes on screen, through its own tracker
// or the default one, and nothing without a screen name.
#include "analytics/GAITrackedViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWindow.h"

namespace {

// A tracker whose public set and send only count calls, while gai_set and gai_send keep what they
// receive. This shows which entry points the screen uses.
class RecordingTracker : public GAITracker {
 public:
  void set(const Text&, const Text&) override { publicCalls++; }
  std::optional<std::string> get(const Text&) override { return std::nullopt; }
  void send(const kw::Dictionary&) override { publicCalls++; }
  std::string name() const override { return "recording"; }
  bool allowIDFACollection() const override { return false; }
  void setAllowIDFACollection(bool) override {}
  void gai_set(const Text& key, const Text& value) override {
    sets.emplace_back(key.value_or("<none>"), value.value_or("<none>"));
  }
  void gai_send(const kw::Dictionary& hit) override { hits.push_back(hit); }

  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<kw::Dictionary> hits;
  int publicCalls = 0;
};

class TrackedScreen : public ::testing::Test {
 protected:
  // Wraps the screen in a navigation controller, makes that the window's root, and makes the
  // window key and visible. This brings the screen on screen and makes it send its view.
  void show(const std::shared_ptr<kw::UIViewController>& root) {
    nav_ = std::make_shared<kw::UINavigationController>(root);
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
  }
  std::shared_ptr<kw::UIWindow> window_ =
      std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 568));
  std::shared_ptr<kw::UINavigationController> nav_;
};

TEST_F(TrackedScreen, SendsOneScreenViewPerAppearanceWithoutUsageCodes) {
  auto tracker = std::make_shared<RecordingTracker>();
  auto screen = std::make_shared<GAITrackedViewController>();
  screen->setScreenName("Swap Mode - Chinese");
  screen->setTracker(tracker);
  show(screen);

  // One appearance gives one hit: the screen name is set as "&cd" first, then an "appview" hit is
  // sent. Both go through the gai_ calls and none through the public ones.
  ASSERT_EQ(tracker->hits.size(), 1u);
  EXPECT_EQ(tracker->sets.front(),
            std::make_pair(std::string("&cd"), std::string("Swap Mode - Chinese")));
  EXPECT_EQ(tracker->hits.front(), kw::dict({{"&t", "appview"}}));
  EXPECT_EQ(tracker->publicCalls, 0);

  // Pushing another controller covers the screen, and popping it brings the screen back, which
  // counts as a second appearance.
  nav_->pushViewController(std::make_shared<kw::UIViewController>(), false);
  nav_->popViewControllerAnimated(false);
  EXPECT_EQ(tracker->hits.size(), 2u);
}

TEST_F(TrackedScreen, WithoutAScreenNameLogsAndSendsNothing) {
  auto logger = analytics_test::installRecordingLogger();
  auto tracker = std::make_shared<RecordingTracker>();
  auto screen = std::make_shared<GAITrackedViewController>();
  screen->setTracker(tracker);
  show(screen);

  // Without a name nothing is sent, and exactly one info line says so.
  EXPECT_TRUE(tracker->hits.empty());
  EXPECT_EQ(logger->count(kGAILogLevelInfo, "Tracked view controller missing view name."), 1u);
}

}  // namespace
