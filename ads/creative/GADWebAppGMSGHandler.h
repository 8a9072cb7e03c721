// GADWebAppGMSGHandler: the messages of a creative shown (or about to be shown) full screen:
// "customClose" (custom_close=1: the creative draws its own close control) and
// "setInterstitialProperties" (transparentBackground=1, only before presentation). Messages
// from a web view whose view controller is no web-app controller are ignored.
//
// Main thread only.
#pragma once

#include <map>
#include <string>

#include "ads/core/web/GADGMSGHandler.h"

class GADWebAppGMSGHandler : public GADGMSGHandler {
 public:
  GADWebAppGMSGHandler();

  static void configureCustomCloseButtonWithArguments(const GADGMSGArguments& arguments);
  static void updateInterstitialPropertiesWithArguments(const GADGMSGArguments& arguments);

 private:
  static std::map<std::string, Action> actionSelectorDictionary();
};
