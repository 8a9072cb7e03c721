/*
 * Gives the app a single process-wide analytics object that keeps named trackers, the default
 * tracker, the switches for dry run, opt-out and uncaught-exception tracking, and the logger. The
 * singleton's make step publishes the new instance in current_ before it installs the logger
 * source and exception hooks. Its didMake step then builds the batching dispatcher, and its retire
 * step undoes both. Public calls take the recursive mutex, record a usage code and forward
 * dispatch work to a dispatcher that dispatcherLocked creates on first need and keeps. reset drops
 * that dispatcher, waits for the analytics thread to drain its queue, and deletes the store files.
 */
#include "analytics/GAI.h"

#include <vector>

#include "analytics/GAIDataStore.h"
#include "analytics/GAIDefaultLogger.h"
#include "analytics/GAILog.h"
#include "analytics/GAIStringUtil.h"
#include "analytics/GAIThread.h"
#include "analytics/GAITrackerImpl.h"
#include "analytics/GAIURLConnection.h"
#include "analytics/GAIUncaughtExceptionHandler.h"
#include "analytics/GAIUsageTracker.h"
#include "platform/device/FileManager.h"
#include "platform/runloop/Thread.h"

// The instance that log lines and the hooks should use. The release store in make pairs with the
// acquire load in sharedLogger, so a reader that sees the pointer also sees the instance's
// initialised fields.
constinit std::atomic<GAI*> GAI::current_{nullptr};

namespace {

// What the uncaught-exception hook reports through: the instance in use when it fires.
constexpr GAIExceptionReporting kExceptionReporting{
    .defaultTracker = [] { return GAI::sharedInstance().defaultTracker(); },
    .dispatch =
        [] {
          // Queued hits are flushed before the dispatcher is handed back, so the hook can wait on
          // the dispatcher it gets.
          GAI& gai = GAI::sharedInstance();
          gai.dispatch();
          return gai.dispatcher();
        },
};

}  // namespace

constinit kw::Singleton<GAI> GAI::shared_({
    .make =
        [] {
          // This deleter lambda sits inside GAI's own static member initializer, so it may call
          // the private destructor that std::default_delete could not reach.
          auto gai = std::shared_ptr<GAI>(new GAI(), [](GAI* gai) { delete gai; });
          // This is published before the logger source is installed, so the first line logged
          // through it already finds this instance rather than the fallback.
          current_.store(gai.get(), std::memory_order_release);
          GAISetLoggerSource(&GAI::sharedLogger);
          GAISetExceptionReporting(&kExceptionReporting);
          return gai;
        },
    // Once published: creating the dispatcher reaches back to the instance (opt-out
    // observation, logging).
    .didMake =
        [](GAI& gai) {
          if (!gai.dispatcher()) {
            GAI_LOG(kGAILogLevelError, "-[GAI init]", "Dispatcher initialization failed: (null)");
          }
        },
    .retire =
        [](GAI& gai) {
          // The flag is read and cleared under the lock, but the handler is restored after the
          // lock is released.
          bool tracking = false;
          {
            std::lock_guard lock(gai.mutex_);
            tracking = gai.trackUncaughtExceptions_;
            gai.trackUncaughtExceptions_ = false;
          }
          if (tracking) GAIRestoreUncaughtExceptionHandler();
          gai.reset();
          GAI* retired = &gai;
          // current_ is cleared only if it still points at this instance. If a newer instance has
          // already been published, the exchange fails and leaves that one in place.
          current_.compare_exchange_strong(retired, nullptr, std::memory_order_acq_rel);
        },
    // Callers hold plain references, and work on the analytics thread may reach it late.
    .keepRetired = true,
});

GAI::GAI()
    : trackerImplClass_(&GAITrackerImpl::trackerWithDispatcher),
      urlConnectionClass_(GAIURLConnection::classSide()),
      logger_(std::make_shared<GAIDefaultLogger>()) {}

// This reads the logger without the lock and without making an instance, so a log line can never
// deadlock or call the singleton's make step.
std::shared_ptr<GAILogger> GAI::sharedLogger() {
  if (GAI* gai = current_.load(std::memory_order_acquire)) return gai->logger_.load();
  // What a new instance would log with.
  return GAIFallbackLogger();
}

kw::Thread& GAI::thread() {
  return GAIAnalyticsThread();
}

