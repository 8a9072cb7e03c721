// Default containers from JSON and property lists: each top-level entry a constant macro.
#include "tagmanager/resource/TAGSerialization.h"

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Json.h"
#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/tests/TAGDataLayerTest.h"

namespace {

// The macros of a resource as "name=<type>:<text>", in name order.
std::vector<std::string> macrosOf(const TAGExpandedResourcePtr& resource) {
  // Lists entries in the order resource->macros() iterates, one entry per call under each name.
  std::vector<std::string> out;
  for (const auto& [name, calls] : resource->macros()) {
    for (const auto& call : calls) {
      const TAGPValuePtr value = call->propertyForKey("value");
      const TAGPValuePtr function = call->propertyForKey("function");
      // Each top-level entry must be served by the constant function "_c".
      EXPECT_EQ(function->function_id(), "_c");
      // Type_Name gives the enum name of the value's type, such as "Integer" or "Map".
      out.push_back(name + "=" + TAGPValue::Type_Name(value->type()) + ":" +
                    TAGTypes::text(TAGTypes::valueToString(value.get())));
    }
  }
  return out;
}

struct JsonCase {
  const char* json;
  std::vector<std::string> macros;
};

TEST(TAGSerializationTest, JsonDocumentsBecomeConstantMacros) {
  // A number with a fraction is kept as a String holding its text. A top-level value that is not
  // an object, empty input or invalid JSON give no macros rather than an error.
  const JsonCase cases[] = {
      {R"({"a": 1, "b": true, "c": "x"})", {"a=Integer:1", "b=Boolean:true", "c=String:x"}},
      {R"({"f": 1.5})", {"f=String:1.5"}},
      {R"({"m": {"k": "v"}})", {"m=Map:{k=v}"}},
      {R"({})", {}},
      {R"("just text")", {}},
      {R"(12)", {}},
      {R"(not json at all)", {}},
      {"", {}},
  };
  for (const JsonCase& c : cases) {
    EXPECT_EQ(macrosOf(TAGSerialization::expandResourceFromData(c.json)), c.macros) << c.json;
  }
}

TEST(TAGSerializationTest, UnsupportedTypesRaiseNotSupported) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"list": [1, 2]})", "Type NSArray is not supported"},
      {R"({"deep": {"inner": [1]}})", "Type NSArray is not supported"},
      {R"({"nothing": null})", "Type NSNull is not supported"},
  };
  // Arrays and null are refused even when nested inside a map. Each raises NotSupportedException
  // with an empty userInfo.
  for (const auto& [json, reason] : cases) {
    try {
      TAGSerialization::expandResourceFromData(json);
      // Reached only when nothing is thrown.
      ADD_FAILURE() << json;
    } catch (const kw::Exception& e) {
      EXPECT_EQ(e.name(), "NotSupportedException") << json;
      EXPECT_EQ(e.reason(), reason) << json;
      EXPECT_TRUE(e.userInfo().empty());
    }
  }
}

TEST(TAGSerializationTest, NilConvertsToNoMacrosWithTheConversionsError) {
  auto logger = tagtest::RecordingLogger::install();
  // A null object gives an empty resource, not a throw, and logs an error line.
  EXPECT_TRUE(TAGSerialization::expandedResourceFromDeserializedObject(nullptr)->macros().empty());
  EXPECT_TRUE(logger->contains("E Converting to Value from unknown object type: nil"));
}

TEST(TAGSerializationTest, TheMacrosAnswerThroughARuntime) {
  const TAGExpandedResourcePtr resource =
      TAGSerialization::expandResourceFromData(R"({"count": 3, "on": true, "name": "kw"})");
  const auto runtime =
      TAGRuntime::runtimeWithResource(resource, TAGDataLayer::init(), nullptr, nullptr);
  // Each top-level key becomes a macro name whose value the runtime answers with its original
  // type.
  EXPECT_EQ(TAGTypes::text(
                TAGTypes::valueToString(runtime->evaluateMacroReference("name")->value().get())),
            "kw");
  EXPECT_EQ(runtime->evaluateMacroReference("count")->value()->integer(), 3);
  EXPECT_TRUE(runtime->evaluateMacroReference("on")->value()->boolean());
}

}  // namespace
