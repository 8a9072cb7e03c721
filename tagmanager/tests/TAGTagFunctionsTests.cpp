// The pixel and data-layer write tags: the URLs they build, the unrepeatable ids kept across
// processes, and a pixel fired by a runtime's rule that the dispatcher really sends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/DeviceRoot.h"
#include "platform/net/NetworkReachability.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "tagmanager/functions/TAGArbitraryPixel.h"
#include "tagmanager/functions/TAGDataLayerWrite.h"
#include "tagmanager/hits/TAGDispatcher.h"
#include "tagmanager/support/TAGPropertyListUtil.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"
#include "tagmanager/tests/TAGHitTestSupport.h"

namespace {

using tagtest::integer;
using tagtest::list;
using tagtest::str;

// Records the URLs handed to it. Thread-safe.
class RecordingHitSender : public TAGHitSender {
 public:
  // Appends under the lock, so hits sent from other threads are recorded without loss.
  void sendHitToUrl(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
  }
  // No logger is kept, and setLogger is ignored.
  std::shared_ptr<TAGLogger> logger() const override { return nullptr; }
  void setLogger(std::weak_ptr<TAGLogger>) override {}
  // Returns a copy taken under the lock, so callers compare it without holding the lock.
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

// The map value of text pairs, in the order given.
TAGPValuePtr pairs(std::initializer_list<std::pair<const char*, TAGPValuePtr>> entries) {
  // Keys and values go into parallel lists at matching positions, which keeps the given order in
  // the built URL.
  TAGPValue value;
  value.set_type(TAGPValue::Map);
  for (const auto& [key, item] : entries) {
    *value.add_map_key() = *str(key);
    *value.add_map_value() = *item;
  }
  return std::make_shared<const TAGPValue>(std::move(value));
}

bool fileHolds(const std::string& id) {
  std::optional<kw::Value> stored =
      TAGPropertyListUtil::readPropertyList(TAGArbitraryPixel::kPropertyListName);
  // False when the file is missing, is not a dictionary, or lacks the id.
  return stored && stored->isDictionary() && stored->asDictionary()->contains(id);
}

class TAGTagFunctionsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    logger = tagtest::RecordingLogger::install();
  }
  void TearDown() override {
    // Resets logging before the base teardown, undoing the logger installed in SetUp.
    TAGLog::resetForTesting();
    DeviceRootTest::TearDown();
  }

  std::shared_ptr<tagtest::RecordingLogger> logger;
  tagtest::LineReader lines{logger};
  std::shared_ptr<RecordingHitSender> sender = std::make_shared<RecordingHitSender>();
};

TEST_F(TAGTagFunctionsTest, ThePixelAppendsItsParametersAsTheQuery) {
  struct Case {
    const char* name;
    const char* url;
    TAGPValuePtr params;  // null: absent
    std::vector<std::string> sent;
    std::vector<std::string> lines;
  };
  const char* kNotList =
      "W ArbitraryPixel: additional params not a list: not sending partial hit: "
      "http://p.localhost/";
  const char* kNonMap =
      "W ArbitraryPixel: additional params contains non-map: not sending "
      "partial hit: http://p.localhost/";
  // Keys and values are percent-encoded (& as %26, space as %20, = as %3D). Maps follow list order
  // and keys follow map order. Parameters of the wrong shape send nothing and log a warning that
  // names the URL.
  const Case cases[] = {
      {"no parameters", "http://p.localhost/", nullptr, {"http://p.localhost/"}, {}},
      {"a URL without a query gets ?",
       "http://p.localhost/",
       list({pairs({{"a", str("1")}})}),
       {"http://p.localhost/?a=1"},
       {}},
      {"a URL with a query gets &",
       "http://p.localhost/?x=0",
       list({pairs({{"a", str("1")}})}),
       {"http://p.localhost/?x=0&a=1"},
       {}},
      {"an empty list leaves the bare separator",
       "http://p.localhost/",
       list({}),
       {"http://p.localhost/?"},
       {}},
      {"escapes, map order and list order",
       "http://p.localhost/",
       list({pairs({{"z", str("a&b")}, {"k y", str("c=d")}}), pairs({{"n", integer(5)}})}),
       {"http://p.localhost/?z=a%26b&k%20y=c%3Dd&n=5"},
       {}},
      {"parameters that are no list",
       "http://p.localhost/",
       pairs({{"a", str("1")}}),
       {},
       {kNotList}},
      {"a list holding a non-map",
       "http://p.localhost/",
       list({pairs({{"a", str("1")}}), str("b")}),
       {},
       {kNonMap}},
  };
  TAGArbitraryPixel pixel(sender);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sender is shared across cases, so only the URLs this case added are compared.
    auto before = sender->urls().size();
    TAGFunctionCallImplementation::Arguments properties{{"url", str(c.url)}};
    if (c.params) properties["additional_params"] = c.params;
    // A tag's result is always the default value; value() unwraps it.
    EXPECT_EQ(pixel.evaluate(properties).value(), TAGTypes::defaultValue())
        << "a tag has no result";
    const std::vector<std::string> all = sender->urls();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.sent);
    // Only lines logged since the previous call are compared.
    EXPECT_EQ(lines.newLines(), c.lines);
  }
}

