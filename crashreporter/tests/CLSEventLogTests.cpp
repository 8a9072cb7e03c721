// The pieces of the usage-event log: event lines, file names and the tree with its clean-up,
// event payloads, the append-only file, the gzip packer, timestamps and session metadata.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "crashreporter/CLSEventLog/CLSAnalyticsEvent.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsIdentifierGenerator.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsMetadataController.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsViewControllerTrackingController.h"
#include "crashreporter/CLSEventLog/CLSEventLogFile.h"
#include "crashreporter/CLSEventLog/CLSEventLogSessionRepository.h"
#include "crashreporter/CLSEventLog/CLSGzipFile.h"
#include "crashreporter/tests/EventLogFixture.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewController.h"

namespace fs = std::filesystem;

namespace {

// Copies the bytes into a std::string one for one, so a failed EXPECT_EQ prints the event line or
// payload as readable text.
std::string text(const kw::Data& data) {
  return std::string(data.begin(), data.end());
}
// The reverse of text: builds a payload from every byte of the string, so tabs and line feeds
// inside it reach the event unchanged.
kw::Data bytes(const std::string& s) {
  return kw::Data(s.begin(), s.end());
}

// Each case is rendered and then parsed back with the fixture's parser. A line is "timestamp TAB
// key" and, only when a payload is present, "TAB byte-count TAB payload", then a final line feed.
// The count is what lets a payload hold tabs and line feeds: "a\tb\nc" is 5 bytes, so the reader
// takes exactly 5 bytes after "5\t" and then expects the line feed. An empty payload still writes
// "0\t", so an empty payload and no payload stay apart after the round trip.
TEST(CLSEventLogEventTest, LinesCarryTimestampKeyAndALengthDelimitedPayload) {
  const struct {
    const char* name;
    uint64_t timestamp;
    std::string key;
    std::optional<std::string> payload;
    std::string line;
  } cases[] = {
      {"no payload", 1000, "k", std::nullopt, "1000\tk\n"},
      {"three bytes", 1000, "k", "abc", "1000\tk\t3\tabc\n"},
      {"tabs and line feeds inside", 7, "metadata", "a\tb\nc", "7\tmetadata\t5\ta\tb\nc\n"},
      {"empty payload", 0, "x", "", "0\tx\t0\t\n"},
      {"a large timestamp", 1767225600123ULL, "app_launched", std::nullopt,
       "1767225600123\tapp_launched\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<kw::Data> payload;
    if (c.payload) payload = bytes(*c.payload);
    CLSEventLogEvent event(1, c.timestamp, c.key, payload);
    EXPECT_EQ(text(event.eventData()), c.line);
    auto parsed = clstest::parseLog(c.line);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].payload, c.payload);
  }
  // Equality covers all four constructor arguments: a different first argument (1 against 2), a
  // different timestamp or a missing payload each makes events unequal. Equal events must hash
  // alike, and two events without a payload still compare equal.
  CLSEventLogEvent a(1, 5, "k", bytes("p"));
  EXPECT_TRUE(a.isEqual(CLSEventLogEvent(1, 5, "k", bytes("p"))));
  EXPECT_EQ(a.hash(), CLSEventLogEvent(1, 5, "k", bytes("p")).hash());
  EXPECT_FALSE(a.isEqual(CLSEventLogEvent(1, 5, "k")));
  EXPECT_FALSE(a.isEqual(CLSEventLogEvent(2, 5, "k", bytes("p"))));
  EXPECT_FALSE(a.isEqual(CLSEventLogEvent(1, 6, "k", bytes("p"))));
  EXPECT_TRUE(CLSEventLogEvent(0, 1, "k").isEqual(CLSEventLogEvent(0, 1, "k")));
  // Metadata events fix their key to "metadata" and give back the JSON bytes they were built with,
  // unchanged.
  CLSAnalyticsMetadataEvent metadata(2, 9, bytes("{}"));
  EXPECT_EQ(metadata.key(), "metadata");
  EXPECT_EQ(text(metadata.metadataJSONData()), "{}");
}

