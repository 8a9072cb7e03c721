/*
 * Exercises the GAI facade end to end: usage codes carried on hits, tracker registration and the
 * default tracker, logging levels and placement, opt-out, dry run, dispatching, and resetting and
 * retiring the shared instance. It also covers behaviour under concurrent callers and how idle the
 * analytics thread stays. Hits are built on the analytics thread, so each look at queued hits
 * first drains that thread through sentHits. Each test starts from the shared instance with an
 * emptied usage sequence and drains the thread again in teardown.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIDefaultLogger.h"
#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAITracker.h"
#include "analytics/GAIURLConnection.h"
#include "analytics/GAIUsageTracker.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/device/FileManager.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LogCapture.h"

namespace {

using analytics_test::drainAnalyticsThread;
using kw::Value;

// Drains the analytics thread before reading, so every hit sent so far is queued. It returns the
// pending hits of whatever instance is shared now, not of a pointer a test keeps.
std::vector<kw::Dictionary> sentHits() {
  drainAnalyticsThread();
  return GAI::sharedInstance().dispatcher()->pendingHits();
}

class GAITest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    gai_ = &GAI::sharedInstance();
    // Reading the usage sequence empties it, so codes left by earlier tests, or by making the
    // instance, do not reach this test's hits.
    GAIUsageTracker::getUsageSequence();
  }
  // Hits still being built when the process exits would meet the platform's statics torn down.
  void TearDown() override {
    drainAnalyticsThread();
    DeviceRootTest::TearDown();
  }
  GAI* gai_ = nullptr;
};

// The application's start-up calls, in their order.
void applicationStartUp(GAI& gai) {
  // A 10-second dispatch interval and verbose logging are what the tests that call this run under.
  gai.setTrackUncaughtExceptions(true);
  gai.setDispatchInterval(10.0);
  gai.logger()->setLogLevel(kGAILogLevelVerbose);
  gai.trackerWithTrackingId("UA-48213906-3");
  gai.defaultTracker()->setAllowIDFACollection(true);
}

void sendScreenView(GAI& gai, const char* screen) {
  // Requires a default tracker; the screen name is set on it before the screen view is built and
  // sent.
  auto tracker = gai.defaultTracker();
  tracker->set(std::string("&cd"), screen);
  tracker->send(GAIDictionaryBuilder::createScreenView()->build());
}

TEST_F(GAITest, UsageSequencesTravelWithTheNextHit) {
  struct Case {
    const char* what;
    std::function<void(GAI&)> calls;
    std::vector<std::string> expected;  // "&_u" of each hit, in order
  };
  // Each expected string is the "&_u" value of one hit. Codes gathered by the calls in between
  // ride with the next hit sent, and calls that send nothing add no hit.
  const Case cases[] = {
      {"start-up then one screen",
       [](GAI& gai) {
         applicationStartUp(gai);
         sendScreenView(gai, "Swap Mode - Chinese");
       },
       {".etnooK9L"}},
      {"a second screen carries only its own codes",
       [](GAI& gai) {
         sendScreenView(gai, "Swap Mode - Chinese");
         sendScreenView(gai, "Tweak Mode - Fonts");
       },
       {".oK9L", ".oK9L"}},
      {"the tag manager's calls",
       [](GAI& gai) {
         gai.setLogger(std::make_shared<GAIDefaultLogger>());
         gai.trackerWithTrackingId("__DUZ_DEFAULT_TRACKER__");
         gai.removeTrackerByName("__DUZ_DEFAULT_TRACKER__");
         gai.dispatch();
         gai.setDispatchInterval(30);
         gai.defaultTracker()->send(
             GAIDictionaryBuilder::createEventWithCategory("c", "a", {}, Value())->build());
       },
       {".4n7stoyL"}},
      {"operations without a code, or that change nothing, record nothing",
       [](GAI& gai) {
         gai.setLogger(gai.logger());
         gai.trackerWithName("  ", "UA-1");
         gai.trackerWithName(std::nullopt, "UA-1");
         gai.dispatchInterval();
         gai.clientId();
         gai.dispatchWithCompletionHandler(nullptr);
         gai.defaultTracker()->gai_send(kw::dict({{"&t", "event"}}));
       },
       {".o"}},
      {"switches",
       [](GAI& gai) {
         gai.setDryRun(true);
         gai.dryRun();
         gai.setOptOut(false);
         gai.optOut();
         gai.trackUncaughtExceptions();
         gai.setDefaultTracker(gai.defaultTracker());
         gai.defaultTracker()->gai_send(kw::dict({{"&t", "event"}}));
       },
       {".23qrfopo"}},
  };
  gai_->trackerWithTrackingId("UA-48213906-3");  // a default tracker for the later cases
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied before each case, so only that case's calls count.
    GAIUsageTracker::getUsageSequence();
    // Counted before the case runs, since hits from earlier cases stay pending.
    const size_t before = sentHits().size();
    c.calls(*gai_);
    const std::vector<kw::Dictionary> hits = sentHits();
    ASSERT_EQ(hits.size(), before + c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(hits[before + i].at("&_u"), Value(c.expected[i])) << i;
    }
  }
  // Once the last hit has carried its codes nothing is left, and an empty sequence reads as ""
  // rather than a bare ".".
  EXPECT_EQ(GAIUsageTracker::getUsageSequence(), "");  // empty, not "."
}

TEST_F(GAITest, TrackerNamesAreTrimmedAndRegisteredOnce) {
  auto logger = analytics_test::installRecordingLogger();
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> registeredAs;  // none: no tracker
  };
  // The second name trims to the first, so the first tracker comes back instead of a new one. The
  // three blank or missing names each give no tracker and one error line.
  const Case cases[] = {
      {"  Kernwell\n", "Kernwell"},
      {"\t\u00a0Kernwell \r\n", "Kernwell"},  // the same tracker again
      {"second one", "second one"},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  std::shared_ptr<GAITracker> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    // The tracking ID is built from the untrimmed name, which lets the "&tid" check below tell
    // which call made the tracker.
    auto tracker = gai_->trackerWithName(c.name, "UA-" + c.name.value_or(""));
    if (!c.registeredAs) {
      EXPECT_EQ(tracker, nullptr);
      continue;
    }
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->name(), *c.registeredAs);
    EXPECT_EQ(gai_->trackers().at(*c.registeredAs), tracker);
    if (!first) first = tracker;
  }
  // Three calls succeeded but only two trackers exist, and the error was logged once for each
  // rejected name.
  EXPECT_EQ(gai_->trackers().size(), 2u);
  EXPECT_EQ(logger->count(kGAILogLevelError, "Nil or empty name supplied. Cannot create tracker."),
            3u);
  // The second call found the first tracker: its "&tid" is the first one's.
  EXPECT_EQ(first->get(std::string("&tid")), "UA-  Kernwell\n");
  EXPECT_EQ(gai_->defaultTracker(), first);

  gai_->removeTrackerByName("  Kernwell\n");  // untrimmed: removes nothing
  EXPECT_EQ(gai_->trackers().size(), 2u);
  // Removing the default tracker leaves no default; the role does not pass to the tracker that
  // remains.
  gai_->removeTrackerByName("Kernwell");
  EXPECT_EQ(gai_->trackers().count("Kernwell"), 0u);
  EXPECT_EQ(gai_->defaultTracker(), nullptr);
  // With no default, the next tracker created becomes it, though "second one" still exists.
  auto next = gai_->trackerWithTrackingId("UA-9");
  EXPECT_EQ(gai_->defaultTracker(), next);
}

TEST_F(GAITest, TheFirstTrackerBecomesTheDefaultAgainAfterRemoval) {
  // trackerWithTrackingId registers the tracker under its tracking ID, which is why
  // removeTrackerByName takes the ID. The second tracker does not take over as default.
  auto first = gai_->trackerWithTrackingId("UA-1");
  auto second = gai_->trackerWithTrackingId("UA-2");
  EXPECT_EQ(gai_->defaultTracker(), first);
  gai_->removeTrackerByName("UA-1");
  gai_->removeTrackerByName("UA-2");
  EXPECT_EQ(gai_->defaultTracker(), nullptr);
  // With no tracker left, the new one becomes the default and carries its own tracking ID.
  auto third = gai_->trackerWithTrackingId("UA-3");
  EXPECT_EQ(gai_->defaultTracker(), third);
  EXPECT_EQ(third->get(std::string("&tid")), "UA-3");
}

TEST_F(GAITest, DefaultLoggerLevels) {
  kw::testing::LogCapture capture;
  GAIDefaultLogger logger;
  // A new default logger starts at the warning level.
  EXPECT_EQ(logger.logLevel(), kGAILogLevelWarning);
  struct Case {
    uint64_t level;
    std::vector<std::string> shown;
  };
  // Each level shows its own messages and all more severe ones, in the order they were logged.
  // Each line is the level's name, a colon and the text, and the verbose level shows info lines
  // too.
  const Case cases[] = {
      {kGAILogLevelNone, {}},
      {kGAILogLevelError, {"ERROR: e"}},
      {kGAILogLevelWarning, {"WARNING: w", "ERROR: e"}},
      {kGAILogLevelVerbose, {"VERBOSE: v", "INFO: i", "WARNING: w", "ERROR: e"}},
  };
  // The capture keeps every message, so seen marks where this case's lines begin.
  size_t seen = 0;
  for (const Case& c : cases) {
    logger.setLogLevel(c.level);
    logger.verbose("v");
    logger.info("i");
    logger.warning("w");
    logger.error("e");
    const std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(messages.size(), seen + c.shown.size()) << c.level;
    for (size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(messages[seen + i], c.shown[i]);
    seen = messages.size();
  }
}

TEST_F(GAITest, PlacedLogLinesCarryThePrefix) {
  kw::testing::LogCapture capture;
  gai_->logger()->setLogLevel(kGAILogLevelError);
  // An empty name makes the facade log one error, the only line shown at this level.
  gai_->trackerWithName("", "UA-1");
  ASSERT_EQ(capture.messages().size(), 1u);
  const std::string line = capture.messages()[0];
  // rfind at position 0 checks that the line starts with the level, the library's name and
  // version, the method and the source file. The line number after the file is left open.
  EXPECT_EQ(
      line.rfind("ERROR: DadozaAnalytics 3.10 -[GAI trackerWithName:trackingId:] (GAI.cpp:", 0), 0u)
      << line;
  EXPECT_TRUE(line.ends_with("): Nil or empty name supplied. Cannot create tracker.")) << line;
}

TEST_F(GAITest, OptOutDropsHitsAndDeletesWaitingOnes) {
  auto tracker = gai_->trackerWithTrackingId("UA-1");
  tracker->send(kw::dict({{"&t", "event"}}));
  EXPECT_EQ(sentHits().size(), 1u);
  // Opting out deletes the hit already waiting and drops the next one, so nothing is pending.
  gai_->setOptOut(true);
  tracker->send(kw::dict({{"&t", "event"}}));
  EXPECT_TRUE(sentHits().empty());
  EXPECT_TRUE(gai_->optOut());
  // Opting back in lets new hits through; the deleted one does not come back.
  gai_->setOptOut(false);
  tracker->send(kw::dict({{"&t", "event"}}));
  EXPECT_EQ(sentHits().size(), 1u);

  // A dispatcher made while opted out starts opted out.
  gai_->setOptOut(true);
  // reset replaces the dispatcher while the flag is still set.
  gai_->reset();
  gai_->trackerWithTrackingId("UA-2")->send(kw::dict({{"&t", "event"}}));
  EXPECT_TRUE(gai_->dispatcher()->optOut());
  EXPECT_TRUE(sentHits().empty());
}

// Retiring the facade (as a new process would start) makes no instance on the way: the old
// dispatcher, going away, stops observing its own instance's opt-out and does not bring up the
// next one. That one is made on first use, after the settings of the next start are in place.
TEST_F(GAITest, ARetiredFacadeMakesNoNewOneOnTheWay) {
  // The endpoints are set before sharedInstance is called, so an instance made by that call picks
  // them up.
  auto startWith = [](const char* host) -> GAI& {
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(
        GAICollectionEndpoints{std::string("http://") + host, std::string("https://") + host});
    return GAI::sharedInstance();
  };
  // Retires the instance made in SetUp, so the first call below builds one with the first
  // endpoints.
  GAI::resetForTesting();
  GAI& first = startWith("first.localhost");
  first.trackerWithTrackingId("UA-1");
  // The dispatcher's HTTP URL begins with the endpoint it was given, which shows which start the
  // instance belongs to.
  ASSERT_EQ(first.dispatcher()->httpURL().rfind("http://first.localhost", 0), 0u);
  GAI::resetForTesting();
  EXPECT_TRUE(GAI::sharedLogger());  // a log line meanwhile makes no instance either

  GAI& next = startWith("second.localhost");
  ASSERT_NE(&next, &first);
  // The fixture's pointer moves to the live instance, because first has been retired.
  gai_ = &next;
  EXPECT_EQ(next.dispatcher()->httpURL().rfind("http://second.localhost", 0), 0u)
      << next.dispatcher()->httpURL();
  // Hits and opt-out on the new instance reach its own dispatcher.
  next.trackerWithTrackingId("UA-2")->send(kw::dict({{"&t", "event"}}));
  EXPECT_EQ(sentHits().size(), 1u);
  next.setOptOut(true);
  EXPECT_TRUE(next.dispatcher()->optOut());
  EXPECT_TRUE(sentHits().empty());
}

TEST_F(GAITest, DryRunReachesTheConnectionClass) {
  // The flag lives in the connection class itself, so each change shows there at once.
  gai_->setDryRun(true);
  EXPECT_TRUE(GAIURLConnection::dryRun());
  gai_->setDryRun(false);
  EXPECT_FALSE(GAIURLConnection::dryRun());
  EXPECT_EQ(gai_->dispatcher()->urlConnectionClass()->name(), "GAIURLConnection");
  gai_->setDryRun(true);
  gai_->setUrlConnectionClass(GAIURLConnection::classSide());  // passes the current flag on
  EXPECT_TRUE(GAIURLConnection::dryRun());
}

TEST_F(GAITest, DispatchIntervalAndCompletionGoToTheDispatcher) {
  gai_->setDispatchInterval(10.0);
  EXPECT_EQ(gai_->dispatchInterval(), 10.0);
  std::atomic<int> result{-1};
  // The handler runs on the analytics thread, hence the atomic and the drain before reading it.
  // With nothing queued, it receives kGAIDispatchNoData.
  gai_->dispatchWithCompletionHandler([&](GAIDispatchResult r) { result = r; });
  drainAnalyticsThread();
  EXPECT_EQ(result.load(), kGAIDispatchNoData);
  EXPECT_EQ(gai_->dispatchInterval(), -1.0);  // a handler switches periodic dispatching off
  EXPECT_EQ(gai_->clientId(), gai_->dispatcher()->clientId());
  // The facade hands out the dispatcher's client ID, a 36-character string.
  EXPECT_EQ(gai_->clientId().size(), 36u);
}

TEST_F(GAITest, ResetStartsAfresh) {
  // The store files of two versions, each with its journal, WAL and shared-memory side files, are
  // planted under the device's library folder before the reset.
  const std::string library = "/private/var/mobile/Library/";
  const std::vector<std::string> storeFiles = {
      "dadozaanalytics-v2.sql",         "dadozaanalytics-v3.sql",
      "dadozaanalytics-v2.sql-journal", "dadozaanalytics-v3.sql-journal",
      "dadozaanalytics-v2.sql-wal",     "dadozaanalytics-v3.sql-wal",
      "dadozaanalytics-v2.sql-shm",     "dadozaanalytics-v3.sql-shm"};
  for (const auto& file : storeFiles) writeFile(library + file, "left over");
  // A tracker and a dispatcher exist so reset has something to tear down, and the old dispatcher
  // is kept to check that it was stopped.
  auto tracker = gai_->trackerWithTrackingId("UA-1");
  auto dispatcher = gai_->dispatcher();
  // Emptying the sequence first leaves only reset's own code to read.
  GAIUsageTracker::getUsageSequence();
  gai_->reset();
  EXPECT_EQ(GAIUsageTracker::getUsageSequence(), ".t");
  // The old dispatcher ends at -1, the same value a completion handler sets to switch periodic
  // dispatching off.
  EXPECT_EQ(dispatcher->dispatchInterval(), -1.0);
  EXPECT_TRUE(gai_->trackers().empty());
  EXPECT_EQ(gai_->defaultTracker(), nullptr);
  EXPECT_NE(gai_->dispatcher(), dispatcher);
  // Every planted file, side files included, is gone after the reset.
  for (const auto& file : storeFiles) {
    EXPECT_FALSE(std::filesystem::exists(hostPath(library + file))) << file;
  }
  gai_->reset();  // missing files are no failure
}

// Facade calls from many threads, and from work on "GAIThread" itself, while resets run:
// nothing deadlocks and no usage code is lost.
TEST_F(GAITest, ConcurrentCallersNeitherDeadlockNorLoseCodes) {
  // A tracker exists before the threads start, and the sequence is then emptied so only the
  // threads' codes are counted.
  gai_->trackerWithTrackingId("UA-1");
  GAIUsageTracker::getUsageSequence();
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Every thread dispatches and creates a tracker each round. Thread 0 also resets at rounds 0,
    // 50, 100 and 150, and thread 1 queues a facade call onto the analytics thread's run loop.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRounds; ++i) {
        gai_->dispatch();                          // "s"
        if (t == 0 && i % 50 == 0) gai_->reset();  // "t"
        if (t == 1) {
          GAI::thread().runLoop().perform([this] { gai_->trackers(); });
        }
        gai_->trackerWithTrackingId("UA-" + std::to_string(t));  // "n"
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Runs the work thread 1 queued before the codes are read.
  drainAnalyticsThread();
  const std::string codes = GAIUsageTracker::getUsageSequence();
  // Each call records one code: 6 threads times 200 rounds gives 1200 's' and 1200 'n', and the
  // resets give 200 / 50 = 4 't'.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 's'), kThreads * kRounds);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 'n'), kThreads * kRounds);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 't'), kRounds / 50);
}

// A logger that, while it writes the facade's error (the facade's lock held on that thread),
// waits for a warning logged on another thread.
class HandshakeLogger : public analytics_test::RecordingLogger {
 public:
  // Marks itself as inside error, then waits up to ten seconds for a warning. It keeps the wait's
  // result, which is true only if the warning arrived in time.
  void error(const std::string&) override {
    std::unique_lock lock(mutex_);
    inError_ = true;
    changed_.notify_all();
    warningWhileInError_ =
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return warningSeen_; });
  }
  // Takes only this logger's mutex, so it can run while error waits; wait_for releases that mutex
  // while it blocks.
  void warning(const std::string&) override {
    std::lock_guard lock(mutex_);
    warningSeen_ = true;
    changed_.notify_all();
  }
  // Lets the test thread block until the other thread is inside error, so the warning is logged
  // while that thread holds the facade's lock.
  bool waitUntilInError() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return inError_; });
  }
  bool warningWhileInError() {
    std::lock_guard lock(mutex_);
    return warningWhileInError_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inError_ = false;
  bool warningSeen_ = false;
  bool warningWhileInError_ = false;
};

// Log lines read the logger without the facade's lock: a tracker logs while another thread
// holds that lock inside its own log call.
TEST_F(GAITest, LoggingNeverWaitsForTheFacadeLock) {
  auto logger = std::make_shared<HandshakeLogger>();
  gai_->setLogger(logger);
  auto tracker = gai_->trackerWithTrackingId("UA-1");
  // An empty name makes trackerWithName log an error, which this logger holds open.
  std::thread holder([this] { gai_->trackerWithName("", "UA-2"); });
  ASSERT_TRUE(logger->waitUntilInError());
  // The empty hit has no type, so the tracker logs a warning from this thread. If that warning
  // needed the facade's lock, error would wait the full ten seconds and record false.
  tracker->send(kw::Dictionary{});  // "Bad or missing hit type." from this thread
  holder.join();
  EXPECT_TRUE(logger->warningWhileInError());
}

// CPU time a thread has used, in nanoseconds, from the scheduler's own account.
uint64_t threadCpuNanoseconds(pid_t tid) {
  // The first number in the task's schedstat file is its time on the CPU. If the file cannot be
  // read, the result stays 0.
  std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  uint64_t onCpu = 0;
  schedstat >> onCpu;
  return onCpu;
}

TEST_F(GAITest, AnIdleAnalyticsThreadSleeps) {
  // The thread is measured after a periodic dispatch has been set up and one hit sent and
  // processed.
  applicationStartUp(*gai_);
  sendScreenView(*gai_, "Info");
  drainAnalyticsThread();
  // The thread's kernel ID, needed to find its schedstat file.
  const pid_t tid = GAI::thread().tid();
  const uint64_t before = threadCpuNanoseconds(tid);
  // One second of real idling: the measurement itself needs real time to pass.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t used = threadCpuNanoseconds(tid) - before;
  // The bound allows 20 ms of CPU time in one second of idling, 2 %, so the thread must block
  // rather than keep waking.
  EXPECT_LT(used, 20'000'000u) << "GAIThread used " << used << " ns while idle";
}

}  // namespace
