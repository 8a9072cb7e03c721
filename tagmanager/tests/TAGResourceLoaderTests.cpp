// Container downloads from a local container server: the request URL, every answer's load
// outcome, the bound on answers, and the scheduler's one pending load on the main run loop.
#include "tagmanager/container/TAGResourceLoader.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Exception.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/RefusingPort.h"
#include "platform/testing/Spin.h"
#include "tagmanager/container/TAGResourceLoaderScheduler.h"
#include "tagmanager/tests/TAGContainerTestSupport.h"
#include "tagmanager/tests/TAGDataLayerTest.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::Reply;

// Builds a reply with only status and body set; the other Reply fields keep their defaults.
Reply reply(int status, std::string body) {
  Reply made;
  made.status = status;
  made.body = std::move(body);
  return made;
}

// Records a network stage's reports. Main thread only.
class NetworkRecorder : public TAGLoadCallback<TAGPSupplementedResource> {
 public:
  void startLoad() override { events.push_back("start"); }
  void onSuccess(const TAGLoaded<TAGPSupplementedResource>& loaded) override {
    // Keeps a copy of the parsed message for the test to inspect.
    answer = *loaded.message;
    events.push_back("success");
  }
  void onFailure(int64_t code) override { events.push_back("failure " + std::to_string(code)); }
  // Ended is true after a start and an outcome, or when the first event is already an outcome, as
  // when no connection is tried.
  bool ended() const { return events.size() >= 2 || (!events.empty() && events[0] != "start"); }
  std::vector<std::string> events;
  std::optional<TAGPSupplementedResource> answer;
};

class TAGResourceLoaderTest : public ::testing::Test {
 protected:
  // The recording logger receives the tag manager's log lines, which tests then look up with
  // contains.
  void SetUp() override { logger_ = tagtest::RecordingLogger::install(); }

  // Loads KW-L from `address` and returns the recorder once the load ended. The wait only ends
  // a hung load: an answer of megabytes takes long on a busy machine.
  std::shared_ptr<NetworkRecorder> load(const std::string& address,
                                        std::optional<std::string> previousVersion = {}) {
    auto recorder = std::make_shared<NetworkRecorder>();
    auto loader = TAGResourceLoader::initWithContainerId("KW-L");
    loader->setCallback(recorder);
    loader->setCtfeServerAddress(address);
    loader->setPreviousVersion(std::move(previousVersion));
    loader->loadResourceAsync();
    // A timeout fails this expectation but the recorder is still returned, so the caller's
    // comparison shows how far the load got.
    EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return recorder->ended(); }));
    return recorder;
  }

  LocalHttpServer server_;
  std::shared_ptr<tagtest::RecordingLogger> logger_;
};

TEST_F(TAGResourceLoaderTest, AnswersBecomeLoadOutcomes) {
  // A real answer holding a constants resource and fingerprint fp1, serialised as the server's
  // body.
  const std::string withResource =
      tagtest::answerWith(tagtest::constantsResource({{"a", "1"}}), "fp1").SerializeAsString();
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> events;
  } cases[] = {
      {"a resource", reply(200, withResource), {"start", "success"}},
      {"an empty answer", reply(200, ""), {"start", "success"}},
      {"not a message", reply(200, "\xff\xff\xff garbage"), {"start", "failure 3"}},
      {"not found", reply(404, ""), {"start", "failure 3"}},
      {"server error", reply(500, withResource), {"start", "failure 2"}},
      {"moved for good", reply(301, ""), {"start", "failure 2"}},
  };
  // Outcome codes seen here: 3 for a missing or unparsable container, 2 for a server error or a
  // redirect; an empty 200 body still counts as success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the route's reply, and load builds a new loader every time.
    server_.on("GET", "/r", c.reply);
    EXPECT_EQ(load(server_.baseUrl())->events, c.events);
  }
  // Both lines must appear at some point during the run, with their level letters V and W.
  EXPECT_TRUE(logger_->contains("V No change for container: KW-L"));
  EXPECT_TRUE(logger_->contains("W No data was retrieved from the given url:" + server_.baseUrl() +
                                "/r?id=KW-L&v=i78780548. Make sure container_id:KW-L is correct."));
}

TEST_F(TAGResourceLoaderTest, NoConnectionIsFailureOne) {
  kw::testing::RefusingPort refusing;
  // RefusingPort gives a URL whose connection is refused, which reports start and then failure 1.
  EXPECT_EQ(load(refusing.url())->events, (std::vector<std::string>{"start", "failure 1"}));
  // An address that is no http URL makes no connection at all.
  EXPECT_EQ(load("ftp://127.0.0.1")->events, std::vector<std::string>{"failure 1"});
}

// A container above the bound is cancelled as failure 2; the body of any other answer is never
// gathered, so its status alone decides, however large the body.
TEST_F(TAGResourceLoaderTest, AnswersAboveTheBound) {
  // kMaxResponseBytes + 1 is the smallest body above the bound.
  const std::string oversized(TAGResourceLoader::kMaxResponseBytes + 1, '\x0a');
  struct Case {
    int status;
    const char* outcome;
  } cases[] = {
      {200, "failure 2"},
      {404, "failure 3"},
      {500, "failure 2"},
  };
  // A 200 body above the bound becomes failure 2, while 404 and 500 keep their usual codes, 3 and
  // 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.on("GET", "/r", reply(c.status, oversized));
    EXPECT_EQ(load(server_.baseUrl())->events, (std::vector<std::string>{"start", c.outcome}));
  }
}

