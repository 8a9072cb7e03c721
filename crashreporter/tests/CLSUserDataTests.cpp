// User data kept for the crash record: the custom-key table with its limit and overwriting,
// the value cut, percent-encoded identity texts, the user line's forms and the user log ring.
#include "crashreporter/setup/CLSUserDataSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/CLSSettings.h"
#include "crashreporter/Durodezazar.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/text/PercentEncoding.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class CLSUserDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("kw-user-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
    record_ = (directory_ / "r.clsrecord").string();
    marker_ = (directory_ / "crash_marker").string();
    log_ = (directory_ / "session.clslog").string();
    sessionLog_ = (directory_ / "r.clslog").string();
    initializeContext();
    ASSERT_TRUE(CLSContextIsInitialized());
  }
  void initializeContext() {
    CLSContextParameters parameters;
    parameters.recordPath = record_.c_str();
    parameters.markerPath = marker_.c_str();
    parameters.userLogPath = log_.c_str();
    parameters.sessionUserLogPath = sessionLog_.c_str();
    CLSContextInitialize(parameters);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Lines 19 to 21 as the crash path writes them.
  std::vector<json> userLines() {
    const fs::path path = directory_ / "lines";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    CLSFile file;
    CLSFileInitWithDescriptor(&file, fd);
    CLSCrashRecordWriteUserSections(&file);
    close(fd);
    std::ifstream in(path);
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // The settings the server sends, allowing `limit` custom keys.
  static std::shared_ptr<CLSSettings> settingsAllowing(uint32_t limit) {
    return std::make_shared<CLSSettings>(
        "", kw::dict({{"session", kw::dict({{"max_custom_key_value_pairs", limit}})}}));
  }

  std::vector<std::string> keys() {
    std::vector<std::string> found;
    for (size_t i = 0; i < CLSCustomKeyCount(); ++i) found.push_back(CLSCustomKeyAt(i));
    return found;
  }

  fs::path directory_;
  std::string record_, marker_, log_, sessionLog_;
};

TEST_F(CLSUserDataTest, NewKeysPastTheLimitOverwriteTheOldestSlotsInTurn) {
  const struct {
    int keysSet;  // keys "k1" .. "kN"
    std::vector<std::pair<size_t, std::string>> slots;
  } cases[] = {
      {64, {{0, "k1"}, {63, "k64"}}},
      {65, {{0, "k65"}, {1, "k2"}}},
      {66, {{0, "k65"}, {1, "k66"}, {2, "k3"}}},
      {128, {{0, "k65"}, {63, "k128"}}},
      {129, {{0, "k129"}, {1, "k66"}}},
  };
  int set = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keysSet);
    for (; set < c.keysSet; ++set) {
      const std::string key = "k" + std::to_string(set + 1);
      CLSCustomKeySet(("v" + std::to_string(set + 1)).c_str(), key.c_str());
    }
    ASSERT_EQ(CLSCustomKeyCount(), 64u);
    for (const auto& [slot, key] : c.slots) EXPECT_EQ(keys()[slot], key) << slot;
  }
}

TEST_F(CLSUserDataTest, AKnownKeyKeepsItsPlaceAndALowerLimitOverwritesOnlyBelowIt) {
  for (const char* key : {"a", "b", "c", "d"}) CLSCustomKeySet("1", key);
  CLSCustomKeySet("2", "b");
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_STREQ(CLSCustomValueAt(1), "2");

  CLSCustomKeySet("new", "e", /*limit=*/2);
  CLSCustomKeySet("new", "f", /*limit=*/2);
  CLSCustomKeySet("new", "g", /*limit=*/2);
  EXPECT_EQ(keys(), (std::vector<std::string>{"g", "f", "c", "d"}));
  CLSCustomKeySet("x", "h", /*limit=*/0);
  EXPECT_EQ(CLSCustomKeyCount(), 4u);
}

