#include "platform/web/UIWebView.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/Ascii.h"
#include "platform/text/HTMLEscape.h"
#include "platform/text/Hex.h"
#include "platform/web/URLProtocol.h"

namespace kw {

namespace {

UIWebView::ContentRenderer& installedRenderer() {
  static auto* renderer = new UIWebView::ContentRenderer();
  return *renderer;
}

std::string decodeText(std::string_view bytes, std::string_view encoding) {
  std::string name = ascii::lowercased(encoding);
  if (name == "iso-8859-1" || name == "latin1" || name == "windows-1252" || name == "us-ascii") {
    return latin1ToUtf8(bytes);
  }
  return sanitizeUTF8(bytes);
}

std::optional<UIColor> parseColor(std::string_view text) {
  std::string value = ascii::lowercased(text);
  value.erase(
      std::remove_if(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c); }),
      value.end());
  if (value == "white") return UIColor::whiteColor();
  if (value == "black") return UIColor::blackColor();
  if (value == "red") return UIColor::redColor();
  if (value == "green") return UIColor::colorWithRed(0, 128.0 / 255, 0, 1);
  if (value == "blue") return UIColor::blueColor();
  if (value == "transparent") return UIColor::clearColor();
  if (value.empty() || value[0] != '#') return std::nullopt;
  std::string hex = value.substr(1);
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), ascii::isHexDigit)) {
    return std::nullopt;
  }
  auto channel = [&](size_t at) {
    return (hexDigitValue(hex[at]) * 16 + hexDigitValue(hex[at + 1])) / 255.0;
  };
  return UIColor::colorWithRed(channel(0), channel(2), channel(4), 1);
}

std::optional<UIColor> bodyBackground(const DOMNode& body) {
  if (auto style = body.attribute("style")) {
    std::string declarations = ascii::lowercased(*style);
    for (std::string_view property : {"background-color:", "background:"}) {
      size_t at = declarations.find(property);
      if (at == std::string::npos) continue;
      size_t start = at + property.size();
      size_t end = declarations.find(';', start);
      std::string value =
          declarations.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (auto color = parseColor(
              value.substr(0, value.find_first_of(" \t", value.find_first_not_of(" \t"))))) {
        return color;
      }
    }
  }
  if (auto bgcolor = body.attribute("bgcolor")) return parseColor(*bgcolor);
  return std::nullopt;
}

bool showsContent(const DOMNode& body) {
  for (const DOMNode* element : body.elementsByTagName("*")) {
    if (!element->isElement("script") && !element->isElement("style")) return true;
  }
  std::string text = body.textContent();
  for (const DOMNode* hidden : body.elementsByTagName("script")) {
    (void)hidden;
    return false;  // only scripts: their text is not shown
  }
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
}

