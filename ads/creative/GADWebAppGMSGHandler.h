// GADWebAppGMSGHandler: the messages of a creative shown (or about to be shown) full screen:
// "customClose" (custom_close=1: the creative draws its own close control) and
// "setInterstitialProperties" (transparentBackground=1, only before presentation). Messages
// from a web view whose view controller is no web-app controller are ignored.
//
// The handler reaches the controller through GADWebAppGMSGTarget, what its messages set, so
// that it needs nothing else of the controller that owns it.
//
// Main thread only.
#pragma once

#include <map>
#include <string>

#include "ads/core/web/GADGMSGHandler.h"

// What the messages set on the full-screen screen of the sending web view (the web-app
// controller).
class GADWebAppGMSGTarget {
 public:
  virtual ~GADWebAppGMSGTarget() = default;
  virtual void setUseCustomClose(bool custom) = 0;
  virtual void setTransparentInterstitial(bool transparent) = 0;
  // Once the screen's view is in a superview it is up, and its background stays as it is.
  virtual bool isViewInSuperview() = 0;
};

class GADWebAppGMSGHandler : public GADGMSGHandler {
 public:
  GADWebAppGMSGHandler();

  static void configureCustomCloseButtonWithArguments(const GADGMSGArguments& arguments);
  static void updateInterstitialPropertiesWithArguments(const GADGMSGArguments& arguments);

 private:
  static std::map<std::string, Action> actionSelectorDictionary();
};
