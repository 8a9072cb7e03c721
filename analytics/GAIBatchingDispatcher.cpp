/*
 * Turns tracker hits into stored records and sends them in batches to the collection endpoints. It
 * reschedules its own dispatch timer whenever the interval, host reachability or the presence of
 * stored hits changes. Work that touches the store or the timers runs on the analytics thread
 * through onAnalyticsThread, and mutex_ guards the flags, timers and in-flight connection. A
 * dispatch picks hits, builds one GET or POST request, and allows only one connection at a time.
 * The answer comes back on a separate queue, and the sent hits are deleted on the analytics
 * thread. Instances must be made through dispatcher() or initWithDataStore, because setUp needs
 * weak_from_this, which only works once a shared_ptr owns the object.
 */
#include "analytics/GAIBatchingDispatcher.h"

#include <cstdlib>
#include <cstring>

#include "analytics/GAIDataStore.h"
#include "analytics/GAIHitUtil.h"
#include "analytics/GAILog.h"
#include "analytics/GAIRequestBuilder.h"
#include "analytics/GAITrackerModel.h"
#include "analytics/GAIURLConnection.h"
#include "platform/device/MainBundle.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"
#include "platform/text/URL.h"

namespace {

constexpr const char* kHttpEndpointKey = "DadozaAnalyticsEndpoint";
constexpr const char* kHttpsEndpointKey = "DadozaAnalyticsSecureEndpoint";
constexpr const char* kDefaultHttpEndpoint = "http://collect.dadoza-analytics.localhost";
constexpr const char* kDefaultHttpsEndpoint = "https://ssl.dadoza-analytics.localhost";
// A single hit whose payload is shorter than this many characters is sent as a GET. Every other
// request is sent as a POST.
constexpr size_t kLongestGetBody = 2000;

std::mutex& endpointMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<GAICollectionEndpoints>& endpointOverride() {
  static std::optional<GAICollectionEndpoints> endpoints;
  return endpoints;
}

// Test resets clear the endpoint override, so the next dispatcher reads the bundle settings again.
[[maybe_unused]] const bool gEndpointReset = kw::registerTestReset(
    [] { GAIBatchingDispatcher::setCollectionEndpointsForTesting(std::nullopt); });

std::string withoutTrailingSlash(std::string url) {
  while (url.ends_with("/")) url.pop_back();
  return url;
}

// The host part of an absolute URL ("https://h:1/x" gives "h"; "[::1]" gives "::1"); "" when
// the text names none.
std::string hostOfUrl(const std::string& url) {
  const std::optional<kw::URLParts> parts = kw::parseURL(url);
  return parts && parts->host ? *parts->host : std::string();
}

// Answers are read on a queue of their own rather than the main queue: the uncaught-exception
// hook waits on the main thread for a dispatch to report, and must not wait on itself.
std::shared_ptr<kw::DispatchQueue> completionQueue() {
  static const auto queue = kw::DispatchQueue::serial("com.dadoza.analytics.dispatch-completion");
  return queue;
}

double referenceNow() {
  return kw::Clock::current().wallNow().secondsSinceReferenceDate();
}

void log(GAILogLevel level, const char* method, const std::string& message) {
  GAILogWithPrefix(level, method, __FILE__, __LINE__, message);
}

// A sample rate that parses completely as one number.
std::optional<double> sampleRate(const kw::Value& value) {
  if (!value.isString()) return std::nullopt;
  const std::string& text = *value.asString();
  // Leading whitespace is refused explicitly because strtod would skip it. Trailing text is
  // refused by the *end check below, so "12.5" parses while " 5" and "5x" do not.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  const double rate = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return rate;
}

}  // namespace

// --- creation -----------------------------------------------------------------------------

GAICollectionEndpoints GAIBatchingDispatcher::collectionEndpoints() {
  {
    std::lock_guard lock(endpointMutex());
    // A test override takes precedence over the bundle settings.
    if (endpointOverride()) return *endpointOverride();
  }
  return {kw::MainBundle::setting(kHttpEndpointKey, kDefaultHttpEndpoint),
          kw::MainBundle::setting(kHttpsEndpointKey, kDefaultHttpsEndpoint)};
}

void GAIBatchingDispatcher::setCollectionEndpointsForTesting(
    std::optional<GAICollectionEndpoints> endpoints) {
  std::lock_guard lock(endpointMutex());
  endpointOverride() = std::move(endpoints);
}

