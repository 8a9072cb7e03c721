// GAIBatchingDispatcher: the one object between the trackers and the network. Trackers hand it
// finished hits; it samples them and writes each into the persistent hit store; on a repeating
// timer (and on demand) it reads the oldest stored hits back, groups several into one batch
// while the server accepts batches, builds the HTTP request (compressed for batches), sends it
// and deletes the hits once the server has answered. It watches the reachability of the
// collection host and the facade's opt-out flag.
//
// The collection endpoints are configuration: collectionEndpoints() reads a test override, then
// the environment, then the application's Info.plist ("DadozaAnalyticsEndpoint" and
// "DadozaAnalyticsSecureEndpoint": base URLs to which "/collect" and "/batch" are appended).
//
// Thread-safe: public calls may come from any thread and hop to the analytics thread
// "GAIThread" (handed in by the facade, as is the opt-out flag's source), where the store, the hit
// selection, request building and the timer live. Request completions arrive on a serial queue of
// their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/GAIDispatchSender.h"
#include "analytics/GAIReachabilityChecker.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLConnection.h"

class GAIDataStore;
class GAIRequestBuilder;
class GAIURLConnection;
class GAIURLConnectionClass;

namespace kw {
class Thread;
class Timer;
}  // namespace kw

// Result given to dispatch completion handlers.
enum GAIDispatchResult : int64_t {
  kGAIDispatchNoData = 0,  // nothing sent: no hits, host unreachable, or a request in flight
  kGAIDispatchGood = 1,    // answered, or dropped because no request could be built
  kGAIDispatchError = 2,   // transport error, or a refused batch
};

// How many hits go into one batch.
enum GAIBatchingStrategy : uint64_t {
  kGAIBatchingStrategyOneHit = 0,
  kGAIBatchingStrategyFitting = 1,
  kGAIBatchingStrategyTimeGap = 2,
  kGAIBatchingStrategyHalfSize = 3,
  kGAIBatchingStrategyHalfCount = 4,
  kGAIBatchingStrategySessionSplit = 5,
};

using GAIDispatchHandler = std::function<void(GAIDispatchResult)>;

// Base URLs ("scheme://host[:port]") of the collection server.
struct GAICollectionEndpoints {
  std::string http;
  std::string https;
};

inline constexpr const char* kGAIWillDispatchNotification = "GAIWillDispatchNotification";

// Where a dispatcher learns the opt-out flag (the facade). An observer is called once at once
// with the current value as both old and new, then with every change.
class GAIOptOutSource {
 public:
  virtual uint64_t addOptOutObserver(
      std::function<void(bool oldValue, bool newValue)> observer) = 0;
  virtual void removeOptOutObserver(uint64_t observation) = 0;

 protected:
  ~GAIOptOutSource() = default;
};

