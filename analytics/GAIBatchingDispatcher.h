// GAIBatchingDispatcher: the one object between the trackers and the network. Trackers hand
// it hits; it builds each on the analytics thread "GAIThread" and keeps it until it is sent.
// This is the part the facade and the trackers rely on: accepting hits (dropped while the
// facade's opt-out is set), the dispatch interval, dispatch requests with their results and
// the client identifier. Storing in the hit store and sending in batches fill in the rest.
// Thread-safe: public calls may come from any thread and hop to the analytics thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/GAIDispatchSender.h"

class GAIDataStore;
class GAIURLConnectionClass;

// Result given to dispatch completion handlers.
enum GAIDispatchResult : int64_t {
  kGAIDispatchNoData = 0,  // nothing sent: no hits, host unreachable, or a request in flight
  kGAIDispatchGood = 1,    // answered, or dropped because no request could be built
  kGAIDispatchError = 2,   // transport error, or a refused batch
};

using GAIDispatchHandler = std::function<void(GAIDispatchResult)>;

class GAIBatchingDispatcher : public GAIDispatchSender,
                              public std::enable_shared_from_this<GAIBatchingDispatcher> {
 public:
  // A dispatcher on a new store, observing the facade's opt-out; none when no store could be
  // made.
  static std::shared_ptr<GAIBatchingDispatcher> dispatcher();

  explicit GAIBatchingDispatcher(std::shared_ptr<GAIDataStore> dataStore);
  ~GAIBatchingDispatcher() override;
  GAIBatchingDispatcher(const GAIBatchingDispatcher&) = delete;
  GAIBatchingDispatcher& operator=(const GAIBatchingDispatcher&) = delete;

  void queueDispatch(const kw::Dictionary& hit) override;
  void queueModel(std::shared_ptr<GAITrackerModel> model) override;
  std::shared_ptr<GAIDataStore> dataStore() const override { return dataStore_; }

  void dispatch() { dispatchWithCompletionHandler(nullptr); }
  // Sends the next hits now; `handler` (when given) gets the result on the analytics thread
  // and switches periodic dispatching off (interval -1).
  void dispatchWithCompletionHandler(GAIDispatchHandler handler);

  double dispatchInterval() const { return dispatchInterval_.load(); }
  void setDispatchInterval(double seconds);
  std::string clientId() const;
  void setUrlConnectionClass(std::shared_ptr<GAIURLConnectionClass> connectionClass);
  std::shared_ptr<GAIURLConnectionClass> urlConnectionClass() const;
  bool optOut() const { return optOut_.load(); }

  // The hits accepted so far and not yet sent, oldest first.
  std::vector<kw::Dictionary> pendingHits() const;

 private:
  void startObservingOptOut();
  void optOutChanged(bool oldValue, bool newValue);

  const std::shared_ptr<GAIDataStore> dataStore_;
  std::atomic<double> dispatchInterval_{120.0};
  std::atomic<bool> optOut_{false};
  uint64_t optOutObservation_ = 0;
  mutable std::mutex mutex_;
  std::shared_ptr<GAIURLConnectionClass> urlConnectionClass_;
  std::vector<kw::Dictionary> pendingHits_;
};
