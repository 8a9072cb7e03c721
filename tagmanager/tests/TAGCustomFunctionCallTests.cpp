/*
 * Tests the "_func" function call, which hands the text in "function_call_macro_name" and the map
 * in "additional_params" to a custom evaluator. A table of cases checks that map keys that are
 * numbers arrive as text, and that a list in place of the map, or a handler that raises or throws,
 * gives the default value and logs a warning. A recording evaluator stands in for the
 * application's handler and keeps every call it receives. A runtime test binds one evaluator to
 * macros and one to tags, then checks that each macro reference is evaluated again and that a
 * throwing tag does not stop the tag after it.
 */
#include "tagmanager/runtime/TAGCustomFunctionCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Exception.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/tests/TAGDataLayerTest.h"
#include "tagmanager/tests/TAGRuntimeTestSupport.h"

namespace {

using tagtest::RecordingLogger;
using tagtest::str;

// An evaluator that records each call and answers with a block.
class BlockEvaluator : public TAGCustomEvaluator {
 public:
  using Block = std::function<TAGObject(const std::string&, const kw::Dictionary&)>;
  explicit BlockEvaluator(Block block) : block_(std::move(block)) {}
  TAGObject evaluate(const std::string& name, const kw::Dictionary& parameters) override {
    // The call is recorded before the block runs, so a block that throws still counts as one call,
    // as the two throwing cases expect.
    calls.emplace_back(name, parameters);
    return block_(name, parameters);
  }
  std::vector<std::pair<std::string, kw::Dictionary>> calls;

 private:
  Block block_;
};

TEST(TAGCustomFunctionCallTest, HandsNameAndParametersToTheEvaluator) {
  struct Case {
    const char* name;
    TAGPValuePtr additional;  // null: no "additional_params"
    BlockEvaluator::Block answer;
    // Zero in the list case: the map check fails before the evaluator is reached, so no call is
    // recorded.
    size_t calls;
    kw::Dictionary parameters;
    TAGPValuePtr result;
    std::vector<std::string> lines;
  };
  const TAGObject seven = TAGMakeObject(kw::Value(int64_t{7}));
  const Case cases[] = {
      {"no parameters",
       nullptr,
       [&](auto&, auto&) { return seven; },
       1,
       {},
       tagtest::integer(7),
       {}},
      {"a map of parameters, numeric keys as text",
       tagtest::map({{tagtest::integer(1), str("one")}, {str("b"), tagtest::boolean(true)}}),
       [](auto&, auto&) { return TAGMakeObject(kw::Value("ok")); },
       1,
       kw::dict({{"1", "one"}, {"b", true}}),
       str("ok"),
       {}},
      {"a list instead of a map",
       tagtest::list({str("x")}),
       [&](auto&, auto&) { return seven; },
       0,
       {},
       TAGTypes::defaultValue(),
       {"W FunctionCallMacro: expected additional_params to be a map."}},
      {"a handler raising a named exception",
       nullptr,
       [](auto&, auto&) -> TAGObject { kw::raise("IllegalStateException", "not now"); },
       1,
       {},
       TAGTypes::defaultValue(),
       {"W Custom macro/tag h threw exception not now"}},
      {"a handler throwing",
       nullptr,
       [](auto&, auto&) -> TAGObject { throw std::runtime_error("bad"); },
       1,
       {},
       TAGTypes::defaultValue(),
       {"W Custom macro/tag h threw exception bad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh logger for each case, so that the messages compared below come only from this case's
    // evaluation.
    auto logger = RecordingLogger::install();
    auto evaluator = std::make_shared<BlockEvaluator>(c.answer);
    TAGCustomFunctionCall function(evaluator);
    TAGFunctionCallImplementation::Arguments arguments{{"function", tagtest::fn("_func")},
                                                       {"function_call_macro_name", str("h")}};
    if (c.additional) arguments.emplace("additional_params", c.additional);
    const TAGPValuePtr result = function.evaluate(arguments).value();
    ASSERT_EQ(evaluator->calls.size(), c.calls);
    if (c.calls > 0) {
      EXPECT_EQ(evaluator->calls[0].first, "h");
      EXPECT_EQ(evaluator->calls[0].second, c.parameters);
    }
    // Serialized forms are compared first, so that a wrong value shows its content, not only a
    // pointer mismatch.
    EXPECT_EQ(result->SerializeAsString(), c.result->SerializeAsString());
    // For the failing cases the result must also be the shared default object itself, not just an
    // equal copy.
    if (c.result == TAGTypes::defaultValue()) {
      EXPECT_EQ(result, TAGTypes::defaultValue());
    }
    EXPECT_EQ(logger->messages(), c.lines);
  }
}

TEST(TAGCustomFunctionCallTest, IsTheNeverCacheableFuncFunction) {
  // No evaluator is needed, since only the function's fixed properties are read.
  TAGCustomFunctionCall function(nullptr);
  EXPECT_EQ(function.instanceFunctionId(), "_func");
  EXPECT_EQ(function.requiredKeys(),
            TAGFunctionCallImplementation::KeySet{"function_call_macro_name"});
  EXPECT_FALSE(function.isCacheable());
}

// Through a runtime: the macro evaluator answers macros at every reference; a tag whose
// handler raises does not stop the next tag.
TEST(TAGCustomFunctionCallTest, RuntimeBindsTheMacroAndTagEvaluators) {
  auto logger = RecordingLogger::install();
  // Goes up on every macro evaluation, so "app1" and then "app2" show that the second reference
  // ran the handler again instead of reusing the first answer.
  int counter = 0;
  auto macros = std::make_shared<BlockEvaluator>([&](const std::string& name, auto&) {
    return TAGMakeObject(kw::Value(name + std::to_string(++counter)));
  });
  auto tags = std::make_shared<BlockEvaluator>([](const std::string& name, auto&) -> TAGObject {
    if (name == "bad") throw std::runtime_error("no");
    // The good tag returns no value, which the runtime accepts for a tag.
    return nullptr;
  });
  const TAGExpandedFunctionCallPtr badTag =
      tagtest::call("_func", "", {{"function_call_macro_name", str("bad")}});
  const TAGExpandedFunctionCallPtr goodTag =
      tagtest::call("_func", "", {{"function_call_macro_name", str("good")}});
  TAGExpandedResourceBuilder builder = TAGExpandedResource::builder();
  // The third list holds both tags in the order bad, good; the assertion on the second call
  // depends on that order.
  builder.addRule(std::make_shared<const TAGExpandedRule>(
      TAGExpandedRule::Calls{}, TAGExpandedRule::Calls{}, TAGExpandedRule::Calls{badTag, goodTag},
      TAGExpandedRule::Calls{}, TAGExpandedRule::Calls{}, TAGExpandedRule::Calls{}));
  builder.addMacro(tagtest::call("_func", "m", {{"function_call_macro_name", str("app")}}));
  auto runtime =
      TAGRuntime::runtimeWithResource(builder.build(), TAGDataLayer::init(), macros, tags);
  auto text = [&] {
    return TAGTypes::text(
        TAGTypes::valueToString(runtime->evaluateMacroReference("m")->value().get()));
  };
  EXPECT_EQ(text(), "app1");
  EXPECT_EQ(text(), "app2");
  runtime->evaluateTags("e");
  // Two calls mean the exception from "bad" was caught inside the runtime and "good" still ran
  // after it.
  ASSERT_EQ(tags->calls.size(), 2u);
  EXPECT_EQ(tags->calls[1].first, "good");
  const std::vector<std::string> lines = logger->messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "W Custom macro/tag bad threw exception no"),
            lines.end());
}

}  // namespace