std::shared_ptr<GAIBatchingDispatcher> GAIBatchingDispatcher::dispatcher(
    kw::Thread& thread, GAIOptOutSource& optOutSource) {
  std::shared_ptr<GAIDataStore> store = GAIDataStore::dataStore(thread);
  // Without a data store there is no dispatcher, and the facade logs that.
  if (!store) return nullptr;
  return initWithDataStore(std::move(store), thread, optOutSource);
}

std::shared_ptr<GAIBatchingDispatcher> GAIBatchingDispatcher::initWithDataStore(
    std::shared_ptr<GAIDataStore> dataStore, kw::Thread& thread, GAIOptOutSource& optOutSource) {
  auto created = std::make_shared<GAIBatchingDispatcher>(std::move(dataStore), thread);
  // setUp runs after make_shared because weak_from_this is empty inside the constructor.
  created->setUp(optOutSource);
  return created;
}

GAIBatchingDispatcher::GAIBatchingDispatcher(std::shared_ptr<GAIDataStore> dataStore,
                                             kw::Thread& thread)
    : dataStore_(std::move(dataStore)),
      thread_(thread),
      requestBuilder_(std::make_unique<GAIRequestBuilder>()) {
  // Endpoints are read once, so changing the override later affects only dispatchers made
  // afterwards.
  const GAICollectionEndpoints endpoints = collectionEndpoints();
  httpURL_ = withoutTrailingSlash(endpoints.http) + "/collect";
  httpsURL_ = withoutTrailingSlash(endpoints.https) + "/collect";
  httpBatchURL_ = withoutTrailingSlash(endpoints.http) + "/batch";
  httpsBatchURL_ = withoutTrailingSlash(endpoints.https) + "/batch";
}

void GAIBatchingDispatcher::setUp(GAIOptOutSource& optOutSource) {
  // Reachability is watched for the HTTPS collection host only.
  reachability_ = GAIReachabilityChecker::initWithDelegate(weak_from_this(), hostOfUrl(httpsURL_));
  if (reachability_) reachability_->start();
  // The one-second start-up timer sends what an earlier run left in the store, even if no interval
  // has been set.
  initialDispatch();
  std::weak_ptr<GAIBatchingDispatcher> weakSelf = weak_from_this();
  // After a good result the default handler dispatches again. This chains batches until the store
  // runs empty, and an error or no-data result stops the chain.
  defaultCompletionHandler_ = [weakSelf](GAIDispatchResult result) {
    if (result != kGAIDispatchGood) return;
    if (auto self = weakSelf.lock()) self->dispatch();
  };
  startObservingOptOut(optOutSource);
}

GAIBatchingDispatcher::~GAIBatchingDispatcher() {
  if (reachability_) reachability_->stop();
  // From the source observed, which may be a facade instance retired since: asking for the
  // shared instance here would make a new one while the old one is being reset.
  if (optOutSource_ != nullptr) optOutSource_->removeOptOutObserver(optOutObservation_);
  std::shared_ptr<GAIURLConnection> inFlight;
  {
    std::lock_guard lock(mutex_);
    if (timer_) timer_->invalidate();
    if (initialTimer_) initialTimer_->invalidate();
    inFlight = std::move(connection_);
  }
  // The in-flight connection is cancelled only after mutex_ is released.
  if (inFlight) inFlight->cancel();
}

void GAIBatchingDispatcher::onAnalyticsThread(std::function<void(GAIBatchingDispatcher&)> work) {
  kw::RunLoop& loop = thread_.runLoop();
  // Already on the analytics loop, the work runs inline. Otherwise it is posted holding only a
  // weak reference, and it is dropped if the dispatcher has gone away.
  if (loop.isCurrent()) {
    work(*this);
    return;
  }
  std::weak_ptr<GAIBatchingDispatcher> weakSelf = weak_from_this();
  loop.perform([weakSelf, work = std::move(work)] {
    if (auto self = weakSelf.lock()) work(*self);
  });
}

// --- opt-out --------------------------------------------------------------------------------

void GAIBatchingDispatcher::startObservingOptOut(GAIOptOutSource& optOutSource) {
  std::weak_ptr<GAIBatchingDispatcher> weakSelf = weak_from_this();
  optOutSource_ = &optOutSource;
  optOutObservation_ = optOutSource_->addOptOutObserver([weakSelf](bool oldValue, bool newValue) {
    if (auto self = weakSelf.lock()) self->optOutChanged(oldValue, newValue);
  });
}