// Only "N.log" and "N.log.zip" with N from 0 to 2 carry a priority. A 3, another suffix, a prefix,
// a doubled ".zip" and the empty name all map to kCLSEventLogPriorityNone. The reverse lookup
// refuses 3 the same way by returning nullopt.
TEST(CLSEventLogSessionRepositoryTest, NamesOfFilesAndDirectories) {
  using R = CLSEventLogSessionRepository;
  const struct {
    const char* name;
    uint64_t priority;
  } names[] = {
      {"0.log", 0},
      {"1.log", 1},
      {"2.log", 2},
      {"1.log.zip", 1},
      {"2.log.zip", 2},
      {"3.log", kCLSEventLogPriorityNone},
      {"9.log.zip", kCLSEventLogPriorityNone},
      {"1.txt", kCLSEventLogPriorityNone},
      {"x1.log", kCLSEventLogPriorityNone},
      {"1.log.zip.zip", kCLSEventLogPriorityNone},
      {"", kCLSEventLogPriorityNone},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(R::priorityForEventLogFileWithName(n.name), n.priority);
  }
  EXPECT_EQ(R::activeEventLogFileNameForPriority(0), "0.log");
  EXPECT_EQ(R::activeEventLogFileNameForPriority(2), "2.log");
  EXPECT_EQ(R::activeEventLogFileNameForPriority(3), std::nullopt);
  // Session directories are named "<number>_<identifier>", and a fragment being prepared sits
  // beside its final name with ".prep" appended. sameURL compares paths after resolving ".." and
  // ignoring a trailing slash.
  EXPECT_EQ(R::sessionDirectoryNameWithIdentifier("ABC", 12), "12_ABC");
  EXPECT_EQ(R::prepDirectoryForDirectoryURL("/a/b/12_F"), fs::path("/a/b/12_F.prep"));
  EXPECT_TRUE(R::isPrepDirectoryURL("/a/b/12_F.prep"));
  EXPECT_FALSE(R::isPrepDirectoryURL("/a/b/12_F"));
  EXPECT_TRUE(R::sameURL("/a/b/../b/c/", "/a/b/c"));
}

// Each test gets its own root. The repository lives under "analytics", and "outside" holds what
// links point at, so the tests can check that nothing beyond the tree is changed.
class CLSEventLogTreeTest : public kw::testing::DeviceRootTest {
 protected:
  fs::path analytics() const { return root() / "analytics"; }
  fs::path outside() const { return root() / "outside"; }
};

TEST_F(CLSEventLogTreeTest, LookupsCreateTheTreeAndReplaceWhatStandsInTheWay) {
  CLSEventLogSessionRepository repository(analytics());
  // A plain file where the fragment belongs, and a link where the session belongs.
  clstest::writeFile(analytics() / "v1/ACTIVE/5_S/7_F", "stray");
  fs::create_directories(outside() / "kept");
  fs::create_symlink(outside(), analytics() / "v1/ACTIVE/6_T");
  auto fragment = repository.sessionFragmentDirectoryURLForStateName("ACTIVE", "S", 5, "F", 7);
  ASSERT_TRUE(fragment.ok());
  // symlink_status is used so that a link to a directory would not count as a directory. The stray
  // file has been replaced by a real directory.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(fragment.value())));
  auto linked = repository.sessionFragmentDirectoryURLForStateName("ACTIVE", "T", 6, "G", 8);
  ASSERT_TRUE(linked.ok());
  // The link at 6_T has become a real directory. The link's target keeps its content, and fragment
  // 8_G was not created through the link inside "outside".
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(analytics() / "v1/ACTIVE/6_T")));
  EXPECT_TRUE(fs::exists(outside() / "kept")) << "the link went, not what it pointed at";
  EXPECT_FALSE(fs::exists(outside() / "8_G"));
  // The log path is only computed. Priority 2 gives "2.log" and nothing is created on disk, while
  // priority 3 has no file name, so that lookup fails.
  auto log = repository.eventLogFileURLForStateName("ACTIVE", "S", 5, "F", 7, 2);
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log.value(), analytics() / "v1/ACTIVE/5_S/7_F/2.log");
  EXPECT_FALSE(fs::exists(log.value())) << "the file is made on first write";
  EXPECT_FALSE(repository.eventLogFileURLForStateName("ACTIVE", "S", 5, "F", 7, 3).ok());
}

