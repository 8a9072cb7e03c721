/*
 * Runs the batching dispatcher end to end against the fixture's local HTTP server under its manual
 * clock. Each test queues hits, which waits until they are stored, then dispatches and checks
 * three things: what the server recorded, the dispatch result and how many hits the store still
 * holds. A capturing connection class and a zlib helper let the batch test compare the compressed
 * bytes on the wire with what the server read. The last test checks where the collection endpoints
 * come from: a test override, then the environment, then the bundle's Info.plist, then the
 * built-in default.
 */
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIBatchingDispatcher.h"
#include "analytics/GAIDataStore.h"
#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAIRequestBuilder.h"
#include "analytics/GAITracker.h"
#include "analytics/GAIURLConnection.h"
#include "analytics/tests/DispatcherTestSupport.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/CutOffServer.h"
#include "platform/testing/Spin.h"

namespace {

using analytics_test::DispatcherTest;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

// The store's file as the device sees it; hostPath turns it into the file inside this test's root,
// so the lock test can open the same SQLite database the store uses.
constexpr const char* kCurrentStorePath = "/private/var/mobile/Library/dadozaanalytics-v3.sql";

// Only the status is set; every other field of the reply keeps its default.
Reply answer(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

// Keeps every request the dispatcher makes, then sends it with the real connection class.
class CapturingConnectionClass : public GAIURLConnectionClass {
 public:
  std::string name() const override { return "CapturingConnection"; }
  // Dry run goes to the real connection class's static setting, so capturing never changes whether
  // requests are sent.
  void setDryRun(bool dryRun) override { GAIURLConnection::setDryRun(dryRun); }
  bool dryRun() const override { return GAIURLConnection::dryRun(); }
  // Runs for each request the dispatcher makes, possibly off the test thread, hence the lock
  // around the copy kept.
  std::shared_ptr<GAIURLConnection> connectionWithRequest(
      kw::URLRequest request, std::shared_ptr<kw::DispatchQueue> queue,
      GAIURLConnectionCompletion handler) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // The request still goes out through the real class, so the server sees it and the test can
    // compare both sides.
    return GAIURLConnection::classSide()->connectionWithRequest(
        std::move(request), std::move(queue), std::move(handler));
  }
  // Returns a copy taken under the lock, so the caller can read it while more requests arrive.
  std::vector<kw::URLRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<kw::URLRequest> requests_;
};

// Inflates a gzip body with zlib directly.
std::string gunzip(const kw::Data& body) {
  // Zero-initialised so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream stream{};
  // windowBits 16 + 15: 15 is the largest window, and adding 16 makes zlib accept only a gzip
  // header and trailer, so a bare zlib stream counts as damaged.
  inflateInit2(&stream, 16 + 15);
  // zlib's input pointer is non-const, but inflate only reads through it.
  stream.next_in = const_cast<Bytef*>(body.data());
  stream.avail_in = static_cast<uInt>(body.size());
  std::string out;
  char chunk[4096];
  int status = Z_OK;
  // Each round fills at most one 4096-byte chunk and appends the produced part, 4096 minus
  // avail_out. The loop stops on Z_STREAM_END or on any error, including Z_BUF_ERROR for a body
  // cut short.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  // A stream that did not end cleanly yields a marker that no server body equals, so the
  // comparison fails visibly.
  return status == Z_STREAM_END ? out : std::string("<damaged>");
}

// A batch of n hits is joined by n - 1 newlines, so 20 hits give 19.
size_t newlines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(DispatcherTest, OneStoredHitGoesAloneByGetOrPostAndIsDeletedOnceAnswered) {
  server_.on("GET", "/collect", answer(200));
  server_.on("POST", "/collect", answer(200));
  struct Case {
    const char* what;
    std::string screen;
    const char* method;
  };
  // The 2100-character screen name alone pushes the encoded hit past 2000 bytes, which switches
  // the method to POST.
  const Case cases[] = {
      {"an encoded hit under 2000 bytes goes as GET", "Swap Mode - Chinese", "GET"},
      {"a longer one goes as an uncompressed POST", std::string(2100, 'x'), "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = server_.requestCount();
    // Each case starts from an empty store, because the case before it ended by deleting its hit.
    queue(screenView(c.screen));
    ASSERT_EQ(store().hitCount().valueOr(-1), 1);
    EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
    ASSERT_EQ(server_.requestCount(), before + 1);
    const RecordedRequest request = server_.requests().back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, "/collect");
    EXPECT_FALSE(request.hasHeader("Content-Encoding"));
    // A GET carries the hit's parameters in the query, a POST in the body.
    const std::string wire = request.method == "GET" ? request.query : request.body;
    const auto pairs = kw::testing::parseFormEncoded(wire);
    ASSERT_EQ(pairs.count("cd"), 1u) << wire;
    EXPECT_EQ(pairs.find("cd")->second, c.screen);
    EXPECT_EQ(pairs.find("t")->second, "screenview");
    // ht is not in the queued hit; the dispatcher adds it when it sends.
    EXPECT_EQ(pairs.count("ht"), 1u);
    EXPECT_TRUE(request.header("User-Agent").starts_with("DadozaAnalytics/3.10"))
        << request.header("User-Agent");
    EXPECT_EQ(store().hitCount().valueOr(-1), 0);
  }
  // One "1 hit(s) sent" message per case.
  EXPECT_EQ(logger_->count(kGAILogLevelInfo, "1 hit(s) sent"), 2u);
}

TEST_F(DispatcherTest, TwentyHitsGoAsOneGzipBatchAndTheStoreEmpties) {
  server_.on("POST", "/batch", answer(200));
  size_t announced = 0;
  // Counts will-dispatch notifications; one dispatch of one batch must announce exactly once.
  const auto token = kw::NotificationCenter::defaultCenter().addObserver(
      kGAIWillDispatchNotification, nullptr, [&](const kw::Notification&) { ++announced; });
  // The server hands over the body already inflated, so only the captured request shows the
  // compressed bytes.
  auto capturing = std::make_shared<CapturingConnectionClass>();
  dispatcher_->setUrlConnectionClass(capturing);
  for (int i = 0; i < 20; ++i) queue(screenView("screen " + std::to_string(i)));
  ASSERT_EQ(store().hitCount().valueOr(-1), 20);

  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
  ASSERT_EQ(server_.requestCount(), 1u);
  const RecordedRequest batch = server_.requests().front();
  EXPECT_EQ(batch.method, "POST");
  EXPECT_EQ(batch.path, "/batch");
  EXPECT_EQ(batch.header("Content-Encoding"), "gzip");
  // The server hands over the body inflated; it holds the 20 hits oldest first.
  EXPECT_EQ(newlines(batch.body), 19u);
  EXPECT_TRUE(batch.body.starts_with("cd=screen+0&")) << batch.body.substr(0, 40);
  EXPECT_EQ(store().hitCount().valueOr(-1), 0);
  EXPECT_EQ(announced, 1u);
  // What went on the wire is gzip, and inflates to exactly what the server read.
  const auto sent = capturing->requests();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].body.has_value());
  ASSERT_GE(sent[0].body->size(), 2u);
  // 0x1f 0x8b are the gzip magic bytes.
  EXPECT_EQ((*sent[0].body)[0], 0x1f);
  EXPECT_EQ((*sent[0].body)[1], 0x8b);
  // Content-Length must give the compressed size, not the inflated one.
  EXPECT_EQ(sent[0].valueForHTTPHeaderField("Content-Length"),
            std::to_string(sent[0].body->size()));
  EXPECT_EQ(gunzip(*sent[0].body), batch.body);
  // Removed before the test returns, since the observer's lambda refers to the local counter.
  kw::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DispatcherTest, ARefusedBatchKeepsItsHitsAndTheNextOnesGoOneByOneUntilTheRetryInterval) {
  for (int status : {302, 404, 502}) {
    SCOPED_TRACE(status);
    server_.on("POST", "/batch", answer(status));
    server_.on("GET", "/collect", answer(200));
    // The round before left batching disabled, so it is re-enabled and the store cleared to give
    // each status the same start.
    dispatcher_->setServerBatchingDisabled(false);
    store().deleteAllHits().ignore();
    store().save().ignore();
    for (int i = 0; i < 3; ++i) queue(screenView("screen " + std::to_string(i)));
    const size_t before = server_.requestCount();

    // A refused batch is an error: all three hits stay and batching is switched off.
    EXPECT_EQ(dispatchAndWait(), kGAIDispatchError);
    EXPECT_EQ(store().hitCount().valueOr(-1), 3);
    EXPECT_TRUE(dispatcher_->serverBatchingDisabled());
    EXPECT_EQ(logger_->count(kGAILogLevelInfo,
                             "Hit(s) not dispatched, falling back to non-batching mode: HTTP "
                             "status " +
                                 std::to_string(status)),
              1u);

    // The next dispatch sends a single hit by GET /collect: one request more than the refused
    // batch, and the store drops from 3 to 2.
    EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
    ASSERT_EQ(server_.requestCount(), before + 2);
    EXPECT_EQ(server_.requests().back().path, "/collect");
    EXPECT_EQ(store().hitCount().valueOr(-1), 2);
  }
  // An hour after the refusal batches are tried again.
  server_.on("POST", "/batch", answer(200));
  // 3601 seconds after the last refusal, more than an hour, the two remaining hits go as a batch
  // again and batching is back on.
  clock_->advanceSeconds(3601);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
  EXPECT_EQ(server_.requests().back().path, "/batch");
  EXPECT_FALSE(dispatcher_->serverBatchingDisabled());
  EXPECT_EQ(store().hitCount().valueOr(-1), 0);
}