void GAIBatchingDispatcher::optOutChanged(bool oldValue, bool newValue) {
  // The first call carries the facade's current flag as both values: no change, nothing to
  // delete.
  optOut_.store(newValue);
  // Only a change from opted in to opted out deletes hits. Opting back in, or the first call with
  // equal values, deletes nothing.
  if (!oldValue && newValue) deleteAllHits();
}

void GAIBatchingDispatcher::deleteAllHits() {
  onAnalyticsThread([](GAIBatchingDispatcher& self) {
    if (const kw::Status deleted = self.dataStore_->deleteAllHits(); !deleted.ok()) {
      log(kGAILogLevelError, "-[GAIBatchingDispatcher deleteAllHits]",
          "Failed to delete all hits for opt-out: " + deleted.error().description());
    }
    if (const kw::Status saved = self.dataStore_->save();
        !saved.ok() && !GAIDataStoreIsUnavailable(saved)) {
      log(kGAILogLevelError, "-[GAIBatchingDispatcher deleteAllHits]",
          "Failed to save after updating opt-out property and deleting pending hits: " +
              saved.error().description());
    }
    // Marking the store empty reschedules dispatch, which cancels the timer.
    self.setHasHits(false);
  });
}

// --- accepting hits -------------------------------------------------------------------------

void GAIBatchingDispatcher::queueModel(std::shared_ptr<GAITrackerModel> model) {
  // Opt-out is checked before the hop to the analytics thread and again in queueDispatch.
  if (optOut_.load() || !model) return;
  onAnalyticsThread([model = std::move(model)](GAIBatchingDispatcher& self) {
    self.queueDispatch(model->buildDictionary());
  });
}

void GAIBatchingDispatcher::queueDispatch(const kw::Dictionary& hit) {
  if (optOut_.load()) return;
  const kw::Value hitValue(hit);
  if (const std::optional<double> rate = sampleRate(hitValue["&sf"])) {
    const uint32_t hash = GAIHitUtil::gaHash(hitValue["&cid"].stringValue());
    // The hit is sampled by client id. With "&sf" "50" the threshold is 5000, so hashes whose
    // remainder mod 10000 is 0 to 4999 are kept and the rest are dropped. The same client always
    // gets the same decision.
    if (static_cast<float>(hash % 10000) >= static_cast<float>(*rate * 100.0)) return;
  }
  // The stored record pairs the parameters with the time the hit was queued. nextPendingHits uses
  // that time for aging, and batchByTimeGap uses it for gaps.
  persist(kw::dict({{"timestamp", kw::Clock::current().wallNow()}, {"parameters", hit}}));
}

void GAIBatchingDispatcher::persist(kw::Dictionary record) {
  onAnalyticsThread([record = std::move(record)](GAIBatchingDispatcher& self) {
    self.dataStore_->addHit(record);
    if (const kw::Status saved = self.dataStore_->save(); saved.ok()) {
      log(kGAILogLevelVerbose, "-[GAIBatchingDispatcher persist:]",
          "Saved hit: " + kw::Value(record).description());
    } else {
      log(kGAILogLevelError, "-[GAIBatchingDispatcher persist:]",
          "Failed to save hit: " + saved.error().description());
    }
    // This reschedules only when the store was previously marked empty.
    self.setHasHits(true);
  });
}

std::vector<kw::Dictionary> GAIBatchingDispatcher::pendingHits() const {
  std::vector<kw::Dictionary> parameters;
  kw::Result<std::vector<kw::Dictionary>> hits = dataStore_->fetchHitsWithLimit(0);
  GAIDataStoreLogFailure(hits.status());
  if (hits.ok()) {
    for (const auto& hit : hits.value()) {
      const kw::Dictionary* stored = GAIHitRecordParameters(hit).asDictionary();
      // Parameters that are missing or not a dictionary become an empty dictionary, so the result
      // keeps one entry per stored hit.
      parameters.push_back(stored ? *stored : kw::Dictionary{});
    }
  }
  return parameters;
}

// --- scheduling -----------------------------------------------------------------------------

double GAIBatchingDispatcher::dispatchInterval() const {
  std::lock_guard lock(mutex_);
  return dispatchInterval_;
}

void GAIBatchingDispatcher::setDispatchInterval(double seconds) {
  {
    std::lock_guard lock(mutex_);
    // Setting the same value returns early and does not reschedule.
    if (dispatchInterval_ == seconds) return;
    dispatchInterval_ = seconds;
  }
  rescheduleDispatch();
}

bool GAIBatchingDispatcher::hostReachable() const {
  std::lock_guard lock(mutex_);
  return hostReachable_;
}

