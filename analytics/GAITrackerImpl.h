// GAITrackerImpl: the tracker. It keeps the parameters of one tracking identifier in its
// model, limits hits to a bucket of 60 that refills at one per two seconds (transactions and
// items are exempt), adds the usage sequence and hands each accepted hit to the dispatcher.
// Thread-safe: the model and the credits are guarded by the tracker's own recursive lock; the
// dispatcher only queues work on the analytics thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "analytics/GAITracker.h"
#include "analytics/GAIUsageTracker.h"

class GAIDispatchSender;
class GAITrackerModel;

class GAITrackerImpl : public GAITracker {
 public:
  // A new tracker whose model works on the dispatcher's store, or none (with an error
  // logged) without a dispatcher.
  static std::shared_ptr<GAITrackerImpl> trackerWithDispatcher(
      std::shared_ptr<GAIDispatchSender> dispatcher, const std::string& name);

  void set(const Text& key, const Text& value) override;
  std::optional<std::string> get(const Text& key) override;
  void send(const kw::Dictionary& hit) override;
  std::string name() const override { return name_; }
  bool allowIDFACollection() const override;
  void setAllowIDFACollection(bool allow) override;

  void gai_set(const Text& key, const Text& value) override;
  void gai_send(const kw::Dictionary& hit) override;
  std::optional<std::string> gai_get(const Text& key);
  // gai_set for each entry; a value that is not a text is set as the null marker.
  void gai_setAll(const kw::Dictionary& parameters);

  // Refuses (true) when the credits are used up; refills from the installed clock.
  bool shouldRateLimit();
  double trackingCredits() const;
  // Seconds since 2001-01-01; 0 until the first charged hit.
  double lastTrackTime() const;
  // A copy of the tracker's model (tests and diagnostics).
  std::shared_ptr<GAITrackerModel> modelCopy() const;

  // Precondition: dispatcher is not null (use trackerWithDispatcher).
  GAITrackerImpl(std::shared_ptr<GAIDispatchSender> dispatcher, std::string name);

 private:
  const std::string name_;
  const std::shared_ptr<GAIDispatchSender> dispatcher_;
  mutable std::recursive_mutex mutex_;
  std::shared_ptr<GAITrackerModel> model_;
  GAIUsageTracker usageTracker_;
  double trackingCredits_ = 60.0;
  double lastTrackTime_ = 0;
  bool allowIDFACollection_ = false;
};
