// Test helpers of the analytics sending path: a fixture that points the collection endpoints
// at a local HTTP server under a manual clock, waits on dispatch results, and a raw TCP server
// that answers a head and then resets the connection mid-body.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Accepts one connection, reads the request head, answers a head promising `promised` bytes,
// sends a few of them and resets the connection.
class ResettingServer {
 public:
  explicit ResettingServer(size_t promised = 1000) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, promised] { serveOnce(promised); });
  }
  ~ResettingServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool served() const { return served_.load(); }

 private:
  void serveOnce(size_t promised) {
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(promised) + "\r\n\r\npartial";
    (void)!write(client, answer.data(), answer.size());
    const linger reset{1, 0};  // close with RST
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client);
    served_.store(true);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> served_{false};
};

}  // namespace analytics_test
