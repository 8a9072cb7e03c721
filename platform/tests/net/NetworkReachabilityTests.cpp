// Reachability references: address targets, the synchronous read, and reports delivered where
// the caller asked until cancelled.
#include <arpa/inet.h>

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/Spin.h"

namespace {

using namespace kw;

// Stores each report under a mutex. `onMain_` stays true only while every report so far has
// arrived on the main thread.
class Recorder final : public NetworkReachabilityDelegate {
 public:
  void reachabilityDidChangeFlags(ReachabilityFlags flags) override {
    std::lock_guard lock(mutex_);
    // Once a single report comes off the main thread, `onMain_` stays false.
    onMain_ = onMain_ && RunLoop::isMainThread();
    reports_.push_back(flags);
  }
  std::vector<ReachabilityFlags> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Copies the reports under the lock and counts the copy.
  size_t count() const { return reports().size(); }
  bool onMain() const {
    std::lock_guard lock(mutex_);
    return onMain_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ReachabilityFlags> reports_;
  // Starts true, so the checks are meaningful only after a report has arrived, as in every test
  // here.
  bool onMain_ = true;
};

class NetworkReachabilityTest : public ::testing::Test {
 protected:
  // Clears any injected flags, so an injected answer never carries into the next test.
  void TearDown() override { NetworkReachability::setFlagsForTesting(std::nullopt); }
};

TEST_F(NetworkReachabilityTest, AddressesBecomeHostText) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // An IPv4 address left all zeros becomes the host text the test expects for it.
  EXPECT_EQ(NetworkReachability::hostForAddress(reinterpret_cast<sockaddr*>(&any)), "198.51.100.1")
      << "the default route";
  sockaddr_in linkLocal = any;
  linkLocal.sin_addr.s_addr = htonl(0xA9FE0000);
  EXPECT_EQ(NetworkReachability::hostForAddress(reinterpret_cast<sockaddr*>(&linkLocal)),
            "169.254.0.0");
  sockaddr_in6 loopback6{};
  loopback6.sin6_family = AF_INET6;
  loopback6.sin6_addr = in6addr_loopback;
  EXPECT_EQ(NetworkReachability::hostForAddress(reinterpret_cast<sockaddr*>(&loopback6)), "::1");
  sockaddr other{};
  other.sa_family = AF_UNIX;
  // An address family with no host text, and a null pointer, both yield no host.
  EXPECT_FALSE(NetworkReachability::hostForAddress(&other));
  EXPECT_FALSE(NetworkReachability::hostForAddress(nullptr));

