/*
 * Tests the analytics HTTP connection, whose completion handler must run once, on the queue given,
 * with the response, body and status that arrived. Each test starts a request against a local
 * server; the cases are a normal reply, dry-run mode, a cancel, a connection cut off mid-body and
 * an oversized body. The test spins the main run loop until the handler has run. Some tests then
 * drain the analytics thread and the main queue and check the count again, showing that no second
 * call follows.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "analytics/GAIURLConnection.h"
#include "analytics/tests/DispatcherTestSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/testing/CutOffServer.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::RecordedRequest;
using kw::testing::Reply;

// What the completion handler received, and how often.
struct Outcome {
  // Guards every field, so count() and the handler never touch them at once, whichever thread the
  // handler runs on.
  std::mutex mutex;
  int calls = 0;
  bool onMain = false;
  std::optional<kw::HTTPURLResponse> response;
  std::optional<kw::Data> data;
  kw::Status status;

  // Captures this: each test declares the Outcome before the connection, so the connection is
  // destroyed first.
  GAIURLConnectionCompletion handler() {
    return [this](std::optional<kw::HTTPURLResponse> r, std::optional<kw::Data> d,
                  const kw::Status& s) {
      std::lock_guard lock(mutex);
      ++calls;
      // Records whether the latest call ran on the main thread.
      onMain = kw::RunLoop::isMainThread();
      response = std::move(r);
      data = std::move(d);
      status = s;
    };
  }
  int count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// A request with only its URL set.
kw::URLRequest get(const std::string& url) {
  kw::URLRequest request;
  request.url = url;
  return request;
}

class GAIURLConnectionTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    // Dry-run mode is class-wide, so it is switched off before the next test.
    GAIURLConnection::setDryRun(false);
    DeviceRootTest::TearDown();
  }
  kw::testing::LocalHttpServer server_;
};

TEST_F(GAIURLConnectionTest, TheHandlerRunsOnceOnTheCompletionQueueWithWhatArrived) {
  Reply reply;
  reply.body = "GIF89a";
  server_.on("GET", "/collect", reply);
  Outcome outcome;
  auto connection = GAIURLConnection::initWithRequest(get(server_.url("/collect?t=event")),
                                                      kw::DispatchQueue::main(), outcome.handler());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return outcome.count() == 1; }));
  analytics_test::drainAnalyticsThread();
  // After both drains the count is checked again, so a late second call would be seen.
  kw::testing::drainMain();
  EXPECT_EQ(outcome.count(), 1);
  EXPECT_TRUE(outcome.onMain);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 200);
  // The body bytes arrive unchanged.
  EXPECT_EQ(outcome.data, kw::Data({'G', 'I', 'F', '8', '9', 'a'}));
  EXPECT_TRUE(outcome.status.ok());
}

TEST_F(GAIURLConnectionTest, DryRunAnswers200WithEmptyDataAndSendsNothing) {
  GAIURLConnection::setDryRun(true);
  Outcome outcome;
  auto connection = GAIURLConnection::initWithRequest(get(server_.url("/collect")),
                                                      kw::DispatchQueue::main(), outcome.handler());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return outcome.count() == 1; }));
  EXPECT_EQ(outcome.response->statusCode, 200);
  EXPECT_TRUE(outcome.response->url.empty());
  // The dry-run response carries status 200 only: no URL and no header fields.
  EXPECT_TRUE(outcome.response->headerFields.empty());
  EXPECT_EQ(outcome.data, kw::Data{});
  EXPECT_TRUE(outcome.status.ok());
  // Nothing reached the server.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(GAIURLConnectionTest, ACancelReportsOnceWithoutDataOrError) {
  auto gate = std::make_shared<analytics_test::Gate>();
  // A null pointer whose deleter opens the gate, so the blocked server handler is freed even when
  // an assertion ends the test early.
  std::shared_ptr<void> opener(nullptr, [gate](void*) { gate->release(); });
  server_.on("GET", "/collect", [gate](const RecordedRequest&) {
    // The server holds the request open until the gate opens, so the cancel lands while the
    // request is in flight.
    gate->wait();
    return Reply{};
  });
  Outcome outcome;
  auto connection = GAIURLConnection::initWithRequest(get(server_.url("/collect")),
                                                      kw::DispatchQueue::main(), outcome.handler());
  ASSERT_TRUE(server_.waitForRequests(1));
  connection->cancel();
  connection->cancel();  // once only
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return outcome.count() == 1; }));
  // Opening the gate lets the server finish; the drains that follow show its late reply does not
  // reach the handler again.
  gate->release();
  analytics_test::drainAnalyticsThread();
  kw::testing::drainMain();
  EXPECT_EQ(outcome.count(), 1);
  EXPECT_FALSE(outcome.response);
  EXPECT_FALSE(outcome.data);
  // A cancel reports no response, no data and an ok status.
  EXPECT_TRUE(outcome.status.ok());
}

TEST_F(GAIURLConnectionTest, AResponseFollowedByAFailureArrivesTogether) {
  kw::testing::CutOffServer resetting("partial", "text/plain", 1000);
  Outcome outcome;
  auto connection = GAIURLConnection::initWithRequest(get(resetting.url("") + "/collect"),
                                                      kw::DispatchQueue::main(), outcome.handler());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return outcome.count() == 1; }));
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 200);
  // The response, the partial body and the connection-lost error come together in one call.
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_EQ(outcome.status.error().code, kw::kURLErrorNetworkConnectionLost);
  EXPECT_EQ(outcome.data, kw::Data({'p', 'a', 'r', 't', 'i', 'a', 'l'}));
}

// The collection host answers with a tiny image or nothing; a server that streams a body far
// past that is cut off and reported, instead of being kept in memory until the time-out.
TEST_F(GAIURLConnectionTest, AnOversizedBodyEndsTheRequestWithAnError) {
  Reply reply;
  // A body four times the kept limit.
  reply.body.assign(4 * GAIURLConnection::kLongestKeptBody, 'x');
  server_.on("GET", "/collect", reply);
  Outcome outcome;
  auto connection = GAIURLConnection::initWithRequest(get(server_.url("/collect")),
                                                      kw::DispatchQueue::main(), outcome.handler());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return outcome.count() == 1; }));
  analytics_test::drainAnalyticsThread();
  kw::testing::drainMain();
  EXPECT_EQ(outcome.count(), 1);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 200);
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_EQ(outcome.status.error().domain, kw::kURLErrorDomain);
  EXPECT_EQ(outcome.status.error().code, kw::kURLErrorDataLengthExceedsMaximum);
  ASSERT_TRUE(outcome.data);
  // The data handed over is cut to at most kLongestKeptBody bytes.
  EXPECT_LE(outcome.data->size(), GAIURLConnection::kLongestKeptBody);
}

}  // namespace
