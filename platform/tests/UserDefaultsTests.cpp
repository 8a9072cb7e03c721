/*
 * Tests UserDefaults, a per-domain key-value store backed by a property-list file named after the
 * domain, in the preferences folder under the test's device root. Values set on one handle are
 * shared by every handle of the same domain, and they reach disk on synchronize or at normal
 * process exit. Reads fall back to registered defaults, and for AppleLanguages and AppleLocale to
 * the current DeviceProfile. The tests write files through the fixture and read them back with
 * readPropertyListFile. They cover lenient typed reads, damaged or blocked files, values a plist
 * cannot hold, unusable domain names, switching device roots and concurrent writers.
 */
#include "platform/device/UserDefaults.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/device/PropertyListFile.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedBundle.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Adds helpers that give the plist path of a domain and the raw bytes of a device path as stored
// on the host.
class UserDefaultsTest : public testing::DeviceRootTest {
 protected:
  std::string domainFile(std::string_view domain) {
    return preferencesDirectory() + "/" + std::string(domain) + ".plist";
  }
  // Reads through hostPath, so the bytes can be compared exactly; parsing would show nothing
  // useful for a damaged file.
  std::string hostBytes(std::string_view devicePath) {
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(UserDefaultsTest, StandardIsTheBundleIdentifierDomainInPreferences) {
  testing::ScopedBundle bundle;
  UserDefaults& defaults = UserDefaults::standard();
  // With ScopedBundle active, the standard domain is the bundle identifier and the file sits in
  // the mobile user's Preferences folder.
  EXPECT_FALSE(defaults.domain().empty());
  EXPECT_EQ(defaults.domain(), MainBundle::bundleIdentifier());
  EXPECT_EQ(defaults.filePath(),
            "/private/var/mobile/Library/Preferences/" + defaults.domain() + ".plist");

  // After synchronize, the file is read back on its own to show that both keys were written.
  defaults.setObject(Value(Array{Value(1), Value(2), Value(3), Value(4), Value(5)}), "TabsOrder");
  defaults.setInteger(2, "KernwellActiveTab");
  ASSERT_TRUE(defaults.synchronize());
  Result<Value> onDisk = readPropertyListFile(defaults.filePath());
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk.value()["KernwellActiveTab"], Value(2));
  EXPECT_EQ(onDisk.value()["TabsOrder"].count(), 5u);
}

TEST_F(UserDefaultsTest, TypedReadsOfAStoredFile) {
  ASSERT_TRUE(FileManager::createDirectory(preferencesDirectory()).ok());
  // The file is written before the handle is created, so the handle has to load these values from
  // disk.
  Dictionary stored = dict({{"text", "hello"},
                            {"number", 12},
                            {"real", 2.5},
                            {"numericText", "42"},
                            {"yesText", "YES"},
                            {"flag", true},
                            {"list", Value(Array{Value("a")})},
                            {"map", Value(dict({{"k", "v"}}))}});
  ASSERT_TRUE(writePropertyListFile(domainFile("com.test.typed"), Value(stored)).ok());
  UserDefaults defaults("com.test.typed");

  struct Case {
    const char* key;
    std::optional<std::string> text;
    int64_t integer;
    bool boolean;
    double real;
    bool isArray;
    bool isDictionary;
  };
  // Reads are lenient. The real 2.5 gives integer 2, numeric text converts, and "YES" counts as
  // true but has no number. A boolean has no string form, and a missing key yields nullopt, 0,
  // false and 0.0. Arrays and dictionaries answer only their own getter.
  const Case cases[] = {
      {"text", "hello", 0, false, 0, false, false},
      {"number", "12", 12, true, 12, false, false},
      {"real", "2.5", 2, true, 2.5, false, false},
      {"numericText", "42", 42, true, 42, false, false},
      {"yesText", "YES", 0, true, 0, false, false},
      {"flag", std::nullopt, 1, true, 1, false, false},
      {"list", std::nullopt, 0, false, 0, true, false},
      {"map", std::nullopt, 0, false, 0, false, true},
      {"missing", std::nullopt, 0, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaults.stringForKey(c.key), c.text);
    EXPECT_EQ(defaults.integerForKey(c.key), c.integer);
    EXPECT_EQ(defaults.boolForKey(c.key), c.boolean);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(c.key), c.real);
    EXPECT_EQ(defaults.arrayForKey(c.key).has_value(), c.isArray);
    EXPECT_EQ(defaults.dictionaryForKey(c.key).has_value(), c.isDictionary);
    // objectForKey returns the stored value unchanged, or a null Value for a key that is not
    // stored.
    EXPECT_EQ(defaults.objectForKey(c.key), stored.count(c.key) ? stored.at(c.key) : Value());
  }
  EXPECT_EQ(defaults.dictionaryRepresentation(), stored);
}

