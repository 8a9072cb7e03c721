// The application macros, read from the main bundle's information dictionary: "_ai"
// (TAGAppId, "CFBundleIdentifier"), "_an" (TAGAppName, "CFBundleName" or else the
// identifier) and "_av" (TAGAppVersion, "CFBundleShortVersionString"). Each gives the default
// value when its entry is missing or empty. Cacheable, no keys. Stateless.
#pragma once

#include <string_view>

#include "platform/foundation/Value.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGAppId : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_ai"; }
  TAGAppId() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};

class TAGAppName : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_an"; }
  TAGAppName() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  // Logs "Application name cannot be retrieved." when neither entry gives a name.
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
  static kw::Dictionary infoDictionary();
};

class TAGAppVersion : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_av"; }
  TAGAppVersion() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
  static kw::Dictionary infoDictionary();
};
