// Server settings through their cache file, in a fresh device root: the version check, expiry,
// defaults of every group, the user's choices and the strings table that wins over the server.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "crashreporter/CLSSettings.h"
#include "crashreporter/CLSUserDefaults.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/device/PropertyListFile.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/ScopedBundle.h"

namespace {

// The cache file within the device root. SetUp creates its directory so that writes succeed.
constexpr const char* kPath = "/private/var/mobile/Library/Caches/settings/settings.plist";

// User defaults are reset before and after each test so that one test's choices do not leak into
// the next. The manual clock stays still until advanced, which makes every expiry exact.
class CLSSettingsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    CLSUserDefaults::resetForTesting();
    ASSERT_TRUE(
        kw::FileManager::createDirectory("/private/var/mobile/Library/Caches/settings").ok());
  }
  void TearDown() override {
    CLSUserDefaults::resetForTesting();
    DeviceRootTest::TearDown();
  }
  // Stamps settings_version 2, writes the document through writeSettings, and reads it back, so
  // each document a test builds passes the version check.
  std::shared_ptr<CLSSettings> cache(kw::Dictionary document) {
    document.emplace("settings_version", 2);
    EXPECT_TRUE(CLSSettings::writeSettings(document, kPath));
    return CLSSettings::initWithCachePath(kPath);
  }
  kw::ScopedManualClock clock_;
};

