// The data-layer macros. "_v" (TAGDataLayerMacro): the data layer's value under the dotted key
// "name"; the call's "default_value" property unchanged when the data layer has nothing there
// (the default value without one); the default value when it holds null. "_e"
// (TAGEventMacro): the name of the event the runtime is evaluating, or the default value
// outside of one. Neither is cacheable; both depend only on the data layer and the event.
#pragma once

#include <memory>
#include <string_view>

#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGRuntime;

class TAGDataLayerMacro : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_v"; }
  static constexpr std::string_view nameKey() { return "name"; }
  static constexpr std::string_view defaultValueKey() { return "default_value"; }

  explicit TAGDataLayerMacro(std::shared_ptr<TAGDataLayer> dataLayer)
      : TAGFunctionCallImplementation(std::string(functionId()), KeySet{std::string(nameKey())}),
        dataLayer_(std::move(dataLayer)) {}
  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }

  bool isCacheable() const override { return false; }
  bool dependsOnlyOnDataLayerAndEvent() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;

 private:
  const std::shared_ptr<TAGDataLayer> dataLayer_;
};

class TAGEventMacro : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_e"; }

  // Holds the runtime weakly: the runtime holds this macro.
  explicit TAGEventMacro(std::weak_ptr<TAGRuntime> runtime)
      : TAGFunctionCallImplementation(std::string(functionId()), {}),
        runtime_(std::move(runtime)) {}
  std::shared_ptr<TAGRuntime> runtime() const { return runtime_.lock(); }

  bool isCacheable() const override { return false; }
  bool dependsOnlyOnDataLayerAndEvent() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;

 private:
  const std::weak_ptr<TAGRuntime> runtime_;
};
