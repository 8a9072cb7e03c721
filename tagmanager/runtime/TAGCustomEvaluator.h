// TAGCustomEvaluator: the application's side of the "_func" function. A container's macro and
// tag evaluators implement it and dispatch by name to the handlers the application
// registered. Called by the rule runtime under its lock, on the evaluating thread.
#pragma once

#include <string>

#include "platform/foundation/Value.h"
#include "tagmanager/resource/TAGTypes.h"

class TAGCustomEvaluator {
 public:
  virtual ~TAGCustomEvaluator() = default;
  // The value of the handler registered under `name`, given `parameters` (plain values:
  // strings, numbers, booleans, arrays, dictionaries). nil (nullptr) and other objects no
  // typed value can hold come back as the default value. May throw; the caller catches.
  virtual TAGObject evaluate(const std::string& name, const kw::Dictionary& parameters) = 0;
};