std::shared_ptr<GAITracker> GAI::trackerWithName(const Text& name, const Text& trackingId) {
  std::lock_guard lock(mutex_);
  // A missing name and a name that is only blanks both trim to "", and both are refused below.
  const std::string trimmed = name ? GAIStringUtil::trim(*name) : std::string();
  if (trimmed.empty()) {
    GAI_LOG(kGAILogLevelError, "-[GAI trackerWithName:trackingId:]",
            "Nil or empty name supplied. Cannot create tracker.");
    return nullptr;
  }
  GAIUsageTracker::trackAction("trackerWithName:trackingId:");
  // An existing name returns the stored tracker, and the new trackingId is ignored. For example,
  // (" a ", X) followed by ("a", Y) returns the tracker with "&tid" X both times.
  if (const auto found = trackers_.find(trimmed); found != trackers_.end()) return found->second;
  // The factory receives whatever dispatcherLocked returns, and that is null when the dispatcher
  // could not be made.
  std::shared_ptr<GAITrackerImpl> tracker = trackerImplClass_(dispatcherLocked(), trimmed);
  if (!tracker) return nullptr;
  tracker->gai_set(std::string("&tid"), trackingId);
  trackers_[trimmed] = tracker;
  // Only the first tracker made while no default is set becomes the default.
  if (!defaultTracker_) defaultTracker_ = tracker;
  return tracker;
}

std::shared_ptr<GAITracker> GAI::trackerWithTrackingId(const Text& trackingId) {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("trackerWithTrackingId:");
  // Re-locking is fine because mutex_ is recursive. This records two usage codes: this one, then
  // trackerWithName's.
  return trackerWithName(trackingId, trackingId);
}

void GAI::removeTrackerByName(const Text& name) {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("removeTrackerByName:");
  if (!name) return;
  // The lookup uses the name as given, untrimmed, so " a " does not find a tracker stored under
  // "a".
  const auto found = trackers_.find(*name);
  if (found == trackers_.end()) return;
  if (defaultTracker_ == found->second) defaultTracker_.reset();
  trackers_.erase(found);
}

std::shared_ptr<GAITracker> GAI::defaultTracker() {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("defaultTracker");
  return defaultTracker_;
}

void GAI::setDefaultTracker(std::shared_ptr<GAITracker> tracker) {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("setDefaultTracker:");
  defaultTracker_ = std::move(tracker);
}

double GAI::dispatchInterval() {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("dispatchInterval");
  const auto current = dispatcherLocked();
  // Without a dispatcher the interval reads as 0.0.
  return current ? current->dispatchInterval() : 0.0;
}

void GAI::setDispatchInterval(double seconds) {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("setDispatchInterval:");
  if (const auto current = dispatcherLocked()) current->setDispatchInterval(seconds);
}

void GAI::dispatch() {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("dispatch");
  if (const auto current = dispatcherLocked()) current->dispatch();
}

void GAI::dispatchWithCompletionHandler(GAIDispatchHandler handler) {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("dispatchWithCompletionHandler:");
  if (const auto current = dispatcherLocked())
    current->dispatchWithCompletionHandler(std::move(handler));
}

std::string GAI::clientId() {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("clientId");
  const auto current = dispatcherLocked();
  return current ? current->clientId() : std::string();
}

bool GAI::trackUncaughtExceptions() {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("trackUncaughtExceptions");
  return trackUncaughtExceptions_;
}

void GAI::setTrackUncaughtExceptions(bool track) {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("setTrackUncaughtExceptions:");
  if (track) {
    GAIInstallUncaughtExceptionHandler();
  } else {
    GAIRestoreUncaughtExceptionHandler();
  }
  // The flag is stored after the handler is installed or restored, so retire restores a handler
  // only when this call installed one.
  trackUncaughtExceptions_ = track;
}

bool GAI::dryRun() {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("dryRun");
  return dryRun_;
}

void GAI::setDryRun(bool dryRun) {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("setDryRun:");
  dryRun_ = dryRun;
  // Dry run is also forwarded to the connection class, if one is set.
  if (urlConnectionClass_) urlConnectionClass_->setDryRun(dryRun);
}

bool GAI::optOut() {
  GAIUsageTracker::trackAction("optOut");
  // Opt-out is kept in an observable rather than under mutex_, so setOptOut's observers can
  // re-enter the facade.
  return optOut_.get();
}

