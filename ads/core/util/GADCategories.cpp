/*
 * Implements the helpers declared in GADCategories.h. Most are thin wrappers over the platform's
 * percent-encoding, digest, hex and JSON functions. Setters write request-parameter values into a
 * caller's dictionary as short strings. GADViewUtilities turns a view's frame into screen
 * coordinates through its superview and window. No function keeps state between calls.
 */
#include "ads/core/util/GADCategories.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "ads/core/util/GADInternalErrorAdditions.h"
#include "ads/core/util/GADKeywordTemplate.h"
#include "platform/foundation/Json.h"
#include "platform/text/Digest.h"
#include "platform/text/Hex.h"
#include "platform/text/PercentEncoding.h"
#include "platform/uikit/UIWindow.h"

std::string gad_stringByEscapingAsURLParameter(std::string_view text) {
  return kw::percentEncode(text, kw::PercentEncodeSet::Unreserved);
}

bool gad_isEquivalentToURLString(std::string_view text, std::string_view other) {
  return gad_stripTrailingSlash(text) == gad_stripTrailingSlash(other);
}

bool gad_valueIsKindOf(const kw::Value& value, GADValueKind kind) {
  switch (kind) {
    case GADValueKind::Number:
      return value.isNumber();
    case GADValueKind::String:
      return value.isString();
    case GADValueKind::Array:
      return value.isArray();
    case GADValueKind::Dictionary:
      return value.isDictionary();
    case GADValueKind::Data:
      return value.isData();
    case GADValueKind::Date:
      return value.isDate();
  }
  return false;
}

const kw::Value* gad_objectForKey(const kw::Dictionary& dictionary, std::string_view key,
                                  GADValueKind kind) {
  auto found = dictionary.find(key);
  // A missing key and a value of another kind both give nullptr.
  if (found == dictionary.end() || !gad_valueIsKindOf(found->second, kind)) return nullptr;
  return &found->second;
}

kw::Value gad_negativeOne() {
  return kw::Value(int64_t{-1});
}

std::string gad_shortStringWithCGFloat(double number) {
  // 512 bytes hold "%f" of any double; the largest have 309 integer digits plus six decimals.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", number);
  std::string text(buffer);
  // Only a fraction loses its zeros: "inf" and "nan" have no point.
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The point goes only once every zero after it is gone: "320.000000" becomes "320." then "320";
  // -0.0 gives "-0".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::optional<std::string> gad_MD5String(std::string_view text) {
  // A text that is not valid UTF-8 gets no digest, and a NUL cuts the text: "ab\0cd" hashes as
  // "ab".
  if (!kw::isValidUtf8(text)) return std::nullopt;
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return kw::digestHex(kw::DigestAlgorithm::MD5, text);
}

std::string gad_stringWithMD5Bytes(const std::array<uint8_t, 16>& bytes) {
  return kw::hexEncode(std::span<const uint8_t>(bytes), kw::LetterCase::Lower);
}

bool gad_staticLibraryCategoriesAreLoaded() {
  return true;
}

kw::Result<kw::Value> gad_decodedJSONObjectError(std::string_view text) {
  return kw::parseJson(text, kw::JsonReadOptions{.allowFragments = true});
}

kw::Result<std::string> gad_JSONStringPretty(const kw::Dictionary& dictionary, bool pretty) {
  kw::Result<std::string> text = kw::writeJson(kw::Value(dictionary), {.pretty = pretty});
  // Any writer failure becomes this one internal error; the platform's own error is not passed on.
  if (!text.ok()) return gad_errorWithCode(kGADInternalErrorInternal, "Invalid JSON object.");
  return text;
}

void gad_setIfNotNilObject(kw::Dictionary& dictionary, const std::optional<kw::Value>& value,
                           std::string_view key) {
  // A nullopt value leaves any entry already under key in place, unlike the boolean setter below.
  if (value) dictionary.insert_or_assign(std::string(key), *value);
}

void gad_setStringForBoolValue(kw::Dictionary& dictionary, bool value, std::string_view key) {
  dictionary.insert_or_assign(std::string(key), kw::Value(value ? "1" : "0"));
}

void gad_setStringIfTrueForBoolValue(kw::Dictionary& dictionary, bool value, std::string_view key) {
  if (value) {
    dictionary.insert_or_assign(std::string(key), kw::Value("1"));
  } else if (auto found = dictionary.find(key); found != dictionary.end()) {
    dictionary.erase(found);
  }
}

void gad_setStringForCGFloat(kw::Dictionary& dictionary, double value, std::string_view key) {
  dictionary.insert_or_assign(std::string(key), kw::Value(gad_shortStringWithCGFloat(value)));
}

std::optional<kw::Dictionary> GADViewUtilities::positionOfView(const kw::UIView& view,
                                                               const kw::UIScreen& screen) {
  const std::shared_ptr<kw::UIView> superview = view.superview();
  const std::shared_ptr<kw::UIWindow> window = view.window();
  if (!superview || !window) return std::nullopt;
  // The frame is in the superview's coordinates; it is converted into the window's and then moved
  // by the window's origin to reach screen coordinates.
  const kw::CGRect inWindow = superview->convertRectToView(view.frame(), window.get());
  const kw::CGRect onScreen =
      kw::CGRectOffset(inWindow, window->frame().origin.x, window->frame().origin.y);
  const kw::CGRect applicationFrame = screen.applicationFrame();
  const double x = onScreen.origin.x;
  const double y = onScreen.origin.y;
  // The right and bottom edges must pass 0, using the view's own frame size, and the left and top
  // must not pass the application frame's size: x -50 with width 320 ends at 270 and counts, x
  // -320 ends at 0 and does not.
  const bool visible = !view.isHidden() && x + view.frame().size.width > 0 &&
                       y + view.frame().size.height > 0 && !(x > applicationFrame.size.width) &&
                       !(y > applicationFrame.size.height);
  // Single-precision numbers, as the position is reported; beyond float's range it saturates.
  auto single = [](double v) {
    // A double beyond float's range goes out as infinity of its sign and NaN passes through;
    // others are rounded to float, so 0.1 becomes about 0.10000000149.
    if (std::isnan(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
      return kw::Value(std::isnan(v) ? v : std::copysign(HUGE_VAL, v));
    }
    return kw::Value(static_cast<double>(static_cast<float>(v)));
  };
  return kw::dict({{"x", single(x)},
                   {"y", single(y)},
                   {"width", single(onScreen.size.width)},
                   {"height", single(onScreen.size.height)},
                   {"visible", kw::Value(visible)}});
}

int64_t GADOrientationFromString(std::string_view text) {
  if (text == "any") return 1;
  if (text == "portrait") return 2;
  if (text == "landscape") return 3;
  return 0;
}