TEST_F(DispatcherTest, AnyOtherAnswerCountsAsDelivered) {
  // On /collect, any status that arrives (200, 404 or 500) deletes the hit and logs the status.
  for (int status : {200, 404, 500}) {
    SCOPED_TRACE(status);
    server_.on("GET", "/collect", answer(status));
    queue(screenView("Info"));
    EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
    EXPECT_EQ(store().hitCount().valueOr(-1), 0);
    EXPECT_EQ(logger_->count(kGAILogLevelInfo,
                             "Hit(s) dispatched: HTTP status " + std::to_string(status)),
              1u);
  }
}

TEST_F(DispatcherTest, AServerThatNeverAnswersTimesOutAndTheHitStays) {
  auto gate = std::make_shared<analytics_test::Gate>();
  // Opened however the test ends, so the held handler never outlives what it reads.
  std::shared_ptr<void> opener(nullptr, [gate](void*) { gate->release(); });
  server_.on("GET", "/collect", [gate](const RecordedRequest&) {
    gate->wait();
    return answer(200);
  });
  queue(screenView("Browser"));
  analytics_test::ResultLatch latch;
  dispatcher_->dispatchWithCompletionHandler(latch.handler());
  // Waits until the request has reached the server, so the connection is surely open when
  // hasConnection is checked.
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_TRUE(dispatcher_->hasConnection());
  // A second dispatch while the first is in flight reports nothing sent.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchNoData);

  clock_->advanceSeconds(61);  // past the platform's 60-second request time-out
  // The time-out is reported as an error and the hit stays stored.
  EXPECT_EQ(latch.wait(), kGAIDispatchError);
  analytics_test::drainAnalyticsThread();
  EXPECT_EQ(store().hitCount().valueOr(-1), 1);
  EXPECT_FALSE(dispatcher_->hasConnection());
  // The error message names the failing URL with the exact query the server recorded.
  EXPECT_EQ(logger_->count(kGAILogLevelInfo,
                           "Dispatch error: Error Domain=NSURLErrorDomain Code=-1001 \"The "
                           "request timed out.\" UserInfo={NSErrorFailingURLStringKey=" +
                               server_.url("/collect") + "?" + server_.requests().front().query +
                               ", NSLocalizedDescription=The request timed out.}"),
            1u);
}

