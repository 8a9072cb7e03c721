// Start-up of the application: the tab bar from the stored order, the selected tab, the
// anchored banner and what launching wakes in the subsystems.
#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAILogger.h"
#include "analytics/GAITracker.h"
#include "app/tests/KernwellAppTest.h"
#include "crashreporter/Durodezazar.h"
#include "crashreporter/Veruvi.h"
#include "platform/net/NetworkReachability.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITableViewController.h"

namespace {

using kw::Value;

// Tab titles in tag order, with tag 1 for Browse up to tag 5 for Info, as the reversed case shows.
// Every case that falls back to the default expects exactly this list.
const std::vector<std::string> kDefaultTabs = {"Browse", "Swap Mode", "Tweak Mode", "Cydget",
                                               "Info"};

// Adds nothing of its own. Launching, running commands and reading or writing stored defaults all
// come from KernwellAppTest.
class StartUpTest : public KernwellAppTest {};

TEST_F(StartUpTest, TabsFollowTheStoredOrder) {
  struct Case {
    const char* what;
    Value stored;  // null: nothing stored
    std::vector<std::string> tabs;
  };
  // Each stored entry is a tab tag from 1 to 5, and numbers given as text count too. An array
  // whose length is not five, a value that is not an array, or an array with no known tag falls
  // back to the default. Unknown tags are dropped: for example, {2,1,7,4,5} loses the 7 and gives
  // four tabs: Swap Mode, Browse, Cydget, Info. Repeated tags give repeated tabs.
  const Case cases[] = {
      {"nothing stored", Value(), kDefaultTabs},
      {"reversed",
       Value(kw::Array{5, 4, 3, 2, 1}),
       {"Info", "Cydget", "Tweak Mode", "Swap Mode", "Browse"}},
      {"four entries", Value(kw::Array{4, 3, 2, 1}), kDefaultTabs},
      {"six entries", Value(kw::Array{5, 4, 3, 2, 1, 1}), kDefaultTabs},
      {"not an array", Value("5,4,3,2,1"), kDefaultTabs},
      {"a 0 among them",
       Value(kw::Array{3, 0, 1, 5, 4}),
       {"Tweak Mode", "Browse", "Info", "Cydget"}},
      {"a 7 among them",
       Value(kw::Array{2, 1, 7, 4, 5}),
       {"Swap Mode", "Browse", "Cydget", "Info"}},
      {"numbers as text",
       Value(kw::Array{"2", "1", "3", "4", "5"}),
       {"Swap Mode", "Browse", "Tweak Mode", "Cydget", "Info"}},
      {"repeated tag",
       Value(kw::Array{2, 2, 1, 3, 4}),
       {"Swap Mode", "Swap Mode", "Browse", "Tweak Mode", "Cydget"}},
      {"no known tag at all", Value(kw::Array{0, 6, 7, -1, 99}), kDefaultTabs},
  };
  // Every case stores its value before a fresh launch, so no case depends on the one before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storeDefault(kTabsOrderKey, c.stored);
    EXPECT_EQ(tabTitles(launch()), c.tabs);
    // A wrong order is used for this launch only: what is stored stays until a customisation.
    EXPECT_EQ(storedDefault(kTabsOrderKey), c.stored);
  }
}