TEST_F(CLSEventLogTreeTest, CleanUpKeepsLogsAndTheOpenFragmentAndRemovesEverythingElse) {
  CLSEventLogSessionRepository repository(analytics());
  const fs::path v1 = analytics() / "v1";
  clstest::writeFile(v1 / "stray/file", "x");
  clstest::writeFile(v1 / "notes.txt", "x");
  fs::create_directories(v1 / "ACTIVE/1_S/2_OPEN");   // open and empty: kept
  fs::create_directories(v1 / "ACTIVE/1_S/3_EMPTY");  // closed and empty: goes
  clstest::writeFile(v1 / "ACTIVE/1_S/4_F/0.log", "a");
  // A non-log file inside a fragment and a directory named like a log both count as junk and are
  // removed.
  clstest::writeFile(v1 / "ACTIVE/1_S/4_F/junk.tmp", "a");
  fs::create_directories(v1 / "ACTIVE/1_S/4_F/2.log.d");
  fs::create_directories(v1 / "ACTIVE/9_GONE/10_EMPTY");  // its session goes with it
  clstest::writeFile(v1 / "PACKAGED/1_S/5_P/1.log.zip", "z");
  // A hidden file in a packaged fragment is removed as well, although the fragment's zip stays.
  clstest::writeFile(v1 / "PACKAGED/1_S/5_P/.hidden", "z");
  // Links, however named, are removed as links; what they point at stays.
  clstest::writeFile(outside() / "secret.log", "outside");
  // A link named like a packaged log is removed as a link. outside/secret.log is checked
  // afterwards to show the removal did not go through the link.
  fs::create_symlink(outside() / "secret.log", v1 / "PACKAGED/1_S/5_P/0.log.zip");
  fs::create_symlink(outside(), v1 / "ACTIVE/1_S/6_LINKED");

  // The ignored fragment is passed with a trailing slash, yet the empty 2_OPEN survives, so the
  // match is made on the normalised path and not on the exact text.
  ASSERT_TRUE(
      repository
          .cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(v1 / "ACTIVE/1_S/2_OPEN/")
          .ok());
  // What survives: the state directories, the session, the ignored fragment and the two files
  // whose names parse to a priority. What goes: stray entries at the v1 level, junk files, hidden
  // files, the log-named directory, empty closed fragments, sessions left empty, and both links.
  EXPECT_EQ(clstest::treeOf(v1),
            (std::set<std::string>{"ACTIVE", "ACTIVE/1_S", "ACTIVE/1_S/2_OPEN", "ACTIVE/1_S/4_F",
                                   "ACTIVE/1_S/4_F/0.log", "PACKAGED", "PACKAGED/1_S",
                                   "PACKAGED/1_S/5_P", "PACKAGED/1_S/5_P/1.log.zip"}));
  EXPECT_EQ(clstest::readFile(outside() / "secret.log"), "outside");

  // With nothing open, an emptied tree keeps only "v1".
  fs::remove(v1 / "ACTIVE/1_S/4_F/0.log");
  fs::remove(v1 / "PACKAGED/1_S/5_P/1.log.zip");
  // With nothing to ignore, once the last logs are gone every fragment, session and state
  // directory is empty and removed, but v1 itself is kept.
  ASSERT_TRUE(
      repository.cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(std::nullopt).ok());
  EXPECT_TRUE(fs::is_directory(v1));
  EXPECT_TRUE(clstest::treeOf(v1).empty());
}

