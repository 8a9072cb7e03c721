// The seam between the ads core and the ad creative runtime. The core declares what it calls
// of the runtime; the runtime registers its implementations once (registerAdCreativeClasses()):
// its web view (GADWebView::make), the web-view delegate every slot gives its web view, and the
// switches of the MRAID interceptor. With nothing registered, web views load nothing, a
// slot's web-view delegate does nothing and the switches are inert.
//
// Thread-safe registration. Lock order: install() holds the registry's lock while it hands the
// web-view factory to GADWebView (the registry's lock, then the web view's factory lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/web/GADWebView.h"

class GADSlot;

// The web-view delegate a slot gives its web view: it routes the creative's navigations and
// messages and ends the slot's rendering when the page has loaded or failed.
class GADSlotWebViewDelegate : public GADWebViewDelegate {
 public:
  // Whether the opener of this delegate guards against clicks nobody made.
  virtual void setAutoClickProtected(bool) {}
  virtual bool isAutoClickProtected() const { return false; }
};

// The switches of the MRAID interceptor, which serves "mraid.js" to pages of ad views while
// some slot is requesting. enable/disable count up and down; allow/disallow set a flag.
class GADMRAIDInterceptorSwitches {
 public:
  virtual ~GADMRAIDInterceptorSwitches() = default;
  virtual void enableCanInitWithRequest() {}
  virtual void disableCanInitWithRequest() {}
  virtual void allow() {}
  virtual void disallow() {}
  virtual void setBannerImplementationPath(const std::optional<std::string>&) {}
  virtual void setInterstitialImplementationPath(const std::optional<std::string>&) {}
  virtual void setExpandedBannerImplementationPath(const std::optional<std::string>&) {}
};

// The full-screen screen an interstitial shows its slot's web view in (the runtime's web-app
// controller).
class GADInterstitialScreen {
 public:
  virtual ~GADInterstitialScreen() = default;
  // The ad's orientation code (1 any, 2 portrait, 3 landscape) and the slot told of screens.
  virtual void prepareForPresentation(int64_t supportedOrientations,
                                      std::weak_ptr<GADSlot> slot) = 0;
  // Whether `root` can take the screen now (it exists and presents nothing else).
  virtual bool canPresentFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& root) = 0;
  // Puts the screen up; false when it could not.
  virtual bool presentFromRootViewController(const std::shared_ptr<kw::UIViewController>& root) = 0;
};

// The swipe-to-page feature of a slot's banner (the runtime's): told of every Vodira Dira
// sample, so the creative hears the ad's geometry, and switched off when the slot lets its
// ad go.
class GADSlotSwipeToViewController {
 public:
  virtual ~GADSlotSwipeToViewController() = default;
  virtual void canEnableSwipeToViewController() {}
  virtual void disableSwipeToViewController() {}
};

struct GADCreativeClasses {
  std::function<std::shared_ptr<GADWebView>(kw::CGRect)> makeWebView;
  // The screen of an interstitial over its slot's web view; it becomes the web view's
  // view controller.
  std::function<std::shared_ptr<GADInterstitialScreen>(const std::shared_ptr<GADSlot>&)>
      makeInterstitialScreen;
  std::function<std::shared_ptr<GADSlotWebViewDelegate>(const std::shared_ptr<GADSlot>&)>
      makeBannerWebViewDelegate;
  // The watcher of an ad network's script creative, with the ad's passback URL.
  std::function<std::shared_ptr<GADSlotWebViewDelegate>(const std::shared_ptr<GADSlot>&,
                                                        const std::optional<std::string>&)>
      makeAdNetworkWebViewDelegate;
  std::shared_ptr<GADMRAIDInterceptorSwitches> interceptor;
  // The swipe-to-page feature of a new slot; it holds the slot weakly.
  std::function<std::shared_ptr<GADSlotSwipeToViewController>(const std::shared_ptr<GADSlot>&)>
      makeSwipeToViewController;
  // Told when a slot lets its current ad go, before it does (what an MRAID ad started ends).
  std::function<void(GADSlot&)> slotWillUnloadAd;
  // The ordinary ad web-view delegate an SDK core page consults for what it does not decide
  // itself (the page's other gmsg messages, its loads).
  std::function<std::shared_ptr<GADWebViewDelegate>()> makeWebViewDelegate;
  // Tells the MRAID creative of the slot's web view whether it is visible.
  std::function<void(GADSlot&, bool)> slotNotifyMRAIDCreativeWithVisibility;

  static GADCreativeClasses current();
  static void install(GADCreativeClasses classes);
};

// The registered interceptor switches, or inert ones.
std::shared_ptr<GADMRAIDInterceptorSwitches> GADMRAIDInterceptor();
