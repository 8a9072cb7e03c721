/*
 * Converts search-ad settings into a GADRequest whose additional parameters carry them: colours
 * become "#" plus three hex bytes, enum fields become names, and numbers become decimal text.
 * alloc always creates the private subclass. Only the subclass's setters act, and they keep a
 * solid background and a gradient from being set together. request() reads the fields only when
 * called, so changes made afterwards do not reach a request already returned.
 */
#include "ads/core/public/GADSearchRequest.h"

#include <cmath>
#include <cstdint>
#include <span>

#include "platform/text/Hex.h"

std::shared_ptr<GADSearchRequest> GADSearchRequest::alloc() {
  // The subclass constructor is private; the friend declaration lets the base create it here.
  return std::shared_ptr<GADSearchRequest>(new GADSearchRequestPrivate());
}

// These base setters ignore their arguments; only the subclass overrides change the fields.
void GADSearchRequest::setBackgroundSolid(const std::optional<kw::UIColor>&) {}

void GADSearchRequest::setBackgroundGradientFrom(const std::optional<kw::UIColor>&,
                                                 const std::optional<kw::UIColor>&) {}

void GADSearchRequestPrivate::setBackgroundSolid(const std::optional<kw::UIColor>& color) {
  backgroundColor = color;
  // Clearing the gradient means request() then sends bgcolor alone, without gradient keys.
  gradientFrom.reset();
  gradientTo.reset();
}

void GADSearchRequestPrivate::setBackgroundGradientFrom(const std::optional<kw::UIColor>& from,
                                                        const std::optional<kw::UIColor>& to) {
  // If either colour is missing, nothing changes and the previous background stays as it was.
  if (!from || !to) return;
  backgroundColor.reset();
  gradientFrom = from;
  gradientTo = to;
}

std::optional<std::string> GADSearchRequest::hexStringFromColor(
    const std::optional<kw::UIColor>& color) {
  if (!color) return std::nullopt;
  auto component = [](double value) -> uint8_t {
    const double scaled = value * 255.0;
    // Components outside 0 to 1 (extended colours) are held to a byte.
    if (!(scaled > 0)) return 0;
    if (scaled >= 255) return 255;
    // Truncation rounds down: the colour (1, 0.5, 0) scales to 255, 127.5 and 0, giving the bytes
    // 255, 127 and 0.
    return static_cast<uint8_t>(scaled);
  };
  const uint8_t rgb[] = {component(color->red()), component(color->green()),
                         component(color->blue())};
  return "#" + kw::hexEncode(std::span<const uint8_t>(rgb));
}

std::string GADSearchRequest::getBorderTypeString(uint64_t type) {
  switch (type) {
    case 0:
      return "none";
    case 1:
      return "dashed";
    case 2:
      return "dotted";
    case 3:
      return "solid";
    default:
      // An empty name makes request() leave out the parameter.
      return "";
  }
}

std::string GADSearchRequest::getCallButtonTypeString(uint64_t type) {
  switch (type) {
    case 0:
      return "light";
    case 1:
      return "medium";
    case 2:
      return "dark";
    default:
      return "";
  }
}

std::shared_ptr<GADRequest> GADSearchRequest::request() const {
  auto request = GADRequest::request();
  GADExtras parameters;
  auto setText = [&](const char* key, const std::optional<std::string>& text) {
    if (text) parameters.insert_or_assign(key, *text);
  };
  setText("q", query);
  setText("bgcolor", hexStringFromColor(backgroundColor));
  setText("gradientfrom", hexStringFromColor(gradientFrom));
  setText("gradientto", hexStringFromColor(gradientTo));
  setText("hcolor", hexStringFromColor(headerColor));
  setText("dcolor", hexStringFromColor(descriptionTextColor));
  setText("acolor", hexStringFromColor(anchorTextColor));
  setText("font", fontFamily);
  // headersize and bthick are always sent, even when they are 0; the optional fields are sent only
  // when set.
  parameters.insert_or_assign("headersize", std::to_string(headerTextSize));
  setText("bcolor", hexStringFromColor(borderColor));
  if (std::string type = getBorderTypeString(borderType); !type.empty()) {
    parameters.insert_or_assign("btype", type);
  }
  parameters.insert_or_assign("bthick", std::to_string(borderThickness));
  setText("channel", customChannels);
  if (std::string color = getCallButtonTypeString(callButtonColor); !color.empty()) {
    parameters.insert_or_assign("callbuttoncolor", color);
  }
  // The parameters go onto a freshly made request, so each call returns an independent request.
  request->setAdditionalParameters(std::move(parameters));
  return request;
}
