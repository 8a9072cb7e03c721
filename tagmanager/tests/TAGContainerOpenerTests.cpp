// Opening containers through the opener and the manager: open policies against saved copies
// of different ages and a local container server, time-outs, shared notifications, closing
// and opening again while an open is pending, the future, and preview switches.
#include "tagmanager/container/TAGContainerOpener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"

#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/tests/TAGContainerTestSupport.h"
#include "tagmanager/tests/TAGDataLayerTest.h"

namespace {

using kw::testing::LocalHttpServer;
using tagtest::constantsResource;
using tagtest::savedRecord;

constexpr double kHour = 3600000.0;

template <typename T>
bool isReady(const std::future<T>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Counts its calls and keeps the containers. Thread-safe.
class CountingNotifier : public TAGContainerOpenerNotifier {
 public:
  void containerAvailable(const std::shared_ptr<TAGContainer>& container) override {
    std::lock_guard lock(mutex_);
    containers_.push_back(container);
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return containers_.size();
  }
  std::shared_ptr<TAGContainer> last() const {
    std::lock_guard lock(mutex_);
    return containers_.empty() ? nullptr : containers_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TAGContainer>> containers_;
};

class TAGContainerOpenerTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    clock_ = std::make_unique<kw::ScopedManualClock>();
    logger_ = tagtest::RecordingLogger::install();
    manager_ = TAGManager::initWithSameInstance(false);
    manager_->setCtfeServerAddress(server_.baseUrl());
    server_.on("GET", "/r", [](const kw::testing::RecordedRequest& request) {
      kw::testing::Reply reply;
      const std::string id = request.queryParameter("id");
      reply.body = tagtest::answerWith(constantsResource({{"greeting", "network " + id}}), "fp")
                       .SerializeAsString();
      return reply;
    });
  }
  void TearDown() override {
    TAGManager::resetForTesting();
    clock_.reset();
    DeviceRootTest::TearDown();
  }
  void writeSaved(const std::string& id, double age) {
    const auto stamp = static_cast<int64_t>(TAGContainer::currentTimeInMilliseconds() - age);
    ASSERT_TRUE(TAGResourceStorageImpl::initWithContainerId(id)->saveResourceToDisk(
        savedRecord(constantsResource({{"greeting", "saved"}}), stamp)));
  }
  std::shared_ptr<CountingNotifier> open(const std::string& id, int32_t type,
                                         std::optional<double> timeout = {}) {
    auto notifier = std::make_shared<CountingNotifier>();
    TAGContainerOpener::openContainerWithId(id, manager_, type, timeout, notifier);
    return notifier;
  }
  // Lets the network load scheduled "at once" start (timers wait at least 0.1 ms).
  void startDueLoads() {
    kw::testing::drainMain();
    clock_->advanceSeconds(0.001);
  }

  LocalHttpServer server_;
  std::unique_ptr<kw::ScopedManualClock> clock_;
  std::shared_ptr<tagtest::RecordingLogger> logger_;
  std::shared_ptr<TAGManager> manager_;
};

TEST_F(TAGContainerOpenerTest, PoliciesAgainstSavedCopies) {
  struct Case {
    const char* id;
    int32_t type;
    std::optional<double> savedAge;  // nullopt: no saved copy
    const char* notifiedWith;        // the value when first notified
    bool needsNetwork;
  } cases[] = {
      {"KW-O1", 0, kHour, "saved", false},
      {"KW-O2", 1, 13 * kHour, "network KW-O2", true},
      {"KW-O3", 1, kHour, "saved", false},
      {"KW-O4", 0, std::nullopt, "network KW-O4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.savedAge) writeSaved(c.id, *c.savedAge);
    auto notifier = open(c.id, c.type, 10.0);
    auto container = manager_->getContainerById(c.id);
    ASSERT_TRUE(container);
    // The disk outcome arrives first.
    ASSERT_TRUE(kw::testing::spinMainUntil(
        [&] { return notifier->count() == 1 || tagtest::loadIsDue(*container); }));
    if (c.needsNetwork) {
      EXPECT_EQ(notifier->count(), 0u);
      startDueLoads();
      ASSERT_TRUE(kw::testing::spinMainUntil([&] { return notifier->count() == 1; }));
    }
    ASSERT_EQ(notifier->count(), 1u);
    EXPECT_EQ(notifier->last()->stringForKey("greeting"), c.notifiedWith);
    // The time-out after the notification calls nobody again.
    clock_->advanceSeconds(11);
    kw::testing::drainMain();
    EXPECT_EQ(notifier->count(), 1u);
  }
}

TEST_F(TAGContainerOpenerTest, OpenersOfOneIdentifierShareOneNotification) {
  manager_->setRefreshMode(1);  // nothing loads: only the time-out notifies
  auto first = open("KW-S", 0);
  auto second = open("KW-S", 1);
  clock_->advanceSeconds(1.9);
  kw::testing::drainMain();
  EXPECT_EQ(first->count() + second->count(), 0u);
  clock_->advanceSeconds(0.2);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return first->count() == 1; }));
  EXPECT_EQ(second->count(), 1u);
  EXPECT_EQ(first->last(), second->last());
  auto third = open("KW-S", 0);
  EXPECT_EQ(third->count(), 1u);  // at once
  clock_->advanceSeconds(5);
  kw::testing::drainMain();
  EXPECT_EQ(first->count() + second->count() + third->count(), 3u);
}

