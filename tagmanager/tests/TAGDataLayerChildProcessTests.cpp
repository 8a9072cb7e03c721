// The data-layer store across processes: a child seeds the file that the next data layer
// replays, and children killed with SIGKILL while they save leave every save whole or absent.
// The children are this test program run again on the hidden cases below, so that each starts
// its store's threads in a fresh process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TAGDataLayerTest.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/HiddenCase.h"
#include "tagmanager/datalayer/TAGDataLayerPersistentStoreImpl.h"

using tagtest::json;
using tagtest::map;

namespace {

constexpr const char* kRootVariable = "KW_DATA_LAYER_CHILD_ROOT";
constexpr const char* kProgressVariable = "KW_DATA_LAYER_CHILD_PROGRESS";
constexpr const char* kFirstVariable = "KW_DATA_LAYER_CHILD_FIRST";
constexpr int kEntries = 50;  // in each push of the killed saver

// The device root a hidden case works in, made current; none when run on its own.
const char* childRoot() {
  const char* root = std::getenv(kRootVariable);
  if (root != nullptr) kw::DeviceRoot::setPath(root);
  return root;
}

// An earlier process: saves a user with a lifetime, and ends once the save is done.
TEST(TAGDataLayerChild, DISABLED_SavesAUser) {
  if (childRoot() == nullptr) GTEST_SKIP() << "run by the child-process tests only";
  kw::ScopedManualClock clock;
  auto store = TAGDataLayerPersistentStoreImpl::init();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  dataLayer->push(map(R"({"duz": {"lifetime": "1h"}, "user": {"id": "7", "tier": "gold"}})"));
  store->operationQueue()->sync([] {});
}

// Pushes 50-entry maps with a lifetime, numbered from the given generation, and writes a byte
// to the progress pipe after each, until it is killed.
TEST(TAGDataLayerChild, DISABLED_PushesUntilKilled) {
  const char* progress = std::getenv(kProgressVariable);
  const char* first = std::getenv(kFirstVariable);
  if (childRoot() == nullptr || progress == nullptr || first == nullptr) {
    GTEST_SKIP() << "run by the child-process tests only";
  }
  const int fd = std::atoi(progress);
  kw::ScopedManualClock clock;
  auto store = TAGDataLayerPersistentStoreImpl::init();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  for (int g = std::atoi(first);; ++g) {
    kw::Dictionary entries;
    for (int i = 0; i < kEntries; ++i) entries.emplace("k" + std::to_string(i), g);
    kw::Dictionary update = map(R"({"duz": {"lifetime": "1d"}})");
    update.emplace("g" + std::to_string(g), std::move(entries));
    dataLayer->push(update);
    if (::write(fd, "x", 1) != 1) ::_exit(2);
    // Keep the queue short so that the kill finds the store at work.
    if (g % 3 == 0) store->operationQueue()->sync([] {});
  }
}

class TAGDataLayerChildProcessTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    std::filesystem::create_directories(hostPath(kw::libraryDirectory()));
  }

  std::filesystem::path databaseFile() const {
    return hostPath(kw::libraryDirectory() + "/dadoza_tagmanager.db");
  }

  kw::ScopedManualClock clock_;
};

