/*
 * Runs native-ad JSON through a script page loaded into a hidden 320 x 50 banner slot and hands
 * the result to a stored completion. preprocessNativeAdJSON checks that the text parses, stores it
 * with the completion and loads the page. When the page has loaded, the slot callback injects the
 * JSON and arms a time-out; a load failure is reported instead. The page answers by notification,
 * and answer, time-out and load failure all go through complete, which clears the handler so that
 * only the first of them reaches it.
 */
#include "ads/mediation/GADAdPreprocessor.h"

#include "ads/core/public/GADRequestError.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/web/GADNotification.h"
#include "ads/mediation/GADNativeAd.h"
#include "platform/dispatch/Dispatch.h"

std::shared_ptr<GADAdPreprocessor> GADAdPreprocessor::initWithAdUnitID(
    const std::string& adUnitID) {
  std::shared_ptr<GADAdPreprocessor> preprocessor(new GADAdPreprocessor());
  preprocessor->slot_ = GADSlot::make(kw::CGRectMake(0, 0, 320, 50));
  preprocessor->slot_->setAdType(
      GADAdType::bannerAdTypeForSize(GADAdSizeFromCGSize(kw::CGSizeMake(320, 50))));
  // The delegate is a weak_ptr taken from the owning shared_ptr, so it can only be set once that
  // shared_ptr exists, which is why this factory sets it rather than a constructor.
  preprocessor->slot_->setAdEventDelegate(std::weak_ptr<GADSlotAdEventDelegate>(preprocessor));
  preprocessor->slot_->setAdUnitID(adUnitID);
  return preprocessor;
}

GADAdPreprocessor::~GADAdPreprocessor() {
  // The observer exists only once the page has loaded at least once.
  if (observer_) GADNotificationCenter::defaultCenter().removeObserver(*observer_);
}

void GADAdPreprocessor::preprocessNativeAdJSON(const std::string& json, Completion completion) {
  auto parsed = gad_decodedJSONObjectError(json);
  // Text that does not parse never reaches the slot or completionHandler_; its error is posted, so
  // the completion never runs inside this call.
  if (!parsed.ok()) {
    kw::DispatchQueue::main()->async(
        [completion = std::move(completion), failure = kw::Result<Processed>(parsed.error())] {
          if (completion) completion(failure);
        });
    return;
  }
  // Replaces any earlier completion without calling it.
  completionHandler_ = std::move(completion);
  nativeAdJSON_ = json;
  auto extras = std::make_shared<GADRoDudExtras>();
  extras->setAdditionalParameters(
      GADExtras{{"_requestUrl", GADExtrasValue::URL(GADNativeAd::supportHTMLURL())}});
  auto request = GADRequest::request();
  request->registerAdNetworkExtras(extras);
  slot_->loadRequest(request);
}

void GADAdPreprocessor::complete(kw::Result<Processed> processed) {
  // Once only, and always from the main queue: whichever of answer, time-out and load failure
  // comes first decides.
  std::weak_ptr<GADAdPreprocessor> weak = weak_from_this();
  kw::DispatchQueue::main()->async([weak, processed = std::move(processed)] {
    auto self = weak.lock();
    if (!self || !self->completionHandler_) return;
    Completion completion = std::move(self->completionHandler_);
    self->completionHandler_ = nullptr;
    completion(processed);
  });
}

void GADAdPreprocessor::slotFinishedLoadingAdContent(GADSlot& slot) {
  std::weak_ptr<GADAdPreprocessor> weak = weak_from_this();
  if (!observer_) {
    observer_ = GADNotificationCenter::defaultCenter().addObserver(
        std::string("nativeAdPreProcess"), slot_->webView().get(),
        [weak](const kw::Notification& note) {
          if (auto self = weak.lock()) self->handlePreprocessorNotification(note);
        });
  }
  // The stored text is spliced into the script call as it stands, so it runs as a JSON expression;
  // it parsed above.
  slot.webView()->evaluateJavaScript("dadoza.deze.nativeAds.preProcessJsonGmsg(" + nativeAdJSON_ +
                                     ")");
  // The time-out counts from each finished page load. If an answer has already completed, the
  // handler is gone and the timer does nothing. Example: load at t = 1 s and no answer gives error
  // code 2 shortly after t = 6 s.
  kw::DispatchQueue::main()->afterSeconds(kAnswerTimeout, [weak] {
    auto self = weak.lock();
    if (!self || !self->completionHandler_) return;
    self->complete(gad_errorWithCode(2, "Timed out."));
  });
}

void GADAdPreprocessor::slotDidFailToLoadAdContentWithError(GADSlot&,
                                                            const GADRequestError& error) {
  complete(static_cast<const kw::Error&>(error));
}

void GADAdPreprocessor::handlePreprocessorNotification(const kw::Notification& notification) {
  auto success = notification.userInfo.find("success");
  if (success != notification.userInfo.end() && success->second.isString()) {
    auto parsed = gad_decodedJSONObjectError(*success->second.asString());
    // Only an object is a native ad; any other JSON is as unusable as none.
    if (parsed.ok() && parsed.value().isDictionary()) {
      complete(Processed{*parsed.value().asDictionary(), slot_});
      return;
    }
  }
  // A missing success value, one that is not a string, or one that is not a JSON object all end in
  // error code 13.
  complete(static_cast<const kw::Error&>(GADRequestError::errorWithCode(13)));
}
