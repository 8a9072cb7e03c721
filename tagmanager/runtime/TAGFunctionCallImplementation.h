// TAGFunctionCallImplementation: the base of every macro, predicate and tag a container can
// name. A rule runtime owns one instance per function id and kind, looks the id of a call's
// "function" property up in the registry of the kind it evaluates, expands the call's
// properties and, when every required key is present, calls evaluate() with them.
//
// Contract for subclasses:
//  - Construct through the protected constructor with the function id and required keys;
//    there is no default constructor.
//  - isCacheable(): true when equal static arguments always give the same value for the life
//    of the runtime; the runtime then caches the result per call.
//  - dependsOnlyOnDataLayerAndEvent(): true when, for one call with arguments free of
//    references, the value changes only when the runtime's data layer merges an update or the
//    event being evaluated changes; the runtime then reuses a macro's value within one
//    evaluation while neither has changed. False by default.
//  - evaluate(): receives every property of the call (its "function" and "instance_name"
//    included) expanded to a typed value, only after hasRequiredKeys() held. It returns the
//    function's value, never null (return TAGTypes::defaultValue() for "no value"). The
//    runtime treats no returned value as a failure and ignores what tags return. A failure
//    it returns instead (an error whose domain names what went wrong, with the reason as
//    its description) is logged by the runtime with the function id and counted as a
//    failure of this call only. It does not throw: the built-in functions answer their own
//    failures with the default value, and the custom function catches what the
//    application's handler raises.
//
// Thread safety: a runtime calls its instances only under its own lock, one evaluation at a
// time; an instance that is shared otherwise guards its own state.
//
// TAGFunctionInfo and TAGFunctionTable(): every function a container can name, as data (id,
// class, kind, required keys, cacheability, what the runtime makes it with), in the order
// the runtime registers them.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "tagmanager/resource/TAGExpandedFunctionCall.h"
#include "tagmanager/resource/TAGTypes.h"

class TAGFunctionCallImplementation {
 public:
  // Property key → expanded typed value.
  using Arguments = std::map<std::string, TAGPValuePtr, std::less<>>;
  using KeySet = std::set<std::string, std::less<>>;

  virtual ~TAGFunctionCallImplementation() = default;
  TAGFunctionCallImplementation(const TAGFunctionCallImplementation&) = delete;
  TAGFunctionCallImplementation& operator=(const TAGFunctionCallImplementation&) = delete;

  static constexpr std::string_view functionKey() { return TAGExpandedFunctionCall::functionKey(); }
  static constexpr std::string_view instanceNameKey() {
    return TAGExpandedFunctionCall::instanceNameKey();
  }
  static constexpr std::string_view notDefaultMacroKey() {
    return TAGExpandedFunctionCall::notDefaultMacroKey();
  }

  // The function id this instance answers ("_c", "_eq" ...).
  const std::string& instanceFunctionId() const { return instanceFunctionId_; }
  // Property keys that must be present for evaluate() to be called.
  const KeySet& requiredKeys() const { return requiredKeys_; }

  virtual bool isCacheable() const = 0;
  virtual bool dependsOnlyOnDataLayerAndEvent() const { return false; }
  virtual kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) = 0;

  // True when every required key is in `keys` (extra keys allowed).
  bool hasRequiredKeys(const KeySet& keys) const;
  // The same for the keys of `arguments`.
  bool hasRequiredKeys(const Arguments& arguments) const;

  // The property `key` of `arguments`, or null when the call has none.
  static const TAGPValue* argument(const Arguments& arguments, std::string_view key);
  // The typed value of a plain one (TAGTypes::objectToValue).
  static TAGPValuePtr valueOf(kw::Value value) {
    return TAGTypes::objectToValue(TAGMakeObject(std::move(value)));
  }
  // True when `value` is the default value or a copy of it (not an empty text from data).
  static bool isDefaultValue(const TAGPValue* value) { return TAGTypes::isDefaultValue(value); }

 protected:
  TAGFunctionCallImplementation(std::string functionId, KeySet requiredKeys);

 private:
  const std::string instanceFunctionId_;
  const KeySet requiredKeys_;
};

using TAGFunctionCallImplementationPtr = std::shared_ptr<TAGFunctionCallImplementation>;

enum class TAGFunctionKind { Tag, Predicate, Macro };

// "tag", "predicate" or "macro".
std::string_view TAGFunctionKindName(TAGFunctionKind kind);

// One row of the function table.
struct TAGFunctionInfo {
  std::string_view functionId;
  std::string_view className;
  TAGFunctionKind kind;
  std::array<std::string_view, 2> requiredKeys;  // empty entries are unused
  bool cacheable;
  // What the runtime makes the instance with: "init", "data layer", "tag evaluator",
  // "macro evaluator", "the resource's version" or "the runtime".
  std::string_view madeWith;

  TAGFunctionCallImplementation::KeySet requiredKeySet() const;
};

// The 40 functions: 4 tags, 9 predicates, 27 macros, each group in registration order.
std::span<const TAGFunctionInfo> TAGFunctionTable();
// The row of `functionId` of `kind`, or null.
const TAGFunctionInfo* TAGFunctionInfoFor(std::string_view functionId, TAGFunctionKind kind);
