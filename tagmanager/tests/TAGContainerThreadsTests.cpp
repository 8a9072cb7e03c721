// Containers across threads: close against preview, "_func" tags fired by pushes against a
// network success that replaces the runtime and pushes supplementals, and refreshes asked for
// from background threads. Run clean under ThreadSanitizer; a lock-order fault deadlocks here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/RefusingPort.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "tagmanager/container/TAGContainerLoadCallbacks.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/tests/TAGContainerTestSupport.h"
#include "tagmanager/tests/TAGDataLayerTest.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"

namespace {

class CountingTag : public TAGFunctionCallTagHandler {
 public:
  void execute(const std::string&, const kw::Dictionary&) override { ++count; }
  std::atomic<int> count{0};
};

// Gives its own count as its value, after pushing {"fromHandler": count} from inside the
// evaluation that asks for it.
class PushingMacro : public TAGFunctionCallMacroHandler {
 public:
  explicit PushingMacro(std::shared_ptr<TAGDataLayer> dataLayer)
      : dataLayer_(std::move(dataLayer)) {}
  TAGObject valueForMacro(const std::string&, const kw::Dictionary&) override {
    const int64_t count = next_++;
    dataLayer_->push(kw::dict({{"fromHandler", count}}));
    return TAGMakeObject(kw::Value(count));
  }

 private:
  const std::shared_ptr<TAGDataLayer> dataLayer_;
  std::atomic<int64_t> next_{0};
};

// The values of `key` in the updates the data layer processes, in the order it processes them.
class KeyRecorder : public TAGDataLayerListener {
 public:
  explicit KeyRecorder(std::string key) : key_(std::move(key)) {}
  void changed(const kw::Dictionary& update) override {
    const auto found = update.find(key_);
    if (found == update.end()) return;
    std::lock_guard lock(mutex_);
    values_.push_back(found->second);
  }
  std::vector<kw::Value> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  const std::string key_;
  mutable std::mutex mutex_;
  std::vector<kw::Value> values_;
};

// Runs each of `work` on a thread of its own; a thread still running after two minutes ends
// the test program, so that a lock-order deadlock fails instead of hanging.
void runTogetherOrAbort(const std::vector<std::function<void()>>& work) {
  std::vector<std::future<void>> running;
  for (const std::function<void()>& one : work) {
    running.push_back(std::async(std::launch::async, one));
  }
  for (std::future<void>& one : running) {
    if (one.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      std::fprintf(stderr, "the threads did not finish: a lock-order deadlock\n");
      std::abort();
    }
    one.get();
  }
}

std::vector<kw::Value> counting(int64_t count) {
  std::vector<kw::Value> values;
  for (int64_t i = 0; i < count; ++i) values.emplace_back(i);
  return values;
}

constexpr int kLockOrderRounds = 1000;

class TAGContainerThreadsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    logger_ = tagtest::RecordingLogger::install();
    manager_ = TAGManager::initWithSameInstance(false);
    std::ofstream(bundle_.path() / "KW-T", std::ios::binary)
        << tagtest::funcResource("appTag", "appValue").SerializeAsString();
  }
  void TearDown() override {
    TAGManager::resetForTesting();
    DeviceRootTest::TearDown();
  }

  kw::testing::ScopedBundle bundle_;
  std::shared_ptr<tagtest::RecordingLogger> logger_;
  std::shared_ptr<TAGManager> manager_;
};

TEST_F(TAGContainerThreadsTest, CloseAgainstPreview) {
  for (int round = 0; round < 20; ++round) {
    auto container = manager_->openContainerById("KW-T", nullptr);
    ASSERT_TRUE(container);
    std::atomic<bool> go{false};
    std::thread closer([&] {
      while (!go) {
      }
      container->close();
    });
    go = true;
    for (int i = 0; i < 5; ++i) {
      manager_->previewWithUrl("tagmanager.c.app://preview/p?id=KW-T&duz_auth=a&duz_preview=" +
                               std::to_string(i));
      manager_->previewWithUrl("tagmanager.c.app://preview/p?id=KW-T&duz_preview=");
    }
    closer.join();
    EXPECT_FALSE(manager_->getContainerById("KW-T"));
    EXPECT_EQ(container->stringForKey("fromApp"), "");
  }
}

TEST_F(TAGContainerThreadsTest, FuncTagsAgainstANetworkSuccess) {
  kw::testing::RefusingPort nowhere;
  manager_->setCtfeServerAddress(nowhere.url());
  auto callback = std::make_shared<tagtest::RecordingContainerCallback>();
  auto container = manager_->openContainerById("KW-T", callback);
  auto tag = std::make_shared<CountingTag>();
  container->registerFunctionCallTagHandler(tag, "appTag");
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return callback->events().size() >= 2; }));
  const auto network = std::dynamic_pointer_cast<TAGNetworkLoadCallback>(
      container->networkLoadScheduler()->loadCallback());
  ASSERT_TRUE(network);
  // An answer with a "_func" tag and an experiment supplemental that pushes.
  TAGPSupplementedResource answer;
  *answer.mutable_resource() = tagtest::funcResource("appTag", "appValue");
  TAGPSupplemental* supplemental = answer.add_supplemental();
  supplemental->set_name("gaExperiment:1");
  TAGPValue* push = supplemental->mutable_experiment_supplemental()->add_value_to_push();
  *push = *tagtest::map({{tagtest::str("variant"), tagtest::str("b")}});

  std::thread pusher([&] {
    for (int i = 0; i < 200; ++i) {
      manager_->dataLayer()->push(kw::dict({{"event", "tick"}}));
    }
  });
  // Pushes fire the "_func" tag through the manager's listener on the other thread.
  for (int i = 0; i < 20; ++i) network->onSuccess(answer);
  pusher.join();
  EXPECT_EQ(tag->count, 200);
  EXPECT_EQ(manager_->dataLayer()->get("variant"), kw::Value("b"));
  // Each success saved the download in the background: those saves land in this test's device
  // root, not in the next test's, where a saved copy would change how "KW-T" opens.
  const auto storage =
      std::dynamic_pointer_cast<TAGResourceStorageImpl>(container->resourceStorage());
  ASSERT_TRUE(storage);
  storage->waitUntilIdle();
  container->close();
}

