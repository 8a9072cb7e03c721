// "_r" (TAGRandom): a random integer from "min" up to below "max" (0 and 2^31 - 1 when the
// bounds are missing, not numbers, not finite or in the wrong order), drawn anew at every
// evaluation; the result never leaves the bounds or the 64-bit range. "_t" (TAGTime): the
// installed clock's wall time in whole milliseconds since 1970. Neither is cacheable.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGRandom : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_r"; }
  static constexpr std::string_view minKey() { return "min"; }
  static constexpr std::string_view maxKey() { return "max"; }
  TAGRandom() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return false; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;

  // The draw between `lo` and `hi` (finite, lo <= hi) as the macro makes it.
  static int64_t randomBetween(double lo, double hi);
};

class TAGTime : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_t"; }
  TAGTime() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return false; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};