TEST_F(TAGContainerOpenerTest, CloseAndReopenDuringAPendingOpenCallsEachNotifierOnce) {
  manager_->setRefreshMode(1);
  auto first = open("KW-R", 0, 2.0);
  auto joined = open("KW-R", 0, 2.0);
  manager_->getContainerById("KW-R")->close();
  clock_->advanceSeconds(1);
  auto second = open("KW-R", 0, 2.0);
  auto joinedSecond = open("KW-R", 0, 2.0);
  clock_->advanceSeconds(1.5);  // the first open times out
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return first->count() == 1; }));
  EXPECT_EQ(joined->count(), 1u);
  EXPECT_EQ(second->count() + joinedSecond->count(), 0u);
  clock_->advanceSeconds(1);  // the second open times out
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return second->count() == 1; }));
  EXPECT_EQ(joinedSecond->count(), 1u);
  EXPECT_NE(first->last(), second->last());
  EXPECT_EQ(second->last(), manager_->getContainerById("KW-R"));
  clock_->advanceSeconds(10);
  kw::testing::drainMain();
  EXPECT_EQ(first->count() + joined->count() + second->count() + joinedSecond->count(), 4u);
}

TEST_F(TAGContainerOpenerTest, ArgumentsAndTimeouts) {
  TAGContainerOpener::openContainerWithId("KW-A", manager_, 0, std::nullopt, nullptr);
  TAGContainerOpener::openContainerWithId(std::nullopt, manager_, 0, std::nullopt,
                                          std::make_shared<CountingNotifier>());
  EXPECT_FALSE(TAGContainerOpener::openContainerWithId("KW-A", nullptr, 0, std::nullopt));
  EXPECT_TRUE(logger_->contains("E notifier must be non-nil"));
  EXPECT_TRUE(logger_->contains("E containerId must be non-nil"));
  EXPECT_TRUE(logger_->contains("E tagManager must be non-nil"));
  EXPECT_FALSE(manager_->getContainerById("KW-A"));
  EXPECT_EQ(TAGContainerOpener("KW-A", manager_, std::nullopt, nullptr).timeout(), 2.0);
  EXPECT_EQ(TAGContainerOpener("KW-A", manager_, 150.0, nullptr).timeout(), 150.0);
  EXPECT_TRUE(logger_->contains(
      "W Excessive timeout detected (150.000000). Timeout should be in seconds."));
}

