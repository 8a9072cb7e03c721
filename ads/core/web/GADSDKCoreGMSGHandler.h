// GADSDKCoreGMSGHandler: turns the messages of the SDK core page into calls on its delegate
// (the SDK core controller): "loadAdURL", "loadAd", "invalidRequest" and "loadSdkConstants".
// Every delegate call is made later on the main queue.
//
// Main thread only, as every gmsg handler.
#pragma once

#include <memory>
#include <string>

#include "ads/core/fetching/GADAd.h"
#include "ads/core/web/GADGMSGHandler.h"
#include "platform/foundation/Value.h"

class GADSDKCoreGMSGHandler;

class GADSDKCoreGMSGHandlerDelegate {
 public:
  virtual ~GADSDKCoreGMSGHandlerDelegate() = default;
  virtual void SDKCoreGMSGHandlerLoadAdParameters(const kw::Dictionary& parameters,
                                                  const std::string& requestID) = 0;
  virtual void SDKCoreGMSGHandlerLoadAd(const std::shared_ptr<GADAd>& ad, const kw::Value& headers,
                                        const std::string& requestID) = 0;
  virtual void SDKCoreGMSGHandlerLoadSDKConstants(const kw::Dictionary& constants) = 0;
  virtual void SDKCoreGMSGHandlerDidReceiveInvalidAdParameters(const kw::Dictionary& parameters,
                                                               const std::string& requestID) = 0;
  // A "loadAd" answer whose "header" or "ad" is not JSON: the question stays unanswered
  // otherwise, so the asker is told the answer was unreadable.
  virtual void SDKCoreGMSGHandlerDidReceiveUnreadableAd(const std::string& requestID) = 0;
};

class GADSDKCoreGMSGHandler : public GADGMSGHandler {
 public:
  GADSDKCoreGMSGHandler();

  std::shared_ptr<GADSDKCoreGMSGHandlerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADSDKCoreGMSGHandlerDelegate> d) { delegate_ = std::move(d); }

  void didReceiveloadAdURLAction(const GADGMSGArguments& arguments);
  void didReceiveLoadAdAction(const GADGMSGArguments& arguments);
  void didReceiveInvalidAdRequestAction(const GADGMSGArguments& arguments);
  void didReceiveloadSDKConstantsAction(const GADGMSGArguments& arguments);

 private:
  std::weak_ptr<GADSDKCoreGMSGHandlerDelegate> delegate_;
};
