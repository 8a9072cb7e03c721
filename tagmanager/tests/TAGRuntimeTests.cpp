/*
 * Tests TAGRuntime end to end. Each test builds an expanded resource from rules and macro calls,
 * makes a runtime with the built-in functions plus four recording functions, then evaluates macro
 * references or the tags of an event. It checks the results, how often each function ran, and the
 * warning and error lines the recording logger caught. The cases cover rule selection, macro
 * cycles, caching, push-after-evaluate, the current event name, reads from the data layer, and the
 * bounds on calls, bytes built and nesting.
 */
#include "tagmanager/runtime/TAGRuntime.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Exception.h"
#include "tagmanager/tests/TAGDataLayerTest.h"
#include "tagmanager/tests/TAGRuntimeTestSupport.h"

namespace {

using tagtest::BlockListener;
using tagtest::call;
using tagtest::fn;
using tagtest::RecordingFunction;
using tagtest::RecordingListener;
using tagtest::RecordingLogger;
using tagtest::ref;
using tagtest::str;
using Calls = TAGExpandedRule::Calls;

// Arguments follow the rule's constructor order: positive predicates, negative predicates, tags to
// add and remove, then macros to add and remove.
TAGExpandedRulePtr rule(Calls positive, Calls negative, Calls addTags, Calls removeTags = {},
                        Calls addMacros = {}, Calls removeMacros = {}) {
  return std::make_shared<const TAGExpandedRule>(positive, negative, addTags, removeTags, addMacros,
                                                 removeMacros);
}

// Rules and macros go into the builder in the given order. The macro order is the container order
// that decides between several selected calls.
TAGExpandedResourcePtr resourceOf(std::vector<TAGExpandedRulePtr> rules, Calls macros) {
  TAGExpandedResourceBuilder builder = TAGExpandedResource::builder();
  for (TAGExpandedRulePtr& r : rules) builder.addRule(std::move(r));
  for (TAGExpandedFunctionCallPtr& m : macros) builder.addMacro(std::move(m));
  return builder.build();
}

// Dereferences the result, so it is used only on results expected to hold a value.
std::string textOf(const TAGRuntime::ValueResult& result) {
  return TAGTypes::text(TAGTypes::valueToString(result->value().get()));
}

// A predicate call of the test's "_teq" over two texts.
TAGExpandedFunctionCallPtr equals(const std::string& a, const std::string& b) {
  // The empty instance name leaves the call without an "instance_name" property.
  return call("_teq", "", {{"arg0", str(a)}, {"arg1", str(b)}});
}

class TAGRuntimeTest : public ::testing::Test {
 protected:
  // Each test starts with a fresh recording logger and data layer, so no log line or data-layer
  // value carries over between tests.
  void SetUp() override {
    logger = RecordingLogger::install();
    dataLayer = TAGDataLayer::init();
  }

  // A runtime with the built-in functions and the test's: "_tc" (cacheable constant), "_nc"
  // (non-cacheable constant), "_teq" (predicate), "_tag" (tag).
  std::shared_ptr<TAGRuntime> make(TAGExpandedResourcePtr resource) {
    // The test functions are registered after the runtime is created, into the macro, predicate
    // and tracking-tag registries. A second function with an already registered name throws, as
    // the registration test shows.
    std::shared_ptr<TAGRuntime> runtime =
        TAGRuntime::runtimeWithResource(std::move(resource), dataLayer, nullptr, nullptr);
    runtime->addMacro(constant);
    runtime->addMacro(nonCacheable);
    runtime->addPredicate(equal);
    runtime->addTrackingTag(tag);
    return runtime;
  }

  // Lines logged since the last call, warnings and errors only.
  std::vector<std::string> newLines() {
    std::vector<std::string> all = logger->messages();
    std::vector<std::string> lines;
    for (size_t i = seen_; i < all.size(); ++i) {
      // Messages start with their level letter, and only 'E' and 'W' lines are kept.
      if (all[i][0] == 'E' || all[i][0] == 'W') lines.push_back(all[i]);
    }
    seen_ = all.size();
    return lines;
  }

  std::shared_ptr<RecordingLogger> logger;
  std::shared_ptr<TAGDataLayer> dataLayer;
  // Fresh per test. A test may replace one before make(), because make() registers whatever the
  // member holds at that moment.
  std::shared_ptr<RecordingFunction> constant = RecordingFunction::constant("_tc", true);
  std::shared_ptr<RecordingFunction> nonCacheable = RecordingFunction::constant("_nc", false);
  std::shared_ptr<RecordingFunction> equal = RecordingFunction::equals("_teq");
  std::shared_ptr<RecordingFunction> tag = RecordingFunction::tag("_tag");