// An earlier process saved values; the next data layer replays them on the store's queue. A
// listener that pushes during the replay is not held up by it, and a push from the main
// thread returns only after the replay, with everything in the model.
TEST_F(TAGDataLayerChildProcessTest, TheNextDataLayerReplaysWhatAnEarlierProcessSaved) {
  const int status = kw::testing::runHiddenCase("TAGDataLayerChild.DISABLED_SavesAUser",
                                                {{kRootVariable, root().string()}});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The store's queue is held until the main thread is about to push.
  auto queue = kw::DispatchQueue::serial("replayed store");
  auto gate = std::make_shared<kw::testing::Gate>();
  queue->async([gate] { gate->wait(); });
  auto store = TAGDataLayerPersistentStoreImpl::initWithDatabaseName(
      TAGDataLayerPersistentStoreImpl::kDatabaseName, 2000, queue);
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);

  auto heard = std::make_shared<tagtest::RecordingListener>();
  std::weak_ptr<TAGDataLayer> weak = dataLayer;
  std::atomic<bool> pushedOnTheQueue{false};
  bool pushed = false;
  dataLayer->registerListener(tagtest::BlockListener::make([&](const kw::Dictionary& update) {
    if (update.contains("user") && !pushed) {
      pushed = true;
      pushedOnTheQueue = queue->isCurrent();
      weak.lock()->push(map(R"({"seen": "during the replay"})"));
    }
  }));
  dataLayer->registerListener(heard);

  std::thread opener([gate] { gate->release(); });
  dataLayer->push(map(R"({"main": 1})"));
  opener.join();

  EXPECT_TRUE(pushedOnTheQueue.load());
  EXPECT_EQ(dataLayer->get("user"), json(R"({"id": "7", "tier": "gold"})"));
  EXPECT_EQ(dataLayer->get("seen"), kw::Value("during the replay"));
  EXPECT_EQ(heard->updates(),
            (std::vector<kw::Value>{
                json(R"({"user": {"id": "7"}})"), json(R"({"seen": "during the replay"})"),
                json(R"({"user": {"tier": "gold"}})"), json(R"({"main": 1})")}));
}

// A child pushes 50-entry maps with a lifetime in a loop and is killed at varied points; every
// reopening finds each push whole or absent, and the file sound.
TEST_F(TAGDataLayerChildProcessTest, AKilledSaverLeavesEveryPushWholeOrAbsent) {
  const int killAfter[] = {1, 2, 3, 5, 8, 13, 21, 34};
  int generation = 0;
  int everSeen = 0;  // pushes found whole, over all runs
  for (int run = 0; run < static_cast<int>(std::size(killAfter)); ++run) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter[run]) + " pushes");
    // A fresh file each run, so that the row limit never trims a push.
    std::filesystem::remove(databaseFile());
    std::filesystem::remove(databaseFile().string() + "-journal");
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    ::fcntl(progress[0], F_SETFD, FD_CLOEXEC);
    const pid_t child =
        kw::testing::startHiddenCase("TAGDataLayerChild.DISABLED_PushesUntilKilled",
                                     {{kRootVariable, root().string()},
                                      {kProgressVariable, std::to_string(progress[1])},
                                      {kFirstVariable, std::to_string(generation)}});
    ASSERT_GT(child, 0);
    ::close(progress[1]);
    char byte = 0;
    for (int read = 0; read < killAfter[run]; ++read) {
      ASSERT_EQ(::read(progress[0], &byte, 1), 1);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(progress[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    generation += 1000;

    {
      auto db = kw::SQLiteDatabase::open(databaseFile());
      ASSERT_TRUE(db.ok());
      EXPECT_TRUE(db.value().quickCheck().ok());
    }
    auto store = TAGDataLayerPersistentStoreImpl::init();
    struct Loaded : TAGDataLayerPersistentStoreCallback {
      void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) override {
        values = std::move(keyValues);
      }
      std::vector<TAGKeyValue> values;
    };
    auto loaded = std::make_shared<Loaded>();
    store->loadSaved(loaded);
    store->operationQueue()->sync([] {});

    std::map<std::string, int> perPush;
    for (const TAGKeyValue& keyValue : loaded->values) {
      const std::string push = keyValue.key().substr(0, keyValue.key().find('.'));
      EXPECT_EQ("g" + std::to_string(keyValue.value().integerValue()), push);
      ++perPush[push];
    }
    for (const auto& [push, count] : perPush) EXPECT_EQ(count, kEntries) << push;
    everSeen += static_cast<int>(perPush.size());
  }
  EXPECT_GT(everSeen, 0) << "no push was ever saved";
}

}  // namespace
