/*
 * Tests TAGDispatcher end to end against a local HTTP server. Covered: which answers delete a hit
 * and which keep it as failed, dropping a hit that has failed for over four hours, and the timer
 * stopping while the network is unreachable. Also covered: a second dispatch sending nothing while
 * one is in flight, the two-minute retry delay, timer control through the dispatch interval, burst
 * rate limiting, URL admission and wrapping, hits stranded from an earlier run, and admissions
 * from several threads. The fixture pins the clock, reachability, device profile and logger, and
 * resets the shared dispatcher before and after each test. Hits come in through sendHitToUrl and
 * go out through dispatchWithCallback, whose result the helpers collect.
 */
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/Clock.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/hits/TAGDispatcher.h"
#include "tagmanager/hits/TAGModel.h"
#include "tagmanager/hits/TAGRateLimiter.h"
#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/support/TAGLog.h"
#include "tagmanager/tests/TAGHitTestSupport.h"

namespace {

using kw::testing::Gate;
using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;
using kw::testing::spinMainUntil;
using tag_test::Collector;
using tag_test::RecordingLogger;

class TAGDispatcherTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    clock_ = std::make_unique<kw::ScopedManualClock>();
    // The network starts reachable so dispatches actually send.
    kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
    kw::DeviceProfile profile;
    // A fixed language and locale give the "en-us" ending of the user agent checked in the first
    // test.
    profile.preferredLanguages = {"en"};
    profile.localeIdentifier = "en_US";
    kw::DeviceProfile::setCurrent(profile);
    // A recording logger lets tests count exact log lines.
    logger_ = std::make_shared<RecordingLogger>();
    TAGLog::setLogger(logger_);
    // Each test starts from a reset dispatcher instance; TearDown resets it again before draining
    // the thread.
    TAGDispatcher::resetForTesting();
  }
  void TearDown() override {
    TAGDispatcher::resetForTesting();
    tag_test::drainDispatcherThread();
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
    kw::DeviceProfile::setCurrent(std::nullopt);
    TAGLog::resetForTesting();
    clock_.reset();
    DeviceRootTest::TearDown();
  }

  std::shared_ptr<TAGDispatcher> dispatcher() { return TAGDispatcher::instance(); }

  // A dispatcher whose timers stay quiet, for tests that dispatch by hand.
  std::shared_ptr<TAGDispatcher> manualDispatcher() {
    auto made = dispatcher();
    // An interval of 0 keeps the timer off, as TheIntervalStartsAndStopsTheTimer shows, so only
    // explicit dispatches send.
    made->setDispatchInterval(0);
    tag_test::drainDispatcherThread();
    return made;
  }

  void admit(const std::string& url) {
    // Storing happens on the dispatcher thread; the drain makes the hit visible to storedHits.
    dispatcher()->sendHitToUrl(url);
    tag_test::drainDispatcherThread();
  }

  std::vector<TAGHit> storedHits() {
    std::vector<TAGHit> found;
    // Limit 0 reads every hit; a failed fetch leaves the result empty.
    dispatcher()->store()->fetchHitsWithLimit(0, [&](std::optional<std::vector<TAGHit>> hits) {
      if (hits) found = *hits;
    });
    tag_test::drainDispatcherThread();
    return found;
  }

  GAIDispatchResult dispatchAndWait() {
    Collector<GAIDispatchResult> results;
    dispatcher()->dispatchWithCallback([&](GAIDispatchResult r) { results.add(r); });
    // The callback can arrive after dispatchWithCallback returns, so the collector waits for it;
    // the drain then lets the store changes that follow the answer settle.
    EXPECT_TRUE(results.waitFor(1));
    tag_test::drainDispatcherThread();
    EXPECT_EQ(results.size(), 1u);
    // When no callback came, the expectations above have already failed and -1 is returned in
    // place of a result.
    return results.size() ? results.values()[0] : static_cast<GAIDispatchResult>(-1);
  }

  double now() const { return kw::Clock::current().wallNow().secondsSince1970; }

  LocalHttpServer server_;
  std::unique_ptr<kw::ScopedManualClock> clock_;
  std::shared_ptr<RecordingLogger> logger_;
};

