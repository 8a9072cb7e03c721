// The constant macros: "_c" (TAGConstantMacro, its "value" property unchanged), "_ctv"
// (TAGContainerVersionMacro, the container's version), "_duzv" (TAGDuzVersionMacro, the
// library version "3.10"), "_p" (TAGPlatform, "iOS") and "_rv" (TAGRuntimeVersion, the
// number 78780548). All cacheable. Immutable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

// The only macro here whose result comes from its arguments.
class TAGConstantMacro : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_c"; }
  static constexpr std::string_view valueKey() { return "value"; }
  // Passes "value" as its only key to the base constructor.
  TAGConstantMacro()
      : TAGFunctionCallImplementation(std::string(functionId()), KeySet{std::string(valueKey())}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};

// The only macro here holding per-instance state: the version text it was built with.
class TAGContainerVersionMacro : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_ctv"; }
  // The version text is moved into the const field; every evaluation returns that text.
  explicit TAGContainerVersionMacro(std::string version)
      : TAGFunctionCallImplementation(std::string(functionId()), {}),
        version_(std::move(version)) {}
  // The reference stays valid as long as the macro lives.
  const std::string& version() const { return version_; }
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;

 private:
  // Const and set once by the constructor.
  const std::string version_;
};

class TAGDuzVersionMacro : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_duzv"; }
  // The text that every "_duzv" evaluation returns.
  static constexpr std::string_view kVersion = "3.10";
  TAGDuzVersionMacro() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};

// Returns "iOS" on every evaluation; nothing is read at run time.
class TAGPlatform : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_p"; }
  TAGPlatform() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};

class TAGRuntimeVersion : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_rv"; }
  // evaluate widens it to a signed 64-bit number, which holds it unchanged.
  static constexpr uint64_t versionNumber() { return 78780548; }
  TAGRuntimeVersion() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};
