// Helpers of the expansion and runtime suites: typed values, hand-built function calls,
// recording functions and resource fixtures in the container format.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tagmanager/resource/TAGExpandedResource.h"
#include "tagmanager/resource/TAGTypes.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

namespace tagtest {

// Wraps the C++ value in a kw::Value object and converts it with TAGTypes::objectToValue.
// integer() and boolean() below do the same for their types.
inline TAGPValuePtr str(const std::string& text) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(text)));
}
inline TAGPValuePtr integer(int64_t number) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(number)));
}
inline TAGPValuePtr boolean(bool truth) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(truth)));
}
inline TAGPValuePtr fn(const std::string& id) {
  return TAGTypes::functionIdToValue(id);
}
// The escapings go into the reference in the given order. The empty default makes a plain
// reference, and callers pass codes such as TAGPValue::EscapeUri.
inline TAGPValuePtr ref(const std::string& name, std::vector<int32_t> escapings = {}) {
  return TAGTypes::macroReferenceToValue(name, escapings);
}
inline TAGPValuePtr list(std::initializer_list<TAGPValuePtr> items) {
  TAGPValue value;
  value.set_type(TAGPValue::List);
  // Each item is copied into the new List, so the result shares no storage with the items passed
  // in.
  for (const TAGPValuePtr& item : items) {
    *value.add_list_item() = *item;
    // The List is marked as holding references once any item is. A list of plain items such as
    // str("a") leaves the flag unset.
    if (item->contains_references()) value.set_contains_references(true);
  }
  return std::make_shared<const TAGPValue>(std::move(value));
}
// A map value of key/value pairs; `extraKeys` adds keys without values.
inline TAGPValuePtr map(std::initializer_list<std::pair<TAGPValuePtr, TAGPValuePtr>> entries,
                        std::initializer_list<TAGPValuePtr> extraKeys = {}) {
  TAGPValue value;
  value.set_type(TAGPValue::Map);
  // Keys and values are appended in pairs, so the pairs alone keep map_key and map_value the same
  // length.
  for (const auto& [key, item] : entries) {
    *value.add_map_key() = *key;
    *value.add_map_value() = *item;
    if (key->contains_references() || item->contains_references()) {
      value.set_contains_references(true);
    }
  }
  // Extra keys get no value. Two pairs plus one extra key give 3 map_key entries against 2
  // map_value entries.
  for (const TAGPValuePtr& key : extraKeys) *value.add_map_key() = *key;
  // Any extra key sets the reference flag even when no key or value holds a reference.
  if (extraKeys.size() > 0) value.set_contains_references(true);
  return std::make_shared<const TAGPValue>(std::move(value));
}

// A call with the given properties ("function" → fn(id), "instance_name" → name when given).
inline TAGExpandedFunctionCallPtr call(
    const std::string& id, const std::string& instanceName = {},
    std::initializer_list<std::pair<std::string, TAGPValuePtr>> properties = {},
    TAGPValuePtr pushAfterEvaluate = nullptr) {
  TAGExpandedFunctionCallBuilder builder = TAGExpandedFunctionCall::builder();
  // The function id always comes first, under "function". The instance name follows only when
  // non-empty, then the given properties in their listed order.
  builder.addPropertyWithValue(fn(id), "function");
  if (!instanceName.empty()) builder.addPropertyWithValue(str(instanceName), "instance_name");
  for (const auto& [key, value] : properties) builder.addPropertyWithValue(value, key);
  // Null, the default, is passed on when the call has nothing to push.
  builder.setPushAfterEvaluate(std::move(pushAfterEvaluate));
  return builder.build();
}

// A function whose body the test gives; counts and records its calls. Thread-safe.
class RecordingFunction : public TAGFunctionCallImplementation {
 public:
  using Body = std::function<kw::Result<TAGPValuePtr>(const Arguments&)>;

  // `cacheable` is what isCacheable() reports. `body` computes each result after evaluate() has
  // recorded the arguments.
  RecordingFunction(std::string id, KeySet requiredKeys, bool cacheable, Body body)
      : TAGFunctionCallImplementation(std::move(id), std::move(requiredKeys)),
        cacheable_(cacheable),
        body_(std::move(body)) {}

  // A function returning its "value" argument (or the default value).
  static std::shared_ptr<RecordingFunction> constant(std::string id, bool cacheable) {
    return std::make_shared<RecordingFunction>(
        std::move(id), KeySet{"value"}, cacheable, [](const Arguments& arguments) {
          auto found = arguments.find("value");
          // A missing "value" argument yields TAGTypes::defaultValue() instead of a failure.
          return found == arguments.end() ? TAGTypes::defaultValue() : found->second;
        });
  }
  // A predicate: "true" when the texts of arg0 and arg1 are equal.
  static std::shared_ptr<RecordingFunction> equals(std::string id) {
    return std::make_shared<RecordingFunction>(
        std::move(id), KeySet{"arg0", "arg1"}, true, [](const Arguments& arguments) {
          // Both arguments are turned into text before comparing, so values of different types
          // compare by their texts. at() throws when a key is absent.
          const std::string a = TAGTypes::text(TAGTypes::valueToString(arguments.at("arg0").get()));
          const std::string b = TAGTypes::text(TAGTypes::valueToString(arguments.at("arg1").get()));
          return boolean(a == b);
        });
  }
  // A tag that records the "name" argument of each firing.
  static std::shared_ptr<RecordingFunction> tag(std::string id) {
    // The body ignores its arguments and always returns "fired". The "name" argument is kept only
    // because evaluate() records every call's arguments, which texts("name") reads back.
    return std::make_shared<RecordingFunction>(std::move(id), KeySet{}, false,
                                               [](const Arguments&) { return str("fired"); });
  }

