// The settings road of the submission controller against a real server on 127.0.0.1, in a
// fresh device root on a manual clock: directories, the endpoint and its cache, loading,
// retrying, onboarding and the launch that needs nothing from the server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "crashreporter/CLSSDKController.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/tests/ServerFixture.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "platform/text/Digest.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

using clstest::plist;
using clstest::reply;

class Recorder : public CLSSDKControllerDelegate {
 public:
  // Report processing ran (with no records, it ends with an empty outbox).
  void controllerCompletedSubmissions(CLSSDKController&) override { ++completed; }
  void controllerWillProcessFile(CLSSDKController&, const std::shared_ptr<CLSCrashFile>&) override {
  }
  void controllerCollectProcesses(CLSSDKController&, bool) override {}
  void controllerDidLoadSettings(const std::shared_ptr<CLSSettings>& settings) override {
    if (settings) ++loaded;
  }
  std::atomic<int> loaded{0};
  std::atomic<int> completed{0};
};

class CLSSDKControllerTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    CLSUserDefaults::resetForTesting();
    unsetenv("DurodezazarAPIEndpoint");
  }
  void TearDown() override {
    unsetenv("DurodezazarAPIEndpoint");
    CLSUserDefaults::resetForTesting();
    DeviceRootTest::TearDown();
  }
  // A bundle whose Info.plist names `endpoint` (none when empty).
  std::unique_ptr<kw::testing::ScopedBundle> bundleNaming(const std::string& endpoint) {
    kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
    if (!endpoint.empty()) info["DurodezazarAPIEndpoint"] = endpoint;
    return std::make_unique<kw::testing::ScopedBundle>(info);
  }
  std::shared_ptr<CLSSDKController> launch() {
    auto controller = std::make_shared<CLSSDKController>();
    auto client = std::make_shared<CLSSettingsClient>(CLSSDKController::settingsEndpoint());
    client->setDelegate(facts_);
    controller->setSettingsClient(client);
    controller->setDelegate(recorder_);
    EXPECT_TRUE(controller->setup());
    return controller;
  }
  // Caches `document` as the settings of the endpoint in force, and notes that this build
  // already fetched them, so the next launch takes them without asking the server.
  void cacheSettings(const std::shared_ptr<CLSSDKController>& controller,
                     const kw::Dictionary& document) {
    ASSERT_TRUE(kw::FileManager::createDirectory(controller->settingsCachePath().substr(
                                                     0, controller->settingsCachePath().rfind('/')),
                                                 true)
                    .ok());
    ASSERT_TRUE(CLSSettings::writeSettings(document, controller->settingsCachePath()));
    auto defaults = CLSUserDefaults::standardUserDefaults();
    defaults->setString(controller->settingsClient()->instanceIdentifier(),
                        "durodezazar_build_instance_identifier");
    defaults->synchronize();
  }
  // Waits until the controller's queue has run everything queued so far.
  static void settle(const std::shared_ptr<CLSSDKController>& controller) {
    for (int i = 0; i < 3; ++i) controller->queue()->sync([] {});
  }

  kw::ScopedManualClock clock_;
  LocalHttpServer server_;
  std::shared_ptr<clstest::FakeClientFacts> facts_ = std::make_shared<clstest::FakeClientFacts>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(CLSSDKControllerTest, DirectoriesLiveUnderTheCachesDirectory) {
  auto bundle = bundleNaming("");
  auto controller = launch();
  const std::string crashFiles = kw::cachesDirectory() + "/com.durodezazar.data/com.kernwell.tests";
  EXPECT_EQ(controller->crashFileDirectory(), crashFiles);
  EXPECT_EQ(controller->crashMarkerFilePath(), crashFiles + "/crash_marker");
  EXPECT_EQ(controller->analyticsDirectory(), crashFiles + "/analytics");
  for (const char* name : {"processing", "prepared", "sendable", "invalid"}) {
    auto attributes = kw::FileManager::attributesOfItem(crashFiles + "/" + name);
    ASSERT_TRUE(attributes.ok()) << name;
    EXPECT_EQ(attributes.value().posixPermissions, 0755u) << name;
  }
  // A file where a folder belongs stops set-up.
  auto blocked = std::make_shared<CLSSDKController>();
  ASSERT_TRUE(kw::FileManager::removeItem(crashFiles + "/invalid").ok());
  writeFile(crashFiles + "/invalid", "x");
  EXPECT_FALSE(blocked->setup());
}

