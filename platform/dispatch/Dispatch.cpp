#include "platform/dispatch/Dispatch.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace kw {
namespace {

constexpr const char* kMainQueueLabel = "kw.main-thread";
// A serial queue gives its pool thread back after this many blocks, so other queues get a turn.
constexpr int kBlocksPerTurn = 64;
// The pool grows when work waits and no thread is idle (a blocked block must not starve the
// rest), up to this many threads.
constexpr size_t kMaxPoolThreads = 64;

// The queues the calling thread runs inside, innermost last (nested syncs stack up).
thread_local std::vector<const DispatchQueue*> queueStack;
// The innermost queue's label for the crash path: fixed, preallocated, zero-terminated.
thread_local char labelBuffer[DispatchQueue::kLabelCapacity] = {};

// Marks the calling thread as running inside `queue` for its lifetime.
class QueueScope {
 public:
  explicit QueueScope(const DispatchQueue* queue) {
    std::memcpy(saved_, labelBuffer, sizeof saved_);
    queueStack.push_back(queue);
    const std::string& label = queue->label();
    size_t n = std::min(label.size(), sizeof labelBuffer - 1);
    std::memcpy(labelBuffer, label.data(), n);
    labelBuffer[n] = '\0';
    Thread::noteCurrentQueueLabel(labelBuffer);
  }
  ~QueueScope() {
    queueStack.pop_back();
    std::memcpy(labelBuffer, saved_, sizeof saved_);
    Thread::noteCurrentQueueLabel(labelBuffer);
  }
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;

 private:
  char saved_[DispatchQueue::kLabelCapacity];
};

// The threads behind every queue but the main one.
class Pool {
 public:
  static Pool& shared() {
    static Pool* pool = [] {
      auto* created = new Pool();  // lives for the process: its threads never end
      pthread_atfork(&Pool::lockBeforeFork, &Pool::unlockAfterFork,
                     [] { Pool::shared().restartInForkedChild(); });
      return created;
    }();
    return *pool;
  }

