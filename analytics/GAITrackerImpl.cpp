/*
 * Accepts parameters and hits for one tracker and forwards each accepted hit to the dispatcher.
 * Public set, get and send record a usage action and then call the gai_ forms. Those forms do the
 * work under the recursive mutex, so nested calls such as gai_setAll into gai_set, or gai_send
 * into shouldRateLimit, can lock again. Sending charges a credit, marks screen views, stores the
 * usage sequence and queues a copy of the model overlaid with the hit.
 */
#include "analytics/GAITrackerImpl.h"

#include "analytics/GAIDispatchSender.h"
#include "analytics/GAILog.h"
#include "analytics/GAITrackerModel.h"
#include "platform/runloop/Clock.h"

namespace {

// The bucket holds at most 60 credits and earns 0.5 per second, which allows one hit every two
// seconds once it is empty.
constexpr double kMaxTrackingCredits = 60.0;
constexpr double kCreditsPerSecond = 0.5;

bool isExemptFromRateLimit(const kw::Value& hitType) {
  const std::string* type = hitType.asString();
  return type != nullptr && (*type == "transaction" || *type == "item");
}

// A missing or null type counts as a screen view, as do "appview" and "screenview". Any other
// value, text or not, does not.
bool countsAsScreenView(const std::optional<kw::Value>& hitType) {
  if (!hitType || hitType->isNull()) return true;
  const std::string* type = hitType->asString();
  return type != nullptr && (*type == "appview" || *type == "screenview");
}

}  // namespace

std::shared_ptr<GAITrackerImpl> GAITrackerImpl::trackerWithDispatcher(
    std::shared_ptr<GAIDispatchSender> dispatcher, const std::string& name) {
  if (!dispatcher) {
    GAI_LOG(kGAILogLevelError, "-[GAITrackerImpl initWithDispatcher:name:]",
            "initialization failed: dispatcher is required.");
    return nullptr;
  }
  return std::make_shared<GAITrackerImpl>(std::move(dispatcher), name);
}

GAITrackerImpl::GAITrackerImpl(std::shared_ptr<GAIDispatchSender> dispatcher, std::string name)
    : name_(std::move(name)),
      dispatcher_(std::move(dispatcher)),
      model_(std::make_shared<GAITrackerModel>(dispatcher_->dataStore())) {}

void GAITrackerImpl::set(const Text& key, const Text& value) {
  usageTracker_.trackActionOnInstance("set:value:");
  gai_set(key, value);
}

std::optional<std::string> GAITrackerImpl::get(const Text& key) {
  usageTracker_.trackActionOnInstance("get:");
  return gai_get(key);
}

void GAITrackerImpl::send(const kw::Dictionary& hit) {
  usageTracker_.trackActionOnInstance("send:");
  gai_send(hit);
}

bool GAITrackerImpl::allowIDFACollection() const {
  std::lock_guard lock(mutex_);
  return allowIDFACollection_;
}

void GAITrackerImpl::setAllowIDFACollection(bool allow) {
  std::lock_guard lock(mutex_);
  allowIDFACollection_ = allow;
  model_->setAllowIDFACollection(allow);
}

void GAITrackerImpl::gai_set(const Text& key, const Text& value) {
  std::lock_guard lock(mutex_);
  // A missing value is passed as nullopt, which the model stores as the null marker.
  model_->setValueForKey(value ? std::optional<kw::Value>(*value) : std::nullopt, key);
}

std::optional<std::string> GAITrackerImpl::gai_get(const Text& key) {
  std::lock_guard lock(mutex_);
  const std::optional<kw::Value> value = model_->valueForKey(key);
  if (!value || !value->isString()) return std::nullopt;
  return *value->asString();
}

void GAITrackerImpl::gai_setAll(const kw::Dictionary& parameters) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : parameters) {
    gai_set(key, value.isString() ? Text(*value.asString()) : Text());
  }
}

void GAITrackerImpl::gai_send(const kw::Dictionary& hit) {
  const auto typeEntry = hit.find("&t");
  const kw::Value hitType = typeEntry == hit.end() ? kw::Value() : typeEntry->second;
  const std::string* typeText = hitType.asString();
  // A bad type only logs; the hit is still rate-limited and sent.
  if (typeText == nullptr || typeText->empty()) {
    GAI_LOG(kGAILogLevelWarning, "-[GAITrackerImpl send:]", "Bad or missing hit type.");
  }
  std::lock_guard lock(mutex_);
  // Exempt hits skip shouldRateLimit entirely, so they neither spend credits nor move
  // lastTrackTime_.
  if (!isExemptFromRateLimit(hitType) && shouldRateLimit()) {
    GAI_LOG(kGAILogLevelInfo, "-[GAITrackerImpl send:]",
            "Excessive tracking detected and throttled.");
    return;
  }
  // A hit without a type of its own is judged by the tracker's stored "&t".
  const std::optional<kw::Value> effectiveType =
      hitType.isNull() ? model_->valueForKey("&t") : std::optional<kw::Value>(hitType);
  if (countsAsScreenView(effectiveType)) model_->willSendScreenView();
  // The usage sequence is set on the model itself, so later hits carry it too. The hit's own
  // entries go only into the queued copy.
  model_->setValueForKey(kw::Value(GAIUsageTracker::getUsageSequence()), "&_u");
  dispatcher_->queueModel(model_->copyWithOverride(hit));
}

bool GAITrackerImpl::shouldRateLimit() {
  std::lock_guard lock(mutex_);
  const double now = kw::Clock::current().wallNow().secondsSinceReferenceDate();
  // Example: 0.5 credits and 10 s since the last hit give 0.5 + 10 × 0.5 = 5.5; one is spent,
  // leaving 4.5. There is no refill on the first call (lastTrackTime_ is still 0) or when the
  // clock went back. The time is recorded even for refused hits.
  if (lastTrackTime_ != 0 && trackingCredits_ < kMaxTrackingCredits) {
    const double elapsed = now - lastTrackTime_;
    if (elapsed > 0) {
      trackingCredits_ =
          std::min(trackingCredits_ + elapsed * kCreditsPerSecond, kMaxTrackingCredits);
    }
  }
  lastTrackTime_ = now;
  if (trackingCredits_ >= 1.0) {
    trackingCredits_ -= 1.0;
    return false;
  }
  return true;
}

double GAITrackerImpl::trackingCredits() const {
  std::lock_guard lock(mutex_);
  return trackingCredits_;
}

double GAITrackerImpl::lastTrackTime() const {
  std::lock_guard lock(mutex_);
  return lastTrackTime_;
}

std::shared_ptr<GAITrackerModel> GAITrackerImpl::modelCopy() const {
  std::lock_guard lock(mutex_);
  return model_->copy();
}
