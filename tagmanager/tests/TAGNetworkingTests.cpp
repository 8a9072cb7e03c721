/*
 * Sends hit URLs through TAGNetworking to a LocalHttpServer and checks both what reaches the
 * server and what each completion saw. Each test makes its own TAGNetworking, sends with sendURL,
 * and waits on a Collector that collectInto's completion fills on the dispatcher thread. The
 * fixture forces reachability on for every test. On teardown it clears the forced flags and the
 * device profile, then drains the dispatcher thread so no queued work outlives the test. The last
 * tests cover the mapping from reachability flags to a status, how reports reach observers, and
 * how the probe host follows the endpoint setting.
 */
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/hits/TAGNetworking.h"
#include "tagmanager/tests/TAGHitTestSupport.h"

namespace {

using kw::testing::Gate;
using kw::testing::LocalHttpServer;
using kw::testing::Reply;
using kw::testing::spinMainUntil;
using tag_test::Collector;

// What a completion block saw, copied on "TAGThread".
struct Ended {
  // HTTP status of the final response; stays 0 when no response arrived, as for a refused
  // connection, a cancel or a timeout.
  int64_t status = 0;
  // URL of the response after any redirects; empty when there was no response.
  std::optional<std::string> finalUrl;
  // Set only when the operation's status is not ok; an HTTP 500 is an answer and leaves it empty.
  std::optional<int64_t> errorCode;
  bool cancelled = false;
  bool finished = false;
  // Must be read inside the completion, since the thread cannot be checked afterward.
  bool onDispatcherThread = false;
  // Bytes received, counted even though the body is not kept.
  uint64_t bytes = 0;
};

// The collector is captured by reference, so it must outlive every operation sent with this
// completion.
TAGNetOperation::Completion collectInto(Collector<Ended>& collector) {
  return [&collector](TAGNetOperation& operation) {
    Ended ended;
    ended.status = operation.statusCode();
    if (operation.response()) ended.finalUrl = operation.response()->url;
    if (!operation.status().ok()) ended.errorCode = operation.status().error().code;
    ended.cancelled = operation.isCancelled();
    ended.finished = operation.isFinished();
    ended.onDispatcherThread = TAGDispatchUtil::isDispatcherThread();
    ended.bytes = operation.receivedLength();
    collector.add(ended);
  };
}

class TAGNetworkingTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // Forces reachable flags for each test; the report test clears them itself to see the object's
    // own first report.
    kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
  }
  void TearDown() override {
    // The forced flags and profile are reset before draining so they cannot leak into later tests;
    // draining last lets queued completions end while server_ still exists.
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
    kw::DeviceProfile::setCurrent(std::nullopt);
    tag_test::drainDispatcherThread();
    DeviceRootTest::TearDown();
  }
  LocalHttpServer server_;
};

TEST_F(TAGNetworkingTest, HitRequestIsAPlainGetWithTheUserAgent) {
  // A fixed profile makes the User-Agent predictable; TearDown resets it.
  kw::DeviceProfile profile;
  profile.model = "iPhone";
  profile.systemName = "iOS";
  profile.systemVersion = "9.3";
  profile.preferredLanguages = {"fr-CA"};
  profile.localeIdentifier = "fr_CA";
  kw::DeviceProfile::setCurrent(profile);
  server_.on("GET", "/pixel", Reply{204, "", "text/plain", {}});
  auto networking = TAGNetworking::make();
  Collector<Ended> ended;
  // The query, escaped space included, must reach the server byte for byte.
  networking->sendURL(server_.url("/pixel?a=1&b=%20x"), collectInto(ended));
  ASSERT_TRUE(ended.waitFor(1));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/pixel");
  EXPECT_EQ(requests[0].query, "a=1&b=%20x");
  // The agent text is compared whole, so any change to the profile fields or to their format shows
  // here.
  EXPECT_EQ(requests[0].header("User-Agent"),
            "DidaziVovEdureva/3.10 (iPhone; U; CPU iOS 9.3 like Mac OS X; fr-ca-ca)");
  EXPECT_EQ(requests[0].body, "");
  const Ended result = ended.values()[0];
  EXPECT_EQ(result.status, 204);
  EXPECT_TRUE(result.finished);
  EXPECT_TRUE(result.onDispatcherThread);
  EXPECT_FALSE(result.cancelled);
  tag_test::drainDispatcherThread();  // the queue hears of the end after the completion
  EXPECT_EQ(networking->operationCount(), 0u);
}

