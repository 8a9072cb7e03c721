#include "tagmanager/functions/TAGConstantMacro.h"

TAGPValuePtr TAGConstantMacro::evaluate(const Arguments& arguments) {
  auto found = arguments.find(valueKey());
  return found == arguments.end() ? TAGTypes::defaultValue() : found->second;
}

TAGPValuePtr TAGContainerVersionMacro::evaluate(const Arguments&) {
  return valueOf(kw::Value(version_));
}

TAGPValuePtr TAGDuzVersionMacro::evaluate(const Arguments&) {
  return valueOf(kw::Value(std::string(kVersion)));
}

TAGPValuePtr TAGPlatform::evaluate(const Arguments&) {
  return valueOf(kw::Value(std::string("iOS")));
}

TAGPValuePtr TAGRuntimeVersion::evaluate(const Arguments&) {
  return valueOf(kw::Value(static_cast<int64_t>(versionNumber())));
}
