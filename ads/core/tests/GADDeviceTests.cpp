// The device object: its request parameters against golden dictionaries (a row per device,
// application and setting), single facts, the hashed identifier as tracking changes, and first
// use from the main thread and eight queues at once in fresh processes (this program run again
// on a hidden case).
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AdsTestSupport.h"
#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/signals/GADGestureUtil.h"
#include "platform/coretelephony/CTTelephonyNetworkInfo.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/PropertyListFile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/net/NetworkReachability.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIApplication.h"

namespace {

using kw::dict;

// One radio technology name, used both as profile input and as the expected parameter value.
constexpr const char* kLTE = "CTRadioAccessTechnologyLTE";
// Writing a property list here decides what ios_metadata holds.
constexpr const char* kMetadataPath = "/private/var/mobile/iTunesMetadata.plist";

// The test application's Info.plist, as built with an SDK.
kw::Dictionary applicationInfo() {
  // The base info gains an SDK name, a platform name and both device families, so the phone row
  // gets ios_base_sdk "8.1", the SDK name minus the platform name.
  kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
  info.insert_or_assign("DTSDKName", "iphoneos8.1");
  info.insert_or_assign("DTPlatformName", "iphoneos");
  info.insert_or_assign("UIDeviceFamily", kw::Array{kw::Value(1), kw::Value(2)});
  return info;
}

// SetUp turns tracking on with the advertising identifier, and TearDown does the same, so a test
// that switches tracking off does not leak that state.
class GADDeviceTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, true);
    // Reachability answers are injected, so no test depends on the host's network.
    kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
  }
  void TearDown() override {
    ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, true);
    DeviceRootTest::TearDown();
  }

  // A fresh device and application object for the profile `overrides` describe.
  static void freshDevice(const kw::Dictionary& overrides) {
    // Applies `overrides` to the default profile and drops the cached device and application
    // objects. The next currentDevice call then reads the new profile, since stable facts are read
    // only once.
    kw::DeviceProfile::setCurrent(kw::DeviceProfile().applying(overrides));
    GADDevice::resetForTesting();
    GADApplication::resetForTesting();
  }
};

