// Results of the rule runtime's steps: an object together with its static flag. Static means
// the object cannot change for the life of the runtime that produced it, so it may be cached.
//
// Plain holders with value semantics; the object is shared and immutable, so a result may be
// copied and read from any thread.
#pragma once

#include <memory>
#include <set>
#include <utility>

#include "tagmanager/TAGBoolean.h"
#include "tagmanager/proto/tagmanager.pb.h"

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
      : TAGObjectAndStatic(std::move(boolean), isStatic) {}

  static TAGBooleanAndStatic booleanWithBoolean(std::shared_ptr<const TAGBoolean> boolean,
                                                bool isStatic) {
    return TAGBooleanAndStatic(std::move(boolean), isStatic);
  }
  // Wraps a new TAGBoolean (TAGBoolean::booleanWithBool), never null.
  static TAGBooleanAndStatic booleanWithBool(bool boolValue, bool isStatic) {
    return TAGBooleanAndStatic(
        std::make_shared<const TAGBoolean>(TAGBoolean::booleanWithBool(boolValue)), isStatic);
  }

  std::shared_ptr<const TAGBoolean> boolean() const {
    return std::static_pointer_cast<const TAGBoolean>(object());
  }
};

// A typed-value result.
class TAGPValueAndStatic : public TAGObjectAndStatic {
 public:
  TAGPValueAndStatic(std::shared_ptr<const TAGPValue> value, bool isStatic)
      : TAGObjectAndStatic(std::move(value), isStatic) {}

  static TAGPValueAndStatic valueWithValue(std::shared_ptr<const TAGPValue> value, bool isStatic) {
    return TAGPValueAndStatic(std::move(value), isStatic);
  }

  std::shared_ptr<const TAGPValue> value() const {
    return std::static_pointer_cast<const TAGPValue>(object());
  }
};

// A result that is a set of function calls (the tags or macros a rule evaluation selects).
class TAGSetAndStatic : public TAGObjectAndStatic {
 public:
  // Calls compare by address; the runtime orders what it runs by container order itself.
  using Set = std::set<std::shared_ptr<TAGExpandedFunctionCall>>;

  TAGSetAndStatic(std::shared_ptr<const Set> set, bool isStatic)
      : TAGObjectAndStatic(std::move(set), isStatic) {}

  static TAGSetAndStatic setWithSet(std::shared_ptr<const Set> set, bool isStatic) {
    return TAGSetAndStatic(std::move(set), isStatic);
  }

  std::shared_ptr<const Set> set() const { return std::static_pointer_cast<const Set>(object()); }
};
