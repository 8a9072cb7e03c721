// GADAdPreprocessor: runs a native ad response through the native-ads support page. The page
// (GADNativeAd::supportHTMLURL) is loaded into a hidden slot of its own, handed the response's
// JSON by "dadoza.deze.nativeAds.preProcessJsonGmsg(...)", and answers with the gmsg message
// "nativeAdPreProcess", whose "success" holds the processed native-ad JSON. The outcome goes
// to the completion exactly once, on the main queue: the answer, the page's load failure or
// the 5-second time-out after the page loaded, whichever comes first. A preprocessor destroyed
// before then calls nothing.
//
// Main thread only. Made with make().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/slot/GADSlot.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

class GADAdPreprocessor : public GADSlotAdEventDelegate,
                          public std::enable_shared_from_this<GADAdPreprocessor> {
 public:
  // The processed ad JSON (an object) with the hidden slot that made it.
  struct Processed {
    kw::Dictionary json;
    std::shared_ptr<GADSlot> slot;
  };
  // The processed ad, or the error that ended the processing.
  using Completion = std::function<void(const kw::Result<Processed>& processed)>;
  static constexpr double kAnswerTimeout = 5.0;

  static std::shared_ptr<GADAdPreprocessor> initWithAdUnitID(const std::string& adUnitID);
  ~GADAdPreprocessor() override;
  GADAdPreprocessor(const GADAdPreprocessor&) = delete;
  GADAdPreprocessor& operator=(const GADAdPreprocessor&) = delete;

  const std::shared_ptr<GADSlot>& slot() const { return slot_; }
  const std::string& nativeAdJSON() const { return nativeAdJSON_; }

  // Starts the page with `json`. Text that is not JSON completes at once (on a later main-queue
  // turn) with the parse error.
  void preprocessNativeAdJSON(const std::string& json, Completion completion);

  // GADSlotAdEventDelegate.
  void slotFinishedLoadingAdContent(GADSlot& slot) override;
  void slotDidFailToLoadAdContentWithError(GADSlot& slot, const GADRequestError& error) override;

  void handlePreprocessorNotification(const kw::Notification& notification);

 private:
  GADAdPreprocessor() = default;
  void complete(kw::Result<Processed> processed);

  std::shared_ptr<GADSlot> slot_;
  Completion completionHandler_;
  std::string nativeAdJSON_;
  std::optional<kw::ObserverToken> observer_;
};
