// GADMRAIDGMSGHandler: the "mraid" message of MRAID creatives. Its parameter "a" names the
// sub-action: "resize", "storePicture" or "createCalendarEvent"; any other does nothing.
// A picture stays pending from its "storePicture" until it is stored or fails; while it is
// pending, a second "storePicture" of the same URL asks nobody again.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ads/core/web/GADGMSGHandler.h"

class GADOpener;
class GADMRAIDPicture;

class GADMRAIDGMSGHandler : public GADGMSGHandler {
 public:
  explicit GADMRAIDGMSGHandler(std::shared_ptr<GADOpener> opener);

  const std::shared_ptr<GADOpener>& opener() const { return opener_; }

  using SubAction = void (GADMRAIDGMSGHandler::*)(const GADGMSGArguments&);
  static const std::map<std::string, SubAction>& subActionSelectorDictionary();

  void didReceiveMRAIDNotification(const GADGMSGArguments& arguments);
  void actionResize(const GADGMSGArguments& arguments);
  void actionStorePicture(const GADGMSGArguments& arguments);
  void actionCreateCalendarEvent(const GADGMSGArguments& arguments);

  // The pictures asked for and not yet stored or failed, by URL.
  std::map<std::string, std::shared_ptr<GADMRAIDPicture>> pendingPictureDownloads() const;

 private:
  class PendingPictures;
  std::map<std::string, Action> actionSelectorDictionary();
  std::shared_ptr<GADOpener> opener_;
  std::shared_ptr<PendingPictures> pendingPictures_;
};
