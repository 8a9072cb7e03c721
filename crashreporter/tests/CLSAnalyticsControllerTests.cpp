// The usage-event sessions over a real tree and a local server: what is written before
// capture and before settings, the size and priority triggers, the timer, the disabled
// switch, packaging and uploads, pruning, clean-up and maintenance passes that queue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "crashreporter/CLSEventLog/CLSAnalyticsController.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsEvent.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/tests/EventLogFixture.h"
#include "crashreporter/tests/ServerFixture.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LingeringProcess.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIApplication.h"

namespace fs = std::filesystem;
using kw::testing::LocalHttpServer;
using kw::testing::spinMainUntil;

namespace {

// Counts the fragments made, so a test can tell how many maintenance passes ran.
class CountingIdentifiers : public CLSAnalyticsIdentifierGenerator {
 public:
  // Counts each fragment identifier made while passing the base class's value through; tests
  // compare counts before and after to tell how many fragments, and so passes, ran.
  std::string generateSessionFragmentIdentifier() override {
    ++fragments;
    return CLSAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier();
  }
  std::atomic<int> fragments{0};
};

// One uploaded part, gunzipped and read back.
struct Upload {
  std::string name;
  std::vector<clstest::LogLine> lines;
};

class CLSAnalyticsControllerTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // The settings client fetches from the local server and takes device facts from the fake
    // delegate.
    client_ = std::make_shared<CLSSettingsClient>(server_.baseUrl());
    client_->setDelegate(facts_);
    // Every upload to /events is answered by answerUpload, which can refuse, hold or record it.
    server_.on("POST", "/events", [this](const kw::testing::RecordedRequest& request) {
      return answerUpload(request);
    });
  }

  fs::path analytics() const { return root() / "analytics"; }
  fs::path v1() const { return analytics() / "v1"; }

  // The session identifier is "SESSION", so session directories are named "<timestamp>_SESSION";
  // the empty block on the maintenance queue returns only after start-up work queued before it,
  // such as pruning, has run.
  std::shared_ptr<CLSAnalyticsController> make() {
    auto controller = CLSAnalyticsController::initWithSettingsClient(
        client_, "SESSION", analytics(), identifiers_,
        std::make_shared<CLSAnalyticsTimestampGenerator>());
    if (controller) controller->syncOnMaintenanceQueue([] {});  // start-up pruning done
    return controller;
  }

  // Settings with collection on; `analytics` entries added to the group.
  std::shared_ptr<CLSSettings> settings(kw::Dictionary analytics, bool collect = true) {
    // Collection is switched by features.collect_analytics; the analytics group carries the upload
    // URL and whatever limits a test names.
    kw::Dictionary document;
    document["features"] = kw::Value(kw::dict({{"collect_analytics", collect}}));
    document["analytics"] = kw::Value(std::move(analytics));
    return std::make_shared<CLSSettings>((root() / "settings.plist").string(), document);
  }
  std::string eventsURL() const { return server_.url("/events"); }
  // A controller after one launch event, with crash capture on and settings that send to the
  // local server (`analytics` entries added).
  std::shared_ptr<CLSAnalyticsController> launchedSendingToTheServer(
      kw::Dictionary analytics = {}) {
    // Crash capture is initialised first, since without it nothing is written; the launch event is
    // flushed to its log before settings arrive, and the URL is set last so it always points at
    // the local server.
    clstest::initializeCrashContext(root());
    auto controller = make();
    if (!controller) return nullptr;
    controller->logAppLaunched();
    controller->waitForPendingEventsForTesting();
    analytics["url"] = kw::Value(eventsURL());
    apply(controller, settings(std::move(analytics)));
    return controller;
  }

  void apply(const std::shared_ptr<CLSAnalyticsController>& controller,
             std::shared_ptr<CLSSettings> s) {
    // Waiting on the maintenance queue lets the work the new settings queue, such as deletion or
    // pruning, finish before the test looks at the tree.
    controller->setSettings(std::move(s));
    controller->syncOnMaintenanceQueue([] {});
  }

  // Runs one maintenance pass to its end (URL completions arrive through the main loop).
  void maintain(const std::shared_ptr<CLSAnalyticsController>& controller) {
    // URL completions arrive through the main run loop, so the loop is spun here until the pass
    // reports, within 30 seconds.
    std::atomic<bool> done{false};
    controller->maintainSessionFragments([&](const kw::Status&) { done = true; });
    ASSERT_TRUE(spinMainUntil([&] { return done.load(); }, std::chrono::seconds(30)));
  }

  // Turns one asynchronous step into its status; the mutex guards the result because the
  // completion may run on another thread, and on a timeout the failed expectation is reported and
  // a default status returned.
  kw::Status run(const std::function<void(CLSAnalyticsController::ErrorCompletion)>& step) {
    std::atomic<bool> done{false};
    kw::Status result;
    std::mutex mutex;
    step([&](const kw::Status& status) {
      std::lock_guard lock(mutex);
      result = status;
      done = true;
    });
    EXPECT_TRUE(spinMainUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    std::lock_guard lock(mutex);
    return result;
  }

  kw::testing::Reply answerUpload(const kw::testing::RecordedRequest& request) {
    // statuses_ is consumed one entry per request, front first; once empty every request gets 200.
    int status = 200;
    {
      std::lock_guard lock(mutex_);
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.erase(statuses_.begin());
      }
    }
    // The held request waits outside mutex_, so acknowledged() and the status queue stay usable
    // while the server holds an upload.
    if (hold_) hold_->wait();
    // Only accepted uploads are recorded; each part must be a gzip log whose part name equals its
    // file name, sent with the events content type.
    if (status == 200) {
      std::lock_guard lock(mutex_);
      std::vector<Upload> parts;
      for (const auto& part : request.formParts) {
        auto inflated = clstest::gunzip(part.content);
        auto lines = inflated ? clstest::parseLog(*inflated) : std::nullopt;
        EXPECT_TRUE(lines) << part.name;
        EXPECT_EQ(part.name, part.fileName);
        EXPECT_EQ(part.contentType, "application/vnd.durodezazar.ios.events");
        parts.push_back({part.name, lines ? *lines : std::vector<clstest::LogLine>{}});
      }
      acknowledged_.push_back(std::move(parts));
    }
    return clstest::reply(status, "");
  }
  // A copy taken under the lock, since the server thread may append meanwhile.
  std::vector<std::vector<Upload>> acknowledged() {
    std::lock_guard lock(mutex_);
    return acknowledged_;
  }
  std::set<std::string> activeFragments() {
    std::set<std::string> names;
    for (const auto& path : clstest::treeOf(v1())) {
      if (std::count(path.begin(), path.end(), '/') == 2 && path.rfind("ACTIVE/", 0) == 0) {
        names.insert(path);
      }
    }
    return names;
  }

  LocalHttpServer server_;
  std::shared_ptr<clstest::FakeClientFacts> facts_ = std::make_shared<clstest::FakeClientFacts>();
  std::shared_ptr<CLSSettingsClient> client_;
  std::shared_ptr<CountingIdentifiers> identifiers_ = std::make_shared<CountingIdentifiers>();
  std::mutex mutex_;
  std::vector<int> statuses_;
  std::vector<std::vector<Upload>> acknowledged_;
  std::shared_ptr<kw::testing::Gate> hold_;
};

