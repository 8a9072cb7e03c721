// GADMAdSizeUtilities: ad sizes for adapters that receive them boxed. A GADMBoxedValue is the
// platform's value box: bytes and the type encoding that says what they hold. An ad size is
// boxed as "{GADAdSize={CGSize=dd}Q}" (width and height as doubles, then the flags), a CGSize as
// "{CGSize=dd}" and a boolean as "B". Anything that does not decode counts as the invalid size
// (-1, -1) with flags 0. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/public/GADAdSize.h"

struct GADMBoxedValue {
  std::string objCType;
  std::vector<uint8_t> bytes;

  static GADMBoxedValue valueWithGADAdSize(const GADAdSize& size);
  static GADMBoxedValue valueWithCGSize(const kw::CGSize& size);
  static GADMBoxedValue valueWithBool(bool value);
  // The boolean of a "B" box, else nullopt.
  std::optional<bool> boolValue() const;
  // The size of a "{CGSize=dd}" box, else nullopt.
  std::optional<kw::CGSize> sizeValue() const;
};

class GADMAdSizeUtilities {
 public:
  static constexpr const char* kGADAdSizeEncoding = "{GADAdSize={CGSize=dd}Q}";
  static constexpr const char* kCGSizeEncoding = "{CGSize=dd}";
  static constexpr const char* kBoolEncoding = "B";

  // True and `size` set when `value` holds an ad size; else false and `size` untouched.
  static bool decodeNSValue(const GADMBoxedValue& value, GADAdSize& size);
  static GADMBoxedValue GADAdSizeEqualToSize(const GADMBoxedValue& a, const GADMBoxedValue& b);
  static GADMBoxedValue CGSizeFromGADAdSize(const GADMBoxedValue& value);
  static GADMBoxedValue isGADAdSizeValid(const GADMBoxedValue& value);
  static std::string stringFromGADAdSize(const GADMBoxedValue& value);

 private:
  static GADAdSize decodedOrInvalid(const GADMBoxedValue& value);
};