TEST_F(GADDeviceTest, ParametersAgainstGoldenDictionaries) {
  // Every row starts from this phone: iOS 15.4, portrait, speaker, English, payments allowed,
  // neither book store installed.
  const kw::Dictionary phone = dict({
      {"ios_metadata", kw::Dictionary()},
      {"ios_base_sdk", "8.1"},
      {"app_name", "1.iphone.com.kernwell.tests"},
      {"platform", "iPhone"},
      {"submodel", "iPhone14,5"},
      {"hl", "en"},
      {"u_audio", "1"},
      {"u_so", "p"},
      {"u_sd", "3"},
      {"u_w", "390"},
      {"u_h", "844"},
      {"cap_noiap", "0"},
  });
  // Profile overrides for a pad, and the keys where its answers differ from the phone's.
  const kw::Dictionary pad = dict({{"Model", "iPad"},
                                   {"Machine", "iPad7,5"},
                                   {"ScreenWidth", 768},
                                   {"ScreenHeight", 1024},
                                   {"ScreenScale", 2}});
  const kw::Dictionary padAnswers = dict({{"platform", "iPad"},
                                          {"submodel", "iPad7,5"},
                                          {"u_sd", "2"},
                                          {"u_w", "768"},
                                          {"u_h", "1024"}});

  struct Row {
    const char* name;
    kw::Dictionary profile;
    std::function<void(kw::Dictionary& info)> bundle;   // edits the Info.plist
    std::function<void(const DeviceRootTest&)> before;  // before the device is made
    std::function<void()> after;                        // after it is made
    kw::Dictionary changed;                             // keys that differ from the phone
    std::vector<std::string> absent;                    // keys the phone has and this row not
  };
  // No-op defaults for rows that edit nothing at that step.
  const std::function<void(kw::Dictionary&)> sameBundle = [](kw::Dictionary&) {};
  const std::function<void(const DeviceRootTest&)> nothingBefore = [](const DeviceRootTest&) {};
  const std::function<void()> nothingAfter = [] {};
  // A before-step that sets the status bar orientation; the rows use 3 and 4, which this file
  // treats as landscape.
  auto orientation = [](int64_t value) {
    return [value](const DeviceRootTest&) {
      kw::UIApplication::sharedApplication()->setStatusBarOrientation(value);
    };
  };
  // A before-step under which only the given schemes can be opened.
  auto openable = [](std::set<std::string> schemes) {
    return [schemes](const DeviceRootTest&) {
      kw::UIApplication::sharedApplication()->setURLSchemeFilter(
          [schemes](std::string_view scheme) { return schemes.contains(std::string(scheme)); });
    };
  };
  // The rows map inputs to expected answers. u_audio is "1" for the speaker, "2" for headphones,
  // "3" with no output, and "5" for line out or two outputs, also before OS 6. cap_bs is a number,
  // 1 for one book scheme and 3 for both. An application without a version loses the "1." prefix
  // of app_name. An SDK name that is not a string drops ios_base_sdk.
  const Row rows[] = {
      {"phone", {}, sameBundle, nothingBefore, nothingAfter, {}, {}},
      {"pad", pad, sameBundle, nothingBefore, nothingAfter, padAnswers, {}},
      {"iPhone-only application on a pad",
       pad,
       [](kw::Dictionary& info) { info.insert_or_assign("UIDeviceFamily", kw::Array{1}); },
       nothingBefore,
       nothingAfter,
       [&] {
         // The same iPhone-only bundle adds ios_ipadc only on a pad; on a phone it changes
         // nothing.
         kw::Dictionary answers = padAnswers;
         answers.insert_or_assign("ios_ipadc", "1");
         return answers;
       }(),
       {}},
      {"iPhone-only application on a phone",
       {},
       [](kw::Dictionary& info) { info.insert_or_assign("UIDeviceFamily", kw::Array{1}); },
       nothingBefore,
       nothingAfter,
       {},
       {}},
      // From OS 8 the screen turns with the interface and is turned back.
      {"landscape on OS 8",
       dict({{"SystemVersion", "8.4"},
             {"ScreenWidth", 568},
             {"ScreenHeight", 320},
             {"ScreenScale", 2}}),
       sameBundle,
       orientation(3),
       nothingAfter,
       dict({{"u_so", "l"}, {"u_w", "320"}, {"u_h", "568"}, {"u_sd", "2"}}),
       {}},
      {"landscape on OS 7",
       dict({{"SystemVersion", "7.1"},
             {"ScreenWidth", 320},
             {"ScreenHeight", 568},
             {"ScreenScale", 2}}),
       sameBundle,
       orientation(4),
       nothingAfter,
       dict({{"u_so", "l"}, {"u_w", "320"}, {"u_h", "568"}, {"u_sd", "2"}}),
       {}},
      {"several languages",
       dict({{"PreferredLanguages", "de-CH,fr,en"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"hl", "de-ch"}}),
       {}},
      {"no language",
       dict({{"PreferredLanguages", ""}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       {},
       {"hl"}},
      {"jailbroken",
       {},
       sameBundle,
       [](const DeviceRootTest&) {
         // A directory at this path sets ios_jb to "1".
         ASSERT_TRUE(kw::FileManager::createDirectory("/Applications/Cydia.app").ok());
       },
       nothingAfter,
       dict({{"ios_jb", "1"}}),
       {}},
      {"metadata present",
       {},
       sameBundle,
       [](const DeviceRootTest&) {
         // A dictionary at the metadata path appears verbatim as ios_metadata.
         ASSERT_TRUE(kw::writePropertyListFile(
                         kMetadataPath, kw::Value(dict({{"itemId", 42}, {"kind", "software"}})))
                         .ok());
       },
       nothingAfter,
       dict({{"ios_metadata", dict({{"itemId", 42}, {"kind", "software"}})}}),
       {}},
      {"metadata damaged",
       {},
       sameBundle,
       [](const DeviceRootTest&) {
         // Unparsable property-list text leaves ios_metadata an empty dictionary, as for the
         // phone.
         ASSERT_TRUE(
             kw::FileManager::writeAtomically(kMetadataPath, "<?xml <plist><dict><key>").ok());
       },
       nothingAfter,
       {},
       {}},
      {"metadata not a dictionary",
       {},
       sameBundle,
       [](const DeviceRootTest&) {
         // A list whose root is an array is treated the same as a damaged one.
         ASSERT_TRUE(
             kw::writePropertyListFile(kMetadataPath, kw::Value(kw::Array{kw::Value(1)})).ok());
       },
       nothingAfter,
       {},
       {}},
      {"radio LTE",
       dict({{"RadioAccessTechnology", kLTE}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"ios_radio", kLTE}, {"ios_radio_last", kLTE}}),
       {}},
      {"radio LTE, then none",
       dict({{"RadioAccessTechnology", kLTE}}),
       sameBundle,
       nothingBefore,
       [] { kw::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::nullopt); },
       dict({{"ios_radio_last", kLTE}}),
       {}},
      {"radio none, then LTE",
       {},
       sameBundle,
       nothingBefore,
       [] { kw::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::string(kLTE)); },
       dict({{"ios_radio", kLTE}, {"ios_radio_last", kLTE}}),
       {}},
      {"radio unchecked before OS 7",
       dict({{"RadioAccessTechnology", kLTE}, {"SystemVersion", "6.1"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       {},
       {}},
      {"headphones",
       dict({{"AudioOutputs", "Headphones"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"u_audio", "2"}}),
       {}},
      {"no audio output",
       dict({{"AudioOutputs", ""}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"u_audio", "3"}}),
       {}},
      {"two audio outputs",
       dict({{"AudioOutputs", "Headphones,Speaker"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"u_audio", "5"}}),
       {}},
      {"line out",
       dict({{"AudioOutputs", "LineOut"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"u_audio", "5"}}),
       {}},
      // Before OS 6 the older interface's route text decides.
      {"headphones on OS 5",
       dict({{"AudioOutputs", "Headphones"}, {"SystemVersion", "5.1"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"u_audio", "2"}}),
       {}},
      {"speaker on OS 5",
       dict({{"SystemVersion", "5.1"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       {},
       {}},
      {"no output on OS 5",
       dict({{"AudioOutputs", ""}, {"SystemVersion", "5.1"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"u_audio", "3"}}),
       {}},
      {"line out on OS 5",
       dict({{"AudioOutputs", "LineOut"}, {"SystemVersion", "5.1"}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"u_audio", "5"}}),
       {}},
      {"payments off",
       dict({{"CanMakePayments", false}}),
       sameBundle,
       nothingBefore,
       nothingAfter,
       dict({{"cap_noiap", "1"}}),
       {}},
      {"book store",
       {},
       sameBundle,
       openable({"itms-books"}),
       nothingAfter,
       dict({{"cap_bs", 1}}),
       {}},
      {"both book stores",
       {},
       sameBundle,
       openable({"itms-books", "kindle"}),
       nothingAfter,
       dict({{"cap_bs", 3}}),
       {}},
      {"bundle without version",
       {},
       [](kw::Dictionary& info) { info.erase("CFBundleVersion"); },
       nothingBefore,
       nothingAfter,
       dict({{"app_name", "iphone.com.kernwell.tests"}}),
       {}},
      {"SDK name without platform name",
       {},
       [](kw::Dictionary& info) { info.erase("DTPlatformName"); },
       nothingBefore,
       nothingAfter,
       dict({{"ios_base_sdk", "iphoneos8.1"}}),
       {}},
      {"SDK name that is no string",
       {},
       [](kw::Dictionary& info) { info.insert_or_assign("DTSDKName", 8); },
       nothingBefore,
       nothingAfter,
       {},
       {"ios_base_sdk"}},
  };
  // Every row starts from scratch: edited bundle, portrait status bar, no openable scheme, fresh
  // directories, no jailbreak marker or metadata, then freshDevice. So no row inherits another's
  // state.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kw::Dictionary info = applicationInfo();
    row.bundle(info);
    kw::testing::ScopedBundle bundle(info);
    kw::UIApplication::sharedApplication()->setStatusBarOrientation(1);
    kw::UIApplication::sharedApplication()->setURLSchemeFilter(
        [](std::string_view) { return false; });
    ASSERT_TRUE(kw::createApplicationDirectories().ok());
    // The result is unused, because the path may not exist.
    kw::FileManager::removeItem("/Applications/Cydia.app").ok();
    kw::FileManager::removeItem(kMetadataPath).ok();
    freshDevice(row.profile);
    // Runs after the reset but before currentDevice builds the device, so its files and settings
    // are what the device first reads.
    row.before(*this);

    GADDevice& device = GADDevice::currentDevice();
    // Runs after the device exists. The radio rows use it to show that ios_radio follows the
    // current answer while ios_radio_last keeps the last value seen.
    row.after();
    kw::Dictionary expected = phone;
    for (const auto& key : row.absent) expected.erase(key);
    // Absent keys go first and changed keys second, so a row could remove a key and then set it
    // again.
    for (const auto& [key, value] : row.changed) expected.insert_or_assign(key, value);
    const kw::Dictionary parameters = device.parameters();
    EXPECT_EQ(kw::Value(parameters), kw::Value(expected))
        << kw::writeJson(kw::Value(parameters), {.pretty = true}).valueOr("");
  }
  // No main bundle at all: no SDK name, and an application name without version or identifier.
  freshDevice({});
  const kw::Dictionary parameters = GADDevice::currentDevice().parameters();
  // With neither version nor identifier, only the "iphone." part of the name remains.
  EXPECT_EQ(parameters.at("app_name"), kw::Value("iphone."));
  EXPECT_FALSE(parameters.contains("ios_base_sdk"));
}

TEST_F(GADDeviceTest, FactsAreReadOnceAndInterfaceFactsAfresh) {
  freshDevice(dict({{"SystemVersion", "7.1"}, {"PreferredLanguages", "FR"}}));
  GADDevice& device = GADDevice::currentDevice();
  // "7.1" counts as 7.1.0, so 7.1.0 and 6.9.9 are reached but 7.1.1 and 8.0.0 are not.
  EXPECT_TRUE(device.isOSAtLeastMajor(7, 1, 0));
  EXPECT_FALSE(device.isOSAtLeastMajor(7, 1, 1));
  EXPECT_TRUE(device.isOSAtLeastMajor(6, 9, 9));
  EXPECT_FALSE(device.isOSAtLeastMajor(8, 0, 0));
  EXPECT_TRUE(device.OSIsSupported());
  int64_t major = -1, bugFix = -1;
  // A null pointer skips the minor part; the missing bug-fix part reads as 0.
  device.getOSMajor(&major, nullptr, &bugFix);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(bugFix, 0);
  // The language "FR" comes back lowercased.
  EXPECT_EQ(device.locale(), "fr");
  EXPECT_EQ(device.screenDensity(), 3);

  // The stable facts stay as first read; orientation and the audio route are asked afresh.
  kw::DeviceProfile changed = kw::DeviceProfile::current();
  changed.systemVersion = "9.0";
  changed.preferredLanguages = {"ja"};
  changed.screenScale = 1;
  changed.audioOutputs = "Headphones";
  kw::DeviceProfile::setCurrent(changed);
  EXPECT_EQ(device.systemVersion(), "7.1");
  EXPECT_EQ(device.locale(), "fr");
  EXPECT_EQ(device.screenDensity(), 3);
  // The audio route is the one fact that follows the changed profile, unlike the version, language
  // and density above.
  EXPECT_EQ(device.audioRoute(), kGADAudioRouteHeadphones);
  kw::UIApplication::sharedApplication()->setStatusBarOrientation(3);
  EXPECT_TRUE(device.isOrientationLandscape());
  kw::UIApplication::sharedApplication()->setStatusBarOrientation(2);
  EXPECT_FALSE(device.isOrientationLandscape());

  // URL capabilities: a text that makes no URL is false without asking.
  kw::UIApplication::sharedApplication()->setURLSchemeFilter(
      [](std::string_view scheme) { return scheme == "kindle"; });
  // Results are keyed by the input text, and text that makes no URL maps to false.
  EXPECT_EQ(device.canOpenURLs({"kindle://home", "itms-books://", "not a url"}),
            (std::map<std::string, bool>{
                {"kindle://home", true}, {"itms-books://", false}, {"not a url", false}}));

  // The user agent starts as the web views' own on the device as it was made, and ignores
  // empty texts.
  ASSERT_TRUE(device.userAgentString().has_value());
  // The version in the agent comes from the 7.1 profile the device was made with.
  EXPECT_TRUE(device.userAgentString()->starts_with("Mozilla/5.0 (iPhone; CPU iPhone OS 7_1 "))
      << *device.userAgentString();
  device.setUserAgentString("Agent/1");
  // The empty text is ignored, so the earlier agent stays.
  device.setUserAgentString("");
  EXPECT_EQ(device.userAgentString(), "Agent/1");

  // The application frame loses the status bar and turns like the screen from OS 8 on.
  freshDevice(dict({{"SystemVersion", "8.0"},
                    {"ScreenWidth", 568},
                    {"ScreenHeight", 320},
                    {"StatusBarHeight", 20}}));
  // In portrait, the frame starts below the 20-point status bar: 568 wide and 320 - 20 = 300 tall.
  kw::UIApplication::sharedApplication()->setStatusBarOrientation(1);
  EXPECT_EQ(GADDevice::currentDevice().standardizedApplicationFrame(),
            kw::CGRectMake(0, 20, 568, 300));
  // From OS 8 a landscape orientation swaps the sides to 300 by 568.
  kw::UIApplication::sharedApplication()->setStatusBarOrientation(4);
  const kw::CGRect turned = GADDevice::currentDevice().standardizedApplicationFrame();
  EXPECT_EQ(turned.size.width, 300);
  EXPECT_EQ(turned.size.height, 568);
}

// The identifier is read on each call, not cached. It is the hash while tracking is on, empty
// while off, and the hash again when tracking comes back. An empty advertising identifier gives an
// empty result even with tracking on.
TEST_F(GADDeviceTest, HashedIdentifierFollowsTheTrackingSetting) {
  freshDevice({});
  GADDevice& device = GADDevice::currentDevice();
  EXPECT_EQ(device.deviceIdentifier(), ads_testing::kHashedIdentifier);
  ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, false);
  EXPECT_EQ(device.deviceIdentifier(), "");
  ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, true);
  EXPECT_EQ(device.deviceIdentifier(), ads_testing::kHashedIdentifier);
  ads_testing::identifierManager().set("", true);
  EXPECT_EQ(device.deviceIdentifier(), "");
  // Before OS 6 there is no identifier manager.
  freshDevice(dict({{"SystemVersion", "5.1"}}));
  EXPECT_EQ(GADDevice::currentDevice().identifierManager(), nullptr);
  EXPECT_EQ(GADDevice::currentDevice().deviceIdentifier(), "");
}