// Without an initialised crash context the switch reads off and events land nowhere: the tree may
// hold directories but no file with an extension, such as a .log.
TEST_F(CLSAnalyticsControllerTest, NothingIsWrittenBeforeCrashCapture) {
  auto controller = make();
  ASSERT_TRUE(controller);
  EXPECT_FALSE(controller->analyticsFeatureSwitchEnabled());
  controller->logAppLaunched();
  controller->applicationLifecycleEvent(kw::UIApplicationDidBecomeActiveNotification);
  controller->waitForPendingEventsForTesting();
  for (const auto& path : clstest::treeOf(analytics())) {
    EXPECT_EQ(fs::path(path).extension(), "") << path;
  }
}

TEST_F(CLSAnalyticsControllerTest, EventsBeforeSettingsAreKeptAndSentOnceSettingsArrive) {
  clstest::initializeCrashContext(root());
  auto controller = make();
  ASSERT_TRUE(controller);
  EXPECT_TRUE(controller->analyticsFeatureSwitchEnabled()) << "on until settings say otherwise";
  const fs::path first = controller->currentSessionFragmentDirectoryURL();
  // The fragment directory sits inside the session directory, which is named by the session
  // timestamp, an underscore and the identifier given to make().
  EXPECT_EQ(first.parent_path().filename(),
            std::to_string(controller->sessionTimestamp()) + "_SESSION");
  controller->logAppLaunched();
  // Becoming active goes to priority 0's log; the launch and entering the background go to
  // priority 1's log, 1.log.
  controller->applicationLifecycleEvent(kw::UIApplicationDidBecomeActiveNotification);  // 0
  controller->applicationLifecycleEvent(kw::UIApplicationDidEnterBackgroundNotification);
  controller->waitForPendingEventsForTesting();
  controller->syncOnMaintenanceQueue([] {});
  EXPECT_EQ(controller->currentSessionFragmentDirectoryURL(), first)
      << "a high-priority event only marks maintenance as due";
  EXPECT_FALSE(fs::exists(first / "2.log")) << "a priority without events has no file";
  auto medium = clstest::parseLog(clstest::readFile(first / "1.log"));
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->size(), 3u);
  EXPECT_EQ((*medium)[0].key, "metadata");
  EXPECT_EQ((*medium)[1].key, "app_launched");
  EXPECT_EQ((*medium)[2].key, "app_entered_background");

  // Settings with a URL start a pass: the first fragment is packaged, both its logs uploaded as
  // 0.log.zip and 1.log.zip, and the fragment removed once accepted.
  apply(controller,
        settings(kw::dict({{"url", eventsURL()}, {"max_pending_send_file_count", 100}})));
  // On a timeout the message lists the request count and the whole tree.
  ASSERT_TRUE(spinMainUntil([&] { return acknowledged().size() == 1; })) << [&] {
    std::string t = std::to_string(server_.requestCount()) + " requests\n";
    for (auto& x : clstest::treeOf(v1())) t += x + "\n";
    return t;
  }();
  ASSERT_TRUE(spinMainUntil([&] { return !fs::exists(first); }));
  const auto upload = acknowledged()[0];
  std::set<std::string> names, keys;
  for (const auto& part : upload) {
    names.insert(part.name);
    ASSERT_FALSE(part.lines.empty());
    EXPECT_EQ(part.lines[0].key, "metadata") << "each file opens with its metadata line";
    ASSERT_TRUE(kw::parseJson(*part.lines[0].payload).ok());
    for (size_t i = 1; i < part.lines.size(); ++i) {
      keys.insert(part.lines[i].key);
      auto payload = kw::parseJson(*part.lines[i].payload);
      ASSERT_TRUE(payload.ok());
      // Every event identifier is 36 characters long, the length of a UUID in its textual form.
      EXPECT_EQ(payload.value()["eventId"].stringValue().size(), 36u);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"0.log.zip", "1.log.zip"}));
  EXPECT_EQ(keys,
            (std::set<std::string>{"app_launched", "app_became_active", "app_entered_background"}));
  // The pass opened a new fragment, which is kept as a directory even with no log in it yet.
  EXPECT_NE(controller->currentSessionFragmentDirectoryURL(), first);
  EXPECT_TRUE(fs::is_directory(controller->currentSessionFragmentDirectoryURL()))
      << "the open fragment is never touched, even empty";
}

