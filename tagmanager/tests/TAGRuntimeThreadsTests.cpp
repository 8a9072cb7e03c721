// Evaluations from several threads at once: typed getters whose macros push after evaluation,
// and pushed events whose listener fires tags that write into the data layer. The lock order
// (the data layer's push lock before the runtime's lock) keeps them from waiting on each
// other for ever; a deadline turns a hang into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/tests/TAGDataLayerTest.h"
#include "tagmanager/tests/TAGRuntimeTestSupport.h"

namespace {

using tagtest::BlockListener;
using tagtest::call;
using tagtest::RecordingFunction;
using tagtest::RecordingLogger;
using tagtest::ref;
using tagtest::str;
using Arguments = TAGFunctionCallImplementation::Arguments;
using KeySet = TAGFunctionCallImplementation::KeySet;

// Each getter thread reads "static" and "moving" this many times, and the pusher pushes this many
// "go" events. The end of the test expects exactly this many tag firings.
constexpr int kRounds = 300;

TEST(TAGRuntimeThreadsTest, GettersAndEventsOnThreeThreadsFinish) {
  // Installed before the runtime exists, so it captures messages from all three threads; the last
  // loop fails on any error or warning line.
  auto logger = RecordingLogger::install();
  std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::init();
  std::shared_ptr<TAGRuntime> runtime;

  // Atomic because both getter threads evaluate "moving" at once.
  std::atomic<int> counter{0};
  auto counting = std::make_shared<RecordingFunction>(
      "_count", KeySet{}, false, [&](const Arguments&) { return tagtest::integer(++counter); });
  // Answers the name of the event being evaluated, or "" outside one; the rule compares this with
  // "go".
  auto event = std::make_shared<RecordingFunction>("_ev", KeySet{}, false, [&](const Arguments&) {
    return str(runtime->currentEventName().value_or(""));
  });
  // Reads the data-layer key named by its "name" argument; the "read" macro points it at
  // "written", the key the writer sets.
  auto reader = std::make_shared<RecordingFunction>(
      "_read", KeySet{"name"}, false, [&](const Arguments& arguments) {
        std::optional<kw::Value> value =
            dataLayer->get(TAGTypes::text(TAGTypes::valueToString(arguments.at("name").get())));
        return str(value ? value->description() : "");
      });
  // A tag that writes into the data layer, as a data-layer write tag does.
  auto writer =
      std::make_shared<RecordingFunction>("_write", KeySet{}, false, [&](const Arguments&) {
        // This push is made while tags run inside the listener of another push, so a push nests in
        // an evaluation.
        dataLayer->push(kw::dict({{"written", 1}}));
        return str("");
      });
  auto tag = RecordingFunction::tag("_tag");
  auto equals = RecordingFunction::equals("_teq");
  auto constant = RecordingFunction::constant("_tc", true);

  TAGExpandedResourceBuilder builder = TAGExpandedResource::builder();
  // The first list holds the predicate (the "event" macro equals "go"); the third holds the tags
  // it fires, "_tag" with "seen" from macro "read", then "_write".
  builder.addRule(std::make_shared<const TAGExpandedRule>(
      TAGExpandedRule::Calls{call("_teq", "", {{"arg0", ref("event")}, {"arg1", str("go")}})},
      TAGExpandedRule::Calls{},
      TAGExpandedRule::Calls{call("_tag", "", {{"seen", ref("read")}}), call("_write")},
      TAGExpandedRule::Calls{}, TAGExpandedRule::Calls{}, TAGExpandedRule::Calls{}));
  builder.addMacro(call("_ev", "event"));
  builder.addMacro(call("_read", "read", {{"name", str("written")}}));
  builder.addMacro(call("_tc", "static", {{"value", str("s")}},
                        tagtest::map({{str("fromStatic"), str("yes")}})));
  // After each evaluation this pushes fromMoving with the current "read" value, so getter threads
  // push into the data layer too.
  builder.addMacro(call("_count", "moving", {}, tagtest::map({{str("fromMoving"), ref("read")}})));
  runtime = TAGRuntime::runtimeWithResource(builder.build(), dataLayer, nullptr, nullptr);
  for (const auto& macro : {counting, event, reader, constant}) runtime->addMacro(macro);
  runtime->addPredicate(equals);
  runtime->addTrackingTag(tag);
  runtime->addTrackingTag(writer);

  // A weak capture keeps the listener, held by the data layer, from keeping the runtime alive.
  std::weak_ptr<TAGRuntime> weak = runtime;
  dataLayer->registerListener(BlockListener::make([weak](const kw::Dictionary& update) {
    auto found = update.find("event");
    // Only updates that carry "event" evaluate tags. The pushes of {written}, fromStatic and
    // fromMoving have none, so they fire nothing.
    if (auto strong = weak.lock(); strong && found != update.end()) {
      strong->evaluateTags(found->second.stringValue());
    }
  }));

  auto text = [&](const std::string& name) {
    return TAGTypes::text(
        TAGTypes::valueToString(runtime->evaluateMacroReference(name)->value().get()));
  };
  auto getter = [&] {
    int64_t last = 0;
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(text("static"), "s");
      // Each thread sees the shared count rise.
      const int64_t moving = std::stoll(text("moving"));
      EXPECT_GT(moving, last);
      last = moving;
    }
  };
  auto pusher = [&] {
    for (int i = 0; i < kRounds; ++i) dataLayer->push(kw::dict({{"event", "go"}}));
  };
  std::vector<std::future<void>> workers;
  workers.push_back(std::async(std::launch::async, getter));
  workers.push_back(std::async(std::launch::async, getter));
  workers.push_back(std::async(std::launch::async, pusher));
  for (std::future<void>& worker : workers) {
    // Abort instead of failing: a future from std::async blocks in its destructor until the task
    // ends, so a hung thread would hang the test.
    if (worker.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      std::fprintf(stderr, "evaluations did not finish: a lock-order deadlock\n");
      std::abort();
    }
    // Rethrows any exception raised inside the worker.
    worker.get();
  }

  // Each "go" push fires the rule once, and the writer's pushes carry no event, so they add no
  // firings.
  EXPECT_EQ(tag->callCount(), static_cast<size_t>(kRounds));
  EXPECT_EQ(writer->callCount(), static_cast<size_t>(kRounds));
  EXPECT_EQ(dataLayer->get("fromStatic"), kw::Value("yes"));
  EXPECT_EQ(dataLayer->get("written"), kw::Value(int64_t{1}));
  EXPECT_TRUE(dataLayer->get("fromMoving").has_value());
  // "static" is evaluated 2 × kRounds times but its function is called once, so the runtime reuses
  // a constant's result.
  EXPECT_EQ(constant->callCount(), 1u);
  for (const std::string& line : logger->messages()) {
    EXPECT_NE(line[0], 'E') << line;
    EXPECT_NE(line[0], 'W') << line;
  }
}

}  // namespace
