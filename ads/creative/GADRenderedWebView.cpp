/*
 * Wraps a pooled platform web view inside a GADWebView. The constructor takes a web view from a
 * shared set or makes a new one, routes its callbacks through a Forwarder to this view's delegate,
 * and resets its settings. The destructor detaches everything and returns the web view to the set
 * for the next instance. Loads, script evaluation and the title pass straight to the wrapped view,
 * while frame, hidden and scroll changes are mirrored onto it. Loaded URLs are recorded in
 * GADAdURLStash under this view.
 */
#include "ads/creative/GADRenderedWebView.h"

#include "ads/creative/GADAdURLStash.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/Singleton.h"

// Hands the wrapped web view's callbacks to the GADWebView's delegate. The view is held for
// the length of each callback: a delegate may turn the run loop (a script evaluated to rotate
// the page), and whoever held the view last may let it go meanwhile.
class GADRenderedWebView::Forwarder : public kw::UIWebViewDelegate {
 public:
  // owner_ is a plain pointer to the view that owns this forwarder. The destructor calls detach,
  // so a late callback finds no owner.
  explicit Forwarder(GADRenderedWebView* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }

  bool webViewShouldStartLoadWithRequest(kw::UIWebView&, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType type) override {
    const std::shared_ptr<GADWebView> view = owner();
    auto delegate = view ? view->delegate() : nullptr;
    // Delegates receive the GADWebView, not the wrapped platform view. With no delegate, every
    // load is allowed.
    return delegate ? delegate->webViewShouldStartLoadWithRequest(*view, request, type) : true;
  }
  void webViewDidStartLoad(kw::UIWebView&) override {
    const std::shared_ptr<GADWebView> view = owner();
    if (auto delegate = view ? view->delegate() : nullptr) delegate->webViewDidStartLoad(*view);
  }
  void webViewDidFinishLoad(kw::UIWebView&) override {
    const std::shared_ptr<GADWebView> view = owner();
    if (auto delegate = view ? view->delegate() : nullptr) delegate->webViewDidFinishLoad(*view);
  }
  void webViewDidFailLoadWithError(kw::UIWebView&, const kw::Error& error) override {
    const std::shared_ptr<GADWebView> view = owner();
    if (auto delegate = view ? view->delegate() : nullptr)
      delegate->webViewDidFailLoadWithError(*view, error);
  }

 private:
  // The view while it lives; null once it is going (or was never shared).
  std::shared_ptr<GADWebView> owner() const {
    return owner_ ? owner_->sharedAs<GADWebView>() : nullptr;
  }

  GADRenderedWebView* owner_;
};

std::shared_ptr<kw::UIWebView> gad_makeAdContentWebView(kw::CGRect frame) {
  auto webView = std::make_shared<kw::UIWebView>(frame);
  // Both the ad views and the toolbar's web views are made here, so all of them share the "ads"
  // web process group.
  webView->setWebProcessGroup("ads");
  return webView;
}

std::shared_ptr<GADRenderedWebView> GADRenderedWebView::make(kw::CGRect frame) {
  return std::make_shared<GADRenderedWebView>(frame);
}

namespace {

constinit kw::Singleton<GADWebViewCacheSet> gWebViewCache({
    .make =
        [] {
          // The capacity is read from the stored default when this maker runs.
          return std::make_shared<GADWebViewCacheSet>(GADRenderedWebView::webViewCacheCapacity());
        },
});

std::shared_ptr<kw::UIWebView> pooledOrNewWebView(kw::CGRect frame) {
  // The origin is dropped because the wrapped view sits at 0,0 inside this view, which alone is
  // placed by frame. A pooled view keeps its other state from its last owner until reset runs.
  const kw::CGRect bounds = kw::CGRectMake(0, 0, frame.size.width, frame.size.height);
  if (auto pooled = GADRenderedWebView::cachedWebView()) {
    pooled->setFrame(bounds);
    return pooled;
  }
  return gad_makeAdContentWebView(bounds);
}

}  // namespace

