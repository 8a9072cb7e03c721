// A container answer just under the size limit (640,000 values) loads without stalling the
// main run loop and without rendering the answer into log lines. The loop runs as the
// application runs it, a 10 ms timer on it, while the container downloads the answer twice
// (the first load, then a refresh that replaces what the first one applied). What the main
// thread does between two turns of the loop is measured in its own CPU time: on a machine
// busy with other work, the time the thread waits for a CPU (or for a preempted thread to let
// a lock go) is the machine's, not the load's. A lone turn may still be lengthened by the
// machine: the sanitized build's allocator spins on its own locks while another thread frees
// or maps a large block (seen at about 100 ms on a loaded machine). So one turn may take up
// to kLoneTurnLimit; every other turn stays within kTurnLimit. A load that parsed or expanded
// the answer on the main thread would block one turn for seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGResourceLoader.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/tests/TAGContainerTestSupport.h"
#include "tagmanager/tests/TAGDataLayerTest.h"

namespace {

constexpr int kValues = 640000;
constexpr const char* kContainer = "DUZ-TEST1";
constexpr double kTurnLimit = 50.0;
constexpr double kLoneTurnLimit = 250.0;

// Milliseconds of CPU time the calling thread has used.
double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// 640,000 texts of seven characters; the macro "greeting" gives the last one.
TAGPSupplementedResource largeAnswer() {
  tagtest::ResourceFixture fixture;
  for (int i = 0; i < kValues - 3; ++i) {
    TAGPValue* value = fixture.resource.add_value();
    value->set_type(TAGPValue::String);
    value->set_string(std::to_string(1000000 + i));
  }
  const int32_t constant = fixture.functionId("_c");
  const int32_t name = fixture.string("greeting");
  const int32_t greeting = fixture.string("hello!!");
  fixture.macro({fixture.property(fixture.key("function"), constant),
                 fixture.property(fixture.key("instance_name"), name),
                 fixture.property(fixture.key("value"), greeting)});
  TAGPSupplementedResource answer;
  *answer.mutable_resource() = std::move(fixture.resource);
  answer.set_fingerprint("fp-large");
  return answer;
}

// Stops the main run loop at each network success.
class StoppingCallback : public tagtest::RecordingContainerCallback {
 public:
  void containerRefreshSuccess(const std::shared_ptr<TAGContainer>& container,
                               int32_t type) override {
    RecordingContainerCallback::containerRefreshSuccess(container, type);
    if (type == kTAGRefreshTypeNetwork) kw::RunLoop::main().stop();
  }
  void containerRefreshFailure(const std::shared_ptr<TAGContainer>& container, int32_t failure,
                               int32_t type) override {
    RecordingContainerCallback::containerRefreshFailure(container, failure, type);
    if (type == kTAGRefreshTypeNetwork) kw::RunLoop::main().stop();
  }
};

class TAGLargeAnswerTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    logger_ = tagtest::RecordingLogger::install();
    manager_ = TAGManager::initWithSameInstance(false);
  }
  void TearDown() override {
    TAGManager::resetForTesting();
    DeviceRootTest::TearDown();
  }

  // Runs the main run loop until the next network outcome stops it (or two minutes pass),
  // a 10 ms timer on it; the CPU time, in milliseconds, the main thread used between two
  // turns, the longest first.
  std::vector<double> runUntilTheNextNetworkOutcome() {
    double last = threadCpuMilliseconds();
    std::vector<double> turns;
    auto turn = [&] {
      const double now = threadCpuMilliseconds();
      turns.push_back(now - last);
      last = now;
    };
    auto ticking = kw::RunLoop::main().addTimerSeconds(0.01, true, turn);
    bool hung = false;
    auto limit = kw::RunLoop::main().addTimerSeconds(120, false, [&] {
      hung = true;
      kw::RunLoop::main().stop();
    });
    kw::RunLoop::main().run();
    turn();
    ticking->invalidate();
    limit->invalidate();
    EXPECT_FALSE(hung) << "no network outcome within two minutes";
    std::sort(turns.begin(), turns.end(), std::greater<>());
    return turns;
  }

  // Checks the turns of one load against the limits above.
  static void expectTheLoopKeptTurning(const std::vector<double>& turns) {
    ASSERT_FALSE(turns.empty());
    EXPECT_LE(turns[0], kLoneTurnLimit);
    if (turns.size() > 1) {
      EXPECT_LE(turns[1], kTurnLimit);
    }
  }

  std::shared_ptr<tagtest::RecordingLogger> logger_;
  std::shared_ptr<TAGManager> manager_;
};

TEST_F(TAGLargeAnswerTest, TheMainRunLoopKeepsTurningAndLogLinesNameTheAnswer) {
  const std::string body = largeAnswer().SerializeAsString();
  ASSERT_LE(body.size(), TAGResourceLoader::kMaxResponseBytes);
  ASSERT_GT(body.size(), TAGResourceLoader::kMaxResponseBytes - 100 * 1024);
  kw::testing::LocalHttpServer server;
  server.on("GET", "/r", kw::testing::Reply{200, body, "application/octet-stream", {}});
  manager_->setCtfeServerAddress(server.baseUrl());
  auto callback = std::make_shared<StoppingCallback>();
  auto container = manager_->openContainerById(kContainer, callback);
  ASSERT_TRUE(container);

  expectTheLoopKeptTurning(runUntilTheNextNetworkOutcome());
  EXPECT_EQ(callback->events().back(), "success 1");
  EXPECT_EQ(container->stringForKey("greeting"), "hello!!");
  container->refresh();
  expectTheLoopKeptTurning(runUntilTheNextNetworkOutcome());
  EXPECT_EQ(callback->events().back(), "success 1");
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(container->stringForKey("greeting"), "hello!!");

  // The saves of both downloads land in this test's device root.
  const auto storage =
      std::dynamic_pointer_cast<TAGResourceStorageImpl>(container->resourceStorage());
  ASSERT_TRUE(storage);
  storage->waitUntilIdle();

  const std::string loaded =
      "V Successfully loaded supplemented resource: " + std::string(kContainer) + " (" +
      std::to_string(body.size()) + " bytes, fingerprint fp-large)";
  const std::vector<std::string> lines = logger_->messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), loaded), 2);
  // Each line is the level's letter, a blank and the message.
  for (const std::string& line : lines) EXPECT_LE(line.size() - 2, 4096u) << line.substr(0, 200);
}

}  // namespace
