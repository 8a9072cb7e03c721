#include "platform/web/UIWebView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Singleton.h"
#include "platform/web/engine/ViewEngine.h"
#include "platform/web/scripts/ElementCenter.js.h"
#include "platform/web/scripts/VisibleText.js.h"

namespace kw {

namespace {

// A page that never yields is ended after this many seconds of its process's processor time,
// whether or not anything waits on it: a page that spins keeps a processor to itself and holds
// up every load given to its view.
constexpr double kDefaultUnresponsiveWait = 2;
// The main thread waits on a page at most this long (seconds): the screen never freezes for
// longer than that for one page.
constexpr double kDefaultScriptWait = 2;
double scriptWait = kDefaultScriptWait;
double unresponsiveWait = kDefaultUnresponsiveWait;
[[maybe_unused]] const bool gWaitsReset = registerTestReset([] {
  scriptWait = kDefaultScriptWait;
  unresponsiveWait = kDefaultUnresponsiveWait;
});

size_t gLiveViews = 0;

uint8_t to8(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

std::string scriptCall(const char* function, std::string_view argument) {
  return std::string(function) + "(" + nlohmann::json(std::string(argument)).dump() + ")";
}

}  // namespace

bool UIWebViewDelegate::webViewShouldStartLoadWithRequest(UIWebView&, const URLRequest&,
                                                          UIWebViewNavigationType) {
  return true;
}
void UIWebViewDelegate::webViewDidStartLoad(UIWebView&) {}
void UIWebViewDelegate::webViewDidFinishLoad(UIWebView&) {}
void UIWebViewDelegate::webViewDidFailLoadWithError(UIWebView&, const Error&) {}

std::array<uint8_t, 4> RGBABitmap::pixel(size_t x, size_t y) const {
  if (x >= width || y >= height) return {0, 0, 0, 0};
  size_t at = (y * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

void RGBABitmap::fill(const UIColor& color) {
  std::array<uint8_t, 4> value = {to8(color.red()), to8(color.green()), to8(color.blue()),
                                  to8(color.alpha())};
  for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    std::copy(value.begin(), value.end(), pixels.begin() + i);
}

namespace {

// How many of the first `count` 4-byte pixels at `data` equal `wanted` in the bytes `mask`
// keeps. Whole pixels compare as words, without branches, eight at a time: a loop of a fixed
// length that the compiler turns into vector compares at the usual optimisation level.
size_t countMaskedPixels(const uint8_t* data, size_t count, std::array<uint8_t, 4> mask,
                         std::array<uint8_t, 4> wanted) {
  constexpr size_t kLanes = 8;
  uint32_t keep;
  uint32_t want;
  std::memcpy(&keep, mask.data(), 4);
  std::memcpy(&want, wanted.data(), 4);
  want &= keep;
  size_t equal = 0;
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    uint32_t lanes[kLanes];
    std::memcpy(lanes, data + i * 4, sizeof lanes);
    uint32_t same = 0;
    for (uint32_t lane : lanes) same += (lane & keep) == want;
    equal += same;
  }
  for (; i < count; ++i) {
    uint32_t candidate;
    std::memcpy(&candidate, data + i * 4, 4);
    equal += (candidate & keep) == want;
  }
  return equal;
}

}  // namespace

size_t RGBABitmap::countPixelsEqualTo(std::array<uint8_t, 4> rgba) const {
  const size_t count = std::min(width * height, pixels.size() / 4);
  return countMaskedPixels(pixels.data(), count, {255, 255, 255, 255}, rgba);
}

size_t RGBABitmap::countPixelsPaintedAs(std::array<uint8_t, 4> premultiplied) const {
  const uint8_t alpha = premultiplied[3];
  // Opaque pixels paint as they are, and only they can match an opaque colour.
  if (alpha == 255) return countPixelsEqualTo(premultiplied);
  const size_t count = std::min(width * height, pixels.size() / 4);
  const uint8_t* pixel = pixels.data();
  size_t equal = 0;
  if (alpha == 0) {
    // A pixel without alpha paints as all zero, whatever its colour; a colour with no alpha
    // and some colour matches nothing.
    if (premultiplied[0] != 0 || premultiplied[1] != 0 || premultiplied[2] != 0) return 0;
    return countMaskedPixels(pixel, count, {0, 0, 0, 255}, {0, 0, 0, 0});
  }
  auto paint = [alpha](uint8_t c) { return static_cast<uint8_t>((c * alpha + 127) / 255); };
  for (size_t i = 0; i < count; ++i, pixel += 4) {
    equal += pixel[3] == alpha && paint(pixel[0]) == premultiplied[0] &&
             paint(pixel[1]) == premultiplied[1] && paint(pixel[2]) == premultiplied[2];
  }
  return equal;
}

UIWebView::UIWebView(CGRect frame) : UIView(frame) {
  scrollView_ = std::make_shared<UIScrollView>(CGRect{CGPointZero, frame.size});
  scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                   UIViewAutoresizingFlexibleHeight);
  addSubview(scrollView_);
  engine_ = web::makeViewEngine(*this);
  ++gLiveViews;
}

UIWebView::~UIWebView() {
  --gLiveViews;
}

size_t UIWebView::liveCount() {
  return gLiveViews;
}

int UIWebView::webProcessIdentifier() const {
  return engine_->webProcessIdentifier();
}

void UIWebView::setUsesOwnWebProcess(bool own) {
  if (own == ownWebProcess_) return;
  ownWebProcess_ = own;
  // The engine's view is bound to its process for life: the next load makes a new one.
  if (engine_->hasPage()) engine_ = web::makeViewEngine(*this);
}

void UIWebView::setWebProcessGroup(std::string group) {
  if (group == webProcessGroup_) return;
  webProcessGroup_ = std::move(group);
  // As for a process of its own: the engine's view stays in the process it was made in.
  if (engine_->hasPage()) engine_ = web::makeViewEngine(*this);
}

double UIWebView::scriptTimeout() {
  return scriptWait;
}
double UIWebView::unresponsiveTimeout() {
  return unresponsiveWait;
}
void UIWebView::setTimeoutsForTesting(double script, double unresponsive) {
  scriptWait = script;
  unresponsiveWait = unresponsive;
}

void UIWebView::holdWebProcessReportsForTesting(bool held) {
  web::holdWebProcessReportsForTesting(held);
}

int UIWebView::deepestPageWaitForTesting() {
  return web::deepestPageWaitForTesting();
}

std::vector<PageWaitRecord> UIWebView::pageWaitsForTesting() {
  return web::pageWaitsForTesting();
}

void UIWebView::loadRequest(URLRequest request) {
  engine_->loadRequest(std::move(request));
}

void UIWebView::loadHTMLString(std::string html, std::string baseURL) {
  loadData(std::move(html), "text/html", "UTF-8", std::move(baseURL));
}

void UIWebView::loadData(std::string data, std::string mimeType, std::string textEncodingName,
                         std::string baseURL) {
  engine_->loadData(std::move(data), std::move(mimeType), std::move(textEncodingName),
                    std::move(baseURL));
}

bool UIWebView::isLoading() const {
  return engine_->isLoading();
}

bool UIWebView::canGoBack() const {
  return engine_->canGoBack();
}

bool UIWebView::canGoForward() const {
  return engine_->canGoForward();
}

void UIWebView::clearHistory() {
  engine_->clearHistory();
}

void UIWebView::goBack() {
  engine_->goBack();
}

void UIWebView::goForward() {
  engine_->goForward();
}

void UIWebView::reload() {
  engine_->reload();
}

void UIWebView::stopLoading() {
  engine_->stopLoading();
}

void UIWebView::setMediaPlaybackRequiresUserAction(bool v) {
  mediaPlaybackRequiresUserAction_ = v;
  engine_->setMediaPlaybackRequiresUserAction(v);
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
  return engine_->evaluateScript(script, web::ViewEngine::WaitFor::Answer);
}

void UIWebView::evaluateJavaScript(std::string_view script) {
  engine_->evaluateScriptWithoutWaiting(script);
}

void UIWebView::evaluateJavaScript(
    std::string_view script, std::function<void(std::optional<std::string>)> completionHandler) {
  engine_->evaluateScriptWithCompletion(script, std::move(completionHandler));
}

std::string UIWebView::title() const {
  // The engine's own title property trails the page by a load; the document knows.
  if (!engine_->hasPage()) return {};
  return engine_->evaluateScript("document.title", web::ViewEngine::WaitFor::Drawing);
}

std::string UIWebView::visibleText() {
  return engine_->evaluateScript(web::scripts::kVisibleText, web::ViewEngine::WaitFor::Drawing);
}

bool UIWebView::tapElementWithId(std::string_view id) {
  std::string rect =
      stringByEvaluatingJavaScriptFromString(scriptCall(web::scripts::kElementCenter, id));
  nlohmann::json point = nlohmann::json::parse(rect, nullptr, false);
  if (!point.is_object() || !point["x"].is_number() || !point["y"].is_number()) return false;
  return tapAtPoint({point["x"].get<double>(), point["y"].get<double>()});
}

std::string UIWebView::defaultUserAgent() {
  return webViewUserAgent(DeviceProfile::current());
}

std::string UIWebView::textDescription() const {
  std::string name = title();
  std::string url = engine_->currentURL();
  if (url.empty() && request_) url = request_->url;
  if (name.empty()) return url == "about:blank" ? std::string() : url;
  return name + " (" + url + ")";
}

bool UIWebView::tapAtPoint(CGPoint point) {
  return engine_->tapAtPoint(point);
}

std::shared_ptr<UIView> UIWebView::hitTest(CGPoint point, const UIEvent* event) {
  // The page takes the touches, not the scroll view over it.
  if (isHidden() || alpha() < 0.01 || !isUserInteractionEnabled() || !pointInside(point, event))
    return nullptr;
  return sharedAs<UIView>();
}

void UIWebView::touchesBegan(const UITouchSet&, const UIEvent&) {}
void UIWebView::touchesMoved(const UITouchSet&, const UIEvent&) {}
void UIWebView::touchesCancelled(const UITouchSet&, const UIEvent&) {}

void UIWebView::touchesEnded(const UITouchSet& touches, const UIEvent&) {
  if (touches.empty()) return;
  tapAtPoint(touches.front()->locationInView(this));
}

RGBABitmap UIWebView::drawBitmap() {
  auto size = [](double points) {
    return points > 0 ? static_cast<size_t>(std::lround(points)) : size_t{0};
  };
  RGBABitmap bitmap(size(bounds().size.width), size(bounds().size.height));
  if (backgroundColor()) bitmap.fill(*backgroundColor());
  if (bitmap.pixels.empty() || !request_) return bitmap;
  engine_->drawPage(bitmap);
  return bitmap;
}

std::vector<std::string> UIWebView::textBody() const {
  // Every page shown has its text, however it was loaded.
  if (!engine_->hasPage()) return {};
  std::string text = const_cast<UIWebView*>(this)->visibleText();
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    if (paragraph.find_first_not_of(" \t\r") != std::string::npos)
      paragraphs.push_back(std::move(paragraph));
    start = end + 1;
  }
  return paragraphs;
}

void UIWebView::setFrame(CGRect frame) {
  UIView::setFrame(frame);
  if (engine_) engine_->resize();
}

void UIWebView::setHidden(bool hidden) {
  UIView::setHidden(hidden);
  if (engine_) engine_->setHidden(hidden);
}

void UIWebView::setBackgroundColor(std::optional<UIColor> color) {
  UIView::setBackgroundColor(color);
  if (engine_) engine_->updateBackground();
}

}  // namespace kw

namespace kw::web {

std::optional<URLRequest>& ViewEngine::pageRequest(UIWebView& view) {
  return view.request_;
}

}  // namespace kw::web