void blend(RGBABitmap& bitmap, const UIColor& color) {
  if (color.alpha() <= 0) return;
  auto to8 = [](double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  if (color.alpha() >= 1) {
    bitmap.fill(color);
    return;
  }
  for (size_t i = 0; i + 3 < bitmap.pixels.size(); i += 4) {
    double a = color.alpha();
    double below = bitmap.pixels[i + 3] / 255.0;
    double out = a + below * (1 - a);
    for (size_t c = 0; c < 3; ++c) {
      double channel = c == 0 ? color.red() : c == 1 ? color.green() : color.blue();
      double mixed =
          out > 0 ? (channel * a + bitmap.pixels[i + c] / 255.0 * below * (1 - a)) / out : 0;
      bitmap.pixels[i + c] = to8(mixed);
    }
    bitmap.pixels[i + 3] = to8(out);
  }
}

void defaultContentRule(const HTMLDocument& document, RGBABitmap& bitmap) {
  const DOMNode* body = document.body();
  if (!body || !showsContent(*body)) return;
  blend(bitmap, bodyBackground(*body).value_or(UIColor::whiteColor()));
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
  auto to8 = [](double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  std::array<uint8_t, 4> value = {to8(color.red()), to8(color.green()), to8(color.blue()),
                                  to8(color.alpha())};
  for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    std::copy(value.begin(), value.end(), pixels.begin() + i);
}

UIWebView::UIWebView(CGRect frame) : UIView(frame) {
  scrollView_ = std::make_shared<UIScrollView>(CGRect{CGPointZero, frame.size});
  scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                   UIViewAutoresizingFlexibleHeight);
  addSubview(scrollView_);
  page_ = std::make_unique<web::WebPage>(static_cast<web::WebPageHost&>(*this), "about:blank");
  page_->load("");
}

UIWebView::~UIWebView() {
  *alive_ = false;
  if (fetch_) fetch_->cancel();
  page_.reset();
}

void UIWebView::loadRequest(URLRequest request) {
  Navigation navigation;
  navigation.request = std::move(request);
  enqueue(std::move(navigation));
}

void UIWebView::loadHTMLString(std::string html, std::string baseURL) {
  Navigation navigation;
  navigation.request = web::requestWithURL(baseURL.empty() ? "about:blank" : std::move(baseURL));
  navigation.html = std::move(html);
  enqueue(std::move(navigation));
}

void UIWebView::loadData(std::string data, std::string mimeType, std::string textEncodingName,
                         std::string baseURL) {
  std::string text = decodeText(data, textEncodingName);
  std::string type = ascii::lowercased(mimeType);
  if (!type.empty() && type != "text/html" && type != "application/xhtml+xml") {
    text = "<html><body><pre>" + escapeHTMLText(text) + "</pre></body></html>";
  }
  loadHTMLString(std::move(text), std::move(baseURL));
}

bool UIWebView::isLoading() const {
  if (loadActive_) return true;
  return std::any_of(pending_.begin(), pending_.end(),
                     [](const Navigation& n) { return n.mainFrame; });
}

void UIWebView::goBack() {
  if (!canGoBack()) return;
  enqueue({history_[historyIndex_ - 1], UIWebViewNavigationTypeBackForward, true, std::nullopt,
           historyIndex_ - 1});
}

void UIWebView::goForward() {
  if (!canGoForward()) return;
  enqueue({history_[historyIndex_ + 1], UIWebViewNavigationTypeBackForward, true, std::nullopt,
           historyIndex_ + 1});
}

void UIWebView::reload() {
  if (!request_) return;
  Navigation navigation{*request_, UIWebViewNavigationTypeReload, true, std::nullopt, std::nullopt};
  if (!history_.empty() && history_[historyIndex_].url == request_->url)
    navigation.historyIndex = historyIndex_;
  if (page_ && !history_.empty() && history_[historyIndex_].url != request_->url) {
    navigation.html = page_->document().node().innerHTML();  // a string load reloads its text
  }
  enqueue(std::move(navigation));
}

void UIWebView::stopLoading() {
  pending_.clear();
  cancelActiveLoad();
}

void UIWebView::cancelActiveLoad() {
  ++loadGeneration_;
  if (fetch_) fetch_->cancel();
  fetch_.reset();
  if (page_) page_->stop();
  loadActive_ = false;
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
  return page_->evaluate(script);
}

HTMLDocument& UIWebView::document() {
  return page_->document();
}

bool UIWebView::tapElementWithId(std::string_view id) {
  DOMNode* element = page_->document().node().elementById(id);
  return element && page_->tapElement(*element);
}

std::string UIWebView::defaultUserAgent() {
  DeviceProfile profile = DeviceProfile::current();
  std::string version = profile.systemVersion;
  std::replace(version.begin(), version.end(), '.', '_');
  bool pad = profile.model.rfind("iPad", 0) == 0;
  std::string device = pad                                   ? "iPad; CPU OS "
                       : profile.model.rfind("iPod", 0) == 0 ? "iPod touch; CPU iPhone OS "
                                                             : "iPhone; CPU iPhone OS ";
  return "Mozilla/5.0 (" + device + version +
         " like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148";
}

RGBABitmap UIWebView::drawBitmap() {
  auto size = [](double points) {
    return points > 0 ? static_cast<size_t>(std::lround(points)) : size_t{0};
  };
  RGBABitmap bitmap(size(bounds().size.width), size(bounds().size.height));
  if (backgroundColor()) bitmap.fill(*backgroundColor());
  const ContentRenderer& renderer = installedRenderer();
  if (renderer) {
    renderer(page_->document(), bitmap);
  } else {
    defaultContentRule(page_->document(), bitmap);
  }
  return bitmap;
}

void UIWebView::setContentRenderer(ContentRenderer renderer) {
  installedRenderer() = std::move(renderer);
}

std::string UIWebView::textDescription() const {
  std::string title = page_->document().title();
  const std::string& url = page_->url();
  if (title.empty()) return url == "about:blank" ? std::string() : url;
  return title + " (" + url + ")";
}

void UIWebView::enqueue(Navigation navigation) {
  pending_.push_back(std::move(navigation));
  scheduleDrain();
}

void UIWebView::scheduleDrain() {
  if (drainScheduled_ || draining_) return;
  drainScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  RunLoop::main().perform([this, alive] {
    if (alive.expired()) return;
    drainScheduled_ = false;
    drain();
  });
}

void UIWebView::drain() {
  std::weak_ptr<bool> alive = alive_;
  draining_ = true;
  while (!pending_.empty()) {
    Navigation navigation = std::move(pending_.front());
    pending_.pop_front();
    bool allowed = true;
    if (auto delegate = delegate_.lock()) {
      allowed =
          delegate->webViewShouldStartLoadWithRequest(*this, navigation.request, navigation.type);
      if (alive.expired()) return;
    }
    if (!allowed || !navigation.mainFrame) continue;
    if (isFragmentNavigation(navigation)) {
      page_->document().setURL(navigation.request.url);
      if (request_) request_->url = navigation.request.url;
      continue;
    }
    startLoad(std::move(navigation));
    if (alive.expired()) return;
  }
  draining_ = false;
}

bool UIWebView::isFragmentNavigation(const Navigation& navigation) const {
  const std::string& url = navigation.request.url;
  if (navigation.html || navigation.type == UIWebViewNavigationTypeReload ||
      url.find('#') == std::string::npos) {
    return false;
  }
  return web::urlWithoutFragment(url) == web::urlWithoutFragment(page_->url()) && !loadActive_;
}

void UIWebView::startLoad(Navigation navigation) {
  std::weak_ptr<bool> alive = alive_;
  if (loadActive_) {
    std::string failing = request_ ? request_->url : std::string();
    cancelActiveLoad();
    fail(web::urlError(kURLErrorCancelled, "cancelled", failing));
    if (alive.expired()) return;
  }
  cancelActiveLoad();
  uint64_t generation = loadGeneration_;
  loadActive_ = true;
  request_ = navigation.request;
  if (auto delegate = delegate_.lock()) {
    delegate->webViewDidStartLoad(*this);
    if (alive.expired() || generation != loadGeneration_) return;
  }
  auto shared = std::make_shared<Navigation>(std::move(navigation));
  if (shared->html) {
    RunLoop::main().perform([this, alive, generation, shared] {
      if (alive.expired() || generation != loadGeneration_) return;
      commit(*shared, std::move(*shared->html), shared->request.url);
    });
    return;
  }
  URLRequest request = shared->request;
  if (!request.valueForHTTPHeaderField("User-Agent")) {
    request.setValueForHTTPHeaderField(defaultUserAgent(), "User-Agent");
  }
  fetch_ = web::fetch(std::move(request),
                      [this, alive, generation, shared](Result<web::FetchResult> result) {
                        if (alive.expired() || generation != loadGeneration_) return;
                        fetch_.reset();
                        if (!result.ok()) {
                          loadActive_ = false;
                          fail(result.error());
                          return;
                        }
                        const web::FetchResult& fetched = result.value();
                        commit(*shared, decodeText(fetched.body, fetched.response.textEncodingName),
                               fetched.response.url);
                      });
}

void UIWebView::commit(const Navigation& navigation, std::string html, std::string url) {
  if (!navigation.html) {
    if (navigation.historyIndex && *navigation.historyIndex < history_.size()) {
      historyIndex_ = *navigation.historyIndex;
    } else if (navigation.type != UIWebViewNavigationTypeReload || history_.empty()) {
      if (!history_.empty()) history_.resize(historyIndex_ + 1);
      history_.push_back(navigation.request);
      historyIndex_ = history_.size() - 1;
    }
  }
  page_ = std::make_unique<web::WebPage>(static_cast<web::WebPageHost&>(*this), std::move(url));
  page_->load(std::move(html));
}

void UIWebView::fail(const Error& error) {
  if (auto delegate = delegate_.lock()) delegate->webViewDidFailLoadWithError(*this, error);
}

URLRequest UIWebView::requestFromPage(const std::string& url) const {
  URLRequest request = web::requestWithURL(url);
  std::string scheme = web::urlScheme(page_->url());
  if (scheme == "http" || scheme == "https") {
    request.setValueForHTTPHeaderField(std::string(web::urlWithoutFragment(page_->url())),
                                       "Referer");
  }
  return request;
}

void UIWebView::pageRequestsNavigation(const std::string& url, web::NavigationType type,
                                       bool mainFrame) {
  Navigation navigation;
  navigation.request = requestFromPage(url);
  navigation.type = static_cast<UIWebViewNavigationType>(type);
  navigation.mainFrame = mainFrame;
  enqueue(std::move(navigation));
}

void UIWebView::pageDidFinishLoading() {
  if (!loadActive_) return;  // the page a web view starts with
  loadActive_ = false;
  if (auto delegate = delegate_.lock()) delegate->webViewDidFinishLoad(*this);
}

std::string UIWebView::pageUserAgent() {
  if (request_) {
    if (auto agent = request_->valueForHTTPHeaderField("User-Agent")) return *agent;
  }
  return defaultUserAgent();
}

}  // namespace kw