TEST_F(DispatcherTest, TransportFailuresKeepTheHitsUnlessAnAnswerHadBegun) {
  queue(screenView("Tweak Mode - Fonts"));
  {
    // Nobody listens: the transport fails before any answer.
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(
        GAICollectionEndpoints{"http://127.0.0.1:1", "http://127.0.0.1:1"});
    // Made after the override so its URLs come from it; it shares the fixture's store, so the hit
    // count below is the same store's.
    auto refused = GAIBatchingDispatcher::initWithDataStore(dispatcher_->dataStore(), GAI::thread(),
                                                            GAI::sharedInstance());
    analytics_test::ResultLatch latch;
    refused->dispatchWithCompletionHandler(latch.handler());
    // Nothing answered, so the hit is kept for a later attempt.
    EXPECT_EQ(latch.wait(), kGAIDispatchError);
    analytics_test::drainAnalyticsThread();
    EXPECT_EQ(store().hitCount().valueOr(-1), 1);
  }
  {
    // The head arrived, then the connection was reset mid-body: the server has answered.
    kw::testing::CutOffServer resetting("partial", "text/plain", 1000);
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(
        GAICollectionEndpoints{resetting.url(""), resetting.url("")});
    auto answered = GAIBatchingDispatcher::initWithDataStore(dispatcher_->dataStore(),
                                                             GAI::thread(), GAI::sharedInstance());
    analytics_test::ResultLatch latch;
    answered->dispatchWithCompletionHandler(latch.handler());
    // The dispatch still reports an error, but because the server had begun to answer, the hit is
    // deleted rather than sent twice.
    EXPECT_EQ(latch.wait(), kGAIDispatchError);
    analytics_test::drainAnalyticsThread();
    EXPECT_TRUE(resetting.answered() > 0);
    EXPECT_EQ(store().hitCount().valueOr(-1), 0);
  }
}

