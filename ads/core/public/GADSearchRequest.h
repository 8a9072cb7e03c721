// GADSearchRequest: a search-ad request (query and the look of the search ads), converted into
// a GADRequest whose additional parameters carry it. Every search request in use is a
// GADSearchRequestPrivate, which alone implements the background setters.
//
// Not thread-safe: filled by the publisher on one thread, then converted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/public/GADRequest.h"
#include "platform/uikit/UIColor.h"

class GADSearchRequest {
 public:
  virtual ~GADSearchRequest() = default;
  // A new search request: always a GADSearchRequestPrivate.
  static std::shared_ptr<GADSearchRequest> alloc();
  virtual std::string className() const { return "GADSearchRequest"; }

  std::optional<std::string> query;
  std::optional<kw::UIColor> backgroundColor;
  std::optional<kw::UIColor> gradientFrom;
  std::optional<kw::UIColor> gradientTo;
  std::optional<kw::UIColor> headerColor;
  std::optional<kw::UIColor> descriptionTextColor;
  std::optional<kw::UIColor> anchorTextColor;
  std::optional<std::string> fontFamily;
  uint64_t headerTextSize = 0;
  std::optional<kw::UIColor> borderColor;
  uint64_t borderType = 0;  // 0 none, 1 dashed, 2 dotted, 3 solid
  uint64_t borderThickness = 0;
  std::optional<std::string> customChannels;
  uint64_t callButtonColor = 0;  // 0 light, 1 medium, 2 dark

  // Do nothing here; GADSearchRequestPrivate sets the background.
  virtual void setBackgroundSolid(const std::optional<kw::UIColor>& color);
  virtual void setBackgroundGradientFrom(const std::optional<kw::UIColor>& from,
                                         const std::optional<kw::UIColor>& to);

  // A new GADRequest whose additional parameters are the search parameters.
  std::shared_ptr<GADRequest> request() const;

  // "#rrggbb" of the colour's components (each times 255, truncated); nullopt without colour.
  static std::optional<std::string> hexStringFromColor(const std::optional<kw::UIColor>& color);
  // "none", "dashed", "dotted", "solid"; "" for any other value.
  static std::string getBorderTypeString(uint64_t type);
  // "light", "medium", "dark"; "" for any other value.
  static std::string getCallButtonTypeString(uint64_t type);

 protected:
  GADSearchRequest() = default;
};

class GADSearchRequestPrivate : public GADSearchRequest {
 public:
  std::string className() const override { return "GADSearchRequestPrivate"; }
  // Sets the background colour and clears the gradient.
  void setBackgroundSolid(const std::optional<kw::UIColor>& color) override;
  // With both colours: clears the background colour and sets the gradient.
  void setBackgroundGradientFrom(const std::optional<kw::UIColor>& from,
                                 const std::optional<kw::UIColor>& to) override;

 private:
  friend class GADSearchRequest;
  GADSearchRequestPrivate() = default;
};