TEST_F(TAGContainerOpenerTest, TheFutureRunsTheLoopUntilTheContainerIsThere) {
  writeSaved("KW-F", kHour);
  auto future = TAGContainerOpener::openContainerWithId("KW-F", manager_, 0, std::nullopt);
  ASSERT_TRUE(future);
  const auto container = future->get();
  ASSERT_TRUE(container);
  EXPECT_TRUE(future->isDone());
  EXPECT_EQ(container->stringForKey("greeting"), "saved");
  EXPECT_EQ(future->get(), container);
}

// The time-out runs on the run loop of the thread that opened: a thread waiting in the
// future's get() is answered while the main thread only waits for it.
TEST_F(TAGContainerOpenerTest, AFutureOnAnotherThreadTimesOutOnThatThreadsLoop) {
  clock_.reset();  // host time: nothing moves a manual clock while the main thread waits
  manager_->setRefreshMode(1);  // nothing loads: only the time-out answers
  std::promise<std::shared_ptr<TAGContainer>> answer;
  std::future<std::shared_ptr<TAGContainer>> answered = answer.get_future();
  std::thread opening([&] {
    auto future = TAGContainerOpener::openContainerWithId("KW-T", manager_, 0, 0.2);
    answer.set_value(future->get());
  });
  const bool answeredInTime =
      answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(answeredInTime) << "the time-out never reached the opening thread";
  // Whatever loop the time-out went to, let it fire so that the thread can end.
  if (!answeredInTime) kw::testing::spinMainUntil([&] { return isReady(answered); });
  opening.join();
  ASSERT_TRUE(isReady(answered));
  const std::shared_ptr<TAGContainer> container = answered.get();
  ASSERT_TRUE(container);
  EXPECT_EQ(container, manager_->getContainerById("KW-T"));
  EXPECT_TRUE(container->isDefault());
}

class AlwaysTag : public TAGFunctionCallTagHandler {
 public:
  void execute(const std::string&, const kw::Dictionary&) override { ++count; }
  std::atomic<int> count{0};
};

TEST_F(TAGContainerOpenerTest, TheManagerOpensOnceAndHandsEventsToItsContainers) {
  EXPECT_EQ(TAGManager::instance(), manager_);
  EXPECT_EQ(TAGManager::instance(), TAGManager::instance());
  manager_->setRefreshMode(1);
  auto container = manager_->openContainerById("KW-M", nullptr);
  ASSERT_TRUE(container);
  EXPECT_FALSE(manager_->openContainerById("KW-M", nullptr));
  EXPECT_TRUE(logger_->contains("E Container id: KW-M has already been opened"));

  container->close();
  EXPECT_FALSE(manager_->getContainerById("KW-M"));

  // Every update with an "event" reaches the rules of every open container.
  kw::testing::ScopedBundle bundle;
  std::ofstream(bundle.path() / "KW-M", std::ios::binary)
      << tagtest::funcResource("appTag", "appValue").SerializeAsString();
  std::ofstream(bundle.path() / "KW-M2", std::ios::binary)
      << tagtest::funcResource("appTag", "appValue").SerializeAsString();
  auto tag = std::make_shared<AlwaysTag>();
  for (const char* id : {"KW-M", "KW-M2"}) {
    auto opened = manager_->openContainerById(id, nullptr);
    ASSERT_TRUE(opened);
    opened->registerFunctionCallTagHandler(tag, "appTag");
  }
  manager_->dataLayer()->push(kw::dict({{"user", "a"}}));
  EXPECT_EQ(tag->count, 0);
  manager_->dataLayer()->push(kw::dict({{"event", "open"}}));
  EXPECT_EQ(tag->count, 2);
  EXPECT_NE(TAGManager::initWithSameInstance(false), manager_);
}