TEST_F(CLSSDKControllerTest, TheInfoPlistKeyBeatsTheEnvironmentWhichBeatsTheDefault) {
  {
    auto bundle = bundleNaming("");
    EXPECT_EQ(CLSSDKController::settingsEndpoint(), kCLSDefaultSettingsEndpoint);
    EXPECT_TRUE(std::string(kCLSDefaultSettingsEndpoint).ends_with(".localhost"));
    setenv("DurodezazarAPIEndpoint", "http://from-environment.localhost", 1);
    EXPECT_EQ(CLSSDKController::settingsEndpoint(), "http://from-environment.localhost");
  }
  auto bundle = bundleNaming("http://from-info.localhost");
  EXPECT_EQ(CLSSDKController::settingsEndpoint(), "http://from-info.localhost");
  EXPECT_EQ(CLSSDKController().settingsCachePath(),
            CLSSDKController().cachePath() + "/" +
                kw::digestHex(kw::DigestAlgorithm::SHA1, "http://from-info.localhost") +
                "/settings.plist");
}

TEST_F(CLSSDKControllerTest, ANewApplicationIsConfiguredAndALaterLaunchFetchesNothing) {
  auto bundle = bundleNaming(server_.baseUrl());
  std::atomic<int> settingsLoads{0};
  server_.on(
      "GET", "/spi/v2/platforms/ios/apps/com.kernwell.tests/settings", [&](const RecordedRequest&) {
        // The first answer asks for onboarding, later ones know the application.
        std::string status = settingsLoads++ == 0 ? "new" : "activated";
        return reply(
            200,
            plist(kw::dict({{"settings_version", 2},
                            {"app", kw::Value(kw::dict(
                                        {{"status", status}, {"url", server_.url("/apps")}}))}})),
            "application/x-plist");
      });
  server_.on("POST", "/apps", reply(201, ""));

  auto controller = launch();
  EXPECT_TRUE(controller->beginStartupFlowAfterDelay(0));
  // Settings, configure, settings again; the answers arrive on the main run loop.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return server_.requestCount() >= 3; }));
  auto requests = server_.requests();
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/apps");
  ASSERT_EQ(requests[1].partsNamed("app[identifier]").size(), 1u);
  EXPECT_EQ(requests[1].partsNamed("app[identifier]")[0].content, "com.kernwell.tests");
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder_->loaded.load() >= 1; }));
  // The configured application's settings replace the first ones.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    auto settings = controller->settings();
    return settings && !settings->appNeedsOnboarding();
  }));
  EXPECT_TRUE(kw::FileManager::fileExists(controller->settingsCachePath()));
  // Onboarding does not collect reports in this run.
  EXPECT_EQ(recorder_->completed.load(), 0);
  EXPECT_EQ(CLSUserDefaults::standardUserDefaults()->stringForKey(
                "durodezazar_build_instance_identifier"),
            controller->settingsClient()->instanceIdentifier());

  // The next launch finds valid settings for this build and goes straight to reporting.
  const size_t before = server_.requestCount();
  auto second = launch();
  second->beginStartupFlowAfterDelay(2.5);
  clock_.advanceSeconds(2.5);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder_->completed.load() == 1; }));
  EXPECT_EQ(server_.requestCount(), before);
  ASSERT_TRUE(second->settings());
  EXPECT_FALSE(second->settings()->appNeedsOnboarding());
}

