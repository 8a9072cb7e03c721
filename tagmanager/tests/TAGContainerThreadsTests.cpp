// Containers across threads: close against preview, "_func" tags fired by pushes against a
// network success that replaces the runtime and pushes supplementals, and refreshes asked for
// from background threads. Run clean under ThreadSanitizer; a lock-order fault deadlocks here.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/RefusingPort.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "tagmanager/TAGManager.h"
#include "tagmanager/TAGResourceStorageImpl.h"
#include "tagmanager/tests/TAGContainerTestSupport.h"
#include "tagmanager/tests/TAGDataLayerTest.h"

namespace {

class CountingTag : public TAGFunctionCallTagHandler {
 public:
  void execute(const std::string&, const kw::Dictionary&) override { ++count; }
  std::atomic<int> count{0};
};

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
  const auto network = container->networkLoadScheduler()->loadCallback();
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