TEST_F(TAGNetworkingTest, AnswersRedirectsAndFailures) {
  // The Location is relative; the finalUrl check below shows it is resolved against the server's
  // URL.
  server_.on("GET", "/moved", Reply{302, "", "text/plain", {{"Location", "/final"}}});
  server_.on("GET", "/final", Reply{200, std::string(100000, 'x'), "text/plain", {}});
  server_.on("GET", "/broken", Reply{500, "no", "text/plain", {}});
  auto networking = TAGNetworking::make();
  Collector<Ended> ended;
  networking->sendURL(server_.url("/moved"), collectInto(ended));
  networking->sendURL(server_.url("/broken"), collectInto(ended));
  // A port nobody listens on: the server of a finished test.
  std::string refused;
  {
    // This server is destroyed at the end of the block, freeing its port, so a later connect there
    // is refused.
    LocalHttpServer gone;
    refused = gone.url("/pixel");
  }
  networking->sendURL(refused, collectInto(ended));
  // Results are read by send order, which holds because the queue runs one request at a time.
  ASSERT_TRUE(ended.waitFor(3));
  const auto results = ended.values();
  // The redirect was followed and the final answer is the one kept; its body was counted,
  // not kept.
  EXPECT_EQ(results[0].status, 200);
  EXPECT_EQ(results[0].finalUrl, server_.url("/final"));
  EXPECT_EQ(results[0].bytes, 100000u);
  EXPECT_EQ(results[1].status, 500);
  // A server error is an answer, not a failure: status 500 with no error code.
  EXPECT_FALSE(results[1].errorCode.has_value());
  // A refused connection has no response, hence status 0, yet it still ends finished with an error
  // code.
  EXPECT_EQ(results[2].status, 0);
  EXPECT_EQ(results[2].errorCode, kw::kURLErrorCannotConnectToHost);
  EXPECT_TRUE(results[2].finished);
}

TEST_F(TAGNetworkingTest, OneRequestAtATimeInOrder) {
  // The gate holds the /slow handler so the first request stays in flight while the others queue
  // behind it.
  auto gate = std::make_shared<Gate>();
  server_.on("GET", "/slow", [gate](const kw::testing::RecordedRequest&) {
    gate->wait();
    return Reply{204, "", "text/plain", {}};
  });
  // The trailing star lets one route answer both /fast1 and /fast2.
  server_.on("GET", "/fast*", Reply{204, "", "text/plain", {}});
  auto networking = TAGNetworking::make();
  Collector<Ended> ended;
  networking->sendURL(server_.url("/slow"), collectInto(ended));
  networking->sendURL(server_.url("/fast1"), collectInto(ended));
  networking->sendURL(server_.url("/fast2"), collectInto(ended));
  ASSERT_TRUE(server_.waitForRequests(1));
  // All three are counted while the first is held; an operation leaves the count only once its end
  // reaches the queue.
  EXPECT_EQ(networking->operationCount(), 3u);
  // The later requests wait for the held one: the queue has started nothing else.
  tag_test::drainDispatcherThread();
  EXPECT_EQ(server_.requestCount(), 1u);
  gate->release();
  ASSERT_TRUE(ended.waitFor(3));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/fast1");
  EXPECT_EQ(requests[2].path, "/fast2");
  // Draining lets the queue record the last end before the count is read as zero.
  tag_test::drainDispatcherThread();
  EXPECT_EQ(networking->operationCount(), 0u);
}

