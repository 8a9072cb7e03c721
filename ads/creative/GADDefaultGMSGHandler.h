// GADDefaultGMSGHandler: the general messages any creative may send: "httpTrack" (a ping),
// "log", "touch" (to the device-signal collector), "vibrate", "canOpenURLs" (answered with the
// event "openableURLs") and "close" (a full-screen ad gives up the screen).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ads/core/web/GADGMSGHandler.h"

class GADDefaultGMSGHandler : public GADGMSGHandler {
 public:
  GADDefaultGMSGHandler();

  // The leading integer of `key`'s value in `dictionary`, or `defaultValue` when absent.
  static int64_t integerForKey(const std::string& key,
                               const std::map<std::string, std::string>& dictionary,
                               int64_t defaultValue);

 private:
  static std::map<std::string, Action> actionSelectorDictionary();
  static void didReceiveTrackHTTPNotification(const GADGMSGArguments& arguments);
  static void didReceiveLogNotification(const GADGMSGArguments& arguments);
  static void didReceiveTouchNotification(const GADGMSGArguments& arguments);
  static void didReceiveVibrateNotification(const GADGMSGArguments& arguments);
  static void didReceiveCanOpenURLsNotification(const GADGMSGArguments& arguments);
  static void didReceiveCloseNotification(const GADGMSGArguments& arguments);
};