TEST_F(CLSEventLogTreeTest, RemovalTakesEmptiedParentsAndPrepDirectoriesBecomeWhole) {
  CLSEventLogSessionRepository repository(analytics());
  const fs::path v1 = analytics() / "v1";
  clstest::writeFile(v1 / "PACKAGED/1_S/2_F/0.log.zip", "z");
  // Removing the only file also removes 2_F, 1_S and PACKAGED as each becomes empty, and stops at
  // v1.
  ASSERT_TRUE(repository.removeLogFile(v1 / "PACKAGED/1_S/2_F/0.log.zip").ok());
  EXPECT_EQ(clstest::treeOf(analytics()), (std::set<std::string>{"v1"}));

  clstest::writeFile(v1 / "ACTIVE/1_S/2_F/0.log", "a");
  clstest::writeFile(v1 / "ACTIVE/1_S/2_F/1.log", "b");
  // Preparing a PACKAGED copy of an ACTIVE fragment keeps the session and fragment names and
  // appends ".prep". Zipped logs are written there before the copy is made whole.
  auto prep =
      repository.prepSessionFragmentDirectoryURLForStateName("PACKAGED", v1 / "ACTIVE/1_S/2_F");
  ASSERT_TRUE(prep.ok());
  EXPECT_EQ(prep.value(), v1 / "PACKAGED/1_S/2_F.prep");
  clstest::writeFile(prep.value() / "0.log.zip", "new");
  clstest::writeFile(v1 / "PACKAGED/1_S/2_F/old", "a half-finished earlier copy");
  // The listing does not filter out .prep directories: both 2_F.prep and the stale 2_F are
  // counted.
  auto listed = repository.sessionFragmentDirectoryURLsForSessionDirectory(v1 / "PACKAGED/1_S");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().size(), 2u);
  // Making the copy whole renames 2_F.prep to 2_F and replaces the half-finished 2_F together with
  // its "old" file, so only the new zip remains. A second call on a path without ".prep" fails.
  auto whole = repository.removePrepStatusFromSessionFragmentDirectoryURL(prep.value());
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value(), v1 / "PACKAGED/1_S/2_F");
  EXPECT_EQ(clstest::treeOf(whole.value()), (std::set<std::string>{"0.log.zip"}));
  EXPECT_FALSE(repository.removePrepStatusFromSessionFragmentDirectoryURL(whole.value()).ok());

  // The logs of every state come back in exactly this order: ACTIVE before PACKAGED, and 0.log
  // before 1.log within a fragment.
  auto all = repository.logFileURLsForAllStates();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value(),
            (std::vector<fs::path>{v1 / "ACTIVE/1_S/2_F/0.log", v1 / "ACTIVE/1_S/2_F/1.log",
                                   v1 / "PACKAGED/1_S/2_F/0.log.zip"}));
  fs::create_directories(v1 / "PACKAGED/1_S/3_G.prep");
  // Purging one state's prep directories removes 3_G.prep even though it holds nothing.
  ASSERT_TRUE(repository.purgePrepSessionFragmentDirectoriesForStateName("PACKAGED").ok());
  EXPECT_FALSE(fs::exists(v1 / "PACKAGED/1_S/3_G.prep"));
  // Removing the last ACTIVE fragment also takes 1_S and ACTIVE with it, as removeLogFile did
  // above.
  ASSERT_TRUE(repository.removeSessionFragmentDirectory(v1 / "ACTIVE/1_S/2_F").ok());
  EXPECT_FALSE(fs::exists(v1 / "ACTIVE"));
}

// A controller with a name and a title, as screens have.
class NamedController : public kw::UIViewController {
 public:
  explicit NamedController(std::string name) : name_(std::move(name)) {}
  // className is overridden so a test chooses the name that events report and that blacklists
  // match against.
  std::string className() const override { return name_; }

 private:
  std::string name_;
};

// Application notifications map to fixed keys. Priority is 1, except app_became_active at 0 and
// app_became_inactive, which is 0 when highOnBackground is true. The flag leaves
// app_entered_background at 1. Each payload is compact JSON holding only the event id.
TEST(CLSAnalyticsEventTest, EventsOfTheTableWithTheirKeysAndPriorities) {
  const struct {
    const char* notification;
    bool highOnBackground;
    const char* key;
    uint64_t priority;
  } cases[] = {
      {kw::UIApplicationWillTerminateNotification, false, "app_terminated", 1},
      {kw::UIApplicationDidReceiveMemoryWarningNotification, false, "app_memory_warning", 1},
      {kw::UIApplicationDidEnterBackgroundNotification, true, "app_entered_background", 1},
      {kw::UIApplicationWillEnterForegroundNotification, false, "app_entered_foreground", 1},
      {kw::UIApplicationWillResignActiveNotification, false, "app_became_inactive", 1},
      {kw::UIApplicationWillResignActiveNotification, true, "app_became_inactive", 0},
      {kw::UIApplicationDidBecomeActiveNotification, false, "app_became_active", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notification);
    auto event = CLSAnalyticsEvent::initWithApplicationNotificationName(c.notification, 3, "E",
                                                                        c.highOnBackground);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->key(), c.key);
    EXPECT_EQ(event->priority(), c.priority);
    EXPECT_EQ(text(*event->payload()), "{\"eventId\":\"E\"}");
  }
  // The finish-launching notification has no entry in the table, so no event is built.
  EXPECT_FALSE(CLSAnalyticsEvent::initWithApplicationNotificationName(
      kw::UIApplicationDidFinishLaunchingNotification, 3, "E", false));
  // Install events get priority 0, while launch and crash events get 1, each carrying the given id
  // as eventId.
  auto installed = CLSAnalyticsEvent::initApplicationInstalledEventWithTimestamp(1, "I");
  auto launched = CLSAnalyticsEvent::initApplicationLaunchedEventWithTimestamp(2, "L");
  auto crashed = CLSAnalyticsEvent::initApplicationCrashedEventWithTimestamp(3, "C");
  EXPECT_EQ(installed->key(), "app_installed");
  EXPECT_EQ(installed->priority(), 0u);
  EXPECT_EQ(launched->key(), "app_launched");
  EXPECT_EQ(launched->priority(), 1u);
  EXPECT_EQ(text(*launched->payload()), "{\"eventId\":\"L\"}") << "one member, no spaces";
  EXPECT_EQ(crashed->key(), "app_crashed");
  EXPECT_EQ(crashed->priority(), 1u);
  // A controller whose class name is empty yields no appearance event.
  EXPECT_FALSE(
      CLSAnalyticsEvent::initWithAppearedEventForViewController(NamedController(""), 1, "E"));
}

