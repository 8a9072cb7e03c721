// Results of the rule runtime's steps: an object together with its static flag. Static means
// the object cannot change for the life of the runtime that produced it, so it may be cached.
//
// Plain holders with value semantics; the object is shared and immutable, so a result may be
// copied and read from any thread. Each subclass also keeps the object as its own type, so
// that reading it costs no reference count.
#pragma once

#include <memory>
#include <set>
#include <utility>

#include "tagmanager/proto/tagmanager.pb.h"
#include "tagmanager/support/TAGBoolean.h"

class TAGExpandedFunctionCall;

class TAGObjectAndStatic {
 public:
  TAGObjectAndStatic(std::shared_ptr<const void> object, bool isStatic)
      : object_(std::move(object)), isStatic_(isStatic) {}

  // The object; the subclasses read it as their own type. May be null.
  const std::shared_ptr<const void>& object() const { return object_; }
  bool isStatic() const { return isStatic_; }

 private:
  std::shared_ptr<const void> object_;
  bool isStatic_;
};

// A boolean result. A missing boolean (null) is how the runtime reports a rule that did not
// pass.
class TAGBooleanAndStatic : public TAGObjectAndStatic {
 public:
  TAGBooleanAndStatic(std::shared_ptr<const TAGBoolean> boolean, bool isStatic)
      : TAGObjectAndStatic(boolean, isStatic), boolean_(std::move(boolean)) {}

  static TAGBooleanAndStatic booleanWithBoolean(std::shared_ptr<const TAGBoolean> boolean,
                                                bool isStatic) {
    return TAGBooleanAndStatic(std::move(boolean), isStatic);
  }
  // Wraps the shared immutable TAGBoolean of `boolValue`, never null.
  static TAGBooleanAndStatic booleanWithBool(bool boolValue, bool isStatic) {
    static const auto* const yes =
        new std::shared_ptr<const TAGBoolean>(std::make_shared<const TAGBoolean>(true));
    static const auto* const no =
        new std::shared_ptr<const TAGBoolean>(std::make_shared<const TAGBoolean>(false));
    return TAGBooleanAndStatic(boolValue ? *yes : *no, isStatic);
  }

  const std::shared_ptr<const TAGBoolean>& boolean() const { return boolean_; }

 private:
  std::shared_ptr<const TAGBoolean> boolean_;
};

// A typed-value result. A failure result (the runtime's failure value) says so itself, and so
// does every copy of it: a step that passes a result on unchanged (an escaping that does not
// apply) passes the failure on, while a step that makes a new value from it (a URI escaping
// of its empty text) makes an ordinary result.
class TAGPValueAndStatic : public TAGObjectAndStatic {
 public:
  TAGPValueAndStatic(std::shared_ptr<const TAGPValue> value, bool isStatic)
      : TAGObjectAndStatic(value, isStatic), value_(std::move(value)) {}

  static TAGPValueAndStatic valueWithValue(std::shared_ptr<const TAGPValue> value, bool isStatic) {
    return TAGPValueAndStatic(std::move(value), isStatic);
  }
  // A failure result holding `value` (the default value), static.
  static TAGPValueAndStatic failureWithValue(std::shared_ptr<const TAGPValue> value) {
    TAGPValueAndStatic failure(std::move(value), true);
    failure.isFailure_ = true;
    return failure;
  }

  const std::shared_ptr<const TAGPValue>& value() const { return value_; }
  bool isFailure() const { return isFailure_; }

 private:
  std::shared_ptr<const TAGPValue> value_;
  bool isFailure_ = false;
};

// A result that is a set of function calls (the tags or macros a rule evaluation selects).
class TAGSetAndStatic : public TAGObjectAndStatic {
 public:
  // Calls compare by address; the runtime orders what it runs by container order itself.
  using Set = std::set<std::shared_ptr<TAGExpandedFunctionCall>>;

  TAGSetAndStatic(std::shared_ptr<const Set> set, bool isStatic)
      : TAGObjectAndStatic(set, isStatic), set_(std::move(set)) {}

  static TAGSetAndStatic setWithSet(std::shared_ptr<const Set> set, bool isStatic) {
    return TAGSetAndStatic(std::move(set), isStatic);
  }

  const std::shared_ptr<const Set>& set() const { return set_; }

 private:
  std::shared_ptr<const Set> set_;
};
