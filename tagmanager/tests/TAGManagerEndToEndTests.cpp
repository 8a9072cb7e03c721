// The tag manager end to end, as an application would use it: a test bundle, a container
// server, a pixel host and an analytics collection server on 127.0.0.1, real files in a
// temporary device root, and a ManualClock for the refresh schedule.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "analytics/GAI.h"
#include "analytics/GAIBatchingDispatcher.h"
#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAITracker.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Gate.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/RefusingPort.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "tagmanager/container/TAGContainerOpener.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/hits/TAGDispatcher.h"
#include "tagmanager/tests/TAGContainerTestSupport.h"
#include "tagmanager/tests/TAGDataLayerTest.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"
#include "tagmanager/tests/TAGHitTestSupport.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

// Appends a Boolean to the fixture's value table and returns its index, value_size() - 1; the
// first value added gets index 0. Properties refer to values by this index.
int32_t booleanValue(tagtest::ResourceFixture& fixture, bool truth) {
  TAGPValue* value = fixture.resource.add_value();
  value->set_type(TAGPValue::Boolean);
  value->set_boolean(truth);
  return fixture.resource.value_size() - 1;
}

// KW-C1 as the server serves it: a greeting, and on "purchase" a pixel (once), a transaction
// and a data-layer write.
TAGPResource purchaseResource(const std::string& pixelUrl) {
  // One resource with two macros, one predicate, three tags and the rule that ties them together.
  tagtest::ResourceFixture f;
  const int32_t function = f.key("function");
  const int32_t name = f.key("instance_name");
  // The "_e" macro named "evt" is what the predicate below reads through a macro reference.
  f.macro({f.property(function, f.functionId("_e")), f.property(name, f.string("evt"))});
  f.macro({f.property(function, f.functionId("_c")), f.property(name, f.string("greeting")),
           f.property(f.key("value"), f.string("hello from the server"))});
  // Holds when the evt macro's value equals "purchase".
  const int32_t isPurchase =
      f.predicate({f.property(function, f.functionId("_eq")),
                   f.property(f.key("arg0"), f.macroReference(f.string("evt"))),
                   f.property(f.key("arg1"), f.string("purchase"))});
  // Marked "unrepeatable", so the test's second purchase must send no second pixel request.
  const int32_t pixel = f.tag({f.property(function, f.functionId("_img")),
                               f.property(f.key("url"), f.string(pixelUrl)),
                               f.property(f.key("unrepeatable"), f.string("once"))});
  // The test later finds "t=transaction" and "ti=T-9", taken from the pushed event, in what
  // reaches the analytics server.
  const int32_t transaction = f.tag({f.property(function, f.functionId("_ua")),
                                     f.property(f.key("track_transaction"), booleanValue(f, true)),
                                     f.property(f.key("account"), f.string("UA-77-1"))});
  const int32_t written = f.map({f.string("purchased")}, {f.string("yes")});
  // Writes {"purchased": "yes"} into the data layer when the rule fires.
  const int32_t write = f.tag(
      {f.property(function, f.functionId("_dlw")), f.property(f.key("value"), f.list({written}))});
  // All three tags are added only when the one positive predicate holds, that is, on a "purchase"
  // event.
  TAGPRule* rule = f.resource.add_rule();
  rule->add_positive_predicate(isPurchase);
  rule->add_add_tag(pixel);
  rule->add_add_tag(transaction);
  rule->add_add_tag(write);
  f.resource.set_version("12");
  return f.resource;
}

// Counts containerAvailable calls and keeps the last container handed over; count is atomic so the
// test's polling loop can read it while it is written.
class CountingNotifier : public TAGContainerOpenerNotifier {
 public:
  void containerAvailable(const std::shared_ptr<TAGContainer>& container) override {
    ++count;
    last = container;
  }
  std::atomic<int> count{0};
  std::shared_ptr<TAGContainer> last;
};