TEST_F(TAGNetworkingTest, CancelledOperationEndsWithoutResponse) {
  auto gate = std::make_shared<Gate>();
  server_.on("GET", "/held", [gate](const kw::testing::RecordedRequest&) {
    gate->wait();
    return Reply{200, "late", "text/plain", {}};
  });
  auto networking = TAGNetworking::make();
  Collector<Ended> ended;
  // Both go to the held route: the first is in flight, the second waits in the queue.
  auto running = networking->sendURL(server_.url("/held"), collectInto(ended));
  auto waiting = networking->sendURL(server_.url("/held"), collectInto(ended));
  ASSERT_TRUE(server_.waitForRequests(1));
  // Cancelling the waiting one first, then the running one; both completions must still run.
  waiting->cancel();
  running->cancel();
  ASSERT_TRUE(ended.waitFor(2));
  // Releasing only after both ended shows cancellation did not wait for the server's reply; the
  // release also frees the handler thread.
  gate->release();
  for (const Ended& result : ended.values()) {
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.finalUrl.has_value());
  }
  // Only the running one had begun, so only it counts as finished.
  EXPECT_TRUE(running->isFinished());
  EXPECT_FALSE(waiting->isFinished());
  tag_test::drainDispatcherThread();
  EXPECT_EQ(networking->operationCount(), 0u);
  EXPECT_EQ(ended.size(), 2u);  // each completion ran once
}

TEST_F(TAGNetworkingTest, UnansweredRequestEndsAtItsTimeOut) {
  // The manual clock moves only when the test advances it, so the timeout depends on these
  // advances, not on wall time.
  kw::ScopedManualClock clock;
  auto gate = std::make_shared<Gate>();
  server_.on("GET", "/silent", [gate](const kw::testing::RecordedRequest&) {
    gate->wait();
    return Reply{204, "", "text/plain", {}};
  });
  server_.on("GET", "/next", Reply{204, "", "text/plain", {}});
  auto networking = TAGNetworking::make();
  Collector<Ended> ended;
  networking->sendURL(server_.url("/silent"), collectInto(ended));
  networking->sendURL(server_.url("/next"), collectInto(ended));
  ASSERT_TRUE(server_.waitForRequests(1));
  // 59 seconds is short of the limit: after draining, nothing has ended.
  clock.advanceSeconds(59);
  tag_test::drainDispatcherThread();
  EXPECT_EQ(ended.size(), 0u);
  // Two more, 61 in all, pass the limit, which lies between 59 and 61 seconds, so the held request
  // ends timed out and /next runs.
  clock.advanceSeconds(2);
  ASSERT_TRUE(ended.waitFor(2));
  gate->release();
  EXPECT_EQ(ended.values()[0].errorCode, kw::kURLErrorTimedOut);
  EXPECT_EQ(ended.values()[1].status, 204);  // the queue went on
}

TEST_F(TAGNetworkingTest, ReachabilityStatusFromFlags) {
  using F = kw::ReachabilityFlag;
  // Status 1 is not reachable, 2 reachable without WWAN, 3 reachable over WWAN; ConnectionRequired
  // drops a reachable host to 1 unless on-traffic or on-demand connection applies without
  // intervention required.
  const struct {
    uint32_t flags;
    int32_t status;
  } cases[] = {
      {0, 1},
      {F::kReachabilityFlagsIsWWAN, 1},
      {F::kReachabilityFlagsReachable, 2},
      {F::kReachabilityFlagsReachable | F::kReachabilityFlagsIsWWAN, 3},
      {F::kReachabilityFlagsReachable | F::kReachabilityFlagsConnectionRequired, 1},
      {F::kReachabilityFlagsReachable | F::kReachabilityFlagsConnectionRequired |
           F::kReachabilityFlagsConnectionOnTraffic,
       2},
      {F::kReachabilityFlagsReachable | F::kReachabilityFlagsConnectionRequired |
           F::kReachabilityFlagsConnectionOnDemand | F::kReachabilityFlagsIsWWAN,
       3},
      {F::kReachabilityFlagsReachable | F::kReachabilityFlagsConnectionRequired |
           F::kReachabilityFlagsConnectionOnDemand | F::kReachabilityFlagsInterventionRequired,
       1},
  };
  for (const auto& c : cases) {
    // Streaming the flags names the failing case.
    EXPECT_EQ(TAGNetReachability::statusForFlags(c.flags), c.status) << c.flags;
  }
}