TEST_F(TAGTagFunctionsTest, AnUnrepeatableIdSendsOnceAcrossThisAndEarlierProcesses) {
  // An earlier process sent "old".
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList(TAGArbitraryPixel::kPropertyListName,
                                                     kw::dict({{"old", "true"}})));
  TAGArbitraryPixel pixel(sender);
  auto fire = [&](const char* id, TAGPValuePtr params = nullptr) {
    TAGFunctionCallImplementation::Arguments properties{{"url", str("http://p.localhost/")}};
    if (id) properties["unrepeatable"] = str(id);
    if (params) properties["additional_params"] = params;
    pixel.evaluate(properties).ignore();
    return sender->urls().size();
  };
  // "old" is already in the file, so nothing is sent.
  EXPECT_EQ(fire("old"), 0u);
  // A failed firing does not record its id, so the next valid firing with "new" still sends.
  EXPECT_EQ(fire("new", str("not a list")), 0u) << "nothing sent";
  EXPECT_FALSE(TAGArbitraryPixel::idInCache("new")) << "and the id stays unrecorded";
  EXPECT_EQ(fire("new"), 1u);
  // The second firing with the same id is suppressed and the count stays at 1.
  EXPECT_EQ(fire("new"), 1u);
  EXPECT_EQ(fire(nullptr), 2u);
  EXPECT_EQ(fire(nullptr), 3u) << "without an id every firing sends";
  // Spins the main loop until the file holds "new", so the write is not assumed to have happened
  // yet.
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return fileHolds("new"); }));
  EXPECT_TRUE(fileHolds("old")) << "the file keeps the earlier process's id";

  // Another pixel object (another runtime) shares the ids.
  TAGArbitraryPixel other(sender);
  // The ids are shared across pixel objects, so the second object does not send "new" again.
  other.evaluate({{"url", str("http://p.localhost/")}, {"unrepeatable", str("new")}}).ignore();
  EXPECT_EQ(sender->urls().size(), 3u);
  // A cleared map finds the id in the file again.
  TAGArbitraryPixel::clearCache();
  EXPECT_FALSE(TAGArbitraryPixel::idInCache("zzz"));
  // After clearCache, the map no longer answers for ids, but idProcessed still finds "new" through
  // the file.
  EXPECT_TRUE(TAGArbitraryPixel::idProcessed("new"));
}

