/*
 * Exercises TAGResourceUtil::expandResource, which turns a TAGPResource of indexed tables (values,
 * keys, properties, tags, predicates, macros, rules) into an expanded resource of function calls
 * and rules. Bad input logs one or more lines, then throws InvalidResourceException with reason
 * "Resource is invalid". The expand helper catches that and returns the logged lines with the
 * result. The cases cover out-of-bounds indexes, cycles, a nesting limit of 100, budgets for
 * copied nodes and bytes, sharing versus copying of plain values, macro names, and
 * valueBuilderBasedOnValue.
 */
#include "tagmanager/resource/TAGResourceUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Exception.h"
#include "tagmanager/tests/TAGDataLayerTest.h"
#include "tagmanager/tests/TAGRuntimeTestSupport.h"

namespace {

using tagtest::RecordingLogger;
using tagtest::ResourceFixture;

// Expands the fixture; the error lines logged and whether it was rejected.
struct Outcome {
  TAGExpandedResourcePtr resource;
  bool rejected = false;
  std::vector<std::string> lines;
};

// The logger is installed first, so the lines hold what this expansion logs. Only kw::Exception is
// caught and its name and reason checked; any other exception escapes and fails the test.
Outcome expand(const TAGPResource& resource) {
  auto logger = RecordingLogger::install();
  Outcome outcome;
  try {
    outcome.resource = TAGResourceUtil::expandResource(resource);
  } catch (const kw::Exception& exception) {
    outcome.rejected = true;
    EXPECT_EQ(exception.name(), "InvalidResourceException");
    EXPECT_EQ(exception.reason(), "Resource is invalid");
  }
  // Collected whether or not the resource was rejected, so accepted expansions can be checked for
  // silence too.
  outcome.lines = logger->messages();
  return outcome;
}

TEST(TAGResourceUtilTest, InvalidResourcesAreRejectedWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(ResourceFixture&)> build;
    std::vector<std::string> lines;  // every line logged, in order
  };
  // The first case makes a placeholder list at value 0 list itself. The message therefore names 0
  // as both the current and the previous reference.
  const Case cases[] = {
      {"a list that lists itself",
       [](ResourceFixture& f) { f.setItems(f.placeholderList(), {0}); },
       {"E Value cycle detected.  Current value reference: 0.  Previous value references: (0)."}},
      {"a longer cycle",
       [](ResourceFixture& f) {
         // Value 0 is a placeholder and value 1 lists it; then 0 is made to list 1. The cycle 0 →
         // 1 → 0 is reported at 0 with previous references (0, 1).
         int32_t a = f.placeholderList();
         f.list({a});
         f.setItems(a, {1});
       },
       {"E Value cycle detected.  Current value reference: 0.  Previous value references: (0, "
        "1)."}},
      {"an uneven map",
       [](ResourceFixture& f) {
         int32_t k = f.string("k");
         // Two keys against one value; the message carries both counts.
         f.map({k, k}, {k});
       },
       {"E Uneven map keys (2) and map values (1)"}},
      {"a list item past the values",
       [](ResourceFixture& f) { f.list({1}); },
       {"E Index out of bounds detected: 1 in value"}},
      {"a negative list item",
       [](ResourceFixture& f) { f.list({-1}); },
       {"E Index out of bounds detected: 18446744073709551615 in value"}},
      {"a property value at the count of values",
       [](ResourceFixture& f) {
         f.string("x");
         // Value 0 is the text x, so index 1 equals the count of values and is out of bounds.
         // Property values report "in values", while list items above report "in value".
         f.macro({f.property(f.key("function"), 1)});
       },
       {"E Index out of bounds detected: 1 in values"}},
      {"a negative property value",
       [](ResourceFixture& f) {
         // A negative index prints as an unsigned 64-bit number: -2 becomes 2^64 - 2 =
         // 18446744073709551614, just as -1 becomes 18446744073709551615.
         f.string("x");
         f.tag({f.property(f.key("function"), -2)});
       },
       {"E Index out of bounds detected: 18446744073709551614 in values"}},
      {"a property index out of range",
       [](ResourceFixture& f) { f.predicate({3}); },
       {"E Index out of bounds detected: 3 in properties"}},
      {"a key index out of range",
       [](ResourceFixture& f) { f.macro({f.property(4, f.string("x"))}); },
       {"E Index out of bounds detected: 4 in keys"}},
      {"a rule tag index out of range",
       [](ResourceFixture& f) { f.resource.add_rule()->add_add_tag(0); },
       {"E Index out of bounds detected: 0 in tags"}},
      {"a rule predicate index that is negative",
       [](ResourceFixture& f) {
         f.predicate({});
         // With one predicate, only index 0 is valid, and -1 is reported as 2^64 - 1.
         f.resource.add_rule()->add_negative_predicate(-1);
       },
       {"E Index out of bounds detected: 18446744073709551615 in predicates"}},
      {"a rule macro index out of range",
       [](ResourceFixture& f) {
         f.macro({});
         // One macro exists, so index 1 is past the end.
         f.resource.add_rule()->add_remove_macro(1);
       },
       {"E Index out of bounds detected: 1 in macros"}},
      {"an unused tag reference",
       [](ResourceFixture& f) {
         TAGPValue* value = f.resource.add_value();
         value->set_type(TAGPValue::TagReference);
         // A tag reference logs a warning, then the error with the value's text form.
         value->set_tag_reference("t");
       },
       {"W Tag type of TagReference shouldn't be present",
        "E Invalid value: {type: TagReference tag_reference: \"t\"}"}},
      {"a list without its serving value",
       [](ResourceFixture& f) { f.resource.add_value()->set_type(TAGPValue::List); },
       {"E Expected a ServingValue and didn't get one"}},
      {"a macro reference without its name",
       [](ResourceFixture& f) {
         TAGPValue* value = f.resource.add_value();
         value->set_type(TAGPValue::MacroReference);
         // The serving-value extension is present but holds no macro name.
         value->MutableExtension(TAGPServingValue::ext);
       },
       {"E Missing macro name reference"}},
  };
  // A fresh fixture per case. The logged lines must match the expected list exactly and in order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceFixture fixture;
    c.build(fixture);
    const Outcome outcome = expand(fixture.resource);
    EXPECT_TRUE(outcome.rejected);
    EXPECT_EQ(outcome.lines, c.lines);
  }
}

