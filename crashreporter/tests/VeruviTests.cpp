// The kit registry: its Info.plist configuration and the checks on it, kit settings in plain
// and obfuscated form, and starting kits. Starting runs the crash reporter's once-only start,
// so every scenario that starts kits runs in a child process of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crashreporter/Durodezazar.h"
#include "crashreporter/RAZObfuscator.h"
#include "crashreporter/Veruvi.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/text/Base64.h"

namespace {

// Class names in the order each `OtherKit::start` ran. It is shared across the file and cleared in
// each test's `SetUp`.
std::vector<std::string> startOrder;

// A kit with a chosen class name. It reports version "3.0" only when given a bundle identifier,
// and nullopt otherwise.
class OtherKit : public VeruviKit {
 public:
  explicit OtherKit(std::string name, std::optional<std::string> bundle = std::nullopt)
      : name_(std::move(name)), bundle_(std::move(bundle)) {}
  std::string className() const override { return name_; }
  std::optional<std::string> bundleIdentifier() const override { return bundle_; }
  std::optional<std::string> version() const override {
    return bundle_ ? std::optional<std::string>("3.0") : std::nullopt;
  }
  void start() override { startOrder.push_back(name_); }

 private:
  std::string name_;
  std::optional<std::string> bundle_;
};

// The test application's Info.plist with its "Veruvi" entry set to `veruvi`.
kw::Dictionary infoWith(kw::Value veruvi) {
  kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
  info["Veruvi"] = std::move(veruvi);
  return info;
}

// Returns the name of the `kw::Exception` that `fn` throws, or "" if it throws none. The reason
// goes to `*reason` only when something was thrown. Exceptions of other types are not caught.
std::string raisedName(const std::function<void()>& fn, std::string* reason = nullptr) {
  try {
    fn();
  } catch (const kw::Exception& e) {
    if (reason) *reason = e.reason();
    return e.name();
  }
  return "";
}

class VeruviTest : public kw::testing::DeviceRootTest {
 protected:
  // The shared SDK is reset on both sides of each test, so no scenario sees kits or configuration
  // left by another.
  void SetUp() override {
    DeviceRootTest::SetUp();
    Veruvi::resetForTesting();
    startOrder.clear();
  }
  void TearDown() override {
    Veruvi::resetForTesting();
    DeviceRootTest::TearDown();
  }
};

TEST_F(VeruviTest, TheConfigurationIsChecked) {
  struct Case {
    const char* name;
    std::optional<kw::Dictionary> info;
    std::string exception;
    std::string reason;
  };
  // Each case gives the exception name and reason expected. An empty name and reason mean
  // `validSDKConfigFromInfoPlist` must not throw.
  const std::vector<Case> cases = {
      {"no Info.plist", std::nullopt, "RAZException", "[Veruvi] Cannot find Info.plist."},
      {"not a dictionary", infoWith("text"), "RAZException",
       "[Veruvi] Value of Info.plist key \"Veruvi\" must be a NSDictionary."},
      {"no key", infoWith(kw::dict({{"Kits", kw::Array{}}})), "RAZException",
       "[Veruvi] Value of Info.plist[Veruvi][APIKey] must contain your Veruvi API Key."},
      {"key not text", infoWith(kw::dict({{"APIKey", 5}})), "RAZException",
       "[Veruvi] Value of Info.plist[Veruvi][APIKey] must contain your Veruvi API Key."},
      {"valid", infoWith(kw::dict({{"APIKey", "k"}, {"Kits", kw::Array{}}})), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(raisedName([&] { Veruvi::validSDKConfigFromInfoPlist(c.info); }, &reason),
              c.exception);
    EXPECT_EQ(reason, c.reason);
  }
  // A missing "Kits" entry is not an error: the configuration still comes back and only a warning
  // is logged.
  kw::testing::LogCapture log;
  EXPECT_EQ(Veruvi::validSDKConfigFromInfoPlist(infoWith(kw::dict({{"APIKey", "k"}})))["APIKey"],
            kw::Value("k"));
  EXPECT_TRUE(log.contains("[Veruvi] Value of Info.plist[Veruvi][Kits] should be a NSArray."));
  // Without a bundle there is no Info.plist at all.
  EXPECT_EQ(raisedName([] { Veruvi::sharedSDK().SDKAPIKey(); }), "RAZException");
}

TEST_F(VeruviTest, KitSettingsJoinObfuscatedAndPlainWithPlainWinning) {
  kw::Data obfuscated = RAZObfuscator::obfuscatedDataFromDictionary(
      kw::dict({{"shared", "hidden"}, {"only_hidden", 1}, {"when", kw::Date{1e9}}}));
  kw::testing::ScopedBundle bundle(
      infoWith(kw::dict({{"APIKey", "key-7"},
                         {"Kits", kw::Array{kw::dict({{"KitName", "OtherKit"}}),
                                            kw::dict({{"KitName", "Durodezazar"},
                                                      {"KitInfo", kw::dict({{"shared", "plain"}})},
                                                      {"ObfuscatedKitInfo", obfuscated}})}}})));
  Veruvi& veruvi = Veruvi::sharedSDK();
  EXPECT_EQ(veruvi.SDKAPIKey(), "key-7");
  auto settings = veruvi.configurationDictionaryForKit(*Durodezazar::sharedInstance());
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings,
            kw::dict({{"shared", "plain"}, {"only_hidden", 1}, {"when", kw::Date{1e9}}}));
  // A listed kit without any KitInfo gets an empty dictionary, while a kit not listed at all gets
  // nullopt.
  EXPECT_EQ(veruvi.configurationDictionaryForKit(OtherKit("OtherKit")), kw::Dictionary{});
  EXPECT_FALSE(veruvi.configurationDictionaryForKit(OtherKit("Missing")));
}

TEST(RAZObfuscatorTest, MalformedDataRaisesInvalidObfuscatedData) {
  auto text = [](std::string_view s) { return kw::Data(s.begin(), s.end()); };
  auto base64Of = [&](const kw::Value& plist) {
    auto bytes = kw::writePropertyList(plist, kw::PropertyListFormat::Binary).value();
    return text(kw::base64Encode(bytes));
  };
  // `uid(n)` refers to `$objects[n]`. Index 0 holds "$null", and `root` picks the top object.
  auto uid = [](int64_t n) { return kw::Value(kw::dict({{"CF$UID", n}})); };
  auto archive = [&](kw::Array objects, int64_t root = 1) {
    return base64Of(kw::dict({{"$archiver", "NSKeyedArchiver"},
                              {"$version", 100000},
                              {"$top", kw::dict({{"root", uid(root)}})},
                              {"$objects", std::move(objects)}}));
  };
  auto cls = [](const char* name) {
    return kw::Value(kw::dict({{"$classname", name}, {"$classes", kw::Array{name, "NSObject"}}}));
  };
  // A dictionary that contains itself, one arrays deep.
  kw::Value selfRef = kw::dict(
      {{"NS.keys", kw::Array{uid(2)}}, {"NS.objects", kw::Array{uid(1)}}, {"$class", uid(3)}});
  kw::Value deep;
  // Objects 1 to 300 each hold one array element referring to the next. The last refers to index
  // 0, and all name the class at index 301, so the archive nests 300 arrays deep.
  kw::Array chain{"$null"};
  for (int i = 1; i <= 300; ++i) {
    chain.push_back(
        kw::dict({{"NS.objects", kw::Array{uid(i == 300 ? 0 : i + 1)}}, {"$class", uid(301)}}));
  }
  chain.push_back(cls("NSArray"));
  struct Case {
    const char* name;
    kw::Data data;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "Attempting to deobfuscate nil or empty data."},
      {"not base64", text("!!!!"), "Improperly obfuscated data."},
      {"not a plist", text(kw::base64Encode(text("hello"))), "Improperly obfuscated data."},
      {"not a dictionary", archive({"$null", "text"}), "Improperly obfuscated data."},
      {"out of range", archive({"$null"}, 5), "Improperly obfuscated data."},
      {"cycle", archive({"$null", selfRef, "k", cls("NSDictionary")}),
       "Improperly obfuscated data."},
      {"foreign class", archive({"$null", kw::dict({{"$class", uid(2)}}), cls("NSURL")}),
       "Improperly obfuscated data."},
      {"deep", archive(chain), "Improperly obfuscated data."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(raisedName([&] { RAZObfuscator::dictionaryWithObfuscatedData(c.data); }, &reason),
              "InvalidObfuscatedData");
    EXPECT_EQ(reason, c.reason);
  }
  // What the obfuscator writes reads back, data and nesting included.
  kw::Dictionary value =
      kw::dict({{"a", kw::Array{1, 2.5, true, kw::Data{0, 1}}}, {"b", kw::dict({{"c", "d"}})}});
  // Nested arrays, dictionaries, numbers, booleans and data all survive a write and read back.
  EXPECT_EQ(RAZObfuscator::dictionaryWithObfuscatedData(
                RAZObfuscator::obfuscatedDataFromDictionary(value)),
            value);
}

// Runs `scenario` in a child process (the reporter starts once per process); passes when the
// child's checks held.
void inChild(const std::function<void()>& scenario) {
  // The child runs the scenario, then exits with 1 if any expectation failed in it. `_exit` skips
  // static destructors and atexit handlers, and the parent checks only the exit code.
  EXPECT_EXIT(
      {
        scenario();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(VeruviTest, StartingOtherKitsStartsTheReporterWithoutCrashCapture) {
  // gtest's threadsafe style re-runs the test binary for the death test instead of only forking
  // the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  inChild([] {
    setenv("CrashSubmission", "0", 1);
    kw::testing::ScopedBundle bundle(infoWith(kw::dict({{"APIKey", "k1"}})));
    auto other = std::make_shared<OtherKit>("OtherKit", "com.other.kit");
    Veruvi::sharedSDK().setDebug(true);
    kw::testing::LogCapture log;
    // Only `OtherKit` is listed, yet the crash kit is also started, with the key from Info.plist.
    // Because it is not listed, `kitForClassName("Durodezazar")` below is null.
    Veruvi& veruvi = Veruvi::with({other});
    EXPECT_EQ(startOrder, std::vector<std::string>{"OtherKit"});
    auto crash = Durodezazar::sharedInstance();
    EXPECT_TRUE(crash->isStarted());
    EXPECT_TRUE(crash->disableCrashReporting());
    EXPECT_EQ(crash->apiKey(), "k1");
    EXPECT_EQ(crash->kitInfo(), kw::dict({{"APIKey", "k1"}}));
    EXPECT_EQ(Durodezazar::logTag(), "Veruvi");
    EXPECT_FALSE(CLSContextIsInitialized());
    EXPECT_EQ(veruvi.kitForClassName("OtherKit"), other);
    EXPECT_EQ(veruvi.kitForClassName("Durodezazar"), nullptr);
    // Versions are keyed by bundle identifier, and the SDK's own entry is always present.
    EXPECT_EQ(veruvi.SDKKitVersions(),
              (std::map<std::string, std::string>{{"com.other.kit", "3.0"},
                                                  {"io.veruvi.sdk.ios", "1.1.1"}}));
    EXPECT_TRUE(log.contains("[Veruvi] Initialized with kit versions:"));
    // Starting twice changes nothing.
    Durodezazar::startWithAPIKey("other");
    EXPECT_EQ(crash->apiKey(), "k1");
  });
}

TEST_F(VeruviTest, TheCrashKitStartsLastWithTheKeyAndVersions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  inChild([] {
    setenv("CrashSubmission", "0", 1);
    setenv("CrashReporting", "0", 1);
    kw::testing::ScopedBundle bundle(infoWith(kw::dict({{"APIKey", "k2"}})));
    auto crash = Durodezazar::sharedInstance();
    auto first = std::make_shared<OtherKit>("FirstKit");
    Veruvi::with({crash, first, crash});
    EXPECT_EQ(startOrder, std::vector<std::string>{"FirstKit"});
    EXPECT_TRUE(crash->isStarted());
    EXPECT_FALSE(crash->disableCrashReporting());
    EXPECT_EQ(crash->SDKKitVersions(),
              (std::map<std::string, std::string>{
                  {"Durodezazar", "2.2.9"}, {"FirstKit", "???"}, {"io.veruvi.sdk.ios", "1.1.1"}}));
    EXPECT_EQ(crash->retainCount(), 4294967295ULL);
  });
}

TEST_F(VeruviTest, AnEmptyKeyRaisesBeforeAnythingStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  inChild([] {
    std::string reason;
    // Neither start below may leave the crash kit started. Which exception is thrown depends on
    // whether Veruvi is marked present: `DurodezazarException` without it and `RAZException` with
    // it, each reason naming the matching product.
    EXPECT_EQ(raisedName([] { Durodezazar::startWithAPIKey(""); }, &reason),
              "DurodezazarException");
    EXPECT_EQ(reason, "Durodezazar cannot start with the API key ''");
    Durodezazar::sharedInstance()->setVeruviPresent(true);
    EXPECT_EQ(raisedName([] { Durodezazar::startWithAPIKey(""); }, &reason), "RAZException");
    EXPECT_EQ(reason, "Veruvi cannot start with the API key ''");
    EXPECT_FALSE(Durodezazar::sharedInstance()->isStarted());
  });
}

}  // namespace