TEST_F(TAGDispatcherTest, EachAnswerDecidesTheHitsFate) {
  server_.on("GET", "/ok", Reply{204, "", "text/plain", {}});
  server_.on("GET", "/moved", Reply{302, "", "text/plain", {{"Location", "/final"}}});
  server_.on("GET", "/final", Reply{200, "done", "text/plain", {}});
  server_.on("GET", "/error", Reply{500, "", "text/plain", {}});
  std::string refused;
  {
    // The server is gone once the block ends, so its URL now gives a refused connection.
    LocalHttpServer gone;
    refused = gone.url("/pixel");
  }
  const struct {
    std::string url;
    GAIDispatchResult result;
    bool deleted;
  } cases[] = {
      {server_.url("/ok?x=1"), kGAIDispatchGood, true},
      {server_.url("/moved"), kGAIDispatchGood, true},
      {server_.url("/error"), kGAIDispatchError, false},
      {refused, kGAIDispatchError, false},
  };
  auto tag = manualDispatcher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    admit(c.url);
    // Admitting the hit logs its URL exactly once.
    EXPECT_EQ(logger_->count("verbose: Dispatch url: " + c.url), 1u);
    EXPECT_EQ(dispatchAndWait(), c.result);
    const auto left = storedHits();
    // A 204, and a 302 followed to a 200, delete the hit; a 500 or a refused connection keeps it,
    // with both dispatch times set to now.
    if (c.deleted) {
      EXPECT_TRUE(left.empty());
      EXPECT_EQ(logger_->count("verbose: Successfully sent hit: " + c.url), 1u);
    } else {
      ASSERT_EQ(left.size(), 1u);
      ASSERT_TRUE(left[0].dispatchTime.has_value());
      EXPECT_DOUBLE_EQ(left[0].dispatchTime->secondsSince1970, now());
      EXPECT_DOUBLE_EQ(left[0].lastDispatchTime->secondsSince1970, now());
      EXPECT_EQ(logger_->count("verbose: Failed to send hit: " + c.url), 1u);
      // Clears the failed hit so the next case starts from an empty store.
      tag->store()->deleteHits(left);
      tag_test::drainDispatcherThread();
    }
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);  // /ok, /moved, /final, /error
  // The redirect was followed: /final is the third request.
  EXPECT_EQ(requests[2].path, "/final");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    // Every request carries the user agent built from the fixture's device profile.
    EXPECT_EQ(request.header("User-Agent"),
              "DidaziVovEdureva/3.10 (iPhone; U; CPU iOS 15.4 like Mac OS X; en-us)");
  }
  // Nothing left: a dispatch has nothing to send.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchNoData);
}

