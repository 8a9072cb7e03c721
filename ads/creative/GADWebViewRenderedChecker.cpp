#include "ads/creative/GADWebViewRenderedChecker.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "ads/creative/GADRenderedWebView.h"

namespace {

// Below this share of background pixels a page counts as drawn.
constexpr double kBlankShare = 0.9;

uint8_t channel(double component) {
  if (!(component > 0)) return 0;
  if (component >= 1) return 255;
  return static_cast<uint8_t>(std::lround(component * 255));
}

double share(size_t equal, size_t count) {
  return static_cast<double>(equal) / static_cast<double>(count);
}

}  // namespace

double GADWebViewRenderedChecker::percentOfImageOfColor(const kw::RGBABitmap& image,
                                                        const kw::UIColor& color) {
  const size_t count = image.width * image.height;
  if (count == 0 || image.pixels.size() < count * 4)
    return std::numeric_limits<double>::quiet_NaN();
  const uint8_t r = channel(color.red()), g = channel(color.green()), b = channel(color.blue()),
                a = channel(color.alpha());
  // The bitmap is straight alpha; the comparison is of premultiplied pixels, as they are
  // painted into a premultiplied context. Against an opaque colour (the usual case) only
  // opaque pixels can match, and premultiplying leaves those as they are.
  if (a == 255) return share(image.countPixelsEqualTo({r, g, b, a}), count);
  size_t equal = 0;
  const uint8_t* p = image.pixels.data();
  for (size_t i = 0; i < count; ++i, p += 4) {
    if (p[3] != a) continue;
    auto premultiplied = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
    equal += premultiplied(p[0]) == r && premultiplied(p[1]) == g && premultiplied(p[2]) == b;
  }
  return share(equal, count);
}

std::optional<kw::RGBABitmap> GADWebViewRenderedChecker::bitmapOf(GADWebView& webView) {
  auto* rendered = dynamic_cast<GADRenderedWebView*>(&webView);
  if (!rendered || !rendered->webView()) return std::nullopt;
  return rendered->webView()->drawBitmap();
}

kw::UIColor GADWebViewRenderedChecker::referenceColorOf(GADWebView& webView) {
  if (webView.backgroundColor()) return *webView.backgroundColor();
  auto* rendered = dynamic_cast<GADRenderedWebView*>(&webView);
  if (rendered && rendered->webView() && rendered->webView()->backgroundColor())
    return *rendered->webView()->backgroundColor();
  return kw::UIColor::clearColor();
}

bool GADWebViewRenderedChecker::checkIsContentRenderedInWebView() {
  auto webView = webView_.lock();
  auto delegate = delegate_.lock();
  if (!webView || !delegate) return false;
  const std::optional<kw::RGBABitmap> image = bitmapOf(*webView);
  const double share = image ? percentOfImageOfColor(*image, referenceColorOf(*webView))
                             : std::numeric_limits<double>::quiet_NaN();
  // NaN (nothing to count) compares false: not drawn.
  if (share < kBlankShare) {
    delegate->webViewDidRenderContent(*webView);
  } else {
    delegate->webViewDidFailToRenderContent(*webView);
  }
  return true;
}