// Versions come through with no tables at all. A default TAGPResource is not rejected and gives an
// empty version.
TEST(TAGResourceUtilTest, AnEmptyResourceKeepsItsVersions) {
  ResourceFixture fixture;
  fixture.resource.set_version("v7");
  fixture.resource.set_resource_format_version(3);
  const Outcome outcome = expand(fixture.resource);
  ASSERT_FALSE(outcome.rejected);
  EXPECT_TRUE(outcome.resource->rules().empty());
  EXPECT_TRUE(outcome.resource->allMacros().empty());
  EXPECT_EQ(outcome.resource->version(), "v7");
  EXPECT_EQ(outcome.resource->resourceFormatVersion(), 3);
  EXPECT_EQ(TAGResourceUtil::expandResource(TAGPResource())->version(), "");
}

TEST(TAGResourceUtilTest, ExpandsValuesCallsAndRules) {
  ResourceFixture f;
  const int32_t shared = f.string("shared");
  // shared is listed twice here and once by second. That is why the push value's map item below
  // lists two items.
  const int32_t first = f.list({shared, shared});
  const int32_t second = f.list({shared});
  const int32_t five = f.integer(5);
  // A macro reference whose name value is the integer 5, so its name reads as "5".
  const int32_t byNumber = f.macroReference(five);
  // Its name value is a function id, which reads as the empty name.
  const int32_t byFunction = f.macroReference(f.functionId("_c"));
  const int32_t tokens = f.templated({f.string("a="), byNumber});
  const int32_t pair = f.map({f.string("k")}, {first});
  const int32_t functionKey = f.key("function");
  const int32_t nameKey = f.key("instance_name");
  const int32_t pushKey = f.key("push_after_evaluate");
  const int32_t argKey = f.key("arg0");
  const int32_t constant = f.functionId("_c");
  const int32_t macroName = f.string("m");

  // macroA: a constant call named m, with a template argument and a push value.
  const int32_t macroA = f.macro({f.property(functionKey, constant), f.property(nameKey, macroName),
                                  f.property(argKey, tokens), f.property(pushKey, pair)});
  // macroB gives arg0 twice, first second and then byFunction; the later one is kept.
  const int32_t macroB = f.macro({f.property(functionKey, constant), f.property(nameKey, macroName),
                                  f.property(argKey, second), f.property(argKey, byFunction)});
  const int32_t tag = f.tag({f.property(functionKey, f.functionId("_img"))});
  const int32_t predicate = f.predicate({f.property(functionKey, f.functionId("_eq"))});
  // The same predicate is positive and negative, and the same tag is added and removed. The
  // expanded rule must therefore hand out the same objects on both sides.
  TAGPRule* rule = f.resource.add_rule();
  rule->add_positive_predicate(predicate);
  rule->add_negative_predicate(predicate);
  rule->add_add_tag(tag);
  rule->add_remove_tag(tag);
  rule->add_add_macro(macroB);
  rule->add_remove_macro(macroA);
  rule->add_add_tag_rule_name(77);  // names and trigger ids are not read

  const Outcome outcome = expand(f.resource);
  ASSERT_FALSE(outcome.rejected) << ::testing::PrintToString(outcome.lines);
  const TAGExpandedResource& resource = *outcome.resource;

  // Both calls of "m", in container order.
  const TAGExpandedRule::Calls* calls = resource.macrosByName("m");
  ASSERT_NE(calls, nullptr);
  ASSERT_EQ(calls->size(), 2u);
  // Container order: macroA first, macroB second.
  const TAGExpandedFunctionCall& a = *(*calls)[0];
  const TAGExpandedFunctionCall& b = *(*calls)[1];
  EXPECT_EQ(a.propertyForKey("function")->function_id(), "_c");
  // The push value moved out of the properties; a template keeps its tokens and references.
  EXPECT_EQ(a.propertyForKey("push_after_evaluate"), nullptr);
  ASSERT_NE(a.pushAfterEvaluate(), nullptr);
  EXPECT_EQ(a.pushAfterEvaluate()->type(), TAGPValue::Map);
  // map_value(0) is first, which lists shared twice.
  EXPECT_EQ(a.pushAfterEvaluate()->map_value(0).list_item_size(), 2);
  const TAGPValuePtr templateValue = a.propertyForKey("arg0");
  ASSERT_EQ(templateValue->template_token_size(), 2);
  EXPECT_EQ(templateValue->template_token(1).macro_reference(), "5");
  EXPECT_TRUE(templateValue->template_token(1).contains_references());
  EXPECT_FALSE(templateValue->HasExtension(TAGPServingValue::ext));
  // A later property of the same key replaces the earlier one; a function id names "".
  EXPECT_EQ(b.propertyForKey("arg0")->macro_reference(), "");
  EXPECT_FALSE(outcome.lines.empty());  // the conversion of the function id says why

  ASSERT_EQ(resource.rules().size(), 1u);
  const TAGExpandedRule& expandedRule = *resource.rules()[0];
  EXPECT_EQ(expandedRule.positivePredicates().size(), 1u);
  // Pointer equality: a table entry referenced twice expands into one shared object.
  EXPECT_EQ(expandedRule.positivePredicates()[0], expandedRule.negativePredicates()[0]);
  EXPECT_EQ(expandedRule.addTags()[0], expandedRule.removeTags()[0]);
  // The rule's macros are the very objects macrosByName returns, not copies.
  EXPECT_EQ(expandedRule.addMacros()[0], (*calls)[1]);
  EXPECT_EQ(expandedRule.removeMacros()[0], (*calls)[0]);
  EXPECT_EQ(expandedRule.addTags()[0]->propertyForKey("function")->function_id(), "_img");
}