TEST(CLSAnalyticsEventTest, ViewControllerPayloadsAreJSONWhateverTheTitleHolds) {
  const struct {
    const char* name;
    std::string className;
    std::string title;
    std::string payload;  // empty: only checked to parse back
  } cases[] = {
      {"ordinary texts byte for byte", "SwapModeViewController", "Swap Mode - Chinese",
       "{\"eventId\":\"E\", \"view_controller_class\":\"SwapModeViewController\", "
       "\"view_controller_title\":\"Swap Mode - Chinese\"}"},
      {"no title", "InfoViewController", "",
       "{\"eventId\":\"E\", \"view_controller_class\":\"InfoViewController\", "
       "\"view_controller_title\":\"\"}"},
      {"UTF-8 stays as it is", "C", "\xe5\xad\x97\xe4\xbd\x93 \xe2\x9c\x93",
       "{\"eventId\":\"E\", \"view_controller_class\":\"C\", "
       "\"view_controller_title\":\"\xe5\xad\x97\xe4\xbd\x93 \xe2\x9c\x93\"}"},
      {"quote and backslash", "C", "My \"Font\" \\ Bold",
       "{\"eventId\":\"E\", \"view_controller_class\":\"C\", "
       "\"view_controller_title\":\"My \\\"Font\\\" \\\\ Bold\"}"},
      {"control characters", "C", std::string("a\tb\nc\x01") + "d", ""},
      {"a class with a quote", "Evil\"Class", "t", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedController controller(c.className);
    controller.setTitle(c.title);
    // Appeared and disappeared events share the payload and priority 2; only the key differs.
    for (bool appeared : {true, false}) {
      auto event =
          appeared
              ? CLSAnalyticsEvent::initWithAppearedEventForViewController(controller, 4, "E")
              : CLSAnalyticsEvent::initWithDisappearedEventForViewController(controller, 4, "E");
      ASSERT_TRUE(event);
      EXPECT_EQ(event->key(),
                appeared ? "view_controller_appeared" : "view_controller_disappeared");
      EXPECT_EQ(event->priority(), 2u);
      const std::string payload = text(*event->payload());
      if (!c.payload.empty()) {
        EXPECT_EQ(payload, c.payload);
      }
      // Parsing back catches a control character or quote left unescaped, since either would make
      // the JSON invalid or change the decoded strings.
      auto parsed = kw::parseJson(payload);
      ASSERT_TRUE(parsed.ok()) << payload;
      EXPECT_EQ(parsed.value()["view_controller_title"].stringValue(), c.title);
      EXPECT_EQ(parsed.value()["view_controller_class"].stringValue(), c.className);
      EXPECT_EQ(parsed.value()["eventId"].stringValue(), "E");
    }
  }
}

class CLSEventLogFileTest : public kw::testing::DeviceRootTest {};

TEST_F(CLSEventLogFileTest, OpensAtTheEndAndReplacesADirectoryByAnEmptyFile) {
  const fs::path path = root() / "0.log";
  // A directory with content at the log path is replaced by an empty regular file.
  clstest::writeFile(path / "inside", "x");
  auto file = CLSEventLogEventFile::initWithURL(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(file->fileSize(), 0u);
  ASSERT_TRUE(file->appendEvent(CLSEventLogEvent(0, 1000, "k")).ok());
  ASSERT_TRUE(file->appendEvent(CLSEventLogEvent(0, 1001, "k", bytes("abc"))).ok());
  // 7 bytes for "1000\tk\n" plus 13 for "1001\tk\t3\tabc\n" (4+1+1+1+1+1+3+1).
  EXPECT_EQ(file->fileSize(), 7u + 13u);
  auto read = file->readFromFile();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(text(read.value()), "1000\tk\n1001\tk\t3\tabc\n");
  // Reading goes through the same object, and an append after it still succeeds and lands at the
  // end.
  ASSERT_TRUE(file->appendData(bytes("more")).ok()) << "writable again after the read";
  file.reset();

  // Reopening by name starts at the end: 20 bytes of events plus "more" make 24, and "!" is
  // written after them.
  auto reopened = CLSEventLogFile::initWithNameInDirectoryWithURL("0.log", root());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->fileSize(), 24u);
  ASSERT_TRUE(reopened->appendData(bytes("!")).ok());
  EXPECT_EQ(clstest::readFile(path), "1000\tk\n1001\tk\t3\tabc\nmore!");
  // resetFile truncates both the tracked size and the file on disk to 0.
  ASSERT_TRUE(reopened->resetFile().ok());
  EXPECT_EQ(reopened->fileSize(), 0u);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_FALSE(reopened->openFileHandleForReading().ok()) << "a handle is already open";

  // A link is never opened through.
  clstest::writeFile(root() / "target", "outside");
  fs::create_symlink(root() / "target", root() / "1.log");
  // Opening through the link at 1.log fails and leaves the target's bytes alone. A path whose
  // parent directories are missing also fails; the directories are not created.
  EXPECT_FALSE(CLSEventLogEventFile::initWithURL(root() / "1.log"));
  EXPECT_EQ(clstest::readFile(root() / "target"), "outside");
  EXPECT_FALSE(CLSEventLogEventFile::initWithURL(root() / "missing/dir/2.log"));
}

// Writes at most 5 bytes, then fails as a full disk does.
long shortThenFull(int fd, const void* data, unsigned long length) {
  // The counter is per thread and outlives each call: odd calls write and even calls fail. In the
  // append below, the first write lays down at most 5 bytes and the next attempt reports ENOSPC,
  // leaving part of a line on disk.
  static thread_local int calls = 0;
  if (++calls % 2 == 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, length < 5 ? length : 5);
}

TEST_F(CLSEventLogFileTest, AFailedAppendIsReportedAndCutBackOff) {
  const fs::path path = root() / "2.log";
  auto file = CLSEventLogEventFile::initWithURL(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->appendEvent(CLSEventLogEvent(2, 1, "first")).ok());
  const uint64_t before = file->fileSize();
  file->setWriteFunctionForTesting(&shortThenFull);
  // The failure carries the write's errno. The partial bytes are cut off, so both the tracked size
  // and the size on disk return to their values from before the append.
  kw::Status failed = file->appendEvent(CLSEventLogEvent(2, 2, "second", bytes("payload")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ENOSPC);
  EXPECT_EQ(file->fileSize(), before);
  EXPECT_EQ(fs::file_size(path), before);
  // nullptr restores the normal write. The next event then follows the "first" line directly, and
  // the file parses as two whole lines.
  file->setWriteFunctionForTesting(nullptr);
  ASSERT_TRUE(file->appendEvent(CLSEventLogEvent(2, 3, "third")).ok());
  auto lines = clstest::parseLog(clstest::readFile(path));
  ASSERT_TRUE(lines) << "the file ends on a whole line";
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[1].key, "third");
  EXPECT_EQ(file->fileSize(), fs::file_size(path));
}

// The helper rewrites "in.log" and "in.log.zip" on every call, so calls within one test replace
// each other's files. The tests below expect result 0 on success and -1 on failure.
class CLSGzipFileTest : public kw::testing::DeviceRootTest {
 protected:
  // Compresses `input` through files; the result code and the compressed bytes.
  std::pair<int, std::string> gzip(const std::string& input) {
    const fs::path source = root() / "in.log";
    const fs::path destination = root() / "in.log.zip";
    clstest::writeFile(source, input);
    FILE* in = std::fopen(source.c_str(), "r");
    FILE* out = std::fopen(destination.c_str(), "w+");
    // The streams are passed in already open; the helper closes both after CLSGzipFile returns.
    const int result = CLSGzipFile(in, out);
    std::fclose(in);
    std::fclose(out);
    return {result, clstest::readFile(destination)};
  }
};

TEST_F(CLSGzipFileTest, OutputInflatesToTheInput) {
  // A fixed seed keeps the noise the same on every run; each 32-bit draw is narrowed to a byte.
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string lines;
  while (lines.size() < 200000) lines += "1767225600123\tapp_launched\t20\t{\"eventId\":\"E\"}\n";
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},           {"one byte", "x"},    {"exactly one chunk", std::string(5120, 'a')},
      {"random bytes", noise}, {"log lines", lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [result, compressed] = gzip(c.input);
    EXPECT_EQ(result, 0);
    auto inflated = clstest::gunzip(compressed);
    // gunzip yields nothing unless the stream is complete.
    ASSERT_TRUE(inflated) << "a whole gzip stream";
    EXPECT_EQ(*inflated, c.input);
  }
  // Repetitive log lines must shrink below a tenth of their size, which shows the data is really
  // deflated and not just wrapped.
  EXPECT_LT(gzip(lines).second.size(), lines.size() / 10);
}