// The stored order {2,2,1,3,4} puts two Swap Mode tabs at positions 0 and 1.
TEST_F(StartUpTest, RepeatedTagsGetScreensOfTheirOwn) {
  storeDefault(kTabsOrderKey, Value(kw::Array{2, 2, 1, 3, 4}));
  launch();
  const auto& tabs = delegate_->tabBarController()->viewControllers();
  ASSERT_EQ(tabs.size(), 5u);
  auto first = std::dynamic_pointer_cast<kw::UINavigationController>(tabs[0]);
  auto second = std::dynamic_pointer_cast<kw::UINavigationController>(tabs[1]);
  ASSERT_TRUE(first && second);
  // The two tabs must hold separate screen objects, not one controller shared by both, or a push
  // made in one tab would show up in the other.
  EXPECT_NE(first->topViewController(), second->topViewController());
  EXPECT_EQ(first->topViewController()->className(), "SwapModeViewController");
  EXPECT_EQ(second->topViewController()->className(), "SwapModeViewController");
  // Each keeps its own stack.
  runAll({"tab 1", "tap 0.1"});
  // Tapping row 0.1 while tab 1 is selected grows only that tab's stack, from 1 to 2. The first
  // tab stays at its root.
  EXPECT_EQ(second->viewControllers().size(), 2u);
  EXPECT_EQ(first->viewControllers().size(), 1u);
}