// item is listed twice by one list and once by another. Sharing is not a cycle, so nothing is
// logged.
TEST(TAGResourceUtilTest, AValueSharedByListsIsExpandedOnceIntoEach) {
  ResourceFixture f;
  const int32_t item = f.list({f.string("x"), f.integer(2)});
  f.list({item, item});
  f.list({item});
  const Outcome outcome = expand(f.resource);
  ASSERT_FALSE(outcome.rejected);
  EXPECT_TRUE(outcome.lines.empty());
}

// Plain values of a shared resource are its own in the expansion; a value that claims the
// runtime's default mark is copied without it (a resource cannot make a default).
TEST(TAGResourceUtilTest, PlainValuesAreSharedAndNeverTheDefault) {
  ResourceFixture f;
  const int32_t function = f.key("function");
  const int32_t value = f.key("value");
  const int32_t plain = f.string("kept");
  const int32_t marked = f.string("");
  f.resource.mutable_value(marked)->SetExtension(TAGPRuntimeMark::is_default_value, true);
  f.macro({f.property(function, f.functionId("_c")),
           f.property(f.key("instance_name"), f.string("m")), f.property(value, plain),
           f.property(f.key("other"), marked)});
  // Passed as a shared_ptr so expanded values can point into it; the address checks below rely on
  // that.
  const auto shared = std::make_shared<const TAGPResource>(f.resource);
  const TAGExpandedResourcePtr expanded = TAGResourceUtil::expandResource(shared);
  const TAGExpandedFunctionCallPtr call = expanded->macrosByName("m")->at(0);
  // Same address: the plain value is used in place.
  EXPECT_EQ(call->propertyForKey("value").get(), &shared->value(plain));
  const TAGPValuePtr other = call->propertyForKey("other");
  // Different address: the marked value is a copy that keeps its text but not the mark.
  EXPECT_NE(other.get(), &shared->value(marked));
  EXPECT_EQ(other->string(), "");
  EXPECT_FALSE(TAGTypes::isDefaultValue(other.get()));
}

