// The slot's side of the SDK core's exchange: the request parameters it sends and what it does
// with the core's answers.
#include <cmath>
#include <cstdio>

#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADPublisherToolbarCredentials.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/util/GADMacros.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/Mutex.h"
#include "platform/text/URL.h"

namespace {

// Returns a pointer into the dictionary, or nullptr when the key is absent. The pointer is valid
// only while the dictionary is unchanged.
const kw::Value* valueFor(const kw::Dictionary& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

}  // namespace

// Joins sizes as "WxH" pieces separated by "|": 320x50 and 300x250 give "320x50|300x250". Each
// side is truncated to a whole number. Any side that is not finite, not above zero or not below
// 4.0e18 is written as 0. An empty list gives an empty string.
std::string GADSlot::multipleAdSizeParameterFromSizes(const std::vector<GADAdSize>& sizes) {
  std::string text;
  for (const GADAdSize& size : sizes) {
    const kw::CGSize points = CGSizeFromGADAdSize(size);
    const auto whole = [](double v) -> unsigned long {
      return std::isfinite(v) && v > 0 && v < 4.0e18 ? static_cast<unsigned long>(v) : 0;
    };
    char piece[64];
    std::snprintf(piece, sizeof piece, "%lux%lu", whole(points.width), whole(points.height));
    if (!text.empty()) text += "|";
    text += piece;
  }
  return text;
}

void GADSlot::setRequestID(const std::string& requestID) {
  kw::MutexLock lock(guarded_);
  requestID_ = requestID;
}

std::optional<kw::Dictionary> GADSlot::requestParameters() {
  // Asked on the SDK core's queue; the slot's fields and its owner's geometry belong to the
  // main thread, so the parameters are built there.
  kw::Dictionary parameters;
  // Blocks until the main thread has built the dictionary, and the result is always assigned, so
  // this never returns nullopt.
  GADRunSynchronouslyOnMainThread([this, &parameters] { parameters = requestParametersOnMain(); });
  return parameters;
}

kw::Dictionary GADSlot::requestParametersOnMain() {
  // Without a publisher request, a default GADRequest supplies the base parameters.
  auto request = request_ ? request_ : GADRequest::request();
  kw::Dictionary parameters = request->parameters();
  auto& application = GADApplication::sharedApplication();

  // quality_signals gathers app, slot, request-extras and pending-ad statistics. Each part is
  // added only when non-empty, and the key itself only when some part was.
  kw::Dictionary signals;
  if (!applicationStatistics_.empty()) signals["app"] = applicationStatistics_;
  if (auto slots = application.slotStatisticsDictionary(); !slots.empty()) signals["slots"] = slots;
  if (auto extras = request->privateMediationExtras(); extras && !extras->empty())
    signals["request"] = *extras;
  auto pending = application.pendingAdStatistics();
  {
    kw::MutexLock lock(guarded_);
    // The pending set is kept under the lock. didFailToReceiveAdWithError hands this same set back
    // to the application, and didReceiveValidAd clears it.
    pendingAdStatistics_ = pending;
  }
  if (!pending.empty()) {
    kw::Array ads;
    for (const auto& statistics : pending) ads.emplace_back(statistics->dictionary());
    signals["ads"] = std::move(ads);
  }
  if (!signals.empty()) parameters["quality_signals"] = std::move(signals);
  if (!adUnitID_.empty()) parameters["slotname"] = adUnitID_;

  auto delegate = slotDelegate();
  // Interstitials send only a format; banners send their valid sizes, frame and bounds instead.
  const bool interstitial = adType_->isInterstitial();
  if (interstitial) {
    parameters["format"] = "interstitial_mb";
  } else {
    if (auto sizes = delegate ? delegate->validAdSizes() : std::nullopt) {
      std::string sz = multipleAdSizeParameterFromSizes(*sizes);
      if (!sz.empty()) parameters["sz"] = sz;
    }
    auto frame = delegate ? delegate->slotFrame() : std::nullopt;
    auto bounds = delegate ? delegate->slotBounds() : std::nullopt;
    // The delegate's frame and bounds win; without a delegate or a value, the web view's own are
    // sent.
    parameters["ad_frame"] = GADDictionaryFromRectXYWH(frame.value_or(webView_->frame()));
    parameters["ad_bounds"] = GADDictionaryFromRectXYWH(bounds.value_or(webView_->bounds()));
  }
  const uint64_t flags = adType_->adSize().flags;
  // Full width adds smart_w, and smart_h only when auto height is flagged too; interstitials never
  // send either.
  if (!interstitial && (flags & kGADAdSizeFlagFullWidth)) {
    parameters["smart_w"] = "full";
    if (flags & kGADAdSizeFlagAutoHeight) parameters["smart_h"] = "auto";
  }
  if (auto id = requestID()) parameters["request_id"] = *id;
  if (delegate) {
    if (auto position = delegate->coordinatesOfContentInScreen(*kw::UIScreen::mainScreen()))
      parameters["ad_pos"] = *position;
  }
  if (GADPublisherToolbarCredentials::hasToolbarCredentials()) parameters["dpt"] = "1";
  if (manualImpressionsEnabled_) parameters["d_imp_hdr"] = "1";
  if (inAppPurchaseDelegate()) parameters["iap_set"] = "1";
  const kw::Value https = kw::UserDefaults::standard().objectForKey("dadoza_gad_use_https");
  // An absent setting counts as true, so force_https is sent unless a stored value reads false.
  if (https.isNull() || https.boolValue()) parameters["force_https"] = "1";
  return parameters;
}

void GADSlot::loadAdURLWithParameters(const kw::Dictionary& parameters) {
  // Answers arriving in any state other than WaitingForAdURL are dropped with no state change.
  if (state() != GADSlotState::WaitingForAdURL)
    return;  // an answer for a request cancelled meanwhile
  // The state passes through ReceivedAdURL before either outcome, so a refusal reaches Failed from
  // there.
  didReceiveAdURL();
  // The core's refusals keep the refresh going, as fetch failures do: a banner whose core
  // page once failed to answer would otherwise never ask again.
  if (valueFor(parameters, "errors")) {
    // reload true schedules the reload timer; cancel false leaves pending actions in place.
    didFailToReceiveAdWithError(GADRequestError::errorWithCode(kGADErrorInvalidRequest, request_),
                                true, false);
    return;
  }
  auto statistics = GADApplication::sharedApplication().statistics();
  const kw::Value* scenario = valueFor(parameters, "request_scenario");
  const std::string name = scenario ? scenario->stringValue() : std::string();
  // Only these three scenario names touch the application statistics. didFetchAdContent later
  // zeroes the three counters set here.
  if (name == "offline_empty" || name == "offline_buffer") {
    statistics->incrementNumberForKey("oar", false);
    if (name == "offline_buffer") statistics->incrementNumberForKey("bas_off", false);
    // losn gets a copy of seq_num only when seq_num exists.
    if (auto seq = statistics->objectForKey("seq_num")) statistics->setObject(*seq, "losn", false);
  } else if (name == "online_buffer") {
    statistics->incrementNumberForKey("bas_on", false);
  }
  if (const kw::Value* guard = valueFor(parameters, "enable_auto_click_protection");
      guard && guard->stringValue() == "1")
    webViewDelegate_->setAutoClickProtected(true);
  auto ad = std::make_shared<GADAd>();
  // A missing or invalid url leaves the ad without a URL, and loadAd still runs with it.
  if (const kw::Value* url = valueFor(parameters, "url"); url && kw::isValidURL(url->stringValue()))
    ad->setAdURL(url->stringValue());
  loadAd(ad, kw::Value());
}

void GADSlot::failedJavaScriptFile() {
  // didFailToRetrieveSDKCoreWithError schedules no reload itself, so the reload timer is started
  // here.
  if (state() != GADSlotState::WaitingForAdURL) return;
  didFailToRetrieveSDKCoreWithError(GADRequestError::errorWithCode(kGADErrorNetworkError));
  scheduleAdReloadTimer();
}

void GADSlot::invalidJavaScriptRequest() {
  if (state() != GADSlotState::WaitingForAdURL) return;
  didFailToReceiveAdWithError(GADRequestError::errorWithCode(kGADErrorInvalidRequest, request_),
                              true, false);
}

void GADSlot::failedToBuildAdURLWithError(const GADRequestError& error) {
  if (state() != GADSlotState::WaitingForAdURL) return;
  didFailToReceiveAdWithError(error, true, false);
}