uint64_t GADRenderedWebView::webViewCacheCapacity() {
  const kw::Value stored =
      kw::UserDefaults::standard().objectForKey("gad_web_view_cache_max_capacity");
  // Example: no stored value gives 4, a stored 7 gives 7, and a stored 12 or -1 gives 4. Only 0 to
  // 9 are accepted.
  if (stored.isNull()) return 4;
  const int64_t capacity = stored.integerValue(4);
  return capacity < 0 || capacity > 9 ? 4 : static_cast<uint64_t>(capacity);
}

std::shared_ptr<GADWebViewCacheSet> GADRenderedWebView::webViewCache() {
  return gWebViewCache.instance();
}

void GADRenderedWebView::resetWebViewCacheForTesting() {
  gWebViewCache.resetForTesting();
}

std::shared_ptr<kw::UIWebView> GADRenderedWebView::cachedWebView() {
  return webViewCache()->anyObject();
}

void GADRenderedWebView::cacheWebView(std::shared_ptr<kw::UIWebView> webView) {
  webViewCache()->addObject(std::move(webView));
}

GADRenderedWebView::GADRenderedWebView(kw::CGRect frame)
    : GADWebView(frame),
      webView_(pooledOrNewWebView(frame)),
      forwarder_(std::make_shared<Forwarder>(this)),
      gestureDelegate_(std::make_shared<GADUIWebViewGestureDelegate>()),
      gesture_(std::make_shared<GADImpressionTicketGestureRecognizer>()) {
  gesture_->setDelegate(gestureDelegate_);
  // Until a shared owner exists, owner() yields null, so callbacks arriving that early reach no
  // delegate.
  webView_->setDelegate(forwarder_);
  webView_->scrollView()->setBounces(true);
  // reset overwrites whatever settings a pooled web view kept from its last owner.
  reset();
}

GADRenderedWebView::~GADRenderedWebView() {
  // Detach first, so a callback raised during the teardown below finds no owner.
  forwarder_->detach();
  // A touch sequence in flight keeps the recogniser; it must not call a view that is gone.
  gesture_->removeTarget(this);
  gesture_->setDelegate(nullptr);
  webView_->setDelegate({});
  if (!URL_.empty()) GADAdURLStash::remove(URL_, this);
  webView_->removeFromSuperview();
  // The web view goes back to the shared set instead of being destroyed, with its delegate cleared
  // and out of the view tree, ready for the next GADRenderedWebView.
  cacheWebView(webView_);
}

void GADRenderedWebView::reset() {
  // A pooled web view may come from a banner that went away while hidden for its ad.
  webView_->setHidden(isHidden());
  webView_->setClipsToBounds(true);
  webView_->setScalesPageToFit(true);
  setAutoresizingMask(18);
  setOpaque(false);
  webView_->setOpaque(false);
  webView_->setBackgroundColor(kw::UIColor::clearColor());
  // Data detectors are off so the ad's text is not turned into links. Inline, automatic and
  // AirPlay playback are allowed for the ad's media.
  webView_->setDataDetectorTypes(kw::UIDataDetectorTypeNone);
  webView_->setAllowsInlineMediaPlayback(true);
  webView_->setMediaPlaybackRequiresUserAction(false);
  webView_->setMediaPlaybackAllowsAirPlay(true);
  webView_->scrollView()->setScrollEnabled(true);
  webView_->scrollView()->setScrollsToTop(false);
  createGestureRecognizer();
}

void GADRenderedWebView::createGestureRecognizer() {
  // Any earlier action for this view is removed first, so calling reset more than once still
  // leaves exactly one action.
  gesture_->removeTarget(this);
  // The recogniser lives in this view and the action goes with the view (see the destructor),
  // so the action may name the view directly.
  gesture_->addAction(
      [this](kw::UIGestureRecognizer& sender) {
        // Only a finished gesture counts; the began and changed states are ignored.
        if (sender.state() == kw::UIGestureRecognizerState::Ended) handleGesture();
      },
      this);
  addGestureRecognizer(gesture_);
}

void GADRenderedWebView::configureAsInterstitialAdView() {
  webView_->setScalesPageToFit(false);
}

void GADRenderedWebView::loadRequest(kw::URLRequest request) {
  // The wrapped view joins the view tree on the first load (not in the constructor, where
  // this view is not yet shared).
  if (!webView_->superview()) addSubview(webView_);
  webView_->loadRequest(std::move(request));
}