// A chain of lists, each listing the next, a million deep: refused at the nesting limit.
TEST(TAGResourceUtilTest, AMillionDeepChainIsRejectedAtTheNestingLimit) {
  // Value i lists i+1, and the last is an empty list. The walk stops at value reference 100, the
  // first value past depth 100, logging one line rather than following the whole chain.
  ResourceFixture f;
  constexpr int32_t kDepth = 1000000;
  for (int32_t i = 0; i < kDepth; ++i) {
    f.list(i + 1 < kDepth ? std::vector<int32_t>{i + 1} : std::vector<int32_t>{});
  }
  const Outcome outcome = expand(f.resource);
  EXPECT_TRUE(outcome.rejected);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_EQ(outcome.lines[0], "E Values nested deeper than 100 at value reference: 100");
}

// Values built from the leaves up are found too deep by the depth they carry.
TEST(TAGResourceUtilTest, NestingIsCountedAcrossValuesExpandedEarlier) {
  // Value 0 is an empty list and value i lists i-1, so the top value sits depth levels deep. Depth
  // 100 is accepted, 101 rejected.
  for (int32_t depth : {100, 101}) {
    ResourceFixture f;
    f.list({});
    for (int32_t i = 1; i < depth; ++i) f.list({i - 1});
    const Outcome outcome = expand(f.resource);
    EXPECT_EQ(outcome.rejected, depth > 100) << depth;
  }
}