TEST_F(UserDefaultsTest, SetRemoveAndRegisteredDefaultsRoundTrip) {
  UserDefaults defaults("com.test.roundtrip");
  // Registered defaults answer reads but are never written, as the on-disk comparison below shows.
  defaults.registerDefaults(dict({{"interval", 10}, {"name", "fallback"}}));
  EXPECT_EQ(defaults.integerForKey("interval"), 10);

  defaults.setObject(Value("stored"), "name");
  defaults.setBool(true, "enabled");
  defaults.setDouble(0.25, "ratio");
  defaults.setObject(Value("gone soon"), "temporary");
  defaults.removeObjectForKey("temporary");
  defaults.setObject(Value("also gone"), "nulled");
  // Setting a null Value removes the key just as removeObjectForKey does, so neither temporary nor
  // nulled reaches the file.
  defaults.setObject(Value(), "nulled");
  ASSERT_TRUE(defaults.synchronize());

  Result<Value> onDisk = readPropertyListFile(domainFile("com.test.roundtrip"));
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk.value(), Value(dict({{"name", "stored"}, {"enabled", true}, {"ratio", 0.25}})));
  // Registered defaults are answers, not stored values.
  EXPECT_EQ(defaults.stringForKey("name"), "stored");
  EXPECT_EQ(defaults.integerForKey("interval"), 10);

  // Another handle of the same domain shares the values.
  UserDefaults other("com.test.roundtrip");
  EXPECT_TRUE(other.boolForKey("enabled"));
  other.setInteger(7, "shared");
  EXPECT_EQ(defaults.integerForKey("shared"), 7);

  // The global domain answers the profile's languages and locale unless the domain has its own.
  DeviceProfile profile;
  profile.preferredLanguages = {"de-CH", "fr"};
  profile.localeIdentifier = "de_CH";
  // The profile supplies AppleLanguages and AppleLocale only as a fallback. A value set in the
  // domain wins, and the profile's values are absent from dictionaryRepresentation.
  DeviceProfile::setCurrent(profile);
  EXPECT_EQ(defaults.arrayForKey("AppleLanguages"), (Array{Value("de-CH"), Value("fr")}));
  EXPECT_EQ(defaults.stringForKey("AppleLocale"), "de_CH");
  defaults.setObject(Value(Array{Value("ja")}), "AppleLanguages");
  EXPECT_EQ(defaults.arrayForKey("AppleLanguages"), (Array{Value("ja")}));
  EXPECT_FALSE(defaults.dictionaryRepresentation().contains("AppleLocale"));
}

TEST_F(UserDefaultsTest, DamagedFileReadsEmptyAndIsKeptUntilASet) {
  // This plist stops in the middle of an element. It must read as empty, and a synchronize with no
  // changes must leave its bytes as they were.
  const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>a</key><str";
  writeFile(domainFile("com.test.damaged"), damaged);
  UserDefaults defaults("com.test.damaged");
  EXPECT_TRUE(defaults.objectForKey("a").isNull());
  EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(hostBytes(domainFile("com.test.damaged")), damaged);

  // Once a value is set, the next synchronize replaces the damaged file with only the new
  // contents.
  defaults.setObject(Value("fresh"), "b");
  ASSERT_TRUE(defaults.synchronize());
  Result<Value> onDisk = readPropertyListFile(domainFile("com.test.damaged"));
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk.value(), Value(dict({{"b", "fresh"}})));
}

TEST_F(UserDefaultsTest, FailedSaveReportsFalseAndKeepsChangesForLater) {
  // A plain file where the Preferences folder belongs makes the save fail. The change stays
  // pending and is written once that file is removed.
  writeFile("/private/var/mobile/Library/Preferences", "a file where the folder belongs");
  UserDefaults defaults("com.test.blocked");
  defaults.setObject(Value("pending"), "k");
  EXPECT_FALSE(defaults.synchronize());

  ASSERT_TRUE(FileManager::removeItem("/private/var/mobile/Library/Preferences").ok());
  EXPECT_TRUE(defaults.synchronize());
  Result<Value> onDisk = readPropertyListFile(domainFile("com.test.blocked"));
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk.value()["k"], Value("pending"));
}