  void submit(std::function<void()> fn) {
    MutexLock lock(mutex_);
    unfinished_.fetch_add(1);
    work_.push_back(std::move(fn));
    if (work_.size() > idle_ && threads_ < kMaxPoolThreads) {
      ++threads_;
      std::thread([this] { workerMain(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

  size_t unfinished() const { return unfinished_.load(); }

 private:
  void workerMain() {
    Thread::provideSignalStack();
    Thread::setCurrentName("");  // listed in the thread registry, unnamed as on the platform
    for (;;) {
      std::function<void()> fn;
      {
        UniqueLock lock(mutex_);
        ++idle_;
        lock.wait(wake_, [this] {
          mutex_.assertHeld();
          return !work_.empty();
        });
        --idle_;
        fn = std::move(work_.front());
        work_.pop_front();
      }
      fn();
      // What the block holds is let go before it counts as finished.
      fn = nullptr;
      unfinished_.fetch_sub(1);
    }
  }

  // A forked child has none of the parent's threads: it starts its own on demand. The
  // condition is made anew, as the parent's idle threads are recorded in it as waiters. The
  // lock was taken by the forking thread before the fork, and the child's copy of that thread
  // lets it go: made anew instead, it would still be held in ThreadSanitizer's eyes.
  //
  // The fork handlers hold the lock across the fork, from one handler to the next, which the
  // analysis cannot follow; the child's handler runs before any other thread exists in it.
  void restartInForkedChild() KW_NO_THREAD_SAFETY_ANALYSIS {
    new (&wake_) std::condition_variable();
    threads_ = 0;
    idle_ = 0;
    // The blocks the parent's threads were running are not the child's.
    unfinished_.store(work_.size());
    mutex_.unlock();
  }
  static void lockBeforeFork() KW_NO_THREAD_SAFETY_ANALYSIS { shared().mutex_.lock(); }
  static void unlockAfterFork() KW_NO_THREAD_SAFETY_ANALYSIS { shared().mutex_.unlock(); }

  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_ KW_GUARDED_BY(mutex_);
  size_t idle_ KW_GUARDED_BY(mutex_) = 0;
  size_t threads_ KW_GUARDED_BY(mutex_) = 0;
  // Blocks submitted and not yet finished, queued or running.
  std::atomic<size_t> unfinished_{0};
};

// Runs functions when the installed Clock reaches their time: the engine of after() and of
// timer sources. One thread, started on first use.
class DelayedCalls {
 public:
  static DelayedCalls& shared() {
    static DelayedCalls* calls = [] {
      auto* created = new DelayedCalls();  // lives for the process, like its thread
      pthread_atfork(&DelayedCalls::lockBeforeFork, &DelayedCalls::unlockAfterFork,
                     [] { DelayedCalls::shared().restartInForkedChild(); });
      return created;
    }();
    return *calls;
  }

  void schedule(Clock::TimePoint when, std::function<void()> fn) {
    MutexLock lock(mutex_);
    calls_.emplace(when, std::move(fn));
    if (!started_) {
      started_ = true;
      std::thread([this] { threadMain(); }).detach();
    }
    condition_.notifyAll();
  }

 private:
  void threadMain() {
    Thread::provideSignalStack();
    Thread::setCurrentName("kw.dispatch.delays");
    UniqueLock lock(mutex_);
    for (;;) {
      if (calls_.empty()) {
        condition_.wait(lock);
        continue;
      }
      auto first = calls_.begin();
      if (first->first > Clock::current().now()) {
        condition_.waitStep(lock, first->first);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      calls_.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
    }
  }

  // A forked child has no delay thread: the next call scheduled starts one, which also
  // serves the calls the child inherited. The condition is only ever notified to all, so
  // the parent's waiter recorded in it takes no wake-up away.
  //
  // As for the pool, the fork handlers hold the lock from one handler to the next.
  void restartInForkedChild() KW_NO_THREAD_SAFETY_ANALYSIS {
    started_ = false;
    mutex_.unlock();
  }
  static void lockBeforeFork() KW_NO_THREAD_SAFETY_ANALYSIS { shared().mutex_.lock(); }
  static void unlockAfterFork() KW_NO_THREAD_SAFETY_ANALYSIS { shared().mutex_.unlock(); }

  Mutex mutex_;
  ClockCondition condition_{mutex_};
  std::multimap<Clock::TimePoint, std::function<void()>> calls_ KW_GUARDED_BY(mutex_);
  bool started_ KW_GUARDED_BY(mutex_) = false;
};

[[noreturn]] void abortSyncDeadlock(const std::string& label) {
  std::fprintf(stderr,
               "Dispatch: sync onto queue \"%s\" from a block already running on it would "
               "deadlock\n",
               label.c_str());
  std::abort();
}

const char* priorityLabel(DispatchQueue::Priority priority) {
  switch (priority) {
    case DispatchQueue::Priority::High:
      return "kw.global.high";
    case DispatchQueue::Priority::Low:
      return "kw.global.low";
    case DispatchQueue::Priority::Background:
      return "kw.global.background";
    case DispatchQueue::Priority::Default:
      break;
  }
  return "kw.global.default";
}

}  // namespace

struct DispatchQueueState {
  Mutex mutex;
  std::condition_variable turnGranted;
  // A sync caller waiting in line; the queue hands it the turn when it reaches the front.
  struct SyncTurn {
    bool granted = false;
  };
  struct Item {
    std::function<void()> fn;
    SyncTurn* turn = nullptr;
  };
  // `draining` is true while some thread owns the queue's turn.
  std::deque<Item> items KW_GUARDED_BY(mutex);
  bool draining KW_GUARDED_BY(mutex) = false;
};

DispatchQueue::DispatchQueue(std::string label, Kind kind)
    : label_(std::move(label)), kind_(kind), state_(std::make_unique<DispatchQueueState>()) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), Kind::Serial));
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(Priority priority) {
  static auto* queues =
      new std::map<Priority, std::shared_ptr<DispatchQueue>>{{Priority::High, nullptr},
                                                             {Priority::Default, nullptr},
                                                             {Priority::Low, nullptr},
                                                             {Priority::Background, nullptr}};
  static std::once_flag once;
  std::call_once(once, [] {
    for (auto& [p, queue] : *queues) {
      queue.reset(new DispatchQueue(priorityLabel(p), Kind::Concurrent));
    }
  });
  return queues->at(priority);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static auto* queue =
      new std::shared_ptr<DispatchQueue>(new DispatchQueue(kMainQueueLabel, Kind::Main));
  return *queue;
}

bool DispatchQueue::isCurrent() const {
  if (kind_ == Kind::Main && RunLoop::isMainThread()) return true;
  return std::find(queueStack.begin(), queueStack.end(), this) != queueStack.end();
}

void DispatchQueue::async(std::function<void()> fn) {
  auto self = shared_from_this();
  switch (kind_) {
    case Kind::Main:
      RunLoop::main().perform([self, fn = std::move(fn)] {
        QueueScope scope(self.get());
        fn();
      });
      return;
    case Kind::Concurrent:
      Pool::shared().submit([self, fn = std::move(fn)] {
        QueueScope scope(self.get());
        fn();
      });
      return;
    case Kind::Serial:
      break;
  }
  bool startDrain = false;
  {
    MutexLock lock(state_->mutex);
    state_->items.push_back({std::move(fn), nullptr});
    if (!state_->draining) startDrain = state_->draining = true;
  }
  if (startDrain) scheduleDrain();
}

void DispatchQueue::scheduleDrain() {
  Pool::shared().submit([self = shared_from_this()] { self->runSerialItems(); });
}

void DispatchQueue::runSerialItems() {
  QueueScope scope(this);
  for (int ran = 0;; ++ran) {
    if (ran == kBlocksPerTurn) {
      scheduleDrain();  // keep the turn, but let other work use this thread first
      return;
    }
    std::function<void()> fn;
    {
      MutexLock lock(state_->mutex);
      if (state_->items.empty()) {
        state_->draining = false;
        return;
      }
      DispatchQueueState::Item item = std::move(state_->items.front());
      state_->items.pop_front();
      if (item.turn) {
        // A sync caller is next: it runs its block on its own thread and passes the turn on.
        item.turn->granted = true;
        state_->turnGranted.notify_all();
        return;
      }
      fn = std::move(item.fn);
    }
    fn();
  }
}

void DispatchQueue::sync(const std::function<void()>& fn) {
  if (isCurrent() && kind_ != Kind::Concurrent) abortSyncDeadlock(label_);
  switch (kind_) {
    case Kind::Main:
      RunLoop::main().performAndWait([this, &fn] {
        QueueScope scope(this);
        fn();
      });
      return;
    case Kind::Concurrent: {
      QueueScope scope(this);
      fn();
      return;
    }
    case Kind::Serial:
      break;
  }
  {
    UniqueLock lock(state_->mutex);
    if (!state_->draining) {
      state_->draining = true;
    } else {
      DispatchQueueState::SyncTurn turn;
      state_->items.push_back({nullptr, &turn});
      lock.wait(state_->turnGranted, [&] { return turn.granted; });
    }
  }
  // The turn goes back to the queue however the block ends: a named exception the caller
  // catches must not leave the queue stopped for good.
  struct TurnRelease {
    DispatchQueue& queue;
    ~TurnRelease() { queue.releaseTurn(); }
  } release{*this};
  QueueScope scope(this);
  fn();
}

void DispatchQueue::releaseTurn() {
  bool more = false;
  {
    MutexLock lock(state_->mutex);
    more = !state_->items.empty();
    if (!more) state_->draining = false;
  }
  if (more) scheduleDrain();
}

void DispatchQueue::after(Clock::Duration delay, std::function<void()> fn) {
  DelayedCalls::shared().schedule(
      Clock::later(Clock::current().now(), delay),
      [self = shared_from_this(), fn = std::move(fn)]() mutable { self->async(std::move(fn)); });
}

std::string currentQueueLabel() {
  return currentQueueLabelSignalSafe();
}

size_t dispatchBlocksUnderWay() {
  return Pool::shared().unfinished();
}

const char* currentQueueLabelSignalSafe() {
  if (labelBuffer[0] == '\0' && RunLoop::isMainThread()) return kMainQueueLabel;
  return labelBuffer;
}

struct DispatchGroup::State {
  Mutex mutex;
  ClockCondition emptied{mutex};
  int64_t count KW_GUARDED_BY(mutex) = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications
      KW_GUARDED_BY(mutex);
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
  MutexLock lock(state_->mutex);
  ++state_->count;
}

namespace {

void leaveGroup(DispatchGroup::State& state) {
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> due;
  {
    MutexLock lock(state.mutex);
    if (state.count == 0) {
      std::fprintf(stderr, "Dispatch: group left more often than entered\n");
      std::abort();
    }
    if (--state.count > 0) return;
    due.swap(state.notifications);
    state.emptied.notifyAll();
  }
  for (auto& [queue, fn] : due) queue->async(std::move(fn));
}

}  // namespace

void DispatchGroup::leave() {
  leaveGroup(*state_);
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> fn) {
  enter();
  queue->async([state = state_, fn = std::move(fn)] {
    fn();
    leaveGroup(*state);
  });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> fn) {
  {
    MutexLock lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(queue, std::move(fn));
      return;
    }
  }
  queue->async(std::move(fn));
}

bool DispatchGroup::waitUntil(Clock::TimePoint deadline) {
  UniqueLock lock(state_->mutex);
  return state_->emptied.waitUntil(lock, deadline, [this] {
    state_->mutex.assertHeld();
    return state_->count == 0;
  });
}

void DispatchGroup::wait() {
  UniqueLock lock(state_->mutex);
  while (state_->count != 0) state_->emptied.wait(lock);
}

struct DispatchTimer::State {
  std::shared_ptr<DispatchQueue> queue;
  Clock::Duration firstDelay;
  Clock::Duration interval;
  bool repeats;
  std::function<void()> handler;
  std::atomic<bool> started{false};
  std::atomic<bool> cancelled{false};
};

namespace {

void scheduleTimerFire(const std::shared_ptr<DispatchTimer::State>& state, Clock::TimePoint when);

void fireTimer(const std::shared_ptr<DispatchTimer::State>& state, Clock::TimePoint due) {
  if (state->cancelled.load(std::memory_order_acquire)) return;
  if (state->repeats) {
    // Fires missed while the clock jumped are coalesced into this one. The next fire is
    // chosen before the handler is queued: once it runs, the clock may move on at once, and
    // that move must be a fire of its own.
    Clock::TimePoint next = Clock::later(due, state->interval);
    const Clock::TimePoint now = Clock::current().now();
    while (next <= now) next = Clock::later(next, state->interval);
    scheduleTimerFire(state, next);
  }
  state->queue->async([state] {
    if (!state->cancelled.load(std::memory_order_acquire)) state->handler();
  });
}

void scheduleTimerFire(const std::shared_ptr<DispatchTimer::State>& state, Clock::TimePoint when) {
  std::weak_ptr<DispatchTimer::State> weak = state;
  DelayedCalls::shared().schedule(when, [weak, when] {
    if (auto state = weak.lock()) fireTimer(state, when);
  });
}

}  // namespace

std::shared_ptr<DispatchTimer> DispatchTimer::make(std::shared_ptr<DispatchQueue> queue,
                                                   Clock::Duration interval, bool repeats,
                                                   std::function<void()> handler) {
  auto state = std::make_shared<State>();
  state->queue = std::move(queue);
  // A zero interval would make a repeating timer fire without end.
  state->interval = std::max<Clock::Duration>(interval, std::chrono::microseconds(100));
  state->firstDelay = state->interval;
  state->repeats = repeats;
  state->handler = std::move(handler);
  return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(state)));
}

std::shared_ptr<DispatchTimer> DispatchTimer::make(std::shared_ptr<DispatchQueue> queue,
                                                   Clock::Duration firstDelay,
                                                   Clock::Duration interval, bool repeats,
                                                   std::function<void()> handler) {
  auto timer = make(std::move(queue), interval, repeats, std::move(handler));
  timer->state_->firstDelay = std::max<Clock::Duration>(firstDelay, Clock::Duration::zero());
  return timer;
}

void DispatchTimer::start() {
  if (state_->cancelled.load() || state_->started.exchange(true)) return;
  scheduleTimerFire(state_, Clock::later(Clock::current().now(), state_->firstDelay));
}

void DispatchTimer::cancel() {
  state_->cancelled.store(true, std::memory_order_release);
}

bool DispatchTimer::isCancelled() const {
  return state_->cancelled.load();
}

DispatchTimer::~DispatchTimer() {
  cancel();
}

}  // namespace kw