TEST_F(TAGDispatcherTest, AHitFailingForMoreThanFourHoursIsDroppedAndReportedAsFailed) {
  server_.on("GET", "/error", Reply{500, "", "text/plain", {}});
  manualDispatcher();
  const std::string url = server_.url("/error");
  admit(url);
  // First failed try at t.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchError);
  // At t + 3 h, past the retry delay, the hit is tried again and kept.
  clock_->advanceSeconds(3 * 3600);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchError);
  ASSERT_EQ(storedHits().size(), 1u);  // three hours: still tried
  // At t + 5 h, over four hours since the first failure, the third failed try drops the hit; the
  // server saw exactly three requests.
  clock_->advanceSeconds(2 * 3600);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchError);
  EXPECT_TRUE(storedHits().empty());
  EXPECT_EQ(logger_->count("verbose: Dropped hit failing for more than 4 hours: " + url), 1u);
  EXPECT_EQ(logger_->count("verbose: Successfully sent hit: " + url), 0u);
  EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(TAGDispatcherTest, UnreachableNetworkAnswersAtOnceAndStopsTheTimer) {
  server_.on("GET", "/ok", Reply{204, "", "text/plain", {}});
  auto tag = dispatcher();
  admit(server_.url("/ok"));
  // A stored hit with the default 120 s interval starts the timer.
  EXPECT_TRUE(tag->canScheduleDispatch());
  EXPECT_EQ(tag->timerInterval(), 120.0);

  // Flags of 0 mark the network unreachable; the dispatcher learns this through its own
  // reachability object, so the test spins the main loop until that object agrees.
  kw::NetworkReachability::setFlagsForTesting(0);
  ASSERT_TRUE(spinMainUntil([&] { return !tag->network()->isReachable(); }));
  tag_test::drainDispatcherThread();
  // The timer stops, and a dispatch answers NoData without sending and keeps the hit.
  EXPECT_EQ(tag->timerInterval(), 0.0);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchNoData);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(storedHits().size(), 1u);

  // Reachable over WWAN counts as reachable: the timer restarts and fires 120 s later.
  kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable |
                                              kw::kReachabilityFlagsIsWWAN);
  ASSERT_TRUE(spinMainUntil([&] { return tag->network()->isReachable(); }));
  tag_test::drainDispatcherThread();
  EXPECT_EQ(tag->timerInterval(), 120.0);
  clock_->advanceSeconds(120);
  ASSERT_TRUE(server_.waitForRequests(1));
}

TEST_F(TAGDispatcherTest, ADispatchWhileAnotherIsInFlightSendsNothing) {
  auto gate = std::make_shared<Gate>();
  // The handler blocks on the gate, holding the first dispatch's request open.
  server_.on("GET", "/held", [gate](const RecordedRequest&) {
    gate->wait();
    return Reply{204, "", "text/plain", {}};
  });
  auto tag = manualDispatcher();
  admit(server_.url("/held?1"));
  admit(server_.url("/held?2"));
  Collector<GAIDispatchResult> first;
  tag->dispatchWithCallback([&](GAIDispatchResult r) { first.add(r); });
  ASSERT_TRUE(server_.waitForRequests(1));
  // One network operation is in flight while the gate is closed.
  EXPECT_EQ(tag->operationCount(), 1u);
  // A second dispatch during it sends nothing and answers NoData.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchNoData);
  gate->release();
  ASSERT_TRUE(first.waitFor(1));
  EXPECT_EQ(first.values()[0], kGAIDispatchGood);
  tag_test::drainDispatcherThread();
  // With the held request answered, no operation remains.
  EXPECT_EQ(tag->operationCount(), 0u);
  // Then the next one goes.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
  EXPECT_TRUE(storedHits().empty());
}

TEST_F(TAGDispatcherTest, AFailedHitWaitsTwoMinutesBeforeItsNextTry) {
  std::atomic<int> status{500};
  server_.on("GET", "/pixel", [&](const RecordedRequest&) {
    return Reply{status.load(), "", "text/plain", {}};
  });
  manualDispatcher();
  admit(server_.url("/pixel"));
  // First try fails at t.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchError);
  // Right away the hit is inside its retry delay: NoData and no request.
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchNoData);
  // At t + 119 it is still waiting, and the server has had one request.
  clock_->advanceSeconds(119);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchNoData);
  EXPECT_EQ(server_.requestCount(), 1u);
  status = 204;
  // At t + 120 the delay has passed, and the 204 answer now set deletes the hit.
  clock_->advanceSeconds(1);
  EXPECT_EQ(dispatchAndWait(), kGAIDispatchGood);
  EXPECT_TRUE(storedHits().empty());
}