TEST_F(DispatcherTest, OptingOutPurgesTheStoreAndDropsNewHits) {
  for (int i = 0; i < 3; ++i) queue(screenView("screen"));
  // Turning opt-out on deletes the three stored hits; hits queued while it is on are never stored.
  GAI::sharedInstance().setOptOut(true);
  analytics_test::drainAnalyticsThread();
  EXPECT_EQ(store().hitCount().valueOr(-1), 0);
  queue(screenView("dropped"));
  EXPECT_EQ(store().hitCount().valueOr(-1), 0);
  GAI::sharedInstance().setOptOut(false);
  queue(screenView("kept"));
  GAI::sharedInstance().setOptOut(false);  // no change: nothing deleted
  analytics_test::drainAnalyticsThread();
  EXPECT_EQ(store().hitCount().valueOr(-1), 1);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);  // server answers 404: delivered
}

TEST_F(DispatcherTest, DryRunAnswersWithoutTouchingTheNetwork) {
  // Dry run is a setting of the shared instance and persists across tests, hence the reset at the
  // end.
  GAI::sharedInstance().setDryRun(true);
  for (int i = 0; i < 2; ++i) queue(screenView("screen"));
  // Reported as good and the hits deleted, while the server records no request.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
  EXPECT_EQ(store().hitCount().valueOr(-1), 0);
  EXPECT_EQ(server_.requestCount(), 0u);
  GAI::sharedInstance().setDryRun(false);
}

TEST_F(DispatcherTest, SampleRatesDropWholeClients) {
  struct Case {
    const char* rate;
    bool kept;
  };
  // Among these rates only "0" drops the hit; non-numeric, partly numeric and empty rates keep it.
  const Case cases[] = {
      {"0", false}, {"100", true}, {"abc", true}, {"50x", true}, {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Cleared between cases so the count reflects only this case's hit.
    store().deleteAllHits().ignore();
    store().save().ignore();
    kw::Dictionary hit = screenView("sampled");
    hit["&sf"] = c.rate;
    queue(hit);
    EXPECT_EQ(store().hitCount().valueOr(-1), c.kept ? 1 : 0);
  }
}

TEST_F(DispatcherTest, NothingIsSentWhileTheHostIsUnreachable) {
  queue(screenView("offline"));
  // The change reaches the dispatcher only as the main loop runs, so the test spins it until
  // hostReachable changes.
  kw::NetworkReachability::setFlagsForTesting(0);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !dispatcher_->hostReachable(); }));
  // While unreachable, a dispatch sends nothing and reports no data; the hit stays.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchNoData);
  kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return dispatcher_->hostReachable(); }));
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(store().hitCount().valueOr(-1), 1);
}

