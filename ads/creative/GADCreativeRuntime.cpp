/*
 * Fills one GADCreativeClasses with the factories and hooks the ads core calls later to make web
 * views, delegates and full-screen screens. It installs that bundle and registers the in-app
 * browser and web-app builders, once per process under a once_flag. From then on the core and
 * openers reach this code only through those stored callables and GADInAppScreens::registered().
 * The MRAID interceptor protocol, by contrast, is initialized on every call.
 */
#include "ads/creative/GADCreativeRuntime.h"

#include <mutex>

#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/creative/GADAdNetworkJavasSciptWebViewDelegate.h"
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADBannerWebViewDelegate.h"
#include "ads/creative/GADBrowserViewController.h"
#include "ads/creative/GADInAppScreens.h"
#include "ads/creative/GADMRAIDInterceptorProtocol.h"
#include "ads/creative/GADMRAIDInterceptorSwitches.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/creative/GADSlotMRAID.h"
#include "ads/creative/GADSlotSwipeToViewController.h"
#include "ads/creative/GADWebAppViewController.h"

namespace {

// The in-app browser and web-app controllers, made the way an opener shows them.
class GADControllerInAppScreens : public GADInAppScreens {
 public:
  std::shared_ptr<GADViewController> makeBrowser(const std::string& url,
                                                 const std::optional<std::string>& referringURL,
                                                 int64_t orientations,
                                                 std::weak_ptr<GADSlot> slot) override {
    // The slot is passed on as a weak pointer, so the browser does not keep the slot alive.
    auto browser = GADBrowserViewController::make();
    browser->setSupportedOrientations(orientations);
    browser->setSlot(std::move(slot));
    browser->load(url, referringURL);
    return browser;
  }

  std::shared_ptr<GADViewController> makeWebApp(std::shared_ptr<GADWebView> webView,
                                                int64_t orientations, std::weak_ptr<GADSlot> slot,
                                                bool usingCustomClose,
                                                const GADWebAppPage& page) override {
    // The web view handed in, possibly nullptr, goes straight to the controller, and orientations,
    // slot and custom-close are set before either load call.
    auto overlay = GADWebAppViewController::initWithWebView(std::move(webView));
    overlay->setSupportedOrientations(orientations);
    overlay->setSlot(std::move(slot));
    overlay->setUseCustomClose(usingCustomClose);
    // Each does nothing when empty.
    overlay->load(page.url);
    // The empty base URL ({}) matches GADWebAppPage's HTML, which carries no base URL.
    overlay->loadHTML(page.html, {});
    return overlay;
  }
};

}  // namespace

void registerAdCreativeClasses() {
  // call_once makes any later call, even one from another thread, skip the installation, and waits
  // for a first call still in progress to finish.
  static std::once_flag once;
  std::call_once(once, [] {
    GADCreativeClasses classes;
    classes.makeWebView = [](kw::CGRect frame) -> std::shared_ptr<GADWebView> {
      return GADRenderedWebView::make(frame);
    };
    classes.makeBannerWebViewDelegate =
        [](const std::shared_ptr<GADSlot>& slot) -> std::shared_ptr<GADSlotWebViewDelegate> {
      return std::make_shared<GADBannerWebViewDelegate>(slot);
    };
    classes.makeInterstitialScreen =
        [](const std::shared_ptr<GADSlot>& slot) -> std::shared_ptr<GADInterstitialScreen> {
      // The interstitial screen reuses the slot's own web view rather than making one. The web
      // view is pointed back at the controller so a creative's "close" message
      // (GADDefaultGMSGHandler) can find this controller through viewController().
      auto controller = GADWebAppViewController::initWithWebView(slot->webView());
      controller->setInterstitialSlot(slot);
      slot->webView()->setViewController(controller);
      return controller;
    };
    classes.makeAdNetworkWebViewDelegate = [](const std::shared_ptr<GADSlot>& slot,
                                              const std::optional<std::string>& passbackURL)
        -> std::shared_ptr<GADSlotWebViewDelegate> {
      return std::make_shared<GADAdNetworkJavasSciptWebViewDelegate>(slot, passbackURL);
    };
    classes.makeSwipeToViewController =
        [](const std::shared_ptr<GADSlot>& slot) -> std::shared_ptr<GADSlotSwipeToViewController> {
      return std::make_shared<GADSlotSwipeToViewControllerCategory>(slot);
    };
    classes.slotWillUnloadAd = [](GADSlot& slot) { GADSlotDidUnloadMRAIDAd(slot); };
    classes.makeWebViewDelegate = []() -> std::shared_ptr<GADWebViewDelegate> {
      return std::make_shared<GADAdWebViewDelegate>();
    };
    classes.slotNotifyMRAIDCreativeWithVisibility = [](GADSlot& slot, bool visible) {
      GADSlotNotifyMRAIDCreativeWithVisibility(slot, visible);
    };
    // The switches live for the process; the ads core holds them without owning them.
    classes.interceptor = std::shared_ptr<GADMRAIDInterceptorSwitches>(
        &GADCountedMRAIDInterceptorSwitches::shared(), [](GADMRAIDInterceptorSwitches*) {});
    // The bundle is moved in only once filled; none of its lambdas capture anything, so they stay
    // valid for the process.
    GADCreativeClasses::install(std::move(classes));
    GADInAppScreens::registerScreens(std::make_shared<GADControllerInAppScreens>());
  });
  // This runs on every call, outside call_once, so a repeated call re-registers the interceptor
  // even though nothing else is installed again.
  GADMRAIDInterceptorProtocol::initialize();
}