// Switching off twice is allowed. While off, the last value stays, even after the radio changes.
// Switching on reads the current radio and updates the last known value.
TEST_F(GADDeviceTest, RadioCheckingStopsWhenSwitchedOff) {
  freshDevice({});
  GADDevice& device = GADDevice::currentDevice();
  kw::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::string(kLTE));
  EXPECT_EQ(device.radioAccessTechnology(), kLTE);
  device.disableRadioAccessTechnologyChecking();
  device.disableRadioAccessTechnologyChecking();
  kw::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(
      std::string(kw::CTRadioAccessTechnologyEdge));
  EXPECT_EQ(device.radioAccessTechnology(), kLTE);
  device.enableRadioAccessTechnologyChecking();
  EXPECT_EQ(device.radioAccessTechnology(), kw::CTRadioAccessTechnologyEdge);
  EXPECT_EQ(device.lastKnownRadioAccessTechnology(), kw::CTRadioAccessTechnologyEdge);
}

// In a fresh process: the main thread and eight queues ask for the device, its facts and the
// identity object at the same moment. The process is this test program run again on the
// hidden case below, so it starts with no thread of its own (as ThreadSanitizer requires).
constexpr const char* kFirstUseRootVariable = "KW_ADS_FIRST_USE_CHILD_ROOT";