 private:
  // Count of logger messages already returned by newLines().
  size_t seen_ = 0;
};

// With no rules, the only call named "m" is its default. No rule adds a tag, so "_tag" never runs.
TEST_F(TAGRuntimeTest, WithoutRulesMacrosTakeTheirDefaultCallAndNoTagFires) {
  auto runtime = make(resourceOf({}, {call("_tc", "m", {{"value", str("x")}})}));
  EXPECT_EQ(textOf(runtime->evaluateMacroReference("m")), "x");
  runtime->evaluateTags("duz.load");
  EXPECT_EQ(tag->callCount(), 0u);
  EXPECT_TRUE(newLines().empty());
}

TEST_F(TAGRuntimeTest, RulesChooseWhichTagsFire) {
  const TAGExpandedFunctionCallPtr always = call("_tag", "", {{"name", str("always")}});
  const TAGExpandedFunctionCallPtr negated = call("_tag", "", {{"name", str("negated")}});
  const TAGExpandedFunctionCallPtr removed = call("_tag", "", {{"name", str("removed")}});
  const TAGExpandedFunctionCallPtr failing = call("_tag", "", {{"name", str("failing")}});
  // This predicate would count a call if asked. Its zero count shows the runtime stopped at the
  // first negative predicate that held.
  auto counter = std::make_shared<RecordingFunction>(
      "_cnt", TAGFunctionCallImplementation::KeySet{}, true,
      [](const TAGFunctionCallImplementation::Arguments&) { return tagtest::boolean(true); });
  // Trace: rule 1 adds "always" and "removed". Rule 2 fails because equals("a","a") holds as a
  // negative predicate. Rule 3 holds and removes "removed". Rule 4 fails. Only "always" fires.
  auto runtime = make(resourceOf(
      {
          rule({}, {}, {always, removed}),
          // The first negative predicate holds: the rule fails before the second is asked.
          rule({}, {equals("a", "a"), call("_cnt")}, {negated}),
          rule({equals("a", "a")}, {}, {}, {removed}),
          rule({equals("a", "b")}, {}, {failing}),
      },
      {}));
  // Registered after make(), into the predicate registry next to "_teq".
  runtime->addPredicate(counter);
  runtime->evaluateTags("e");
  EXPECT_EQ(tag->texts("name"), (std::vector<std::string>{"always"}));
  EXPECT_EQ(counter->callCount(), 0u);
  EXPECT_TRUE(newLines().empty());
}

TEST_F(TAGRuntimeTest, SeveralSelectedCallsUseTheFirstInContainerOrder) {
  const TAGExpandedFunctionCallPtr first = call("_tc", "m", {{"value", str("first")}});
  const TAGExpandedFunctionCallPtr second = call("_tc", "m", {{"value", str("second")}});
  // The rules name the calls in the other order; the container lists `first` first.
  auto runtime = make(
      resourceOf({rule({}, {}, {}, {}, {second}), rule({}, {}, {}, {}, {first})}, {first, second}));
  EXPECT_EQ(textOf(runtime->evaluateMacroReference("m")), "first");
  EXPECT_EQ(newLines(), (std::vector<std::string>{"W Multiple macros active for macroName m"}));
}

TEST_F(TAGRuntimeTest, RemovedAndNotDefaultCallsLeaveAFailureWithoutMessage) {
  const TAGExpandedFunctionCallPtr selectable =
      call("_tc", "m", {{"value", str("x")}, {"not_default_macro", tagtest::boolean(true)}});
  // The rule's predicate fails, so the call is never added. "not_default_macro" also keeps it from
  // being the default, so "m" has no call at all and fails silently.
  auto runtime =
      make(resourceOf({rule({equals("a", "b")}, {}, {}, {}, {selectable})}, {selectable}));
  EXPECT_EQ(runtime->evaluateMacroReference("m"), TAGRuntime::failureValue());
  EXPECT_TRUE(newLines().empty());
}

TEST_F(TAGRuntimeTest, AMacroReferringToItselfFailsOnceAndStaysFailed) {
  // "m" refers to itself through its own "value" argument.
  auto runtime = make(resourceOf({}, {call("_tc", "m", {{"value", ref("m")}})}));
  EXPECT_EQ(runtime->evaluateMacroReference("m"), TAGRuntime::failureValue());
  EXPECT_EQ(newLines(),
            (std::vector<std::string>{"E Macro cycle detected.  Current macro "
                                      "reference: m.  Previous macro reference: (m)."}));
  // The second evaluation fails again with no new line, so the failure of the cycle is kept. "_tc"
  // never runs because its argument never resolves.
  EXPECT_EQ(runtime->evaluateMacroReference("m"), TAGRuntime::failureValue());
  EXPECT_TRUE(newLines().empty());
  EXPECT_EQ(constant->callCount(), 0u);
}

TEST_F(TAGRuntimeTest, FailuresInsidePropertiesFailTheCall) {
  struct Case {
    const char* name;
    TAGPValuePtr value;
    std::string firstLine;
  };
  // The map case defines "x", so its reference resolves. The failure comes from the map holding 3
  // keys against 2 values.
  const Case cases[] = {
      {"a list with a failing item", tagtest::list({str("a"), ref("missing")}),
       "E Invalid macro: missing"},
      {"a template with a failing token", TAGTypes::templateToValue({str("a"), ref("gone")}),
       "E Invalid macro: gone"},
      {"a map with 3 keys and 2 values",
       tagtest::map({{str("k1"), ref("x")}, {str("k2"), str("v")}}, {str("k3")}),
       "E Invalid serving value{type: Map map_key {"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = make(resourceOf(
        {}, {call("_tc", "m", {{"value", c.value}}), call("_tc", "x", {{"value", str("1")}})}));
    EXPECT_EQ(runtime->evaluateMacroReference("m"), TAGRuntime::failureValue());
    const std::vector<std::string> lines = newLines();
    ASSERT_FALSE(lines.empty());
    // Only the start of the first line is compared, since the map's line goes on to print the
    // whole value.
    EXPECT_EQ(lines[0].substr(0, c.firstLine.size()), c.firstLine);
    EXPECT_EQ(constant->callCount(), 0u);
  }
}

TEST_F(TAGRuntimeTest, FunctionFailuresAreLoggedAsTheyHappen) {
  struct Case {
    TAGExpandedFunctionCallPtr macro;
    std::string line;
  };
  // A call with an instance name but no "function" property, which call() cannot build.
  TAGExpandedFunctionCallBuilder withoutId = TAGExpandedFunctionCall::builder();
  withoutId.addPropertyWithValue(str("m"), "instance_name");
  // "_tc" lacks its required "value" key, and the line lists the keys it had. "_teq" is registered
  // only as a predicate, so as a macro it has no backing implementation.
  const Case cases[] = {
      {withoutId.build(), "E No function id in properties"},
      {call("_zz", "m"), "E _zz has no backing implementation."},
      {call("_tc", "m"),
       "E Incorrect keys for function _tc required (value) had (function, instance_name)"},
      {call("_teq", "m", {{"arg0", str("a")}, {"arg1", str("a")}}),
       "E _teq has no backing implementation."},
  };
  for (const Case& c : cases) {
    auto runtime = make(resourceOf({}, {c.macro}));
    EXPECT_EQ(runtime->evaluateMacroReference("m"), TAGRuntime::failureValue());
    EXPECT_EQ(newLines(), std::vector<std::string>{c.line});
  }
  // A name that no call carries fails with "Invalid macro".
  auto runtime = make(resourceOf({}, {}));
  EXPECT_EQ(runtime->evaluateMacroReference("nothing"), TAGRuntime::failureValue());
  EXPECT_EQ(newLines(), std::vector<std::string>{"E Invalid macro: nothing"});
}

TEST_F(TAGRuntimeTest, AnEscapedReferenceToAMissingMacroReadsAsEmptyText) {
  // The reference carries an escaping, so the missing macro is logged but reads as empty text. The
  // "_tc" call then succeeds with "" as its value.
  auto runtime =
      make(resourceOf({}, {call("_tc", "m", {{"value", ref("nope", {TAGPValue::EscapeUri})}})}));
  const TAGRuntime::ValueResult result = runtime->evaluateMacroReference("m");
  EXPECT_NE(result, TAGRuntime::failureValue());
  EXPECT_EQ(textOf(result), "");
  EXPECT_EQ(constant->texts("value"), std::vector<std::string>{""});
  EXPECT_EQ(newLines(), std::vector<std::string>{"E Invalid macro: nope"});
}

TEST_F(TAGRuntimeTest, StaticResultsAreCachedAndOthersEvaluatedEachTime) {
  // Three rounds of tags and references. The static predicate runs once. The tag and "_nc" run
  // each round. "_tc" runs twice, once for "static" and once for "outer", whose reference to
  // "static" is served from the cache.
  auto runtime = make(resourceOf(
      {rule({equals("a", "a")}, {}, {call("_tag")})},
      {call("_tc", "static", {{"value", str("s")}}), call("_nc", "moving", {{"value", str("m")}}),
       call("_tc", "outer", {{"value", ref("static")}})}));
  for (int i = 0; i < 3; ++i) {
    runtime->evaluateTags("e");
    EXPECT_EQ(textOf(runtime->evaluateMacroReference("static")), "s");
    EXPECT_EQ(textOf(runtime->evaluateMacroReference("moving")), "m");
    EXPECT_EQ(textOf(runtime->evaluateMacroReference("outer")), "s");
  }
  EXPECT_EQ(equal->callCount(), 1u);
  EXPECT_EQ(tag->callCount(), 3u);
  EXPECT_EQ(nonCacheable->callCount(), 3u);
  EXPECT_EQ(constant->callCount(), 2u);  // "static" and "outer" once each
  EXPECT_TRUE(runtime->evaluateMacroReference("static")->isStatic());
  EXPECT_FALSE(runtime->evaluateMacroReference("moving")->isStatic());
}

TEST_F(TAGRuntimeTest, StaticReferencesAreWrittenBackIntoTheCall) {
  // "_nc" makes "outer" itself not cacheable, while "inner" is static.
  const TAGExpandedFunctionCallPtr outer = call("_nc", "outer", {{"value", ref("inner")}});
  auto runtime = make(resourceOf({}, {outer, call("_tc", "inner", {{"value", str("v")}})}));
  EXPECT_EQ(textOf(runtime->evaluateMacroReference("outer")), "v");
  // After evaluation the call's "value" property holds "v" directly instead of the reference.
  EXPECT_EQ(outer->propertyForKey("value")->string(), "v");
}

TEST_F(TAGRuntimeTest, ValuesOverHalfTheCostLimitEvictEachOther) {
  // At 1000 characters both values fit in the cache: a, b, then a again from the cache, so 2
  // calls. Past half the limit, storing b evicts a, so a runs again and makes 3 calls.
  for (size_t size : {size_t{1000}, TAGRuntime::kCacheCostLimit / 2 + 1000}) {
    SCOPED_TRACE(size);
    // A fresh function per round, set before make() registers it, so each round's count starts at
    // zero.
    constant = RecordingFunction::constant("_tc", true);
    auto runtime =
        make(resourceOf({}, {call("_tc", "a", {{"value", str(std::string(size, 'a'))}}),
                             call("_tc", "b", {{"value", str(std::string(size, 'b'))}})}));
    for (const char* name : {"a", "b", "a"}) (void)runtime->evaluateMacroReference(name);
    EXPECT_EQ(constant->callCount(), size > TAGRuntime::kCacheCostLimit / 2 ? 3u : 2u);
  }
}

TEST_F(TAGRuntimeTest, PushAfterEvaluateReachesTheDataLayerEachTimeAlsoFromTheCache) {
  auto listener = std::make_shared<RecordingListener>();
  dataLayer->registerListener(listener);
  // The push list holds a map with a reference, a plain string and a plain map. Each evaluation
  // pushes both maps and warns once about the string.
  const TAGPValuePtr push = tagtest::list({tagtest::map({{str("seen"), ref("other")}}),
                                           str("not a map"), tagtest::map({{str("n"), str("2")}})});
  auto runtime = make(resourceOf({}, {call("_tc", "m", {{"value", str("v")}}, push),
                                      call("_tc", "other", {{"value", str("o")}})}));
  // The second evaluation of "m" comes from the cache, yet the push happens again. That gives 4
  // updates and 2 warnings, while "_tc" runs only twice.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(textOf(runtime->evaluateMacroReference("m")), "v");
  EXPECT_EQ(constant->callCount(), 2u);  // "m" and "other" once each
  const std::vector<kw::Value> updates = listener->updates();
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[0], kw::Value(tagtest::map("{\"seen\": \"o\"}")));
  EXPECT_EQ(updates[1], kw::Value(tagtest::map("{\"n\": \"2\"}")));
  // The cached pass pushes the same resolved map, with "other" read as "o".
  EXPECT_EQ(updates[2], updates[0]);
  EXPECT_EQ(dataLayer->get("seen"), kw::Value("o"));
  EXPECT_EQ(newLines(), (std::vector<std::string>{"W pushAfterEvaluate: value not a Map or List",
                                                  "W pushAfterEvaluate: value not a Map or List"}));
}

TEST_F(TAGRuntimeTest, TheEventNameIsSetOnlyWhileTagsAreEvaluated) {
  std::shared_ptr<TAGRuntime> runtime;
  std::vector<std::optional<std::string>> seen;
  // Records the current event name at each call. Being non-cacheable, it is asked at every
  // reference.
  auto event = std::make_shared<RecordingFunction>(
      "_te", TAGFunctionCallImplementation::KeySet{}, false,
      [&](const TAGFunctionCallImplementation::Arguments&) {
        // runtime is captured by reference and assigned before any evaluation can call this body.
        seen.push_back(runtime->currentEventName());
        return str(runtime->currentEventName().value_or("none"));
      });
  // Trace: on "go" the predicate reads the event name "go" and the tag's "name" reads "go". On
  // "stay" only the predicate asks and fails. Outside evaluateTags the name is unset, so "event"
  // gives "none".
  runtime = make(resourceOf({rule({call("_teq", "", {{"arg0", ref("event")}, {"arg1", str("go")}})},
                                  {}, {call("_tag", "", {{"name", ref("event")}})})},
                            {call("_te", "event")}));
  runtime->addMacro(event);
  EXPECT_EQ(runtime->currentEventName(), std::nullopt);
  runtime->evaluateTags("go");
  runtime->evaluateTags("stay");
  EXPECT_EQ(runtime->currentEventName(), std::nullopt);
  EXPECT_EQ(tag->texts("name"), std::vector<std::string>{"go"});
  EXPECT_EQ(textOf(runtime->evaluateMacroReference("event")), "none");
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"go", "go", "stay", std::nullopt}));
}

