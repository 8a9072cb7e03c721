// The advertising-identifier macros: "_adi" (TAGAdvertiserId), "_aid" (TAGAdvertiserIdFixed),
// "_awid" (TAGMobileAdwordsUniqueIdMacro), each the identifier of TAGAdIdAccess or the
// default value when it is empty, and "_ate" (TAGAdvertisingTrackingEnabledMacro), its
// tracking flag as a boolean value. All cacheable, no keys. Stateless.
#pragma once

#include <string>
#include <string_view>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGAdvertiserId : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_adi"; }
  TAGAdvertiserId() : TAGAdvertiserId(std::string(functionId())) {}

  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
  virtual std::string rawAdvertiserId() const;

 protected:
  explicit TAGAdvertiserId(std::string id) : TAGFunctionCallImplementation(std::move(id), {}) {}
};

class TAGAdvertiserIdFixed : public TAGAdvertiserId {
 public:
  static constexpr std::string_view functionId() { return "_aid"; }
  TAGAdvertiserIdFixed() : TAGAdvertiserId(std::string(functionId())) {}
};

class TAGMobileAdwordsUniqueIdMacro : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_awid"; }
  TAGMobileAdwordsUniqueIdMacro() : TAGFunctionCallImplementation(std::string(functionId()), {}) {}

  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
  std::string rawAdvertiserId() const;
};

class TAGAdvertisingTrackingEnabledMacro : public TAGFunctionCallImplementation {
 public:
  static constexpr std::string_view functionId() { return "_ate"; }
  TAGAdvertisingTrackingEnabledMacro()
      : TAGFunctionCallImplementation(std::string(functionId()), {}) {}

  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;
  bool advertisingTrackingEnabled() const;
};