void GADRenderedWebView::loadHTMLString(std::string html, std::string baseURL) {
  if (!webView_->superview()) addSubview(webView_);
  // The load-event flag is cleared and the base URL is recorded for this view before the load
  // starts.
  setDidReceiveLoadEvent(false);
  setURLForView(baseURL, *this);
  webView_->loadHTMLString(std::move(html), std::move(baseURL));
}

std::string GADRenderedWebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
  return webView_->stringByEvaluatingJavaScriptFromString(script);
}

void GADRenderedWebView::evaluateJavaScript(std::string_view script) {
  webView_->evaluateJavaScript(script);
}

void GADRenderedWebView::evaluateJavaScriptWithCompletion(
    std::string_view script, std::function<void(std::optional<std::string>)> completion) {
  webView_->evaluateJavaScript(script, std::move(completion));
}

void GADRenderedWebView::stopLoading() {
  webView_->stopLoading();
}

std::string GADRenderedWebView::title() const {
  return webView_->title();
}

std::shared_ptr<kw::UIImage> GADRenderedWebView::renderedImage() {
  kw::RGBABitmap drawn = webView_->drawBitmap();
  return kw::UIImage::imageWithPixels(static_cast<uint32_t>(drawn.width),
                                      static_cast<uint32_t>(drawn.height), std::move(drawn.pixels),
                                      1, className());
}

void GADRenderedWebView::setScrollEnabled(bool enabled) {
  GADWebView::setScrollEnabled(enabled);
  webView_->scrollView()->setScrollEnabled(enabled);
}

void GADRenderedWebView::configureAsBannerAdView() {
  webView_->scrollView()->setBounces(false);
  webView_->setScalesPageToFit(false);
  webView_->setMediaPlaybackRequiresUserAction(true);
  GADWebView::configureAsBannerAdView();
}

void GADRenderedWebView::setFrame(kw::CGRect frame) {
  GADWebView::setFrame(frame);
  // Example: a frame of 10,20,320,50 gives the wrapped view 0,0,320,50, so it fills this view.
  webView_->setFrame(kw::CGRectMake(0, 0, frame.size.width, frame.size.height));
}

void GADRenderedWebView::setHidden(bool hidden) {
  GADWebView::setHidden(hidden);
  webView_->setHidden(hidden);
}

std::shared_ptr<kw::UIView> GADRenderedWebView::hitTest(kw::CGPoint point,
                                                        const kw::UIEvent* event) {
  // Only a touch on the visible view is the user's: the platform asks every view of the tree.
  if (event && event->type() == kw::UIEventTypeTouches && !isHidden() && alpha() > 0.01 &&
      pointInside(point, event)) {
    // Marking the view touched does not change the hit-test answer, which still comes from the
    // base class. An alpha of 0.01 or less counts as invisible.
    setTouched(true);
  }
  return GADWebView::hitTest(point, event);
}

std::string GADRenderedWebView::textDescription() const {
  return webView_->title();
}

void GADRenderedWebView::setURLForView(const std::string& url, GADRenderedWebView& view) {
  // The old URL's entry is removed before the new URL is stored. The new entry is added only when
  // the view is already shared, so a call before that stores the URL but adds no entry.
  if (!view.URL_.empty()) GADAdURLStash::remove(view.URL_, &view);
  view.URL_ = url;
  if (auto shared = view.weak_from_this().lock())
    GADAdURLStash::add(url, std::static_pointer_cast<GADWebView>(shared));
}

void GADRenderedWebView::setHTMLWindowOrientation(int64_t orientation, bool dispatchEvent) {
  // Values outside 1..4, or the orientation already set, do nothing: no script runs and no event
  // fires.
  if (orientation < 1 || orientation > 4 || orientation == orientation_) return;
  orientation_ = orientation;
  static constexpr int kDegrees[] = {0, 0, 180, 90, -90};
  std::string script = "window.__defineGetter__('orientation',function(){return " +
                       std::to_string(kDegrees[orientation]) + ";});";
  if (dispatchEvent) {
    script +=
        "(function(){var event = document.createEvent('Events');"
        "event.initEvent('orientationchange', true, false);window.dispatchEvent(event);})();";
  }
  evaluateJavaScript(script);
}