// Data-layer and event macros are read once per evaluation; a value is made again once the
// data layer has merged an update or the event has changed.
TEST_F(TAGRuntimeTest, DataLayerAndEventValuesAreMadeAgainWhenWhatTheyReadChanges) {
  // The starting price of 150 makes the outer rule's second predicate hold.
  dataLayer->push(tagtest::map("{\"price\": 150}"));
  std::shared_ptr<TAGRuntime> runtime;
  // Another thread's push is merged at once, between two tags (a push of this thread waits
  // for the end of the evaluation).
  auto write = std::make_shared<RecordingFunction>(
      "_write", TAGFunctionCallImplementation::KeySet{}, false,
      [&](const TAGFunctionCallImplementation::Arguments&) {
        // The push runs on another thread and is joined before the tag returns, so the next tag
        // already sees the price of 5.
        std::thread([&] { dataLayer->push(tagtest::map("{\"price\": 5}")); }).join();
        return str("written");
      });
  // Evaluates another event inside this one.
  auto nest =
      std::make_shared<RecordingFunction>("_nest", TAGFunctionCallImplementation::KeySet{}, false,
                                          [&](const TAGFunctionCallImplementation::Arguments&) {
                                            // Runs a nested event inside the outer one. Afterwards
                                            // the outer tags must see "outer" again.
                                            runtime->evaluateTags("inner");
                                            return str("nested");
                                          });
  const auto record = [](const char* macro) { return call("_tag", "", {{"name", ref(macro)}}); };
  // Expected trace: price 150, then 5 after the write. The event reads "outer", the nested event
  // records "inner" and price 5, and the last tag reads "outer" once the nested event ends.
  runtime =
      make(resourceOf({rule({call("_teq", "", {{"arg0", ref("evt")}, {"arg1", str("outer")}}),
                             call("_teq", "", {{"arg0", ref("price")}, {"arg1", str("150")}})},
                            {},
                            {record("price"), call("_write"), record("price"), record("evt"),
                             call("_nest"), record("evt")}),
                       rule({call("_teq", "", {{"arg0", ref("evt")}, {"arg1", str("inner")}})}, {},
                            {record("evt"), record("price")})},
                      {call("_v", "price", {{"name", str("price")}}), call("_e", "evt")}));
  // "_write" and "_nest" are registered as tracking tags so the rule's tag list can call them.
  runtime->addTrackingTag(write);
  runtime->addTrackingTag(nest);
  runtime->evaluateTags("outer");
  EXPECT_EQ(tag->texts("name"),
            (std::vector<std::string>{"150", "5", "outer", "inner", "5", "outer"}));
  EXPECT_TRUE(newLines().empty());
}

