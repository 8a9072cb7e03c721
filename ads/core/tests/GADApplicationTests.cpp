// The application object: session, start-up through registerAdsCoreClasses and the launch
// notice, the store-controller cache with server-sized limits, navigation schemes, metadata.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADSession.h"
#include "ads/core/util/GADMacros.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/uikit/UIApplication.h"

namespace {

// Log checker that records each message, so the test can count the lines and inspect their text.
class LogLines final : public GADLogChecker {
 public:
  void message(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Fixture on a device root. TearDown clears the log checker first, so later tests do not log into
// this test's list.
class GADApplicationTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    GADMacros::setLogChecker(nullptr);
    DeviceRootTest::TearDown();
  }
};

// The session ID's string form is its decimal number. Application statistics start with that
// string under "session_id" and with -1 under "preqs".
TEST_F(GADApplicationTest, SessionAndInitialStatistics) {
  GADApplication& application = GADApplication::sharedApplication();
  const std::string id = application.currentSession()->sessionIDAsString();
  EXPECT_EQ(id, std::to_string(application.currentSession()->sessionID()));
  EXPECT_EQ(application.statistics()->objectForKey("session_id"), kw::Value(id));
  EXPECT_EQ(application.statistics()->objectForKey("preqs"), kw::Value(-1));
  // Each session draws its own identifier.
  EXPECT_NE(GADSession().sessionID(), GADSession().sessionID());
  GADSession session;
  // The largest 64-bit unsigned value prints as its full unsigned decimal, so the ID is never
  // shown as a signed number.
  session.setSessionID(18446744073709551615u);
  EXPECT_EQ(session.sessionIDAsString(), "18446744073709551615");
}

// Order matters here. Loading before registration logs one message and hooks nothing, and after
// registration the load hooks run without logging again.
TEST_F(GADApplicationTest, LoadStepWaitsForTheLaunchOnlyWhenTheClassesAreRegistered) {
  auto log = std::make_shared<LogLines>();
  GADMacros::setLogChecker(log);
  // Not registered: the message, and no launch hook.
  GADApplication::load();
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_TRUE(log->lines[0].starts_with("Category methods are not loaded."));
  EXPECT_NE(log->lines[0].find("-force_load"), std::string::npos);
  // Posted before any hook exists, so the launch is not recorded.
  kw::NotificationCenter::defaultCenter().post(kw::UIApplicationDidFinishLaunchingNotification);
  EXPECT_FALSE(GADApplication::sharedApplication().appFinishedLaunching());

  registerAdsCoreClasses();
  ASSERT_NE(kw::ClassRegistry::classNamed("GADApplication"), nullptr);
  EXPECT_NE(kw::ClassRegistry::classNamed("GADDevice"), nullptr);
  // Runs the registered load hooks, which now hook the launch notice without a second log line.
  kw::ClassRegistry::runLoadHooks();
  EXPECT_EQ(log->lines.size(), 1u);
  GADApplication& application = GADApplication::sharedApplication();
  // The application already counts as active before the launch, and it then follows the background
  // and foreground changes.
  EXPECT_TRUE(application.isAppActive());
  auto app = kw::UIApplication::sharedApplication();
  app->launch();
  EXPECT_TRUE(application.appFinishedLaunching());
  EXPECT_TRUE(application.isAppActive());
  app->enterBackground();
  EXPECT_FALSE(application.isAppActive());
  app->enterForeground();
  EXPECT_TRUE(application.isAppActive());
}

// The counter is static so the capture-free lambda can reach it. A repeated call and a call after
// resetForTesting add nothing, so the activities run at most once per process.
TEST_F(GADApplicationTest, EarlyActivitiesRunOnceWhicheverComesFirst) {
  static int runs = 0;
  GADApplication::addEarlyActivity([] { ++runs; });
  GADApplication::sharedApplication().runEarlyActivities();
  GADApplication::sharedApplication().runEarlyActivities();
  GADApplication::resetForTesting();
  GADApplication::sharedApplication().runEarlyActivities();
  // Once per process: 1 when this test made them run, 0 when an earlier test of the process
  // already did.
  EXPECT_LE(runs, 1);
}

// The cache starts with room for one. Fetching a controller removes it, so a second fetch gets
// null, and a null controller or a missing product ID is never stored.
TEST_F(GADApplicationTest, StoreControllerCacheHandsOutEachControllerOnce) {
  GADApplication& application = GADApplication::sharedApplication();
  EXPECT_EQ(application.storeProductViewControllerCacheLimitForTesting(), 1u);
  auto controller = std::make_shared<kw::UIViewController>();
  application.finishedUsingStoreProductViewController(controller, "42");
  EXPECT_EQ(application.cachedStoreProductViewControllerForProductID("42"), controller);
  EXPECT_EQ(application.cachedStoreProductViewControllerForProductID("42"), nullptr);
  EXPECT_EQ(application.cachedStoreProductViewControllerForProductID(std::nullopt), nullptr);
  application.finishedUsingStoreProductViewController(nullptr, "42");
  application.finishedUsingStoreProductViewController(controller, std::nullopt);
  EXPECT_EQ(application.cachedStoreProductViewControllerForProductID("42"), nullptr);

  // Room for one: the newer controller pushes the older out.
  application.finishedUsingStoreProductViewController(std::make_shared<kw::UIViewController>(),
                                                      "a");
  application.finishedUsingStoreProductViewController(std::make_shared<kw::UIViewController>(),
                                                      "b");
  EXPECT_EQ(application.cachedStoreProductViewControllerForProductID("a"), nullptr);
  EXPECT_NE(application.cachedStoreProductViewControllerForProductID("b"), nullptr);

  // Sizes from the server: 0 drops the cache until a size comes again; negative sizes are
  // ignored; large ones capped.
  struct Step {
    int64_t size;
    std::optional<uint64_t> limit;
  };
  // The steps are: 3 sets 3; -1 keeps 3; 1000 is capped at 16; 0 removes the limit, and a
  // controller stored then is not handed back; -5 keeps no limit; 2 brings back a limit of 2.
  const Step steps[] = {{3, 3}, {-1, 3}, {1000, 16}, {0, std::nullopt}, {-5, std::nullopt}, {2, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.size);
    application.setDiscardableStoreProductViewControllerAppCacheMaxSize(step.size);
    EXPECT_EQ(application.storeProductViewControllerCacheLimitForTesting(), step.limit);
    if (step.size == 0) {
      application.finishedUsingStoreProductViewController(controller, "42");
      EXPECT_EQ(application.cachedStoreProductViewControllerForProductID("42"), nullptr);
    }
  }
}

// Schemes are lowercased, non-text entries such as 7 are dropped, and the rest are merged into the
// built-in set.
TEST_F(GADApplicationTest, NavigationSchemesAndMetadata) {
  GADApplication& application = GADApplication::sharedApplication();
  EXPECT_EQ(application.normalizedWebViewNavigationSchemes(
                kw::Array{kw::Value("HTTP"), kw::Value(7), kw::Value("Market")}),
            (std::set<std::string>{"http", "https", "file", "about", "publishertoolbar", "gmsg",
                                   "market"}));
  EXPECT_EQ(application.iTunesMetadataPath(), "/private/var/mobile/iTunesMetadata.plist");
  // Under the test device root the metadata reads as an empty dictionary.
  EXPECT_EQ(application.iTunesMetadata(), kw::Dictionary());
}

}  // namespace