TEST_F(TAGDispatcherTest, TheIntervalStartsAndStopsTheTimer) {
  server_.on("GET", "/ok", Reply{204, "", "text/plain", {}});
  auto tag = dispatcher();
  // The default interval is 120 s.
  EXPECT_EQ(tag->dispatchInterval(), 120.0);
  EXPECT_EQ(tag->timerInterval(), 0.0);  // no hits yet
  admit(server_.url("/ok"));
  EXPECT_EQ(tag->timerInterval(), 120.0);
  // An interval of 0 stops the timer and forbids scheduling.
  tag->setDispatchInterval(0);
  tag_test::drainDispatcherThread();
  EXPECT_EQ(tag->timerInterval(), 0.0);
  EXPECT_FALSE(tag->canScheduleDispatch());
  tag->setDispatchInterval(60);
  tag_test::drainDispatcherThread();
  EXPECT_EQ(tag->timerInterval(), 60.0);
  tag->setDispatchInterval(90);  // a new interval while running restarts the timer
  tag_test::drainDispatcherThread();
  EXPECT_EQ(tag->timerInterval(), 90.0);
  // 89 s into the 90 s interval no operation has started.
  clock_->advanceSeconds(89);
  tag_test::settleDispatcherThread();
  EXPECT_EQ(tag->operationCount(), 0u);
  // At 90 s the timer fires and the hit is sent.
  clock_->advanceSeconds(1);
  ASSERT_TRUE(server_.waitForRequests(1));
  // Once the store is empty the timer stops.
  Collector<bool> emptied;
  // The second argument is the new value; only a change to no hits is recorded.
  tag->store()->hasHitsObservable().observe([&](bool, bool now) {
    if (!now) emptied.add(now);
  });
  // The send may already have emptied the store before the observer was added, so the test waits
  // only if hits remain.
  if (tag->store()->hasHits()) {
    ASSERT_TRUE(emptied.waitFor(1));
  }
  tag_test::drainDispatcherThread();
  EXPECT_EQ(tag->timerInterval(), 0.0);
}

TEST_F(TAGDispatcherTest, ABurstOfSixtyOneHitsStoresSixty) {
  auto tag = manualDispatcher();
  auto warnings = std::make_shared<RecordingLogger>();
  // A logger set on this dispatcher receives the throttle warning, and the global logger does not.
  tag->setLogger(warnings);
  // The bucket starts with 60 tokens: hits 0 to 59 are stored and hit 60 is throttled, with one
  // warning.
  for (int i = 0; i < 61; ++i) tag->sendHitToUrl("http://h.localhost/" + std::to_string(i));
  tag_test::drainDispatcherThread();
  const auto hits = storedHits();
  ASSERT_EQ(hits.size(), 60u);
  EXPECT_EQ(hits.back().dispatchURL, "http://h.localhost/59");
  EXPECT_EQ(warnings->messages(),
            std::vector<std::string>{"warning: Excessive tracking detected and throttled."});
  EXPECT_EQ(logger_->count("warning: Excessive tracking detected and throttled."), 0u);
  // One token every two seconds.
  clock_->advanceSeconds(1.9);
  // At 1.9 s there is no whole token yet, so /late is dropped.
  admit("http://h.localhost/late");
  clock_->advanceSeconds(0.2);
  // At 2.1 s one token has refilled, so /later is stored, making 61.
  admit("http://h.localhost/later");
  const auto after = storedHits();
  ASSERT_EQ(after.size(), 61u);
  EXPECT_EQ(after.back().dispatchURL, "http://h.localhost/later");
}

TEST_F(TAGDispatcherTest, RateLimiterBucket) {
  // A bucket of 2 tokens refilling at one token per 10 s, as the steps below show.
  auto limiter = TAGRateLimiter::rateLimiterWithMaxTokens(2, 10);
  EXPECT_TRUE(limiter->tokenAvailable());  // full at first
  EXPECT_TRUE(limiter->tokenAvailable());
  EXPECT_FALSE(limiter->tokenAvailable());
  clock_->advanceSeconds(5);
  EXPECT_FALSE(limiter->tokenAvailable());  // half a token
  clock_->advanceSeconds(5);
  EXPECT_TRUE(limiter->tokenAvailable());
  clock_->advanceSeconds(1000);
  EXPECT_TRUE(limiter->tokenAvailable());
  EXPECT_TRUE(limiter->tokenAvailable());
  EXPECT_FALSE(limiter->tokenAvailable());  // never more than the bucket holds
  // With 0 as the second argument no token is available, not even at first.
  EXPECT_FALSE(TAGRateLimiter::rateLimiterWithMaxTokens(5, 0)->tokenAvailable());
}

