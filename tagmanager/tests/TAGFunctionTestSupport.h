// Helpers of the macro, predicate and tag suites: calling one function with typed
// properties, reading its result, and small containers for a real runtime.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tagmanager/resource/TAGExpandedResource.h"
#include "tagmanager/resource/TAGExpandedRule.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/tests/TAGDataLayerTest.h"
#include "tagmanager/tests/TAGRuntimeTestSupport.h"

namespace tagtest {

using Properties = std::initializer_list<std::pair<std::string, TAGPValuePtr>>;

// The arguments of a call with `properties`, as the runtime hands them over.
inline TAGFunctionCallImplementation::Arguments arguments(Properties properties) {
  TAGFunctionCallImplementation::Arguments out;
  for (const auto& [key, value] : properties) out[key] = value;
  return out;
}

// The result of `function` on `properties`.
inline TAGPValuePtr run(TAGFunctionCallImplementation& function, Properties properties = {}) {
  return function.evaluate(arguments(properties)).value();
}

// The text of a value ("<default>" for the default value or a copy of it).
inline std::string textOf(const TAGPValuePtr& value) {
  if (TAGTypes::isDefaultValue(value.get())) return "<default>";
  return TAGTypes::text(TAGTypes::valueToString(value.get()));
}

inline TAGPValuePtr real(double number) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(number)));
}

// Warnings and errors logged since the last call, read from the logger `logger` holds when
// asked (a fixture installs its logger after the reader is made).
class LineReader {
 public:
  explicit LineReader(const std::shared_ptr<RecordingLogger>& logger) : logger_(logger) {}
  std::vector<std::string> newLines() {
    std::vector<std::string> all = logger_->messages();
    std::vector<std::string> lines;
    for (size_t i = seen_; i < all.size(); ++i) {
      if (all[i][0] == 'E' || all[i][0] == 'W') lines.push_back(all[i]);
    }
    seen_ = all.size();
    return lines;
  }

 private:
  const std::shared_ptr<RecordingLogger>& logger_;
  size_t seen_ = 0;
};

inline TAGExpandedRulePtr ruleFiring(TAGExpandedRule::Calls positive,
                                     TAGExpandedRule::Calls addTags) {
  return std::make_shared<const TAGExpandedRule>(
      std::move(positive), TAGExpandedRule::Calls{}, std::move(addTags), TAGExpandedRule::Calls{},
      TAGExpandedRule::Calls{}, TAGExpandedRule::Calls{});
}

inline TAGExpandedResourcePtr resourceWith(std::vector<TAGExpandedRulePtr> rules,
                                           TAGExpandedRule::Calls macros,
                                           std::string version = "") {
  TAGExpandedResourceBuilder builder = TAGExpandedResource::builder();
  for (TAGExpandedRulePtr& r : rules) builder.addRule(std::move(r));
  for (TAGExpandedFunctionCallPtr& m : macros) builder.addMacro(std::move(m));
  builder.setVersion(std::move(version));
  return builder.build();
}

}  // namespace tagtest