// A container keeps its manager: let go by the application and forgotten as the shared one,
// the manager still gives the container its refresh mode, data layer and events, and goes
// once the closed container is let go.
TEST_F(TAGContainerOpenerTest, AContainerKeepsItsManagerAlive) {
  kw::testing::ScopedBundle bundle;
  std::ofstream(bundle.path() / "KW-K", std::ios::binary)
      << tagtest::funcResource("appTag", "appValue").SerializeAsString();
  manager_->setRefreshMode(1);
  auto container = manager_->openContainerById("KW-K", nullptr);
  ASSERT_TRUE(container);
  auto tag = std::make_shared<AlwaysTag>();
  container->registerFunctionCallTagHandler(tag, "appTag");
  const std::shared_ptr<TAGDataLayer> dataLayer = manager_->dataLayer();
  const std::weak_ptr<TAGManager> manager = manager_;
  manager_.reset();
  TAGManager::clearManagerInstance();

  EXPECT_FALSE(manager.expired());
  EXPECT_TRUE(container->isDefaultContainerRefreshMode());
  container->refresh();
  EXPECT_TRUE(
      logger_->contains("W Container is in DEFAULT_CONTAINER mode. Refresh request is ignored."));
  dataLayer->push(kw::dict({{"event", "open"}}));
  EXPECT_EQ(tag->count, 1);

  container->close();
  container.reset();
  EXPECT_TRUE(manager.expired());
}

// Each step waits for what it relies on: the loads pending before the clock moves, and each
// answer applied (its success reported, the next load rescheduled) before the next preview
// switch, which an answer applied later would otherwise supersede.
TEST_F(TAGContainerOpenerTest, PreviewSwitchesThePathAndRefreshes) {
  auto callbackA = std::make_shared<tagtest::RecordingContainerCallback>();
  auto callbackB = std::make_shared<tagtest::RecordingContainerCallback>();
  auto a = manager_->openContainerById("KW-V1", callbackA);
  auto b = manager_->openContainerById("KW-V2", callbackB);
  auto networkSuccesses = [](const tagtest::RecordingContainerCallback& callback) {
    const std::vector<std::string> events = callback.events();
    return std::count(events.begin(), events.end(), "success 1");
  };
  // Both disk outcomes (no saved copy) schedule a load at once, in either order.
  ASSERT_TRUE(
      kw::testing::spinMainUntil([&] { return tagtest::loadIsDue(*a) && tagtest::loadIsDue(*b); }));
  startDueLoads();
  ASSERT_TRUE(kw::testing::spinMainUntil(
      [&] { return networkSuccesses(*callbackA) == 1 && networkSuccesses(*callbackB) == 1; }));
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_FALSE(a->isDefault());
  EXPECT_FALSE(b->isDefault());

  clock_->advanceSeconds(10);  // past the burst limit of refreshes
  EXPECT_TRUE(manager_->previewWithUrl(
      "tagmanager.c.com.kernwell.tests://preview/p?id=KW-V1&duz_auth=z&duz_preview=2"));
  EXPECT_EQ(a->ctfeUrlPathAndQuery(), "/r?id=KW-V1&duz_auth=z&duz_preview=2");
  EXPECT_FALSE(b->ctfeUrlPathAndQuery());
  ASSERT_TRUE(tagtest::loadIsDue(*a));
  startDueLoads();
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return networkSuccesses(*callbackA) == 2; }));
  ASSERT_EQ(server_.requestCount(), 3u);
  EXPECT_EQ(server_.requests()[2].query, "id=KW-V1&duz_auth=z&duz_preview=2&v=i78780548&pv=fp");

  clock_->advanceSeconds(10);
  EXPECT_TRUE(manager_->previewWithUrl(
      "tagmanager.c.com.kernwell.tests://preview/p?id=KW-V1&duz_preview="));
  EXPECT_FALSE(a->ctfeUrlPathAndQuery());
  ASSERT_TRUE(tagtest::loadIsDue(*a));
  startDueLoads();
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return networkSuccesses(*callbackA) == 3; }));
  ASSERT_EQ(server_.requestCount(), 4u);
  EXPECT_EQ(server_.requests()[3].query, "id=KW-V1&v=i78780548&pv=fp");
  EXPECT_EQ(networkSuccesses(*callbackB), 1);
  EXPECT_FALSE(manager_->previewWithUrl("https://not.a.preview.localhost/"));
}

}  // namespace
