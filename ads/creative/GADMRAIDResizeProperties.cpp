/*
 * Builds resize properties from a creative's string parameters: sizes and offsets are read as
 * finite numbers, the close position from a fixed list of names, and the offscreen flag as a
 * boolean. Any missing key yields nullptr rather than partial properties.
 */
#include "ads/creative/GADMRAIDResizeProperties.h"

#include <array>
#include <cmath>
#include <utility>

#include "platform/foundation/Value.h"

namespace {

// Finite numbers only: a creative's "1e999" or "nan" is no size.
double numberOf(const std::string& text) {
  const double value = kw::Value(text).doubleValue();
  return std::isfinite(value) ? value : 0;
}

}  // namespace

int64_t GADMRAIDResizeProperties::closePositionForText(const std::string& text) {
  static constexpr std::array<std::pair<const char*, int64_t>, 7> kPositions{{
      {"top-right", kGADMRAIDCloseTopRight},
      {"top-center", kGADMRAIDCloseTopCenter},
      {"top-left", kGADMRAIDCloseTopLeft},
      {"center", kGADMRAIDCloseCenter},
      {"bottom-right", kGADMRAIDCloseBottomRight},
      {"bottom-center", kGADMRAIDCloseBottomCenter},
      {"bottom-left", kGADMRAIDCloseBottomLeft},
  }};
  for (const auto& [name, code] : kPositions) {
    // Matching is exact and case-sensitive: "Top-Left" or " center" falls through to top right.
    if (text == name) return code;
  }
  return kGADMRAIDCloseTopRight;
}

std::shared_ptr<GADMRAIDResizeProperties>
GADMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(
    const std::map<std::string, std::string>& dictionary) {
  for (const char* key :
       {"width", "height", "offsetX", "offsetY", "customClosePosition", "allowOffscreen"}) {
    // A key that is present with empty or non-numeric text still passes; only a missing key
    // rejects.
    if (!dictionary.contains(key)) return nullptr;
  }
  auto properties = std::make_shared<GADMRAIDResizeProperties>();
  properties->size_ = {numberOf(dictionary.at("width")), numberOf(dictionary.at("height"))};
  properties->offset_ = {numberOf(dictionary.at("offsetX")), numberOf(dictionary.at("offsetY"))};
  properties->customClosePosition_ = closePositionForText(dictionary.at("customClosePosition"));
  properties->allowOffscreen_ = kw::Value(dictionary.at("allowOffscreen")).boolValue();
  return properties;
}
