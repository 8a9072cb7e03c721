/*
 * Evaluates the constant macros. Each returns a fixed value wrapped by valueOf, except "_c", which
 * returns the caller's own argument value.
 */
#include "tagmanager/functions/TAGConstantMacro.h"

kw::Result<TAGPValuePtr> TAGConstantMacro::evaluate(const Arguments& arguments) {
  // A missing "value" argument gives the default value rather than an error.
  auto found = arguments.find(valueKey());
  return found == arguments.end() ? TAGTypes::defaultValue() : found->second;
}

kw::Result<TAGPValuePtr> TAGContainerVersionMacro::evaluate(const Arguments&) {
  return valueOf(kw::Value(version_));
}

kw::Result<TAGPValuePtr> TAGDuzVersionMacro::evaluate(const Arguments&) {
  return valueOf(kw::Value(std::string(kVersion)));
}

kw::Result<TAGPValuePtr> TAGPlatform::evaluate(const Arguments&) {
  return valueOf(kw::Value(std::string("iOS")));
}

kw::Result<TAGPValuePtr> TAGRuntimeVersion::evaluate(const Arguments&) {
  return valueOf(kw::Value(static_cast<int64_t>(versionNumber())));
}