void GAI::setOptOut(bool optOut) {
  GAIUsageTracker::trackAction("setOptOut:");
  // Observers run on this thread outside the facade's lock: they may call back into it.
  optOut_.set(optOut);
}

std::shared_ptr<GAILogger> GAI::logger() {
  std::lock_guard lock(mutex_);
  GAIUsageTracker::trackAction("logger");
  return logger_.load();
}

void GAI::setLogger(std::shared_ptr<GAILogger> logger) {
  std::lock_guard lock(mutex_);
  // The shared_ptr values are compared, so passing the logger already in use returns before any
  // usage code is recorded.
  if (logger_.load() == logger) return;
  GAIUsageTracker::trackAction("setLogger:");
  logger_.store(std::move(logger));
}

std::shared_ptr<GAIBatchingDispatcher> GAI::dispatcher() {
  std::lock_guard lock(mutex_);
  return dispatcherLocked();
}

// The dispatcher is created lazily. If creation fails, dispatcher_ stays null and the next call
// tries again.
std::shared_ptr<GAIBatchingDispatcher> GAI::dispatcherLocked() {
  if (dispatcher_) return dispatcher_;
  dispatcher_ = GAIBatchingDispatcher::dispatcher(thread(), *this);
  if (!dispatcher_) {
    GAI_LOG(kGAILogLevelError, "-[GAI dispatcher]", "Cannot initiate dispatcher: (null)");
    return nullptr;
  }
  // The new dispatcher gets the default connection class, whatever urlConnectionClass_ holds at
  // the time.
  dispatcher_->setUrlConnectionClass(GAIURLConnection::classSide());
  return dispatcher_;
}

void GAI::reset() {
  {
    std::lock_guard lock(mutex_);
    // An interval of -1 stops the current dispatcher's periodic timer before the dispatcher is
    // dropped.
    setDispatchInterval(-1.0);
    trackers_.clear();
    defaultTracker_.reset();
    dispatcher_.reset();
  }
  // Outside the lock: work already queued on the analytics thread may need the facade.
  thread().runLoop().performAndWait([] {});
  // SQLite's side files go too: a journal or write-ahead log left behind would be replayed
  // into the fresh stores and bring the old hits back.
  for (const char* file : {"dadozaanalytics-v2.sql", "dadozaanalytics-v3.sql"}) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      // Each store file is removed along with its SQLite side files, by adding each suffix to the
      // base name.
      const std::string path = GAIDataStore::databaseFullPath(std::string(file) + suffix);
      kw::Status removed = kw::FileManager::removeItem(path);
      // A file that does not exist is not an error, as on a reset with no store yet. Any other
      // failure is logged, and the loop goes on to the next file.
      if (!removed.ok() && removed.error().code != kw::kFileNoSuchFileError) {
        GAI_LOG(kGAILogLevelError, "-[GAI reset]",
                "Unable to remove " + path + ": " + removed.error().description());
      }
    }
  }
}

std::map<std::string, std::shared_ptr<GAITracker>> GAI::trackers() {
  std::lock_guard lock(mutex_);
  // This returns a copy, so callers can iterate it without holding the lock.
  return trackers_;
}

void GAI::setTrackerImplClass(GAITrackerFactory factory) {
  std::lock_guard lock(mutex_);
  trackerImplClass_ = std::move(factory);
}

std::shared_ptr<GAIURLConnectionClass> GAI::urlConnectionClass() {
  std::lock_guard lock(mutex_);
  return urlConnectionClass_;
}

void GAI::setUrlConnectionClass(std::shared_ptr<GAIURLConnectionClass> connectionClass) {
  std::lock_guard lock(mutex_);
  urlConnectionClass_ = std::move(connectionClass);
  // dryRun() re-locks the recursive mutex and also records the "dryRun" usage code.
  if (urlConnectionClass_) urlConnectionClass_->setDryRun(dryRun());
}

uint64_t GAI::addOptOutObserver(std::function<void(bool, bool)> observer) {
  // initial=true makes the observable call the new observer at once, which is how the dispatcher
  // picks up the current flag.
  return optOut_.observe(std::move(observer), /*initial=*/true);
}

void GAI::removeOptOutObserver(uint64_t observation) {
  optOut_.removeObserver(observation);
}