TEST_F(CLSAnalyticsControllerTest, TheSizeTriggerFiresOnlyPastTheLimit) {
  clstest::initializeCrashContext(root());
  auto controller = make();
  ASSERT_TRUE(controller);
  controller->logAppLaunched();  // opens 1.log with its metadata line
  controller->waitForPendingEventsForTesting();
  const fs::path first = controller->currentSessionFragmentDirectoryURL();
  // The size after the metadata line is the base; the limit lets exactly 40 more bytes in.
  const uint64_t opened = fs::file_size(first / "1.log");
  const uint64_t limit = opened + 40;
  apply(controller, settings(kw::dict({{"max_byte_size_per_file", static_cast<int64_t>(limit)}})));
  // A line of n bytes: "5\tk\t<len>\t" and the payload and LF.
  auto eventOfSize = [](uint64_t size) {
    // For a 40-byte line the payload is 32 bytes: "5\t" and "k\t" make 4, "32" makes 2, the tab
    // after it and the line feed 2 more, so 4 + 2 + 2 + 32 = 40.
    const uint64_t payload = size - 8;  // "5\tk\t" + two digits + "\t" + "\n"
    return std::make_shared<CLSEventLogEvent>(1, 5, "k", kw::Data(payload, 'x'));
  };
  ASSERT_EQ(eventOfSize(40)->eventData().size(), 40u);
  // This line brings 1.log to exactly the limit, which must not trigger: the fragment and the
  // identifier count stay as they were.
  controller->logEvent(eventOfSize(40));  // exactly at the limit
  controller->syncOnMaintenanceQueue([] {});
  // The second wait lets any work queued during the first run too, so a trigger, had one fired,
  // would show.
  controller->syncOnMaintenanceQueue([] {});
  EXPECT_EQ(controller->currentSessionFragmentDirectoryURL(), first);
  EXPECT_EQ(fs::file_size(first / "1.log"), limit);
  EXPECT_EQ(identifiers_->fragments.load(), 1);

  // Any further event puts the file past the limit: a pass runs and a second fragment is made.
  controller->logEvent(std::make_shared<CLSEventLogEvent>(1, 6, "k"));  // one past it
  ASSERT_TRUE(
      spinMainUntil([&] { return controller->currentSessionFragmentDirectoryURL() != first; }));
  EXPECT_EQ(identifiers_->fragments.load(), 2);
}

