// The predicates of rule conditions. Each compares the call's "arg0" with its "arg1" and
// yields a boolean value; the result is false whenever a property of the call (any key) is
// the shared default value, an argument is missing, or a conversion fails. Nothing is logged
// but a regular-expression search stopped by its limits.
//
//   TAGPredicate         the common steps; subclasses supply evaluateNoDefaultValues().
//   TAGStringPredicate   compares texts: "_cn" contains, "_ew" ends with, "_eq" equals,
//                        "_re" regular expression (ignore_case), "_sw" starts with; an
//                        empty arg1 is true for all but "_eq".
//   TAGNumberPredicate   compares numbers by value, integers and reals exactly (an integer
//                        is never rounded to a double first): "_ge", "_gt", "_le", "_lt".
//                        A NaN compares with nothing, so all four are false.
//
// Stateless; every predicate is cacheable.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGPredicate : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view arg0Key() { return "arg0"; }
  static constexpr std::string_view arg1Key() { return "arg1"; }

  bool isCacheable() const final { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) final;
  virtual bool evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                                       const Arguments& parameters) = 0;

 protected:
  explicit TAGPredicate(std::string functionId)
      : TAGFunctionCallImplementation(std::move(functionId),
                                      KeySet{std::string(arg0Key()), std::string(arg1Key())}) {}
};

class TAGStringPredicate : public TAGPredicate {
 public:
  bool evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                               const Arguments& parameters) final;
  virtual bool evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                const Arguments& parameters) = 0;

 protected:
  using TAGPredicate::TAGPredicate;
};

class TAGNumberPredicate : public TAGPredicate {
 public:
  bool evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                               const Arguments& parameters) final;
  virtual bool evaluateWithArg0(std::partial_ordering comparison) = 0;

  // Three-way comparison of two number objects (integers and reals), exact.
  static std::partial_ordering compareNumbers(const TAGObject& a, const TAGObject& b);

 protected:
  using TAGPredicate::TAGPredicate;
};

#define TAG_STRING_PREDICATE(ClassName, id)                                 \
  class ClassName : public TAGStringPredicate {                             \
   public:                                                                  \
    static constexpr std::string_view functionId() { return id; }           \
    ClassName() : TAGStringPredicate(std::string(functionId())) {}          \
    bool evaluateWithArg0(const std::string& arg0, const std::string& arg1, \
                          const Arguments& parameters) override;            \
  }

#define TAG_NUMBER_PREDICATE(ClassName, id)                           \
  class ClassName : public TAGNumberPredicate {                       \
   public:                                                            \
    static constexpr std::string_view functionId() { return id; }     \
    ClassName() : TAGNumberPredicate(std::string(functionId())) {}    \
    bool evaluateWithArg0(std::partial_ordering comparison) override; \
  }

TAG_STRING_PREDICATE(TAGContains, "_cn");
TAG_STRING_PREDICATE(TAGEndsWith, "_ew");
TAG_STRING_PREDICATE(TAGEquals, "_eq");
TAG_NUMBER_PREDICATE(TAGGreaterEquals, "_ge");
TAG_NUMBER_PREDICATE(TAGGreaterThan, "_gt");
TAG_NUMBER_PREDICATE(TAGLessEquals, "_le");
TAG_NUMBER_PREDICATE(TAGLessThan, "_lt");
TAG_STRING_PREDICATE(TAGStartsWith, "_sw");

#undef TAG_STRING_PREDICATE
#undef TAG_NUMBER_PREDICATE

class TAGRegex : public TAGStringPredicate {
 public:
  static constexpr std::string_view functionId() { return "_re"; }
  static constexpr std::string_view ignoreCaseKey() { return "ignore_case"; }
  TAGRegex() : TAGStringPredicate(std::string(functionId())) {}
  bool evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                        const Arguments& parameters) override;
};
