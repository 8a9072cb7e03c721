// Thread-safe: instance() and the resets may be called from any thread.
//
// Singleton<T>: the one way to hold a process-wide object. It makes its instance on first use
// with the factory it was given, once, however many threads ask at the same time, and hands
// out shared references to it. The holder is constant-initialized and never destroyed, so it
// needs no start-up order and its instance outlives static destruction (threads still running
// at exit may use it). Make it a private static member of the class, so that its lambdas may
// use the class's private constructor, and give the class one test-only reset:
//
//   class DataProvider {
//    public:
//     static std::shared_ptr<DataProvider> dataProvider() { return shared_.instance(); }
//     static void resetForTesting() { shared_.resetForTesting(); }
//    private:
//     DataProvider();
//     static kw::Singleton<DataProvider> shared_;
//   };
//   // DataProvider.cpp
//   constinit kw::Singleton<DataProvider> DataProvider::shared_({
//       .make = [] { return std::shared_ptr<DataProvider>(new DataProvider()); },
//   });
//
// An accessor that hands out plain references (`T&`) sets `.keepRetired`, so that no
// reference it gave out ever dangles.
//
// Tests. Every singleton joins one process-wide list when it makes its instance, and
// resetProcessStateForTesting() retires them all, newest first (one made from inside another's
// factory counts as older, so it is retired after the object that uses it). Retiring runs the
// singleton's `retire` step (finish queued work, forget injected hooks) and lets the instance go:
// holders of a shared_ptr keep theirs as long as they need it; the next instance() makes a fresh
// one, as a new process would. State that is not an object (a counter, an injected hook) registers
// a plain reset with registerTestReset(); the same call runs it, after every singleton. The test
// harness (platform/testing's main) calls it after every test, so every test program passes when
// run as one process. Resets are for tests only, between two tests, while nothing else is using the
// objects.
//
// Not singletons in this sense: resources a process makes once and cannot make twice (the
// main run loop, named threads, worker pools, the web engine). They live for the process;
// what state they hold for a test (pending work, injected hooks) registers a plain reset.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace kw {

// Adds `reset` to the process-wide list that resetProcessStateForTesting() runs. Returns true,
// so that a source file can register at start-up:
//   [[maybe_unused]] const bool gSequenceReset = kw::registerTestReset([] { gSequence = 0; });
bool registerTestReset(void (*reset)());

// Test harness only: retires every singleton's instance (newest first), then runs every reset
// registered with registerTestReset(). Process state is as at start-up afterwards.
void resetProcessStateForTesting();

namespace singleton_detail {

class Entry {
 public:
  virtual void retireForTesting() = 0;

 protected:
  constexpr Entry() = default;
  ~Entry() = default;  // holders are never destroyed
};

// Moves `entry` to the newest end of the list of made singletons (adds it when absent).
void markMade(Entry* entry);

}  // namespace singleton_detail

template <typename T>
struct SingletonOptions {
  // Makes the instance; required. Must not ask this singleton for its instance (that would
  // wait for itself): work that needs the published instance goes in `didMake`.
  std::shared_ptr<T> (*make)() = nullptr;
  // Runs once the instance is published, on the thread that made it, outside any lock.
  void (*didMake)(T&) = nullptr;
  // Runs on the instance when the tests retire it.
  void (*retire)(T&) = nullptr;
  // Retired instances are kept for the rest of the process (for accessors returning T&).
  bool keepRetired = false;
};

template <typename T>
class Singleton final : private singleton_detail::Entry {
 public:
  constexpr explicit Singleton(SingletonOptions<T> options) : options_(options) {}
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  // The instance, made by the factory on first use (and after a reset). Never null unless the
  // factory returned null, in which case the next call asks the factory again.
  std::shared_ptr<T> instance() {
    std::shared_ptr<T> made;
    {
      std::lock_guard lock(mutex_);
      if (slot_ && *slot_) return *slot_;
      made = options_.make();
      if (!made) return nullptr;
      if (!slot_) slot_ = new std::shared_ptr<T>();  // lives for the process
      *slot_ = made;
    }
    singleton_detail::markMade(this);
    if (options_.didMake) options_.didMake(*made);
    return made;
  }

  // Test-only: retires this one instance, so that the next instance() makes a fresh one (a test
  // that starts the object again mid-test). resetProcessStateForTesting() retires them all.
  void resetForTesting() { retireForTesting(); }

 private:
  void retireForTesting() override {
    std::shared_ptr<T> retired;
    {
      std::lock_guard lock(mutex_);
      if (!slot_ || !*slot_) return;
      retired = std::move(*slot_);
      slot_->reset();
    }
    if (options_.retire) options_.retire(*retired);
    if (options_.keepRetired) {
      std::lock_guard lock(mutex_);
      if (!kept_) kept_ = new std::vector<std::shared_ptr<T>>();  // lives for the process
      kept_->push_back(std::move(retired));
    }
  }

  const SingletonOptions<T> options_;
  std::mutex mutex_;
  std::shared_ptr<T>* slot_ = nullptr;
  std::vector<std::shared_ptr<T>>* kept_ = nullptr;
};

}  // namespace kw
