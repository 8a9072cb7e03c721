/*
 * Tests the tracker model, which builds each hit's parameter dictionary from its own stored
 * values, computed values and per-hit overrides. The computed values come from the current device
 * profile, the main bundle, the data store and the advertising-identifier manager. Tests set those
 * sources first, then read single keys of buildDictionary and compare them with the store's client
 * id and change time stamp. The class-wide screen-view counter is placed through its test setter,
 * and the test after each setting checks the next value and the "&a" key.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIDataStore.h"
#include "analytics/GAITrackerModel.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/FakeAdIdentifierManager.h"
#include "platform/testing/ScopedBundle.h"

namespace {

using kw::Value;
using kw::testing::FakeAdIdentifierManager;
// The null marker: a default Value, held by a key that is kept in the hit but not sent.
const Value kNull;

// True only for a non-empty string made of ASCII digits; a Value that is not a string gives false.
bool isDecimal(const Value& value) {
  const std::string* text = value.asString();
  return text && !text->empty() && text->find_first_not_of("0123456789") == std::string::npos;
}

// The model's class-wide state is made once per process; each test here runs in its own.
// Each test's store starts empty in a device root of its own: the advertising-identifier
// history and the client identifier live in the store's files.
class GAITrackerModelTest : public kw::testing::DeviceRootTest {};

TEST_F(GAITrackerModelTest, AFreshModelBuildsEveryComputedAndDefaultParameter) {
  kw::testing::ScopedBundle bundle({{"CFBundleName", "Kernwell"},
                                    {"CFBundleShortVersionString", "1.0"},
                                    {"CFBundleIdentifier", "com.kernwell.Kernwell"}});
  kw::DeviceProfile profile;
  profile.preferredLanguages = {"fr-CA"};
  profile.screenWidth = 320;
  profile.screenHeight = 568;
  // The profile is cleared again with nullopt at the end of the test.
  kw::DeviceProfile::setCurrent(profile);
  auto store = GAIDataStore::dataStore(GAI::thread());
  GAITrackerModel model(store);
  const kw::Dictionary hit = model.buildDictionary();

  EXPECT_EQ(hit.at("&v"), Value("1"));
  EXPECT_EQ(hit.at("&_v"), Value("mi3.1.0"));
  EXPECT_EQ(hit.at("&ds"), Value("app"));
  EXPECT_EQ(hit.at("gaiVersion"), Value("3.10"));
  // The first preferred language is lower-cased: "fr-CA" becomes "fr-ca".
  EXPECT_EQ(hit.at("&ul"), Value("fr-ca"));
  // Screen width and height joined by an "x".
  EXPECT_EQ(hit.at("&sr"), Value("320x568"));
  EXPECT_EQ(hit.at("&cid"), Value(store->clientId()));
  EXPECT_EQ(hit.at("&_crc"), Value("0"));
  EXPECT_EQ(hit.at("&an"), Value("Kernwell"));
  EXPECT_EQ(hit.at("&av"), Value("1.0"));
  EXPECT_EQ(hit.at("&aid"), Value("com.kernwell.Kernwell"));
  EXPECT_TRUE(isDecimal(hit.at("&a")));
  EXPECT_TRUE(isDecimal(hit.at("&z")));
  // Without the access class there are no advertising-identifier keys at all.
  EXPECT_EQ(hit.count("&idfa"), 0u);
  EXPECT_EQ(hit.count("&ate"), 0u);
  // The thirteen keys checked above make up the whole hit.
  EXPECT_EQ(hit.size(), 13u);
  kw::DeviceProfile::setCurrent(std::nullopt);
}

TEST_F(GAITrackerModelTest, OwnParametersForcedValuesClientIdAndCacheBuster) {
  auto store = GAIDataStore::dataStore(GAI::thread());
  GAITrackerModel model(store);
  // Stored here, but the hit still carries "1": "&v" and "&_v" are forced whatever the model or an
  // override holds.
  model.setValueForKey(Value("2"), "&v");
  model.setValueForKey(std::nullopt, "&sr");  // the null marker wins over the computed value
  model.setValueForKey(Value("Swap Mode - Chinese"), "&cd");
  model.setValueForKey(Value("x"), std::nullopt);  // no key: nothing
  // The override lays "&_v", "&cid" and "&t" over a copy; the empty "&cid" is replaced by the
  // store's client id.
  auto hitCopy = model.copyWithOverride(kw::dict({{"&_v", "9"}, {"&cid", ""}, {"&t", "event"}}));

  const kw::Dictionary first = hitCopy->buildDictionary();
  const kw::Dictionary second = model.buildDictionary();
  EXPECT_EQ(first.at("&v"), Value("1"));
  EXPECT_EQ(first.at("&_v"), Value("mi3.1.0"));
  EXPECT_EQ(first.at("&sr"), kNull);
  EXPECT_EQ(first.at("&cid"), Value(store->clientId()));
  EXPECT_EQ(first.at("&t"), Value("event"));
  EXPECT_EQ(first.at("&cd"), Value("Swap Mode - Chinese"));
  EXPECT_EQ(second.count("&t"), 0u);  // the override went to the copy only
  // "&z" goes up by one per build across the model and its copy, so the model's later build is the
  // copy's value plus one.
  EXPECT_EQ(std::stoull(*second.at("&z").asString()), std::stoull(*first.at("&z").asString()) + 1);

  // Subscripting gives the stored null marker for "&sr", nothing for an unknown or missing key,
  // and computes "&ds" on demand.
  EXPECT_EQ(model.objectForKeyedSubscript("&sr"), kNull);
  EXPECT_EQ(model.objectForKeyedSubscript("&nothing"), std::nullopt);
  EXPECT_EQ(model.objectForKeyedSubscript(std::nullopt), std::nullopt);
  EXPECT_EQ(model.objectForKeyedSubscript("&ds"), Value("app"));
  EXPECT_EQ(model.performComputation("noSuchOperation"), std::nullopt);
}

TEST_F(GAITrackerModelTest, AdvertisingIdentifierChangesCountAndRenewTheClientId) {
  analytics_test::ScopedAnalyticsClock clock;
  auto manager =
      FakeAdIdentifierManager::registerShared("AAAAAAAA-0000-4000-8000-000000000001", true);
  // With the access class registered, the model includes the advertising-identifier keys.
  FakeAdIdentifierManager::registerAccessClass(manager);
  auto store = GAIDataStore::dataStore(GAI::thread());
  GAITrackerModel model(store);

  // Collection off: the keys are there, holding the null marker (never sent).
  kw::Dictionary hit = model.buildDictionary();
  // Both keys are present but hold the null marker until collection is allowed.
  EXPECT_EQ(hit.at("&idfa"), kNull);
  EXPECT_EQ(hit.at("&ate"), kNull);

  model.setAllowIDFACollection(true);
  const std::string firstClientId = store->clientId();
  hit = model.buildDictionary();
  EXPECT_EQ(hit.at("&idfa"), Value("AAAAAAAA-0000-4000-8000-000000000001"));
  EXPECT_EQ(hit.at("&ate"), Value("1"));
  EXPECT_EQ(hit.at("&_crc"), Value("0"));  // the first identifier ever seen is no change
  EXPECT_EQ(hit.at("&cid"), Value(firstClientId));

  hit = model.buildDictionary();  // same identifier: nothing changes
  EXPECT_EQ(hit.at("&_crc"), Value("0"));
  EXPECT_EQ(hit.at("&cid"), Value(firstClientId));

  // A new identifier with the tracking flag off: "&ate" becomes "0", the change counter becomes 1
  // and the store gets a new client id.
  manager->set("BBBBBBBB-0000-4000-8000-000000000002", false);
  hit = model.buildDictionary();
  EXPECT_EQ(hit.at("&idfa"), Value("BBBBBBBB-0000-4000-8000-000000000002"));
  EXPECT_EQ(hit.at("&ate"), Value("0"));
  EXPECT_EQ(hit.at("&_crc"), Value("1"));
  EXPECT_NE(hit.at("&cid"), Value(firstClientId));
  EXPECT_EQ(hit.at("&cid"), Value(store->clientId()));  // the same hit carries the new one

  // A day and a second after the last reset, the change counter starts again.
  clock.advanceSeconds(86401);
  EXPECT_EQ(model.buildDictionary().at("&_crc"), Value("0"));
  // The restart moves the store's last change time stamp to the current wall time in seconds since
  // 1970.
  EXPECT_DOUBLE_EQ(store->lastChangeTimeStamp(), clock.clock().wallNow().secondsSince1970);
}

TEST_F(GAITrackerModelTest, ScreenViewCounterWrapsToOneAndNeverZero) {
  GAITrackerModel model(GAIDataStore::dataStore(GAI::thread()));
  // The counter stays within 1 to 2147483647: the maximum wraps to 1, and a placed 0xFFFFFFFF or 0
  // also gives 1.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 2}, {2147483646, 2147483647}, {2147483647, 1}, {0xFFFFFFFF, 1}, {0, 1}};
  for (const auto& [before, after] : cases) {
    GAITrackerModel::setScreenViewCounterForTesting(before);
    model.willSendScreenView();
    EXPECT_EQ(GAITrackerModel::screenViewCounter(), after) << before;
    // "&a" carries the counter as a decimal string.
    EXPECT_EQ(model.buildDictionary().at("&a"), Value(std::to_string(after)));
  }
}

TEST_F(GAITrackerModelTest, ABundleWithoutNameOrIdentifierLeavesOutTheApplicationName) {
  const auto bundle =
      std::filesystem::temp_directory_path() / ("kernwell-bundle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>2.1</string></dict></plist>\n";
  kw::MainBundle::setBundlePath(bundle);
  auto logger = analytics_test::installRecordingLogger();

  // A model made without a store creates a store of its own and logs a warning.
  GAITrackerModel model;  // no store: one of its own, with a warning
  const kw::Dictionary hit = model.buildDictionary();
  EXPECT_EQ(hit.count("&an"), 0u);
  EXPECT_EQ(hit.count("&aid"), 0u);
  EXPECT_EQ(hit.at("&av"), Value("2.1"));
  EXPECT_EQ(logger->count(kGAILogLevelWarning, "could not load application name or identifier."),
            1u);
  EXPECT_EQ(logger->count(kGAILogLevelWarning,
                          "nil dataStore, new dataStore instance being created for testing."),
            1u);
  // No access class is registered here, so a verbose message says no identifier will be collected.
  EXPECT_EQ(logger->count(kGAILogLevelVerbose, "idfa class missing, won't collect idfa"), 1u);
  // The bundle path is reset and the folder removed.
  kw::MainBundle::setBundlePath({});
  std::filesystem::remove_all(bundle);
}

}  // namespace
