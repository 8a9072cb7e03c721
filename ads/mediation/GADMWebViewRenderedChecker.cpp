/*
 * Decides whether a web view shows content by drawing it into an RGBA bitmap and measuring how
 * much of that bitmap matches the view's background colour byte for byte. percentOfImage first
 * turns each colour component into its one exact byte, so a colour that falls between byte steps
 * matches nothing.
 */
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
  // Only components that are some whole byte over 255 pass. For example, 0.5 gives lround(127.5) =
  // 128, and 128 / 255 ≈ 0.502 is not 0.5, so the result is nullopt. A component of 1.0 gives
  // exactly 255.
  if (byte / 255.0 != component) return std::nullopt;
  return byte;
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
    // A share of zero counts as rendered in the check below.
    if (!byte) return 0.0;
  }
  const size_t equal =
      image.countPixelsPaintedAs({*reference[0], *reference[1], *reference[2], *reference[3]});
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
