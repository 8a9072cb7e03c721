// TAGTrackingTag: the base of tags. A tag acts and has no result: evaluate() calls
// evaluateTrackingTag() and returns the default value. Never cacheable.
#pragma once

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGTrackingTag : public TAGFunctionCallImplementation {
 public:
  bool isCacheable() const final { return false; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) final;
  virtual void evaluateTrackingTag(const Arguments& arguments) = 0;

 protected:
  using TAGFunctionCallImplementation::TAGFunctionCallImplementation;
};
