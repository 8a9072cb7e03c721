// The crash reporter's facade: the Mach exception mask, conversion events on first and later
// launches, and the device state a real crash writes into the record's "host" line. Every
// scenario that starts the reporter runs in a child process (the start runs once per process).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "crashreporter/CLSConversion.h"
#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/Durodezazar.h"
#include "crashreporter/capture/CLSProcessInfo.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sanitizers.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/FakeAdIdentifierManager.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/ImmutableFolder.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "platform/text/Digest.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

#ifdef KW_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

extern char** environ;

namespace {

class Answers : public DurodezazarDelegate {
 public:
  explicit Answers(std::map<int, bool> answers) : answers_(std::move(answers)) {}
  std::optional<bool> durodezazarEnsureDeliveryOfUnixSignal(Durodezazar&, int signal) override {
    auto it = answers_.find(signal);
    // A signal missing from the map answers false, not nullopt, so only signals mapped to true can
    // add to the mask.
    return it == answers_.end() ? false : it->second;
  }

 private:
  std::map<int, bool> answers_;
};

class Silent : public DurodezazarDelegate {};

// Each case sets the delegate on the same shared instance and reads the mask back. An unanswered
// signal adds nothing. SIGSEGV alone gives 2, and abort with trap gives 1024|64. The seven-signal
// case expects only five bits, so SIGBUS, SIGFPE, SIGILL and SIGSYS together add just 8 and 4.
TEST(DurodezazarTest, TheMaskHoldsTheSignalsTheDelegateWantsDelivered) {
  auto durodezazar = Durodezazar::sharedInstance();
  struct Case {
    const char* name;
    std::shared_ptr<DurodezazarDelegate> delegate;
    uint32_t mask;
  };
  const std::vector<Case> cases = {
      {"no delegate", nullptr, 0},
      {"a delegate that does not answer", std::make_shared<Silent>(), 0},
      {"SIGSEGV only", std::make_shared<Answers>(std::map<int, bool>{{SIGSEGV, true}}), 2},
      {"abort and trap",
       std::make_shared<Answers>(std::map<int, bool>{{SIGABRT, true}, {SIGTRAP, true}}), 1024 | 64},
      {"all",
       std::make_shared<Answers>(std::map<int, bool>{{SIGABRT, true},
                                                     {SIGBUS, true},
                                                     {SIGFPE, true},
                                                     {SIGILL, true},
                                                     {SIGSEGV, true},
                                                     {SIGSYS, true},
                                                     {SIGTRAP, true}}),
       1024 | 2 | 8 | 4 | 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    durodezazar->setDelegate(c.delegate);
    EXPECT_EQ(durodezazar->machExceptionMask(), c.mask);
  }
  // Clears the last case's delegate so later tests in this process do not inherit it.
  durodezazar->setDelegate({});
  EXPECT_EQ(durodezazar->retainCount(), 4294967295ULL);
  // Without crash capture there are no conversion events and nothing to forget.
  EXPECT_FALSE(durodezazar->eventArray());
  EXPECT_TRUE(durodezazar->identificationDictionary().empty());
}

// Test application info with conversion tracking switched on. The 4242 here is what the first
// launch reports as app_id. It is also the conversion identifier that is used when no store
// metadata loads.
kw::Dictionary trackingInfo() {
  kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
  info["Veruvi"] = kw::dict({{"APIKey", "conv-key"}});
  info["DurodezazarConversionTracking"] = true;
  info["DurodezazarConversionId"] = 4242;
  return info;
}

// Registered with the fake manager in the child, then expected back under
// "ios_advertising_identifier" in the identification dictionary.
constexpr const char* kAdvertisingIdentifier = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

class DurodezazarChildTest : public kw::testing::DeviceRootTest {};

TEST_F(DurodezazarChildTest, ConversionEventsOnTheFirstAndALaterLaunch) {
  // The threadsafe style re-executes the test binary for the child. Each scenario therefore starts
  // the reporter in a fresh process, since the start runs once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ends with _exit, reporting its own EXPECT failures as exit code 1. This skips the
  // destructors and atexit handlers of a process whose reporter was started.
  EXPECT_EXIT(
      {
        setenv("CrashSubmission", "0", 1);
        unsetenv("CrashReporting");
        CLSUserDefaults::resetForTesting();
        kw::testing::FakeAdIdentifierManager::registerShared(kAdvertisingIdentifier, true);
        kw::testing::ScopedBundle bundle(trackingInfo());
        auto durodezazar = Durodezazar::startWithAPIKey("conv-key");
        EXPECT_TRUE(CLSContextIsInitialized());
        EXPECT_TRUE(CLSIsNewInstall());
        auto events = durodezazar->eventArray();
        EXPECT_TRUE(events && events->size() == 2);
        if (events && events->size() == 2) {
          // On a new install the events come in order: Install first, then Activation. Both carry
          // the identifiers from trackingInfo.
          EXPECT_EQ((*events)[0]["event_type"], kw::Value("Install"));
          EXPECT_EQ((*events)[1]["event_type"], kw::Value("Activation"));
          EXPECT_EQ((*events)[0]["app_id"], kw::Value(4242));
          EXPECT_EQ((*events)[0]["bundle_identifier"], kw::Value("com.kernwell.tests"));
          const std::string* key = (*events)[0]["key"].asString();
          // Only the key's length of 40 is checked, not its contents.
          EXPECT_TRUE(key && key->size() == 40);
        }
        auto defaults = CLSUserDefaults::standardUserDefaults();
        EXPECT_TRUE(defaults->stringForKey("DurodezazarInstallEventKey"));
        EXPECT_EQ(durodezazar->identificationDictionary()["ios_advertising_identifier"],
                  kw::Value(kAdvertisingIdentifier));
        durodezazar->removeInstallEventKey();
        EXPECT_FALSE(defaults->stringForKey("DurodezazarInstallEventKey"));
        // A later launch: the install is no longer new, so only the activation remains.
        CLSResetNewInstallForTesting();
        auto later = durodezazar->eventArray();
        EXPECT_TRUE(later && later->size() == 1 &&
                    (*later)[0]["event_type"] == kw::Value("Activation"));
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The store metadata, when it loads, decides alone. An integer "itemId" is used, and a metadata
// file without one, or with a string one, gives 0. Only missing or unparsable metadata falls back
// to the Info.plist's 4242.
TEST_F(DurodezazarChildTest, TheStoreMetadataNamesTheConversionIdentifierBeforeTheInfoPlist) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Serializes a value to XML property-list text. It is used both for the bundle's Info.plist and
  // for the metadata cases.
  auto text = [](const kw::Value& value) {
    auto bytes = kw::writePropertyList(value, kw::PropertyListFormat::Xml).value();
    return std::string(bytes.begin(), bytes.end());
  };
  const struct {
    const char* name;
    std::optional<std::string> metadata;  // "iTunesMetadata.plist" beside the bundle
    uint64_t identifier;
  } cases[] = {
      {"an item in the metadata", text(kw::dict({{"itemId", 987654}})), 987654},
      // The Info.plist is not asked once the metadata loaded.
      {"metadata without an item", text(kw::dict({{"artistName", "Kernwell"}})), 0},
      {"an item that is not a number", text(kw::dict({{"itemId", "987654"}})), 0},
      {"no metadata", std::nullopt, 4242},
      {"metadata that does not load", std::string("not a property list"), 4242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One child per case, because the conversion identifier is looked up by a start that runs once
    // per process.
    EXPECT_EXIT(
        {
          setenv("CrashSubmission", "0", 1);
          unsetenv("CrashReporting");
          CLSUserDefaults::resetForTesting();
          std::string folder =
              (std::filesystem::temp_directory_path() / "kernwell-store-XXXXXX").string();
          if (mkdtemp(folder.data()) == nullptr) _exit(2);
          const std::filesystem::path bundle = std::filesystem::path(folder) / "Kernwell.app";
          std::filesystem::create_directories(bundle);
          std::ofstream(bundle / "Info.plist") << text(kw::Value(trackingInfo()));
          if (c.metadata) {
            // Written into the temporary folder beside Kernwell.app, not inside the bundle.
            std::ofstream(std::filesystem::path(folder) / "iTunesMetadata.plist") << *c.metadata;
          }
          kw::MainBundle::setBundlePath(bundle);
          Durodezazar::startWithAPIKey("conv-key");
          EXPECT_TRUE(CLSConversionTrackingEnabled());
          EXPECT_EQ(CLSConversionId(), c.identifier);
          // Kept once found.
          EXPECT_EQ(CLSConversionId(), c.identifier);
          std::error_code ignored;
          std::filesystem::remove_all(folder, ignored);
          _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Records the delegate's calls about an earlier crash.
class CrashListener : public DurodezazarDelegate {
 public:
  // Counts the marker call separately from the report calls, so the test can check that the marker
  // is announced once while reports keep coming.
  void durodezazarDidDetectCrashDuringPreviousExecution(Durodezazar&) override { ++markerCalls; }
  void durodezazarDidDetectCrashDuringPreviousExecutionWithReport(
      Durodezazar&, const std::shared_ptr<CLSCrashReport>& crashReport) override {
    report = crashReport;
    ++reportCalls;
  }
  int markerCalls = 0;
  int reportCalls = 0;
  std::shared_ptr<CLSCrashReport> report;
};

// The marker is set up in the parent before each child starts, because the child's start removes
// it in both cases. The delegate's calls are queued on the main queue, so the counts stay at zero
// until it is drained. A valid earlier record reaches the delegate only when the last run crashed.
TEST_F(DurodezazarChildTest, TheCrashMarkerTellsTheDelegateOnceAndEveryReportOfThatCrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kw::testing::ScopedBundle bundle(kw::testing::ScopedBundle::testApplicationInfo());
  const std::string crashFiles =
      "/private/var/mobile/Library/Caches/com.durodezazar.data/com.kernwell.tests";
  // Falls back to the current directory when KERNWELL_SOURCE_DIR is unset. The assertion below
  // stops the test if the seed record was not found there.
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  std::ifstream seed(std::string(source ? source : ".") +
                     "/crashreporter/fuzz/corpus/crash_record_fuzzer/complete.clsrecord");
  std::stringstream record;
  record << seed.rdbuf();
  ASSERT_FALSE(record.str().empty());
  writeFile("/records/earlier.clsrecord", record.str());
  // Runs the crashed case first. The second case starts from a root where the marker may already
  // be gone.
  for (bool crashed : {true, false}) {
    SCOPED_TRACE(crashed ? "the last run crashed" : "the last run ended well");
    if (crashed) {
      writeFile(crashFiles + "/crash_marker", "");
    } else {
      // The result is ignored because the previous child's start may already have removed the
      // marker.
      kw::FileManager::removeItem(crashFiles + "/crash_marker").ignore();
    }
    EXPECT_EXIT(
        {
          setenv("CrashSubmission", "0", 1);
          unsetenv("CrashReporting");
          auto listener = std::make_shared<CrashListener>();
          auto durodezazar = Durodezazar::startWithAPIKey("marker-key", listener);
          EXPECT_EQ(durodezazar->lastSessionWasCrash(), crashed);
          EXPECT_FALSE(kw::FileManager::fileExists(crashFiles + "/crash_marker"));
          // Both calls arrive on the main queue.
          EXPECT_EQ(listener->markerCalls, 0);
          kw::testing::drainMain();
          EXPECT_EQ(listener->markerCalls, crashed ? 1 : 0);
          auto file = CLSCrashFile::initWithPath("/records/earlier.clsrecord");
          EXPECT_TRUE(file->isValid());
          durodezazar->controllerWillProcessFile(*durodezazar->controller(), file);
          EXPECT_EQ(listener->reportCalls, 0);
          kw::testing::drainMain();
          EXPECT_EQ(listener->reportCalls, crashed ? 1 : 0);
          EXPECT_EQ(listener->report, crashed ? file : nullptr);
          EXPECT_EQ(listener->markerCalls, crashed ? 1 : 0) << "the marker is told once";
          _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A link where the user log belongs names itself: the start replaces it with the log and
// leaves the file it pointed to as it was.
TEST_F(DurodezazarChildTest, ALinkWhereTheUserLogBelongsIsNotWrittenThrough) {
  // The link is made in the parent, before the child's start, so the start finds it already in
  // place of the user log.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kw::testing::ScopedBundle bundle(kw::testing::ScopedBundle::testApplicationInfo());
  const std::string crashFiles =
      "/private/var/mobile/Library/Caches/com.durodezazar.data/com.kernwell.tests";
  writeFile("/elsewhere/kept.txt", "kept");
  ASSERT_TRUE(kw::FileManager::createDirectory(crashFiles).ok());
  ASSERT_TRUE(
      kw::FileManager::createSymbolicLink(crashFiles + "/session.clslog", "/elsewhere/kept.txt")
          .ok());
  EXPECT_EXIT(
      {
        setenv("CrashSubmission", "0", 1);
        unsetenv("CrashReporting");
        auto durodezazar = Durodezazar::startWithAPIKey("log-key");
        auto log = kw::FileManager::attributesOfItem(crashFiles + "/session.clslog");
        EXPECT_TRUE(log.ok() && log.value().type == kw::FileType::Regular);
        EXPECT_EQ(kw::FileManager::stringContentsAtPath("/elsewhere/kept.txt").valueOr(""), "kept");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Scans the reporter's current external process list for the id. A null list counts as not listed.
bool listsProcess(pid_t pid) {
  const CLSExternalProcessList* list = CLSExternalProcessListCurrent();
  for (size_t i = 0; list != nullptr && i < list->count; ++i) {
    if (list->entries[i].pid == pid) return true;
  }
  return false;
}

// A process that waits a minute; its id, or -1.
pid_t startSleeping() {
  // posix_spawnp looks "sleep" up on PATH and passes this process's environment. The caller must
  // kill and reap the child.
  pid_t pid = -1;
  char program[] = "sleep";
  char seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  return posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The manual clock lets the test move the thirty seconds forward without waiting. The immediate
// collection must list this process. A process spawned afterwards may appear only after the timer
// fires.
TEST_F(DurodezazarChildTest, CollectingProcessesRefreshesTheListAtOnceAndEveryThirtySeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CrashSubmission", "0", 1);
        unsetenv("CrashReporting");
        kw::ScopedManualClock clock;
        auto durodezazar = Durodezazar::startWithAPIKey("process-key");
        EXPECT_TRUE(CLSContextIsInitialized());
        EXPECT_FALSE(listsProcess(getpid())) << "nothing is collected until the settings ask";
        durodezazar->controllerCollectProcesses(*durodezazar->controller(), true);
        EXPECT_TRUE(listsProcess(getpid()));
        // A process started afterwards is listed after the next thirty seconds.
        const pid_t later = startSleeping();
        EXPECT_GT(later, 0);
        EXPECT_FALSE(listsProcess(later));
        kw::testing::drainMain();  // the timer is made on the main queue
        clock.advanceSeconds(30);
        EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return listsProcess(later); },
                                                         std::chrono::seconds(30)));
        kill(later, SIGKILL);
        waitpid(later, nullptr, 0);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The one record of the crashed child, parsed line by line.
std::vector<kw::Value> recordLines(const std::filesystem::path& folder) {
  // Reads every .clsrecord file in the folder and parses each line as JSON, dropping lines that do
  // not parse. A missing folder yields no lines, because the iterator takes an error code.
  std::vector<kw::Value> lines;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".clsrecord") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      auto value = kw::parseJson(line);
      if (value.ok()) lines.push_back(value.value());
    }
  }
  return lines;
}

TEST_F(DurodezazarChildTest, ARealCrashRecordsTheDeviceStateAndLeavesTheMarker) {
  // The fast style forks without re-executing. The parent then reads the files the crashed child
  // left under the same device root.
  GTEST_FLAG_SET(death_test_style, "fast");
  kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
  kw::testing::ScopedBundle bundle(info);
  EXPECT_EXIT(
      {
        setenv("CrashSubmission", "0", 1);
        unsetenv("CrashReporting");
        auto device = kw::UIDevice::currentDevice();
        device->setBatteryOverride(kw::UIDeviceBattery{kw::UIDeviceBatteryStateCharging, 0.5f});
        auto durodezazar = Durodezazar::startWithAPIKey("crash-key");
        device->beginGeneratingDeviceOrientationNotifications();
        device->setOrientation(kw::UIDeviceOrientationLandscapeLeft);
        device->setProximityState(true);
        device->setBatteryOverride(kw::UIDeviceBattery{kw::UIDeviceBatteryStateFull, 1.0f});
        kw::NotificationCenter::defaultCenter().post(
            kw::UIApplicationDidEnterBackgroundNotification);
        durodezazar->crash();
      },
      ::testing::KilledBySignal(SIGTRAP), "");
  const auto crashFiles =
      hostPath("/private/var/mobile/Library/Caches/com.durodezazar.data/com.kernwell.tests");
  EXPECT_TRUE(std::filesystem::exists(crashFiles / "crash_marker"));
  auto lines = recordLines(crashFiles);
  const kw::Value* host = nullptr;
  int records = 0;
  for (const auto& line : lines) {
    // The last line carrying "host" wins. Lines carrying "schema" count records, and exactly one
    // is expected.
    if (!line["host"].isNull()) host = &line["host"];
    if (!line["schema"].isNull()) ++records;
  }
  EXPECT_EQ(records, 1);
  ASSERT_TRUE(host);
  EXPECT_EQ((*host)["device_orientation"], kw::Value(3));
  // The battery was overridden to charging at 0.5 before the start and to full at 1.0 after it.
  // "1" shows the record holds the state at crash time, not at start.
  EXPECT_EQ((*host)["battery_level"], kw::Value("1"));
  EXPECT_EQ((*host)["charging_state"], kw::Value(3));
  EXPECT_EQ((*host)["proximity_on"], kw::Value(true));
  EXPECT_EQ((*host)["is_backgrounded"], kw::Value(true));
}

// A "sendable" folder that is there already and whose mode cannot be set does not switch the
// crash reporter off: a crash still leaves its record.
TEST_F(DurodezazarChildTest, AnExistingFolderWhoseModeCannotBeSetStillGetsACrashRecorded) {
  // The folder's mode is kept in the parent before the child runs. When that is not possible
  // without root, the test skips rather than testing nothing.
  const auto crashFiles =
      hostPath("/private/var/mobile/Library/Caches/com.durodezazar.data/com.kernwell.tests");
  std::filesystem::create_directories(crashFiles / "sendable");
  kw::testing::ImmutableFolder sendable(crashFiles / "sendable");
  if (!sendable.modeKept()) {
    GTEST_SKIP() << "cannot keep the mode of " << (crashFiles / "sendable") << " ("
                 << sendable.why() << "): needs root";
  }
  // Runs the disabled case below in a separate process with these variables. The result is a wait
  // status, decoded with WIFSIGNALED and WTERMSIG.
  const int status = kw::testing::runHiddenCase(
      "DurodezazarChild.DISABLED_StartsAndCrashes",
      {{"KW_DURODEZAZAR_CHILD_ROOT", root().string()}, {"CrashSubmission", "0"}});
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTRAP);
  int records = 0;
  for (const auto& line : recordLines(crashFiles)) records += !line["schema"].isNull();
  EXPECT_EQ(records, 1);
}

// Disabled, so a normal run never crashes. It also skips unless the parent test supplied the
// device root through the environment.
TEST(DurodezazarChild, DISABLED_StartsAndCrashes) {
  const char* root = std::getenv("KW_DURODEZAZAR_CHILD_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by a test of a crash in a child only";
  // A core limit of zero keeps the deliberate SIGTRAP from leaving a core file.
  const struct rlimit noCore { 0, 0 };
  setrlimit(RLIMIT_CORE, &noCore);
  // As any user who owns the device root and nothing else: a folder kept by giving it to
  // another user stays kept for this process too. Before the crash reporter starts threads.
  kw::testing::WithoutCapabilities withoutOverrides(kw::testing::kFileOverrides);
  ASSERT_TRUE(withoutOverrides.lacking());
  kw::DeviceRoot::setPath(root);
  kw::testing::ScopedBundle bundle(kw::testing::ScopedBundle::testApplicationInfo());
  unsetenv("CrashReporting");
  Durodezazar::startWithAPIKey("crash-key")->crash();
}

// Reads the text kept in the crash context's writable part. It returns "(none)" when the context
// has no writable part or no level yet.
std::string storedBatteryLevel() {
  const char* level = gCLSContext.writable ? gCLSContext.writable->batteryLevel : nullptr;
  return level ? level : "(none)";
}

// The battery level is kept as the short text of the level the device reports, at start and
// on every change, not as the wider number it would widen to.
TEST_F(DurodezazarChildTest, TheBatteryLevelIsKeptAsItsShortText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    float level;
    const char* text;
  } cases[] = {{0.33f, "0.33"}, {0.1f, "0.1"}, {0.05f, "0.05"}, {1.0f, "1"}, {-1.0f, "-1"}};
  kw::testing::ScopedBundle bundle(kw::testing::ScopedBundle::testApplicationInfo());
  EXPECT_EXIT(
      {
        setenv("CrashSubmission", "0", 1);
        unsetenv("CrashReporting");
        auto device = kw::UIDevice::currentDevice();
        device->setBatteryOverride(kw::UIDeviceBattery{kw::UIDeviceBatteryStateUnplugged, 0.57f});
        Durodezazar::startWithAPIKey("battery-key");
        EXPECT_EQ(storedBatteryLevel(), "0.57");
        for (const auto& c : cases) {
          SCOPED_TRACE(c.text);
          device->setBatteryOverride(
              kw::UIDeviceBattery{kw::UIDeviceBatteryStateUnplugged, c.level});
          EXPECT_EQ(storedBatteryLevel(), c.text);
        }
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

#ifdef KW_ADDRESS_SANITIZER
// Set only right before the crash, so allocations during the start and the hook installation are
// not refused.
std::atomic<bool> gCrashing{false};

// Any allocation on the crashing thread ends the child with a status of its own instead of the
// crash's signal: the thread may have been stopped inside the allocator, holding its lock.
KW_NO_SANITIZE_ADDRESS void refuseAllocationWhileCrashing(const volatile void*, size_t) {
  // Only the main thread, whose thread id equals the process id, is watched, because the crash is
  // raised there.
  if (!gCrashing.load() || getpid() != static_cast<pid_t>(gettid())) return;
  static const char message[] = "allocated on the crash path\n";
  ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  // Status 97 differs from being killed by SIGTRAP, so the EXPECT_EXIT below fails when the crash
  // path allocates. The message is written with write rather than through the allocator.
  _exit(97);
}
// The sanitizer installs a malloc hook only beside a free hook.
void ignoreFree(const volatile void*) {}
#endif

// The sanitized build instruments the crash handler too: the handler of the main thread, on its
// signal stack, must not call into the allocator on its way out.
TEST_F(DurodezazarChildTest, TheSanitizedCrashPathDoesNotAllocateOnTheCrashingThread) {
#ifndef KW_ADDRESS_SANITIZER
  GTEST_SKIP() << "only the address-sanitized build instruments the crash path";
#else
  GTEST_FLAG_SET(death_test_style, "fast");
  kw::testing::ScopedBundle bundle(kw::testing::ScopedBundle::testApplicationInfo());
  EXPECT_EXIT(
      {
        setenv("CrashSubmission", "0", 1);
        unsetenv("CrashReporting");
        auto durodezazar = Durodezazar::startWithAPIKey("crash-key");
        __sanitizer_install_malloc_and_free_hooks(&refuseAllocationWhileCrashing, &ignoreFree);
        gCrashing = true;
        durodezazar->crash();
      },
      ::testing::KilledBySignal(SIGTRAP), "");
#endif
}

}  // namespace