TEST_F(CLSAnalyticsControllerTest, TheTimerStartsAfterWhatIsLeftOfTheIntervalSinceTheLastPass) {
  kw::ScopedManualClock clock;
  clstest::initializeCrashContext(root());
  auto controller = make();
  ASSERT_TRUE(controller);
  const double now = kw::Clock::current().wallNow().secondsSince1970;
  // Each case stores a last maintenance date `storedAgo` seconds back, or none; the cases show the
  // first fire after interval − storedAgo, at least 0: 60 − 40 = 20, 60 − 100 clamps to 0, 60 − 0
  // = 60, and without a date the whole interval, 30.
  const struct {
    std::optional<double> storedAgo;
    uint32_t interval;
    double first;
  } cases[] = {{40, 60, 20}, {100, 60, 0}, {0, 60, 60}, {std::nullopt, 30, 30}};
  for (const auto& c : cases) {
    auto defaults = CLSUserDefaults::standardUserDefaults();
    if (c.storedAgo) {
      controller->saveLastMaintenanceDate(kw::Date{now - *c.storedAgo});
    } else {
      defaults->removeObjectForKey("com.durodezazar.insights.lastmaintenancedate");
    }
    EXPECT_DOUBLE_EQ(controller->initialMaintenanceTimeWithFlushInterval(c.interval), c.first);
  }
  // The case without a date also stored the current time as the last maintenance date.
  EXPECT_DOUBLE_EQ(controller->lastMaintenanceDate().secondsSince1970, now)
      << "a missing date is stored as now";

  // An interval of 0 means no timer at all.
  apply(controller, settings(kw::dict({{"flush_interval_secs", 0}})));
  EXPECT_FALSE(controller->hasMaintenanceTimer());
  // Stored 45 s back with a 60-second interval, the first fire is due 15 s later: after 14 s no
  // pass has run, and one more second makes it due.
  controller->saveLastMaintenanceDate(kw::Date{now - 45});
  apply(controller, settings(kw::dict({{"flush_interval_secs", 60}})));
  EXPECT_TRUE(controller->hasMaintenanceTimer());
  const int before = identifiers_->fragments.load();
  clock.advanceSeconds(14);
  controller->syncOnMaintenanceQueue([] {});
  EXPECT_EQ(identifiers_->fragments.load(), before);
  clock.advanceSeconds(1);  // 60 s after the stored date
  // The fire reaches the queue from the clock's thread: wait for it, within a generous bound.
  for (int i = 0; i < 5000 && identifiers_->fragments.load() == before; ++i) {
    controller->syncOnMaintenanceQueue([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Exactly one pass ran, so exactly one fragment more.
  EXPECT_EQ(identifiers_->fragments.load(), before + 1);
}

TEST_F(CLSAnalyticsControllerTest, TurningCollectionOffDeletesTheWholeRoot) {
  clstest::initializeCrashContext(root());
  auto controller = make();
  ASSERT_TRUE(controller);
  controller->logAppLaunched();
  controller->waitForPendingEventsForTesting();
  ASSERT_TRUE(fs::exists(v1()));
  // Collection off deletes the whole analytics root, not only v1, and the next launch event
  // recreates nothing.
  apply(controller, settings({}, false));
  EXPECT_FALSE(controller->analyticsFeatureSwitchEnabled());
  EXPECT_FALSE(fs::exists(analytics()));
  controller->logAppLaunched();
  controller->waitForPendingEventsForTesting();
  EXPECT_FALSE(fs::exists(analytics()));
}

TEST_F(CLSAnalyticsControllerTest, PruningRemovesTheLowestPriorityOldestFilesFirst) {
  clstest::initializeCrashContext(root());
  auto controller = make();
  ASSERT_TRUE(controller);
  // Package files are named by priority, so 2.log.zip holds priority 2; the fragments 2_A and 3_B
  // sort oldest first by their leading number.
  const fs::path p = v1() / "PACKAGED/1_OLD";
  for (const char* file : {"2_A/2.log.zip", "3_B/2.log.zip", "2_A/1.log.zip", "3_B/0.log.zip"}) {
    clstest::writeFile(p / file, "z");
  }
  // Four files over a limit of 2: both priority-2 files go, leaving 2_A/1.log.zip and
  // 3_B/0.log.zip.
  apply(controller, settings(kw::dict({{"max_pending_send_file_count", 2}})));
  EXPECT_TRUE(run([&](auto done) { controller->pruneSessionFragmentLogFiles(done); }).ok());
  EXPECT_EQ(clstest::treeOf(p),
            (std::set<std::string>{"2_A", "2_A/1.log.zip", "3_B", "3_B/0.log.zip"}));
  // A limit of 1 then removes the older fragment's 1.log.zip, and its emptied directory goes with
  // it.
  apply(controller, settings(kw::dict({{"max_pending_send_file_count", 1}})));
  EXPECT_TRUE(run([&](auto done) { controller->pruneSessionFragmentLogFiles(done); }).ok());
  EXPECT_EQ(clstest::treeOf(p), (std::set<std::string>{"3_B", "3_B/0.log.zip"}));
  // Files of no priority count, but cannot be pruned.
  clstest::writeFile(p / "4_C/7.log", "?");
  clstest::writeFile(p / "4_C/8.log", "?");
  apply(controller, settings(kw::dict({{"max_pending_send_file_count", 1}})));
  // The two files of no priority still count, so 3 files stand against a limit of 1, and pruning
  // ends with the ran-out error in the controller's domain.
  auto ranOut = run([&](auto done) { controller->pruneSessionFragmentLogFiles(done); });
  ASSERT_FALSE(ranOut.ok());
  EXPECT_EQ(ranOut.error().domain, kCLSAnalyticsControllerErrorDomain);
  EXPECT_EQ(ranOut.error().code, kCLSAnalyticsPruningRanOut);
}

TEST_F(CLSAnalyticsControllerTest, AFailedUploadStaysPackagedWhenTheSettingsNameNoLimit) {
  clstest::initializeCrashContext(root());
  auto controller = make();
  ASSERT_TRUE(controller);
  // Ten refusals, more than the three passes need, so no upload is ever accepted.
  statuses_ = std::vector<int>(10, 503);
  const struct {
    const char* name;
    std::optional<int64_t> limit;
  } cases[] = {{"no limit", std::nullopt}, {"a limit of 0", 0}, {"a negative limit", -3}};
  size_t packaged = 0;
  // Each case logs a launch so there is something to package; the pass packages the fragment and
  // the refused upload leaves it, so the packaged count grows to 1, 2, then 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller->logAppLaunched();
    controller->waitForPendingEventsForTesting();
    kw::Dictionary group = kw::dict({{"url", eventsURL()}});
    if (c.limit) group["max_pending_send_file_count"] = *c.limit;
    apply(controller, settings(group));
    maintain(controller);
    ++packaged;
    auto fragments =
        CLSEventLogSessionRepository(analytics())
            .sessionFragmentDirectoryURLsForSessionDirectory(
                v1() / "PACKAGED" / (std::to_string(controller->sessionTimestamp()) + "_SESSION"));
    ASSERT_TRUE(fragments.ok());
    EXPECT_EQ(fragments.value().size(), packaged) << "every refused upload waits for the next pass";
  }
  EXPECT_TRUE(acknowledged().empty());
}

TEST_F(CLSAnalyticsControllerTest, WithoutSettingsEachLaunchKeepsAtMostTheBuiltInNumberOfFiles) {
  clstest::initializeCrashContext(root());
  // Launches that never got settings left many closed files behind.
  for (int i = 0; i < 60; ++i) {
    // Sixty old sessions, each with one fragment holding a 1.log and a 2.log: 120 closed log files
    // in all.
    const fs::path fragment = v1() / "ACTIVE" / ("1_S" + std::to_string(100 + i)) / "2_F";
    clstest::writeFile(fragment / "1.log", "a");
    clstest::writeFile(fragment / "2.log", "b");
  }
  // A stray file that is no log, inside one fragment.
  clstest::writeFile(v1() / "ACTIVE/1_S100/2_F/stray.tmp", "x");
  auto controller = make();
  ASSERT_TRUE(controller);
  auto logs = CLSEventLogSessionRepository(analytics()).logFileURLsForAllStates();
  ASSERT_TRUE(logs.ok());
  // Start-up pruning brought the 120 logs down to the built-in count, with 20 of the 60 2.log
  // files among those removed, before the stray file was cleaned away.
  EXPECT_EQ(logs.value().size(), kCLSAnalyticsUnsettledMaxLogFiles);
  size_t low = 0;
  for (const auto& log : logs.value()) low += log.filename() == "2.log";
  EXPECT_EQ(low, 40u) << "the low-priority files went first";
  EXPECT_FALSE(fs::exists(v1() / "ACTIVE/1_S100/2_F/stray.tmp")) << "then the tree is cleaned";
  EXPECT_TRUE(fs::is_directory(controller->currentSessionFragmentDirectoryURL()));
}

TEST_F(CLSAnalyticsControllerTest, TransmissionNeedsAURLRunsOnceAtATimeAndKeepsFailedUploads) {
  clstest::initializeCrashContext(root());
  auto controller = make();
  ASSERT_TRUE(controller);
  // Settings without a URL: transmission fails at once with the no-URL code.
  apply(controller, settings({}));
  auto noURL = run([&](auto done) { controller->transmitPackagedSessionFragments(done); });
  ASSERT_FALSE(noURL.ok());
  EXPECT_EQ(noURL.error().code, kCLSAnalyticsNoURL);

  controller->logAppLaunched();
  controller->waitForPendingEventsForTesting();
  apply(controller,
        settings(kw::dict({{"url", eventsURL()}, {"max_pending_send_file_count", 100}})));
  // The one queued status makes the first upload fail with 500; later requests get the default
  // 200.
  statuses_ = {500};
  maintain(controller);
  EXPECT_TRUE(acknowledged().empty());
  auto packaged =
      CLSEventLogSessionRepository(analytics()).sessionDirectoryURLsForStateName("PACKAGED");
  ASSERT_TRUE(packaged.ok());
  EXPECT_EQ(packaged.value().size(), 1u) << "a failed upload stays packaged";

  // The retry is held at the server; it is the second request overall, after the refused one.
  hold_ = std::make_shared<kw::testing::Gate>();
  std::atomic<bool> firstDone{false};
  controller->transmitPackagedSessionFragments([&](const kw::Status&) { firstDone = true; });
  ASSERT_TRUE(server_.waitForRequests(2));
  // While the first transmission is still running, another is turned away with the running code
  // rather than queued.
  auto second = run([&](auto done) { controller->transmitPackagedSessionFragments(done); });
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, kCLSAnalyticsTransmissionRunning);
  hold_->release();
  ASSERT_TRUE(spinMainUntil([&] { return firstDone.load(); }));
  // Once released, the held upload is accepted with its one part.
  ASSERT_EQ(acknowledged().size(), 1u);
  EXPECT_EQ(acknowledged()[0].size(), 1u);
  EXPECT_FALSE(fs::exists(v1() / "PACKAGED"));
}

TEST_F(CLSAnalyticsControllerTest, TriggersDuringAPassQueueOnlyOneMore) {
  auto controller = launchedSendingToTheServer(kw::dict({{"max_pending_send_file_count", 100}}));
  ASSERT_TRUE(controller);
  // The first pass is held at the server, so the five further requests all arrive while it runs.
  hold_ = std::make_shared<kw::testing::Gate>();
  std::atomic<int> completions{0};
  controller->maintainSessionFragments([&](const kw::Status&) { ++completions; });
  ASSERT_TRUE(server_.waitForRequests(1));
  for (int i = 0; i < 5; ++i) {
    controller->maintainSessionFragments([&](const kw::Status&) { ++completions; });
  }
  hold_->release();
  // All six completions run, though the five requests made during the held pass collapse into one
  // further pass.
  ASSERT_TRUE(spinMainUntil([&] { return completions.load() == 6; }));
  EXPECT_EQ(identifiers_->fragments.load(), 3) << "the first fragment and two passes";
}

TEST_F(CLSAnalyticsControllerTest, AnAcknowledgedFragmentIsNeverSentAgain) {
  auto controller = launchedSendingToTheServer(kw::dict({{"max_pending_send_file_count", 100}}));
  ASSERT_TRUE(controller);
  // The process dies between noting the answer and removing the fragment: a copy taken at
  // that moment is put back afterwards, with the note.
  kw::Value noted;
  // The hook runs at the "acknowledged" seam, after the accepted fragment is noted in the defaults
  // and before it is removed; it saves the note and a copy of PACKAGED.
  controller->setSeamHookForTesting([&](const std::string& seam) {
    if (seam != "acknowledged") return;
    noted = CLSUserDefaults::standardUserDefaults()->objectForKey(
        "com.durodezazar.insights.acknowledgedfragments");
    fs::copy(v1() / "PACKAGED", root() / "kept", fs::copy_options::recursive);
  });
  maintain(controller);
  ASSERT_EQ(acknowledged().size(), 1u);
  controller->setSeamHookForTesting(nullptr);
  ASSERT_TRUE(noted.isArray());
  EXPECT_FALSE(fs::exists(v1() / "PACKAGED"));
  // Putting back the copy and the note recreates the state of a process that died at that seam.
  fs::rename(root() / "kept", v1() / "PACKAGED");
  CLSUserDefaults::standardUserDefaults()->setObject(
      noted, "com.durodezazar.insights.acknowledgedfragments");
  // Running the pass again is the only way the restored fragment could reach the server, so the
  // recorded count shows whether it was sent.
  maintain(controller);
  EXPECT_EQ(acknowledged().size(), 1u) << "noted as acknowledged: removed unsent";
  EXPECT_FALSE(fs::exists(v1() / "PACKAGED"));
}

// A process started while a log is being packaged, the way the web engine starts its own (it
// inherits every descriptor not marked close-on-exec), holds neither the log nor its package.
// A file the test holds open meanwhile without close-on-exec it does hold: so its open files are
// really read, and named as the test names the logs.
TEST_F(CLSAnalyticsControllerTest, AProcessStartedWhileALogIsPackagedHoldsNeitherFile) {
  auto controller = launchedSendingToTheServer();
  ASSERT_TRUE(controller);
  // A file the lingering process should inherit, as a control for how its open files are read.
  const fs::path inheritable = root() / "inheritable";
  std::ofstream(inheritable) << "held";
  std::vector<std::string> held;
  bool started = false;
  // At the "packaging" seam a descriptor to the control file is opened without O_CLOEXEC, a
  // process is started while it is open, and its open files are listed before the descriptor is
  // closed.
  controller->setSeamHookForTesting([&](const std::string& seam) {
    if (seam != "packaging") return;
    const int control = ::open(inheritable.c_str(), O_RDONLY);
    kw::testing::LingeringProcess process;
    started = process.running();
    held = process.openFiles();
    if (control >= 0) ::close(control);
  });
  maintain(controller);
  controller->setSeamHookForTesting(nullptr);
  ASSERT_TRUE(started);
  ASSERT_EQ(acknowledged().size(), 1u);
  EXPECT_NE(std::find(held.begin(), held.end(), inheritable.string()), held.end())
      << "the control file, open without close-on-exec, is not listed";
  // No inherited file may lie under v1, the log and its package included.
  for (const std::string& file : held) {
    EXPECT_FALSE(file.starts_with(v1().string())) << "inherited " << file;
  }
}

TEST_F(CLSAnalyticsControllerTest, AMaintenanceRequestHoldsTheApplicationUntilItsPassEnds) {
  clstest::initializeCrashContext(root());
  auto application = kw::UIApplication::sharedApplication();
  auto controller = make();
  ASSERT_TRUE(controller);
  controller->logAppLaunched();
  controller->waitForPendingEventsForTesting();
  apply(controller, settings(kw::dict({{"url", eventsURL()}, {"flush_on_background", true}})));
  // The maintenance queue is busy: the pass has not started when the request returns.
  auto busy = std::make_shared<kw::testing::Gate>();
  // A task that blocks the maintenance queue until released, so the pass cannot start yet.
  controller->maintenanceQueue()->async([busy] { busy->wait(); });
  std::atomic<bool> done{false};
  controller->maintainSessionFragments([&](const kw::Status&) { done = true; });
  // The count rises even though the queue is blocked, so the task belongs to the request; it falls
  // back to 0 only after the pass reports.
  EXPECT_EQ(application->runningBackgroundTaskCount(), 1u) << "begun before the call returned";
  busy->release();
  ASSERT_TRUE(spinMainUntil([&] { return done.load(); }));
  ASSERT_TRUE(spinMainUntil([&] { return application->runningBackgroundTaskCount() == 0; }));
  EXPECT_EQ(acknowledged().size(), 1u);
}

TEST_F(CLSAnalyticsControllerTest, AnAcceptedFragmentIsNotedBeforeTheMaintenanceQueueHearsOfIt) {
  auto controller = launchedSendingToTheServer();
  ASSERT_TRUE(controller);
  hold_ = std::make_shared<kw::testing::Gate>();
  std::atomic<bool> done{false};
  controller->maintainSessionFragments([&](const kw::Status&) { done = true; });
  ASSERT_TRUE(server_.waitForRequests(1));
  // The upload is at the server; the maintenance queue is kept busy until the note is seen.
  auto busy = std::make_shared<kw::testing::Gate>();
  // The queue is blocked after the upload reaches the server, so the note about the accepted
  // fragment can only come from the upload's completion.
  controller->maintenanceQueue()->async([busy] { busy->wait(); });
  hold_->release();
  // The note is a list in the defaults with one entry per accepted fragment.
  auto noted = [] {
    const kw::Value list = CLSUserDefaults::standardUserDefaults()->objectForKey(
        "com.durodezazar.insights.acknowledgedfragments");
    return list.isArray() && list.asArray()->size() == 1;
  };
  // Spun on host time, so the wait does not hang on the clock the test controls.
  EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime(noted, std::chrono::seconds(20)));
  busy->release();
  ASSERT_TRUE(spinMainUntil([&] { return done.load(); }));
  // Once the queue runs again, the fragment is removed and its note with it.
  EXPECT_FALSE(noted()) << "the note goes with the fragment";
  EXPECT_FALSE(fs::exists(v1() / "PACKAGED"));
}