// Each level lists the level below twice: 64 small values that would copy into 2^64 nodes.
TEST(TAGResourceUtilTest, ADoublingGraphIsRejectedWithinTheNodeBudget) {
  ResourceFixture f;
  f.string("leaf");
  // Value 0 is the leaf text and level L lists L-1 twice. These 65 values would copy into 2^64
  // leaves.
  for (int32_t level = 1; level <= 64; ++level) f.list({level - 1, level - 1});
  const Outcome outcome = expand(f.resource);
  EXPECT_TRUE(outcome.rejected);
  ASSERT_EQ(outcome.lines.size(), 1u);
  // rfind at position 0 returning 0 means the line starts with the budget prefix.
  EXPECT_EQ(outcome.lines[0].rfind("E Resource expands to more than ", 0), 0u) << outcome.lines[0];
}

// A list naming one long text many times copies the text into each item: a small resource
// must not grow into gigabytes that way, while a few copies of it stay fine.
TEST(TAGResourceUtilTest, CopiesOfLongTextsAreCountedByTheirBytes) {
  struct Case {
    int32_t copies;
    bool rejected;
  };
  for (const Case c : {Case{8, false}, Case{1024, true}}) {
    ResourceFixture f;
    // The text is 2^17 = 131072 bytes. Eight copies total 1 MiB and pass; 1024 copies total 128
    // MiB and are rejected.
    const int32_t text = f.string(std::string(size_t{1} << 17, 'x'));
    f.list(std::vector<int32_t>(static_cast<size_t>(c.copies), text));
    const Outcome outcome = expand(f.resource);
    EXPECT_EQ(outcome.rejected, c.rejected) << c.copies;
    // Only the rejected case has a logged line to check.
    if (!c.rejected) continue;
    ASSERT_EQ(outcome.lines.size(), 1u);
    EXPECT_EQ(outcome.lines[0].rfind("E Resource expands to more than ", 0), 0u)
        << outcome.lines[0];
  }
}

TEST(TAGResourceUtilTest, MacroNamesAreTheTextOfTheirNameValue) {
  struct Case {
    std::function<int32_t(ResourceFixture&)> name;
    std::string expected;
  };
  const Case cases[] = {
      {[](ResourceFixture& f) { return f.integer(5); }, "5"},
      {[](ResourceFixture& f) { return f.string("page"); }, "page"},
      {[](ResourceFixture& f) { return f.functionId("_c"); }, ""},
  };
  for (const Case& c : cases) {
    ResourceFixture f;
    // The macro has no instance_name, so it is found under the empty name below. Only the
    // reference's name value changes from case to case.
    const int32_t reference = f.macroReference(c.name(f));
    const int32_t functionKey = f.key("function");
    f.macro({f.property(f.key("arg"), reference), f.property(functionKey, f.functionId("_c"))});
    const Outcome outcome = expand(f.resource);
    ASSERT_FALSE(outcome.rejected);
    const TAGExpandedRule::Calls* calls = outcome.resource->macrosByName("");
    ASSERT_NE(calls, nullptr);
    // The integer 5 reads as "5", a text as itself, and a function id as empty.
    EXPECT_EQ((*calls)[0]->propertyForKey("arg")->macro_reference(), c.expected);
  }
}

TEST(TAGResourceUtilTest, ValueBuilderKeepsTypeEscapingsAndOnlyATrueReferenceFlag) {
  // A template with one escaping and contains_references explicitly set to false.
  TAGPValue source;
  source.set_type(TAGPValue::Template);
  source.add_escaping(TAGPValue::EscapeUri);
  source.set_contains_references(false);
  TAGPValue built = TAGResourceUtil::valueBuilderBasedOnValue(source);
  EXPECT_EQ(built.type(), TAGPValue::Template);
  EXPECT_EQ(built.escaping_size(), 1);
  // A false flag is not copied, so the field stays unset; true is copied.
  EXPECT_FALSE(built.has_contains_references());
  source.set_contains_references(true);
  EXPECT_TRUE(TAGResourceUtil::valueBuilderBasedOnValue(source).contains_references());
}

}  // namespace
