// Main thread only.
//
// UIWebView: the headless web view. It loads a request (through the registered URL
// protocols, then the network) or an HTML string with a base URL, parses the page into the
// small document model and runs its scripts in JavaScriptCore, a fresh global context for
// every main-frame load (see WebPage). Nothing is laid out; the view can draw a bitmap by a
// simple rule for snapshots.
//
// Navigations: every navigation (a programmatic load, a location change, a tapped link,
// window.open, an iframe's source, back, forward, reload) is put in one queue and offered to
// the delegate one at a time, in order, on the main run loop; a refused one goes no further,
// so "gmsg:" URLs and the like reach whoever decides. An allowed main-frame navigation starts
// a load: webViewDidStartLoad, then webViewDidFinishLoad once the page and its scripts have
// run and the load event has fired, or webViewDidFailLoadWithError with an error of the URL
// domain naming the failing URL. A load replaced by a newer one fails with kURLErrorCancelled
// (-999); stopLoading ends everything in flight with no callback at all. Frames and new
// windows are not loaded: an allowed iframe source or window.open only reaches the delegate. Back
// and forward walk the history of loaded requests (HTML strings do not enter it).
//
// The delegate is held weakly; callbacks never run after it is cleared.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UIView.h"
#include "platform/web/WebPage.h"
#include "platform/web/WebRequest.h"

namespace kw {

using URLRequest = web::URLRequest;

enum UIWebViewNavigationType : int64_t {
  UIWebViewNavigationTypeLinkClicked = 0,
  UIWebViewNavigationTypeFormSubmitted = 1,
  UIWebViewNavigationTypeBackForward = 2,
  UIWebViewNavigationTypeReload = 3,
  UIWebViewNavigationTypeFormResubmitted = 4,
  UIWebViewNavigationTypeOther = 5,
};

enum UIDataDetectorTypes : uint64_t {
  UIDataDetectorTypeNone = 0,
  UIDataDetectorTypePhoneNumber = 1 << 0,
  UIDataDetectorTypeLink = 1 << 1,
  UIDataDetectorTypeAddress = 1 << 2,
  UIDataDetectorTypeCalendarEvent = 1 << 3,
  UIDataDetectorTypeAll = UINT64_MAX,
};

class UIWebView;

class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;
  // True lets the navigation go ahead. Default: true.
  virtual bool webViewShouldStartLoadWithRequest(UIWebView& webView, const URLRequest& request,
                                                 UIWebViewNavigationType navigationType);
  virtual void webViewDidStartLoad(UIWebView& webView);
  virtual void webViewDidFinishLoad(UIWebView& webView);
  virtual void webViewDidFailLoadWithError(UIWebView& webView, const Error& error);
};

// Pixels in rows from the top, four bytes each (red, green, blue, alpha).
struct RGBABitmap {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> pixels;

  RGBABitmap() = default;
  RGBABitmap(size_t w, size_t h) : width(w), height(h), pixels(w * h * 4, 0) {}
  std::array<uint8_t, 4> pixel(size_t x, size_t y) const;
  void fill(const UIColor& color);
};

class UIWebView : public UIView, private web::WebPageHost {
 public:
  explicit UIWebView(CGRect frame = CGRectZero);
  ~UIWebView() override;
  std::string className() const override { return "UIWebView"; }

  std::shared_ptr<UIWebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIWebViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Loading. Each asks the delegate first (navigation type other).
  void loadRequest(URLRequest request);
  // `baseURL` "" stands for no base ("about:blank").
  void loadHTMLString(std::string html, std::string baseURL);
  // Data with its MIME type and text encoding: HTML is loaded as a page, any other text is
  // shown as plain text.
  void loadData(std::string data, std::string mimeType, std::string textEncodingName,
                std::string baseURL);

  // The request of the page shown or being loaded; nullopt before the first load.
  const std::optional<URLRequest>& request() const { return request_; }
  bool isLoading() const;
  bool canGoBack() const { return historyIndex_ > 0; }
  bool canGoForward() const { return historyIndex_ + 1 < history_.size(); }
  void goBack();
  void goForward();
  void reload();
  // Stops the load in flight and drops queued navigations, with no delegate callback.
  void stopLoading();