// Termination of an application whose usage events flush on leaving the foreground: the
// resignation asks for a pass and its upload, and termination waits for it on the main run
// loop, driven with run() as the application does. The clock is manual and moves only when a
// case moves it, so a termination that ends without it moving ended on the upload's answer.
class CLSAnalyticsTerminationTest : public CLSAnalyticsControllerTest {
 protected:
  using Clock = kw::Clock;
  using Gate = kw::testing::Gate;

  // After settings, the application's launch makes it active, which asks for a pass; that upload
  // must be accepted and every background task ended before a case starts, else null is returned.
  std::shared_ptr<CLSAnalyticsController> launchFlushingOnBackground() {
    clstest::initializeCrashContext(root());
    auto controller = make();
    if (!controller) return nullptr;
    controller->logAppLaunched();
    controller->waitForPendingEventsForTesting();
    apply(controller, settings(kw::dict({{"url", eventsURL()}, {"flush_on_background", true}})));
    // Becoming active asks for a pass too: its upload is answered before the case begins.
    application_->launch();
    controller->waitForPendingEventsForTesting();
    if (!kw::testing::spinMainUntilOnHostTime([&] {
          return acknowledged().size() == 1 && application_->runningBackgroundTaskCount() == 0;
        })) {
      return nullptr;
    }
    return controller;
  }