// Another connection (a backup, a second process) holds the store file locked for longer
// than the store waits: what could not be read is still stored, and goes once the lock is
// gone, by the timer or on demand.
TEST_F(DispatcherTest, HitsStoredWhileTheFileWasLockedGoOnceTheLockIsGone) {
  server_.on("GET", "/collect", answer(200));
  queue(screenView("locked away"));
  sqlite3* holder = nullptr;
  // A second connection to the store's own database file.
  ASSERT_EQ(sqlite3_open(hostPath(kCurrentStorePath).c_str(), &holder), SQLITE_OK);
  // An exclusive transaction locks the file for other connections, so the store cannot read its
  // hits.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Unreadable hits make the dispatch report no data rather than an error.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchNoData);
  EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);

  // Once the lock is released the store still reports hits, so the timer or a dispatch on demand
  // picks them up.
  EXPECT_TRUE(dispatcher_->hasHits());
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests().front().queryParameter("cd"), "locked away");
  EXPECT_EQ(store().hitCount().valueOr(-1), 0);
}

TEST_F(DispatcherTest, HitsThatFitOnlyWithoutSeparatorsAreSentInFewerRequestsNeverDropped) {
  server_.on("POST", "/batch", answer(200));
  server_.on("GET", "/collect", answer(200));
  // The fitting strategy takes as many hits as fit in the body limit.
  dispatcher_->setBatchingStrategy(kGAIBatchingStrategyFitting);
  for (int i = 0; i < 3; ++i) queue(screenView("screen " + std::to_string(i)));
  uint64_t withoutSeparators = 0;
  const auto stored = store().fetchHitsWithLimit(0);
  ASSERT_TRUE(stored.ok());
  for (const auto& hit : stored.value()) {
    withoutSeparators += dispatcher_->requestBuilder().parametersForHit(hit).size();
  }
  // The three encoded hits fill the body exactly; the two newlines would not fit.
  dispatcher_->setMaxBodySize(withoutSeparators);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
  EXPECT_EQ(store().hitCount().valueOr(-1), 0);
  std::string received;
  for (const auto& request : server_.requests()) received += request.query + request.body + "\n";
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(received.find("cd=screen+" + std::to_string(i)), std::string::npos) << i;
  }
  // No hit was left unable to fit on its own.
  EXPECT_EQ(logger_->count(kGAILogLevelError, "Failed to generate request for hit(s)."), 0u);
}

TEST_F(DispatcherTest, TheApplicationsScreenViewsLeaveTheProcess) {
  server_.on("GET", "/collect", answer(200));
  server_.on("POST", "/batch", answer(200));
  GAI& gai = GAI::sharedInstance();
  // A 10-second interval; the tracker's hits wait for the periodic timer.
  gai.setDispatchInterval(10.0);
  gai.trackerWithTrackingId("UA-48213906-3");
  auto tracker = gai.defaultTracker();
  for (const char* screen : {"Swap Mode - Chinese", "Tweak Mode - Fonts"}) {
    tracker->set(std::string("&cd"), screen);
    tracker->send(GAIDictionaryBuilder::createScreenView()->build());
  }
  analytics_test::drainAnalyticsThread();
  // The periodic timer sends them; the default completion drains the store.
  clock_->advanceSeconds(10);
  ASSERT_TRUE(server_.waitForRequests(1));
  // Under the manual clock this waits as long as it takes (ctest bounds a broken run).
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return store().hitCount().valueOr(-1) == 0; }));
  std::string received;
  for (const auto& request : server_.requests()) received += request.query + request.body + "\n";
  EXPECT_NE(received.find("t=screenview"), std::string::npos) << received;
  EXPECT_NE(received.find("cd=Swap+Mode+-+Chinese"), std::string::npos) << received;
  EXPECT_NE(received.find("cd=Tweak+Mode+-+Fonts"), std::string::npos) << received;
  EXPECT_NE(received.find("tid=UA-48213906-3"), std::string::npos) << received;
  // The client id sent must be the facade's own.
  EXPECT_NE(received.find("cid=" + gai.clientId()), std::string::npos) << received;
}