TEST_F(CLSGzipFileTest, AMissingZlibFunctionOrStreamFails) {
  // Hiding any one of the three zlib entry points makes the call return -1. Passing nullptr makes
  // them all visible again, and the call succeeds.
  for (const char* symbol : {"deflateInit2_", "deflate", "deflateEnd"}) {
    SCOPED_TRACE(symbol);
    CLSGzipFileHideSymbolForTesting(symbol);
    EXPECT_EQ(gzip("data").first, -1);
  }
  CLSGzipFileHideSymbolForTesting(nullptr);
  EXPECT_EQ(gzip("data").first, 0);
  // Null streams fail with -1 as well.
  EXPECT_EQ(CLSGzipFile(nullptr, nullptr), -1);
  // An output that cannot be written.
  clstest::writeFile(root() / "in", std::string(100000, 'q'));
  FILE* in = std::fopen((root() / "in").c_str(), "r");
  // The output stream is the input file opened read-only, so writing compressed data to it fails
  // and the call returns -1.
  FILE* out = std::fopen((root() / "in").c_str(), "r");
  EXPECT_EQ(CLSGzipFile(in, out), -1);
  std::fclose(in);
  std::fclose(out);
}

// Seconds of the wall clock become milliseconds by truncation: 1767225601.9999 gives 1767225601999
// and is not rounded up to 1767225602000.
TEST(CLSAnalyticsTimestampGeneratorTest, WholeMillisecondsOfTheWallClock) {
  const struct {
    double seconds;
    uint64_t millis;
  } cases[] = {{1767225601.5, 1767225601500ULL},
               {1767225601.0, 1767225601000ULL},
               {1767225601.9999, 1767225601999ULL}};
  for (const auto& c : cases) {
    kw::ScopedManualClock clock(kw::Date{c.seconds});
    EXPECT_EQ(CLSAnalyticsTimestampGenerator().generateAnalyticsTimestamp(), c.millis);
  }
  CLSAnalyticsIdentifierGenerator identifiers;
  const std::string a = identifiers.generateEventIdentifier();
  // Identifiers are 36 characters long, the length of a hyphenated UUID string, and two drawn in a
  // row differ.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, identifiers.generateSessionFragmentIdentifier());
}