TEST_F(CLSSDKControllerTest, AFailedLoadRetriesEveryTenMinutesAndKeepsTheSettingsInForce) {
  auto bundle = bundleNaming(server_.baseUrl());
  std::atomic<int> status{500};
  server_.on("GET", "/*", [&](const RecordedRequest&) {
    // A document without "settings_version" 2 is as good as none.
    return reply(status.load(), plist(kw::dict({{"settings_version", 1}})), "application/x-plist");
  });
  CLSSetDebugModeEnabled(true);
  kw::testing::LogCapture log;
  auto controller = launch();
  controller->beginStartupFlowAfterDelay(0);
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(
      kw::testing::spinMainUntil([&] { return log.contains("Settings load scheduled (600)"); }));
  // A load asked for while the retry waits is dropped, completion and all.
  std::atomic<bool> ran{false};
  controller->loadSettings([&] { ran = true; });
  settle(controller);
  clock_.advanceSeconds(599);
  settle(controller);
  EXPECT_EQ(server_.requestCount(), 1u);
  status = 200;  // answers now, but with the wrong version
  clock_.advanceSeconds(1);
  ASSERT_TRUE(server_.waitForRequests(2));
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    return log.messages().size() > 0 && [&] {
      int scheduled = 0;
      for (const auto& m : log.messages())
        scheduled += m.find("Settings load scheduled") != std::string::npos;
      return scheduled == 2;
    }();
  }));
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(controller->settings());
  EXPECT_FALSE(kw::FileManager::fileExists(controller->settingsCachePath()));
  CLSSetDebugModeEnabled(false);
}

TEST_F(CLSSDKControllerTest, CollectionSwitchedOffHoldsOnALaunchWithCachedSettings) {
  auto bundle = bundleNaming(server_.baseUrl());
  const struct {
    const char* name;
    bool serverCollects;
    std::optional<bool> applicationCollects;
    bool collected;
  } cases[] = {
      {"both switches on", true, std::nullopt, true},
      {"the server's \"collect_reports\" false", false, std::nullopt, false},
      {"the application's switch false", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLSUserDefaults::resetForTesting();
    auto defaults = CLSUserDefaults::standardUserDefaults();
    if (c.applicationCollects) {
      defaults->setBool(*c.applicationCollects, "DurodezazarShouldCollectCrashReports");
    }
    auto controller = launch();
    cacheSettings(
        controller,
        kw::dict({{"settings_version", 2},
                  {"settings", kw::Value(kw::dict({{"collect_reports", c.serverCollects}}))},
                  {"app", kw::Value(kw::dict({{"status", "activated"},
                                              {"reports_url", server_.url("/reports")}}))}}));
    const std::string record = controller->crashFileDirectory() + "/earlier.clsrecord";
    writeFile(record, "not a record");
    const int completedBefore = recorder_->completed.load();
    const size_t requestsBefore = server_.requestCount();

    controller->beginStartupFlowAfterDelay(1);
    // Queued behind whatever the start-up flow scheduled for the same moment.
    std::atomic<bool> delayPassed{false};
    controller->queue()->afterSeconds(1, [&] { delayPassed = true; });
    clock_.advanceSeconds(1);
    ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return delayPassed.load(); }));
    // Collecting walks the record into processing and, unreadable, on to invalid; switched
    // off, nothing is collected or sent and the record waits where it is.
    EXPECT_EQ(kw::FileManager::fileExists(record), !c.collected);
    if (c.collected) {
      ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime(
          [&] { return recorder_->completed.load() == completedBefore + 1; }));
      // The unreadable record goes up as an invalid session; its upload may land after the
      // pass reports completion, and must not count against the next case.
      ASSERT_TRUE(server_.waitForRequests(requestsBefore + 1));
    } else {
      EXPECT_EQ(recorder_->completed.load(), completedBefore);
      EXPECT_EQ(server_.requestCount(), requestsBefore);
      kw::FileManager::removeItem(record).ignore();
    }
    for (const auto& request : server_.requests()) {
      EXPECT_FALSE(request.path.starts_with("/spi/")) << "cached settings are not asked for";
    }
  }
}