// A value the file cannot carry is refused where it is set, so the other changes of the
// domain still reach the file.
TEST_F(UserDefaultsTest, ValuesThatCannotBeSavedAreRefusedAndTheRestIsSaved) {
  // None of these can be stored in a property list. Each set is refused and logged, and the key
  // keeps its earlier value, so the later save still succeeds.
  const struct {
    const char* what;
    Value value;
  } unsavable[] = {
      {"null inside an array", Value(Array{Value("a"), Value()})},
      {"control character", Value(std::string("bell\x07"))},
      {"invalid UTF-8", Value(std::string("\xff\xfe"))},
      {"date out of range", Value(Date{1e12})},
  };
  UserDefaults defaults("com.test.unsavable");
  defaults.setObject(Value("kept"), "bad");
  testing::LogCapture log;
  for (const auto& c : unsavable) {
    SCOPED_TRACE(c.what);
    defaults.setObject(c.value, "bad");
    EXPECT_EQ(defaults.stringForKey("bad"), "kept");
  }
  // The log message for a refusal names the key.
  EXPECT_TRUE(log.contains("bad"));
  defaults.setObject(Value("saved"), "good");
  ASSERT_TRUE(defaults.synchronize());
  Result<Value> onDisk = readPropertyListFile(domainFile("com.test.unsavable"));
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk.value(), Value(dict({{"bad", "kept"}, {"good", "saved"}})));

  // Passing an unsavable value to setPersistentDomain leaves the domain's saved contents
  // unchanged.
  UserDefaults::setPersistentDomain(Dictionary{{"bad", unsavable[0].value}}, "com.test.unsavable");
  EXPECT_EQ(UserDefaults::persistentDomainForName("com.test.unsavable"),
            std::optional<Dictionary>(dict({{"bad", "kept"}, {"good", "saved"}})));
}

TEST_F(UserDefaultsTest, DomainNamesCannotLeaveThePreferencesFolder) {
  // Names with separators, dot-dot or no characters still work in memory but never save. The scan
  // below checks that no plist appears anywhere under the root.
  for (const char* domain : {"../../../../escape", "a/b", "..", ""}) {
    SCOPED_TRACE(domain);
    UserDefaults defaults(domain);
    defaults.setObject(Value("x"), "k");
    EXPECT_EQ(defaults.stringForKey("k"), "x");
    EXPECT_FALSE(defaults.synchronize());
  }
  auto everything = FileManager::subpathsOfDirectory("/");
  ASSERT_TRUE(everything.ok());
  for (const auto& path : everything.value()) {
    EXPECT_EQ(path.find(".plist"), std::string::npos) << path;
  }
}

TEST_F(UserDefaultsTest, PersistentDomainsByName) {
  EXPECT_EQ(UserDefaults::persistentDomainForName("com.test.none"), std::nullopt);
  // setPersistentDomain writes the file at once, without a synchronize.
  UserDefaults::setPersistentDomain(dict({{"lastSession", "abc"}}), "com.test.domain");
  EXPECT_TRUE(FileManager::fileExists(domainFile("com.test.domain")));
  EXPECT_EQ(UserDefaults("com.test.domain").stringForKey("lastSession"), "abc");
  EXPECT_EQ(UserDefaults::persistentDomainForName("com.test.domain"),
            std::optional<Dictionary>(dict({{"lastSession", "abc"}})));
  UserDefaults::removePersistentDomainForName("com.test.domain");
  EXPECT_FALSE(FileManager::fileExists(domainFile("com.test.domain")));
  EXPECT_EQ(UserDefaults::persistentDomainForName("com.test.domain"), std::nullopt);
}

// Changes that were never synchronised still reach the file when the process exits normally.
TEST_F(UserDefaultsTest, UnsavedChangesAreWrittenAtExit) {
  // The child sets a value and leaves through std::exit, so exit-time handlers run. WIFEXITED
  // confirms a normal exit before the parent looks for the value on disk.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    UserDefaults("com.test.exit").setObject(Value("written at exit"), "k");
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  Result<Value> onDisk = readPropertyListFile(domainFile("com.test.exit"));
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk.value()["k"], Value("written at exit"));
}

TEST_F(UserDefaultsTest, ValuesBelongToTheirDeviceRoot) {
  UserDefaults defaults("com.test.roots");
  defaults.setObject(Value("first root"), "k");
  ASSERT_TRUE(defaults.synchronize());
  // Values are looked up under the current DeviceRoot. The second root holds no file, so k reads
  // null there and returns after switching back.
  const fs::path first = root();

  fs::path second = first.string() + "-second";
  fs::create_directories(second);
  DeviceRoot::setPath(second);
  EXPECT_TRUE(defaults.objectForKey("k").isNull());
  DeviceRoot::setPath(first);
  EXPECT_EQ(defaults.stringForKey("k"), "first root");
  fs::remove_all(second);
}

TEST_F(UserDefaultsTest, ConcurrentWritersFromManyThreads) {
  UserDefaults defaults("com.test.threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread uses its own handle and writes 100 distinct keys, synchronising at i = 0, 25, 50
    // and 75. Eight threads times 100 keys gives the 800 expected, and t7_99 is the last write of
    // the last thread.
    threads.emplace_back([t] {
      UserDefaults mine("com.test.threads");
      for (int i = 0; i < 100; ++i) {
        mine.setInteger(i, "t" + std::to_string(t) + "_" + std::to_string(i));
        if (i % 25 == 0) {
          EXPECT_TRUE(mine.synchronize());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(defaults.synchronize());
  Result<Value> onDisk = readPropertyListFile(domainFile("com.test.threads"));
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk.value().count(), 800u);
  EXPECT_EQ(onDisk.value()["t7_99"], Value(99));
}

}  // namespace
}  // namespace kw
