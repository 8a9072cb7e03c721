// TAGExpandedFunctionCall: one macro, tag or predicate instance of an expanded container,
// with its properties resolved to typed values. The property "function" names the
// implementation (a FunctionId value), "instance_name" a macro's name, "not_default_macro"
// excludes a macro call from being its name's default; every other property is an argument of
// the function. `pushAfterEvaluate` is the value the rule runtime pushes into the data layer
// after the macro is evaluated.
//
// Calls are shared objects compared by address: the runtime keys its function-call cache by
// the call, and rules hold the same call objects. copy() makes a distinct call with a fresh
// property map. The runtime writes property values that expanded to static results back into
// the call (updateCacheablePropertyWithValue), so properties change during evaluation.
//
// Thread-safe: the properties are an immutable map shared by snapshots and replaced whole
// (copy on write) under the call's own lock; property values are immutable shared values.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/Mutex.h"
#include "tagmanager/resource/TAGTypes.h"

class TAGExpandedFunctionCallBuilder;

class TAGExpandedFunctionCall {
 public:
  // Property key → typed value, in key order.
  using PropertiesMap = std::map<std::string, TAGPValuePtr, std::less<>>;
  // The properties as they were when taken: never changed afterwards.
  using PropertiesSnapshot = std::shared_ptr<const PropertiesMap>;

  static TAGExpandedFunctionCallBuilder builder();

  static constexpr std::string_view functionKey() { return "function"; }
  static constexpr std::string_view instanceNameKey() { return "instance_name"; }
  static constexpr std::string_view notDefaultMacroKey() { return "not_default_macro"; }

  // Keeps its own copy of `properties`; `pushAfterEvaluate` may be null.
  TAGExpandedFunctionCall(PropertiesMap properties, TAGPValuePtr pushAfterEvaluate);
  TAGExpandedFunctionCall(const TAGExpandedFunctionCall&) = delete;
  TAGExpandedFunctionCall& operator=(const TAGExpandedFunctionCall&) = delete;

  // A new call with a fresh copy of the properties and the same push value: later write-backs
  // into either call do not reach the other.
  std::shared_ptr<TAGExpandedFunctionCall> copy() const;

  // The property under `key`, or null.
  TAGPValuePtr propertyForKey(std::string_view key) const;
  // Sets (or replaces) the property under `key`.
  void updateCacheablePropertyWithValue(TAGPValuePtr value, std::string_view key);
  // A copy of the properties.
  PropertiesMap properties() const;
  // The properties without copying them: a write-back after this call replaces the call's
  // map and leaves the snapshot as it was.
  PropertiesSnapshot propertiesSnapshot() const;
  PropertiesMap propertiesMap() const { return properties(); }
  void setPropertiesMap(PropertiesMap properties);

  TAGPValuePtr pushAfterEvaluate() const;
  void setPushAfterEvaluate(TAGPValuePtr value);

  // "Properties: {key = value; ...} pushAfterEvaluate: value" ("(null)" when there is none).
  std::string description() const;

 private:
  mutable kw::Mutex mutex_;
  PropertiesSnapshot properties_ KW_GUARDED_BY(mutex_);  // never null
  TAGPValuePtr pushAfterEvaluate_ KW_GUARDED_BY(mutex_);
};

using TAGExpandedFunctionCallPtr = std::shared_ptr<TAGExpandedFunctionCall>;

// Collects the properties and push value of one call; build() hands them to a new call. A
// builder is dropped after build().
class TAGExpandedFunctionCallBuilder {
 public:
  // A later value for the same key replaces the earlier one.
  void addPropertyWithValue(TAGPValuePtr value, std::string_view key);
  void setPushAfterEvaluate(TAGPValuePtr value) { pushAfterEvaluate_ = std::move(value); }
  const TAGExpandedFunctionCall::PropertiesMap& propertiesMap() const { return propertiesMap_; }
  const TAGPValuePtr& pushAfterEvaluate() const { return pushAfterEvaluate_; }

  TAGExpandedFunctionCallPtr build();

 private:
  TAGExpandedFunctionCall::PropertiesMap propertiesMap_;
  TAGPValuePtr pushAfterEvaluate_;
};

// The text of a typed value in log and description lines ("(null)" for none).
std::string TAGPValueDescription(const TAGPValue* value);
