/*
 * Decides whether an ad web view drew anything by turning its page into a bitmap and measuring the
 * share of pixels that match a reference colour. The reference is the outer view's background
 * colour, else the inner engine view's, else clear. The share is checked against nine tenths, and
 * the outcome goes to the delegate. A check returns false only when the web view or the delegate
 * is gone, so the caller can stop checking.
 */
#include "ads/creative/GADWebViewRenderedChecker.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "ads/creative/GADRenderedWebView.h"

namespace {

// Below this share of background pixels a page counts as drawn.
constexpr double kBlankShare = 0.9;

uint8_t channel(double component) {
  // NaN and negative components fall to 0, components of 1 or more become 255, and the rest are
  // rounded: 0.5 gives lround(127.5), which is 128.
  if (!(component > 0)) return 0;
  if (component >= 1) return 255;
  return static_cast<uint8_t>(std::lround(component * 255));
}

}  // namespace

double GADWebViewRenderedChecker::percentOfImageOfColor(const kw::RGBABitmap& image,
                                                        const kw::UIColor& color) {
  const size_t count = image.width * image.height;
  // A zero-sized bitmap, or one with fewer than four bytes per pixel, has no share to tell and
  // gives NaN.
  if (count == 0 || image.pixels.size() < count * 4)
    return std::numeric_limits<double>::quiet_NaN();
  // The bitmap is straight alpha; the comparison is of premultiplied pixels, as they are
  // painted into a premultiplied context.
  const size_t equal = image.countPixelsPaintedAs({channel(color.red()), channel(color.green()),
                                                   channel(color.blue()), channel(color.alpha())});
  // A 100 by 100 bitmap with 9,500 matching pixels gives 0.95. That is not below 0.9, so the page
  // counts as not drawn.
  return static_cast<double>(equal) / static_cast<double>(count);
}

std::optional<kw::RGBABitmap> GADWebViewRenderedChecker::bitmapOf(GADWebView& webView) {
  auto* rendered = dynamic_cast<GADRenderedWebView*>(&webView);
  // A web view that is not a rendered one, or that has no engine view, gives nullopt. The check
  // then uses NaN and reports a failure to render.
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
  // True even when the page did not draw: the delegate has heard the outcome either way.
  return true;
}
