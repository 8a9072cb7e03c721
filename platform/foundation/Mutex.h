// A mutex and its locks that clang's thread-safety analysis understands, so that which lock
// guards which member is checked when the code compiles, not found by a race at run time.
//
//   kw::Mutex mutex_;
//   int count_ KW_GUARDED_BY(mutex_) = 0;
//   void bump() { kw::MutexLock lock(mutex_); ++count_; }
//   void bumpLocked() KW_REQUIRES(mutex_) { ++count_; }
//
// A wait's predicate is a function of its own to the analysis: it says it runs under the lock
// with `mutex_.assertHeld();` as its first line.
//
// Other compilers see plain std::mutex wrappers; the macros expand to nothing.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KW_THREAD_ANNOTATION(x)
#endif

#define KW_CAPABILITY(name) KW_THREAD_ANNOTATION(capability(name))
#define KW_SCOPED_CAPABILITY KW_THREAD_ANNOTATION(scoped_lockable)
#define KW_GUARDED_BY(m) KW_THREAD_ANNOTATION(guarded_by(m))
#define KW_PT_GUARDED_BY(m) KW_THREAD_ANNOTATION(pt_guarded_by(m))
#define KW_REQUIRES(...) KW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KW_EXCLUDES(...) KW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KW_ACQUIRE(...) KW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KW_RELEASE(...) KW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KW_TRY_ACQUIRE(...) KW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KW_ACQUIRED_AFTER(...) KW_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KW_RETURN_CAPABILITY(x) KW_THREAD_ANNOTATION(lock_returned(x))
// For the rare function whose locking the analysis cannot follow; say why beside it.
#define KW_NO_THREAD_SAFETY_ANALYSIS KW_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kw {

// A standard mutex (std::mutex, std::recursive_mutex) as a capability the analysis follows.
// Mutex and RecursiveMutex below are the two in use.
template <typename Native>
class KW_CAPABILITY("mutex") BasicMutex {
 public:
  void lock() KW_ACQUIRE() { mutex_.lock(); }
  void unlock() KW_RELEASE() { mutex_.unlock(); }
  bool try_lock() KW_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis that the calling thread holds this mutex (checked nowhere else).
  void assertHeld() const KW_THREAD_ANNOTATION(assert_capability(this)) {}

  // The standard mutex itself, for code that needs one (a condition variable's lock).
  Native& native() KW_RETURN_CAPABILITY(this) { return mutex_; }

 private:
  Native mutex_;
};

// Holds a BasicMutex for its scope.
template <typename Lockable>
class KW_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(Lockable& mutex) KW_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~BasicMutexLock() KW_RELEASE() { mutex_.unlock(); }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

 private:
  Lockable& mutex_;
};

using Mutex = BasicMutex<std::mutex>;
// Holds a Mutex for its scope.
using MutexLock = BasicMutexLock<Mutex>;

// A mutex that the thread holding it may take again, each lock matched by an unlock. The
// analysis checks the members it guards like a Mutex's; it cannot see a thread taking it twice
// through two functions, so that is allowed, while taking it twice in one function is reported.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;
// Holds a RecursiveMutex for its scope.
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

// Holds a Mutex for its scope and can wait on a condition variable, which releases the mutex
// while waiting and holds it again when the wait returns.
class KW_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) KW_ACQUIRE(mutex) : lock_(mutex.native()) {}
  ~UniqueLock() KW_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void unlock() KW_RELEASE() { lock_.unlock(); }
  void lock() KW_ACQUIRE() { lock_.lock(); }

  void wait(std::condition_variable& condition) { condition.wait(lock_); }
  template <typename Predicate>
  void wait(std::condition_variable& condition, Predicate ready) {
    condition.wait(lock_, std::move(ready));
  }
  template <typename TimePoint, typename Predicate>
  bool waitUntil(std::condition_variable& condition, const TimePoint& deadline, Predicate ready) {
    return condition.wait_until(lock_, deadline, std::move(ready));
  }
  // One wait of at most `timeout`, however it ends (notified, timed out or spurious).
  template <typename Duration>
  void waitFor(std::condition_variable& condition, const Duration& timeout) {
    condition.wait_for(lock_, timeout);
  }
  template <typename Duration, typename Predicate>
  bool waitFor(std::condition_variable& condition, const Duration& timeout, Predicate ready) {
    return condition.wait_for(lock_, timeout, std::move(ready));
  }

  // The standard lock, for waits that take one (ClockCondition).
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kw