TEST_F(TAGNetworkingTest, ReachabilityReportsReachTheQueueOnTheMainThread) {
  // Clearing the forced flags lets the reachability object give its own first report.
  kw::NetworkReachability::setFlagsForTesting(std::nullopt);
  auto networking = TAGNetworking::make();
  // isReachable is true before any report has arrived.
  EXPECT_TRUE(networking->isReachable());  // before the first report
  EXPECT_EQ(networking->reachability()->host(), "tagmanager.dadoza.localhost");
  std::vector<std::pair<bool, bool>> changes;  // (reachable, on main)
  networking->isReachableObservable().observe(
      [&](bool, bool now) { changes.emplace_back(now, kw::RunLoop::isMainThread()); });
  auto reachability = networking->reachability();
  // spinMainUntil runs the main loop until this read shows the awaited status.
  auto status = [&] { return reachability->reachabilityStatus(); };

  // The host under ".localhost" is this machine: reachable without a name query.
  ASSERT_TRUE(spinMainUntil([&] { return status() == 2; }));
  kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable |
                                              kw::kReachabilityFlagsIsWWAN);
  ASSERT_TRUE(spinMainUntil([&] { return status() == 3; }));
  EXPECT_TRUE(networking->isReachable());
  // No flags at all maps to status 1, the only unreachable status here.
  kw::NetworkReachability::setFlagsForTesting(0);
  ASSERT_TRUE(spinMainUntil([&] { return status() == 1; }));
  EXPECT_FALSE(networking->isReachable());
  kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
  ASSERT_TRUE(spinMainUntil([&] { return status() == 2; }));
  EXPECT_TRUE(networking->isReachable());
  // Each change was announced once, on the main thread: 2 and 3 are both reachable.
  EXPECT_EQ(changes, (std::vector<std::pair<bool, bool>>{
                         {true, true}, {true, true}, {false, true}, {true, true}}));

  // An equal status is not passed on.
  std::vector<int32_t> statuses;
  // The status is 2 at this point, so setting 2 again calls nothing and setting 1 calls once.
  reachability->setStatusChange([&](int32_t s) { statuses.push_back(s); });
  reachability->setReachabilityStatus(2);
  EXPECT_TRUE(statuses.empty());
  reachability->setReachabilityStatus(1);
  EXPECT_EQ(statuses, std::vector<int32_t>{1});

  // Stopped, it hears nothing more and can start again.
  reachability->stop();
  EXPECT_FALSE(reachability->isRunning());
  EXPECT_TRUE(reachability->start());
  EXPECT_FALSE(reachability->start());
}

TEST_F(TAGNetworkingTest, ProbeHostFollowsTheContainerServerSetting) {
  // With no endpoint setting the default probe host is used.
  EXPECT_EQ(TAGNetworking::probeHost(), "tagmanager.dadoza.localhost");
  // Only the host is taken from the setting's URL; scheme, port and path are dropped.
  setenv(kTAGEndpointSetting, "https://containers.example.localhost:8443/path", 1);
  EXPECT_EQ(TAGNetworking::probeHost(), "containers.example.localhost");
  // Text that does not parse as a URL falls back to the default host.
  setenv(kTAGEndpointSetting, "not a url", 1);
  EXPECT_EQ(TAGNetworking::probeHost(), "tagmanager.dadoza.localhost");
  // The environment is process-wide, so the setting is removed for later tests.
  unsetenv(kTAGEndpointSetting);
}

}  // namespace