TEST_F(TAGTagFunctionsTest, DataLayerWritePushesMapsThenClearsThePrefix) {
  struct Case {
    const char* name;
    TAGPValuePtr value;
    TAGPValuePtr prefix;  // null: absent
    std::vector<std::string> pushedEvents;
    std::vector<std::string> clears;
  };
  // A lone map is not a list, so it pushes nothing, though its prefix is still cleared. Non-map
  // elements are skipped. The prefix is cleared after the pushes. A macro reference has no text,
  // so nothing is cleared and an error is logged.
  const Case cases[] = {
      {"two maps, first to last",
       list({pairs({{"event", str("one")}}), pairs({{"event", str("two")}})}),
       nullptr,
       {"one", "two"},
       {}},
      {"a single map is no list", pairs({{"event", str("one")}}), str("user."), {}, {"user."}},
      {"other elements are skipped",
       list({str("x"), pairs({{"event", str("three")}})}),
       nullptr,
       {"three"},
       {}},
      {"the prefix after the pushes",
       list({pairs({{"event", str("four")}})}),
       str("cart"),
       {"four"},
       {"cart"}},
      {"a prefix that has no text", list({}), tagtest::ref("unexpanded"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store and data layer for each case keeps events and clears from carrying over.
    auto store = std::make_shared<tagtest::RecordingStore>();
    auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
    // Answers the data layer's load with an empty set before the tag pushes.
    store->answerLoad({});
    std::vector<std::string> events;
    // Records the "event" of each pushed map, in push order.
    dataLayer->registerListener(tagtest::BlockListener::make([&](const kw::Dictionary& update) {
      if (auto event = update.find("event"); event != update.end()) {
        events.push_back(*event->second.asString());
      }
    }));
    TAGDataLayerWrite write(dataLayer);
    TAGFunctionCallImplementation::Arguments properties{{"value", c.value}};
    if (c.prefix) properties["clear_data_layer_prefix"] = c.prefix;
    EXPECT_EQ(write.evaluate(properties).value(), TAGTypes::defaultValue());
    EXPECT_EQ(events, c.pushedEvents);
    EXPECT_EQ(store->clears(), c.clears);
  }
  // Wrong shapes are ignored quietly; only the conversion of the text-less prefix logs.
  EXPECT_EQ(lines.newLines(),
            std::vector<std::string>{"E Trying to convert a macro reference to object"});
}

// A runtime's rule fires "_img" on an event; the shared dispatcher sends the GET.
TEST_F(TAGTagFunctionsTest, APixelFiredByARuleReachesTheServer) {
  kw::testing::LocalHttpServer server;
  server.on("GET", "/pixel", kw::testing::Reply{204, "", "text/plain", {}});
  // Forced reachable so the dispatcher sends; the last line of the test restores the real flags.
  kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
  // Starts from an empty dispatcher so hits from earlier tests are not dispatched.
  TAGDispatcher::resetForTesting();
  using tagtest::call;
  // The "ev" parameter is a macro reference, expanded to the current event when the tag fires.
  const TAGExpandedRulePtr onPurchase = tagtest::ruleFiring(
      {call("_eq", "", {{"arg0", tagtest::ref("event")}, {"arg1", str("purchase")}})},
      {call("_img", "",
            {{"url", str(server.url("/pixel?v=1"))},
             {"additional_params", list({tagtest::map({{str("item"), str("tea & cake")},
                                                       {str("ev"), tagtest::ref("event")}})})}})});
  auto runtime =
      TAGRuntime::runtimeWithResource(tagtest::resourceWith({onPurchase}, {call("_e", "event")}),
                                      TAGDataLayer::init(), nullptr, nullptr);
  // "browse" fails the predicate, so only "purchase" makes a hit.
  runtime->evaluateTags("browse");
  runtime->evaluateTags("purchase");
  // Waits for the dispatcher thread so the hit is queued before dispatching.
  tag_test::drainDispatcherThread();
  tag_test::Collector<GAIDispatchResult> results;
  TAGDispatcher::instance()->dispatchWithCallback([&](GAIDispatchResult r) { results.add(r); });
  ASSERT_TRUE(results.waitFor(1));
  EXPECT_EQ(results.values()[0], kGAIDispatchGood);
  ASSERT_TRUE(server.waitForRequests(1));
  const std::vector<kw::testing::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/pixel");
  // The URL's own "v=1" comes first and the parameters follow after '&'. "tea & cake" is escaped
  // as "tea%20%26%20cake".
  EXPECT_EQ(requests[0].query, "v=1&item=tea%20%26%20cake&ev=purchase");
  // Clears the dispatcher and reachability so later tests start clean.
  TAGDispatcher::resetForTesting();
  tag_test::drainDispatcherThread();
  kw::NetworkReachability::setFlagsForTesting(std::nullopt);
}

// --- unrepeatable ids across processes -------------------------------------------------------

constexpr const char* kChildRoot = "KW_TAG_PIXEL_CHILD_ROOT";
constexpr const char* kChildId = "KW_TAG_PIXEL_CHILD_ID";
// These exit codes differ from 0, from 1 and from the 2 the child uses when the id never reaches
// the file, so an ordinary test exit cannot pass for either result.
constexpr int kChildSent = 10;
constexpr int kChildNotSent = 11;

// The child: fires one pixel with the id it is given, waits until the id is in the file, and
// ends with kChildSent or kChildNotSent.
TEST(TAGPixelChild, DISABLED_FireOnce) {
  // The DISABLED_ prefix keeps this case out of normal runs. Without both variables it skips, so
  // only fireInChild, which sets them, runs it.
  const char* root = std::getenv(kChildRoot);
  const char* id = std::getenv(kChildId);
  if (!root || !id) GTEST_SKIP() << "run by the process tests only";
  // Points the child at the parent's device root, so both read and write the same id file.
  kw::DeviceRoot::setPath(root);
  auto sender = std::make_shared<RecordingHitSender>();
  TAGArbitraryPixel pixel(sender);
  pixel.evaluate({{"url", str("http://p.localhost/")}, {"unrepeatable", str(id)}}).ignore();
  const bool sent = sender->urls().size() == 1;
  // Waits for the file before exiting so the next process sees the id. _exit skips destructors and
  // the test framework's own exit code.
  if (!kw::testing::spinMainUntil([&] { return fileHolds(id); })) ::_exit(2);
  ::_exit(sent ? kChildSent : kChildNotSent);
}

class TAGPixelProcessTest : public kw::testing::DeviceRootTest {
 protected:
  // Runs the child with `id` on this test's device root; its exit status.
  int fireInChild(const std::string& id) {
    // Runs the named hidden case in a child process with the two variables set. -1 means it did
    // not run or ended by a signal.
    const int status = kw::testing::runHiddenCase("TAGPixelChild.DISABLED_FireOnce",
                                                  {{kChildRoot, root().string()}, {kChildId, id}});
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(TAGPixelProcessTest, AnIdRecordedByOneProcessIsHonouredByTheNext) {
  // The second child finds "campaign-1" in the file left by the first; a different id still sends.
  EXPECT_EQ(fireInChild("campaign-1"), kChildSent);
  EXPECT_EQ(fireInChild("campaign-1"), kChildNotSent);
  EXPECT_EQ(fireInChild("campaign-2"), kChildSent);
}

TEST_F(TAGPixelProcessTest, RecordingANewIdKeepsTheEarlierOnesInTheFile) {
  // The child must add "third" to the file while keeping the two ids written here.
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList(
      TAGArbitraryPixel::kPropertyListName, kw::dict({{"first", "true"}, {"second", "true"}})));
  EXPECT_EQ(fireInChild("third"), kChildSent);
  for (const char* id : {"first", "second", "third"}) EXPECT_TRUE(fileHolds(id)) << id;
}

}  // namespace
