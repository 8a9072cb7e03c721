// The device macros, read from the headless UIKit and the device profile: "_dn"
// (TAGDeviceName, the device's model), "_ov" (TAGOsVersion) and "_sv" (TAGSdkVersion), both
// the system version, "_l" (TAGLanguage, the first preferred language, lower-cased; not
// cacheable, the user may change it) and "_rs" (TAGResolution, the main screen's size in
// pixels, "<width>x<height>"). Stateless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGDeviceName : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_dn"; }
  TAGDeviceName() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};

class TAGOsVersion : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_ov"; }
  TAGOsVersion() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};

class TAGSdkVersion : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_sv"; }
  TAGSdkVersion() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};

class TAGLanguage : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_l"; }
  TAGLanguage() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return false; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
  std::vector<std::string> preferredLanguages() const;
};

class TAGResolution : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_rs"; }
  TAGResolution() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};