  // Terminates on the main run loop; `whileWaiting` is queued behind the termination, so it
  // runs while termination waits. Should termination hang, the clock is moved past its bound
  // after a minute of host time, which only ends the test (its checks then fail).
  Clock::TimePoint terminate(std::function<void()> whileWaiting = nullptr) {
    // A guard thread waits up to 60 s of host time for the run loop to return; if it does not, it
    // moves the manual clock past twice the termination bound so the wait inside termination ends.
    std::atomic<bool> done{false};
    std::thread guard([&] {
      std::unique_lock lock(guardMutex_);
      if (!guardEnded_.wait_for(lock, std::chrono::seconds(60), [&] { return done.load(); }))
        clock_.advanceSeconds(2 * kw::kUIBackgroundTaskTerminationSeconds);
    });
    // Termination and the stop are queued in one block, so run() returns only after terminate()
    // has returned.
    kw::RunLoop::main().perform([&] {
      application_->terminate();
      kw::RunLoop::main().stop();
    });
    if (whileWaiting) kw::RunLoop::main().perform(whileWaiting);
    kw::RunLoop::main().run();
    {
      // done is set under the guard's mutex, so the guard cannot test the predicate, miss the
      // change and then sleep the full minute.
      std::lock_guard lock(guardMutex_);
      done = true;
    }
    guardEnded_.notify_all();
    guard.join();
    // The manual clock's time on return tells whether termination ended on an answer (unchanged)
    // or on its bound.
    return kw::Clock::current().now();
  }

