// GADMRAIDResizeProperties: what an MRAID creative asks of a "resize": the new size, the offset
// from the ad's origin, where the close control goes and whether the ad may leave the screen.
//
// Immutable once made; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ads/creative/GADOpener.h"
#include "platform/uikit/UIGeometry.h"

class GADMRAIDResizeProperties {
 public:
  // The close control's place; an unknown text is kGADMRAIDCloseTopRight.
  enum CustomClosePosition : int64_t {
    kGADMRAIDCloseTopRight = 0,
    kGADMRAIDCloseTopCenter = 1,
    kGADMRAIDCloseTopLeft = 2,
    kGADMRAIDCloseCenter = 3,
    kGADMRAIDCloseBottomRight = 4,
    kGADMRAIDCloseBottomCenter = 5,
    kGADMRAIDCloseBottomLeft = 6,
  };

  // nullptr unless the dictionary holds every one of "width", "height", "offsetX", "offsetY",
  // "customClosePosition" and "allowOffscreen". Numbers that do not read as numbers are 0.
  static std::shared_ptr<GADMRAIDResizeProperties> MRAIDResizePropertiesWithDictionary(
      const std::map<std::string, std::string>& dictionary);
  static int64_t closePositionForText(const std::string& text);

  kw::CGSize size() const { return size_; }
  GADMRAIDOffset offset() const { return offset_; }
  int64_t customClosePosition() const { return customClosePosition_; }
  bool allowOffscreen() const { return allowOffscreen_; }

 private:
  kw::CGSize size_{};
  GADMRAIDOffset offset_{};
  int64_t customClosePosition_ = kGADMRAIDCloseTopRight;
  bool allowOffscreen_ = false;
};