void GAIBatchingDispatcher::setHostReachable(bool reachable) {
  {
    std::lock_guard lock(mutex_);
    if (hostReachable_ == reachable) return;
    hostReachable_ = reachable;
  }
  rescheduleDispatch();
}

bool GAIBatchingDispatcher::hasHits() const {
  std::lock_guard lock(mutex_);
  return hasHits_;
}

void GAIBatchingDispatcher::setHasHits(bool hasHits) {
  {
    std::lock_guard lock(mutex_);
    if (hasHits_ == hasHits) return;
    hasHits_ = hasHits;
  }
  rescheduleDispatch();
}

bool GAIBatchingDispatcher::serverBatchingDisabled() const {
  std::lock_guard lock(mutex_);
  return serverBatchingDisabled_;
}

void GAIBatchingDispatcher::setServerBatchingDisabled(bool disabled) {
  std::lock_guard lock(mutex_);
  serverBatchingDisabled_ = disabled;
}

double GAIBatchingDispatcher::batchFailedTime() const {
  std::lock_guard lock(mutex_);
  return batchFailedTime_;
}

bool GAIBatchingDispatcher::hasConnection() const {
  std::lock_guard lock(mutex_);
  return connection_ != nullptr;
}

void GAIBatchingDispatcher::reachabilityStatusChanged(GAIReachabilityChecker&,
                                                      GAIReachabilityStatus status) {
  // Any status other than not-reachable counts as reachable.
  setHostReachable(status != kGAIReachabilityNotReachable);
}

bool GAIBatchingDispatcher::canDispatch() const {
  std::lock_guard lock(mutex_);
  return hostReachable_ && hasHits_;
}

bool GAIBatchingDispatcher::canScheduleDispatch() const {
  std::lock_guard lock(mutex_);
  // A zero or negative interval, such as the -1 set by reset or by an explicit handler, keeps the
  // periodic timer off.
  return dispatchInterval_ > 0 && hostReachable_ && hasHits_;
}

void GAIBatchingDispatcher::initialDispatch() {
  onAnalyticsThread([](GAIBatchingDispatcher& self) {
    std::weak_ptr<GAIBatchingDispatcher> weakSelf = self.weak_from_this();
    // This is a one-shot timer, and timerFired still checks canScheduleDispatch before it sends
    // anything.
    auto timer = self.thread_.runLoop().addTimerSeconds(1.0, false, [weakSelf] {
      if (auto strong = weakSelf.lock()) strong->timerFired();
    });
    std::lock_guard lock(self.mutex_);
    self.initialTimer_ = std::move(timer);
  });
}