  // True while a directory at the depth PACKAGED/<session>/<fragment> remains.
  bool packagedFragmentWaits() const {
    for (const auto& path : clstest::treeOf(v1())) {
      if (path.rfind("PACKAGED/", 0) == 0 && std::count(path.begin(), path.end(), '/') == 2)
        return true;
    }
    return false;
  }
  static bool uploaded(const std::vector<Upload>& parts, const std::string& key) {
    for (const auto& part : parts) {
      for (const auto& line : part.lines) {
        if (line.key == key) return true;
      }
    }
    return false;
  }
  static size_t notedFragments() {
    const kw::Value list = CLSUserDefaults::standardUserDefaults()->objectForKey(
        "com.durodezazar.insights.acknowledgedfragments");
    // Zero when no list is stored.
    return list.isArray() ? list.asArray()->size() : 0;
  }

  kw::ScopedManualClock clock_;
  std::shared_ptr<kw::UIApplication> application_ = kw::UIApplication::sharedApplication();
  std::mutex guardMutex_;
  std::condition_variable guardEnded_;
};

TEST_F(CLSAnalyticsTerminationTest, AnAnsweredUploadEndsTerminationWithoutAnyTimePassing) {
  auto controller = launchFlushingOnBackground();
  ASSERT_TRUE(controller);
  const Clock::TimePoint before = Clock::current().now();
  // Terminate returns at the clock time it began, and the second upload holds the resignation's
  // event.
  EXPECT_EQ(terminate(), before) << "ended on the answer, not on the bound";
  EXPECT_EQ(application_->runningBackgroundTaskCount(), 0u);
  ASSERT_EQ(acknowledged().size(), 2u);
  EXPECT_TRUE(uploaded(acknowledged()[1], "app_became_inactive")) << "the resignation's pass";
  EXPECT_FALSE(packagedFragmentWaits()) << "the accepted fragment is gone before the end";
  EXPECT_EQ(notedFragments(), 0u);
}

