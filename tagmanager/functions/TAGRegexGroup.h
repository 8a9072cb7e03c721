// "_reg" (TAGRegexGroup): one capture group ("group", 1 by default; 0 is the whole match) of
// the first match of the pattern "arg1" anywhere in "arg0", letters folded when "ignore_case"
// is true. No match, a group beyond the pattern's (or the int range), a group that took no
// part in the match, a negative group and a search stopped by the matching limits give the
// default value; a group that is no number and a pattern that does not compile do too,
// after an error line. Cacheable.
#pragma once

#include <string_view>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGRegexGroup : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_reg"; }
  static constexpr std::string_view toMatchKey() { return "arg0"; }
  static constexpr std::string_view regexKey() { return "arg1"; }
  static constexpr std::string_view ignoreCaseKey() { return "ignore_case"; }
  static constexpr std::string_view groupKey() { return "group"; }

  TAGRegexGroup()
      : TAGFunctionCallImplementation(std::string(functionId()),
                                      KeySet{std::string(toMatchKey()), std::string(regexKey())}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};