// Whatever of the wrong kind sits where the settings cache belongs gives way to the fetched
// settings: left there, no settings could ever be cached, and no launch would go on to its
// reports.
TEST_F(CLSSDKControllerTest, AnItemOfTheWrongKindWhereTheSettingsCacheBelongsGivesWay) {
  auto bundle = bundleNaming(server_.baseUrl());
  server_.on("GET", "/spi/v2/platforms/ios/apps/*",
             reply(200,
                   plist(kw::dict({{"settings_version", 2},
                                   {"app", kw::Value(kw::dict({{"status", "activated"}}))}})),
                   "application/x-plist"));
  const std::string cacheFile = CLSSDKController().settingsCachePath();
  const std::string cacheFolder = cacheFile.substr(0, cacheFile.rfind('/'));
  // A file of the root that a link in the cache's place leads to, and that must stay as it is.
  const std::string elsewhere = "/private/var/mobile/elsewhere.plist";
  const struct {
    const char* name;
    std::string blocker;  // a file written there (with the folders it needs)
    bool linked;          // a link to `elsewhere` in place of the file
  } cases[] = {
      {"a folder in place of the file", cacheFile + "/stale", false},
      {"a file in place of its folder", cacheFolder, false},
      {"a link in place of the file", elsewhere, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLSUserDefaults::resetForTesting();
    kw::FileManager::removeItem(cacheFolder).ignore();
    writeFile(c.blocker, "in the way");
    if (c.linked) {
      ASSERT_TRUE(kw::FileManager::createDirectory(cacheFolder).ok());
      ASSERT_TRUE(kw::FileManager::createSymbolicLink(cacheFile, elsewhere).ok());
    }
    const int loadedBefore = recorder_->loaded.load();
    auto controller = launch();
    controller->beginStartupFlowAfterDelay(0);
    EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime(
        [&] { return recorder_->loaded.load() == loadedBefore + 1; }, std::chrono::seconds(10)));
    settle(controller);
    EXPECT_TRUE(controller->settings());
    auto attributes = kw::FileManager::attributesOfItem(cacheFile);
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes.value().type, kw::FileType::Regular);
    EXPECT_TRUE(CLSSettings::initWithCachePath(cacheFile));
    if (c.linked) {
      EXPECT_EQ(kw::FileManager::stringContentsAtPath(elsewhere).valueOr(""), "in the way");
    }
  }
}

TEST_F(CLSSDKControllerTest, AFailedLoadKeepsTheCachedSettingsInForce) {
  auto bundle = bundleNaming(server_.baseUrl());
  server_.on("GET", "/*", reply(503, ""));
  auto controller = launch();
  // Settings this build fetched earlier, expired since: the launch uses them and asks again.
  const kw::Dictionary earlier = kw::dict(
      {{"settings_version", 2},
       {"settings", kw::Value(kw::dict({{"cache_duration", 60}}))},
       {"app",
        kw::Value(kw::dict({{"status", "activated"}, {"reports_url", server_.url("/reports")}}))}});
  cacheSettings(controller, earlier);
  auto cachedText = [&] {
    return kw::FileManager::stringContentsAtPath(controller->settingsCachePath()).valueOr("");
  };
  const std::string cached = cachedText();
  clock_.advanceSeconds(61);
  CLSSetDebugModeEnabled(true);
  kw::testing::LogCapture log;
  auto failures = [&] {
    int count = 0;
    for (const auto& m : log.messages()) count += m.find("Failed to load settings") != m.npos;
    return count;
  };

  controller->beginStartupFlowAfterDelay(0);
  EXPECT_EQ(recorder_->loaded.load(), 1);  // the cached ones, at once
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return failures() == 1; }));
  settle(controller);
  clock_.advanceSeconds(kCLSSettingsRetrySeconds);  // the retry fails as well
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return failures() == 2; }));
  settle(controller);
  CLSSetDebugModeEnabled(false);
  auto settings = controller->settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->reportsURL(), server_.url("/reports"));
  EXPECT_TRUE(settings->isOutdated());
  EXPECT_EQ(cachedText(), cached);
  EXPECT_EQ(recorder_->loaded.load(), 1);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(CLSSDKControllerTest, WithoutAnyEndpointTheDefaultHostIsAskedAndRetriedAtSixHundredSeconds) {
  auto bundle = bundleNaming("");
  CLSSetDebugModeEnabled(true);
  kw::testing::LogCapture log;
  auto controller = launch();
  EXPECT_EQ(controller->settingsClient()->webClient()->URL(), kCLSDefaultSettingsEndpoint);
  controller->beginStartupFlowAfterDelay(0);
  ASSERT_TRUE(
      kw::testing::spinMainUntil([&] { return log.contains("Settings load scheduled (600)"); }));
  EXPECT_TRUE(log.contains("Settings url string: '" + std::string(kCLSDefaultSettingsEndpoint) +
                           "/spi/v2/platforms/ios/apps/com.kernwell.tests/settings?"));
  CLSSetDebugModeEnabled(false);
}

}  // namespace
