/*
 * Turns a JSON default container into an expanded resource. convert checks and rebuilds the parsed
 * object, TAGTypes::objectToValue turns it into a typed value, and each pair of the top-level map
 * becomes one constant-macro function call.
 */
#include "tagmanager/resource/TAGSerialization.h"

#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Json.h"
#include "tagmanager/functions/TAGConstantMacro.h"
#include "tagmanager/resource/TAGExpandedFunctionCall.h"

namespace {

// Rebuilds dictionaries member by member and returns scalars as they are. Arrays and every other
// kind throw, naming the kind through className.
kw::Value convert(const kw::Value& value) {
  switch (value.type()) {
    case kw::Value::Type::Dictionary: {
      kw::Dictionary converted;
      for (const auto& [key, member] : *value.asDictionary())
        converted.emplace(key, convert(member));
      return kw::Value(std::move(converted));
    }
    case kw::Value::Type::Boolean:
    case kw::Value::Type::Integer:
    case kw::Value::Type::Real:
    case kw::Value::Type::String:
      return value;
    default:
      throw kw::Exception("NotSupportedException",
                          "Type " + TAGSerialization::className(value) + " is not supported");
  }
}

}  // namespace

std::string TAGSerialization::className(const kw::Value& value) {
  switch (value.type()) {
    case kw::Value::Type::Null:
      return "NSNull";
    case kw::Value::Type::Boolean:
      return "__NSCFBoolean";
    case kw::Value::Type::Integer:
    case kw::Value::Type::Real:
      return "__NSCFNumber";
    case kw::Value::Type::String:
      return "NSString";
    case kw::Value::Type::Data:
      return "NSData";
    case kw::Value::Type::Date:
      return "NSDate";
    case kw::Value::Type::Array:
      return "NSArray";
    case kw::Value::Type::Dictionary:
      return "NSDictionary";
  }
  // Reached only for a type value outside the cases above.
  return "NSObject";
}

TAGObject TAGSerialization::deserializedObjectToNSObject(const TAGObject& object) {
  if (!object) return nullptr;
  return TAGMakeObject(convert(*object));
}

TAGPValuePtr TAGSerialization::deserializedObjectToValue(const TAGObject& object) {
  return TAGTypes::objectToValue(deserializedObjectToNSObject(object));
}

TAGExpandedResourcePtr TAGSerialization::expandedResourceFromDeserializedObject(
    const TAGObject& object) {
  const TAGPValuePtr value = deserializedObjectToValue(object);
  TAGExpandedResourceBuilder resource;
  // A top level that is not a map has no keys, so the loop runs zero times. The same holds for a
  // null object, since objectToValue then logs an error line and gives the default value, which is
  // a string.
  const int count = std::min(value->map_key_size(), value->map_value_size());
  for (int i = 0; i < count; ++i) {
    TAGExpandedFunctionCallBuilder call;
    // Keys are String values, as fillValue makes dictionary keys, and each key and value is copied
    // into a value of its own.
    call.addPropertyWithValue(std::make_shared<const TAGPValue>(value->map_key(i)),
                              TAGExpandedFunctionCall::instanceNameKey());
    call.addPropertyWithValue(TAGTypes::functionIdToValue(TAGConstantMacro::functionId()),
                              TAGExpandedFunctionCall::functionKey());
    call.addPropertyWithValue(std::make_shared<const TAGPValue>(value->map_value(i)), "value");
    resource.addMacro(call.build());
  }
  return resource.build();
}

TAGExpandedResourcePtr TAGSerialization::expandResourceFromData(std::string_view bytes) {
  kw::Result<kw::Value> parsed = kw::parseJson(bytes, {.allowFragments = true});
  // A parse failure becomes a null object, which gives an empty resource rather than an exception.
  TAGObject object = parsed ? TAGMakeObject(std::move(parsed.value())) : nullptr;
  return expandedResourceFromDeserializedObject(object);
}