TEST_F(TAGResourceLoaderTest, RequestUrls) {
  struct Case {
    std::optional<std::string> previousVersion;
    std::optional<std::string> path;
    const char* query;  // as the server receives it
  } cases[] = {
      {std::nullopt, std::nullopt, "id=KW-L&v=i78780548"},
      {" \n\t ", std::nullopt, "id=KW-L&v=i78780548"},
      {"fp1", std::nullopt, "id=KW-L&v=i78780548&pv=fp1"},
      {"a b\"c#d%", std::nullopt, "id=KW-L&v=i78780548&pv=a%20b%22c%23d%25"},
      {"caf\xc3\xa9", std::nullopt, "id=KW-L&v=i78780548&pv=caf%C3%A9"},
      {std::nullopt, "/r?id=KW-L&duz_auth=x&duz_preview=3",
       "id=KW-L&duz_auth=x&duz_preview=3&v=i78780548"},
  };
  // Every request answers 404, so each load ends quickly after its request has been recorded.
  server_.on("GET", "/r", reply(404, ""));
  // A blank previous version adds no pv parameter, other values are percent-encoded including
  // UTF-8 bytes, and a given path keeps its query with v appended.
  for (const Case& c : cases) {
    auto recorder = std::make_shared<NetworkRecorder>();
    auto loader = TAGResourceLoader::initWithContainerId("KW-L");
    loader->setCallback(recorder);
    loader->setCtfeServerAddress(server_.baseUrl());
    loader->setCtfeUrlPathAndQuery(c.path);
    loader->setPreviousVersion(c.previousVersion);
    loader->loadResourceAsync();
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->ended(); }));
    // back() is the latest request, the one made by this case's load.
    EXPECT_EQ(server_.requests().back().query, c.query);
  }
  auto loader = TAGResourceLoader::initWithContainerId("KW-L");
  loader->setCtfeUrlPathAndQuery("/r?id=other");
  // Setting the path back to nullopt restores the default built from the container id.
  loader->setCtfeUrlPathAndQuery(std::nullopt);
  EXPECT_EQ(loader->ctfeUrlPathAndQuery(), "/r?id=KW-L");
  // The SDK version is the value that every request above carries as v.
  EXPECT_EQ(TAGResourceLoader::sdkVersion(), "i78780548");
}

TEST_F(TAGResourceLoaderTest, TheDefaultServerIsUnderLocalhostOrTheSetting) {
  ::unsetenv("DadozaTagManagerEndpoint");
  // Without the variable the default address ends with .localhost; when it is set, its value is
  // used with the trailing slash removed.
  EXPECT_TRUE(TAGResourceLoader::defaultCtfeServerAddress().ends_with(".localhost"));
  ::setenv("DadozaTagManagerEndpoint", "http://127.0.0.1:9/", 1);
  EXPECT_EQ(TAGResourceLoader::defaultCtfeServerAddress(), "http://127.0.0.1:9");
  ::unsetenv("DadozaTagManagerEndpoint");
}

class TAGResourceLoaderSchedulerTest : public TAGResourceLoaderTest {
 protected:
  // A manual clock, so scheduled delays pass only when the test advances it.
  kw::ScopedManualClock clock_;
};

TEST_F(TAGResourceLoaderSchedulerTest, OnlyTheLastScheduleIsPending) {
  server_.on("GET", "/r", reply(404, ""));
  auto recorder = std::make_shared<NetworkRecorder>();
  auto scheduler = TAGResourceLoaderScheduler::initWithContainerId("KW-L");
  scheduler->setLoadCallback(recorder);
  scheduler->setCtfeServerAddress(server_.baseUrl());
  scheduler->loadAfterDelay(1000, "first");
  // The second schedule replaces the first, so once the first delay has passed at 1.5 s, nothing
  // has been requested.
  scheduler->loadAfterDelay(5000, "second");
  clock_.advanceSeconds(1.5);
  // drainMain runs main-loop work that is already due, so a first timer that had fired would have
  // issued its request here.
  kw::testing::drainMain();
  EXPECT_EQ(server_.requestCount(), 0u);
  // Advancing to 5.5 s passes the second delay, so its load runs and carries pv=second.
  clock_.advanceSeconds(4);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->ended(); }));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].queryParameter("pv"), "second");
  scheduler->close();
}

TEST_F(TAGResourceLoaderSchedulerTest, AScheduleFromABackgroundThreadStillLoads) {
  server_.on("GET", "/r", reply(404, ""));
  auto recorder = std::make_shared<NetworkRecorder>();
  auto scheduler = TAGResourceLoaderScheduler::initWithContainerId("KW-L");
  scheduler->setLoadCallback(recorder);
  scheduler->setCtfeServerAddress(server_.baseUrl());
  // The schedule is made on another thread and joined; the load still runs through the main loop
  // spun below.
  std::thread([&] { scheduler->loadAfterDelay(0, std::nullopt); }).join();
  clock_.advanceSeconds(0.001);  // timers wait at least 0.1 ms
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->ended(); }));
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(TAGResourceLoaderSchedulerTest, AFiringWithoutCallbackIsAnIllegalState) {
  auto scheduler = TAGResourceLoaderScheduler::initWithContainerId("KW-L");
  try {
    // Without a callback, requestResource throws a kw::Exception with that name and reason.
    scheduler->requestResource();
    ADD_FAILURE();
  } catch (const kw::Exception& e) {
    EXPECT_EQ(e.name(), "IllegalStateException");
    EXPECT_EQ(e.reason(), "Callback must be set before scheduleTaskWithDelay is called.");
  }
  scheduler->loadAfterDelay(0, std::nullopt);  // the timer's firing is logged, not thrown
  // Drain, advance past the zero delay, then drain again: the timer fires, and afterwards no timer
  // remains pending.
  kw::testing::drainMain();
  clock_.advanceSeconds(0.01);
  kw::testing::drainMain();
  EXPECT_FALSE(scheduler->hasPendingTimer());
}

}  // namespace
