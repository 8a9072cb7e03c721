// A store killed at random moments while hits are stored and deleted: on reopen it opens
// without being replaced, every committed hit is there, and the client identifier is kept.
// The child is this test program run again on the hidden case below.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIDataStore.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/device/DeviceRoot.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"

namespace {

constexpr const char* kRootVariable = "KW_ANALYTICS_CRASH_CHILD_ROOT";
constexpr const char* kPipeVariable = "KW_ANALYTICS_CRASH_CHILD_FD";
constexpr const char* kStartVariable = "KW_ANALYTICS_CRASH_CHILD_START";

void report(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
}

// The child: stores numbered hits one by one and deletes the oldest few now and then, as the
// dispatcher does, reporting each step once it is committed. Runs until it is killed.
TEST(GAIDataStoreCrashChild, DISABLED_StoreAndDeleteUntilKilled) {
  const char* root = std::getenv(kRootVariable);
  const char* pipe = std::getenv(kPipeVariable);
  if (!root || !pipe) GTEST_SKIP() << "run by the crash test only";
  kw::DeviceRoot::setPath(root);
  const int fd = std::atoi(pipe);
  auto store = GAIDataStore::dataStore(GAI::thread());
  report(fd, "C " + store->clientId());
  const char* start = std::getenv(kStartVariable);
  for (int sequence = start ? std::atoi(start) : 0;; ++sequence) {
    store->addHit(kw::dict(
        {{"parameters", kw::dict({{"&t", "event"}, {"&seq", std::to_string(sequence)}})}}));
    if (store->save().ok()) report(fd, "A " + std::to_string(sequence));
    if (sequence % 7 != 6) continue;
    auto oldest = store->fetchHitsWithLimit(3);
    if (!oldest) continue;
    std::vector<kw::Value> ids;
    std::string deleted;
    for (const auto& hit : oldest.value()) {
      ids.push_back(hit.at("objectID"));
      deleted += " " + kw::Value(hit)["parameters"]["&seq"].stringValue();
    }
    if (store->deleteHitsWithIds(ids).ok() && store->save().ok()) report(fd, "D" + deleted);
  }
}

class GAIDataStoreCrashTest : public kw::testing::DeviceRootTest {};

TEST_F(GAIDataStoreCrashTest, AKilledStoreReopensWithEveryCommittedHitAndItsClientId) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::string clientId;
  std::set<std::string> committed;
  std::set<std::string> deleted;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child =
        kw::testing::startHiddenCase("GAIDataStoreCrashChild.DISABLED_StoreAndDeleteUntilKilled",
                                     {{kRootVariable, root().string()},
                                      {kPipeVariable, std::to_string(fds[1])},
                                      {kStartVariable, std::to_string(round * 1000000)}});
    ASSERT_GT(child, 0);
    close(fds[1]);

    // Kill it after a random number of committed steps.
    const int steps = std::uniform_int_distribution<int>(5, 400)(random);
    FILE* lines = fdopen(fds[0], "r");
    char buffer[4096];
    int seen = 0;
    bool killed = false;
    while (fgets(buffer, sizeof buffer, lines)) {
      std::istringstream line(buffer);
      std::string kind;
      line >> kind;
      std::string value;
      if (kind == "C") {
        line >> value;
        if (clientId.empty()) clientId = value;
        EXPECT_EQ(value, clientId);
      } else if (kind == "A") {
        line >> value;
        committed.insert(value);
      } else if (kind == "D") {
        while (line >> value) deleted.insert(value);
      }
      if (++seen == steps && !killed) {
        kill(child, SIGKILL);
        killed = true;
      }
    }
    fclose(lines);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  auto logger = analytics_test::installRecordingLogger();
  auto store = GAIDataStore::dataStore(GAI::thread());
  auto hits = store->fetchHitsWithLimit(0);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(store->isSetUp());
  EXPECT_EQ(logger->entries().size(), 0u);  // no "Corrupted database" and no errors
  EXPECT_EQ(store->clientId(), clientId);
  std::set<std::string> present;
  for (const auto& hit : hits.value())
    present.insert(kw::Value(hit)["parameters"]["&seq"].stringValue());
  ASSERT_FALSE(committed.empty());
  for (const std::string& sequence : committed) {
    if (!deleted.count(sequence)) {
      EXPECT_TRUE(present.count(sequence)) << sequence;
    }
  }
  for (const std::string& sequence : deleted) EXPECT_FALSE(present.count(sequence)) << sequence;
}

}  // namespace
