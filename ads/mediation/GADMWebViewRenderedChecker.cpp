#include "ads/mediation/GADMWebViewRenderedChecker.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

// The byte whose share of 255 is exactly `component`, or nullopt.
std::optional<uint8_t> exactByte(double component) {
  if (!(component >= 0.0 && component <= 1.0)) return std::nullopt;
  const auto byte = static_cast<uint8_t>(std::lround(component * 255.0));
  if (byte / 255.0 != component) return std::nullopt;
  return byte;
}

// A pixel as drawn into a premultiplied-alpha bitmap.
uint8_t premultiplied(uint8_t value, uint8_t alpha) {
  return static_cast<uint8_t>((value * alpha + 127) / 255);
}

}  // namespace

double GADMWebViewRenderedChecker::percentOfImage(const kw::RGBABitmap& image,
                                                  const kw::UIColor& color) {
  const size_t count = image.width * image.height;
  if (count == 0 || image.pixels.size() < count * 4) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const std::array<std::optional<uint8_t>, 4> reference = {
      exactByte(color.red()), exactByte(color.green()), exactByte(color.blue()),
      exactByte(color.alpha())};
  for (const auto& byte : reference) {
    if (!byte) return 0.0;
  }
  const uint8_t wanted[4] = {*reference[0], *reference[1], *reference[2], *reference[3]};
  const uint8_t* pixel = image.pixels.data();
  size_t equal = 0;
  if (wanted[3] == 255) {
    // Opaque reference: only opaque pixels can match, and premultiplying leaves them as they are.
    equal = image.countPixelsEqualTo({wanted[0], wanted[1], wanted[2], wanted[3]});
  } else if (wanted[3] == 0) {
    // Clear reference (the usual background): a premultiplied pixel is all zero exactly when
    // its alpha is; a reference with colour but no alpha matches nothing.
    if (wanted[0] != 0 || wanted[1] != 0 || wanted[2] != 0) return 0.0;
    for (size_t i = 0; i < count; ++i, pixel += 4) equal += pixel[3] == 0;
  } else {
    for (size_t i = 0; i < count; ++i, pixel += 4) {
      const uint8_t alpha = pixel[3];
      equal += premultiplied(pixel[0], alpha) == wanted[0] &&
               premultiplied(pixel[1], alpha) == wanted[1] &&
               premultiplied(pixel[2], alpha) == wanted[2] && alpha == wanted[3];
    }
  }
  return static_cast<double>(equal) / static_cast<double>(count);
}

void GADMWebViewRenderedChecker::checkIsContentRenderedInWebView() {
  auto webView = webView_.lock();
  auto delegate = delegate_.lock();
  if (!webView || !delegate) return;
  const kw::RGBABitmap image = webView->drawBitmap();
  const double share =
      percentOfImage(image, webView->backgroundColor().value_or(kw::UIColor::clearColor()));
  // NaN compares false: an image with no pixels is not rendered.
  delegate->webViewIsRendered(*webView, share < kRenderedBelowShare);
}
