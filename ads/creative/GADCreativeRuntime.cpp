#include "ads/creative/GADCreativeRuntime.h"

#include <mutex>

#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/creative/GADAdNetworkJavasSciptWebViewDelegate.h"
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADBannerWebViewDelegate.h"
#include "ads/creative/GADMRAIDInterceptorProtocol.h"
#include "ads/creative/GADMRAIDInterceptorSwitches.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/creative/GADSlotMRAID.h"
#include "ads/creative/GADSlotSwipeToViewController.h"
#include "ads/creative/GADWebAppViewController.h"

void registerAdCreativeClasses() {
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
    GADCreativeClasses::install(std::move(classes));
  });
  GADMRAIDInterceptorProtocol::initialize();
}