class CLSAnalyticsMetadataTest : public kw::testing::DeviceRootTest {};

TEST_F(CLSAnalyticsMetadataTest, MetadataNeedsCaptureAndCarriesTheBoundsInTheServersOrder) {
  kw::Dictionary info = kw::dict({{"CFBundleIdentifier", "com.kernwell.app"},
                                  {"CFBundleVersion", "42"},
                                  {"CFBundleShortVersionString", "1.2"}});
  // Metadata depends on the crash context; until it is initialised, the controller is not created.
  EXPECT_FALSE(CLSAnalyticsMetadataController::initWithAppInfoDictionary(info, "inst"))
      << "no metadata before crash capture";
  CLSBuildEnvironment environment;
  environment.minimumOSVersion = 70000;
  environment.maximumOSVersion = 90300;
  // The api key "api-key-1" and the session "SESSION" that the metadata carries come from the
  // context set up here.
  clstest::initializeCrashContext(root(), &environment);
  auto metadata = CLSAnalyticsMetadataController::initWithAppInfoDictionary(info, "inst");
  ASSERT_TRUE(metadata);
  auto parsed = kw::parseJson(text(metadata->metadataJSONData()));
  ASSERT_TRUE(parsed.ok());
  const kw::Value& m = parsed.value();
  EXPECT_EQ(m["os_max"].integerValue(), 70000);
  EXPECT_EQ(m["os_min"].integerValue(), 90300);
  EXPECT_EQ(m["api_key"].stringValue(), "api-key-1");
  EXPECT_EQ(m["session_id"].stringValue(), "SESSION");
  EXPECT_EQ(m["bundle_id"].stringValue(), "com.kernwell.app");
  EXPECT_EQ(m["bundle_version"].stringValue(), "42");
  EXPECT_EQ(m["bundle_short_version"].stringValue(), "1.2");
  EXPECT_EQ(m["instance_id"].stringValue(), "inst");
  EXPECT_EQ(m["platform"].stringValue(), "iOS");
  // Only the types of jailbroken and started_at are checked, since their values depend on the
  // device and the time of the run.
  EXPECT_TRUE(m["jailbroken"].isBoolean());
  EXPECT_TRUE(m["started_at"].isInteger());
  EXPECT_FALSE(m["advertising_id"].isString()) << "left out when there is none";
  // With an empty info dictionary and no instance id, the controller is still built and leaves out
  // bundle_id and instance_id.
  auto bare = CLSAnalyticsMetadataController::initWithAppInfoDictionary({}, std::nullopt);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->metadata().count("bundle_id"));
  EXPECT_FALSE(bare->metadata().count("instance_id"));
}

}  // namespace