class TAGManagerEndToEndTest : public kw::testing::DeviceRootTest {
 protected:
  // Order matters: the device root and the manual clock come first, so everything created later
  // stores files and schedules timers on them. Reachability is forced on, and the analytics
  // endpoints point at analytics_, so hits go to the local server.
  void SetUp() override {
    DeviceRootTest::SetUp();
    clock_ = std::make_unique<kw::ScopedManualClock>();
    logger_ = tagtest::RecordingLogger::install();
    kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(
        GAICollectionEndpoints{analytics_.baseUrl(), analytics_.baseUrl()});
    // The shared senders are reset, so no hit or setting from an earlier test carries over.
    GAI::sharedInstance().reset();
    TAGDispatcher::resetForTesting();
    ::setenv("DadozaTagManagerEndpoint", containers_.baseUrl().c_str(), 1);
    // KW-C2 gets a JSON default in the test bundle; the container server answers 404 for it.
    std::ofstream(bundle_.path() / "KW-C2.json") << R"({"greeting": "hello from json"})";
    pixels_.on("GET", "/px", Reply{});
    // Only a first-time KW-C1 request gets a resource. Any other id, or a KW-C1 request naming
    // fingerprint fp-1, gets 404, which is how the test forces a failed refresh after the first
    // download.
    containers_.on("GET", "/r", [this](const RecordedRequest& request) {
      Reply reply;
      if (request.queryParameter("id") != "KW-C1" || request.queryParameter("pv") == "fp-1") {
        reply.status = 404;
        return reply;
      }
      TAGPSupplementedResource answer;
      *answer.mutable_resource() = purchaseResource(pixels_.url("/px?from=kw"));
      answer.set_fingerprint("fp-1");
      // Once applied, the experiment supplemental pushes {"variant": "b"} into the data layer, as
      // the test checks right after the first download.
      TAGPSupplemental* supplemental = answer.add_supplemental();
      supplemental->set_name("gaExperiment:abc");
      *supplemental->mutable_experiment_supplemental()->add_value_to_push() =
          *tagtest::map({{tagtest::str("variant"), tagtest::str("b")}});
      reply.body = answer.SerializeAsString();
      return reply;
    });
  }
  // Reverse order: the manager and dispatcher stop and the dispatcher thread finishes before the
  // endpoints, reachability and clock they use are removed, and the device root goes last.
  void TearDown() override {
    TAGManager::resetForTesting();
    TAGDispatcher::resetForTesting();
    tag_test::drainDispatcherThread();
    ::unsetenv("DadozaTagManagerEndpoint");
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(std::nullopt);
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
    clock_.reset();
    DeviceRootTest::TearDown();
  }
  // Draining the main queue lets pending work run; moving the manual clock 1 ms then fires timers
  // due now, such as a load scheduled at the current time.
  void startDueLoads() {
    kw::testing::drainMain();
    clock_->advanceSeconds(0.001);
  }

  kw::testing::ScopedBundle bundle_;
  // As members, the servers already listen when SetUp reads their URLs.
  LocalHttpServer containers_, pixels_, analytics_;
  std::unique_ptr<kw::ScopedManualClock> clock_;
  std::shared_ptr<tagtest::RecordingLogger> logger_;
};

