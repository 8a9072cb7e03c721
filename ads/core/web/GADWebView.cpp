/*
 * Supplies the default delegate behaviour, the inert base web view, and the registry through which
 * make() obtains a runtime's real view. make() and setFactory() share one mutex-guarded factory,
 * while the other methods here act on a single view. answerJavaScript bridges the synchronous and
 * the completion-based script calls. saveState and restoreState bracket an ad's expansion.
 */
#include "ads/core/web/GADWebView.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/web/GADNotification.h"
#include "platform/foundation/Mutex.h"

bool GADWebViewDelegate::webViewShouldStartLoadWithRequest(GADWebView&, const kw::URLRequest&,
                                                           int64_t) {
  // By default every navigation is allowed to load.
  return true;
}
void GADWebViewDelegate::webViewDidStartLoad(GADWebView&) {}
void GADWebViewDelegate::webViewDidFinishLoad(GADWebView&) {}
void GADWebViewDelegate::webViewDidFailLoadWithError(GADWebView&, const kw::Error&) {}

namespace {

struct RegisteredFactory {
  kw::Mutex mutex;
  GADWebView::Factory factory KW_GUARDED_BY(mutex);
};

RegisteredFactory& registeredFactory() {
  // A function-local static built on first use, so make() and setFactory() work whatever the order
  // of static setup.
  static RegisteredFactory registered;
  return registered;
}

}  // namespace

std::shared_ptr<GADWebView> GADWebView::make(kw::CGRect frame) {
  Factory factory;
  {
    kw::MutexLock lock(registeredFactory().mutex);
    factory = registeredFactory().factory;
  }
  // Called outside the lock: the runtime's factory builds views and may make more.
  if (factory) {
    // A factory that answers nullptr falls back to the base view, as does having no factory at
    // all.
    if (auto view = factory(frame)) return view;
  }
  return std::make_shared<GADWebView>(frame);
}

void GADWebView::setFactory(Factory factory) {
  kw::MutexLock lock(registeredFactory().mutex);
  registeredFactory().factory = std::move(factory);
}

void GADWebView::loadRequest(kw::URLRequest) {}

void GADWebView::loadHTMLString(std::string, std::string) {
  // New content has not yet sent its load event, so notifyOfSdkEvent sends nothing until the flag
  // is set again.
  didReceiveLoadEvent_ = false;
}

std::string GADWebView::stringByEvaluatingJavaScriptFromString(std::string_view) {
  return {};
}

void GADWebView::answerJavaScript(std::string_view script,
                                  std::function<void(const std::string&)> answered) {
  const std::string answer = stringByEvaluatingJavaScriptFromString(script);
  // An empty synchronous result counts as no answer yet, so the script is run a second time with a
  // completion. A late answer that is missing or empty is never passed on, and answered then is
  // never called.
  if (!answer.empty()) {
    answered(answer);
    return;
  }
  evaluateJavaScriptWithCompletion(
      script, [answered = std::move(answered)](std::optional<std::string> late) {
        if (late && !late->empty()) answered(*late);
      });
}

void GADWebView::notifyOfSdkEvent(const std::string& event) {
  if (!didReceiveLoadEvent()) return;
  kw::Dictionary info{{"version", GADRequest::sdkVersion()}};
  if (auto submodel = GADDevice::currentDevice().deviceSubmodel()) info["device"] = *submodel;
  GADNotificationCenter::postJSNotification(event, info, sharedAs<GADWebView>());
}

void GADWebView::saveState() {
  savedFrame_ = frame();
  savedSuperview_ = superview();
  savedDelegate_ = delegate();
  viewControllerBeforeExpanded_ = viewController();
  savedState_ = true;
}

void GADWebView::restoreState() {
  if (!savedState_) return;
  // Kept alive while it moves between superviews.
  auto self = sharedAs<GADWebView>();
  removeFromSuperview();
  setFrame(savedFrame_);
  savedFrame_ = kw::CGRectZero;
  // If the superview has gone since saveState, the view stays detached.
  if (auto superview = savedSuperview_.lock()) superview->addSubview(self);
  savedSuperview_.reset();
  setDelegate(savedDelegate_);
  savedDelegate_.reset();
  setViewController(viewControllerBeforeExpanded_);
  viewControllerBeforeExpanded_.reset();
  savedState_ = false;
}

std::shared_ptr<kw::UIImage> gad_render(kw::UIView& view) {
  if (auto* webView = dynamic_cast<GADWebView*>(&view)) {
    if (auto drawn = webView->renderedImage()) return drawn;
  }
  // Views without a drawn page, including a web view whose renderedImage is nullptr, get a blank
  // image of their bounds size.
  return kw::UIImage::imageWithSize(view.bounds().size, view.className());
}
