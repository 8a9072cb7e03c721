// Test helpers of the analytics sending path: a fixture that points the collection endpoints
// at a local HTTP server under a manual clock and waits on dispatch results.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIBatchingDispatcher.h"
#include "analytics/GAIDataStore.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LocalHttpServer.h"

namespace analytics_test {

using kw::testing::Gate;

// One dispatch result, waited for without polling (with a generous host-time bound so a
// broken dispatcher fails the test instead of hanging it).
class ResultLatch {
 public:
  GAIDispatchHandler handler() {
    return [this](GAIDispatchResult result) {
      std::lock_guard lock(mutex_);
      result_ = result;
      condition_.notify_all();
    };
  }
  std::optional<GAIDispatchResult> wait() {
    std::unique_lock lock(mutex_);
    condition_.wait_for(lock, std::chrono::seconds(20), [this] { return result_.has_value(); });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::optional<GAIDispatchResult> result_;
};

class DispatcherTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    clock_ = std::make_unique<kw::ScopedManualClock>();
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(
        GAICollectionEndpoints{server_.baseUrl(), server_.baseUrl()});
    // The collection host counts as reachable without asking the host's resolver.
    kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
    logger_ = installRecordingLogger();
    // A fresh dispatcher whose store lives in this test's root, not in an earlier test's.
    GAI::sharedInstance().reset();
    dispatcher_ = GAI::sharedInstance().dispatcher();
  }
  void TearDown() override {
    quietDispatchTimers();
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(std::nullopt);
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
    DeviceRootTest::TearDown();
  }

  GAIDataStore& store() { return *dispatcher_->dataStore(); }

  // Queues a hit as a tracker would and waits until it is stored.
  void queue(kw::Dictionary hit) {
    dispatcher_->queueDispatch(hit);
    drainAnalyticsThread();
  }
  static kw::Dictionary screenView(const std::string& name) {
    return kw::dict({{"&t", "screenview"},
                     {"&cd", name},
                     {"&tid", "UA-48213906-3"},
                     {"&cid", "35009a79-1a05-49d7-b876-2b884d0f825b"},
                     {"&v", "1"}});
  }
  std::optional<GAIDispatchResult> dispatchAndWait() {
    ResultLatch latch;
    dispatcher_->dispatchWithCompletionHandler(latch.handler());
    auto result = latch.wait();
    drainAnalyticsThread();
    return result;
  }

  kw::testing::LocalHttpServer server_;
  std::unique_ptr<kw::ScopedManualClock> clock_;
  std::shared_ptr<RecordingLogger> logger_;
  std::shared_ptr<GAIBatchingDispatcher> dispatcher_;
};

}  // namespace analytics_test
