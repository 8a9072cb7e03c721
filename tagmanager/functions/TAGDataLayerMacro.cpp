/*
 * Evaluates "_v" by looking up the named key in the data layer, and "_e" by asking the runtime, if
 * its weak reference still resolves, for the current event name.
 */
#include "tagmanager/functions/TAGDataLayerMacro.h"

#include <optional>
#include <string>

#include "tagmanager/runtime/TAGRuntime.h"

kw::Result<TAGPValuePtr> TAGDataLayerMacro::evaluate(const Arguments& arguments) {
  const std::string name = TAGTypes::text(TAGTypes::valueToString(argument(arguments, nameKey())));
  std::optional<kw::Value> stored;
  // Without a data layer every lookup is a miss and falls back to "default_value".
  if (dataLayer_) stored = dataLayer_->get(name);
  if (!stored) {
    auto fallback = arguments.find(defaultValueKey());
    return fallback == arguments.end() ? TAGTypes::defaultValue() : fallback->second;
  }
  // A stored null is a hit, so "default_value" is not used for it.
  if (stored->isNull()) return TAGTypes::defaultValue();
  return TAGTypes::objectToValue(TAGMakeObject(std::move(*stored)));
}

kw::Result<TAGPValuePtr> TAGEventMacro::evaluate(const Arguments&) {
  const std::shared_ptr<TAGRuntime> runtime = runtime_.lock();
  // Once the runtime is gone, the macro gives the default value.
  if (!runtime) return TAGTypes::defaultValue();
  const std::optional<std::string> eventName = runtime->currentEventName();
  if (!eventName) return TAGTypes::defaultValue();
  return valueOf(kw::Value(*eventName));
}
