// GADOpenerGMSGHandler: the click messages of a creative, performed by its opener: "click"
// (a tracker ping for the user's click), "open" (its "a" names the sub-action: "in_app_store",
// "in_app_purchase", "browser", "video", "webapp", "expand", "call", "app"; a missing or
// unknown one opens an application) and "fetchAppStore" (a store page fetched ahead).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/web/GADGMSGHandler.h"

class GADOpener;

class GADOpenerGMSGHandler : public GADGMSGHandler {
 public:
  explicit GADOpenerGMSGHandler(std::shared_ptr<GADOpener> opener);
  const std::shared_ptr<GADOpener>& opener() const { return opener_; }

  using SubAction = void (GADOpenerGMSGHandler::*)(const GADGMSGArguments&);
  static const std::map<std::string, SubAction>& subActionSelectorDictionary();

  // "u" as given, or nullopt.
  static std::optional<std::string> URLFromParams(const GADGMSGArguments& arguments);
  // "o": "p" 2 (portrait), "l" 3 (landscape), anything else 1.
  static int64_t orientationFromParams(const GADGMSGArguments& arguments);
  // "custom_close" equal to "1".
  static bool shouldUseCustomClose(const GADGMSGArguments& arguments);
  // "report_urls" split at white space, empty pieces dropped.
  static std::vector<std::string> reportingFormatsFrom(const std::string& text);

  void didReceiveClickNotification(const GADGMSGArguments& arguments);
  void didReceiveOpenNotification(const GADGMSGArguments& arguments);
  void fetchInAppStore(const GADGMSGArguments& arguments);
  void actionOpenInAppStore(const GADGMSGArguments& arguments);
  void actionOpenInAppPurchase(const GADGMSGArguments& arguments);
  void actionOpenBrowser(const GADGMSGArguments& arguments);
  void actionOpenWebApp(const GADGMSGArguments& arguments);
  void actionExpand(const GADGMSGArguments& arguments);
  void actionOpenApp(const GADGMSGArguments& arguments);

 private:
  std::map<std::string, Action> actionSelectorDictionary();
  std::shared_ptr<GADOpener> opener_;
};
