// TAGSerialization: a default container shipped as a JSON document or a property list whose
// top level is a dictionary of names to plain values becomes an expanded resource holding one
// constant macro ("_c") per top-level entry, named by the entry's key, and nothing else.
//
// Accepted objects: dictionaries (any depth), strings, numbers and booleans. Anything else
// (arrays, dates, data, null) throws the kw::Exception "NotSupportedException" ("Type <class>
// is not supported"). A top level that is not a dictionary gives a resource with no macros.
//
// Stateless; thread-safe.
#pragma once

#include <string_view>

#include "tagmanager/resource/TAGExpandedResource.h"
#include "tagmanager/resource/TAGTypes.h"

class TAGSerialization {
 public:
  TAGSerialization() = delete;

  // The object in the form the value conversion accepts (nil stays nil; dictionaries are
  // converted value by value), or throws "NotSupportedException".
  static TAGObject deserializedObjectToNSObject(const TAGObject& object);
  // TAGTypes::objectToValue of the converted object.
  static TAGPValuePtr deserializedObjectToValue(const TAGObject& object);
  // One constant macro per top-level entry, in key order.
  static TAGExpandedResourcePtr expandedResourceFromDeserializedObject(const TAGObject& object);
  // The bytes parsed as JSON (a top-level fragment allowed; a parse error gives nil), then
  // expandedResourceFromDeserializedObject.
  static TAGExpandedResourcePtr expandResourceFromData(std::string_view bytes);

  // The platform's class name of a plain value ("NSArray", "NSDate" ...), for messages.
  static std::string className(const kw::Value& value);
};