TEST_F(CLSUserDataTest, ValuesAreEncodedAndCutAtTheirLimit) {
  const std::string full(1024, 'a');
  const struct {
    const char* name;
    std::string value;
    std::string stored;
  } cases[] = {
      {"exactly 1024 bytes", full, full},
      {"1025 bytes", full + "b", full},
      {"a quote", "say \"hi\"", "say%20%22hi%22"},
      {"an escape across the cut", std::string(1022, 'a') + "\"", std::string(1022, 'a')},
      {"a character across the cut", std::string(1019, 'a') + "\xc3\xa9", std::string(1019, 'a')},
      {"a character whose first escape fits", std::string(1021, 'a') + "\xe2\x82\xac",
       std::string(1021, 'a')},
      {"a whole character at the cut",
       std::string(1018, 'a') + "\xc3\xa9"
                                "b",
       std::string(1018, 'a') + "%C3%A9"},
      {"an int", CLSCustomValueForInt(-3), "-3"},
      {"a bool", CLSCustomValueForBool(true), "YES"},
      {"a float", CLSCustomValueForFloat(1.5), "1.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLSCustomKeySet(c.value.c_str(), "key");
    EXPECT_EQ(CLSCustomValueAt(0), c.stored);
  }
}

// Through the facade the limit is the loaded settings' one, however small, and the default only
// while no settings are loaded.
TEST_F(CLSUserDataTest, TheFacadeTakesTheKeyLimitFromLoadedSettings) {
  const struct {
    const char* name;
    std::optional<uint32_t> settingsLimit;  // none: no settings loaded yet
    std::vector<std::string> kept;          // after setting "k1" .. "k5"
  } cases[] = {
      {"no settings", std::nullopt, {"k1", "k2", "k3", "k4", "k5"}},
      {"settings allowing three", 3, {"k4", "k5", "k3"}},
      {"settings allowing none", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLSUserDataReleaseForTesting();
    Durodezazar::resetForTesting();
    if (c.settingsLimit) {
      Durodezazar::sharedInstance()->controllerDidLoadSettings(settingsAllowing(*c.settingsLimit));
    }
    for (int i = 1; i <= 5; ++i) Durodezazar::setIntValue(i, "k" + std::to_string(i));
    EXPECT_EQ(keys(), c.kept);
  }
}

// Objects that are neither strings nor numbers are kept as their description; a null value
// has none and stores nothing.
TEST_F(CLSUserDataTest, TheFacadeKeepsOtherObjectsAsTheirDescription) {
  const struct {
    const char* name;
    kw::Value value;
    std::string text;
  } cases[] = {
      {"a string", kw::Value("plain text"), "plain text"},
      {"a number", kw::Value(2.5), "2.5"},
      {"a date", kw::Value(kw::Date{0}), "1970-01-01 00:00:00 +0000"},
      {"data", kw::Value(kw::Data{0x00, 0x01, 0xfe, 0xff}), "<0001feff>"},
      {"an array", kw::Value(kw::Array{"a", 1}), "(\n    a,\n    1\n)"},
      {"a dictionary", kw::Value(kw::dict({{"k", "v"}})), "{\n    k = v;\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Durodezazar::setObjectValue(c.value, c.name);
    ASSERT_EQ(keys().back(), kw::percentEncode(c.name, kw::PercentEncodeSet::URLCharacters));
    EXPECT_EQ(kw::percentDecode(CLSCustomValueAt(CLSCustomKeyCount() - 1)), c.text);
  }
  const size_t count = CLSCustomKeyCount();
  Durodezazar::setObjectValue(kw::Value(), "nothing");
  EXPECT_EQ(CLSCustomKeyCount(), count);
}

TEST_F(CLSUserDataTest, UserLineListsAllThreeOnceAnyIsSet) {
  std::vector<json> lines = userLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], json::parse(R"({"user":{}})"));
  EXPECT_EQ(lines[2], json::parse(R"({"custom_attributes":{}})"));

  CLSUserDataSetEmail(std::string("a@b.c"));  // "@" is legal in a URL: kept
  lines = userLines();
  EXPECT_EQ(lines[0]["user"], json::parse(R"j({"name":"(null)","id":"(null)","email":"a@b.c"})j"));

  CLSUserDataSetName(std::string("Jo \"J\" Doe"));
  CLSUserDataSetIdentifier(std::nullopt);
  lines = userLines();
  EXPECT_EQ(lines[0]["user"]["name"], "Jo%20%22J%22%20Doe");
  EXPECT_EQ(lines[0]["user"]["id"], "(null)");
}

// The record keeps at most CLSFileStringLimit bytes of a text. Identity texts and keys have no
// limit of their own, so a long one must be stored cut where its encoding still decodes: cut
// by the record inside an escape, it no longer decodes and the reader loses it whole.
TEST_F(CLSUserDataTest, LongIdentityTextsAndKeysAreKeptWhereTheyStillDecode) {
  const std::string blanks = "a" + std::string(4000, ' ');
  std::string accented;
  for (int i = 0; i < 2000; ++i) accented += "\xc3\xa9";
  CLSUserDataSetIdentifier(blanks);
  CLSUserDataSetName(accented);
  CLSUserDataSetEmail(blanks + "@example.localhost");
  // Set twice: the long key is found again, not stored a second time.
  CLSCustomKeySet("first value", (accented + "key").c_str());
  CLSCustomKeySet("value", (accented + "key").c_str());
  EXPECT_EQ(CLSCustomKeyCount(), 1u);

  std::vector<json> lines = userLines();
  ASSERT_EQ(lines.size(), 3u);
  const struct {
    const char* name;
    std::string stored;
    std::string original;
  } cases[] = {
      {"identifier", lines[0]["user"]["id"], blanks},
      {"name", lines[0]["user"]["name"], accented},
      {"email", lines[0]["user"]["email"], blanks + "@example.localhost"},
      {"key", lines[2]["custom_attributes"].begin().key(), accented},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(c.stored.size(), CLSFileStringLimit);
    const std::optional<std::string> decoded = kw::percentDecode(c.stored);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_GT(decoded->size(), 3000u);
    EXPECT_EQ(c.original.rfind(*decoded, 0), 0u);
  }
}

TEST_F(CLSUserDataTest, UserLogKeepsTheNewestBytesAsARing) {
  const std::string line(999, 'x');  // 1000 bytes with its line feed
  for (int i = 0; i < 70; ++i) CLSUserLogAppend(std::to_string(i % 10) + line.substr(1));
  // 70000 bytes written into a 64000-byte ring: the offset wrapped once.
  EXPECT_EQ(CLSUserLogOffset(), 70000u % CLSUserLogLimit);
  std::vector<json> lines = userLines();
  EXPECT_EQ(lines[1]["log"]["last_offset"], 6000);
  // The log moved to the session's name when the lines were written.
  EXPECT_FALSE(fs::exists(log_));
  std::ifstream in(sessionLog_, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string ring = bytes.str();
  ASSERT_EQ(ring.size(), CLSUserLogLimit);
  const std::string ordered = ring.substr(6000) + ring.substr(0, 6000);
  EXPECT_EQ(ordered.substr(0, 1), "6");                      // line 6 is the oldest kept
  EXPECT_EQ(ordered.substr(ordered.size() - 1000, 1), "9");  // line 69 the newest
}

// Something else where the user log belongs (a damaged caches folder) is replaced by the log:
// a pipe is not waited on, and a link is not written through.
TEST_F(CLSUserDataTest, APipeOrALinkWhereTheUserLogBelongsGivesWayToTheLog) {
  const fs::path other = directory_ / "other.txt";
  std::ofstream(other) << "kept";
  struct Case {
    const char* name;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"pipe", [&] { ASSERT_EQ(mkfifo(log_.c_str(), 0644), 0); }},
      {"link", [&] { fs::create_symlink(other, log_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    c.place();
    initializeContext();
    CLSUserLogAppend("hello");
    const bool regular = fs::is_regular_file(fs::symlink_status(log_));
    EXPECT_TRUE(regular);
    if (!regular) {
      // Lets a writer still waiting for a reader go.
      if (fs::is_fifo(fs::symlink_status(log_))) close(open(log_.c_str(), O_RDONLY | O_NONBLOCK));
      continue;
    }
    std::ifstream in(log_, std::ios::binary);
    std::string start(5, '\0');
    in.read(start.data(), 5);
    EXPECT_EQ(start, "hello");
  }
  std::ifstream kept(other);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

}  // namespace