  bool isCacheable() const override { return cacheable_; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override {
    {
      // The arguments are recorded before the body runs, so a call whose body returns a failure is
      // still counted.
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(arguments);
    }
    // The body runs outside the lock. A body that calls back into the runtime, which may reach
    // this same function on this thread, cannot deadlock on the non-recursive mutex.
    return body_(arguments);
  }

  size_t callCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  // Returns a copy taken under the lock, so callers iterate it while other threads keep recording.
  std::vector<Arguments> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The text of argument `key` of every call, in order.
  std::vector<std::string> texts(const std::string& key) const {
    std::vector<std::string> out;
    for (const Arguments& arguments : calls()) {
      auto found = arguments.find(key);
      out.push_back(found == arguments.end()
                        ? "<none>"
                        : TAGTypes::text(TAGTypes::valueToString(found->second.get())));
    }
    return out;
  }

 private:
  const bool cacheable_;
  const Body body_;
  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::vector<Arguments> calls_;
};

// Builds container resources in the container format, value by value.
class ResourceFixture {
 public:
  // Index of a new String value.
  int32_t string(const std::string& text) {
    // Each value is appended to the resource's value table and named by its index there, as last()
    // returns.
    TAGPValue* value = resource.add_value();
    value->set_type(TAGPValue::String);
    value->set_string(text);
    return last();
  }
  int32_t integer(int64_t number) {
    TAGPValue* value = resource.add_value();
    value->set_type(TAGPValue::Integer);
    value->set_integer(number);
    return last();
  }
  int32_t functionId(const std::string& id) {
    TAGPValue* value = resource.add_value();
    value->set_type(TAGPValue::FunctionId);
    value->set_function_id(id);
    return last();
  }
  // A List, Template or Map value over indexes (maps: `items` are keys, `values` values).
  int32_t list(std::vector<int32_t> items) { return serving(TAGPValue::List, items, {}); }
  // Template items are stored as template_token indexes rather than list items.
  int32_t templated(std::vector<int32_t> items) { return serving(TAGPValue::Template, items, {}); }
  int32_t map(std::vector<int32_t> keys, std::vector<int32_t> values) {
    return serving(TAGPValue::Map, keys, values);
  }
  // nameIndex is the index of the value holding the macro's name, not the name itself.
  int32_t macroReference(int32_t nameIndex) {
    TAGPValue* value = resource.add_value();
    value->set_type(TAGPValue::MacroReference);
    value->set_contains_references(true);
    value->MutableExtension(TAGPServingValue::ext)->set_macro_name_reference(nameIndex);
    return last();
  }
  // Reserves a List value whose items are set later with setItems().
  int32_t placeholderList() { return serving(TAGPValue::List, {}, {}); }
  // Replaces the items of the value at `index`, so a list reserved earlier can refer to values
  // added after it, itself included.
  void setItems(int32_t index, std::vector<int32_t> items) {
    TAGPServingValue* serving =
        resource.mutable_value(index)->MutableExtension(TAGPServingValue::ext);
    serving->clear_list_item();
    for (int32_t item : items) serving->add_list_item(item);
  }
  // Keys live in their own table. The returned index is what property() takes as keyIndex.
  int32_t key(const std::string& name) {
    resource.add_key(name);
    return resource.key_size() - 1;
  }
  int32_t property(int32_t keyIndex, int32_t valueIndex) {
    TAGPProperty* property = resource.add_property();
    property->set_key(keyIndex);
    property->set_value(valueIndex);
    return resource.property_size() - 1;
  }
  // A call over property indexes, added to the macro, tag or predicate list.
  int32_t macro(std::vector<int32_t> properties) {
    // The size is read after add_macro() appended the call, so size − 1 is the new call's index.
    // tag() and predicate() work the same way on their lists.
    return addCall(resource.add_macro(), properties, resource.macro_size());
  }
  int32_t tag(std::vector<int32_t> properties) {
    return addCall(resource.add_tag(), properties, resource.tag_size());
  }
  int32_t predicate(std::vector<int32_t> properties) {
    return addCall(resource.add_predicate(), properties, resource.predicate_size());
  }

  TAGPResource resource;

 private:
  int32_t last() const { return resource.value_size() - 1; }
  // `first` holds map keys, template tokens or list items depending on the type. `second` is read
  // only as map values, and list and template callers pass it empty.
  int32_t serving(TAGPValue::Type type, const std::vector<int32_t>& first,
                  const std::vector<int32_t>& second) {
    TAGPValue* value = resource.add_value();
    value->set_type(type);
    TAGPServingValue* serving = value->MutableExtension(TAGPServingValue::ext);
    for (int32_t index : first) {
      if (type == TAGPValue::Map) {
        serving->add_map_key(index);
      } else if (type == TAGPValue::Template) {
        serving->add_template_token(index);
      } else {
        serving->add_list_item(index);
      }
    }
    for (int32_t index : second) serving->add_map_value(index);
    return last();
  }
  static int32_t addCall(TAGPFunctionCall* call, const std::vector<int32_t>& properties, int size) {
    // Every call gets function 0, whatever its properties hold.
    call->set_function(0);
    for (int32_t property : properties) call->add_property(property);
    return size - 1;
  }
};

}  // namespace tagtest
