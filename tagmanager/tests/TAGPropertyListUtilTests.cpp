/*
 * Tests check how TAGPropertyListUtil stores named property lists under the device Documents
 * directory: it writes binary, reads any format, removes files, and runs background writes in the
 * order they were asked. Each test runs inside a DeviceRootTest root and reaches the real files
 * through hostPath of plistFilePath. A TAGDefaultLogger at Verbose level is installed so that
 * debug and info lines are emitted. TearDown settles the global queue before resetting the logger,
 * so queued writes finish while the test's logger is still in place. The read-only test forks a
 * child that drops to an unprivileged user when run as root.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/Spin.h"
#include "tagmanager/support/TAGDefaultLogger.h"
#include "tagmanager/support/TAGLog.h"
#include "tagmanager/support/TAGPropertyListUtil.h"

namespace {

namespace fs = std::filesystem;
using kw::testing::LogCapture;

class TAGPropertyListUtilTest : public kw::testing::DeviceRootTest {
 protected:
  // Installs a fresh logger at Verbose level so that low-level lines, such as the debug line for a
  // missing file, are produced at all.
  void SetUp() override {
    DeviceRootTest::SetUp();
    auto logger = std::make_shared<TAGDefaultLogger>();
    logger->setLogLevel(TAGLoggerLogLevel::Verbose);
    TAGLog::setLogger(logger);
  }
  void TearDown() override {
    // Settling comes first so that background writes queued by a test finish, and log, before the
    // logger is reset and the root is torn down.
    settleBackgroundWork();
    TAGLog::resetForTesting();
    DeviceRootTest::TearDown();
  }

  // Waits until every block queued on the global queue so far has run.
  static void settleBackgroundWork() {
    auto group = kw::DispatchGroup::make();
    for (int i = 0; i < 16; ++i) group->async(kw::DispatchQueue::global(), [] {});
    // Blocks the calling thread until all sixteen empty blocks have run.
    group->wait();
  }

  // Maps the device path that the utility uses for name into the test root on the host, for direct
  // file access.
  fs::path fileOf(std::string_view name) const {
    return hostPath(TAGPropertyListUtil::plistFilePath(name));
  }

  // Reads the whole file as raw bytes; a missing file gives an empty string, because the stream
  // fails and the iterator range is empty.
  std::string bytesOf(std::string_view name) const {
    std::ifstream in(fileOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Builds a dictionary that changes with count, e.g. pixelIds(2) is {count: 2, ids: ["id-0",
// "id-1"]}; distinct counts give distinct values, which lets the tests tell which write landed.
kw::Value pixelIds(int64_t count) {
  kw::Array ids;
  for (int64_t i = 0; i < count; ++i) ids.push_back(kw::Value("id-" + std::to_string(i)));
  return kw::Value(kw::dict({{"count", count}, {"ids", kw::Value(std::move(ids))}}));
}

TEST_F(TAGPropertyListUtilTest, FileLivesInDocuments) {
  EXPECT_EQ(TAGPropertyListUtil::plistFilePath("ClickReferrer"),
            "/private/var/mobile/Documents/ClickReferrer");
}

TEST_F(TAGPropertyListUtilTest, WritesBinaryAndReadsAnyFormat) {
  const kw::Value referrers = kw::dict({{"1001", "gclid=abc"}, {"nested", pixelIds(3)}});
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList("ClickReferrer", referrers));
  // The first eight bytes of a binary property list are the magic bplist00, so this shows the
  // write chose the binary format.
  EXPECT_EQ(bytesOf("ClickReferrer").substr(0, 8), "bplist00");
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("ClickReferrer"), referrers);

  // An XML plist is written straight into the file, bypassing writePropertyList, to check that
  // reading does not assume binary.
  kw::Result<kw::Data> xml = kw::writePropertyList(referrers, kw::PropertyListFormat::Xml);
  ASSERT_TRUE(xml.ok());
  writeFile(TAGPropertyListUtil::plistFilePath("duz_img_unrepeatable"),
            std::string(xml.value().begin(), xml.value().end()));
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("duz_img_unrepeatable"), referrers);
  // A replaced file leaves no temporary behind.
  size_t entries = 0;
  // fileOf("x") only serves to name the Documents directory; no file named x is ever created.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fileOf("x").parent_path())) {
    ++entries;
  }
  // Two entries are exactly the two files written above, ClickReferrer and duz_img_unrepeatable.
  EXPECT_EQ(entries, 2u);
}

TEST_F(TAGPropertyListUtilTest, MissingFileReadsNilWithADebugLineOnly) {
  LogCapture capture;
  // The fresh root holds no such file, so the read answers no value.
  EXPECT_FALSE(TAGPropertyListUtil::readPropertyList("duz_img_unrepeatable").has_value());
  // Exactly one line is expected, at debug level, naming the full device path.
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"DidaziVovEdureva debug: No plist file: "
                                     "/private/var/mobile/Documents/duz_img_unrepeatable found."});
}

TEST_F(TAGPropertyListUtilTest, FileCutShortReadsNilWithTheInfoLine) {
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList("ClickReferrer", pixelIds(20)));
  const std::string whole = bytesOf("ClickReferrer");
  // Halving the file cuts the binary data, so the read fails as a parse error rather than as an
  // absent file.
  fs::resize_file(fileOf("ClickReferrer"), whole.size() / 2);
  LogCapture capture;
  EXPECT_FALSE(TAGPropertyListUtil::readPropertyList("ClickReferrer").has_value());
  ASSERT_EQ(capture.messages().size(), 1u);
  const std::string line = capture.messages()[0];
  // rfind(prefix, 0) == 0 tests that the line starts with prefix; the error text after the domain
  // is left free.
  EXPECT_EQ(line.rfind("DidaziVovEdureva info: Error reading plist: Error Domain=", 0), 0u) << line;
  // Only the fixed ending of the line is checked.
  EXPECT_TRUE(line.ends_with(", format: 0r")) << line;
}

TEST_F(TAGPropertyListUtilTest, UnserialisableObjectAnswersNoWithAWarning) {
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList("ClickReferrer", pixelIds(1)));
  LogCapture capture;
  // A default kw::Value cannot be serialised, so the write answers false and logs one warning.
  EXPECT_FALSE(TAGPropertyListUtil::writePropertyList("ClickReferrer", kw::Value()));
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(
      capture.messages()[0].rfind(
          "DidaziVovEdureva warning: Failed to Write property list ClickReferrer with error ", 0),
      0u);
  // The failed write leaves the earlier file and its content untouched.
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("ClickReferrer"), pixelIds(1));
}

TEST_F(TAGPropertyListUtilTest, RemovalOfAMissingFileAnswersNoSilently) {
  LogCapture capture;
  EXPECT_FALSE(TAGPropertyListUtil::removePropertyList("ClickReferrer"));
  EXPECT_TRUE(capture.lines().empty());
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList("ClickReferrer", pixelIds(1)));
  // Once the file exists, removal answers true and the file is gone from the host.
  EXPECT_TRUE(TAGPropertyListUtil::removePropertyList("ClickReferrer"));
  EXPECT_FALSE(fs::exists(fileOf("ClickReferrer")));
}

// Background writes of one name land in the order asked: the file ends with the last content
// however the pool schedules them.
TEST_F(TAGPropertyListUtilTest, HundredAsyncWritesEndWithTheLast) {
  // Each async write carries a different count, so only the hundredth value can match the final
  // check.
  for (int64_t i = 1; i <= 100; ++i) {
    TAGPropertyListUtil::writePropertyListAsync("duz_img_unrepeatable", pixelIds(i));
  }
  // spinMainUntil keeps the main run loop turning until the file reads as the hundredth value.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    return TAGPropertyListUtil::readPropertyList("duz_img_unrepeatable") == pixelIds(100);
  }));
  // Settling and reading again shows that no earlier write lands after the final content first
  // appears.
  settleBackgroundWork();
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("duz_img_unrepeatable"), pixelIds(100));
}

// A write asked after pending background writes is the newest: none of them replaces it.
TEST_F(TAGPropertyListUtilTest, LaterWriteIsNotOverwrittenByEarlierBackgroundWrites) {
  for (int64_t i = 1; i <= 50; ++i) {
    TAGPropertyListUtil::writePropertyListAsync("ClickReferrer", pixelIds(i));
  }
  // The synchronous write is issued while up to fifty async writes may still be pending.
  EXPECT_TRUE(TAGPropertyListUtil::writePropertyList("ClickReferrer", kw::dict({{"final", true}})));
  settleBackgroundWork();
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("ClickReferrer"),
            kw::Value(kw::dict({{"final", true}})));
  // A removal asked last also stays the last word.
  for (int64_t i = 1; i <= 20; ++i) {
    TAGPropertyListUtil::writePropertyListAsync("ClickReferrer", pixelIds(i));
  }
  // The result is ignored because the file may or may not exist at this moment, depending on which
  // background writes have already run.
  TAGPropertyListUtil::removePropertyList("ClickReferrer");
  settleBackgroundWork();
  EXPECT_FALSE(fs::exists(fileOf("ClickReferrer")));
}

// Records messages without the platform log, for a child process forked from a threaded one.
class MemoryLogger : public TAGDefaultLogger {
 public:
  // Only warning is overridden, since warnings are all the test checks.
  void warning(const std::string& message) override { warnings.push_back(message); }
  std::vector<std::string> warnings;
};

// Root writes everywhere, so the write runs in a child that has become an unprivileged user.
TEST_F(TAGPropertyListUtilTest, WriteIntoReadOnlyDocumentsAnswersNoAndKeepsTheOldFile) {
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList("ClickReferrer", pixelIds(5)));
  const std::string before = bytesOf("ClickReferrer");
  const fs::path documents = fileOf("ClickReferrer").parent_path();
  // 0555 leaves the directory readable and searchable but not writable, so no file can be created
  // in it.
  fs::permissions(documents, fs::perms(0555));
  // Runs either in this process or in the forked child, and installs its own MemoryLogger so the
  // warning can be checked there.
  auto attempt = [] {
    auto logger = std::make_shared<MemoryLogger>();
    TAGLog::setLogger(logger);
    const bool written = TAGPropertyListUtil::writePropertyList("ClickReferrer", pixelIds(6));
    return !written && logger->warnings.size() == 1 &&
           logger->warnings[0].starts_with("Failed to Write property list ClickReferrer");
  };
  // A non-root user is already bound by the permissions, so the attempt runs in-process.
  if (::geteuid() != 0) {
    EXPECT_TRUE(attempt());
  } else {
    // The unprivileged child must be able to reach Documents, so every directory from the root
    // down gains read and search for all, except Documents itself, which stays 0555.
    fs::permissions(root(), fs::perms(0755), fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (entry.is_directory() && entry.path() != documents) {
        fs::permissions(entry.path(), fs::perms(0755), fs::perm_options::add);
      }
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      // The group is dropped before the user, since after setuid the process can no longer change
      // its group; exit code 2 marks that dropping failed.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(attempt() ? 0 : 1);
    }
    int status = 0;
    // The parent waits for the child and reads its exit code: 0 means the expected failure and
    // warning, 1 means anything else.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the write answered YES or logged otherwise; 2: no user";
  }
  // The directory is made writable again; the old file must be byte-for-byte unchanged and still
  // read as pixelIds(5).
  fs::permissions(documents, fs::perms(0755));
  EXPECT_EQ(bytesOf("ClickReferrer"), before);
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("ClickReferrer"), pixelIds(5));
}

}  // namespace