// A value made once still pushes its push-after-evaluate value at every reference.
TEST_F(TAGRuntimeTest, AReusedValuePushesAtEveryReference) {
  auto listener = std::make_shared<RecordingListener>();
  // Registered before the price push, so that push counts as the first of the 4 updates.
  dataLayer->registerListener(listener);
  dataLayer->push(tagtest::map("{\"price\": 7}"));
  auto runtime = make(resourceOf(
      {}, {call("_v", "price", {{"name", str("price")}}, tagtest::map({{str("seen"), str("y")}})),
           call("_nc", "three",
                {{"value", tagtest::list({ref("price"), ref("price"), ref("price")})}})}));
  const TAGRuntime::ValueResult three = runtime->evaluateMacroReference("three");
  ASSERT_EQ(three->value()->list_item_size(), 3);
  for (const TAGPValue& item : three->value()->list_item()) EXPECT_EQ(item.integer(), 7);
  EXPECT_EQ(listener->updates().size(), 4u);  // the price, then one push per reference
}

// A failure a tag returns, named or not, is logged with its reason; the other tags still run.
TEST_F(TAGRuntimeTest, AFailingTagFailsAloneAndThePushReturns) {
  struct Case {
    kw::Error failure;
    std::string line;
  };
  const Case cases[] = {
      {kw::Error::make("IllegalStateException", 0, "boom"),
       "E Function _throw threw an exception: IllegalStateException: boom"},
      {kw::Error::make("", 0, "plain"), "E Function _throw threw an exception: plain"},
  };
  for (const Case& c : cases) {
    // A fresh tag and data layer for each case, before make() picks them up, so names and updates
    // do not mix across cases.
    tag = RecordingFunction::tag("_tag");
    dataLayer = TAGDataLayer::init();
    auto thrower = std::make_shared<RecordingFunction>(
        "_throw", TAGFunctionCallImplementation::KeySet{}, false,
        [&](const TAGFunctionCallImplementation::Arguments&) -> kw::Result<TAGPValuePtr> {
          // Returns the case's error as the function's result. The second case's error has an
          // empty name, so its line shows the reason alone.
          return c.failure;
        });
    auto runtime = make(resourceOf({rule({}, {},
                                         {call("_tag", "", {{"name", str("one")}}), call("_throw"),
                                          call("_tag", "", {{"name", str("three")}})})},
                                   {}));
    runtime->addTrackingTag(thrower);
    // The container's listener: every event is handed to the runtime (which holds the data
    // layer, so the listener holds it weakly).
    std::weak_ptr<TAGRuntime> weak = runtime;
    // The weak capture keeps the data layer's listener from owning the runtime that owns the data
    // layer.
    dataLayer->registerListener(BlockListener::make([weak](const kw::Dictionary& update) {
      auto event = update.find("event");
      if (auto strong = weak.lock(); strong && event != update.end()) {
        strong->evaluateTags(event->second.stringValue());
      }
    }));
    // The push delivers event "go" to evaluateTags. The failure of "_throw" is logged and the push
    // still returns, with "one" and "three" fired around it.
    EXPECT_NO_THROW(dataLayer->push(tagtest::map("{\"event\": \"go\"}")));
    EXPECT_EQ(tag->texts("name"), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(thrower->callCount(), 1u);
    EXPECT_EQ(newLines(), std::vector<std::string>{c.line});
  }
}

// Forty non-cacheable macros, each referring twice to the one below: 2^40 calls as written.
TEST_F(TAGRuntimeTest, ADoublingFanOutEndsWithTheFailureValueAndOneLine) {
  Calls macros = {call("_nc", "m0", {{"value", str("x")}})};
  auto pair = std::make_shared<RecordingFunction>(
      "_pair", TAGFunctionCallImplementation::KeySet{}, false,
      [](const TAGFunctionCallImplementation::Arguments& arguments) {
        // Returns arg0 and ignores arg1. Both references are still resolved, which doubles the
        // work per level.
        return arguments.at("arg0");
      });
  for (int level = 1; level <= 40; ++level) {
    const std::string below = "m" + std::to_string(level - 1);
    macros.push_back(
        call("_pair", "m" + std::to_string(level), {{"arg0", ref(below)}, {"arg1", ref(below)}}));
  }
  auto runtime = make(resourceOf({}, macros));
  runtime->addMacro(pair);
  // Resolving "m40" would need about 2^40 calls, so evaluation stops once the call count passes
  // 10000.
  EXPECT_EQ(runtime->evaluateMacroReference("m40"), TAGRuntime::failureValue());
  EXPECT_EQ(newLines(), std::vector<std::string>{"E Evaluation ran more than 10000 function "
                                                 "calls; the rest of it fails"});
  // Nothing of the stopped evaluation was cached: a small macro still evaluates.
  EXPECT_EQ(textOf(runtime->evaluateMacroReference("m3")), "x");
}

// A small container can make one evaluation build far more than it holds: by naming a long
// value many times, by escaping it over and over, or by calls that each double it. Past the
// bound of bytes built the evaluation fails with one line; a smaller one of the same kind
// still evaluates.
TEST_F(TAGRuntimeTest, AnEvaluationBuildingTooManyBytesFailsWithOneLine) {
  // A List of `count` references to "long". With 1024 bytes each, 64 copies make 65536 bytes
  // against the 16384 bound, while 4 copies make 4096.
  auto copies = [&](size_t count) {
    std::vector<TAGPValue> items(count, *ref("long"));
    TAGPValue value;
    value.set_type(TAGPValue::List);
    value.set_contains_references(true);
    for (const TAGPValue& item : items) *value.add_list_item() = item;
    return std::make_shared<const TAGPValue>(std::move(value));
  };
  // Builds `length` "_enc" calls, each referring to the one below. The lowest refers to "long" and
  // the top one is named `top`. Doubling 1024 bytes six times gives 65536, while two times gives
  // 4096.
  auto chain = [](const std::string& top, int length) {
    Calls calls;
    for (int level = 1; level <= length; ++level) {
      const std::string name = level == length ? top : top + std::to_string(level);
      const std::string below = level == 1 ? "long" : top + std::to_string(level - 1);
      calls.push_back(call("_enc", name, {{"arg0", ref(below)}}));
    }
    return calls;
  };
  struct Case {
    std::string what;
    Calls macros;
  };
  std::vector<Case> cases = {
      {"copies in a list",
       {call("_nc", "large", {{"value", copies(64)}}),
        call("_nc", "small", {{"value", copies(4)}})}},
      {"escapings of one reference",
       {call("_nc", "large", {{"value", ref("long", std::vector<int32_t>(20, 12))}}),
        call("_nc", "small", {{"value", ref("long", std::vector<int32_t>(2, 12))}})}},
      {"calls that double their argument", chain("large", 6)},
  };
  // The small chain is appended to the doubling case, since chain() names its calls after `top`.
  for (const TAGExpandedFunctionCallPtr& small : chain("small", 2)) {
    cases.back().macros.push_back(small);
  }
  for (Case& c : cases) {
    // Every case gets the 1024-character "long" value as its base.
    c.macros.push_back(call("_tc", "long", {{"value", str(std::string(1024, '%'))}}));
    auto runtime = make(resourceOf({}, c.macros));
    runtime->setMaxBytesBuilt(16384);
    EXPECT_EQ(runtime->evaluateMacroReference("large"), TAGRuntime::failureValue()) << c.what;
    EXPECT_EQ(newLines(), std::vector<std::string>{"E Evaluation built more than 16384 bytes; "
                                                   "the rest of it fails"})
        << c.what;
    // A smaller evaluation of the same kind, in the same runtime, stays under the bound and logs
    // nothing.
    EXPECT_FALSE(runtime->evaluateMacroReference("small")->isFailure()) << c.what;
    EXPECT_TRUE(newLines().empty()) << c.what;
  }
}

TEST_F(TAGRuntimeTest, ALongChainOfMacrosStopsAtTheNestingLimit) {
  Calls macros = {call("_nc", "m0", {{"value", str("x")}})};
  // Each "m<n>" refers to "m<n-1>", so "m400" nests 400 macros deep.
  for (int level = 1; level <= 400; ++level) {
    macros.push_back(call("_nc", "m" + std::to_string(level),
                          {{"value", tagtest::ref("m" + std::to_string(level - 1))}}));
  }
  auto runtime = make(resourceOf({}, macros));
  EXPECT_EQ(runtime->evaluateMacroReference("m400"), TAGRuntime::failureValue());
  EXPECT_EQ(newLines(), std::vector<std::string>{"E Evaluation nested deeper than 256 levels; "
                                                 "the rest of it fails"});
  // After the stopped evaluation, a 50-deep chain still resolves to "x".
  EXPECT_EQ(textOf(runtime->evaluateMacroReference("m50")), "x");
}

// A value read from the data layer counts its own levels against the nesting bound of the
// evaluation that reads it: 100 levels fit near the top, not 100 macros down, where a shallow
// value still does.
TEST_F(TAGRuntimeTest, ValuesReadFromTheDataLayerCountAgainstTheNestingLimit) {
  kw::Dictionary update;
  // One level under the data layer's own maximum, so the push is accepted, as the next check
  // asserts.
  update.emplace("deep", tagtest::nestedMaps(TAGDataLayer::kMaxNesting - 1));
  update.emplace("shallow", tagtest::nestedMaps(1));
  dataLayer->push(update);
  ASSERT_TRUE(dataLayer->get("deep").has_value());
  // Per key, "<key>0" reads it and "<key>1" to "<key>100" each return the one before.
  Calls macros;
  // Per key, "<key>0" reads the value with "_v" and each higher level returns the one below.
  for (const std::string key : {"deep", "shallow"}) {
    macros.push_back(call("_v", key + "0", {{"name", str(key)}}));
    for (int level = 1; level <= 100; ++level) {
      macros.push_back(call("_nc", key + std::to_string(level),
                            {{"value", tagtest::ref(key + std::to_string(level - 1))}}));
    }
  }
  auto runtime = make(resourceOf({}, macros));
  struct Row {
    std::string key;
    int macrosDown;
    bool passes;
  } rows[] = {{"deep", 10, true}, {"deep", 100, false}, {"shallow", 100, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " read " + std::to_string(row.macrosDown) + " macros down");
    const TAGRuntime::ValueResult result =
        runtime->evaluateMacroReference(row.key + std::to_string(row.macrosDown));
    if (row.passes) {
      ASSERT_FALSE(result->isFailure());
      // A passing read returns the same object that was pushed.
      EXPECT_EQ(*TAGTypes::valueToObject(result->value().get()), update.at(row.key));
      EXPECT_TRUE(newLines().empty());
    } else {
      EXPECT_EQ(result, TAGRuntime::failureValue());
      EXPECT_EQ(newLines(), std::vector<std::string>{"E Evaluation nested deeper than 256 levels; "
                                                     "the rest of it fails"});
    }
  }
}

TEST_F(TAGRuntimeTest, RegistrationRefusesDuplicatesAndANullResource) {
  auto runtime = make(resourceOf({}, {}));
  try {
    // The runtime already registered a built-in "_c" as a macro, so a second one throws with this
    // name and reason.
    runtime->addMacro(RecordingFunction::constant("_c", true));  // the built-in "_c" is there
    FAIL() << "a second _c was registered";
  } catch (const kw::Exception& exception) {
    EXPECT_EQ(exception.name(), "IllegalArgumentException");
    EXPECT_EQ(exception.reason(), "Duplicate function type name: _c");
  }
  // An empty function id is refused as well.
  EXPECT_THROW(runtime->addPredicate(RecordingFunction::constant("", true)), kw::Exception);
  // The same name is accepted in the predicate registry, which is kept apart from the macro
  // registry.
  runtime->addPredicate(RecordingFunction::constant("_c", true));  // another registry
  // A null resource makes no runtime and logs an error instead of throwing.
  EXPECT_EQ(TAGRuntime::runtimeWithResource(nullptr, dataLayer, nullptr, nullptr), nullptr);
  EXPECT_EQ(newLines(), std::vector<std::string>{"E resource cannot be nil"});
}

TEST_F(TAGRuntimeTest, TheLookupTableKnowsRulesAndDefaults) {
  const TAGExpandedFunctionCallPtr added = call("_tc", "m", {{"value", str("a")}});
  const TAGExpandedFunctionCallPtr fallback = call("_tc", "m", {{"value", str("d")}});
  const TAGExpandedFunctionCallPtr later = call("_tc", "m", {{"value", str("l")}});
  // Excluded from default through "not_default_macro", here given as the text "true".
  const TAGExpandedFunctionCallPtr excluded =
      call("_tc", "m", {{"value", str("x")}, {"not_default_macro", str("true")}});
  const TAGExpandedRulePtr adding = rule({equals("a", "b")}, {}, {}, {}, {added});
  const TAGExpandedRulePtr removing = rule({}, {}, {}, {}, {}, {added});
  auto runtime = make(resourceOf({adding, removing}, {added, fallback, later, excluded}));
  const TAGRuntime::MacroLookup lookup = runtime->macroLookup();
  const std::shared_ptr<TAGMacroInfo> info = lookup.at("m");
  // Both rules that name "m", whether adding or removing it, are listed in container order.
  EXPECT_EQ(info->rules(), (std::vector<TAGExpandedRulePtr>{adding, removing}));
  // Of the calls named "m" without "not_default_macro", the last one in container order becomes
  // the default.
  EXPECT_EQ(info->defaultFunctionCall(), later);  // the last qualifying call
  EXPECT_EQ(info->addMacros().at(adding).count(added), 1u);
  EXPECT_EQ(info->removeMacros().at(removing).count(added), 1u);
  // The adding rule's predicate fails and the other rule only removes, so evaluation falls back to
  // the default "l".
  EXPECT_EQ(textOf(runtime->evaluateMacroReference("m")), "l");
}

}  // namespace
