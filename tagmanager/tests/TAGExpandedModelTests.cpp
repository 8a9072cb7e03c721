/*
 * Tests of the expanded resource model. They cover the builders of resources, rules and function
 * calls, what the built objects hold and how they print, required-key checks on function
 * implementations, and boolean results that keep a missing value apart from false. They also check
 * the table of built-in functions against what a fresh runtime registers. Each test builds its
 * objects directly or through the tagtest helpers and compares plain values, so no test depends on
 * another.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tagmanager/resource/TAGExpandedResource.h"
#include "tagmanager/runtime/TAGCustomFunctionCall.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"
#include "tagmanager/runtime/TAGObjectAndStatic.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/tests/TAGRuntimeTestSupport.h"

namespace {

using tagtest::call;
using tagtest::str;

// Nothing added means no rules, no macros, an empty version and format 0. Looking up any macro
// name gives null rather than an empty list, and the description prints the four parts in this
// fixed order.
TEST(TAGExpandedModelTest, AnEmptyBuilderBuildsAnEmptyResource) {
  const TAGExpandedResourcePtr resource = TAGExpandedResource::builder().build();
  EXPECT_TRUE(resource->rules().empty());
  EXPECT_TRUE(resource->allMacros().empty());
  EXPECT_EQ(resource->version(), "");
  EXPECT_EQ(resource->resourceFormatVersion(), 0);
  EXPECT_EQ(resource->macrosByName("x"), nullptr);
  EXPECT_EQ(resource->description(), "Rules: []  Macros: {}  Version:  Format: 0");
}

// Two calls share the instance name "page", so allMacros holds two names, not three calls, and the
// "page" list keeps the order the calls were added in: first, then second.
TEST(TAGExpandedModelTest, MacrosAreGroupedByInstanceNameInTheOrderAdded) {
  TAGExpandedResourceBuilder builder = TAGExpandedResource::builder();
  const TAGExpandedFunctionCallPtr first = call("_c", "page");
  const TAGExpandedFunctionCallPtr other = call("_c", "title");
  const TAGExpandedFunctionCallPtr second = call("_c", "page");
  builder.addMacro(first);
  builder.addMacro(other);
  builder.addMacro(second);
  builder.setVersion("12");
  builder.setResourceFormatVersion(2);
  const TAGExpandedResourcePtr resource = builder.build();
  const TAGExpandedRule::Calls* page = resource->macrosByName("page");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(*page, (TAGExpandedRule::Calls{first, second}));
  EXPECT_EQ(resource->allMacros().size(), 2u);
  EXPECT_EQ(resource->version(), "12");
  EXPECT_EQ(resource->resourceFormatVersion(), 2);
}

// A rule's copy is the same pointer, so rules are shared, while a function call's copy is a new
// object.
TEST(TAGExpandedModelTest, RulesAreSharedAndCallsCopyTheirProperties) {
  TAGExpandedRuleBuilder builder = TAGExpandedRule::builder();
  const TAGExpandedFunctionCallPtr predicate = call("_eq");
  builder.addPositivePredicate(predicate);
  builder.addAddTag(call("_img"));
  const TAGExpandedRulePtr rule = builder.build();
  EXPECT_EQ(rule->copy(), rule);
  EXPECT_EQ(rule->positivePredicates()[0], predicate);
  EXPECT_TRUE(rule->negativePredicates().empty());

  const TAGExpandedFunctionCallPtr original = call("_c", "m", {{"value", str("a")}}, str("p"));
  const TAGExpandedFunctionCallPtr copy = original->copy();
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy->pushAfterEvaluate(), original->pushAfterEvaluate());
  // The update reaches only the copy's properties; the original still reads "a", and a key never
  // added reads as null.
  copy->updateCacheablePropertyWithValue(str("b"), "value");
  EXPECT_EQ(original->propertyForKey("value")->string(), "a");
  EXPECT_EQ(copy->propertyForKey("value")->string(), "b");
  EXPECT_EQ(original->propertyForKey("missing"), nullptr);
}

TEST(TAGExpandedModelTest, BuilderReplacesARepeatedKeyAndDescribes) {
  TAGExpandedFunctionCallBuilder builder = TAGExpandedFunctionCall::builder();
  // A second value under "k" replaces the first instead of adding an entry, so one property
  // remains and it prints "b". An unset pushAfterEvaluate prints as "(null)".
  builder.addPropertyWithValue(str("a"), "k");
  builder.addPropertyWithValue(str("b"), "k");
  const TAGExpandedFunctionCallPtr built = builder.build();
  EXPECT_EQ(built->properties().size(), 1u);
  EXPECT_EQ(built->description(),
            "Properties: {k = {type: String string: \"b\"}; } pushAfterEvaluate: (null)");
}

// A minimal implementation with the id "_k" and caller-chosen required keys, so hasRequiredKeys
// can be tried on its own.
class KeysOnly : public TAGFunctionCallImplementation {
 public:
  explicit KeysOnly(KeySet keys) : TAGFunctionCallImplementation("_k", std::move(keys)) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments&) override { return TAGTypes::defaultValue(); }
};

TEST(TAGExpandedModelTest, RequiredKeysMustAllBePresent) {
  struct Case {
    TAGFunctionCallImplementation::KeySet required;
    TAGFunctionCallImplementation::KeySet given;
    bool accepted;
  };
  // A call is accepted when its keys include every required key, and extra keys such as "function"
  // do not matter. An empty required set accepts any keys, even none.
  const Case cases[] = {
      {{"arg0", "arg1"}, {"arg0", "arg1", "function"}, true},
      {{"arg0", "arg1"}, {"arg0", "function"}, false},
      {{"arg0", "arg1"}, {}, false},
      {{}, {"function"}, true},
      {{}, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeysOnly(c.required).hasRequiredKeys(c.given), c.accepted);
  }
}

TEST(TAGExpandedModelTest, BooleanResultsTellMissingFromNo) {
  // A null boolean stays null, so a missing result can be told apart from the false one that
  // booleanWithBool makes below.
  EXPECT_EQ(TAGBooleanAndStatic::booleanWithBoolean(nullptr, true).boolean(), nullptr);
  const TAGBooleanAndStatic no = TAGBooleanAndStatic::booleanWithBool(false, false);
  ASSERT_NE(no.boolean(), nullptr);
  EXPECT_FALSE(no.boolean()->boolValue());
  EXPECT_FALSE(no.isStatic());
}

TEST(TAGFunctionTableTest, ListsFortyFunctionsByKind) {
  // Counts are indexed by the kind cast to int, which assumes the three kinds Tag, Predicate and
  // Macro number 0 to 2. The expected counts are 4 + 9 + 27 = 40.
  size_t counts[3] = {0, 0, 0};
  // Uniqueness is checked per (id, kind) pair, so one id may appear under two kinds, as "_func"
  // does as both a tag and a macro.
  std::set<std::pair<std::string_view, TAGFunctionKind>> seen;
  for (const TAGFunctionInfo& info : TAGFunctionTable()) {
    ++counts[static_cast<int>(info.kind)];
    EXPECT_TRUE(seen.emplace(info.functionId, info.kind).second) << info.functionId;
    EXPECT_EQ(info.functionId.substr(0, 1), "_");
    EXPECT_EQ(info.className.substr(0, 3), "TAG");
  }
  EXPECT_EQ(TAGFunctionTable().size(), 40u);
  EXPECT_EQ(counts[static_cast<int>(TAGFunctionKind::Tag)], 4u);
  EXPECT_EQ(counts[static_cast<int>(TAGFunctionKind::Predicate)], 9u);
  EXPECT_EQ(counts[static_cast<int>(TAGFunctionKind::Macro)], 27u);
  const TAGFunctionInfo* equals = TAGFunctionInfoFor("_eq", TAGFunctionKind::Predicate);
  ASSERT_NE(equals, nullptr);
  EXPECT_EQ(equals->requiredKeySet(), (TAGFunctionCallImplementation::KeySet{"arg0", "arg1"}));
  EXPECT_TRUE(equals->cacheable);
  // "_eq" exists only as a predicate, so looking it up as a macro gives null.
  EXPECT_EQ(TAGFunctionInfoFor("_eq", TAGFunctionKind::Macro), nullptr);
  EXPECT_EQ(TAGFunctionInfoFor("_func", TAGFunctionKind::Tag)->madeWith, "tag evaluator");
  EXPECT_EQ(TAGFunctionInfoFor("_func", TAGFunctionKind::Macro)->madeWith, "macro evaluator");
}

// Every function a new runtime registers answers as its row of the table says.
TEST(TAGFunctionTableTest, RegisteredInstancesMatchTheTable) {
  const std::shared_ptr<TAGRuntime> runtime = TAGRuntime::runtimeWithResource(
      TAGExpandedResource::builder().build(), TAGDataLayer::init(), nullptr, nullptr);
  ASSERT_NE(runtime, nullptr);
  const std::pair<TAGFunctionKind, TAGRuntime::FunctionMap> registries[] = {
      {TAGFunctionKind::Tag, runtime->trackingTagMap()},
      {TAGFunctionKind::Predicate, runtime->predicateMap()},
      {TAGFunctionKind::Macro, runtime->macroMap()},
  };
  size_t registered = 0;
  for (const auto& [kind, map] : registries) {
    for (const auto& [id, implementation] : map) {
      SCOPED_TRACE(id);
      ++registered;
      const TAGFunctionInfo* info = TAGFunctionInfoFor(id, kind);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(implementation->instanceFunctionId(), id);
      EXPECT_EQ(implementation->requiredKeys(), info->requiredKeySet());
      EXPECT_EQ(implementation->isCacheable(), info->cacheable);
    }
  }
  // Every registered id found its table row, and the count matches the table's size. Since pairs
  // in the table are unique, the table and the three maps list exactly the same functions.
  EXPECT_EQ(registered, TAGFunctionTable().size()) << "every function is built in";
  // The "_func" tag is registered as a custom function call.
  EXPECT_NE(dynamic_cast<TAGCustomFunctionCall*>(runtime->trackingTagMap().at("_func").get()),
            nullptr);
}

}  // namespace
