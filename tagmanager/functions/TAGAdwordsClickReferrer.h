// "_awcr": the click referrer stored for "conversion_id" (TAGClickReferrerUtil), or its
// parameter "component" when one is named; the default value when there is none. Cacheable.
#pragma once

#include <string_view>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGAdwordsClickReferrer : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_awcr"; }
  static constexpr std::string_view conversionIdKey() { return "conversion_id"; }
  static constexpr std::string_view componentKey() { return "component"; }

  TAGAdwordsClickReferrer()
      : TAGFunctionCallImplementation(std::string(functionId()),
                                      KeySet{std::string(conversionIdKey())}) {}

  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};