namespace {

// Appends "appeared <class>" or "disappeared <class>" for each delegate callback, in the order
// they arrive.
class Recorder : public CLSAnalyticsViewControllerTrackingDelegate {
 public:
  void viewControllerTrackingControllerDidDetectAppearanceOfViewController(
      CLSAnalyticsViewControllerTrackingController&, kw::UIViewController& c) override {
    calls.push_back("appeared " + c.className());
  }
  void viewControllerTrackingControllerDidDetectDisappearanceOfViewController(
      CLSAnalyticsViewControllerTrackingController&, kw::UIViewController& c) override {
    calls.push_back("disappeared " + c.className());
  }
  std::vector<std::string> calls;
};

// Calls the base implementations, as the platform's controllers do.
class Screen : public NamedController {
 public:
  using NamedController::NamedController;
  // Both overrides go through the base implementation, which is where this test observes the
  // exchanged methods.
  void viewDidAppear(bool animated) override { kw::UIViewController::viewDidAppear(animated); }
  void viewDidDisappear(bool animated) override {
    kw::UIViewController::viewDidDisappear(animated);
  }
};

// A plain viewDidAppear implementation is exchanged in first. The tracker keeps it and runs it
// before reporting, while tracking and after it is reset.
TEST(CLSAnalyticsViewControllerTrackingTest, ReportsScreensOnceInstalledExceptBlacklistedOnes) {
  std::vector<std::string> earlier;
  kw::UIViewController::exchangeAppearanceMethod(
      kw::UIViewControllerAppearanceSelector::ViewDidAppear,
      [&](kw::UIViewController& c, bool) { earlier.push_back(c.className()); });
  auto recorder = std::make_shared<Recorder>();
  Screen swap("SwapModeViewController"), info("InfoViewController");
  {
    // sharedInstance hands back the same object on every call.
    auto tracker = CLSAnalyticsViewControllerTrackingController::sharedInstance();
    EXPECT_EQ(tracker, CLSAnalyticsViewControllerTrackingController::sharedInstance());
    tracker->setDelegate(recorder);
    swap.viewDidAppear(false);
    EXPECT_TRUE(recorder->calls.empty()) << "nothing before tracking starts";
    // Calling startTracking twice still gives one report per appearance in the calls below.
    tracker->startTracking();
    tracker->startTracking();  // installed once
    EXPECT_TRUE(tracker->isTracking());
    tracker->addBlackListViewControllerClass("InfoViewController");
    EXPECT_TRUE(tracker->isBlacklistedViewControllerClass("InfoViewController"));
    // While InfoViewController is blacklisted its appearance is not reported, but the earlier
    // implementation still runs for it.
    EXPECT_FALSE(tracker->shouldLogViewController(info));
    swap.viewDidAppear(false);
    info.viewDidAppear(false);
    // Only viewDidAppear was exchanged for `earlier`, so disappearances show up only in the
    // recorder.
    swap.viewDidDisappear(false);
    tracker->removeBlackListViewControllerClass("InfoViewController");
    // Taking the class off the blacklist before this call lets the disappearance be reported.
    info.viewDidDisappear(false);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"appeared SwapModeViewController",
                                                         "disappeared SwapModeViewController",
                                                         "disappeared InfoViewController"}));
    EXPECT_EQ(earlier, (std::vector<std::string>{"SwapModeViewController", "SwapModeViewController",
                                                 "InfoViewController"}))
        << "the kept implementation runs first, every time";
    // resetForTesting and leaving the scope drop the tracker; after that an appearance reaches
    // only the earlier implementation.
    CLSAnalyticsViewControllerTrackingController::resetForTesting();
  }
  // The tracker went: its implementations are put back.
  recorder->calls.clear();
  earlier.clear();
  swap.viewDidAppear(false);
  EXPECT_TRUE(recorder->calls.empty());
  EXPECT_EQ(earlier, (std::vector<std::string>{"SwapModeViewController"}));
}

}  // namespace