TEST_F(CLSAnalyticsTerminationTest, AnUnansweredUploadHoldsTerminationForItsBoundOnly) {
  auto controller = launchFlushingOnBackground();
  ASSERT_TRUE(controller);
  auto hold = std::make_shared<Gate>();
  // The server's answer goes out before the test ends, whatever happens.
  std::unique_ptr<Gate, void (*)(Gate*)> released(hold.get(), [](Gate* g) { g->release(); });
  hold_ = hold;
  const Clock::TimePoint before = Clock::current().now();
  bool waitedWithinBound = false;
  const Clock::TimePoint after = terminate([&] {
    // Runs inside termination's wait: the upload is at the server, which does not answer.
    EXPECT_TRUE(server_.waitForRequests(2));
    clock_.advanceSeconds(kw::kUIBackgroundTaskTerminationSeconds - 1);
    kw::RunLoop::main().perform([&] {
      waitedWithinBound = application_->runningBackgroundTaskCount() > 0;
      clock_.advanceSeconds(1);
    });
  });
  EXPECT_TRUE(waitedWithinBound) << "still waiting a second before the bound";
  // Termination took exactly the bound on the manual clock.
  EXPECT_EQ(after - before, Clock::seconds(kw::kUIBackgroundTaskTerminationSeconds));
  EXPECT_EQ(application_->runningBackgroundTaskCount(), 0u) << "what still ran has expired";
  EXPECT_TRUE(packagedFragmentWaits()) << "unanswered, the fragment waits for the next launch";
  EXPECT_EQ(notedFragments(), 0u);
  // The late answer is heard and the pass finishes before the controller goes.
  hold->release();
  // After the late answer the fragment is removed; the final sync lets the pass end before the
  // controller is destroyed.
  ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return !packagedFragmentWaits(); }));
  controller->syncOnMaintenanceQueue([] {});
}

TEST_F(CLSAnalyticsControllerTest, APreviousCrashGoesIntoANewFragmentOfTheLastSession) {
  clstest::initializeCrashContext(root());
  auto first = make();
  ASSERT_TRUE(first);
  const std::string lastSession = std::to_string(first->sessionTimestamp()) + "_SESSION";
  first.reset();
  // A second controller, with identifier "SECOND" and no timestamp generator, stands for the
  // launch after the first session.
  auto controller = CLSAnalyticsController::initWithSettingsClient(client_, "SECOND", analytics(),
                                                                   identifiers_, nullptr);
  ASSERT_TRUE(controller);
  controller->logPreviousSessionCrashedOnDate(std::nullopt);  // no date: nothing
  // A crash time with a quarter second: the crash fragment goes into the previous session's ACTIVE
  // directory, named from that time in milliseconds, the .25 s giving the final 250.
  controller->logPreviousSessionCrashedOnDate(kw::Date{1767225600.25});
  controller->syncOnMaintenanceQueue([] {});
  std::vector<fs::path> crashLogs;
  for (const auto& entry : fs::recursive_directory_iterator(v1() / "ACTIVE" / lastSession)) {
    // The crash is written to 1.log, so it takes priority 1.
    if (entry.path().filename() == "1.log") crashLogs.push_back(entry.path());
  }
  ASSERT_EQ(crashLogs.size(), 1u);
  EXPECT_EQ(crashLogs[0].parent_path().filename().string().substr(0, 14), "1767225600250_");
  auto lines = clstest::parseLog(clstest::readFile(crashLogs[0]));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].key, "metadata");
  // The metadata line carries the crash time in the same milliseconds as the directory name.
  EXPECT_EQ((*lines)[0].timestamp, 1767225600250ULL);
  EXPECT_EQ((*lines)[1].key, "app_crashed");
}

}  // namespace
