// GAI: the one entry point of the analytics tracker. It owns the named trackers and the
// default tracker, creates the batching dispatcher on first need and forwards the dispatch
// interval and dispatch requests to it, holds the process-wide switches (uncaught-exception
// tracking, dry run, opt-out) and the logger, and owns the analytics thread "GAIThread".
//
// Thread-safe. Every public operation holds the instance's recursive lock for its whole work
// and first records its usage code. Three things never take that lock, so that no path can
// deadlock against it: the logger read by every log line (sharedLogger), the analytics thread
// (thread), and the opt-out observers. Nothing waits on "GAIThread" while holding the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/GAIBatchingDispatcher.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/Singleton.h"

namespace kw {
class Thread;
}

class GAILogger;
class GAITracker;
class GAITrackerImpl;
class GAIDispatchSender;
class GAIURLConnectionClass;

// Makes a tracker for a dispatcher and a name (the facade's "tracker class").
using GAITrackerFactory = std::function<std::shared_ptr<GAITrackerImpl>(
    std::shared_ptr<GAIDispatchSender> dispatcher, const std::string& name)>;

class GAI final : public GAIOptOutSource {
 public:
  using Text = std::optional<std::string>;

  // The one instance, made on first use; it lives for the process.
  static GAI& sharedInstance() { return *shared_.instance(); }
  // Tests: starts afresh with a new instance, as a new process would. The old one is reset
  // (work on the analytics thread finished, store files deleted, the uncaught-exception
  // handler before it restored) and kept, so references to it stay valid.
  static void resetForTesting() { shared_.resetForTesting(); }
  // The logger of the instance in use, read without the instance's lock; a default logger
  // while there is none. Log lines never make the instance: a line written while an instance
  // is retired (a dispatcher going away) must not start a new one.
  static std::shared_ptr<GAILogger> sharedLogger();
  // The analytics thread, started once; its run loop sleeps until work arrives.
  static kw::Thread& thread();

  // The tracker registered under the name trimmed of blanks and line ends, created (with
  // "&tid" set) when absent; the first one becomes the default. None for a missing or blank
  // name (logged), or while there is no dispatcher.
  std::shared_ptr<GAITracker> trackerWithName(const Text& name, const Text& trackingId);
  std::shared_ptr<GAITracker> trackerWithTrackingId(const Text& trackingId);
  // Removes the tracker stored under exactly that name; clears the default when it was it.
  void removeTrackerByName(const Text& name);
  std::shared_ptr<GAITracker> defaultTracker();
  void setDefaultTracker(std::shared_ptr<GAITracker> tracker);

  // Read from and handed to the dispatcher; 0 without one.
  double dispatchInterval();
  void setDispatchInterval(double seconds);
  void dispatch();
  void dispatchWithCompletionHandler(GAIDispatchHandler handler);
  // The dispatcher's store's client identifier; "" without a dispatcher.
  std::string clientId();

  bool trackUncaughtExceptions();
  // true installs the uncaught-exception handler, false restores the one before it.
  void setTrackUncaughtExceptions(bool track);
  bool dryRun();
  void setDryRun(bool dryRun);
  bool optOut();
  // Announces every change to the opt-out observers.
  void setOptOut(bool optOut);
  std::shared_ptr<GAILogger> logger();
  // Replacing with the same logger does nothing (and records no usage code).
  void setLogger(std::shared_ptr<GAILogger> logger);

  // The dispatcher, created when there is none; none (logged) when creation fails.
  std::shared_ptr<GAIBatchingDispatcher> dispatcher();
  // Starts afresh: no trackers, no dispatcher, interval -1, work on the analytics thread
  // finished, both store files deleted.
  void reset();

  // Plain accessors (no usage code).
  std::map<std::string, std::shared_ptr<GAITracker>> trackers();
  void setTrackerImplClass(GAITrackerFactory factory);
  std::shared_ptr<GAIURLConnectionClass> urlConnectionClass();
  void setUrlConnectionClass(std::shared_ptr<GAIURLConnectionClass> connectionClass);

  // Observers of this instance's opt-out flag, called with the old and new value on the
  // changing thread. The observer is first called once at once with the current value as both
  // old and new, so that an observer made after a change (a new dispatcher) starts from the
  // right value. An observation is removed from the instance that made it.
  uint64_t addOptOutObserver(std::function<void(bool oldValue, bool newValue)> observer) override;
  void removeOptOutObserver(uint64_t observation) override;

  GAI(const GAI&) = delete;
  GAI& operator=(const GAI&) = delete;

 private:
  GAI();
  ~GAI() = default;  // never called: instances live for the process
  static kw::Singleton<GAI> shared_;
  // The instance in use, for log lines: set when one is made, cleared when it is retired.
  // Instances are never destroyed, so a pointer read here stays valid.
  static std::atomic<GAI*> current_;
  std::shared_ptr<GAIBatchingDispatcher> dispatcherLocked();

  std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<GAITracker>> trackers_;
  std::shared_ptr<GAITracker> defaultTracker_;
  std::shared_ptr<GAIBatchingDispatcher> dispatcher_;
  GAITrackerFactory trackerImplClass_;
  std::shared_ptr<GAIURLConnectionClass> urlConnectionClass_;
  std::atomic<std::shared_ptr<GAILogger>> logger_;
  bool trackUncaughtExceptions_ = false;
  bool dryRun_ = false;
  kw::Observable<bool> optOut_{false};
};