// A getter holds the runtime while the application's macro handler pushes; another thread's
// event holds the push lock while its listener evaluates the same runtime.
TEST_F(TAGContainerThreadsTest, AMacroHandlerThatPushesAgainstEventsFromAnotherThread) {
  manager_->setRefreshMode(1);
  auto container = manager_->openContainerById("KW-T", nullptr);
  ASSERT_TRUE(container);
  const std::shared_ptr<TAGDataLayer> dataLayer = manager_->dataLayer();
  container->registerFunctionCallMacroHandler(std::make_shared<PushingMacro>(dataLayer),
                                              "appValue");
  auto tag = std::make_shared<CountingTag>();
  container->registerFunctionCallTagHandler(tag, "appTag");
  auto fromHandler = std::make_shared<KeyRecorder>("fromHandler");
  auto events = std::make_shared<KeyRecorder>("n");
  dataLayer->registerListener(fromHandler);
  dataLayer->registerListener(events);

  runTogetherOrAbort({[&] {
                        for (int64_t i = 0; i < kLockOrderRounds; ++i) {
                          EXPECT_EQ(container->int64ForKey("fromApp"), i);
                        }
                      },
                      [&] {
                        for (int64_t i = 0; i < kLockOrderRounds; ++i) {
                          dataLayer->push(kw::dict({{"event", "tick"}, {"n", i}}));
                        }
                      }});
  // Every push applied once, in the order it was made.
  EXPECT_EQ(fromHandler->values(), counting(kLockOrderRounds));
  EXPECT_EQ(events->values(), counting(kLockOrderRounds));
  EXPECT_EQ(tag->count, kLockOrderRounds);
  EXPECT_EQ(dataLayer->get("fromHandler"), kw::Value(int64_t{kLockOrderRounds - 1}));
}

// Evaluating every container from the application's thread holds the runtime while a
// data-layer write tag pushes; another thread's event holds the push lock meanwhile.
TEST_F(TAGContainerThreadsTest, ADataLayerWriteFromRefreshTagsAgainstEventsFromAnotherThread) {
  manager_->setRefreshMode(1);
  auto container = manager_->openContainerById("KW-T", nullptr);
  ASSERT_TRUE(container);
  using tagtest::call;
  using tagtest::str;
  // Every event writes {"written": <the event's name>}.
  container->setupEvaluatorsWithExpandedResource(tagtest::resourceWith(
      {tagtest::ruleFiring(
          {}, {call("_dlw", "",
                    {{"value", tagtest::list(
                                   {tagtest::map({{str("written"), tagtest::ref("event")}})})}})})},
      {call("_e", "event")}));
  const std::shared_ptr<TAGDataLayer> dataLayer = manager_->dataLayer();
  auto written = std::make_shared<KeyRecorder>("written");
  auto events = std::make_shared<KeyRecorder>("n");
  dataLayer->registerListener(written);
  dataLayer->registerListener(events);

  runTogetherOrAbort({[&] {
                        for (int64_t i = 0; i < kLockOrderRounds; ++i) {
                          manager_->refreshTagsInAllContainers(std::to_string(i));
                        }
                      },
                      [&] {
                        for (int64_t i = 0; i < kLockOrderRounds; ++i) {
                          dataLayer->push(kw::dict({{"event", "tick"}, {"n", i}}));
                        }
                      }});
  std::vector<kw::Value> fromRefresh;
  for (const kw::Value& value : written->values()) {
    if (value != kw::Value("tick")) fromRefresh.push_back(value);
  }
  std::vector<kw::Value> expected;
  for (int i = 0; i < kLockOrderRounds; ++i) expected.emplace_back(std::to_string(i));
  EXPECT_EQ(fromRefresh, expected);
  EXPECT_EQ(events->values(), counting(kLockOrderRounds));
  // Each event wrote once as well.
  EXPECT_EQ(written->values().size(), static_cast<size_t>(2 * kLockOrderRounds));
}

TEST_F(TAGContainerThreadsTest, ARefreshFromABackgroundThreadStillLoads) {
  kw::testing::LocalHttpServer server;
  server.on("GET", "/r", [](const kw::testing::RecordedRequest&) {
    kw::testing::Reply reply;
    reply.status = 404;
    return reply;
  });
  manager_->setCtfeServerAddress(server.baseUrl());
  kw::ScopedManualClock clock;
  auto callback = std::make_shared<tagtest::RecordingContainerCallback>();
  auto container = manager_->openContainerById("KW-T", callback);
  // The disk outcome schedules a load at once; a refresh from another thread replaces it.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return tagtest::loadIsDue(*container); }));
  EXPECT_EQ(callback->events(), (std::vector<std::string>{"begin 0", "failure 0 0"}));
  std::thread([&] { container->refresh(); }).join();
  clock.advanceSeconds(0.001);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return callback->events().size() == 4; }));
  EXPECT_EQ(callback->events()[3], "failure 4 1");
  EXPECT_EQ(server.requestCount(), 1u);
  container->close();
}

}  // namespace