TEST_F(TAGDispatcherTest, OnlyHttpUrlsAreAdmitted) {
  auto tag = manualDispatcher();
  const char* refused[] = {
      "ftp://h.localhost/a",
      "javascript:alert(1)",
      "file:///etc/passwd",
      "http://",
      "http:///path",
      "not a url",
      "",
      "//h.localhost/x",
      "http://h.localhost/a b",
  };
  for (const char* url : refused) {
    admit(url);
    EXPECT_EQ(logger_->count(std::string("warning: Dropped hit with a URL that is not http or "
                                         "https: ") +
                             url),
              1u)
        << url;
  }
  // Scheme matching ignores case, and the URL is stored unchanged, percent escape included.
  admit("HTTPS://h.localhost/ok?a=%20");
  const auto hits = storedHits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].dispatchURL, "HTTPS://h.localhost/ok?a=%20");
  // Only the accepted URL used a token out of the 60.
  EXPECT_NEAR(tag->rateLimiter()->tokens(), 59, 1e-9);  // the refused ones took no token

  // A wrapper carries the hit URL as one query value.
  tag->setWrapperUrl("http://wrap.localhost/w");
  tag->setWrapperQueryParameter("u");
  admit("http://h.localhost/p?x=1&y=2");
  const auto wrapped = storedHits();
  ASSERT_EQ(wrapped.size(), 2u);
  // The whole hit URL, encoded, becomes the value of parameter u on the wrapper URL.
  EXPECT_EQ(
      wrapped[1].dispatchURL,
      "http://wrap.localhost/w?u=" + TAGValueEscapeUtil::urlEncode("http://h.localhost/p?x=1&y=2"));
}

// The store holds only hits that failed a minute ago, from an earlier run: they are sent once
// their retry delay has passed, though nothing new is stored.
TEST_F(TAGDispatcherTest, HitsWaitingOutTheirRetryDelayAreNotStranded) {
  server_.on("GET", "/pixel*", Reply{204, "", "text/plain", {}});
  {
    const auto path = hostPath(TAGDispatchUtil::databaseFullPath(kTAGHitStoreFileName));
    std::filesystem::create_directories(path.parent_path());
    auto database = kw::SQLiteDatabase::open(path);
    ASSERT_TRUE(database.ok());
    for (const auto& statement : TAGModel::schemaWithDescription(TAGModel::modelDescription())) {
      ASSERT_TRUE(database.value().execute(statement).ok());
    }
    for (const char* name : {"/pixel1", "/pixel2"}) {
      auto insert = database.value().prepare(
          "INSERT INTO TAGHit (dispatchURL, timestamp, dispatchTime, lastDispatchTime) "
          "VALUES (?, ?, ?, ?)");
      ASSERT_TRUE(insert.value().bind(1, server_.url(name)).ok());
      // Stored 10 minutes ago and last failed 1 minute ago, so both are inside the two-minute
      // retry delay.
      ASSERT_TRUE(insert.value().bind(2, now() - 600).ok());
      ASSERT_TRUE(insert.value().bind(3, now() - 60).ok());
      ASSERT_TRUE(insert.value().bind(4, now() - 60).ok());
      ASSERT_TRUE(insert.value().run().ok());
    }
  }
  auto tag = dispatcher();
  tag_test::drainDispatcherThread();
  EXPECT_TRUE(tag->store()->hasHits());
  // The timer runs because hasHits counts hits still waiting out their delay.
  EXPECT_EQ(tag->timerInterval(), 120.0);
  // The first attempt, a second in, finds nothing it may send yet...
  clock_->advanceSeconds(1);
  tag_test::settleDispatcherThread();
  EXPECT_EQ(tag->operationCount(), 0u);
  // ...and the hits still count, so the timer keeps running.
  EXPECT_TRUE(tag->store()->hasHits());
  EXPECT_EQ(tag->timerInterval(), 120.0);
  Collector<bool> emptied;
  tag->store()->hasHitsObservable().observe([&](bool, bool now) {
    if (!now) emptied.add(now);
  });
  // 181 s after their failure both hits are due when the timer fires.
  clock_->advanceSeconds(120);
  ASSERT_TRUE(server_.waitForRequests(2));
  ASSERT_TRUE(emptied.waitFor(1));
  EXPECT_TRUE(storedHits().empty());
}

