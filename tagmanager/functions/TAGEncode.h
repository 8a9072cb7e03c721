// "_enc" (TAGEncode): "arg0" read in "input_format" ("text", the default, "base16", "base64"
// or "base64url") and written in "output_format" ("base16", the default upper-case
// hexadecimal, "base64" or "base64url"), without padding when "no_padding" is true. An empty
// "arg0", an unknown format or base16 input that does not decode gives the default value (the
// latter two with an error line); base64 text that does not decode reads as no bytes.
// Cacheable. Stateless.
#pragma once

#include <string_view>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGEncode : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_enc"; }
  static constexpr std::string_view arg0Key() { return "arg0"; }
  static constexpr std::string_view noPaddingKey() { return "no_padding"; }
  static constexpr std::string_view inputFormatKey() { return "input_format"; }
  static constexpr std::string_view outputFormatKey() { return "output_format"; }

  TAGEncode()
      : TAGFunctionCallImplementation(std::string(functionId()), KeySet{std::string(arg0Key())}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
};