TEST_F(TAGManagerEndToEndTest, OpenFireDispatchRefreshAndRestart) {
  const auto manager = TAGManager::instance();

  // KW-C2 answers from its JSON default before any download.
  auto c2Notifier = std::make_shared<CountingNotifier>();
  // Refresh mode 0 with no timeout, so the container is usable at once from its bundle default,
  // before any download.
  TAGContainerOpener::openContainerWithId("KW-C2", manager, 0, std::nullopt, c2Notifier);
  const auto c2 = manager->getContainerById("KW-C2");
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->stringForKey("greeting"), "hello from json");
  EXPECT_TRUE(c2->isDefault());

  // KW-C1 waits for a fresh container: the download.
  auto c1Notifier = std::make_shared<CountingNotifier>();
  // Mode 1 with a 5 second timeout waits for a fresh container; nothing loads until the test moves
  // the clock.
  TAGContainerOpener::openContainerWithId("KW-C1", manager, 1, 5.0, c1Notifier);
  const auto opened = manager->getContainerById("KW-C1");
  ASSERT_TRUE(opened);
  // Wait until the load is scheduled, then make it due.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return tagtest::loadIsDue(*opened); }));
  startDueLoads();
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return c1Notifier->count == 1; }));
  const auto c1 = c1Notifier->last;
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->stringForKey("greeting"), "hello from the server");
  RecordedRequest first;
  // Keeps the last KW-C1 request; at this point that is the first download.
  for (const RecordedRequest& request : containers_.requests()) {
    if (request.queryParameter("id") == "KW-C1") first = request;
  }
  EXPECT_EQ(first.path, "/r");
  // No pv yet, because no fingerprint has been saved.
  EXPECT_EQ(first.query, "id=KW-C1&v=i78780548");
  EXPECT_EQ(manager->dataLayer()->get("variant"), kw::Value("b"));

  // A purchase fires the pixel, the transaction and the data-layer write.
  const kw::Dictionary purchase = tagtest::map(R"({"event": "purchase", "transactionId": "T-9",
      "transactionTotal": 12.5, "transactionProducts": [{"name": "Tea", "sku": "t1",
      "price": 2.5, "quantity": 2}]})");
  manager->dataLayer()->push(purchase);
  // The rule runs inside push, so the data-layer write is visible at once, before any dispatch.
  EXPECT_EQ(manager->dataLayer()->get("purchased"), kw::Value("yes"));

  // The pixel and the transaction hit wait in their queues until dispatch sends them.
  manager->dispatch();
  ASSERT_TRUE(pixels_.waitForRequests(1));
  ASSERT_TRUE(analytics_.waitForRequests(1));
  const RecordedRequest pixel = pixels_.requests()[0];
  EXPECT_EQ(pixel.query, "from=kw");
  EXPECT_EQ(pixel.header("User-Agent"), TAGDispatchUtil::userAgentString());
  std::string analyticsWire;
  // Analytics parameters may travel in the query or the body, so both are searched.
  for (const RecordedRequest& request : analytics_.requests()) {
    analyticsWire += request.query + request.body;
  }
  EXPECT_NE(analyticsWire.find("t=transaction"), std::string::npos);
  EXPECT_NE(analyticsWire.find("ti=T-9"), std::string::npos);

  // A repeat does not send the unrepeatable pixel again.
  manager->dataLayer()->push(purchase);
  manager->dispatch();
  // The dispatcher thread finishes the second dispatch before counting, so a late second pixel
  // would be seen.
  tag_test::settleDispatcherThread();
  EXPECT_EQ(pixels_.requestCount(), 1u);

  // The download was saved; twelve hours later the request names its fingerprint, and the
  // 404 brings a retry an hour later.
  const std::string saved = kw::applicationSupportDirectory() + "/Dadoza/TagManager/resource_KW-C1";
  // The file is written asynchronously, so the test waits for it before moving the clock.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return kw::FileManager::fileExists(saved); }));
  auto c1Requests = [&] {
    std::vector<std::string> queries;
    for (const RecordedRequest& request : containers_.requests()) {
      if (request.queryParameter("id") == "KW-C1") queries.push_back(request.query);
    }
    return queries;
  };
  // Twelve hours later, the refresh is due and its request carries pv=fp-1, which the server
  // answers with 404. The retry is then scheduled 3600000 ms, one hour, ahead.
  clock_->advanceSeconds(12 * 3600);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return c1Requests().size() == 2; }));
  EXPECT_EQ(c1Requests()[1], "id=KW-C1&v=i78780548&pv=fp-1");
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    const std::optional<double> retry = tagtest::pendingLoadDelay(*c1);
    return retry && *retry == 3600000.0;
  }));
  // The failed refresh neither notifies again nor replaces the content already loaded.
  EXPECT_EQ(c1Notifier->count, 1);
  EXPECT_EQ(c1->stringForKey("greeting"), "hello from the server");

  // Another process on the same device root starts from the saved file.
  const int status =
      kw::testing::runHiddenCase("TAGManagerEndToEndChild.DISABLED_StartsFromTheSavedFile",
                                 {{"KW_TAG_E2E_ROOT", root().string()}});
  // runHiddenCase returns a wait status: the child must exit normally with code 0, meaning its
  // test passed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs only as the child of OpenFireDispatchRefreshAndRestart, which passes the device root in