  // Runs `script` in the page now and answers a string, number or boolean as text;
  // undefined, null, objects and exceptions give "".
  std::string stringByEvaluatingJavaScriptFromString(std::string_view script);

  // Settings kept for the page's owner; they change nothing headless.
  bool scalesPageToFit() const { return scalesPageToFit_; }
  void setScalesPageToFit(bool v) { scalesPageToFit_ = v; }
  uint64_t dataDetectorTypes() const { return dataDetectorTypes_; }
  void setDataDetectorTypes(uint64_t v) { dataDetectorTypes_ = v; }
  bool allowsInlineMediaPlayback() const { return allowsInlineMediaPlayback_; }
  void setAllowsInlineMediaPlayback(bool v) { allowsInlineMediaPlayback_ = v; }
  bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
  void setMediaPlaybackRequiresUserAction(bool v) { mediaPlaybackRequiresUserAction_ = v; }
  bool mediaPlaybackAllowsAirPlay() const { return mediaPlaybackAllowsAirPlay_; }
  void setMediaPlaybackAllowsAirPlay(bool v) { mediaPlaybackAllowsAirPlay_ = v; }
  const std::shared_ptr<UIScrollView>& scrollView() const { return scrollView_; }

  // The document on screen (a blank one before any load).
  HTMLDocument& document();
  // A user's tap on the element with `id`: click listeners run, and a link asks to navigate
  // as a link click. False when no element has the id.
  bool tapElementWithId(std::string_view id);

  // The User-Agent of requests without one of their own, made from the device profile.
  static std::string defaultUserAgent();

  // Drawing: the view's background, then the content rule over the page, at one pixel per
  // point. The default rule paints a page that shows anything (text or an element other than
  // script, style or head content) with its body's background colour (bgcolor or a style
  // background colour), white when none.
  using ContentRenderer = std::function<void(const HTMLDocument& document, RGBABitmap& bitmap)>;
  RGBABitmap drawBitmap();
  // Replaces the content rule for every web view; an empty function restores the default.
  static void setContentRenderer(ContentRenderer renderer);

  std::string textDescription() const override;

 private:
  struct Navigation {
    URLRequest request;
    UIWebViewNavigationType type = UIWebViewNavigationTypeOther;
    bool mainFrame = true;
    std::optional<std::string> html;  // a string load: the page's source
    std::optional<size_t> historyIndex;
  };

  void enqueue(Navigation navigation);
  void scheduleDrain();
  void drain();
  void startLoad(Navigation navigation);
  void commit(const Navigation& navigation, std::string html, std::string url);
  void fail(const Error& error);
  void cancelActiveLoad();
  bool isFragmentNavigation(const Navigation& navigation) const;
  URLRequest requestFromPage(const std::string& url) const;

  // WebPageHost
  void pageRequestsNavigation(const std::string& url, web::NavigationType type,
                              bool mainFrame) override;
  void pageDidFinishLoading() override;
  std::string pageUserAgent() override;

  std::weak_ptr<UIWebViewDelegate> delegate_;
  std::shared_ptr<UIScrollView> scrollView_;
  std::unique_ptr<web::WebPage> page_;
  std::deque<Navigation> pending_;
  bool drainScheduled_ = false;
  bool draining_ = false;
  std::optional<URLRequest> request_;
  bool loadActive_ = false;
  uint64_t loadGeneration_ = 0;
  std::shared_ptr<web::FetchHandle> fetch_;
  std::vector<URLRequest> history_;
  size_t historyIndex_ = 0;
  bool scalesPageToFit_ = false;
  uint64_t dataDetectorTypes_ = UIDataDetectorTypePhoneNumber;
  bool allowsInlineMediaPlayback_ = false;
  bool mediaPlaybackRequiresUserAction_ = true;
  bool mediaPlaybackAllowsAirPlay_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kw
