/*
 * Packs ad sizes, plain sizes and booleans into typed byte boxes and unpacks them again, checking
 * both the type encoding and the exact byte count before reading anything. The public helpers
 * decode their boxed arguments, call the matching GADAdSize function and box the result.
 */
#include "ads/mediation/GADMAdSizeUtilities.h"

#include <cstring>

namespace {

// Appends the object's raw bytes in host byte order; decoding reads them back at the same offsets.
template <typename T>
void append(std::vector<uint8_t>& bytes, const T& value) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// memcpy avoids unaligned access; callers check the byte count first, so offset plus sizeof(T)
// stays in range.
template <typename T>
T read(const std::vector<uint8_t>& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

// Fields go in the order decodeNSValue reads them back: width, height, flags.
GADMBoxedValue GADMBoxedValue::valueWithGADAdSize(const GADAdSize& size) {
  GADMBoxedValue box{GADMAdSizeUtilities::kGADAdSizeEncoding, {}};
  append(box.bytes, size.size.width);
  append(box.bytes, size.size.height);
  append(box.bytes, size.flags);
  return box;
}

GADMBoxedValue GADMBoxedValue::valueWithCGSize(const kw::CGSize& size) {
  GADMBoxedValue box{GADMAdSizeUtilities::kCGSizeEncoding, {}};
  append(box.bytes, size.width);
  append(box.bytes, size.height);
  return box;
}

GADMBoxedValue GADMBoxedValue::valueWithBool(bool value) {
  return GADMBoxedValue{GADMAdSizeUtilities::kBoolEncoding, {static_cast<uint8_t>(value ? 1 : 0)}};
}

std::optional<bool> GADMBoxedValue::boolValue() const {
  if (objCType != GADMAdSizeUtilities::kBoolEncoding || bytes.size() != 1) return std::nullopt;
  return bytes[0] != 0;
}

std::optional<kw::CGSize> GADMBoxedValue::sizeValue() const {
  // Both the encoding and the length must match; for example, 16 bytes under the ad size encoding
  // are rejected.
  if (objCType != GADMAdSizeUtilities::kCGSizeEncoding || bytes.size() != 2 * sizeof(double))
    return std::nullopt;
  return kw::CGSize{read<double>(bytes, 0), read<double>(bytes, sizeof(double))};
}

bool GADMAdSizeUtilities::decodeNSValue(const GADMBoxedValue& value, GADAdSize& size) {
  // Two doubles plus the 64-bit flags: 8 + 8 + 8 = 24 bytes.
  constexpr size_t kSize = 2 * sizeof(double) + sizeof(uint64_t);
  if (value.objCType != kGADAdSizeEncoding || value.bytes.size() != kSize) return false;
  size.size.width = read<double>(value.bytes, 0);
  size.size.height = read<double>(value.bytes, sizeof(double));
  size.flags = read<uint64_t>(value.bytes, 2 * sizeof(double));
  return true;
}

GADAdSize GADMAdSizeUtilities::decodedOrInvalid(const GADMBoxedValue& value) {
  // Starts from the invalid size because a failed decode leaves `size` untouched.
  GADAdSize size = kGADAdSizeInvalid;
  decodeNSValue(value, size);
  return size;
}

GADMBoxedValue GADMAdSizeUtilities::GADAdSizeEqualToSize(const GADMBoxedValue& a,
                                                         const GADMBoxedValue& b) {
  GADAdSize first;
  GADAdSize second;
  // Short-circuits: if either box fails to decode, the answer is a boxed false, even when both are
  // equally malformed.
  const bool equal =
      decodeNSValue(a, first) && decodeNSValue(b, second) && ::GADAdSizeEqualToSize(first, second);
  return GADMBoxedValue::valueWithBool(equal);
}

GADMBoxedValue GADMAdSizeUtilities::CGSizeFromGADAdSize(const GADMBoxedValue& value) {
  return GADMBoxedValue::valueWithCGSize(::CGSizeFromGADAdSize(decodedOrInvalid(value)));
}

GADMBoxedValue GADMAdSizeUtilities::isGADAdSizeValid(const GADMBoxedValue& value) {
  return GADMBoxedValue::valueWithBool(::GADAdSizeIsValid(decodedOrInvalid(value)));
}

std::string GADMAdSizeUtilities::stringFromGADAdSize(const GADMBoxedValue& value) {
  return ::GADAdSizeToString(decodedOrInvalid(value));
}