// The DISABLED_ prefix keeps it out of normal runs. The parent runs it by name with the device
// root in the environment; without that variable it skips.
TEST(GADDeviceFirstUseChild, DISABLED_MainThreadAndEightQueuesAtOnce) {
  const char* root = std::getenv(kFirstUseRootVariable);
  if (!root) GTEST_SKIP() << "run by the first-use test only";
  // A deadlock would keep the process from ever ending: the alarm ends it, and the parent
  // sees a process killed by a signal.
  alarm(120);
  // Shares the parent's device root, so the files it reads match the parent's.
  kw::DeviceRoot::setPath(root);
  kw::DeviceProfile profile;
  profile.radioAccessTechnology = kLTE;
  kw::DeviceProfile::setCurrent(profile);
  // Zero counts show that nothing built either object before the race below.
  ASSERT_EQ(GADDevice::devicesMadeForTesting(), 0u);
  ASSERT_EQ(GADGestureIdUtil::instancesMadeForTesting(), 0u);

  constexpr int kQueues = 8;
  // Each queue signals ready and then spins until go, so all nine callers start as close together
  // as scheduling allows.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::mutex seenMutex;
  std::set<const GADDevice*> devices;
  std::set<const GADGestureIdUtil*> identities;
  // Each caller touches the device, its parameters, both identifiers and the identity object. It
  // records their addresses under the mutex so distinct instances can be counted.
  auto useEverything = [&] {
    GADDevice& device = GADDevice::currentDevice();
    GADGestureIdUtil& identity = GADGestureIdUtil::sharedInstance();
    (void)device.parameters();
    (void)device.deviceIdentifier();
    (void)identity.deviceIdentifier();
    std::lock_guard lock(seenMutex);
    devices.insert(&device);
    identities.insert(&identity);
  };
  std::vector<std::shared_ptr<kw::DispatchQueue>> queues;
  for (int i = 0; i < kQueues; ++i) {
    queues.push_back(kw::DispatchQueue::serial("first-use-" + std::to_string(i)));
    // Captures locals by reference. This holds because the test does not leave before every queue
    // has counted itself done.
    queues.back()->async([&] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      useEverything();
      ++done;
    });
  }
  while (ready.load() < kQueues) std::this_thread::yield();
  go = true;
  // The main thread takes part in the race and then serves the run loop the queues are waiting on.
  useEverything();
  // The queues wait for the main thread's facts: the main run loop serves them.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return done.load() == kQueues; },
                                         std::chrono::seconds(120)));
  // One address of each kind, and one construction of each, show first use built a single
  // instance.
  EXPECT_EQ(devices.size(), 1u);
  EXPECT_EQ(identities.size(), 1u);
  EXPECT_EQ(GADDevice::devicesMadeForTesting(), 1u);
  EXPECT_EQ(GADGestureIdUtil::instancesMadeForTesting(), 1u);
  // The radio value comes from the profile set before first use.
  EXPECT_EQ(GADDevice::currentDevice().radioAccessTechnology(), kLTE);
}

// Runs the child case four times, each in a new process, so first use is raced again each time. An
// exit by signal, such as the alarm after a deadlock, fails the test, and so does a nonzero exit
// from a failed child check.
TEST_F(GADDeviceTest, FirstUseFromTheMainThreadAndEightQueuesInFreshProcesses) {
  const std::string rootText = root().string();
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const int status =
        kw::testing::runHiddenCase("GADDeviceFirstUseChild.DISABLED_MainThreadAndEightQueuesAtOnce",
                                   {{kFirstUseRootVariable, rootText}});
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