// KW_TAG_E2E_ROOT; gtest runs DISABLED_ tests only when asked to.
TEST(TAGManagerEndToEndChild, DISABLED_StartsFromTheSavedFile) {
  const char* root = std::getenv("KW_TAG_E2E_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by the end-to-end test only";
  kw::DeviceRoot::setPath(root);
  // The endpoint refuses connections, so no download can succeed and the content can come only
  // from the saved file.
  kw::testing::RefusingPort nowhere;
  ::setenv("DadozaTagManagerEndpoint", nowhere.url().c_str(), 1);
  auto future = TAGContainerOpener::openContainerWithId("KW-C1", TAGManager::instance(), 0, 30.0);
  ASSERT_TRUE(future);
  // Blocks until the opener hands over a container.
  const auto container = future->get();
  ASSERT_TRUE(container);
  // Not the default, so the saved download was used.
  EXPECT_FALSE(container->isDefault());
  EXPECT_EQ(container->stringForKey("greeting"), "hello from the server");
  TAGManager::resetForTesting();
}

TEST_F(TAGManagerEndToEndTest, CloseDuringALoadLeavesTheContainerClosed) {
  auto gate = std::make_shared<kw::testing::Gate>();
  // The gate holds the server's answer, so close() happens while the request is in flight.
  containers_.on("GET", "/r", [gate](const RecordedRequest&) {
    gate->wait();
    Reply reply;
    reply.body = tagtest::answerWith(tagtest::constantsResource({{"greeting", "late"}}), "fp")
                     .SerializeAsString();
    return reply;
  });
  const auto manager = TAGManager::instance();
  auto callback = std::make_shared<tagtest::RecordingContainerCallback>();
  const auto container = manager->openContainerById("KW-C3", callback);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return tagtest::loadIsDue(*container); }));
  startDueLoads();
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return containers_.requestCount() == 1; }));
  // Closed before the answer arrives, so the late "greeting": "late" must be neither applied nor
  // saved.
  container->close();
  gate->release();
  ASSERT_TRUE(kw::testing::spinMainUntil(
      [&] { return logger_->contains("V Load resource from network finished"); }));
  // A closed container answers "" and logs an error instead of serving content.
  EXPECT_EQ(container->stringForKey("greeting"), "");
  EXPECT_TRUE(logger_->contains("E stringForKey called for closed container"));
  EXPECT_FALSE(manager->getContainerById("KW-C3"));
  // The callback sees the first load begin and fail and a second begin, and never a success.
  EXPECT_EQ(callback->events(), (std::vector<std::string>{"begin 0", "failure 0 0", "begin 1"}));
  EXPECT_FALSE(kw::FileManager::fileExists(kw::applicationSupportDirectory() +
                                           "/Dadoza/TagManager/resource_KW-C3"));
}

// The dispatch with a completion handler asks the analytics tracker first and hands the
// handler to the hit dispatcher only when the tracker had nothing to send; without a handler
// it asks both.
TEST_F(TAGManagerEndToEndTest, DispatchWithACompletionHandlerAsksThePixelsOnlyAfterAnEmptyTracker) {
  // Both analytics paths reply empty, so tracker hits succeed.
  for (const char* path : {"/collect", "/batch"}) analytics_.on("POST", path, Reply{});
  const auto manager = TAGManager::instance();
  tag_test::Collector<GAIDispatchResult> results;
  const auto handler = [&](GAIDispatchResult result) { results.add(result); };

  // Nothing for the tracker: the hit dispatcher sends the pixel and reports it.
  TAGDispatcher::instance()->sendHitToUrl(pixels_.url("/px?n=1"));
  tag_test::drainDispatcherThread();
  // The tracker has nothing to send, so the handler goes to the hit dispatcher and gets its
  // result.
  manager->dispatchWithCompletionHandler(handler);
  ASSERT_TRUE(results.waitFor(1));
  EXPECT_EQ(results.values()[0], kGAIDispatchGood);
  ASSERT_TRUE(pixels_.waitForRequests(1));

  // A screen view for the tracker: the handler has the tracker's result; the pixel waits.
  TAGDispatcher::instance()->sendHitToUrl(pixels_.url("/px?n=2"));
  tag_test::drainDispatcherThread();
  GAI::sharedInstance().trackerWithTrackingId("UA-77-1")->send(
      GAIDictionaryBuilder::createScreenView()->build());
  // Now the tracker has a hit, so the handler gets the tracker's result and the pixel stays
  // queued.
  manager->dispatchWithCompletionHandler(handler);
  ASSERT_TRUE(results.waitFor(2));
  EXPECT_EQ(results.values()[1], kGAIDispatchGood);
  EXPECT_EQ(analytics_.requestCount(), 1u);
  // After the dispatcher thread settles, the pixel count is still 1: n=2 was not sent.
  tag_test::settleDispatcherThread();
  EXPECT_EQ(pixels_.requestCount(), 1u);

  // Without a handler both are asked.
  manager->dispatchWithCompletionHandler(nullptr);
  ASSERT_TRUE(pixels_.waitForRequests(2));
  EXPECT_EQ(pixels_.requests()[1].query, "n=2");
  EXPECT_EQ(results.size(), 2u);
}