  const Delivery main = Delivery::onRunLoop(RunLoop::main());
  // With no host text, an address target is not made; an empty host name is not made either.
  EXPECT_EQ(NetworkReachability::makeWithAddress(&other, {}, main), nullptr);
  EXPECT_EQ(NetworkReachability::make("", {}, main), nullptr);
  auto target = NetworkReachability::makeWithAddress(reinterpret_cast<sockaddr*>(&any), {}, main);
  ASSERT_NE(target, nullptr);
  // A target made from an address reports that address's host text as its name.
  EXPECT_EQ(target->hostName(), "198.51.100.1");
}

TEST_F(NetworkReachabilityTest, CurrentFlagsFollowInjectedFlagsThenRealAnswers) {
  // While flags are injected, the synchronous read returns them in place of the real answer.
  NetworkReachability::setFlagsForTesting(kReachabilityFlagsIsWWAN | kReachabilityFlagsReachable);
  EXPECT_EQ(NetworkReachability::currentFlags("127.0.0.1"),
            kReachabilityFlagsIsWWAN | kReachabilityFlagsReachable);
  NetworkReachability::setFlagsForTesting(std::nullopt);
  // With the injection cleared, the loopback address reads as reachable.
  EXPECT_EQ(NetworkReachability::currentFlags("127.0.0.1"), kReachabilityFlagsReachable);
  EXPECT_EQ(NetworkReachability::flagsForHost("127.0.0.1"), kReachabilityFlagsReachable);
  // A name with an empty label fails inside the resolver library: no query leaves the machine.
  EXPECT_EQ(NetworkReachability::currentFlags("nowhere..invalid"), 0u);
  // An empty host gives no answer at all, unlike an unresolvable name, which gives flags 0.
  EXPECT_EQ(NetworkReachability::currentFlags(""), std::nullopt);
}

TEST_F(NetworkReachabilityTest, NamesUnderLocalhostAreTheLoopbackWithoutANameQuery) {
  // Matching ignores case and a trailing dot, and any number of labels before `localhost` counts.
  for (const char* host : {"localhost", "tagmanager.dadoza.localhost", "A.B.LocalHost."}) {
    EXPECT_EQ(NetworkReachability::flagsForHost(host), kReachabilityFlagsReachable) << host;
  }
  // Only the whole last label counts.
  EXPECT_EQ(NetworkReachability::flagsForHost("notlocalhost..invalid"), 0u);
}

TEST_F(NetworkReachabilityTest, ReportsArriveWhereAskedUntilCancelled) {
  auto onMain = std::make_shared<Recorder>();
  auto onQueue = std::make_shared<Recorder>();
  auto main = NetworkReachability::make("127.0.0.1", onMain, Delivery::onRunLoop(RunLoop::main()));
  auto queued = NetworkReachability::make("127.0.0.1", onQueue,
                                          Delivery::onQueue(DispatchQueue::serial("reports")));
  ASSERT_TRUE(main->start());
  // A started reference refuses a second start.
  EXPECT_FALSE(main->start()) << "once only";
  ASSERT_TRUE(queued->start());
  // After start, each reference makes one report of its current answer, the main one on the main
  // loop and the queued one off it.
  ASSERT_TRUE(
      kw::testing::spinMainUntil([&] { return onMain->count() == 1 && onQueue->count() == 1; }));
  EXPECT_EQ(onMain->reports().front(), kReachabilityFlagsReachable);
  EXPECT_TRUE(onMain->onMain());
  EXPECT_FALSE(onQueue->onMain());

  // An injected answer that differs from the last is reported once by every started reference.
  NetworkReachability::setFlagsForTesting(kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN);
  ASSERT_TRUE(
      kw::testing::spinMainUntil([&] { return onMain->count() == 2 && onQueue->count() == 2; }));
  EXPECT_EQ(onMain->reports().back(), kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN);

  // A cancelled reference and one whose delegate is gone stay silent; a witness shows the
  // change went round.
  main->cancel();
  // A second cancel is allowed, and a cancelled reference cannot start again.
  main->cancel();
  EXPECT_FALSE(main->start());
  // Dropping the last owner of the delegate leaves `queued` with no delegate to report to.
  onQueue.reset();
  auto witness = std::make_shared<Recorder>();
  auto watching =
      NetworkReachability::make("127.0.0.1", witness, Delivery::onRunLoop(RunLoop::main()));
  ASSERT_TRUE(watching->start());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return witness->count() == 1; }));
  NetworkReachability::setFlagsForTesting(0);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return witness->count() == 2; }));
  // Runs whatever the main loop still holds, so a count still at 2 shows the cancelled reference
  // made no report.
  kw::testing::drainMain();
  EXPECT_EQ(onMain->count(), 2u);

  // The same answer again is not reported; the next different one is.
  NetworkReachability::setFlagsForTesting(0);
  // The first injection of 0 repeats the previous answer and is not reported; only the change to
  // reachable is.
  NetworkReachability::setFlagsForTesting(kReachabilityFlagsReachable);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return witness->count() >= 3; }));
  kw::testing::drainMain();
  // The witness's first report is the WWAN answer injected earlier, followed by 0, then reachable.
  EXPECT_EQ(witness->reports(),
            (std::vector<ReachabilityFlags>{kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN,
                                            0, kReachabilityFlagsReachable}));
}

TEST_F(NetworkReachabilityTest, DeliveryMovesToADispatchQueueAndStopsWithoutOne) {
  auto recorder = std::make_shared<Recorder>();
  auto queue = DispatchQueue::serial("reachability-delivery");
  // Made to report on the main run loop, then moved to the queue before it starts.
  auto target =
      NetworkReachability::make("127.0.0.1", recorder, Delivery::onRunLoop(RunLoop::main()));
  // Set before start, the queue replaces the main run loop for this reference's reports.
  ASSERT_TRUE(target->setDispatchQueue(queue));
  ASSERT_TRUE(target->start());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->count() == 1; }));
  EXPECT_FALSE(recorder->onMain());

  // Without a queue the reports are dropped; a witness shows the change went round.
  ASSERT_TRUE(target->setDispatchQueue(nullptr));
  auto witness = std::make_shared<Recorder>();
  // The witness delivers on the same serial queue as the earlier reports.
  auto watching = NetworkReachability::make("127.0.0.1", witness, Delivery::onQueue(queue));
  ASSERT_TRUE(watching->start());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return witness->count() == 1; }));
  NetworkReachability::setFlagsForTesting(kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return witness->count() == 2; }));
  // An empty synchronous block runs only after everything queued before it, so any report for
  // `target` would already have run.
  queue->sync([] {});
  EXPECT_EQ(recorder->count(), 1u);

  target->cancel();
  // Once cancelled, the reference refuses a new queue.
  EXPECT_FALSE(target->setDispatchQueue(queue));
}

}  // namespace