class GAIBatchingDispatcher : public GAIDispatchSender,
                              public GAIReachabilityDelegate,
                              public std::enable_shared_from_this<GAIBatchingDispatcher> {
 public:
  // A dispatcher on a new store, both working on `thread`; none when no store could be made.
  // `optOutSource` outlives the dispatcher.
  static std::shared_ptr<GAIBatchingDispatcher> dispatcher(kw::Thread& thread,
                                                           GAIOptOutSource& optOutSource);
  // A dispatcher on `dataStore`, working on `thread`: watches the collection host, queues the
  // first dispatch 1 second from now and observes `optOutSource`.
  static std::shared_ptr<GAIBatchingDispatcher> initWithDataStore(
      std::shared_ptr<GAIDataStore> dataStore, kw::Thread& thread, GAIOptOutSource& optOutSource);

  static GAICollectionEndpoints collectionEndpoints();
  // Replaces the configured endpoints for dispatchers made afterwards (nullopt: back to the
  // configuration).
  static void setCollectionEndpointsForTesting(std::optional<GAICollectionEndpoints> endpoints);

  GAIBatchingDispatcher(std::shared_ptr<GAIDataStore> dataStore, kw::Thread& thread);
  ~GAIBatchingDispatcher() override;
  GAIBatchingDispatcher(const GAIBatchingDispatcher&) = delete;
  GAIBatchingDispatcher& operator=(const GAIBatchingDispatcher&) = delete;

  void queueDispatch(const kw::Dictionary& hit) override;
  void queueModel(std::shared_ptr<GAITrackerModel> model) override;
  std::shared_ptr<GAIDataStore> dataStore() const override { return dataStore_; }

  void dispatch() { dispatchWithCompletionHandler(nullptr); }
  // Sends the next hits now. A given handler receives the result and switches periodic
  // dispatching off (interval -1); without one, every answered request is followed at once by
  // the next until nothing is left.
  void dispatchWithCompletionHandler(GAIDispatchHandler handler);

  double dispatchInterval() const;
  // Restarts the timer when the value changes; 0 or less means no timer.
  void setDispatchInterval(double seconds);
  std::string clientId() const;
  void setUrlConnectionClass(std::shared_ptr<GAIURLConnectionClass> connectionClass);
  std::shared_ptr<GAIURLConnectionClass> urlConnectionClass() const;
  bool optOut() const { return optOut_.load(); }

  // GAIReachabilityDelegate: the host counts as reachable unless the status is 1.
  void reachabilityStatusChanged(GAIReachabilityChecker& checker,
                                 GAIReachabilityStatus status) override;

  // Settings (defaults in brackets).
  uint64_t maxHitsPerDispatch() const { return maxHitsPerDispatch_.load(); }  // 20
  void setMaxHitsPerDispatch(uint64_t value) { maxHitsPerDispatch_.store(value); }
  double maxHitAge() const { return maxHitAge_.load(); }  // 30 days
  void setMaxHitAge(double seconds) { maxHitAge_.store(seconds); }
  uint64_t maxBodySize() const { return maxBodySize_.load(); }  // 8192; 0: no limit
  void setMaxBodySize(uint64_t value) { maxBodySize_.store(value); }
  uint64_t maxHitSize() const { return maxHitSize_.load(); }  // 8192; 0: no limit
  void setMaxHitSize(uint64_t value) { maxHitSize_.store(value); }
  uint64_t batchingStrategy() const { return batchingStrategy_.load(); }  // 2
  void setBatchingStrategy(uint64_t value) { batchingStrategy_.store(value); }
  uint64_t compressionStrategy() const { return compressionStrategy_.load(); }  // 2 (gzip)
  void setCompressionStrategy(uint64_t value) { compressionStrategy_.store(value); }
  bool serverBatchingDisabled() const;
  void setServerBatchingDisabled(bool disabled);
  double batchFailedTime() const;  // seconds since 2001; 0 when never refused
  double batchRetryInterval() const { return batchRetryInterval_.load(); }  // 3600
  void setBatchRetryInterval(double seconds) { batchRetryInterval_.store(seconds); }
  bool hostReachable() const;
  void setHostReachable(bool reachable);
  bool hasHits() const;
  void setHasHits(bool hasHits);
  const std::string& httpURL() const { return httpURL_; }
  const std::string& httpsURL() const { return httpsURL_; }
  const std::string& httpBatchURL() const { return httpBatchURL_; }
  const std::string& httpsBatchURL() const { return httpsBatchURL_; }
  GAIRequestBuilder& requestBuilder() const { return *requestBuilder_; }
  GAIReachabilityChecker* reachability() const { return reachability_.get(); }
  // True while a request is in flight.
  bool hasConnection() const;

  // Batch selection (analytics thread): the hit records of the next request, oldest first.
  std::vector<kw::Dictionary> hitsForDispatch();
  // Up to maxHitsPerDispatch() oldest records that are not stale; stale ones are deleted.
  std::vector<kw::Dictionary> nextPendingHits();
  // The number of leading hits to take: cut before the largest time gap among the first m.
  static uint64_t batchByTimeGap(const std::vector<kw::Dictionary>& hits, uint64_t m);
  // The number of leading hits to take: cut at the last session start or end among the
  // first m.
  static uint64_t batchBySessionSplit(const std::vector<kw::Dictionary>& hits, uint64_t m);

  // The body of a request for these hits: encoded hits joined by newlines, leaving out empty
  // ones and ones longer than maxHitSize().
  std::string buildPayload(const std::vector<kw::Dictionary>& hits) const;
  // Deletes the hits and saves; false when they are still stored.
  bool deleteHits(const std::vector<kw::Dictionary>& hits);

  // The parameters of every stored hit, oldest first (waits for the analytics thread).
  std::vector<kw::Dictionary> pendingHits() const;

 private:
  void setUp(GAIOptOutSource& optOutSource);
  void startObservingOptOut(GAIOptOutSource& optOutSource);
  void optOutChanged(bool oldValue, bool newValue);
  void persist(kw::Dictionary record);
  void deleteAllHits();
  void dispatchOnThread(const GAIDispatchHandler& handler);
  bool canDispatch() const;
  bool canScheduleDispatch() const;
  void initialDispatch();
  void rescheduleDispatch();
  void cancelDispatch();
  void timerFired();
  // Builds the request for `hits`, sending fewer hits when the body would be too large; the
  // hits actually sent are left in `hits`. None when not even one hit can be sent.
  std::optional<kw::URLRequest> buildRequest(std::vector<kw::Dictionary>& hits);
  void didSendHits(const std::vector<kw::Dictionary>& hits,
                   const std::optional<kw::HTTPURLResponse>& response, const kw::Status& status,
                   const GAIDispatchHandler& handler);
  void didSendHitsOnThread(const std::vector<kw::Dictionary>& hits);
  // Whether stored hits may be waiting: true also when the store cannot count them now.
  bool storeMayHoldHits();
  // Runs `work` on the analytics thread: at once when already there, else queued.
  void onAnalyticsThread(std::function<void(GAIBatchingDispatcher&)> work);

  const std::shared_ptr<GAIDataStore> dataStore_;
  kw::Thread& thread_;
  const std::unique_ptr<GAIRequestBuilder> requestBuilder_;
  std::string httpURL_, httpsURL_, httpBatchURL_, httpsBatchURL_;
  std::shared_ptr<GAIReachabilityChecker> reachability_;

  std::atomic<uint64_t> maxHitsPerDispatch_{20};
  std::atomic<double> maxHitAge_{2592000.0};
  std::atomic<uint64_t> maxBodySize_{8192};
  std::atomic<uint64_t> maxHitSize_{8192};
  std::atomic<uint64_t> batchingStrategy_{kGAIBatchingStrategyTimeGap};
  std::atomic<uint64_t> compressionStrategy_{2};
  std::atomic<double> batchRetryInterval_{3600.0};
  std::atomic<bool> optOut_{false};
  // The source observed (facade instances live for the process) and the observation in it.
  GAIOptOutSource* optOutSource_ = nullptr;
  uint64_t optOutObservation_ = 0;

  mutable std::mutex mutex_;  // guards the fields below
  double dispatchInterval_ = 120.0;
  bool serverBatchingDisabled_ = false;
  double batchFailedTime_ = 0;
  bool hostReachable_ = true;
  bool hasHits_ = true;
  std::shared_ptr<GAIURLConnectionClass> urlConnectionClass_;
  std::shared_ptr<GAIURLConnection> connection_;
  std::shared_ptr<kw::Timer> timer_;
  std::shared_ptr<kw::Timer> initialTimer_;
  GAIDispatchHandler defaultCompletionHandler_;
};