TEST_F(StartUpTest, TheStoredActiveTabIsSelected) {
  struct Case {
    const char* what;
    Value stored;
    std::string selected;
  };
  // An index outside 0 to 4 falls back to tab 0. The drawn tab bar line marks the selected tab as
  // "[index title]".
  const Case cases[] = {
      {"nothing stored", Value(), "[0 Browse]"},
      {"the fourth tab", Value(3), "[3 Cydget]"},
      {"an index past the tabs", Value(9), "[0 Browse]"},
      {"a negative index", Value(-1), "[0 Browse]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storeDefault(kActiveTabKey, c.stored);
    auto bar = lines(launch(), "tabs:");
    // The drawing must hold exactly one tab bar line, so the search below checks the right line.
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_NE(bar[0].find(c.selected), std::string::npos) << bar[0];
  }
}

TEST_F(StartUpTest, SelectingAndReorderingTabsIsKeptForTheNextLaunch) {
  launch();
  // Selecting a tab stores its index at once, with no relaunch needed.
  run("tab 2");
  EXPECT_EQ(storedDefault(kActiveTabKey), Value(2));
  run("tab 0");
  EXPECT_EQ(storedDefault(kActiveTabKey), Value(0));

  // The arguments list current positions in their new order. The default tags at positions 4, 1,
  // 2, 3 and 0 are 5, 2, 3, 4 and 1, which is exactly the array stored.
  run("tabs 4 1 2 3 0");
  EXPECT_EQ(lastOutcome_, kw::TextFrontEnd::Outcome::Done);
  EXPECT_EQ(storedDefault(kTabsOrderKey), Value(kw::Array{5, 2, 3, 4, 1}));
  // A customisation that moves nothing is stored all the same.
  storeDefault(kTabsOrderKey, Value());
  run("tabs 0 1 2 3 4");
  EXPECT_EQ(storedDefault(kTabsOrderKey), Value(kw::Array{5, 2, 3, 4, 1}));

  // Tab 3 is still Cydget in the new order, so both the order and the selection survive the
  // relaunch.
  run("tab 3");
  EXPECT_EQ(tabTitles(launch()),
            (std::vector<std::string>{"Info", "Swap Mode", "Tweak Mode", "Cydget", "Browse"}));
  auto bar = lines(run("draw"), "tabs:");
  EXPECT_NE(bar.at(0).find("[3 Cydget]"), std::string::npos) << bar.at(0);
}

TEST_F(StartUpTest, TheBannerSitsBelowTheNavigationBarOfEveryTab) {
  struct Case {
    const char* what;
    kw::DeviceProfile device;
    kw::CGRect frame;
    double inset;
  };
  // The banner is 320x50 on phones and 728x90 on pads, centred horizontally and placed 44 points
  // below the status bar. For example, a wide phone gives x = (390-320)/2 = 35 and y = 47+44 = 91.
  // The 20.5 status bar expects y 64, not 64.5. The inset always equals the banner height.
  const Case cases[] = {
      {"pad", profile("iPad", 768, 20), kw::CGRectMake(20, 64, 728, 90), 90},
      {"small phone", profile("iPhone", 320, 20), kw::CGRectMake(0, 64, 320, 50), 50},
      {"wide phone", profile("iPhone", 390, 47), kw::CGRectMake(35, 91, 320, 50), 50},
      {"half-point status bar", profile("iPhone", 375, 20.5), kw::CGRectMake(27.5, 64, 320, 50),
       50},
      {"pad mini", profile("iPad mini", 768, 20), kw::CGRectMake(20, 64, 728, 90), 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kw::DeviceProfile::setCurrent(c.device);
    launch();
    auto banner = delegate_->anchorBannerView();
    ASSERT_TRUE(banner);
    kw::CGRect f = banner->frame();
    EXPECT_EQ(f.origin.x, c.frame.origin.x);
    EXPECT_EQ(f.origin.y, c.frame.origin.y);
    EXPECT_EQ(f.size.width, c.frame.size.width);
    EXPECT_EQ(f.size.height, c.frame.size.height);
    // The banner sits in the tab bar controller's view rather than in any single tab, so switching
    // tabs does not remove it.
    EXPECT_EQ(banner->superview(), delegate_->tabBarController()->view());
    EXPECT_EQ(banner->autoresizingMask(), 13u);
    EXPECT_EQ(banner->backgroundColor(), kw::UIColor::clearColor());
    EXPECT_EQ(banner->adUnitID(), "jo-cvn-zcm-6577180342721971/9930302912");
    EXPECT_EQ(banner->rootViewController(), delegate_->tabBarController());
    EXPECT_EQ(banner->delegate(), delegate_);
    // This is an assert rather than an expect, because the next check dereferences the request.
    ASSERT_TRUE(banner->slot()->request());
    EXPECT_EQ(
        banner->slot()->request()->testDevices(),
        (kw::Array{"Simulator", "2f7a9c1e4b6d8053a1e7c9b2d4f60a8e",
                   "e41b8d2c7a9f0356b2d8e1c4a7f93b06", "5e0c7b2a9d41f8e36a0b5c7d2e9f14a8b6c3d0e2",
                   "c93e1a7f0b28d46e5a1c9f3b7e20d8a4f6b1c5e9"}));
    // The banner stays on every tab, and every table starts below it.
    for (int tab = 0; tab < 5; ++tab) {
      std::string drawing = run("tab " + std::to_string(tab));
      char size[64];
      // Formatting with %g prints the size as whole numbers, for example "[GADBannerView 320x50]".
      std::snprintf(size, sizeof size, "[GADBannerView %gx%g]", c.frame.size.width,
                    c.frame.size.height);
      EXPECT_NE(drawing.find(size), std::string::npos) << drawing;
      auto navigation = std::dynamic_pointer_cast<kw::UINavigationController>(
          delegate_->tabBarController()->selectedViewController());
      ASSERT_TRUE(navigation);
      // Only tabs whose top screen is a table are checked for the inset. Any other tab is skipped.
      if (auto table = std::dynamic_pointer_cast<kw::UITableViewController>(
              navigation->topViewController())) {
        EXPECT_EQ(table->tableView()->contentInset().top, c.inset);
      }
    }
  }
}

TEST_F(StartUpTest, OnlyABannerFailingForWantOfANetworkMarksTheApplicationOffline) {
  launch();
  EXPECT_FALSE(delegate_->networkError());
  auto banner = delegate_->anchorBannerView();
  auto fail = [&](int64_t code) {
    banner->slotDidFailToLoadAdContentWithError(*banner->slot(),
                                                GADRequestError::errorWithCode(code));
  };
  struct Row {
    kw::ReachabilityFlags flags;
    int64_t code;
    bool offline;
  };
  // The rows run in order on the same banner, and each failure recomputes the flag instead of
  // keeping it. After the second row marks the app offline, a no-fill error with no reachability
  // sets it back to online.
  const Row rows[] = {
      // The ad server cannot be reached but the network can (a default run): still online.
      {kw::kReachabilityFlagsReachable, kGADErrorNetworkError, false},
      {0, kGADErrorNetworkError, true},
      {0, kGADErrorNoFill, false},
      {0, kGADErrorServerError, false},
      {0, kGADErrorInvalidRequest, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    kw::NetworkReachability::setFlagsForTesting(row.flags);
    fail(row.code);
    EXPECT_EQ(delegate_->networkError(), row.offline);
  }
  // A successful load clears the offline flag set by the network failure just before it.
  kw::NetworkReachability::setFlagsForTesting(0);
  fail(kGADErrorNetworkError);
  banner->slotFinishedLoadingAdContent(*banner->slot());
  EXPECT_FALSE(delegate_->networkError());
  // Passing nullopt here, rather than the 0 used above, lifts the flags forced in this test.
  kw::NetworkReachability::setFlagsForTesting(std::nullopt);
}

TEST_F(StartUpTest, LaunchWakesTheServicesAndTheFontEngine) {
  launch();
  GAI& gai = GAI::sharedInstance();
  EXPECT_TRUE(gai.trackUncaughtExceptions());
  EXPECT_EQ(gai.dispatchInterval(), 10.0);
  EXPECT_EQ(gai.logger()->logLevel(), kGAILogLevelVerbose);
  auto tracker = gai.defaultTracker();
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->get(std::string("&tid")), "UA-48213906-3");
  EXPECT_TRUE(tracker->allowIDFACollection());

  EXPECT_TRUE(Durodezazar::sharedInstance()->isStarted());
  // The crash reporter is registered as a kit under its class name, and the kit found there is the
  // same shared instance.
  EXPECT_EQ(Veruvi::sharedSDK().kitForClassName("Durodezazar"), Durodezazar::sharedInstance());

  // The utilities created the data folders.
  EXPECT_TRUE(exists("/private/var/mobile/Library/Kernwell2/Original"));
  EXPECT_TRUE(exists("/private/var/mobile/Library/Kernwell2/Backup"));

  auto app = kw::UIApplication::sharedApplication();
  // Launching makes the delegate's main window the key window, with the tab bar controller as its
  // root.
  ASSERT_EQ(app->keyWindow(), delegate_->mainWindow());
  EXPECT_EQ(delegate_->mainWindow()->rootViewController(), delegate_->tabBarController());
  EXPECT_EQ(delegate_->tabBarController()->delegate(), delegate_);
  // Every tab bar item carries its tag and image.
  const char* images[] = {"search", "char_S", "char_T", "char_C", "information"};
  const auto& tabs = delegate_->tabBarController()->viewControllers();
  ASSERT_EQ(tabs.size(), 5u);
  // With the default order, index i holds tag i+1. The images list lines up with kDefaultTabs.
  for (size_t i = 0; i < tabs.size(); ++i) {
    SCOPED_TRACE(i);
    auto item = tabs[i]->tabBarItem();
    EXPECT_EQ(item->tag(), static_cast<int64_t>(i + 1));
    ASSERT_TRUE(item->image());
    EXPECT_EQ(item->image()->name(), images[i]);
  }
}

TEST_F(StartUpTest, EveryScreenReportsItsScreenView) {
  launch();
  // Each screen reports a view when it appears, and this includes returning to it with back. A
  // pushed screen's name extends its parent's name with " - ". The launch itself reports the first
  // tab's screen, which is why the list starts with the Browse entry before any command runs.
  runAll({"tab 1", "tap 2.1", "back", "tap 0.1", "tap 0.1", "back", "back", "tab 4"});
  EXPECT_EQ(screenViews(), (std::vector<std::string>{
                               "Browser - Browse fonts", "Swap Mode", "Swap Mode - Chinese",
                               "Swap Mode", "Swap Mode - Advanced", "Swap Mode - Advanced - Detail",
                               "Swap Mode - Advanced", "Swap Mode", "Info"}));
}

}  // namespace
