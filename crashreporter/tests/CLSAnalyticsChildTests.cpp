// The usage-event sessions across launches that end abruptly: children killed at the seams of
// packaging and while the server holds an upload lose no event, and the server acknowledges
// every event once; a child whose files may not grow answers its failed appends and keeps
// its log whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "crashreporter/tests/EventLogFixture.h"
#include "crashreporter/tests/ServerFixture.h"
#include "platform/foundation/Json.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LocalHttpServer.h"

namespace fs = std::filesystem;

namespace {

// A started child: its pid and the read end of the pipe carrying its standard output; pid -1 and a
// null stream mean the pipe could not be made.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Runs the helper binary with `arguments`; `environment` is set only in the forked child, after
// its standard output is moved onto the pipe, and 127 is its exit status when exec fails.
Child start(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment = {}) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ANALYTICS_CHILD_PATH));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ANALYTICS_CHILD_PATH, argv.data());
    _exit(127);
  }
  // The parent drops its copy of the write end, so reading meets end of file once the child exits
  // or is killed.
  close(fds[1]);
  return {pid, fdopen(fds[0], "r")};
}

// Waits for the child; its whole output and how it ended.
std::pair<std::string, int> finish(Child child) {
  // All output is read before waiting, so a child that fills the pipe is never left blocked while
  // the parent waits on it; the status is the raw waitpid value, read with the W* macros.
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, child.out)) output.append(buffer, n);
  fclose(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return {output, status};
}

class CLSAnalyticsChildTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // One request at a time may be held: exchange empties hold_ under the lock, so only the first
    // request after a test sets it waits, then gets 503 and counts nothing; every other request
    // has each part gunzipped, parsed, checked to open with a metadata line, and each later line's
    // eventId counted.
    server_.on("POST", "/events", [this](const kw::testing::RecordedRequest& request) {
      std::shared_ptr<kw::testing::Gate> hold;
      {
        std::lock_guard lock(mutex_);
        hold = std::exchange(hold_, nullptr);
      }
      if (hold) {
        hold->wait();  // the test ends the child meanwhile; this answer reaches no one
        return clstest::reply(503, "");
      }
      std::lock_guard lock(mutex_);
      for (const auto& part : request.formParts) {
        auto inflated = clstest::gunzip(part.content);
        auto lines = inflated ? clstest::parseLog(*inflated) : std::nullopt;
        EXPECT_TRUE(lines) << part.name;
        if (!lines) continue;
        EXPECT_FALSE(lines->empty());
        if (!lines->empty()) {
          EXPECT_EQ((*lines)[0].key, "metadata");
        }
        for (size_t i = 1; i < lines->size(); ++i) {
          auto payload = kw::parseJson(*(*lines)[i].payload);
          EXPECT_TRUE(payload.ok());
          // Counted per identifier, so an event uploaded twice shows as 2 and fails the exact
          // comparison.
          if (payload.ok()) ++acknowledged_[payload.value()["eventId"].stringValue()];
        }
      }
      return clstest::reply(200, "");
    });
  }

  // A launch numbered `number` sending kEvents events; with `killAt` the child is told to die at
  // that named seam, which the tests check as death by SIGKILL.
  std::pair<std::string, int> launch(int number, const std::string& killAt = "") {
    std::map<std::string, std::string> environment;
    if (!killAt.empty()) environment["ANALYTICS_CHILD_KILL_AT"] = killAt;
    return finish(start({"launch", root().string(), server_.baseUrl(), std::to_string(number),
                         std::to_string(kEvents)},
                        environment));
  }

  // Every event of launches 1..n acknowledged exactly once.
  void expectEveryEventOnce(int launches) {
    std::lock_guard lock(mutex_);
    // Names run "L1-0" to "L1-4", then "L2-0" to "L2-4" for two launches; map equality fails on a
    // missing, extra or repeated event.
    std::map<std::string, int> expected;
    for (int l = 1; l <= launches; ++l) {
      for (int i = 0; i < kEvents; ++i)
        expected["L" + std::to_string(l) + "-" + std::to_string(i)] = 1;
    }
    EXPECT_EQ(acknowledged_, expected);
  }

  static constexpr int kEvents = 5;
  std::mutex mutex_;
  std::map<std::string, int> acknowledged_;
  std::shared_ptr<kw::testing::Gate> hold_;
  // Last, so that it stops (and its handlers end) before the fields they use go.
  kw::testing::LocalHttpServer server_;
};

TEST_F(CLSAnalyticsChildTest, ALaunchKilledWhilePackagingLosesNothing) {
  // Each seam starts from an empty tree and count; launch 1 dies there, and launch 2 must finish
  // normally and carry both launches' ten events once each.
  for (const char* seam : {"packaging", "prep written", "prep renamed", "acknowledged"}) {
    SCOPED_TRACE(seam);
    fs::remove_all(root() / "analytics");
    {
      std::lock_guard lock(mutex_);
      acknowledged_.clear();
    }
    auto [killedOutput, killed] = launch(1, seam);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killedOutput;
    auto [output, status] = launch(2);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(output, "done\n");
    expectEveryEventOnce(2);
    // Nothing waits any more: the tree holds only the last launch's open fragment.
    for (const auto& path : clstest::treeOf(root() / "analytics")) {
      EXPECT_EQ(path.find("PACKAGED"), std::string::npos) << path;
      EXPECT_EQ(path.find("LAUNCH1"), std::string::npos) << path;
    }
  }
}

TEST_F(CLSAnalyticsChildTest, ALaunchKilledWhileTheServerHoldsItsUploadLosesNothing) {
  // The first upload is held at the server while the child is killed; releasing the gate sends its
  // 503 to no one, and that request counted nothing, so launch 2 must resend launch 1's events.
  auto gate = std::make_shared<kw::testing::Gate>();
  {
    std::lock_guard lock(mutex_);
    hold_ = gate;
  }
  Child child = start({"launch", root().string(), server_.baseUrl(), "1", std::to_string(kEvents)});
  ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(60)));
  kill(child.pid, SIGKILL);
  auto [killedOutput, killed] = finish(child);
  ASSERT_TRUE(WIFSIGNALED(killed)) << killedOutput;
  gate->release();
  auto [output, status] = launch(2);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  expectEveryEventOnce(2);
}

// The helper appends to a file capped at 1000 bytes and prints the errno and size of its failed
// append; lines are 59 bytes, so 16 lines (944 bytes) fit, a 17th would reach 1003, and a multiple
// of 59 above 900 and at most 1000 can only be 944.
TEST_F(CLSAnalyticsChildTest, AppendsBeyondTheFileSizeLimitFailAndLeaveAWholeFile) {
  const fs::path file = root() / "1.log";
  auto [output, status] = finish(start({"fsize", file.string(), "1000"}));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << status;
  unsigned long long size = 0;
  long long code = 0;
  ASSERT_EQ(std::sscanf(output.c_str(), "failed %lld %llu", &code, &size), 2) << output;
  EXPECT_EQ(code, EFBIG);
  EXPECT_EQ(size, fs::file_size(file)) << "the size counts only what is on disk";
  EXPECT_LE(size, 1000u);
  EXPECT_GT(size, 900u);
  auto lines = clstest::parseLog(clstest::readFile(file));
  ASSERT_TRUE(lines) << "the file ends on a whole line";
  EXPECT_EQ(lines->size() * 59, size);
}

}  // namespace
