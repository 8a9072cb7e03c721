// TAGCustomFunctionCall: the "_func" function, through which a container calls code of the
// application, as a macro (a value) or as a tag (an action). The property
// "function_call_macro_name" names the application's handler; the optional map
// "additional_params" gives its parameters. Never cacheable: a custom macro is evaluated
// again at every reference.
//
// A handler's exception or an unconvertible answer never leaves evaluate(): it is logged as a
// warning and the call yields TAGTypes::defaultValue().
#pragma once

#include <memory>
#include <string_view>

#include "tagmanager/runtime/TAGCustomEvaluator.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGCustomFunctionCall : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_func"; }
  static constexpr std::string_view functionCallNameKey() { return "function_call_macro_name"; }
  static constexpr std::string_view additionalParametersKey() { return "additional_params"; }

  // Holds `evaluator` strongly; it may be null, in which case the call yields the default
  // value after a warning.
  explicit TAGCustomFunctionCall(std::shared_ptr<TAGCustomEvaluator> evaluator);

  const std::shared_ptr<TAGCustomEvaluator>& functionCallEvaluator() const { return evaluator_; }
  void setFunctionCallEvaluator(std::shared_ptr<TAGCustomEvaluator> evaluator) {
    evaluator_ = std::move(evaluator);
  }

  bool isCacheable() const override { return false; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;

 private:
  std::shared_ptr<TAGCustomEvaluator> evaluator_;
};