// Only the integer 2 or the real 2.0 is accepted. The version 1, the string "2" and a missing key
// all give null, as do a missing file and a file that is not a property list.
TEST_F(CLSSettingsTest, OnlyVersionTwoIsRead) {
  struct Case {
    const char* name;
    kw::Value version;
    bool read;
  };
  const Case cases[] = {{"integer 2", 2, true},
                        {"real 2", 2.0, true},
                        {"version 1", 1, false},
                        {"string 2", "2", false},
                        {"missing", kw::Value(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kw::Dictionary document;
    // The "missing" case writes a document without the version key.
    if (!c.version.isNull()) document["settings_version"] = c.version;
    ASSERT_TRUE(kw::writePropertyListFile(kPath, kw::Value(document)).ok());
    EXPECT_EQ(CLSSettings::initWithCachePath(kPath) != nullptr, c.read);
  }
  EXPECT_FALSE(CLSSettings::initWithCachePath("/private/var/mobile/none.plist"));
  writeFile(kPath, "not a property list");
  EXPECT_FALSE(CLSSettings::initWithCachePath(kPath));
}

// The expiry is valid_until, stored in the settings group, equal to the write time plus the
// duration. An absent, zero, negative, non-numeric text or data duration falls back to 3600. The
// text "60" gives 60, and 90.7 is cut to 90.
TEST_F(CLSSettingsTest, CacheDurationSetsTheExpiry) {
  const double start = kw::Clock::current().wallNow().secondsSince1970;
  struct Case {
    const char* name;
    kw::Value duration;
    double seconds;
  };
  const Case cases[] = {
      {"absent", kw::Value(), 3600}, {"zero", 0, 3600},     {"a day", 86400, 86400},
      {"negative", -5, 3600},        {"text", "abc", 3600}, {"numeric text", "60", 60},
      {"data", kw::Data{1}, 3600},   {"real", 90.7, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kw::Dictionary settings;
    if (!c.duration.isNull()) settings["cache_duration"] = c.duration;
    auto read = cache(kw::dict({{"settings", kw::Value(settings)}}));
    ASSERT_TRUE(read);
    const kw::Date* until = read->settingsDictionary()["valid_until"].asDate();
    ASSERT_TRUE(until);
    EXPECT_NEAR(until->secondsSince1970, start + c.seconds, 0.001);
    // The clock has not moved since the write, so each cache is still fresh.
    EXPECT_FALSE(read->isOutdated());
  }
  // A duration past the last date a property list holds is capped, and the cache still works.
  auto far = cache(kw::dict({{"settings", kw::Value(kw::dict({{"cache_duration", 1e300}}))}}));
  ASSERT_TRUE(far);
  EXPECT_FALSE(far->isOutdated());
  auto day = cache(kw::dict({{"settings", kw::Value(kw::dict({{"cache_duration", 86400}}))}}));
  // After 86399 seconds, one second of validity remains. One more second makes valid_until equal
  // to now.
  clock_.advanceSeconds(86399);
  EXPECT_FALSE(day->isOutdated());
  clock_.advanceSeconds(1);  // equal to now is outdated
  EXPECT_TRUE(day->isOutdated());
  // A group that is not a dictionary is replaced by one holding the expiry.
  EXPECT_TRUE(cache(kw::dict({{"settings", "odd"}})));
}

// A write that fails, because a null value cannot be written or the path is empty, returns false.
// The old document with status "new" is still read back afterwards.
TEST_F(CLSSettingsTest, AFailedWriteLeavesTheOldCache) {
  auto old = cache(kw::dict({{"app", kw::Value(kw::dict({{"status", "new"}}))}}));
  ASSERT_TRUE(old);
  // A null value cannot be written: the old file stays whole.
  EXPECT_FALSE(CLSSettings::writeSettings(kw::dict({{"bad", kw::Value()}}), kPath));
  EXPECT_FALSE(CLSSettings::writeSettings(kw::dict({{"settings_version", 2}}), ""));
  auto again = CLSSettings::initWithCachePath(kPath);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->appNeedsOnboarding());
}

// An empty document yields these defaults: crash reports are collected, the prompt texts are built
// in, the beta suspend lasts 3600 seconds, and the other values are false, zero or absent.
TEST_F(CLSSettingsTest, DefaultsOfAnEmptyDocument) {
  auto s = cache({});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->shouldCollectCrashReports());
  EXPECT_FALSE(s->shouldCollectProcesess());
  EXPECT_FALSE(s->appNeedsOnboarding());
  EXPECT_FALSE(s->requiresUpdate());
  EXPECT_FALSE(s->appURL());
  EXPECT_FALSE(s->reportsURL());
  EXPECT_FALSE(s->iconHash());
  EXPECT_EQ(s->iconSize(), (std::pair<double, double>{0, 0}));
  EXPECT_EQ(s->interactivePromptTitle(), "Send Crash Report?");
  EXPECT_EQ(s->interactivePromptMessage(),
            "Looks like we crashed! Please help us fix the problem by sending a crash report.");
  EXPECT_EQ(s->interactivePromptSendTitle(), "Send");
  EXPECT_EQ(s->interactivePromptAlwaysSendTitle(), "Always Send");
  EXPECT_EQ(s->interactivePromptCancelTitle(), "Don't Send");
  EXPECT_FALSE(s->shouldRequestPermissionToSubmit());
  EXPECT_FALSE(s->shouldSubmitSynchronously());
  EXPECT_EQ(s->logBufferSize(), 0u);
  EXPECT_EQ(s->maxCustomKeyValuePairs(), 0u);
  EXPECT_EQ(s->betaUpdateSuspendDurationSecs(), 3600u);
}

// The string "NO" reads as false and "YES" as true. update_required 1 reads as true. "not a url"
// gives no reportsURL. A width without a height gives a size of (0,0). The negative sizes -1 and
// -2 wrap to UINT64_MAX and UINT64_MAX - 1. The text "600" reads as 600. A zero suspend stays 0
// instead of falling back to the default.
TEST_F(CLSSettingsTest, ValuesOfAFullDocument) {
  auto s = cache(kw::dict({
      {"settings", kw::Value(kw::dict({{"collect_reports", "NO"}, {"collect_procesess", true}}))},
      {"app", kw::Value(kw::dict({{"status", "new"},
                                  {"update_required", 1},
                                  {"url", "https://api.durodezazar.localhost/apps/1"},
                                  {"reports_url", "not a url"},
                                  {"icon", kw::Value(kw::dict({{"hash", "h"}, {"width", 57}}))}}))},
      {"session",
       kw::Value(kw::dict({{"log_buffer_size", -1}, {"max_custom_key_value_pairs", 64}}))},
      {"analytics",
       kw::Value(kw::dict({{"max_byte_size_per_file", -2}, {"flush_interval_secs", "600"}}))},
      {"beta", kw::Value(kw::dict({{"update_suspend_duration", 0}}))},
      {"prompt",
       kw::Value(kw::dict({{"title", "Server title"}, {"show_always_send_button", "YES"}}))},
      {"features", kw::Value(kw::dict({{"prompt_enabled", true}}))},
  }));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->shouldCollectCrashReports());
  EXPECT_TRUE(s->shouldCollectProcesess());
  EXPECT_TRUE(s->appNeedsOnboarding());
  EXPECT_TRUE(s->requiresUpdate());
  EXPECT_EQ(s->appURL(), "https://api.durodezazar.localhost/apps/1");
  EXPECT_FALSE(s->reportsURL());
  EXPECT_EQ(s->iconHash(), "h");
  EXPECT_EQ(s->iconSize(), (std::pair<double, double>{0, 0}));  // width only
  EXPECT_EQ(s->logBufferSize(), UINT64_MAX);
  EXPECT_EQ(s->maxCustomKeyValuePairs(), 64u);
  EXPECT_EQ(s->maxByteSizePerFile(), UINT64_MAX - 1);
  EXPECT_EQ(s->flushIntervalSecs(), 600u);
  EXPECT_EQ(s->betaUpdateSuspendDurationSecs(), 0u);
  EXPECT_EQ(s->interactivePromptTitle(), "Server title");
  EXPECT_TRUE(s->shouldIncludeInteractiveAlwaysSendOption());
  EXPECT_TRUE(s->shouldRequestPermissionToSubmit());

  // The user's choices outlive the settings.
  CLSSettings::setUserDesiresReportsAlwaysBeSent(true);
  EXPECT_FALSE(s->shouldRequestPermissionToSubmit());
  CLSUserDefaults::resetForTesting();
  EXPECT_TRUE(CLSSettings::userDesiresReportsAlwaysBeSent());  // read back from the file
  auto collecting = cache({});
  // A false value under this defaults key turns off collection even though the document keeps the
  // default of true.
  CLSUserDefaults::standardUserDefaults()->setBool(false, "DurodezazarShouldCollectCrashReports");
  EXPECT_FALSE(collecting->shouldCollectCrashReports());
}

// The application's own strings table wins for the prompt title. The send title is not in the
// table, so the server's "Go" is used for it.
TEST_F(CLSSettingsTest, TheApplicationsStringsTableWinsOverTheServer) {
  kw::testing::ScopedBundle bundle;
  std::filesystem::create_directories(bundle.path() / "en.lproj");
  {
    std::ofstream strings(bundle.path() / "en.lproj" / "Durodezazar.strings");
    strings << "\"DurodezazarCrashSubmissionPromptTitle\" = \"Our own title\";\n";
  }
  kw::MainBundle::setBundlePath(bundle.path());  // forget what was read
  auto s = cache(kw::dict(
      {{"prompt", kw::Value(kw::dict({{"title", "Server title"}, {"send_button_title", "Go"}}))}}));
  EXPECT_EQ(s->interactivePromptTitle(), "Our own title");
  EXPECT_EQ(s->interactivePromptSendTitle(), "Go");
}

}  // namespace