TEST_F(TAGManagerEndToEndTest, TheDispatchIntervalIsSetOnBothSenders) {
  const auto manager = TAGManager::instance();
  // One setter reaches the manager, the hit dispatcher and the analytics instance.
  manager->setDispatchInterval(42.5);
  EXPECT_EQ(manager->dispatchInterval(), 42.5);
  EXPECT_EQ(TAGDispatcher::instance()->dispatchInterval(), 42.5);
  EXPECT_EQ(GAI::sharedInstance().dispatchInterval(), 42.5);
}

// Forgetting the shared manager leaves the old one working on its own; the next one starts
// afresh, with a data layer and containers of its own.
TEST_F(TAGManagerEndToEndTest, ClearingTheSharedManagerStartsANewOneNextTime) {
  const auto first = TAGManager::instance();
  first->setRefreshMode(1);
  const auto container = first->openContainerById("KW-C2", nullptr);
  ASSERT_TRUE(container);
  // After clearing, instance() builds a new manager and keeps returning it, while the old one
  // keeps its own data layer and containers.
  TAGManager::clearManagerInstance();
  const auto second = TAGManager::instance();
  EXPECT_NE(second, first);
  EXPECT_EQ(TAGManager::instance(), second);
  EXPECT_NE(second->dataLayer(), first->dataLayer());
  EXPECT_FALSE(second->getContainerById("KW-C2"));
  EXPECT_EQ(first->getContainerById("KW-C2"), container);
  EXPECT_EQ(container->stringForKey("greeting"), "hello from json");
  // The new manager has no KW-C2, so it opens its own while the first is still open.
  EXPECT_TRUE(second->openContainerById("KW-C2", nullptr));
  container->close();
}

// The manager's listener hands the event's description to every open container, whatever
// kind of value the event is.
TEST_F(TAGManagerEndToEndTest, AnEventThatIsNotAStringIsEvaluatedByItsDescription) {
  const auto manager = TAGManager::instance();
  manager->setRefreshMode(1);
  const auto container = manager->openContainerById("KW-C2", nullptr);
  ASSERT_TRUE(container);
  using tagtest::call;
  using tagtest::str;
  // Every event writes {"seen": <the event's name>}.
  container->setupEvaluatorsWithExpandedResource(tagtest::resourceWith(
      {tagtest::ruleFiring({}, {call("_dlw", "",
                                     {{"value", tagtest::list({tagtest::map(
                                                    {{str("seen"), tagtest::ref("event")}})})}})})},
      {call("_e", "event")}));
  struct Case {
    kw::Value event;
    std::string seen;
  };
  // 42 → "42", 2.5 → "2.5", true → "1", a null value → "<null>", and an array → its own
  // description.
  const Case cases[] = {
      {kw::Value(int64_t{42}), "42"},
      {kw::Value(2.5), "2.5"},
      {kw::Value(true), "1"},
      {kw::Value(), "<null>"},
      {kw::Value(kw::Array{kw::Value("a")}), kw::Value(kw::Array{kw::Value("a")}).description()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    // The push evaluates the rules at once, so "seen" can be read on the next line.
    manager->dataLayer()->push(kw::dict({{"event", c.event}}));
    EXPECT_EQ(manager->dataLayer()->get("seen"), kw::Value(c.seen));
  }
}

}  // namespace