TEST_F(DispatcherTest, ANewDispatcherSendsAfterOneSecondUnlessTheIntervalChangesFirst) {
  server_.on("GET", "/collect", answer(200));
  queue(screenView("waiting"));
  // Half a second in, the first dispatch timer of the new dispatcher has not fired.
  clock_->advanceSeconds(0.5);
  analytics_test::drainAnalyticsThread();
  EXPECT_FALSE(dispatcher_->hasConnection());
  // At one second the first dispatch fires and sends the stored hit.
  clock_->advanceSeconds(0.5);
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return store().hitCount().valueOr(-1) == 0; }));

  // Another dispatcher on the same store; the first one stays quiet from now on.
  dispatcher_->setDispatchInterval(-1);
  queue(screenView("later"));
  auto second = GAIBatchingDispatcher::initWithDataStore(dispatcher_->dataStore(), GAI::thread(),
                                                         GAI::sharedInstance());
  analytics_test::drainAnalyticsThread();
  second->setDispatchInterval(30);  // within the first second: the timer replaces it
  analytics_test::drainAnalyticsThread();
  // One second after the second dispatcher was made, nothing is sent, because the 30-second
  // interval replaced its first-second timer.
  clock_->advanceSeconds(1);
  analytics_test::drainAnalyticsThread();
  EXPECT_FALSE(second->hasConnection());  // no dispatch began
  EXPECT_EQ(store().hitCount().valueOr(-1), 1);
  // 29 seconds more completes the 30-second interval, and the waiting hit goes.
  clock_->advanceSeconds(29);
  ASSERT_TRUE(server_.waitForRequests(2));
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return store().hitCount().valueOr(-1) == 0; }));
}

}  // namespace

namespace {

TEST(GAICollectionEndpointsTest, ATestOverrideThenTheEnvironmentThenInfoPlistThenTheDefault) {
  // The process id keeps parallel test processes from sharing the directory.
  const auto plist =
      std::filesystem::temp_directory_path() / ("kw-endpoints-" + std::to_string(getpid()));
  std::filesystem::create_directories(plist);
  {
    std::ofstream info(plist / "Info.plist");
    info << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>DadozaAnalyticsEndpoint</key><string>http://plain.example:8080/</string>
<key>DadozaAnalyticsSecureEndpoint</key><string>https://secure.example</string>
</dict></plist>)";
  }
  // The test program's own refusing endpoint stands aside while the order is checked.
  std::vector<std::pair<const char*, std::string>> programEndpoints;
  // The environment's refusing endpoints are saved and unset here and restored at the end, so the
  // plist's values can win.
  for (const char* key : {"DadozaAnalyticsEndpoint", "DadozaAnalyticsSecureEndpoint"}) {
    if (const char* value = std::getenv(key)) programEndpoints.emplace_back(key, value);
    unsetenv(key);
  }
  // With no override or environment variable set, the plist's endpoints are used as written.
  kw::MainBundle::setBundlePath(plist);
  auto endpoints = GAIBatchingDispatcher::collectionEndpoints();
  EXPECT_EQ(endpoints.http, "http://plain.example:8080/");
  EXPECT_EQ(endpoints.https, "https://secure.example");

  // An environment variable takes precedence over the plist.
  setenv("DadozaAnalyticsSecureEndpoint", "https://127.0.0.1:4443", 1);
  EXPECT_EQ(GAIBatchingDispatcher::collectionEndpoints().https, "https://127.0.0.1:4443");
  // A test override takes precedence over the environment.
  GAIBatchingDispatcher::setCollectionEndpointsForTesting(
      GAICollectionEndpoints{"http://a.test", "https://b.test"});
  EXPECT_EQ(GAIBatchingDispatcher::collectionEndpoints().https, "https://b.test");
  // A dispatcher built under the override appends /collect and /batch to its endpoints.
  auto made = std::make_shared<GAIBatchingDispatcher>(nullptr, GAI::thread());
  EXPECT_EQ(made->httpURL(), "http://a.test/collect");
  EXPECT_EQ(made->httpsBatchURL(), "https://b.test/batch");
  // Override and environment are cleared, so that with no Info.plist at the bundle path the
  // built-in default applies.
  GAIBatchingDispatcher::setCollectionEndpointsForTesting(std::nullopt);
  unsetenv("DadozaAnalyticsSecureEndpoint");

  kw::MainBundle::setBundlePath(plist / "missing");
  EXPECT_EQ(GAIBatchingDispatcher::collectionEndpoints().https,
            "https://ssl.dadoza-analytics.localhost");
  // Bundle path, directory and environment are put back for the tests that follow.
  kw::MainBundle::setBundlePath({});
  std::filesystem::remove_all(plist);
  for (const auto& [key, value] : programEndpoints) setenv(key, value.c_str(), 1);
}

}  // namespace