// Reachability changes on the main thread, admissions from four threads, dispatches from
// another, all while "TAGThread" sends.
TEST_F(TAGDispatcherTest, AdmissionsFromFourThreadsWhileReachabilityChanges) {
  server_.on("GET", "/t*", Reply{204, "", "text/plain", {}});
  server_.on("GET", "/probe", Reply{204, "", "text/plain", {}});
  auto tag = manualDispatcher();
  std::vector<std::thread> threads;
  // Four threads admit 15 hits each, 60 in all, matching the bucket's size, and dispatch on every
  // fifth.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        tag->sendHitToUrl(server_.url("/t" + std::to_string(t) + "-" + std::to_string(i)));
        if (i % 5 == 0) tag->dispatch();
      }
    });
  }
  // Meanwhile the main thread flips reachability six times, ending reachable, and waits each time
  // until the dispatcher sees the change.
  for (int flip = 0; flip < 6; ++flip) {
    const bool reachable = flip % 2 == 1;
    kw::NetworkReachability::setFlagsForTesting(
        reachable ? kw::ReachabilityFlags{kw::kReachabilityFlagsReachable}
                  : kw::ReachabilityFlags{0});
    ASSERT_TRUE(spinMainUntil([&] { return tag->network()->isReachable() == reachable; }));
  }
  for (auto& thread : threads) thread.join();
  tag_test::drainDispatcherThread();
  // Every hit was admitted (sixty tokens) and each one is either stored or sent: the rest go
  // one by one. The queue is serial, so a request of our own ends after every request the
  // dispatcher had in flight.
  auto waitForRequestsInFlight = [&] {
    Collector<int> probe;
    tag->network()->sendURL(server_.url("/probe"), [&](TAGNetOperation&) { probe.add(0); });
    ASSERT_TRUE(probe.waitFor(1));
    tag_test::drainDispatcherThread();
  };
  // Up to 200 rounds: wait out in-flight requests, move past the retry delay, dispatch again,
  // until the store is empty.
  for (int round = 0; round < 200 && !storedHits().empty(); ++round) {
    waitForRequestsInFlight();
    clock_->advanceSeconds(kTAGRetryDelay);  // hits that failed meanwhile are due again
    Collector<GAIDispatchResult> result;
    tag->dispatchWithCallback([&](GAIDispatchResult r) { result.add(r); });
    ASSERT_TRUE(result.waitFor(1));
  }
  tag_test::drainDispatcherThread();
  EXPECT_TRUE(storedHits().empty());
  size_t sent = 0;
  for (const auto& request : server_.requests()) sent += request.path.starts_with("/t") ? 1 : 0;
  // Every admitted hit reached the server; the check allows for a hit sent more than once.
  EXPECT_GE(sent, 60u);
  // 60 hits fit the 60-token bucket, so nothing was throttled.
  EXPECT_EQ(logger_->count("warning: Excessive tracking detected and throttled."), 0u);
}

}  // namespace