void GAIBatchingDispatcher::cancelDispatch() {
  std::lock_guard lock(mutex_);
  if (initialTimer_) initialTimer_->invalidate();
  initialTimer_.reset();
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void GAIBatchingDispatcher::rescheduleDispatch() {
  onAnalyticsThread([](GAIBatchingDispatcher& self) {
    // The old timers are always cancelled first, so the dispatcher never runs two periodic timers
    // at once.
    self.cancelDispatch();
    if (!self.canScheduleDispatch()) return;
    const double interval = self.dispatchInterval();
    std::weak_ptr<GAIBatchingDispatcher> weakSelf = self.weak_from_this();
    auto timer = self.thread_.runLoop().addTimerSeconds(interval, true, [weakSelf] {
      if (auto strong = weakSelf.lock()) strong->timerFired();
    });
    std::lock_guard lock(self.mutex_);
    self.timer_ = std::move(timer);
  });
}

void GAIBatchingDispatcher::timerFired() {
  if (canScheduleDispatch()) dispatch();
}

// --- sending --------------------------------------------------------------------------------

void GAIBatchingDispatcher::dispatchWithCompletionHandler(GAIDispatchHandler handler) {
  // Passing an explicit handler switches periodic dispatch off by setting the interval to -1.
  // Without one, the default handler chains follow-up dispatches.
  if (handler) setDispatchInterval(-1.0);
  GAIDispatchHandler current = handler ? std::move(handler) : defaultCompletionHandler_;
  onAnalyticsThread([current = std::move(current)](GAIBatchingDispatcher& self) {
    self.dispatchOnThread(current);
  });
}

void GAIBatchingDispatcher::dispatchOnThread(const GAIDispatchHandler& handler) {
  auto complete = [&handler](GAIDispatchResult result) {
    if (handler) handler(result);
  };
  // With the host unreachable or the store marked empty, the handler hears no data.
  if (!canDispatch()) return complete(kGAIDispatchNoData);
  {
    std::lock_guard lock(mutex_);
    // Batching comes back once the retry interval has passed since the failure. With a failure at
    // t=100 and an interval of 60, it is re-enabled by any dispatch after t=160.
    if (serverBatchingDisabled_ && referenceNow() - batchFailedTime_ > batchRetryInterval_.load()) {
      serverBatchingDisabled_ = false;
    }
  }
  std::vector<kw::Dictionary> hits = hitsForDispatch();
  if (hits.empty()) {
    // No hits were chosen, so whether the store still holds hits is re-read from its count.
    setHasHits(storeMayHoldHits());
    return complete(kGAIDispatchNoData);
  }
  // While a request is in flight, this dispatch reports no data instead of sending the same hits
  // twice.
  if (hasConnection()) return complete(kGAIDispatchNoData);

  kw::NotificationCenter::defaultCenter().post(kGAIWillDispatchNotification, this);
  std::optional<kw::URLRequest> request = buildRequest(hits);
  if (!request) {
    log(kGAILogLevelError, "-[GAIBatchingDispatcher dispatchWithCompletionHandler:]",
        "Failed to generate request for hit(s).");
    // Hits that cannot form a request are deleted, and the result is reported as good so the
    // default handler moves on to the next batch.
    deleteHits(hits);
    return complete(kGAIDispatchGood);
  }
  log(kGAILogLevelVerbose, "-[GAIBatchingDispatcher dispatchWithCompletionHandler:]",
      "Sending hit(s) " + request->method + ": " + request->url);
  std::shared_ptr<GAIURLConnectionClass> connectionClass = urlConnectionClass();
  if (!connectionClass) connectionClass = GAIURLConnection::classSide();
  std::weak_ptr<GAIBatchingDispatcher> weakSelf = weak_from_this();
  // The handler travels with its request, so a dispatch refused while this one is in flight
  // never receives this one's result.
  auto connection = connectionClass->connectionWithRequest(
      std::move(*request), completionQueue(),
      [weakSelf, hits, handler](std::optional<kw::HTTPURLResponse> response,
                                std::optional<kw::Data>, const kw::Status& status) {
        if (auto self = weakSelf.lock()) self->didSendHits(hits, response, status, handler);
      });
  std::lock_guard lock(mutex_);
  connection_ = std::move(connection);
}

std::string GAIBatchingDispatcher::buildPayload(const std::vector<kw::Dictionary>& hits) const {
  return requestBuilder_->batchPayload(hits, maxHitSize());
}

std::optional<kw::URLRequest> GAIBatchingDispatcher::buildRequest(
    std::vector<kw::Dictionary>& hits) {
  const uint64_t limit = maxBodySize();
  // hitsForDispatch has already made every hit use the same scheme as the first one.
  const bool plain = GAIHitRecordUsesPlainHttp(hits.front());
  for (;;) {
    const std::string body = buildPayload(hits);
    const bool several = hits.size() > 1;
    const std::string& url =
        several ? (plain ? httpBatchURL_ : httpsBatchURL_) : (plain ? httpURL_ : httpsURL_);
    std::optional<kw::URLRequest> request;
    // A body with nothing in it would delete hits that were never sent.
    if (!body.empty() && (limit == 0 || body.size() <= limit)) {
      if (!several && body.size() < kLongestGetBody) {
        request = requestBuilder_->requestGetUrl(url, body);
      } else {
        request = requestBuilder_->requestPostUrl(
            url, body, several ? compressionStrategy() : kGAICompressionNone);
      }
      // The check is on the final request body, after any compression, because that is what the
      // limit applies to.
      if (limit != 0 && request->body && request->body->size() > limit) request.reset();
    }
    if (request || !several) return request;
    // Too large as a batch: the newest hit waits for the next request.
    hits.pop_back();
  }
}

void GAIBatchingDispatcher::didSendHits(const std::vector<kw::Dictionary>& hits,
                                        const std::optional<kw::HTTPURLResponse>& response,
                                        const kw::Status& status,
                                        const GAIDispatchHandler& handler) {
  // Handlers hear the result on the analytics thread, after the answered hits are deleted
  // there: a caller waiting on the main thread for it is not left waiting on its own loop.
  auto complete = [this, &handler](GAIDispatchResult result) {
    // The handler is posted to the analytics thread, where it runs after the deletion queued by
    // the response branch below.
    if (!handler) return;
    onAnalyticsThread([handler, result](GAIBatchingDispatcher&) { handler(result); });
  };
  int64_t httpStatus = -1;
  if (response) {
    httpStatus = response->statusCode;
    // A multi-hit batch answered with 302, 404 or 502 turns batching off and keeps the hits, so
    // they are sent again one at a time.
    if (hits.size() > 1 && !serverBatchingDisabled() &&
        (httpStatus == 302 || httpStatus == 404 || httpStatus == 502)) {
      {
        std::lock_guard lock(mutex_);
        serverBatchingDisabled_ = true;
        batchFailedTime_ = referenceNow();
        connection_.reset();
      }
      log(kGAILogLevelInfo, "-[GAIBatchingDispatcher didSendHits:response:data:error:]",
          "Hit(s) not dispatched, falling back to non-batching mode: HTTP status " +
              std::to_string(httpStatus));
      return complete(kGAIDispatchError);
    }
    // Any other answer, whatever its status code, deletes the sent hits on the analytics thread.
    onAnalyticsThread([hits](GAIBatchingDispatcher& self) { self.didSendHitsOnThread(hits); });
  } else {
    std::lock_guard lock(mutex_);
    // Without a response, only the connection is cleared, and the hits stay in the store for the
    // next dispatch.
    connection_.reset();
  }
  if (!status.ok()) {
    log(kGAILogLevelInfo, "-[GAIBatchingDispatcher didSendHits:response:data:error:]",
        "Dispatch error: " + status.error().description());
    complete(kGAIDispatchError);
  } else {
    log(kGAILogLevelInfo, "-[GAIBatchingDispatcher didSendHits:response:data:error:]",
        "Hit(s) dispatched: HTTP status " + std::to_string(httpStatus));
    complete(kGAIDispatchGood);
  }
}

void GAIBatchingDispatcher::didSendHitsOnThread(const std::vector<kw::Dictionary>& hits) {
  deleteHits(hits);
  {
    std::lock_guard lock(mutex_);
    // The connection is cleared only after the hits are deleted. Until then hasConnection blocks
    // any dispatch that could pick up the same hits again.
    connection_.reset();
  }
  log(kGAILogLevelInfo, "-[GAIBatchingDispatcher didSendHits:]",
      std::to_string(hits.size()) + " hit(s) sent");
}

bool GAIBatchingDispatcher::storeMayHoldHits() {
  const kw::Result<int64_t> count = dataStore_->hitCount();
  // A successful count means the store may hold hits exactly when the count is at least 1.
  if (count.ok()) return count.value() >= 1;
  GAIDataStoreLogFailure(count.status());
  // A store that cannot answer now (its file locked elsewhere) still holds what it held: taking
  // it for empty would stop the timer until the next hit comes. One that never opened holds
  // nothing this process can read.
  return !GAIDataStoreIsUnavailable(count.status());
}

bool GAIBatchingDispatcher::deleteHits(const std::vector<kw::Dictionary>& hits) {
  std::vector<kw::Value> ids;
  // Hits are matched for deletion by their stored "objectID".
  for (const auto& hit : hits) ids.push_back(kw::Value(hit)["objectID"]);
  const kw::Status deleted = dataStore_->deleteHitsWithIds(ids);
  GAIDataStoreLogFailure(deleted);
  setHasHits(storeMayHoldHits());
  if (deleted.ok()) {
    log(kGAILogLevelInfo, "-[GAIBatchingDispatcher deleteHits:]", "hit(s) Successfully deleted");
  }
  if (const kw::Status saved = dataStore_->save();
      !saved.ok() && !GAIDataStoreIsUnavailable(saved)) {
    log(kGAILogLevelError, "-[GAIBatchingDispatcher deleteHits:]",
        "Unable to save after deleting hit(s): " + saved.error().description());
    // A failed save makes this return false even if the delete succeeded, which stops
    // nextPendingHits from looping on the same stale hits.
    return false;
  }
  return deleted.ok();
}

std::string GAIBatchingDispatcher::clientId() const {
  return dataStore_->clientId();
}

void GAIBatchingDispatcher::setUrlConnectionClass(
    std::shared_ptr<GAIURLConnectionClass> connectionClass) {
  std::lock_guard lock(mutex_);
  urlConnectionClass_ = std::move(connectionClass);
}

std::shared_ptr<GAIURLConnectionClass> GAIBatchingDispatcher::urlConnectionClass() const {
  std::lock_guard lock(mutex_);
  return urlConnectionClass_;
}
